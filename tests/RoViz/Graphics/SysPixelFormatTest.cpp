#include "RoViz/Graphics/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Narrow(const char16_t* text) { return std::string(text, text + std::u16string(text).size()); }

// Channels as letter and bits from the least significant bits up ("B8 G8 R8 ").
std::string ChannelText(const TCommonPixelFormat* format) {
  std::string text;
  for (const TPixelChannel& c : format->Channels) text += "XRGBA"[c.Code] + std::to_string(c.Bits) + " ";
  return text;
}

TEST(PixelFormats, NamesParseIntoChannelsFromTheLowBitsUp) {
  struct Case {
    const char16_t* name;
    int32_t bytes, bits;
    uint8_t kind;
    bool packed, alpha;
    const char* channels;
  } cases[] = {
      {u"A8R8G8B8", 4, 32, kFormatColorAlpha, false, true, "B8 G8 R8 A8 "},
      {u"R8G8B8", 3, 24, kFormatColor, false, false, "B8 G8 R8 "},
      {u"B8G8R8", 3, 24, kFormatColor, false, false, "R8 G8 B8 "},
      {u"B5G6R5", 2, 16, kFormatColor, true, false, "B5 G6 R5 "},  // standard: low bits first
      {u"B5G5R5X1", 2, 16, kFormatColor, true, false, "B5 G5 R5 X1 "},
      {u"X1R5G5B5", 2, 16, kFormatColor, true, false, "B5 G5 R5 X1 "},
      {u"R5G6B5", 2, 16, kFormatColor, true, false, "B5 G6 R5 "},
      {u"Y8", 1, 8, kFormatNoColor, false, true, "A8 "},
      {u"x4r4g4b4", 2, 16, kFormatColor, true, false, "B4 G4 R4 X4 "},
      {u"R10G10B10A2", 4, 32, kFormatColorAlpha, true, true, "A2 B10 G10 R10 "},
      {u"hello", 1, 0, kFormatNoColor, false, false, ""},
  };
  for (const Case& c : cases) {
    const TCommonPixelFormat* f = FindOrCreatePixelFormat(c.name);
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(f->BytesPerPixel, c.bytes);
    EXPECT_EQ(f->BitsPerPixel, c.bits);
    EXPECT_EQ(f->Kind, c.kind);
    EXPECT_EQ(f->BitPacked, c.packed);
    EXPECT_EQ(f->HasAlpha, c.alpha);
    EXPECT_EQ(ChannelText(f), c.channels);
  }
}

TEST(PixelFormats, OneObjectPerNameAndPremultipliedOnlyForTheTwoStandardOnes) {
  EXPECT_EQ(FindOrCreatePixelFormat(u"A8R8G8B8"), PixelFormatA8R8G8B8());
  EXPECT_EQ(FindOrCreatePixelFormat(u"A8r8g8b8"), PixelFormatA8r8g8b8());
  EXPECT_NE(PixelFormatA8r8g8b8(), PixelFormatA8R8G8B8());
  EXPECT_TRUE(PixelFormatA8r8g8b8()->Premultiplied);
  EXPECT_TRUE(PixelFormatA8b8g8r8()->Premultiplied);
  EXPECT_FALSE(PixelFormatA8R8G8B8()->Premultiplied);
  EXPECT_NE(FindOrCreatePixelFormat(u"X1R5G5B5"), PixelFormatB5G5R5X1());
}

std::vector<uint8_t> Convert(const char16_t* from, const char16_t* to, const std::vector<uint8_t>& src) {
  TCommonPixelFormat* s = FindOrCreatePixelFormat(from);
  TCommonPixelFormat* d = FindOrCreatePixelFormat(to);
  const int32_t count = static_cast<int32_t>(src.size()) / s->BytesPerPixel;
  std::vector<uint8_t> out(static_cast<size_t>(count * d->BytesPerPixel), 0xEE);
  FindPixelConverter(d, s)->ConvertTo(d->BytesPerPixel, out.data(), count, 0, src.data(), 0);
  return out;
}

TEST(PixelConverters, PixelExactTable) {
  struct Case {
    const char16_t *from, *to;
    std::vector<uint8_t> src, expected;
  } cases[] = {
      // straight to premultiplied: c * a shr 8; alpha 0 clears the pixel; alpha 255 copies
      {u"A8R8G8B8", u"A8r8g8b8", {200, 100, 50, 128, 9, 9, 9, 0, 1, 2, 3, 255}, {100, 50, 25, 128, 0, 0, 0, 0, 1, 2, 3, 255}},
      {u"A8B8G8R8", u"A8b8g8r8", {255, 255, 255, 1}, {0, 0, 0, 1}},
      {u"R8G8B8", u"A8R8G8B8", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {u"R8G8B8", u"A8r8g8b8", {1, 2, 3}, {1, 2, 3, 255}},
      {u"A8R8G8B8", u"R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
      {u"Y8", u"R8G8B8", {7, 200}, {7, 7, 7, 200, 200, 200}},
      {u"A8", u"B8G8R8", {9}, {9, 9, 9}},
      // grey to 16 bits: each channel the top bits of the grey value
      {u"Y8", u"B5G6R5", {0xFF, 0x84}, {0xFF, 0xFF, 0x30, 0x84}},
      {u"A8", u"B5G5R5X1", {0xFF}, {0xFF, 0x7F}},
      // 0x001F: through the generic bit converter the maximum maps to the maximum...
      {u"B5G6R5", u"R8G8B8", {0x1F, 0x00}, {255, 0, 0}},
      // ...through the registered shifting one it does not
      {u"R5G6B5", u"R8G8B8", {0x1F, 0x00, 0xFF, 0xFF}, {248, 0, 0, 248, 252, 248}},
      {u"X1R5G5B5", u"R8G8B8", {0xFF, 0x7F}, {248, 248, 248}},
      // widening 5 bits: 1 -> 15, 31 -> 255, 0 -> 0
      {u"B5G5R5X1", u"R8G8B8", {0x01, 0x7C}, {15, 0, 255}},
      // narrowing and a missing alpha channel default
      {u"R8G8B8", u"B5G6R5", {0xFF, 0x80, 0x08}, {0x1F, 0x0C}},
      {u"R8G8B8", u"A4R4G4B4", {0x10, 0x20, 0x30}, {0x21, 0xF3}},
      // generic byte converters: swap red and blue; alpha default 255; padding 0
      {u"B8G8R8", u"R8G8B8", {1, 2, 3}, {3, 2, 1}},
      {u"R8G8B8", u"A8B8G8R8", {1, 2, 3}, {3, 2, 1, 255}},
      {u"A8R8G8B8", u"X8B8G8R8", {1, 2, 3, 4}, {3, 2, 1, 0}},
      {u"A8R8G8B8", u"Y8", {1, 2, 3, 4}, {4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.from, c.to, c.src), c.expected) << Narrow(c.from) << " -> " << Narrow(c.to);
  }
}

TEST(PixelConverters, ThreeByteRowsAreNeverReadOrWrittenPastTheirEnd) {
  // Exact-size heap blocks: a read or write past either end is caught by AddressSanitizer.
  auto* src = new uint8_t[3]{10, 20, 30};
  auto* dst = new uint8_t[4];
  FindPixelConverter(PixelFormatA8R8G8B8(), PixelFormatR8G8B8())->ConvertLine(dst, src, 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
  auto* back = new uint8_t[3];
  FindPixelConverter(PixelFormatR8G8B8(), PixelFormatA8R8G8B8())->ConvertLine(back, dst, 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{10, 20, 30}));
  delete[] src;
  delete[] dst;
  delete[] back;
}

TEST(PixelConverters, BuiltConvertersAreKeptAndRegisteredOnesReplaced) {
  TConvertOperator* first = FindPixelConverter(PixelFormatR8G8B8(), PixelFormatB8G8R8());
  EXPECT_NE(dynamic_cast<TByteConvertor*>(first), nullptr);
  EXPECT_EQ(FindPixelConverter(PixelFormatR8G8B8(), PixelFormatB8G8R8()), first);
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(FindPixelConverter(PixelFormatY8(), PixelFormatY8())), nullptr);
  EXPECT_NE(dynamic_cast<TBitConvertor*>(FindPixelConverter(PixelFormatR8G8B8(), PixelFormatB5G6R5())), nullptr);

  TCommonPixelFormat* a = FindOrCreatePixelFormat(u"test-A8");
  TCommonPixelFormat* b = FindOrCreatePixelFormat(u"test-B8");
  RegisterPixelConverter(b, a, new TAYtoRGBConvertor);
  RegisterPixelConverter(b, a, new TDirectConvertor(1));  // replaces (and releases) the first
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(FindPixelConverter(b, a)), nullptr);
}

TEST(PixelConverters, ThreadsCreatingPairsAtOnceShareOneConverterPerPair) {
  // Both threads create the same fresh formats and pairs in the same order and convert
  // through them; each pair must resolve to one converter and convert correctly.
  constexpr int kPairs = 200;
  std::vector<TConvertOperator*> seen[2];
  std::atomic<int> wrong{0};
  auto work = [&](int index) {
    for (int i = 0; i < kPairs; ++i) {
      // A trailing letter run without a bit count names no channel: fresh names, same layout.
      std::u16string suffix = u"_";
      for (char c : std::to_string(i)) suffix += static_cast<char16_t>(u'k' + (c - '0'));
      TCommonPixelFormat* src = FindOrCreatePixelFormat(u"R8G8B8" + suffix);
      TCommonPixelFormat* dst = FindOrCreatePixelFormat(u"B8G8R8" + suffix);
      TConvertOperator* converter = FindPixelConverter(dst, src);
      seen[index].push_back(converter);
      uint8_t in[3] = {1, 2, static_cast<uint8_t>(i)}, out[3] = {};
      converter->ConvertLine(out, in, 1);
      if (out[0] != static_cast<uint8_t>(i) || out[1] != 2 || out[2] != 1) ++wrong;
    }
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
