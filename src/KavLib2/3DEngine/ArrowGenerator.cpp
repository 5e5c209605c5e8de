/*
 * Cuts the rectangle into convex pieces along up to five lines: the two edges of the vertical band
 * around CenterX, the two edges of the band along the hand, and the line where the two ramps are
 * equal. It then gives each piece's corners their opacity from OpacityAt and fans each piece into
 * triangles for the callback. Split does the cutting and is called only from Generate. A callback
 * must be set before Generate, or nothing is drawn.
 */
#include "KavLib2/3DEngine/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kAngleEpsilon = 0.000001f;

using TPolygon = std::vector<TEffVertex>;

// A cut line: nx x + ny y = c.
struct TCut {
  // The normal (nx, ny) need not be of unit length; the ramp-equality cut passes (1 + cos, sin).
  float nx, ny, c;
};

// Splits each polygon of the list by the line into the pieces on either side.
void Split(std::vector<TPolygon>& polygons, const TCut& cut) {
  // Each polygon is walked edge by edge, and every piece is kept, not just one side. A vertex
  // exactly on the line (d = 0) goes to both sides. An edge whose ends lie strictly on opposite
  // sides adds its crossing point to both sides.
  std::vector<TPolygon> out;
  out.reserve(polygons.size() * 2);
  for (const TPolygon& polygon : polygons) {
    TPolygon sides[2];
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
      const TEffVertex& p = polygon[i];
      const TEffVertex& q = polygon[(i + 1) % n];
      const float dp = cut.nx * p.x + cut.ny * p.y - cut.c;
      const float dq = cut.nx * q.x + cut.ny * q.y - cut.c;
      if (dp <= 0) sides[0].push_back(p);
      if (dp >= 0) sides[1].push_back(p);
      if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
        // For example, dp = 2 and dq = -6 give t = 2 / 8 = 0.25, a quarter of the way from p to q.
        // The new vertex's opacity of 0 is replaced later in Generate.
        const float t = dp / (dp - dq);
        const TEffVertex x{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, 0};
        sides[0].push_back(x);
        sides[1].push_back(x);
      }
    }
    // A side with fewer than 3 vertices lies on the cut line, so it covers no area and is dropped.
    for (TPolygon& side : sides)
      if (side.size() >= 3) out.push_back(std::move(side));
  }
  polygons = std::move(out);
}

}  // namespace

// A non-positive, NaN or infinite edge becomes 0.001, so OpacityAt never divides by zero.
TArrow::TArrow(float top, float height, float left, float width, float centerX, float centerY, float edge)
    : Top(top), Height(height), Left(left), Width(width), CenterX(centerX), CenterY(centerY),
      ArrowEdge(edge > 0 && std::isfinite(edge) ? edge : 0.001f) {}

float TArrow::OpacityAt(float angle, float x, float y) const {
  const float e = ArrowEdge;
  const float sv = x - CenterX;
  const float sh = std::cos(angle) * (x - CenterX) + std::sin(angle) * (y - CenterY);
  // rv falls from 1 at sv = -e/2 to 0 at sv = +e/2. For example, e = 10 and sv = 0 give 0.5, which
  // is 127.5 in the middle of the band. rh does the same across the hand's line.
  const float rv = std::clamp((e / 2 - sv) / e, 0.0f, 1.0f);
  const float rh = std::clamp((sh + e / 2) / e, 0.0f, 1.0f);
  return 255.0f * (angle < std::numbers::pi_v<float> ? std::max(rv, rh) : std::min(rv, rh));
}

void TArrow::Generate(float angle) {
  if (!callback_ || !(Width > 0) || !(Height > 0) || !std::isfinite(angle)) return;
  if (angle < kAngleEpsilon) return;
  const float right = Left + Width, bottom = Top + Height;
  if (angle >= static_cast<float>(kTwoPi) - kAngleEpsilon) {
    // The finishing branch: all swept.
    const TEffVertex a{Left, Top, 0}, b{right, Top, 0}, c{right, bottom, 0}, d{Left, bottom, 0};
    const TEffVertex first[3] = {a, b, c}, second[3] = {a, c, d};
    callback_(first);
    callback_(second);
    return;
  }
  // Within the epsilon of pi, the angle is moved to kNearPi, which is below pi, so OpacityAt keeps
  // the max rule there.
  if (std::fabs(angle - std::numbers::pi_v<float>) < kAngleEpsilon) angle = kNearPi;

  const float e = ArrowEdge, cx = CenterX, cy = CenterY;
  const float ca = std::cos(angle), sa = std::sin(angle);
  std::vector<TPolygon> pieces{{{Left, Top, 0}, {right, Top, 0}, {right, bottom, 0}, {Left, bottom, 0}}};
  // The two edges of the 12 o'clock band, the two edges of the hand band, and the line where
  // the two ramps are equal.
  Split(pieces, {1, 0, cx - e / 2});
  Split(pieces, {1, 0, cx + e / 2});
  // This is the hand line's offset along (cos, sin) through the centre; the two hand cuts lie e/2
  // on either side of it.
  const float hand = ca * cx + sa * cy;
  Split(pieces, {ca, sa, hand - e / 2});
  Split(pieces, {ca, sa, hand + e / 2});
  // rv = rh reduces to (1 + cos)(x - cx) + sin (y - cy) = 0, a line through the centre. When its
  // normal is nearly zero, there is no line to cut along, so the cut is skipped.
  if (std::fabs(1 + ca) + std::fabs(sa) > 1e-6f) Split(pieces, {1 + ca, sa, (1 + ca) * cx + sa * cy});

  for (TPolygon& piece : pieces) {
    for (TEffVertex& v : piece) v.a = OpacityAt(angle, v.x, v.y);
    // Cutting a convex polygon by lines keeps it convex, and within a piece no clamp switches and
    // the max or min choice is fixed. So a fan from vertex 0 with per-corner opacity reproduces
    // OpacityAt exactly.
    for (size_t i = 2; i < piece.size(); ++i) {
      const TEffVertex triangle[3] = {piece[0], piece[i - 1], piece[i]};
      callback_(triangle);
    }
  }
}
