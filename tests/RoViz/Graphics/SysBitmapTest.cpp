/*
 * Exercises the bitmap classes through their shared operations: clipped copies into direct and
 * system bitmaps, format conversion on copy, premultiply modes, progress callbacks that can stop a
 * copy or fill, argument assertions of TDirectBitmap, colour packing in fills, the CreateBitmap
 * factory chain, similar bitmaps, crops and wrappers that share rows, and the byte-size limit.
 * Every test goes through the Bitmaps fixture, so InitBitmapUnits runs before each body. Results
 * are read back through Row, Row8 and BytesOf, and assertion text is captured with
 * AssertionMessageOf.
 */
#include "RoViz/Graphics/SysBitmap.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"

namespace {

class Bitmaps : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }
};

// Byte (x, y) of a 10 x 10 one-byte picture.
uint8_t At(int x, int y) { return static_cast<uint8_t>(y * 10 + x); }

TEST_F(Bitmaps, CopiesClipToBothBitmapsForDirectAndSystemDestinations) {
  TRef<TSysBitmap> source = PatternBitmap(10, 10, PixelFormatY8(), [](int x, int y, int) { return At(x, y); });
  // Parts of the destination rectangle outside either bitmap are cut, and the source point moves
  // with them. In the first case the rectangle starts 5 pixels above and left of the destination,
  // so the source start moves from (0,0) to (5,5) and destination (0,0) receives At(5,5) = 55. In
  // the last case source point (8,9) leaves only a 2 x 1 block, so (0,0) and (1,0) receive 98 and
  // 99.
  struct Case {
    TRect dst;
    TPoint from;
    int firstX, firstY, lastX, lastY;  // expected destination block (inclusive) ...
    int srcX, srcY;                    // ... and the source pixel at its top-left
  } cases[] = {
      {{-5, -5, 5, 5}, {0, 0}, 0, 0, 4, 4, 5, 5},    // the source's bottom-right 5 x 5 to the top-left
      {{0, 0, 10, 10}, {-5, -5}, 5, 5, 9, 9, 0, 0},  // a negative source point moves the destination
      {{7, 8, 20, 20}, {0, 0}, 7, 8, 9, 9, 0, 0},
      {{0, 0, 10, 10}, {8, 9}, 0, 0, 1, 0, 8, 9},
  };
  // Fresh destinations per case; every pixel outside the block is expected to read 0, so new
  // bitmaps must start zeroed.
  for (const Case& c : cases) {
    auto direct = MakeRef<TDirectBitmap>(10, 10, PixelFormatY8());
    direct->CopyPixels(c.dst, source.get(), c.from);
    TRef<TSysBitmap> sys = CreateSysBitmap(10, 10, PixelFormatY8());
    EXPECT_TRUE(sys->CopyPixels(c.dst, source.get(), c.from));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= c.firstX && x <= c.lastX && y >= c.firstY && y <= c.lastY;
        // Maps a destination pixel back to its source: in the third case, (8,9) comes from At(0 +
        // 8 - 7, 0 + 9 - 8) = At(1,1) = 11.
        const uint8_t want = inside ? At(c.srcX + x - c.firstX, c.srcY + y - c.firstY) : 0;
        ASSERT_EQ(direct->Row(y)[x], want) << x << "," << y;
        ASSERT_EQ(sys->Row8(y)[x], want) << x << "," << y;
      }
  }
  // Entirely outside: nothing is copied.
  auto direct = MakeRef<TDirectBitmap>(10, 10, PixelFormatY8());
  // The rectangle starts at x = 10, one past the last column, and the next call's source point of
  // -10 puts the whole block left of the source; neither copies anything.
  direct->CopyPixels(TRect{10, 0, 20, 10}, source.get(), TPoint{0, 0});
  direct->CopyPixels(TRect{0, 0, 10, 10}, source.get(), TPoint{-10, 0});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(direct->Row(y)[x], 0);
}

// R8G8B8 to A8B8G8R8 reverses the three colour bytes and adds alpha 255, so 1, 2, 3 becomes 3, 2,
// 1, 255; the copy back drops alpha and restores the order.
TEST_F(Bitmaps, CopiesConvertBetweenFormats) {
  TRef<TSysBitmap> source = SysBitmapOf(2, 1, PixelFormatR8G8B8(), {1, 2, 3, 4, 5, 6});
  auto direct = MakeRef<TDirectBitmap>(2, 1, PixelFormatA8B8G8R8());
  direct->CopyFrom(source.get());
  EXPECT_EQ(std::vector<uint8_t>(direct->Row(0), direct->Row(0) + 8), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  TRef<TSysBitmap> back = CreateSysBitmap(2, 1, PixelFormatR8G8B8());
  back->CopyFrom(direct.get());  // a direct source goes through its GetPixels
  EXPECT_EQ(BytesOf(back.get()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// Alpha 128 halves the colour in both modes (200 * 128 / 255 and 200 * 128 >> 8 both give 100),
// alpha 255 keeps it and alpha 0 clears the pixel; kPremultiplyNone copies bytes unchanged, and a
// destination without alpha gets a plain copy.
TEST_F(Bitmaps, PremultiplyModesOfSystemCopies) {
  TRef<TSysBitmap> source = SysBitmapOf(3, 1, PixelFormatA8R8G8B8(), {200, 100, 50, 128, 255, 254, 253, 255, 7, 8, 9, 0});
  struct Case {
    int32_t mode;
    TCommonPixelFormat* format;
    std::vector<uint8_t> expected;
  } cases[] = {
      {kPremultiplyExact, PixelFormatA8R8G8B8(), {100, 50, 25, 128, 255, 254, 253, 255, 0, 0, 0, 0}},
      {kPremultiplyFast, PixelFormatA8R8G8B8(), {100, 50, 25, 128, 255, 254, 253, 255, 0, 0, 0, 0}},
      {kPremultiplyNone, PixelFormatA8R8G8B8(), {200, 100, 50, 128, 255, 254, 253, 255, 7, 8, 9, 0}},
      {kPremultiplyExact, PixelFormatR8G8B8(), {200, 100, 50, 255, 254, 253, 7, 8, 9}},  // no alpha: plain copy
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> dst = CreateSysBitmap(3, 1, c.format);
    EXPECT_TRUE(dst->CopyPixels(TRect{0, 0, 3, 1}, source.get(), TPoint{0, 0}, c.mode));
    EXPECT_EQ(BytesOf(dst.get()), c.expected) << c.mode;
  }
  // The two modes differ where c * a is not a multiple of 255: 255 * 254 div 255 vs shr 8.
  TRef<TSysBitmap> high = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), {255, 0, 0, 254});
  TRef<TSysBitmap> exact = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
  TRef<TSysBitmap> fast = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
  exact->CopyPixels(TRect{0, 0, 1, 1}, high.get(), TPoint{0, 0}, kPremultiplyExact);
  fast->CopyPixels(TRect{0, 0, 1, 1}, high.get(), TPoint{0, 0}, kPremultiplyFast);
  EXPECT_EQ(exact->Row8(0)[0], 254);
  EXPECT_EQ(fast->Row8(0)[0], 253);

  // 128 is rejected as a mode: CopyPixels raises an assertion naming the parameter.
  EXPECT_NE(AssertionMessageOf([&] { exact->CopyPixels(TRect{0, 0, 1, 1}, high.get(), TPoint{0, 0}, 128); })
                .find("'Invalid APremultiply parameter Value'"),
            std::string::npos);
}

// The callback gets the fraction of rows done and stops the work by returning false: with 4 rows
// it is told 0, 0.25 and 0.5, refuses at 0.5, and CopyFrom returns false with no further reports.
// FillRect reports 1.0 once, which is also refused.
TEST_F(Bitmaps, ProgressStopsSystemCopiesAndFills) {
  TRef<TSysBitmap> source = CreateSysBitmap(4, 4, PixelFormatY8());
  TRef<TSysBitmap> dst = CreateSysBitmap(4, 4, PixelFormatY8());
  std::vector<float> told;
  dst->OnProgress = [&](float f) {
    told.push_back(f);
    return f < 0.5f;
  };
  EXPECT_FALSE(dst->CopyFrom(source.get()));
  EXPECT_EQ(told, (std::vector<float>{0.0f, 0.25f, 0.5f}));
  told.clear();
  EXPECT_FALSE(dst->FillRect(TRect{0, 0, 1, 1}, 0));
  EXPECT_EQ(told, (std::vector<float>{1.0f}));
}

// Each call must raise an assertion whose text contains its message: a Y8-only accessor on an RGB
// bitmap, coordinates past the 4 x 2 size, a buffer too short for the count, an offset of -1 and a
// zero width.
TEST_F(Bitmaps, DirectBitmapsCheckEveryAccess) {
  auto grey = MakeRef<TDirectBitmap>(4, 2, PixelFormatY8());
  auto rgb = MakeRef<TDirectBitmap>(4, 2, PixelFormatR8G8B8());
  uint8_t buffer[16];
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { rgb->GetPixels8(buffer, 15, 1, 0, 0, 0); }, "TDirectBitmap.GetPixels8 - Invalid Pixel Format"},
      {[&] { grey->GetPixels8(buffer, 15, 4, 0, 1, 0); }, "TDirectBitmap.GetPixels8 out of Bitmap.Size"},
      {[&] { grey->GetPixels8(buffer, 15, 1, 2, 0, 0); }, "TDirectBitmap.GetPixels8 out of Bitmap.Size"},
      {[&] { grey->GetPixels8(buffer, 3, 2, 0, 0, 3); }, "TDirectBitmap.GetPixels8 - Out of Pixel Buffer Bounds"},
      {[&] { rgb->GetPixels(buffer, 15, 1, 0, 4, 0); }, "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { rgb->GetPixels(buffer, 15, 1, 0, 0, -1); }, "TDirectBitmap.GetPixels - Offset out of Bounds"},
      {[&] { rgb->GetPixels(buffer, 15, 4, 0, 0, 5); }, "TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space"},
      {[&] { MakeRef<TDirectBitmap>(0, 1, PixelFormatY8()); }, "TDirectBitmap.Create"},
  };
  for (const Case& c : cases) EXPECT_NE(AssertionMessageOf(c.call).find(c.message), std::string::npos) << c.message;
  // Counts are cut to the row.
  EXPECT_EQ(rgb->GetPixels(buffer, 15, 9, 1, 2, 0), 6);
  EXPECT_EQ(grey->GetPixels8(buffer, 3, 4, 1, 0, 0), 4);
}

TEST_F(Bitmaps, FillsPackTheColourForTheFormat) {
  const TColor32 color = 0x80FF8008;  // a 80, r FF, g 80, b 08
  // For B5G6R5 the top bits give r 31, g 32, b 1, packed as 31 << 11 | 32 << 5 | 1 = 0xFC01 and
  // stored low byte first; B5G5R5X1 gives 31 << 10 | 16 << 5 | 1 = 0x7E01. For Y8 the direct fill
  // averages the colour channels, 391 / 3 = 130.
  struct Case {
    TCommonPixelFormat* format;
    std::vector<uint8_t> direct, sys;
  } cases[] = {
      {PixelFormatY8(), {(0x08 + 0x80 + 0xFF) / 3}, {0x80}},  // system fills convert: Y is the alpha channel
      {PixelFormatB5G6R5(), {0x01, 0xFC}, {0x01, 0xFC}},
      {PixelFormatB5G5R5X1(), {0x01, 0x7E}, {0x01, 0x7E}},
      {PixelFormatR8G8B8(), {0x08, 0x80, 0xFF}, {0x08, 0x80, 0xFF}},
      {PixelFormatA8R8G8B8(), {0x08, 0x80, 0xFF, 0x80}, {0x08, 0x80, 0xFF, 0x80}},
  };
  for (const Case& c : cases) {
    // Wide enough that a system row takes more than one 3072-byte pattern.
    const int32_t w = 1500;
    auto direct = MakeRef<TDirectBitmap>(w, 3, c.format);
    // The rectangle starts at column 1 of row 1 and runs 5 past the right edge, so fills must
    // clip: column 0 and rows 0 and 2 stay zero.
    direct->FillRect(TRect{1, 1, w + 5, 2}, color);
    TRef<TSysBitmap> sys = CreateSysBitmap(w, 3, c.format);
    EXPECT_TRUE(sys->FillRect(TRect{1, 1, w + 5, 2}, color));
    const int32_t bpp = c.format->BytesPerPixel;
    for (int32_t x = 0; x < w; ++x) {
      const std::vector<uint8_t> zero(static_cast<size_t>(bpp), 0);
      const uint8_t* d = direct->Row(1) + x * bpp;
      const uint8_t* s = sys->Row8(1) + x * bpp;
      ASSERT_EQ(std::vector<uint8_t>(d, d + bpp), x == 0 ? zero : c.direct) << x;
      ASSERT_EQ(std::vector<uint8_t>(s, s + bpp), x == 0 ? zero : c.sys) << x;
      ASSERT_EQ(direct->Row(0)[x * bpp], 0);
      ASSERT_EQ(sys->Row8(2)[x * bpp], 0);
    }
  }
}

// No class, TBitmap or TSysBitmap yield a TSysDirectWrapper; TDirectBitmap and TDibBitmap yield
// themselves; a TDibBitmap in a format it does not take, and any TCropBitmap, give a null result.
TEST_F(Bitmaps, FactoryChainServesEachClassWithTheBestStorage) {
  struct Case {
    const TBitmapClass* cls;
    TCommonPixelFormat* format;
    const TBitmapClass* expected;  // null: no bitmap
  } cases[] = {
      {nullptr, PixelFormatR8G8B8(), &TSysDirectWrapper::Class},
      {&TBitmap::Class, PixelFormatR8G8B8(), &TSysDirectWrapper::Class},
      {&TSysBitmap::Class, PixelFormatA8R8G8B8(), &TSysDirectWrapper::Class},
      {&TDirectBitmap::Class, PixelFormatA8R8G8B8(), &TDirectBitmap::Class},
      {&TDibBitmap::Class, PixelFormatA8R8G8B8(), &TDibBitmap::Class},
      {&TDibBitmap::Class, PixelFormatB5G6R5(), &TDibBitmap::Class},
      {&TDibBitmap::Class, PixelFormatA8b8g8r8(), nullptr},  // not the standard 32-bit format
      {&TCropBitmap::Class, PixelFormatY8(), nullptr},
  };
  for (const Case& c : cases) {
    TRef<TBitmap> bitmap = CreateBitmap(3, 2, c.format, nullptr, nullptr, c.cls);
    if (!c.expected) {
      EXPECT_FALSE(bitmap) << (c.cls ? c.cls->Name : "any");
      continue;
    }
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->ClassType(), c.expected);
    EXPECT_EQ(bitmap->PixelFormat, c.format);
    EXPECT_EQ(bitmap->Width, 3);
  }
  // For TDibBitmap in R4G4B4 the factory raises an assertion with a non-empty message instead of
  // returning null.
  EXPECT_NE(AssertionMessageOf([] { CreateBitmap(1, 1, FindOrCreatePixelFormat(u"R4G4B4"), nullptr, nullptr, &TDibBitmap::Class); }),
            "");
}

// CreateSimilar keeps class and pixels; CreateSimilarBitmap with another format converts on the
// way, adding alpha 255 to each RGB pixel.
TEST_F(Bitmaps, SimilarBitmapsCopyAndConvert) {
  TRef<TSysBitmap> source = SysBitmapOf(2, 2, PixelFormatR8G8B8(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  TRef<TBitmap> same = source->CreateSimilar();
  EXPECT_EQ(same->ClassType(), source->ClassType());
  EXPECT_EQ(BytesOf(AsSysBitmap(same.get()).get()), BytesOf(source.get()));
  TRef<TBitmap> dib = CreateSimilarBitmap(source.get(), PixelFormatA8R8G8B8(), &TDibBitmap::Class);
  ASSERT_TRUE(dib);
  EXPECT_EQ(BytesOf(AsSysBitmap(dib.get()).get()),
            (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

TEST_F(Bitmaps, CropsAndWrappersShareRowsAndReleaseWhatTheyOwn) {
  TRef<TSysBitmap> source = PatternBitmap(4, 3, PixelFormatY8(), [](int x, int y, int) { return y * 4 + x; });
  // The rectangle (2,1)-(9,9) is clipped to the 4 x 3 source, leaving columns 2-3 and rows 1-2,
  // whose values y * 4 + x are 6, 7, 10 and 11.
  auto crop = MakeRef<TCropBitmap>(TRect{2, 1, 9, 9}, false, source.get());
  EXPECT_EQ(crop->Width, 2);
  EXPECT_EQ(crop->Height, 2);
  EXPECT_EQ(BytesOf(crop.get()), (std::vector<uint8_t>{6, 7, 10, 11}));
  // The write shows up in the source at (2,1): the crop shares the source's rows.
  crop->Row8(0)[0] = 99;
  EXPECT_EQ(source->Row8(1)[2], 99);
  // A rectangle starting at column 4 lies wholly outside the source, and an empty crop raises an
  // assertion.
  EXPECT_NE(AssertionMessageOf([&] { MakeRef<TCropBitmap>(TRect{4, 0, 8, 3}, false, source.get()); })
                .find("TCropBitmap.Create - Bitmap is Empty"),
            std::string::npos);

  auto* direct = new TDirectBitmap(2, 2, PixelFormatY8());
  direct->_AddRef();  // a reference of our own, to watch the wrapper release its one
  {
    // With the second argument true the wrapper holds a reference, seen as a count of 2 inside the
    // scope, and gives it back when destroyed.
    auto wrapper = MakeRef<TSysDirectWrapper>(direct, true);
    EXPECT_EQ(wrapper->Row8(1), direct->Row(1));
    EXPECT_EQ(direct->RefCount(), 2);
  }
  EXPECT_EQ(direct->RefCount(), 1);
  direct->Free();
}

TEST_F(Bitmaps, SizesPastTheByteLimitRaiseOutOfMemoryBeforeAllocating) {
  // 70000 * 70000 * 4 bytes is far over the limit, and INT32_MAX * 2 * 4 overflows 32 bits; both
  // must throw EOutOfMemory.
  EXPECT_THROW(MakeRef<TDirectBitmap>(70000, 70000, PixelFormatA8R8G8B8()), EOutOfMemory);
  EXPECT_THROW(MakeRef<TDirectBitmap>(INT32_MAX, 2, PixelFormatA8R8G8B8()), EOutOfMemory);
  // Under a 1000-byte limit, 16 * 16 * 4 = 1024 throws while 10 * 25 * 4 = 1000 is accepted, so a
  // size equal to the limit passes.
  SetMaxBitmapBytes(1000);
  EXPECT_THROW(CreateSysBitmap(16, 16, PixelFormatA8R8G8B8()), EOutOfMemory);
  EXPECT_NO_THROW(CreateSysBitmap(10, 25, PixelFormatA8R8G8B8()));
  auto dib = MakeRef<TFastDIB>();
  // TFastDIB::SetSize also checks: 100 x 100 at 24 bits, 30000 bytes, throws even with a negative
  // height.
  EXPECT_THROW(dib->SetSize(100, -100, 24), EOutOfMemory);
  SetMaxBitmapBytes(0);
  EXPECT_EQ(MaxBitmapBytes(), kDefaultMaxBitmapBytes);
  // INT64_MAX / 2 times 4 passes the 64-bit range; CheckBitmapBytes must throw rather than wrap.
  EXPECT_THROW(CheckBitmapBytes(INT64_MAX / 2, 4), EOutOfMemory);
}

}  // namespace
