// Row operations on system bitmaps in the two working formats: "R8G8B8" (b, g, r) and
// "A8R8G8B8" (b, g, r, a; straight alpha unless said otherwise).
//
// Every operation asserts the bit counts it works on. The long ones (resizes, reducers, alpha
// fills, greying) ask the destination's progress callback once per row with the fraction of
// rows done, stop as soon as it answers false, report 1.0 at the end and answer its answer.
//
// Fixed point is 16.16. Products that may be negative are divided toward zero ("div 256").
// Rectangles exclude their right and bottom edges; copies clip like ClipCopyRect (oxBitmap.h).
// The compositing table (1 MB) is built thread-safely on first use.
#pragma once

#include <algorithm>
#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"

class TImage;

// Bilinear resize of the whole source into the whole destination (same bit count). Positions
// start at half a step (step = ((source size - 1) shl 16) div destination size, per axis).
bool ResizeBilinear24(TSysBitmap* source, TSysBitmap* dest);
bool ResizeBilinear32(TSysBitmap* source, TSysBitmap* dest);

// Sets the alpha byte of every pixel of the rectangle (clipped).
bool SetBitmapAlpha(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha);

// 2:1 reduction for mip levels: destination (x, y) is the source's 3 x 3 neighbourhood of
// (2x, 2y) weighted 1 2 1 / 2 4 2 / 1 2 1, divided by 16, edges clamped. Writes at most
// ((w + 1) div 2) x ((h + 1) div 2) pixels of the destination.
bool MipReduce24(TSysBitmap* source, TSysBitmap* dest);
bool MipReduce32(TSysBitmap* source, TSysBitmap* dest);

// 32 over 24: d += (s - d) * a div 256 per channel, over the rectangle of the destination from
// the source point (clipped).
void AlphaBlend32To24(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint);
// Premultiplied 32 over 24: alpha 0 nothing; 255 copy; else d = s + d * (255 - a) div 256.
void AlphaBlendPremul32To24(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint);
// 32 over 32: source alpha 0 nothing; source alpha 255 or destination alpha 0 copies; an
// opaque destination blends the colours by a shr 8; else the full composite, out alpha and
// channels clamped to 255.
void AlphaComposite32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint);
// One pixel of AlphaComposite32 (b, g, r, a bytes).
void AlphaCompositePixel(uint8_t* d, const uint8_t* s);

// "A8R8G8B8" only: alpha = max(r, g, b) (at least 1); then white colours with fill, else each
// channel c * 255 div alpha.
bool AlphaFromMaxChannel(TSysBitmap* bitmap, bool fill);

// Quarter and half turns (24 or 32 bits). 180 turns in place; the others write a destination
// of swapped size: clockwise dest (x, y) = source (y, h - 1 - x), counter-clockwise
// dest (x, y) = source (w - 1 - y, x).
bool TurnBitmap180(TSysBitmap* bitmap);
bool TurnBitmap90CW(TSysBitmap* source, TSysBitmap* dest);
bool TurnBitmap90CCW(TSysBitmap* source, TSysBitmap* dest);

// r, g, b := (r + g + b) div 3 on 32-bit bitmaps (others are left alone); the fade form also
// divides alpha by 4.
bool GrayscaleBitmap32(TSysBitmap* bitmap);
bool GrayscaleFadeBitmap32(TSysBitmap* bitmap);

// Covers the rectangle with copies of the source rectangle through the destination's
// CopyPixels, the pattern anchored so that origin maps to the source rectangle's corner. A
// source rectangle narrower or lower than 1 pixel draws nothing.
void TileBitmap32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint origin, const TRect& sourceRect);
// The tile anchored at the rectangle's corner, drawn over the rectangle's part inside clip.
void TileBitmapClipped32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, const TRect& clip,
                         const TRect& sourceRect);

// The table-driven composite of a size x size block; false when nothing is left after clipping.
bool AlphaCompositeRect32(TSysBitmap* dest, TPoint destPoint, TPoint sourcePoint, TSysBitmap* source, TSize size);

// One entry of the compositing table for (destination alpha, source alpha).
struct TCompositeEntry {
  int32_t A;      // 255 - (255 - d) * (255 - s) div 255
  int32_t W;      // (255 - s) * d div 255
  float Inverse;  // 1 / A (0 when A is 0)
  int32_t R;      // round(1048576 / A), 4113 for A = 255
};
const TCompositeEntry& CompositeEntry(uint8_t destAlpha, uint8_t sourceAlpha);

// Calls draw(cell, sourcePoint) for every tile of a tw x th grid anchored at origin that
// reaches into the area, cell being the tile's part inside the area. A tile below 1 x 1 or an
// empty area draws nothing. Shared by every tiling routine, so all of them agree on the grid.
template <class F>
void ForEachTile(const TRect& area, TPoint origin, int32_t tw, int32_t th, F draw) {
  if (tw < 1 || th < 1 || area.right <= area.left || area.bottom <= area.top) return;
  auto positiveMod = [](int64_t a, int32_t m) { return static_cast<int32_t>(((a % m) + m) % m); };
  const int32_t startX = area.left - positiveMod(static_cast<int64_t>(area.left) - origin.x, tw);
  const int32_t startY = area.top - positiveMod(static_cast<int64_t>(area.top) - origin.y, th);
  for (int64_t ty = startY; ty < area.bottom; ty += th)
    for (int64_t tx = startX; tx < area.right; tx += tw) {
      const TRect cell{static_cast<int32_t>(std::max<int64_t>(tx, area.left)),
                       static_cast<int32_t>(std::max<int64_t>(ty, area.top)),
                       static_cast<int32_t>(std::min<int64_t>(tx + tw, area.right)),
                       static_cast<int32_t>(std::min<int64_t>(ty + th, area.bottom))};
      draw(cell, TPoint{static_cast<int32_t>(cell.left - tx), static_cast<int32_t>(cell.top - ty)});
    }
}

// Tiles mip level 0 of the image over the rectangle on a grid anchored at origin: copied when
// the image has no alpha or forceCopy is set, else composited (32-bit destination) or blended
// (24-bit destination).
void DrawImageTiled(TSysBitmap* dest, const TRect& rect, TImage* image, bool forceCopy, TPoint origin);
// Tiles the image along the four one-pixel edges of the rectangle, each clipped to clip.
void DrawImageFrame(TSysBitmap* dest, const TRect& rect, TImage* image, const TRect& clip);
