/*
 * Tests the alpha helpers and the bilinear 32-bit stretch on tiny bitmaps with hand-computed
 * results. The helpers covered are alpha recovery from a render over black and one over white,
 * unpremultiplying with a fill colour for fully transparent pixels, and the weighted row blend.
 * The stretch is tested through its index tables and its separable scaling.
 */
#include "RoViz/Graphics/SysBitmapAlphaUtils.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysBitmapStretch.h"

namespace {

constexpr TColor32 kColor = 0x11223344;  // bytes 44 33 22 11

TEST(AlphaUtils, RecoveryFromBlackAndWhiteRenders) {
  struct Case {
    std::vector<uint8_t> black, white, expected;
  } cases[] = {
      {{0, 0, 0, 9}, {255, 255, 255}, {0x44, 0x33, 0x22, 0x11}},          // invisible: the colour
      {{10, 20, 30, 0}, {10, 20, 30}, {10, 20, 30, 255}},                 // the same on both: opaque
      {{64, 32, 0, 0}, {191, 159, 127}, {127, 63, 0, 128}},               // alpha 128
      {{200, 0, 0, 0}, {100, 100, 100}, {200, 0, 0, 255}},                // black above white: clamped opaque
      {{100, 0, 0, 0}, {200, 255, 255}, {164, 0, 0, 155}},
  };
  // Third case: each channel rises by 127 from black to white, so alpha is 255 - 127 = 128 and 64
  // becomes 64 x 255 / 128 = 127.5, cut to 127. Last case: alpha is 255 - 100 = 155 and 100 x 255
  // / 155 = 164.5 becomes 164.
  for (const Case& c : cases) {
    // The black render carries a fourth byte that is overwritten with the recovered alpha; the
    // white one holds only colour.
    TRef<TSysBitmap> black = SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), c.black);
    TRef<TSysBitmap> white = SysBitmapOf(1, 1, PixelFormatR8G8B8(), c.white);
    RecoverAlpha(black.get(), white.get(), kColor);
    EXPECT_EQ(BytesOf(black.get()), c.expected);
  }
}

TEST(AlphaUtils, UnpremultiplyNeverOverflows) {
  TRef<TSysBitmap> bitmap = SysBitmapOf(4, 1, PixelFormatA8R8G8B8(),
                                        {64, 32, 0, 128, 200, 10, 0, 100, 1, 2, 3, 255, 9, 9, 9, 0});
  UnpremultiplyBitmap32(bitmap.get(), kColor);
  // Pixel 2: 200 x 255 / 100 = 510 is held at 255 and 10 x 255 / 100 = 25.5 gives 25; alpha 255
  // leaves pixel 3 as it was, and alpha 0 takes kColor.
  EXPECT_EQ(BytesOf(bitmap.get()), (std::vector<uint8_t>{127, 63, 0, 128, 255, 25, 0, 100, 1, 2, 3, 255,
                                                          0x44, 0x33, 0x22, 0x11}));
  // Both values equal 65280 / a: 65280 / 128 = 510.
  EXPECT_EQ(AlphaReciprocal(128), 510u);
  EXPECT_EQ(AlphaReciprocal(1), 65280u);
}

TEST(AlphaUtils, UnpremultiplyOrFillDecidesByWhatTheBitmapHolds) {
  struct Case {
    std::vector<uint8_t> pixels;
    bool analysed, allZero, done;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, false, true, true, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
      {{5, 0, 0, 0, 0, 0, 0, 0}, false, false, false, {5, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 64, 0, 0, 128}, true, true, true, {0x44, 0x33, 0x22, 0x11, 127, 0, 0, 128}},
  };
  // All-zero pixels are filled with kColor; an alpha-0 pixel with a non-zero colour byte stops the
  // routine and leaves the bitmap as it was; with one half-transparent pixel, that pixel is
  // unpremultiplied and the zero pixel filled.
  for (const Case& c : cases) {
    TRef<TSysBitmap> bitmap = SysBitmapOf(2, 1, PixelFormatA8R8G8B8(), c.pixels);
    bool allZero = false;
    EXPECT_EQ(AnalyzeAlpha32(bitmap.get(), allZero), c.analysed);
    EXPECT_EQ(allZero, c.allZero);
    EXPECT_EQ(UnpremultiplyOrFill(bitmap.get(), kColor), c.done);
    EXPECT_EQ(BytesOf(bitmap.get()), c.expected);
  }
}

TEST(AlphaUtils, RowBlendWeighsFirstAgainstSecond) {
  const uint8_t first[] = {0, 255, 100, 7};
  const uint8_t second[] = {255, 0, 100, 200};
  struct Case {
    int32_t weight;
    std::vector<uint8_t> expected;
  } cases[] = {
      {0, {255, 0, 100, 200}},
      {256, {0, 255, 100, 7}},
      {1, {254, 0, 100, 199}},  // negative steps round down
      {128, {127, 127, 100, 103}},
  };
  // The cases fit second + (first - second) x weight / 256 rounded down: weight 128 gives 255 -
  // 127.5 -> 127 and 200 - 96.5 -> 103.
  for (const Case& c : cases) {
    uint8_t out[4];
    RowBlend(out, first, second, c.weight, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), c.expected) << c.weight;
  }
}

TEST(Stretch, IndexTablesEndExactlyOnTheLastPixel) {
  // Three positions over two source pixels step by 1/2; the last, source 1, is stored as index 0
  // with weight 256, keeping index + 1 inside the two pixels.
  const std::vector<TStretchIndex> table = MakeStretchIndex(3, 2);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].Index, 0);
  EXPECT_EQ(table[0].Weight, 0);
  EXPECT_EQ(table[1].Weight, 128);
  EXPECT_EQ(table[2].Index, 0);
  EXPECT_EQ(table[2].Weight, 256);
  const std::vector<TStretchIndex> down = MakeStretchIndex(4, 9);  // step 8/3
  EXPECT_EQ(down[1].Index, 2);
  EXPECT_EQ(down[1].Weight, 171);  // round(0.666.. x 256)
  EXPECT_EQ(down[3].Index, 7);
  EXPECT_EQ(MakeStretchIndex(1, 5)[0].Index, 3);  // one position: the last entry rule
  // Weights round half to even: steps of 1/512 give 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
  const std::vector<TStretchIndex> fine = MakeStretchIndex(513, 2);
  EXPECT_EQ(fine[1].Weight, 0);
  EXPECT_EQ(fine[3].Weight, 2);
  EXPECT_EQ(fine[5].Weight, 2);
}

// Stretches a 32-bit picture into a newly allocated buffer and returns dw x dh x 4 bytes from it,
// read as tightly packed rows.
std::vector<uint8_t> Stretch(int sw, int sh, const std::vector<uint8_t>& pixels, int dw, int dh) {
  TRef<TSysBitmap> source = SysBitmapOf(sw, sh, PixelFormatA8R8G8B8(), pixels);
  TBitmapParams from, to;
  GetBitmapParams(source.get(), from);
  std::unique_ptr<uint8_t[]> buffer;
  AllocBitmapParams(dw, dh, 32, to, buffer);
  BilinearStretch32(from, to);
  return std::vector<uint8_t>(buffer.get(), buffer.get() + dw * dh * 4);
}

TEST(Stretch, SeparableBilinearScaling) {
  // 2 x 2 to 3 x 3: corners unchanged, the centre blends all four with weights of 128.
  const std::vector<uint8_t> square = {0, 0, 0, 0, 100, 0, 0, 0, 0, 200, 0, 0, 100, 200, 0, 255};
  const std::vector<uint8_t> out = Stretch(2, 2, square, 3, 3);
  auto at = [&](int x, int y) { return std::vector<uint8_t>(out.begin() + (y * 3 + x) * 4, out.begin() + (y * 3 + x) * 4 + 4); };
  EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(2, 0), (std::vector<uint8_t>{100, 0, 0, 0}));
  EXPECT_EQ(at(0, 2), (std::vector<uint8_t>{0, 200, 0, 0}));
  EXPECT_EQ(at(2, 2), (std::vector<uint8_t>{100, 200, 0, 255}));
  // At the centre the top pair 0 and 100 blends to 50; the alpha rows give 0 and 127 (255 x 128 /
  // 256 rounded down), which blend to 63.
  EXPECT_EQ(at(1, 1), (std::vector<uint8_t>{50, 100, 0, 63}));
  // One pixel fills everything; one row is spread over every row.
  EXPECT_EQ(Stretch(1, 1, {1, 2, 3, 4}, 2, 3), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  // The one source row is repeated on both destination rows, with 100 halfway between 0 and 200.
  EXPECT_EQ(Stretch(2, 1, {0, 0, 0, 0, 200, 0, 0, 0}, 3, 2),
            (std::vector<uint8_t>{0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0}));
  // Equal sizes copy.
  EXPECT_EQ(Stretch(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Params claiming 24 bits per pixel must make BilinearStretch32 assert.
  TBitmapParams wrong;
  wrong.BitsPerPixel = 24;
  EXPECT_NE(AssertionMessageOf([&] { BilinearStretch32(wrong, wrong); }), "");
}

}  // namespace
