// Bilinear stretching of one rectangle of a system bitmap onto a rectangle of another.
//
// The rectangles map corner pixel to corner pixel: destination column i of a rectangle dw + 1
// pixels wide samples the source at i x sw / dw (sw + 1 the source rectangle's width). Both
// rectangles are clipped to their bitmaps; clipping the destination does not change where its
// remaining pixels sample. Weights are 16 bits; horizontal blends truncate toward zero, vertical
// ones too. Nothing is allocated but the column table.
#pragma once

#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"

// One destination column: the two source columns and the weight (0..65535) of the second.
struct TStretchColumn {
  int32_t X0 = 0;
  int32_t X1 = 0;
  int32_t Weight = 0;
};

// out := pixel X0 of row moved toward pixel X1 by (c1 - c0) x Weight div 65536 per channel.
void LerpPixel24(const RGBTriple* row, const TStretchColumn& column, RGBTriple& out);

// Both bitmaps "R8G8B8" (asserted).
void StretchRectBilinear24(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect);
// Both "A8R8G8B8" (asserted); a result of alpha 0 is replaced by colour (an "A8R8G8B8" value).
void StretchRectBilinear32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TColor32 colour,
                           const TRect& sourceRect);
