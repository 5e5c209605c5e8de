#include "KavLib2/3DEngine/oxYUVTextures.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "KavLib2/Shaders/oxShaderStages.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DColorLUT.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

namespace {

// At most a page apart (the smallest page of the systems the player runs on).
constexpr size_t kTouchStep = 4096;
// A level the frames being drawn keep from its lock this many milliseconds is left untouched.
constexpr int32_t kTouchTries = 1000;

void CheckPlane(int32_t plane) {
  KAV_ASSERT(plane >= 0 && plane < T3DYUV::kPlaneCount, "T3DYUV: plane number out of range");
}

// Bytes a texel of the plane holds.
int32_t PlaneTexelBytes(int32_t plane) {
  return plane == T3DYUV::kRgbaPlane ? 4 : plane == T3DYUV::kRgb16Plane ? 2 : 1;
}

TCommonPixelFormat* PlaneFormat(int32_t plane) {
  if (plane == TYUVImage::kRgb16Plane) return PixelFormatB5G6R5();
  if (plane == TYUVImage::kRgbaPlane) return PixelFormatA8R8G8B8();
  return PixelFormatY8();
}

// Holds the frame's monitor for a scope.
class TMonitorScope {
 public:
  explicit TMonitorScope(TMonitor* monitor) : monitor_(monitor) { monitor_->Lock(); }
  ~TMonitorScope() { monitor_->Unlock(); }
  TMonitorScope(const TMonitorScope&) = delete;
  TMonitorScope& operator=(const TMonitorScope&) = delete;

 private:
  TMonitor* monitor_;
};

std::u16string Number(int32_t value) { return Utf8ToWide(std::to_string(value)); }

// The list lock of frames made without one.
std::recursive_mutex& OwnListLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

// ---- plane textures ------------------------------------------------------------------------------

TVideoPlaneTexture::TVideoPlaneTexture(T3DScreen* screen, int32_t width, int32_t height, int32_t kind)
    : TCustomTexture(screen) {
  SetSize(width, height);
  SetKind(kind);
}

void TVideoPlaneTexture::Release() {
  Parent::Release();
  if (Owner) {
    Owner->TexturesLost.store(1);
    Owner->Releases.fetch_add(1);
  }
}

// ---- T3DYUV --------------------------------------------------------------------------------------

T3DYUV::T3DYUV(int32_t width, int32_t height, bool alpha)
    : TYUVImage(width, height),
      HasAlpha(alpha ? 1 : 0),
      ListLock(&OwnListLock()),
      PaddedWidth(PaddedVideoSide(width)),
      PaddedHeight(PaddedVideoSide(height)) {}

TVideoPlaneTexture* T3DYUV::Texture(int32_t plane) const {
  CheckPlane(plane);
  return Textures[plane].get();
}

TBitmap* T3DYUV::LockPlane(int32_t plane) { return LockPlaneAs(plane, true, nullptr); }

TBitmap* T3DYUV::LockPlaneAs(int32_t plane, bool stageWhenBusy, bool* busy) {
  CheckPlane(plane);
  TMonitorScope scope(this);
  TVideoPlaneTexture* texture = Textures[plane].get();
  TLockedPlane& locked = locked_[plane];
  if (!texture || locked.Bitmap) return nullptr;
  // An 8-bit plane with a margin of up to kVideoPadding texels for its padding, or the frame
  // (RGB planes), within the level.
  int32_t w = 0, h = 0;
  VisiblePlaneSize(plane, Width, Height, w, h);
  if (plane <= kChromaVPlane) {
    w += kVideoPadding;
    h += kVideoPadding;
  }
  w = std::min(w, texture->TexWidth);
  h = std::min(h, texture->TexHeight);
  // The decoder's thread takes the plane beside the drawing one. A device that goes frees its
  // textures under the device lock, so the texture is made, held here and its level locked
  // under that lock; once locked, the level's host copy is held by the surface's reference.
  // While the drawing thread holds the lock (for a whole frame) the plane is written into a
  // copy of the frame's own instead, which the next Bind, under that lock, copies into the level.
  std::unique_lock<win::GraphicsLock> guard(DeviceLock(), std::try_to_lock);
  if (!guard.owns_lock()) {
    if (stageWhenBusy) return LockStaged(plane, w, h);
    if (busy) *busy = true;
    return nullptr;
  }
  const TRef<T3DTexture> device = TRef<T3DTexture>::Share(texture->CreateDeviceTexture());
  if (!device) return nullptr;
  TRef<T3DSurface> surface = device->GetSurface(0);
  auto* level = dynamic_cast<T3DSurface9*>(surface.get());
  if (!level || !level->Surface()) return nullptr;
  win::IDirect3DSurface9* raw = level->Surface();
  const win::RECT rect{0, 0, w, h};
  win::D3DLOCKED_RECT bits{};
  if (raw->LockRect(&bits, &rect, win::D3DLOCK_NOSYSLOCK) != win::D3D_OK || !bits.pBits) return nullptr;
  // Held while locked: the host copy outlives a device loss that drops the texture meanwhile.
  raw->AddRef();
  std::vector<uint8_t*> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = static_cast<uint8_t*>(bits.pBits) + size_t(y) * size_t(bits.Pitch);
  locked.Surface = raw;
  locked.Releases = Releases.load();
  locked.Pitch = bits.Pitch;
  locked.Bitmap = MakeRef<TSysBitmap>(TSize{w, h}, std::move(rows), PlaneFormat(plane));
  ++PlaneLockCount;
  return locked.Bitmap.get();
}

void T3DYUV::UnlockPlane(int32_t plane, TBitmap* bitmap) {
  CheckPlane(plane);
  TMonitorScope scope(this);
  KAV_ASSERT(PlaneLockCount >= 1, "T3DYUV.UnlockPlane: no plane is locked");
  TLockedPlane& locked = locked_[plane];
  if (!locked.Bitmap) return;
  KAV_ASSERT(!bitmap || bitmap == locked.Bitmap.get(), "T3DYUV.UnlockPlane: not the plane's bitmap");
  if (plane <= kChromaVPlane) {
    int32_t w = 0, h = 0;
    VisiblePlaneSize(plane, Width, Height, w, h);
    const auto& rows = locked.Bitmap->Rows();
    PadVideoPlane(rows.empty() ? nullptr : rows[0], locked.Pitch, locked.Bitmap->Width, locked.Bitmap->Height, w, h);
  }
  if (locked.Surface) {
    // The texture went while the plane was written (a device loss): the level written is no
    // longer drawn, yet whoever wrote the frame takes it as made. What was written goes into
    // the plane's own copy, which the next Bind copies into the texture made anew.
    const bool dropped = Releases.load() != locked.Releases;
    if (dropped) StageLocked(plane);
    // The count goes down whatever the unlock answers: ReleaseTextures waits for it.
    locked.Surface->UnlockRect();
    locked.Surface->Release();
    locked.Surface = nullptr;
    locked.Staged = dropped;  // else written over in the level itself
  } else {
    locked.Staged = true;
  }
  locked.Bitmap.reset();
  --PlaneLockCount;
}

void T3DYUV::StageLocked(int32_t plane) {
  TLockedPlane& locked = locked_[plane];
  const int32_t bytes = PlaneTexelBytes(plane);
  const int32_t width = locked.Bitmap->Width, height = locked.Bitmap->Height, pitch = width * bytes;
  locked.Staging.resize(size_t(pitch) * size_t(height));
  const auto& rows = locked.Bitmap->Rows();
  for (int32_t y = 0; y < height && size_t(y) < rows.size(); ++y)
    std::memcpy(locked.Staging.data() + size_t(y) * size_t(pitch), rows[size_t(y)], size_t(pitch));
  locked.Pitch = pitch;
  locked.StagedWidth = width;
  locked.StagedHeight = height;
}

TBitmap* T3DYUV::LockStaged(int32_t plane, int32_t width, int32_t height) {
  TLockedPlane& locked = locked_[plane];
  const int32_t bytes = PlaneTexelBytes(plane);
  const int32_t pitch = width * bytes;
  locked.Staging.resize(size_t(pitch) * size_t(height));
  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = locked.Staging.data() + size_t(y) * size_t(pitch);
  locked.Pitch = pitch;
  locked.StagedWidth = width;
  locked.StagedHeight = height;
  locked.Bitmap = MakeRef<TSysBitmap>(TSize{width, height}, std::move(rows), PlaneFormat(plane));
  ++PlaneLockCount;
  return locked.Bitmap.get();
}

void T3DYUV::CopyStaged(int32_t plane) {
  TLockedPlane& locked = locked_[plane];
  T3DTexture* device = Textures[plane]->CreateDeviceTexture();
  if (!device) return;  // kept for a Bind once the device is back
  TRef<T3DSurface> surface = device->GetSurface(0);
  auto* level = dynamic_cast<T3DSurface9*>(surface.get());
  if (!level || !level->Surface()) return;
  win::IDirect3DSurface9* raw = level->Surface();
  const win::RECT rect{0, 0, locked.StagedWidth, locked.StagedHeight};
  win::D3DLOCKED_RECT bits{};
  if (raw->LockRect(&bits, &rect, win::D3DLOCK_NOSYSLOCK) != win::D3D_OK || !bits.pBits) return;
  for (int32_t y = 0; y < locked.StagedHeight; ++y)
    std::memcpy(static_cast<uint8_t*>(bits.pBits) + size_t(y) * size_t(bits.Pitch),
                locked.Staging.data() + size_t(y) * size_t(locked.Pitch), size_t(locked.Pitch));
  raw->UnlockRect();
  locked.Staged = false;
}

void T3DYUV::Bind() {
  // Called under the device lock: a decoder holding the monitor may be waiting for it.
  if (!TryLock()) return;
  struct Leave {
    T3DYUV* frame;
    ~Leave() { frame->Unlock(); }
  } leave{this};
  for (int32_t plane = 0; plane < kPlaneCount; ++plane) {
    if (!Textures[plane] || locked_[plane].Bitmap) continue;
    if (locked_[plane].Staged) CopyStaged(plane);
    Textures[plane]->Bind();
  }
}

void T3DYUV::TouchPlanes() {
  for (int32_t plane = 0; plane < kPlaneCount; ++plane) {
    // Locked as a decoder locks it; while a frame holds the device lock, a moment later.
    TBitmap* bitmap = nullptr;
    for (int32_t tries = 0; tries < kTouchTries; ++tries) {
      bool busy = false;
      bitmap = LockPlaneAs(plane, false, &busy);
      if (!busy) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto* rowsOf = dynamic_cast<TSysBitmap*>(bitmap);
    if (!rowsOf) {
      if (bitmap) UnlockPlane(plane, bitmap);
      continue;
    }
    const size_t bytes = size_t(bitmap->Width) * size_t(PlaneTexelBytes(plane));
    const auto& rows = rowsOf->Rows();
    for (int32_t y = 0; y < bitmap->Height && size_t(y) < rows.size(); ++y) {
      volatile uint8_t* row = rows[size_t(y)];
      for (size_t x = 0; x < bytes; x += kTouchStep) row[x] = row[x];
      if (bytes > 0) row[bytes - 1] = row[bytes - 1];
    }
    UnlockPlane(plane, bitmap);
  }
}

void T3DYUV::FreeTextures() {
  for (TRef<TVideoPlaneTexture>& texture : Textures) {
    if (!texture) continue;
    texture->Owner = nullptr;
    texture.reset();
  }
}

void T3DYUV::ReleaseTextures() {
  std::lock_guard<std::recursive_mutex> list(*ListLock);
  if (List) List->Remove(this);
  List = nullptr;
  TMonitorScope scope(this);
  while (PlaneLockCount > 0) Wait();
  FreeTextures();
}

void T3DYUV::Dispose() {
  KAV_ASSERT(PlaneLockCount == 0, "T3DYUV.Dispose: a plane is still locked");
  {
    std::lock_guard<std::recursive_mutex> list(*ListLock);
    if (List) List->Remove(this);
    List = nullptr;
    FreeTextures();
  }
  Parent::Dispose();
}

void ReleaseVideoFrames(TList* list, std::recursive_mutex& lock) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> guard(lock);
  while (list->Count() > 0) {
    auto* frame = static_cast<T3DYUV*>(list->Last());
    if (frame->TryAddRef()) {
      TRef<T3DYUV> held(frame);  // adopts the reference just taken
      held->ReleaseTextures();   // leaves the list
      continue;
    }
    // Its last reference went on another thread, whose clean-up waits for this lock: nobody
    // can lock a plane any more, and the textures go now, before the drawer's screen.
    list->ExtractAt(list->Count() - 1);
    frame->List = nullptr;
    frame->FreeTextures();
  }
}

TRef<T3DYUV> CreateVideoTexture(T3DScreen* screen, TList* list, int32_t width, int32_t height, bool alpha,
                                std::recursive_mutex* listLock) {
  KAV_ASSERT(screen, "CreateVideoTexture: Screen=nil");
  if (width < 1 || height < 1 || TextureSideFor(width) < 1 || TextureSideFor(height) < 1) {
    WriteToGlobalLog(u"CreateVideoTexture: no texture for a video of " + Number(width) + u" x " + Number(height));
    return nullptr;
  }
  T3DRenderer* renderer = screen->Renderer();
  T3DEngine* engine = Get3DEngine();
  if (engine) {
    const int64_t maxWidth = engine->GetCaps("maxtexwidth", screen->Adapter);
    const int64_t maxHeight = engine->GetCaps("maxtexheight", screen->Adapter);
    if ((maxWidth > 0 && TextureSideFor(width) > maxWidth) || (maxHeight > 0 && TextureSideFor(height) > maxHeight)) {
      WriteToGlobalLog(u"CreateVideoTexture: a video of " + Number(width) + u" x " + Number(height) +
          u" is beyond the device's largest texture");
      return nullptr;
    }
  }
  const int32_t level = engine ? engine->GetShaderLevel(screen->Adapter) : 0;
  auto* renderer9 = dynamic_cast<T3DRenderer9*>(renderer);
  const TVideoPlaneLayout layout = ChooseVideoLayout(level, renderer != nullptr, renderer9 && renderer9->L8Supported, alpha);
  TRef<T3DYUV> frame = MakeRef<T3DYUV>(width, height, alpha);
  auto add = [&](int32_t plane, TRef<TVideoPlaneTexture> texture) {
    texture->Owner = frame.get();
    texture->CreateDeviceTexture();
    frame->Textures[plane] = std::move(texture);
  };
  switch (layout) {
    case TVideoPlaneLayout::Planes:
      add(TYUVImage::kLumaPlane, MakeRef<TVideoTexture>(screen, width, height));
      add(TYUVImage::kChromaUPlane, MakeRef<TVideoTexture>(screen, ChromaSide(width), ChromaSide(height)));
      add(TYUVImage::kChromaVPlane, MakeRef<TVideoTexture>(screen, ChromaSide(width), ChromaSide(height)));
      break;
    case TVideoPlaneLayout::Rgb16:
      frame->RgbMode = 1;
      add(TYUVImage::kRgb16Plane, MakeRef<TGrayScaleTexture>(screen, width, height));
      break;
    case TVideoPlaneLayout::Rgba:
      add(TYUVImage::kRgbaPlane, MakeRef<TRGBATexture>(screen, width, height));
      break;
  }
  frame->Stale.store(0);
  frame->TexturesLost.store(0);
  if (listLock) frame->ListLock = listLock;
  if (list) {
    std::lock_guard<std::recursive_mutex> guard(*frame->ListLock);
    list->Add(frame.get());
    frame->List = list;
  }
  return frame;
}

// ---- drawing a frame 1:1 --------------------------------------------------------------------------

TRef<TVolumeTexture> CreateIdentityGradeVolume(T3DRenderer* renderer) {
  if (!renderer) return nullptr;
  const int32_t n = kColorCubeSize;
  TRef<TVolumeTexture> volume = renderer->CreateVolumeTexture(n, n, n);
  if (!volume) return nullptr;
  int32_t rowPitch = 0, slicePitch = 0;
  auto* bits = static_cast<uint8_t*>(volume->Lock(rowPitch, slicePitch));
  if (!bits) return nullptr;
  for (int32_t z = 0; z < n; ++z)
    for (int32_t y = 0; y < n; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(bits + size_t(z) * size_t(slicePitch) + size_t(y) * size_t(rowPitch));
      for (int32_t x = 0; x < n; ++x)
        row[x] = 0xFF000000u | uint32_t(ColorCubeValue(x)) << 16 | uint32_t(ColorCubeValue(y)) << 8 |
                 uint32_t(ColorCubeValue(z));
    }
  volume->Unlock();
  return volume;
}

bool RenderVideoFrame(T3DRenderer* renderer, T3DYUV* frame, T3DShader* shader, TBaseTexture* firstGrade,
                      TBaseTexture* secondGrade, const float (*constants)[4], int32_t registers,
                      T3DSurface* target) {
  if (!renderer || !frame || !target) return false;
  frame->Bind();  // a plane written while the device was busy reaches its texture first
  TBaseTexture* planes[4] = {};
  TVideoPlaneTexture* luma = frame->Textures[TYUVImage::kLumaPlane].get();
  for (int32_t plane = 0; plane < 3; ++plane) {
    TVideoPlaneTexture* texture = frame->Textures[plane].get();
    if (!texture || !texture->DeviceTexture) return false;
    planes[plane] = texture->DeviceTexture.get();
  }
  TSize size{};
  target->GetSize(size);
  bool ok = renderer->SetRenderTarget(target) && renderer->SetViewport(TRect{0, 0, size.cx, size.cy}, 0, 1);
  const float m[16] = {2.0f / float(size.cx), 0, 0, 0, 0, -2.0f / float(size.cy), 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  ok = ok && renderer->SetTransform(0, m);
  for (int32_t r = 0; ok && r < registers; ++r) ok = renderer->SetShaderConstants(r, constants[r], 1, false);
  TRef<T3DVertexList> quad = ok ? renderer->CreateVertexList(4, 1, 1) : nullptr;
  if (!quad) return false;
  const float w = float(frame->Width), h = float(frame->Height);
  const float u = float(w * luma->InvTexWidth), v = float(h * luma->InvTexHeight);
  TVertexRecord vertices[4]{};
  const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    vertices[i].X = corners[i][0] * w;
    vertices[i].Y = corners[i][1] * h;
    vertices[i].UV[0][0] = corners[i][0] * u;
    vertices[i].UV[0][1] = corners[i][1] * v;
    vertices[i].Color = 0xFFFFFFFF;
  }
  ok = quad->Write(vertices, 0, 4);
  quad->SetPrimitive(4, 2);
  ok = ok && renderer->SetTexture(ShaderStage::kGradeFirst, firstGrade) &&
       renderer->SetTexture(ShaderStage::kGradeSecond, secondGrade) && renderer->SetShader(shader) &&
       renderer->SetBlendMode(0);
  ok = ok && renderer->DrawPrimitives(planes, 3, quad.get(), 1);
  renderer->SetShader(nullptr);
  renderer->SetTexture(ShaderStage::kGradeFirst, nullptr);
  renderer->SetTexture(ShaderStage::kGradeSecond, nullptr);
  return ok;
}
