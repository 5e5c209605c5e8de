// The device abstraction: the classes through which everything above draws with a 3D device
// without knowing the graphics interface behind them.
//
// - TDrawDevice: a window or a whole monitor that renderers paint into. It keeps the bounds
//   (client rectangle, origin, full-screen byte) and tells its renderers when they change.
// - T3DEngine: adapters and renderer creation; T3DRenderer: scene, targets and drawing; the
//   device resources (surfaces, textures, volume textures, vertex lists, shaders).
//
// Almost every operation is abstract here; the GL layer implements them, the forms and the
// player provide draw devices. Argument meanings of the renderer's drawing slots belong to that
// layer. Devices and renderers are used on the thread that owns the device; renderers may
// outlive their device (their Device is then nil).
#pragma once

#include <atomic>
#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"
#include "RoViz/oxLists.h"

class T3DRenderer;
class T3DSurface;
class TBaseTexture;
class T3DTexture;
class TVolumeTexture;
class T3DVertexList;
class T3DShader;
class TBitmap;

// Runs when the device an object lives on is lost or released; object is the renderer or
// resource whose device went.
using TDeviceLostHandler = TMethod<void(TRefObject* object)>;

// What renderers and device resources share: whoever made the object (Owner, not held) and the
// handler the device store runs once when the device goes (TDevStore.Dispose).
class T3DDeviceObject : public TRefObject {
 public:
  TRefObject* Owner = nullptr;
  TDeviceLostHandler DeviceLost;
  // Runs DeviceLost when it is set.
  void NotifyDeviceLost() {
    if (DeviceLost) DeviceLost(this);
  }
};

class TDrawDevice : public TRefObject {
  using Parent = TRefObject;

 public:
  // owner: the value that identifies what the device draws into (a window handle).
  explicit TDrawDevice(intptr_t owner);

  // Stores the bounds and calls SetWindowBounds of every renderer, in order, when the rectangle
  // (two empty rectangles count as equal), the origin or the full-screen byte changed. Answers
  // whether anything changed.
  virtual bool SetBounds(const TRect& clientRect, const TPoint& origin, bool fullScreen);  // 1
  virtual bool IsActive();                                                               // 2

  // Origin as the top-left corner, Origin plus the client rectangle's size as the bottom-right.
  void GetBoundsRect(TRect& out) const;

  TList* Renderers() const { return renderers_.get(); }
  // Objects attached to the device (its device store, rectangle wrapper, a screen's messenger);
  // the list holds a reference of each, released by Detach or by Dispose.
  TList* Listeners() const { return listeners_.get(); }
  void Attach(TRefObject* object);
  // Leaves the list and releases its reference (nothing when the object is not attached).
  void Detach(TRefObject* object);
  // The first attached object of the class T, or nil.
  template <class T>
  T* Attached() const {
    if (!listeners_) return nullptr;
    for (int32_t i = 0; i < listeners_->Count(); ++i)
      if (T* object = dynamic_cast<T*>(listeners_->Get(i))) return object;
    return nullptr;
  }
  bool FullScreen() const { return fullScreen_; }
  const TRect& ClientRect() const { return clientRect_; }
  const TPoint& Origin() const { return origin_; }
  intptr_t Owner() const { return owner_; }

  // Runs when what the device shows must be drawn again (an expose, a display change). Set by
  // the device's user before the device is shown; it may run on any thread.
  TMethod<void(TRefObject* sender)> OnRefresh;
  void NotifyRefresh() {
    if (OnRefresh) OnRefresh(this);
  }

  // Changes when the device's window is made again; screens made for the old one compare it.
  // Our windows are never recreated, so nothing changes it yet.
  int32_t ChangeStamp = 0;

 protected:
  // Releases the attached objects, detaches every renderer (their Device becomes nil), frees
  // the lists.
  void Dispose() override;

 private:
  TRef<TList> renderers_;
  bool fullScreen_ = false;
  TRect clientRect_{};
  TPoint origin_{};
  intptr_t owner_;
  TRef<TList> listeners_;
};

// What an engine reports of an adapter.
struct T3DAdapterInfo {
  int32_t State = 0;  // classification of the display mode, given by the implementation
  TRect MonitorRect{};
};

class T3DEngine : public TRefObject {
 public:
  // The adapter whose monitor overlaps the rectangle most.
  virtual int32_t GetAdapterForRect(const TRect& rect) = 0;                             // 1
  // A capability value by key ("maxanisotropy", ...).
  virtual int64_t GetCaps(const char* key, int32_t adapter) = 0;                        // 2
  virtual bool GetAdapterInfo(int32_t adapter, T3DAdapterInfo& out) = 0;               // 3
  // settings: the implementation's creation record.
  virtual TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const void* settings) = 0;  // 4
  virtual bool CheckDevice();                                                           // 5
  virtual int32_t GetShaderLevel(int32_t adapter) = 0;                                  // 6
};

// The routine that makes the global engine; the GL layer installs it at start-up.
using T3DEngineFactory = TRef<T3DEngine> (*)();
void Set3DEngineFactory(T3DEngineFactory factory);
T3DEngineFactory Get3DEngineFactory();

class T3DRenderer : public T3DDeviceObject {
  using Parent = T3DDeviceObject;

 public:
  // Appends the renderer to the device's renderers (device may be nil).
  explicit T3DRenderer(TDrawDevice* device);

  virtual void SetWindowBounds(const TRect& rect) = 0;                                    // 1
  virtual bool BeginScene() = 0;                                                          // 2
  virtual bool EndScene() = 0;                                                            // 3
  virtual bool Present(const TRect* sourceRects, const TRect* destRects, int32_t count) = 0;  // 4
  virtual bool Clear(const TRect* rects, int32_t count, uint32_t colour, float z,
                     uint32_t flags) = 0;                                                 // 5
  virtual void DrawPrimerQuad() = 0;                                                      // 6
  virtual bool SetRenderTarget(T3DSurface* surface) = 0;                                  // 7
  virtual T3DSurface* GetRenderTarget() = 0;                                              // 8
  virtual TRef<T3DSurface> GetBackBuffer() = 0;                                           // 9
  virtual bool SetViewport(const TRect& rect, float minZ, float maxZ) = 0;                // 10
  virtual bool DrawPrimitives(TBaseTexture* const* textures, int32_t count,
                              T3DVertexList* vertices, uint32_t flags) = 0;               // 11
  virtual bool SetTexture(int32_t stage, TBaseTexture* texture) = 0;                      // 12
  virtual TRef<T3DTexture> CreateTexture(int32_t format, int32_t width, int32_t height,
                                         bool mipmaps) = 0;                               // 13
  virtual TRef<TVolumeTexture> CreateVolumeTexture(int32_t width, int32_t height,
                                                   int32_t depth) = 0;                    // 14
  virtual TRef<T3DVertexList> CreateVertexList(int32_t count, uint32_t flags,
                                               int32_t textureSets) = 0;                  // 15
  virtual bool CopyRects(T3DSurface* source, T3DSurface* destination, const TRect* sourceRects,
                         const TRect* destRects, int32_t count) = 0;                      // 16
  virtual bool SetBlendMode(int32_t mode) = 0;                                            // 17
  virtual bool SetTransform(int32_t kind, const float matrix[16]) = 0;                    // 18
  virtual bool SetCulling(bool off) = 0;                                                  // 19
  virtual void GetTexelOffset(TFloatPoint& out) = 0;                                      // 20
  virtual TRef<T3DShader> CreateShader(const void* code, bool vertex) = 0;                // 21
  virtual bool SetShader(T3DShader* shader) = 0;                                          // 22
  virtual bool SetShaderConstants(int32_t startRegister, const float* values, int32_t count,
                                  bool vertex) = 0;                                       // 23
  // Our own: the tiles of a picture laid over a regular grid of cols x rows cells of inner
  // width x inner height as the layers of one 32-bit texture of tile width x tile height (the
  // layer of cell (c, r) is r x cols + c; it shows the cell from its texel (1, 1), a border of
  // one texel around it). Drawn, its texture coordinates are picture positions over the tile
  // size, and each pixel samples the cell under it: one quad draws what every tile's own quad
  // would. Filled layer by layer (T3DTexture::LockLayer). Nil where the device has none.
  virtual TRef<T3DTexture> CreateTileArray(int32_t tileWidth, int32_t tileHeight, int32_t cols, int32_t rows,
                                           int32_t innerWidth, int32_t innerHeight) {
    (void)tileWidth, (void)tileHeight, (void)cols, (void)rows, (void)innerWidth, (void)innerHeight;
    return nullptr;
  }

  // Our own: gives a windowed renderer a back buffer of width x height (at least 1 x 1), its
  // contents undefined, keeping the device and every resource made on it. False where it cannot
  // (exclusive mode, no device): the caller then makes a new renderer.
  virtual bool ResizeBackBuffer(int32_t width, int32_t height) {
    (void)width, (void)height;
    return false;
  }
  // Our own: the colour (0x00RRGGBB) the window shows beside the last presented frame while that
  // frame has another size than the window (resized, not drawn at its new size yet).
  virtual void SetFrameFill(uint32_t rgb) { (void)rgb; }

  // The device drawn into; nil once the device is gone.
  TDrawDevice* Device() const { return device_; }

  // 0 ready; 1 pending (asked for off the application thread, not made yet); 2 no device (lost
  // or never made). Set by the implementation; the 3D screen reads it.
  std::atomic<uint8_t> State{0};
  // The pool of uploaded textures: 2 when they are managed (evictable), else 0. Set at creation.
  uint8_t Pool = 0;
  // A pixel shader draws what follows (kept by the implementation's SetShader); it samples 2D
  // textures only, never a tile array.
  bool PixelShaderSet = false;

 protected:
  // Leaves the device's renderers when there is a device.
  void Dispose() override;

 private:
  friend class TDrawDevice;
  TDrawDevice* device_;
};

class T3DSurface : public T3DDeviceObject {
 public:
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;                              // 1
  virtual void GetSize(TSize& out) = 0;                                        // 2
  virtual int32_t GetPixelFormat() = 0;                                        // 3
  // The surface's memory and its row pitch, nil when it cannot be locked.
  virtual void* Lock(int32_t& pitch) = 0;                                      // 4
  virtual void Unlock() = 0;                                                   // 5
};

class TBaseTexture : public T3DDeviceObject {
 public:
  virtual int32_t GetLevelCount() = 0;                                         // 1
};

class T3DTexture : public TBaseTexture {
 public:
  virtual TRef<T3DSurface> GetSurface(int32_t level) = 0;                      // 2
  virtual void PreLoad() = 0;                                                  // 3
  virtual void SetAddressMode(int32_t mode) = 0;                               // 4
  virtual int32_t GetAddressMode() = 0;                                        // 5
  virtual void SetFilter(int32_t filter) = 0;                                  // 6
  virtual int32_t GetFilter() = 0;                                             // 7
  virtual void SetMipmapped(bool mipmapped) = 0;                               // 8
  virtual void SetLodBias(float bias) = 0;                                     // 9
  // A tile array's layer (T3DRenderer::CreateTileArray) and its row pitch; nil when it cannot
  // be locked, and for every other texture.
  virtual void* LockLayer(int32_t layer, int32_t& pitch) {
    (void)layer, (void)pitch;
    return nullptr;
  }
  virtual void UnlockLayer(int32_t layer) { (void)layer; }
};

class TVolumeTexture : public TBaseTexture {
 public:
  // The texture's memory with its row and slice pitches, nil when it cannot be locked.
  virtual void* Lock(int32_t& rowPitch, int32_t& slicePitch) = 0;              // 2
  virtual void Unlock() = 0;                                                   // 3
};

class T3DVertexList : public T3DDeviceObject {
 public:
  virtual void SetPrimitive(int32_t primitive, int32_t count) = 0;             // 1
  virtual bool Write(const void* vertices, int32_t first, int32_t count) = 0;  // 2
};

class T3DShader : public T3DDeviceObject {};
