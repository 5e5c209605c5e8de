// Tile-based drawing of a picture under an affine map, and rendering an image into a DIB.
//
// TAffineDrawer cuts the destination area into tiles (tile width x tile height) and classifies
// each: class 1 tiles test every pixel, class 2 tiles lie where every bilinear neighbour exists
// (the inner rectangle of slot 1), class 3 tiles are inner and may be written without blending.
// The map works on pixel centres: source pixel (x, y) has its centre at
// Origin + XAxis (x + 0.5) + YAxis (y + 0.5); destination pixel (u, v) covers [u, u + 1).
// A mirroring map (negative determinant) gives no inner tiles; everything is then checked.
//
// Positions are 16.16 in 64 bits; a sample refuses a position whose nearest pixel lies outside
// the source, and clamps every neighbour index into the source. Drawers are used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxGeometry.h"

class TImage;

struct TFixedPoint {
  int64_t x = 0, y = 0;
};

struct TDrawTile {
  TRect Rect{};
  TFloatPoint Source;  // the source position of the top-left pixel
  TFixedPoint Fixed;   // the same in 16.16
  int32_t Class = 0;
};

struct TTileBand {
  int32_t FirstColumn = 0;
  int32_t Count = 0;
  std::vector<TDrawTile> Tiles;  // only grows
};

class TAffineDrawer : public TRefObject {
 public:
  using TTileRoutine = std::function<void(TSysBitmap* dest, const TDrawTile& tile)>;

  TAffineDrawer(int32_t tileWidth, int32_t tileHeight);

  // Slot 1: sets the three source rectangles and the tile routines; false when not ready.
  virtual bool PrepareRoutines() = 0;
  // Slot 2: draws every tile by the routine of its class; nothing until prepared. The prepared
  // area must lie within the destination (asserted).
  virtual void Draw(TSysBitmap* dest);

  // Builds the map, steps, bands and tile classes; the clip's left and top must not be negative.
  void Prepare(const TRect& clip, const TFloatPoint& origin, const TVector2& xAxis, const TVector2& yAxis);

  int32_t SourceWidth = 0, SourceHeight = 0;
  int32_t Opacity = 255;
  TFrame2D Map{};
  int32_t TileWidth, TileHeight;
  double InvTileWidth;
  TRect SourceRect{}, InnerRect{}, SecondRect{};
  TRect Area{}, Bounds{};
  int32_t FirstBand = 0, BandCount = 0;
  std::vector<TTileBand> Bands;  // the first BandCount entries are in use
  bool Prepared = false;
  TFixedPoint ColumnStep, RowStep;
  TTileRoutine Routines[3];

 private:
  void Classify(const TRect& rect, int32_t tileClass);
  bool mapSet_ = false;
};

class TImageDrawer : public TAffineDrawer {
 public:
  using TAffineDrawer::TAffineDrawer;
  // Slot 3: "R8G8B8" or "A8R8G8B8" (else "Unsupported PixelFormat"); releases the previous
  // source when owned, keeps the bitmap, takes its size and asks slot 1.
  virtual void SetImage(TSysBitmap* bitmap, bool owns);
  TSysBitmap* Source() const { return source_; }

 protected:
  void Dispose() override;
  TSysBitmap* source_ = nullptr;
  bool owns_ = false;
};

class TBilinearDrawer : public TImageDrawer {
 public:
  using TImageDrawer::TImageDrawer;
  bool PrepareRoutines() override;
};

// The bilinear sample of the drawer's tile routines at a 16.16 position: false (nothing
// written) when the nearest pixel lies outside the source or, for 32 bits, the alpha is 0.
bool SampleBilinear(TSysBitmap* source, int64_t x, int64_t y, uint8_t out[4]);

// The wanted box filled keeping the source's proportions; (0, 0) for a zero source side.
TSize FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t wantedWidth, int32_t wantedHeight);

// The image at the wanted size (fitted, see FitSize) as a 24- or 32-bit DIB; background is an
// "A8R8G8B8" colour whose alpha is ignored. Null for no image or a level with a zero side.
TRef<TFastDIB> RenderImageToDIB(TImage* image, int32_t width, int32_t height, bool opaque, bool noEnlarging,
                                TColor32 background);
