// The device classes of Dev3DCore over our Direct3D 9 layer (platform/d3d9): the engine with
// its adapters, capabilities and renderer creation; the renderer drawing into one window,
// windowed through a child panel or exclusive over the whole monitor; its textures, volume
// textures, surfaces, vertex lists and shaders; the device store that owns a draw device's
// Direct3D device; the panel window and the draw device with an input window.
//
// Threads and the device lock: the device lock is the layer's graphics lock (every GL call
// runs under it). Every renderer operation on the device and every resource creation or
// release takes it. Devices are made, reset and released (exclusive) on the application thread;
// other threads hand these steps over through the application's event list: a renderer asked
// for off that thread is pending (State 1) until the thread made its device.
//
// Loss: each Direct3D result is classified (CheckResult); a lost device sets the renderer's
// State to 2 and, after the operation, frees the device store: every renderer and resource on
// it forgets its device object and runs its device-lost handler once. The 3D screen then makes
// a new renderer once the engine's CheckDevice succeeds.
//
// Faults of the original behaviour that are not kept: a release request waits a bounded time
// for other references of the device and then logs and drops its own, never spinning the
// application thread forever; a display mode of 0 Hz is paced as 60 Hz; a texture beyond the
// capabilities or a host copy that cannot be allocated gives nil, never a crash.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "RoViz/3DBasics/Dev3DCore.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/presenter.h"

class TDevStore;
class T3DEngine9;
class T3DRenderer9;
class TWinPanel;

// The creation record CreateRenderer's settings point to.
struct T3DRenderSettings {
  int32_t Width = 0, Height = 0;  // the exclusive mode's size; 0: the adapter's mode
  int32_t RefreshRate = 0;        // 0: the adapter's
  int32_t Format = 0;             // 0: the adapter's
  int32_t Exclusive = 0;          // the wish for exclusive full screen
  int32_t Adapter = 0;
  int32_t Reserved = 0;
};

// ---- binding ------------------------------------------------------------------------------------

// Loads "d3d9.dll" and resolves "Direct3DCreate9" (unloading again when it is missing).
bool LoadDirect3D9();
bool UnloadDirect3D9();
// The interface with one reference; nil without the library.
win::IDirect3D9* CreateDirect3D(uint32_t sdkVersion);
constexpr uint32_t MakeShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFF0000u | major << 8 | minor;
}

// The unit's start-up: the engine factory, the binding. Done frees what the unit keeps.
void InitDXDev3D();
void DoneDXDev3D();
TRef<T3DEngine> CreateEngine9();

// The unit's device lock (the layer's graphics lock).
win::GraphicsLock& DeviceLock();

// Classifies a Direct3D result: 0 ok, 1 invalid call, 2 out of video memory, 3 lost or other;
// lostKind becomes 2 for a lost device. A non-zero class is logged "Dx Error = " + class.
uint8_t CheckResult(win::HRESULT result, uint8_t& lostKind);

// Process-wide options: the main-thread rule (on), the present interval (0 default, 1
// immediate, 2 one). The exclusive option is oqPlayerServices' ExclusiveOption().
void SetMainThreadRule(bool on);
bool MainThreadRule();
void SetPresentIntervalSetting(uint8_t interval);
// How long a release request waits for the device's other references (milliseconds).
constexpr uint32_t kReleaseWaitMs = 2000;

// A draw device's rectangle for the device, and the placement to restore after exclusive mode.
class TRectangleWrapper : public TRefObject {
 public:
  TRect Rect{};
  bool RestorePending = false;
  // Saved when the window went exclusive.
  bool Saved = false;
  win::WINDOWPLACEMENT Placement{};
  win::LONG_PTR Style = 0, ExStyle = 0;
  win::RECT WindowRect{};
};

// The Direct3D device of one draw device, shared by the renderers drawing into it.
class TDevStore : public TRefObject {
  using Parent = TRefObject;

 public:
  // Attaches itself to the owner (the draw device's list holds a reference).
  TDevStore(TDrawDevice* owner, T3DEngine9* engine);
  TDrawDevice* Owner;  // not held
  T3DEngine9* Engine;  // not held
  win::IDirect3DDevice9* Device = nullptr;
  bool WantedExclusive = false;
  bool Exclusive = false;
  TRef<TWinPanel> Panel;
  std::vector<T3DDeviceObject*> Objects;  // renderers and resources on the device, not held

  void AddObject(T3DDeviceObject* object);
  void RemoveObject(T3DDeviceObject* object);

 protected:
  // Restores an exclusive window, then every object forgets its device and hears of the loss
  // once; releases the device.
  void Dispose() override;
};

// The per-adapter capabilities asked once.
struct TCapsWrapper {
  int32_t Adapter = 0;
  win::D3DCAPS9 Caps;
  win::D3DADAPTER_IDENTIFIER9 Identifier;
};

class T3DEngine9 : public T3DEngine {
  using Parent = T3DEngine;

 public:
  explicit T3DEngine9(win::IDirect3D9* direct3d);

  int32_t GetAdapterForRect(const TRect& rect) override;                          // 1
  int64_t GetCaps(const char* key, int32_t adapter) override;                     // 2
  bool GetAdapterInfo(int32_t adapter, T3DAdapterInfo& out) override;            // 3
  TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const void* settings) override;  // 4
  bool CheckDevice() override;                                                    // 5
  int32_t GetShaderLevel(int32_t adapter) override;                               // 6

  // Makes the renderer's device, under the device lock; application thread.
  bool InternalCreateRenderer(T3DRenderer9* renderer, const T3DRenderSettings& settings);

  std::atomic<uint8_t> State{0};
  std::atomic<uint8_t> LostKind{0};
  win::IDirect3D9* Direct3D = nullptr;
  uint8_t PresentInterval = 0;
  int32_t BackBufferCount = 1;
  uint32_t ResetEventId = 0, SystemDeviceEventId = 0;

 protected:
  void Dispose() override;

 private:
  const TCapsWrapper* Caps(int32_t adapter);
  void CreateSystemDevice();
  void HandleEvent(TRefObject* sender, uint32_t id, intptr_t parameter);
  void ServeRelease(TRefObject* request);

  std::vector<TCapsWrapper> capsList_;  // guarded by the device lock
  win::IDirect3DDevice9* systemDevice_ = nullptr;
  win::D3DPRESENT_PARAMETERS systemParameters_{};
  win::HWND systemWindow_ = nullptr;
  bool subscribed_ = false;
};

class T3DRenderer9 : public T3DRenderer {
  using Parent = T3DRenderer;

 public:
  T3DRenderer9(TDrawDevice* device, T3DEngine9* engine);

  void SetWindowBounds(const TRect& rect) override;                                       // 1
  bool BeginScene() override;                                                             // 2
  bool EndScene() override;                                                               // 3
  bool Present(const TRect* sourceRects, const TRect* destRects, int32_t count) override;  // 4
  bool Clear(const TRect* rects, int32_t count, uint32_t colour, float z,
             uint32_t flags) override;                                                    // 5
  void DrawPrimerQuad() override;                                                         // 6
  bool SetRenderTarget(T3DSurface* surface) override;                                     // 7
  T3DSurface* GetRenderTarget() override;                                                 // 8
  TRef<T3DSurface> GetBackBuffer() override;                                              // 9
  bool SetViewport(const TRect& rect, float minZ, float maxZ) override;                   // 10
  bool DrawPrimitives(TBaseTexture* const* textures, int32_t count, T3DVertexList* vertices,
                      uint32_t flags) override;                                           // 11
  bool SetTexture(int32_t stage, TBaseTexture* texture) override;                         // 12
  TRef<T3DTexture> CreateTexture(int32_t format, int32_t width, int32_t height,
                                 bool mipmaps) override;                                  // 13
  TRef<TVolumeTexture> CreateVolumeTexture(int32_t width, int32_t height,
                                           int32_t depth) override;                       // 14
  TRef<T3DVertexList> CreateVertexList(int32_t count, uint32_t flags,
                                       int32_t textureSets) override;                     // 15
  bool CopyRects(T3DSurface* source, T3DSurface* destination, const TRect* sourceRects,
                 const TRect* destRects, int32_t count) override;                         // 16
  bool SetBlendMode(int32_t mode) override;                                               // 17
  bool SetTransform(int32_t kind, const float matrix[16]) override;                       // 18
  bool SetCulling(bool off) override;                                                     // 19
  void GetTexelOffset(TFloatPoint& out) override;                                         // 20
  TRef<T3DShader> CreateShader(const void* code, bool vertex) override;                   // 21
  bool SetShader(T3DShader* shader) override;                                             // 22
  bool SetShaderConstants(int32_t startRegister, const float* values, int32_t count,
                          bool vertex) override;                                          // 23
  TRef<T3DTexture> CreateTileArray(int32_t tileWidth, int32_t tileHeight, int32_t cols, int32_t rows,
                                   int32_t innerWidth, int32_t innerHeight) override;
  // A new swap chain of the size on the store's device (windowed only).
  bool ResizeBackBuffer(int32_t width, int32_t height) override;
  void SetFrameFill(uint32_t rgb) override;

  std::atomic<uint8_t> LastResult{0};
  bool L8Supported = false;
  bool Exclusive = false;
  int32_t MaxAnisotropy = 1;
  int32_t BlendMode = 0;
  bool AnisotropySupported = false;
  bool LodBiasSupported = false;
  int32_t DepthFormat = 0;
  int32_t RefreshRate = 0;
  bool WindowActive = true;
  bool WantExclusive = false;

  TDevStore* Store() const { return store_; }
  T3DEngine9* Engine() const { return engine_; }
  win::IDirect3DSwapChain9* SwapChain() const { return swapChain_; }
  // The store forgets the renderer (device gone).
  void ForgetDevice();

 protected:
  void Dispose() override;

 private:
  friend class T3DEngine9;
  // Under the device lock: false (State 2) without a device.
  bool Ready();
  // Classifies a result into LastResult (State 2 when lost); true for success.
  bool Check(win::HRESULT result);
  // After every device operation: a lost device frees the store.
  void CheckLost();

  T3DEngine9* engine_;  // held
  // Not held: the draw device's list holds the store, which clears this when it goes.
  TDevStore* store_ = nullptr;
  // The window of the store's panel, for placing it without the device lock. A window handle is
  // never given out again, so one of a panel gone is only refused.
  std::atomic<win::HWND> panelWindow_{nullptr};
  win::IDirect3DSwapChain9* swapChain_ = nullptr;
  win::D3DPRESENT_PARAMETERS chainParameters_{};  // the swap chain's, kept for a resize
  int64_t frameFill_ = -1;                          // the fill given to the window, -1 none yet
  TRef<T3DSurface> backBuffer_;
  TRef<T3DSurface> currentTarget_;
  win::IDirect3DVertexBuffer9* primerQuad_ = nullptr;
  win::D3DMATRIX transforms_[3]{};
};

// A texture of the renderer (format codes: 0 A8R8G8B8, 1 X8R8G8B8 target, 2 A8R8G8B8 target,
// 3 L8, 4 R5G6B5), or a tile array (format 0; one level, no surfaces, filled by LockLayer).
class T3DTexture9 : public T3DTexture {
  using Parent = T3DTexture;

 public:
  T3DTexture9(T3DRenderer9* renderer, TDevStore* store, win::IDirect3DTexture9* texture,
              int32_t formatCode);
  T3DTexture9(T3DRenderer9* renderer, TDevStore* store, win::IDirect3DTileArray9* tileArray);
  int32_t GetLevelCount() override;                                // 1
  TRef<T3DSurface> GetSurface(int32_t level) override;             // 2
  void PreLoad() override;                                         // 3
  void SetAddressMode(int32_t mode) override { AddressU = AddressV = mode; }  // 4
  int32_t GetAddressMode() override { return AddressU; }           // 5
  void SetFilter(int32_t filter) override { Filter = filter; }     // 6
  int32_t GetFilter() override { return Filter; }                  // 7
  void SetMipmapped(bool mipmapped) override { Mipmapped = mipmapped; }  // 8
  void SetLodBias(float bias) override { LodBias = bias; }         // 9
  void* LockLayer(int32_t layer, int32_t& pitch) override;
  void UnlockLayer(int32_t layer) override;

  int32_t FormatCode;
  bool Premultiplied = false;
  int32_t AddressU = 1, AddressV = 1;  // 0 wrap, 1 clamp, 2 mirror
  int32_t Filter = 1;                  // 0 point, 1 linear
  bool Mipmapped = false;
  float LodBias = 0;
  win::IDirect3DTexture9* Texture() const { return texture_; }
  win::IDirect3DTileArray9* TileArray() const { return tileArray_; }
  // What a stage binds: the texture or the tile array.
  win::IDirect3DBaseTexture9* Base() const;
  TDevStore* Store() const { return store_; }
  void ForgetDevice();
  T3DRenderer9* Renderer;  // the renderer that made it, not held

 protected:
  void Dispose() override;

 private:
  TDevStore* store_;
  win::IDirect3DTexture9* texture_;
  win::IDirect3DTileArray9* tileArray_ = nullptr;
  std::vector<TRef<T3DSurface>> surfaces_;
};

class TVolumeTexture9 : public TVolumeTexture {
  using Parent = TVolumeTexture;

 public:
  TVolumeTexture9(TDevStore* store, win::IDirect3DVolumeTexture9* texture);
  int32_t GetLevelCount() override;                                     // 1
  // The whole level 0: rows of every slice one after the other (row h x s + r is row r of
  // slice s); nil when it cannot be locked.
  void* Lock(int32_t& rowPitch, int32_t& slicePitch) override;          // 2
  void Unlock() override;                                               // 3
  win::IDirect3DVolumeTexture9* Texture() const { return texture_; }
  void ForgetDevice();

 protected:
  void Dispose() override;

 private:
  TDevStore* store_;
  win::IDirect3DVolumeTexture9* texture_;
  bool locked_ = false;
};

class T3DSurface9 : public T3DSurface {
  using Parent = T3DSurface;

 public:
  // owner: the texture the surface belongs to (Owner, not held: the texture clears it when it
  // goes), nil for a back buffer.
  T3DSurface9(TDevStore* store, win::IDirect3DSurface9* surface, T3DTexture9* owner);
  bool CopyToBitmap(TBitmap* bitmap) override;       // 1
  void GetSize(TSize& out) override;                 // 2
  // 32 (A8R8G8B8, X8R8G8B8), 16 (R5G6B5), 15 (X1R5G5B5, A1R5G5B5) or 8 (A8, L8).
  int32_t GetPixelFormat() override;                 // 3
  void* Lock(int32_t& pitch) override;               // 4
  void Unlock() override;                            // 5
  win::IDirect3DSurface9* Surface() const { return surface_; }
  T3DTexture9* OwnerTexture() const;
  void ForgetDevice();

 protected:
  void Dispose() override;

 private:
  TDevStore* store_;
  win::IDirect3DSurface9* surface_;
  bool locked_ = false;
};

// The surfaces of render-target textures.
class T3DSurfaceRT : public T3DSurface9 {
 public:
  using T3DSurface9::T3DSurface9;
};

class T3DVertexList9 : public T3DVertexList {
  using Parent = T3DVertexList;

 public:
  T3DVertexList9(TDevStore* store, win::IDirect3DVertexBuffer9* buffer, int32_t count,
                 uint32_t flags, int32_t textureSets);
  // code: 0 point list, 1 line list, 2 line strip, 3 triangle list, 4 strip, 5 fan; from
  // vertex 0.
  void SetPrimitive(int32_t primitive, int32_t count) override;        // 1
  // Vertex records (TVertexRecord) first .. first + count - 1.
  bool Write(const void* vertices, int32_t first, int32_t count) override;  // 2

  int32_t PrimitiveCode = 3;
  int32_t StartVertex = 0;
  int32_t PrimitiveCount = 0;
  uint32_t FVF = 0;
  int32_t Stride = 0;
  int32_t ColorOffset = -1, SpecularOffset = -1, NormalOffset = -1, TexCoordOffset = -1;
  int32_t TexCoordSets = 0;
  int32_t Capacity = 0;
  win::IDirect3DVertexBuffer9* Buffer() const { return buffer_; }
  void ForgetDevice();

 protected:
  void Dispose() override;

 private:
  TDevStore* store_;
  win::IDirect3DVertexBuffer9* buffer_;
};

// The vertex record callers hand to Write: 96 bytes.
struct TVertexRecord {
  float X, Y, Z;
  float UV[8][2];
  uint32_t Color;
  uint32_t Specular;
  float Normal[3];
};
static_assert(sizeof(TVertexRecord) == 96);

class T3DShader9 : public T3DShader {
  using Parent = T3DShader;

 public:
  T3DShader9(TDevStore* store, win::IDirect3DPixelShader9* pixel, win::IDirect3DVertexShader9* vertex);
  win::IDirect3DPixelShader9* Pixel() const { return pixel_; }
  win::IDirect3DVertexShader9* Vertex() const { return vertex_; }
  void ForgetDevice();

 protected:
  void Dispose() override;

 private:
  TDevStore* store_;
  win::IDirect3DPixelShader9* pixel_;
  win::IDirect3DVertexShader9* vertex_;
};

// A draw device over a window that names the window receiving its panel's mouse input.
class TSysDeviceEx : public TDrawDevice {
 public:
  TSysDeviceEx(win::HWND window, win::HWND inputWindow)
      : TDrawDevice(reinterpret_cast<intptr_t>(window)), InputWindow(inputWindow) {}
  win::HWND InputWindow;
};

// The child window a windowed device draws into: it passes mouse input and WM_SETCURSOR to the
// input window, in that window's client coordinates.
class TWinPanel : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TWinPanel(TDrawDevice* owner);
  win::HWND Handle() const { return handle_; }
  TDrawDevice* Owner;  // not held
  win::HWND OwnerHandle;
  bool NeedsErase = true;
  // Places the panel at the rectangle (the owner window's client coordinates) and shows it.
  void Place(const TRect& rect);
  // The same for a panel's window (nothing when it is gone). Any thread, no lock needed.
  static void Place(win::HWND panel, const TRect& rect);

 protected:
  void Dispose() override;

 private:
  win::LRESULT WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
  win::HWND InputWindow() const;

  win::HWND handle_ = nullptr;
  win::FunctionProcedure procedure_;
};
