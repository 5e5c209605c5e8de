/*
 * Binds Direct3D 9 at run time and builds the engine, renderers and device resources over it.
 * T3DEngine9 owns the IDirect3D9 object, a hidden 16 x 16 system device used to test for device
 * loss, and a per-adapter caps cache. Renderers are made at once, or are posted to the application
 * thread and served by HandleEvent. Each draw device gets one TDevStore, which holds one device, a
 * child panel for windowed presentation, and the objects made on that device. Renderer operations
 * run under the graphics lock and, on leaving, detach the store when a result marked the device
 * lost.
 */
#include "RoViz/3DBasics/DXDev3D.h"

#include <algorithm>
#include <cstring>

#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Application2/oxApplication.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winSessionInformation.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxLog.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/kernel/modules.h"

using namespace win;

namespace {

// Guards gLibrary and gCreateEntry. LoadDirect3D9, UnloadDirect3D9 and CreateDirect3D all take it,
// so an unload cannot run between reading the entry and calling it.
std::mutex gBindingLock;
HMODULE gLibrary = nullptr;
using TCreateEntry = IDirect3D9* (*)(UINT);
// Stays null until LoadDirect3D9 resolves the library's create entry. While it is null,
// CreateDirect3D answers null.
TCreateEntry gCreateEntry = nullptr;

// While on, renderer creation and exclusive device release requested off the application thread
// are posted to that thread (see MustPost). SetMainThreadRule switches it.
std::atomic<bool> gMainThreadRule{true};
// Each engine reads this once, at construction, into PresentInterval. In exclusive mode 1 means
// immediate, 2 means one vertical blank and 0 means the default.
std::atomic<uint8_t> gPresentInterval{0};
// Tick count of the last Present of any renderer, so every renderer paces against the same clock.
std::atomic<uint64_t> gLastPresent{0};
// The process-wide id of renderer creation and release requests.
std::atomic<uint32_t> gRequestEventId{0};

constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr DWORD kDeviceBehaviour = 0x26;  // floating-point state kept, multithreaded, software
// GetShaderLevel treats this adapter vendor id separately: it needs pixel shader 3.0 rather than
// 2.0 for level 2.
constexpr uint32_t kVendorSpecialCase = 32902;

// Widens each byte to one char16_t, so only ASCII text comes out right. The callers here pass
// digits, signs and punctuation.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Formats a rectangle as "(left, top, right, bottom)"; for example {0, 0, 800, 600} gives "(0, 0,
// 800, 600)". The separator goes before every value but the first, because the text holds only "("
// until the first value is appended.
std::u16string RectText(const TRect& r) {
  std::string text = "(";
  for (int32_t value : {r.left, r.top, r.right, r.bottom}) {
    if (text.size() > 1) text.append(", ");
    text.append(std::to_string(value));
  }
  text.push_back(')');
  return Wide(text);
}

void Log(const std::u16string& text) { WriteToGlobalLog(text); }

// A main thread id of 0 (none registered) counts as being on the application thread, so a program
// without a registered main thread never posts.
bool OnApplicationThread() {
  const DWORD main = TWndAPI::MainThreadId();
  return main == 0 || GetCurrentThreadId() == main;
}

// Creation and release must run on the application thread while the rule is on.
bool MustPost() { return gMainThreadRule.load() && !OnApplicationThread() && Application(); }

// The draw device's Owner value is taken as its window handle. A null device gives a null window,
// which InternalCreateRenderer rejects.
HWND WindowOf(TDrawDevice* device) {
  return device ? reinterpret_cast<HWND>(device->Owner()) : nullptr;
}

// Releases a COM pointer at most once and nulls it, so a second call on the same variable does
// nothing.
template <class T>
void ReleaseCom(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A renderer-creation request for the application thread.
class TInitData : public TRefObject {
 public:
  // Holds its own reference to the renderer, so the renderer stays alive until the application
  // thread serves the posted request.
  TInitData(T3DRenderer9* renderer, const T3DRenderSettings& settings)
      : Renderer(TRef<T3DRenderer9>::Share(renderer)), Settings(settings) {}
  TRef<T3DRenderer9> Renderer;
  T3DRenderSettings Settings;
};

// A device-release request: the device (one reference) and the window to restore.
class TReleaseData : public TRefObject {
 public:
  // The device pointer is taken without AddRef: the poster hands over the store's reference, and
  // T3DRenderer9::Dispose nulls the store's pointer before posting.
  TReleaseData(IDirect3DDevice9* device, HWND window) : Device(device), Window(window) {}
  IDirect3DDevice9* Device;
  HWND Window;
};

// Window order: make topmost or not; a foreground window that is not topmost stays above.
void SetTopmost(HWND window, bool topmost) {
  // SWP_FRAMECHANGED makes the window recompute its frame along with the z-order change.
  SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
  // Only dropping the topmost place needs the foreground adjustment below.
  if (topmost) return;
  HWND foreground = GetForegroundWindow();
  // The foreground window is briefly made topmost and then not. This moves it to the top of the
  // non-topmost windows, so the window that just lost its topmost place does not stay above it.
  if (foreground && foreground != window && !(GetWindowLongW(foreground, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
    SetWindowPos(foreground, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    SetWindowPos(foreground, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
  }
}

// The window of an exclusive device made borderless, topmost and the monitor's size.
void MakeExclusiveWindow(HWND window, TRectangleWrapper& wrapper, const TRect& monitor) {
  // The window's state is saved only on the first switch, so a second exclusive switch cannot
  // overwrite the placement from before with the exclusive one. RestoreWindow clears Saved again.
  if (!wrapper.Saved) {
    wrapper.Placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(window, &wrapper.Placement);
    wrapper.Style = GetWindowLongW(window, GWL_STYLE);
    wrapper.ExStyle = GetWindowLongW(window, GWL_EXSTYLE);
    GetWindowRect(window, &wrapper.WindowRect);
    wrapper.Saved = true;
  }
  // The style is built from the saved style, not the current one, so repeated calls give the same
  // borderless popup style.
  SetWindowLongW(window, GWL_STYLE,
                 (wrapper.Style & ~LONG_PTR(WS_CAPTION | WS_THICKFRAME)) | LONG_PTR(WS_POPUP));
  // The window covers the monitor rectangle exactly. For example, monitor (1920, 0, 3840, 1080)
  // gives position 1920, 0 and size 1920 x 1080.
  SetWindowPos(window, HWND_TOPMOST, monitor.left, monitor.top, monitor.right - monitor.left,
               monitor.bottom - monitor.top, SWP_FRAMECHANGED);
}

void RestoreWindow(HWND window, TRectangleWrapper& wrapper) {
  // There is nothing to restore without a saved state. A destroyed window is left alone, and Saved
  // then stays set.
  if (!wrapper.Saved || !IsWindow(window)) return;
  SetWindowLongW(window, GWL_STYLE, wrapper.Style);
  // The topmost bit is cleared from the restored extended style, and the saved topmost state is
  // applied through SetTopmost instead. SetTopmost also keeps the foreground window above when the
  // window is not topmost.
  SetWindowLongW(window, GWL_EXSTYLE, wrapper.ExStyle & ~LONG_PTR(WS_EX_TOPMOST));
  SetTopmost(window, (wrapper.ExStyle & WS_EX_TOPMOST) != 0);
  const RECT& r = wrapper.WindowRect;
  // The saved rectangle is applied first, then the saved placement, which also carries the show
  // state and the normal position.
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_FRAMECHANGED);
  SetWindowPlacement(window, &wrapper.Placement);
  wrapper.Saved = false;
}

// Each ForgetDevice drops the object's COM interfaces and store pointer without touching the
// store's list; TDevStore::Dispose has already taken the object off it. Objects of any other kind
// are left as they are.
void ForgetObject(T3DDeviceObject* object) {
  if (auto* r = dynamic_cast<T3DRenderer9*>(object)) r->ForgetDevice();
  else if (auto* t = dynamic_cast<T3DTexture9*>(object)) t->ForgetDevice();
  else if (auto* v = dynamic_cast<TVolumeTexture9*>(object)) v->ForgetDevice();
  else if (auto* s = dynamic_cast<T3DSurface9*>(object)) s->ForgetDevice();
  else if (auto* l = dynamic_cast<T3DVertexList9*>(object)) l->ForgetDevice();
  else if (auto* h = dynamic_cast<T3DShader9*>(object)) h->ForgetDevice();
}

}  // namespace

// ---- binding, options ----------------------------------------------------------------------------

bool LoadDirect3D9() {
  // A second call with the entry already bound answers true at once. A library without the entry
  // is freed again, so a later call retries from the start.
  std::lock_guard<std::mutex> guard(gBindingLock);
  if (gCreateEntry) return true;
  if (!gLibrary) gLibrary = LoadLibraryW(u"d3d9.dll");
  if (!gLibrary) return false;
  gCreateEntry = reinterpret_cast<TCreateEntry>(GetProcAddress(gLibrary, "Direct3DCreate9"));
  if (!gCreateEntry) {
    FreeLibrary(gLibrary);
    gLibrary = nullptr;
  }
  return gCreateEntry != nullptr;
}

bool UnloadDirect3D9() {
  std::lock_guard<std::mutex> guard(gBindingLock);
  // With nothing loaded, the unload counts as a success. The entry is cleared in every case, so
  // CreateDirect3D answers null afterwards.
  const bool result = gLibrary ? FreeLibrary(gLibrary) != 0 : true;
  gLibrary = nullptr;
  gCreateEntry = nullptr;
  return result;
}

IDirect3D9* CreateDirect3D(uint32_t sdkVersion) {
  std::lock_guard<std::mutex> guard(gBindingLock);
  // The lock is held across the call into the library, so UnloadDirect3D9 cannot free the library
  // meanwhile.
  return gCreateEntry ? gCreateEntry(sdkVersion) : nullptr;
}

// Answers null when the library is not bound or creation fails. Otherwise the engine takes over
// the one reference that the create entry answers.
TRef<T3DEngine> CreateEngine9() {
  IDirect3D9* direct3d = CreateDirect3D(D3D_SDK_VERSION);
  if (!direct3d) return nullptr;
  return MakeRef<T3DEngine9>(direct3d);
}

void InitDXDev3D() {
  // The factory is registered before the library is loaded. Until loading succeeds, CreateEngine9
  // answers null.
  RegisterD3D9Module();
  Set3DEngineFactory(&CreateEngine9);
  LoadDirect3D9();
}

void DoneDXDev3D() {
  // Only the factory this file registered is removed, so a factory set by other code survives the
  // shutdown.
  if (Get3DEngineFactory() == &CreateEngine9) {
    // The shared engine was made over the library unloaded here: the next start makes its own.
    Free3DEngine();
    Set3DEngineFactory(nullptr);
  }
  UnloadDirect3D9();
}

// Every device call in this file is serialised on the one global graphics lock.
GraphicsLock& DeviceLock() { return TheGraphicsLock(); }

void SetMainThreadRule(bool on) { gMainThreadRule = on; }
bool MainThreadRule() { return gMainThreadRule.load(); }
void SetPresentIntervalSetting(uint8_t interval) { gPresentInterval = interval; }

// Maps an HRESULT to a kind: success gives 0, the three listed codes give 2, 3 and 1, and any
// other code gives 3. Only one listed code also sets lostKind to 2; otherwise lostKind keeps the
// caller's value. Every failure is logged.
uint8_t CheckResult(HRESULT result, uint8_t& lostKind) {
  uint8_t kind;
  switch (static_cast<uint32_t>(result)) {
    case 0: return 0;
    case 0x8876017C: kind = 2; break;
    case 0x88760868: kind = 3; lostKind = 2; break;
    case 0x8876086C: kind = 1; break;
    default: kind = 3; break;
  }
  Log(u"Dx Error = " + Wide(std::to_string(kind)));
  return kind;
}

// ---- TDevStore ---------------------------------------------------------------------------------

TDevStore::TDevStore(TDrawDevice* owner, T3DEngine9* engine) : Owner(owner), Engine(engine) {
  // From here on the draw device holds the store. Detaching it from the device later removes it
  // (see CheckLost).
  owner->Attach(this);
}

// Duplicates are not checked. Each resource constructor adds its own object once.
void TDevStore::AddObject(T3DDeviceObject* object) { Objects.push_back(object); }

// Removes the first match only. A missing object is ignored, so objects that Dispose has already
// taken off can call it without effect.
void TDevStore::RemoveObject(T3DDeviceObject* object) {
  auto it = std::find(Objects.begin(), Objects.end(), object);
  if (it != Objects.end()) Objects.erase(it);
}

void TDevStore::Dispose() {
  // The lock is held for the whole teardown, so no renderer operation reaches the device while it
  // is released.
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  // Only a store that wanted exclusive mode changed its window, so only that window needs
  // restoring.
  if (WantedExclusive && Owner) {
    TRectangleWrapper* wrapper = Owner->Attached<TRectangleWrapper>();
    TRect rect;
    if (wrapper) rect = wrapper->Rect;
    else Owner->GetBoundsRect(rect);
    Log(u"Store.Dispose FullScreen, R= " + RectText(rect));
    if (wrapper && wrapper->Saved) {
      // The window is restored here on the application thread, or when posting is off or
      // impossible. Otherwise the flag asks the next renderer made there to restore it.
      if (OnApplicationThread() || !gMainThreadRule.load() || !Application()) {
        RestoreWindow(WindowOf(Owner), *wrapper);
      } else {
        Log(u"TDevStore.Dispose, not main thread");
        wrapper->RestorePending = true;  // restored by the next renderer made there
      }
    }
  }
  // One at a time from the live list: forgetting an object may free others on it (a renderer
  // its back buffer), which then leave the list themselves.
  while (!Objects.empty()) {
    T3DDeviceObject* object = Objects.front();
    Objects.erase(Objects.begin());
    object->_AddRef();  // alive through its handler
    ForgetObject(object);
    // Handlers hear of the loss after the object has already dropped its device interfaces.
    object->NotifyDeviceLost();
    object->Free();
  }
  Panel.reset();
  // The store's device reference goes last, after every object made on it has released its
  // interfaces.
  ReleaseCom(Device);
  Parent::Dispose();
}

// ---- T3DEngine9 ------------------------------------------------------------------------------

T3DEngine9::T3DEngine9(IDirect3D9* direct3d) : Direct3D(direct3d) {
  // The global setting is read once here. Later SetPresentIntervalSetting calls affect only
  // engines made afterwards.
  PresentInterval = gPresentInterval.load();
  if (TApplication* app = Application()) {
    ResetEventId = app->NewId();
    SystemDeviceEventId = app->NewId();
    uint32_t expected = 0;
    // Only the first engine sets the shared request id, through a compare-exchange from 0. Later
    // engines subscribe to the same id, and HandleEvent drops requests whose renderer belongs to
    // another engine.
    gRequestEventId.compare_exchange_strong(expected, app->NewId());
    const TEventHandler handler = TEventHandler::Of<&T3DEngine9::HandleEvent>(this);
    app->AddMany({ResetEventId, SystemDeviceEventId, gRequestEventId.load()}, handler);
    subscribed_ = true;
  }
  // The system device is made on the application thread. Off that thread, with the rule on,
  // creation is posted and then served by HandleEvent under SystemDeviceEventId.
  if (MustPost()) Application()->Post(SystemDeviceEventId, nullptr);
  else CreateSystemDevice();
}

void T3DEngine9::Dispose() {
  // Unsubscribes only if the constructor subscribed and an application still exists.
  if (subscribed_ && Application()) {
    const TEventHandler handler = TEventHandler::Of<&T3DEngine9::HandleEvent>(this);
    Application()->RemoveMany({ResetEventId, SystemDeviceEventId, gRequestEventId.load()}, handler);
  }
  {
    // Pointers answered by Caps point into capsList_, so none may be used after this clear.
    std::lock_guard<GraphicsLock> guard(DeviceLock());
    ReleaseCom(systemDevice_);
    capsList_.clear();
  }
  // The hidden window is destroyed after the system device made on it has been released.
  if (systemWindow_) DestroyWindow(systemWindow_);
  // Direct3D is released last, after every device made from it.
  ReleaseCom(Direct3D);
  Parent::Dispose();
}

void T3DEngine9::CreateSystemDevice() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  // Does nothing when a system device already exists or Direct3D is not bound.
  if (systemDevice_ || !Direct3D) return;
  D3DDISPLAYMODE mode;
  // The adapter's current display format becomes the back-buffer format of the hidden device.
  State = CheckResult(Direct3D->GetAdapterDisplayMode(0, &mode), *reinterpret_cast<uint8_t*>(&LostKind));
  if (!systemWindow_) {
    // One static procedure serves the window class shared by every engine's hidden window.
    static FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      return DefWindowProcW(w, m, wp, lp);
    }};
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"TDumbWindow";
    WNDCLASSW existing;
    // The class is registered once per program instance. A second engine finds it and skips
    // registration.
    if (!GetClassInfoW(ProgramInstance(), cls.lpszClassName, &existing)) RegisterClassW(&cls);
    systemWindow_ = CreateWindowExW(0, u"TDumbWindow", u"", WS_POPUP, 0, 0, 16, 16, nullptr,
                                    nullptr, ProgramInstance(), nullptr);
  }
  // The parameters are kept in systemParameters_, because Reset in HandleEvent and CheckDevice
  // passes the same structure again.
  systemParameters_ = D3DPRESENT_PARAMETERS{};
  systemParameters_.BackBufferWidth = systemParameters_.BackBufferHeight = 16;
  systemParameters_.BackBufferFormat = mode.Format;
  systemParameters_.BackBufferCount = 1;
  systemParameters_.SwapEffect = D3DSWAPEFFECT_COPY;
  systemParameters_.hDeviceWindow = systemWindow_;
  systemParameters_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  uint8_t lost = 0;
  State = CheckResult(Direct3D->CreateDevice(0, D3DDEVTYPE_HAL, systemWindow_, kDeviceBehaviour,
                                             &systemParameters_, &systemDevice_),
                      lost);
  // LostKind changes only when creation reports a loss.
  if (lost) LostKind = lost;
}

// Serves the three subscribed ids. For request events, parameter carries the posted object
// (TInitData or TReleaseData); for the other two ids it is unused.
void T3DEngine9::HandleEvent(TRefObject*, uint32_t id, intptr_t parameter) {
  auto* object = reinterpret_cast<TRefObject*>(parameter);
  if (id == gRequestEventId.load()) {
    if (auto* init = dynamic_cast<TInitData*>(object)) {
      // Requests for renderers of any engine arrive under the shared id, and each engine serves
      // only its own.
      if (init->Renderer->Engine() != this) return;
      std::lock_guard<GraphicsLock> guard(DeviceLock());
      // The lock is taken here, because InternalCreateRenderer expects its caller to hold it, as
      // CreateRenderer does on the direct path.
      InternalCreateRenderer(init->Renderer.get(), init->Settings);
    } else if (dynamic_cast<TReleaseData*>(object)) {
      ServeRelease(object);
    }
  } else if (id == ResetEventId) {
    std::lock_guard<GraphicsLock> guard(DeviceLock());
    if (systemDevice_) {
      uint8_t lost = 0;
      // The reset reuses the stored parameters. Its result updates only the engine's State.
      State = CheckResult(systemDevice_->Reset(&systemParameters_), lost);
    }
  } else if (id == SystemDeviceEventId) {
    CreateSystemDevice();
  }
}

// Waits (bounded) until the request holds the device's last reference, then drops it.
void T3DEngine9::ServeRelease(TRefObject* request) {
  // HandleEvent has already checked with dynamic_cast that the request is a TReleaseData.
  auto* release = static_cast<TReleaseData*>(request);
  if (!release->Device) return;
  const uint64_t start = GetTickCount64();
  bool last = false;
  while (true) {
    {
      std::lock_guard<GraphicsLock> guard(DeviceLock());
      // AddRef followed by Release answers the count held before, so 1 means only the request's
      // reference remains. With a surface still holding the device, for example, the count is 2
      // and the loop waits.
      release->Device->AddRef();
      last = release->Device->Release() == 1;
    }
    // The wait lasts at most kReleaseWaitMs. The loop polls about once a millisecond with the lock
    // dropped, so other threads can release their references in between.
    if (last || GetTickCount64() - start >= kReleaseWaitMs) break;
    win::Sleep(1);
  }
  if (!last)
    Log(u"T3DEngine9: device still referenced after " + Wide(std::to_string(kReleaseWaitMs)) +
        u" ms, released");
  {
    std::lock_guard<GraphicsLock> guard(DeviceLock());
    // The request's reference is released whether or not it was the last one.
    ReleaseCom(release->Device);
  }
  (void)release->Window;
}

// The caller holds the lock (GetCaps does). Each adapter is queried once and cached until Dispose;
// a failed query caches nothing, so the next call queries again. The answer points into a vector
// that a later push_back may move, so callers use it at once.
const TCapsWrapper* T3DEngine9::Caps(int32_t adapter) {
  KAV_ASSERT(Direct3D != nullptr, "T3DEngine9.GetCaps: Direct3D = nil");
  for (const TCapsWrapper& caps : capsList_)
    if (caps.Adapter == adapter) return &caps;
  TCapsWrapper caps;
  caps.Adapter = adapter;
  if (Direct3D->GetDeviceCaps(UINT(adapter), D3DDEVTYPE_HAL, &caps.Caps) != D3D_OK) return nullptr;
  if (Direct3D->GetAdapterIdentifier(UINT(adapter), 0, &caps.Identifier) != D3D_OK) return nullptr;
  capsList_.push_back(caps);
  return &capsList_.back();
}

// The key is matched without regard to case: "MaxTexWidth" and "maxtexwidth" both answer
// MaxTextureWidth. An unknown key, a null key or a failed caps query gives 0.
int64_t T3DEngine9::GetCaps(const char* key, int32_t adapter) {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  const TCapsWrapper* caps = Caps(adapter);
  if (!caps || !key) return 0;
  std::string k(key);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (k == "pixelshaderversion") return caps->Caps.PixelShaderVersion;
  if (k == "maxtexwidth") return caps->Caps.MaxTextureWidth;
  if (k == "maxtexheight") return caps->Caps.MaxTextureHeight;
  if (k == "maxanisotropy") return caps->Caps.MaxAnisotropy;
  if (k == "raster") return caps->Caps.RasterCaps;
  if (k == "vendor") return caps->Identifier.VendorId;
  return 0;
}

// Answers level 0, 1 or 2 from the pixel shader version. For the special vendor, 3.0 gives 2 and
// 2.0 gives 1; for others, 2.0 gives 2. A 2.x device thus gets 1 from the special vendor and 2
// elsewhere, and anything below 2.0 gets 0.
int32_t T3DEngine9::GetShaderLevel(int32_t adapter) {
  const uint32_t version = static_cast<uint32_t>(GetCaps("pixelshaderversion", adapter));
  if (GetCaps("vendor", adapter) == kVendorSpecialCase) {
    if (version >= MakeShaderVersion(3, 0)) return 2;
    return version >= MakeShaderVersion(2, 0) ? 1 : 0;
  }
  return version >= MakeShaderVersion(2, 0) ? 2 : 0;
}

// Updates the engine's State as a side effect and answers false when the display-mode query fails.
bool T3DEngine9::GetAdapterInfo(int32_t adapter, T3DAdapterInfo& out) {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (!Direct3D) return false;
  D3DDISPLAYMODE mode;
  uint8_t lost = 0;
  State = CheckResult(Direct3D->GetAdapterDisplayMode(UINT(adapter), &mode), lost);
  out.State = State;
  if (State != 0) return false;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = Direct3D->GetAdapterMonitor(UINT(adapter));
  // The monitor rectangle comes from the system when the adapter has a monitor. Otherwise it is
  // the mode's size at the origin; for example, a 1024 x 768 mode gives (0, 0, 1024, 768).
  if (monitor && GetMonitorInfoA(monitor, &info))
    out.MonitorRect = TRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                            info.rcMonitor.bottom};
  else
    out.MonitorRect = TRect{0, 0, int32_t(mode.Width), int32_t(mode.Height)};
  return true;
}

// Picks the adapter whose monitor overlaps the rectangle most. Ties keep the lower index, and no
// overlap at all gives adapter 0. For example, (1800, 0, 2000, 100) over monitors (0, 0, 1920,
// 1080) and (1920, 0, 3840, 1080) overlaps 12000 and 8000 pixels, so adapter 0 wins.
int32_t T3DEngine9::GetAdapterForRect(const TRect& rect) {
  int32_t best = 0;
  int64_t bestArea = 0;
  const int32_t count = Direct3D ? int32_t(Direct3D->GetAdapterCount()) : 0;
  for (int32_t i = 0; i < count; ++i) {
    T3DAdapterInfo info;
    if (!GetAdapterInfo(i, info)) continue;
    const int64_t w = std::min(rect.right, info.MonitorRect.right) - std::max(rect.left, info.MonitorRect.left);
    const int64_t h = std::min(rect.bottom, info.MonitorRect.bottom) - std::max(rect.top, info.MonitorRect.top);
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  return best;
}

TRef<T3DRenderer> T3DEngine9::CreateRenderer(TDrawDevice* device, const void* settings) {
  T3DRenderSettings copy;
  // The settings are copied, so a posted request does not depend on the caller's memory. Null
  // settings leave the defaults.
  if (settings) copy = *static_cast<const T3DRenderSettings*>(settings);
  TRef<T3DRenderer9> renderer = MakeRef<T3DRenderer9>(device, this);
  // Off the application thread, the renderer is answered at once in state 1 and made later by
  // HandleEvent. On the direct path, a failure answers null.
  if (MustPost()) {
    renderer->State = 1;
    Application()->Post(gRequestEventId.load(), new TInitData(renderer.get(), copy));
    return renderer;
  }
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (!InternalCreateRenderer(renderer.get(), copy)) return nullptr;
  return renderer;
}

bool T3DEngine9::CheckDevice() {
  if (IsSessionLocked()) return false;
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (!systemDevice_) {
    if (!OnApplicationThread()) return false;
    CreateSystemDevice();
    if (!systemDevice_) return false;
  }
  HRESULT result = systemDevice_->TestCooperativeLevel();
  if (result == D3DERR_DEVICENOTRESET) {
    if (MustPost()) {
      Application()->Post(ResetEventId, nullptr);
      return false;
    }
    result = systemDevice_->Reset(&systemParameters_);
  }
  uint8_t lost = 0;
  State = CheckResult(result, lost);
  return State == 0;
}

// The caller holds the device lock. On failure the renderer ends in state 2 and the engine's or
// renderer's result is set. On success it ends in state 0, with its store, chain, back buffer and
// caps fields filled.
bool T3DEngine9::InternalCreateRenderer(T3DRenderer9* renderer, const T3DRenderSettings& settings) {
  TDrawDevice* device = renderer->Device();
  HWND window = WindowOf(device);
  renderer->State = 1;  // being made: no loss check acts on it meanwhile
  if (!device || !window || !Direct3D) {
    renderer->State = 2;
    return false;
  }
  D3DDISPLAYMODE mode;
  uint8_t lost = 0;
  // A negative adapter index is taken as adapter 0.
  const UINT adapter = UINT(std::max(settings.Adapter, 0));
  State = CheckResult(Direct3D->GetAdapterDisplayMode(adapter, &mode), lost);
  if (State != 0) {
    renderer->State = 2;
    return false;
  }
  // The settings override the mode size only when both sides are positive; for example, width 1280
  // with height 0 keeps the display mode's size.
  if (settings.Width > 0 && settings.Height > 0) {
    mode.Width = UINT(settings.Width);
    mode.Height = UINT(settings.Height);
  }
  if (settings.RefreshRate > 0) mode.RefreshRate = UINT(settings.RefreshRate);
  // 1. The rectangle wrapper.
  TRectangleWrapper* wrapper = device->Attached<TRectangleWrapper>();
  if (!wrapper) {
    TRef<TRectangleWrapper> made = MakeRef<TRectangleWrapper>();
    device->Attach(made.get());
    wrapper = made.get();
  }
  // Exclusive mode needs both the request and ExclusiveOption. WantedExclusive below records the
  // request even when the option refuses it.
  const bool exclusive = settings.Exclusive != 0 && ExclusiveOption();
  if (exclusive) wrapper->Rect = TRect{0, 0, int32_t(mode.Width), int32_t(mode.Height)};
  else device->GetBoundsRect(wrapper->Rect);
  // 2. A window that wanted exclusive mode before gets its placement back first.
  if (!exclusive && wrapper->Saved) {
    Log(u"Setwndposlocal " + RectText(wrapper->Rect));
    RestoreWindow(window, *wrapper);
  }
  // Any pending restore is settled here: either it was done just above, or the window is about to
  // go exclusive.
  wrapper->RestorePending = false;
  // 3. Presentation interval.
  UINT interval = D3DPRESENT_INTERVAL_DEFAULT;
  if (exclusive) {
    // The interval setting applies only to exclusive mode. Windowed chains always use the default
    // interval.
    KAV_ASSERT(PresentInterval <= 2, "T3DEngine9: bad present interval");
    interval = PresentInterval == 1 ? D3DPRESENT_INTERVAL_IMMEDIATE
               : PresentInterval == 2 ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_DEFAULT;
  }
  // 4. The store and its panel.
  TDevStore* store = device->Attached<TDevStore>();
  TRef<TDevStore> made;
  if (!store) {
    // The constructor attaches the new store to the device, and made keeps it referenced until
    // this call returns.
    made = MakeRef<TDevStore>(device, this);
    store = made.get();
  }
  D3DPRESENT_PARAMETERS pp;
  pp.BackBufferFormat = mode.Format;
  pp.PresentationInterval = interval;
  if (exclusive) {
    Log(u"T3DEngine9.InternalCreateRenderer - exclusive");
    T3DAdapterInfo info;
    // The window is stretched over the adapter's monitor before the device is made on it.
    GetAdapterInfo(int32_t(adapter), info);
    MakeExclusiveWindow(window, *wrapper, info.MonitorRect);
    pp.BackBufferWidth = mode.Width;
    pp.BackBufferHeight = mode.Height;
    pp.BackBufferCount = UINT(BackBufferCount);
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 0;
    pp.FullScreen_RefreshRateInHz = mode.RefreshRate;
    pp.hDeviceWindow = window;
  } else {
    Log(u"T3DEngine9.InternalCreateRenderer: init windowed device: " + RectText(wrapper->Rect));
    // A new panel is made only when there is none or the old one belongs to another window.
    if (!store->Panel || store->Panel->OwnerHandle != window) store->Panel = MakeRef<TWinPanel>(device);
    store->Panel->Place(device->ClientRect());
    const TRect& r = device->ClientRect();
    // The back buffer is at least 1 x 1, so an empty client rectangle still gives a valid chain.
    pp.BackBufferWidth = UINT(std::max(r.right - r.left, 1));
    pp.BackBufferHeight = UINT(std::max(r.bottom - r.top, 1));
    // A count of 0, which Direct3D 9 takes as one back buffer.
    pp.BackBufferCount = 0;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = 1;
    // Windowed frames are presented into the child panel, not into the device's own window.
    pp.hDeviceWindow = store->Panel->Handle();
  }
  // 7. The device, or another swap chain on the store's device.
  HRESULT result;
  IDirect3DSwapChain9* chain = nullptr;
  // Exclusive mode always makes a fresh device and drops the store's old one. A windowed renderer
  // on a store that already has a device adds a swap chain to it, so renderers on one draw device
  // share one device.
  if (exclusive || !store->Device) {
    if (store->Device) {
      ReleaseCom(store->Device);
    }
    result = Direct3D->CreateDevice(adapter, D3DDEVTYPE_HAL, pp.hDeviceWindow, kDeviceBehaviour,
                                    &pp, &store->Device);
    // For a new device, its implicit chain 0 becomes the renderer's chain. GetSwapChain adds the
    // reference the renderer then owns.
    if (result == D3D_OK) result = store->Device->GetSwapChain(0, &chain);
  } else {
    result = store->Device->CreateAdditionalSwapChain(&pp, &chain);
  }
  lost = 0;
  const uint8_t kind = CheckResult(result, lost);
  Log(u"T3DEngine9.InternalCreateRenderer: create device res= " + Wide(std::to_string(kind)));
  if (kind != 0) {
    ReleaseCom(chain);
    renderer->State = 2;
    renderer->LastResult = kind;
    // The placement changed by MakeExclusiveWindow is undone.
    if (exclusive) RestoreWindow(window, *wrapper);
    if (!store->Device) device->Detach(store);  // the store holds nothing: it goes
    return false;
  }
  // 9. The renderer's fields.
  store->WantedExclusive = settings.Exclusive != 0;
  store->Exclusive = exclusive;
  renderer->store_ = store;
  renderer->panelWindow_ = store->Panel ? store->Panel->Handle() : nullptr;
  // Being on the store's list means the store's Dispose will make this renderer forget the device.
  store->AddObject(renderer);
  renderer->swapChain_ = chain;
  renderer->chainParameters_ = pp;
  renderer->Exclusive = exclusive;
  renderer->WantExclusive = settings.Exclusive != 0;
  renderer->WindowActive = true;
  renderer->BlendMode = 0;
  // This needs store_ and swapChain_ set just above, since GetBackBuffer checks Ready and the
  // chain.
  renderer->backBuffer_ = renderer->GetBackBuffer();
  renderer->currentTarget_ = renderer->backBuffer_;
  renderer->RefreshRate = int32_t(mode.RefreshRate);
  // Anisotropy is capped at 4: a device reporting 16 gives 4, one reporting 2 gives 2.
  renderer->MaxAnisotropy = int32_t(std::min<int64_t>(4, GetCaps("maxanisotropy", int32_t(adapter))));
  const int64_t raster = GetCaps("raster", int32_t(adapter));
  renderer->AnisotropySupported = (raster & D3DPTRASTERCAPS_ANISOTROPY) != 0;
  renderer->LodBiasSupported = (raster & D3DPTRASTERCAPS_MIPMAPLODBIAS) != 0;
  // D24X8 is preferred and D16 is the fallback. Clear clears depth only when DepthFormat is
  // nonzero.
  if (Direct3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                  D3DRTYPE_SURFACE, D3DFMT_D24X8) == D3D_OK)
    renderer->DepthFormat = D3DFMT_D24X8;
  else if (Direct3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                       D3DRTYPE_SURFACE, D3DFMT_D16) == D3D_OK)
    renderer->DepthFormat = D3DFMT_D16;
  renderer->L8Supported = Direct3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, mode.Format, 0,
                                                      D3DRTYPE_TEXTURE, D3DFMT_L8) == D3D_OK;
  renderer->Pool = 2;  // textures are made managed (evictable)
  // 10. The primer quad.
  if (store->Device->CreateVertexBuffer(64, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED,
                                        &renderer->primerQuad_, nullptr) == D3D_OK) {
    void* data = nullptr;
    if (renderer->primerQuad_->Lock(0, 64, &data, 0) == D3D_OK) {
      // Four vertices of 16 bytes each: x, y, z and a diffuse colour written as the float 0, whose
      // bits are all zero. The colour and alpha are therefore 0, and with the source-alpha
      // blending of DrawPrimerQuad the quad leaves the target's pixels as they were.
      const float v[4][4] = {{-0.05f, -0.05f, 0, 0}, {-0.05f, -0.0f, 0, 0},
                             {-0.0f, -0.05f, 0, 0}, {-0.0f, -0.0f, 0, 0}};
      std::memcpy(data, v, sizeof v);
      renderer->primerQuad_->Unlock();
    }
  }
  // State 0 is set only once every step above has succeeded.
  renderer->State = 0;
  return true;
}

// ---- T3DRenderer9 ------------------------------------------------------------------------------

T3DRenderer9::T3DRenderer9(TDrawDevice* device, T3DEngine9* engine)
    : T3DRenderer(device), engine_(engine) {
  // Each renderer holds an engine reference, which Dispose drops with Free.
  engine_->_AddRef();
  for (win::D3DMATRIX& m : transforms_)
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
}

void T3DRenderer9::Dispose() {
  {
    std::lock_guard<GraphicsLock> guard(DeviceLock());
    backBuffer_.reset();
    currentTarget_.reset();
    ReleaseCom(primerQuad_);
    ReleaseCom(swapChain_);
    if (store_) {
      store_->RemoveObject(this);
      // Leaving exclusive mode takes the store away from the draw device, so the next renderer
      // makes a new one. Off the application thread, the device goes into a release request and
      // the store's pointer is nulled first. The store's own teardown then skips it, and
      // HandleEvent releases it once only that reference remains.
      if (store_->Exclusive) {
        TRect rect;
        if (Device()) Device()->GetBoundsRect(rect);
        Log(u"Dispose FullScreen, R= " + RectText(rect));
        if (MustPost()) {
          Log(u"T3DRenderer9.Dispose: exclusive mode, not main thread");
          IDirect3DDevice9* device = store_->Device;
          store_->Device = nullptr;
          Application()->Post(gRequestEventId.load(), new TReleaseData(device, WindowOf(Device())));
        }
        TDevStore* store = store_;
        store_ = nullptr;
        if (Device()) Device()->Detach(store);
      }
      store_ = nullptr;
    }
  }
  // The engine reference is dropped after the device lock has been released.
  engine_->Free();
  Parent::Dispose();
}

// Called from TDevStore::Dispose, which has already taken the renderer off its list. State 2 makes
// Ready fail from now on.
void T3DRenderer9::ForgetDevice() {
  backBuffer_.reset();
  currentTarget_.reset();
  ReleaseCom(primerQuad_);
  ReleaseCom(swapChain_);
  store_ = nullptr;
  State = 2;
}

bool T3DRenderer9::Ready() {
  // Without a store or device, operations answer failure without calling Direct3D.
  if (!store_ || !store_->Device) {
    if (State != 1) State = 2;  // a pending renderer stays pending
    return false;
  }
  return true;
}

// LastResult records every result's kind. Only a result that CheckResult marks as lost sets state
// 2, which the lost check at the end of DEVICE_OP then handles.
bool T3DRenderer9::Check(HRESULT result) {
  uint8_t lost = 0;
  const uint8_t kind = CheckResult(result, lost);
  LastResult = kind;
  if (lost == 2) State = 2;
  return kind == 0;
}

// Runs when every DEVICE_OP operation returns. For a lost renderer, the window restore becomes
// pending when the engine's system device checks out or the renderer is windowed. The store is
// then detached, so every object on it forgets the device, and Ready fails for lack of a store.
void T3DRenderer9::CheckLost() {
  if (State != 2 || !store_) return;
  TDevStore* store = store_;
  TDrawDevice* device = Device();
  if (device)
    if (TRectangleWrapper* wrapper = device->Attached<TRectangleWrapper>())
      wrapper->RestorePending = engine_->CheckDevice() || !Exclusive;
  Log(u"T3DRenderer9: DEVICE LOST!");
  if (device) device->Detach(store);  // frees it: every object hears of the loss
  store_ = nullptr;
}

// Runs an operation on the device under the lock and checks for a lost device afterwards.
#define DEVICE_OP(failure)                          \
  std::lock_guard<GraphicsLock> guard_(DeviceLock()); \
  struct LostCheck {                                \
    T3DRenderer9* r;                                \
    ~LostCheck() { r->CheckLost(); }                \
  } lostCheck_{this};                               \
  if (!Ready()) return failure

// Reads the atomic panel handle, so it needs no lock. With no panel, as in exclusive mode, it does
// nothing.
void T3DRenderer9::SetWindowBounds(const TRect& rect) {
  Log(u"Set DxPanel bounds: " + RectText(rect));
  // Without the device lock, which the drawing thread holds for a whole frame: the panel takes
  // its new place with the window, so the present of a frame drawn for the size before scales it
  // into the new place rather than putting it at its old one.
  if (win::HWND panel = panelWindow_.load()) TWinPanel::Place(panel, rect);
}

bool T3DRenderer9::BeginScene() {
  DEVICE_OP(false);
  // An exclusive window that goes inactive drops its topmost place. When it is active again and
  // exclusive is wanted, the renderer is marked lost; CheckLost on return detaches the store, so a
  // new renderer can be made exclusive.
  if (ExclusiveOption() && Device()) {
    const bool active = Device()->IsActive();
    if (Exclusive && !active && WindowActive) SetTopmost(WindowOf(Device()), false);
    if (active && !WindowActive && WantExclusive) {
      WindowActive = true;
      State = 2;  // the device is made again
      return false;
    }
    WindowActive = active;
  }
  KAV_ASSERT(currentTarget_ != nullptr, "T3DRenderer9.BeginScene: no render target");
  if (!Check(store_->Device->BeginScene())) return false;
  auto* target = static_cast<T3DSurface9*>(currentTarget_.get());
  // The current target is bound at the start of every scene, before the primer quad is drawn.
  if (!Check(store_->Device->SetRenderTarget(0, target->Surface()))) return false;
  DrawPrimerQuad();
  return true;
}

bool T3DRenderer9::EndScene() {
  DEVICE_OP(false);
  return Check(store_->Device->EndScene());
}

bool T3DRenderer9::Present(const TRect* sourceRects, const TRect* destRects, int32_t count) {
  // Without a chain (never made, or forgotten), there is neither a present nor a sleep.
  if (!swapChain_) return false;
  // Pacing: at most one present per period of the display mode (0 Hz counts as 60 Hz).
  const int32_t hz = RefreshRate > 0 ? RefreshRate : 60;
  // The period is in whole milliseconds: 60 Hz gives 16. If the last present was 5 ms ago, wait is
  // 11 and the sleep is 8 ms. If it was 20 ms ago, wait clamps to 1 and the sleep is 1 ms, so
  // every present sleeps at least 1 ms, outside the lock.
  const int64_t period = 1000 / hz;
  const int64_t elapsed = int64_t(GetTickCount64() - gLastPresent.load());
  const int64_t wait = std::clamp<int64_t>(period - elapsed, 1, period);
  win::Sleep(DWORD(std::max<int64_t>(1, wait - 3)));
  DEVICE_OP(false);
  HRESULT result;
  // Exclusive mode or no rectangles presents the whole back buffer. Otherwise only the first
  // rectangle pair is used, and a null destination list reuses the source rectangle.
  if (Exclusive || count <= 0) {
    result = swapChain_->Present(nullptr, nullptr, nullptr, nullptr, 0);
  } else {
    const RECT s{sourceRects[0].left, sourceRects[0].top, sourceRects[0].right, sourceRects[0].bottom};
    const RECT d = destRects ? RECT{destRects[0].left, destRects[0].top, destRects[0].right, destRects[0].bottom}
                             : s;
    result = swapChain_->Present(&s, &d, nullptr, nullptr, 0);
  }
  // The pacing clock moves on even when the present fails.
  gLastPresent = GetTickCount64();
  return Check(result);
}

// Null rectangles or a count of 0 clear the whole target. Flag bit 1 clears the colour and bit 2
// the depth, the latter only with a depth format; for example, flags 3 without a depth format
// clear the colour only.
bool T3DRenderer9::Clear(const TRect* rects, int32_t count, uint32_t colour, float z, uint32_t flags) {
  DEVICE_OP(false);
  std::vector<D3DRECT> list;
  for (int32_t i = 0; i < count && rects; ++i)
    list.push_back(D3DRECT{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
  DWORD clear = 0;
  if (flags & 1) clear |= D3DCLEAR_TARGET;
  if ((flags & 2) && DepthFormat) clear |= D3DCLEAR_ZBUFFER;
  return Check(store_->Device->Clear(DWORD(list.size()), list.empty() ? nullptr : list.data(),
                                     clear, colour, z, 0));
}

void T3DRenderer9::DrawPrimerQuad() {
  // Does nothing when the quad's buffer was never made or the device is gone.
  if (!primerQuad_ || !store_ || !store_->Device) return;
  IDirect3DDevice9* d = store_->Device;
  d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  d->SetStreamSource(0, primerQuad_, 0, 16);
  // These render states stay set afterwards. DrawPrimitives sets its own lighting and blending on
  // every call.
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
  d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  // Two triangles drawn as a strip from the four 16-byte vertices bound above.
  Check(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
}

bool T3DRenderer9::SetRenderTarget(T3DSurface* surface) {
  DEVICE_OP(false);
  auto* target = dynamic_cast<T3DSurface9*>(surface);
  KAV_ASSERT(!surface || target, "T3DRenderer9.SetRenderTarget: not a T3DSurface9");
  // A null surface clears only the remembered target and leaves the device's binding as it is;
  // BeginScene then asserts a target.
  if (!target) {
    currentTarget_.reset();
    return true;
  }
  if (!Check(store_->Device->SetRenderTarget(0, target->Surface()))) return false;
  // The renderer keeps a reference, so the target lives for as long as it is current.
  currentTarget_ = TRef<T3DSurface>::Share(surface);
  return true;
}

T3DSurface* T3DRenderer9::GetRenderTarget() { return currentTarget_.get(); }

bool T3DRenderer9::ResizeBackBuffer(int32_t width, int32_t height) {
  DEVICE_OP(false);
  // Only a windowed renderer with a chain can be resized; exclusive back buffers keep their size.
  if (Exclusive || !swapChain_ || !chainParameters_.Windowed) return false;
  win::D3DPRESENT_PARAMETERS pp = chainParameters_;
  pp.BackBufferWidth = UINT(std::max(width, 1));
  pp.BackBufferHeight = UINT(std::max(height, 1));
  // The old chain goes once the new one is made: the window keeps showing its last frame (scaled
  // into the new size) until the new chain presents.
  backBuffer_.reset();
  currentTarget_.reset();
  IDirect3DSwapChain9* chain = nullptr;
  // Success needs both a good result and a non-null chain.
  const bool made = Check(store_->Device->CreateAdditionalSwapChain(&pp, &chain)) && chain;
  // The old chain is released in either outcome. On failure the renderer is left without a chain
  // in state 2, and the lost check on return detaches the store.
  ReleaseCom(swapChain_);
  if (!made) {
    ReleaseCom(chain);
    State = 2;
    return false;
  }
  Log(u"T3DRenderer9.ResizeBackBuffer: " + Wide(std::to_string(pp.BackBufferWidth)) + u"x" +
      Wide(std::to_string(pp.BackBufferHeight)));
  swapChain_ = chain;
  chainParameters_ = pp;
  backBuffer_ = GetBackBuffer();
  currentTarget_ = backBuffer_;
  if (!backBuffer_) {
    State = 2;
    return false;
  }
  return true;
}

void T3DRenderer9::SetFrameFill(uint32_t rgb) {
  // Only the low 24 bits count: 0xFF123456 is kept as 0x123456. An unchanged value, or exclusive
  // mode, returns before the lock is taken.
  rgb &= 0xFFFFFF;
  if (Exclusive || frameFill_ == int64_t(rgb)) return;
  DEVICE_OP();
  if (!swapChain_) return;
  // frameFill_ is updated only when a chain takes the colour, so a call made without a chain is
  // tried again by the next call.
  frameFill_ = rgb;
  win::D3D9SetFrameFill(swapChain_, rgb);
}

TRef<T3DSurface> T3DRenderer9::GetBackBuffer() {
  DEVICE_OP(nullptr);
  // Each call makes a new wrapper over chain 0's back buffer, with no owning texture.
  if (!swapChain_) return nullptr;
  IDirect3DSurface9* surface = nullptr;
  if (!Check(swapChain_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface))) return nullptr;
  return MakeRef<T3DSurfaceRT>(store_, surface, nullptr);
}

bool T3DRenderer9::SetViewport(const TRect& rect, float minZ, float maxZ) {
  DEVICE_OP(false);
  // The rectangle becomes origin and size: (10, 20, 110, 220) gives X 10, Y 20, width 100 and
  // height 200.
  D3DVIEWPORT9 viewport{DWORD(rect.left), DWORD(rect.top), DWORD(rect.right - rect.left),
                        DWORD(rect.bottom - rect.top), minZ, maxZ};
  return Check(store_->Device->SetViewport(&viewport));
}

bool T3DRenderer9::DrawPrimitives(TBaseTexture* const* textures, int32_t count,
                                  T3DVertexList* vertices, uint32_t flags) {
  // textures is read as a list ended by null or by kMaxStages entries; for example {t0, t1, null}
  // gives 2, which must equal count.
  int32_t given = 0;
  while (textures && given < kMaxStages && textures[given]) ++given;
  KAV_ASSERT(given == count, "T3DRenderer9.DrawPrimitives: texture count mismatch");
  DEVICE_OP(false);
  auto* list = dynamic_cast<T3DVertexList9*>(vertices);
  if (!list || !list->Buffer()) return false;
  IDirect3DDevice9* d = store_->Device;
  bool ok = Check(d->SetFVF(list->FVF)) && Check(d->SetStreamSource(0, list->Buffer(), 0, UINT(list->Stride)));
  bool anyPremultiplied = false;
  int32_t bound = 0;
  // Flag bit 1 binds the textures, bit 2 modulates colour with the current stage and sets Gouraud
  // shading with solid fill, bit 4 takes alpha from the texture as well, and bit 8 turns lighting
  // on.
  if (ok && (flags & 1)) {
    for (int32_t i = 0; i < count && ok; ++i) {
      auto* texture = dynamic_cast<T3DTexture9*>(textures[i]);
      // A stage without a usable texture is skipped, but bound still counts up to the last used
      // stage. With stages 0 and 2 set, bound is 3 and stage 3 gets disabled.
      if (!texture || !texture->Base()) continue;
      bound = i + 1;
      texture->Base()->SetPremultiplied(texture->Premultiplied);
      ok = Check(d->SetTexture(DWORD(i), texture->Base()));
      anyPremultiplied |= texture->Premultiplied;
      // Address mode 0 wraps, 2 mirrors, and any other value clamps.
      auto address = [](int32_t mode) {
        return mode == 0 ? D3DTADDRESS_WRAP : mode == 2 ? D3DTADDRESS_MIRROR : D3DTADDRESS_CLAMP;
      };
      d->SetSamplerState(DWORD(i), D3DSAMP_ADDRESSU, address(texture->AddressU));
      d->SetSamplerState(DWORD(i), D3DSAMP_ADDRESSV, address(texture->AddressV));
      // Filter 0 gives point sampling; any other value gives linear.
      const DWORD filter = texture->Filter == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
      d->SetSamplerState(DWORD(i), D3DSAMP_MINFILTER, filter);
      d->SetSamplerState(DWORD(i), D3DSAMP_MAGFILTER, filter);
      // Anisotropic minification with linear mipmaps is used only for mipmapped textures with
      // filter 1 on devices that report anisotropy. Every other texture samples with mipmaps off.
      if (AnisotropySupported && texture->Mipmapped && texture->Filter == 1) {
        d->SetSamplerState(DWORD(i), D3DSAMP_MAXANISOTROPY, DWORD(MaxAnisotropy));
        d->SetSamplerState(DWORD(i), D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(DWORD(i), D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        if (LodBiasSupported) {
          DWORD bias;
          // The float bias is passed as its bit pattern, since sampler states take a DWORD.
          std::memcpy(&bias, &texture->LodBias, sizeof bias);
          d->SetSamplerState(DWORD(i), D3DSAMP_MIPMAPLODBIAS, bias);
        }
      } else {
        d->SetSamplerState(DWORD(i), D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      }
      if (flags & 2) {
        d->SetTextureStageState(DWORD(i), D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG2, D3DTA_CURRENT);
      } else {
        d->SetTextureStageState(DWORD(i), D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, D3DTA_TEXTURE);
      }
      DWORD alpha = D3DTOP_SELECTARG1;
      if (flags & 4) {
        // Format code 1 maps to X8R8G8B8 in CreateTexture, which has no alpha, so only the vertex
        // alpha counts. A non-premultiplied format 2 is treated the same way.
        const bool vertexAlphaOnly =
            texture->FormatCode == 1 || (texture->FormatCode == 2 && !texture->Premultiplied);
        alpha = vertexAlphaOnly ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE;
      }
      d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAOP, alpha);
      d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    }
    // The first stage after the bound ones is disabled, so stages left bound by earlier draws do
    // not take part.
    if (ok && bound < kMaxStages) d->SetTextureStageState(DWORD(bound), D3DTSS_COLOROP, D3DTOP_DISABLE);
  }
  d->SetRenderState(D3DRS_LIGHTING, (flags & 8) ? 1 : 0);
  if (flags & 2) {
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  }
  // Standard source-alpha blending is restored on every call. BlendMode then changes only what it
  // needs.
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
  d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  auto separateAlpha = [&] {
    d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
  };
  // Mode 0 blends premultiplied textures with a source factor of one, and gives a premultiplied
  // target texture separate alpha blending. Mode 1 keeps the larger of the source and the target.
  // Mode 2 always blends alpha separately. Any other mode keeps the standard blend.
  switch (BlendMode) {
    case 0: {
      auto* target = dynamic_cast<T3DSurface9*>(currentTarget_.get());
      if (anyPremultiplied) d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      else if (target && target->OwnerTexture() && target->OwnerTexture()->Premultiplied) separateAlpha();
      break;
    }
    case 1: d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MAX); break;
    case 2: separateAlpha(); break;
    default: break;
  }
  // Depth testing is off for every draw made here.
  d->SetRenderState(D3DRS_ZENABLE, 0);
  if (ok) {
    KAV_ASSERT(list->PrimitiveCode >= 0 && list->PrimitiveCode <= 5, "T3DRenderer9: bad primitive");
    // Primitive codes 0 to 5 map to the Direct3D primitive types 1 to 6, point list through
    // triangle fan.
    ok = Check(d->DrawPrimitive(D3DPRIMITIVETYPE(list->PrimitiveCode + 1), UINT(list->StartVertex),
                                UINT(list->PrimitiveCount)));
  }
  // The bound textures are unbound after the draw, so the device holds none of them between draws.
  if (flags & 1)
    for (int32_t i = 0; i < bound; ++i) d->SetTexture(DWORD(i), nullptr);
  return ok;
}

bool T3DRenderer9::SetTexture(int32_t stage, TBaseTexture* texture) {
  DEVICE_OP(false);
  IDirect3DDevice9* d = store_->Device;
  const DWORD s = DWORD(stage);
  // A plain or tile-array texture, or a volume texture, is bound with linear filtering and clamped
  // addressing. Any other object, or null, unbinds the stage.
  if (auto* t = dynamic_cast<T3DTexture9*>(texture); t && t->Base()) {
    t->Base()->SetPremultiplied(t->Premultiplied);
    d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    return Check(d->SetTexture(s, t->Base()));
  }
  if (auto* v = dynamic_cast<TVolumeTexture9*>(texture); v && v->Texture()) {
    d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetSamplerState(s, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    return Check(d->SetTexture(s, v->Texture()));
  }
  return Check(d->SetTexture(s, nullptr));
}

TRef<T3DTexture> T3DRenderer9::CreateTexture(int32_t format, int32_t width, int32_t height,
                                             bool mipmaps) {
  static constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
                                           D3DFMT_L8, D3DFMT_R5G6B5};
  // Codes 0 to 4 index kFormats. Codes 1 and 2 are render targets in the default pool with a
  // single level.
  KAV_ASSERT(format >= 0 && format <= 4, "T3DRenderer9.CreateTexture: bad format code");
  DEVICE_OP(nullptr);
  // Sizes are checked against adapter 0's limits, whatever adapter the renderer uses.
  if (width <= 0 || height <= 0 || width > engine_->GetCaps("maxtexwidth", 0) ||
      height > engine_->GetCaps("maxtexheight", 0))
    return nullptr;
  const bool target = format == 1 || format == 2;
  // Other textures are managed, with a full mip chain (0 levels) only when mipmaps are asked for
  // and the device supports anisotropy.
  const UINT levels = target ? 1 : (mipmaps && AnisotropySupported ? 0 : 1);
  IDirect3DTexture9* texture = nullptr;
  if (!Check(store_->Device->CreateTexture(UINT(width), UINT(height), levels,
                                           target ? D3DUSAGE_RENDERTARGET : 0, kFormats[format],
                                           target ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture, nullptr)))
    return nullptr;
  return MakeRef<T3DTexture9>(this, store_, texture, format);
}

TRef<T3DTexture> T3DRenderer9::CreateTileArray(int32_t tileWidth, int32_t tileHeight, int32_t cols, int32_t rows,
                                                int32_t innerWidth, int32_t innerHeight) {
  DEVICE_OP(nullptr);
  // The products are computed in 64 bits. For example, 8 columns of 512-pixel tiles give 4096,
  // which must not exceed kMaxTileArraySide.
  if (tileWidth <= 0 || tileHeight <= 0 || cols <= 0 || rows <= 0 || innerWidth <= 0 || innerHeight <= 0 ||
      tileWidth > engine_->GetCaps("maxtexwidth", 0) || tileHeight > engine_->GetCaps("maxtexheight", 0) ||
      int64_t(cols) * tileWidth > int64_t(kMaxTileArraySide) || int64_t(rows) * tileHeight > int64_t(kMaxTileArraySide))
    return nullptr;
  const D3DTILEGRID grid{UINT(cols), UINT(rows), UINT(innerWidth), UINT(innerHeight)};
  IDirect3DTileArray9* array = nullptr;
  const HRESULT result =
      store_->Device->CreateTileArray(UINT(tileWidth), UINT(tileHeight), &grid, D3DFMT_A8R8G8B8, &array);
  // A device without tile arrays is no fault: the caller draws tile by tile.
  if (result == D3DERR_NOTAVAILABLE || !Check(result)) return nullptr;
  return MakeRef<T3DTexture9>(this, store_, array);
}

TRef<TVolumeTexture> T3DRenderer9::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  DEVICE_OP(nullptr);
  // A single managed A8R8G8B8 level; any nonpositive side answers null.
  if (width <= 0 || height <= 0 || depth <= 0) return nullptr;
  IDirect3DVolumeTexture9* texture = nullptr;
  if (!Check(store_->Device->CreateVolumeTexture(UINT(width), UINT(height), UINT(depth), 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
    return nullptr;
  return MakeRef<TVolumeTexture9>(store_, texture);
}

TRef<T3DVertexList> T3DRenderer9::CreateVertexList(int32_t count, uint32_t flags, int32_t textureSets) {
  DEVICE_OP(nullptr);
  textureSets = std::clamp(textureSets, 0, 8);
  // Stride is 12 for the position, plus 4 for diffuse (bit 1), 4 for specular (bit 4), 12 for a
  // normal (bit 2) and 8 per texture set. Flags 1 with two sets give 12 + 4 + 16 = 32 bytes.
  int32_t stride = 12 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0) + ((flags & 2) ? 12 : 0) +
                   8 * textureSets;
  // The size is checked in 64 bits and capped at 1 GiB, so count * stride below cannot overflow.
  if (count <= 0 || int64_t(count) * stride > (int64_t{1} << 30)) return nullptr;
  DWORD fvf = D3DFVF_XYZ;
  if (flags & 1) fvf |= D3DFVF_DIFFUSE;
  if (flags & 4) fvf |= D3DFVF_SPECULAR;
  if (flags & 2) fvf |= D3DFVF_NORMAL;
  fvf |= DWORD(textureSets) << D3DFVF_TEXCOUNT_SHIFT;
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (!Check(store_->Device->CreateVertexBuffer(UINT(count * stride), 0, fvf, D3DPOOL_MANAGED,
                                                &buffer, nullptr)))
    return nullptr;
  return MakeRef<T3DVertexList9>(store_, buffer, count, flags, textureSets);
}

bool T3DRenderer9::CopyRects(T3DSurface* source, T3DSurface* destination, const TRect* sourceRects,
                             const TRect* destRects, int32_t count) {
  auto* from = dynamic_cast<T3DSurface9*>(source);
  auto* to = dynamic_cast<T3DSurface9*>(destination);
  KAV_ASSERT(from && to, "T3DRenderer9.CopyRects: not T3DSurface9");
  DEVICE_OP(false);
  // count rectangle pairs are copied unfiltered. The first failure stops the loop, and copies
  // already made stay.
  for (int32_t i = 0; i < count; ++i) {
    const RECT s{sourceRects[i].left, sourceRects[i].top, sourceRects[i].right, sourceRects[i].bottom};
    const RECT d{destRects[i].left, destRects[i].top, destRects[i].right, destRects[i].bottom};
    if (!Check(store_->Device->StretchRect(from->Surface(), &s, to->Surface(), &d, D3DTEXF_NONE)))
      return false;
  }
  return true;
}

bool T3DRenderer9::SetBlendMode(int32_t mode) {
  // The mode is only stored; DrawPrimitives applies it on every draw.
  BlendMode = mode;
  return true;
}

bool T3DRenderer9::SetTransform(int32_t kind, const float matrix[16]) {
  KAV_ASSERT(kind >= 0 && kind <= 2, "T3DRenderer9.SetTransform: bad kind");
  DEVICE_OP(false);
  // Kind 0 is world, 1 view and 2 projection. The matrix is copied into transforms_, and the
  // device is given that copy.
  static constexpr DWORD kStates[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
  std::memcpy(transforms_[kind].m, matrix, sizeof(float) * 16);
  return Check(store_->Device->SetTransform(kStates[kind], &transforms_[kind]));
}

bool T3DRenderer9::SetCulling(bool off) {
  DEVICE_OP(false);
  // Culling on means counter-clockwise triangles are dropped.
  return Check(store_->Device->SetRenderState(D3DRS_CULLMODE, off ? D3DCULL_NONE : D3DCULL_CCW));
}

void T3DRenderer9::GetTexelOffset(TFloatPoint& out) { out = TFloatPoint{0, 0}; }

TRef<T3DShader> T3DRenderer9::CreateShader(const void* code, bool vertex) {
  DEVICE_OP(nullptr);
  if (!code) return nullptr;
  // The code follows the 4-byte size field of the shader string.
  const char* text = static_cast<const char*>(code) + 4;
  IDirect3DPixelShader9* pixel = nullptr;
  IDirect3DVertexShader9* vertexShader = nullptr;
  // Only one of the two shader objects is made, so the wrapper holds either a pixel or a vertex
  // shader.
  const HRESULT result = vertex ? store_->Device->CreateVertexShader(text, &vertexShader)
                                : store_->Device->CreatePixelShader(text, &pixel);
  if (!Check(result)) return nullptr;
  return MakeRef<T3DShader9>(store_, pixel, vertexShader);
}

bool T3DRenderer9::SetShader(T3DShader* shader) {
  DEVICE_OP(false);
  IDirect3DDevice9* d = store_->Device;
  auto* s = dynamic_cast<T3DShader9*>(shader);
  // Null clears both shader slots. A pixel shader sets only the pixel slot, and any other shader
  // sets only the vertex slot.
  if (!s) {
    PixelShaderSet = false;
    return Check(d->SetVertexShader(nullptr)) && Check(d->SetPixelShader(nullptr));
  }
  if (s->Pixel()) {
    PixelShaderSet = true;
    return Check(d->SetPixelShader(s->Pixel()));
  }
  return Check(d->SetVertexShader(s->Vertex()));
}

bool T3DRenderer9::SetShaderConstants(int32_t startRegister, const float* values, int32_t count,
                                      bool vertex) {
  DEVICE_OP(false);
  // count is in registers of four floats each, starting at startRegister.
  return Check(vertex ? store_->Device->SetVertexShaderConstantF(UINT(startRegister), values, UINT(count))
                      : store_->Device->SetPixelShaderConstantF(UINT(startRegister), values, UINT(count)));
}

// ---- resources ------------------------------------------------------------------------------------

T3DTexture9::T3DTexture9(T3DRenderer9* renderer, TDevStore* store, IDirect3DTexture9* texture,
                         int32_t formatCode)
    : FormatCode(formatCode), Renderer(renderer), store_(store), texture_(texture) {
  // Every resource adds itself to its store's list, so losing the device reaches it through
  // TDevStore::Dispose.
  store_->AddObject(this);
}

T3DTexture9::T3DTexture9(T3DRenderer9* renderer, TDevStore* store, IDirect3DTileArray9* tileArray)
    : FormatCode(0), Renderer(renderer), store_(store), texture_(nullptr), tileArray_(tileArray) {
  store_->AddObject(this);
}

void T3DTexture9::Dispose() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  // The cached surfaces lose their owner, so their OwnerTexture answers null from now on.
  for (TRef<T3DSurface>& surface : surfaces_)
    if (surface) surface->Owner = nullptr;
  surfaces_.clear();
  if (store_) store_->RemoveObject(this);
  store_ = nullptr;
  ReleaseCom(texture_);
  ReleaseCom(tileArray_);
  Parent::Dispose();
}

void T3DTexture9::ForgetDevice() {
  store_ = nullptr;
  ReleaseCom(texture_);
  ReleaseCom(tileArray_);
}

// A texture wraps either a plain texture or a tile array, and this answers whichever is set.
IDirect3DBaseTexture9* T3DTexture9::Base() const {
  if (texture_) return texture_;
  return tileArray_;
}

int32_t T3DTexture9::GetLevelCount() {
  // A tile array counts as one level.
  if (tileArray_) return 1;
  return texture_ ? int32_t(texture_->GetLevelCount()) : 0;
}

void* T3DTexture9::LockLayer(int32_t layer, int32_t& pitch) {
  D3DLOCKED_RECT locked;
  // Only tile arrays have layers. A negative layer or a failed lock answers null and leaves pitch
  // as it was.
  if (!tileArray_ || layer < 0 || tileArray_->LockLayer(UINT(layer), &locked, nullptr, D3DLOCK_NOSYSLOCK) != D3D_OK)
    return nullptr;
  pitch = locked.Pitch;
  return locked.pBits;
}

void T3DTexture9::UnlockLayer(int32_t layer) {
  if (tileArray_ && layer >= 0) tileArray_->UnlockLayer(UINT(layer));
}

TRef<T3DSurface> T3DTexture9::GetSurface(int32_t level) {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  // Surfaces exist for plain textures only, so a tile array answers null.
  if (!texture_ || level < 0 || level >= GetLevelCount()) return nullptr;
  // Surfaces are made on first request and cached per level. Formats 1 and 2 get render-target
  // wrappers, which T3DSurface9::CopyToBitmap reads through a system-memory copy.
  if (surfaces_.size() <= size_t(level)) surfaces_.resize(size_t(level) + 1);
  if (!surfaces_[size_t(level)]) {
    IDirect3DSurface9* surface = nullptr;
    if (texture_->GetSurfaceLevel(UINT(level), &surface) != D3D_OK) return nullptr;
    if (FormatCode == 1 || FormatCode == 2)
      surfaces_[size_t(level)] = MakeRef<T3DSurfaceRT>(store_, surface, this);
    else
      surfaces_[size_t(level)] = MakeRef<T3DSurface9>(store_, surface, this);
  }
  return surfaces_[size_t(level)];
}

void T3DTexture9::PreLoad() {
  if (IDirect3DBaseTexture9* base = Base()) base->PreLoad();
}

TVolumeTexture9::TVolumeTexture9(TDevStore* store, IDirect3DVolumeTexture9* texture)
    : store_(store), texture_(texture) {
  store_->AddObject(this);
}

void TVolumeTexture9::Dispose() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (store_) store_->RemoveObject(this);
  store_ = nullptr;
  ReleaseCom(texture_);
  Parent::Dispose();
}

void TVolumeTexture9::ForgetDevice() {
  store_ = nullptr;
  ReleaseCom(texture_);
}

int32_t TVolumeTexture9::GetLevelCount() { return texture_ ? int32_t(texture_->GetLevelCount()) : 0; }

void* TVolumeTexture9::Lock(int32_t& rowPitch, int32_t& slicePitch) {
  // Only one lock at a time: a second Lock answers null until Unlock.
  if (!texture_ || locked_) return nullptr;
  D3DLOCKED_BOX box;
  if (texture_->LockBox(0, &box, nullptr, D3DLOCK_NOSYSLOCK) != D3D_OK) return nullptr;
  locked_ = true;
  rowPitch = box.RowPitch;
  slicePitch = box.SlicePitch;
  return box.pBits;
}

void TVolumeTexture9::Unlock() {
  KAV_ASSERT(locked_, "TVolumeTexture9.Unlock: not locked");
  locked_ = false;
  if (texture_) texture_->UnlockBox(0);
}

T3DSurface9::T3DSurface9(TDevStore* store, IDirect3DSurface9* surface, T3DTexture9* owner)
    : store_(store), surface_(surface) {
  Owner = owner;
  // A surface made without a store is kept on no list, so no device loss reaches it.
  if (store_) store_->AddObject(this);
}

T3DTexture9* T3DSurface9::OwnerTexture() const { return dynamic_cast<T3DTexture9*>(Owner); }

void T3DSurface9::Dispose() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (store_) store_->RemoveObject(this);
  store_ = nullptr;
  ReleaseCom(surface_);
  Parent::Dispose();
}

void T3DSurface9::ForgetDevice() {
  store_ = nullptr;
  ReleaseCom(surface_);
}

void T3DSurface9::GetSize(TSize& out) {
  out = TSize{0, 0};
  D3DSURFACE_DESC desc;
  if (surface_ && surface_->GetDesc(&desc) == D3D_OK) out = TSize{int32_t(desc.Width), int32_t(desc.Height)};
}

int32_t T3DSurface9::GetPixelFormat() {
  D3DSURFACE_DESC desc;
  if (!surface_ || surface_->GetDesc(&desc) != D3D_OK) return 0;
  // Answers bits per pixel: 32, 16, 15 or 8 by format.
  switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 32;
    case D3DFMT_R5G6B5: return 16;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 15;
    case D3DFMT_A8:
    case D3DFMT_L8: return 8;
    default: AssertionFailed("T3DSurface9.GetPixelFormat: unknown format", __FILE__, __LINE__);
  }
}

void* T3DSurface9::Lock(int32_t& pitch) {
  if (!surface_ || locked_) return nullptr;
  D3DLOCKED_RECT locked;
  if (surface_->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK) != D3D_OK) return nullptr;
  locked_ = true;
  pitch = locked.Pitch;
  return locked.pBits;
}

void T3DSurface9::Unlock() {
  KAV_ASSERT(surface_ && locked_, "T3DSurface9.Unlock: not locked");
  locked_ = false;
  surface_->UnlockRect();
}

bool T3DSurface9::CopyToBitmap(TBitmap* bitmap) {
  if (!surface_ || !bitmap || !store_ || !store_->Device) return false;
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  D3DSURFACE_DESC desc;
  if (surface_->GetDesc(&desc) != D3D_OK) return false;
  IDirect3DSurface9* readable = surface_;
  readable->AddRef();
  // A render-target surface is first copied into a system-memory surface, which can be locked. In
  // both branches readable holds exactly one reference, released at the end.
  if (desc.Usage & D3DUSAGE_RENDERTARGET) {
    IDirect3DSurface9* copy = nullptr;
    if (store_->Device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                    D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK ||
        store_->Device->GetRenderTargetData(surface_, copy) != D3D_OK) {
      ReleaseCom(copy);
      readable->Release();
      return false;
    }
    readable->Release();
    readable = copy;
  }
  D3DLOCKED_RECT locked;
  bool ok = readable->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK) == D3D_OK;
  if (ok) {
    // R5G6B5, L8 and A8 map directly. Any other 2-byte format is read as B5G5R5X1, and everything
    // else as A8R8G8B8.
    TCommonPixelFormat* format = desc.Format == D3DFMT_R5G6B5   ? PixelFormatB5G6R5()
                                 : desc.Format == D3DFMT_L8     ? PixelFormatY8()
                                 : desc.Format == D3DFMT_A8     ? PixelFormatA8()
                                 : D3D9BytesPerPixel(desc.Format) == 2 ? PixelFormatB5G5R5X1()
                                                                      : PixelFormatA8R8G8B8();
    TRef<TDirectBitmap> raw = MakeRef<TDirectBitmap>(int32_t(desc.Width), int32_t(desc.Height), format);
    // Only width times bytes per pixel is copied per row, because the locked pitch may be larger.
    const size_t rowBytes = size_t(desc.Width) * size_t(D3D9BytesPerPixel(desc.Format));
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(raw->Row(int32_t(y)), static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                  rowBytes);
    readable->UnlockRect();
    // Any bitmap that holds pixels takes the copy, converted to its own format on the way.
    if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) direct->CopyFrom(raw.get());
    else if (auto* system = dynamic_cast<TSysBitmap*>(bitmap)) ok = system->CopyFrom(raw.get());
    else ok = false;
  }
  readable->Release();
  return ok;
}

T3DVertexList9::T3DVertexList9(TDevStore* store, IDirect3DVertexBuffer9* buffer, int32_t count,
                               uint32_t flags, int32_t textureSets)
    : Capacity(count), store_(store), buffer_(buffer) {
  // The offsets follow the order diffuse, specular, normal, texture sets; an absent part keeps its
  // default offset, which Write checks against zero. Flags 5 with one set give diffuse at 12,
  // specular at 16, texture at 20 and stride 28.
  store_->AddObject(this);
  FVF = D3DFVF_XYZ;
  Stride = 12;
  if (flags & 1) {
    FVF |= D3DFVF_DIFFUSE;
    ColorOffset = Stride;
    Stride += 4;
  }
  if (flags & 4) {
    FVF |= D3DFVF_SPECULAR;
    SpecularOffset = Stride;
    Stride += 4;
  }
  if (flags & 2) {
    FVF |= D3DFVF_NORMAL;
    NormalOffset = Stride;
    Stride += 12;
  }
  TexCoordSets = textureSets;
  FVF |= DWORD(textureSets) << D3DFVF_TEXCOUNT_SHIFT;
  TexCoordOffset = Stride;
  Stride += 8 * textureSets;
}

void T3DVertexList9::Dispose() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (store_) store_->RemoveObject(this);
  store_ = nullptr;
  ReleaseCom(buffer_);
  Parent::Dispose();
}

void T3DVertexList9::ForgetDevice() {
  store_ = nullptr;
  ReleaseCom(buffer_);
}

void T3DVertexList9::SetPrimitive(int32_t primitive, int32_t count) {
  // A new primitive always starts at vertex 0.
  PrimitiveCode = primitive;
  StartVertex = 0;
  PrimitiveCount = count;
}

bool T3DVertexList9::Write(const void* vertices, int32_t first, int32_t count) {
  // The range is checked in 64 bits: with capacity 100, first 90 and count 20 end at 110 and are
  // refused.
  if (!buffer_ || !vertices || first < 0 || count < 0 || first + int64_t(count) > Capacity) return false;
  void* data = nullptr;
  if (buffer_->Lock(UINT(first * Stride), UINT(count * Stride), &data, 0) != D3D_OK) return false;
  const auto* records = static_cast<const TVertexRecord*>(vertices);
  // Each record is packed into the list's layout, and parts the list lacks are skipped.
  for (int32_t i = 0; i < count; ++i) {
    const TVertexRecord& v = records[i];
    uint8_t* out = static_cast<uint8_t*>(data) + size_t(i) * size_t(Stride);
    std::memcpy(out, &v.X, 12);
    if (ColorOffset >= 0) std::memcpy(out + ColorOffset, &v.Color, 4);
    if (SpecularOffset >= 0) std::memcpy(out + SpecularOffset, &v.Specular, 4);
    if (NormalOffset >= 0) std::memcpy(out + NormalOffset, v.Normal, 12);
    if (TexCoordSets > 0) std::memcpy(out + TexCoordOffset, v.UV, size_t(8 * TexCoordSets));
  }
  return buffer_->Unlock() == D3D_OK;
}

T3DShader9::T3DShader9(TDevStore* store, IDirect3DPixelShader9* pixel, IDirect3DVertexShader9* vertex)
    : store_(store), pixel_(pixel), vertex_(vertex) {
  store_->AddObject(this);
}

void T3DShader9::Dispose() {
  std::lock_guard<GraphicsLock> guard(DeviceLock());
  if (store_) store_->RemoveObject(this);
  store_ = nullptr;
  ReleaseCom(pixel_);
  ReleaseCom(vertex_);
  Parent::Dispose();
}

void T3DShader9::ForgetDevice() {
  store_ = nullptr;
  ReleaseCom(pixel_);
  ReleaseCom(vertex_);
}

// ---- TWinPanel ------------------------------------------------------------------------------------

TWinPanel::TWinPanel(TDrawDevice* owner)
    : Owner(owner),
      OwnerHandle(WindowOf(owner)),
      procedure_([this](HWND w, UINT m, WPARAM wp, LPARAM lp) { return WndProc(w, m, wp, lp); }) {
  // One static procedure serves the shared class. The real handling comes from the per-panel
  // procedure installed below.
  static FunctionProcedure classProcedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};
  WNDCLASSW cls{};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = &classProcedure;
  cls.lpszClassName = u"TWinPanel";
  WNDCLASSW existing;
  if (!GetClassInfoW(ProgramInstance(), cls.lpszClassName, &existing)) RegisterClassW(&cls);
  // The child panel starts at 1 x 1 and hidden, until Place shows it with SWP_SHOWWINDOW.
  handle_ = CreateWindowExW(0, u"TWinPanel", u"", WS_CHILD, 0, 0, 1, 1, OwnerHandle, nullptr,
                            ProgramInstance(), nullptr);
  // The window procedure is replaced with procedure_, which calls WndProc on this panel.
  if (handle_) SetWindowLongW(handle_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure_));
}

void TWinPanel::Dispose() {
  if (handle_ && IsWindow(handle_)) DestroyWindow(handle_);
  handle_ = nullptr;
  Parent::Dispose();
}

void TWinPanel::Place(const TRect& rect) {
  if (handle_) Place(handle_, rect);
}

// The static form needs only a handle, so SetWindowBounds can call it without the device lock.
void TWinPanel::Place(win::HWND panel, const TRect& rect) {
  // The device's client rectangle is in its window's client coordinates, where the panel sits.
  SetWindowPos(panel, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

HWND TWinPanel::InputWindow() const {
  // A TSysDeviceEx's InputWindow takes the input when it is set; otherwise the owner's window
  // does.
  if (auto* ex = dynamic_cast<TSysDeviceEx*>(Owner); ex && ex->InputWindow) return ex->InputWindow;
  return OwnerHandle;
}

LRESULT TWinPanel::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      // Paint requests are validated without drawing, so Windows stops sending WM_PAINT.
      NeedsErase = false;
      ValidateRect(window, nullptr);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // nothing of the layer paints: the device's frame shows
    case WM_SETCURSOR:
      return SendMessageW(InputWindow(), message, wParam, lParam);
    default:
      break;
  }
  // Mouse messages are passed on to the input window. Client coordinates are mapped from the panel
  // to it; for example, a panel at (100, 50) in the owner turns a click at (10, 10) into (110,
  // 60). Wheel messages go on unchanged.
  if (message >= WM_MOUSEMOVE && message <= 0x020E) {
    HWND input = InputWindow();
    if (input != OwnerHandle || message == WM_MOUSEWHEEL) {
      if (message != WM_MOUSEWHEEL) {  // the wheel carries screen coordinates already
        // The int16 casts keep negative coordinates: 0xFFF6 becomes -10. They are packed back
        // through uint16.
        POINT p{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
        ClientToScreen(window, &p);
        ScreenToClient(input, &p);
        lParam = LPARAM(uint32_t(uint16_t(p.x)) | (uint32_t(uint16_t(p.y)) << 16));
      }
      return SendMessageW(input, message, wParam, lParam);
    }
    POINT p{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
    ClientToScreen(window, &p);
    ScreenToClient(input, &p);
    return SendMessageW(input, message, wParam,
                        LPARAM(uint32_t(uint16_t(p.x)) | (uint32_t(uint16_t(p.y)) << 16)));
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
