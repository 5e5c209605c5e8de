// Colour-lookup cubes as bitmaps, for picture code and the colour-grade textures.
//
// A cube has N = kColorCubeSize cells a side (Dev3DColorLUT.h) and is stored N pixels wide and
// N x N rows high: the pixel at column k of row N x i + j stands for cell (i, j, k), the colour
// whose first, second and third channel have the coordinate values c(i), c(j), c(k)
// (ColorCubeValue). As a volume texture row N x i + j is row j of slice i, so cell (i, j, k)
// sits at (x, y, z) = (k, j, i). In the 32-bit "A8R8G8B8" storage the bytes (c(i), c(j), c(k))
// are blue, green and red: the identity cube puts the colour (r, g, b) at (x, y, z) = (r, g, b)
// and a 0..1 colour looks itself up at ColorCubeCoord of each channel. The YUV cube holds, at
// (x, y, z), the colour of V = x, U = y and Y = z.
//
// The shared bitmaps are made on first use by any thread, are never changed afterwards, and are
// freed by DoneColorCubes; callers do not hold them past that.
#pragma once

#include <cstdint>

#include "RoViz/3DBasics/Dev3DColorLUT.h"

class TSysBitmap;

// Every cell of a 24-bit cube gets the bytes (c(i), c(j), c(k)) in memory order. Cells the
// bitmap does not hold (a smaller bitmap) are skipped; other depths are left alone.
void FillIdentityColorLUT(TSysBitmap* bitmap);
// The same values added to the cells' bytes, wrapping.
void AddIdentityColorLUT(TSysBitmap* bitmap);

// The shared video-range YUV-to-RGB cube, "A8R8G8B8": cell (i, j, k) stands for Y = c(i),
// U = c(j) - 128, V = c(k) - 128 and holds the rounded, clamped RGB with alpha 255.
TSysBitmap* GetYuvToRgbLUTBitmap();
// The shared identity cube, "A8R8G8B8" storage: cell (i, j, k) holds the bytes
// (c(i), c(j), c(k), 255) in memory order.
TSysBitmap* GetIdentityLUTBitmap();

// The YUV-to-RGB conversion of one cell as the cube holds it: 0xAARRGGBB.
uint32_t YuvToRgbCell(int32_t y, int32_t u, int32_t v);

// The unit's finalization: frees both shared bitmaps (they are made again on next use).
void DoneColorCubes();
