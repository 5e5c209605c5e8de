/*
 * Checks TDropShadow, which builds an alpha shadow of a source bitmap in two resamples. The first
 * goes down into Small, sized from Radius; the second comes back up into Output, which is the
 * source plus a margin on each side. The tests trace these sizes, the contour's tone table applied
 * on the way back up, a cancel callback polled per row, and the size checks that refuse a bitmap
 * and log why.
 */
#include "RoViz/Graphics/DropShadow2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "support/LogCapture.h"

namespace {

// Alpha (channel 3) is 255 inside a centred circle of radius min(w, h) / 3 and 0 outside; the
// other channels are a constant 77.
TRef<TSysBitmap> Disc(int32_t w, int32_t h) {
  return PatternBitmap(w, h, PixelFormatA8R8G8B8(), [w, h](int x, int y, int c) {
    const bool inside = std::hypot(x - w / 2.0, y - h / 2.0) < std::min(w, h) / 3.0;
    return c == 3 ? (inside ? 255 : 0) : 77;
  });
}

TEST(DropShadow, SizesFollowTheRadius) {
  TRef<TDropShadow> shadow = MakeRef<TDropShadow>();
  EXPECT_EQ(shadow->Radius, 3.0);
  TRef<TSysBitmap> source = Disc(100, 50);
  ASSERT_TRUE(shadow->Generate(source.get()));
  EXPECT_EQ(shadow->Output->Width, 116);  // margin Ceil(7.5) = 8
  EXPECT_EQ(shadow->Output->Height, 66);
  EXPECT_EQ(shadow->Small->Width, 40);  // round(116 / 3) + 1
  EXPECT_EQ(shadow->Small->Height, 23);
  shadow->SetBlur(0);
  // SetBlur(0) gives Radius 1. The margin drops to 3 (106 = 100 + 2 x 3), and Small becomes
  // round(106 / 1) + 1 = 107 wide, wider than Output.
  EXPECT_EQ(shadow->Radius, 1.0);
  ASSERT_TRUE(shadow->Generate(source.get()));
  EXPECT_EQ(shadow->Output->Width, 106);
  EXPECT_EQ(shadow->Small->Width, 107);
  // Radius 1: a light smoothing that keeps the disc's middle and the far corner.
  EXPECT_EQ(shadow->Output->Row8(28)[53], 255);
  EXPECT_EQ(shadow->Output->Row8(0)[0], 0);
}

TEST(DropShadow, ToneTableFollowsTheCurve) {
  TCurvesData gaussian;
  gaussian.SetPreset(5);
  const std::vector<uint8_t> table = MakeToneTable(gaussian.Table);
  ASSERT_EQ(table.size(), kToneTableSize);
  EXPECT_EQ(table.back(), gaussian.Table[255]);
  // Entry i samples the 256-entry curve at i x 255 / 4095 by linear interpolation, within 1; the
  // last entry was checked on its own above.
  for (int i = 0; i < 4095; ++i) {
    const double pos = i * 255.0 / 4095.0;
    const int k = int(pos), k1 = std::min(k + 1, 255);
    const double want = gaussian.Table[size_t(k)] + (gaussian.Table[size_t(k1)] - gaussian.Table[size_t(k)]) * (pos - k);
    ASSERT_NEAR(table[size_t(i)], want, 1.0) << i;
  }
  // A Gaussian contour maps the second resample through the table; the linear one does not.
  TRef<TSysBitmap> source = Disc(40, 30);
  TRef<TDropShadow> linear = MakeRef<TDropShadow>(), shaped = MakeRef<TDropShadow>();
  shaped->Contour.SetPreset(5);
  ASSERT_TRUE(linear->Generate(source.get()));
  ASSERT_TRUE(shaped->Generate(source.get()));
  TRef<TSysBitmap> plain = CreateSysBitmap(linear->Output->Width, linear->Output->Height, PixelFormatA8());
  TRef<TSysBitmap> mapped = CreateSysBitmap(linear->Output->Width, linear->Output->Height, PixelFormatA8());
  // Redoing the second resample from Small by hand, without and then with the table, must
  // reproduce each shadow's Output byte for byte.
  Resample(linear->Small.get(), plain.get(), TResampleFilter::BSpline, nullptr, {}, 3.0, 2.0);
  Resample(linear->Small.get(), mapped.get(), TResampleFilter::BSpline, nullptr, table, 3.0, 2.0);
  EXPECT_EQ(BytesOf(linear->Output.get()), BytesOf(plain.get()));
  EXPECT_EQ(BytesOf(shaped->Output.get()), BytesOf(mapped.get()));
  EXPECT_NE(BytesOf(plain.get()), BytesOf(mapped.get()));
}

TEST(DropShadow, CancelledCopyKeepsTheFullSize) {
  TRef<TSysBitmap> source = SysBitmapOf(20, 20, PixelFormatY8(), std::vector<uint8_t>(400, 255));
  int rows = 0;
  // rows counts the callback's calls. Cancelling on the first call stops the first resample at
  // once, yet Output still gets its full 36 x 36 (20 + 2 x 8).
  TRef<TDropShadow> shadow = MakeRef<TDropShadow>([&](bool& cancel) { cancel = ++rows == 1; });
  ASSERT_TRUE(shadow->Generate(source.get()));
  EXPECT_EQ(shadow->Output->Width, 36);
  EXPECT_EQ(shadow->Output->Height, 36);
  // The second resample was cancelled at its first row too; nothing was copied past row 0.
  TRef<TDropShadow> copyOnly = MakeRef<TDropShadow>([&](bool& cancel) { cancel = ++rows == 2; });
  // Reset after copyOnly is made, because both callbacks share rows; now the second call is the
  // one that cancels.
  rows = 0;
  ASSERT_TRUE(copyOnly->Generate(source.get()));
  const std::vector<uint8_t> small = BytesOf(copyOnly->Small.get());
  const int32_t w = copyOnly->Small->Width;
  for (int32_t y = 8; y < copyOnly->Small->Height; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(small[size_t(y * w + x)], 0) << x << "," << y;
}

TEST(DropShadow, RefusedSizesGiveNoOutput) {
  LogCapture log;
  TRef<TSysBitmap> source = Disc(100, 100);
  // Radius 0.001: the small bitmap would be 102001 x 102001.
  TRef<TDropShadow> shadow = MakeRef<TDropShadow>();
  // Radius 0.001 makes Output 102 wide and Small round(102 / 0.001) + 1 = 102001 wide, which is
  // refused, so Generate fails and leaves no Output.
  shadow->SetBlur(-0.999);
  EXPECT_FALSE(shadow->Generate(source.get()));
  EXPECT_FALSE(shadow->Output);
  EXPECT_TRUE(log.Contains(u"Drop shadow small mask: no bitmap of "));
  TRef<TDropShadow> huge = MakeRef<TDropShadow>();
  huge->SetBlur(1e30);
  EXPECT_FALSE(huge->Generate(source.get()));
  EXPECT_TRUE(log.Contains(u"Drop shadow mask: no bitmap of "));
  TSize size;
  // NaN and 0.4 are refused, while 2.5 and 3.5 round to 2 and 4, so halves go to the even
  // neighbour.
  EXPECT_FALSE(GeneratedBitmapSize(NAN, 3, 1, u"x", size));
  EXPECT_FALSE(GeneratedBitmapSize(0.4, 3, 1, u"x", size));
  EXPECT_TRUE(GeneratedBitmapSize(2.5, 3.5, 1, u"x", size));
  EXPECT_EQ(size.cx, 2);
  EXPECT_EQ(size.cy, 4);
}

}  // namespace
