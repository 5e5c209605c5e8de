/*
 * Runs the application side of 3D drawing: a shared engine, a screen that follows its draw device
 * and renderer, a vertex buffer that batches triangles, and textures and shaders that make their
 * device objects on demand. A frame goes BeginScene (which may remake the renderer through
 * FollowDevice and Initialise and takes the device lock), then drawing calls that add triangles to
 * VertexBuffer and flush them into DrawPrimitives, then EndScene, which lets the lock go before
 * Present. Every vertex buffer, texture and shader registers in the screen's ResourceList. A
 * device loss runs each one's handler, which drops its device object, and the object is made again
 * on next use. Calls that take an existing TRef of the renderer keep it alive when a loss takes it
 * out of Renderer_ during the call.
 */
#include "RoViz/3DBasics/Dev3DApp2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "RoViz/Graphics/SysBitmapStretch.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxLog.h"

namespace {

// Guards only the gEngine pointer. Making and freeing the engine run outside it.
std::mutex gEngineLock;  // held around no other lock
// Serialises making the engine. A second thread waits here and then finds the pointer on its
// second look.
std::mutex gEngineMakeLock;
T3DEngine* gEngine = nullptr;  // holds one reference

void Log(const std::u16string& text) { WriteToGlobalLog(text); }
// Each char becomes one UTF-16 code unit, so only ASCII text keeps its meaning.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::u16string Number(int64_t value) { return Wide(std::to_string(value)); }
std::u16string BoolText(bool value) { return value ? u"True" : u"False"; }
// Gives text such as "(0, 0, 800, 600)". The size check puts a separator before every value but
// the first.
std::u16string RectText(const TRect& r) {
  std::string text = "(";
  for (int32_t value : {r.left, r.top, r.right, r.bottom}) {
    if (text.size() > 1) text.append(", ");
    text.append(std::to_string(value));
  }
  text.push_back(')');
  return Wide(text);
}

// A zero or negative width or height counts as empty, so (0, 0, 0, 0) and a minimised window's
// rectangle are both empty.
bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Each extent is widened to 64 bits before the subtraction. Example: a (0, 0, 100, 100) and b (50,
// 80, 200, 300) give w 50 and h 20, so 1000. Disjoint or touching rectangles give 0.
int64_t IntersectionArea(const TRect& a, const TRect& b) {
  const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Only the Direct3D 9 texture carries the flag. For any other texture class the cast gives nil and
// the call does nothing.
void SetPremultiplied(T3DTexture* texture, bool premultiplied) {
  if (auto* t = dynamic_cast<T3DTexture9*>(texture)) t->Premultiplied = premultiplied;
}
// Tells the base texture it need not keep its host copy. This is used only for textures that are
// not render targets and whose owner did not ask to keep the copy.
void LetHostCopyGo(T3DTexture* texture) {
  if (auto* t = dynamic_cast<T3DTexture9*>(texture); t && t->Base()) t->Base()->SetHostCopyKept(false);
}
bool IsPremultiplied(T3DTexture* texture) {
  auto* t = dynamic_cast<T3DTexture9*>(texture);
  return t && t->Premultiplied;
}

// Scales each colour channel by alpha/255 and rounds to nearest through the +127. Example:
// 0x80FF0000 has a of 128, and red becomes (255 x 128 + 127) / 255 = 128, giving 0x80800000. Alpha
// itself is kept.
uint32_t Premultiply(uint32_t colour) {
  const uint32_t a = colour >> 24;
  auto channel = [&](int shift) { return ((((colour >> shift) & 0xFF) * a + 127) / 255) << shift; };
  return a << 24 | channel(16) | channel(8) | channel(0);
}

TVector3 Sub(const TPoint3D& a, const TPoint3D& b) { return Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
float Dot(const TVector3& a, const TVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A divisor within kProjectionMinDivisor of zero, of either sign, becomes +kProjectionMinDivisor.
// This keeps projections finite when a point lies at the camera's depth.
float SafeDivisor(float d) { return std::fabs(d) <= kProjectionMinDivisor ? kProjectionMinDivisor : d; }

// A frame holds the graphics lock on its thread from BeginScene to EndScene. The context then
// stays current for the whole frame: each outermost unlock releases it, and with it the GL
// driver finishes the drawing queued so far, which per draw costs many times the draw itself.
// The screens whose frame this thread holds, one lock level each.
thread_local std::vector<const T3DScreen*> tFramesHeld;

// Takes at most one lock level per screen per thread. A second BeginScene of the same screen
// without an EndScene takes no further level, so one EndFrameHold balances it.
void HoldFrame(const T3DScreen* screen) {
  if (std::find(tFramesHeld.begin(), tFramesHeld.end(), screen) != tFramesHeld.end()) return;
  DeviceLock().lock();
  tFramesHeld.push_back(screen);
}

// Does nothing when this thread holds no frame of the screen. EndScene and Dispose can therefore
// call it whatever state the frame is in.
void EndFrameHold(const T3DScreen* screen) {
  const auto it = std::find(tFramesHeld.begin(), tFramesHeld.end(), screen);
  if (it == tFramesHeld.end()) return;
  tFramesHeld.erase(it);
  DeviceLock().unlock();
}

}  // namespace

// ---- the engine ---------------------------------------------------------------------------------

T3DEngine* Get3DEngine() {
  {
    // Fast path: once the engine exists, callers only take the pointer lock.
    std::lock_guard<std::mutex> guard(gEngineLock);
    if (gEngine) return gEngine;
  }
  // Made under a lock of its own: making the engine takes the graphics lock, which a drawing
  // thread holds while it asks for the engine.
  std::lock_guard<std::mutex> making(gEngineMakeLock);
  {
    // Another thread may have made the engine while this one waited for gEngineMakeLock.
    std::lock_guard<std::mutex> guard(gEngineLock);
    if (gEngine) return gEngine;
  }
  T3DEngineFactory factory = Get3DEngineFactory();
  // detach hands the factory's reference to gEngine. A missing factory, or one that gives nil,
  // leaves gEngine nil, so the next call tries again.
  T3DEngine* made = factory ? factory().detach() : nullptr;
  std::lock_guard<std::mutex> guard(gEngineLock);
  gEngine = made;
  return gEngine;
}

void Free3DEngine() {
  T3DEngine* engine;
  {
    std::lock_guard<std::mutex> guard(gEngineLock);
    // Taken out under the lock and freed outside it, so gEngineLock is held around no other work.
    // A later Get3DEngine makes a new engine.
    engine = std::exchange(gEngine, nullptr);
  }
  if (engine) engine->Free();
}

// ---- TDeviceKilledMessenger ---------------------------------------------------------------------

void TDeviceKilledMessenger::Dispose() {
  // When the draw device's list lets the messenger go, the screen forgets both the device and the
  // messenger. It then never detaches from, or draws to, a device that no longer holds it.
  if (Screen) {
    Screen->DrawDevice = nullptr;
    Screen->Messenger = nullptr;
    Screen = nullptr;
  }
  Parent::Dispose();
}

// ---- TShader ------------------------------------------------------------------------------------

TShader::TShader(T3DScreen* screen, std::string code, bool vertex)
    : Screen(screen), Code(std::move(code)), Kind(vertex ? 1 : 0) {
  KAV_ASSERT(screen, "TShader: Screen=nil");
  // Registration lets the screen release the shader's device object on device changes and cut its
  // Screen link when the screen goes.
  screen->Resources()->Add(this);
}

T3DShader* TShader::Make() {
  // Returns the existing device shader, or nil while the screen has no ready renderer. BeginScene
  // calls this for every shader whenever ShadersReady is 0.
  if (DeviceShader || !Screen || !Screen->IsReady()) return DeviceShader.get();
  // The device takes the code after its 4-byte size field.
  std::string buffer(4, '\0');
  const uint32_t size = uint32_t(Code.size());
  std::memcpy(buffer.data(), &size, 4);
  buffer += Code;
  DeviceShader = Screen->Renderer()->CreateShader(buffer.c_str(), Kind != 0);
  if (DeviceShader) {
    DeviceShader->Owner = this;
    // The loss handler only drops DeviceShader, so the next Make after a new renderer builds it
    // again.
    DeviceShader->DeviceLost = TDeviceLostHandler::From(&DeviceLostHandler, this);
  }
  return DeviceShader.get();
}

void TShader::Release() { DeviceShader.reset(); }

void TShader::DeviceLostHandler(void* self, TRefObject*) { static_cast<TShader*>(self)->Release(); }

void TShader::Dispose() {
  // Release comes before unregistering. Screen is already nil when the screen was disposed first.
  Release();
  if (Screen) Screen->Resources()->Remove(this);
  Screen = nullptr;
  Parent::Dispose();
}

// ---- T3DScreen ----------------------------------------------------------------------------------

T3DScreen::T3DScreen() : TargetStack(MakeRef<TList>()), ResourceList(MakeRef<TList>()) {
  VertexBuffer = MakeRef<TVertexBuffer>(this);
}

void T3DScreen::Dispose() {
  // Releases the lock of a frame that BeginScene opened on this thread without an EndScene.
  EndFrameHold(this);  // a frame left open on this thread
  if (Messenger) {
    TDeviceKilledMessenger* messenger = std::exchange(Messenger, nullptr);
    // Screen is cleared before Detach, so the messenger's Dispose, if the detach frees it, leaves
    // this screen alone.
    messenger->Screen = nullptr;
    if (DrawDevice) DrawDevice->Detach(messenger);
  }
  DrawDevice = nullptr;
  // OnRendererReleased is cleared first so that ReleaseRenderer below calls back into no owner
  // during disposal.
  OnRendererReleased = {};
  ReleaseRenderer();
  lostRenderer_.reset();
  // Resources outlive the screen as plain data.
  for (int32_t i = 0; i < ResourceList->Count(); ++i) {
    TRefObject* item = ResourceList->Get(i);
    if (auto* b = dynamic_cast<TVertexBuffer*>(item)) b->Screen = nullptr;
    else if (auto* t = dynamic_cast<TCustomTexture*>(item)) t->Screen = nullptr;
    else if (auto* c = dynamic_cast<TCustomColoringTexture*>(item)) c->Screen = nullptr;
    else if (auto* s = dynamic_cast<TShader*>(item)) s->Screen = nullptr;
  }
  ResourceList->Clear();
  VertexBuffer.reset();
  TargetStack->FreeItems();
  Parent::Dispose();
}

// A full-screen device's bounds snap to the monitor they overlap most. When no monitor overlaps,
// best stays 0 and the bounds are kept. A windowed device keeps its bounds.
void T3DScreen::DeviceOutputRect(TDrawDevice* device, TRect& out) {
  device->GetBoundsRect(out);
  if (!device->FullScreen()) return;
  TScreen* screen = GetScreen();
  int64_t best = 0;
  for (int32_t i = 0; i < screen->MonitorCount(); ++i) {
    TRect monitor;
    screen->GetMonitor(i)->GetBounds(monitor);
    const int64_t area = IntersectionArea(monitor, out);
    if (area > best) {  // strictly larger: the first monitor wins a tie
      best = area;
      out = monitor;
    }
  }
}

// Moves the screen to a draw device, or to a new rectangle or mode of the current one, and makes a
// new renderer. An empty rectangle, or a call that changes nothing, returns at once.
void T3DScreen::SetDevice(TDrawDevice* device) {
  KAV_ASSERT(device, "DrawDevice=nil");
  TRect rect;
  DeviceOutputRect(device, rect);
  const uint8_t monitor = device->FullScreen() ? 1 : 0;
  if (IsEmpty(rect) || (device == DrawDevice && monitor == MonitorMode && rect == OutputRect)) return;
  const bool deviceChanged = device != DrawDevice;
  if (deviceChanged) {
    // This screen holds one reference across the move: a new messenger's own reference, or an
    // added one. After the detach and attach, Free drops it.
    if (!Messenger) Messenger = MakeRef<TDeviceKilledMessenger>(this).detach();
    else Messenger->_AddRef();
    if (DrawDevice) DrawDevice->Detach(Messenger);
    device->Attach(Messenger);
    Messenger->Free();  // the device's list keeps it
  }
  // Device objects are dropped when the device or mode changes, and always while in monitor mode.
  // There every rectangle change makes a new exclusive device.
  if (deviceChanged || monitor != MonitorMode || MonitorMode) ReleaseDeviceResources();
  OutputRect = rect;
  DrawDevice = device;
  MonitorMode = monitor;
  // FollowDevice compares this stamp with the device's to notice changes made through the device.
  ChangeStamp = device->ChangeStamp;
  Initialise();
}

void T3DScreen::ReleaseRenderer() {
  if (Renderer_) {
    // The handler is cleared first, so a renderer still held elsewhere (a caller's TRef,
    // lostRenderer_) never calls back into this screen.
    Renderer_->DeviceLost = {};
    Renderer_.reset();
  }
  // ShadersReady of 0 makes the next ready BeginScene remake every shader. The target stack's
  // bottom entry names the released renderer's surface.
  ShadersReady = 0;
  TargetStack->FreeItems();
  if (OnRendererReleased) OnRendererReleased(this);
}

void T3DScreen::RendererLostHandler(void* self, TRefObject* object) {
  auto* screen = static_cast<T3DScreen*>(self);
  // Only a loss of the current renderer counts. A renderer already replaced is ignored.
  if (object != screen->Renderer_.get()) return;
  // The renderer is inside one of its own calls: it is freed at the next safe point.
  screen->lostRenderer_ = std::move(screen->Renderer_);
  screen->ReleaseRenderer();
}

// The old renderer always goes first, so every early return leaves the screen with no renderer,
// and IsReady false, until a later FollowDevice tries again.
void T3DScreen::Initialise() {
  ReleaseRenderer();
  if (!DrawDevice) {
    Log(u"No window to draw");
    return;
  }
  T3DEngine* engine = Get3DEngine();
  if (!engine || !engine->CheckDevice()) {
    Log(u"Can't init");
    return;
  }
  Adapter = engine->GetAdapterForRect(OutputRect);
  T3DAdapterInfo info;
  if (!engine->GetAdapterInfo(Adapter, info)) {
    Log(u"Can't GetDisplayMode");
    return;
  }
  T3DRenderSettings settings;
  settings.Adapter = Adapter;
  settings.Exclusive = MonitorMode;
  // Only exclusive mode gives a size, the whole monitor. Windowed settings keep 0, which stands
  // for the adapter's mode.
  if (MonitorMode) {
    settings.Width = info.MonitorRect.right - info.MonitorRect.left;
    settings.Height = info.MonitorRect.bottom - info.MonitorRect.top;
  }
  // The renderer may still be pending (State 1) when it was asked for off the application thread.
  // IsReady stays false until its state becomes 0.
  Renderer_ = engine->CreateRenderer(DrawDevice, &settings);
  if (Renderer_) {
    Renderer_->Owner = this;
    Renderer_->DeviceLost = TDeviceLostHandler::From(&RendererLostHandler, this);
  }
}

// Tries to follow a window move or resize without a new renderer. It fails when the screen is not
// ready, when the rectangle lies on another adapter, or when the back buffer cannot be resized.
bool T3DScreen::FollowWindowRect(const TRect& rect) {
  T3DEngine* engine = Get3DEngine();
  if (!IsReady() || !engine || engine->GetAdapterForRect(rect) != Adapter) return false;
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Example: a window going from 800 x 600 to 1024 x 768 on the same adapter resizes the back
  // buffer, while a pure move needs no resize.
  if ((w != OutputWidth() || h != OutputHeight()) && !Renderer_->ResizeBackBuffer(w, h)) return false;
  OutputRect = rect;
  // The bottom target named the old back buffer: the frame puts the new one there.
  TargetStack->FreeItems();
  return true;
}

void T3DScreen::ReleaseDeviceResources() {
  for (int32_t i = 0; i < ResourceList->Count(); ++i) {
    TRefObject* item = ResourceList->Get(i);
    if (auto* b = dynamic_cast<TVertexBuffer*>(item)) {
      b->Flush();
      b->DeviceList.reset();
      b->ListTextureSets = 0;
    } else if (auto* t = dynamic_cast<TCustomTexture*>(item)) {
      t->Release();
    } else if (auto* c = dynamic_cast<TCustomColoringTexture*>(item)) {
      c->Release();
    } else if (auto* s = dynamic_cast<TShader*>(item)) {
      s->Release();
    }
  }
}

// A renderer that is pending (1) or lost (2) is not ready. Every drawing call checks this before
// touching the renderer.
bool T3DScreen::IsReady() const { return Renderer_ && Renderer_->State.load() == 0; }

void T3DScreen::FollowDevice() {
  // A renderer parked by RendererLostHandler is freed here, before any new one is made.
  lostRenderer_.reset();
  if (!DrawDevice) return;
  TRect rect;
  DeviceOutputRect(DrawDevice, rect);
  const uint8_t monitor = DrawDevice->FullScreen() ? 1 : 0;
  const bool rectChanged = !IsEmpty(rect) && rect != OutputRect;
  // Nothing is done when the renderer exists and neither the rectangle, the device's stamp nor the
  // monitor mode changed. An empty rectangle alone does not count as a change.
  if (!Renderer_ || rectChanged || DrawDevice->ChangeStamp != ChangeStamp || monitor != MonitorMode) {
    Log(u"T3DScreen.BeginScene, R= " + RectText(rect));
    // Only a windowed renderer whose rectangle alone changed tries the light path. Any other
    // change, or a failed resize, makes a new renderer.
    const bool resized = Renderer_ && rectChanged && DrawDevice->ChangeStamp == ChangeStamp && !monitor && !MonitorMode;
    if (!resized || !FollowWindowRect(rect)) {
      if (MonitorMode || monitor) ReleaseDeviceResources();
      if (!IsEmpty(rect)) OutputRect = rect;  // an empty (minimised) window keeps the last size
      MonitorMode = monitor;
      ChangeStamp = DrawDevice->ChangeStamp;
      Initialise();
    }
  }
}

void T3DScreen::BeginScene() {
  // FollowsDeviceInScene makes every frame check the device. Otherwise only a screen without a
  // renderer tries to get one here.
  if (FollowsDeviceInScene || !Renderer_) FollowDevice();
  lostRenderer_.reset();
  // Shaders are made once per renderer, at the first frame that finds it ready.
  if (IsReady() && !ShadersReady) {
    for (int32_t i = 0; i < ResourceList->Count(); ++i)
      if (auto* shader = dynamic_cast<TShader*>(ResourceList->Get(i))) shader->Make();
    ShadersReady = 1;
  }
  if (!IsReady()) return;
  // The lock is taken before the first renderer call and stays held until EndScene, or Dispose,
  // releases it.
  HoldFrame(this);
  // Any call may find the device lost, which releases the renderer: each step checks again.
  const TRef<T3DRenderer> renderer = Renderer_;
  const int32_t w = OutputWidth(), h = OutputHeight();
  // The parameter is named off, so true turns culling off.
  renderer->SetCulling(true);
  // Asks for room for 32 triangles with 2 coordinate sets. A list already that large is kept at
  // its full size.
  VertexBuffer->Reset(32, 2);
  // A zero size gives zero rather than dividing, so ScreenToDevice stays finite.
  InvWidth = w > 0 ? 1.0 / w : 0;
  InvHeight = h > 0 ? 1.0 / h : 0;
  // The bottom entry of the target stack is the renderer's current target at origin (0, 0). The
  // camera and viewport are reset only when that entry is made.
  if (IsReady() && TargetStack->Count() == 0) {
    TargetStack->Add(MakeRef<TRenderTargetWrapper>(0, 0, TRef<T3DSurface>::Share(renderer->GetRenderTarget())).detach());
    SetCamera(0, 0, CameraScaleX, CameraScaleY, w, h);
    SetViewport(TRect{0, 0, w, h}, 0, 1);
  }
  DrawArea = TRect{0, 0, w, h};
  if (IsReady()) renderer->BeginScene();
}

void T3DScreen::EndScene(bool present) {
  if (!IsReady()) {
    // A frame that found no ready renderer still lets its lock go.
    EndFrameHold(this);
    return;
  }
  const TRef<T3DRenderer> renderer = Renderer_;
  renderer->EndScene();
  EndFrameHold(this);  // the present paces itself: never with the lock held
  if (!present || !IsReady()) return;
  const int32_t w = OutputWidth(), h = OutputHeight();
  // Example: Origin (10, 20) with an 800 x 600 output presents source (10, 20, 810, 620) into (0,
  // 0, 800, 600).
  const TRect source{OriginX, OriginY, OriginX + w, OriginY + h};
  const TRect dest{0, 0, w, h};
  renderer->Present(&source, &dest, 1);
}

void T3DScreen::Clear(uint32_t colour, bool withDepth) {
  if (IsReady()) Renderer_->Clear(nullptr, 0, colour, 1.0f, withDepth ? 3 : 1);
}

void T3DScreen::SetViewport(const TRect& rect, float minZ, float maxZ) {
  // The values are kept even without a ready renderer, so SaveViewState and RestoreViewState work
  // either way.
  Viewport = rect;
  MinZ = minZ;
  MaxZ = maxZ;
  if (IsReady()) Renderer_->SetViewport(rect, minZ, maxZ);
}

void T3DScreen::SetViewportChecked(const TRect& rect, float minZ, float maxZ) {
  // An empty rectangle leaves the viewport as it was.
  if (!IsEmpty(rect)) SetViewport(rect, minZ, maxZ);
}

void T3DScreen::SaveViewState(T3DViewState& out) const {
  out = T3DViewState{Viewport, MinZ, MaxZ, DrawArea, ClipRect, InvWidth, InvHeight};
}

void T3DScreen::RestoreViewState(const T3DViewState& state) {
  DrawArea = state.DrawArea;
  ClipRect = state.ClipRect;
  InvWidth = state.InvWidth;
  InvHeight = state.InvHeight;
  SetViewport(state.Viewport, state.MinZ, state.MaxZ);
}

void T3DScreen::GetBackBufferRect(TRect& out) const {
  out = TRect{OriginX, OriginY, OriginX + OutputWidth(), OriginY + OutputHeight()};
}

void T3DScreen::GetClipRect(TRect& out) const {
  // An empty clip rectangle stands for the whole output.
  out = IsEmpty(ClipRect) ? TRect{0, 0, OutputWidth(), OutputHeight()} : ClipRect;
}

// Maps DrawArea onto device space, -1 to 1 across and 1 to -1 down, and scales z by InvHeight.
// Example: with DrawArea (0, 0, 800, 600), point (400, 0, 300) gives (0, 1, 0.5).
TPoint3D T3DScreen::ScreenToDevice(const TPoint3D& p) const {
  if (IsEmpty(DrawArea)) return p;
  return Point3D(float((p.x - DrawArea.left) * 2 * InvWidth - 1),
                 float(1 - (p.y - DrawArea.top) * 2 * InvHeight), float(p.z * InvHeight));
}

bool T3DScreen::IsBackFacing(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c,
                             const TVector3& view) {
  // The triangle's normal (b - a) x (c - a) points away from the view vector when their dot
  // product is negative.
  return Dot(Vector3Cross(Sub(b, a), Sub(c, a)), view) < 0;
}

// Moves p along the line from the camera to where that line meets z 0. Example: camera z -600, p z
// 100 and p.x 50 right of the camera give d -700, so x moves 50 x 100 / -700, about 7.1, toward
// the camera.
TPoint3D T3DScreen::ProjectToScreenPlane(const TPoint3D& p, const TPoint3D& camera) {
  KAV_ASSERT(camera.z != 0, "  Camera.Z = 0  ");
  const float d = SafeDivisor(camera.z - p.z);
  return Point3D(p.x + (p.x - camera.x) * p.z / d, p.y + (p.y - camera.y) * p.z / d, 0);
}

TPoint3D T3DScreen::UnprojectToObjectPlane(const TFloatPoint& point, const TPoint3D& camera,
                                           const TPoint3D& origin, const TVector3& edge1,
                                           const TVector3& edge2) {
  // Casts the ray from the camera through the point on plane z 0 (t of 1 reaches that plane), then
  // finds where it meets the plane through origin spanned by the two edges.
  KAV_ASSERT(camera.z != 0, "  Camera.Z = 0  ");
  const TVector3 normal = Vector3Cross(edge1, edge2);
  const TVector3 ray = Vector3(point.x - camera.x, point.y - camera.y, -camera.z);
  const float t = Dot(normal, Sub(origin, camera)) / SafeDivisor(Dot(normal, ray));
  return Point3D(camera.x + ray.x * t, camera.y + ray.y * t, camera.z + ray.z * t);
}

void T3DScreen::SetCamera(float offsetX, float offsetY, float scaleX, float scaleY, int32_t width,
                          int32_t height) {
  // The matrices go to the renderer only when scales and sizes are positive and a renderer exists.
  // The camera values below are stored in every case.
  if (scaleX > 0 && scaleY > 0 && width > 0 && height > 0 && Renderer_) {
    // Vertices already batched belong to the camera they were placed for.
    if (VertexBuffer) VertexBuffer->Flush();
    const TRef<T3DRenderer> renderer = Renderer_;
    TFloatPoint texel;
    renderer->GetTexelOffset(texel);
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The world matrix only moves everything by the renderer's texel offset, turned into device
    // units for the output size.
    world[12] = -2 * texel.x / float(width);
    world[13] = 2 * texel.y / float(height);
    // The viewport already moves the picture by the target's origin: the view moves it by the
    // rest of the offset, in drawing units (before the scales), so the eye stays over the
    // centre of what the camera shows.
    const TFloatPoint shift = CameraShift(offsetX, offsetY, scaleX, scaleY);
    // The view matrix pushes the scene one unit along z and moves it by the camera shift in device
    // units.
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1};
    view[12] = -2 * shift.x / float(width);
    view[13] = 2 * shift.y / float(height);
    // q maps view depths kCameraNear to kCameraFar onto 0 to 1. The 1 in the third row makes w the
    // view depth, so the divide is perspective.
    const float q = kCameraFar / (kCameraFar - kCameraNear);
    const float projection[16] = {1 / scaleX, 0, 0, 0,
                                  0, 1 / scaleY, 0, 0,
                                  1 / scaleX - 1, 1 - 1 / scaleY, q, 1,
                                  0, 0, -q * kCameraNear, 0};
    renderer->SetTransform(0, world);
    renderer->SetTransform(1, view);
    renderer->SetTransform(2, projection);
  }
  CameraOffsetX = offsetX;
  CameraOffsetY = offsetY;
  CameraScaleX = scaleX;
  CameraScaleY = scaleY;
  CameraNear = kCameraNear;
  CameraFar = kCameraFar;
}

// The offset counts from the origin of the target on top of the stack and is then scaled. Example:
// offset 100, target origin 40 and scale 2 give 120.
TFloatPoint T3DScreen::CameraShift(float offsetX, float offsetY, float scaleX, float scaleY) const {
  int32_t x = 0, y = 0;
  if (TargetStack && TargetStack->Count() > 0)
    if (auto* top = dynamic_cast<TRenderTargetWrapper*>(TargetStack->Last())) x = top->OriginX, y = top->OriginY;
  return TFloatPoint{(offsetX - float(x)) * scaleX, (offsetY - float(y)) * scaleY};
}

TPoint3D T3DScreen::CameraEye() const {
  const float w = float(OutputWidth()), h = float(OutputHeight());
  const TFloatPoint shift = CameraShift(CameraOffsetX, CameraOffsetY, CameraScaleX, CameraScaleY);
  // The eye stands over the centre of the camera's view, one output height in front of plane z 0.
  return Point3D(w / 2 + shift.x, h / 2 + shift.y, -h);
}

void T3DScreen::FillQuad(const TPoint3D points[4], const uint32_t colours[4]) {
  // No textures, so the batch draws untextured. Points 0 and 3 are opposite corners, and the two
  // triangles share edge 1-2.
  VertexBuffer->BeginBatch(nullptr, 0, 0);
  VertexBuffer->AddTriangle(points[0], points[1], points[2], nullptr, nullptr, nullptr, colours[0],
                            colours[1], colours[2], 0);
  VertexBuffer->AddTriangle(points[2], points[1], points[3], nullptr, nullptr, nullptr, colours[2],
                            colours[1], colours[3], 0);
  VertexBuffer->Flush();
}

void T3DScreen::DrawTexturedQuad(TCustomTexture* const* textures, int32_t stageCount,
                                 const TPoint3D& origin, const TFloatPoint& sourceOrigin,
                                 const TVector3& xAxis, const TVector3& yAxis,
                                 const TFloatRect* sourceRects, uint32_t colour1, uint32_t colour2,
                                 uint32_t colour3, uint32_t colour4) {
  // Limited to 7 stages by the tex array's eight entries and AddTriangle's own check.
  KAV_ASSERT(stageCount >= 1 && stageCount < 8, "T3DScreen.DrawTexturedQuad: stage count");
  const TFloatRect& r = sourceRects[0];
  auto corner = [&](float u, float v) {
    return Point3DAddVector(origin, Vector3Combine(xAxis, u - sourceOrigin.x, yAxis, v - sourceOrigin.y));
  };
  // Corners are placed from the first stage's source rectangle. Every stage's own rectangle gives
  // only its texture coordinates.
  const TPoint3D bl = corner(r.left, r.bottom), tl = corner(r.left, r.top),
                 br = corner(r.right, r.bottom), tr = corner(r.right, r.top);
  VertexBuffer->BeginBatch(textures, stageCount, stageCount);
  // Modulation is forced for this batch and switched off again after its flush.
  VertexBuffer->ColourModulation = 1;
  TFloatPoint tex[4][8];
  for (int32_t s = 0; s < stageCount; ++s) {
    const TFloatRect& sr = sourceRects[s];
    tex[0][s] = FloatPoint(sr.left, sr.bottom);
    tex[1][s] = FloatPoint(sr.left, sr.top);
    tex[2][s] = FloatPoint(sr.right, sr.bottom);
    tex[3][s] = FloatPoint(sr.right, sr.top);
  }
  VertexBuffer->AddTriangle(bl, tl, br, tex[0], tex[1], tex[2], colour1, colour2, colour3, stageCount);
  VertexBuffer->AddTriangle(br, tl, tr, tex[2], tex[1], tex[3], colour3, colour2, colour4, stageCount);
  VertexBuffer->Flush();
  VertexBuffer->ColourModulation = 0;
}

void T3DScreen::DrawTexture(TCustomTexture* texture, const TPoint3D& origin,
                            const TFloatPoint& sourceOrigin, const TVector3& xAxis,
                            const TVector3& yAxis, const TFloatRect& sourceRect) {
  KAV_ASSERT(texture, "T3DScreen.DrawTexture: Texture=nil");
  if (texture->Opacity == 0) return;
  // Opacity goes into alpha over white. Example: opacity 128 gives 0x80FFFFFF at every corner, and
  // opacity 0 draws nothing.
  const uint32_t colour = uint32_t(texture->Opacity) << 24 | 0xFFFFFF;
  DrawTexturedQuad(&texture, 1, origin, sourceOrigin, xAxis, yAxis, &sourceRect, colour, colour,
                   colour, colour);
}

// Fills a 4 x 4 grid of points, row by row: 5, 6, 9 and 10 are the rectangle's corners, and the
// rest lie outside its edges in the quad's plane, about one camera unit out on screen. It also
// gives each point's texture position.
void T3DScreen::BuildEdgeOutline(const TPoint3D& origin, const TFloatPoint& sourceOrigin,
                                 const TVector3& xAxis, const TVector3& yAxis,
                                 const TFloatRect& r, uint32_t edgeFlags, TEdgeOutline& out) const {
  const TPoint3D camera = CameraEye();
  TFrame3D frame;
  Frame3DInit(frame, origin, xAxis, yAxis, Vector3Normalize(Vector3Cross(xAxis, yAxis)));
  auto corner = [&](float u, float v) {
    return Point3DAddVector(origin, Vector3Combine(xAxis, u - sourceOrigin.x, yAxis, v - sourceOrigin.y));
  };
  TPoint3D* p = out.Points;
  p[5] = corner(r.left, r.top);
  p[6] = corner(r.right, r.top);
  p[9] = corner(r.left, r.bottom);
  p[10] = corner(r.right, r.bottom);
  auto toCamera = [&](const TPoint3D& point) {
    const TPoint3D s = ProjectToScreenPlane(point, camera);
    return Vector2(s.x / CameraScaleX - CameraOffsetX, s.y / CameraScaleY - CameraOffsetY);
  };
  // The corners are taken to camera units, so the outline width is measured on screen whatever the
  // quad's depth or tilt.
  const TVector2 q5 = toCamera(p[5]), q6 = toCamera(p[6]), q9 = toCamera(p[9]), q10 = toCamera(p[10]);
  auto minus = [](const TVector2& a, const TVector2& b) { return Vector2(a.x - b.x, a.y - b.y); };
  const TVector2 left = minus(q5, q9), top = minus(q6, q5), right = minus(q10, q6), bottom = minus(q9, q10);
  auto degenerate = [](const TVector2& a, const TVector2& b) {
    const float la = Vector2Dot(a, a), lb = Vector2Dot(b, b);
    if (la <= 0.01f || lb <= 0.01f) return true;
    return Vector2Dot(a, b) / std::sqrt(la * lb) > 0.9f;
  };
  // When any two neighbouring edges are shorter than 0.1 on screen, or point nearly the same way
  // (cosine above 0.9), the outline is dropped and only the rectangle remains.
  if (degenerate(left, top) || degenerate(right, top) || degenerate(left, bottom) ||
      degenerate(right, bottom))
    edgeFlags = 0;
  // A quad seen from behind appears mirrored on screen, so it takes the other perpendicular to
  // keep each offset outward.
  const bool away = IsBackFacing(p[5], p[6], p[9], Sub(camera, p[5]));
  auto offset = [&](const TVector2& e, uint32_t flag) {
    if (!(edgeFlags & flag)) return TVector2{};
    return Vector2NormalizeMax(away ? Vector2PerpCW(e) : Vector2PerpCCW(e));
  };
  const TVector2 oLeft = offset(left, kEdgeLeft), oTop = offset(top, kEdgeTop),
                 oRight = offset(right, kEdgeRight), oBottom = offset(bottom, kEdgeBottom);
  // An outer point back on the plane; a zero offset keeps the corner itself.
  auto outer = [&](const TVector2& q, const TPoint3D& cornerPoint, const TVector2& o) {
    if (o.x == 0 && o.y == 0) return cornerPoint;
    const TFloatPoint s = FloatPoint((q.x + o.x + CameraOffsetX) * CameraScaleX,
                                     (q.y + o.y + CameraOffsetY) * CameraScaleY);
    return UnprojectToObjectPlane(s, camera, origin, xAxis, yAxis);
  };
  // Each outer point sits beside its corner along the offset of the edge it borders. Edges without
  // a flag leave their points on the corner.
  p[1] = outer(q5, p[5], oTop);
  p[2] = outer(q6, p[6], oTop);
  p[4] = outer(q5, p[5], oLeft);
  p[7] = outer(q6, p[6], oRight);
  p[8] = outer(q9, p[9], oLeft);
  p[11] = outer(q10, p[10], oRight);
  p[13] = outer(q9, p[9], oBottom);
  p[14] = outer(q10, p[10], oBottom);
  auto complete = [](const TPoint3D& a, const TPoint3D& b, const TPoint3D& c) {
    return Point3D(a.x + b.x - c.x, a.y + b.y - c.y, a.z + b.z - c.z);
  };
  // Each outer corner completes the parallelogram of its two edge points and the inner corner.
  p[0] = complete(p[1], p[4], p[5]);
  p[3] = complete(p[2], p[7], p[6]);
  p[12] = complete(p[13], p[8], p[9]);
  p[15] = complete(p[14], p[11], p[10]);
  for (int i = 0; i < 16; ++i) {
    const TVector3 c = Frame3DCoords(frame, p[i]);
    out.TexPos[i] = FloatPoint(c.x + sourceOrigin.x, c.y + sourceOrigin.y);
  }
  // The corners keep their rectangle positions exactly.
  out.TexPos[5] = FloatPoint(r.left, r.top);
  out.TexPos[6] = FloatPoint(r.right, r.top);
  out.TexPos[9] = FloatPoint(r.left, r.bottom);
  out.TexPos[10] = FloatPoint(r.right, r.bottom);
}

void T3DScreen::DrawOutlinedQuad(TCustomTexture* const* textures, int32_t stageCount,
                                 const TEdgeOutline& outline, uint32_t topLeft, uint32_t topRight,
                                 uint32_t bottomLeft, uint32_t bottomRight, uint32_t edgeFlags) {
  KAV_ASSERT(stageCount == 0 || stageCount == 1 || stageCount == 3,
             "T3DScreen.DrawOutlinedQuad: stage count must be 0, 1 or 3");
  // Stages 1 and 2 sample at half the stage 0 coordinates.
  TFloatPoint tex[16][3];
  uint32_t colours[16];
  for (int k = 0; k < 16; ++k) {
    tex[k][0] = outline.TexPos[k];
    tex[k][1] = tex[k][2] = FloatPoint(outline.TexPos[k].x / 2, outline.TexPos[k].y / 2);
    // Each point takes the colour of the rectangle corner whose quarter of the grid it lies in.
    // Points 0 to 7 are the top rows, and columns 0 and 1 are the left half.
    const bool topRow = k < 8, leftColumn = k % 4 < 2;
    uint32_t c = topRow ? (leftColumn ? topLeft : topRight) : (leftColumn ? bottomLeft : bottomRight);
    // Outer points keep their colour with zero alpha, so the outline fades out toward its edge.
    if (k != 5 && k != 6 && k != 9 && k != 10) c &= 0x00FFFFFF;
    colours[k] = c;
  }
  VertexBuffer->BeginBatch(textures, stageCount, stageCount);
  VertexBuffer->ColourModulation = 1;
  // A cell with corners a, b, c and d in turn is split along b-d into two triangles.
  auto cell = [&](int a, int b, int c, int d) {
    VertexBuffer->AddTriangle(outline.Points[a], outline.Points[b], outline.Points[d], tex[a], tex[b],
                              tex[d], colours[a], colours[b], colours[d], stageCount);
    VertexBuffer->AddTriangle(outline.Points[d], outline.Points[b], outline.Points[c], tex[d], tex[b],
                              tex[c], colours[d], colours[b], colours[c], stageCount);
  };
  edgeFlags &= 15;
  const int flagCount = __builtin_popcount(edgeFlags);
  // With no flag only the rectangle is drawn. One flag adds the strip along that edge.
  if (flagCount == 0) {
    cell(9, 5, 6, 10);
  } else if (flagCount == 1) {
    switch (edgeFlags) {
      case kEdgeLeft: cell(8, 4, 5, 9); cell(9, 5, 6, 10); break;
      case kEdgeTop: cell(1, 2, 6, 5); cell(5, 6, 10, 9); break;
      case kEdgeRight: cell(7, 11, 10, 6); cell(6, 10, 9, 5); break;
      default: cell(14, 13, 9, 10); cell(10, 9, 5, 6); break;
    }
  } else {
    // Each row names a cell's four points and, last, the flags that call for it. The centre row
    // matches any flag.
    static constexpr int kCells[9][5] = {{4, 0, 1, 5, 3},   {5, 1, 2, 6, 2},    {6, 2, 3, 7, 6},
                                         {8, 4, 5, 9, 1},   {9, 5, 6, 10, 15},  {10, 6, 7, 11, 4},
                                         {12, 8, 9, 13, 9}, {13, 9, 10, 14, 8}, {14, 10, 11, 15, 12}};
    for (const auto& c : kCells)
      if (uint32_t(c[4]) & edgeFlags) cell(c[0], c[1], c[2], c[3]);
  }
  VertexBuffer->Flush();
  VertexBuffer->ColourModulation = 0;
}

// Pushes the texture's surface as target, with its origin at x and y in back-buffer pixels, or
// pops the top one when texture is nil. The renderer's own target at the bottom is never popped.
void T3DScreen::SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y) {
  if (!IsReady()) return;
  const TRef<T3DRenderer> renderer = Renderer_;
  if (TargetStack->Count() == 0)
    TargetStack->Add(MakeRef<TRenderTargetWrapper>(0, 0, TRef<T3DSurface>::Share(renderer->GetRenderTarget())).detach());
  if (texture) {
    T3DTexture* deviceTexture = texture->CreateDeviceTexture();
    TRef<T3DSurface> surface = deviceTexture ? deviceTexture->GetSurface(0) : nullptr;
    if (!surface || !IsReady()) return;  // no target to draw into: the current one stays
    renderer->SetRenderTarget(surface.get());
    TargetStack->Add(MakeRef<TRenderTargetWrapper>(x, y, std::move(surface)).detach());
  } else {
    // With only the bottom entry left there is nothing to pop.
    if (TargetStack->Count() <= 1) return;
    TRefObject* top = TargetStack->ExtractAt(TargetStack->Count() - 1);
    KAV_ASSERT(dynamic_cast<TRenderTargetWrapper*>(top), "T3DScreen.SetRenderTarget: not a target");
    top->Free();
    auto* now = dynamic_cast<TRenderTargetWrapper*>(TargetStack->Last());
    KAV_ASSERT(now, "T3DScreen.SetRenderTarget: not a target");
    renderer->SetRenderTarget(now->Surface.get());
    x = now->OriginX;
    y = now->OriginY;
  }
  ApplyTarget(x, y);
}

// Example: output (0, 0, 800, 600) and a target at (100, 50) give viewport (-100, -50, 700, 550),
// so back-buffer pixel (100, 50) lands on the target's (0, 0).
void T3DScreen::ApplyTarget(int32_t x, int32_t y) {
  TRect rect;
  GetBackBufferRect(rect);
  SetViewport(TRect{rect.left - x, rect.top - y, rect.right - x, rect.bottom - y}, MinZ, MaxZ);
  const int32_t w = OutputWidth(), h = OutputHeight();
  DrawArea = TRect{0, 0, w, h};
  InvWidth = w > 0 ? 1.0 / w : 0;
  InvHeight = h > 0 ? 1.0 / h : 0;
  SetCamera(float(x), float(y), CameraScaleX, CameraScaleY, w, h);
}

// ---- TVertexBuffer ------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(T3DScreen* screen) : Screen(screen) {
  KAV_ASSERT(screen, "TVertexBuffer: Screen=nil");
  // Registration lets the screen drop the device list on device changes and cut the Screen link
  // when it goes.
  screen->Resources()->Add(this);
}

void TVertexBuffer::Dispose() {
  Release();
  if (Screen) Screen->Resources()->Remove(this);
  Screen = nullptr;
  Parent::Dispose();
}

// Only the device list goes. Batched vertices stay, but a flush without a list draws nothing.
void TVertexBuffer::DeviceLostHandler(void* self, TRefObject*) {
  auto* buffer = static_cast<TVertexBuffer*>(self);
  buffer->DeviceList.reset();
  buffer->ListTextureSets = 0;
}

// Capacity counts triangles. The device list holds three vertices for each, so 32 triangles need
// 96 records.
void TVertexBuffer::Reset(int32_t capacity, int32_t textureSets) {
  Flush();
  // A list large enough for both the capacity and the coordinate sets is kept, with CapacityInUse
  // possibly below its size.
  if (DeviceList && ListSize >= capacity && ListTextureSets >= textureSets) {
    CapacityInUse = capacity;
    return;
  }
  DeviceList.reset();
  ListSize = CapacityInUse = ListTextureSets = 0;
  // Without a ready screen, or with a capacity of 0 or less, the buffer is left without a list,
  // and AddTriangle then adds nothing.
  if (!Screen || !Screen->IsReady() || capacity <= 0) return;
  DeviceList = Screen->Renderer()->CreateVertexList(capacity * 3, 1, textureSets);
  if (!DeviceList) return;
  DeviceList->Owner = this;
  DeviceList->DeviceLost = TDeviceLostHandler::From(&DeviceLostHandler, this);
  ListSize = CapacityInUse = capacity;
  ListTextureSets = textureSets;
}

void TVertexBuffer::Release() {
  DeviceList.reset();
  TextureSet.clear();
  Vertices.clear();
  ListSize = CapacityInUse = Pending = StageCount = ListTextureSets = 0;
}

void TVertexBuffer::BeginBatch(TCustomTexture* const* textures, int32_t textureCount, int32_t stageCount) {
  KAV_ASSERT(stageCount <= textureCount, "TVertexBuffer.BeginBatch: more stages than textures");
  // A list made with fewer coordinate sets than the stages would lose the others' positions.
  if (DeviceList && ListTextureSets >= stageCount) Flush();
  else Reset(ListSize > 0 ? ListSize : 1024, std::max(stageCount, 2));
  // The vertex array always matches the list's size, so AddTriangle can write by index.
  Vertices.resize(size_t(ListSize) * 3);
  // This is the only place that sets BlendFlag. Flush reads it to choose alpha drawing for a
  // single texture.
  if (stageCount == 1 && textures[0] && textures[0]->Opacity < 255) BlendFlag = 1;
  TextureSet.assign(textures, textures + stageCount);
  StageCount = stageCount;
}

void TVertexBuffer::AddTriangle(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c,
                                const TFloatPoint* texA, const TFloatPoint* texB,
                                const TFloatPoint* texC, uint32_t colourA, uint32_t colourB,
                                uint32_t colourC, int32_t stageCount) {
  if (!Screen || !Screen->IsReady()) return;
  KAV_ASSERT(stageCount < 8, "TVertexBuffer.AddTriangle: 8 or more stages");
  KAV_ASSERT(stageCount <= StageCount, "TVertexBuffer.AddTriangle: more stages than the batch");
  KAV_ASSERT(stageCount == 0 || (texA && texB && texC), "TVertexBuffer.AddTriangle: texture points");
  if (!DeviceList || CapacityInUse <= 0) return;
  // A full buffer is drawn and a batch with the same textures is started. The set is copied first
  // because Flush clears TextureSet.
  if (Pending >= CapacityInUse) {
    KAV_ASSERT(StageCount <= 1, "TVertexBuffer.AddTriangle: buffer full with several stages");
    const std::vector<TCustomTexture*> set = TextureSet;
    const int32_t stages = StageCount;
    Flush();
    BeginBatch(set.data(), stages, stages);
    if (!DeviceList || CapacityInUse <= 0) return;
  }
  // Colours are premultiplied when the batch's first texture has DeviceFlag set, matching its
  // premultiplied device texture.
  if (stageCount > 0 && TextureSet[0] && TextureSet[0]->DeviceFlag) {
    colourA = Premultiply(colourA);
    colourB = Premultiply(colourB);
    colourC = Premultiply(colourC);
  }
  const TPoint3D* points[3] = {&a, &b, &c};
  const TFloatPoint* tex[3] = {texA, texB, texC};
  const uint32_t colours[3] = {colourA, colourB, colourC};
  const int32_t first = Pending * 3;
  for (int32_t i = 0; i < 3; ++i) {
    T3DVertex& v = Vertices[size_t(first + i)];
    const TPoint3D d = Screen->ScreenToDevice(*points[i]);
    v.X = d.x;
    v.Y = d.y;
    v.Z = d.z;
    v.Color = colours[i];
    // An untextured vertex keeps its device position in the first coordinate set.
    if (stageCount == 0) {
      v.UV[0][0] = d.x;
      v.UV[0][1] = d.y;
    }
    // Each texture scales its own coordinates by its inverse texture size. A nil texture leaves
    // the stage's coordinates at zero.
    for (int32_t s = 0; s < stageCount; ++s)
      if (TCustomTexture* t = TextureSet[size_t(s)]) t->SetTexCoord(Vertices.data(), first + i, s, tex[i][s].x, tex[i][s].y);
  }
  ++Pending;
}

// Draws the pending triangles, if any, as a triangle list. The batch's textures and vertices are
// cleared in every case, even when nothing could be drawn.
void TVertexBuffer::Flush() {
  if (DeviceList && Screen && Screen->IsReady() && Pending > 0) {
    DeviceList->Write(Vertices.data(), 0, Pending * 3);
    DeviceList->SetPrimitive(3, Pending);
    std::vector<TBaseTexture*> deviceTextures;
    bool premultiplied = false;
    for (int32_t s = 0; s < StageCount; ++s) {
      TCustomTexture* texture = TextureSet[size_t(s)];
      // Device textures are made here on first use, under the device lock. A texture that cannot
      // be made is left out of the draw.
      T3DTexture* d = texture ? texture->CreateDeviceTexture() : nullptr;
      if (!d) continue;
      premultiplied |= IsPremultiplied(d);
      // Every texture is drawn clamped, with the owner's filter, mip and bias settings applied
      // again on each flush.
      d->SetAddressMode(1);
      d->SetFilter(texture->PointFilter ? 0 : 1);
      d->SetMipmapped(texture->MipFlag != 0);
      d->SetLodBias(texture->LodBias);
      deviceTextures.push_back(d);
    }
    // Modulation, or a premultiplied texture, takes precedence. An untextured batch keeps
    // kDrawUntextured.
    uint32_t flags = kDrawUntextured;
    if (StageCount > 0) {
      if (ColourModulation || premultiplied) flags = kDrawModulated;
      else if (StageCount == 1 && BlendFlag) flags = kDrawTextureAlpha;
      else flags = kDrawTexture;
    }
    // A batch whose textures all failed draws nothing.
    if (StageCount == 0 || !deviceTextures.empty()) {
      const int32_t count = int32_t(deviceTextures.size());
      // A trailing nil ends the list. The count passed does not include it.
      deviceTextures.push_back(nullptr);
      Screen->Renderer()->DrawPrimitives(deviceTextures.data(), count, DeviceList.get(), flags);
    }
  }
  TextureSet.clear();
  // Only the written vertices go back to zero: the rest of the list was never touched since the
  // last flush, and clearing the whole list (capacity x 3 records) on every batch cost more than
  // drawing a small quad.
  const size_t written = std::min(size_t(Pending) * 3, Vertices.size());
  std::fill_n(Vertices.begin(), written, T3DVertex{});
  // Flush may follow a Reset that changed ListSize, so the array is sized again.
  Vertices.resize(size_t(ListSize) * 3);
  StageCount = 0;
  Pending = 0;
}

// ---- TCustomTexture -----------------------------------------------------------------------------

int32_t TextureSideFor(int32_t size) {
  // Gives the smallest power of two from 32 upward that holds the size: 20 gives 32 and 100 gives
  // 128. Sizes below 1 or above kMaxTextureSide give 0.
  if (size < 1 || size > kMaxTextureSide) return 0;
  int32_t side = 32;
  while (side < size) side <<= 1;
  return side;
}

TCustomTexture::TCustomTexture(T3DScreen* screen) : Screen(screen) {
  KAV_ASSERT(screen, "TCustomTexture: Screen=nil");
  screen->Resources()->Add(this);
}

void TCustomTexture::Dispose() {
  Release();
  if (Screen) Screen->Resources()->Remove(this);
  Screen = nullptr;
  Parent::Dispose();
}

void TCustomTexture::DeviceLostHandler(void* self, TRefObject*) {
  static_cast<TCustomTexture*>(self)->Release();
}

void TCustomTexture::Release() {
  DeviceTexture.reset();
  Auxiliary.reset();
}

void TCustomTexture::SetSize(int32_t width, int32_t height) {
  // Setting the same size keeps the device texture. Any other size drops it, and a 0 texture side
  // later stops CreateDeviceTexture.
  if (width == Width && height == Height) return;
  Release();
  Width = width;
  Height = height;
  TexWidth = TextureSideFor(width);
  TexHeight = TextureSideFor(height);
  InvTexWidth = TexWidth > 0 ? 1.0 / TexWidth : 0;
  InvTexHeight = TexHeight > 0 ? 1.0 / TexHeight : 0;
}

void TCustomTexture::SetMipFlag(bool flag) {
  if (uint8_t(flag) == MipFlag) return;
  // A dirty texture has already been released, so it is not released again.
  if (!Dirty) Release();
  Dirty |= 1;
  MipFlag = flag;
}

void TCustomTexture::SetDeviceFlag(bool flag) {
  DeviceFlag = flag;
  // Only an existing device texture is updated. A new one takes the flag when CreateDeviceTexture
  // makes it.
  if (DeviceTexture) SetPremultiplied(DeviceTexture.get(), flag);
}

void TCustomTexture::SetKind(int32_t kind) {
  Release();
  Kind = kind;
}

void TCustomTexture::SetTexCoord(T3DVertex* vertices, int32_t index, int32_t stage, float x, float y) const {
  vertices[index].UV[stage][0] = float(x * InvTexWidth);
  vertices[index].UV[stage][1] = float(y * InvTexHeight);
}

T3DTexture* TCustomTexture::CreateDeviceTexture() {
  // Made, filled and handed its loss handler under the device lock: a loader thread makes
  // textures beside the drawing one, and a device that goes meanwhile (its objects freed under
  // this lock by whichever thread finds the loss, or by the window's end) waits until the
  // texture is whole and hears of the loss, instead of freeing it under the fill.
  std::lock_guard<win::GraphicsLock> guard(DeviceLock());
  if (DeviceTexture) return DeviceTexture.get();
  // A size that TextureSideFor refused (above kMaxTextureSide) is logged and gives nil.
  if (Width > 0 && Height > 0 && (TexWidth < 1 || TexHeight < 1)) {
    Log(u"TCustomTexture: image too large for a texture: " + Number(Width) + u" x " + Number(Height));
    return nullptr;
  }
  if (TexWidth < 1 || TexHeight < 1 || !Screen || !Screen->IsReady()) return nullptr;
  T3DRenderer* renderer = Screen->Renderer();
  if (T3DEngine* engine = Get3DEngine()) {
    // A capability of 0 or less is taken as no limit.
    const int64_t maxWidth = engine->GetCaps("maxtexwidth", Screen->Adapter);
    const int64_t maxHeight = engine->GetCaps("maxtexheight", Screen->Adapter);
    if ((maxWidth > 0 && TexWidth > maxWidth) || (maxHeight > 0 && TexHeight > maxHeight)) {
      Log(u"TCustomTexture: texture beyond the device's limit: " + Number(TexWidth) + u" x " +
          Number(TexHeight));
      return nullptr;
    }
  }
  const bool target = Kind == kTextureKindTarget || Kind == kTextureKindTargetAlpha;
  auto create = [&] { DeviceTexture = MakeDeviceTexture(renderer, target); };
  create();
  if (target) Log(u"Rt Create First Attempt Ok= " + BoolText(DeviceTexture != nullptr));
  // Only a render target may evict other textures, and only with the renderer's pool set to 2.
  if (!DeviceTexture && target && renderer->Pool == 2) {
    // Evicts managed textures, the upper half first, then the next quarter, and so on.
    std::vector<TCustomTexture*> managed;
    for (int32_t i = 0; i < Screen->Resources()->Count(); ++i)
      if (auto* t = dynamic_cast<TCustomTexture*>(Screen->Resources()->Get(i)))
        if (t->Kind == kTextureKindOrdinary || t->Kind == kTextureKindGrey) managed.push_back(t);
    const int32_t n = int32_t(managed.size());
    Log(u"tmpTexListcount= " + Number(n));
    // Releases the upper half of the list, then the next quarter, and so on, trying again after
    // each step. Example: 10 textures release 9 to 5, then 4 to 2, then 1, then 0, and stop at k 5
    // since 10 is below 16.
    for (int32_t k = 1; !DeviceTexture && k < 31 && n >= (1 << (k - 1)); ++k) {
      const int32_t upper = (n >> (k - 1)) - 1, lower = n >> k;
      for (int32_t i = upper; i >= lower; --i) managed[size_t(i)]->Release();
      create();
      Log(u"Released Managed Texs from " + Number(upper) + u" to " + Number(lower) + u"; Rt Create " +
          Number(k) + u"nd Attempt Ok= " + BoolText(DeviceTexture != nullptr));
    }
  }
  if (!DeviceTexture) return nullptr;
  SetPremultiplied(DeviceTexture.get(), DeviceFlag);
  // A render target keeps its host copy, and so does a texture whose owner set HostCopyKept.
  if (!target && !HostCopyKept) LetHostCopyGo(DeviceTexture.get());
  Dirty = 0;
  // Only ordinary textures are filled. A render target's content comes from drawing into it.
  if (!target) Upload();
  if (!DeviceTexture) return nullptr;
  DeviceTexture->Owner = this;
  // The loss handler is attached last, after the texture is whole. It only drops the texture,
  // which the next use makes again.
  DeviceTexture->DeviceLost = TDeviceLostHandler::From(&DeviceLostHandler, this);
  return DeviceTexture.get();
}

TRef<T3DTexture> TCustomTexture::MakeDeviceTexture(T3DRenderer* renderer, bool target) {
  return renderer->CreateTexture(Kind, TexWidth, TexHeight, MipFlag && !target);
}

// Locks every level first, fills level 0 through FillLevel0, and builds each further level from
// the one before it while both are locked. All locked levels are unlocked at the end.
void TCustomTexture::Upload() {
  // Every level is filled with the device lock held and the texture held here: the locked
  // levels' memory is the device's, and a loss frees it (see CreateDeviceTexture).
  std::lock_guard<win::GraphicsLock> guard(DeviceLock());
  const TRef<T3DTexture> texture = DeviceTexture;
  if (!texture) return;
  struct Level {
    TRef<T3DSurface> surface;
    TBitmapParams params;
    int32_t pitch = 0;
  };
  std::vector<Level> levels;
  const int32_t count = texture->GetLevelCount();
  for (int32_t i = 0; i < count; ++i) {
    Level level;
    level.surface = texture->GetSurface(i);
    // A level that cannot be had or locked ends the chain. Levels already locked are still
    // unlocked below, and deeper levels stay unfilled.
    if (!level.surface) break;
    TSize size{};
    level.surface->GetSize(size);
    auto* bits = static_cast<uint8_t*>(level.surface->Lock(level.pitch));
    if (!bits) break;
    level.params.Width = size.cx;
    level.params.Height = size.cy;
    level.params.BitsPerPixel = level.surface->GetPixelFormat();
    for (int32_t y = 0; y < size.cy; ++y) level.params.Rows.push_back(bits + size_t(y) * size_t(level.pitch));
    levels.push_back(std::move(level));
    Level& now = levels.back();
    if (i == 0) {
      FillLevel0(bits, now.pitch, size.cx, size.cy);
      continue;
    }
    const TBitmapParams& from = levels[levels.size() - 2].params;
    KAV_ASSERT(from.BitsPerPixel == 32 && now.params.BitsPerPixel == 32,
               "TCustomTexture.Upload: mip levels must be 32-bit");
    // An exact halving averages each 2 x 2 block per channel, truncating. Example: alphas 255,
    // 255, 0 and 0 sum to 510, and 510 >> 2 gives 127.
    if (from.Width == now.params.Width * 2 && from.Height == now.params.Height * 2) {
      for (int32_t y = 0; y < now.params.Height; ++y) {
        const auto* r0 = reinterpret_cast<const uint32_t*>(from.Rows[size_t(2 * y)]);
        const auto* r1 = reinterpret_cast<const uint32_t*>(from.Rows[size_t(2 * y + 1)]);
        auto* out = reinterpret_cast<uint32_t*>(now.params.Rows[size_t(y)]);
        for (int32_t x = 0; x < now.params.Width; ++x) {
          uint32_t pixel = 0;
          for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t sum = ((r0[2 * x] >> shift) & 0xFF) + ((r0[2 * x + 1] >> shift) & 0xFF) +
                                 ((r1[2 * x] >> shift) & 0xFF) + ((r1[2 * x + 1] >> shift) & 0xFF);
            pixel |= (sum >> 2) << shift;
          }
          out[x] = pixel;
        }
      }
    } else {
      // Any other size pair is scaled bilinearly from the previous level.
      BilinearStretch32(from, now.params);
    }
  }
  for (Level& level : levels) level.surface->Unlock();
}

void TCustomTexture::Bind() {
  // Makes, fills and preloads the device texture on first use. When the texture cannot be made,
  // nothing happens.
  if (T3DTexture* texture = CreateDeviceTexture()) texture->PreLoad();
}

// ---- TCustomColoringTexture ---------------------------------------------------------------------

TCustomColoringTexture::TCustomColoringTexture(T3DScreen* screen) : Screen(screen) {
  KAV_ASSERT(screen, "TCustomColoringTexture: Screen=nil");
  screen->Resources()->Add(this);
}

void TCustomColoringTexture::Release() { DeviceTexture.reset(); }

void TCustomColoringTexture::Dispose() {
  Release();
  if (Screen) Screen->Resources()->Remove(this);
  Screen = nullptr;
  Parent::Dispose();
}

// The lock exists before start-up: start-up only counts.
namespace {
// Only a start-up count. Nothing here depends on its value.
int32_t gDev3DAppInit = 0;
}  // namespace

void InitDev3DApp() { ++gDev3DAppInit; }
void DoneDev3DApp() {
  // Stops at zero, so an unmatched DoneDev3DApp cannot drive the count negative.
  if (gDev3DAppInit > 0) --gDev3DAppInit;
}
