/*
 * Maps the points of a rectangular page onto that page rolled up on a cylinder in one of eight
 * directions, and cuts the page into triangle strips for drawing. The constructor picks the
 * direction and the page's start and end edges, and SetRadius bounds the radius. SetPosition
 * places the roll line and walks the page, passing each triangle to Emit with a flag for whether
 * it lies past the fold boundary. MapPoint gives any page point its 3D place through Wind and,
 * when StripMode is set and the roll line has passed the start edge, TurnAboutEdge. Strips are
 * narrow (StripWidth) only near the winding and cut at the fold boundary.
 */
#include "KavLib2/3DEngine/RollTriangles3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oqMath.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2;

// Zero and NaN count as positive, so an axis direction's zero component picks the left or top
// edge.
float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

// Turns a lifted point (coordinate w before the pivot edge, signed; height z' = z / f) about the
// pivot edge by the angle e / r. Answers the new distance past the edge and the new depth.
// A point is turned at most until it lies in the screen plane beyond the edge (theta = pi): the
// part of the page folded back flat would otherwise swing behind the screen plane, where the
// perspective shows it inside the picture although the page is wound away.
void TurnAboutEdge(float w, float z, float f, float turn, float& along, float& depth) {
  // The height is divided by f so that the turn is a true circle; the depth is multiplied back by
  // f at the end.
  const float zr = z / f;
  const float rho = std::sqrt(zr * zr + w * w);
  float phi = static_cast<float>(ArcCot(w / zr));
  if (phi < 0) phi += kPi;
  const float theta = std::min(phi + turn, kPi);
  along = rho * std::cos(theta);
  depth = -rho * std::sin(theta) * f;
}

}  // namespace

// Directions 1 to 8 index the table. The start edge is the one the roll leaves from. Example:
// direction 2 ({-1, 0}) starts at rect.right and ends at rect.left. AxisComponent is the signed
// unit of an axis direction, or DirX for a diagonal.
TRoller3::TRoller3(int32_t direction, const TFloatRect& rect, uint8_t stripMode, float rollParam)
    : StripMode(stripMode), RollParam(rollParam) {
  constexpr float s = kDiagonal;
  static constexpr float kDirections[8][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}, {s, s}, {s, -s}, {-s, s}, {-s, -s}};
  KAV_ASSERT(direction >= 1 && direction <= 8, "TRoller3: direction out of range");
  DirX = kDirections[direction - 1][0];
  DirY = kDirections[direction - 1][1];
  StartX = DirX >= 0 ? rect.left : rect.right;
  StartY = DirY >= 0 ? rect.top : rect.bottom;
  EndX = DirX >= 0 ? rect.right : rect.left;
  EndY = DirY >= 0 ? rect.bottom : rect.top;
  ExtentW = rect.right - rect.left;
  ExtentH = rect.bottom - rect.top;
  AxisComponent = DirX != 0 ? DirX : DirY;
}

// NaN and small radii become kMinRollRadius, so the divisions by Radius below stay finite.
void TRoller3::SetRadius(float radius) { Radius = radius >= kMinRollRadius ? radius : kMinRollRadius; }

float TRoller3::Cap() const {
  // A NaN or non-positive roll angle gives a cap of 0, so Wind lifts no point and the page stays
  // flat.
  if (!(RollAngle > 0)) return 0;
  return std::min(RollAngle, kMaxRollAngle);
}

// A depth of 0 keeps every point at z = 0 and makes BoundaryAngle answer pi/2.
float TRoller3::Depth() const { return std::isfinite(RollParam) && RollParam > 0 ? RollParam : 0; }

float TRoller3::Shade(float windingAngle) const {
  // A flat point (angle 0) gets ShadeHigh; a point wound a quarter turn gets ShadeLow.
  const float a = std::clamp(windingAngle, 0.0f, Cap());
  return ShadeLow + (ShadeHigh - ShadeLow) * std::fabs(std::cos(a));
}

void TRoller3::Wind(float d, float& along, float& angle) const {
  const float r = Radius;
  angle = std::min(d / r, Cap());
  along = r * std::sin(angle) + std::cos(angle) * (d - angle * r);
}

float TRoller3::StartPosition() const {
  // Before the start edge by the radius, or by radius x pi/2 in strip mode, so the page starts
  // unrolled. Example: direction 1, left 0, radius 20, StripMode 0 gives -20.
  const float k = StripMode == 0 ? 1.0f : kHalfPi;
  if (Diagonal()) return StartX - Sign(DirX) * ((ExtentH - ExtentW) / 2 + Radius * k / 1.41421356f);
  const float su = DirX != 0 ? StartX : StartY;
  return su - AxisComponent * Radius * k;
}

float TRoller3::EndPosition() const {
  if (Diagonal()) return EndX;
  return DirX != 0 ? EndX : EndY;
}

TPoint3D TRoller3::MapPoint(float x, float y) const { return Diagonal() ? MapDiagonal(x, y) : MapAxis(x, y); }

TPoint3D TRoller3::MapAxis(float x, float y) const {
  const bool alongX = DirX != 0;
  const float g = AxisComponent;
  const float su = alongX ? StartX : StartY;
  const float u = alongX ? x : y;
  const float f = Depth();
  // e is how far the roll line lies behind the start edge. When it is positive in strip mode,
  // winding is measured from the edge, and the wound part is then turned about it by e / Radius.
  const float e = (su - Position) * g;
  const bool lifted = StripMode != 0;
  const float base = lifted && e > 0 ? su : Position;
  float along = 0, a = 0;
  Wind((u - base) * g, along, a);
  if (!(a > 0)) return {x, y, 0};
  float mapped = base + g * along;
  // Depth is negative, toward the viewer, growing as the page winds up off the plane.
  float z = lifted ? -(1 - std::cos(a)) * Radius * f : 0.0f;
  if (lifted && e > 0 && z != 0) {
    float past = 0;
    TurnAboutEdge((su - mapped) * g, z, f, e / Radius, past, z);
    mapped = su + g * past;
  }
  return alongX ? TPoint3D{mapped, y, z} : TPoint3D{x, mapped, z};
}

TPoint3D TRoller3::MapDiagonal(float x, float y) const {
  const float gx = DirX, sgx = Sign(DirX), sgy = Sign(DirY);
  // Points are measured from the end corner: m is the level along the diagonal, n the offset
  // across it, and the result is rebuilt from the wound level and n.
  const float dx = std::fabs(x - EndX), dy = std::fabs(y - EndY);
  const float m = (dx + dy) / 2, n = (dx - dy) / 2;
  const float xd = EndX - sgx * m;
  const float f = Depth();
  const bool lifted = StripMode != 0;
  const float startLevel = StartX - sgx * (ExtentH - ExtentW) / 2;
  const float e = (startLevel - Position) / gx;
  const float base = lifted && e > 0 ? startLevel : Position;
  float along = 0, a = 0;
  Wind((xd - base) / gx, along, a);
  if (!(a > 0)) return {x, y, 0};
  float level = base + gx * along;
  float z = lifted ? -(1 - std::cos(a)) * Radius * f : 0.0f;
  if (lifted && e > 0 && z != 0) {
    float past = 0;
    TurnAboutEdge((startLevel - level) / gx, z, f, e / Radius, past, z);
    level = startLevel + gx * past;
  }
  return {level - sgx * n, EndY - std::fabs(EndX - level) * sgy + sgy * n, z};
}

// The smaller of the two angles of the quadratic's roots, with t turned into an angle by pi - 2
// ArcCot(t). A negative or NaN discriminant, or a non-finite result, gives pi/2.
float TRoller3::Silhouette(float u, float h, float r) {
  const double D = double(u) * u - 2.0 * h * (r - h / 2.0);
  if (!(D >= 0)) return kHalfPi;
  const double denom = 2.0 * r - h;
  const auto angle = [](double t) { return std::numbers::pi - 2 * ArcCot(t); };
  // The tolerance is relative to the larger of 2r and h, so it scales with the page.
  if (std::fabs(denom) <= 1e-6 * std::max(std::fabs(2.0 * r), std::fabs(double(h)))) {
    // 2r = h: one root runs off to infinity (its angle tends to pi), the other tends to
    // -h / 2u; with u = 0 there is no crossing, as on the side where D < 0.
    if (u == 0) return kHalfPi;
    return static_cast<float>(std::min(angle(-h / (2.0 * u)), std::numbers::pi));
  }
  const double root = std::sqrt(D);
  const double t1 = (-u + root) / denom, t2 = (-u - root) / denom;
  const double result = std::min(angle(t1), angle(t2));
  return std::isfinite(result) ? static_cast<float>(result) : kHalfPi;
}

float TRoller3::BoundaryAngle(float offset, float e) const {
  const float f = Depth();
  if (StripMode == 0 || f == 0) return kHalfPi;
  const float r = Radius;
  // Once the roll has passed the start edge, the cylinder's axis sits lower by r cos(e / r), which
  // raises the effective height h.
  const float axisHeight = e > 0 ? r * std::cos(e / r) : r;
  const float h = std::fabs(ExtentH) / f + r - axisHeight;
  return Silhouette(offset, h, r);
}

void TRoller3::Emit(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c, bool back) {
  // With no callback the walk still runs but emits nothing.
  if (!callback_) return;
  const TEffVertex triangle[3] = {a, b, c};
  callback_(triangle, back);
}

void TRoller3::SetPosition(float position) {
  // A position that is not finite falls back to the start, where the page lies flat.
  if (!std::isfinite(position)) position = StartPosition();
  Position = position;
  if (Diagonal()) WalkDiagonal();
  else WalkAxis();
}

void TRoller3::WalkAxis() {
  const bool alongX = DirX != 0;
  const float g = AxisComponent, r = Radius, c = Cap();
  const float su = alongX ? StartX : StartY, eu = alongX ? EndX : EndY;
  const float acrossLow = alongX ? std::min(StartY, EndY) : std::min(StartX, EndX);
  const float acrossHigh = alongX ? std::max(StartY, EndY) : std::max(StartX, EndX);
  const float length = (eu - su) * g;
  const float e = (su - Position) * g;
  // In strip mode, after passing the start edge, the axis is the turned edge's projection rather
  // than the roll line.
  const float axis = StripMode != 0 && e > 0 ? su - g * r * std::sin(e / r) : Position;
  const float middle = (su + eu) / 2;
  const float b = BoundaryAngle((axis - middle) * g, StripMode != 0 ? e : 0);
  const float tRoll = (Position - su) * g;
  // t runs from the start edge. tBoundary is where triangles become back-facing, and tZoneEnd is
  // where the capped winding ends. Example: tRoll 40, r 10, b pi/2 gives tBoundary 55.7.
  const float tBoundary = tRoll + r * b, tZoneEnd = tRoll + r * c;
  const float strip = static_cast<float>(std::max(StripWidth, 1));
  const auto border = [&](float t, TEffVertex& p, TEffVertex& q) {
    const float u = su + g * t;
    const float shade = Shade((t - tRoll) / r);
    if (alongX) {
      p = {u, acrossLow, shade};
      q = {u, acrossHigh, shade};
    } else {
      p = {acrossLow, u, shade};
      q = {acrossHigh, u, shade};
    }
  };
  float t0 = 0;
  while (t0 < length) {
    // Wide flat strips are used only where a strip ends before the roll line or begins past the
    // winding zone; the curve gets StripWidth (at least 1).
    const float step = t0 + kFlatStrip <= tRoll || t0 > tZoneEnd ? kFlatStrip : strip;
    float t1 = t0 + step;
    // The step is cut at the boundary, so no strip holds both faces.
    if (t0 < tBoundary && t1 > tBoundary) t1 = tBoundary;
    if (t1 > length) t1 = length;
    if (!(t1 > t0)) break;  // a page too long for single precision to step along
    TEffVertex a0, b0, a1, b1;
    border(t0, a0, b0);
    border(t1, a1, b1);
    const bool back = t0 >= tBoundary;
    Emit(a0, b0, a1, back);
    Emit(a1, b0, b1, back);
    t0 = t1;
  }
}

void TRoller3::WalkDiagonal() {
  const float gx = DirX, gy = DirY, sgx = Sign(DirX), sgy = Sign(DirY), r = Radius, c = Cap();
  const float w = std::fabs(ExtentW), h = std::fabs(ExtentH);
  const float slope = std::fabs(gx);
  // Level lines run across the diagonal; t runs from the start corner, and the last line passes
  // through the end corner.
  const float length = (w + h) / 2;
  CornerLevel1 = StartX + sgx * std::min(w, h) / 2;
  CornerLevel2 = StartX + sgx * std::max(w, h) / 2;
  LevelPosition = Position - sgx * (w - h) / 2;
  const float startLevel = StartX - sgx * (ExtentH - ExtentW) / 2;
  const float e = (startLevel - Position) / gx;
  const float axisLevel = StripMode != 0 && e > 0 ? (startLevel + StartX) / 2 - gx * r * std::sin(e / r) : LevelPosition;
  const float b = BoundaryAngle((axisLevel - (StartX + sgx * w / 2)) / gx, StripMode != 0 ? e : 0);
  const float tRoll = (LevelPosition - StartX) * sgx;
  const float tBoundary = tRoll + slope * r * b, tZoneEnd = tRoll + slope * r * c;
  const float corner1 = std::min(w, h) / 2, corner2 = std::max(w, h) / 2;
  const float strip = static_cast<float>(std::max(StripWidth, 1));
  const auto line = [&](float t, TEffVertex& a, TEffVertex& bb) {
    const float shade = Shade((t - tRoll) / (slope * r));
    if (t <= h / 2) a = {StartX, StartY + sgy * 2 * t, shade};
    else a = {StartX + sgx * 2 * (t - h / 2), EndY, shade};
    if (t <= w / 2) bb = {StartX + sgx * 2 * t, StartY, shade};
    else bb = {EndX, StartY + sgy * 2 * (t - w / 2), shade};
  };
  float t0 = 0;
  while (t0 < length) {
    const float step = t0 + kFlatStrip <= tRoll || t0 > tZoneEnd ? kFlatStrip : strip;
    float t1 = t0 + step;
    // Steps are cut where a line's ends turn a page corner, at the fold boundary and at the end,
    // so every strip is a plain quad.
    for (float snap : {corner1, corner2, tBoundary, length})
      if (t0 < snap && t1 > snap) t1 = snap;
    if (!(t1 > t0)) break;  // a page too long for single precision to step along
    TEffVertex a0, b0, a1, b1;
    line(t0, a0, b0);
    line(t1, a1, b1);
    const bool back = t0 >= tBoundary;
    // The vertex order is swapped for the other diagonal pair, so triangles keep one winding sense
    // on screen.
    if (gx * gy > 0) {
      Emit(a0, b0, a1, back);
      Emit(a1, b0, b1, back);
    } else {
      Emit(a0, a1, b0, back);
      Emit(a1, b1, b0, back);
    }
    t0 = t1;
  }
}

void TRoller3::ForEachCell(int32_t columns, int32_t rows, const TCellProc& visit) const {
  for (int32_t i = 0; i < columns; ++i) {
    // Columns and rows run from the side the roll starts on: a negative direction component visits
    // them in reverse.
    const int32_t column = DirX < 0 ? columns - 1 - i : i;
    for (int32_t j = 0; j < rows; ++j) visit(column, DirY < 0 ? rows - 1 - j : j);
  }
}
