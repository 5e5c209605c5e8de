// Value types of the outline rasterizer: growable point arrays and 3x3 affine matrices.
//
// Matrices hold nine singles row by row and act on row vectors, so a point (x, y, 1) times the
// matrix gives (x*m0 + y*m3 + m6, x*m1 + y*m4 + m7): the translation sits in elements 6 and 7.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RoViz/oxGeometry.h"

using TMatrix3x3 = std::array<float, 9>;

TMatrix3x3 IdentityMatrix();
TMatrix3x3 TranslationMatrix(float dx, float dy);
TMatrix3x3 ScalingMatrix(float sx, float sy);
// c = a * b: transforming by c is transforming by a, then by b.
void MultiplyMatrix3x3(const TMatrix3x3& a, const TMatrix3x3& b, TMatrix3x3& c);
TFloatPoint TransformPoint2D(const TMatrix3x3& m, float x, float y);

// Path commands. A segment's points carry descending commands (a cubic is 3, 2, 1; a quadratic
// 2, 1); readers look only at the first command of each segment.
constexpr int32_t kPathMove = 0;
constexpr int32_t kPathLine = 1;
constexpr int32_t kPathQuadratic = 2;  // this point is the control point, the next the end
constexpr int32_t kPathCubic = 3;  // this and the next point are controls, the one after the end
constexpr int32_t kPathClose = 9;  // coordinates unused; a move must follow

struct TPathPoint {
  float x = 0, y = 0;
  int32_t command = kPathMove;
  bool operator==(const TPathPoint&) const = default;
};

// A path point array with a count; the capacity starts at 16 and doubles when full.
class TPath {
 public:
  static constexpr size_t kInitialCapacity = 16;

  // Appends and returns the new point's index.
  int32_t Add(const TPathPoint& point);
  // Count 0; the capacity stays.
  void Clear() { points_.clear(); }

  int32_t Count() const { return static_cast<int32_t>(points_.size()); }
  size_t Capacity() const { return points_.capacity(); }
  const TPathPoint& operator[](int32_t index) const { return points_[static_cast<size_t>(index)]; }
  TPathPoint& operator[](int32_t index) { return points_[static_cast<size_t>(index)]; }

 private:
  std::vector<TPathPoint> points_;
};
