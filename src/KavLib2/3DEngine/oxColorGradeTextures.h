// Colour-lookup cubes as bitmaps: N x N x N cells, N pixels wide and N x N rows high, the
// pixel at column k of row N x i + j standing for cell (i, j, k).
#pragma once

#include <cstdint>

#include "RoViz/3DBasics/Dev3DColorLUT.h"

class TSysBitmap;

// Every cell of a 24-bit cube gets the bytes (c(i), c(j), c(k)) in memory order. Cells the
// bitmap does not hold (a smaller bitmap) are skipped; other depths are left alone.
void FillIdentityColorLUT(TSysBitmap* bitmap);
// The same values added to the cells' bytes, wrapping.
void AddIdentityColorLUT(TSysBitmap* bitmap);
