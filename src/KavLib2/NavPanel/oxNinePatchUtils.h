// Nine-patch drawing: an image cut into nine zones by fixed insets is drawn into a rectangle of
// any size. Corners keep their size, edge zones stretch along one axis, the centre both ways;
// with all insets 0 the whole image is one zone and the drawing is a plain bilinear stretch.
//
// Zones along one axis (span lo..hi, insets a at the low and b at the high side):
// m = ((lo + a) + (hi - b)) div 2 clamped to lo..hi; edges lo, min(lo + a, m), max(hi - b, m),
// hi. A span shorter than a + b lets the two fixed zones meet at m with an empty middle.
//
// Stretch: destination column k of a zone dw wide takes p = k (sw - 1) / (dw - 1) (0 when
// dw < 2) in floating point, x0 = the zone's left + trunc(p) and x1 = x0 + 1, both kept inside
// the zone's source columns, and the 16.16 weight fx = round(frac(p) x 65536 - 0.5), rounded
// half to even: a half-way column (frac 0.5) weighs 32768, so stretching two pixels to three
// gives the middle of 0 and 255 as 127 and of 255 and 0 as 128 (each product is divided
// toward zero). Rows alike. Per channel (b, g, r, a): top = c00 + (c10 - c00) fx div 65536,
// bottom likewise, result = top + (bottom - top) fy div 65536. The first and last pixels of a
// line take the zone's first and last source pixels.
//
// Every pixel written is composited over the target as a straight-alpha colour
// (BlendColor32Over): alpha 0 leaves the target, 255 replaces it. A centre whose pixels are all
// one colour is found when the patch is made and filled instead of stretched.
//
// Limits: patches and targets are 32-bit ("A8R8G8B8" layout; other bit counts are assertion
// failures). Everything written is clipped to the clip rectangle and to the target; everything
// read is clipped to the patch's bitmap. Negative insets count as 0.
#pragma once

#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/oxGeometry.h"

constexpr uint32_t kNinePatchOneColourCentre = 1;  // flag bit 0

struct TNinePatch {
  TRef<TSysBitmap> Bitmap;  // a copy of the image part; none for a cleared record
  TRect Rect;               // (0, 0, width, height) of the bitmap
  TRect Insets;             // fixed sizes at each side (left, top, right, bottom)
  uint32_t Flags = 0;
};

// Frees the record's bitmap and clears its flags. With a source, the rectangle of the source
// (clipped to it; nothing left clears the record) is copied into a new 32-bit bitmap, the
// insets stored and the one-colour centre noted. Without a source the record is cleared.
void SetNinePatch(TNinePatch& patch, TSysBitmap* source, const TRect& rect, int32_t left, int32_t top,
                  int32_t right, int32_t bottom);
// The same over the whole source.
void SetNinePatch(TNinePatch& patch, TSysBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom);
void ClearNinePatch(TNinePatch& patch);

// Zone (column, row), each 0..2, of the rectangle with the insets.
TRect NinePatchZoneRect(int32_t column, int32_t row, const TRect& rect, const TRect& insets);

// Draws the patch into dest of the target, touching only pixels inside clip and the target.
// A patch without a bitmap, or a dest that misses clip, draws nothing.
void DrawNinePatch(TSysBitmap* target, const TRect& dest, const TRect& clip, const TNinePatch& patch);

// The stretch has one fast path (SSE2, where the build has it) behind this switch; true forces
// the plain per-channel path (tests run both). Answers the previous setting.
bool SetNinePatchPlainPath(bool plain);
