/*
 * Default answers of the tab-control theme that looks may keep or override: fixed arrow repeat,
 * shared-edge test, zero row margins.
 */
#include "RoViz/Composite/oxTabControlTheme.h"

int32_t TFrameTabControlTheme::GetRepeatInterval() { return 120; }

bool TFrameTabControlTheme::SameTabPlace(const TRect& a, const TRect& b, bool) {
  return a.left == b.left || a.right == b.right;
}

void TFrameTabControlTheme::GetRowMargins(int32_t& left, int32_t& right) { left = right = 0; }

uint8_t TFrameTabControlTheme::MapPositionCode(uint8_t) { return 3; }
