// Path data and Bezier curves: an SVG-style path text becomes a TPath (points with commands),
// and quadratic and cubic curves are flattened into line points by recursive bisection.
//
// The path grammar departs from SVG where stored shows rely on it: numbers must be separated
// by blanks, a comma or a command letter ("10-5" is one invalid number); extra pairs after a
// move are further moves; a smooth curve ("S", "T") is accepted only after a line or a curve,
// and after a line it reflects the line's start.
//
// Flattening checks the chord only (a piece is flat when its end points are close), with two
// named limits on top: the bisection depth and the points one curve may emit. Past either, the
// remaining pieces are emitted as chords, so a figure always reaches the curve's end point.
#pragma once

#include <cstdint>
#include <string_view>

#include "RoViz/VectorGraphics/oxRasterizerTypes.h"

// Parses text into path (cleared first); on an error the path is left empty.
void ParseSvgPath(std::u16string_view text, TPath& path);
// 0 on success, else the 1-based position of the character at which parsing stopped. The path
// holds what was read up to there.
int32_t ParseSvgPathData(std::u16string_view text, TPath& path);
// Reads one number at position (0-based; moved past the number, the blanks and one optional
// comma). False, with position at the offending character, when there is none.
bool ParseSvgNumber(std::u16string_view text, size_t& position, double& value);
bool ParseSvgPoint(std::u16string_view text, size_t& position, TFloatPoint& point);

float QuadBezierValue(float t, float a, float b, float c);
float CubicBezierValue(float t, float a, float b, float c, float d);
long double CubicBezierValueEx(long double t, long double a, long double b, long double c, long double d);

// A curve being flattened: its control points (the quadratic uses P0..P2), what receives each
// point, and when a chord counts as flat.
struct TBezierCurve {
  using TEmit = void (*)(void* data, const TFloatPoint& point);
  using TFlatTest = bool (*)(float dx, float dy);

  TFloatPoint P0, P1, P2, P3;
  TEmit Emit = nullptr;
  void* EmitData = nullptr;
  TFlatTest IsFlat = nullptr;
  int32_t Emitted = 0;  // points emitted so far
};

// Deepest bisection and most points one curve may emit.
constexpr int32_t kBezierMaxDepth = 16;
constexpr int32_t kBezierMaxPoints = 4096;

// Emits the points of the piece from start (at tStart) to end (at tEnd), in order, ending with
// end; start itself is never emitted. Depth counts down (the raster helper starts at 32, which
// the depth limit caps).
void FlattenQuadBezier(TBezierCurve& curve, const TFloatPoint& start, const TFloatPoint& end, int32_t depth,
                       double tStart, double tEnd);
void FlattenCubicBezier(TBezierCurve& curve, const TFloatPoint& start, const TFloatPoint& end, int32_t depth,
                        double tStart, double tEnd);

// The raster helper's flatness test: both chord components shorter than 2 pixels.
bool ChordShorterThanTwoPixels(float dx, float dy);
