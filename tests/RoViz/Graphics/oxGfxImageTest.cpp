/*
 * Tests the BMP reader and the converted-image loader against one 5 x 3 picture built from palette
 * indices. The helpers encode that picture as packed index rows, colour rows, 16-bit rows or RLE8
 * runs, hand them to MakeBmp or EncodeGfxImage, and compare the decoded bytes with what the
 * helpers predict. Most streams start after a short prefix such as "junk", so each check on a
 * refused file expects the stream back at the prefix length. The GfxImages fixture starts four
 * units in SetUp and stops three of them in TearDown, in reverse order.
 */
#include "RoViz/Graphics/oxGfxImage.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/oxStreamUtils.h"

namespace {

// The test picture: 5 x 3 pixels of four palette colours.
constexpr int32_t kW = 5, kH = 3;
// Index 0 is not black, so a pixel that turns black can only come from a palette entry the reader
// did not load.
const uint32_t kColors[4] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
// The index shifts by two per row so that rows differ; for example, x 3, y 1 with 4 colours gives
// (3 + 2) % 4 = 1, which is red.
int IndexAt(int32_t x, int32_t y, int colors) { return (x + 2 * y) % colors; }

// The picture as "R8G8B8" bytes (blue, green, red), rows top first.
std::vector<uint8_t> Expected24(int colors) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t c = kColors[IndexAt(x, y, colors)];
      // The colour's low byte comes first, so 0x102030 is written as 0x30, 0x20, 0x10 (blue,
      // green, red).
      out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  return out;
}

// Rows of palette indices packed at the bit count, top row first.
std::vector<std::string> IndexRows(int bits, int colors) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < kH; ++y) {
    // Each row is rounded up to whole bytes: 5 pixels at 4 bits give (20 + 7) / 8 = 3 bytes, and
    // at 1 bit they give 1 byte.
    std::string row((kW * bits + 7) / 8, '\0');
    for (int32_t x = 0; x < kW; ++x) {
      const int v = IndexAt(x, y, colors);
      const int bit = x * bits;
      // The first pixel goes in the high bits. At 4 bits, x 0 shifts by 4 and x 1 shifts by 8 - 4
      // - 4 = 0, which is the low nibble; at 8 bits every shift is 0.
      row[bit / 8] = static_cast<char>(row[bit / 8] | (v << (8 - bits - bit % 8)));
    }
    rows.push_back(row);
  }
  return rows;
}

// Gives the picture as direct-colour rows in blue, green, red order; at 4 bytes per pixel each
// pixel also gets the given alpha byte. Only 3 and 4 are used.
std::vector<std::string> ColorRows(int bytesPerPixel, uint8_t alpha) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < kH; ++y) {
    std::string row;
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t c = kColors[IndexAt(x, y, 4)];
      row += {char(c), char(c >> 8), char(c >> 16)};
      if (bytesPerPixel == 4) row += char(alpha);
    }
    rows.push_back(row);
  }
  return rows;
}

// 16-bit rows of the picture (5-5-5 or 5-6-5) and the same as the bitmap must hold them.
std::vector<std::string> Rows16(bool six, std::vector<uint8_t>& expected) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < kH; ++y) {
    std::string row;
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t c = kColors[IndexAt(x, y, 4)];
      const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      // Each channel is truncated to its field width. For red 0xFF0000, 5-6-5 gives 31 << 11 =
      // 0xF800 and 5-5-5 gives 31 << 10 = 0x7C00.
      const uint32_t v = six ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
      row += {char(v), char(v >> 8)};
      // The expected bytes are appended to the caller's vector, so each 16-bit case passes its own
      // vector.
      expected.insert(expected.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<uint32_t> Palette(int colors) { return std::vector<uint32_t>(kColors, kColors + colors); }

// An RLE8 picture of 5 x 3: each row in absolute mode (5 indices and a pad byte).
std::string Rle8Rows() {
  std::string out;
  // The last row is written first, as a bottom-up BMP stores it. Escape 0 followed by 5 starts an
  // absolute run of five indices; the odd count needs one pad byte to keep the run on 16 bits.
  for (int32_t y = kH - 1; y >= 0; --y) {
    out += {char(0), char(kW)};
    for (int32_t x = 0; x < kW; ++x) out += char(IndexAt(x, y, 4));
    out += {char(0), char(0), char(0)};  // pad, end of line
  }
  // The escape 0, 1 marks the end of the bitmap.
  return out + std::string{char(0), char(1)};
}

class BmpFiles : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }
};

TEST_F(BmpFiles, EveryLayoutReadsToThePicture) {
  std::vector<uint8_t> e555, e565, e565v5;
  struct Case {
    const char* name;
    BmpSpec spec;
    TCommonPixelFormat* format;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"24 bits", {kW, kH, 24, 0, 40, 0, 1, {}, {}, BmpRows(ColorRows(3, 0), true)}, PixelFormatR8G8B8(), Expected24(4)},
      {"24 bits top down", {kW, -kH, 24, 0, 40, 0, 1, {}, {}, BmpRows(ColorRows(3, 0), false)}, PixelFormatR8G8B8(),
       Expected24(4)},
      {"8 bits", {kW, kH, 8, 0, 40, 4, 1, Palette(4), {}, BmpRows(IndexRows(8, 4), true)}, PixelFormatR8G8B8(),
       Expected24(4)},
      {"4 bits", {kW, kH, 4, 0, 40, 0, 1, [] { auto p = Palette(4); p.resize(16); return p; }(), {},
                  BmpRows(IndexRows(4, 4), true)},
       PixelFormatR8G8B8(), Expected24(4)},
      {"1 bit", {kW, kH, 1, 0, 40, 0, 1, Palette(2), {}, BmpRows(IndexRows(1, 2), true)}, PixelFormatR8G8B8(),
       Expected24(2)},
      {"RLE8", {kW, kH, 8, 1, 40, 4, 1, Palette(4), {}, Rle8Rows()}, PixelFormatR8G8B8(), Expected24(4)},
      {"16 bits 5-5-5", {kW, kH, 16, 0, 40, 0, 1, {}, {}, BmpRows(Rows16(false, e555), true)}, PixelFormatB5G5R5X1(),
       e555},
      {"16 bits 5-6-5 masks", {kW, kH, 16, 3, 40, 0, 1, {}, {0xF800, 0x7E0, 0x1F}, BmpRows(Rows16(true, e565), true)},
       PixelFormatB5G6R5(), e565},
      {"16 bits 5-6-5 V5 header",
       {kW, kH, 16, 3, 124, 0, 1, {}, {0xF800, 0x7E0, 0x1F}, BmpRows(Rows16(true, e565v5), true)}, PixelFormatB5G6R5(),
       e565v5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "junk" prefix checks that ReadBMP reads from the stream's current position rather than
    // from offset 0.
    auto stream = StreamOf(MakeBmp(c.spec), "junk");
    TRef<TDirectBitmap> bitmap = ReadBMP(stream.get());
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->PixelFormat, c.format);
    EXPECT_EQ(bitmap->Width, kW);
    EXPECT_EQ(bitmap->Height, kH);
    EXPECT_EQ(PixelsOf(bitmap.get()), c.expected);
  }
}

TEST_F(BmpFiles, PaletteSizeFollowsColoursUsedAndRunLengthEscapes) {
  // Colours used 2: indices 2 and 3 are black. Colours used 300: all 256 entries are read.
  BmpSpec two{kW, kH, 8, 0, 40, 2, 1, Palette(4), {}, BmpRows(IndexRows(8, 4), true)};
  auto stream = StreamOf(MakeBmp(two));
  TRef<TDirectBitmap> bitmap = ReadBMP(stream.get());
  ASSERT_TRUE(bitmap);
  std::vector<uint8_t> pixels = PixelsOf(bitmap.get());
  // Bytes 6 to 11 are pixels (2,0) and (3,0) at 3 bytes each. Their indices are 2 and 3, which lie
  // outside a palette of two colours.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 6, pixels.begin() + 12), std::vector<uint8_t>(6, 0));  // (2,0), (3,0)

  // Colours used is 300, but only 256 entries are taken. The single pixel is index 0xFF, and its
  // row is padded to 4 bytes.
  BmpSpec many{1, 1, 8, 0, 40, 300, 1, std::vector<uint32_t>(256, 0), {}, std::string("\xFF\0\0\0", 4)};
  many.palette[255] = 0x123456;
  stream = StreamOf(MakeBmp(many));
  bitmap = ReadBMP(stream.get());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(PixelsOf(bitmap.get()), (std::vector<uint8_t>{0x56, 0x34, 0x12}));

  // RLE8 runs and a delta (skipped pixels are index 0); RLE4 runs alternate nibbles and
  // absolute runs are padded to 16 bits.
  const std::vector<uint32_t> pal = Palette(4);
  // Decoded bottom row first: a run of 4 pixels of index 1, end of line, a run of 2 pixels of
  // index 2, a delta of 1 right and 0 down, then end of bitmap. Shown top first, this gives
  // 2,2,0,0 over 1,1,1,1.
  BmpSpec rle8{4, 2, 8, 1, 40, 4, 1, pal, {}, std::string("\x04\x01\x00\x00\x02\x02\x00\x02\x01\x00\x00\x01", 12)};
  stream = StreamOf(MakeBmp(rle8));
  bitmap = ReadBMP(stream.get());
  ASSERT_TRUE(bitmap);
  auto bgr = [&](std::initializer_list<int> indices) {
    std::vector<uint8_t> out;
    for (int i : indices) out.insert(out.end(), {uint8_t(pal[i]), uint8_t(pal[i] >> 8), uint8_t(pal[i] >> 16)});
    return out;
  };
  EXPECT_EQ(PixelsOf(bitmap.get()), bgr({2, 2, 0, 0, 1, 1, 1, 1}));

  auto pal16 = pal;
  pal16.resize(16);
  // A run of 4 pixels from 0x12 alternates 1,2,1,2; then an absolute run of 3 nibbles (1,2,3)
  // fills exactly two bytes, so no pad is needed.
  BmpSpec rle4{7, 1, 4, 2, 40, 0, 1, pal16, {}, std::string("\x04\x12\x00\x03\x12\x30\x00\x01", 8)};
  stream = StreamOf(MakeBmp(rle4));
  bitmap = ReadBMP(stream.get());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(PixelsOf(bitmap.get()), bgr({1, 2, 1, 2, 1, 2, 3}));
}

// Run-length data fills the rows as one buffer, file row 0 first, each row as long as its
// padded stride: runs and copies go on past a row's end, and only one past the end of the last
// row refuses the file. Pixels are palette indices of the rows as shown, top row first.
TEST_F(BmpFiles, RunLengthDataMayPassARowButNotTheLastOne) {
  auto pal16 = Palette(4);
  pal16.resize(16);
  // Builds a compressed BMP from raw data bytes. 8 bits selects RLE8 with 4 colours used, and 4
  // bits selects RLE4 with a full 16-entry palette.
  auto rle = [&](int32_t w, int32_t h, uint16_t bits, std::initializer_list<int> data) {
    BmpSpec spec{w, h, bits, bits == 8 ? 1u : 2u, 40, bits == 8 ? 4u : 0u, 1, bits == 8 ? Palette(4) : pal16, {}, ""};
    for (int b : data) spec.pixels += char(b);
    return MakeBmp(spec);
  };
  // Example: at width 3 and 8 bits the stride is 4, so a run of 6 fills x 0 to 2 of file row 0,
  // its pad byte, and x 0 to 1 of file row 1. At 4 bits the same stride holds 8 nibbles, so a run
  // of 10 reaches x 1 of row 1.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> shown;  // empty: refused
  } cases[] = {
      {"RLE8 run past the row", rle(2, 1, 8, {3, 1, 0, 1}), {1, 1}},
      {"RLE8 run through the padding into the next row", rle(3, 2, 8, {6, 2, 0, 1}), {2, 2, 0, 2, 2, 2}},
      {"RLE8 copy past the row", rle(3, 2, 8, {0, 5, 1, 2, 3, 1, 2, 0, 0, 1}), {2, 0, 0, 1, 2, 3}},
      {"RLE4 run past the row", rle(3, 2, 4, {10, 0x12, 0, 1}), {1, 2, 0, 1, 2, 1}},
      {"RLE8 run past the last row", rle(2, 1, 8, {5, 1, 0, 1}), {}},
      {"RLE8 copy past the last row", rle(3, 2, 8, {0, 0, 0, 9, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 1}), {}},
      {"RLE4 run past the last row", rle(3, 2, 4, {0, 0, 9, 0x12, 0, 1}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes, "junk");
    TRef<TDirectBitmap> bitmap = ReadBMP(stream.get());
    if (c.shown.empty()) {
      EXPECT_FALSE(bitmap);
      // A refused file leaves the stream at 4, just past the prefix.
      EXPECT_EQ(stream->GetPosition(), 4);
      continue;
    }
    ASSERT_TRUE(bitmap);
    std::vector<uint8_t> expected;
    for (int i : c.shown)
      expected.insert(expected.end(), {uint8_t(kColors[i]), uint8_t(kColors[i] >> 8), uint8_t(kColors[i] >> 16)});
    EXPECT_EQ(PixelsOf(bitmap.get()), expected);
  }
}

TEST_F(BmpFiles, DamagedFilesAreDeclinedWithTheStreamAtTheirStart) {
  const BmpSpec good{kW, kH, 24, 0, 40, 0, 1, {}, {}, BmpRows(ColorRows(3, 0), true)};
  auto with = [&](auto change) {
    BmpSpec s = good;
    change(s);
    return MakeBmp(s);
  };
  // Dropping 20 bytes cuts into the pixel rows while the headers stay whole.
  std::string truncated = MakeBmp(good);
  truncated.resize(truncated.size() - 20);
  std::string notBm = MakeBmp(good);
  notBm[0] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not BM", notBm},
      {"row bytes times rows past 64 bits",  // the padded row count times its stride overflows int64
       with([](BmpSpec& s) { s.width = 0x7060FFFF, s.height = 0x58650000, s.bits = 32; })},
      {"shorter than the headers", MakeBmp(good).substr(0, 30)},
      {"file size past the end", with([](BmpSpec& s) { s.fileSizeDelta = 1; })},
      {"rows cut off", truncated},
      {"height 0", with([](BmpSpec& s) { s.height = 0; })},
      {"width 0", with([](BmpSpec& s) { s.width = 0; })},
      {"planes 2", with([](BmpSpec& s) { s.planes = 2; })},
      {"compression 6", with([](BmpSpec& s) { s.compression = 6; })},
      {"bit count 0", with([](BmpSpec& s) { s.bits = 0; })},
      {"bit count 7", with([](BmpSpec& s) { s.bits = 7; })},
      {"OS/2 header", with([](BmpSpec& s) { s.headerSize = 12; })},
      {"RLE8 on 24 bits", with([](BmpSpec& s) { s.compression = 1; })},
      {"16-bit green mask 0xFF00",
       with([](BmpSpec& s) { s.bits = 16, s.compression = 3, s.masks = {0xF800, 0xFF00, 0x1F}; })},
      {"huge picture in a small file", with([](BmpSpec& s) { s.width = 100000, s.height = 100000; })},
      {"RLE8 data ends early", MakeBmp({2, 2, 8, 1, 40, 4, 1, Palette(4), {}, std::string("\x02\x01\x00\x00", 4)})},
      {"RLE8 huge picture", MakeBmp({60000, 60000, 8, 1, 40, 4, 1, Palette(4), {}, std::string("\x00\x01", 2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes, "junk");
    // Both readers must leave the position unchanged after refusing, so the second call starts
    // from the same place as the first.
    EXPECT_FALSE(ReadBMP(stream.get()));
    EXPECT_EQ(stream->GetPosition(), 4);
    EXPECT_FALSE(LoadBmpStore(stream.get(), u"x.bmp", false, nullptr, nullptr));
    EXPECT_EQ(stream->GetPosition(), 4);
  }
}

// A 32-bit picture whose alpha is 0 everywhere becomes opaque through LoadBmpStore but not through
// ReadBMP. A non-zero alpha such as 7 passes through unchanged.
TEST_F(BmpFiles, TheBmpLoaderMakesAllZeroAlphaOpaque) {
  struct Case {
    uint8_t alpha, expected;
  } cases[] = {{0, 255}, {7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.alpha));
    const std::string bytes = MakeBmp({kW, kH, 32, 0, 40, 0, 1, {}, {}, BmpRows(ColorRows(4, c.alpha), true)});
    auto stream = StreamOf(bytes);
    TRef<TDirectBitmap> plain = ReadBMP(stream.get());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Row(0)[3], c.alpha);  // ReadBMP itself keeps the bytes (converted images)
    // This stream has no prefix, so the picture starts at 0.
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBmpStore(stream.get(), u"x.bmp", false, nullptr, nullptr);
    ASSERT_TRUE(store);
    std::vector<uint8_t> pixels = PixelsOf(store->GetMipLevel(0, nullptr, nullptr));
    for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], c.expected);
    // Byte 2 of the first pixel is the red channel of 0x102030.
    EXPECT_EQ(pixels[2], 0x10);  // colours untouched
  }
}

// ---- converted images ------------------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

// File and OriginalSize are the fields a header needs, Width and Height must be positive decimal
// numbers, and Extra is an arbitrary field that the image keeps.
Fields HeaderOf(int32_t w, int32_t h) {
  return {{"File", "C:\\pics\\a.png"}, {"Width", std::to_string(w)}, {"Height", std::to_string(h)},
          {"OriginalSize", "1234"}, {"Extra", "kept"}};
}

std::string InnerBmp() { return MakeBmp({kW, kH, 24, 0, 40, 0, 1, {}, {}, BmpRows(ColorRows(3, 0), true)}); }

class GfxImages : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitGfxImage();
    InitBitmapLoader();
  }
  void TearDown() override {
    DoneBitmapLoader();
    DoneGfxImage();
    DoneSysImage();
  }
};

// If a field name repeats, its first value is used, so the Width of 999 is ignored.
TEST_F(GfxImages, HeaderAndPixelsAreRead) {
  Fields fields = HeaderOf(kW, kH);
  fields.push_back({"Width", "999"});  // the first value counts
  auto stream = StreamOf(EncodeGfxImage(fields, InnerBmp()));
  TRef<TBitmapStore> store = LoadGfxImageStore(stream.get(), u"a.oxgfx", false, nullptr, nullptr);
  ASSERT_TRUE(store);
  auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.get());
  ASSERT_TRUE(gfx);
  TGfxImage* image = gfx->Image();
  EXPECT_EQ(image->FileName, u"C:\\pics\\a.png");
  EXPECT_EQ(image->OriginalSize, 1234);
  EXPECT_EQ(image->FieldValue(u"Extra"), u"kept");
  EXPECT_EQ(store->ImageParams().PixelFormat, PixelFormatA8R8G8B8());
  EXPECT_EQ(store->ImageParams().Width, kW);
  EXPECT_EQ(PixelsOf(store->GetMipLevel(0, nullptr, nullptr)), Expected24(4));
  // Level 1 halves 5 and rounds up to 3.
  EXPECT_EQ(store->GetMipLevel(1, nullptr, nullptr)->Width, 3);  // halved from level 0
}

TEST_F(GfxImages, UnusableHeadersAreDeclinedWithTheStreamAtTheirStart) {
  auto without = [](const char* name) {
    Fields f = HeaderOf(kW, kH);
    std::erase_if(f, [&](const auto& field) { return field.first == name; });
    return f;
  };
  auto with = [](const char* name, std::string value) {
    Fields f = HeaderOf(kW, kH);
    for (auto& field : f)
      if (field.first == name) field.second = value;
    return f;
  };
  // The single field's value declares more bytes than the two that follow it.
  std::string runsPast = "OXGF" + std::string("\x01\x00\x04\x00", 4) + "File" + std::string("\xFF\x00", 2) + "ab";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no OriginalSize", EncodeGfxImage(without("OriginalSize"), InnerBmp())},
      {"no File", EncodeGfxImage(without("File"), InnerBmp())},
      {"width 12a", EncodeGfxImage(with("Width", "12a"), InnerBmp())},
      {"width 0", EncodeGfxImage(with("Width", "0"), InnerBmp())},
      {"height -3", EncodeGfxImage(with("Height", "-3"), InnerBmp())},
      {"huge size", EncodeGfxImage(with("Width", "2000000000"), InnerBmp())},
      {"not UTF-8", EncodeGfxImage(with("File", "\xC3\x28"), InnerBmp())},
      {"value runs past the end", runsPast},
      {"cut in the field count", std::string("OXGF\x01", 5)},
      {"a plain BMP", InnerBmp()},
      {"a PNG signature", std::string("\x89PNG\r\n\x1A\n", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes, "pre");
    EXPECT_FALSE(LoadGfxImageStore(stream.get(), u"x.png", false, nullptr, nullptr));
    // Each refusal leaves the stream at 3, the length of "pre".
    EXPECT_EQ(stream->GetPosition(), 3);
  }
}

// When the header is valid but the pixels cannot be used, the loader still returns a store of the
// header's 7 x 4 size. Every pixel is blue 0, green 255, red 0, alpha 255.
TEST_F(GfxImages, UndecodablePixelsGiveTheOpaqueGreenPictureOfTheHeaderSize) {
  std::string damaged = EncodeGfxImage(HeaderOf(7, 4), InnerBmp());
  // Overwriting the last 20 bytes with 0xFF damages the compressed pixel data while the header
  // stays readable.
  for (size_t i = damaged.size() - 20; i < damaged.size(); ++i) damaged[i] = '\xFF';
  std::string huge(1 << 20, '\0');  // inflates far beyond what a 7 x 4 picture can need
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"damaged deflate data", damaged},
      {"inner BMP of another size", EncodeGfxImage(HeaderOf(7, 4), InnerBmp())},
      {"inner data not a BMP", EncodeGfxImage(HeaderOf(7, 4), "no bitmap here")},
      {"inner data too large", EncodeGfxImage(HeaderOf(7, 4), huge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes);
    TRef<TBitmapStore> store = LoadGfxImageStore(stream.get(), u"x.oxgfx", false, nullptr, nullptr);
    ASSERT_TRUE(store);
    TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
    ASSERT_EQ(level->Width, 7);
    ASSERT_EQ(level->Height, 4);
    std::vector<uint8_t> pixels = PixelsOf(level);
    for (size_t i = 0; i < pixels.size(); i += 4)
      ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + i, pixels.begin() + i + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
  }
}

TEST_F(GfxImages, DecodingReportsProgressThroughTheWindowsReadCallback) {
  const std::string bytes = EncodeGfxImage(HeaderOf(kW, kH), InnerBmp());
  // The window covers the whole encoded image. Its callback fires once for every 32768 bytes read
  // through it.
  auto window = MakeRef<TPartialStream>(StreamOf(bytes).detach(), 0, static_cast<int64_t>(bytes.size()), true);
  int calls = 0;
  window->SetReadCallback(32768, [&](TStream*) { ++calls; });
  TRef<TBitmapStore> store = LoadGfxImageStore(window.get(), u"x.oxgfx", false, nullptr, nullptr);
  ASSERT_TRUE(store);
  const int afterOpen = calls;
  store->GetMipLevel(0, nullptr, nullptr);
  // The call count must rise during GetMipLevel, which shows that level 0 is decoded from the
  // stream at that point and not only when the store is opened.
  EXPECT_GT(calls, afterOpen);
}

// A converted image is recognised by its content under any name, including a gif atlas name. A
// plain BMP falls through to the BMP loader, whose store is not a TGfxBitmapStore.
TEST_F(GfxImages, TheRegistryTriesConvertedImagesFirstAndHandsPlainBmpsOn) {
  const std::string gfx = EncodeGfxImage(HeaderOf(kW, kH), InnerBmp());
  struct Case {
    const char16_t* name;
    std::string bytes;
    bool converted;
  } cases[] = {
      {u"C:\\a.png", gfx, true},     {u"C:\\a.bmp", gfx, true},        {u"C:\\a.OXGFX", gfx, true},
      {u"a.gif|framesatlas", gfx, true}, {u"C:\\a.bmp", InnerBmp(), false}, {u"C:\\a.dib", InnerBmp(), false},
  };
  for (const Case& c : cases) {
    // The case's index in the array identifies it in failure output.
    SCOPED_TRACE(&c - cases);
    auto stream = StreamOf(c.bytes, "lead");
    TRef<TBitmapStore> store = LoadImageStore(stream.get(), c.name, false);
    ASSERT_TRUE(store);
    EXPECT_EQ(dynamic_cast<TGfxBitmapStore*>(store.get()) != nullptr, c.converted);
    EXPECT_EQ(PixelsOf(store->GetMipLevel(0, nullptr, nullptr)), Expected24(4));
  }
}

TEST_F(GfxImages, ABitmapRoundTripsThroughTheWriter) {
  TRef<TSysBitmap> source = PatternBitmap(6, 5, PixelFormatA8R8G8B8(), [](int x, int y, int c) { return x * 40 + y * 7 + c; });
  // The non-ASCII name checks that the writer stores FileName as UTF-8 text that the loader
  // decodes back exactly; 99 is the original size passed to the writer.
  const std::string bytes = BitmapToGfxImage(source.get(), u"C:\\\u00E9t\u00E9.jpg", 99);
  auto stream = StreamOf(bytes);
  TRef<TBitmapStore> store = LoadGfxImageStore(stream.get(), u"x.oxgfx", false, nullptr, nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(static_cast<TGfxBitmapStore*>(store.get())->Image()->FileName, u"C:\\\u00E9t\u00E9.jpg");
  // The pixels must match byte for byte: the A8R8G8B8 source is stored and read back without any
  // change.
  EXPECT_EQ(PixelsOf(store->GetMipLevel(0, nullptr, nullptr)), BytesOf(source.get()));
}

}  // namespace
