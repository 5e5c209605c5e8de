#include "RoViz/VectorGraphics/oxPathData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<TPathPoint> Points(const TPath& path) {
  std::vector<TPathPoint> points;
  for (int32_t i = 0; i < path.Count(); ++i) points.push_back(path[i]);
  return points;
}

std::vector<TFloatPoint> FlattenCubic(TFloatPoint p0, TFloatPoint p1, TFloatPoint p2, TFloatPoint p3,
                                      int32_t depth = 32) {
  std::vector<TFloatPoint> out;
  TBezierCurve curve;
  curve.P0 = p0;
  curve.P1 = p1;
  curve.P2 = p2;
  curve.P3 = p3;
  curve.Emit = [](void* data, const TFloatPoint& p) { static_cast<std::vector<TFloatPoint>*>(data)->push_back(p); };
  curve.EmitData = &out;
  curve.IsFlat = &ChordShorterThanTwoPixels;
  FlattenCubicBezier(curve, p0, p3, depth, 0.0, 1.0);
  return out;
}

}  // namespace

TEST(SvgPath, ParsesCommandsIntoPointsWithDescendingCommands) {
  struct Case {
    const char16_t* text;
    std::vector<TPathPoint> points;
  } cases[] = {
      {u"M 0 0 L 10 0 L 10 10 Z", {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"M0,0 C 1,1 2,2 3,3", {{0, 0, 0}, {1, 1, 3}, {2, 2, 2}, {3, 3, 1}}},
      {u"M1 2 3 4", {{1, 2, 0}, {3, 4, 0}}},  // extra pairs after a move are moves
      {u"m1 1 l2 0 2 0", {{1, 1, 0}, {3, 1, 1}, {5, 1, 1}}},  // each repeat is relative to the last
      {u"M1 1 H5 v2 h-1 V0", {{1, 1, 0}, {5, 1, 1}, {5, 3, 1}, {4, 3, 1}, {4, 0, 1}}},
      {u"M0 0 Q1 2 3 0 T6 0", {{0, 0, 0}, {1, 2, 2}, {3, 0, 1}, {5, -2, 2}, {6, 0, 1}}},
      // After a line the smooth curve reflects the line's start.
      {u"M0 0 L2 2 S5 5 6 6", {{0, 0, 0}, {2, 2, 1}, {4, 4, 3}, {5, 5, 2}, {6, 6, 1}}},
      {u"M0 0 Z m1 1 l1 0", {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}}},  // a close returns to the start
      {u"M1e1,.5 L+2 -3E0", {{10, 0.5f, 0}, {2, -3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    TPath path;
    EXPECT_EQ(ParseSvgPathData(c.text, path), 0);
    EXPECT_EQ(Points(path), c.points);
  }
}

TEST(SvgPath, ErrorsGiveTheirPositionAndAnEmptyPath) {
  struct Case {
    const char16_t* text;
    int32_t position;
  } cases[] = {
      {u"L 1 1", 1},             // no move first
      {u"M 0 0 Z L 1 1", 9},     // only a move after a close
      {u"M 0 0 S 1 1 2 2", 7},   // smooth curve after a move
      {u"M 0 0 10-5", 7},        // "10-5" is one number, and not a valid one
      {u"M 0 0 Z 5 5", 9},       // a close never repeats
      {u"5 5", 1},               // a number before any command
      {u"M 0 0 L 1", 10},        // a pair cut short
      {u"M 0 0 X 1 1", 7},       // not a command
      {u"M 0 1e999", 5},         // out of range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    TPath path;
    EXPECT_EQ(ParseSvgPathData(c.text, path), c.position);
    ParseSvgPath(c.text, path);
    EXPECT_EQ(path.Count(), 0);
  }
  TPath path;
  ParseSvgPath(u"  \t ", path);
  EXPECT_EQ(path.Count(), 0);
}

TEST(Bezier, ValuesAtTheEndsAndMiddle) {
  EXPECT_FLOAT_EQ(QuadBezierValue(0, 1, 5, 9), 1);
  EXPECT_FLOAT_EQ(QuadBezierValue(1, 1, 5, 9), 9);
  EXPECT_FLOAT_EQ(QuadBezierValue(0.5f, 0, 4, 0), 2);
  EXPECT_FLOAT_EQ(CubicBezierValue(0.5f, 0, 8, 8, 0), 6);
  EXPECT_FLOAT_EQ(CubicBezierValue(1, 2, 8, 8, 3), 3);
  EXPECT_DOUBLE_EQ(double(CubicBezierValueEx(0.5L, 0, 8, 8, 0)), 6);
}

TEST(Bezier, FlatteningEmitsInOrderAndEndsOnTheEndPoint) {
  auto points = FlattenCubic({0, 0}, {0, 100}, {100, 100}, {100, 0});
  ASSERT_GT(points.size(), 8u);
  EXPECT_EQ(points.back(), (TFloatPoint{100, 0}));
  EXPECT_NE(points.front(), (TFloatPoint{0, 0}));  // the start is never emitted
  for (size_t i = 1; i < points.size(); ++i) {
    EXPECT_GE(points[i].x, points[i - 1].x);  // this arch runs left to right
    EXPECT_LT(std::fabs(points[i].x - points[i - 1].x), 2.0f);
    EXPECT_LT(std::fabs(points[i].y - points[i - 1].y), 2.0f);
  }
  // The chord decides alone: ends closer than 2 pixels give just the end point.
  EXPECT_EQ(FlattenCubic({0, 0}, {500, 500}, {-500, 500}, {1, 1}).size(), 1u);
}

TEST(Bezier, HugeCurvesEmitABoundedNumberOfPoints) {
  const float far = 67108864.0f;
  auto points = FlattenCubic({-far, -far}, {far, -far}, {-far, far}, {far, far});
  EXPECT_LE(points.size(), size_t(kBezierMaxPoints + kBezierMaxDepth));
  EXPECT_EQ(points.back(), (TFloatPoint{far, far}));

  // The quadratic flattener shares the limits.
  std::vector<TFloatPoint> out;
  TBezierCurve curve;
  curve.P0 = {0, 0};
  curve.P1 = {far, far};
  curve.P2 = {far, 0};
  curve.Emit = [](void* data, const TFloatPoint& p) { static_cast<std::vector<TFloatPoint>*>(data)->push_back(p); };
  curve.EmitData = &out;
  curve.IsFlat = &ChordShorterThanTwoPixels;
  FlattenQuadBezier(curve, curve.P0, curve.P2, 32, 0.0, 1.0);
  EXPECT_LE(out.size(), size_t(1) << (kBezierMaxDepth - 1));
  EXPECT_EQ(out.back(), curve.P2);
}
