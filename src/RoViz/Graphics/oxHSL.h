// Hue, saturation and lightness on a 0 to 255 scale for all three components: one turn of hue
// is 255, so 42.5 is a sixth of a turn. Integer in, integer out; intermediate results are
// rounded half to even. Inputs outside 0..255 are not expected (callers clamp).
#pragma once

#include <cstdint>

void RGBToHSL(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& l);
void HSLToRGB(int32_t h, int32_t s, int32_t l, int32_t& r, int32_t& g, int32_t& b);
