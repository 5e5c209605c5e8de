/*
 * Lays power-of-two tiles over a picture and fills them. ChooseTileSize uses TileCoverage to pick
 * the size that best covers a piece. LayoutTiles walks the picture band by band, asking a callback
 * for tiles that carry a one-pixel border. TileDrawRect and TileEdgeFlags map a drawn rectangle
 * into a tile and tell its picture edges from its seams. FillTileLevel copies a tile's area from
 * the source, then ExtendEdges repeats the outermost source pixels past the picture.
 */
#include "KavLib2/3DEngine/Dev3DTiling.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqLoadCallBack.h"

// The piece is clamped to the tile: a 256 x 256 tile for a 300 x 100 piece covers 25600 of 65536
// pixels.
TTileCoverage TileCoverage(TSize tile, int32_t width, int32_t height) {
  const int64_t w = std::clamp<int64_t>(width, 0, tile.cx), h = std::clamp<int64_t>(height, 0, tile.cy);
  return {w * h, int64_t(tile.cx) * tile.cy};
}

// The size covering the most pixels wins, and ties go to the least waste; -1 when there are no
// sizes or the piece covers nothing.
int32_t ChooseTileSize(const std::vector<TSize>& sizes, int32_t width, int32_t height) {
  int32_t best = -1;
  TTileCoverage bestCoverage;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const TTileCoverage c = TileCoverage(sizes[i], width, height);
    if (best < 0 || c.Covered > bestCoverage.Covered ||
        (c.Covered == bestCoverage.Covered && c.Area - c.Covered < bestCoverage.Area - bestCoverage.Covered)) {
      best = int32_t(i);
      bestCoverage = c;
    }
  }
  return best >= 0 && bestCoverage.Covered >= 1 ? best : -1;
}

void LayoutTiles(int32_t width, int32_t height, const TTileAcquire& acquire) {
  for (int32_t y = 0, remainingHeight = height; remainingHeight > 0;) {
    int32_t bandHeight = 0;
    for (int32_t x = 0, remainingWidth = width; remainingWidth > 0;) {
      // Two extra on each side leave room for the borders; the origin one pixel up and left puts
      // picture pixel (x, y) at tile pixel (1, 1).
      const TSize used = acquire(remainingWidth + 2, remainingHeight + 2, TPoint{x - 1, y - 1});
      const int32_t innerWidth = used.cx - 2, innerHeight = used.cy - 2;
      // A tile must show at least one pixel, or the layout would never end.
      KAV_ASSERT(innerWidth >= 1 && innerHeight >= 1, "LayoutTiles - Tile shows nothing");
      // The band's height comes from its first tile.
      if (x == 0) bandHeight = innerHeight;
      x += innerWidth;
      remainingWidth -= innerWidth;
    }
    y += bandHeight;
    remainingHeight -= bandHeight;
  }
}

TTileDraw TileDrawRect(const TFloatRect& drawn, TPoint origin, TSize used) {
  TTileDraw d;
  d.InTile = TFloatRect{drawn.left - origin.x, drawn.top - origin.y, drawn.right - origin.x, drawn.bottom - origin.y};
  // Clipping to 1 .. used - 1 keeps border pixels out of the drawn area; they are only sampled by
  // filtering.
  d.Clipped = TFloatRect{std::max(d.InTile.left, 1.0f), std::max(d.InTile.top, 1.0f),
                         std::min(d.InTile.right, float(used.cx - 1)), std::min(d.InTile.bottom, float(used.cy - 1))};
  d.Visible = d.Clipped.right > d.Clipped.left && d.Clipped.bottom > d.Clipped.top;
  return d;
}

uint8_t TileEdgeFlags(const TFloatRect& r, TSize used) {
  uint8_t flags = 0;
  // A side is flagged when the drawn rectangle ends inside the inner area there; a side that runs
  // on into the border is a seam and stays sharp.
  if (r.left >= 1.0f) flags |= kTileEdgeLeft;
  if (r.top >= 1.0f) flags |= kTileEdgeTop;
  if (r.right <= float(used.cx - 1)) flags |= kTileEdgeRight;
  if (r.bottom <= float(used.cy - 1)) flags |= kTileEdgeBottom;
  return flags;
}

void ExtendEdges(TSysBitmap* bitmap, const TRect& filled) {
  KAV_ASSERT(bitmap && bitmap->BytesPerPixel() == 4, "ExtendEdges - 32 bit pixels only");
  TRect f = filled;
  if (!ClipRectToSize(f, bitmap->Width, bitmap->Height)) return;
  for (int32_t y = f.top; y < f.bottom; ++y) {
    if (!bitmap->Progress(float(y - f.top) / float(bitmap->Height))) return;
    uint32_t* row = bitmap->Row32(y);
    // Each filled row repeats its first pixel to the left and its last pixel to the right.
    std::fill(row, row + f.left, row[f.left]);
    std::fill(row + f.right, row + bitmap->Width, row[f.right - 1]);
  }
  const size_t rowBytes = size_t(bitmap->Width) * 4;
  // Rows above and below copy the nearest filled row; a false Progress stops with those rows
  // unfilled.
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (y >= f.top && y < f.bottom) continue;
    if (!bitmap->Progress(float(y) / float(bitmap->Height))) return;
    std::memcpy(bitmap->Row8(y), bitmap->Row8(y < f.top ? f.top : f.bottom - 1), rowBytes);
  }
}

bool FillTileLevel(TSysBitmap* level, TBitmap* source, TPoint origin, TSize used, intptr_t yieldArg) {
  if (!LoadCallback(yieldArg) || LoadStopAsked()) return false;
  const TRect area{0, 0, std::min(used.cx, level->Width), std::min(used.cy, level->Height)};
  level->CopyPixels(area, source, origin);
  if (!LoadCallback(yieldArg) || LoadStopAsked()) return false;
  // The part with source pixels: the tile placed at its origin, clipped to the source; each cut
  // moves the tile-local side with it.
  int32_t dx = 0, dy = 0, w = area.right, h = area.bottom, sx = origin.x, sy = origin.y;
  // When the tile lies wholly outside the source, there is nothing to extend.
  if (!ClipCopyRect(dx, dy, w, h, sx, sy, area.right, area.bottom, source->Width, source->Height)) return true;
  TRect filled{dx, dy, dx + w, dy + h};
  // ExtendEdges works on the used area only.
  std::vector<uint8_t*> rows(level->Rows().begin(), level->Rows().begin() + area.bottom);
  TRef<TSysBitmap> view = MakeRef<TSysBitmap>(TSize{area.right, area.bottom}, rows, level->PixelFormat);
  view->OnProgress = level->OnProgress;
  ExtendEdges(view.get(), filled);
  return true;
}
