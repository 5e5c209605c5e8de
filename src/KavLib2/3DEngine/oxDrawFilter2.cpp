/*
 * Draws the geometric and 3D slide transitions: the clock and the broom, the page roll, the
 * overturn and the two moving planes. The clock and broom build their geometry on the first Draw
 * and receive triangles through a callback, which reads the tile stored in CurrentTile, so
 * CurrentTile is set just before Generate and cleared just after. The roll cuts its bounds into
 * the controller's tile grid with two separators, one per face, and maps each cell through the
 * roller. The overturn and two-slides compute their corners every frame and draw a textured quad
 * into each tile that meets the bounds. Progress(), the share of the duration elapsed, drives
 * every effect.
 */
#include "KavLib2/3DEngine/oxDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// One opaque black per vertex, the form AddColoredTriangle takes.
constexpr TColor32 kBlack[3] = {0xFF000000u, 0xFF000000u, 0xFF000000u};

float F(int32_t v) { return static_cast<float>(v); }

// A zero width or height counts as empty, so each caller can test one rectangle for both cases.
bool EmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

TFloatRect FloatRectOf(const TRect& r) { return {F(r.left), F(r.top), F(r.right), F(r.bottom)}; }

// Disjoint rectangles give an inverted result, which callers reject with EmptyRect.
TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Rounds and clamps to an opaque grey with equal channels, e.g. 127.6 becomes 128 and so
// 0xFF808080.
TColor32 GreyColour(float grey) {
  const auto g = static_cast<uint32_t>(std::nearbyint(std::clamp(grey, 0.0f, 255.0f)));
  return 0xFF000000u | g << 16 | g << 8 | g;
}

// The sink of the clock and the broom: inverts the generator's opacity, mirrors x when asked,
// maps the filter rectangle onto the output rectangle and adds the triangle to the tile.
void AddGenerated(const TDrawFilter& filter, TMultiTile* tile, const TEffVertex* triangle, bool mirrored) {
  // Scale example: filter 0..100 and output 200..400 give sx = 2, so x 30 becomes 200 + 30 x 2 =
  // 260; mirrored, it first becomes 0 + 100 - 30 = 70. Drawable has been checked by every Draw
  // that reaches here, so the divisors are not zero.
  const TRect& f = filter.FilterRect;
  const TRect& o = filter.OutputRect;
  const float sx = F(o.right - o.left) / F(f.right - f.left);
  const float sy = F(o.bottom - o.top) / F(f.bottom - f.top);
  TEffVertex v[3];
  for (int32_t i = 0; i < 3; ++i) {
    const float x = mirrored ? F(f.left + f.right) - triangle[i].x : triangle[i].x;
    v[i] = {F(o.left) + (x - F(f.left)) * sx, F(o.top) + (triangle[i].y - F(f.top)) * sy, 255.0f - triangle[i].a};
  }
  tile->AddTriangle(v[0], v[1], v[2]);
}

// Both the filter rectangle and the output rectangle must be non-empty before any geometry is
// built.
bool Drawable(const TDrawFilter& filter) { return !EmptyRect(filter.FilterRect) && !EmptyRect(filter.OutputRect); }

}  // namespace

// 2x² below one half, mirrored above, meeting at 0.5; e.g. 0.25 gives 0.125 and 0.75 gives 0.875.
float EaseInOutUnit(float x) { return x < 0.5f ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); }

// Two triangles at depth 0 (tl, tr, bl and bl, tr, br) that together cover the whole part
// rectangle.
void FillCellBlack(TEffTile* tile, const TRect& part) {
  const TPoint3D tl{F(part.left), F(part.top), 0}, tr{F(part.right), F(part.top), 0};
  const TPoint3D bl{F(part.left), F(part.bottom), 0}, br{F(part.right), F(part.bottom), 0};
  const TPoint3D first[3] = {tl, tr, bl}, second[3] = {bl, tr, br};
  tile->AddColoredTriangle(first, kBlack);
  tile->AddColoredTriangle(second, kBlack);
}

// ---- TClockEffect

void TClockEffect::Dispose() {
  // The arrow holds a callback capturing this, so it is released before the base disposes.
  ArrowGeometry.reset();
  TDrawFilter::Dispose();
}

// The arrow is built once, from the rectangle, centre fractions and edge width of the first
// drawable call; later changes to these do not rebuild it. The centre is rounded to a whole pixel.
void TClockEffect::Draw(TEffController* controller) {
  if (!controller || !Drawable(*this)) return;
  if (!ArrowGeometry) {
    const TRect& r = FilterRect;
    const float w = F(r.right - r.left), h = F(r.bottom - r.top);
    ArrowGeometry = MakeRef<TArrow>(F(r.top), h, F(r.left), w, std::nearbyint(F(r.left) + w * CenterFracX),
                                    std::nearbyint(F(r.top) + h * CenterFracY), EdgeWidth);
    ArrowGeometry->SetCallback([this](const TEffVertex* t) { AddGenerated(*this, CurrentTile, t, Mirrored != 0); });
  }
  // Must precede Generate: the callback adds every triangle to CurrentTile.
  CurrentTile = controller->GetMultiTile();
  CurrentTile->Begin(true);
  // One full turn over the duration: progress 0.5 gives an angle of π.
  ArrowGeometry->Generate(static_cast<float>(2 * std::numbers::pi * Progress()));
  CurrentTile->End();
  CurrentTile = nullptr;
}

// ---- TBroomEffect

TBroomEffect::TBroomEffect(int32_t direction, float width) : SweepWidth(width), BroomDirection(direction) {
  // A direction above 8 selects the reversed sweep of direction - 8, e.g. 11 becomes direction 3,
  // reversed.
  if (BroomDirection > 8) {
    Reversed = 1;
    BroomDirection -= 8;
  }
}

void TBroomEffect::Dispose() {
  BroomGeometry.reset();
  TDrawFilter::Dispose();
}

void TBroomEffect::Draw(TEffController* controller) {
  if (!controller || !Drawable(*this)) return;
  // Built once; a NaN width becomes 0 and 3e10 becomes 2147483647.
  if (!BroomGeometry) {
    // The pivot's distance is a whole number of pixels; a width beyond 32 bits is clamped.
    constexpr double kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    const double w = std::isnan(SweepWidth) ? 0.0 : std::clamp(std::nearbyint(double(SweepWidth)), kMin, kMax);
    BroomGeometry = MakeBroom(BroomDirection, FloatRectOf(FilterRect), static_cast<int32_t>(w), EdgeWidth);
    // MakeBroom yields no geometry for a direction it does not know.
    KAV_ASSERT(BroomGeometry != nullptr, "TBroomEffect: direction out of range");
    BroomGeometry->SetCallback([this](const TEffVertex* t) { AddGenerated(*this, CurrentTile, t, false); });
    // The sweep's angular span is read once from the built geometry and reused every frame.
    SweepStart = BroomGeometry->StartAngle;
    SweepRange = BroomGeometry->EndAngle - BroomGeometry->StartAngle;
  }
  float p = static_cast<float>(Progress());
  // Reversed runs the sweep backwards: progress 0.25 draws at SweepStart + 0.75 x SweepRange.
  if (Reversed) p = 1 - p;
  CurrentTile = controller->GetMultiTile();
  CurrentTile->Begin(true);
  BroomGeometry->Generate(SweepStart + p * SweepRange);
  CurrentTile->End();
  CurrentTile = nullptr;
}

// ---- TRollEffect2

TRollEffect2::TRollEffect2(int32_t mode, int32_t variant) : RollMode(mode), RollVariant(variant) {
  // Variants 5 to 8 are the reversed forms; RollerDirection pairs each of them with one of 1 to 4.
  Reversed = variant > 4 ? 1 : 0;
  MovesSlide = 1;
}

// Variants pair as 1/7, 2/8, 3/5 and 4/6. Mode 14 picks an axis direction and mode 15 a diagonal
// one, e.g. mode 14 with variant 8 gives 4 and mode 15 with variant 5 gives 8. Any other mode or
// variant gives 0.
int32_t TRollEffect2::RollerDirection(int32_t mode, int32_t variant) {
  int32_t pair = -1;
  switch (variant) {
    case 1: case 7: pair = 0; break;
    case 2: case 8: pair = 1; break;
    case 3: case 5: pair = 2; break;
    case 4: case 6: pair = 3; break;
    default: return 0;
  }
  static constexpr int32_t kAxis[4] = {1, 4, 2, 3}, kDiagonal[4] = {5, 7, 8, 6};
  if (mode == 14) return kAxis[pair];
  if (mode == 15) return kDiagonal[pair];
  return 0;
}

void TRollEffect2::Dispose() {
  RollGeometry.reset();
  FrontSplitter.reset();
  BackSplitter.reset();
  TDrawFilter::Dispose();
}

bool TRollEffect2::Prepare(TEffController* controller, const TRect& bounds) {
  const int32_t direction = RollerDirection(RollMode, RollVariant);
  KAV_ASSERT(direction != 0, "TRollEffect2: mode or variant out of range");
  // The columns and rows whose tiles meet the bounds, their edges cut to the bounds.
  const auto clip = [](const std::vector<float>& edges, int32_t count, float low, float high, std::vector<float>& out,
                       std::vector<int32_t>& map) {
    // edges holds count + 1 boundaries. With edges 0, 100, 200, 300 and bounds 50..250, out
    // becomes 50, 100, 200, 250 and map 0, 1, 2; with bounds 120..180 only tile 1 is kept, giving
    // out 120, 180.
    out.clear();
    map.clear();
    for (int32_t i = 0; i < count; ++i) {
      if (edges[size_t(i) + 1] <= low || edges[size_t(i)] >= high) continue;
      if (out.empty()) out.push_back(std::max(edges[size_t(i)], low));
      out.push_back(std::min(edges[size_t(i) + 1], high));
      map.push_back(i);
    }
  };
  std::vector<float> xs, ys;
  clip(controller->ColumnEdges(), controller->ColumnCount(), F(bounds.left), F(bounds.right), xs, columnMap_);
  clip(controller->RowEdges(), controller->RowCount(), F(bounds.top), F(bounds.bottom), ys, rowMap_);
  // When no tile meets the bounds, Draw draws nothing and retries on the next call.
  if (columnMap_.empty() || rowMap_.empty()) return false;
  const auto columns = static_cast<int32_t>(columnMap_.size()), rows = static_cast<int32_t>(rowMap_.size());
  // Front and back faces are split on the same clipped grid, so a cell index means the same tile
  // in both.
  FrontSplitter = MakeRef<T2DSeparator>(xs.data(), ys.data(), columns, rows);
  BackSplitter = MakeRef<T2DSeparator>(xs.data(), ys.data(), columns, rows);

  // A depth factor past the limit is the limit (one that is not finite or not positive the
  // roller takes as no depth): the lift would leave the arithmetic's range, not look different.
  const float depth = std::isfinite(RollParam) ? std::min(RollParam, kMaxRollDepth) : RollParam;
  RollGeometry = MakeRef<TRoller3>(direction, FloatRectOf(bounds), RollStripMode, depth);
  // The radius is at least 2.
  const int32_t radius = std::max(2, RollRadius);
  RollGeometry->SetRadius(F(radius));
  RollGeometry->SetRollAngle(RollFullTurn ? 2 * kPi : kPi);
  RollGeometry->SetShades(255.0f, 50.0f);
  // Strip width example: radius 50 gives 5, radius 20 gives 3 (the floor), radius 150 gives 8.
  RollGeometry->SetStripWidth(radius < 100 ? std::max(3, radius / 10) : 8);
  RollGeometry->SetCallback([this](const TEffVertex* t, bool back) {
    (back ? BackSplitter : FrontSplitter)->AddPolygon(t, 0, 2);
  });
  // Swapping the ends makes a reversed roll run from end to start with the same interpolation in
  // Draw.
  RollStart = RollGeometry->StartPosition();
  RollEnd = RollGeometry->EndPosition();
  if (Reversed) std::swap(RollStart, RollEnd);
  // The prepared bounds and grid version let Draw detect when the controller's layout has changed.
  preparedBounds_ = bounds;
  preparedGrid_ = controller->GridVersion();
  return true;
}

void TRollEffect2::Draw(TEffController* controller) {
  if (!controller) return;
  const TRect bounds = controller->GetBounds();
  if (EmptyRect(bounds)) return;
  // Rebuilt when nothing is prepared yet, or when the bounds or the tile grid have changed since
  // Prepare.
  if (!RollGeometry || !(bounds == preparedBounds_) || preparedGrid_ != controller->GridVersion())
    if (!Prepare(controller, bounds)) return;
  // DrawPass looks up tiles through this pointer, which is valid only during this call.
  Controller = controller;
  // The roller's callback appends polygons, so the previous frame's pieces must be dropped before
  // SetPosition generates new ones.
  FrontSplitter->Clear();
  BackSplitter->Clear();
  RollGeometry->SetPosition(RollStart + (RollEnd - RollStart) * static_cast<float>(Progress()));
  // Front faces go in first, then back faces.
  DrawPass(false);
  DrawPass(true);
  Controller = nullptr;
}

void TRollEffect2::DrawPass(bool back) {
  const T2DSeparator& splitter = back ? *BackSplitter : *FrontSplitter;
  const bool coloured = back && RollColoredBack;
  // Scales one channel by shade / 256: a channel of 200 with shade 128 gives 100, and with shade
  // 255 gives 199.
  const auto channel = [](TColor32 c, int32_t shift, int32_t shade) {
    return static_cast<uint8_t>(((c >> shift) & 0xFF) * static_cast<uint32_t>(shade) / 256);
  };
  std::vector<TEffMappedVertex> mapped;
  std::vector<TEffVertex4> plain;
  std::vector<TColor32> colours;
  RollGeometry->ForEachCell(splitter.ColumnCount(), splitter.RowCount(), [&](int32_t column, int32_t row) {
    const TEffPolygons& cell = splitter.GetCell(column, row);
    // Cells with no polygons leave their tile untouched.
    if (cell.PolygonCount == 0) return;
    mapped.clear();
    plain.clear();
    colours.clear();
    for (int32_t p = 0; p < cell.PolygonCount; ++p) {
      const int32_t first = cell.PolygonFirst(p), end = cell.PolygonEnd(p);
      // Each polygon becomes a fan around its first vertex: five vertices give the triangles
      // (0,1,2), (0,2,3) and (0,3,4).
      for (int32_t i = first + 2; i < end; ++i)
        for (int32_t k : {first, i - 1, i}) {
          const TEffVertex& v = cell.Vertices[size_t(k)];
          const TPoint3D at = RollGeometry->MapPoint(v.x, v.y);
          if (coloured) {
            const auto shade = static_cast<int32_t>(std::nearbyint(std::clamp(v.a, 0.0f, 255.0f)));
            plain.push_back({at.x, at.y, at.z, 1});
            colours.push_back(MakeColor32(channel(RollColor, 16, shade), channel(RollColor, 8, shade),
                                          channel(RollColor, 0, shade), 255));
          } else {
            // Texture coordinates stay the unrolled position, so the slide's image follows the
            // roll; the vertex opacity becomes a grey shade.
            mapped.push_back({at.x, at.y, at.z, 1, v.x, v.y, GreyColour(v.a)});
          }
        }
    }
    // Separator indices count only the clipped tiles; the maps turn them back into controller
    // columns and rows.
    TEffTile* tile = Controller->GetTile(columnMap_[size_t(column)], rowMap_[size_t(row)]);
    tile->Begin(false);
    if (coloured) tile->AddColoredTriangle4(static_cast<int32_t>(plain.size()), plain.data(), colours.data());
    else tile->AddMappedTriangle(static_cast<int32_t>(mapped.size()), mapped.data());
    tile->End();
  });
}

// ---- TOverturnEffect

TOverturnEffect::TOverturnEffect(int32_t direction, float depth, bool addFour, bool eased)
    : TurnDirection(direction + (addFour ? 4 : 0)), TurnEased(eased ? 1 : 0), TurnDepth(depth) {}

// 255 when flat (angle 0 or π) and 100 when edge-on (π/2).
uint8_t TOverturnEffect::TurnGrey(float angle) {
  return static_cast<uint8_t>(std::nearbyint(100 + 155 * std::fabs(std::cos(angle))));
}

// Runs 0 to π over the duration; eased, progress 0.25 gives π x 0.125.
float TOverturnEffect::TurnAngle() const {
  const auto p = static_cast<float>(Progress());
  return kPi * (TurnEased ? EaseInOutUnit(p) : p);
}

void TOverturnEffect::Draw(TEffController* controller) {
  if (!controller) return;
  const TRect bounds = controller->GetBounds();
  if (EmptyRect(bounds)) return;
  const int32_t d = TurnDirection;
  KAV_ASSERT(d >= 1 && d <= 8, "TOverturnEffect: direction out of range");
  float angle = TurnAngle();
  // Odd directions turn the other way.
  if (d % 2 == 1) angle = -angle;
  // Directions 1, 2, 5 and 6 turn about a vertical axis, the rest about a horizontal one; 5 to 8
  // turn about the middle through the screen plane.
  const bool aboutVertical = d == 1 || d == 2 || d == 5 || d == 6;
  const bool throughPlane = d >= 5;
  const float depth = std::isfinite(TurnDepth) ? TurnDepth : 0.0f;

  // The turned corners: near = the right (or bottom) edge, far = the left (or top) edge.
  const TFloatRect r = FloatRectOf(bounds);
  // Past a quarter turn both offsets change sign, so the visible width stays positive: with half
  // 100, angles π/3 and 2π/3 both give dm = 50, while dz goes from 86.6 x depth to -86.6 x depth.
  const float s = std::fabs(angle) >= kPi / 2 ? -1.0f : 1.0f;
  const float half = aboutVertical ? (r.right - r.left) / 2 : (r.bottom - r.top) / 2;
  const float middle = aboutVertical ? (r.left + r.right) / 2 : (r.top + r.bottom) / 2;
  const float dm = std::cos(angle) * half * s, dz = std::sin(angle) * half * depth * s;
  // Outside the plane one edge stays at depth 0 and the other goes to 2|dz| (dz 30 gives zNear 0
  // and zFar 60). Through the plane the edges sit at -dz and +dz about the middle.
  const float zNear = throughPlane ? -dz : std::fabs(dz) - dz, zFar = throughPlane ? dz : std::fabs(dz) + dz;
  TPoint3D tl, tr, bl, br;
  if (aboutVertical) {
    tl = {middle - dm, r.top, zFar};
    bl = {middle - dm, r.bottom, zFar};
    tr = {middle + dm, r.top, zNear};
    br = {middle + dm, r.bottom, zNear};
  } else {
    tl = {r.left, middle - dm, zFar};
    tr = {r.right, middle - dm, zFar};
    bl = {r.left, middle + dm, zNear};
    br = {r.right, middle + dm, zNear};
  }
  const TColor32 grey = GreyColour(TurnGrey(angle));
  const float w = r.right - r.left, h = r.bottom - r.top;
  // Bilinear blend of the four turned corners by the point's fractions across the bounds; w and h
  // are non-zero since empty bounds have returned.
  const auto at = [&](float x, float y) {
    const float fx = (x - r.left) / w, fy = (y - r.top) / h;
    const auto lerp = [](const TPoint3D& a, const TPoint3D& b, float t) {
      return TPoint3D{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
    };
    return lerp(lerp(tl, tr, fx), lerp(bl, br, fx), fy);
  };
  for (int32_t row = 0; row < controller->RowCount(); ++row)
    for (int32_t column = 0; column < controller->ColumnCount(); ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect part = Intersect(tile->CellRect, bounds);
      if (EmptyRect(part)) continue;
      tile->Begin(false);
      // The black fill goes under the turned slide, so whatever the turn uncovers shows black.
      FillCellBlack(tile, part);
      const float l = F(part.left), t = F(part.top), rr = F(part.right), b = F(part.bottom);
      const auto vertex = [&](float x, float y) {
        const TPoint3D p = at(x, y);
        return TEffMappedVertex{p.x, p.y, p.z, 1, x, y, grey};
      };
      const TEffMappedVertex v[6] = {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(l, b), vertex(rr, t), vertex(rr, b)};
      tile->AddMappedTriangle(6, v);
      tile->End();
    }
}

// ---- TTwoSlidesEffect

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float shift, float tilt)
    : PlaneDirection(direction), PlaneDepth(depth), PlaneShift(shift), PlaneTilt(tilt / 180 * kPi) {}

// Restarting the count makes the first Draw after each SetTime an odd call.
void TTwoSlidesEffect::SetTime(float t) {
  TDrawFilter::SetTime(t);
  CallCount = 0;
}

// Zero down to a third of bottom, rising to 128 at bottom: with bottom 300, y 200 gives 64. A
// bottom that is not positive, or NaN, gives 0.
uint8_t TTwoSlidesEffect::ReflectionGrey(float y, float bottom) {
  if (!(bottom > 0)) return 0;
  const float grey = 192 * y / bottom - 64;
  return static_cast<uint8_t>(std::nearbyint(std::clamp(grey, 0.0f, 255.0f)));
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
  if (!controller) return;
  // Odd and even calls draw complementary positions: at progress 0.25, q = 0.125, so an odd call
  // uses plane 0.875 and an even call 0.125; past the midpoint the two swap.
  const bool odd = ++CallCount % 2 == 1;
  const TRect bounds = controller->GetBounds();
  // An empty OutputRect falls back to the controller's bounds.
  const TRect out = EmptyRect(OutputRect) ? bounds : OutputRect;
  if (EmptyRect(bounds) || EmptyRect(out)) return;
  KAV_ASSERT(PlaneDirection >= 1 && PlaneDirection <= 4, "TTwoSlidesEffect: direction out of range");
  const auto progress = static_cast<float>(Progress());
  const float q = EaseInOutUnit(progress);
  const float plane = (progress >= 0.5f) == odd ? q : 1 - q;

  const TFloatRect r = FloatRectOf(out);
  const float w = r.right - r.left, h = r.bottom - r.top;
  // The sideways shift peaks mid-way (plane 0.5 gives sin(π/2) = 1), while the depth grows
  // linearly with plane. Any non-finite parameter counts as 0.
  const float shift = std::sin(kPi * plane) * (std::isfinite(PlaneShift) ? PlaneShift : 0.0f);
  const float base = plane * std::fabs(h) * (std::isfinite(PlaneDepth) ? PlaneDepth : 0.0f);
  const float tilt = std::sin(plane * (std::isfinite(PlaneTilt) ? PlaneTilt : 0.0f));
  // Where a point of the slide goes: moved along the direction, deeper by its distance from
  // the leading side.
  const auto place = [&](float x, float y) -> TPoint3D {
    switch (PlaneDirection) {
      case 1: return {x + w * shift, y, base + (r.right - x) * tilt};
      case 2: return {x - w * shift, y, base + (x - r.left) * tilt};
      case 3: return {x, y + h * shift, base + (r.bottom - y) * tilt};
      default: return {x, y - h * shift, base + (y - r.top) * tilt};
    }
  };
  // Only the horizontal moves (directions 1 and 2) get a reflection, and only of the part below a
  // third of the height.
  const bool reflected = PlaneDirection == 1 || PlaneDirection == 2;
  const float line = r.top + 0.33f * h;
  for (int32_t row = 0; row < controller->RowCount(); ++row)
    for (int32_t column = 0; column < controller->ColumnCount(); ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect part = Intersect(tile->CellRect, out);
      if (EmptyRect(part)) continue;
      tile->Begin(false);
      // Only odd calls clear to black, so the even call's slide lands on top of the odd call's
      // slide.
      if (odd) FillCellBlack(tile, Intersect(tile->CellRect, bounds));
      const float l = F(part.left), t = F(part.top), rr = F(part.right), b = F(part.bottom);
      const auto vertex = [&](float x, float y) {
        const TPoint3D p = place(x, y);
        return TEffMappedVertex{p.x, p.y, p.z, 1, x, y, 0xFFFFFFFFu};
      };
      const TEffMappedVertex v[6] = {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(l, b), vertex(rr, t), vertex(rr, b)};
      tile->AddMappedTriangle(6, v);
      if (reflected && b > line) {
        // Clips the reflected piece to the band below the line.
        const float rt = std::max(t, line);
        const auto mirrored = [&](float x, float y) {
          const TPoint3D p = place(x, y);
          // Flips about the bottom edge: with bottom 300, a point at 250 lands at 350.
          return TEffMappedVertex{p.x, 2 * r.bottom - p.y, p.z, 1, x, y, GreyColour(ReflectionGrey(y, r.bottom))};
        };
        const TEffMappedVertex m[6] = {mirrored(l, rt), mirrored(rr, rt), mirrored(l, b),
                                       mirrored(l, b),  mirrored(rr, rt), mirrored(rr, b)};
        tile->AddMappedTriangle(6, m);
      }
      tile->End();
    }
}

// Nothing to set up: start-up only counts.
namespace {
int32_t gDrawFilter2Init = 0;
}  // namespace

// Calls nest: each InitDrawFilter2 is matched by one DoneDrawFilter2, and the count never goes
// below zero.
void InitDrawFilter2() { ++gDrawFilter2Init; }
void DoneDrawFilter2() {
  if (gDrawFilter2Init > 0) --gDrawFilter2Init;
}
