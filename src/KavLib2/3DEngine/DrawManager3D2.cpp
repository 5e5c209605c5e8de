#include "KavLib2/3DEngine/DrawManager3D2.h"

#include "KavLib2/Shaders/oxPixelShaders.h"

bool LoadShader(std::string_view name, std::string& code) {
  const std::string* blob = PixelShaderBlob(name);
  if (!blob) {
    code.clear();
    return false;
  }
  code = *blob;
  return true;
}

void SaveShaderVersions() {}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <memory>
#include <cmath>
#include <limits>

#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxLists.h"
#include "RoViz/Win32/SysAssert.h"

TItemEffect ChooseItemEffect(double value, bool inEffect, bool effectTargetTaken, int32_t shaderLevel) {
  if (inEffect || !std::isfinite(value)) return TItemEffect::Plain;
  if (value >= 0.0 && value < kMinEffectValue) return TItemEffect::Plain;
  if (value < 0.0) return effectTargetTaken ? TItemEffect::Plain : TItemEffect::Sharpen;
  return shaderLevel == kShaderLevelNone ? TItemEffect::Plain : TItemEffect::Blur;
}

uint8_t OpacityToAlpha(double opacity) {
  if (std::isnan(opacity)) return 0;
  const double a = std::round(2.55 * opacity);
  return static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
}

namespace {
// An alpha drawn at a layer's alpha on top (255 leaves it as it is), rounded.
uint8_t WithLayerAlpha(uint8_t alpha, uint8_t layer) {
  return layer == 255 ? alpha : static_cast<uint8_t>((alpha * layer + 127) / 255);
}
}  // namespace

std::vector<TBlurPass> PlanBlur(double radius, int32_t halfSide) {
  std::vector<TBlurPass> passes;
  if (std::isnan(radius)) radius = 0.0;
  const double r = radius * 0.5;
  if (r >= kMinEffectValue && r < 1.0) {
    passes.push_back({TBlurPassKind::Mixed, 1, (r - kMinEffectValue) / 0.99999, true});
    return passes;
  }
  int64_t doublings = 0;
  double fraction = 0.0;
  if (r <= 7.0) {
    fraction = r > 1.0 ? (r - 1.0) / 6.0 : 0.0;
  } else {
    const double l = std::log2(r / 7.0);
    const double whole = std::floor(l);
    fraction = l - whole;
    doublings = whole >= 62.0 ? int64_t{62} : static_cast<int64_t>(whole);
    if (fraction <= 0.0)
      fraction += 1.0;
    else
      ++doublings;
  }
  const int64_t limit = std::max<int32_t>(halfSide, 1);
  int64_t step = 1;
  for (int64_t i = 0; i < doublings; ++i) {
    if (step * 2 > limit) {
      fraction = 1.0;  // the blur is as wide as the target allows
      break;
    }
    passes.push_back({TBlurPassKind::Horizontal, static_cast<int32_t>(step), 1.0, false});
    passes.push_back({TBlurPassKind::Vertical, static_cast<int32_t>(step), 1.0, false});
    step *= 2;
  }
  passes.push_back({TBlurPassKind::Horizontal, static_cast<int32_t>(step), fraction, false});
  passes.push_back({TBlurPassKind::Vertical, static_cast<int32_t>(step), fraction, true});
  return passes;
}

namespace {

TColor32 ScaleAlpha(TColor32 c, float opacity) {
  if (!(opacity < 100.0f)) return c;
  const double a = std::round(static_cast<double>(c >> 24) * opacity * 0.01);
  const uint32_t alpha = std::isnan(a) ? 0u : static_cast<uint32_t>(std::clamp(a, 0.0, 255.0));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

TColor32 Average(TColor32 a, TColor32 b) {
  TColor32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= ((ca + cb) >> 1) << shift;
  }
  return out;
}

}  // namespace

void BoxCornerColours(const TBoxRecord& box, TColor32 corners[4]) {
  const TColor32 c1 = ScaleAlpha(box.Color1, box.Opacity);
  const TColor32 c2 = ScaleAlpha(box.Color2, box.Opacity);
  const uint8_t code = box.Gradient;
  if (code == kBoxGradientOneColour) {
    std::fill(corners, corners + 4, c1);
    return;
  }
  if (code > kBoxGradientOneColour) AssertionFailed("Assertion failure", kDrawManager3DSource, __LINE__);
  // Corners in the order top left, top right, bottom right, bottom left.
  //   code  colour 1 at          code  colour 1 along
  //   0     top left (0)         4     the right edge (1, 2)
  //   1     top right (1)        5     the top edge (0, 1): the box's VGradient, vertical backgrounds
  //   2     bottom right (2)     6     the left edge (3, 0): the box's HGradient, horizontal backgrounds
  //   3     bottom left (3)      7     the bottom edge (2, 3)
  // Each diagonal code turns colour 1 on by one corner, each edge code back by one.
  if (code < 4) {  // diagonal: colour 1 at one corner, colour 2 opposite, the mean between
    const TColor32 mid = Average(c1, c2);
    const TColor32 base[4] = {c1, mid, c2, mid};
    for (int i = 0; i < 4; ++i) corners[(i + code) & 3] = base[i];
  } else {  // edge: two adjacent corners of each colour
    const int first = (5 - code) & 3;
    const TColor32 base[4] = {c1, c1, c2, c2};
    for (int i = 0; i < 4; ++i) corners[(i + first) & 3] = base[i];
  }
}

std::vector<TFrameStrip> FrameStrips(const TFloatPoint& anchor, const TFloatPoint& border, const TFloatPoint& size,
                                     TColor32 colour, float opacity, uint8_t antialias) {
  std::vector<TFrameStrip> strips;
  if (!(border.x > 0.0f && border.y > 0.0f)) return strips;
  TBoxRecord box;
  box.Gradient = kBoxGradientOneColour;
  box.Color1 = colour;
  box.Opacity = opacity;
  TBoxRecord side = box;
  side.Scale1 = border.x, side.Scale2 = size.y;
  TBoxRecord across = box;
  across.Scale1 = size.x - 2.0f * border.x, across.Scale2 = border.y;

  TFrameStrip left{anchor, side};
  left.Box.EdgeLeft = left.Box.EdgeTop = left.Box.EdgeBottom = antialias;
  TFrameStrip right{{anchor.x - size.x + border.x, anchor.y}, side};
  right.Box.EdgeTop = right.Box.EdgeRight = right.Box.EdgeBottom = antialias;
  TFrameStrip top{{anchor.x - border.x, anchor.y}, across};
  top.Box.EdgeTop = antialias;
  TFrameStrip bottom{{anchor.x - border.x, anchor.y - size.y + border.y}, across};
  bottom.Box.EdgeBottom = antialias;
  strips = {left, right, top, bottom};
  return strips;
}

int32_t PatternCount(int32_t target, int32_t side) {
  if (side <= 0 || target <= 0) return 0;
  return (target - 1) / side + 2;
}

std::u16string TextureKey(const TImageDrawRecord& record) {
  auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
  const std::string key = "MultiTexID: " + std::to_string(record.MipLevel) + ":" + std::to_string(record.Columns) +
                          ":" + std::to_string(record.Rows) + ":" + flag(record.Filtering != kFilterNearest) + ":" +
                          flag(record.Antialiased != 0);
  return std::u16string(key.begin(), key.end());
}

// ---- texture store ------------------------------------------------------------------------------

std::recursive_mutex& TextureLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

// Frames and uploads take turns at TextureLock. A frame (or the drawer's other users of the lock)
// that has to wait for it is counted; an upload that ends a turn while one waits lets the lock go
// until that one has it (a mutex alone lets the thread that lets it go take it again first, and an
// upload would keep it for a whole picture). Other threads that take the lock directly (a clip's
// frames going) get in at the end of a turn, as the upload rests a moment.
std::mutex gTurnLock;
std::condition_variable gFrameTookTurn;
int32_t gFramesWaiting = 0;  // under gTurnLock
uint64_t gFrameTurns = 0;    // under gTurnLock
// How long an upload waits for the frame it let the lock go for; it goes on after that (its
// own thread may hold the lock from further out, which no frame can then take).
constexpr auto kHandOverLimit = std::chrono::milliseconds(50);

// The rest an upload takes at the end of a turn that no counted waiter wants.
constexpr auto kTurnRest = std::chrono::microseconds(200);

// TextureLock ahead of an upload's next turn (let go with TextureLock().unlock()).
void LockTexturesAhead() {
  std::recursive_mutex& lock = TextureLock();
  if (lock.try_lock()) return;
  {
    std::lock_guard<std::mutex> turns(gTurnLock);
    ++gFramesWaiting;
  }
  lock.lock();
  {
    std::lock_guard<std::mutex> turns(gTurnLock);
    --gFramesWaiting;
    ++gFrameTurns;
  }
  gFrameTookTurn.notify_all();
}

// TextureLock for a scope, taken ahead of an upload's next turn.
class TTextureTurn {
 public:
  TTextureTurn() { LockTexturesAhead(); }
  ~TTextureTurn() { TextureLock().unlock(); }
  TTextureTurn(const TTextureTurn&) = delete;
  TTextureTurn& operator=(const TTextureTurn&) = delete;
};

// The end of an upload's turn (guard holds TextureLock): a counted waiter takes the lock first;
// without one, whoever else waits may come in during a short rest.
void EndUploadTurn(std::unique_lock<std::recursive_mutex>& guard) {
  std::unique_lock<std::mutex> turns(gTurnLock);
  if (gFramesWaiting == 0) {
    turns.unlock();
    guard.unlock();
    std::this_thread::sleep_for(kTurnRest);
    guard.lock();
    return;
  }
  const uint64_t turn = gFrameTurns;
  guard.unlock();
  gFrameTookTurn.wait_for(turns, kHandOverLimit, [turn] { return gFrameTurns != turn || gFramesWaiting == 0; });
  turns.unlock();
  guard.lock();
}

}  // namespace

TTextureWrapper::TTextureWrapper(TRef<TMultiTexture6> texture, std::u16string key)
    : Texture(std::move(texture)), Key(std::move(key)) {}

void TTextureWrapper::Dispose() {
  if (Texture) Texture->LevelStore = nullptr;  // the store may go before a texture somebody holds
  Texture.reset();
  TRefObject::Dispose();
}

TTextureWrapper* TTextureStore2::Find(const std::u16string& key) const {
  for (TTextureWrapper* w : wrappers_)
    if (w->Key == key) return w;
  return nullptr;
}

void TTextureStore2::Add(TTextureWrapper* wrapper) { wrappers_.push_back(wrapper); }

void TTextureStore2::Dispose() {
  // The last image may go on a loader thread while a frame is drawn: the textures leave their
  // manager's lists under the same lock the drawer holds.
  TTextureTurn textures;
  for (TTextureWrapper* w : wrappers_) w->Free();
  wrappers_.clear();
  TRefObject::Dispose();
}

TTextureStore2* FindTextureStore(TBitmapStore* store, bool create) {
  if (!store) return nullptr;
  TList* tags = store->GetTags();
  for (int32_t i = 0; i < tags->Count(); ++i)
    if (auto* found = dynamic_cast<TTextureStore2*>(tags->Get(i))) return found;
  if (!create) return nullptr;
  TTextureStore2* made = MakeRef<TTextureStore2>().detach();  // the tags hold this reference
  tags->Add(made);
  return made;
}

namespace {
// The format the tiles of the record are cut from. A 24-bit picture (a decoded photo) is cut
// into tiles from its own pixels, widened to 32 bits as each tile fills: no 32-bit copy of the
// whole level is kept beside it.
TCommonPixelFormat* TextureSourceFormat(TBitmapStore* store, const TImageDrawRecord& record) {
  const bool cells = record.Columns > 1 || record.Rows > 1;
  TCommonPixelFormat* const rgb = PixelFormatR8G8B8();
  return !cells && store->ImageParams().PixelFormat == rgb ? rgb : PixelFormatA8R8G8B8();
}

// The level of the record the tiles are cut from, decoded (or taken from the store's cache).
TRef<TBitmap> TextureSource(TBitmapStore* store, const TImageDrawRecord& record) {
  return store->HoldMipLevel(record.MipLevel, TextureSourceFormat(store, record), &TSysBitmap::Class);
}
}  // namespace

TMultiTexture6* StoreTexture(TBitmapStore* store, const TImageDrawRecord& record, TTextureManager6* manager) {
  if (!store || !manager) return nullptr;
  TTextureStore2* textures = FindTextureStore(store, true);
  const std::u16string key = TextureKey(record);
  if (TTextureWrapper* w = textures->Find(key)) return w->Texture.get();
  const TRef<TBitmap> level = TextureSource(store, record);
  if (!level || level->Width <= 0 || level->Height <= 0) return nullptr;
  const bool cells = record.Columns > 1 || record.Rows > 1;
  TRef<TMultiTexture6> texture = manager->CreateMultiTexture();
  texture->SetSource(level.get(), cells, record.Columns, record.Rows, TRect{0, 0, level->Width, level->Height});
  if (!cells && record.LevelReaders != kLevelReadersOthers && store->CanMakeLevelAgain(record.MipLevel)) {
    // The filled texture holds the level: the store may let it go (see TMultiTexture6).
    texture->LevelStore = store;
    texture->LevelIndex = record.MipLevel;
    texture->LevelFormat = TextureSourceFormat(store, record);
  }
  texture->PointFilter = record.Filtering == kFilterNearest ? 1 : 0;
  texture->EdgeAntialias = record.Antialiased;
  texture->LodBias = record.MipLodBias;
  TMultiTexture6* result = texture.get();
  textures->Add(MakeRef<TTextureWrapper>(std::move(texture), key).detach());
  return result;
}

void ReleaseTextureStores(TBitmapStore* store) {
  if (!store) return;
  TTextureTurn textures;
  TList* tags = store->GetTags();
  for (int32_t i = tags->Count() - 1; i >= 0; --i)
    if (auto* found = dynamic_cast<TTextureStore2*>(tags->Get(i))) {
      tags->ExtractAt(i);
      found->Free();
    }
  store->ForgetLetGo();  // no texture holds a level now: decodes ahead serve again
}

// ---- quad placement -----------------------------------------------------------------------------

TPoint3D PlacePoint(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor,
                    const TVector3& firstEdge, const TVector3& secondEdge, float x, float y) {
  const float u = x - anchor.x, v = y - anchor.y;
  return TPoint3D{origin.x + offset.x + u * firstEdge.x + v * secondEdge.x,
                  origin.y + offset.y + u * firstEdge.y + v * secondEdge.y, origin.z + u * firstEdge.z + v * secondEdge.z};
}

void PlaceQuad(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor, const TVector3& firstEdge,
               const TVector3& secondEdge, const TFloatRect& rect, TPoint3D corners[4]) {
  corners[0] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.left, rect.top);
  corners[1] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.right, rect.top);
  corners[2] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.right, rect.bottom);
  corners[3] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.left, rect.bottom);
}

TFloatRect QuadDeviceBounds(const TPoint3D corners[4], const TPoint3D& camera, float scaleX, float scaleY,
                            const TRect& device, const TFloatPoint& offset) {
  const float sx = scaleX > 0 ? scaleX : 1.0f, sy = scaleY > 0 ? scaleY : 1.0f;
  TFloatRect b{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (int i = 0; i < 4; ++i) {
    const TPoint3D& p = corners[i];
    float x, y;
    if (p.z <= camera.z) {  // at or behind the eye: to the device edge on its side
      x = float(p.x < camera.x ? device.left : device.right);
      y = float(p.y < camera.y ? device.top : device.bottom);
    } else {
      const TPoint3D s = T3DScreen::ProjectToScreenPlane(p, camera);
      x = s.x / sx - offset.x, y = s.y / sy - offset.y;
    }
    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
    b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
  }
  return b;
}

void WidenEffectRect(TRect& effect, const TFloatRect& bounds, const TRect& device) {
  auto clampInt = [](double v) {
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  if (std::isnan(bounds.left) || std::isnan(bounds.top) || std::isnan(bounds.right) || std::isnan(bounds.bottom))
    return;
  effect.left = std::min(effect.left, std::max(clampInt(std::round(double(bounds.left))), int32_t{0}));
  effect.top = std::min(effect.top, std::max(clampInt(std::round(double(bounds.top))), int32_t{0}));
  effect.right = std::max(effect.right, std::min(clampInt(std::ceil(double(bounds.right))), device.right));
  effect.bottom = std::max(effect.bottom, std::min(clampInt(std::ceil(double(bounds.bottom))), device.bottom));
}

// ---- transition routing and projection restore --------------------------------------------------

TTransitionRoute RouteTransition(TFilterParams* description, bool hasFilter, double time, double duration) {
  if (!dynamic_cast<TKavFilter*>(description)) return TTransitionRoute::FirstOnly;
  if (!hasFilter || !(time >= 0.0) || !(time < duration)) return TTransitionRoute::SecondOnly;
  return TTransitionRoute::Filter;
}

bool RestoreToBackBuffer(TRestoreCaller caller, const TRestoreState& state) {
  if (state.StencilDepth > 0 || state.ContentDepth > 0) return false;
  if (caller == TRestoreCaller::DrawMasked) {
    if (state.InEffect) return false;
    return state.TileItem || (state.HasViewSize && !state.EffectTarget);
  }
  return state.TileItem || state.HasViewSize;
}

// ---- the slide drawer -------------------------------------------------------------------------

#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
#include "KavLib2/3DEngine/oxColorGradeTextures.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "KavLib2/Shaders/oxShaderStages.h"
#include "RoViz/oxLog.h"

namespace {

bool IsEmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

TColor32 WithAlpha(uint8_t alpha) { return TColor32(alpha) << 24 | 0x00FFFFFFu; }

TVector3 Scaled(const TVector3& v, float s) { return TVector3{v.x * s, v.y * s, v.z * s}; }

// Sets and clears a flag of the drawer whatever happens in between.
struct TFlagScope {
  uint8_t& flag;
  explicit TFlagScope(uint8_t& f) : flag(f) { flag = 1; }
  ~TFlagScope() { flag = 0; }
};

// A pool target that goes back to its pool however the scope ends (a failing item included).
class TTargetLease {
 public:
  TTargetLease(TRenderTargetManager* pool, T3DScreen* screen) : pool_(pool), texture_(pool->Acquire(screen)) {}
  ~TTargetLease() { Return(); }
  TTargetLease(const TTargetLease&) = delete;
  TTargetLease& operator=(const TTargetLease&) = delete;
  TRenderTargetTexture* get() const { return texture_.get(); }
  TRenderTargetTexture* operator->() const { return texture_.get(); }
  void Return() {
    if (texture_ && texture_->Manager == pool_) {
      texture_->SetDeviceFlag(pool_->Alpha());
      pool_->GiveBack(texture_.get());
    }
    texture_.reset();
  }

 private:
  TRenderTargetManager* pool_;
  TRef<TRenderTargetTexture> texture_;
};

}  // namespace

T3DDrawer::T3DDrawer() {
  OwnScreen = MakeRef<T3DScreen>();
  Screen = OwnScreen.get();
  YUVTextures = MakeRef<TList>();
}

void T3DDrawer::Dispose() {
  {
    TTextureTurn textures;
    // Frames still held elsewhere (a decoder's job) outlive the drawer without their textures.
    ReleaseVideoFrames(YUVTextures.get(), TextureLock());
    YUVTextures.reset();
    ShaderStack.clear();
    for (TRef<TShader>& shader : Shaders) shader.reset();
    EffectTarget.reset();
    Effecter.reset();
    IdentityGrade.reset();
    TargetPool.reset();
    HalfTargetPool.reset();
    Antialiaser.reset();
    TextureManager.reset();
    Screen = nullptr;
    OwnScreen.reset();
  }
  Parent::Dispose();
}

int32_t T3DDrawer::ShaderLevel() const {
  T3DEngine* engine = OwnScreen && OwnScreen->Renderer() ? Get3DEngine() : nullptr;
  return engine ? engine->GetShaderLevel(OwnScreen->Adapter) : kShaderLevelNone;
}

void T3DDrawer::Flush() {
  if (OwnScreen && OwnScreen->Buffer()) OwnScreen->Buffer()->Flush();
}

void T3DDrawer::Layout() {
  const int32_t w = OwnScreen->OutputWidth(), h = OwnScreen->OutputHeight();
  DeviceRect = TRect{0, 0, w, h};
  Origin = TPoint3D{float(w) * 0.5f, float(h) * 0.5f, -float(h)};
  if (!TargetPool) TargetPool = MakeRef<TRenderTargetManager>(true);
  if (!HalfTargetPool) HalfTargetPool = MakeRef<TRenderTargetManager>(true);
  if (w > 0 && h > 0) {
    TargetPool->SetSize(w, h);
    HalfTargetPool->SetSize(std::max(w / 2, 1), std::max(h / 2, 1));
  }
  if (!Effecter) Effecter = MakeRef<TCustomD3DEffecter>(OwnScreen.get(), this, TargetPool.get());
  if (Effecter->ViewRect != DeviceRect && !IsEmptyRect(DeviceRect)) Effecter->SetViewRect(DeviceRect);
  Effecter->SetClipRect(GetViewRect());
}

void T3DDrawer::PrepareTransition(TDrawFilter* filter) {
  // Before the first frame there is no effecter yet: the next pass readies it.
  if (!filter || !Effecter || Depth != 0 || !IsReady()) return;
  if (std::find(transitionsThisPass_.begin(), transitionsThisPass_.end(), filter) != transitionsThisPass_.end()) {
    transitionsThisPass_.clear();
    transitionStepTaken_ = false;
  }
  transitionsThisPass_.push_back(filter);
  if (transitionStepTaken_) return;
  // As a frame: the draw lock, then TextureLock (new textures join the screen's list under it).
  EnterDrawLock();
  struct Leave {
    ~Leave() { LeaveDrawLock(); }
  } leave;
  TTextureTurn textures;
  transitionStepTaken_ = !Effecter->PrepareBuffers(dynamic_cast<TSlideEffFilter*>(filter) != nullptr);
}

TTextureManager6* T3DDrawer::Textures() {
  if (!TextureManager) TextureManager = MakeRef<TTextureManager6>(OwnScreen.get());
  return TextureManager.get();
}

// ---- slots 1-16 -------------------------------------------------------------------------------

bool T3DDrawer::BeginDraw() {
  Layout();
  OwnScreen->BeginScene();
  inScene_ = true;
  // The first frame of a device (or a resized one) learns the output size in BeginScene.
  if (DeviceRect.right != OwnScreen->OutputWidth() || DeviceRect.bottom != OwnScreen->OutputHeight()) Layout();
  ActiveRect = GetViewRect();
  if (HasViewSize) SetViewSize(ViewSize);
  // BeginScene leaves the back buffer's camera in plain pixels: the frame draws through the
  // source mapping from its start.
  SetMappedCamera();
  return Parent::BeginDraw();
}

bool T3DDrawer::Present() {
  Flush();
  inScene_ = false;
  OwnScreen->EndScene(!Offscreen);
  return OwnScreen->IsReady();
}

bool T3DDrawer::IsReady() { return OwnScreen && OwnScreen->IsReady(); }

void T3DDrawer::GetBackBufferRect(TRect& rect) { OwnScreen->GetBackBufferRect(rect); }

bool T3DDrawer::IsInTransition() { return InTransition != 0; }

void T3DDrawer::SetupShaders(TDrawDevice* device) {
  TTextureTurn textures;
  OwnScreen->SetDevice(device);
  for (int32_t i = 0; i < kShaderCount; ++i) {
    if (Shaders[i]) continue;
    std::string code;
    // The screen's shader keeps the code without the string's size field.
    if (LoadShader(kPixelShaderNames[i], code) && code.size() > 4)
      Shaders[i] = MakeRef<TShader>(OwnScreen.get(), code.substr(4), false);
  }
  Layout();
}

void T3DDrawer::Close() {
  TTextureTurn textures;
  WriteToGlobalLog(u"T3DDrawer.Close");
  OwnScreen->ReleaseRenderer();
}

void T3DDrawer::PrepareImage(TImage* image, const TImageDrawRecord& record) {
  if (!image || !image->Store()) return;
  // The level is decoded before the texture lock is taken (the store has a lock of its own).
  // The tiles are then filled in turns of UploadTurn under the lock, a tile (or tile-array
  // layer) at a time; a frame that waits for the lock takes it between two turns. A frame waits
  // for one turn at most, never for a decode or a whole picture, and the picture needs a turn
  // for each frame drawn meanwhile rather than a tile.
  // A level let go to a texture of this record that is still there is not decoded again.
  bool held = false;
  if (image->Store()->LevelLetGo(record.MipLevel)) {
    std::lock_guard<std::recursive_mutex> textures(TextureLock());
    const TTextureStore2* store = FindTextureStore(image->Store(), false);
    held = store && store->Find(TextureKey(record));
  }
  if (!held) TextureSource(image->Store(), record);
  std::unique_lock<std::recursive_mutex> guard(TextureLock());
  TRef<TMultiTexture6> texture = TRef<TMultiTexture6>::Share(StoreTexture(image->Store(), record, Textures()));
  if (!texture) return;
  auto turnStart = std::chrono::steady_clock::now();
  while (!texture->PrepareStep()) {
    if (std::chrono::steady_clock::now() - turnStart < UploadTurn) continue;
    EndUploadTurn(guard);
    turnStart = std::chrono::steady_clock::now();
  }
  texture->Prepare();
  // A slide prepared ahead is drawn seconds later: its decoded level need not wait for that.
  if (record.LevelReaders == kLevelReadersTextureOnly) texture->LetGoSourceWhenFilled();
}

void T3DDrawer::ReleaseImage(TBitmapStore* store) { ReleaseTextureStores(store); }

void T3DDrawer::SetViewSize(const TSize& size) {
  HasViewSize = 1;
  ViewSize = size;
  if (IsEmptyRect(DeviceRect)) return;
  const int32_t w = DeviceRect.right - DeviceRect.left, h = DeviceRect.bottom - DeviceRect.top;
  const int32_t left = DeviceRect.left + int32_t(std::nearbyint((w - size.cx) * 0.5));
  const int32_t top = DeviceRect.top + int32_t(std::nearbyint((h - size.cy) * 0.5));
  SetViewRect(TRect{left, top, left + size.cx, top + size.cy});
}

bool T3DDrawer::ResetStates() {
  T3DRenderer* renderer = OwnScreen->Renderer();
  if (!renderer || !OwnScreen->IsReady()) return false;
  Flush();
  renderer->DrawPrimerQuad();
  return true;
}

void T3DDrawer::Clear(TColor32 colour, uint32_t flags) {
  Flush();
  OwnScreen->Clear(colour, flags != 0);
}

void T3DDrawer::FillRect(TColor32 colour, const TRect& rect) {
  const TFloatPoint a{float(rect.left), float(rect.top)}, b{float(rect.right), float(rect.bottom)};
  const TFloatPoint saved = Offset;
  Offset = TFloatPoint{};
  FillQuad(a, b, colour);
  Offset = saved;
}

// ---- DrawItem and its effects -----------------------------------------------------------------

bool T3DDrawer::DrawItem(TDrawItem* item) {
  if (Depth == 0) {
    // The outermost call: the draw lock, then TextureLock for the whole frame, ahead of an
    // upload's next turn (the base takes the draw lock again, re-entrantly).
    EnterDrawLock();
    struct Leave {
      ~Leave() { LeaveDrawLock(); }
    } leave;
    TTextureTurn textures;
    try {
      return Parent::DrawItem(item);
    } catch (...) {
      AbortFrame();
      throw;
    }
  }
  const double v = item ? item->GetFloat() : 0.0;
  const TItemEffect effect = ChooseItemEffect(v, InEffect != 0, EffectTarget != nullptr, ShaderLevel());
  if (effect == TItemEffect::Plain) return Parent::DrawItem(item);
  TFlagScope scope(InEffect);
  if (OnDraw) OnDraw(this, item, kDrawStageBeforeItem);
  const TFloatRect source = GetSourceRect();
  const TRect view = GetViewRect();
  const double sourceWidth = source.right - source.left, viewWidth = view.right - view.left;
  const double f = sourceWidth > 0 && viewWidth > 0 ? sourceWidth / viewWidth : 1.0;
  if (effect == TItemEffect::Blur) {
    EffectRect = kEmptyEffectRect;
    DrawBlurred(item, v / 1000.0 * f);
  } else {
    BeginEffect();
    Parent::DrawItem(item);
    EndEffect(float(-v / 100.0 * f));
  }
  return true;
}

void T3DDrawer::AbortFrame() {
  try {
    Flush();
  } catch (...) {
  }
  while (!ShaderStack.empty()) ShaderStack.pop_back();
  if (T3DRenderer* renderer = OwnScreen ? OwnScreen->Renderer() : nullptr) {
    renderer->SetShader(nullptr);
    renderer->SetBlendMode(0);
  }
  if (OwnScreen)
    while (OwnScreen->Targets()->Count() > 1) OwnScreen->PopRenderTarget();
  if (EffectTarget && TargetPool) TargetPool->GiveBack(EffectTarget.get());
  EffectTarget.reset();
  if (Effecter) Effecter->ReleaseBuffers();
  InEffect = 0;
  InTransition = 0;
  TileItem = nullptr;
  StencilDepth = ContentDepth = 0;
  SetOffset(TFloatPoint{});
  if (inScene_) {
    inScene_ = false;
    OwnScreen->EndScene(false);
  }
}

void T3DDrawer::CoverQuad(const TPoint3D corners[4]) {
  if (!InEffect) return;
  // In pixels of the target drawn into, as the screen's camera places the quad.
  const T3DScreen& screen = *OwnScreen;
  const TFloatPoint offset{screen.CameraOffsetX, screen.CameraOffsetY};
  WidenEffectRect(EffectRect,
                  QuadDeviceBounds(corners, screen.CameraEye(), screen.CameraScaleX, screen.CameraScaleY, DeviceRect,
                                   offset),
                  DeviceRect);
}

void T3DDrawer::SetCameraFor(const TRect& r) {
  // The source rectangle onto the view rectangle moved by r's corner, in pixels of the current
  // target (whose origin the camera offset includes). Without a source rectangle drawing is in
  // the device's own pixels.
  const TFloatRect s = GetSourceRect();
  const bool mapped = SourceRect.right > SourceRect.left && SourceRect.bottom > SourceRect.top;
  const TRect v = mapped ? GetViewRect() : DeviceRect;
  const float vw = float(v.right - v.left), vh = float(v.bottom - v.top);
  const float sx = vw > 0 && s.right > s.left ? (s.right - s.left) / vw : 1.0f;
  const float sy = vh > 0 && s.bottom > s.top ? (s.bottom - s.top) / vh : 1.0f;
  int32_t originX = 0, originY = 0;
  TargetOrigin(originX, originY);
  const float offsetX = s.left / sx - float(v.left + r.left - originX);
  const float offsetY = s.top / sy - float(v.top + r.top - originY);
  OwnScreen->SetCamera(offsetX, offsetY, sx, sy, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
  Origin = OwnScreen->CameraEye();
}

void T3DDrawer::TargetOrigin(int32_t& x, int32_t& y) const {
  x = y = 0;
  TList* targets = OwnScreen->Targets();
  if (targets && targets->Count() > 0)
    if (auto* top = dynamic_cast<TRenderTargetWrapper*>(targets->Last())) x = top->OriginX, y = top->OriginY;
}

void T3DDrawer::SetMappedCamera() {
  if (!OwnScreen->IsReady() || OwnScreen->Targets()->Count() == 0) return;
  TRect r;
  OwnScreen->GetBackBufferRect(r);
  SetCameraFor(r);
}

void T3DDrawer::SetPixelCamera() {
  if (!OwnScreen->IsReady() || OwnScreen->Targets()->Count() == 0) return;
  int32_t originX = 0, originY = 0;
  TargetOrigin(originX, originY);
  OwnScreen->SetCamera(float(originX), float(originY), 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
}

void T3DDrawer::RestoreProjection(TRestoreCaller caller, const TRect& clip) {
  TRestoreState state;
  state.TileItem = TileItem != nullptr;
  state.HasViewSize = HasViewSize != 0;
  state.StencilDepth = StencilDepth;
  state.ContentDepth = ContentDepth;
  state.InEffect = InEffect != 0;
  state.EffectTarget = EffectTarget != nullptr;
  TRect r;
  if (RestoreToBackBuffer(caller, state))
    OwnScreen->GetBackBufferRect(r);
  else
    r = TRect{0, 0, clip.right - clip.left, clip.bottom - clip.top};
  SetCameraFor(r);
}

void T3DDrawer::PushShader(TShader* shader) {
  Flush();
  ShaderStack.push_back(shader);
  if (T3DRenderer* renderer = OwnScreen->Renderer()) renderer->SetShader(shader ? shader->Make() : nullptr);
}

void T3DDrawer::PopShader() {
  Flush();
  if (!ShaderStack.empty()) ShaderStack.pop_back();
  TShader* below = ShaderStack.empty() ? nullptr : ShaderStack.back();
  if (T3DRenderer* renderer = OwnScreen->Renderer()) renderer->SetShader(below ? below->Make() : nullptr);
}

void T3DDrawer::BeginEffect() {
  if (ShaderLevel() != kShaderLevelFull || !OwnScreen->IsReady()) return;
  Flush();
  EffectTarget = TargetPool->Acquire(OwnScreen.get());
  OwnScreen->SaveViewState(EffectViewState);
  OwnScreen->GetClipRect(SavedClipRect);
  OwnScreen->SetRenderTarget(EffectTarget.get(), 0, 0);
  OwnScreen->Clear(0x00000000u, false);
  RestoreProjection(TRestoreCaller::EndEffect, SavedClipRect);
}

void T3DDrawer::EndEffect(float amount) {
  if (ShaderLevel() != kShaderLevelFull || !EffectTarget) return;
  Flush();
  OwnScreen->PopRenderTarget();
  OwnScreen->RestoreViewState(EffectViewState);
  SetPixelCamera();  // the target goes back over the view rectangle's own pixels
  TRenderTargetTexture* target = EffectTarget.get();
  PushShader(Shaders[kShaderUnsharp].get());
  const float c0[4] = {float(target->InvTexWidth), float(target->InvTexHeight), amount / 100.0f, 0.0f};
  OwnScreen->Renderer()->SetShaderConstants(0, c0, 1, false);
  const TRect view = GetViewRect();
  const TFloatRect rect{float(view.left), float(view.top), float(view.right), float(view.bottom)};
  TCustomTexture* texture = target;
  OwnScreen->DrawTexturedQuad(&texture, 1, TPoint3D{rect.left, rect.top, 0}, TFloatPoint{rect.left, rect.top},
                              TVector3{1, 0, 0}, TVector3{0, 1, 0}, &rect, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu);
  PopShader();
  TargetPool->GiveBack(target);
  EffectTarget.reset();
  RestoreProjection(TRestoreCaller::EndEffect, SavedClipRect);
}

namespace {

// The screen's camera values, kept across a change of target.
struct TCameraValues {
  float OffsetX, OffsetY, ScaleX, ScaleY;
  explicit TCameraValues(const T3DScreen& screen)
      : OffsetX(screen.CameraOffsetX), OffsetY(screen.CameraOffsetY), ScaleX(screen.CameraScaleX),
        ScaleY(screen.CameraScaleY) {}
  void Apply(T3DScreen& screen) const {
    screen.SetCamera(OffsetX, OffsetY, ScaleX, ScaleY, screen.OutputWidth(), screen.OutputHeight());
  }
};

// A texture's opacity for one drawing, its own again afterwards.
class TOpacityScope {
 public:
  TOpacityScope(TCustomTexture* texture, uint8_t opacity) : texture_(texture), saved_(texture->Opacity) {
    texture->Opacity = opacity;
  }
  ~TOpacityScope() { texture_->Opacity = saved_; }
  TOpacityScope(const TOpacityScope&) = delete;
  TOpacityScope& operator=(const TOpacityScope&) = delete;

 private:
  TCustomTexture* texture_;
  uint8_t saved_;
};

}  // namespace

TRef<TRenderTargetTexture> T3DDrawer::BeginRenderTarget() {
  Flush();
  const TCameraValues camera(*OwnScreen);
  TRef<TRenderTargetTexture> texture = TargetPool->Acquire(OwnScreen.get());
  OwnScreen->SetRenderTarget(texture.get(), 0, 0);
  OwnScreen->Clear(0x00000000u, false);
  // What is drawn into the target lands on the pixels it would cover on the screen.
  camera.Apply(*OwnScreen);
  return texture;
}

void T3DDrawer::EndRenderTarget(TRenderTargetTexture* texture, bool premultiplied, uint8_t alpha) {
  if (!texture) return;
  const TOpacityScope fade(texture, alpha);  // DrawTexture draws at the texture's opacity
  // The camera the target was drawn with goes on below it (BeginRenderTarget kept it).
  const TCameraValues camera(*OwnScreen);
  Flush();
  OwnScreen->PopRenderTarget();
  SetPixelCamera();
  const uint8_t saved = texture->DeviceFlag;
  texture->SetDeviceFlag(premultiplied);
  const TFloatRect rect{0, 0, float(OwnScreen->OutputWidth()), float(OwnScreen->OutputHeight())};
  OwnScreen->DrawTexture(texture, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, rect);
  Flush();
  texture->SetDeviceFlag(saved != 0);
  TargetPool->GiveBack(texture);
  camera.Apply(*OwnScreen);
}

void T3DDrawer::DrawInMappedCamera(const std::function<void()>& draw) {
  if (!draw) return;
  Flush();
  const TCameraValues camera(*OwnScreen);
  const TFloatPoint offset = Offset;
  const TPoint3D origin = Origin;
  struct TRestore {
    T3DDrawer& drawer;
    const TCameraValues& camera;
    TFloatPoint offset;
    TPoint3D origin;
    ~TRestore() {
      drawer.Flush();
      camera.Apply(*drawer.OwnScreen);
      drawer.SetOffset(offset);
      drawer.Origin = origin;
    }
  } restore{*this, camera, offset, origin};
  SetMappedCamera();
  SetOffset(TFloatPoint{});
  draw();
}

// Seven-tap weights at distances 3, 2, 1 and 0, mixed with the identity by f.
static void BlurWeights(double f, float out[4]) {
  out[0] = float(0.065722 * f);
  out[1] = float(0.108356 * f);
  out[2] = float(0.17865 * f);
  out[3] = float(0.294544 * f + (1 - f));
}

void T3DDrawer::BeginPassTarget(TRenderTargetTexture* target) {
  Flush();
  OwnScreen->SetRenderTarget(target, 0, 0);
  OwnScreen->Clear(0x00000000u, false);
  // Passes work in the target's own pixels.
  OwnScreen->SetCamera(0, 0, 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
}

void T3DDrawer::EndPassTarget() {
  Flush();
  OwnScreen->PopRenderTarget();
}

void T3DDrawer::DrawPassQuad(TCustomTexture* const* textures, int32_t stages, const TPoint3D& at,
                             const TFloatPoint& sourceOrigin, float scale, const TFloatRect* sources) {
  OwnScreen->DrawTexturedQuad(textures, stages, at, sourceOrigin, TVector3{scale, 0, 0}, TVector3{0, scale, 0},
                              sources, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  Flush();
}

void T3DDrawer::DrawBlurred(TDrawItem* item, double radius) {
  OwnScreen->SaveViewState(BlurViewState);
  TRect c;
  OwnScreen->GetClipRect(c);
  const int32_t cw = c.right - c.left, ch = c.bottom - c.top;
  const TFloatRect s = GetSourceRect();
  const double sx = cw > 0 ? (s.right - s.left) / cw : 1.0, sy = ch > 0 ? (s.bottom - s.top) / ch : 1.0;
  const bool toBackBuffer = OwnScreen->Targets()->Count() <= 1;

  // 1. The item at full size into T1; EffectRect gathers what it covers.
  Flush();
  TTargetLease t1(TargetPool.get(), OwnScreen.get());
  OwnScreen->SetRenderTarget(t1.get(), 0, 0);
  OwnScreen->Clear(0x00000000u, false);
  OwnScreen->SetViewport(c, 0, 1);
  SetCameraFor(TRect{0, 0, cw, ch});
  Parent::DrawItem(item);
  Flush();
  OwnScreen->PopRenderTarget();
  const int32_t mx = int32_t(std::nearbyint(c.left * sx)), my = int32_t(std::nearbyint(c.top * sy));
  if (EffectRectIsEmpty(EffectRect)) {  // nothing drawn: no pass
    t1.Return();
    OwnScreen->RestoreViewState(BlurViewState);
    RestoreProjection(TRestoreCaller::DrawBlurred, c);
    return;
  }
  EffectRect = TRect{EffectRect.left - mx, EffectRect.top - my, EffectRect.right - mx, EffectRect.bottom - my};
  const TRect& e = EffectRect;
  const TFloatRect part{float(e.left), float(e.top), float(e.right), float(e.bottom)};

  // 2. Half size into T2, centred.
  TTargetLease t2(HalfTargetPool.get(), OwnScreen.get());
  const float hx = std::nearbyint((float(t2->Width) - float(e.right - e.left) * 0.5f) * 0.5f);
  const float hy = std::nearbyint((float(t2->Height) - float(e.bottom - e.top) * 0.5f) * 0.5f);
  BeginPassTarget(t2.get());
  TCustomTexture* source = t1.get();
  DrawPassQuad(&source, 1, TPoint3D{hx, hy, 0}, TFloatPoint{part.left, part.top}, 0.5f, &part);
  EndPassTarget();

  const TPoint3D onScreen{float(c.left) + part.left, float(c.top) + part.top, 0};
  const std::vector<TBlurPass> passes = PlanBlur(radius, std::max(t2->Width, t2->Height));
  std::unique_ptr<TTargetLease> t3;
  if (passes.front().Kind == TBlurPassKind::Mixed) {
    if (toBackBuffer) OwnScreen->RestoreViewState(BlurViewState);
    OwnScreen->SetCamera(0, 0, 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
    PushShader(Shaders[kShaderGaussMix].get());
    const float c0[4] = {float(passes.front().Fraction), 0, 0, 0};
    OwnScreen->Renderer()->SetShaderConstants(0, c0, 1, false);
    TCustomTexture* pictures[2] = {t1.get(), t2.get()};
    const TFloatRect sources[2] = {part, TFloatRect{hx, hy, hx + (part.right - part.left) * 0.5f,
                                                    hy + (part.bottom - part.top) * 0.5f}};
    DrawPassQuad(pictures, 2, onScreen, TFloatPoint{part.left, part.top}, 1.0f, sources);
    PopShader();
  } else {
    t3 = std::make_unique<TTargetLease>(HalfTargetPool.get(), OwnScreen.get());
    TRenderTargetTexture* from = t2.get();
    TRenderTargetTexture* to = t3->get();
    const TFloatRect whole{0, 0, float(t2->Width), float(t2->Height)};
    for (const TBlurPass& pass : passes) {
      const bool horizontal = pass.Kind == TBlurPassKind::Horizontal;
      if (pass.ToScreen) {
        if (toBackBuffer) OwnScreen->RestoreViewState(BlurViewState);
        OwnScreen->SetCamera(0, 0, 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
      } else {
        BeginPassTarget(to);
      }
      PushShader(Shaders[horizontal ? kShaderGaussBlurH7 : kShaderGaussBlurV7].get());
      float c01[8];
      BlurWeights(pass.Fraction, c01);
      c01[4] = float(pass.Step) / float(horizontal ? from->Width : from->Height);
      c01[5] = c01[6] = c01[7] = 0;
      OwnScreen->Renderer()->SetShaderConstants(0, c01, 2, false);
      TCustomTexture* picture = from;
      if (pass.ToScreen)  // back to full size over the item's place, the blur's spread included
        DrawPassQuad(&picture, 1, onScreen, TFloatPoint{hx, hy}, 2.0f, &whole);
      else
        DrawPassQuad(&picture, 1, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, 1.0f, &whole);
      PopShader();
      if (!pass.ToScreen) {
        EndPassTarget();
        std::swap(from, to);
      }
    }
  }
  if (t3) t3->Return();
  t2.Return();
  t1.Return();
  if (!toBackBuffer) OwnScreen->RestoreViewState(BlurViewState);
  RestoreProjection(TRestoreCaller::DrawBlurred, c);
}

// ---- DrawTransition ---------------------------------------------------------------------------

void T3DDrawer::DrawTransition(TDrawItem* first, TDrawItem* second, TFilterParams* description) {
  auto* params = dynamic_cast<TKavFilter*>(description);
  if (!params) {
    if (first) DrawItem(first);
    return;
  }
  if (!params->DrawFilter) {
    params->DrawFilter = CreateTransitionFilter(ActiveRect, params->Effect.get(), first, params->Time,
                                                double(params->Smooth), HasViewSize);
    // Made here, the filter is readied before its first frame, as the engine does when it makes
    // one ahead.
    if (auto* made = dynamic_cast<TSlideEffFilter*>(params->DrawFilter.get())) made->PrepareResources(this);
  }
  TDrawFilter* filter = params->DrawFilter.get();
  if (filter) {
    if (filter->OutputRect != GetViewRect()) filter->OutputRect = GetViewRect();
    filter->SetTime(float(params->CurrentTime));
  }
  const double duration = filter ? double(filter->Duration) : 0.0;
  switch (RouteTransition(description, filter != nullptr, params->CurrentTime, duration)) {
    case TTransitionRoute::FirstOnly:
      if (first) DrawItem(first);
      return;
    case TTransitionRoute::SecondOnly:
      if (second) DrawItem(second);
      return;
    case TTransitionRoute::Filter:
      break;
  }
  if (!first || !second) return;
  const double progress = params->CurrentTime * (duration > 0 ? 1.0 / duration : 0.0);
  Flush();
  if (auto* slide = dynamic_cast<TSlideEffFilter*>(filter)) {
    // However the frame ends (a slide or the effect item failing included), both marks and the
    // transition state are cleared and a prepared filter is finished: a slide left marked would
    // draw without its background for good, and the filter's pictures would keep the pooled
    // buffers tagged.
    struct TSlideEffectScope {
      T3DDrawer& drawer;
      TDrawItem* first;
      TDrawItem* second;
      TSlideEffFilter* slide;
      bool prepared = false;
      void Unmark() {
        first->EffectMark = second->EffectMark = 0;
        drawer.InTransition = 0;
        drawer.TileItem = nullptr;
      }
      ~TSlideEffectScope() {
        Unmark();
        if (!prepared) return;
        try {
          slide->Finish();
        } catch (...) {  // unwinding already: the first failure is the one reported
        }
      }
    } scope{*this, first, second, slide};
    first->EffectMark = second->EffectMark = slide->Mark;
    InTransition = 1;
    Effecter->AcquireBuffers(true);
    // Slides marked to leave their backgrounds to the effect item are drawn over transparent
    // black: where they draw nothing, the effect item's own background shows through them.
    const TColor32 clear = slide->Mark ? 0x00000000u : 0xFF000000u;
    // Each buffer holds its slide's visible part from its top-left corner: the effect item
    // reads the pictures at the view's size and shows them from the view's corner.
    for (TDrawItem* item : {first, second}) {
      TileItem = item;
      Effecter->DrawViewIntoBuffer(
          [this] {
            SetMappedCamera();
            DrawItem(TileItem);
          },
          clear);
      Effecter->ToggleBuffer();
    }
    scope.Unmark();
    slide->SetProgress(progress);
    slide->Update(first, second);
    Clear(0xFF000000u, 0);
    scope.prepared = true;
    slide->Prepare(Effecter.get());
    SetPixelCamera();  // the effect item shows the buffers in the view's pixels
    const TRect view = GetViewRect();
    SetOffset(TFloatPoint{float(view.left), float(view.top)});
    if (slide->EffectItem) DrawItem(slide->EffectItem.get());
    SetOffset(TFloatPoint{});
    scope.prepared = false;
    slide->Finish();
    // Back to the pool after each frame, as the tiled path does: a resize never leaves the
    // effecter holding buffers of the old size.
    Effecter->ReleaseBuffers();
    SetMappedCamera();
    return;
  }
  // A plain cross-fade may draw its incoming item straight onto the back buffer: when the item is
  // one opaque layer over the whole view and the view is the whole back buffer, the buffer would
  // hold nothing but that layer, and composing it at the fade's opacity gives what drawing it at
  // that opacity gives.
  const auto* dissolve = dynamic_cast<const TAlphaFilter*>(filter);
  const auto drawsDirect = [&](TDrawItem* item) {
    if (!DirectDissolve || !dissolve || dissolve->Reversed || OwnScreen->Targets()->Count() != 1) return false;
    TRect back;
    OwnScreen->GetBackBufferRect(back);
    const TRect view = GetViewRect();
    const TRect& clip = Effecter->ClipRect;
    if (view != back || clip.left > view.left || clip.top > view.top || clip.right < view.right ||
        clip.bottom < view.bottom)
      return false;
    const bool mapped = SourceRect.right > SourceRect.left && SourceRect.bottom > SourceRect.top;
    const TFloatRect area = mapped ? GetSourceRect()
                                   : TFloatRect{float(view.left), float(view.top), float(view.right), float(view.bottom)};
    return item->DrawsAsOneOpaqueLayer(area);
  };
  TTransitionDrawCallbacks draw;
  const auto itemOf = [&](TTransitionSlide s) { return s == TTransitionSlide::First ? first : second; };
  draw.DrawPlain = [&](TTransitionSlide s, const TVector2& offset) {
    SetMappedCamera();
    SetOffset(TFloatPoint{offset.x, offset.y});
    DrawItem(itemOf(s));
    SetOffset(TFloatPoint{});
  };
  draw.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
    Flush();
    T3DRenderer* renderer = OwnScreen->Renderer();
    if (renderer && drawsDirect(itemOf(s))) {
      SetMappedCamera();
      // The target's alpha as the buffer's composite leaves it (the layer's alpha added over
      // it), the colours blended over as usual.
      renderer->SetBlendMode(2);
      struct Restore {
        uint8_t& alpha;
        T3DRenderer* renderer;
        ~Restore() {
          alpha = 255;
          renderer->SetBlendMode(0);
        }
      } restore{LayerAlpha, renderer};
      LayerAlpha = static_cast<uint8_t>(std::nearbyint(dissolve->Level()));
      if (LayerAlpha) DrawItem(itemOf(s));
      Flush();
      return;
    }
    Effecter->AcquireBuffers(false);
    TileItem = itemOf(s);
    Effecter->DrawIntoBuffer(
        [this] {
          SetMappedCamera();
          DrawItem(TileItem);
        },
        wide);
    TileItem = nullptr;
    SetPixelCamera();  // the tiles lie in the view's pixels
    filter->Draw(Effecter->TileController.get());
    Flush();
  };
  DrawTransitionSlides(*filter, GetViewRect(), draw);
  Effecter->ReleaseBuffers();
  SetMappedCamera();
}

// ---- pictures and boxes -----------------------------------------------------------------------

namespace {

// A render-target picture attached to an image (a slide drawn off-screen).
TCustomTexture* TargetTextureOf(TImage* image) {
  TList* tags = image->GetTags();
  for (int32_t i = 0; i < tags->Count(); ++i)
    if (auto* texture = dynamic_cast<TCustomTexture*>(tags->Get(i)))
      if (texture->Kind == kTextureKindTarget || texture->Kind == kTextureKindTargetAlpha) return texture;
  return nullptr;
}

}  // namespace

bool T3DDrawer::BeginGrade(uint8_t mode, float amount, TCustomColoringTexture* const* textures) {
  if (mode != kGradeVolume && mode != kGradeStrip) return false;
  if (ShaderLevel() == kShaderLevelNone || !textures[0] || !textures[1]) return false;
  auto deviceTexture = [](TCustomColoringTexture* t) -> TBaseTexture* {
    if (auto* grade = dynamic_cast<TCustomColorGradeTexture*>(t)) return grade->CreateDeviceTexture();
    return t->DeviceTexture.get();
  };
  TBaseTexture* a = deviceTexture(textures[0]);
  TBaseTexture* b = deviceTexture(textures[1]);
  T3DRenderer* renderer = OwnScreen->Renderer();
  if (!a || !b || !renderer) return false;
  PushShader(Shaders[mode == kGradeVolume ? kShaderColorGrading : kShaderColorGradeLinear].get());
  renderer->SetTexture(ShaderStage::kGradeFirst, a);
  renderer->SetTexture(ShaderStage::kGradeSecond, b);
  const float c0[4] = {amount, 0, 0, 0};
  renderer->SetShaderConstants(0, c0, 1, false);
  return true;
}

void T3DDrawer::EndGrade() {
  PopShader();
  if (T3DRenderer* renderer = OwnScreen->Renderer()) {
    renderer->SetTexture(ShaderStage::kGradeFirst, nullptr);
    renderer->SetTexture(ShaderStage::kGradeSecond, nullptr);
  }
}

void T3DDrawer::DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                          const TVector3& secondEdge, const TImageDrawRecord& record) {
  if (!image || !OwnScreen->IsReady()) return;
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  const TPoint3D moved{origin.x + Offset.x, origin.y + Offset.y, origin.z};
  if (TCustomTexture* target = TargetTextureOf(image)) {
    DrawRenderTargetImage(target, moved, anchor, firstEdge, secondEdge, record);
    return;
  }
  const int32_t level = std::clamp(record.MipLevel, 0, 24);
  const float scale = float(1 << level);
  TMultiTexture6* texture = StoreTexture(image->Store(), record, Textures());
  if (!texture) return;
  texture->Opacity = WithLayerAlpha(OpacityToAlpha(record.Opacity), LayerAlpha);
  if (!texture->Opacity) return;
  texture->Tint = (record.Colour & 0x00FFFFFFu) != 0x00FFFFFFu;
  texture->TintColour[0] = uint8_t(record.Colour), texture->TintColour[1] = uint8_t(record.Colour >> 8);
  texture->TintColour[2] = uint8_t(record.Colour >> 16);
  const bool whole = !(record.Rect.right > record.Rect.left && record.Rect.bottom > record.Rect.top);
  const TRect& bounds = texture->SourceRect;
  const TFloatRect source =
      whole ? TFloatRect{0, 0, float(bounds.right - bounds.left), float(bounds.bottom - bounds.top)}
            : TFloatRect{record.Rect.left / scale, record.Rect.top / scale, record.Rect.right / scale,
                         record.Rect.bottom / scale};
  const TFloatPoint levelAnchor{anchor.x / scale, anchor.y / scale};
  const TVector3 e1 = Scaled(firstEdge, scale), e2 = Scaled(secondEdge, scale);
  TPoint3D corners[4];
  PlaceQuad(moved, TFloatPoint{}, levelAnchor, e1, e2, source, corners);
  CoverQuad(corners);
  texture->Prepare();
  const bool graded = BeginGrade(record.GradeMode, record.GradeAmount, record.GradeTextures);
  texture->Draw(moved, levelAnchor, source, e1, e2);
  if (graded) EndGrade();
}

void T3DDrawer::DrawRenderTargetImage(TCustomTexture* texture, const TPoint3D& origin, const TFloatPoint& anchor,
                                      const TVector3& firstEdge, const TVector3& secondEdge,
                                      const TImageDrawRecord& record) {
  const uint8_t alpha = WithLayerAlpha(OpacityToAlpha(record.Opacity), LayerAlpha);
  if (!alpha) return;
  const TColor32 colour = WithAlpha(alpha);
  const bool whole = !(record.Rect.right > record.Rect.left && record.Rect.bottom > record.Rect.top);
  const TFloatRect source = whole ? TFloatRect{0, 0, float(texture->Width), float(texture->Height)} : record.Rect;
  TPoint3D corners[4];
  PlaceQuad(origin, TFloatPoint{}, anchor, firstEdge, secondEdge, source, corners);
  CoverQuad(corners);
  texture->SetDeviceFlag(!record.NotPremultiplied);
  const bool graded = BeginGrade(record.GradeMode, record.GradeAmount, record.GradeTextures);
  if (record.Antialiased) {
    TEdgeOutline outline;
    const uint32_t edges = kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom;
    OwnScreen->BuildEdgeOutline(origin, anchor, firstEdge, secondEdge, source, edges, outline);
    OwnScreen->DrawOutlinedQuad(&texture, 1, outline, colour, colour, colour, colour, edges);
  } else {
    OwnScreen->DrawTexturedQuad(&texture, 1, origin, anchor, firstEdge, secondEdge, &source, colour, colour, colour,
                                colour);
  }
  if (graded) EndGrade();
}

void T3DDrawer::DrawAntialiased(const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                                const TVector3& secondEdge, const TBoxRecord& box) {
  if (!(box.Opacity > 0) || !OwnScreen->IsReady()) return;
  TColor32 c[4];  // top left, top right, bottom right, bottom left
  BoxCornerColours(box, c);
  TPoint3D corners[4];
  PlaceQuad(origin, Offset, anchor, firstEdge, secondEdge, TFloatRect{0, 0, box.Scale1, box.Scale2}, corners);
  CoverQuad(corners);
  const uint32_t edges = (box.EdgeLeft ? kEdgeLeft : 0) | (box.EdgeTop ? kEdgeTop : 0) |
                         (box.EdgeRight ? kEdgeRight : 0) | (box.EdgeBottom ? kEdgeBottom : 0);
  if (edges) {
    if (!Antialiaser) Antialiaser = MakeRef<TBoxAntialiaser>(OwnScreen.get());
    Antialiaser->Draw(corners[0], Scaled(firstEdge, box.Scale1), Scaled(secondEdge, box.Scale2), edges, c[0], c[1],
                      c[3], c[2]);
    return;
  }
  const TPoint3D points[4] = {corners[3], corners[0], corners[2], corners[1]};  // BL, TL, BR, TR
  const uint32_t colours[4] = {c[3], c[0], c[2], c[1]};
  OwnScreen->FillQuad(points, colours);
}

void T3DDrawer::DrawFrame(const TDrawFrameRecord& frame, const TFloatPoint& anchor, const TFloatPoint& border,
                          const TFloatPoint& size, TColor32 colour, float opacity, uint8_t antialias) {
  for (const TFrameStrip& strip : FrameStrips(anchor, border, size, colour, opacity, antialias))
    DrawAntialiased(frame.Origin, strip.Anchor, frame.FirstEdge, frame.SecondEdge, strip.Box);
}

void T3DDrawer::FillQuad(const TFloatPoint& first, const TFloatPoint& opposite, TColor32 colour) {
  if (!OwnScreen->IsReady()) return;
  const float x0 = first.x + Offset.x, y0 = first.y + Offset.y;
  const float x1 = opposite.x + Offset.x, y1 = opposite.y + Offset.y;
  // Screen order: bottom left, top left, bottom right, top right (first corner at the top left).
  const TPoint3D points[4] = {{x0, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x1, y0, 0}};
  const uint32_t colours[4] = {colour, colour, colour, colour};
  // Screen coordinates: the source mapping is set aside for the fill.
  T3DScreen& screen = *OwnScreen;
  const float ox = screen.CameraOffsetX, oy = screen.CameraOffsetY, sx = screen.CameraScaleX,
              sy = screen.CameraScaleY;
  SetPixelCamera();
  screen.FillQuad(points, colours);
  screen.SetCamera(ox, oy, sx, sy, screen.OutputWidth(), screen.OutputHeight());
}

// ---- video, masks, read-back ------------------------------------------------------------------

TRef<TYUVImage> T3DDrawer::CreateVideoTexture(int32_t width, int32_t height, uint8_t alpha) {
  TRef<T3DYUV> made;
  {
    TTextureTurn textures;
    made = ::CreateVideoTexture(OwnScreen.get(), YUVTextures.get(), width, height, alpha != 0, &TextureLock());
  }
  // Outside the texture lock, which a frame drawing video takes while it holds the device lock.
  if (made) made->TouchPlanes();
  return TRef<TYUVImage>(made.detach());
}

void T3DDrawer::DrawVideo(TYUVImage* video, const TPoint3D& origin, const TFloatPoint& anchor,
                          const TVector3& firstEdge, const TVector3& secondEdge, const TVideoDrawRecord& record) {
  auto* yuv = dynamic_cast<T3DYUV*>(video);
  if (!yuv) AssertionFailed("Assertion failure", kDrawManager3DSource, __LINE__);
  const TFloatRect& r = record.SourceRect;
  if (!(r.right > r.left && r.bottom > r.top)) AssertionFailed("Assertion failure", kDrawManager3DSource, __LINE__);
  if (!OwnScreen->IsReady()) return;
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  const uint8_t alpha = WithLayerAlpha(OpacityToAlpha(record.Opacity), LayerAlpha);
  if (!alpha) return;
  const TColor32 colour = WithAlpha(alpha);
  const TPoint3D moved{origin.x + Offset.x, origin.y + Offset.y, origin.z};
  TPoint3D corners[4];
  PlaceQuad(moved, TFloatPoint{}, anchor, firstEdge, secondEdge, r, corners);
  CoverQuad(corners);
  yuv->Bind();
  const bool planes = !yuv->RgbMode && !yuv->HasAlpha;
  TCustomTexture* textures[3] = {};
  int32_t stages = 1;
  bool graded = false;
  if (planes) {
    for (int32_t plane = 0; plane < 3; ++plane) textures[plane] = yuv->Texture(plane);
    if (!textures[0] || !textures[1] || !textures[2]) return;
    stages = 3;
    const uint8_t mode = record.Deinterlace;
    if (mode > 2) AssertionFailed("Assertion failure", kDrawManager3DSource, __LINE__);
    const bool key = record.ChromaKey != 0;
    const TDrawerShader role = key ? (mode ? kShaderColorGradeChromaDeinter : kShaderColorGradeChromaKey)
                                   : (mode ? kShaderColorGradeDeinter : kShaderColorGradeVideo);
    T3DRenderer* renderer = OwnScreen->Renderer();
    // A missing grade table reads as the identity, so a frame without a grade still shows.
    // Made again for a new renderer, and once the device it was made on went: a renderer made
    // after a loss may take the lost one's address.
    if (!IdentityGrade || identityRenderer_ != renderer || IdentityGrade->GetLevelCount() < 1) {
      IdentityGrade = CreateIdentityGradeVolume(renderer);
      identityRenderer_ = renderer;
    }
    auto table = [&](TCustomColoringTexture* t) -> TBaseTexture* {
      if (auto* grade = dynamic_cast<TCustomColorGradeTexture*>(t)) return grade->CreateDeviceTexture();
      if (t && t->DeviceTexture) return t->DeviceTexture.get();
      return IdentityGrade.get();
    };
    PushShader(Shaders[role].get());
    renderer->SetTexture(ShaderStage::kGradeFirst, table(record.GradeTextures[0]));
    renderer->SetTexture(ShaderStage::kGradeSecond, table(record.GradeTextures[1]));
    const float lumaHeight = float(textures[0]->TexHeight);
    const float invLuma = lumaHeight > 0 ? 1.0f / lumaHeight : 0.0f;
    const float field0 = mode == 2 ? 1.0f : 0.0f, field1 = mode == 2 ? -1.0f : 0.0f;
    const float tolerance = record.Tolerance;
    const float invTolerance = tolerance > 0 ? 1.0f / tolerance : 0.0f;
    const float constants[5][4] = {
        {record.GradeAmount, key ? record.KeyValue1 : 0, key ? record.KeyValue2 : 0, key ? tolerance : 0},
        {lumaHeight, invLuma, 0, 0},
        {field0, field1, lumaHeight, invLuma},
        {tolerance, invTolerance, field0, field1},
        {record.KeyValue1, record.KeyValue2, tolerance, invTolerance}};
    renderer->SetShaderConstants(0, &constants[0][0], key ? 5 : 3, false);
    graded = true;
  } else {
    textures[0] = yuv->Texture(yuv->HasAlpha ? TYUVImage::kRgbaPlane : TYUVImage::kRgb16Plane);
    if (!textures[0]) return;
    if (yuv->HasAlpha) graded = BeginGrade(kGradeVolume, record.GradeAmount, record.GradeTextures);
  }
  const TFloatRect sources[3] = {r, r, r};
  if (record.Outline) {
    TEdgeOutline outline;
    const uint32_t edges = kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom;
    OwnScreen->BuildEdgeOutline(moved, anchor, firstEdge, secondEdge, r, edges, outline);
    OwnScreen->DrawOutlinedQuad(textures, stages, outline, colour, colour, colour, colour, edges);
  } else {
    OwnScreen->DrawTexturedQuad(textures, stages, moved, anchor, firstEdge, secondEdge, sources, colour, colour,
                                colour, colour);
  }
  if (graded) EndGrade();
}

void T3DDrawer::DrawMasked(TDrawItem* stencil, TDrawItem* content, TImage* background, double opacity) {
  if (ShaderLevel() == kShaderLevelNone || !OwnScreen->IsReady()) return;
  T3DViewState saved;
  OwnScreen->SaveViewState(saved);
  TRect c;
  OwnScreen->GetClipRect(c);
  const int32_t cw = c.right - c.left, ch = c.bottom - c.top;
  const bool toBackBuffer = OwnScreen->Targets()->Count() <= 1;
  // The viewport and camera the two items are drawn with.
  const auto itemView = [&] {
    OwnScreen->SetViewport(c, 0, 1);
    SetCameraFor(TRect{0, 0, cw, ch});
  };

  // The content, over the background pattern, into T1.
  Flush();
  TTargetLease t1(TargetPool.get(), OwnScreen.get());
  OwnScreen->SetRenderTarget(t1.get(), 0, 0);
  OwnScreen->Clear(0x00000000u, false);
  if (background) {
    TBitmap* picture = background->GetBitmap();
    const int32_t w = picture ? picture->Width : 0, h = picture ? picture->Height : 0;
    const int32_t columns = PatternCount(t1->Width, w), rows = PatternCount(t1->Height, h);
    if (columns > 0 && rows > 0) OwnScreen->SetCamera(0, 0, 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
    for (int32_t i = 0; i < columns; ++i)
      for (int32_t j = 0; j < rows; ++j)
        DrawImage(background, TPoint3D{float(i) * float(w), float(j) * float(h), 0}, TFloatPoint{0, 0},
                  TVector3{1, 0, 0}, TVector3{0, 1, 0}, TImageDrawRecord{});
  }
  itemView();
  ++ContentDepth;
  if (content) DrawItem(content);
  --ContentDepth;
  Flush();
  OwnScreen->PopRenderTarget();

  // The stencil over opaque black into T2.
  Flush();
  TTargetLease t2(TargetPool.get(), OwnScreen.get());
  OwnScreen->SetRenderTarget(t2.get(), 0, 0);
  OwnScreen->Clear(0xFF000000u, false);
  itemView();
  ++StencilDepth;
  if (stencil) DrawItem(stencil);
  --StencilDepth;
  Flush();
  OwnScreen->PopRenderTarget();

  // Both through premul3 onto the current target, pixel for pixel.
  T3DRenderer* renderer = OwnScreen->Renderer();
  renderer->SetBlendMode(2);
  PushShader(Shaders[kShaderPremul3].get());
  if (toBackBuffer) OwnScreen->RestoreViewState(saved);
  OwnScreen->SetCamera(0, 0, 1, 1, OwnScreen->OutputWidth(), OwnScreen->OutputHeight());
  TCustomTexture* pictures[2] = {t2.get(), t1.get()};
  const TFloatRect sources[2] = {TFloatRect{0, 0, float(t2->Width), float(t2->Height)},
                                 TFloatRect{0, 0, float(t1->Width), float(t1->Height)}};
  const TColor32 colour = WithAlpha(OpacityToAlpha(opacity));
  // The stencil lies over opaque black, so its colour is straight; the vertex colour must reach
  // the shader unscaled (it carries the opacity).
  t2->SetDeviceFlag(false);
  OwnScreen->DrawTexturedQuad(pictures, 2, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0},
                              TVector3{0, 1, 0}, sources, colour, colour, colour, colour);
  PopShader();
  t2->SetDeviceFlag(true);
  renderer->SetBlendMode(0);
  t2.Return();
  RestoreProjection(TRestoreCaller::DrawMasked, c);
  if (!toBackBuffer) OwnScreen->RestoreViewState(saved);
  t1.Return();
}

bool T3DDrawer::CopyToBitmap(TBitmap* bitmap) {
  if (!Offscreen) return true;
  if (!bitmap || !OwnScreen->IsReady()) return false;
  TRef<T3DSurface> back = OwnScreen->Renderer()->GetBackBuffer();
  return back && back->CopyToBitmap(bitmap);
}

void T3DDrawer::SetSourceMapping(const TFloatRect& rect, const TFloatSize& size, const TPoint3D& origin,
                                 uint8_t setViewport) {
  Parent::SetSourceMapping(rect, size, origin, setViewport);
  if (!OwnScreen->IsReady() || OwnScreen->Targets()->Count() != 1) return;
  Flush();
  if (setViewport) OwnScreen->SetViewport(TRect{0, 0, OwnScreen->OutputWidth(), OwnScreen->OutputHeight()}, 0, 1);
  SetCameraFor(TRect{0, 0, OwnScreen->OutputWidth(), OwnScreen->OutputHeight()});
}
