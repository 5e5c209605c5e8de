// Hue, saturation and lightness on a 0 to 255 scale for all three components: one turn of hue
// is 255, so 42.5 is a sixth of a turn. Integer in, integer out; intermediate results are
// rounded half to even. Inputs outside 0..255 are not expected (callers clamp).
#pragma once

#include <cstdint>

#include "RoViz/oxGeometry.h"

void RGBToHSL(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& l);
void HSLToRGB(int32_t h, int32_t s, int32_t l, int32_t& r, int32_t& g, int32_t& b);

class TSysBitmap;

// Shifts hue (degrees), saturation and lightness (percent) of the rectangle's pixels of an
// "A8R8G8B8" bitmap; other formats, and three zero shifts, are left alone. The shifts become
// steps on the 0..255 scale (hue x 256 div 360, the others x 256 div 100). A hue outside
// -360..360 is first reduced modulo 360 (sign kept), so any turn count acts as its remainder;
// steps and sums are taken in 64 bits, so no shift overflows: the hue wraps once by 256,
// saturation and lightness are clamped to 0..255. Alpha is untouched. The rectangle is clipped
// to the bitmap. After each row LoadCallback(yieldArgument) is asked; false ends the operation.
void AdjustBitmapHSL(TSysBitmap* bitmap, const TRect& rect, intptr_t yieldArgument, int32_t lightness,
                     int32_t saturation, int32_t hue);
