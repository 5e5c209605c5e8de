// Alpha recovery and un-premultiplication of 32-bit system bitmaps, and the byte-wise row
// blend.
//
// Divisions by alpha go through a reciprocal table (entry a = 65280 div a, built thread-safely
// on first use): c * table[a] shr 8 is c / (a / 255). Results are clamped to 255, so colours
// that exceed their alpha (invalid premultiplied data, noisy renders) saturate instead of
// wrapping.
#pragma once

#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"

// 65280 div a for a = 1..255 (0 for 0).
uint32_t AlphaReciprocal(uint8_t alpha);

// The same drawing rendered on black (an "A8R8G8B8" picture, receiving the result) and on
// white ("R8G8B8"): per pixel alpha = max over the channels of (black + 255 - white), at most
// 255. Alpha above 254: alpha 255, colours kept; alpha 0: the whole pixel becomes color; else
// each colour c := c * table[alpha] shr 8 and the alpha is stored.
void RecoverAlphaRect(TSysBitmap* black, TSysBitmap* white, int32_t width, TColor32 color, int32_t height);
void RecoverAlpha(TSysBitmap* black, TSysBitmap* white, TColor32 color);

// "A8R8G8B8" only: alpha 0 pixels become color, alpha 255 ones stay, others are divided.
void UnpremultiplyBitmap32(TSysBitmap* bitmap, TColor32 color);
// "A8R8G8B8" or "A8r8g8b8": true at the first pixel (from the top row) with a non-zero alpha;
// allZero tells whether every pixel value before that point was 0.
bool AnalyzeAlpha32(TSysBitmap* bitmap, bool& allZero);
// An entirely zero bitmap is filled with color, one with some alpha is un-premultiplied (both
// true); one with colour but no alpha is left alone (false).
bool UnpremultiplyOrFill(TSysBitmap* bitmap, TColor32 color);

// For each of count bytes: dest = ((first - second) * weight shr 8) + second, weight 0..256.
// dest may be first or second.
void RowBlend(uint8_t* dest, const uint8_t* first, const uint8_t* second, int32_t weight, int32_t count);

// Unit start-up and shutdown, counted.
void InitBitmapAlphaUtils();
void DoneBitmapAlphaUtils();
