/*
 * Builds 3x3 affine matrices, then multiplies and applies them in the row-vector convention. Also
 * appends points to a path with doubling growth.
 */
#include "RoViz/VectorGraphics/oxRasterizerTypes.h"

#include <algorithm>

TMatrix3x3 IdentityMatrix() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

TMatrix3x3 TranslationMatrix(float dx, float dy) { return {1, 0, 0, 0, 1, 0, dx, dy, 1}; }

TMatrix3x3 ScalingMatrix(float sx, float sy) { return {sx, 0, 0, 0, sy, 0, 0, 0, 1}; }

void MultiplyMatrix3x3(const TMatrix3x3& a, const TMatrix3x3& b, TMatrix3x3& c) {
  TMatrix3x3 product{};  // c may be a or b
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      // Each element is summed in double and rounded to float once.
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += double(a[row * 3 + k]) * b[k * 3 + col];
      product[row * 3 + col] = static_cast<float>(sum);
    }
  c = product;
}

TFloatPoint TransformPoint2D(const TMatrix3x3& m, float x, float y) {
  return {static_cast<float>(double(x) * m[0] + double(y) * m[3] + m[6]),
          static_cast<float>(double(x) * m[1] + double(y) * m[4] + m[7])};
}

int32_t TPath::Add(const TPathPoint& point) {
  // Capacity doubles from 16: the 17th point asks for 32 slots.
  if (points_.size() == points_.capacity()) points_.reserve(std::max(kInitialCapacity, points_.capacity() * 2));
  points_.push_back(point);
  return Count() - 1;
}
