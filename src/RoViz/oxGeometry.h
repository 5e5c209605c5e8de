// Float geometry shared by the drawing code: points, vectors, sizes and rectangles in 2D and 3D,
// and affine frames with their inverses. All values are singles; every routine is a pure
// function of its arguments except the in-place Offset forms.
//
// A float rectangle is empty when right <= left or bottom <= top. kInvertedEmptyFloatRect marks
// "no rectangle": its right and bottom are the smallest positive single, not -3.4e38, so it
// must never seed a union (negative coordinates would be stretched to 0).
//
// The integer records TPoint, TSize and TRect are the platform layer's.
#pragma once

#include <cstdint>

#include "platform/user/types.h"

using TPoint = win::POINT;
using TSize = win::SIZE;
using TRect = win::RECT;

struct TFloatPoint {
  float x = 0, y = 0;
  bool operator==(const TFloatPoint&) const = default;
};
struct TPoint3D {
  float x = 0, y = 0, z = 0;
  bool operator==(const TPoint3D&) const = default;
};
struct TVector2 {
  float x = 0, y = 0;
  bool operator==(const TVector2&) const = default;
};
struct TVector3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const TVector3&) const = default;
};
struct TFloatSize {
  float width = 0, height = 0;
  bool operator==(const TFloatSize&) const = default;
};
struct TFloatRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// An affine 2D frame: point = Origin + u*XAxis + v*YAxis. InvDet is the reciprocal of the axes'
// determinant, 0 for a singular frame.
struct TFrame2D {
  TFloatPoint Origin;
  TVector2 XAxis, YAxis;
  float InvDet = 0;
};
struct TFrame3D {
  TPoint3D Origin;
  TVector3 XAxis, YAxis, ZAxis;
  float InvDet = 0;
};

TFloatRect InvertedEmptyFloatRect();

// A single counts as non-zero outside +-kGeometryEpsilon (the reciprocal of 3.4e38).
constexpr double kGeometryEpsilon = 2.9411764705882355e-39;
bool IsNonZero(double value);

TFloatRect FloatRect(float left, float top, float right, float bottom);
TFloatRect RectToFloatRect(const TRect& rect);
TFloatRect SizeToFloatRect(const TSize& size);
bool OffsetFloatRect(TFloatRect& rect, double dx, double dy);
// The common part; when empty, r is the inverted empty rectangle and the result false.
bool IntersectFloatRect(const TFloatRect& a, const TFloatRect& b, TFloatRect& r);
bool IsFloatRectEmpty(const TFloatRect& rect);
bool FloatRectsEqual(const TFloatRect& a, const TFloatRect& b);
float FloatRectWidth(const TFloatRect& rect);
float FloatRectHeight(const TFloatRect& rect);

TFloatSize FloatSize(float width, float height);
TFloatPoint FloatPoint(float x, float y);
TPoint3D Point3D(float x, float y, float z);
TPoint3D FloatPointToPoint3D(const TFloatPoint& point, float z);
TVector2 Vector2(float x, float y);
TVector3 Vector3(float x, float y, float z);
TVector3 Vector2ToVector3(const TVector2& v, float z);

// The first argument wins a tie.
float FloatMin(float a, float b);
float FloatMax(float a, float b);

TFloatPoint OffsetFloatPoint(const TFloatPoint& point, float dx, float dy);
TFloatPoint FloatPointAddVector(const TFloatPoint& point, const TVector2& v);
TPoint3D Point3DAddVector(const TPoint3D& point, const TVector3& v);
TFloatPoint AddFloatPoints(const TFloatPoint& a, const TFloatPoint& b);
bool FloatPointsEqual(const TFloatPoint& a, const TFloatPoint& b);

float Point3DDistance(const TPoint3D& a, const TPoint3D& b);
float Vector2Length(const TVector2& v);
TVector2 Vector2Between(const TFloatPoint& from, const TFloatPoint& to);
TVector3 Vector3Between(const TPoint3D& from, const TPoint3D& to);
// v / length; v unchanged when length is (nearly) zero.
TVector2 Vector2Divide(const TVector2& v, float length);
TVector3 Vector3Normalize(const TVector3& v);
// v divided by its larger absolute component; unchanged when that is (nearly) zero.
TVector2 Vector2NormalizeMax(const TVector2& v);
float Vector2Dot(const TVector2& a, const TVector2& b);
TVector3 Vector3Cross(const TVector3& a, const TVector3& b);
TVector2 Vector2PerpCW(const TVector2& v);   // (y, -x)
TVector2 Vector2PerpCCW(const TVector2& v);  // (-y, x)
TVector2 Vector2Add(const TVector2& a, const TVector2& b);
TVector3 Vector3Add(const TVector3& a, const TVector3& b);
TVector2 Vector2Scale(const TVector2& v, float factor);
TVector3 Vector3Scale(const TVector3& v, float factor);
TVector2 Vector2Combine(const TVector2& a, float wa, const TVector2& b, float wb);
TVector3 Vector3Combine(const TVector3& a, float wa, const TVector3& b, float wb);
TVector3 Vector3Combine3(const TVector3& a, float wa, const TVector3& b, float wb, const TVector3& c,
                         float wc);

// Store the frame; false (and InvDet 0) when the axes are (nearly) dependent.
bool Frame2DInit(TFrame2D& frame, const TFloatPoint& origin, const TVector2& xAxis, const TVector2& yAxis);
bool Frame3DInit(TFrame3D& frame, const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis,
                 const TVector3& zAxis);
TFloatPoint Frame2DPoint(const TFrame2D& frame, float u, float v);
TPoint3D Frame3DPoint(const TFrame3D& frame, float u, float v, float w);
TVector3 Frame3DVector(const TFrame3D& frame, float u, float v, float w);
// Frame coordinates (u, v[, w]) of a point, by Cramer's rule with the stored reciprocal.
TVector2 Frame2DCoords(const TFrame2D& frame, const TFloatPoint& point);
TVector3 Frame3DCoords(const TFrame3D& frame, const TPoint3D& point);
// Exact equality of origin and axes.
bool Frame3DEqual(const TFrame3D& a, const TFrame3D& b);
