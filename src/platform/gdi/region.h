// GDI regions as lists of non-overlapping rectangles.
//
// A region is a set of pixels kept as rectangles that never overlap (an empty rectangle is
// never stored); no banding or ordering is promised beyond what GetRegionData's callers need:
// the rectangles cover the region exactly once. Handles are used by one thread at a time and
// freed with DeleteObject.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

struct GdiRegion;
using HRGN = GdiRegion*;

constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
// CombineRgn, OffsetRgn and GetRgnBox answers.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr DWORD RDH_RECTANGLES = 1;

struct RGNDATAHEADER {
  DWORD dwSize = sizeof(RGNDATAHEADER);
  DWORD iType = RDH_RECTANGLES;
  DWORD nCount = 0;
  DWORD nRgnSize = 0;
  RECT rcBound{};
};

// The header followed by nCount rectangles.
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
};

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// A region of the data's rectangles (overlaps allowed) cut to rdh.rcBound when that is not
// empty; the transform must be null. Null for a bad header or a count past size.
HRGN ExtCreateRegion(const void* transform, DWORD size, const RGNDATA* data);
// With a null data or a size too small answers the bytes needed; else fills the header and the
// rectangles and answers the bytes written. 0 for a bad handle.
DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data);
// dst := a (mode) b; dst may be a or b. Answers the kind of the result.
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
BOOL DeleteObject(HRGN region);
// The region's rectangles (not in GDI: the layer's own accessor for its callers).
int RegionRectCount(HRGN region);
const RECT* RegionRects(HRGN region);
// Live regions (for leak checks in tests).
int RegionCount();

}  // namespace win
