/*
 * Places boxes inside an area by percentage anchors, turns the numbered anchor codes into anchor
 * pairs, and keeps the panel factory. AnchorToPlacement yields the position and offset pair that
 * PlaceRectByAnchor consumes. PlaceRectByAnchor works one axis at a time through PlaceAxis, whose
 * sums go through RoundClamped and Saturate. The factory is a plain global pointer with a setter
 * and a getter.
 */
#include "KavLib2/NavPanel/KavNavigationPanel3.h"

#include <cmath>
#include <limits>

#include "RoViz/oxStrings.h"

namespace {

TNavPanelFactory gPanelFactory = nullptr;

// Rounds half to even into the 32-bit range; not a number counts as 0.
int64_t RoundClamped(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  if (value <= kMin) return int64_t(kMin);
  if (value >= kMax) return int64_t(kMax);
  return int64_t(std::nearbyint(value));
}

int32_t Saturate(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return int32_t(value);
}

// The low edge of a box of the given size on one axis; the high edge is low + size.
void PlaceAxis(float pos, float offset, int32_t areaLow, int32_t areaHigh, int32_t size, int32_t& low,
               int32_t& high) {
  double span = double(areaHigh) - double(areaLow);
  // Maps the -100..100 position onto the span: -100 gives 0, 0 gives span/2 and 100 gives span.
  // For example, an area of 0..1000 with a position of 0 gives an anchor of 500.
  int64_t anchor = RoundClamped((double(pos) / 100.0 + 1.0) * span / 2.0);
  // The offset point of the box: -100 gives 0 and 100 gives size. Continuing the example, size 200
  // with offset 0 gives a shift of 100, so low is 400 and high is 600.
  int64_t shift = RoundClamped(double(size) * (double(offset) + 100.0) / 200.0);
  low = Saturate(anchor + areaLow - shift);
  high = Saturate(int64_t(low) + size);
}

}  // namespace

TAnchorPlacement AnchorToPlacement(int32_t code, float margin) {
  // A margin of 10 gives a = -90 and b = 90. On a 1000-px axis, -90 anchors 50 px in from the low
  // edge, which is 10% of half the size.
  const float a = margin - 100.0f, b = 100.0f - margin;
  switch (code) {
    case 0: return {{a, a}, {-100, -100}};
    case 1: return {{0, a}, {0, -100}};
    case 2: return {{b, a}, {100, -100}};
    case 3: return {{b, 0}, {100, 0}};
    case 4: return {{b, b}, {100, 100}};
    case 5: return {{0, b}, {0, 100}};
    case 6: return {{a, b}, {-100, 100}};
    case 7: return {{a, 0}, {-100, 0}};
    // Code 8 and any other code centre the box.
    default: return {{0, 0}, {0, 0}};
  }
}

TRect PlaceRectByAnchor(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                        int32_t width, int32_t height) {
  TRect rect{};
  PlaceAxis(anchorPos.x, anchorOffset.x, area.left, area.right, width, rect.left, rect.right);
  PlaceAxis(anchorPos.y, anchorOffset.y, area.top, area.bottom, height, rect.top, rect.bottom);
  return rect;
}

void TNavPanel::Dispose() {
  // ButtonNames is owned by the panel, so it is freed before the base class disposes.
  FreeAndNil(ButtonNames);
  Parent::Dispose();
}

void SetNavPanelFactory(TNavPanelFactory factory) { gPanelFactory = factory; }
TNavPanelFactory GetNavPanelFactory() { return gPanelFactory; }
