/*
 * Checks the float geometry helpers, the integer rectangle list and the math helpers against
 * worked values. The frame tests map coordinates to a point and back again. The matrix test
 * compares one composed transform with the same steps done one at a time. The rectangle-list tests
 * check fixed cases of Include, then a random grid in which each covered cell must lie in exactly
 * one entry. The last test runs a table of math results within a relative tolerance, plus a few
 * checks outside the table.
 */
#include "RoViz/oxGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "RoViz/VectorGraphics/oxRasterizerTypes.h"
#include "RoViz/oqMath.h"
#include "RoViz/oxRectUtils.h"

namespace {

// Copies the list's entries in index order into a vector, so gtest can compare a whole list in one
// EXPECT_EQ and print it on failure.
std::vector<TRect> Entries(const TRectList& list) {
  std::vector<TRect> result;
  for (int32_t i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

}  // namespace

// For each pair of axes, mapping (u, v) to a point with Frame2DPoint and back with Frame2DCoords
// must return (u, v) within 1e-3. The tiny-axes case keeps the inverse accurate when the
// determinant is small: 1e-3 times 1e-3 gives 1e-6.
TEST(FloatGeometry, Frame2DCoordsInvertsFrame2DPoint) {
  struct Case {
    TVector2 x, y;
  } cases[] = {
      {{1, 0}, {0, 1}},          // identity axes
      {{2, 0.5f}, {-1, 3}},      // skewed
      {{0, -4}, {0.25f, 0}},     // rotated, mirrored
      {{1e-3f, 0}, {0, 1e-3f}},  // tiny but regular
  };
  const TFloatPoint origin{10, -20};
  for (const Case& c : cases) {
    TFrame2D frame;
    ASSERT_TRUE(Frame2DInit(frame, origin, c.x, c.y));
    for (TVector2 uv : {TVector2{0, 0}, TVector2{1, 0}, TVector2{0.5f, -2}, TVector2{-3, 7}}) {
      TVector2 back = Frame2DCoords(frame, Frame2DPoint(frame, uv.x, uv.y));
      EXPECT_NEAR(back.x, uv.x, 1e-3) << c.x.x << "," << c.y.y;
      EXPECT_NEAR(back.y, uv.y, 1e-3) << c.x.x << "," << c.y.y;
    }
  }
  // The axes {1,2} and {2,4} are parallel, so the determinant 1*4 - 2*2 is 0. Frame2DInit reports
  // failure and leaves InvDet at 0 instead of dividing by it.
  TFrame2D singular;
  EXPECT_FALSE(Frame2DInit(singular, origin, {1, 2}, {2, 4}));
  EXPECT_EQ(singular.InvDet, 0.0f);
}

// The same round trip in three dimensions, with a 1e-4 tolerance. Frame3DEqual must also notice a
// change in a single axis component.
TEST(FloatGeometry, Frame3DCoordsInvertsFrame3DPoint) {
  TFrame3D frame;
  ASSERT_TRUE(Frame3DInit(frame, {1, 2, 3}, {2, 0, 1}, {0, 3, 0}, {1, 1, 4}));
  for (TVector3 uvw : {TVector3{0, 0, 0}, TVector3{1, 2, 3}, TVector3{-0.5f, 4, -2}}) {
    TVector3 back = Frame3DCoords(frame, Frame3DPoint(frame, uvw.x, uvw.y, uvw.z));
    EXPECT_NEAR(back.x, uvw.x, 1e-4);
    EXPECT_NEAR(back.y, uvw.y, 1e-4);
    EXPECT_NEAR(back.z, uvw.z, 1e-4);
  }
  TFrame3D copy = frame;
  EXPECT_TRUE(Frame3DEqual(frame, copy));
  copy.ZAxis.z = 5;
  EXPECT_FALSE(Frame3DEqual(frame, copy));
  // All three axes lie in the z = 0 plane, so they span no volume and the determinant is 0. Init
  // fails as in the 2D case.
  TFrame3D flat;
  EXPECT_FALSE(Frame3DInit(flat, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}));
  EXPECT_EQ(flat.InvDet, 0.0f);
}

TEST(FloatGeometry, IntersectionAndEmptiness) {
  TFloatRect r;
  // Worked example: left max(0,5)=5, top max(0,-5)=0, right min(10,20)=10, bottom min(10,5)=5,
  // giving (5,0,10,5).
  EXPECT_TRUE(IntersectFloatRect(FloatRect(0, 0, 10, 10), FloatRect(5, -5, 20, 5), r));
  EXPECT_TRUE(FloatRectsEqual(r, FloatRect(5, 0, 10, 5)));
  // Touching edges share nothing: the result is the inverted empty rectangle.
  EXPECT_FALSE(IntersectFloatRect(FloatRect(0, 0, 10, 10), FloatRect(10, 0, 20, 10), r));
  // On failure the output is still written, as a fixed rectangle whose left and top exceed its
  // right and bottom. The check on right shows that bound is positive, not zero.
  EXPECT_TRUE(FloatRectsEqual(r, FloatRect(3.4e38f, 3.4e38f, 1.4e-45f, 1.4e-45f)));
  EXPECT_TRUE(IsFloatRectEmpty(r));
  EXPECT_GT(r.right, 0.0f);
}

TEST(FloatGeometry, VectorHelpersKeepNearZeroInput) {
  // 1e-39 is below the smallest normal float, so the helpers treat it as zero. Dividing by it, or
  // normalizing a vector this small, returns the input unchanged instead of blowing up.
  const TVector2 tiny{1e-39f, 0};
  EXPECT_EQ(Vector2Divide({3, 4}, 1e-39f), (TVector2{3, 4}));
  EXPECT_EQ(Vector2Divide({3, 4}, 2), (TVector2{1.5f, 2}));
  // NormalizeMax divides by the largest absolute component: for {-4, 2} that is 4, giving {-1,
  // 0.5}.
  EXPECT_EQ(Vector2NormalizeMax({-4, 2}), (TVector2{-1, 0.5f}));
  EXPECT_EQ(Vector2NormalizeMax(tiny), tiny);
  // |{0,3,4}| = 5, so the unit vector is {0, 0.6, 0.8}. The zero vector comes back as zero rather
  // than NaN.
  EXPECT_EQ(Vector3Normalize({0, 3, 4}), (TVector3{0, 0.6f, 0.8f}));
  EXPECT_EQ(Vector3Normalize({0, 0, 0}), (TVector3{0, 0, 0}));
  EXPECT_EQ(Vector3Cross({1, 0, 0}, {0, 1, 0}), (TVector3{0, 0, 1}));
  // Clockwise turns (x, y) into (y, -x) and counterclockwise into (-y, x), as {1, 2} shows.
  EXPECT_EQ(Vector2PerpCW({1, 2}), (TVector2{2, -1}));
  EXPECT_EQ(Vector2PerpCCW({1, 2}), (TVector2{-2, 1}));
}

TEST(Matrix, TransformPointFollowsComposition) {
  const float angle = 0.7f;
  // Laid out for row vectors: a point (x, y) maps to (x cos - y sin, x sin + y cos), which the
  // first two checks in the loop confirm.
  const TMatrix3x3 rotation{std::cos(angle), std::sin(angle), 0, -std::sin(angle), std::cos(angle), 0, 0, 0, 1};
  TMatrix3x3 composed;
  // MultiplyMatrix3x3(A, B, out) gives the matrix that applies A first and then B. So scaled
  // rotates, then translates by (5, -3), then scales by (2, 0.5), and the loop checks this against
  // the three steps done one by one.
  MultiplyMatrix3x3(rotation, TranslationMatrix(5, -3), composed);
  TMatrix3x3 scaled;
  MultiplyMatrix3x3(composed, ScalingMatrix(2, 0.5f), scaled);
  for (TFloatPoint p : {TFloatPoint{0, 0}, TFloatPoint{1, 0}, TFloatPoint{-2.5f, 4}}) {
    TFloatPoint rotated = TransformPoint2D(rotation, p.x, p.y);
    EXPECT_NEAR(rotated.x, p.x * std::cos(angle) - p.y * std::sin(angle), 1e-5);
    EXPECT_NEAR(rotated.y, p.x * std::sin(angle) + p.y * std::cos(angle), 1e-5);
    TFloatPoint moved = TransformPoint2D(TranslationMatrix(5, -3), rotated.x, rotated.y);
    TFloatPoint stepwise = TransformPoint2D(ScalingMatrix(2, 0.5f), moved.x, moved.y);
    TFloatPoint direct = TransformPoint2D(scaled, p.x, p.y);
    EXPECT_NEAR(direct.x, stepwise.x, 1e-5);
    EXPECT_NEAR(direct.y, stepwise.y, 1e-5);
  }
}

// Add returns the new point's index. Seventeen points overflow a first capacity of sixteen, which
// doubles to 32.
TEST(Path, AddGrowsFromSixteenByDoubling) {
  TPath path;
  for (int i = 0; i < 17; ++i) EXPECT_EQ(path.Add({float(i), 0}), i);
  EXPECT_EQ(path.Capacity(), 32u);
  EXPECT_EQ(path[16].x, 16.0f);
}

// Include adds only the parts of the new rectangle that no entry covers yet, appended after the
// existing entries, which stay as they were. In the corner case the uncovered L of (5,5,15,15)
// becomes the strip below the old entry, (5,10,15,15), then the piece to its right, (10,5,15,10).
// A zero-width rectangle adds nothing.
TEST(RectList, IncludeSplitsWhatIsNotCoveredYet) {
  struct Case {
    const char* name;
    std::vector<TRect> before;
    TRect added;
    std::vector<TRect> after;
  } cases[] = {
      {"inside the only entry", {{0, 0, 10, 10}}, {2, 2, 4, 4}, {{0, 0, 10, 10}}},
      {"covers the only entry", {{2, 2, 4, 4}}, {0, 0, 10, 10}, {{0, 0, 10, 10}}},
      {"apart", {{0, 0, 10, 10}}, {10, 0, 20, 10}, {{0, 0, 10, 10}, {10, 0, 20, 10}}},
      {"empty", {{0, 0, 10, 10}}, {5, 5, 5, 20}, {{0, 0, 10, 10}}},
      {"corner overlap", {{0, 0, 10, 10}}, {5, 5, 15, 15},
       {{0, 0, 10, 10}, {5, 10, 15, 15}, {10, 5, 15, 10}}},
      {"across two entries", {{0, 0, 10, 10}, {20, 0, 30, 10}}, {5, -5, 25, 5},
       {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, -5, 25, 0}, {10, 0, 20, 5}}},
      {"covers one of two", {{0, 0, 2, 2}, {10, 10, 12, 12}}, {0, 0, 4, 4},
       {{0, 0, 2, 2}, {10, 10, 12, 12}, {0, 2, 4, 4}, {2, 0, 4, 2}}},
      {"hole in the middle", {{0, 0, 10, 10}}, {-5, 2, 15, 8},
       {{0, 0, 10, 10}, {-5, 2, 0, 8}, {10, 2, 15, 8}}},
  };
  for (const Case& c : cases) {
    TRectList list;
    for (const TRect& r : c.before) list.Add(r);
    list.Include(c.added);
    EXPECT_EQ(Entries(list), c.after) << c.name;
  }
}

// Property check on a 24 by 24 grid with a fixed seed, so failures repeat. After six random
// Includes per round, a cell must lie in exactly one entry if some included rectangle covered it
// and in none otherwise, and ContainsPoint must agree. Bounds are half-open: x runs from left up
// to, but not including, right.
TEST(RectList, IncludedRectanglesNeverOverlapAndCoverTheUnion) {
  constexpr int kGrid = 24;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(0, kGrid);
  for (int round = 0; round < 200; ++round) {
    TRectList list;
    bool covered[kGrid][kGrid] = {};
    for (int n = 0; n < 6; ++n) {
      int x0 = coordinate(random), x1 = coordinate(random), y0 = coordinate(random), y1 = coordinate(random);
      // Sorting each pair of coordinates keeps left <= right and top <= bottom. Equal values give
      // an empty rectangle, which must add nothing.
      TRect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
      list.Include(r);
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) covered[y][x] = true;
    }
    for (int y = 0; y < kGrid; ++y)
      for (int x = 0; x < kGrid; ++x) {
        int hits = 0;
        for (const TRect& e : Entries(list)) hits += x >= e.left && x < e.right && y >= e.top && y < e.bottom;
        ASSERT_EQ(hits, covered[y][x] ? 1 : 0) << "round " << round << " at " << x << "," << y;
        ASSERT_EQ(list.ContainsPoint(x, y), covered[y][x]);
      }
  }
}

TEST(RectList, AddBoundsAndOffset) {
  TRectList list;
  TRect bounds;
  // An empty list reports inverted bounds, each min at the largest int32 and each max at the
  // smallest, so the first real entry replaces them.
  list.GetBounds(bounds);
  EXPECT_EQ(bounds, (TRect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}));
  // Add rejects a zero-width rectangle with -1 and otherwise returns the new index.
  EXPECT_EQ(list.Add({0, 0, 0, 5}), -1);
  EXPECT_EQ(list.Add({-5, 0, 0, 5}), 0);
  EXPECT_EQ(list.Add({3, -2, 4, 1}), 1);
  list.GetBounds(bounds);
  EXPECT_EQ(bounds, (TRect{-5, -2, 4, 5}));
  // Offset moves every entry: entry 1 (3,-2,4,1) becomes (13,-1,14,2), and entry 0 (-5,0,0,5)
  // becomes (5,1,10,6), which holds (5,1) but not (10,1).
  list.Offset(10, 1);
  EXPECT_EQ(list[1], (TRect{13, -1, 14, 2}));
  EXPECT_TRUE(list.ContainsPoint(5, 1));
  EXPECT_FALSE(list.ContainsPoint(10, 1));  // right edge excluded
  for (int i = 0; i < 3; ++i) list.Add({0, 0, 1, 1});
  // Five entries need a capacity of 8.
  EXPECT_EQ(list.Capacity(), 8u);
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
}

// Out-of-range rounding is clamped: Ceil(1e20) gives the largest int32, and Floor of NaN gives 0.
TEST(Maths, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double got, expected;
  } cases[] = {
      {"Power(0, 2)", Power(0, 2), 0},
      {"Power(2, 0.5)", Power(2, 0.5), std::sqrt(2.0)},
      {"Power(0, 0)", Power(0, 0), 1},
      {"Power(-2, 3)", Power(-2, 3), -8},
      {"Power(2, -2)", Power(2, -2), 0.25},
      {"Power(10, 0.5)", Power(10, 0.5), std::sqrt(10.0)},
      {"Power(0, -1)", Power(0, -1), inf},
      {"IntPower(3, 5)", IntPower(3, 5), 243},
      {"IntPower(2, -3)", IntPower(2, -3), 0.125},
      {"IntPower(7, 0)", IntPower(7, 0), 1},
      {"Hypot(3, -4)", Hypot(3, -4), 5},
      {"Hypot(0, 0)", Hypot(0, 0), 0},
      {"Hypot(0, -2)", Hypot(0, -2), 2},
      {"Hypot(1e300, 1e300)", Hypot(1e300, 1e300), 1e300 * std::sqrt(2.0)},
      {"Sign(-0)", double(Sign(-0.0)), 0},
      {"Sign(0)", double(Sign(0.0)), 0},
      {"Sign(-1e-300)", double(Sign(-1e-300)), -1},
      {"Sign(5)", double(Sign(5)), 1},
      {"ArcCot(0)", ArcCot(0), M_PI / 2},
      {"ArcCot(1)", ArcCot(1), M_PI / 4},
      {"ArcSin(1)", ArcSin(1), M_PI / 2},
      {"ArcCos(-1)", ArcCos(-1), M_PI},
      {"Cotan(pi/4)", Cotan(M_PI / 4), 1},
      {"DegToRad(180)", DegToRad(180), M_PI},
      {"Log2(8)", Log2(8), 3},
      {"Ceil(-1.5)", double(Ceil(-1.5)), -1},
      {"Floor(-1.5)", double(Floor(-1.5)), -2},
      {"Ceil(1e20)", double(Ceil(1e20)), 2147483647},
      {"Floor(NaN)", double(Floor(std::nan(""))), 0},
  };
  // Each case is compared within 1e-12 times the larger of 1 and the expected magnitude, so big
  // results get a relative bound. An infinite expectation is compared for equality, since the
  // difference of two infinities is NaN and no tolerance would pass.
  for (const Case& c : cases) {
    if (std::isinf(c.expected))
      EXPECT_EQ(c.got, c.expected) << c.name;
    else
      EXPECT_NEAR(c.got, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << c.name;
  }
  // A negative base with a fractional exponent has no real result, so Power returns NaN rather
  // than the real cube root -2.
  EXPECT_TRUE(std::isnan(Power(-8, 1.0 / 3)));
  // The default threshold admits 1e-16 but not 2e-16. With an explicit threshold, a value equal to
  // it counts as zero.
  EXPECT_TRUE(IsZero(1e-16));
  EXPECT_FALSE(IsZero(2e-16));
  EXPECT_TRUE(IsZero(0.5, 0.5));
  EXPECT_EQ(MinInt32(3, -4), -4);
  EXPECT_EQ(MaxInt64(3, -4), 3);
}
