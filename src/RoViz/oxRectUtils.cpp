#include "RoViz/oxRectUtils.h"

#include <algorithm>
#include <limits>

namespace {

bool Overlap(const TRect& a, const TRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// True when inner lies wholly inside outer.
bool Inside(const TRect& inner, const TRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

TRect InvertedEmptyRect() {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  return {kMax, kMax, kMin, kMin};
}

bool IsRectEmpty(const TRect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

void OffsetRect(TRect& rect, int32_t dx, int32_t dy) {
  rect.left += dx;
  rect.right += dx;
  rect.top += dy;
  rect.bottom += dy;
}

void TRectList::Clear() { Reset(); }

void TRectList::Reset() { std::vector<TRect>().swap(items_); }

void TRectList::Offset(int32_t dx, int32_t dy) {
  for (TRect& rect : items_) OffsetRect(rect, dx, dy);
}

void TRectList::Append(const TRect& rect) {
  if (items_.size() == items_.capacity()) items_.reserve(std::max(kInitialCapacity, items_.capacity() * 2));
  items_.push_back(rect);
}

int32_t TRectList::Add(const TRect& rect) {
  if (IsRectEmpty(rect)) return -1;
  Append(rect);
  return Count() - 1;
}

void TRectList::GetBounds(TRect& bounds) const {
  bounds = InvertedEmptyRect();
  for (const TRect& rect : items_) {
    bounds.left = std::min(bounds.left, rect.left);
    bounds.top = std::min(bounds.top, rect.top);
    bounds.right = std::max(bounds.right, rect.right);
    bounds.bottom = std::max(bounds.bottom, rect.bottom);
  }
}

bool TRectList::ContainsPoint(int32_t x, int32_t y) const {
  for (const TRect& rect : items_)
    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) return true;
  return false;
}

void TRectList::Include(const TRect& rect) {
  if (IsRectEmpty(rect)) return;
  if (Count() == 1) {
    TRect& only = items_[0];
    if (Inside(rect, only)) return;
    if (Inside(only, rect)) {
      only = rect;
      return;
    }
  }
  IncludeFrom(rect, 0, Count());
}

// Tests rect against the entries first .. end-1 that were in the list when Include began. The
// parts split off around an overlap are disjoint, so each goes on against the later entries
// only; what is left after the last entry is appended.
void TRectList::IncludeFrom(const TRect& rect, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    const TRect entry = items_[static_cast<size_t>(i)];
    if (Inside(rect, entry)) return;
    if (!Overlap(rect, entry)) continue;
    TRect common{std::max(rect.left, entry.left), std::max(rect.top, entry.top),
                 std::min(rect.right, entry.right), std::min(rect.bottom, entry.bottom)};
    const TRect parts[4] = {
        {rect.left, rect.top, rect.right, common.top},         // above, full width
        {rect.left, common.bottom, rect.right, rect.bottom},   // below, full width
        {rect.left, common.top, common.left, common.bottom},   // left, height of the overlap
        {common.right, common.top, rect.right, common.bottom}  // right, height of the overlap
    };
    for (const TRect& part : parts)
      if (!IsRectEmpty(part)) IncludeFrom(part, i + 1, end);
    return;
  }
  Append(rect);
}
