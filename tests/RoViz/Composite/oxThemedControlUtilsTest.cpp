/*
 * Checks the drawing helpers from oxThemedControlUtils against independent pixel references.
 * DrawButtonFrame is compared with a plain-array model that paints the same five rectangles in the
 * same order. DrawSmallTriangle is compared with explicit tables of pixel runs, and GetArrowGlyph
 * with a geometric coverage test over each pixel square. The last test covers the glyph cache and
 * its argument checks. Each test starts from a bitmap filled with kBack, so any pixel a helper
 * should leave alone must still read kBack.
 */
#include "RoViz/Composite/oxThemedControlUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// Every color has full alpha and a distinct low byte, so a wrong pixel shows which rectangle
// painted it.
constexpr uint32_t kBack = 0xFF101010, kOTL = 0xFF0000A1, kITL = 0xFF0000B2, kFace = 0xFF0000C3,
                   kIBR = 0xFF0000D4, kOBR = 0xFF0000E5;

TRef<TDirectBitmap> Blank(int32_t w, int32_t h) {
  // A8R8G8B8 gives 4-byte pixels, which At reads back as whole uint32_t values.
  auto bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, w, h}, kBack);
  return bitmap;
}

uint32_t At(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t value;
  // Each pixel is 4 bytes, so x moves 4 * x bytes into row y; memcpy reads the value without
  // assuming anything about the row pointer's alignment.
  std::memcpy(&value, bitmap->Row(y) + 4 * x, 4);
  return value;
}

// The frame by its rectangle rules, painted into a plain array with clipping.
std::vector<uint32_t> FrameReference(int32_t w, int32_t h) {
  // Row-major with index y * w + x, starting as background so pixels that no rectangle reaches
  // stay kBack.
  std::vector<uint32_t> pixels(static_cast<size_t>(w * h), kBack);
  auto fill = [&](int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    // Clamping to 0 and to w, h clips rectangles that reach past the bitmap, and a rectangle whose
    // right or bottom is not past its left or top paints nothing; the 1 x 1 and 2 x 2 sizes rely
    // on both.
    for (int32_t y = std::max(t, 0); y < std::min(b, h); ++y)
      for (int32_t x = std::max(l, 0); x < std::min(r, w); ++x) pixels[static_cast<size_t>(y * w + x)] = c;
  };
  // Later fills overwrite earlier ones, so the outer bottom-right fills take the top-right and
  // bottom-left corners from the outer top-left; at 1 x 1 the only pixel ends as kOBR, and at 2 x
  // 2 only (0, 0) stays kOTL while all inner fills are empty.
  fill(0, 0, w, 1, kOTL), fill(0, 1, 1, h, kOTL);
  fill(1, 1, w - 1, 2, kITL), fill(1, 2, 2, h - 1, kITL);
  fill(0, h - 1, w, h, kOBR), fill(w - 1, 0, w, h, kOBR);
  fill(w - 2, 1, w - 1, h - 2, kIBR), fill(1, h - 2, w - 1, h - 1, kIBR);
  // The face covers what is left inside the two-pixel border: for 7 x 6 that is x 2 to 4 and y 2
  // to 3.
  fill(2, 2, w - 2, h - 2, kFace);
  return pixels;
}

class ControlUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
  }
  void TearDown() override { DoneThemedControlUtils(); }
};

}  // namespace

TEST_F(ControlUtils, ButtonFrameFollowsItsRectanglesAtEverySize) {
  // The sizes run from a full frame down to ones where the inner rectangles are empty or inverted,
  // so the drawer must clip exactly as the reference does.
  for (auto [w, h] : {std::pair{7, 6}, {4, 4}, {3, 5}, {2, 2}, {1, 1}, {1, 6}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    auto bitmap = Blank(w, h);
    // No rectangle is passed; the frame's extent is taken from the bitmap, here w x h.
    DrawButtonFrame(bitmap.get(), kOTL, kITL, kFace, kIBR, kOBR);
    const std::vector<uint32_t> expected = FrameReference(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) EXPECT_EQ(At(bitmap.get(), x, y), expected[static_cast<size_t>(y * w + x)]) << x << "," << y;
  }
  // The corners the later rectangles take over: top-right and bottom-left are outer bottom-right.
  auto bitmap = Blank(7, 6);
  DrawButtonFrame(bitmap.get(), kOTL, kITL, kFace, kIBR, kOBR);
  EXPECT_EQ(At(bitmap.get(), 6, 0), kOBR);
  EXPECT_EQ(At(bitmap.get(), 0, 5), kOBR);
  // (5, 1) lies on the inner top-left row (x 1 to 5) but also on the inner bottom-right column x =
  // w - 2 = 5, which is painted later; (1, 4) is the mirror case on row y = h - 2.
  EXPECT_EQ(At(bitmap.get(), 5, 1), kIBR);
  EXPECT_EQ(At(bitmap.get(), 1, 4), kIBR);
  EXPECT_EQ(At(bitmap.get(), 3, 3), kFace);
}

TEST_F(ControlUtils, SmallTrianglesAreRowsOfPixels) {
  // Each case gives the direction flag, the size, and the exact runs of face pixels the call must
  // produce.
  struct Case {
    bool left;
    int32_t size;
    std::vector<std::array<int32_t, 3>> rows;  // y, first x, last x (x = y = 1)
  } cases[] = {
      {false, 7, {{1, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 1, 4}, {5, 1, 4}, {6, 1, 3}, {7, 1, 2}}},
      {true, 7, {{1, 3, 4}, {2, 2, 4}, {3, 1, 4}, {4, 1, 4}, {5, 1, 4}, {6, 2, 4}, {7, 3, 4}}},
      {false, 4, {{1, 1, 2}, {2, 1, 3}, {3, 1, 3}, {4, 1, 2}}},
      {true, 1, {{1, 1, 1}}},
  };
  // For left false the runs start at x = 1 and widen to x 1 to 4 at the middle row before
  // narrowing again, a triangle pointing right; left true mirrors the same runs against x = 4.
  // Size 7 gives 7 rows, 4 gives 4 and 1 a single pixel.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " " << c.size);
    auto bitmap = Blank(10, 10);
    DrawSmallTriangle(bitmap.get(), 1, 1, c.left, kFace, c.size);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        bool inside = false;
        // A pixel is inside when some row entry has its y and x lies between first and last
        // inclusive; every other pixel, even one next to the triangle, must keep kBack.
        for (const auto& row : c.rows) inside |= row[0] == y && x >= row[1] && x <= row[2];
        EXPECT_EQ(At(bitmap.get(), x, y), inside ? kFace : kBack) << x << "," << y;
      }
  }
  // Past the bitmap's edge the rows are clipped.
  auto bitmap = Blank(3, 3);
  // Size 9 from (1, 1) runs well past a 3 x 3 bitmap; (2, 2) sits on the second row, whose run
  // starts at x = 1 in every case above, so it must still be painted.
  DrawSmallTriangle(bitmap.get(), 1, 1, false, kFace, 9);
  EXPECT_EQ(At(bitmap.get(), 2, 2), kFace);
}

namespace {

// Sign of the cross product: which side of a -> b the point lies on.
double Side(TFloatPoint a, TFloatPoint b, double x, double y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

// 1 when the pixel square lies wholly inside the triangle, -1 wholly outside, 0 across an edge.
int Coverage(const TFloatPoint t[3], int32_t px, int32_t py) {
  // The sign of the third vertex against the first edge gives the winding; multiplying by it makes
  // the inside of each edge positive, so the check does not depend on the order the vertices are
  // listed in.
  const double orient = Side(t[0], t[1], t[2].x, t[2].y) > 0 ? 1 : -1;
  bool allIn = true;
  for (int e = 0; e < 3; ++e) {
    const TFloatPoint a = t[e], b = t[(e + 1) % 3];
    int in = 0;
    // A corner counts only when it lies inside the edge by more than 1e-9, so a corner exactly on
    // an edge counts as outside and that pixel becomes undecided rather than required to be full.
    for (auto [cx, cy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) in += orient * Side(a, b, px + cx, py + cy) > 1e-9;
    if (in == 0) return -1;  // every corner beyond one edge
    allIn &= in == 4;
  }
  // The triangle is convex, so four corners inside all three edges put the whole square inside;
  // any other mix straddles an edge and returns 0, which the test leaves unchecked.
  return allIn ? 1 : 0;
}

}  // namespace

TEST_F(ControlUtils, ArrowGlyphsFillTheirTriangles) {
  const uint32_t color = 0xFF204060;
  // For 7 x 4 the half-widths fh - 9 and fw - 9 are negative; only the inside and outside checks
  // apply there, and the count check is limited to width 17.
  for (auto [w, h] : {std::pair{17, 17}, {21, 15}, {7, 4}}) {
    for (int32_t index = 0; index < 8; ++index) {
      SCOPED_TRACE(testing::Message() << w << " x " << h << " index " << index);
      const float fw = static_cast<float>(w), fh = static_cast<float>(h), cx = fw / 2, cy = fh / 2;
      const float dy = fh - 9, dx = fw - 9;
      TFloatPoint t[3];
      // Indexes 0 to 3 give up, down, left and right triangles with the apex 4 pixels from one
      // edge and the base 5 from the opposite one; indexes 4 to 7 reuse them through index % 4.
      // For 17 x 17 and index 0 the apex is (8.5, 4) and the base corners are (16.5, 12) and (0.5,
      // 12).
      switch (index % 4) {
        case 0: t[0] = {cx, 4}, t[1] = {cx + dy, fh - 5}, t[2] = {cx - dy, fh - 5}; break;
        case 1: t[0] = {cx, fh - 4}, t[1] = {cx - dy, 5}, t[2] = {cx + dy, 5}; break;
        case 2: t[0] = {4, cy}, t[1] = {fw - 5, cy - dx}, t[2] = {fw - 5, cy + dx}; break;
        default: t[0] = {fw - 4, cy}, t[1] = {5, cy - dx}, t[2] = {5, cy + dx}; break;
      }
      TImage* glyph = GetArrowGlyph(w, h, color, index);
      ASSERT_NE(glyph, nullptr);
      // The glyph's level-0 image is fetched as an A8R8G8B8 TDirectBitmap so At can read it; its
      // size must equal the requested one.
      auto* bitmap = static_cast<TDirectBitmap*>(glyph->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
      ASSERT_EQ(bitmap->Width, w);
      ASSERT_EQ(bitmap->Height, h);
      int inside = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int c = Coverage(t, x, y);
          if (c == 1) {
            EXPECT_EQ(At(bitmap, x, y), color) << x << "," << y;
            ++inside;
          } else if (c == -1) {
            // Pixels wholly outside are checked only for zero alpha, so the glyph's background
            // must be transparent whatever its color bits hold.
            EXPECT_EQ(At(bitmap, x, y) >> 24, 0u) << x << "," << y;
          }
        }
      if (w == 17) {
        // More than 10 whole pixels inside rules out a blank glyph at the larger sizes.
        EXPECT_GT(inside, 10);
      }
    }
  }
}

TEST_F(ControlUtils, GlyphCacheReusesAndRepaints) {
  TImage* first = GetArrowGlyph(17, 17, 0xFF000000, 1);
  // The same size, color and index return the same image pointer.
  EXPECT_EQ(GetArrowGlyph(17, 17, 0xFF000000, 1), first);
  // Whatever object comes back for the new color, its centre pixel (8, 8), inside the arrow, must
  // carry that color.
  TImage* other = GetArrowGlyph(17, 17, 0xFF00FF00, 1);
  ASSERT_NE(other, nullptr);
  auto* bitmap = static_cast<TDirectBitmap*>(other->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
  EXPECT_EQ(At(bitmap, 8, 8), 0xFF00FF00u);
  EXPECT_EQ(GetArrowGlyph(17, 17, 0xFF00FF00, 1), other);
  // Width is part of the lookup: 16 x 17 does not return the 17 x 17 image.
  EXPECT_NE(GetArrowGlyph(16, 17, 0xFF00FF00, 1), other);
  // A zero width or height returns nullptr, while an index outside 0 to 7 throws instead.
  EXPECT_EQ(GetArrowGlyph(0, 7, 0xFF000000, 0), nullptr);
  EXPECT_EQ(GetArrowGlyph(7, 0, 0xFF000000, 0), nullptr);
  for (int32_t index : {-1, 8}) EXPECT_ANY_THROW(GetArrowGlyph(5, 5, 0, index));
}
