/*
 * Draws the transition masks: each filter turns its time into triangles with an alpha per vertex,
 * or, for the slide, into tiles moved by an offset. Init stores the rectangle and the sanitised
 * duration and edge width, SetTime clamps the time, and Draw reads both. TCommonFilter's Draw
 * turns progress into a front distance against Reach, and DrawRamp splits the eased edge behind it
 * into bands. Each subclass's ComputeReach sets Reach for its shape, and its AddBand draws one
 * band, which EmitTriangle maps from FilterRect into OutputRect. InitEaseCurveTable must fill
 * EaseX and EaseY before any ramp is drawn, and every caller shares the random state.
 */
#include "KavLib2/3DEngine/oxDrawFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

// These are the ease curve's sample points: EaseX[i] = i * 18.214285 on the 0..255 scale, and
// EaseY holds its eased value.
float EaseX[kEaseSteps];
float EaseY[kEaseSteps];

namespace {

uint32_t filterRandState = 0;

bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// How far a point lies outside [lo, hi]: 0 inside.
float DistanceOutside(float c, float lo, float hi) {
  if (c < lo) return lo - c;
  if (c > hi) return c - hi;
  return 0.0f;
}

}  // namespace

void InitEaseCurveTable() {
  constexpr float kStep = 18.214285f;
  for (int32_t i = 0; i < kEaseSteps; ++i) {
    EaseX[i] = static_cast<float>(i) * kStep;
    EaseY[i] = EaseInOut255(EaseX[i]);
  }
}

float EaseInOut255(float x) {
  // A quadratic ease in and out on 0..255: x = 64 gives 32 and x = 191 gives 223.
  if (x < 127.5f) return x * x / 128.0f;
  return 255.0f - (255.0f - x) * (255.0f - x) / 128.0f;
}

// Zero answers zero, so a zero duration keeps all progress at 0 instead of dividing by zero.
double SafeReciprocal(double x) { return x == 0.0 ? 0.0 : 1.0 / x; }

double SquaredDistance(const TFloatPoint& p, const TFloatPoint& q) {
  const double dx = static_cast<double>(q.x) - p.x;
  const double dy = static_cast<double>(q.y) - p.y;
  return dx * dx + dy * dy;
}

void FilterRandSeed(uint32_t seed) { filterRandState = seed; }

uint32_t FilterRandNext() {
  // Unsigned arithmetic wraps modulo 2^32, and the sequence depends only on the seed, so
  // FilterRandSeed replays it.
  filterRandState = filterRandState * 1664525u + 1013904223u;
  return filterRandState;
}

float FilterRandom01() {
  // The low 23 bits become the mantissa of a float in [1, 2), since 0x3F800000 is the pattern of
  // 1.0f, so the result lies in [0, 1); bits of 0 give 0.
  const uint32_t bits = (FilterRandNext() & 0x007FFFFFu) | 0x3F800000u;
  return std::bit_cast<float>(bits) - 1.0f;
}

// ---- TDrawFilter

void TDrawFilter::Init(const TRect& rect, float duration, float edgeWidth) {
  FilterRect = rect;
  // Values that are not finite or not positive become 0.
  EdgeWidth = std::isfinite(edgeWidth) && edgeWidth > 0 ? edgeWidth : 0.0f;
  Duration = std::isfinite(duration) && duration > 0 ? duration : 0.0f;
  InvDuration = SafeReciprocal(Duration);
  Time = 0;
}

void TDrawFilter::SetTime(float t) {
  if (!(t >= 0.0f)) t = 0.0f;  // also NaN
  // With a Duration of 0, every time becomes 0.
  if (t > Duration) t = Duration;
  Time = t;
}

// ---- TAlphaFilter

float TAlphaFilter::Level() const { return std::clamp(static_cast<float>(Time * 255.0 * InvDuration), 0.0f, 255.0f); }

void TAlphaFilter::Draw(TEffController* controller) {
  if (!controller || IsEmpty(OutputRect)) return;
  // One alpha covers the whole rectangle; for example, a Time of 0.5 with a Duration of 2 gives
  // 63.75.
  const float alpha = Level();
  const auto l = static_cast<float>(OutputRect.left), t = static_cast<float>(OutputRect.top);
  const auto r = static_cast<float>(OutputRect.right), b = static_cast<float>(OutputRect.bottom);
  TMultiTile* tile = controller->GetMultiTile();
  tile->Begin(true);
  // Two triangles, split along the top-left to bottom-right diagonal, cover OutputRect.
  tile->AddTriangle({l, t, alpha}, {r, t, alpha}, {r, b, alpha});
  tile->AddTriangle({l, t, alpha}, {r, b, alpha}, {l, b, alpha});
  tile->End();
}

// ---- TCommonFilter

void TCommonFilter::Init(const TRect& rect, float duration, float edgeWidth) {
  TDrawFilter::Init(rect, duration, edgeWidth);
  // Center must be set before ComputeReach, which measures from it; for example, left 0,
  // FilterWidth() 200 and CenterFracX 0.5 put Center.x at 100.
  Center = {static_cast<float>(rect.left) + FilterWidth() * CenterFracX,
            static_cast<float>(rect.top) + FilterHeight() * CenterFracY};
  ComputeReach();
}

void TCommonFilter::ComputeReach() {
  double farthest = 0;
  for (const int32_t x : {FilterRect.left, FilterRect.right})
    for (const int32_t y : {FilterRect.top, FilterRect.bottom})
      farthest = std::max(farthest, SquaredDistance(Center, {static_cast<float>(x), static_cast<float>(y)}));
  // Reach is the distance to the farthest corner plus EdgeWidth, so at the end even the ramp's
  // inner edge clears every corner; a centred 200 x 100 rectangle gives sqrt(100^2 + 50^2) ≈
  // 111.8.
  Reach = static_cast<float>(std::sqrt(farthest)) + EdgeWidth;
}

void TCommonFilter::Draw(TEffController* controller) {
  if (!controller || IsEmpty(FilterRect) || IsEmpty(OutputRect)) return;
  target_ = controller->GetMultiTile();
  // The front p runs from 0 to Reach over the duration, or back from Reach to 0 when Reversed, and
  // the ramp lies between p - EdgeWidth and p.
  float p = static_cast<float>(Time * InvDuration * Reach);
  if (Reversed) p = Reach - p;
  target_->Begin(true);
  DrawRamp(p, p - EdgeWidth);
  target_->End();
  // target_ is valid only inside Draw, and EmitTriangle depends on it.
  target_ = nullptr;
}

void TCommonFilter::DrawRamp(float outer, float inner) {
  // Nothing is drawn before the front leaves the centre; a NaN front also fails this test.
  if (!(outer > 0)) return;
  // Everything inside the ramp is one solid band at alpha 255, with index -1.
  if (inner > 0) AddBand(-1, 0, inner, 255, 255);
  float prev = 0, prevY = 0;
  if (inner >= 0) {
    prev = inner;
  } else {
    // For example, outer 10 and inner -20 give 20 * 255 / 30 = 170 and an eased value of about
    // 198.55, so alpha is about 56.45 at the centre.
    prevY = EaseInOut255(-inner * 255.0f / (outer - inner));  // the ramp is cut at the centre
  }
  // scale turns the table's 0..255 back into distance, so step i lies at inner + EaseX[i] * scale.
  const float scale = (outer - inner) / 255.0f;
  int32_t drawn = 0;
  for (int32_t i = 1; i < kEaseSteps; ++i) {
    const float r = EaseX[i] * scale + inner;
    const float y = EaseY[i];
    const bool taken = i == kEaseSteps - 1 || r - prev > 2.0f;  // closer steps merge
    // Steps still before the centre, or starting at or beyond Reach, are skipped. drawn numbers
    // only the bands actually drawn, so their parity alternates.
    if (!taken || !(r > 0 && prev < Reach)) continue;
    // Alpha goes from 255 - prevY on the band's inner side to 255 - y on its outer side.
    AddBand(drawn++, prev, r, 255.0f - prevY, 255.0f - y);
    prev = r;
    prevY = y;
  }
}

void TCommonFilter::EmitTriangle(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c) {
  const float outW = static_cast<float>(OutputRect.right - OutputRect.left);
  const float outH = static_cast<float>(OutputRect.bottom - OutputRect.top);
  // Filter space is scaled about Center into OutputRect at the same centre fractions. For example,
  // a filter 200 wide drawn into 400 doubles offsets, so x 150 with Center.x 100, output left 0
  // and CenterFracX 0.5 lands at 300.
  const float sx = outW / FilterWidth(), sy = outH / FilterHeight();
  const float ox = static_cast<float>(OutputRect.left) + outW * CenterFracX;
  const float oy = static_cast<float>(OutputRect.top) + outH * CenterFracY;
  const auto map = [&](const TEffVertex& v) {
    return TEffVertex{(v.x - Center.x) * sx + ox, (v.y - Center.y) * sy + oy, v.a};
  };
  target_->AddTriangle(map(a), map(b), map(c));
}

void TCommonFilter::EmitQuad(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c, const TEffVertex& d) {
  // The quad is split along the a-c diagonal, so a, b, c and d must go round it in order.
  EmitTriangle(a, b, c);
  EmitTriangle(a, c, d);
}

// ---- TCircleFilter

TCircleFilter::TCircleFilter(bool reversed, float centerFracX, float centerFracY)
    : TCommonFilter(centerFracX, centerFracY) {
  Reversed = reversed ? 1 : 0;
}

void TCircleFilter::ComputeReach() {
  TCommonFilter::ComputeReach();
  // FarDist is the base reach without the edge, and NearDist is the distance from Center to the
  // rectangle, 0 when Center lies inside.
  FarDist = Reach - EdgeWidth;
  const float dx = DistanceOutside(Center.x, static_cast<float>(FilterRect.left), static_cast<float>(FilterRect.right));
  const float dy = DistanceOutside(Center.y, static_cast<float>(FilterRect.top), static_cast<float>(FilterRect.bottom));
  NearDist = std::sqrt(dx * dx + dy * dy);
  // The ramp is measured from the rectangle's nearest point, so the front does not first grow a
  // circle that covers nothing; AddBand adds NearDist back.
  Reach = FarDist - NearDist + EdgeWidth;
  Segments = NearDist > 0 ? 256 : 128;
}

void TCircleFilter::AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  rInner += NearDist;
  rOuter += NearDist;
  const int32_t n = Segments;
  const int32_t half = n / 2;
  const double d = 2.0 * std::numbers::pi / n;
  // Each ring holds n / 2 vertices 2d apart, and the two rings of a band are offset by d. Which
  // ring starts at 0 alternates with parity, so a band's inner ring lands on the previous band's
  // outer ring, and index -1 counts as odd. For example, n = 128 spaces ring vertices 2 pi / 64
  // apart.
  const bool even = (index & 1) == 0;
  const double innerStart = even ? d : 0.0;
  const double outerStart = even ? 0.0 : d;
  // Vertex j of a ring; j == half is the start again, exactly.
  const auto at = [&](float radius, double start, int32_t j, float alpha) {
    const double angle = start + 2.0 * d * (j % half);
    return TEffVertex{Center.x + radius * static_cast<float>(std::cos(angle)),
                      Center.y + radius * static_cast<float>(std::sin(angle)), alpha};
  };
  int32_t ji = 0, jo = 0;
  TEffVertex inner = at(rInner, innerStart, 0, alphaInner);
  TEffVertex outer = at(rOuter, outerStart, 0, alphaOuter);
  // The n triangles zigzag, each alternately advancing the inner ring and then the outer, so each
  // ring takes n / 2 steps.
  for (int32_t k = 0; k < n; ++k) {
    if (((k & 1) == 0) == even) {
      const TEffVertex next = at(rInner, innerStart, ++ji, alphaInner);
      // With an inner radius of 0, every inner vertex is the centre and these triangles would be
      // empty.
      if (rInner > 0) EmitTriangle(inner, outer, next);
      inner = next;
    } else {
      const TEffVertex next = at(rOuter, outerStart, ++jo, alphaOuter);
      EmitTriangle(inner, outer, next);
      outer = next;
    }
  }
}

// ---- THLines, TVLines

void THLines::ComputeReach() {
  // Only horizontal distance counts, because the bands are vertical strips over the full height.
  Reach = std::max(std::fabs(Center.x - FilterRect.left), std::fabs(Center.x - FilterRect.right)) + EdgeWidth;
}

void THLines::AddBand(int32_t, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  const auto top = static_cast<float>(FilterRect.top), bottom = static_cast<float>(FilterRect.bottom);
  const float cx = Center.x;
  // Each band is two strips mirrored on either side of Center.x, and the band index is not used.
  EmitQuad({cx - rOuter, top, alphaOuter}, {cx - rInner, top, alphaInner}, {cx - rInner, bottom, alphaInner},
           {cx - rOuter, bottom, alphaOuter});
  EmitQuad({cx + rInner, top, alphaInner}, {cx + rOuter, top, alphaOuter}, {cx + rOuter, bottom, alphaOuter},
           {cx + rInner, bottom, alphaInner});
}

void TVLines::ComputeReach() {
  // This is THLines turned: horizontal strips above and below Center.y.
  Reach = std::max(std::fabs(Center.y - FilterRect.top), std::fabs(Center.y - FilterRect.bottom)) + EdgeWidth;
}

void TVLines::AddBand(int32_t, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  const auto left = static_cast<float>(FilterRect.left), right = static_cast<float>(FilterRect.right);
  const float cy = Center.y;
  EmitQuad({left, cy - rOuter, alphaOuter}, {left, cy - rInner, alphaInner}, {right, cy - rInner, alphaInner},
           {right, cy - rOuter, alphaOuter});
  EmitQuad({left, cy + rInner, alphaInner}, {left, cy + rOuter, alphaOuter}, {right, cy + rOuter, alphaOuter},
           {right, cy + rInner, alphaInner});
}

// ---- TDiagLines

TDiagLines::TDiagLines(uint8_t mode, bool mirror) : TCommonFilter(0, 0), DiagMode(mode), DiagMirror(mirror ? 1 : 0) {}

// Kind 8 gives a sweep from the middle, mirrored for variants above 2 and reversed for 1 and 3.
// Kind 10 sweeps one way, with mode 2 for variants 2 and 4 and mode 0 otherwise, mirrored above 2.
// Other kinds keep mode 0 unmirrored.
TRef<TDiagLines> TDiagLines::CreateVariant(int32_t kind, int32_t variant) {
  auto filter = MakeRef<TDiagLines>(0, false);
  if (kind == 8) {
    filter->DiagMode = 1;
    filter->DiagMirror = variant > 2;
    filter->Reversed = variant == 1 || variant == 3;
  } else if (kind == 10) {
    filter->DiagMode = (variant == 1 || variant == 3) ? 0 : (variant == 2 || variant == 4) ? 2 : 0;
    filter->DiagMirror = variant > 2;
  }
  return filter;
}

void TDiagLines::ComputeReach() {
  const int32_t w = FilterRect.right - FilterRect.left;
  const int32_t h = FilterRect.bottom - FilterRect.top;
  // a is where the line crosses the top edge and b = a - h is where it crosses the bottom, giving
  // a 45 degree line. For example, w 200, h 100 in mode 1 give a 150, b 50 and Reach 150 plus the
  // edge, with the halving truncated.
  int32_t a = DiagMode == 0 ? 0 : DiagMode == 1 ? (w + h) / 2 : w + h;
  int32_t b = a - h;
  Reach = static_cast<float>(DiagMode == 1 ? a : w + h) + EdgeWidth;
  // Mirroring swaps the top and bottom crossings, which tilts the line the other way.
  if (DiagMirror) std::swap(a, b);
  DiagTop = static_cast<float>(a);
  DiagBottom = static_cast<float>(b);
}

void TDiagLines::AddBand(int32_t, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  const auto left = static_cast<float>(FilterRect.left);
  const auto top = static_cast<float>(FilterRect.top), bottom = static_cast<float>(FilterRect.bottom);
  const float xt = left + DiagTop, xb = left + DiagBottom;
  // Mode 0 grows only on the +r side of the line, mode 2 only on the -r side, and mode 1 on both
  // sides.
  if (DiagMode != 2)
    EmitQuad({xt + rInner, top, alphaInner}, {xt + rOuter, top, alphaOuter}, {xb + rOuter, bottom, alphaOuter},
             {xb + rInner, bottom, alphaInner});
  if (DiagMode != 0)
    EmitQuad({xt - rInner, top, alphaInner}, {xt - rOuter, top, alphaOuter}, {xb - rOuter, bottom, alphaOuter},
             {xb - rInner, bottom, alphaInner});
}

// ---- TRhombFilter

void TRhombFilter::ComputeReach() {
  const auto l = static_cast<float>(FilterRect.left), r = static_cast<float>(FilterRect.right);
  const auto t = static_cast<float>(FilterRect.top), b = static_cast<float>(FilterRect.bottom);
  // Distances are Manhattan distances, so bands are diamonds: RhombOffset runs from Center to the
  // rectangle (0 inside), and far runs to its farthest corner.
  RhombOffset = DistanceOutside(Center.x, l, r) + DistanceOutside(Center.y, t, b);
  const float far = std::max(std::fabs(Center.x - l), std::fabs(Center.x - r)) +
                    std::max(std::fabs(Center.y - t), std::fabs(Center.y - b));
  Reach = far - RhombOffset + EdgeWidth;
}

void TRhombFilter::AddBand(int32_t, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  const float ri = rInner + RhombOffset, ro = rOuter + RhombOffset;
  const float cx = Center.x, cy = Center.y;
  // Diamond corners in turn: right, bottom, left, top.
  const float dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  // Each quad joins two neighbouring corners of the outer diamond to the same corners of the inner
  // one.
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t n = (q + 1) % 4;
    EmitQuad({cx + dx[q] * ro, cy + dy[q] * ro, alphaOuter}, {cx + dx[n] * ro, cy + dy[n] * ro, alphaOuter},
             {cx + dx[n] * ri, cy + dy[n] * ri, alphaInner}, {cx + dx[q] * ri, cy + dy[q] * ri, alphaInner});
  }
}

// ---- TSquareFilter

void TSquareFilter::ComputeReach() {
  const float w = FilterWidth(), h = FilterHeight();
  // A flat or empty rectangle gives a Reach of 0, so Draw's front stays at 0 and DrawRamp draws
  // nothing; this also avoids w / h with h = 0.
  if (!(w > 0 && h > 0)) {
    Reach = 0;
    BoxOffset = 0;
    BoxAspect = 0;
    return;
  }
  // k scales vertical distances into horizontal units so the box keeps the rectangle's shape, and
  // BoxAspect = h / w undoes this in AddBand. For example, w 200 and h 100 give k 2, and a band at
  // 60 spans x ±60 and y ±30.
  const float k = w / h;
  const auto l = static_cast<float>(FilterRect.left), r = static_cast<float>(FilterRect.right);
  const auto t = static_cast<float>(FilterRect.top), b = static_cast<float>(FilterRect.bottom);
  const float ox = DistanceOutside(Center.x, l, r), oy = DistanceOutside(Center.y, t, b) * k;
  if (ox == 0 && oy == 0) {
    BoxOffset = 0;
    Reach = std::max({Center.x - l, r - Center.x, (Center.y - t) * k, (b - Center.y) * k}) + EdgeWidth;
  } else {
    // When Center lies off a corner, BoxOffset is the smaller of the two gaps; otherwise it is the
    // single non-zero gap. Reach is then a full width plus the edge.
    BoxOffset = (ox > 0 && oy > 0) ? std::min(ox, oy) : ox + oy;
    Reach = w + EdgeWidth;
  }
  BoxAspect = static_cast<double>(h) / w;
}

void TSquareFilter::AddBand(int32_t, float rInner, float rOuter, float alphaInner, float alphaOuter) {
  const float ri = rInner + BoxOffset, ro = rOuter + BoxOffset;
  const auto aspect = static_cast<float>(BoxAspect);
  const float cx = Center.x, cy = Center.y;
  // Box corners in turn: top-left, top-right, bottom-right, bottom-left.
  const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int32_t side = 0; side < 4; ++side) {
    const int32_t n = (side + 1) % 4;
    EmitQuad({cx + sx[side] * ro, cy + sy[side] * ro * aspect, alphaOuter},
             {cx + sx[n] * ro, cy + sy[n] * ro * aspect, alphaOuter},
             {cx + sx[n] * ri, cy + sy[n] * ri * aspect, alphaInner},
             {cx + sx[side] * ri, cy + sy[side] * ri * aspect, alphaInner});
  }
}

// ---- TRandomFilter

TRandomFilter::TRandomFilter(int32_t columns, int32_t rows, int32_t seed)
    : Columns(std::clamp(columns, 1, kMaxRandomCells)), Rows(std::clamp(rows, 1, kMaxRandomCells)), RandomSeed(seed) {}

void TRandomFilter::Init(const TRect& rect, float duration, float edgeWidth) {
  TDrawFilter::Init(rect, duration, edgeWidth);
  // These are clamped again because Draw indexes CellValues by them.
  Columns = std::clamp(Columns, 1, kMaxRandomCells);
  Rows = std::clamp(Rows, 1, kMaxRandomCells);
  // NaN and infinities become 0, and round(Spread * 100) is the largest cell value.
  Spread = std::isfinite(Spread) ? std::clamp(Spread, 0.0f, kMaxRandomSpread) : 0.0f;
  const auto maxValue = static_cast<float>(std::nearbyint(Spread * 100.0f));
  CellValues.assign(Columns, std::vector<int32_t>(Rows, 0));
  // Reseeding makes each Init give the same pattern for the same RandomSeed. Values are drawn row
  // by row but stored as [column][row].
  FilterRandSeed(static_cast<uint32_t>(RandomSeed));
  for (int32_t row = 0; row < Rows; ++row)
    for (int32_t column = 0; column < Columns; ++column)
      CellValues[column][row] = static_cast<int32_t>(std::nearbyint(FilterRandom01() * maxValue));
}

void TRandomFilter::Draw(TEffController* controller) {
  // A table not built for the current Columns is not drawn, which also means nothing is drawn
  // before Init.
  if (!controller || IsEmpty(OutputRect) || CellValues.size() != static_cast<size_t>(Columns)) return;
  const auto threshold =
      static_cast<int32_t>(std::nearbyint((Spread * 100.0 + 256.0) * Time * InvDuration - 256.0));
  const auto left = static_cast<float>(OutputRect.left), top = static_cast<float>(OutputRect.top);
  const float cellW = static_cast<float>(OutputRect.right - OutputRect.left) / static_cast<float>(Columns);
  const float cellH = static_cast<float>(OutputRect.bottom - OutputRect.top) / static_cast<float>(Rows);
  TMultiTile* tile = controller->GetMultiTile();
  tile->Begin(true);
  for (int32_t row = 0; row < Rows; ++row) {
    const float y0 = top + cellH * row;
    // The last row and column end exactly on the rectangle's edge rather than at a rounded sum.
    const float y1 = row + 1 == Rows ? static_cast<float>(OutputRect.bottom) : top + cellH * (row + 1);
    for (int32_t column = 0; column < Columns; ++column) {
      const int32_t v = CellValues[column][row] - threshold;
      // A cell with v >= 255 has not started and is skipped, and v < 0 gives alpha 255. For
      // example, with Spread 1 halfway through, threshold is round(356 * 0.5 - 256) = -78, so a
      // value of 40 gives v 118 and alpha 137.
      if (v >= 255) continue;
      const auto a = static_cast<float>(v < 0 ? 255 : 255 - v);
      const float x0 = left + cellW * column;
      const float x1 = column + 1 == Columns ? static_cast<float>(OutputRect.right) : left + cellW * (column + 1);
      tile->AddTriangle({x0, y0, a}, {x1, y0, a}, {x1, y1, a});
      tile->AddTriangle({x0, y0, a}, {x1, y1, a}, {x0, y1, a});
    }
  }
  tile->End();
}

// ---- TSlideFilter, TPushFilter

void TSlideFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // The slide uses the controller's bounds, not OutputRect.
  const TRect bounds = controller->GetBounds();
  if (IsEmpty(bounds)) return;
  const auto w = static_cast<float>(bounds.right - bounds.left);
  const auto h = static_cast<float>(bounds.bottom - bounds.top);
  const auto p = static_cast<float>(Progress());
  float dx = 0, dy = 0;
  switch (SlideDirection) {
    // The new slide enters from outside. Direction 1 moves it from -w to 0 as progress goes from 0
    // to 1, 2 from +w, 3 from -h and 4 from +h; other codes do not move it.
    case 1: dx = w * p - w; break;
    case 2: dx = w - w * p; break;
    case 3: dy = h * p - h; break;
    case 4: dy = h - h * p; break;
    default: break;
  }
  for (int32_t row = 0; row < controller->RowCount(); ++row) {
    for (int32_t column = 0; column < controller->ColumnCount(); ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect& c = tile->CellRect;
      // Each tile's cell is clipped to the bounds and drawn in its own Begin and End, moved by the
      // same offset at depth 0.
      const TRect part{std::max(c.left, bounds.left), std::max(c.top, bounds.top), std::min(c.right, bounds.right),
                       std::min(c.bottom, bounds.bottom)};
      if (IsEmpty(part)) continue;
      const auto l = static_cast<float>(part.left), t = static_cast<float>(part.top);
      const auto r = static_cast<float>(part.right), b = static_cast<float>(part.bottom);
      const TEffVertex src[4] = {{l, t, 255}, {r, t, 255}, {r, b, 255}, {l, b, 255}};
      TPoint3D dst[4];
      for (int32_t i = 0; i < 4; ++i) dst[i] = {src[i].x + dx, src[i].y + dy, 0};
      const TEffVertex first[3] = {src[0], src[1], src[2]}, second[3] = {src[0], src[2], src[3]};
      const TPoint3D firstDst[3] = {dst[0], dst[1], dst[2]}, secondDst[3] = {dst[0], dst[2], dst[3]};
      tile->Begin(true);
      tile->AddMovedTriangle(first, firstDst);
      tile->AddMovedTriangle(second, secondDst);
      tile->End();
    }
  }
}

TVector2 TPushFilter::GetOldSlideOffset(const TRect& rect) const {
  const auto w = static_cast<float>(rect.right - rect.left);
  const auto h = static_cast<float>(rect.bottom - rect.top);
  const auto p = static_cast<float>(Progress());
  switch (SlideDirection) {
    // The old slide leaves the same way. At the same Progress() it stays one width or height ahead
    // of TSlideFilter's offset; for example, w 800 at 0.25 gives 200 against -600.
    case 1: return {w * p, 0};
    case 2: return {-w * p, 0};
    case 3: return {0, h * p};
    case 4: return {0, -h * p};
    default: return {};
  }
}
