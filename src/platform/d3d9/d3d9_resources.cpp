// Host copies of textures, surfaces and vertex buffers, and the layer's shared helpers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_objects.h"
#include "platform/kernel/largeblocks.h"

namespace win {

// A format is kept only when D3D9BytesPerPixel knows its size; any format it answers 0 for is not
// kept.
bool D3D9FormatKept(D3DFORMAT format) { return D3D9BytesPerPixel(format) != 0; }

// Bytes per texel of the formats held as host copies: 4 for the 32-bit formats, 2 for the 16-bit
// ones and 1 for the 8-bit ones. Every other format gives 0, which Allocate, AllocateTileArray and
// AllocatePlain all refuse.
int32_t D3D9BytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 2;
    case D3DFMT_A8:
    case D3DFMT_L8: return 1;
    default: return 0;
  }
}

}  // namespace win

namespace win::d3d9 {

namespace {

// A host copy larger than this is refused (a texture of 16384 x 16384 at 4 bytes is 1 GiB).
constexpr uint64_t kMaxHostBytes = uint64_t{1} << 30;

// Queues a GL object name on one of the shared dead lists, chosen through a pointer to member, so
// one body serves textures, buffers, framebuffers and programs. A name of 0 is skipped. Nothing
// here deletes the object; the name is only appended under deadLock.
void Bury(DeviceShared& shared, std::vector<uint32_t> DeviceShared::*list, uint32_t name) {
  if (!name) return;
  std::lock_guard<std::mutex> guard(shared.deadLock);
  (shared.*list).push_back(name);
}

}  // namespace

// The GL state is dropped while the graphics lock is held, so its teardown does not overlap other
// holders of that lock; with no GL state nothing is locked.
DeviceShared::~DeviceShared() {
  if (gl) {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    gl.reset();
  }
}

// Each Bury function passes the dead list that matches its kind of GL object.
void BuryTexture(DeviceShared& s, uint32_t name) { Bury(s, &DeviceShared::deadTextures, name); }
void BuryBuffer(DeviceShared& s, uint32_t name) { Bury(s, &DeviceShared::deadBuffers, name); }
void BuryFramebuffer(DeviceShared& s, uint32_t name) {
  Bury(s, &DeviceShared::deadFramebuffers, name);
}
void BuryProgram(DeviceShared& s, uint32_t name) { Bury(s, &DeviceShared::deadPrograms, name); }

// Large copies are blocks of their own (platform/kernel/largeblocks.h): freed, they leave the
// process, but for the last few, which serve the next copies of about their sizes. A picture's
// tiles are made one after another, each copy let go once uploaded, and fresh pages cost a fault
// each where they are written first; a kept block costs a clear.
HostBytes::HostBytes(size_t size) {
  // An empty copy takes no block and keeps a null pointer and size 0.
  if (size == 0) return;
  data_ = static_cast<uint8_t*>(TakeBlock(size));
  // A null from TakeBlock becomes bad_alloc, which the Allocate methods turn into a false return
  // and LockLevel into D3DERR_OUTOFVIDEOMEMORY.
  if (!data_) throw std::bad_alloc();
  size_ = size;
}

// The block goes back through GiveBlock and the object returns to its empty state, so a second
// call, or a call on a moved-from copy, does nothing.
void HostBytes::Free() noexcept {
  if (!data_) return;
  GiveBlock(data_);
  data_ = nullptr;
  size_ = 0;
}

// Self-move is skipped because Free would otherwise give back the very block about to be kept. The
// source is left empty, so its destructor returns nothing.
HostBytes& HostBytes::operator=(HostBytes&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

HostBytes::~HostBytes() { Free(); }

// Grows to the bounding box of itself and the new rectangle. An empty one is replaced outright, so
// its zeros do not drag the box to the origin. Example: {10,10,20,20} plus {5,15,30,18} gives
// {5,10,30,20}.
void DirtyRect::Add(UINT l, UINT t, UINT r, UINT b) {
  if (Empty()) {
    *this = {l, t, r, b};
    return;
  }
  left = std::min(left, l);
  top = std::min(top, t);
  right = std::max(right, r);
  bottom = std::max(bottom, b);
}

// The position always takes the first 12 bytes; then come diffuse (4), specular (4), normal (12)
// and 8 bytes per texture set, each only when its flag is set. Example: diffuse with two sets
// gives colour at 12, texCoords at 16 and a stride of 32.
VertexLayout LayoutOfFvf(DWORD fvf) {
  VertexLayout layout;
  layout.stride = 12;
  if (fvf & D3DFVF_DIFFUSE) {
    layout.colour = layout.stride;
    layout.stride += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    layout.specular = layout.stride;
    layout.stride += 4;
  }
  if (fvf & D3DFVF_NORMAL) {
    layout.normal = layout.stride;
    layout.stride += 12;
  }
  // The set count is the 4-bit field at D3DFVF_TEXCOUNT_SHIFT, capped at kMaxStages. texCoords
  // keeps its default when there are no sets.
  layout.texSets = std::min<int32_t>((fvf >> D3DFVF_TEXCOUNT_SHIFT) & 0xF, kMaxStages);
  if (layout.texSets > 0) layout.texCoords = layout.stride;
  layout.stride += 8 * layout.texSets;
  return layout;
}

// ---- Texture -------------------------------------------------------------------------------

Texture::Texture(std::shared_ptr<DeviceShared> shared, bool volume, D3DFORMAT format,
                 DWORD usage, D3DPOOL pool)
    : Object(std::move(shared)), volume_(volume), format_(format), usage_(usage), pool_(pool) {}

// The texture and framebuffer names go to the shared dead lists; a name of 0 is skipped by Bury.
Texture::~Texture() {
  BuryTexture(Shared(), glTexture);
  BuryFramebuffer(Shared(), glFramebuffer);
}

// Counts the full mip chain by halving each side down to 1; depth counts only for volumes.
// Example: 256 x 64 gives 9 levels (256, 128, 64, 32, 16, 8, 4, 2, 1 wide). A levels value of 0,
// or one above the full count, gives the full chain. Render targets get a single level and no host
// copy.
bool Texture::Allocate(UINT width, UINT height, UINT depth, UINT levels) {
  const int32_t bpp = D3D9BytesPerPixel(format_);
  if (bpp == 0 || width == 0 || height == 0 || depth == 0) return false;
  UINT full = 1;
  for (UINT w = width, h = height, d = depth; w > 1 || h > 1 || (volume_ && d > 1);
       w = std::max(w / 2, 1u), h = std::max(h / 2, 1u), d = std::max(d / 2, 1u))
    ++full;
  if (levels == 0 || levels > full) levels = full;
  if (RenderTarget()) levels = 1;
  const bool host = !RenderTarget();
  try {
    UINT w = width, h = height, d = volume_ ? depth : 1;
    uint64_t total = 0;
    for (UINT i = 0; i < levels; ++i) {
      Level level;
      level.width = w;
      level.height = h;
      level.depth = d;
      level.pitch = static_cast<int32_t>(w) * bpp;
      level.slicePitch = level.pitch * static_cast<int32_t>(h);
      const uint64_t bytes = uint64_t{w} * h * d * static_cast<uint64_t>(bpp);
      total += bytes;
      // The running total over all levels must stay within kMaxHostBytes. It is checked before the
      // block for the level that would cross the limit is taken.
      if (total > kMaxHostBytes) return false;
      if (host) level.host = HostBytes(static_cast<size_t>(bytes));
      // A new level starts fully dirty. A volume's slices are stacked vertically, so the rectangle
      // spans h * d rows: 64 x 64 x 4 gives {0,0,64,256}.
      level.dirty = {0, 0, w, h * d};
      levels_.push_back(std::move(level));
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
      d = std::max(d / 2, 1u);
    }
  } catch (const std::bad_alloc&) {
    // Dropping the levels made so far returns their blocks, so a failed texture keeps no partial
    // chain.
    levels_.clear();
    return false;
  }
  // One cached surface slot per level, filled on demand by GetSurfaceLevel.
  surfaces_.assign(levels_.size(), nullptr);
  return true;
}

// Makes one full-size layer per grid cell, Columns * Rows of them, and checks their total size as
// a 64-bit product first. Example: a 4 x 2 grid of 512 x 512 at 4 bytes is 8 MiB. Layers get no
// host block and no dirty rectangle here; LockLevel gives a layer its copy at its first writing
// lock.
bool Texture::AllocateTileArray(UINT width, UINT height, const D3DTILEGRID& grid) {
  const int32_t bpp = D3D9BytesPerPixel(format_);
  const uint64_t layers = uint64_t{grid.Columns} * grid.Rows;
  if (bpp == 0 || width == 0 || height == 0 || layers == 0 ||
      layers * width * height * static_cast<uint64_t>(bpp) > kMaxHostBytes)
    return false;
  tileArray_ = true;
  grid_ = grid;
  try {
    for (uint64_t i = 0; i < layers; ++i) {
      Level layer;
      layer.width = width;
      layer.height = height;
      layer.pitch = static_cast<int32_t>(width) * bpp;
      layer.slicePitch = layer.pitch * static_cast<int32_t>(height);
      levels_.push_back(std::move(layer));  // no copy and nothing to upload before a lock
    }
  } catch (const std::bad_alloc&) {
    levels_.clear();
    return false;
  }
  surfaces_.assign(levels_.size(), nullptr);
  return true;
}

// The call is recorded first. The upload runs only when the device has GL state and Enter
// succeeds, and it runs under the graphics lock.
void Texture::PreLoad() {
  DeviceShared& shared = Shared();
  RecordCall(shared, "PreLoad");
  if (!shared.gl) return;
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  if (shared.gl->Enter()) shared.gl->Upload(*this);
}

// Surfaces are cached per level. The first call creates one, whose constructor takes a texture
// reference; later calls add a reference to the cached surface. Volumes and tile arrays have no
// surface levels.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || level >= levels_.size() || volume_ || tileArray_) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(hostLock_);
  if (!surfaces_[level]) {
    surfaces_[level] = new Surface(this, level);
  } else {
    surfaces_[level]->AddRef();
  }
  *surface = surfaces_[level];
  return D3D_OK;
}

// The shared core of rect, box and layer locks. Bounds are half-open, so right, bottom and back
// must exceed left, top and front and must not pass the level's size. Render targets and levels
// already locked are refused.
HRESULT Texture::LockLevel(UINT level, UINT left, UINT top, UINT right, UINT bottom, UINT front,
                           UINT back, bool readOnly, void** bits, int32_t* pitch,
                           int32_t* slicePitch) {
  std::lock_guard<std::mutex> guard(hostLock_);
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  if (l.locked || RenderTarget()) return D3DERR_INVALIDCALL;
  if (left >= right || top >= bottom || front >= back || right > l.width || bottom > l.height ||
      back > l.depth)
    return D3DERR_INVALIDCALL;
  if (l.host.empty()) {
    // The copy was let go after its upload (or a layer was never locked): its texels live in
    // GL only.
    if (readOnly) return D3DERR_INVALIDCALL;
    // A tile array takes over its scratch copy by move, when it has one, instead of taking a fresh
    // block for this layer.
    if (tileArray_ && !scratch.empty()) {
      l.host = std::move(scratch);
    } else {
      try {
        // The new copy covers the whole level, slicePitch times depth.
        l.host = HostBytes(static_cast<size_t>(l.slicePitch) * l.depth);
      } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
      }
    }
  }
  // The returned pointer is offset to the locked corner by front * slicePitch + top * pitch + left
  // * bpp. Example: a 256-wide A8R8G8B8 level locked at (8,2) gives 2 * 1024 + 8 * 4 = 2080 bytes.
  const int32_t bpp = D3D9BytesPerPixel(format_);
  l.locked = true;
  if (!readOnly) {
    // A volume write marks the whole stacked level dirty, whatever box was locked. A plane write
    // widens the dirty rectangle by the locked rectangle.
    if (volume_) l.dirty.Add(0, 0, l.width, l.height * l.depth);
    else l.dirty.Add(left, top, right, bottom);
  }
  *bits = l.host.data() + static_cast<size_t>(front) * l.slicePitch +
          static_cast<size_t>(top) * l.pitch + static_cast<size_t>(left) * bpp;
  *pitch = l.pitch;
  // Plane locks pass a null slicePitch.
  if (slicePitch) *slicePitch = l.slicePitch;
  return D3D_OK;
}

// Only the lock flag is cleared; the dirty rectangle is kept for a later upload.
HRESULT Texture::UnlockLevel(UINT level) {
  std::lock_guard<std::mutex> guard(hostLock_);
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  levels_[level].locked = false;
  return D3D_OK;
}

// A failure set for "LockRect" is answered before any check. Tile arrays are refused here and are
// locked through LockLayer.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (HRESULT failure = RecordCall(Shared(), "LockRect", level, flags)) return failure;
  if (tileArray_) return D3DERR_INVALIDCALL;
  return LockPlane(level, locked, rect, flags);
}

// Turns an optional RECT into unsigned bounds; a null rect locks the whole level. A negative left
// or top is refused, while a negative right or bottom becomes 0, which LockLevel then rejects as
// an empty range. Planes always lock depth 0 to 1.
HRESULT Texture::LockPlane(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || volume_ || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& l = levels_[level];
  UINT left = 0, top = 0, right = l.width, bottom = l.height;
  if (rect) {
    if (rect->left < 0 || rect->top < 0) return D3DERR_INVALIDCALL;
    left = static_cast<UINT>(rect->left);
    top = static_cast<UINT>(rect->top);
    right = static_cast<UINT>(std::max<LONG>(rect->right, 0));
    bottom = static_cast<UINT>(std::max<LONG>(rect->bottom, 0));
  }
  return LockLevel(level, left, top, right, bottom, 0, 1, (flags & D3DLOCK_READONLY) != 0,
                   &locked->pBits, &locked->Pitch, nullptr);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (HRESULT failure = RecordCall(Shared(), "UnlockRect", level)) return failure;
  if (volume_ || tileArray_) return D3DERR_INVALIDCALL;
  return UnlockLevel(level);
}

// A null box locks the whole volume level.
HRESULT Texture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (HRESULT failure = RecordCall(Shared(), "LockBox", level, flags)) return failure;
  if (!locked || !volume_ || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& l = levels_[level];
  D3DBOX whole{0, 0, l.width, l.height, 0, l.depth};
  const D3DBOX& b = box ? *box : whole;
  return LockLevel(level, b.Left, b.Top, b.Right, b.Bottom, b.Front, b.Back,
                   (flags & D3DLOCK_READONLY) != 0, &locked->pBits, &locked->RowPitch,
                   &locked->SlicePitch);
}

HRESULT Texture::UnlockBox(UINT level) {
  if (HRESULT failure = RecordCall(Shared(), "UnlockBox", level)) return failure;
  if (!volume_) return D3DERR_INVALIDCALL;
  return UnlockLevel(level);
}

HRESULT Texture::LockLayer(UINT layer, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (HRESULT failure = RecordCall(Shared(), "LockLayer", layer, flags)) return failure;
  if (!tileArray_) return D3DERR_INVALIDCALL;
  return LockPlane(layer, locked, rect, flags);
}

// Each layer is uploaded right after its unlock, but only when hostKept_ is false and the device
// has GL state.
HRESULT Texture::UnlockLayer(UINT layer) {
  DeviceShared& shared = Shared();
  if (HRESULT failure = RecordCall(shared, "UnlockLayer", layer)) return failure;
  if (!tileArray_) return D3DERR_INVALIDCALL;
  if (HRESULT result = UnlockLevel(layer); result != D3D_OK) return result;
  // Uploaded now, so that the copy serves the next layer's lock.
  if (!hostKept_ && shared.gl) {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    if (shared.gl->Enter()) shared.gl->Upload(*this);
  }
  return D3D_OK;
}

// ---- Surface ------------------------------------------------------------------------------

Surface::Surface(Texture* texture, UINT level)
    : Object(texture->SharedPtr()), texture_(texture), level_(level) {
  // The surface holds a texture reference for its whole life; the destructor releases it.
  texture_->AddRef();
}

// A plain surface has no texture and cannot be locked until AllocatePlain has given it a copy.
Surface::Surface(std::shared_ptr<DeviceShared> shared, D3DFORMAT format, UINT width, UINT height)
    : Object(std::move(shared)), format_(format) {
  plain_.width = width;
  plain_.height = height;
}

// The cache slot is cleared under the texture's hostLock_ before Release, which may destroy the
// texture, so GetSurfaceLevel never hands out a destroyed surface.
Surface::~Surface() {
  if (texture_) {
    {
      std::lock_guard<std::mutex> guard(texture_->hostLock_);
      texture_->surfaces_[level_] = nullptr;
    }
    texture_->Release();
  }
}

// The size is width * height * bpp, computed in 64 bits. It is refused for an unknown format, a
// zero side, or more than kMaxHostBytes.
bool Surface::AllocatePlain() {
  const int32_t bpp = D3D9BytesPerPixel(format_);
  const uint64_t bytes = uint64_t{plain_.width} * plain_.height * static_cast<uint64_t>(bpp);
  if (bpp == 0 || bytes == 0 || bytes > kMaxHostBytes) return false;
  try {
    plain_.host = HostBytes(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  plain_.pitch = static_cast<int32_t>(plain_.width) * bpp;
  plain_.slicePitch = plain_.pitch * static_cast<int32_t>(plain_.height);
  return true;
}

// A texture-backed surface reports its level's size; a plain one reports its own.
UINT Surface::Width() const { return texture_ ? texture_->levels_[level_].width : plain_.width; }
UINT Surface::Height() const { return texture_ ? texture_->levels_[level_].height : plain_.height; }
D3DFORMAT Surface::Format() const { return texture_ ? texture_->Format() : format_; }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = Format();
  desc->Type = D3DRTYPE_SURFACE;
  // A plain surface reports no usage and the system-memory pool.
  desc->Usage = texture_ && texture_->RenderTarget() ? D3DUSAGE_RENDERTARGET : 0;
  desc->Pool = texture_ ? texture_->Pool() : D3DPOOL_SYSTEMMEM;
  desc->Width = Width();
  desc->Height = Height();
  return D3D_OK;
}

// A texture-backed surface passes the lock to its texture, which records it with its level. A
// plain rectangle must lie inside the surface, with half-open bounds.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (texture_) return texture_->LockRect(level_, locked, rect, flags);
  if (HRESULT failure = RecordCall(Shared(), "LockRect", flags)) return failure;
  std::lock_guard<std::mutex> guard(plainLock_);
  if (!locked || plain_.host.empty() || plain_.locked) return D3DERR_INVALIDCALL;
  RECT whole{0, 0, static_cast<LONG>(plain_.width), static_cast<LONG>(plain_.height)};
  const RECT& r = rect ? *rect : whole;
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
      r.right > whole.right || r.bottom > whole.bottom)
    return D3DERR_INVALIDCALL;
  plain_.locked = true;
  locked->Pitch = plain_.pitch;
  locked->pBits = plain_.host.data() + static_cast<size_t>(r.top) * plain_.pitch +
                  static_cast<size_t>(r.left) * D3D9BytesPerPixel(format_);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (texture_) return texture_->UnlockRect(level_);
  if (HRESULT failure = RecordCall(Shared(), "UnlockRect")) return failure;
  std::lock_guard<std::mutex> guard(plainLock_);
  if (!plain_.locked) return D3DERR_INVALIDCALL;
  plain_.locked = false;
  return D3D_OK;
}

// ---- VertexBuffer ---------------------------------------------------------------------------

VertexBuffer::~VertexBuffer() { BuryBuffer(Shared(), glBuffer); }

// A length of 0, or more than kMaxHostBytes, is refused; the copy starts zero-filled.
bool VertexBuffer::Allocate(UINT length) {
  if (length == 0 || length > kMaxHostBytes) return false;
  try {
    host_.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Comparing size with the bytes left after offset keeps offset + size from overflowing. Writing
// locks merge into a single dirty range: locks of [0,64) and then [128,192) leave [0,192).
HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (HRESULT failure = RecordCall(Shared(), "Lock", offset, size, flags)) return failure;
  std::lock_guard<std::mutex> guard(hostLock_);
  if (!data || locked || offset > host_.size() || size > host_.size() - offset)
    return D3DERR_INVALIDCALL;
  locked = true;
  if (!(flags & D3DLOCK_READONLY)) {
    // A size of 0 locks the rest of the buffer.
    const size_t end = size ? size_t(offset) + size : host_.size();
    dirtyBegin = dirty ? std::min(dirtyBegin, size_t(offset)) : offset;
    dirtyEnd = dirty ? std::max(dirtyEnd, end) : end;
    dirty = true;
  }
  *data = host_.data() + offset;
  return D3D_OK;
}

// Only the lock flag is cleared; the dirty range stays.
HRESULT VertexBuffer::Unlock() {
  if (HRESULT failure = RecordCall(Shared(), "Unlock")) return failure;
  std::lock_guard<std::mutex> guard(hostLock_);
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

// Every program the shader built goes to the dead list.
PixelShader::~PixelShader() {
  for (auto& [key, program] : glPrograms) BuryProgram(Shared(), program);
}

}  // namespace win::d3d9
