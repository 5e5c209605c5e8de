/*
 * Keeps each region as a vector of non-overlapping, non-empty rectangles and builds every set
 * operation from three helpers: And from pairwise intersections, Minus from Subtract, and Union,
 * which adds only the parts of new rectangles not already covered. CreateRectRgn and
 * ExtCreateRegion produce that form, CombineRgn and OffsetRgn rewrite it in place, and the queries
 * read the list directly. Make and DeleteObject keep the live-region count that RegionCount
 * reports.
 */
#include "platform/gdi/region.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace win {

struct GdiRegion {
  std::vector<RECT> rects;
};

namespace {

// Incremented only by Make and decremented only by DeleteObject.
std::atomic<int> gRegions{0};

// Rectangles are half-open, so zero width or height counts as empty, as does an inverted
// rectangle.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Appends the parts of a outside b (at most four).
void Subtract(const RECT& a, const RECT& b, std::vector<RECT>& out) {
  const RECT i = Intersect(a, b);
  if (Empty(i)) {
    out.push_back(a);
    return;
  }
  // The top and bottom bands span a's full width and the side strips only the intersection's rows,
  // so the pieces never overlap: a=(0,0,10,10) minus b=(3,3,6,6) gives (0,0,10,3), (0,6,10,10),
  // (0,3,3,6) and (6,3,10,6).
  if (a.top < i.top) out.push_back(RECT{a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom) out.push_back(RECT{a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left) out.push_back(RECT{a.left, i.top, i.left, i.bottom});
  if (i.right < a.right) out.push_back(RECT{i.right, i.top, a.right, i.bottom});
}

std::vector<RECT> Minus(const std::vector<RECT>& from, const std::vector<RECT>& cut) {
  std::vector<RECT> result = from;
  for (const RECT& c : cut) {
    std::vector<RECT> next;
    // Each cut is taken out of every piece left so far; the pieces stay disjoint because
    // Subtract's output is disjoint and lies inside its input.
    for (const RECT& r : result) Subtract(r, c, next);
    result.swap(next);
  }
  return result;
}

std::vector<RECT> Union(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> result = a;
  for (const RECT& r : b) {
    // Only the parts of r outside the accumulated result are appended, which keeps the list
    // non-overlapping; an r already covered adds nothing.
    std::vector<RECT> parts = Minus({r}, result);
    result.insert(result.end(), parts.begin(), parts.end());
  }
  return result;
}

std::vector<RECT> And(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> result;
  // Pairwise intersections of two disjoint lists are themselves disjoint, so no merging step is
  // needed.
  for (const RECT& x : a)
    for (const RECT& y : b) {
      const RECT i = Intersect(x, y);
      if (!Empty(i)) result.push_back(i);
    }
  return result;
}

int Kind(const GdiRegion& region) {
  // Counts stored rectangles, so a rectangular area held as two pieces reports COMPLEXREGION.
  return region.rects.empty() ? NULLREGION : region.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HRGN Make(std::vector<RECT> rects) {
  auto* region = new GdiRegion{std::move(rects)};
  ++gRegions;
  return region;
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // Swapped corners are normalised, so (10,5,0,0) becomes (0,0,10,5); a zero-width or zero-height
  // rectangle yields an empty region.
  RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  return Make(Empty(r) ? std::vector<RECT>{} : std::vector<RECT>{r});
}

HRGN ExtCreateRegion(const void* transform, DWORD size, const RGNDATA* data) {
  if (transform || !data || size < sizeof(RGNDATAHEADER) || data->rdh.dwSize != sizeof(RGNDATAHEADER) ||
      data->rdh.iType != RDH_RECTANGLES)
    return nullptr;
  // 64-bit product: a lying count cannot wrap into a small size.
  if (uint64_t{data->rdh.nCount} * sizeof(RECT) > uint64_t{size} - sizeof(RGNDATAHEADER)) return nullptr;
  std::vector<RECT> rects(data->rdh.nCount);
  // Copies out of the byte buffer into properly aligned RECT storage before any rectangle is read.
  if (!rects.empty()) std::memcpy(rects.data(), data->Buffer, rects.size() * sizeof(RECT));
  std::vector<RECT> result;
  for (const RECT& r : rects)
    if (!Empty(r)) result = Union(result, {r});
  if (!Empty(data->rdh.rcBound)) result = And(result, {data->rdh.rcBound});
  return Make(std::move(result));
}

DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data) {
  if (!region) return 0;
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + region->rects.size() * sizeof(RECT));
  // A null or too-small buffer still gets the required size back, with nothing written.
  if (!data || size < needed) return needed;
  data->rdh = RGNDATAHEADER{};
  data->rdh.nCount = static_cast<DWORD>(region->rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(region->rects.size() * sizeof(RECT));
  // For an empty region GetRgnBox leaves rcBound all zero.
  GetRgnBox(region, &data->rdh.rcBound);
  if (!region->rects.empty()) std::memcpy(data->Buffer, region->rects.data(), region->rects.size() * sizeof(RECT));
  return needed;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  if (!dst || !a || (mode != RGN_COPY && !b)) return RGN_ERROR;
  switch (mode) {
    // Each result is built in a temporary before assignment, so dst may be the same handle as a or
    // b.
    case RGN_AND: dst->rects = And(a->rects, b->rects); break;
    case RGN_OR: dst->rects = Union(a->rects, b->rects); break;
    // XOR is taken as (a minus b) united with (b minus a).
    case RGN_XOR: dst->rects = Union(Minus(a->rects, b->rects), Minus(b->rects, a->rects)); break;
    case RGN_DIFF: dst->rects = Minus(a->rects, b->rects); break;
    case RGN_COPY: dst->rects = a->rects; break;
    default: return RGN_ERROR;
  }
  return Kind(*dst);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  if (!region) return RGN_ERROR;
  for (RECT& r : region->rects) r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  return Kind(*region);
}

int GetRgnBox(HRGN region, RECT* box) {
  if (!region || !box) return RGN_ERROR;
  *box = RECT{0, 0, 0, 0};
  if (region->rects.empty()) return NULLREGION;
  *box = region->rects.front();
  for (const RECT& r : region->rects)
    *box = RECT{std::min(box->left, r.left), std::min(box->top, r.top), std::max(box->right, r.right),
                std::max(box->bottom, r.bottom)};
  return Kind(*region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  if (!region) return 0;
  for (const RECT& r : region->rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return 1;
  return 0;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  if (!a || !b) return 0;
  // Compares pixel sets rather than lists: regions split into different rectangles are equal when
  // neither has anything outside the other.
  return Minus(a->rects, b->rects).empty() && Minus(b->rects, a->rects).empty();
}

BOOL DeleteObject(HRGN region) {
  if (!region) return 0;
  delete region;
  --gRegions;
  return 1;
}

int RegionRectCount(HRGN region) { return region ? static_cast<int>(region->rects.size()) : 0; }
const RECT* RegionRects(HRGN region) { return region && !region->rects.empty() ? region->rects.data() : nullptr; }
int RegionCount() { return gRegions.load(); }

}  // namespace win
