// The objects behind the layer's interfaces (internal to src/platform/d3d9).
//
// Host copies: each level of a managed texture, a volume texture and a vertex buffer keeps its
// bytes here, guarded by the resource's own mutex (locks come from any thread). `dirty` marks
// what a finished lock changed; the GL side uploads it at the next use, under the graphics lock,
// unless the level is locked again (then its last upload is drawn).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_backend.h"
#include "platform/user/presenter.h"

namespace win::d3d9 {

class GlRenderer;

// "Name(a, b, c)" from integral or pointer arguments.
template <typename... Args>
std::string Text(const char* name, Args... args) {
  std::ostringstream out;
  out << name;
  if constexpr (sizeof...(args) > 0) {
    out << '(';
    bool first = true;
    ((out << (first ? "" : ", ") << args, first = false), ...);
    out << ')';
  }
  return out.str();
}

// What a device and its resources share; lives until the last of them goes.
struct DeviceShared {
  std::shared_ptr<D3D9Backend> backend;
  std::shared_ptr<WindowPresenter> presenter;  // GL devices only
  std::unique_ptr<GlRenderer> gl;              // GL devices only
  // GL objects whose owner went while the graphics lock was not held: deleted at the next
  // locked call of the device.
  std::mutex deadLock;
  std::vector<uint32_t> deadTextures, deadBuffers, deadFramebuffers, deadPrograms;
  ~DeviceShared();
};

// With a backend that records calls: the call, "Name(a, b)", is recorded and its scripted answer
// given. D3D_OK, with nothing formatted, otherwise.
template <typename... Args>
HRESULT RecordCall(DeviceShared& shared, const char* name, Args... args) {
  return shared.backend->Logs() ? shared.backend->Call(Text(name, args...)) : D3D_OK;
}

class Object {
 public:
  explicit Object(std::shared_ptr<DeviceShared> shared) : shared_(std::move(shared)) {}
  virtual ~Object() = default;
  ULONG AddObjectRef() { return ++refs_; }
  ULONG ReleaseObject() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  DeviceShared& Shared() const { return *shared_; }
  const std::shared_ptr<DeviceShared>& SharedPtr() const { return shared_; }

 protected:
  std::shared_ptr<DeviceShared> shared_;

 private:
  std::atomic<ULONG> refs_{1};
};

// The dirty area of a level: rows [top, bottom) and columns [left, right); empty when clean.
struct DirtyRect {
  UINT left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  void Add(UINT l, UINT t, UINT r, UINT b);
};

// Zero-filled bytes, large ones blocks of their own (platform/kernel/largeblocks.h): freed they
// leave the process, but for a few megabytes of the last ones let go, kept (and cleared) for the
// next copies of about their sizes. Throws std::bad_alloc when memory is short.
class HostBytes {
 public:
  HostBytes() = default;
  explicit HostBytes(size_t size);
  HostBytes(HostBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  HostBytes& operator=(HostBytes&& other) noexcept;
  HostBytes(const HostBytes&) = delete;
  HostBytes& operator=(const HostBytes&) = delete;
  ~HostBytes();
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Free() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct Level {
  UINT width = 0, height = 0, depth = 1;
  int32_t pitch = 0, slicePitch = 0;
  HostBytes host;  // empty for GL-only storage (render targets) and a copy let go
  bool locked = false;
  DirtyRect dirty;            // for volumes: rows are all rows of all slices
  bool glOpaque = false;      // GL side: every texel of the GL level has alpha 255
};

class Surface;

// A 2D texture (managed, render target or the back buffer of a swap chain), a volume, or a tile
// array (its layers kept as the entries of Levels(), one GL level).
class Texture final : public Object,
                      public IDirect3DTexture9,
                      public IDirect3DVolumeTexture9,
                      public IDirect3DTileArray9 {
 public:
  Texture(std::shared_ptr<DeviceShared> shared, bool volume, D3DFORMAT format, DWORD usage,
          D3DPOOL pool);
  ~Texture() override;
  // Makes the levels (host copies unless a render target); false when out of memory.
  bool Allocate(UINT width, UINT height, UINT depth, UINT levels);
  // Makes a tile array's layers (host copies); false when out of memory.
  bool AllocateTileArray(UINT width, UINT height, const D3DTILEGRID& grid);

  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
  void PreLoad() override;
  DWORD GetLevelCount() override { return tileArray_ ? 1 : static_cast<DWORD>(levels_.size()); }
  void SetPremultiplied(bool premultiplied) override { premultiplied_ = premultiplied; }
  void SetHostCopyKept(bool kept) override { hostKept_ = kept; }
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT LockLayer(UINT layer, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockLayer(UINT layer) override;

  bool Volume() const { return volume_; }
  bool TileArray() const { return tileArray_; }
  const D3DTILEGRID& Grid() const { return grid_; }
  bool RenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }
  bool Premultiplied() const { return premultiplied_; }
  bool HostCopyKept() const { return hostKept_; }
  std::vector<Level>& Levels() { return levels_; }
  std::mutex& HostLock() { return hostLock_; }
  // A tile array without kept copies: the bytes of a layer's upload, for the next layer's lock
  // (under HostLock).
  HostBytes scratch;

  // GL side, under the graphics lock.
  uint32_t glTexture = 0;
  uint32_t glFramebuffer = 0;  // render targets (level 0)
  bool glAllocated = false;
  bool glContentKnown = false;  // a target was drawn or cleared

 private:
  HRESULT LockLevel(UINT level, UINT left, UINT top, UINT right, UINT bottom, UINT front,
                    UINT back, bool readOnly, void** bits, int32_t* pitch, int32_t* slicePitch);
  HRESULT UnlockLevel(UINT level);

  // A rectangle of a 2D level or a layer (both unlike a volume).
  HRESULT LockPlane(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);

  bool volume_;
  bool tileArray_ = false;
  D3DTILEGRID grid_{};
  D3DFORMAT format_;
  DWORD usage_;
  D3DPOOL pool_;
  std::atomic<bool> premultiplied_{false};
  std::atomic<bool> hostKept_{true};
  std::mutex hostLock_;
  std::vector<Level> levels_;
  std::vector<Surface*> surfaces_;  // by level, each holding no reference of this texture
  friend class Surface;
};

// A level of a texture, or a system-memory surface with its own host copy.
class Surface final : public Object, public IDirect3DSurface9 {
 public:
  // A level of a texture: holds a reference of the texture.
  Surface(Texture* texture, UINT level);
  // A plain surface of the system-memory pool.
  Surface(std::shared_ptr<DeviceShared> shared, D3DFORMAT format, UINT width, UINT height);
  ~Surface() override;
  bool AllocatePlain();

  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
  void PreLoad() override {}
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Texture* Owner() const { return texture_; }
  UINT LevelIndex() const { return level_; }
  UINT Width() const;
  UINT Height() const;
  D3DFORMAT Format() const;
  Level& Plain() { return plain_; }
  std::mutex& PlainLock() { return plainLock_; }

 private:
  Texture* texture_ = nullptr;
  UINT level_ = 0;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  std::mutex plainLock_;
  Level plain_;
};

class VertexBuffer final : public Object, public IDirect3DVertexBuffer9 {
 public:
  VertexBuffer(std::shared_ptr<DeviceShared> shared, DWORD fvf) : Object(std::move(shared)), fvf_(fvf) {}
  ~VertexBuffer() override;
  bool Allocate(UINT length);

  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
  void PreLoad() override {}
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;

  std::mutex& HostLock() { return hostLock_; }
  std::vector<uint8_t>& Host() { return host_; }
  DWORD Fvf() const { return fvf_; }
  bool locked = false;
  bool dirty = true;
  // The bytes written since the last upload, [dirtyBegin, dirtyEnd); the whole buffer until its
  // GL storage exists. Under HostLock.
  size_t dirtyBegin = 0, dirtyEnd = SIZE_MAX;
  uint32_t glBuffer = 0;
  size_t glSize = 0;  // bytes of the GL storage, 0 before the first upload

 private:
  DWORD fvf_;
  std::mutex hostLock_;
  std::vector<uint8_t> host_;
};

class PixelShader final : public Object, public IDirect3DPixelShader9 {
 public:
  PixelShader(std::shared_ptr<DeviceShared> shared, std::string source)
      : Object(std::move(shared)), source(std::move(source)) {}
  ~PixelShader() override;
  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
  const std::string source;
  // Linked programs by vertex-layout key; 0 where linking failed.
  std::vector<std::pair<uint32_t, uint32_t>> glPrograms;
};

class VertexShader final : public Object, public IDirect3DVertexShader9 {
 public:
  using Object::Object;
  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
};

// The device's drawing state, read by the GL renderer at each draw.
struct DrawState {
  std::array<DWORD, kRenderStateCount> renderStates{};
  DWORD stageStates[kMaxStages][kStageStateCount]{};
  DWORD samplerStates[kMaxStages][kSamplerStateCount]{};
  Texture* textures[kMaxStages] = {};  // each holds a reference
  DWORD fvf = 0;
  VertexBuffer* stream = nullptr;      // holds a reference
  UINT streamOffset = 0, streamStride = 0;
  D3DMATRIX world{}, view{}, projection{};
  D3DVIEWPORT9 viewport{};
  Surface* target = nullptr;           // holds a reference
  PixelShader* pixelShader = nullptr;  // holds a reference
  float constants[kShaderRegisters][4] = {};
};

// Byte offsets of a vertex of a flexible vertex format, in the order of this layer: position,
// colour, specular, normal, texture coordinates.
struct VertexLayout {
  int32_t stride = 0;
  int32_t colour = -1, specular = -1, normal = -1, texCoords = -1;
  int32_t texSets = 0;
};
VertexLayout LayoutOfFvf(DWORD fvf);

// Queues a GL object for deletion at the device's next locked call.
void BuryTexture(DeviceShared& shared, uint32_t name);
void BuryBuffer(DeviceShared& shared, uint32_t name);
void BuryFramebuffer(DeviceShared& shared, uint32_t name);
void BuryProgram(DeviceShared& shared, uint32_t name);

}  // namespace win::d3d9
