// The geometry of drawing a picture as a mosaic of power-of-two tiles, apart from any device:
// which tile size serves a piece, how tiles are laid over a picture, what part of a tile a draw
// covers and which of its edges are the picture's own, and how a tile's pixels are filled.
//
// Every tile carries a one-pixel border taken from its neighbourhood: a tile whose used size is
// w x h shows its inner (w - 2) x (h - 2) pixels, and its origin is the source position of its
// pixel (0, 0), one left of and above the area it shows. Where a tile reaches past the picture,
// the picture's edge pixels are repeated, so bilinear filtering at tile seams and at the
// picture's edges reads only picture pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/oxGeometry.h"

class TBitmap;
class TSysBitmap;

// The tile sizes of a texture manager, in the order that breaks ties.
inline constexpr TSize kTileSizes[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                       {128, 256}, {256, 64},  {64, 256},  {64, 64}};
inline constexpr int32_t kMaxTileManagers = 16;

// What a tile size covers of a width x height piece: min(width, tile width) x min(height, tile
// height), and the tile's own area.
struct TTileCoverage {
  int64_t Covered = 0;
  int64_t Area = 0;
};
TTileCoverage TileCoverage(TSize tile, int32_t width, int32_t height);

// The index in sizes of the tile size that serves a width x height piece: the largest covered
// area, then the least waste (area - covered), then the first. -1 when nothing covers a pixel.
int32_t ChooseTileSize(const std::vector<TSize>& sizes, int32_t width, int32_t height);

// Lays tiles over a width x height picture from (0, 0): acquire(width, height, origin) takes a
// tile for a piece of that size (borders included) at that origin and answers its used size. A
// band's first tile sets the band's height; the band goes on to the right with tiles for the
// rest of its width; the next band starts below the first tile's inner height.
using TTileAcquire = std::function<TSize(int32_t width, int32_t height, TPoint origin)>;
void LayoutTiles(int32_t width, int32_t height, const TTileAcquire& acquire);

// Edge flags of a tile (the picture's own edge inside it): 1 left, 2 top, 4 right, 8 bottom.
inline constexpr uint8_t kTileEdgeLeft = 1, kTileEdgeTop = 2, kTileEdgeRight = 4, kTileEdgeBottom = 8;

// A draw of the source rectangle drawn (source coordinates) on a tile at origin with its used
// size: InTile is drawn in tile coordinates, Clipped its part inside the tile's inner area
// (1, 1, used width - 1, used height - 1); Visible when that part is not empty.
struct TTileDraw {
  TFloatRect InTile;
  TFloatRect Clipped;
  bool Visible = false;
};
TTileDraw TileDrawRect(const TFloatRect& drawn, TPoint origin, TSize used);
// Which edges of InTile lie inside the tile: starts at or after 1 (left, top), ends at or before
// used - 1 (right, bottom).
uint8_t TileEdgeFlags(const TFloatRect& inTile, TSize used);

// Repeats the edge pixels of the filled rectangle outwards to the whole bitmap: the left column
// leftwards, the right column rightwards, then the top row upwards and the bottom row downwards
// (the corners get the corner pixels). 32-bit bitmaps only (assertion otherwise). Asks the
// bitmap's progress callback before each row and stops when it answers false.
void ExtendEdges(TSysBitmap* bitmap, const TRect& filled);

// Fills a tile's level (its used size, at least) from the source: asks LoadCallback(yieldArg)
// and the thread's stop test (LoadStopAsked) whether to go on, copies the used area from the
// origin, asks again, then extends the part that had source pixels to the used size. False
// when the callback or the stop test stopped it (the tile is then left to be filled again).
bool FillTileLevel(TSysBitmap* level, TBitmap* source, TPoint origin, TSize used, intptr_t yieldArg);
