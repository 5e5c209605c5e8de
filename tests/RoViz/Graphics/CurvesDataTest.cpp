/*
 * Checks TCurvesData, which holds a 256-entry lookup table built from a contour's control points.
 * The tests cover loading the table from the big-endian layout that Curve writes, the refusals
 * that reset it to the identity, and the ten presets, measured against a spline evaluated here
 * point by point. They also cover the preset byte strings and the counted-text, byte-swap and
 * clamp helpers. Load is the only path into LoadFromStream here, and IsIdentity and ReferenceTable
 * are the two measures the tables are held to.
 */
#include "RoViz/Graphics/CurvesData.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/oxStream.h"

namespace {

// Writes the stream layout: a 16-bit big-endian count, then X and Y of each point as 16-bit
// big-endian values. A count other than -1 replaces the real one, so a test can make it disagree
// with the points. Example: {{0,0},{255,255}} gives 00 02 00 00 00 00 00 FF 00 FF.
std::string Curve(const std::vector<TContourPoint>& points, int32_t count = -1) {
  std::string s;
  const int32_t n = count < 0 ? int32_t(points.size()) : count;
  s += char(n >> 8), s += char(n & 0xFF);
  for (const TContourPoint& p : points) {
    s += char(p.X >> 8), s += char(p.X & 0xFF), s += char(p.Y >> 8), s += char(p.Y & 0xFF);
  }
  return s;
}

bool Load(TCurvesData& c, const std::string& bytes) {
  TRef<TStringStream> stream = MakeRef<TStringStream>(bytes);
  return c.LoadFromStream(stream.get());
}

bool IsIdentity(const TCurvesData& c) {
  for (int i = 0; i < 256; ++i)
    if (c.Table[size_t(i)] != i) return false;
  return true;
}

// The table evaluated point by point (no forward differences), in double precision.
std::array<int, 256> ReferenceTable(const std::vector<TContourPoint>& p) {
  std::array<int, 256> t{};
  const int n = int(p.size());
  for (int i = 0; i + 1 < n; ++i) {
    // The four points of a Catmull-Rom segment from p[i] to p[i+1]; the first or last point is
    // repeated where a neighbour would fall outside the list.
    const TContourPoint q[4] = {p[size_t(std::max(i - 1, 0))], p[size_t(i)], p[size_t(i + 1)], p[size_t(std::min(i + 2, n - 1))]};
    // Takes 1001 samples per segment, both ends included; a later sample that lands on the same
    // rounded X overwrites an earlier one.
    for (int s = 0; s <= 1000; ++s) {
      const double u = s / 1000.0;
      auto at = [&](double a, double b, double c, double d) {
        // At u = 0 this gives b and at u = 1 it gives c, so each segment runs through its two
        // middle points.
        return 0.5 * ((2 * b) + (-a + c) * u + (2 * a - 5 * b + 4 * c - d) * u * u + (-a + 3 * b - 3 * c + d) * u * u * u);
      };
      const double x = at(q[0].X, q[1].X, q[2].X, q[3].X), y = at(q[0].Y, q[1].Y, q[2].Y, q[3].Y);
      t[size_t(std::clamp(int(std::nearbyint(x)), 0, 255))] = std::clamp(int(std::nearbyint(y)), 0, 255);
    }
  }
  // Outside the first and last X the table stays flat at their Y.
  for (int x = 0; x < p.front().X; ++x) t[size_t(x)] = p.front().Y;
  for (int x = p.back().X; x < 256; ++x) t[size_t(x)] = p.back().Y;
  // Each control point is written last, so its own entry holds its Y exactly whatever the samples
  // rounded to.
  for (const TContourPoint& c : p) t[size_t(c.X)] = c.Y;
  return t;
}

TEST(CurvesData, TwoEndPointsGiveTheIdentity) {
  TCurvesData c;
  EXPECT_TRUE(IsIdentity(c));
  EXPECT_TRUE(Load(c, Curve({{0, 0}, {255, 255}})));
  EXPECT_TRUE(IsIdentity(c));
  c.SetPreset(0);
  EXPECT_EQ(c.Name, "Linear");
  EXPECT_TRUE(IsIdentity(c));
}

TEST(CurvesData, BadStreamsLeaveTheIdentity) {
  const std::vector<TContourPoint> three = {{0, 0}, {128, 255}, {255, 0}};
  const std::string cases[] = {
      Curve({{0, 0}}, 1),                        // count 1
      Curve(three, 256),                         // count 256
      Curve(three).substr(0, 9),                 // ends inside the last point
      Curve({{0, 0}, {300, 4}, {255, 255}}),     // a middle point out of range
      Curve({{0, 0}, {255, 256}}),               // the last point out of range
      "",
  };
  // Every case is refused, and the refusal resets the table to the identity and empties Middle,
  // even though SetPreset(1) had filled both.
  for (const std::string& bytes : cases) {
    TCurvesData c;
    c.SetPreset(1);  // not the identity
    ASSERT_FALSE(IsIdentity(c));
    EXPECT_FALSE(Load(c, bytes));
    EXPECT_TRUE(IsIdentity(c));
    EXPECT_TRUE(c.Middle.empty());
  }
}

// With three points at X 100, only the first (Y 50) counts, so the table matches a curve that has
// just that point.
TEST(CurvesData, RepeatedMiddleXKeepsTheFirst) {
  TCurvesData repeated, single;
  ASSERT_TRUE(Load(repeated, Curve({{0, 0}, {100, 50}, {100, 200}, {100, 7}, {255, 255}})));
  ASSERT_TRUE(Load(single, Curve({{0, 0}, {100, 50}, {255, 255}})));
  EXPECT_EQ(repeated.Table, single.Table);
  EXPECT_EQ(repeated.Table[100], 50);
}

TEST(CurvesData, PresetsHitTheirControlPointsAndFollowTheSpline) {
  const char* names[] = {"Linear", "Cone", "Cone - Inverted", "Cove - Deep", "Cove - Shallow",
                         "Gaussian", "Half Round", "Ring", "Ring - Double", "Tooth"};
  // Every control point must be hit exactly, and every other entry may differ from the
  // double-precision reference by at most 1.
  for (int32_t i = 0; i < kContourPresetCount; ++i) {
    TCurvesData c;
    c.SetPreset(i);
    EXPECT_EQ(c.Name, names[i]);
    EXPECT_EQ(c.PresetIndex, i);
    std::vector<TContourPoint> points{c.First};
    points.insert(points.end(), c.Middle.begin(), c.Middle.end());
    points.push_back(c.Last);
    for (const TContourPoint& p : points) EXPECT_EQ(c.Table[size_t(p.X)], p.Y) << names[i] << " x " << p.X;
    const std::array<int, 256> want = ReferenceTable(points);
    for (int x = 0; x < 256; ++x) EXPECT_NEAR(c.Table[size_t(x)], want[size_t(x)], 1) << names[i] << " x " << x;
  }
  TCurvesData deep;
  deep.SetPreset(3);
  // Spot values of preset 3: its table starts at 63, and X 200 already reaches 255.
  EXPECT_EQ(deep.Table[0], 63);
  EXPECT_EQ(deep.Table[200], 255);
}

TEST(CurvesData, PresetByteStrings) {
  // 22 bytes (4 + 4 + 2 + 12): a length field, the name, a count and three points. The length is
  // passed explicitly because the string holds zero bytes.
  const std::string cone("\x04\0\0\0Cone\0\x03\0\0\0\0\0\x80\0\xff\0\xff\0\0", 4 + 4 + 2 + 12);
  EXPECT_EQ(ContourPresetBytes(1), cone);
  EXPECT_EQ(ContourPresetBytes(10), "");
  TCurvesData c;
  c.SetPreset(5);
  const auto gaussian = c.Table;
  // An index past the last preset sets PresetIndex to -1 and Name to empty but keeps the previous
  // table.
  c.SetPreset(10);
  EXPECT_EQ(c.PresetIndex, -1);
  EXPECT_EQ(c.Name, "");
  EXPECT_EQ(c.Table, gaussian);
}

TEST(CurvesData, CountedText) {
  // The text's 4-byte count is little-endian, unlike the curve's 16-bit values: 02 00 00 00 is 2.
  struct Case {
    std::string bytes;
    bool ok;
    std::string text;
  } cases[] = {{std::string("\0\0\0\0", 4), true, ""},
               {std::string("\x02\0\0\0ab", 6), true, "ab"},
               {std::string("\x40\x42\x0f\0", 4), false, ""},  // 1,000,000
               {std::string("\xff\xff\xff\xff", 4), false, ""},
               {std::string("\x05\0\0\0ab", 6), false, ""}};
  for (const Case& c : cases) {
    TRef<TStringStream> stream = MakeRef<TStringStream>(c.bytes);
    // Starts as "old" so that each refusal shows the text is cleared to empty rather than left as
    // it was.
    std::string text = "old";
    EXPECT_EQ(ReadCountedText(stream.get(), text), c.ok);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(ClampByte(-3), 0);
  EXPECT_EQ(ClampByte(300), 255);
}

}  // namespace
