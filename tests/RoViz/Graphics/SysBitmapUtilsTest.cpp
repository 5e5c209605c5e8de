/*
 * Checks the bitmap utilities against hand-traced values and independent references: bilinear
 * resizing in 24- and 32-bit forms, 2:1 mip reduction against a pixel-by-pixel rule, quarter and
 * half turns, alpha compositing directly and through a table, blending 32-bit pixels onto 24-bit
 * ones, alpha and grey adjustments, tiling, and drawing images tiled or as frames. Repeat builds
 * pixels with one value in every channel, ReferenceReduce recomputes the mip rule, and
 * CompositeOne runs one pixel through either compositor. The fixture calls InitBitmapUnits before
 * each test.
 */
#include "RoViz/Graphics/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"

namespace {

class BitmapUtils : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }
};

// Each value is repeated in place, so {0, 255} three times gives 0, 0, 0, 255, 255, 255: one grey
// pixel per value when times equals the pixel size.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& values, int times) {
  std::vector<uint8_t> out;
  for (uint8_t v : values)
    for (int i = 0; i < times; ++i) out.push_back(v);
  return out;
}

TEST_F(BitmapUtils, BilinearResizeStartsHalfAStepIn) {
  // 2 x 1 with 0 and 255 to 4 x 1 samples 0.125, 0.375, 0.625 and 0.875 of the way.
  for (TCommonPixelFormat* format : {PixelFormatR8G8B8(), PixelFormatA8R8G8B8()}) {
    const int c = format->BytesPerPixel;
    TRef<TSysBitmap> source = SysBitmapOf(2, 1, format, Repeat({0, 255}, c));
    TRef<TSysBitmap> dest = CreateSysBitmap(4, 1, format);
    // The format picks the routine, each built for one pixel size.
    EXPECT_TRUE(format == PixelFormatR8G8B8() ? ResizeBilinear24(source.get(), dest.get())
                                              : ResizeBilinear32(source.get(), dest.get()));
    // Samples are truncated: 0.125 * 255 = 31.9 gives 31 and 0.875 * 255 = 223.1 gives 223, in
    // every channel including alpha.
    EXPECT_EQ(BytesOf(dest.get()), Repeat({31, 95, 159, 223}, c));
  }
  // Vertically alike: a 1 x 2 column to 1 x 4.
  TRef<TSysBitmap> column = SysBitmapOf(1, 2, PixelFormatR8G8B8(), Repeat({0, 255}, 3));
  TRef<TSysBitmap> tall = CreateSysBitmap(1, 4, PixelFormatR8G8B8());
  ResizeBilinear24(column.get(), tall.get());
  EXPECT_EQ(BytesOf(tall.get()), Repeat({31, 95, 159, 223}, 3));
  // A single pixel fills the destination.
  TRef<TSysBitmap> dot = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), {1, 2, 3, 4});
  TRef<TSysBitmap> wide = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8());
  ResizeBilinear32(dot.get(), wide.get());
  EXPECT_EQ(BytesOf(wide.get()), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  // The 24-bit routine given 32-bit bitmaps raises an assertion.
  EXPECT_NE(AssertionMessageOf([&] { ResizeBilinear24(dot.get(), wide.get()); }), "");
}

TEST_F(BitmapUtils, FourChannelResizeAgreesWithThreeChannelResize) {
  // The 32-bit path computes channels in pairs; each channel must equal the 24-bit result.
  std::mt19937 random(3);
  // The sizes cover a reduction in both axes, an enlargement, and a larger reduction; the fixed
  // seed keeps the random pixels repeatable.
  for (auto [sw, sh, dw, dh] : std::vector<std::array<int, 4>>{{37, 23, 16, 9}, {7, 5, 50, 31}, {300, 200, 192, 108}}) {
    TRef<TSysBitmap> argb = PatternBitmap(sw, sh, PixelFormatA8R8G8B8(), [&](int, int, int) { return random() & 255; });
    TRef<TSysBitmap> out = CreateSysBitmap(dw, dh, PixelFormatA8R8G8B8());
    ResizeBilinear32(argb.get(), out.get());
    for (int shift = 0; shift < 2; ++shift) {  // channels 0-2, then 1-3
      // A 3-byte copy of three adjacent channels of the 32-bit source; across both shifts every
      // 32-bit channel is compared, the middle two twice.
      TRef<TSysBitmap> rgb = PatternBitmap(sw, sh, PixelFormatR8G8B8(), [&](int x, int y, int k) { return argb->Row8(y)[x * 4 + k + shift]; });
      TRef<TSysBitmap> small = CreateSysBitmap(dw, dh, PixelFormatR8G8B8());
      ResizeBilinear24(rgb.get(), small.get());
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          for (int k = 0; k < 3; ++k) ASSERT_EQ(out->Row8(y)[x * 4 + k + shift], small->Row8(y)[x * 3 + k]) << x << "," << y;
    }
  }
}

// The 2:1 rule pixel by pixel, taps clamped: the oracle for the separable reducer.
std::vector<uint8_t> ReferenceReduce(TSysBitmap* s) {
  // Output sizes round up, so a width of 5 gives 3 columns, and the last column's right tap is
  // clamped.
  const int c = s->BytesPerPixel(), w = (s->Width + 1) / 2, h = (s->Height + 1) / 2;
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Clamping repeats the edge pixel: at x = 0 the tap dx = -1 reads column 0 again.
            const int sx = std::clamp(2 * x + dx, 0, s->Width - 1), sy = std::clamp(2 * y + dy, 0, s->Height - 1);
            // Weights are 1, 2, 1 in each direction, so the nine weights sum to 16 and the shift
            // by 4 below divides by that total, truncating.
            sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * s->Row8(sy)[sx * c + k];
          }
        out.push_back(static_cast<uint8_t>(sum >> 4));
      }
  return out;
}

TEST_F(BitmapUtils, MipReductionOfOddAndEvenSizes) {
  // By hand: [0 16 32] -> x0 = (0 + 0 + 16) * 4 >> 4 = 4, x1 = (16 + 64 + 32) * 4 >> 4 = 28.
  TRef<TSysBitmap> row = SysBitmapOf(3, 1, PixelFormatR8G8B8(), Repeat({0, 16, 32}, 3));
  TRef<TSysBitmap> half = CreateSysBitmap(2, 1, PixelFormatR8G8B8());
  EXPECT_TRUE(MipReduce24(row.get(), half.get()));
  EXPECT_EQ(BytesOf(half.get()), Repeat({4, 28}, 3));
  // A 1 x 1 picture reduces to its own pixel.
  TRef<TSysBitmap> dot = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), {9, 99, 199, 255});
  TRef<TSysBitmap> same = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
  // Every tap clamps to the single pixel and the weights total 16, so the pixel comes back
  // unchanged.
  MipReduce32(dot.get(), same.get());
  EXPECT_EQ(BytesOf(same.get()), (std::vector<uint8_t>{9, 99, 199, 255}));
  // Random pictures of odd and even sizes against the pixel-by-pixel rule.
  std::mt19937 random(7);
  // Widths and heights of 1 are included, where all three taps in that direction clamp to the same
  // row or column.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 5}, {2, 2}, {5, 3}, {6, 4}, {7, 1}, {33, 17}}) {
    for (TCommonPixelFormat* format : {PixelFormatR8G8B8(), PixelFormatA8R8G8B8()}) {
      TRef<TSysBitmap> source = PatternBitmap(w, h, format, [&](int, int, int) { return random() & 255; });
      // Destination sizes use the same rounding up as the reference.
      TRef<TSysBitmap> dest = CreateSysBitmap((w + 1) / 2, (h + 1) / 2, format);
      if (format->BytesPerPixel == 3)
        MipReduce24(source.get(), dest.get());
      else
        MipReduce32(source.get(), dest.get());
      EXPECT_EQ(BytesOf(dest.get()), ReferenceReduce(source.get())) << w << "x" << h;
    }
  }
}

TEST_F(BitmapUtils, TurnsByQuarterAndHalfTurns) {
  // 3 x 2: a b c / d e f (one-byte labels in every channel).
  for (TCommonPixelFormat* format : {PixelFormatR8G8B8(), PixelFormatA8R8G8B8()}) {
    const int c = format->BytesPerPixel;
    TRef<TSysBitmap> source = SysBitmapOf(3, 2, format, Repeat({'a', 'b', 'c', 'd', 'e', 'f'}, c));
    TRef<TSysBitmap> cw = CreateSysBitmap(2, 3, format);
    TRef<TSysBitmap> ccw = CreateSysBitmap(2, 3, format);
    TurnBitmap90CW(source.get(), cw.get());
    TurnBitmap90CCW(source.get(), ccw.get());
    EXPECT_EQ(BytesOf(cw.get()), Repeat({'d', 'a', 'e', 'b', 'f', 'c'}, c));  // top-left = source bottom-left
    // Counter-clockwise, the top-left takes the source top-right, c.
    EXPECT_EQ(BytesOf(ccw.get()), Repeat({'c', 'f', 'b', 'e', 'a', 'd'}, c));
    // The half turn works in place on the source, so it runs after both quarter turns have read
    // it.
    TurnBitmap180(source.get());
    EXPECT_EQ(BytesOf(source.get()), Repeat({'f', 'e', 'd', 'c', 'b', 'a'}, c));
  }
  // An odd height turns its middle row only half way.
  TRef<TSysBitmap> odd = SysBitmapOf(3, 3, PixelFormatR8G8B8(), Repeat({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3));
  TurnBitmap180(odd.get());
  EXPECT_EQ(BytesOf(odd.get()), Repeat({9, 8, 7, 6, 5, 4, 3, 2, 1}, 3));
  // Larger than one 64 x 64 block: turning four times clockwise is the identity.
  TRef<TSysBitmap> big = PatternBitmap(70, 131, PixelFormatA8R8G8B8(), [](int x, int y, int k) { return x * 7 + y * 3 + k; });
  TRef<TSysBitmap> a = CreateSysBitmap(131, 70, PixelFormatA8R8G8B8());
  TRef<TSysBitmap> b = CreateSysBitmap(70, 131, PixelFormatA8R8G8B8());
  // A clockwise turn then a counter-clockwise one must restore every byte; at 70 x 131 the turns
  // cross the 64-pixel block boundary in both directions.
  TurnBitmap90CW(big.get(), a.get());
  TurnBitmap90CCW(a.get(), b.get());
  EXPECT_EQ(BytesOf(b.get()), BytesOf(big.get()));
}

// d is copied into a fresh 1 x 1 destination; table selects AlphaCompositeRect32, otherwise
// AlphaComposite32, and the resulting destination bytes are returned.
std::vector<uint8_t> CompositeOne(std::vector<uint8_t> d, const std::vector<uint8_t>& s, bool table) {
  TRef<TSysBitmap> dest = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), d);
  TRef<TSysBitmap> source = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), s);
  if (table)
    AlphaCompositeRect32(dest.get(), TPoint{0, 0}, TPoint{0, 0}, source.get(), TSize{1, 1});
  else
    AlphaComposite32(dest.get(), source.get(), TRect{0, 0, 1, 1}, TPoint{0, 0});
  return BytesOf(dest.get());
}

// Each case gives destination and source pixels with alpha last, and the results expected from the
// direct and table compositors; they agree except where rounding differs, as in the
// opaque-destination case where direct gives 200 - 100 * 128 / 256 = 150 and the table 149.
TEST_F(BitmapUtils, CompositingTable) {
  struct Case {
    std::vector<uint8_t> dest, source, direct, table;
  } cases[] = {
      {{1, 2, 3, 200}, {50, 60, 70, 0}, {1, 2, 3, 200}, {1, 2, 3, 200}},        // transparent source
      {{1, 2, 3, 200}, {50, 60, 70, 255}, {50, 60, 70, 255}, {50, 60, 70, 255}}, // opaque source
      {{1, 2, 3, 0}, {50, 60, 70, 128}, {50, 60, 70, 128}, {50, 60, 70, 128}},   // onto nothing
      // opaque destination: d + (s - d) * a shr 8 (the table: (d W + s a) R shr 20)
      {{100, 200, 0, 255}, {200, 100, 255, 128}, {150, 150, 127, 255}, {150, 149, 128, 255}},
      // both halfway, by hand: A 192, k 341 -> 166; table A 192, W 63, R 5461 -> 166
      {{100, 100, 100, 128}, {200, 200, 200, 128}, {166, 166, 166, 192}, {166, 166, 166, 192}},
      // out alpha reaches 256 before clamping, and the channel 256
      {{243, 243, 243, 138}, {255, 255, 255, 254}, {255, 255, 255, 255}, {254, 254, 254, 255}},
      {{0, 0, 0, 129}, {255, 255, 255, 254}, {253, 253, 253, 255}, {254, 254, 254, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompositeOne(c.dest, c.source, false), c.direct);
    EXPECT_EQ(CompositeOne(c.dest, c.source, true), c.table);
  }
  // CompositeEntry takes two alphas, as in the halfway case above where (128, 128) gives W 63 and
  // R 5461; two zero alphas give alpha 0.
  EXPECT_EQ(CompositeEntry(255, 3).R, 4113);
  EXPECT_EQ(CompositeEntry(3, 255).A, 255);
  EXPECT_EQ(CompositeEntry(128, 128).W, 63);
  EXPECT_EQ(CompositeEntry(128, 128).R, 5461);
  EXPECT_EQ(CompositeEntry(0, 0).A, 0);
  // Nothing left after clipping.
  TRef<TSysBitmap> dest = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
  // The destination point (2,0) lies right of the 2-wide bitmap, so clipping leaves nothing and
  // the call returns false.
  EXPECT_FALSE(AlphaCompositeRect32(dest.get(), TPoint{2, 0}, TPoint{0, 0}, dest.get(), TSize{1, 1}));
}

TEST_F(BitmapUtils, BlendsOntoTwentyFourBits) {
  struct Case {
    std::vector<uint8_t> dest, source, blend, premul;
  } cases[] = {
      {{100, 200, 50}, {200, 100, 50, 128}, {150, 150, 50}, {249, 199, 74}},
      // a negative product divides toward zero: (100 - 200) * 1 div 256 = 0
      {{200, 200, 200}, {100, 100, 100, 1}, {200, 200, 200}, {255, 255, 255}},
      {{7, 8, 9}, {90, 80, 70, 0}, {7, 8, 9}, {7, 8, 9}},  // colour under alpha 0 is ignored
      {{7, 8, 9}, {90, 80, 70, 255}, {89, 79, 69}, {90, 80, 70}},  // the plain blend scales by 255/256
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> source = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), c.source);
    TRef<TSysBitmap> a = SysBitmapOf(1, 1, PixelFormatR8G8B8(), c.dest);
    TRef<TSysBitmap> b = SysBitmapOf(1, 1, PixelFormatR8G8B8(), c.dest);
    AlphaBlend32To24(a.get(), source.get(), TRect{0, 0, 1, 1}, TPoint{0, 0});
    AlphaBlendPremul32To24(b.get(), source.get(), TRect{0, 0, 1, 1}, TPoint{0, 0});
    EXPECT_EQ(BytesOf(a.get()), c.blend);
    EXPECT_EQ(BytesOf(b.get()), c.premul);
  }
}

TEST_F(BitmapUtils, AlphaFillsAndGreying) {
  TRef<TSysBitmap> bitmap = SysBitmapOf(2, 1, PixelFormatA8R8G8B8(), {50, 100, 200, 7, 0, 0, 0, 9});
  // With false, alpha becomes the largest channel and the channels scale so that it reaches 255:
  // 50 * 255 / 200 = 63.75 is stored as 63; an all-zero pixel gets alpha 1. With true every colour
  // channel becomes 255, the first pixel's alpha becomes 255 and the black one keeps 1.
  AlphaFromMaxChannel(bitmap.get(), false);
  EXPECT_EQ(BytesOf(bitmap.get()), (std::vector<uint8_t>{63, 127, 255, 200, 0, 0, 0, 1}));
  AlphaFromMaxChannel(bitmap.get(), true);
  EXPECT_EQ(BytesOf(bitmap.get()), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 1}));

  TRef<TSysBitmap> grey = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), {10, 20, 31, 201});
  // Grey is the truncated mean of the colour channels, (10 + 20 + 31) / 3 = 20, with alpha kept;
  // the fade then quarters alpha, 201 to 50.
  GrayscaleBitmap32(grey.get());
  EXPECT_EQ(BytesOf(grey.get()), (std::vector<uint8_t>{20, 20, 20, 201}));
  GrayscaleFadeBitmap32(grey.get());
  EXPECT_EQ(BytesOf(grey.get()), (std::vector<uint8_t>{20, 20, 20, 50}));
  TRef<TSysBitmap> rgb = SysBitmapOf(1, 1, PixelFormatR8G8B8(), {10, 20, 31});
  // A 24-bit bitmap is left unchanged, yet the call returns true.
  EXPECT_TRUE(GrayscaleBitmap32(rgb.get()));
  EXPECT_EQ(BytesOf(rgb.get()), (std::vector<uint8_t>{10, 20, 31}));

  TRef<TSysBitmap> alpha = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8());
  // The rectangle (-1,1)-(2,5) clips to columns 0-1 of row 1, so only those two alphas become 77.
  SetBitmapAlpha(alpha.get(), TRect{-1, 1, 2, 5}, 77);
  EXPECT_EQ(BytesOf(alpha.get()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77, 0, 0, 0, 77, 0, 0, 0, 0}));
}

TEST_F(BitmapUtils, TilesAnchorAtTheOriginAndSkipEmptySources) {
  // Source 3 x 2, tile = its 2 x 2 part at (1, 0): values 10 * y + x.
  TRef<TSysBitmap> source = PatternBitmap(3, 2, PixelFormatY8(), [](int x, int y, int) { return 10 * y + x; });
  TRef<TSysBitmap> dest = CreateSysBitmap(6, 4, PixelFormatY8());
  // Filling with all bits set makes every Y8 pixel 255, so untouched pixels can be told apart from
  // tile values.
  dest->FillRect(TRect{0, 0, 6, 4}, 0xFFFFFFFF);
  // The tile is source columns 1-2, rows 0-1, anchored at (-3,0), so destination x uses tile
  // column (x + 3) mod 2 and y uses row y mod 2: (1,1) gets 10 * 1 + 1 + 0 = 11; pixels left of x
  // = 1 or above y = 1 lie outside the target and stay 255.
  TileBitmap32(dest.get(), source.get(), TRect{1, 1, 6, 4}, TPoint{-3, 0}, TRect{1, 0, 3, 2});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // The double modulo keeps the tile index non-negative.
      const int want = (x < 1 || y < 1) ? 255 : 10 * (((y - 0) % 2 + 2) % 2) + 1 + (((x + 3) % 2 + 2) % 2);
      ASSERT_EQ(dest->Row8(y)[x], want) << x << "," << y;
    }
  // Clipped: only the part of the rectangle inside the clip changes.
  TRef<TSysBitmap> clipped = CreateSysBitmap(6, 4, PixelFormatY8());
  // Only (2,1) lies in both the target and the clip; with the tile anchored at (0,0) it takes
  // source (2,1) = 12.
  TileBitmapClipped32(clipped.get(), source.get(), TRect{0, 0, 6, 4}, TRect{2, 1, 3, 2}, TRect{0, 0, 3, 2});
  EXPECT_EQ(BytesOf(clipped.get()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A source rectangle below one pixel draws nothing.
  TRef<TSysBitmap> untouched = CreateSysBitmap(4, 4, PixelFormatY8());
  // A zero-width source rectangle here, then a negative-height one on the next line.
  TileBitmap32(untouched.get(), source.get(), TRect{0, 0, 4, 4}, TPoint{0, 0}, TRect{1, 0, 1, 2});
  TileBitmap32(untouched.get(), source.get(), TRect{0, 0, 4, 4}, TPoint{0, 0}, TRect{0, 1, 3, -5});
  EXPECT_EQ(BytesOf(untouched.get()), std::vector<uint8_t>(16, 0));
}

TEST_F(BitmapUtils, ImagesTileByCopyCompositeOrBlend) {
  InitSysImage();
  // A 2 x 1 image: an opaque red pixel and a half-transparent blue one.
  TRef<TSysBitmap> pixels = SysBitmapOf(2, 1, PixelFormatA8R8G8B8(), {0, 0, 255, 255, 255, 0, 0, 128});
  TRef<TImage> image = ImageFromBitmap(pixels.get(), false, u"tile");
  // Onto 24 bits: blended.
  TRef<TSysBitmap> rgb = SysBitmapOf(3, 1, PixelFormatR8G8B8(), Repeat({100}, 9));
  // On 24 bits each pixel blends: destination 0 takes the blue pixel at alpha 128, 100 + 155 * 128
  // / 256 = 177 and 100 - 100 * 128 / 256 = 50; destination 1 takes the opaque red, 100 - 25500 /
  // 256 = 1 and 100 + 39525 / 256 = 254.
  DrawImageTiled(rgb.get(), TRect{0, 0, 3, 1}, image.get(), false, TPoint{1, 0});
  EXPECT_EQ(BytesOf(rgb.get()), (std::vector<uint8_t>{177, 50, 50, 1, 1, 254, 177, 50, 50}));  // a 255 blends by 255/256 too
  // Onto 32 bits: composited; forced: copied as it is.
  TRef<TSysBitmap> argb = SysBitmapOf(2, 1, PixelFormatA8R8G8B8(), {0, 0, 0, 0, 10, 10, 10, 255});
  // On 32 bits a transparent destination pixel takes the image pixel whole, while the opaque one
  // composites: 10 + 245 * 128 >> 8 = 132 and 10 - 10 * 128 >> 8 = 5.
  DrawImageTiled(argb.get(), TRect{0, 0, 2, 1}, image.get(), false, TPoint{0, 0});
  EXPECT_EQ(BytesOf(argb.get()), (std::vector<uint8_t>{0, 0, 255, 255, 132, 5, 5, 255}));
  // With the flag true the image bytes replace the destination unchanged.
  DrawImageTiled(argb.get(), TRect{0, 0, 2, 1}, image.get(), true, TPoint{0, 0});
  EXPECT_EQ(BytesOf(argb.get()), BytesOf(pixels.get()));
  // A frame: the one-pixel edges only.
  TRef<TSysBitmap> frame = CreateSysBitmap(4, 3, PixelFormatA8R8G8B8());
  // Frame and destination rectangles are both 4 x 3, so only the edge pixels get non-zero alpha
  // and the interior alpha stays 0.
  DrawImageFrame(frame.get(), TRect{0, 0, 4, 3}, image.get(), TRect{0, 0, 4, 3});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool edge = x == 0 || y == 0 || x == 3 || y == 2;
      EXPECT_EQ(frame->Row8(y)[x * 4 + 3] != 0, edge) << x << "," << y;
    }
}

}  // namespace
