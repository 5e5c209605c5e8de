// Colour-lookup cubes as bitmaps: N x N x N cells, N pixels wide and N x N rows high, the
// pixel at column k of row N x i + j standing for cell (i, j, k).
#pragma once

#include <cstdint>

class TSysBitmap;

inline constexpr int32_t kColorCubeSize = 32;

// The coordinate value of cube index i: i x 256 / N + (i x 256 / N) / N (0 .. 255).
inline int32_t ColorCubeValue(int32_t i) {
  const int32_t v = i * 256 / kColorCubeSize;
  return v + v / kColorCubeSize;
}

// Every cell of a 24-bit cube gets the bytes (c(i), c(j), c(k)) in memory order. Cells the
// bitmap does not hold (a smaller bitmap) are skipped; other depths are left alone.
void FillIdentityColorLUT(TSysBitmap* bitmap);
// The same values added to the cells' bytes, wrapping.
void AddIdentityColorLUT(TSysBitmap* bitmap);
