// The page-roll geometry: where page points are drawn, the strip walk, start and end positions.
#include "KavLib2/3DEngine/RollTriangles3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/EffTileTestSupport.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
const TFloatRect kPage{10, 20, 210, 120};  // 200 x 100

struct TStrip {
  TEffVertex v[3];
  bool back;
};

TRef<TRoller3> Roller(int32_t direction, uint8_t mode, float f = 1, float r = 10, float angle = kPi,
                      const TFloatRect& page = kPage) {
  auto roller = MakeRef<TRoller3>(direction, page, mode, f);
  roller->SetRadius(r);
  roller->SetRollAngle(angle);
  roller->SetStripWidth(3);
  return roller;
}

std::vector<TStrip> Walk(TRoller3& roller, float position) {
  std::vector<TStrip> out;
  roller.SetCallback([&](const TEffVertex* t, bool back) { out.push_back({{t[0], t[1], t[2]}, back}); });
  roller.SetPosition(position);
  return out;
}

// Mode 0 along an axis: before the roll line nothing moves; 2r past it a point lies on the
// cylinder at R + g r sin 2; beyond r c (cap pi) it lies folded back flat at R - g (d - pi r).
TEST(Roller, WindingAlongEachAxis) {
  struct Case {
    int32_t direction;
    bool alongX;
    float g;
  } const cases[] = {{1, true, 1}, {2, true, -1}, {3, false, -1}, {4, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    auto roller = Roller(c.direction, 0);
    const float R = c.alongX ? 110.0f : 70.0f, r = 10;
    roller->SetPosition(R);
    const auto at = [&](float d) {
      const float u = R + c.g * d;
      const TPoint3D p = c.alongX ? roller->MapPoint(u, 50) : roller->MapPoint(100, u);
      EXPECT_EQ(p.z, 0.0f);
      EXPECT_EQ(c.alongX ? p.y : p.x, c.alongX ? 50.0f : 100.0f);  // the other coordinate is kept
      return c.alongX ? p.x : p.y;
    };
    EXPECT_EQ(at(-15), R - c.g * 15);
    EXPECT_EQ(at(0), R);
    EXPECT_NEAR(at(2 * r), R + c.g * r * std::sin(2.0f), 1e-3);
    EXPECT_NEAR(at(45), R - c.g * (45 - kPi * r), 1e-3);
  }
}

TEST(Roller, ModeZeroHasNoDepthAnywhere) {
  for (int32_t direction = 1; direction <= 8; ++direction) {
    auto roller = Roller(direction, 0);
    roller->SetPosition((roller->StartPosition() + roller->EndPosition()) / 2);
    for (float x = kPage.left; x <= kPage.right; x += 10)
      for (float y = kPage.top; y <= kPage.bottom; y += 10) ASSERT_EQ(roller->MapPoint(x, y).z, 0.0f) << direction;
  }
}

// The winding of mode 1 by hand: where a point d past base goes and how high it is lifted.
void Wound(float d, float r, float c, float f, float& along, float& z) {
  const float a = std::min(d / r, c);
  along = r * std::sin(a) + std::cos(a) * (d - a * r);
  z = -(1 - std::cos(a)) * r * f;
}

// A turned point keeps its distance from the pivot edge and has turned about it by e / r
// (theta = phi + e / r), up to the screen plane beyond the edge (theta = pi) where the roller
// stops it: (w, z) before the turn, (w', z') after, both measured past the edge.
void ExpectTurned(float w, float z, float wTurned, float zTurned, float f, float turn) {
  const float rho = std::hypot(w, z / f);
  EXPECT_NEAR(std::hypot(wTurned, zTurned / f), rho, 1e-3);  // distance from the edge kept
  const float theta = std::min(std::atan2(-z / f, w) + turn, kPi);
  EXPECT_NEAR(wTurned, rho * std::cos(theta), 1e-3);
  EXPECT_NEAR(zTurned, -rho * std::sin(theta) * f, 1e-3);
}

// Mode 1 past the start edge winds from R with depth; before it (e > 0) the wound page turns
// about the start edge by e / r, keeping each point's distance from that edge, axis-aligned and
// diagonally. Turned far enough, the part folded back flat stops in the screen plane beyond the
// edge instead of swinging behind it (where the perspective would show it inside the picture
// although the page is wound away).
TEST(Roller, ModeOneLiftsAndTurnsAboutTheStartEdge) {
  const float r = 10, f = 2, c = kPi;
  struct Case {
    int32_t direction;
    float su, g;
    bool alongX;
  } const cases[] = {{1, 10, 1, true}, {2, 210, -1, true}, {3, 120, -1, false}, {4, 20, 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.direction);
    auto roller = Roller(k.direction, 1, f, r, c);
    const auto map = [&](float d) {
      const float u = k.su + k.g * d;
      return k.alongX ? roller->MapPoint(u, 60) : roller->MapPoint(100, u);
    };
    const auto alongOf = [&](const TPoint3D& p) { return ((k.alongX ? p.x : p.y) - k.su) * k.g; };
    // Past the start edge (e < 0): base R.
    roller->SetPosition(k.su + k.g * 40);
    float along, z;
    Wound(15, r, c, f, along, z);
    TPoint3D p = map(55);
    EXPECT_NEAR(alongOf(p), 40 + along, 1e-3);
    EXPECT_NEAR(p.z, z, 1e-3);
    EXPECT_EQ(map(39), (k.alongX ? TPoint3D{k.su + k.g * 39, 60, 0} : TPoint3D{100, k.su + k.g * 39, 0}));
    // Before the start edge: turned about it.
    for (float e : {6.0f, 15.0f}) {
      roller->SetPosition(k.su - k.g * e);
      for (float d : {3.0f, 12.0f, 25.0f, 60.0f}) {
        SCOPED_TRACE(testing::Message() << "e " << e << " d " << d);
        Wound(d, r, c, f, along, z);
        p = map(d);
        ExpectTurned(along, z, alongOf(p), p.z, f, e / r);
      }
      EXPECT_EQ(alongOf(map(0)), 0.0f);  // the start edge stays
      for (float d = 0; d <= 200; d += 5) EXPECT_LE(map(d).z, 1e-4f) << d;  // never behind the screen
    }
  }
  // Diagonally the page turns about S' (the start corner's level on the diagonal through E) the
  // same way: in the diagonal's own frame the distance is kept and the angle grows by e / r, and
  // the drawn point is that point moved across by the offset n again.
  for (int32_t direction = 5; direction <= 8; ++direction) {
    SCOPED_TRACE(direction);
    auto roller = Roller(direction, 1, f, r, c);
    const float gx = roller->DirX, sgx = gx < 0 ? -1.0f : 1.0f, sgy = roller->DirY < 0 ? -1.0f : 1.0f;
    const float sx = roller->StartX, sy = roller->StartY, ex = roller->EndX, ey = roller->EndY;
    const float level = sx - sgx * (roller->ExtentH - roller->ExtentW) / 2;  // S'
    for (float e : {6.0f, 15.0f}) {
      roller->SetPosition(level - gx * e);
      for (const auto& [dx, dy] : {std::pair{5.0f, 2.0f}, {20.0f, 10.0f}, {50.0f, 20.0f}, {100.0f, 60.0f}}) {
        SCOPED_TRACE(testing::Message() << "e " << e << " at " << dx << ", " << dy);
        const float x = sx + sgx * dx, y = sy + sgy * dy;
        const float m = (std::fabs(x - ex) + std::fabs(y - ey)) / 2, n = (std::fabs(x - ex) - std::fabs(y - ey)) / 2;
        const float d = (ex - sgx * m - level) / gx;
        ASSERT_GT(d, 0);
        float along, z;
        Wound(d, r, c, f, along, z);
        const TPoint3D p = roller->MapPoint(x, y);
        const float u = p.x + sgx * n;  // the turned point on the diagonal through E
        EXPECT_NEAR(p.y, ey - std::fabs(ex - u) * sgy + sgy * n, 1e-3);
        ExpectTurned(along, z, (u - level) / gx, p.z, f, e / r);
      }
    }
  }
}

// Start and end positions per direction and mode; at the start every page point is wound away
// from its place, at the end the page lies flat.
TEST(Roller, StartAndEndPositions) {
  const float r = 10;
  struct Case {
    int32_t direction;
    float start0, start1, end;
  };
  const float h = (100.0f - 200.0f) / 2;  // (H - W) / 2
  const Case cases[] = {
      {1, 10 - r, 10 - r * kPi / 2, 210},
      {2, 210 + r, 210 + r * kPi / 2, 10},
      {3, 120 + r, 120 + r * kPi / 2, 20},
      {4, 20 - r, 20 - r * kPi / 2, 120},
      {5, 10 - (h + r / 1.41421356f), 10 - (h + r * kPi / 2 / 1.41421356f), 210},
      {6, 10 - (h + r / 1.41421356f), 10 - (h + r * kPi / 2 / 1.41421356f), 210},
      {7, 210 + (h + r / 1.41421356f), 210 + (h + r * kPi / 2 / 1.41421356f), 10},
      {8, 210 + (h + r / 1.41421356f), 210 + (h + r * kPi / 2 / 1.41421356f), 10},
  };
  for (const Case& c : cases) {
    for (uint8_t mode : {0, 1}) {
      SCOPED_TRACE("direction " + std::to_string(c.direction) + " mode " + std::to_string(mode));
      auto roller = Roller(c.direction, mode);
      EXPECT_NEAR(roller->StartPosition(), mode ? c.start1 : c.start0, 1e-3);
      EXPECT_EQ(roller->EndPosition(), c.end);
      roller->SetPosition(roller->EndPosition());
      for (float x = kPage.left; x <= kPage.right; x += 25)
        for (float y = kPage.top; y <= kPage.bottom; y += 25) {
          const TPoint3D p = roller->MapPoint(x, y);
          EXPECT_NEAR(p.x, x, 1e-3);
          EXPECT_NEAR(p.y, y, 1e-3);
          EXPECT_EQ(p.z, 0.0f);
        }
      roller->SetPosition(roller->StartPosition());
      for (float x = kPage.left + 1; x <= kPage.right; x += 25)
        for (float y = kPage.top + 1; y <= kPage.bottom; y += 25) {
          const TPoint3D p = roller->MapPoint(x, y);
          EXPECT_GT(std::fabs(p.x - x) + std::fabs(p.y - y) + std::fabs(p.z), 0.5f) << x << "," << y;
        }
    }
  }
}

float StripArea(const std::vector<TStrip>& strips, bool back) {
  float area = 0;
  for (const TStrip& s : strips)
    if (s.back == back) area += std::fabs(SignedArea(s.v[0], s.v[1], s.v[2]));
  return area;
}

// The strips tile the page: front plus back area is the page's, with no triangle turned over
// the others, at every stage of the roll, in every direction and mode.
TEST(Roller, StripsCoverThePageOnce) {
  for (int32_t direction = 1; direction <= 8; ++direction)
    for (uint8_t mode : {0, 1}) {
      auto roller = Roller(direction, mode, 0.5f);
      const float s = roller->StartPosition(), e = roller->EndPosition();
      for (float t : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
        SCOPED_TRACE("direction " + std::to_string(direction) + " mode " + std::to_string(mode) + " at " +
                     std::to_string(t));
        const auto strips = Walk(*roller, s + (e - s) * t);
        ASSERT_FALSE(strips.empty());
        EXPECT_NEAR(StripArea(strips, false) + StripArea(strips, true), 200.0f * 100.0f, 0.5f);
        float signedSum = 0;
        for (const TStrip& st : strips) signedSum += SignedArea(st.v[0], st.v[1], st.v[2]);
        EXPECT_NEAR(std::fabs(signedSum), 200.0f * 100.0f, 0.5f);  // one winding for all
        if (t == 0.5f) {
          EXPECT_GT(StripArea(strips, false), 0);
          EXPECT_GT(StripArea(strips, true), 0);
        }
      }
    }
}

// A diagonal walk over a 200 x 100 page snaps strip borders at S.x + 50 and S.x + 100 and ends
// at S.x + 150 (levels measured along the 45-degree lines through S).
TEST(Roller, DiagonalWalkSnapsAtTheCornerLevels) {
  auto roller = Roller(5, 0, 1, 10, kPi, TFloatRect{0, 0, 200, 100});
  EXPECT_EQ(roller->StartX, 0.0f);  // direction 5 starts top-left
  EXPECT_EQ(roller->StartY, 0.0f);
  const auto strips = Walk(*roller, roller->StartPosition());
  std::set<float> levels;
  for (const TStrip& s : strips) {
    float low = 1e9f, high = -1e9f;
    for (const TEffVertex& v : s.v) {
      const float level = std::round((v.x + v.y) / 2 * 1000) / 1000;
      levels.insert(level);
      low = std::min(low, level);
      high = std::max(high, level);
    }
    for (float corner : {50.0f, 100.0f}) EXPECT_FALSE(low < corner && corner < high) << low << ".." << high;
  }
  EXPECT_TRUE(levels.count(50.0f));
  EXPECT_TRUE(levels.count(100.0f));
  EXPECT_EQ(*levels.rbegin(), 150.0f);
  // Shades run from 255 (flat) down toward 50 where the page is wound.
  float low = 255;
  for (const TStrip& s : strips)
    for (const TEffVertex& v : s.v) {
      EXPECT_GE(v.a, 50.0f);
      EXPECT_LE(v.a, 255.0f);
      low = std::min(low, v.a);
    }
  EXPECT_LT(low, 60.0f);
}

TEST(Roller, DirectionsStartFromTheirEdge) {
  struct Case {
    int32_t direction;
    float dx, dy, sx, sy;
  } const cases[] = {{1, 1, 0, 10, 20}, {2, -1, 0, 210, 20}, {3, 0, -1, 10, 120}, {4, 0, 1, 10, 20},
                     {5, 0.70710677f, 0.70710677f, 10, 20}, {6, 0.70710677f, -0.70710677f, 10, 120},
                     {7, -0.70710677f, 0.70710677f, 210, 20}, {8, -0.70710677f, -0.70710677f, 210, 120}};
  for (const Case& c : cases) {
    auto roller = Roller(c.direction, 0);
    EXPECT_EQ(roller->DirX, c.dx) << c.direction;
    EXPECT_EQ(roller->DirY, c.dy) << c.direction;
    EXPECT_EQ(roller->StartX, c.sx) << c.direction;
    EXPECT_EQ(roller->StartY, c.sy) << c.direction;
  }
  EXPECT_NE(EffAssertionOf([] { MakeRef<TRoller3>(9, kPage, 0, 1); }), "");
}

TEST(Roller, CellsAreVisitedFromTheLeadingEdge) {
  const auto order = [](int32_t direction) {
    std::vector<std::pair<int32_t, int32_t>> cells;
    Roller(direction, 0)->ForEachCell(2, 3, [&](int32_t c, int32_t r) { cells.emplace_back(c, r); });
    return cells;
  };
  using P = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(order(1), (P{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(order(2), (P{{1, 0}, {1, 1}, {1, 2}, {0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(order(8), (P{{1, 2}, {1, 1}, {1, 0}, {0, 2}, {0, 1}, {0, 0}}));
}

TEST(Roller, SilhouetteAndItsLimits) {
  // D < 0: pi / 2.
  EXPECT_FLOAT_EQ(TRoller3::Silhouette(0, 5, 10), kPi / 2);
  // An ordinary crossing: the smaller of the two root angles.
  const float u = 30, h = 8, r = 10;
  const double D = u * u - 2 * h * (r - h / 2);
  const double t1 = (-u + std::sqrt(D)) / (2 * r - h), t2 = (-u - std::sqrt(D)) / (2 * r - h);
  const double want = std::min(std::numbers::pi - 2 * std::atan(1 / t1), std::numbers::pi - 2 * std::atan(1 / t2));
  EXPECT_NEAR(TRoller3::Silhouette(u, h, r), want, 1e-5);
  // 2r = h takes the limit from either side.
  for (float uu : {-30.0f, 12.0f, 30.0f}) {
    const float at = TRoller3::Silhouette(uu, 20, 10);
    EXPECT_TRUE(std::isfinite(at));
    EXPECT_NEAR(at, TRoller3::Silhouette(uu, 20.001f, 10), 1e-3) << uu;
    EXPECT_NEAR(at, TRoller3::Silhouette(uu, 19.999f, 10), 1e-3) << uu;
  }
  EXPECT_FLOAT_EQ(TRoller3::Silhouette(0, 20, 10), kPi / 2);
  // A huge height (a depth factor tending to 0) tends to pi / 2.
  EXPECT_NEAR(TRoller3::Silhouette(30, 1e7f, 10), kPi / 2, 1e-3);
}

// A depth factor of 0, not finite or negative gives no NaN anywhere: not in the walk, not in
// the mapped points.
TEST(Roller, UnusableDepthFactorsStayFinite) {
  for (float f : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    for (int32_t direction : {1, 3, 5, 8}) {
      auto roller = Roller(direction, 1, f);
      const float s = roller->StartPosition(), e = roller->EndPosition();
      for (float t : {0.0f, 0.3f, 0.7f}) {
        const auto strips = Walk(*roller, s + (e - s) * t);
        for (const TStrip& st : strips)
          for (const TEffVertex& v : st.v) {
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.a)) << f;
            const TPoint3D p = roller->MapPoint(v.x, v.y);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << f;
            ASSERT_EQ(p.z, 0.0f) << f;  // no depth without a usable factor
          }
      }
    }
  // A position that is not a number walks from the start.
  auto roller = Roller(1, 0);
  EXPECT_FALSE(Walk(*roller, std::numeric_limits<float>::quiet_NaN()).empty());
  EXPECT_EQ(roller->Position, roller->StartPosition());
}

}  // namespace
