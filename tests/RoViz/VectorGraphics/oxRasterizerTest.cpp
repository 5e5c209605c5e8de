/*
 * Checks the scan-line rasterizer by filling outlines into a small grid and comparing per-pixel
 * coverage against hand-worked values, exact clipped areas and closed-form areas; a fully covered
 * pixel counts 256. Grid owns one outline and one rasterizer and reuses both across fills. Each
 * Fill clears the cells, rebuilds the outline figure by figure and lets the span callback add
 * coverage into the cells. Other tests cover the fill rules, ends at the fixed-point clamp, buffer
 * reuse, edge building and float-to-fixed conversion.
 */
#include "RoViz/VectorGraphics/oxRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

namespace {

using Polygon = std::vector<TFloatPoint>;

// Fills figures into a W x H grid of coverage values through the span callback.
struct Grid {
  int32_t width, height;
  // Row-major coverage sums at index y * width + x, zeroed by each Fill.
  std::vector<int32_t> cells;
  // Both objects live as long as the grid, so repeated fills exercise the reuse of their internal
  // arrays.
  TRef<TOutline> outline = MakeRef<TOutline>();
  TRef<TRasterizer> rasterizer = MakeRef<TRasterizer>();

  Grid(int32_t w, int32_t h) : width(w), height(h), cells(size_t(w * h), 0) {
    // Spans arrive one row at a time, with row indexed by absolute x over the inclusive range
    // first..last. The assertions fail the test if any span leaves the grid.
    outline->OnSpan = [this](TOutline*, int32_t y, const uint16_t* row, int32_t first, int32_t last) {
      ASSERT_GE(y, 0);
      ASSERT_LT(y, height);
      ASSERT_GE(first, 0);
      ASSERT_LT(last, width);
      for (int32_t x = first; x <= last; ++x) {
        // Every reported cell must carry some coverage, so a span never pads with empty pixels.
        EXPECT_GT(row[x], 0);
        cells[size_t(y * width + x)] += row[x];
      }
    };
  }

  void Fill(const std::vector<Polygon>& figures, bool evenOdd) {
    // The callback adds rather than stores, so sums from the previous case would otherwise leak
    // into this one.
    std::fill(cells.begin(), cells.end(), 0);
    outline->Reset();
    outline->EvenOdd = evenOdd;
    for (const Polygon& figure : figures) {
      // No Close is called, yet the cases expect each figure's closing edge, such as a Rect's left
      // side. Each figure needs at least one point.
      outline->MoveTo(figure[0]);
      for (size_t i = 1; i < figure.size(); ++i) outline->LineTo(figure[i]);
    }
    rasterizer->Fill(outline.get(), width, height);
  }
  int32_t At(int32_t x, int32_t y) const { return cells[size_t(y * width + x)]; }
  int64_t Sum() const {
    int64_t sum = 0;
    for (int32_t c : cells) sum += c;
    return sum;
  }
};

// Corners run along the top and then back along the bottom. Every rectangle therefore winds the
// same way, and overlaps count twice under non-zero.
Polygon Rect(float l, float t, float r, float b) { return {{l, t}, {r, t}, {r, b}, {l, b}}; }

// Exact area of a convex polygon clipped to the pixel [x, x+1] x [y, y+1].
double ClippedArea(const Polygon& polygon, double px, double py) {
  std::vector<std::pair<double, double>> poly;
  for (const auto& p : polygon) poly.push_back({p.x, p.y});
  // One Sutherland-Hodgman pass: it keeps the vertices on the inside and inserts the crossing
  // point wherever an edge enters or leaves the half-plane.
  auto clip = [&](auto inside, auto intersect) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      auto a = poly[i], b = poly[(i + 1) % poly.size()];
      bool ina = inside(a), inb = inside(b);
      if (ina) out.push_back(a);
      if (ina != inb) out.push_back(intersect(a, b));
    }
    poly = out;
  };
  auto lerpX = [](double bound) {
    return [bound](auto a, auto b) {
      // Only reached when the two ends lie on opposite sides of the bound, so the divisor is never
      // zero.
      double t = (bound - a.first) / (b.first - a.first);
      return std::pair{bound, a.second + t * (b.second - a.second)};
    };
  };
  auto lerpY = [](double bound) {
    return [bound](auto a, auto b) {
      double t = (bound - a.second) / (b.second - a.second);
      return std::pair{a.first + t * (b.first - a.first), bound};
    };
  };
  clip([&](auto p) { return p.first >= px; }, lerpX(px));
  clip([&](auto p) { return p.first <= px + 1; }, lerpX(px + 1));
  clip([&](auto p) { return p.second >= py; }, lerpY(py));
  clip([&](auto p) { return p.second <= py + 1; }, lerpY(py + 1));
  // Shoelace sum; the absolute value makes the winding direction irrelevant, and a polygon clipped
  // away entirely gives 0. Example: Rect(1, 1, 1.5f, 2) at pixel (1, 1) keeps all four corners,
  // area 0.5, which times 256 is 128.
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    auto a = poly[i], b = poly[(i + 1) % poly.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

// Vertex i sits at angle phase + 2*pi*i/sides; with y growing downward the vertices run clockwise
// on screen.
Polygon RegularPolygon(float cx, float cy, float radius, int sides, float phase = 0) {
  Polygon points;
  for (int i = 0; i < sides; ++i) {
    double a = phase + 2 * std::numbers::pi * i / sides;
    points.push_back({float(cx + radius * std::cos(a)), float(cy + radius * std::sin(a))});
  }
  return points;
}

}  // namespace

// In the overlap cases both rectangles cover pixel 1. Non-zero counts it once (256, three pixels
// in total) and even-odd cancels it (0, two pixels in total). The straddling rectangles are cut at
// the grid, leaving pixels 6 and 7 of row 0, or row 7 alone.
TEST(Rasterizer, CoverageOfSimpleFigures) {
  struct Case {
    const char* name;
    std::vector<Polygon> figures;
    bool evenOdd;
    int32_t x, y, coverage;  // one pixel to check
    int64_t total;           // sum over the grid
  } cases[] = {
      {"unit square", {Rect(2, 3, 3, 4)}, false, 2, 3, 256, 256},
      {"left half of a pixel", {Rect(1, 1, 1.5f, 2)}, false, 1, 1, 128, 128},
      {"overlap, non-zero", {Rect(0, 0, 2, 1), Rect(1, 0, 3, 1)}, false, 1, 0, 256, 3 * 256},
      {"overlap, even-odd", {Rect(0, 0, 2, 1), Rect(1, 0, 3, 1)}, true, 1, 0, 0, 2 * 256},
      {"horizontal segments only", {{{1, 1}, {5, 1}, {2, 1}}}, false, 1, 1, 0, 0},
      {"left of x = 0", {Rect(-5, 1, -1, 3)}, false, 0, 1, 0, 0},
      {"above y = 0", {Rect(1, -5, 3, -1)}, false, 1, 0, 0, 0},
      {"straddles the right edge", {Rect(6, 0, 12, 1)}, false, 7, 0, 256, 2 * 256},
      {"straddles the bottom edge", {Rect(0, 7, 1, 12)}, false, 0, 7, 256, 256},
  };
  Grid grid(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid.Fill(c.figures, c.evenOdd);
    EXPECT_EQ(grid.At(c.x, c.y), c.coverage);
    EXPECT_EQ(grid.Sum(), c.total);
  }
}

// Nothing overlaps in a convex shape, so both fill rules must give the same coverage.
TEST(Rasterizer, CoverageMatchesTheExactAreaOfConvexShapes) {
  const Polygon shapes[] = {
      {{1.3f, 0.7f}, {14.6f, 4.2f}, {5.1f, 13.9f}},
      RegularPolygon(8, 8, 6.3f, 7, 0.2f),
      {{0.5f, 15.5f}, {15.5f, 15.25f}, {15.5f, 15.75f}},  // a sliver
  };
  Grid grid(16, 16);
  for (const Polygon& shape : shapes) {
    for (bool evenOdd : {false, true}) {
      grid.Fill({shape}, evenOdd);
      double exactTotal = 0;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
          // Area in pixels, scaled to the 256 of a fully covered pixel.
          double exact = ClippedArea(shape, x, y) * 256;
          exactTotal += exact;
          // Each sub-scan-line of a pixel may miss or gain one sample per edge through it.
          EXPECT_NEAR(grid.At(x, y), exact, 40) << x << "," << y;
        }
      // The total gets a tolerance relative to the area plus a small constant, far tighter in
      // proportion than the per-pixel bound.
      EXPECT_NEAR(double(grid.Sum()), exactTotal, exactTotal * 0.01 + 64);
    }
  }
}

TEST(Rasterizer, CircleAreaAndSelfIntersectingStar) {
  Grid grid(64, 64);
  // A 256-sided polygon loses about 0.01% of the circle's area, well inside the 0.5% tolerance.
  grid.Fill({RegularPolygon(32, 32, 25, 256)}, false);
  const double circle = std::numbers::pi * 25 * 25;
  EXPECT_NEAR(grid.Sum() / 256.0, circle, circle * 0.005);

  // A pentagram drawn as one self-intersecting figure: its centre pentagon is wound twice.
  Polygon star;
  for (int i = 0; i < 5; ++i) {
    // Stepping by 4*pi/5 visits every second vertex of a pentagon, starting at the top, which
    // draws the star in one stroke. The top point reaches y = 2.
    double a = -std::numbers::pi / 2 + 4 * std::numbers::pi * i / 5;
    star.push_back({float(32 + 30 * std::cos(a)), float(32 + 30 * std::sin(a))});
  }
  grid.Fill({star}, false);
  EXPECT_EQ(grid.At(32, 32), 256);
  const int64_t nonZero = grid.Sum();
  grid.Fill({star}, true);
  EXPECT_EQ(grid.At(32, 32), 0);
  EXPECT_EQ(grid.At(32, 5), 256);  // inside the top point under both rules
  // The inner pentagon's area is what even-odd leaves out.
  const double innerRadius = 30 * std::cos(2 * std::numbers::pi / 5) / std::cos(std::numbers::pi / 5);
  const double inner = 2.5 * innerRadius * innerRadius * std::sin(2 * std::numbers::pi / 5);
  EXPECT_NEAR((nonZero - grid.Sum()) / 256.0, inner, inner * 0.02);
}

TEST(Rasterizer, EndsAtTheFixedPointClampDoNotOverflow) {
  // Device-clamped ends at +-2^26 pixels are +-2^30 in fixed point: heights reach 2^31.
  Grid grid(8, 8);
  // 67108864 is 2^26; at 16 fixed units per pixel (FloatToFixed16(1.0f) is 16) the ends become
  // +-2^30.
  const float far = 67108864.0f;
  grid.Fill({{{-far, -far}, {far, -far}, {far, far}, {-far, far}}}, false);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(grid.At(x, y), 256);
  // The triangle covers y >= x. One far corner is therefore full and the other empty, and pixel
  // (3, 3), halved by the diagonal, is near 128.
  grid.Fill({{{-far, -far}, {far, far}, {-far, far}}}, false);  // the diagonal's lower left half
  EXPECT_EQ(grid.At(0, 7), 256);
  EXPECT_EQ(grid.At(7, 0), 0);
  EXPECT_NEAR(grid.At(3, 3), 128, 16);
}

TEST(Rasterizer, FillsAreRepeatableWithReusedArrays) {
  Grid grid(32, 32);
  const Polygon triangle = {{3.2f, 1.1f}, {30.5f, 17.3f}, {8.8f, 29.4f}};
  grid.Fill({triangle}, false);
  const std::vector<int32_t> first = grid.cells;
  // Capacity after the first fill; the third fill must reuse that storage rather than grow it.
  const size_t capacity = grid.outline->EdgeCapacity();
  grid.Fill({Rect(0, 0, 32, 32)}, false);  // leaves no stale cell behind
  EXPECT_EQ(grid.Sum(), 32 * 32 * 256);
  grid.Fill({triangle}, false);
  // Identical cells show that nothing from the rectangle fill affects the repeated triangle.
  EXPECT_EQ(grid.cells, first);
  EXPECT_EQ(grid.outline->EdgeCapacity(), capacity);
}

// Coordinates are stored in sixteenths of a pixel. The first edge spans y 0..4, giving height 64
// and slope dx/dy = 2/4 = 0.5. The upward edge from (2, 4) to (-1, 1) has direction -1 and a top
// of 1 * 16 = 16.
TEST(Outline, EdgesFollowTheirDirectionAndLineToNeedsAFigure) {
  TRef<TOutline> outline = MakeRef<TOutline>();
  outline->MoveTo({0, 0});
  outline->LineTo({2, 4});   // downward
  outline->LineTo({-1, 1});  // upward
  outline->LineTo({5, 1});   // horizontal: dropped
  outline->Close();
  ASSERT_EQ(outline->EdgeCount(), 3);
  EXPECT_EQ(outline->Edge(0).Height, 64);
  EXPECT_FLOAT_EQ(outline->Edge(0).Slope, 0.5f);
  EXPECT_EQ(outline->Edge(1).Direction(), -1);
  EXPECT_EQ(outline->Edge(1).TopY, 16);
  // Close adds the edge from (5, 1) back to (0, 0). Its top ties with edge 0 at y 0, so it sorts
  // between edges 0 and 1.
  EXPECT_EQ(outline->SortedEdges(), (std::vector<int32_t>{0, 2, 1}));  // ties keep index order

  DebugCapture debug;
  // After Close there is no open figure, so LineTo aborts and writes the message checked below.
  EXPECT_THROW(outline->LineTo({1, 1}), EAbort);
  EXPECT_TRUE(debug.Contains("TOutline.AddPoint Error: No Start Point or Closed Outline"));
}

TEST(Outline, FixedPointConversionRoundsAndClamps) {
  // Values are scaled by 16 and rounded half to even: 0.03125 * 16 = 0.5 rounds to 0, and 0.09375
  // * 16 = 1.5 rounds to 2.
  EXPECT_EQ(FloatToFixed16(1.0f), 16);
  EXPECT_EQ(FloatToFixed16(0.03125f), 0);  // 0.5 rounds to even
  EXPECT_EQ(FloatToFixed16(0.09375f), 2);  // 1.5 rounds to even
  // Out-of-range values clamp symmetrically to +-2147483647, and NaN maps to 0.
  EXPECT_EQ(FloatToFixed16(-1e12f), -2147483647);
  EXPECT_EQ(FloatToFixed16(1e12f), 2147483647);
  EXPECT_EQ(FloatToFixed16(std::nanf("")), 0);
}
