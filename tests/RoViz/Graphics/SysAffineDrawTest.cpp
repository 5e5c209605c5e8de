/*
 * Tests the 24-bit affine draw routines, nearest and bilinear, which draw a source bitmap into a
 * destination through a map set by where three source corners land. InitAffineDrawParams builds
 * that map from the picture size and the three points and reports failure for collinear points or
 * a map out of fixed-point range. The draw routines then take the params, destination, source, an
 * opacity and a clip rectangle. The tests cover exact copies, opacity limits and blending,
 * clipping and source alpha, coverage of long spans, and the logged skip of rows without an edge.
 */
#include "RoViz/Graphics/SysAffineDraw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/LogCapture.h"
#include "RoViz/Graphics/BitmapTestSupport.h"

namespace {

using TDrawFn = void (*)(const TAffineDrawParams&, TSysBitmap*, TSysBitmap*, int32_t, const TRect&);

// Per-channel pattern from the top byte of a 32-bit product, different in every channel.
TRef<TSysBitmap> Noise(int32_t w, int32_t h, TCommonPixelFormat* format) {
  return PatternBitmap(w, h, format, [](int x, int y, int c) { return (x * 37 + y * 91 + c * 53) * 2654435761u >> 24; });
}

// Records a test failure if the points are refused; the params are returned either way.
TAffineDrawParams Params(int32_t w, int32_t h, TFloatPoint p0, TFloatPoint p1, TFloatPoint p2) {
  TAffineDrawParams params;
  const TFloatPoint points[3] = {p0, p1, p2};
  EXPECT_TRUE(InitAffineDrawParams(params, w, h, points));
  return params;
}

TEST(AffineDraw, IdentityNearestCopiesExactly) {
  TRef<TSysBitmap> source = Noise(17, 11, PixelFormatR8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(17, 11, PixelFormatR8G8B8());
  // The three points land on the source's own corners, so the map is the identity and nearest
  // sampling must copy every byte.
  const TAffineDrawParams p = Params(17, 11, {0, 0}, {17, 0}, {0, 11});
  AffineDrawNearest24(p, dest.get(), source.get(), 255, TRect{0, 0, 17, 11});
  EXPECT_EQ(BytesOf(dest.get()), BytesOf(source.get()));
}

TEST(AffineDraw, CollinearPointsGiveNoMap) {
  TAffineDrawParams params;
  // All three points lie on one line, so the map has no inverse.
  const TFloatPoint points[3] = {{0, 0}, {10, 10}, {20, 20}};
  EXPECT_FALSE(InitAffineDrawParams(params, 4, 4, points));
}

TEST(AffineDraw, OpacityIsCutToTheByteAndZeroDrawsNothing) {
  TRef<TSysBitmap> source = Noise(8, 8, PixelFormatR8G8B8());
  const TAffineDrawParams p = Params(8, 8, {1, 2}, {15, 4}, {-1, 12});
  for (TDrawFn draw : {TDrawFn(AffineDrawNearest24), TDrawFn(AffineDrawBilinear24)}) {
    TRef<TSysBitmap> full = SysBitmapOf(20, 20, PixelFormatR8G8B8(), std::vector<uint8_t>(1200, 77));
    TRef<TSysBitmap> over = SysBitmapOf(20, 20, PixelFormatR8G8B8(), std::vector<uint8_t>(1200, 77));
    TRef<TSysBitmap> none = SysBitmapOf(20, 20, PixelFormatR8G8B8(), std::vector<uint8_t>(1200, 77));
    draw(p, full.get(), source.get(), 255, TRect{0, 0, 20, 20});
    draw(p, over.get(), source.get(), 300, TRect{0, 0, 20, 20});
    draw(p, none.get(), source.get(), 0, TRect{0, 0, 20, 20});
    EXPECT_EQ(BytesOf(full.get()), BytesOf(over.get()));
    // Makes sure the full draw changed something, so the equality with opacity 300 is not between
    // two untouched pictures.
    EXPECT_NE(BytesOf(full.get()), std::vector<uint8_t>(1200, 77));
    EXPECT_EQ(BytesOf(none.get()), std::vector<uint8_t>(1200, 77));
  }
}

TEST(AffineDraw, HalfOpacityMovesHalfWayTruncating) {
  // The third channel is 100 in both, so it stays 100 whatever the opacity.
  TRef<TSysBitmap> source = SysBitmapOf(1, 1, PixelFormatR8G8B8(), {0, 255, 100});
  TRef<TSysBitmap> dest = SysBitmapOf(1, 1, PixelFormatR8G8B8(), {201, 0, 100});
  AffineDrawNearest24(Params(1, 1, {0, 0}, {1, 0}, {0, 1}), dest.get(), source.get(), 128, TRect{0, 0, 1, 1});
  // 201 + (-201 x 128) div 256 = 201 - 100; 0 + 255 x 128 div 256 = 127.
  EXPECT_EQ(BytesOf(dest.get()), (std::vector<uint8_t>{101, 127, 100}));
}

TEST(AffineDraw, NothingOutsideTheClipOrForTransparentPixels) {
  TRef<TSysBitmap> opaque = Noise(6, 6, PixelFormatR8G8B8());
  TRef<TSysBitmap> clear = CreateSysBitmap(6, 6, PixelFormatA8R8G8B8());  // alpha 0 everywhere
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 24; ++x) clear->Row8(y)[x] = x % 4 == 3 ? 0 : 200;
  for (TDrawFn draw : {TDrawFn(AffineDrawNearest24), TDrawFn(AffineDrawBilinear24)}) {
    TRef<TSysBitmap> dest = SysBitmapOf(30, 30, PixelFormatR8G8B8(), std::vector<uint8_t>(2700, 9));
    // This map puts the picture between x 18 and 28 and y 20 and 30, wholly outside the clip
    // 0..15, so nothing may be drawn.
    draw(Params(6, 6, {20, 20}, {28, 22}, {18, 28}), dest.get(), opaque.get(), 255, TRect{0, 0, 15, 15});
    // The transparent picture is drawn once over the whole destination and once through an oblique
    // map at partial opacity; its zero alpha must hide it both times.
    draw(Params(6, 6, {0, 0}, {30, 0}, {0, 30}), dest.get(), clear.get(), 255, TRect{0, 0, 30, 30});
    draw(Params(6, 6, {3, 1}, {29, 5}, {0, 27}), dest.get(), clear.get(), 180, TRect{0, 0, 30, 30});
    EXPECT_EQ(BytesOf(dest.get()), std::vector<uint8_t>(2700, 9));
  }
}

TEST(AffineDraw, MapsPastTheFixedPointRangeDrawNothing) {
  TRef<TSysBitmap> source = Noise(4, 4, PixelFormatR8G8B8());
  TRef<TSysBitmap> dest = SysBitmapOf(8, 8, PixelFormatR8G8B8(), std::vector<uint8_t>(192, 5));
  TAffineDrawParams params;
  // Corners at 1e30 need steps no 16.16 value can hold, so the map is refused.
  const TFloatPoint huge[3] = {{0, 0}, {1e30f, 0}, {0, 1e30f}};
  EXPECT_FALSE(InitAffineDrawParams(params, 4, 4, huge));
  // A picture wider than 16.16 positions can address.
  TRef<TSysBitmap> wide = CreateSysBitmap(kMaxAffineSourceSide + 1, 1, PixelFormatR8G8B8());
  // The params for the over-wide picture are accepted, so it is the draw routine that must refuse
  // it and leave the 5s.
  const TAffineDrawParams p = Params(kMaxAffineSourceSide + 1, 1, {0, 0}, {8, 0}, {0, 8});
  AffineDrawNearest24(p, dest.get(), wide.get(), 255, TRect{0, 0, 8, 8});
  EXPECT_EQ(BytesOf(dest.get()), std::vector<uint8_t>(192, 5));
}

// Long spans over a small picture (the source steps are tiny, so their fixed-point rounding adds
// up along a row): every destination pixel whose centre maps inside the picture is drawn, none
// outside it, and the nearest routine takes the source pixel under that centre (either
// neighbour where the centre lies within the steps' rounding of a pixel boundary).
TEST(AffineDraw, EveryPixelWhoseCentreMapsInsideIsDrawnFromThePixelUnderIt) {
  // A 3 x 3 picture spread over 1004 x 6 pixels: each source pixel covers about 333 columns, so a
  // row crosses only three source pixels while its steps are added up 1004 times.
  constexpr int32_t kSide = 3, kW = 1004, kH = 6;
  // Channels 100..200, so that no draw (bilinear blends included) gives the background 0.
  TRef<TSysBitmap> source = PatternBitmap(kSide, kSide, PixelFormatR8G8B8(),
                                          [](int x, int y, int c) { return 100 + 30 * x + 10 * y + c; });
  const struct Case {
    const char* label;
    TFloatPoint p0, p1, p2;  // where (0, 0), (3, 0) and (0, 3) of the source land
  } cases[] = {
      {"enlarged", {0, 0}, {1000, 0}, {0, 5}},
      {"enlarged by an odd factor", {1.25f, 0}, {998.75f, 0}, {1.25f, 5}},
      {"mirrored", {1000, 0}, {0, 0}, {1000, 5}},
      {"turned", {1000, 0}, {1000, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TAffineDrawParams params = Params(kSide, kSide, c.p0, c.p1, c.p2);
    // The exact inverse map, in doubles.
    const double ax = (double(c.p1.x) - c.p0.x) / kSide, ay = (double(c.p1.y) - c.p0.y) / kSide;
    const double bx = (double(c.p2.x) - c.p0.x) / kSide, by = (double(c.p2.y) - c.p0.y) / kSide;
    const double det = ax * by - ay * bx;
    for (TDrawFn draw : {TDrawFn(AffineDrawNearest24), TDrawFn(AffineDrawBilinear24)}) {
      const bool nearest = draw == TDrawFn(AffineDrawNearest24);
      TRef<TSysBitmap> dest = SysBitmapOf(kW, kH, PixelFormatR8G8B8(), std::vector<uint8_t>(kW * kH * 3, 0));
      draw(params, dest.get(), source.get(), 255, TRect{0, 0, kW, kH});
      int32_t missing = 0, stray = 0, wrong = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const double dx = x + 0.5 - c.p0.x, dy = y + 0.5 - c.p0.y;
          // Solves dest = p0 + sx a + sy b for the pixel centre. For "enlarged", a = (333.3, 0), b
          // = (0, 1.667) and det = 555.6, so pixel (0, 0), centre (0.5, 0.5), maps to sx = 0.0015
          // and sy = 0.3, just inside the edge band and so required to be drawn.
          const double sx = (dx * by - dy * bx) / det, sy = (dy * ax - dx * ay) / det;
          const uint8_t* d = dest->Row8(y) + x * 3;
          // Every source channel is at least 100 and the background is 0, so a drawn pixel never
          // has a zero first byte.
          const bool drawn = d[0] != 0;
          constexpr double kEdge = 1e-3;
          // Centres more than kEdge outside the picture must stay undrawn; centres within kEdge of
          // an edge, on either side, may go either way and are passed over.
          if (sx < -kEdge || sy < -kEdge || sx > kSide + kEdge || sy > kSide + kEdge) {
            stray += drawn;
            continue;
          }
          // Only centres clearly inside must be drawn.
          if (sx < kEdge || sy < kEdge || sx > kSide - kEdge || sy > kSide - kEdge) continue;
          if (!drawn) {
            ++missing;
            continue;
          }
          // Bilinear output blends neighbours, so for it only coverage is checked.
          if (!nearest) continue;
          // The steps' rounding moves a row's far end by less than 1/65536 of a source pixel per
          // destination pixel.
          const double slack = kW / 65536.0;
          auto near = [&](double s, int32_t column) {
            return column >= 0 && column < kSide && s > column - slack && s < column + 1 + slack;
          };
          bool found = false;
          for (int32_t j = 0; j < kSide && !found; ++j)
            for (int32_t i = 0; i < kSide && !found; ++i)
              found = near(sx, i) && near(sy, j) && std::equal(d, d + 3, source->Row8(j) + i * 3);
          wrong += !found;
        }
      EXPECT_EQ(missing, 0) << (nearest ? "nearest" : "bilinear");
      EXPECT_EQ(stray, 0) << (nearest ? "nearest" : "bilinear");
      EXPECT_EQ(wrong, 0) << (nearest ? "nearest" : "bilinear");
    }
  }
}

TEST(AffineDraw, RowsWithoutAnEdgeAreLoggedAndSkipped) {
  LogCapture log;
  TRef<TSysBitmap> source = Noise(4, 4, PixelFormatR8G8B8());
  TRef<TSysBitmap> dest = SysBitmapOf(8, 8, PixelFormatR8G8B8(), std::vector<uint8_t>(192, 5));
  TAffineDrawParams p = Params(4, 4, {0, 0}, {8, 0}, {0, 8});
  for (TAffineEdge& e : p.Edges) e.Top = e.Bottom = 100;  // rounding lost every edge
  AffineDrawNearest24(p, dest.get(), source.get(), 255, TRect{0, 0, 8, 8});
  // The draw must log the rows 0 - 1 as having no edge and leave the 5 background untouched.
  EXPECT_TRUE(log.Contains(u"Line not Found for interval: 0 - 1"));
  EXPECT_EQ(BytesOf(dest.get()), std::vector<uint8_t>(192, 5));
}

}  // namespace
