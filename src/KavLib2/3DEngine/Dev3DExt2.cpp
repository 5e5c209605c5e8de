/*
 * Draws a picture as textures cut into pooled tiles. TMultiTexture6 holds the source picture and
 * asks TTextureManager6 for tiles of the best size, each from a TTileManager pool. When the tiles
 * form a plain grid, it packs them as layers of one TTileArrayTexture and draws a single quad;
 * otherwise it fills and draws each TTextureTile. The order is SetSource, then Prepare,
 * PrepareStep or Preload (each calls LayOut), then Draw. ReleaseTiles returns the tiles to their
 * pools and files the array with the manager for reuse by a later picture of the same grid.
 * TBoxAntialiaser draws an opaque white square through the same edge outlines, tinted by its
 * corner colours.
 */
#include "KavLib2/3DEngine/Dev3DExt2.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "KavLib2/TileBitmap.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxTextUtils.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/largeblocks.h"

namespace {

// Maps picture point (u, v) into 3D as origin + xAxis * (u - sourceOrigin.x) + yAxis * (v -
// sourceOrigin.y). For example, origin (10, 20, 0), sourceOrigin (0, 0), unit axes and (5, 3) give
// (15, 23, 0).
TPoint3D PlanePoint(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TVector3& x, const TVector3& y,
                    float u, float v) {
  const float du = u - sourceOrigin.x, dv = v - sourceOrigin.y;
  return TPoint3D{origin.x + x.x * du + y.x * dv, origin.y + x.y * du + y.y * dv, origin.z + x.z * du + y.z * dv};
}

// A system bitmap over locked rows of 32-bit pixels.
TRef<TSysBitmap> LockedRows(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) {
  // Each row pointer steps by pitch, not width x 4, so padded device rows work. The rows point
  // into the caller's locked memory, and the callers here use the bitmap only before they unlock
  // it.
  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = bits + ptrdiff_t(y) * pitch;
  return MakeRef<TSysBitmap>(TSize{width, height}, std::move(rows), PixelFormatA8R8G8B8());
}

}  // namespace

// ---- TTextureTile -------------------------------------------------------------------------------

TTextureTile::TTextureTile(T3DScreen* screen, TTileManager* manager, int32_t width, int32_t height)
    : TCustomTexture(screen), Manager(manager) {
  Kind = kTextureKindOrdinary;
  HostCopyKept = false;  // the tile is filled again from its picture whenever it is made
  SetSize(width, height);
}

// Fills only the tile's Used part of the picture, starting at Origin. A fill that fails leaves
// NeedsUpload and Primed as they were. A successful one clears Primed as well, so the next Bind
// reaches the parent's bind and the load callback again.
void TTextureTile::FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) {
  if (!Multi || !Multi->TileSource) return;
  TRef<TSysBitmap> level = LockedRows(bits, pitch, width, height);
  if (!FillTileLevel(level.get(), Multi->TileSource.get(), Origin, Used, intptr_t(this))) return;
  NeedsUpload = 0;
  Primed = 0;
}

// The steps run in order: make the device texture, upload pending pixels, then do the one-time
// bind work. Primed makes the pause and the load callback (keyed by the tile's address) happen
// once per fill, not once per frame.
void TTextureTile::Bind() {
  if (!CreateDeviceTexture()) return;
  if (NeedsUpload) Upload();
  if (Primed) return;
  Parent::Bind();
  // The pause lets a running show's frames in between two tiles of a picture readied beside
  // them. While the show stands (the loading mode that never yields) it waits for these very
  // tiles: there is nobody to let in.
  if (LoadCallbackMode() != kLoadModeRun) win::Sleep(1);
  Primed = 1;
  LoadCallback(intptr_t(this));
}

// Only valid while Multi is set; DrawRect and DrawEdges check it before calling.
TColor32 TTextureTile::VertexColour() const { return Multi->VertexColour(Opacity); }

void TTextureTile::DrawFlat(const TFloatPoint& origin, const TFloatPoint& sourceOrigin, const TFloatRect& rect,
                            const TVector2& xAxis, const TVector2& yAxis) {
  DrawRect(TPoint3D{origin.x, origin.y, 0}, sourceOrigin, rect, TVector3{xAxis.x, xAxis.y, 0},
           TVector3{yAxis.x, yAxis.y, 0});
}

// Draws the clipped rectangle r as two triangles that share the left-top and right-bottom corners.
// The first stage samples this tile at picture positions.
void TTextureTile::DrawRect(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TFloatRect& r,
                            const TVector3& xAxis, const TVector3& yAxis) {
  // A fully transparent tile, or one no longer linked to a picture or screen, adds nothing to the
  // batch.
  if (!Opacity || !Multi || !Screen) return;
  TCustomTexture* second = Multi->SecondTexture;
  TCustomTexture* textures[2] = {this, second};
  const int32_t stages = second ? 2 : 1;
  TVertexBuffer* buffer = Screen->Buffer();
  buffer->BeginBatch(textures, stages, stages);
  const TColor32 colour = VertexColour();
  // Modulation is turned on only for a tint or a second texture, and reset once the batch is
  // flushed, so later batches on the shared buffer draw unmodulated.
  buffer->ColourModulation = Multi->Tint || second;
  PointFilter = Multi->PointFilter;
  // Left bottom, left top, right bottom, right top.
  const TFloatPoint corners[4] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.bottom}, {r.right, r.top}};
  TPoint3D points[4];
  TFloatPoint tex[4][2];
  for (int i = 0; i < 4; ++i) {
    points[i] = PlanePoint(origin, sourceOrigin, xAxis, yAxis, corners[i].x, corners[i].y);
    tex[i][0] = corners[i];
    // The second texture stays fixed to the destination.
    tex[i][1] = TFloatPoint{points[i].x - float(Multi->SecondOrigin.x), points[i].y - float(Multi->SecondOrigin.y)};
  }
  buffer->AddTriangle(points[0], points[1], points[2], tex[0], tex[1], tex[2], colour, colour, colour, stages);
  buffer->AddTriangle(points[2], points[1], points[3], tex[2], tex[1], tex[3], colour, colour, colour, stages);
  buffer->Flush();
  buffer->ColourModulation = 0;
}

// Draws the rectangle with faded edges on the sides flagged in edges, through the screen's
// outline.
void TTextureTile::DrawEdges(const TPoint3D& origin, const TFloatPoint& sourceOrigin, uint8_t edges,
                             const TFloatRect& rect, const TVector3& xAxis, const TVector3& yAxis) {
  if (!Opacity || !Multi || !Screen) return;
  KAV_ASSERT(!Multi->SecondTexture, "TTextureTile.DrawEdges - Second Texture is not supported");
  const TColor32 colour = VertexColour();
  TEdgeOutline outline;
  Screen->BuildEdgeOutline(origin, sourceOrigin, xAxis, yAxis, rect, edges, outline);
  // The outline pushes texture positions past the rectangle for the fade. Clamping keeps them
  // inside the tile's filled Used area, so no texels outside the picture are sampled.
  for (TFloatPoint& p : outline.TexPos) {
    p.x = std::clamp(p.x, 0.0f, float(Used.cx));
    p.y = std::clamp(p.y, 0.0f, float(Used.cy));
  }
  PointFilter = Multi->PointFilter;
  TCustomTexture* self = this;
  Screen->DrawOutlinedQuad(&self, 1, outline, colour, colour, colour, colour, edges);
  Primed = 1;
}

// ---- TTileArrayTexture --------------------------------------------------------------------------

TTileArrayTexture::TTileArrayTexture(T3DScreen* screen, TMultiTexture6* multi, TSize tile, int32_t cols, int32_t rows)
    : TCustomTexture(screen), Multi(multi), Cols(cols), Rows(rows) {
  Kind = kTextureKindOrdinary;
  HostCopyKept = false;  // filled again from the picture whenever it is made
  SetSize(tile.cx, tile.cy);
}

// Inner size Width - 2 by Height - 2: each tile carries a one-pixel border on every side, matching
// the grid that OneQuadGrid checks (origins at c x inner - 1).
TRef<T3DTexture> TTileArrayTexture::MakeDeviceTexture(T3DRenderer* renderer, bool) {
  return renderer->CreateTileArray(TexWidth, TexHeight, Cols, Rows, Width - 2, Height - 2);
}

// Layers come from UploadNext, one per tile. The per-level fill path of an ordinary texture must
// never reach this class.
void TTileArrayTexture::FillLevel0(uint8_t*, int32_t, int32_t, int32_t) {
  KAV_ASSERT(false, "TTileArrayTexture.FillLevel0 - Layers are filled by Upload");
}

// A released device texture loses its layers, so the fill starts again from layer 0.
void TTileArrayTexture::Release() {
  Filled = false;
  NextLayer = 0;
  TCustomTexture::Release();
}

// Always restarts the fill. With LayerByLayer set, the layers are left to later UploadNext calls;
// otherwise it loops until all are filled or one fails.
void TTileArrayTexture::Upload() {
  Filled = false;
  NextLayer = 0;
  if (LayerByLayer) return;
  while (!Filled)
    if (!UploadNext()) return;
}

// Fills one layer per call. Layer i holds Multi->Tiles[i], and NextLayer counts the layers done. A
// false answer (no device texture, picture or lock, or a failed fill) leaves NextLayer where it
// was, so the next call retries the same layer.
bool TTileArrayTexture::UploadNext() {
  if (Filled) return true;
  // The layer is filled with the device lock held and the array held here: a device that goes
  // meanwhile frees the layer's memory, and waits for the fill instead (as TCustomTexture's
  // fill does).
  std::lock_guard<win::GraphicsLock> guard(DeviceLock());
  // The local reference keeps the device texture alive until this call returns, even if
  // DeviceTexture is replaced meanwhile.
  const TRef<T3DTexture> texture = DeviceTexture;
  if (!texture || !Multi || !Multi->TileSource) return false;
  const size_t i = size_t(NextLayer);
  // No tile is left for this index, so the array counts as full.
  if (i >= Multi->Tiles.size()) {
    Filled = true;
    return true;
  }
  TTextureTile* tile = Multi->Tiles[i].get();
  int32_t pitch = 0;
  auto* bits = static_cast<uint8_t*>(texture->LockLayer(int32_t(i), pitch));
  if (!bits) return false;
  TRef<TSysBitmap> layer = LockedRows(bits, pitch, TexWidth, TexHeight);
  const bool done = FillTileLevel(layer.get(), Multi->TileSource.get(), tile->Origin, tile->Used, intptr_t(tile));
  // Past the used area too: never sampled, but an opaque picture then makes an opaque array,
  // which the device draws without blending.
  if (done && (tile->Used.cx < TexWidth || tile->Used.cy < TexHeight))
    ExtendEdges(layer.get(), TRect{0, 0, tile->Used.cx, tile->Used.cy});
  // Unlocked on failure too, before the false answer.
  texture->UnlockLayer(int32_t(i));
  if (!done) return false;
  // NextLayer advances only after a complete fill; the last layer marks the array full.
  ++NextLayer;
  if (size_t(NextLayer) >= Multi->Tiles.size()) Filled = true;
  return true;
}

// ---- TTileManager -------------------------------------------------------------------------------

TTileManager::TTileManager(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight)
    : Owner(owner), TileWidth(tileWidth), TileHeight(tileHeight) {}

// Unlinking each tile sends later ReleaseTiles calls down the branch that only clears Multi, so
// nothing is pushed onto this manager's cleared free list.
void TTileManager::Dispose() {
  for (const TRef<TTextureTile>& tile : Tiles) tile->Manager = nullptr;
  FreeList.clear();
  Tiles.clear();
  Parent::Dispose();
}

TTileCoverage TTileManager::CoverageOf(int32_t width, int32_t height) const {
  return TileCoverage(TSize{TileWidth, TileHeight}, width, height);
}

// Free tiles are reused last-in first-out. Used is the request clamped to the tile size: a 300 x
// 100 request from a 256 x 256 manager gives Used 256 x 100.
TTextureTile* TTileManager::Acquire(int32_t width, int32_t height) {
  TTextureTile* tile;
  if (!FreeList.empty()) {
    tile = FreeList.back();
    FreeList.pop_back();
  } else {
    TRef<TTextureTile> made = MakeRef<TTextureTile>(Owner->Screen, this, TileWidth, TileHeight);
    // A device that cannot make a texture of this size cannot serve this manager: the first tile
    // finds out. The others get their textures when they are filled (a picture drawn through a
    // tile array never needs them).
    if (Tiles.empty() && Owner->Screen && Owner->Screen->IsReady() && !made->CreateDeviceTexture()) return nullptr;
    tile = made.get();
    Tiles.push_back(std::move(made));
  }
  tile->Used = TSize{std::min(width, TileWidth), std::min(height, TileHeight)};
  return tile;
}

// The tile must be filled and bound again before its next use. It returns to this pool only if it
// still belongs to it.
void TTileManager::GiveBack(TTextureTile* tile) {
  tile->Multi = nullptr;
  tile->NeedsUpload = 1;
  tile->Primed = 0;
  if (tile->Manager == this) FreeList.push_back(tile);
}

// ---- TTextureManager6 ---------------------------------------------------------------------------

TTextureManager6::TTextureManager6(T3DScreen* screen) : Screen(screen) {
  for (const TSize& size : kTileSizes) AddManager(size.cx, size.cy);
}

void TTextureManager6::AddManager(int32_t width, int32_t height) {
  KAV_ASSERT(Managers.size() < size_t(kMaxTileManagers), "TTextureManager6 - Too many tile managers");
  Managers.push_back(MakeRef<TTileManager>(this, width, height));
}

// The sizes are rebuilt on each pass because erasing a manager shifts the indices that
// ChooseTileSize answers. Managers that cannot make textures are removed for good, and the next
// best is tried until none fits (best < 0).
TTextureTile* TTextureManager6::AcquireTile(int32_t width, int32_t height) {
  for (;;) {
    std::vector<TSize> sizes;
    for (const TRef<TTileManager>& m : Managers) sizes.push_back(TSize{m->TileWidth, m->TileHeight});
    const int32_t best = ChooseTileSize(sizes, width, height);
    if (best < 0) return nullptr;
    if (TTextureTile* tile = Managers[size_t(best)]->Acquire(width, height)) return tile;
    Managers.erase(Managers.begin() + best);
  }
}

TRef<TMultiTexture6> TTextureManager6::CreateMultiTexture() { return MakeRef<TMultiTexture6>(this); }

void TTextureManager6::Dispose() {
  // Raising here would stop the drawer's clean-up halfway: the survivors are detached instead.
  if (!MultiTextures.empty()) {
    WriteToGlobalLog(u"Error: Multi Textures Count = " + IntToStr(int32_t(MultiTextures.size())));
    // Detach removes each entry from MultiTextures, so the loop walks a copy of the list.
    const std::vector<TMultiTexture6*> survivors = MultiTextures;
    for (TMultiTexture6* m : survivors) m->Detach();
  }
  MultiTextures.clear();
  Managers.clear();
  KeptArrays.clear();
  Parent::Dispose();
}

// The kept array is unlinked from its picture and marked empty. Only the newest kKeptArrays are
// kept; the oldest at the front is dropped.
void TTextureManager6::KeepArray(TRef<TTileArrayTexture> array) {
  if (!array) return;
  array->Multi = nullptr;
  array->Filled = false;
  array->NextLayer = 0;
  KeptArrays.push_back(std::move(array));
  if (KeptArrays.size() > kKeptArrays) KeptArrays.erase(KeptArrays.begin());
}

// Searches newest first. It takes only an exact match of tile width, height, columns and rows, and
// removes it from the list.
TRef<TTileArrayTexture> TTextureManager6::TakeArray(TSize tile, int32_t cols, int32_t rows) {
  for (size_t i = KeptArrays.size(); i-- > 0;) {
    const TTileArrayTexture& a = *KeptArrays[i];
    if (a.Width != tile.cx || a.Height != tile.cy || a.Cols != cols || a.Rows != rows) continue;
    TRef<TTileArrayTexture> taken = std::move(KeptArrays[i]);
    KeptArrays.erase(KeptArrays.begin() + std::ptrdiff_t(i));
    return taken;
  }
  return nullptr;
}

// ---- TMultiTexture6 -----------------------------------------------------------------------------

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) : Manager(manager) {
  KAV_ASSERT(manager, "TMultiTexture6 - Manager=nil");
  // Index is this entry's place in the manager's list, which lets Detach remove it without a
  // search.
  Index = int32_t(manager->MultiTextures.size());
  manager->MultiTextures.push_back(this);
}

void TMultiTexture6::Dispose() {
  Detach();
  TileSource.reset();
  Parent::Dispose();
}

// Tiles and the array go back first, while Manager is still set, so the array can be filed for
// reuse.
void TMultiTexture6::Detach() {
  ReleaseTiles();
  if (!Manager) return;
  std::vector<TMultiTexture6*>& list = Manager->MultiTextures;
  // Removal is by swap with the last entry. When this entry is the last, it moves onto itself and
  // is popped. The check skips an entry already removed or moved.
  if (Index >= 0 && size_t(Index) < list.size() && list[size_t(Index)] == this) {
    // The last entry takes this one's place.
    TMultiTexture6* last = list.back();
    list[size_t(Index)] = last;
    last->Index = Index;
    list.pop_back();
  }
  // Later calls to ReleaseTiles then drop the array instead of filing it with a manager.
  Manager = nullptr;
  Index = -1;
}

// The array is filed with the manager only while one is set; otherwise it is simply released.
void TMultiTexture6::ReleaseTiles() {
  if (TileArray && Manager) Manager->KeepArray(std::move(TileArray));
  TileArray.reset();
  arrayReady_ = false;
  for (const TRef<TTextureTile>& tile : Tiles) {
    if (tile->Manager)
      tile->Manager->GiveBack(tile.get());
    else
      tile->Multi = nullptr;
  }
  Tiles.clear();
}

// rect is in bitmap pixels and must lie inside the bitmap with a positive size.
void TMultiTexture6::SetSource(TBitmap* bitmap, bool tiled, int32_t cols, int32_t rows, const TRect& rect) {
  KAV_ASSERT(bitmap, "TMultiTexture6.SetSource - Bitmap=nil");
  KAV_ASSERT(rect.left >= 0 && rect.top >= 0 && rect.right > rect.left && rect.bottom > rect.top &&
                 rect.right <= bitmap->Width && rect.bottom <= bitmap->Height,
             "TMultiTexture6.SetSource - Invalid Rect");
  // A tile array of the same grid is filled again rather than made again (as tiles come back
  // from their pools).
  TRef<TTileArrayTexture> array = std::move(TileArray);
  // The array is held aside across ReleaseTiles so it is not filed away; PrepareTileArray later
  // keeps it only if the new grid has the same shape.
  ReleaseTiles();
  TileArray = std::move(array);
  // The new picture has no let-go level: the level-store fields and the let-go and keep flags
  // start clear.
  LevelStore = nullptr;
  LevelIndex = -1;
  LevelFormat = nullptr;
  letGo_ = keepSource_ = false;
  if (TileArray) {
    TileArray->Filled = false;
    TileArray->NextLayer = 0;
  }
  arrayRefused_ = false;
  SourceRect = rect;
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // A grid of one cell, below 1 x 1, or with more cells than pixels on a side is no grid.
  tiled_ = tiled && cols >= 1 && rows >= 1 && (cols > 1 || rows > 1) && cols <= w && rows <= h;
  // One reference is added here for whichever object ends up holding the bitmap. The last branch
  // keeps only a copy and calls Free on the bitmap before copying.
  bitmap->_AddRef();  // the tile source's reference
  if (tiled_) {
    TileSource = MakeRef<TTileBitmap>(bitmap, cols, rows, true);
    // The cells are of the rectangle's picture.
    if (w != bitmap->Width || h != bitmap->Height) {
      TRef<TSysBitmap> part = CreateSysBitmap(w, h, bitmap->PixelFormat);
      part->CopyPixels(TRect{0, 0, w, h}, bitmap, TPoint{rect.left, rect.top});
      TileSource = MakeRef<TTileBitmap>(part.detach(), cols, rows, true);
    }
  } else if (w == bitmap->Width && h == bitmap->Height) {
    TileSource = TRef<TBitmap>(bitmap);
    return;
  } else if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    TileSource = MakeRef<TCropBitmap>(rect, true, sys);
  } else {
    bitmap->Free();
    TRef<TSysBitmap> part = CreateSysBitmap(w, h, bitmap->PixelFormat);
    part->CopyPixels(TRect{0, 0, w, h}, bitmap, TPoint{rect.left, rect.top});
    TileSource = std::move(part);
  }
}

// Answers what to add to bitmap coordinates to get TileSource coordinates. Untiled, the source
// starts at the rectangle: with SourceRect.left 100, rect.left 150 becomes 50. Tiled, the
// rectangle's top-left corner is mapped to its place in its cell.
TFloatPoint TMultiTexture6::SourceOffset(const TFloatRect& rect) const {
  const TFloatPoint inRect{rect.left - float(SourceRect.left), rect.top - float(SourceRect.top)};
  if (!tiled_) return TFloatPoint{-float(SourceRect.left), -float(SourceRect.top)};
  const TFloatRect cell = static_cast<TTileBitmap*>(TileSource.get())
                              ->MapCellRect(TFloatRect{inRect.x, inRect.y, inRect.x, inRect.y});
  return TFloatPoint{cell.left - rect.left, cell.top - rect.top};
}

// After the pixels are let go, the size stored then stands in, so layout and drawing keep working
// without the picture.
TSize TMultiTexture6::SourceSize() const {
  if (TileSource) return TSize{TileSource->Width, TileSource->Height};
  return letGo_ ? letGoSize_ : TSize{};
}

// Takes back a let-go level from LevelStore, but only at the same size; a mismatch drops it and
// leaves letGo_ set. keep marks the source as needed from then on, which stops
// LetGoSourceWhenFilled.
bool TMultiTexture6::SourceAtHand(bool keep) {
  if (!TileSource && letGo_ && LevelStore) {
    TileSource = LevelStore->HoldMipLevel(LevelIndex, LevelFormat, &TSysBitmap::Class);
    const bool same = TileSource && TileSource->Width == letGoSize_.cx && TileSource->Height == letGoSize_.cy;
    if (!same) TileSource.reset();
    letGo_ = !same;
  }
  if (TileSource && keep) keepSource_ = true;
  return TileSource != nullptr;
}

// The pixels may go only when the array is full and on the device, no tile path has kept them, and
// LevelStore holds the level. If LevelStore refuses, the source stays.
void TMultiTexture6::LetGoSourceWhenFilled() {
  if (!LevelStore || keepSource_ || !TileSource || !TileArray || !TileArray->Filled || !TileArray->DeviceTexture)
    return;
  if (!LevelStore->LetGoLevel(LevelIndex, TileSource.get())) return;
  letGoSize_ = TSize{TileSource->Width, TileSource->Height};
  letGo_ = true;
  // The pixels leave the process: kept for reuse, a photo-sized block would stay resident as
  // long as no other picture of its size is decoded.
  win::TUnkeptBlocksScope unkept;
  TileSource.reset();
}

void TMultiTexture6::PassSettings(TTextureTile* tile) const {
  tile->SetMipFlag(MipFlag);
  tile->SetDeviceFlag(DeviceFlag);
  tile->Opacity = Opacity;
}

// Lays the tiles out once; ReleaseTiles must empty Tiles before a new layout.
void TMultiTexture6::LayOut() {
  if (!Tiles.empty()) return;
  const TSize size = SourceSize();
  LayoutTiles(size.cx, size.cy, [this](int32_t w, int32_t h, TPoint origin) {
    TTextureTile* tile = Manager->AcquireTile(w, h);
    KAV_ASSERT(tile, "TMultiTexture6.Prepare - No Tile");
    tile->Origin = origin;
    tile->Multi = this;
    tile->NeedsUpload = 1;
    // The tile stays in its pool's list as well; this shares a reference to it.
    Tiles.push_back(TRef<TTextureTile>::Share(tile));
    return tile->Used;
  });
}

// TintColour[2] goes to the red bits and [0] to the blue. Tint {0x10, 0x20, 0x30} at opacity 0x80
// gives 0x80302010; untinted at 255 it is 0xFFFFFFFF.
TColor32 TMultiTexture6::VertexColour(uint8_t opacity) const {
  const TColor32 rgb =
      Tint ? TColor32(TintColour[2]) << 16 | TColor32(TintColour[1]) << 8 | TintColour[0] : 0x00FFFFFFu;
  return TColor32(opacity) << 24 | rgb;
}

// Answers the grid only when the tiles form a regular grid that overlaps by one pixel. For a width
// of 500 with 256-pixel tiles, inner is 254 and cols = (500 + 253) / 254 = 2. Tile 0 has origin -1
// and Used min(502, 256) = 256; tile 1 has origin 253 and Used 500 - 254 + 2 = 248.
TMultiTexture6::TGrid TMultiTexture6::OneQuadGrid() const {
  TGrid grid;
  // Any of these rules the array out, and the empty grid (Cols 0) answers.
  if (!UseTileArray || arrayRefused_ || tiled_ || MipFlag || Tiles.empty() || !HasSource())
    return grid;
  const TSize tile{Tiles[0]->Width, Tiles[0]->Height};
  const int32_t innerW = tile.cx - 2, innerH = tile.cy - 2;
  if (innerW < 1 || innerH < 1) return grid;
  const TSize size = SourceSize();
  const int32_t w = size.cx, h = size.cy;
  const int32_t cols = (w + innerW - 1) / innerW, rows = (h + innerH - 1) / innerH;
  // 64-bit, so a large column count times row count cannot overflow.
  if (int64_t(cols) * rows != int64_t(Tiles.size())) return grid;
  for (size_t i = 0; i < Tiles.size(); ++i) {
    const TTextureTile& t = *Tiles[i];
    const int32_t c = int32_t(i) % cols, r = int32_t(i) / cols;
    const TSize used{std::min(w - c * innerW + 2, tile.cx), std::min(h - r * innerH + 2, tile.cy)};
    if (t.Width != tile.cx || t.Height != tile.cy || t.Origin.x != c * innerW - 1 || t.Origin.y != r * innerH - 1 ||
        t.Used.cx != used.cx || t.Used.cy != used.cy)
      return grid;
  }
  grid.Tile = tile;
  grid.Cols = cols;
  grid.Rows = rows;
  return grid;
}

// Answers whether drawing goes through the array. In the one-layer mode it also answers true while
// layers are still missing. stopped reports that the fill went no further in this call.
bool TMultiTexture6::PrepareTileArray(bool oneLayer, bool* stopped) {
  const TGrid grid = OneQuadGrid();
  T3DScreen* screen = Manager->Screen;
  if (grid.Cols == 0) {
    TileArray.reset();  // an array kept from an earlier source
    return false;
  }
  // Pixel shaders (colour grades) sample 2D textures: tile by tile under one.
  if (!screen || !screen->IsReady() || screen->Renderer()->PixelShaderSet) return false;
  if (TileArray && (TileArray->Width != grid.Tile.cx || TileArray->Height != grid.Tile.cy ||
                    TileArray->Cols != grid.Cols || TileArray->Rows != grid.Rows))
    TileArray.reset();
  if (!TileArray) TileArray = Manager->TakeArray(grid.Tile, grid.Cols, grid.Rows);
  if (TileArray) {
    TileArray->Multi = this;
  } else {
    TileArray = MakeRef<TTileArrayTexture>(screen, this, grid.Tile, grid.Cols, grid.Rows);
  }
  TileArray->SetDeviceFlag(DeviceFlag);
  TileArray->Opacity = Opacity;
  TileArray->PointFilter = PointFilter;
  // Made without its layers when they are to come one a step: a new array of a photo's size
  // would otherwise be filled whole in the first step.
  TileArray->LayerByLayer = oneLayer;
  const bool made = TileArray->CreateDeviceTexture() != nullptr;
  TileArray->LayerByLayer = false;
  if (!made) {
    // Ready, yet no tile array: the device has none (or not of this size), for this source.
    if (screen->IsReady()) arrayRefused_ = true;
    TileArray.reset();
    return false;
  }
  // An array to fill (new, or its device texture lost) needs the picture's pixels.
  if (!TileArray->Filled && !SourceAtHand(false)) return false;
  if (!TileArray->Filled) {
    // The one-layer mode adds a single layer per call; otherwise all layers are filled at once.
    const bool wentOn = oneLayer ? TileArray->UploadNext() : (TileArray->Upload(), TileArray->Filled);
    if (stopped) *stopped = !wentOn;
    if (oneLayer && !TileArray->Filled) return true;
  }
  // The layers hold the texels now: the tiles' own textures go (made again should a draw need
  // them tile by tile).
  for (const TRef<TTextureTile>& tile : Tiles)
    if (tile->DeviceTexture) {
      tile->Release();
      tile->NeedsUpload = 1;
      tile->Primed = 0;
    }
  return true;
}

// Tried in order: the array, then tile by tile. On a screen that is not ready, the tiles are
// visited without taking back the picture.
void TMultiTexture6::Prepare() {
  arrayReady_ = false;
  if (!Manager || !HasSource()) return;
  LayOut();
  arrayReady_ = PrepareTileArray();
  if (arrayReady_) return;
  // Tile by tile (a pixel shader, a device without arrays): the tiles are filled from the
  // picture, which is kept from then on.
  if (Manager->Screen && Manager->Screen->IsReady() && !SourceAtHand(true)) return;
  for (const TRef<TTextureTile>& tile : Tiles) {
    PassSettings(tile.get());
    tile->LodBias = LodBias;
    if (tile->CreateDeviceTexture() && tile->NeedsUpload) tile->Upload();
  }
}

// Does at most one unit of work per call: one array layer or one tile. Answers true when no
// further step is needed (done, or a failure left to Prepare), false when another call would do
// more.
bool TMultiTexture6::PrepareStep() {
  if (!Manager || !HasSource()) return true;
  LayOut();
  bool stopped = false;
  if (PrepareTileArray(true, &stopped)) return stopped || !TileArray || TileArray->Filled;
  if (Manager->Screen && Manager->Screen->IsReady() && !SourceAtHand(true)) return true;
  for (const TRef<TTextureTile>& tile : Tiles) {
    // Only the first tile still needing work is handled; the loop returns right after it.
    if (!tile->NeedsUpload && tile->Primed && tile->DeviceTexture) continue;
    PassSettings(tile.get());
    tile->LodBias = LodBias;
    // Filled and sent to the device now, not on the frame that first draws it.
    tile->Bind();
    // A tile the device or the load callback refused is left to Prepare.
    return !tile->DeviceTexture || tile->NeedsUpload || !tile->Primed;
  }
  return true;
}

// Like Prepare, but binds the array or every tile, so each tile's one-time bind, pause and load
// callback happen now.
void TMultiTexture6::Preload() {
  if (!Manager || !HasSource()) return;
  LayOut();
  if (PrepareTileArray()) {
    TileArray->Bind();
    return;
  }
  if (Manager->Screen && Manager->Screen->IsReady() && !SourceAtHand(true)) return;
  for (const TRef<TTextureTile>& tile : Tiles) {
    tile->SetMipFlag(MipFlag);
    tile->SetDeviceFlag(DeviceFlag);
    tile->Bind();
  }
}

// DrewAsOneQuad records which path drew this frame. The source rectangle and origin are shifted
// into TileSource coordinates before either path uses them.
void TMultiTexture6::Draw(const TPoint3D& origin, const TFloatPoint& sourceOrigin, const TFloatRect& sourceRect,
                          const TVector3& xAxis, const TVector3& yAxis) {
  DrewAsOneQuad = false;
  if (!Opacity || !Manager || !HasSource()) return;
  Prepare();
  const TFloatPoint offset = SourceOffset(sourceRect);
  const TFloatRect drawn{sourceRect.left + offset.x, sourceRect.top + offset.y, sourceRect.right + offset.x,
                         sourceRect.bottom + offset.y};
  const TFloatPoint so{sourceOrigin.x + offset.x, sourceOrigin.y + offset.y};
  if (arrayReady_) {
    DrawOneQuad(origin, so, drawn, xAxis, yAxis);
    DrewAsOneQuad = true;
    // The array now holds the texels, so the picture's pixels may go once it is full.
    LetGoSourceWhenFilled();
    return;
  }
  if (!TileSource) return;  // no pixels to fill the tiles from
  // Each tile draws only its clipped part. tileOrigin moves the source origin into the tile's own
  // texel space by subtracting the tile's place in the picture.
  for (const TRef<TTextureTile>& tile : Tiles) {
    tile->Opacity = Opacity;
    const TTileDraw d = TileDrawRect(drawn, tile->Origin, tile->Used);
    if (!d.Visible) continue;
    // Edge fading needs filtering, so point-filtered pictures draw hard edges.
    const uint8_t edges = EdgeAntialias && !PointFilter ? TileEdgeFlags(d.InTile, tile->Used) : 0;
    const TFloatPoint tileOrigin{so.x - float(tile->Origin.x), so.y - float(tile->Origin.y)};
    if (edges)
      tile->DrawEdges(origin, tileOrigin, edges, d.Clipped, xAxis, yAxis);
    else
      tile->DrawRect(origin, tileOrigin, d.Clipped, xAxis, yAxis);
  }
}

void TMultiTexture6::DrawOneQuad(const TPoint3D& origin, const TFloatPoint& so, const TFloatRect& drawn,
                                 const TVector3& xAxis, const TVector3& yAxis) {
  T3DScreen* screen = Manager->Screen;
  // What the tiles show together: the whole picture.
  const TSize size = SourceSize();
  const float w = float(size.cx), h = float(size.cy);
  // The drawn rectangle is cut to the picture, since the array covers no more than the picture.
  const TFloatRect r{std::max(drawn.left, 0.0f), std::max(drawn.top, 0.0f), std::min(drawn.right, w),
                     std::min(drawn.bottom, h)};
  if (!(r.right > r.left && r.bottom > r.top) || !screen) return;
  const TColor32 colour = VertexColour(Opacity);
  // The edges that lie inside the picture fade out, as those of the tiles along them do.
  uint8_t edges = 0;
  // An edge fades only where the drawn rectangle's edge lies inside or on the picture. A side that
  // runs past the picture is clipped to it and stays sharp.
  if (EdgeAntialias && !PointFilter)
    edges = (drawn.left >= 0 ? kTileEdgeLeft : 0) | (drawn.top >= 0 ? kTileEdgeTop : 0) |
            (drawn.right <= w ? kTileEdgeRight : 0) | (drawn.bottom <= h ? kTileEdgeBottom : 0);
  if (edges) {
    KAV_ASSERT(!SecondTexture, "TMultiTexture6.DrawOneQuad - Second Texture is not supported");
    TEdgeOutline outline;
    screen->BuildEdgeOutline(origin, so, xAxis, yAxis, r, edges, outline);
    // As in the tiles, the fade's texture positions are kept inside the picture.
    for (TFloatPoint& p : outline.TexPos) {
      p.x = std::clamp(p.x, 0.0f, w);
      p.y = std::clamp(p.y, 0.0f, h);
    }
    TCustomTexture* array = TileArray.get();
    screen->DrawOutlinedQuad(&array, 1, outline, colour, colour, colour, colour, edges);
    return;
  }
  TCustomTexture* textures[2] = {TileArray.get(), SecondTexture};
  const int32_t stages = SecondTexture ? 2 : 1;
  TVertexBuffer* buffer = screen->Buffer();
  buffer->BeginBatch(textures, stages, stages);
  buffer->ColourModulation = Tint || SecondTexture;
  // Left bottom, left top, right bottom, right top.
  const TFloatPoint corners[4] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.bottom}, {r.right, r.top}};
  TPoint3D points[4];
  TFloatPoint tex[4][2];
  for (int i = 0; i < 4; ++i) {
    points[i] = PlanePoint(origin, so, xAxis, yAxis, corners[i].x, corners[i].y);
    tex[i][0] = corners[i];  // picture positions: the array picks the tile under each pixel
    tex[i][1] = TFloatPoint{points[i].x - float(SecondOrigin.x), points[i].y - float(SecondOrigin.y)};
  }
  buffer->AddTriangle(points[0], points[1], points[2], tex[0], tex[1], tex[2], colour, colour, colour, stages);
  buffer->AddTriangle(points[2], points[1], points[3], tex[2], tex[1], tex[3], colour, colour, colour, stages);
  buffer->Flush();
  buffer->ColourModulation = 0;
}

// ---- TBoxAntialiaser ----------------------------------------------------------------------------

TBoxAntiTexture::TBoxAntiTexture(T3DScreen* screen, TSysBitmap* bitmap) : TCustomTexture(screen), bitmap_(bitmap) {
  SetSize(bitmap->Width, bitmap->Height);
}

void TBoxAntiTexture::FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) {
  // Copies 4 bytes per pixel, row by row, over the smaller of the level and the bitmap; any part
  // of the level beyond the bitmap is left unwritten.
  const int32_t w = std::min(width, bitmap_->Width), h = std::min(height, bitmap_->Height);
  for (int32_t y = 0; y < h; ++y) std::memcpy(bits + ptrdiff_t(y) * pitch, bitmap_->Row8(y), size_t(w) * 4);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) {
  // A kSize square of opaque white, so the drawn colour comes from the corner colours alone.
  Bitmap = CreateSysBitmap(kSize, kSize, PixelFormatA8R8G8B8());
  Bitmap->FillRect(TRect{0, 0, kSize, kSize}, 0xFFFFFFFFu);
  Texture = MakeRef<TBoxAntiTexture>(screen, Bitmap.get());
}

void TBoxAntialiaser::Dispose() {
  Texture.reset();
  Bitmap.reset();
  Parent::Dispose();
}

void TBoxAntialiaser::Draw(const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis, uint32_t edges,
                           TColor32 topLeft, TColor32 topRight, TColor32 bottomLeft, TColor32 bottomRight) {
  T3DScreen* screen = Texture->Screen;
  if (!screen) return;
  // The axes span the whole quad: scaled by 1 / size, texel Width lands at origin + xAxis. For
  // kSize 16, sx is 1/16.
  const float sx = 1.0f / float(Texture->Width), sy = 1.0f / float(Texture->Height);
  const TVector3 x{xAxis.x * sx, xAxis.y * sx, xAxis.z * sx}, y{yAxis.x * sy, yAxis.y * sy, yAxis.z * sy};
  TEdgeOutline outline;
  screen->BuildEdgeOutline(origin, TFloatPoint{0, 0}, x, y,
                           TFloatRect{0, 0, float(Texture->Width), float(Texture->Height)}, edges, outline);
  TCustomTexture* texture = Texture.get();
  screen->DrawOutlinedQuad(&texture, 1, outline, topLeft, topRight, bottomLeft, bottomRight,
                           kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
}
