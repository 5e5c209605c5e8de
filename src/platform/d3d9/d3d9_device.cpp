// The interfaces of the layer: IDirect3D9, the device and its swap chains, the loss hook and
// the backend registry.
#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_objects.h"
#include "platform/kernel/modules.h"

namespace win {

namespace {

// Guards gBackend for SetD3D9Backend and CurrentD3D9Backend, which can run on any thread.
std::mutex gBackendLock;
std::shared_ptr<D3D9Backend> gBackend;  // null: the GL backend

// The loss hook: devices made before the latest loss are lost.
std::atomic<uint64_t> gLossGeneration{0};
// False from a loss until D3D9AllowDeviceReset; while false, CreateDevice and Reset answer
// D3DERR_DEVICELOST and TestCooperativeLevel reports the device lost rather than resettable.
std::atomic<bool> gResetAllowed{true};

}  // namespace

std::shared_ptr<D3D9Backend> MakeGlD3D9Backend();  // d3d9_gl_backend.cpp

void SetD3D9Backend(std::shared_ptr<D3D9Backend> backend) {
  std::lock_guard<std::mutex> guard(gBackendLock);
  gBackend = std::move(backend);
}

// The GL backend is made lazily under the lock, so later callers share the same instance until
// another SetD3D9Backend; setting null makes the next call build a new one.
std::shared_ptr<D3D9Backend> CurrentD3D9Backend() {
  std::lock_guard<std::mutex> guard(gBackendLock);
  if (!gBackend) gBackend = MakeGlD3D9Backend();
  return gBackend;
}

// Resets are forbidden before the generation moves, so a call that sees its device lost also sees
// resets forbidden unless D3D9AllowDeviceReset has run since.
void D3D9LoseDevices() {
  gResetAllowed = false;
  ++gLossGeneration;
}
void D3D9AllowDeviceReset() { gResetAllowed = true; }
void D3D9ResetLossHook() { gResetAllowed = true; }

}  // namespace win

namespace win::d3d9 {

namespace {

// AddRef before Release keeps an object alive when it is held again in the slot it already fills;
// a null value just drops the old reference.
template <typename T>
void Hold(T*& slot, T* value) {
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

Texture* TextureOf(IDirect3DBaseTexture9* base) { return dynamic_cast<Texture*>(base); }
Surface* SurfaceOf(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }

class Device;

// A chain owns its back buffer surface and keeps its window's panel with the presenter from
// construction to destruction; Present forwards to its device.
class SwapChain final : public Object, public IDirect3DSwapChain9 {
 public:
  SwapChain(std::shared_ptr<DeviceShared> shared, Device* device,
            const D3DPRESENT_PARAMETERS& parameters)
      : Object(std::move(shared)), device_(device), parameters_(parameters) {
    if (Shared().presenter && parameters_.hDeviceWindow) Shared().presenter->KeepPanel(parameters_.hDeviceWindow);
  }
  // ForgetPanel here pairs with the KeepPanel of the constructor, under the same presenter and
  // window check.
  ~SwapChain() override {
    if (backBuffer_) backBuffer_->Release();
    if (Shared().presenter && parameters_.hDeviceWindow)
      Shared().presenter->ForgetPanel(parameters_.hDeviceWindow);
  }
  bool Make();
  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }
  HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                  const void* dirtyRegion, DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, DWORD type, IDirect3DSurface9** surface) override;
  Surface* BackBuffer() const { return backBuffer_; }
  // Called by the device's destructor so that a chain the application still holds answers Present
  // with D3DERR_INVALIDCALL instead of reaching a freed device.
  void Detach() { device_ = nullptr; }
  void SetFill(uint32_t rgb) {
    if (Shared().presenter && parameters_.hDeviceWindow) Shared().presenter->SetPanelFill(parameters_.hDeviceWindow, rgb);
  }

 private:
  friend class Device;
  Device* device_;  // nil once the device is gone
  D3DPRESENT_PARAMETERS parameters_;
  Surface* backBuffer_ = nullptr;
};

class Device final : public Object, public IDirect3DDevice9 {
 public:
  Device(std::shared_ptr<DeviceShared> shared, const D3DPRESENT_PARAMETERS& parameters)
      : Object(std::move(shared)), parameters_(parameters), generation_(gLossGeneration.load()) {
    ResetStates();
  }
  ~Device() override {
    ReleaseStates();
    // Each chain in chains_ holds the reference it was made with; the device releases it here
    // after detaching the chain.
    for (SwapChain* chain : chains_) {
      chain->Detach();
      chain->Release();
    }
  }
  // The first chain goes into chains_ and its back buffer becomes the render target, with a
  // viewport covering it, e.g. 800 by 600 gives {0, 0, 800, 600, 0, 1}.
  bool Make() {
    auto* chain = new SwapChain(SharedPtr(), this, parameters_);
    if (!chain->Make()) {
      chain->Release();
      return false;
    }
    chains_.push_back(chain);
    Hold(state_.target, chain->BackBuffer());
    D3DVIEWPORT9 viewport{0, 0, chain->BackBuffer()->Width(), chain->BackBuffer()->Height(), 0, 1};
    state_.viewport = viewport;
    return true;
  }

  ULONG AddRef() override { return AddObjectRef(); }
  ULONG Release() override { return ReleaseObject(); }

  // The start of every device call: the log, injected failures, the loss, the lock and the
  // context. `gl` says whether the call needs the context.
  class Entry {
   public:
    // The order is fixed: the backend sees the call first, so it is logged even on a lost device;
    // then loss; then the GL context, whose failure to enter only fails calls that need it. The
    // graphics lock stays held for the rest of the calling method, as the Entry lives in its
    // scope.
    Entry(Device& device, const std::string* text, bool needsGl = false)
        : guard_(TheGraphicsLock()) {
      DeviceShared& shared = device.Shared();
      if (text) result_ = shared.backend->Call(*text);
      if (result_ == D3D_OK && device.Lost()) result_ = D3DERR_DEVICELOST;
      if (result_ == D3D_OK && shared.gl && !shared.gl->Enter() && needsGl)
        result_ = D3DERR_INVALIDCALL;
    }
    HRESULT Result() const { return result_; }

   private:
    std::lock_guard<GraphicsLock> guard_;
    HRESULT result_ = D3D_OK;
  };
  // The text is built only when the backend logs; otherwise nothing is formatted and Entry gets no
  // text.
  template <typename... Args>
  std::optional<std::string> Log(const char* name, Args... args) {
    if (!Shared().backend->Logs()) return std::nullopt;
    return Text(name, args...);
  }
// Declares text_ and entry_ in the calling method, so the graphics lock is held until that method
// returns.
#define ENTER(needsGl, ...)                                                \
  auto text_ = Log(__VA_ARGS__);                                           \
  Entry entry_(*this, text_ ? &*text_ : nullptr, needsGl);                 \
  if (entry_.Result() != D3D_OK) return entry_.Result()

  // A device made or reset at generation 2 is lost once D3D9LoseDevices raises the count to 3, and
  // stays lost until Reset takes the new count.
  bool Lost() const { return generation_ < gLossGeneration.load(); }
  GlRenderer* Gl() { return Shared().gl.get(); }

  // Takes the lock itself instead of using Entry, because Entry would turn a lost device into
  // D3DERR_DEVICELOST before the reset question could be answered.
  HRESULT TestCooperativeLevel() override {
    auto text = Log("TestCooperativeLevel");
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    if (text)
      if (HRESULT failure = Shared().backend->Call(*text)) return failure;
    if (!Lost()) return D3D_OK;
    return gResetAllowed ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
  }

  // Reset adopts the current loss generation, drops every held state object and restores defaults,
  // then puts the first chain's back buffer back as the target; the parameters are only checked
  // for null.
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override {
    auto text = Log("Reset");
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    if (text)
      if (HRESULT failure = Shared().backend->Call(*text)) return failure;
    if (!parameters) return D3DERR_INVALIDCALL;
    if (Lost() && !gResetAllowed) return D3DERR_DEVICELOST;
    generation_ = gLossGeneration.load();
    ReleaseStates();
    ResetStates();
    if (!chains_.empty()) Hold(state_.target, chains_[0]->BackBuffer());
    return D3D_OK;
  }

  // Only chains made with the device are in chains_; those from CreateAdditionalSwapChain are not
  // reachable here.
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override {
    ENTER(false, "GetSwapChain", index);
    if (!swapChain || index >= chains_.size()) return D3DERR_INVALIDCALL;
    chains_[index]->AddRef();
    *swapChain = chains_[index];
    return D3D_OK;
  }

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                    IDirect3DSwapChain9** swapChain) override {
    ENTER(false, "CreateAdditionalSwapChain");
    if (!parameters || !swapChain) return D3DERR_INVALIDCALL;
    // The caller gets the only reference; the device keeps no list entry for this chain.
    auto* chain = new SwapChain(SharedPtr(), this, *parameters);
    if (!chain->Make()) {
      chain->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *swapChain = chain;
    return D3D_OK;
  }

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, void*) override {
    ENTER(false, "CreateTexture", width, height, levels, usage, format, pool);
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Sizes above 8192 on either side are refused before any allocation; a render target must also
    // live in D3DPOOL_DEFAULT with 4 bytes per pixel.
    if (!D3D9FormatKept(format) || width > kMaxTextureSize || height > kMaxTextureSize)
      return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) &&
        (pool != D3DPOOL_DEFAULT || D3D9BytesPerPixel(format) != 4))
      return D3DERR_INVALIDCALL;
    auto* made = new Texture(SharedPtr(), false, format, usage, pool);
    if (!made->Allocate(width, height, 1, levels)) {
      made->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    // A render target's GL storage and framebuffer are made with it, as a device's video memory
    // is: whoever makes a target ahead of its first frame takes that cost off the frame.
    if ((usage & D3DUSAGE_RENDERTARGET) && Gl() && Gl()->Enter()) Gl()->Upload(*made);
    *texture = made;
    return D3D_OK;
  }

  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                              void*) override {
    ENTER(false, "CreateVolumeTexture", width, height, depth, levels, usage, format, pool);
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!D3D9FormatKept(format) || usage != 0 || width > kMaxVolumeSize ||
        height > kMaxVolumeSize || depth > kMaxVolumeSize)
      return D3DERR_INVALIDCALL;
    auto* made = new Texture(SharedPtr(), true, format, usage, pool);
    if (!made->Allocate(width, height, depth, levels)) {
      made->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = made;
    return D3D_OK;
  }

  // Without a GL renderer the call fails before Entry, so it is neither logged nor locked.
  HRESULT CreateTileArray(UINT tileWidth, UINT tileHeight, const D3DTILEGRID* grid, D3DFORMAT format,
                          IDirect3DTileArray9** array) override {
    if (!Shared().gl) return D3DERR_NOTAVAILABLE;  // the extension draws with GL only
    ENTER(false, "CreateTileArray", tileWidth, tileHeight, format);
    if (!array || !grid) return D3DERR_INVALIDCALL;
    *array = nullptr;
    // Products are taken in 64 bits so large grids cannot wrap: each side of the grid must fit
    // kMaxTileArraySide, and each tile must leave at least two texels beyond its inner size, so
    // tileWidth 34 takes InnerWidth 32 but not 33.
    const uint64_t layers = uint64_t{grid->Columns} * grid->Rows;
    if (!D3D9FormatKept(format) || tileWidth > kMaxTextureSize || tileHeight > kMaxTextureSize ||
        layers == 0 || uint64_t{grid->Columns} * tileWidth > kMaxTileArraySide ||
        uint64_t{grid->Rows} * tileHeight > kMaxTileArraySide || grid->InnerWidth == 0 || grid->InnerHeight == 0 ||
        uint64_t{grid->InnerWidth} + 2 > tileWidth || uint64_t{grid->InnerHeight} + 2 > tileHeight)
      return D3DERR_INVALIDCALL;
    auto* made = new Texture(SharedPtr(), false, format, 0, D3DPOOL_MANAGED);
    if (!made->AllocateTileArray(tileWidth, tileHeight, *grid)) {
      made->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *array = made;
    return D3D_OK;
  }

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, void*) override {
    ENTER(false, "CreateVertexBuffer", length, usage, fvf, pool);
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    auto* made = new VertexBuffer(SharedPtr(), fvf);
    if (!made->Allocate(length)) {
      made->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = made;
    return D3D_OK;
  }

  // An allocation failure here answers D3DERR_INVALIDCALL, not the out-of-memory result the other
  // Create methods give.
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void*) override {
    ENTER(false, "CreateOffscreenPlainSurface", width, height, format, pool);
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    auto* made = new Surface(SharedPtr(), format, width, height);
    if (!made->AllocatePlain()) {
      made->Release();
      return D3DERR_INVALIDCALL;
    }
    *surface = made;
    return D3D_OK;
  }

  // The source must belong to a render-target texture and the destination must have no owning
  // texture, as surfaces from CreateOffscreenPlainSurface do; sizes and bytes per pixel must
  // match. Without GL it succeeds without copying.
  HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override {
    ENTER(true, "GetRenderTargetData");
    Surface* from = SurfaceOf(target);
    Surface* to = SurfaceOf(dest);
    if (!from || !to || !from->Owner() || !from->Owner()->RenderTarget() || to->Owner() ||
        from->Width() != to->Width() || from->Height() != to->Height() ||
        D3D9BytesPerPixel(from->Format()) != D3D9BytesPerPixel(to->Format()))
      return D3DERR_INVALIDCALL;
    return Gl() ? Gl()->ReadBack(*from, *to) : D3D_OK;
  }

  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, DWORD filter) override {
    ENTER(true, "StretchRect", filter);
    Surface* from = SurfaceOf(source);
    Surface* to = SurfaceOf(dest);
    if (!from || !to || !from->Owner() || !to->Owner() || !to->Owner()->RenderTarget())
      return D3DERR_INVALIDCALL;
    // Null rectangles mean the whole surface; each must be non-empty and inside its surface, so
    // {0, 0, 641, 480} on a 640 by 480 surface fails.
    RECT s = sourceRect ? *sourceRect : RECT{0, 0, LONG(from->Width()), LONG(from->Height())};
    RECT d = destRect ? *destRect : RECT{0, 0, LONG(to->Width()), LONG(to->Height())};
    auto inside = [](const RECT& r, const Surface& surface) {
      return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
             r.right <= LONG(surface.Width()) && r.bottom <= LONG(surface.Height());
    };
    if (!inside(s, *from) || !inside(d, *to)) return D3DERR_INVALIDCALL;
    return Gl() ? Gl()->Blit(*from, s, *to, d) : D3D_OK;
  }

  // Only index 0 is kept; setting a target also resets the viewport to cover it, as Make does for
  // the back buffer.
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    ENTER(false, "SetRenderTarget", index);
    Surface* target = SurfaceOf(surface);
    if (index != 0 || !target || !target->Owner() || !target->Owner()->RenderTarget())
      return D3DERR_INVALIDCALL;
    Hold(state_.target, target);
    state_.viewport = D3DVIEWPORT9{0, 0, target->Width(), target->Height(), 0, 1};
    return D3D_OK;
  }

  HRESULT BeginScene() override {
    ENTER(false, "BeginScene");
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
  }

  HRESULT EndScene() override {
    ENTER(false, "EndScene");
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
  }

  // Clearing needs a target even when only depth or stencil are asked for; without D3DCLEAR_TARGET
  // the call succeeds and draws nothing.
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                DWORD stencil) override {
    ENTER(true, "Clear", count, flags, colour, z, stencil);
    if ((count && !rects) || !state_.target) return D3DERR_INVALIDCALL;
    if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
    return Gl() ? Gl()->Clear(*state_.target, count, rects, colour, state_.viewport) : D3D_OK;
  }

  HRESULT SetTransform(DWORD state, const D3DMATRIX* matrix) override {
    ENTER(false, "SetTransform", state);
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
      case D3DTS_WORLD: state_.world = *matrix; break;
      case D3DTS_VIEW: state_.view = *matrix; break;
      case D3DTS_PROJECTION: state_.projection = *matrix; break;
      default: return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
  }

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    ENTER(false, "SetViewport", viewport ? viewport->X : 0, viewport ? viewport->Y : 0,
          viewport ? viewport->Width : 0, viewport ? viewport->Height : 0);
    if (!viewport) return D3DERR_INVALIDCALL;
    state_.viewport = *viewport;
    return D3D_OK;
  }

  HRESULT SetRenderState(DWORD state, DWORD value) override {
    ENTER(false, "SetRenderState", state, value);
    if (state >= kRenderStateCount) return D3DERR_INVALIDCALL;
    state_.renderStates[state] = value;
    return D3D_OK;
  }

  // The reference is taken before the old one is released, as in Hold, so setting the same texture
  // again keeps it alive.
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    ENTER(false, "SetTexture", stage, texture ? 1 : 0);
    if (stage >= kMaxStages) return D3DERR_INVALIDCALL;
    Texture* made = texture ? TextureOf(texture) : nullptr;
    if (texture && !made) return D3DERR_INVALIDCALL;
    if (made) made->AddRef();
    if (state_.textures[stage]) state_.textures[stage]->Release();
    state_.textures[stage] = made;
    return D3D_OK;
  }

  HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
    ENTER(false, "SetTextureStageState", stage, type, value);
    if (stage >= kMaxStages || type >= kStageStateCount) return D3DERR_INVALIDCALL;
    state_.stageStates[stage][type] = value;
    return D3D_OK;
  }

  HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) override {
    ENTER(false, "SetSamplerState", sampler, type, value);
    if (sampler >= kMaxStages || type >= kSamplerStateCount) return D3DERR_INVALIDCALL;
    state_.samplerStates[sampler][type] = value;
    return D3D_OK;
  }

  HRESULT SetFVF(DWORD fvf) override {
    ENTER(false, "SetFVF", fvf);
    state_.fvf = fvf;
    return D3D_OK;
  }

  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                          UINT stride) override {
    ENTER(false, "SetStreamSource", stream, offset, stride);
    VertexBuffer* made = buffer ? dynamic_cast<VertexBuffer*>(buffer) : nullptr;
    if (stream != 0 || (buffer && !made)) return D3DERR_INVALIDCALL;
    Hold(state_.stream, made);
    state_.streamOffset = offset;
    state_.streamStride = stride;
    return D3D_OK;
  }

  // The stride must equal the FVF's layout, and the vertices the call reads must fit the buffer;
  // TRIANGLELIST with count 2 reads 6 vertices, so with offset 0, start 0 and stride 24 the buffer
  // needs 144 bytes. 64-bit sums keep large counts from wrapping.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    ENTER(true, "DrawPrimitive", type, start, count);
    if (!state_.stream || !state_.target || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN)
      return D3DERR_INVALIDCALL;
    const VertexLayout layout = LayoutOfFvf(state_.fvf);
    if (state_.streamStride != static_cast<UINT>(layout.stride)) return D3DERR_INVALIDCALL;
    uint64_t vertices = count;
    switch (type) {
      case D3DPT_LINELIST: vertices = uint64_t{count} * 2; break;
      case D3DPT_LINESTRIP: vertices = uint64_t{count} + 1; break;
      case D3DPT_TRIANGLELIST: vertices = uint64_t{count} * 3; break;
      case D3DPT_TRIANGLESTRIP:
      case D3DPT_TRIANGLEFAN: vertices = uint64_t{count} + 2; break;
      default: break;
    }
    const uint64_t end = state_.streamOffset + (uint64_t{start} + vertices) * layout.stride;
    if (end > state_.stream->Host().size()) return D3DERR_INVALIDCALL;
    return Gl() ? Gl()->Draw(state_, type, start, count) : D3D_OK;
  }

  HRESULT CreateVertexShader(const char* code, IDirect3DVertexShader9** shader) override {
    ENTER(false, "CreateVertexShader");
    if (!code || !shader) return D3DERR_INVALIDCALL;
    *shader = new VertexShader(SharedPtr());
    return D3D_OK;
  }

  HRESULT CreatePixelShader(const char* code, IDirect3DPixelShader9** shader) override {
    ENTER(false, "CreatePixelShader");
    if (!code || !shader) return D3DERR_INVALIDCALL;
    *shader = new PixelShader(SharedPtr(), code);
    return D3D_OK;
  }

  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
    ENTER(false, "SetVertexShader", shader ? 1 : 0);
    return D3D_OK;
  }

  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    ENTER(false, "SetPixelShader", shader ? 1 : 0);
    PixelShader* made = shader ? dynamic_cast<PixelShader*>(shader) : nullptr;
    if (shader && !made) return D3DERR_INVALIDCALL;
    Hold(state_.pixelShader, made);
    return D3D_OK;
  }

  // Only the null check applies; the values are not stored.
  HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) override {
    ENTER(false, "SetVertexShaderConstantF", start, count);
    if (!values) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }

  HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) override {
    ENTER(false, "SetPixelShaderConstantF", start, count);
    // start is checked before the subtraction so it cannot underflow; each register takes four
    // floats, so start kShaderRegisters minus 2 takes a count of 2 but not 3.
    if (!values || start > kShaderRegisters || count > kShaderRegisters - start)
      return D3DERR_INVALIDCALL;
    std::memcpy(state_.constants[start], values, sizeof(float) * 4 * count);
    return D3D_OK;
  }
#undef ENTER

  HRESULT PresentChain(SwapChain& chain, const RECT* source, const RECT* dest);

  static constexpr UINT kMaxTextureSize = 8192;
  static constexpr UINT kMaxVolumeSize = 256;

 private:
  // Defaults restored by the constructor and Reset: stage 0 modulates texture by current colour
  // and takes texture alpha, later stages are disabled, each stage reads its own coordinate set,
  // samplers wrap with point filtering and no mipmaps.
  void ResetStates() {
    DWORD* rs = state_.renderStates.data();
    rs[D3DRS_ZENABLE] = 0;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ALPHABLENDENABLE] = 0;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_SEPARATEALPHABLENDENABLE] = 0;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    for (int i = 0; i < kMaxStages; ++i) {
      DWORD* ts = state_.stageStates[i];
      ts[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
      ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
      ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
      ts[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
      ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
      ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
      ts[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(i);
      DWORD* ss = state_.samplerStates[i];
      ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
      ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
      ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
      ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    state_.world = state_.view = state_.projection = Identity();
  }
  // Drops every held object through Hold and leaves any scene, so BeginScene is accepted after a
  // Reset.
  void ReleaseStates() {
    for (Texture*& texture : state_.textures) Hold<Texture>(texture, nullptr);
    Hold<VertexBuffer>(state_.stream, nullptr);
    Hold<Surface>(state_.target, nullptr);
    Hold<PixelShader>(state_.pixelShader, nullptr);
    inScene_ = false;
  }

  D3DPRESENT_PARAMETERS parameters_;
  uint64_t generation_;
  std::vector<SwapChain*> chains_;
  DrawState state_;
  bool inScene_ = false;
  friend class SwapChain;
};

// A zero size is raised to 1; the back buffer is level 0 of a one-level X8R8G8B8 render-target
// texture.
bool SwapChain::Make() {
  const UINT width = std::max<UINT>(parameters_.BackBufferWidth, 1);
  const UINT height = std::max<UINT>(parameters_.BackBufferHeight, 1);
  auto* texture = new Texture(SharedPtr(), false, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                              D3DPOOL_DEFAULT);
  if (!texture->Allocate(width, height, 1, 1)) {
    texture->Release();
    return false;
  }
  IDirect3DSurface9* surface = nullptr;
  texture->GetSurfaceLevel(0, &surface);
  // After this the surface's reference from GetSurfaceLevel, released in the destructor, is what
  // keeps the texture alive.
  texture->Release();  // the surface holds it
  backBuffer_ = SurfaceOf(surface);
  return backBuffer_ != nullptr;
}

HRESULT SwapChain::GetBackBuffer(UINT index, DWORD, IDirect3DSurface9** surface) {
  // Uses RecordCall instead of Entry, so this call takes no graphics lock and is not refused on a
  // lost device.
  if (HRESULT failure = RecordCall(Shared(), "GetBackBuffer", index)) return failure;
  if (!surface || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
  backBuffer_->AddRef();
  *surface = backBuffer_;
  return D3D_OK;
}

HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND, const void*, DWORD) {
  if (!device_) return D3DERR_INVALIDCALL;
  return device_->PresentChain(*this, source, dest);
}

// The source rectangle is clipped to the back buffer: on 800 by 600, {-10, 0, 1000, 600} becomes
// the whole buffer, and {900, 0, 1000, 10} is left empty and fails. The destination rectangle is
// not used.
HRESULT Device::PresentChain(SwapChain& chain, const RECT* source, const RECT*) {
  auto text_ = Log("Present");
  Entry entry_(*this, text_ ? &*text_ : nullptr, true);
  if (entry_.Result() != D3D_OK) return entry_.Result();
  Surface* back = chain.BackBuffer();
  RECT whole{0, 0, LONG(back->Width()), LONG(back->Height())};
  RECT s = source ? *source : whole;
  s.left = std::max<LONG>(s.left, 0);
  s.top = std::max<LONG>(s.top, 0);
  s.right = std::min(s.right, whole.right);
  s.bottom = std::min(s.bottom, whole.bottom);
  if (s.right <= s.left || s.bottom <= s.top) return D3DERR_INVALIDCALL;
  if (Gl()) return Gl()->PresentFrame(*back, s, chain.parameters_.hDeviceWindow);
  // Without GL, the presenter, if any, is still asked to present, so the window keeps presenting
  // while nothing is drawn.
  if (Shared().presenter) Shared().presenter->Present();
  return D3D_OK;
}

// ---- IDirect3D9 ------------------------------------------------------------------------------

class Direct3D final : public IDirect3D9 {
 public:
  explicit Direct3D(std::shared_ptr<D3D9Backend> backend) : backend_(std::move(backend)) {}
  // The count starts at 1 for the creator, and the object deletes itself when it reaches zero.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  UINT GetAdapterCount() override {
    Log("GetAdapterCount");
    return backend_->AdapterCount();
  }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                               D3DADAPTER_IDENTIFIER9* identifier) override {
    if (HRESULT failure = Log(Text("GetAdapterIdentifier", adapter, flags))) return failure;
    if (!identifier || adapter >= backend_->AdapterCount()) return D3DERR_INVALIDCALL;
    return backend_->AdapterIdentifier(adapter, identifier);
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (HRESULT failure = Log(Text("GetAdapterDisplayMode", adapter))) return failure;
    if (!mode || adapter >= backend_->AdapterCount()) return D3DERR_INVALIDCALL;
    return backend_->AdapterDisplayMode(adapter, mode);
  }
  HRESULT CheckDeviceFormat(UINT adapter, DWORD deviceType, D3DFORMAT adapterFormat, DWORD usage,
                            DWORD resourceType, D3DFORMAT format) override {
    if (HRESULT failure = Log(Text("CheckDeviceFormat", adapter, deviceType, adapterFormat, usage,
                                   resourceType, format)))
      return failure;
    if (adapter >= backend_->AdapterCount()) return D3DERR_INVALIDCALL;
    return backend_->CheckFormat(adapter, usage, resourceType, format);
  }
  HRESULT GetDeviceCaps(UINT adapter, DWORD deviceType, D3DCAPS9* caps) override {
    if (HRESULT failure = Log(Text("GetDeviceCaps", adapter, deviceType))) return failure;
    if (!caps || adapter >= backend_->AdapterCount()) return D3DERR_INVALIDCALL;
    return backend_->Caps(adapter, caps);
  }
  // The backend's answer to the logged call is not used here; an out-of-range index gives a null
  // monitor.
  HMONITOR GetAdapterMonitor(UINT adapter) override {
    Log(Text("GetAdapterMonitor", adapter));
    return adapter < backend_->AdapterCount() ? backend_->AdapterMonitor(adapter) : nullptr;
  }
  HRESULT CreateDevice(UINT adapter, DWORD deviceType, HWND focusWindow, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;

 private:
  // Non-logging backends are never asked, so their Call cannot fail these methods.
  HRESULT Log(const std::string& text) { return backend_->Logs() ? backend_->Call(text) : D3D_OK; }
  std::shared_ptr<D3D9Backend> backend_;
  std::atomic<ULONG> refs_{1};
};

// The order matters: the log and its injected failure first, then argument checks, then the reset
// block, so CreateDevice also fails between a loss and D3D9AllowDeviceReset.
HRESULT Direct3D::CreateDevice(UINT adapter, DWORD deviceType, HWND focusWindow, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  if (HRESULT failure = Log(Text("CreateDevice", adapter, deviceType, behaviour))) return failure;
  if (!device || !parameters || adapter >= backend_->AdapterCount()) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!gResetAllowed) return D3DERR_DEVICELOST;
  // A missing device window falls back to the focus window, and the fallback is written back into
  // the caller's parameters.
  if (!parameters->hDeviceWindow) parameters->hDeviceWindow = focusWindow;
  HWND window = parameters->hDeviceWindow;
  if (!window || !IsWindow(window)) return D3DERR_INVALIDCALL;
  if (!parameters->Windowed) {
    D3DDISPLAYMODE mode;
    backend_->AdapterDisplayMode(adapter, &mode);
    parameters->BackBufferWidth = mode.Width;
    parameters->BackBufferHeight = mode.Height;
  }
  // Full-screen sizes come from the adapter's mode; a zero windowed size takes the window's client
  // area, so 0 by 0 on a 1024 by 768 client becomes 1024 by 768, and an empty client gives 1.
  if (parameters->BackBufferWidth == 0 || parameters->BackBufferHeight == 0) {
    RECT client{};
    GetClientRect(window, &client);
    if (parameters->BackBufferWidth == 0) parameters->BackBufferWidth = std::max<LONG>(client.right, 1);
    if (parameters->BackBufferHeight == 0) parameters->BackBufferHeight = std::max<LONG>(client.bottom, 1);
  }
  auto shared = std::make_shared<DeviceShared>();
  shared->backend = backend_;
  shared->presenter = PresenterOf(window);
  // Only a drawing backend needs a presenter and an enterable context; otherwise gl stays null and
  // every Gl() check in the device takes its no-drawing path.
  if (backend_->DrawsWithGl()) {
    if (!shared->presenter) return D3DERR_NOTAVAILABLE;
    shared->gl = std::make_unique<GlRenderer>(*shared);
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    if (!shared->gl->Enter()) return D3DERR_NOTAVAILABLE;
  }
  auto* made = new Device(shared, *parameters);
  if (!made->Make()) {
    made->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *device = made;
  return D3D_OK;
}

// The backend is captured here, so a later SetD3D9Backend affects only later IDirect3D9 objects,
// not this one or its devices.
IDirect3D9* Create(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  std::shared_ptr<D3D9Backend> backend = CurrentD3D9Backend();
  if (!backend) return nullptr;
  return new Direct3D(std::move(backend));
}

}  // namespace

}  // namespace win::d3d9

namespace win {

IDirect3D9* Direct3DCreate9(UINT sdkVersion) { return d3d9::Create(sdkVersion); }

// Chains not made by this layer, and null, are ignored because the cast yields null.
void D3D9SetFrameFill(IDirect3DSwapChain9* chain, uint32_t rgb) {
  if (auto* own = dynamic_cast<d3d9::SwapChain*>(chain)) own->SetFill(rgb);
}

// Hands Direct3DCreate9 to RegisterSystemEntry under the module name d3d9.dll and that export
// name.
void RegisterD3D9Module() {
  RegisterSystemEntry(u"d3d9.dll", "Direct3DCreate9", reinterpret_cast<FARPROC>(&Direct3DCreate9));
}

}  // namespace win
