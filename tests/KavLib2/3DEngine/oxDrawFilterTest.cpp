/*
 * Tests the filters that draw transition shapes as triangles: alpha cross-fades, circles, bars,
 * diagonals, diamonds, boxes, random cells, slides and pushes. Each fixture test calls Init, sets
 * OutputRect, calls SetTime and draws into a recording controller with a 2 x 2 grid over a 200 x
 * 100 rectangle. It then samples opacity with OpacityAt, where the tests treat -1 as a point no
 * triangle covers. TBandRecorder captures the bands that DrawRamp emits so they can be checked
 * without any geometry, and SetUp builds the shared ease table before any test runs.
 */
#include "KavLib2/3DEngine/oxDrawFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "KavLib2/3DEngine/EffTileTestSupport.h"
#include "RoViz/oxRandom.h"

namespace {

// All fixture tests draw into this 200 x 100 rectangle, so a centre fraction of 0.5, 0.5 puts a
// shape at (100, 50).
const TRect kRect{0, 0, 200, 100};

// One captured AddBand call: the band index, the inner and outer radii, and the opacity at each
// side. The tests below show that index -1 is the solid core.
struct Band {
  int32_t index;
  float rInner, rOuter, aInner, aOuter;
};

// Keeps every AddBand call instead of drawing, so the way DrawRamp splits the edge can be checked
// directly.
class TBandRecorder final : public TCommonFilter {
 public:
  std::vector<Band> Bands;
  TBandRecorder() : TCommonFilter(0.5f, 0.5f) {}
  void AddBand(int32_t index, float ri, float ro, float ai, float ao) override { Bands.push_back({index, ri, ro, ai, ao}); }
};

class FilterTest : public ::testing::Test {
 protected:
  // The ease table and the grid are rebuilt for each test, so a test that changes the grid
  // (CircleSegmentsPerBand) does not affect the others.
  void SetUp() override {
    InitEaseCurveTable();
    controller = MakeRef<TRecordingController>();
    controller->SetUniformGrid(kRect, 2, 2);
  }
  // Inits the filter over kRect (duration 100), sets the time and draws.
  std::vector<TRecordedTriangle> DrawAt(TDrawFilter& filter, float time, float edge = 0) {
    // Init has to come before SetTime because SetTime clamps against the duration that Init stores
    // (see SetTimeClamps).
    filter.Init(kRect, 100, edge);
    filter.OutputRect = kRect;
    filter.SetTime(time);
    // Clears the previous draw, so AllTriangles returns only this frame's triangles.
    controller->ForgetDrawn();
    filter.Draw(controller.get());
    return controller->AllTriangles();
  }
  TRef<TRecordingController> controller;
};

// Checks each of the 15 tabulated ease points to within 0.006, and checks that a second build
// leaves EaseY exactly as it was.
TEST_F(FilterTest, EaseTableIsThePartsCurveAndBuildsOnce) {
  const float x[] = {0, 18.21f, 36.43f, 54.64f, 72.86f, 91.07f, 109.29f, 127.50f,
                     145.71f, 163.93f, 182.14f, 200.36f, 218.57f, 236.79f, 255.00f};
  const float y[] = {0, 2.59f, 10.37f, 23.33f, 41.47f, 64.80f, 93.31f, 127.00f,
                     161.69f, 190.20f, 213.53f, 231.67f, 244.63f, 252.41f, 255.00f};
  for (int32_t i = 0; i < kEaseSteps; ++i) {
    EXPECT_NEAR(EaseX[i], x[i], 0.006f) << i;
    EXPECT_NEAR(EaseY[i], y[i], 0.006f) << i;
  }
  EXPECT_LT(EaseX[7], 127.5f);  // so entry 7 takes the lower branch
  // Takes a snapshot of EaseY before rebuilding so the two can be compared bit for bit.
  float before[kEaseSteps];
  std::copy(EaseY, EaseY + kEaseSteps, before);
  InitEaseCurveTable();
  EXPECT_TRUE(std::equal(before, before + kEaseSteps, EaseY));
}

// The filter's generator has its own state. From seed 0 the first output is the added constant,
// and the second is that value times the multiplier plus the constant. Seed 77 must give 1000
// floats in [0, 1). SquaredDistance of (1,2) and (4,6) is 3² + 4² = 25.
TEST_F(FilterTest, RandomGeneratorIsItsOwn) {
  FilterRandSeed(0);
  EXPECT_EQ(FilterRandNext(), 1013904223u);
  EXPECT_EQ(FilterRandNext(), 1013904223u * 1664525u + 1013904223u);
  FilterRandSeed(77);
  for (int32_t i = 0; i < 1000; ++i) {
    const float v = FilterRandom01();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  EXPECT_EQ(SafeReciprocal(0.0), 0.0);
  EXPECT_EQ(SafeReciprocal(4.0), 0.25);
  EXPECT_EQ(SquaredDistance({1, 2}, {4, 6}), 25.0);
}

TEST_F(FilterTest, DrawRampBands) {
  TBandRecorder f;
  // Reach limits how far out bands are emitted; the last case lowers it to 100.
  f.Reach = 300;
  // Edge width 0: the core and one band of zero width.
  f.DrawRamp(50, 50);
  // DrawRamp takes the outer radius, then the inner one. With both at 50, the core (index -1) runs
  // to 50 at opacity 255, and band 0 has zero width and ends at opacity 0.
  ASSERT_EQ(f.Bands.size(), 2u);
  EXPECT_EQ(f.Bands[0].index, -1);
  EXPECT_EQ(f.Bands[0].rOuter, 50);
  EXPECT_EQ(f.Bands[0].aInner, 255);
  EXPECT_EQ(f.Bands[1].index, 0);
  EXPECT_EQ(f.Bands[1].rInner, 50);
  EXPECT_EQ(f.Bands[1].rOuter, 50);
  EXPECT_EQ(f.Bands[1].aOuter, 0);

  f.Bands.clear();
  // Outer 0 and inner -10 put the whole ramp at or behind the centre, so nothing is emitted.
  f.DrawRamp(0, -10);
  EXPECT_TRUE(f.Bands.empty());

  // A wide edge: 14 contiguous bands following the ease curve.
  f.Bands.clear();
  // From inner 45 to outer 300 is a 255-pixel edge, one pixel per ease unit. Every step is wide
  // enough to keep, so the core is followed by 14 bands that touch end to end, and band i ends at
  // opacity 255 - EaseY[i].
  f.DrawRamp(300, 45);
  ASSERT_EQ(f.Bands.size(), 15u);
  for (int32_t i = 1; i < 15; ++i) {
    EXPECT_EQ(f.Bands[i].index, i - 1);
    EXPECT_FLOAT_EQ(f.Bands[i].rInner, f.Bands[i - 1].rOuter);
    EXPECT_FLOAT_EQ(f.Bands[i].aInner, f.Bands[i - 1].aOuter);
    EXPECT_FLOAT_EQ(f.Bands[i].aOuter, 255 - EaseY[i]);
  }

  // The ramp cut at the centre: no core; it starts at 0 with the eased opacity there.
  f.Bands.clear();
  // The ramp runs from -40 to 60, a width of 100, so radius 0 lies 40 pixels in. Its opacity is
  // 255 minus the ease at 40 * 255 / 100 = 102. No band may end at or before the centre.
  f.DrawRamp(60, -40);
  ASSERT_FALSE(f.Bands.empty());
  EXPECT_EQ(f.Bands[0].index, 0);
  EXPECT_EQ(f.Bands[0].rInner, 0);
  EXPECT_FLOAT_EQ(f.Bands[0].aInner, 255 - EaseInOut255(40 * 255.0f / 100));
  for (const Band& b : f.Bands) EXPECT_GT(b.rOuter, 0);

  // A 10-pixel edge: steps closer than 2 pixels merge; the last still ends at outer.
  f.Bands.clear();
  // Here the edge is 10 pixels, so one ease step is about 10 * 18.2 / 255 ≈ 0.7 pixel. Merging
  // leaves 3 to 8 bands, each middle one wider than 2, and the last band still ends exactly at 110
  // with opacity 0.
  f.DrawRamp(110, 100);
  ASSERT_GE(f.Bands.size(), 3u);
  EXPECT_LT(f.Bands.size(), 9u);
  for (size_t i = 1; i + 1 < f.Bands.size(); ++i) EXPECT_GT(f.Bands[i].rOuter - f.Bands[i].rInner, 2.0f);
  EXPECT_FLOAT_EQ(f.Bands.back().rOuter, 110);
  EXPECT_EQ(f.Bands.back().aOuter, 0);

  // Nothing beyond the reach.
  f.Bands.clear();
  // With reach 100 and inner radius 150, the whole edge lies past the reach, so only the core is
  // emitted.
  f.Reach = 100;
  f.DrawRamp(400, 150);
  ASSERT_EQ(f.Bands.size(), 1u);
  EXPECT_EQ(f.Bands[0].index, -1);
}

// SetTime keeps time inside [0, duration]: -1 and NaN become 0, and 11 and infinity become 10. A
// duration of 0 gives InvDuration 0, so Progress stays 0 at any time.
TEST_F(FilterTest, SetTimeClamps) {
  TAlphaFilter f;
  f.Init(kRect, 10, 0);
  const struct {
    float in, stored;
  } cases[] = {{-1, 0}, {11, 10}, {NAN, 0}, {5, 5}, {INFINITY, 10}};
  for (const auto& c : cases) {
    f.SetTime(c.in);
    EXPECT_EQ(f.Time, c.stored) << c.in;
  }
  f.Init(kRect, 0, 0);
  EXPECT_EQ(f.InvDuration, 0.0);
  f.SetTime(3);
  EXPECT_EQ(f.Progress(), 0.0);
}

// At half time the alpha filter marks a cross-fade. Every sample in both grid columns reads 255 *
// 0.5 = 127.5, and every triangle is blended.
TEST_F(FilterTest, CrossFadeAtHalfIsHalfEverywhere) {
  TAlphaFilter f;
  const auto tris = DrawAt(f, 50);
  EXPECT_EQ(f.CrossFade, 1);
  for (float x : {1.0f, 99.0f, 150.0f, 199.0f})
    for (float y : {1.0f, 50.0f, 99.0f}) EXPECT_FLOAT_EQ(OpacityAt(tris, x, y), 127.5f) << x << "," << y;
  for (const auto& t : tris) EXPECT_TRUE(t.blend);
}

TEST_F(FilterTest, CircleSegmentsPerBand) {
  // A 1 x 1 grid far larger than the shape passes the triangles through unsplit.
  controller->SetUniformGrid({-100000, -100000, 100000, 100000}, 1, 1);
  // With the centre inside the rectangle the circle uses 128 segments.
  TCircleFilter inside(false, 0.5f, 0.5f);
  auto tris = DrawAt(inside, 40);  // edge 0: core (half the triangles: its centre ones are skipped) + one band
  EXPECT_EQ(inside.Segments, 128);
  EXPECT_EQ(tris.size(), 64u + 128u);
  // A centre fraction of -0.5 puts the centre at x = -100, which is 100 from the left side
  // (NearDist). The circle then uses 256 segments, and no core triangles are skipped, so the core
  // and the band give 256 triangles each.
  TCircleFilter outside(false, -0.5f, 0.5f);
  tris = DrawAt(outside, 40);
  EXPECT_EQ(outside.Segments, 256);
  EXPECT_FLOAT_EQ(outside.NearDist, 100);
  EXPECT_EQ(tris.size(), 256u + 256u);
}

// At half time with edge 0 the radius is half the reach. Points at 0.6 of the radius in six
// directions must be fully covered, and points just past 1.02 of it must be uncovered.
TEST_F(FilterTest, CircleCoversADisc) {
  TCircleFilter f(false, 0.5f, 0.5f);
  const auto tris = DrawAt(f, 50);
  const float radius = f.Reach * 0.5f;  // edge 0
  for (float dx : {-1.0f, 0.0f, 1.0f})
    for (float dy : {-1.0f, 1.0f}) {
      EXPECT_EQ(OpacityAt(tris, 100 + dx * radius * 0.6f, 50 + dy * radius * 0.6f), 255);
      EXPECT_EQ(OpacityAt(tris, 100 + dx * radius * 1.02f + 0.5f, 50 + dy * radius * 1.02f), -1);
    }
}

// A bar centred at fraction * 200 covers half its reach at half time, where the reach is the
// distance from the centre to the farther side. Fraction 0 has reach 200 and covers 0 to 100;
// fraction 0.5 has reach 100 and covers 50 to 150.
TEST_F(FilterTest, BarsOpenFromTheirCentre) {
  const struct {
    float fraction;
    float coveredFrom, coveredTo;  // at half time, edge 0
  } cases[] = {{0, 0, 100}, {0.5f, 50, 150}, {1, 100, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    THLines f(c.fraction, 0.5f);
    const auto tris = DrawAt(f, 50);
    for (float x = 0.5f; x < 200; x += 7) {
      const bool covered = x > c.coveredFrom && x < c.coveredTo;
      EXPECT_EQ(OpacityAt(tris, x, 37), covered ? 255 : -1) << x;
    }
    EXPECT_EQ(DrawAt(f, 100).size() > 0, true);
    // At full time the opposite corners are covered wherever the bar is centred.
    const auto full = controller->AllTriangles();
    EXPECT_EQ(OpacityAt(full, 0.5f, 99.5f), 255);
    EXPECT_EQ(OpacityAt(full, 199.5f, 0.5f), 255);
  }
  // Vertical bars centred at y = 50 have reach 50, so at half time rows 25 to 75 are covered: y =
  // 50 is inside and y = 20 is not.
  TVLines v(0.5f, 0.5f);
  const auto tris = DrawAt(v, 50);
  EXPECT_EQ(OpacityAt(tris, 3, 50), 255);
  EXPECT_EQ(OpacityAt(tris, 3, 20), -1);
}

// CreateVariant sets DiagMode, and variants above 2 are mirrored. A reversed filter finishes at
// time 0, so each case draws at its own end time and expects all four corners covered. Three time
// units earlier, at least one corner must still be uncovered.
TEST_F(FilterTest, DiagonalReach) {
  const struct {
    int32_t kind, variant;
    uint8_t mode;
    float reach;
  } cases[] = {{8, 1, 1, 150}, {8, 4, 1, 150}, {10, 1, 0, 300}, {10, 2, 2, 300}, {10, 3, 0, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.variant);
    auto f = TDiagLines::CreateVariant(c.kind, c.variant);
    EXPECT_EQ(f->DiagMode, c.mode);
    EXPECT_EQ(f->DiagMirror, c.variant > 2);
    DrawAt(*f, f->Reversed ? 0 : 100);
    EXPECT_FLOAT_EQ(f->Reach, c.reach);
    const auto tris = controller->AllTriangles();
    for (float x : {0.5f, 199.5f})
      for (float y : {0.5f, 99.5f}) EXPECT_EQ(OpacityAt(tris, x, y), 255) << x << "," << y;
    // Just before the end a corner is still uncovered.
    DrawAt(*f, f->Reversed ? 3 : 97);
    const auto late = controller->AllTriangles();
    int32_t uncovered = 0;
    for (float x : {0.5f, 199.5f})
      for (float y : {0.5f, 99.5f}) uncovered += OpacityAt(late, x, y) < 0;
    EXPECT_GT(uncovered, 0);
  }
  auto plain = TDiagLines::CreateVariant(3, 1);
  EXPECT_EQ(plain->DiagMode, 0);
  EXPECT_EQ(plain->Reversed, 0);
}

// The diamond uses |dx| + |dy| from (100, 50), so its reach is 100 + 50 = 150 and its half-time
// radius is 75. This puts (170, 50) at 70 and (140, 84) at 74 inside, and (140, 86) at 76 outside.
// The box has reach 100 and aspect 0.5, so at half time it spans 50 across and 25 down.
TEST_F(FilterTest, DiamondAndBoxMeasures) {
  TRhombFilter rhomb(0.5f, 0.5f);
  auto tris = DrawAt(rhomb, 50, 0);
  EXPECT_FLOAT_EQ(rhomb.Reach, 150);
  EXPECT_EQ(OpacityAt(tris, 100 + 70, 50), 255);
  EXPECT_EQ(OpacityAt(tris, 100 + 40, 50 + 34), 255);
  EXPECT_EQ(OpacityAt(tris, 100 + 40, 50 + 36), -1);

  TSquareFilter box(0.5f, 0.5f);
  tris = DrawAt(box, 50, 0);
  EXPECT_FLOAT_EQ(box.Reach, 100);
  EXPECT_DOUBLE_EQ(box.BoxAspect, 0.5);
  EXPECT_EQ(OpacityAt(tris, 149, 74), 255);
  EXPECT_EQ(OpacityAt(tris, 151, 50), -1);
  EXPECT_EQ(OpacityAt(tris, 100, 76), -1);

  // Centre outside: the offset is the distance to the nearer side, in horizontal units.
  TSquareFilter below(0.5f, 1.5f);
  below.Init(kRect, 1, 0);
  EXPECT_FLOAT_EQ(below.BoxOffset, 100);
  EXPECT_FLOAT_EQ(below.Reach, 200);
  TRhombFilter corner(-0.5f, -0.5f);
  corner.Init(kRect, 1, 0);
  EXPECT_FLOAT_EQ(corner.RhombOffset, 150);
  EXPECT_FLOAT_EQ(corner.Reach, 300);
}

TEST_F(FilterTest, RampOpacityFollowsTheEaseInTheShapesMeasure) {
  THLines f(0, 0.5f);
  const auto tris = DrawAt(f, 50, 100);  // reach 300: p = 150, ramp from 50 (255) to 150 (0)
  EXPECT_EQ(OpacityAt(tris, 40, 50), 255);
  for (int32_t i = 0; i < kEaseSteps; ++i) {
    // Ease step i should fall at x = 50 + EaseX[i] * 100 / 255 and read 255 - EaseY[i], to within
    // 0.3.
    const float x = 50 + EaseX[i] * 100 / 255;
    EXPECT_NEAR(OpacityAt(tris, x - 0.01f, 50), 255 - EaseY[i], 0.3f) << i;
  }
  EXPECT_EQ(OpacityAt(tris, 151, 50), -1);
}

// A reversed circle starts by covering everything, including the corner (1, 1). By time 100 it has
// shrunk to nothing and draws no triangles.
TEST_F(FilterTest, ReversedShapesShrink) {
  TCircleFilter f(true, 0.5f, 0.5f);
  EXPECT_EQ(OpacityAt(DrawAt(f, 0), 1, 1), 255);
  EXPECT_TRUE(DrawAt(f, 100).empty());
}

TEST_F(FilterTest, RandomCellsAtTheThreshold) {
  TRandomFilter f(2, 1, 5);
  f.Spread = 0;
  f.Init(kRect, 100, 0);
  f.OutputRect = kRect;
  f.SetTime(50);  // threshold = round(256 x 0.5 - 256) = -128
  // The cell values are overwritten after Init, so only their height above the threshold matters.
  // Column 0 (x 0 to 100) is 254 above and draws at opacity 1; column 1 is 255 above and is not
  // drawn.
  f.CellValues[0][0] = -128 + 254;
  f.CellValues[1][0] = -128 + 255;
  controller->ForgetDrawn();
  f.Draw(controller.get());
  const auto tris = controller->AllTriangles();
  EXPECT_EQ(OpacityAt(tris, 50, 50), 1);
  EXPECT_EQ(OpacityAt(tris, 150, 50), -1);
}

// The cell pattern comes only from the filter's own seed, 1234. Re-seeding the process generator
// and comparing the next Random shows that Init never drew from it. Across the 48 cells there must
// be more than 10 distinct values, all within 0 to 100000.
TEST_F(FilterTest, RandomPatternDependsOnlyOnTheSeed) {
  const auto pattern = [](uint32_t processSeed) {
    RandSeed(processSeed);
    TRandomFilter f(8, 6, 1234);
    f.Init(kRect, 100, 0);
    const int32_t next = Random(1 << 30);  // the process generator was not drawn from
    RandSeed(processSeed);
    EXPECT_EQ(Random(1 << 30), next);
    return f.CellValues;
  };
  const auto a = pattern(1), b = pattern(999);
  EXPECT_EQ(a, b);
  std::set<int32_t> distinct;
  for (const auto& column : a) distinct.insert(column.begin(), column.end());
  EXPECT_GT(distinct.size(), 10u);
  for (int32_t v : distinct) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 100000);
  }
}

// Bad settings draw finite geometry in bounded memory and still end in sound states: nothing at
// the start, everything at the end.
TEST_F(FilterTest, FaultTable) {
  struct Case {
    const char* name;
    std::function<TRef<TDrawFilter>()> make;
    TRect rect;
    float edge;
    bool drawsNothing;
  };
  // Returns a factory rather than a filter, so each case builds a fresh TRandomFilter with seed 7.
  const auto random = [](int32_t columns, int32_t rows, float spread) {
    return [=] {
      auto f = MakeRef<TRandomFilter>(columns, rows, 7);
      f->Spread = spread;
      return TRef<TDrawFilter>(std::move(f));
    };
  };
  const auto circle = [] { return TRef<TDrawFilter>(MakeRef<TCircleFilter>(false, 0.5f, 0.5f)); };
  const auto box = [] { return TRef<TDrawFilter>(MakeRef<TSquareFilter>(0.5f, 0.5f)); };
  // Empty rectangles must draw nothing at any time. Every other case must clamp EdgeWidth to a
  // finite value of at least 0, clamp Columns and Rows to 1 through kMaxRandomCells, and clamp
  // Spread to at least 0.
  const Case cases[] = {
      {"empty rectangle: circle", circle, {10, 10, 10, 50}, 5, true},
      {"empty rectangle: box", box, {0, 0, 200, 0}, 5, true},
      {"edge width -1", circle, kRect, -1, false},
      {"edge width infinite", box, kRect, INFINITY, false},
      {"edge width NaN", circle, kRect, NAN, false},
      {"columns 0", random(0, 3, 10), kRect, 0, false},
      {"columns -5", random(-5, 3, 10), kRect, 0, false},
      {"rows 0", random(3, 0, 10), kRect, 0, false},
      {"columns 100000", random(100000, 100000, 10), kRect, 0, false},
      {"Spread -5", random(4, 4, -5), kRect, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TDrawFilter> f = c.make();
    f->Init(c.rect, 100, c.edge);
    // An empty rectangle also stays as the output rectangle, so there is nothing to draw into.
    f->OutputRect = c.rect.right > c.rect.left && c.rect.bottom > c.rect.top ? kRect : c.rect;
    EXPECT_TRUE(std::isfinite(f->EdgeWidth));
    EXPECT_GE(f->EdgeWidth, 0);
    if (auto* r = dynamic_cast<TRandomFilter*>(f.get())) {
      EXPECT_LE(r->Columns, TRandomFilter::kMaxRandomCells);
      EXPECT_GE(r->Columns, 1);
      EXPECT_LE(r->Rows, TRandomFilter::kMaxRandomCells);
      EXPECT_GE(r->Rows, 1);
      EXPECT_EQ(r->CellValues.size(), size_t(r->Columns));
      EXPECT_GE(r->Spread, 0);
    }
    for (float t : {0.0f, 50.0f, 100.0f}) {
      f->SetTime(t);
      controller->ForgetDrawn();
      f->Draw(controller.get());
      const auto tris = controller->AllTriangles();
      // No case draws at time 0. At time 100 every case except the empty rectangles must cover the
      // middle row at full opacity from the left side to the right.
      if (c.drawsNothing || t == 0) {
        EXPECT_TRUE(tris.empty()) << t;
      }
      for (const auto& tri : tris)
        for (const auto& v : tri.v) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.a));
      if (t == 100 && !c.drawsNothing) {
        for (float x : {0.5f, 100.0f, 199.5f}) EXPECT_EQ(OpacityAt(tris, x, 50), 255) << x;
      }
    }
  }
}

// At progress 0.25 the new slide still has 0.75 of the span to travel (150 of 200, or 75 of 100).
// The old slide's offset is 0.25 of the span in the opposite sign. Each tile must match its Begins
// with its Ends, and each move must copy at alpha 255 from within its own cell.
TEST_F(FilterTest, SlideAndPushMoveTheSlide) {
  controller->Bounds = kRect;
  const struct {
    int32_t direction;
    float dx, dy;        // at progress 0.25
    TVector2 oldOffset;  // push, at progress 0.25
  } cases[] = {{1, -150, 0, {50, 0}}, {2, 150, 0, {-50, 0}}, {3, 0, -75, {0, 25}}, {4, 0, 75, {0, -25}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    TPushFilter f(c.direction);
    EXPECT_EQ(f.MovesSlide, 1);
    f.Init(kRect, 100, 0);
    f.SetTime(25);
    EXPECT_EQ(f.GetOldSlideOffset(kRect), c.oldOffset);
    controller->ForgetDrawn();
    f.Draw(controller.get());
    int32_t moves = 0;
    for (TRecordingTile* tile : controller->Made) {
      EXPECT_EQ(tile->Begins, tile->Ends);
      for (const auto& m : tile->Moves) {
        ++moves;
        for (int32_t i = 0; i < 3; ++i) {
          EXPECT_FLOAT_EQ(m.destination[i].x, m.source[i].x + c.dx);
          EXPECT_FLOAT_EQ(m.destination[i].y, m.source[i].y + c.dy);
          EXPECT_EQ(m.source[i].a, 255);
          EXPECT_GE(m.source[i].x, tile->CellRect.left);
          EXPECT_LE(m.source[i].x, tile->CellRect.right);
        }
      }
    }
    EXPECT_EQ(moves, 8);  // two per cell of the 2 x 2 grid
  }
  // A slide at full time has no offset left, so every move keeps its x unchanged.
  TSlideFilter f(1);
  f.Init(kRect, 100, 0);
  f.SetTime(100);
  controller->ForgetDrawn();
  f.Draw(controller.get());
  for (TRecordingTile* tile : controller->Made)
    for (const auto& m : tile->Moves)
      for (int32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(m.destination[i].x, m.source[i].x);
}

// Drawing three kinds of filter with a null controller must simply return; getting to SUCCEED is
// the check.
TEST_F(FilterTest, NilControllerDrawsNothing) {
  TAlphaFilter a;
  THLines h(0.5f, 0.5f);
  TSlideFilter s(1);
  for (TDrawFilter* f : std::initializer_list<TDrawFilter*>{&a, &h, &s}) {
    f->Init(kRect, 10, 0);
    f->OutputRect = kRect;
    f->SetTime(5);
    f->Draw(nullptr);
  }
  SUCCEED();
}

}  // namespace
