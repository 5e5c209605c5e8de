// The generated-geometry transitions drawn into a recording tile grid.
#include "KavLib2/3DEngine/oxDrawFilter2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "KavLib2/3DEngine/EffTileTestSupport.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
const TRect kRect{0, 0, 200, 100};

TEST(GeneratedEffects, EaseInOutUnit) {
  const struct {
    float x, y;
  } cases[] = {{0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(EaseInOutUnit(c.x), c.y) << c.x;
}

class EffectGrid : public ::testing::Test {
 protected:
  void SetUp() override { grid = MakeRef<TRecordingController>(); grid->SetUniformGrid(kRect, 2, 2); }
  // The opacity the filter gives (x, y) at time t of 100 (-1: not drawn).
  std::vector<TRecordedTriangle> At(TDrawFilter& f, float t) {
    grid->ForgetDrawn();
    f.OutputRect = kRect;
    f.SetTime(t);
    f.Draw(grid.get());
    return grid->AllTriangles();
  }
  TRef<TRecordingController> grid;
};

float Area(const std::vector<TRecordedTriangle>& tris) {
  float a = 0;
  for (const auto& t : tris) a += std::fabs(SignedArea(t.v[0], t.v[1], t.v[2]));
  return a;
}

TEST_F(EffectGrid, ClockSweepsFromTwelveOClock) {
  const float edge = 10;
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "clockwise");
    TClockEffect clock(mirrored, 0.5f, 0.5f);
    clock.Init(kRect, 100, edge);
    EXPECT_TRUE(At(clock, 0).empty());
    const auto full = At(clock, 100);
    EXPECT_NEAR(Area(full), 200 * 100, 0.5f);
    for (float x = 1; x < 200; x += 13)
      for (float y = 1; y < 100; y += 11) EXPECT_EQ(OpacityAt(full, x, y), 255.0f);
    // A quarter: the upper-right quadrant (upper-left mirrored) away from the soft bands.
    const auto quarter = At(clock, 25);
    EXPECT_NEAR(Area(quarter), 200 * 100, 0.5f);  // the pieces tile the rectangle once
    for (float x = 2; x < 200; x += 7)
      for (float y = 2; y < 100; y += 7) {
        if (std::fabs(x - 100) < edge / 2 + 1 || std::fabs(y - 50) < edge / 2 + 1) continue;
        const bool right = mirrored ? x < 100 : x > 100;
        EXPECT_EQ(OpacityAt(quarter, x, y), right && y < 50 ? 255.0f : 0.0f) << x << "," << y;
      }
    // Across the hand the opacity falls linearly over the edge width.
    const float hand = mirrored ? 50.0f : 150.0f;
    EXPECT_NEAR(OpacityAt(quarter, hand, 50), 127.5f, 0.01f);
    EXPECT_NEAR(OpacityAt(quarter, hand, 50 - edge / 4), 191.25f, 0.01f);
    // Three quarters: all but the upper-left (upper-right mirrored) quadrant.
    const auto most = At(clock, 75);
    EXPECT_EQ(OpacityAt(most, mirrored ? 150.0f : 50.0f, 20), 0.0f);
    EXPECT_EQ(OpacityAt(most, mirrored ? 50.0f : 150.0f, 20), 255.0f);
    EXPECT_EQ(OpacityAt(most, 50, 80), 255.0f);
  }
}

// The soft bands at angles either side of pi, as the incoming slide's share: across the hand a
// linear fall from 255 half the edge width behind its line (the swept side) to 0 half the width
// ahead; across the 12 o'clock band at the top from 0 on its left edge to 255 on its right; at
// the bottom 0 on both until the hand passes 6 o'clock, then 255.
TEST_F(EffectGrid, ClockBandsCarryTheirRamps) {
  const float e = 12, cx = 100, cy = 50;
  const float offsets[] = {-0.5f, -0.25f, 0, 0.25f, 0.5f};  // in edge widths
  for (bool mirrored : {false, true})
    for (float turn : {1 / 6.0f, 1 / 3.0f, 2 / 3.0f, 5 / 6.0f}) {
      SCOPED_TRACE(std::string(mirrored ? "mirrored " : "") + std::to_string(turn));
      TClockEffect clock(mirrored, 0.5f, 0.5f);
      clock.Init(kRect, 100, e);
      const auto tris = At(clock, turn * 100);
      const auto at = [&](float x, float y) { return OpacityAt(tris, mirrored ? 200 - x : x, y); };
      const float a = 2 * kPi * turn;
      // 30 px out along the hand, stepping across it toward where it has not been yet.
      const float hx = cx + 30 * std::sin(a), hy = cy - 30 * std::cos(a);
      for (float s : offsets)
        EXPECT_NEAR(at(hx + s * e * std::cos(a), hy + s * e * std::sin(a)), 255 * (0.5f - s), 0.05f) << "hand " << s;
      for (float s : offsets) {
        EXPECT_NEAR(at(cx + s * e, 2), 255 * (0.5f + s), 0.05f) << "top " << s;
        EXPECT_EQ(at(cx + s * e, 98), turn > 0.5f ? 255.0f : 0.0f) << "bottom " << s;
      }
    }
}

TEST_F(EffectGrid, ArrowStaysFiniteOnDegenerateInput) {
  TArrow arrow(0, 100, 0, 200, 100, 50, 0);
  EXPECT_EQ(arrow.ArrowEdge, 0.001f);
  int32_t count = 0;
  arrow.SetCallback([&](const TEffVertex* t) {
    ++count;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(t[i].x) && std::isfinite(t[i].y) && std::isfinite(t[i].a));
  });
  for (float angle : {kPi, kPi - 1e-7f, kPi / 2, 2 * kPi - 1e-7f, 1e-7f, std::numeric_limits<float>::quiet_NaN()})
    arrow.Generate(angle);
  EXPECT_GT(count, 0);
  TArrow empty(0, 0, 0, 0, 0, 0, 5);
  count = 0;
  empty.Generate(1);
  EXPECT_EQ(count, 0);
}

// Each broom direction covers nothing at the start and all at the end, and never uncovers a
// point on the way; directions 9 .. 16 run 1 .. 8 backwards.
TEST_F(EffectGrid, BroomCoverageOnlyGrows) {
  for (int32_t direction = 1; direction <= 16; ++direction) {
    SCOPED_TRACE(direction);
    TBroomEffect broom(direction, 20);
    broom.Init(kRect, 100, 30);
    EXPECT_EQ(broom.Reversed, direction > 8);
    EXPECT_EQ(broom.BroomDirection, (direction - 1) % 8 + 1);
    std::vector<float> last;
    for (float t = 0; t <= 100; t += 10) {
      const auto tris = At(broom, t);
      std::vector<float> now;
      for (float x = 1; x < 200; x += 9)
        for (float y = 1; y < 100; y += 9) now.push_back(OpacityAt(tris, x, y));
      for (size_t i = 0; i < now.size(); ++i) {
        const bool reversed = direction > 8;
        if (t == 0) {
          ASSERT_NEAR(now[i], reversed ? 255 : 0, 1.5f) << i;
        }
        if (t == 100) {
          ASSERT_NEAR(now[i], reversed ? 0 : 255, 1.5f) << i;
        }
        if (!last.empty() && reversed) {
          ASSERT_LE(now[i], last[i] + 0.01f) << i << " at " << t;
        }
        if (!last.empty() && !reversed) {
          ASSERT_GE(now[i], last[i] - 0.01f) << i << " at " << t;
        }
      }
      last = now;
    }
  }
}

// Going back to a broom that wraps its angles after drawing one that does not draws the same.
TEST_F(EffectGrid, EachBroomKeepsItsOwnWrap) {
  TBroomEffect down(3, 20), up(1, 20);
  down.Init(kRect, 100, 30);
  up.Init(kRect, 100, 30);
  const auto first = At(down, 40);
  At(up, 40);
  const auto again = At(down, 40);
  ASSERT_EQ(first.size(), again.size());
  for (float x = 1; x < 200; x += 9)
    for (float y = 1; y < 100; y += 9) EXPECT_EQ(OpacityAt(first, x, y), OpacityAt(again, x, y));
  EXPECT_EQ(down.BroomGeometry->BroomWrap, 1);
  EXPECT_EQ(up.BroomGeometry->BroomWrap, 0);
}

TEST(GeneratedEffectsBroom, EmptyRectangleOrEdgeDrawsNothingOrHard) {
  InitBroomEaseTable();
  EXPECT_EQ(BroomEaseTable[0], 0);
  EXPECT_EQ(BroomEaseTable[127], 126);  // 127^2 shr 7
  EXPECT_EQ(BroomEaseTable[128], 255 - 126);
  EXPECT_EQ(BroomEaseTable[255], 255);
  auto empty = MakeBroom(1, TFloatRect{5, 5, 5, 5}, 0, 0);
  int32_t count = 0;
  empty->SetCallback([&](const TEffVertex*) { ++count; });
  empty->Generate(1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::isfinite(empty->EdgeAngle));
  auto hard = MakeBroom(2, TFloatRect{0, 0, 200, 100}, 10, 0);
  EXPECT_EQ(hard->EdgeAngle, 0.0f);
  EXPECT_EQ(hard->SampleOpacity(600, 600 * TBroom::kSampleStep), 255.0f);
  EXPECT_EQ(hard->SampleOpacity(599, 600 * TBroom::kSampleStep), 0.0f);
  EXPECT_EQ(MakeBroom(9, TFloatRect{0, 0, 10, 10}, 0, 1), nullptr);
}

std::vector<TRecordedDraw> DrawsAt(TRecordingController& grid, TDrawFilter& f, float t) {
  grid.ForgetDrawn();
  f.OutputRect = kRect;
  f.SetTime(t);
  f.Draw(&grid);
  return grid.AllDraws();
}

// Every cell is filled black before its part of the turned slide; the slide darkens from 255
// flat to 100 edge-on; directions 1 .. 4 never come in front of the screen.
TEST_F(EffectGrid, OverturnGreyDepthAndBlackFill) {
  for (int32_t direction = 1; direction <= 8; ++direction)
    for (bool eased : {false, true}) {
      SCOPED_TRACE(std::to_string(direction) + (eased ? " eased" : ""));
      TOverturnEffect turn((direction - 1) % 4 + 1, 0.6f, direction > 4, eased);
      turn.Init(kRect, 100, 0);
      EXPECT_EQ(turn.TurnDirection, direction);
      bool inFront = false;
      for (float t : {0.0f, 25.0f, 50.0f, 75.0f, 100.0f}) {
        const auto draws = DrawsAt(*grid, turn, t);
        ASSERT_EQ(draws.size(), 4u * 4u);  // per cell: two black, two slide triangles
        const float p = t / 100, angle = kPi * (eased ? EaseInOutUnit(p) : p);
        const auto grey = static_cast<uint32_t>(std::lround(100 + 155 * std::fabs(std::cos(angle))));
        for (size_t i = 0; i < draws.size(); ++i) {
          const TRecordedDraw& d = draws[i];
          ASSERT_EQ(d.Kind, i % 4 < 2 ? TRecordedDraw::Coloured : TRecordedDraw::Mapped);
          for (const auto& v : d.v) {
            if (d.Kind == TRecordedDraw::Coloured) {
              EXPECT_EQ(v.Color, 0xFF000000u);
              EXPECT_EQ(v.z, 0.0f);
              continue;
            }
            EXPECT_EQ(v.Color, 0xFF000000u | grey << 16 | grey << 8 | grey);
            if (direction <= 4) {
              EXPECT_GE(v.z, 0.0f);
            }
            inFront |= v.z < -0.5f;
            if (t == 0 || t == 100) {
              EXPECT_NEAR(v.x, v.u, 1e-3);  // flat: drawn where it is
              EXPECT_NEAR(v.y, v.v, 1e-3);
              EXPECT_NEAR(v.z, 0, 1e-3);
            }
          }
        }
      }
      EXPECT_EQ(inFront, direction > 4);
    }
  EXPECT_EQ(TOverturnEffect::TurnGrey(0), 255);
  EXPECT_EQ(TOverturnEffect::TurnGrey(kPi / 2), 100);
  EXPECT_EQ(TOverturnEffect::TurnGrey(kPi), 255);
  TOverturnEffect bad(9, 1, false, false);
  bad.Init(kRect, 100, 0);
  EXPECT_NE(EffAssertionOf([&] { DrawsAt(*grid, bad, 50); }), "");
}

// The first call of a frame fills the cells black, the second does not; SetTime starts the
// count again, so a frame drawn half does not swap the planes of the next.
TEST_F(EffectGrid, TwoSlidesCountCallsPerFrame) {
  TTwoSlidesEffect planes(3, 0.5f, 0.3f, 20);
  planes.Init(kRect, 100, 0);
  EXPECT_FLOAT_EQ(planes.PlaneTilt, 20 / 180.0f * kPi);
  const auto blackOf = [](const std::vector<TRecordedDraw>& draws) {
    size_t n = 0;
    for (const auto& d : draws) n += d.Kind == TRecordedDraw::Coloured;
    return n;
  };
  auto first = DrawsAt(*grid, planes, 20);
  EXPECT_EQ(blackOf(first), 8u);
  grid->ForgetDrawn();
  planes.Draw(grid.get());
  const auto second = grid->AllDraws();
  EXPECT_EQ(blackOf(second), 0u);
  // A half frame, then a new one: its first call fills black again and places the same plane.
  EXPECT_EQ(blackOf(DrawsAt(*grid, planes, 20)), 8u);
  const auto again = DrawsAt(*grid, planes, 20);
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < again.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(again[i].v[k].z, first[i].v[k].z);
  // At the start the second call draws its plane in place; at the end the second call too.
  for (float t : {0.0f, 100.0f}) {
    DrawsAt(*grid, planes, t);
    grid->ForgetDrawn();
    planes.Draw(grid.get());
    for (const auto& d : grid->AllDraws())
      for (const auto& v : d.v) {
        EXPECT_NEAR(v.x, v.u, 1e-3);
        EXPECT_NEAR(v.y, v.v, 1e-3);
        EXPECT_NEAR(v.z, 0, 1e-3);
      }
  }
}

// The reflection's grey is 192 y / bottom - 64 whatever the output rectangle's top: with a top
// of 0 it fades from 128 at the bottom edge to 0 at the 0.33 line; a letterboxed view (top above
// 0) keeps more of its reflection there, as the full view's rows at the same y do.
TEST(GeneratedEffectsTwoSlides, ReflectionGreyFollowsTheRowAndTheBottom) {
  const struct {
    float top, bottom, y;
    int grey;
  } cases[] = {{0, 100, 100, 128}, {0, 100, 50, 32}, {0, 100, 33, 0},  {0, 100, 10, 0},
               {50, 150, 150, 128}, {50, 150, 100, 64}, {50, 150, 83, 42}, {135, 945, 945, 128},
               {135, 945, 702, 79}, {0, 0, 0, 0},       {5, -5, 5, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TTwoSlidesEffect::ReflectionGrey(c.y, c.bottom), c.grey) << c.y << " in " << c.top << " .. " << c.bottom;
}

TEST_F(EffectGrid, RollDrawsFrontAndBackThroughTheRoller) {
  for (int32_t mode : {14, 15})
    for (int32_t variant = 1; variant <= 8; ++variant)
      for (bool coloured : {false, true}) {
        SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(variant) + (coloured ? " coloured" : ""));
        TRollEffect2 roll(mode, variant);
        roll.RollRadius = 15;
        roll.RollColoredBack = coloured;
        roll.RollColor = 0xFF8040C0u;
        roll.Init(kRect, 100, 0);
        EXPECT_EQ(roll.Reversed, variant > 4);
        EXPECT_EQ(roll.MovesSlide, 1);
        const auto draws = DrawsAt(*grid, roll, 50);
        ASSERT_TRUE(roll.RollGeometry);
        const float s = std::fabs(roll.RollGeometry->DirX), t = std::fabs(roll.RollGeometry->DirY);
        if (mode == 15) {
          EXPECT_EQ(s, 0.70710677f);
          EXPECT_EQ(t, 0.70710677f);
        } else {
          EXPECT_EQ(s + t, 1.0f);
        }
        size_t mapped = 0, plain = 0;
        for (const auto& d : draws) {
          (d.Kind == TRecordedDraw::Mapped ? mapped : plain)++;
          for (const auto& v : d.v) {
            if (d.Kind == TRecordedDraw::Mapped) {
              const TPoint3D want = roll.RollGeometry->MapPoint(v.u, v.v);
              EXPECT_EQ(v.x, want.x);
              EXPECT_EQ(v.y, want.y);
            } else {
              // The roll colour scaled by a shade of 50 .. 255.
              const uint32_t r = (v.Color >> 16) & 0xFF, g = (v.Color >> 8) & 0xFF, b = v.Color & 0xFF;
              EXPECT_EQ(v.Color >> 24, 0xFFu);
              EXPECT_LE(r, 0x80u);
              EXPECT_GE(r, 0x80u * 50 / 256);
              EXPECT_LE(g, 0x40u);
              EXPECT_LE(b, 0xC0u);
            }
          }
        }
        EXPECT_GT(mapped, 0u);
        EXPECT_EQ(plain > 0, coloured);
        // At the end of an unreversed roll (the start of a reversed one) the page lies flat.
        const auto flat = DrawsAt(*grid, roll, variant > 4 ? 0 : 100);
        for (const auto& d : flat) {
          ASSERT_EQ(d.Kind, TRecordedDraw::Mapped);
          for (const auto& v : d.v) {
            EXPECT_EQ(v.x, v.u);
            EXPECT_EQ(v.y, v.v);
            EXPECT_EQ(v.Color, 0xFFFFFFFFu);
          }
        }
      }
  EXPECT_EQ(TRollEffect2::RollerDirection(14, 1), 1);
  EXPECT_EQ(TRollEffect2::RollerDirection(14, 5), 2);
  EXPECT_EQ(TRollEffect2::RollerDirection(15, 8), 7);
  EXPECT_EQ(TRollEffect2::RollerDirection(15, 6), 6);
  EXPECT_EQ(TRollEffect2::RollerDirection(13, 1), 0);
  TRollEffect2 bad(16, 1);
  bad.Init(kRect, 100, 0);
  EXPECT_NE(EffAssertionOf([&] { DrawsAt(*grid, bad, 50); }), "");
}

// The depth factor and radius come from a project's record and may be absurd (a fuzzed record
// held a factor of 5e36 for a radius of 0.74 of the width): the lift is limited to what can be
// drawn, so every drawn point is finite, and a huge factor still lifts at least as far as a
// usual one.
TEST_F(EffectGrid, RollWithAbsurdDepthOrRadiusDrawsFinitePoints) {
  const auto lowest = [](const std::vector<TRecordedDraw>& draws) {
    float z = 0;
    for (const auto& d : draws)
      for (const auto& v : d.v) z = std::min(z, v.z);
    return z;
  };
  for (float depth : {5.176596e36f, std::numeric_limits<float>::max(), 1e6f})
    for (int32_t radius : {148, std::numeric_limits<int32_t>::max()})
      for (int32_t mode : {14, 15})
        for (int32_t variant : {1, 2, 3, 4, 6, 8})
          for (bool coloured : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + " r " + std::to_string(radius) + " " + std::to_string(mode) + "/" +
                         std::to_string(variant) + (coloured ? " coloured" : ""));
            TRollEffect2 roll(mode, variant);
            roll.RollRadius = radius;
            roll.RollStripMode = 1;
            roll.RollParam = depth;
            roll.RollColoredBack = coloured;
            roll.Init(kRect, 100, 0);
            for (float t : {0.0f, 10.0f, 50.0f, 90.0f, 100.0f})
              for (const auto& d : DrawsAt(*grid, roll, t))
                for (const auto& v : d.v) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << t;
          }
  const auto lift = [&](float depth) {
    TRollEffect2 roll(14, 1);
    roll.RollRadius = 15;
    roll.RollStripMode = 1;
    roll.RollParam = depth;
    roll.Init(kRect, 100, 0);
    return lowest(DrawsAt(*grid, roll, 50));
  };
  EXPECT_LT(lift(2), lift(1));  // toward the viewer is negative
  EXPECT_LE(lift(1e30f), lift(2));
}

// A width from a project float that is infinite or not a number still gives finite geometry
// (with the pivot some 2^31 pixels away the picture lies inside one sample of the sweep: the
// broom becomes a cut at the end).
TEST_F(EffectGrid, BroomWidthFromAnyFloatStaysFinite) {
  for (float width : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 3e9f}) {
    TBroomEffect broom(6, width);
    broom.Init(kRect, 100, 30);
    const auto tris = At(broom, 50);
    EXPECT_EQ(tris.empty(), !std::isnan(width)) << width;
    for (const auto& t : tris)
      for (const auto& v : t.v) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.a)) << width;
    EXPECT_EQ(broom.BroomGeometry->Width, std::isnan(width) ? 0
                                          : width > 0       ? std::numeric_limits<int32_t>::max()
                                                            : std::numeric_limits<int32_t>::min());
  }
}

TEST_F(EffectGrid, EmptyRectanglesDrawNothing) {
  TClockEffect clock(false, 0.5f, 0.5f);
  clock.Init(TRect{5, 5, 5, 50}, 100, 10);
  TBroomEffect broom(2, 10);
  broom.Init(TRect{5, 5, 50, 5}, 100, 10);
  for (TDrawFilter* f : {static_cast<TDrawFilter*>(&clock), static_cast<TDrawFilter*>(&broom)}) {
    grid->ForgetDrawn();
    f->SetTime(50);
    f->Draw(grid.get());
    EXPECT_TRUE(grid->AllTriangles().empty());
  }
  TRollEffect2 roll(14, 1);
  roll.Init(kRect, 100, 0);
  grid->Bounds = TRect{0, 0, 0, 0};
  roll.SetTime(50);
  roll.Draw(grid.get());
  EXPECT_TRUE(grid->AllDraws().empty());
}

}  // namespace
