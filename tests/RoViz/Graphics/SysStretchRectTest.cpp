/*
 * Checks the bilinear stretch of 24-bit and 32-bit bitmaps against exact results: the rounding of
 * one blended pixel, an exact copy when source and destination rectangles match, the
 * one-pixel-wide case, the fill colour for a fully transparent source, and that clipping a
 * destination rectangle leaves the mapping of its remaining pixels unchanged.
 */
#include "RoViz/Graphics/SysStretchRect.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"

namespace {

TRef<TSysBitmap> Noise(int32_t w, int32_t h, TCommonPixelFormat* format, uint32_t seed) {
  // The 32-bit product wraps, and the shift keeps only its top byte, so every channel value falls
  // in 0..255; a different seed gives a different pattern.
  return PatternBitmap(w, h, format, [seed](int x, int y, int c) { return (x * 37 + y * 91 + c * 53 + seed) * 2654435761u >> 24; });
}

TEST(StretchRect, LerpTruncatesTowardZero) {
  const RGBTriple row[2] = {{10, 0, 100}, {0, 10, 100}};
  RGBTriple out{};
  LerpPixel24(row, TStretchColumn{0, 1, 65535}, out);
  // -10 x 65535 div 65536 is -9 (toward zero), +10 x 65535 div 65536 is 9.
  const uint8_t* o = reinterpret_cast<const uint8_t*>(&out);
  // Traced: channel 0 is 10 + (-9) = 1, channel 1 is 0 + 9 = 9, and channel 2 does not change
  // because both ends are 100.
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[1], 9);
  EXPECT_EQ(o[2], 100);
}

TEST(StretchRect, EqualRectanglesCopyExactly) {
  for (TCommonPixelFormat* f : {PixelFormatR8G8B8(), PixelFormatA8R8G8B8()}) {
    TRef<TSysBitmap> source = Noise(13, 9, f, 1);
    TRef<TSysBitmap> dest = CreateSysBitmap(13, 9, f);
    const TRect r{0, 0, 13, 9};
    if (f->BytesPerPixel == 3) {
      StretchRectBilinear24(dest.get(), source.get(), r, r);
      EXPECT_EQ(BytesOf(dest.get()), BytesOf(source.get()));
    } else {
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x) source->Row8(y)[x * 4 + 3] |= 1;  // no alpha-0 replacement
      // Every source alpha is nonzero after the loop above, so the fill colour should never reach
      // the destination, and the copy must match byte for byte.
      StretchRectBilinear32(dest.get(), source.get(), r, 0x12345678, r);
      EXPECT_EQ(BytesOf(dest.get()), BytesOf(source.get()));
    }
  }
}

TEST(StretchRect, OnePixelWideTakesTheLeftColumn) {
  TRef<TSysBitmap> source = Noise(10, 4, PixelFormatR8G8B8(), 2);
  TRef<TSysBitmap> dest = CreateSysBitmap(1, 4, PixelFormatR8G8B8());
  StretchRectBilinear24(dest.get(), source.get(), TRect{0, 0, 1, 4}, TRect{3, 0, 10, 4});
  // Byte offset 9 is pixel 3 at 3 bytes per pixel, which is the left edge of the source rectangle.
  for (int32_t y = 0; y < 4; ++y)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dest->Row8(y)[c], source->Row8(y)[9 + c]);
}

TEST(StretchRect, TransparentSourceFillsTheColour) {
  InitBitmapUnits();
  TRef<TSysBitmap> source = CreateSysBitmap(5, 5, PixelFormatA8R8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(8, 8, PixelFormatA8R8G8B8());
  StretchRectBilinear32(dest.get(), source.get(), TRect{2, 2, 6, 6}, 0x00ABCDEF, TRect{0, 0, 5, 5});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // Pixels outside the destination rectangle are expected to keep their starting zero, so the
      // fill must stay inside it.
      const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
      EXPECT_EQ(dest->Row32(y)[x], inside ? 0x00ABCDEFu : 0u) << x << "," << y;
    }
}

TEST(StretchRect, ClippingKeepsTheMappingOfTheRest) {
  TRef<TSysBitmap> source = Noise(7, 5, PixelFormatR8G8B8(), 3);
  TRef<TSysBitmap> whole = CreateSysBitmap(20, 16, PixelFormatR8G8B8());
  TRef<TSysBitmap> clipped = CreateSysBitmap(12, 10, PixelFormatR8G8B8());
  StretchRectBilinear24(whole.get(), source.get(), TRect{0, 0, 20, 16}, TRect{0, 0, 7, 5});
  // The same rectangle placed 8 left and 6 up: only its lower right part lands.
  StretchRectBilinear24(clipped.get(), source.get(), TRect{-8, -6, 12, 10}, TRect{0, 0, 7, 5});
  // Clipped pixel (x, y) maps to pixel (x + 8, y + 6) of the whole image, and 8 pixels at 3 bytes
  // each is the byte offset of 24.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12 * 3; ++x) ASSERT_EQ(clipped->Row8(y)[x], whole->Row8(y + 6)[x + 24]);
}

}  // namespace
