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

// A point array with a count; the capacity starts at 16 and doubles when full.
class TPath {
 public:
  static constexpr size_t kInitialCapacity = 16;

  // Appends and returns the new point's index.
  int32_t Add(const TFloatPoint& point);
  void Clear() { std::vector<TFloatPoint>().swap(points_); }

  int32_t Count() const { return static_cast<int32_t>(points_.size()); }
  size_t Capacity() const { return points_.capacity(); }
  const TFloatPoint& operator[](int32_t index) const { return points_[static_cast<size_t>(index)]; }
  TFloatPoint& operator[](int32_t index) { return points_[static_cast<size_t>(index)]; }

 private:
  std::vector<TFloatPoint> points_;
};
