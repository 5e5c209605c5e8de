/*
 * Builds the broom's triangle fan. The TBroom constructor stores the rectangle and the rim radius
 * and fills the shared ease table. Each direction's constructor then works out the pivot, its
 * distance to the rectangle's centre and the angle corrections, and calls Place, which sets
 * EdgeAngle, StartAngle and EndAngle. Generate walks the 1000 sample angles through SampleOpacity
 * and fans triangles from the pivot out to rim points at BroomRadius. MakeBroom picks the class
 * for a direction number.
 */
#include "KavLib2/3DEngine/BroomGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "RoViz/oqMath.h"

// This table is global, shared by every broom and refilled by every TBroom constructor.
float BroomEaseTable[256];

void InitBroomEaseTable() {
  for (int32_t i = 0; i < 128; ++i) {
    // For example, i = 64 gives 4096 shr 7 = 32, so entry 191 is 223. i = 127 gives 126, and entry
    // 128 is 129.
    const int32_t v = (i * i) >> 7;
    BroomEaseTable[i] = static_cast<float>(v);
    BroomEaseTable[255 - i] = static_cast<float>(255 - v);
  }
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// arctan(a / b), 0 where the quotient is not defined (an empty side with W = 0).
float Correction(float a, float b) {
  // b <= 0 or NaN: pi/2 for a positive a, otherwise 0, so no division happens.
  if (!(b > 0)) return a > 0 ? kPi / 2 : 0.0f;
  return std::atan(a / b);
}

// atan(2W / side); for example, W = 10 and side = 200 give atan(0.1), about 0.0997 rad.
float SideCorrection(float w, float side) { return Correction(2 * w, side); }
float CornerCorrection(float w, float side) { return Correction(w, side + w); }

}  // namespace

TBroom::TBroom(const TFloatRect& rect, int32_t width)
    : Left(rect.left), Top(rect.top), RectWidth(rect.right - rect.left), RectHeight(rect.bottom - rect.top),
      Width(width) {
  InitBroomEaseTable();
  // The rim radius is the rectangle's width plus its height plus W.
  BroomRadius = RectWidth + RectHeight + static_cast<float>(width);
}

void TBroom::Place(float pivotX, float pivotY, float distance, float edge, float baseStart, float baseEnd,
                   float startCorrection, float endCorrection) {
  PivotX = pivotX;
  PivotY = pivotY;
  // A zero or unusable edge width is a hard edge (2 arccot of infinity).
  EdgeAngle = edge > 0 && std::isfinite(edge) ? static_cast<float>(2 * ArcCot(2 * distance / edge)) : 0.0f;
  if (!std::isfinite(EdgeAngle) || EdgeAngle < 0) EdgeAngle = 0;
  // For example, with base pi/2, EdgeAngle 0.2 and correction 0.1, StartAngle = pi/2 - 0.1.
  // EndAngle subtracts only its correction.
  StartAngle = baseStart - EdgeAngle + startCorrection;
  EndAngle = baseEnd - endCorrection;
}

float TBroom::SampleOpacity(int32_t sample, float angle) const {
  float s = static_cast<float>(sample) * kSampleStep;
  // With wrap, samples 0 .. pi become 2 pi .. 3 pi. This lets the down broom's range 3 pi/2 .. 5
  // pi/2 compare as one increasing run.
  if (BroomWrap && s < kPi) s += 2 * kPi;
  if (s < angle) return 0;
  if (!(EdgeAngle > 0) || s >= angle + EdgeAngle) return 255;
  // For example, EdgeAngle 0.2 and s - angle = 0.1 give index 127 (127.5 truncated), and table
  // entry 127 is 126.
  const auto index = static_cast<int32_t>((s - angle) / EdgeAngle * 255.0f);
  return BroomEaseTable[std::clamp(index, 0, 255)];
}

void TBroom::Generate(float angle) {
  // Angle is stored even when the early return below skips drawing.
  Angle = angle;
  if (!callback_ || !(RectWidth > 0) || !(RectHeight > 0) || !std::isfinite(angle)) return;
  const auto rim = [&](int32_t sample, float opacity) {
    const float s = static_cast<float>(sample) * kSampleStep;
    return TEffVertex{PivotX + std::sin(s) * BroomRadius, PivotY - std::cos(s) * BroomRadius, opacity};
  };
  int32_t k = 0;
  float ok = SampleOpacity(0, angle);
  // Sample j can reach kSamples (1000). That is angle 2 pi, the same rim point as sample 0, so the
  // fan closes.
  while (k < kSamples) {
    int32_t j = k + 1;
    float oj = SampleOpacity(j, angle);
    // Runs of all-0 or all-255 samples are merged, up to kMergedSamples steps, into one triangle.
    // Samples inside the soft edge each get their own triangle so the ramp keeps its shape.
    if ((ok == 0 || ok == 255) && oj == ok) {
      while (j - k < kMergedSamples && j < kSamples) {
        const float next = SampleOpacity(j + 1, angle);
        if (next != ok) break;
        ++j;
        oj = next;
      }
    }
    // The pivot vertex takes the mean of the two rim opacities. A merged triangle has both equal,
    // so it is uniform.
    const TEffVertex triangle[3] = {{PivotX, PivotY, (ok + oj) / 2}, rim(k, ok), rim(j, oj)};
    callback_(triangle);
    k = j;
    ok = oj;
  }
}

TBroomUp::TBroomUp(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  const float c = SideCorrection(w, RectWidth);
  // The pivot lies W above the middle of the top edge, RH/2 + W from the centre. The base range
  // pi/2 .. 3 pi/2 passes through pi, which points straight down.
  Place(Left + RectWidth / 2, Top - w, RectHeight / 2 + w, edge, kPi / 2, 3 * kPi / 2, c, c);
}

TBroomRight::TBroomRight(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  const float c = SideCorrection(w, RectHeight);
  Place(Left + RectWidth + w, Top + RectHeight / 2, RectWidth / 2 + w, edge, kPi, 2 * kPi, c, c);
}

TBroomDown::TBroomDown(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  const float c = SideCorrection(w, RectWidth);
  Place(Left + RectWidth / 2, Top + RectHeight + w, RectHeight / 2 + w, edge, 3 * kPi / 2, 5 * kPi / 2, c, c);
  BroomWrap = 1;  // the sweep crosses angle 0
}

TBroomLeft::TBroomLeft(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  const float c = SideCorrection(w, RectHeight);
  Place(Left - w, Top + RectHeight / 2, RectWidth / 2 + w, edge, 0, kPi, c, c);
}

namespace {
// This is the distance from a corner pivot, W outside both sides, to the rectangle's centre: dx =
// RW/2 + W and dy = RH/2 + W.
float CornerDistance(float width, float height, float w) { return std::hypot(width / 2 + w, height / 2 + w); }
}  // namespace

TBroomUpRight::TBroomUpRight(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  Place(Left + RectWidth + w, Top - w, CornerDistance(RectWidth, RectHeight, w), edge, kPi, 3 * kPi / 2,
        CornerCorrection(w, RectHeight), CornerCorrection(w, RectWidth));
}

TBroomDownRight::TBroomDownRight(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  Place(Left + RectWidth + w, Top + RectHeight + w, CornerDistance(RectWidth, RectHeight, w), edge, 3 * kPi / 2,
        2 * kPi, CornerCorrection(w, RectWidth), CornerCorrection(w, RectHeight));
}

TBroomDownLeft::TBroomDownLeft(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  Place(Left - w, Top + RectHeight + w, CornerDistance(RectWidth, RectHeight, w), edge, 0, kPi / 2,
        CornerCorrection(w, RectHeight), CornerCorrection(w, RectWidth));
}

TBroomUpLeft::TBroomUpLeft(const TFloatRect& r, int32_t width, float edge) : TBroom(r, width) {
  const auto w = static_cast<float>(width);
  Place(Left - w, Top - w, CornerDistance(RectWidth, RectHeight, w), edge, kPi / 2, kPi,
        CornerCorrection(w, RectWidth), CornerCorrection(w, RectHeight));
}

TRef<TBroom> MakeBroom(int32_t direction, const TFloatRect& rect, int32_t width, float edge) {
  switch (direction) {
    case 1: return MakeRef<TBroomUp>(rect, width, edge);
    case 2: return MakeRef<TBroomRight>(rect, width, edge);
    case 3: return MakeRef<TBroomDown>(rect, width, edge);
    case 4: return MakeRef<TBroomLeft>(rect, width, edge);
    case 5: return MakeRef<TBroomUpRight>(rect, width, edge);
    case 6: return MakeRef<TBroomDownRight>(rect, width, edge);
    case 7: return MakeRef<TBroomDownLeft>(rect, width, edge);
    case 8: return MakeRef<TBroomUpLeft>(rect, width, edge);
    default: return nullptr;
  }
}
