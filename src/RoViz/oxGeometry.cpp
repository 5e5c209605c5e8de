/*
 * Implements the float geometry routines. Most sums and products are formed in double and rounded
 * to single once. The frame routines pair an Init that stores the reciprocal determinant with
 * Point and Coords routines that map between frame coordinates and space.
 */
#include "RoViz/oxGeometry.h"

#include <cmath>

namespace {

// Sums and products are formed in double and stored as singles.
float Det2(double a, double b, double c, double d) { return static_cast<float>(a * d - b * c); }

// Each term is formed in double, so the dot product is rounded only when a caller narrows it.
double Dot3(const TVector3& a, const TVector3& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

TVector3 Difference(const TPoint3D& point, const TPoint3D& origin) {
  return {point.x - origin.x, point.y - origin.y, point.z - origin.z};
}

}  // namespace

// A large left/top with a tiny positive right/bottom makes IsFloatRectEmpty true for this
// rectangle.
TFloatRect InvertedEmptyFloatRect() { return {3.4e38f, 3.4e38f, 1.4e-45f, 1.4e-45f}; }

// Magnitudes up to kGeometryEpsilon, including 0 and -0, count as zero.
bool IsNonZero(double value) { return value > kGeometryEpsilon || value < -kGeometryEpsilon; }

TFloatRect FloatRect(float left, float top, float right, float bottom) { return {left, top, right, bottom}; }

TFloatRect RectToFloatRect(const TRect& rect) {
  return {float(rect.left), float(rect.top), float(rect.right), float(rect.bottom)};
}

TFloatRect SizeToFloatRect(const TSize& size) { return {0, 0, float(size.cx), float(size.cy)}; }

bool OffsetFloatRect(TFloatRect& rect, double dx, double dy) {
  rect.left = static_cast<float>(rect.left + dx);
  rect.right = static_cast<float>(rect.right + dx);
  rect.top = static_cast<float>(rect.top + dy);
  rect.bottom = static_cast<float>(rect.bottom + dy);
  // Always true; the result carries no information.
  return true;
}

bool IntersectFloatRect(const TFloatRect& a, const TFloatRect& b, TFloatRect& r) {
  // Takes the larger near edges and the smaller far edges: (0,0,10,10) with (5,5,20,20) gives
  // (5,5,10,10), while disjoint rectangles give right <= left or bottom <= top.
  r = {FloatMax(a.left, b.left), FloatMax(a.top, b.top), FloatMin(a.right, b.right),
       FloatMin(a.bottom, b.bottom)};
  if (!IsFloatRectEmpty(r)) return true;
  r = InvertedEmptyFloatRect();
  return false;
}

// A width or height of zero already counts as empty.
bool IsFloatRectEmpty(const TFloatRect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

bool FloatRectsEqual(const TFloatRect& a, const TFloatRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

float FloatRectWidth(const TFloatRect& rect) { return rect.right - rect.left; }
float FloatRectHeight(const TFloatRect& rect) { return rect.bottom - rect.top; }

TFloatSize FloatSize(float width, float height) { return {width, height}; }
TFloatPoint FloatPoint(float x, float y) { return {x, y}; }
TPoint3D Point3D(float x, float y, float z) { return {x, y, z}; }
TPoint3D FloatPointToPoint3D(const TFloatPoint& point, float z) { return {point.x, point.y, z}; }
TVector2 Vector2(float x, float y) { return {x, y}; }
TVector3 Vector3(float x, float y, float z) { return {x, y, z}; }
TVector3 Vector2ToVector3(const TVector2& v, float z) { return {v.x, v.y, z}; }

float FloatMin(float a, float b) { return b < a ? b : a; }
float FloatMax(float a, float b) { return b > a ? b : a; }

TFloatPoint OffsetFloatPoint(const TFloatPoint& point, float dx, float dy) { return {point.x + dx, point.y + dy}; }
TFloatPoint FloatPointAddVector(const TFloatPoint& point, const TVector2& v) { return {point.x + v.x, point.y + v.y}; }
TPoint3D Point3DAddVector(const TPoint3D& point, const TVector3& v) {
  return {point.x + v.x, point.y + v.y, point.z + v.z};
}
TFloatPoint AddFloatPoints(const TFloatPoint& a, const TFloatPoint& b) { return {a.x + b.x, a.y + b.y}; }
bool FloatPointsEqual(const TFloatPoint& a, const TFloatPoint& b) { return a.x == b.x && a.y == b.y; }

float Point3DDistance(const TPoint3D& a, const TPoint3D& b) {
  TVector3 d = Difference(b, a);
  return static_cast<float>(std::sqrt(Dot3(d, d)));
}

float Vector2Length(const TVector2& v) { return static_cast<float>(std::sqrt(double(v.x) * v.x + double(v.y) * v.y)); }

TVector2 Vector2Between(const TFloatPoint& from, const TFloatPoint& to) { return {to.x - from.x, to.y - from.y}; }
TVector3 Vector3Between(const TPoint3D& from, const TPoint3D& to) { return Difference(to, from); }

TVector2 Vector2Divide(const TVector2& v, float length) {
  // A near-zero length returns v unscaled rather than dividing by it.
  if (!IsNonZero(length)) return v;
  return {v.x / length, v.y / length};
}

TVector3 Vector3Normalize(const TVector3& v) {
  double length = std::sqrt(Dot3(v, v));
  // Likewise, a (nearly) zero vector comes back as given.
  if (!IsNonZero(length)) return v;
  return {static_cast<float>(v.x / length), static_cast<float>(v.y / length), static_cast<float>(v.z / length)};
}

TVector2 Vector2NormalizeMax(const TVector2& v) {
  // Scales so that the larger component has magnitude 1: (3, -6) becomes (0.5, -1).
  float larger = FloatMax(std::fabs(v.x), std::fabs(v.y));
  if (!IsNonZero(larger)) return v;
  return {v.x / larger, v.y / larger};
}

float Vector2Dot(const TVector2& a, const TVector2& b) { return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y); }

TVector3 Vector3Cross(const TVector3& a, const TVector3& b) {
  // Each component is the 2x2 determinant of the other two axes, rounded to single by Det2.
  return {Det2(a.y, a.z, b.y, b.z), Det2(a.z, a.x, b.z, b.x), Det2(a.x, a.y, b.x, b.y)};
}

TVector2 Vector2PerpCW(const TVector2& v) { return {v.y, -v.x}; }
TVector2 Vector2PerpCCW(const TVector2& v) { return {-v.y, v.x}; }
TVector2 Vector2Add(const TVector2& a, const TVector2& b) { return {a.x + b.x, a.y + b.y}; }
TVector3 Vector3Add(const TVector3& a, const TVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVector2 Vector2Scale(const TVector2& v, float factor) { return {v.x * factor, v.y * factor}; }
TVector3 Vector3Scale(const TVector3& v, float factor) { return {v.x * factor, v.y * factor, v.z * factor}; }

TVector2 Vector2Combine(const TVector2& a, float wa, const TVector2& b, float wb) {
  return {static_cast<float>(double(a.x) * wa + double(b.x) * wb),
          static_cast<float>(double(a.y) * wa + double(b.y) * wb)};
}

TVector3 Vector3Combine(const TVector3& a, float wa, const TVector3& b, float wb) {
  // A zero third weight and a zero third vector let the three-term form serve for two terms.
  return Vector3Combine3(a, wa, b, wb, TVector3{}, 0);
}

TVector3 Vector3Combine3(const TVector3& a, float wa, const TVector3& b, float wb, const TVector3& c,
                         float wc) {
  return {static_cast<float>(double(a.x) * wa + double(b.x) * wb + double(c.x) * wc),
          static_cast<float>(double(a.y) * wa + double(b.y) * wb + double(c.y) * wc),
          static_cast<float>(double(a.z) * wa + double(b.z) * wb + double(c.z) * wc)};
}

bool Frame2DInit(TFrame2D& frame, const TFloatPoint& origin, const TVector2& xAxis, const TVector2& yAxis) {
  frame.Origin = origin;
  frame.XAxis = xAxis;
  frame.YAxis = yAxis;
  // This is the axes' determinant: an x axis of (2, 0) and a y axis of (0, 4) give 8, so InvDet is
  // 0.125.
  double det = double(xAxis.x) * yAxis.y - double(xAxis.y) * yAxis.x;
  bool regular = IsNonZero(det);
  // A singular frame stores InvDet 0, so Frame2DCoords then returns (0, 0) for every point.
  frame.InvDet = regular ? static_cast<float>(1.0 / det) : 0.0f;
  return regular;
}

bool Frame3DInit(TFrame3D& frame, const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis,
                 const TVector3& zAxis) {
  frame.Origin = origin;
  frame.XAxis = xAxis;
  frame.YAxis = yAxis;
  frame.ZAxis = zAxis;
  // The scalar triple product x . (y x z) is the determinant of the three axes taken as columns.
  double det = Dot3(xAxis, Vector3Cross(yAxis, zAxis));
  bool regular = IsNonZero(det);
  frame.InvDet = regular ? static_cast<float>(1.0 / det) : 0.0f;
  return regular;
}

TFloatPoint Frame2DPoint(const TFrame2D& frame, float u, float v) {
  // Origin plus u and v along the axes, rounded to single once per coordinate.
  return {static_cast<float>(frame.Origin.x + double(u) * frame.XAxis.x + double(v) * frame.YAxis.x),
          static_cast<float>(frame.Origin.y + double(u) * frame.XAxis.y + double(v) * frame.YAxis.y)};
}

TVector3 Frame3DVector(const TFrame3D& frame, float u, float v, float w) {
  return Vector3Combine3(frame.XAxis, u, frame.YAxis, v, frame.ZAxis, w);
}

TPoint3D Frame3DPoint(const TFrame3D& frame, float u, float v, float w) {
  // The same combination as Frame3DVector, shifted by the origin.
  return Point3DAddVector(frame.Origin, Frame3DVector(frame, u, v, w));
}

TVector2 Frame2DCoords(const TFrame2D& frame, const TFloatPoint& point) {
  // Applies Cramer's rule to the offset from the origin: with origin (1, 1), axes (2, 0) and (0,
  // 4), the point (5, 3) gives d = (4, 2), u = 16 x 0.125 = 2 and v = 4 x 0.125 = 0.5.
  double dx = double(point.x) - frame.Origin.x;
  double dy = double(point.y) - frame.Origin.y;
  const TVector2& x = frame.XAxis;
  const TVector2& y = frame.YAxis;
  return {static_cast<float>((dx * y.y - dy * y.x) * frame.InvDet),
          static_cast<float>((double(x.x) * dy - double(x.y) * dx) * frame.InvDet)};
}

TVector3 Frame3DCoords(const TFrame3D& frame, const TPoint3D& point) {
  TVector3 d = Difference(point, frame.Origin);
  // Each coordinate replaces one axis in the triple product with the offset d and divides by the
  // determinant through InvDet.
  return {static_cast<float>(Dot3(d, Vector3Cross(frame.YAxis, frame.ZAxis)) * frame.InvDet),
          static_cast<float>(Dot3(frame.XAxis, Vector3Cross(d, frame.ZAxis)) * frame.InvDet),
          static_cast<float>(Dot3(frame.XAxis, Vector3Cross(frame.YAxis, d)) * frame.InvDet)};
}

bool Frame3DEqual(const TFrame3D& a, const TFrame3D& b) {
  // Uses the defaulted ==, so this is exact float equality; InvDet is not compared.
  return a.Origin == b.Origin && a.XAxis == b.XAxis && a.YAxis == b.YAxis && a.ZAxis == b.ZAxis;
}
