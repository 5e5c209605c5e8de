// Drawing pictures larger than a convenient texture as a mosaic of pooled power-of-two tiles,
// and the box antialiaser.
//
// - TTextureManager6 owns one TTileManager per tile size (the sizes of Dev3DTiling.h) and knows
//   its multi-textures. TTileManager pools the tiles of one size.
// - TMultiTexture6 covers one picture (or one cell grid of a picture strip) with tiles; each
//   tile carries a one-pixel border from its neighbourhood (Dev3DTiling.h), so bilinear
//   filtering shows no seams. Drawing draws every tile that meets the drawn rectangle; with edge
//   antialiasing the picture's own edges fade out over one unit while the seams stay sharp.
// - TTextureTile is one uploaded ARGB texture of a tile size (kind 0: tiles need alpha and are
//   filled by locking).
// - TTileArrayTexture: where a multi-texture's tiles are all of one size on a regular grid, the
//   device holds them as the layers of one tile array (T3DRenderer::CreateTileArray) and the
//   multi-texture draws any rectangle of its picture as one quad (with antialiased edges, one
//   outlined quad); the tiles keep their layout but no texture of their own. Mip levels, cell
//   grids, mixed tile sizes, pixel shaders and devices without tile arrays draw tile by tile.
// - TBoxAntialiaser draws boxes with antialiased edges through a 256 x 256 opaque white texture,
//   so the corner colours alone colour a box.
//
// Ownership: a tile manager holds every tile it made; a multi-texture holds the tiles it uses.
// A tile given back goes to its manager's free list, or is freed when its manager is gone.
// Freeing the texture manager while multi-textures are alive detaches them (their tiles are
// freed, later draws do nothing) and logs "Error: Multi Textures Count = " with their count.
//
// A picture's level that a store can make again (TBitmapStore::LetGoLevel) is let go once the
// multi-texture has drawn it whole through its filled tile array: the texture keeps the size and
// asks the store for the level again only when it has to fill again (a device lost, tiles
// wanted under a pixel shader). Tiles filled for a pixel shader keep the level from then on.
//
// All of it is used on the thread that owns the device (the slide drawer's texture lock).
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/3DEngine/Dev3DTiling.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/oxColorTypes.h"

class TBitmap;
class TBitmapStore;
class TCommonPixelFormat;
class TSysBitmap;
class TTileManager;
class TTextureManager6;
class TMultiTexture6;

// The tiles of a multi-texture as the layers of one device tile array (layer i is the
// multi-texture's tile i), filled by the tiles' own fill (FillTileLevel).
class TTileArrayTexture : public TCustomTexture {
 public:
  TTileArrayTexture(T3DScreen* screen, TMultiTexture6* multi, TSize tile, int32_t cols, int32_t rows);
  // Fills every layer from its tile; Filled unless the load callback stopped it. With
  // LayerByLayer (the device texture being made for a fill in steps), fills nothing: the layers
  // come one a call of UploadNext.
  void Upload() override;
  // Fills the next layer not filled yet (Filled after the last); false when the load callback
  // stopped it.
  bool UploadNext();
  // Never called: Upload fills layer by layer.
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override;
  void Release() override;

  TMultiTexture6* Multi;  // the owner, not held
  int32_t Cols, Rows;
  bool Filled = false;
  int32_t NextLayer = 0;  // the layer UploadNext fills
  bool LayerByLayer = false;

 protected:
  TRef<T3DTexture> MakeDeviceTexture(T3DRenderer* renderer, bool target) override;
};

class TTextureTile : public TCustomTexture {
  using Parent = TCustomTexture;

 public:
  TTextureTile(T3DScreen* screen, TTileManager* manager, int32_t width, int32_t height);

  // Slot 3: the tile's area of its multi-texture's source, edges extended past the picture.
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override;
  // Slot 6: makes the device texture, uploads when needed; the first bind after a fill or a
  // give-back also preloads, pauses 1 ms while the loading mode yields (a show runs) and yields
  // once (LoadCallback with the tile).
  void Bind() override;
  // Slot 7: slot 8 in the plane z = 0.
  virtual void DrawFlat(const TFloatPoint& origin, const TFloatPoint& sourceOrigin, const TFloatRect& rect,
                        const TVector2& xAxis, const TVector2& yAxis);
  // Slot 8: draws a rectangle of the tile (tile coordinates) onto the plane quad: the corner for
  // tile point (u, v) is origin + xAxis x (u - sourceOrigin.x) + yAxis x (v - sourceOrigin.y).
  virtual void DrawRect(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TFloatRect& rect,
                        const TVector3& xAxis, const TVector3& yAxis);
  // The same with the edges whose flags are set fading out over one unit.
  void DrawEdges(const TPoint3D& origin, const TFloatPoint& sourceOrigin, uint8_t edges, const TFloatRect& rect,
                 const TVector3& xAxis, const TVector3& yAxis);

  TTileManager* Manager;           // nil once the manager is gone
  TMultiTexture6* Multi = nullptr;  // the multi-texture that uses it, not held
  TPoint Origin{};                  // source position of the tile's pixel (0, 0)
  TSize Used{};                     // at most the tile size, borders included
  uint8_t NeedsUpload = 1;
  uint8_t Primed = 0;

 private:
  // The vertex colour: the tint or white, with the tile's opacity as alpha.
  TColor32 VertexColour() const;
};

class TTileManager : public TRefObject {
  using Parent = TRefObject;

 public:
  TTileManager(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight);

  TTileCoverage CoverageOf(int32_t width, int32_t height) const;
  // A free tile (the last given back) or a new one; its used size min(width, tile width) x
  // min(height, tile height). Nil when the device cannot make a tile of this size (the
  // manager's first tile is made on the device to find out; the others are made when filled).
  TTextureTile* Acquire(int32_t width, int32_t height);
  // To the end of the free list, to be filled again; a tile without a manager is let go.
  void GiveBack(TTextureTile* tile);

  TTextureManager6* Owner;
  int32_t TileWidth, TileHeight;
  std::vector<TTextureTile*> FreeList;
  std::vector<TRef<TTextureTile>> Tiles;  // every tile made, held

 protected:
  // Lets go of every tile; tiles still in use forget the manager.
  void Dispose() override;
};

class TTextureManager6 : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TTextureManager6(T3DScreen* screen);

  // A tile for a width x height piece (borders included) from the best tile manager; a manager
  // that cannot make one is dropped and the choice made again. Nil when none can serve.
  TTextureTile* AcquireTile(int32_t width, int32_t height);
  // Makes a multi-texture in the manager's list (the caller's reference).
  TRef<TMultiTexture6> CreateMultiTexture();
  // Tile arrays let go by their multi-textures are kept (the last kKeptArrays) and handed to the
  // next multi-texture of the same grid, to be filled again: a device array of a photo's size
  // is costly to make (tens of megabytes, made under the device lock, which holds frames up),
  // and the slides of a show come and go with pictures of one size.
  static constexpr size_t kKeptArrays = 2;
  void KeepArray(TRef<TTileArrayTexture> array);
  // A kept array of the tile size and grid (nil when none), no longer kept.
  TRef<TTileArrayTexture> TakeArray(TSize tile, int32_t cols, int32_t rows);
  std::vector<TRef<TTileArrayTexture>> KeptArrays;

  T3DScreen* Screen;
  std::vector<TRef<TTileManager>> Managers;
  std::vector<TMultiTexture6*> MultiTextures;  // not held; each removes itself when freed

 protected:
  void Dispose() override;

 private:
  void AddManager(int32_t width, int32_t height);
};

class TMultiTexture6 : public TRefObject {
  using Parent = TRefObject;

 public:
  // Joins the manager's list.
  explicit TMultiTexture6(TTextureManager6* manager);

  // The picture the tiles show: the rectangle of the bitmap (asserted inside it and not empty);
  // with tiled and a grid of cols x rows cells, the cells framed apart (a TTileBitmap); a grid
  // below 1 x 1, of one cell, or with more cells than pixels on a side is drawn untiled. Drops
  // the current tiles (a tile array is kept, to be filled again when the grid stays).
  void SetSource(TBitmap* bitmap, bool tiled, int32_t cols, int32_t rows, const TRect& rect);
  // Lays the tiles out when there are none, passes the flags and the opacity on and makes sure
  // every tile's device texture exists and holds the picture.
  void Prepare();
  // Prepare in steps: each call fills one tile (bound, slot 6) or one layer of the tile array
  // that still needs it; true once there is nothing left to fill (Prepare then only passes the
  // settings on). A caller that lets go of the texture lock between steps keeps a frame from
  // waiting for a whole picture; a frame that draws the texture meanwhile finishes it (Draw
  // prepares), so no tile is drawn unfilled.
  bool PrepareStep();
  // As Prepare, binding every tile (slot 6).
  void Preload();
  // Draws the picture's source rectangle (picture coordinates, within a cell for a cell grid)
  // onto the plane quad: the corner for picture point (u, v) is origin + xAxis x (u -
  // sourceOrigin.x) + yAxis x (v - sourceOrigin.y). Nothing at opacity 0. One quad through the
  // tile array where it serves (DrewAsOneQuad), else tile by tile.
  void Draw(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TFloatRect& sourceRect,
            const TVector3& xAxis, const TVector3& yAxis);
  // Gives every tile back.
  void ReleaseTiles();

  void SetMipFlag(bool on) { MipFlag = on; }
  void SetDeviceFlag(bool on) { DeviceFlag = on; }

  TTextureManager6* Manager;  // nil once detached
  int32_t Index = -1;         // in the manager's list
  std::vector<TRef<TTextureTile>> Tiles;
  uint8_t Opacity = 255;
  TRef<TBitmap> TileSource;  // the bitmap the tiles are cut from (null once let go)
  // The store level TileSource is, when the store can make it again (set after SetSource, by
  // the owner of the texture, which the store outlives): TileSource may then be let go.
  TBitmapStore* LevelStore = nullptr;
  int32_t LevelIndex = -1;
  TCommonPixelFormat* LevelFormat = nullptr;
  // TileSource was let go: the filled tile array holds the picture.
  bool SourceLetGo() const { return letGo_; }
  // Once the tile array is filled (after a draw through it, or the preparation of a picture
  // that nothing else reads): lets go of TileSource when its store can make it again.
  void LetGoSourceWhenFilled();
  TRect SourceRect{};
  uint8_t EdgeAntialias = 0;
  uint8_t MipFlag = 0;
  uint8_t DeviceFlag = 0;  // premultiplied colour
  TCustomTexture* SecondTexture = nullptr;  // drawn in stage 1, not held
  TPoint SecondOrigin{};                    // destination pixels
  float LodBias = 0;
  uint8_t PointFilter = 0;
  uint8_t Tint = 0;
  uint8_t TintColour[3] = {0, 0, 0};  // blue, green, red
  // 0: always tile by tile (as on a device without tile arrays).
  uint8_t UseTileArray = 1;
  TRef<TTileArrayTexture> TileArray;  // while the tiles are drawn as one quad
  bool DrewAsOneQuad = false;         // how the last Draw drew
  // The colour of every vertex: the tint or white, with the opacity as alpha.
  TColor32 VertexColour(uint8_t opacity) const;

  // Detaches from the manager: tiles let go, later draws do nothing.
  void Detach();

 protected:
  // Gives the tiles back and leaves the manager's list.
  void Dispose() override;

 private:
  // The offset from picture coordinates to TileSource coordinates for a rectangle.
  TFloatPoint SourceOffset(const TFloatRect& rect) const;
  void PassSettings(TTextureTile* tile) const;
  // Lays the tiles over TileSource when there are none (assertion when no tile can be had).
  void LayOut();
  // The tile grid when the tiles can be drawn as one quad through a tile array: one tile size,
  // laid on a regular grid, no cell grid or mip levels. Cols 0 otherwise.
  struct TGrid {
    TSize Tile{};
    int32_t Cols = 0, Rows = 0;
  };
  TGrid OneQuadGrid() const;
  // Makes and fills the tile array when the tiles can be drawn through it (the tiles then let
  // their own textures go once it is filled); false when they are drawn tile by tile. With
  // oneLayer, fills one layer a call; stopped is set when the load callback stopped the fill.
  bool PrepareTileArray(bool oneLayer = false, bool* stopped = nullptr);
  void DrawOneQuad(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TFloatRect& drawn,
                   const TVector3& xAxis, const TVector3& yAxis);
  // Whether there is a picture: TileSource, or a let-go level that can be had again.
  bool HasSource() const { return TileSource || (letGo_ && LevelStore); }
  TSize SourceSize() const;
  // TileSource, asked for again from its store when it was let go (decoded on this thread);
  // with keep, it is not let go again.
  bool SourceAtHand(bool keep);
  TSize letGoSize_{};
  bool letGo_ = false;
  bool keepSource_ = false;
  bool tiled_ = false;
  bool arrayReady_ = false;    // Prepare made the tile array ready
  bool arrayRefused_ = false;  // the device made none for this source
};

class TBoxAntiTexture : public TCustomTexture {
 public:
  TBoxAntiTexture(T3DScreen* screen, TSysBitmap* bitmap);
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override;

 private:
  TSysBitmap* bitmap_;  // the antialiaser's
};

class TBoxAntialiaser : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr int32_t kSize = 256;
  explicit TBoxAntialiaser(T3DScreen* screen);

  // A box spanning origin .. origin + xAxis and origin .. origin + yAxis; the edges whose flags
  // are set fade out over one unit. Corner colours top left, top right, bottom left, bottom
  // right (ARGB).
  void Draw(const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis, uint32_t edges, TColor32 topLeft,
            TColor32 topRight, TColor32 bottomLeft, TColor32 bottomRight);

  TRef<TSysBitmap> Bitmap;
  TRef<TBoxAntiTexture> Texture;

 protected:
  void Dispose() override;
};
