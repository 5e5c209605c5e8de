// Slide objects drawn on GL (llvmpipe through SDL's offscreen driver) by the device drawer: an
// offscreen frame whose slide coordinates are centred (0, 0 in the middle, one unit a pixel),
// read back as 0xAARRGGBB rows. For object tests whose fixture is not a GL fixture: it brings
// its own application, window layer and device, and takes them down when it goes. Objects that
// hold textures of its drawer must release them (or be freed) before it goes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

namespace glframe {

class TGlFrame {
 public:
  TGlFrame(int32_t width, int32_t height) : width_(width), height_(height), env_(std::make_unique<Env>()) {
    std::string error;
    auto sdl = win::SdlWindowBackend::Create(&error);
    if (!sdl) {
      ADD_FAILURE() << error;
      return;
    }
    savedLoadMode_ = LoadCallbackMode();
    SetLoadCallbackMode(kLoadModeRun);
    env_->Start(sdl, nullptr);
    InitDrawManager2();
    form_ = env_->Window(win::WS_POPUP, 0, 0, width, height);
    device_ = env_->Device(form_);
    drawer_ = MakeRef<T3DDrawer>();
    drawer_->OnDraw = TDrawStageHandler::From(&Accept, nullptr);
    drawer_->Offscreen = 1;
    drawer_->SetupShaders(device_.get());
    const float l = -width / 2.0f, t = -height / 2.0f;
    drawer_->SetSourceMapping(TFloatRect{l, t, l + width, t + height}, TFloatSize{float(width), float(height)}, {},
                              1);
  }
  ~TGlFrame() {
    drawer_.reset();
    if (device_) DoneDrawManager2();
    env_->TearDown();
    device_.reset();
    win::ResetDisplayMonitors();
    SetLoadCallbackMode(savedLoadMode_);
  }
  TGlFrame(const TGlFrame&) = delete;
  TGlFrame& operator=(const TGlFrame&) = delete;

  bool Ready() const { return drawer_ && drawer_->IsReady(); }
  T3DDrawer* Drawer() const { return drawer_.get(); }

  // One frame: the target cleared to the background, then draw; empty when it failed.
  std::vector<uint32_t> Draw(TColor32 background, std::function<void(TDeviceDrawer*)> draw) {
    if (!Ready()) return {};
    TRef<TBody> root = MakeRef<TBody>([&](TDeviceDrawer* d) {
      d->Clear(background, 0);
      draw(d);
    });
    if (!drawer_->DrawItem(root.get())) return {};
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(width_, height_, PixelFormatA8R8G8B8());
    if (!drawer_->CopyToBitmap(bitmap.get())) return {};
    std::vector<uint32_t> out(size_t(width_) * size_t(height_));
    for (int32_t y = 0; y < height_; ++y) std::memcpy(&out[size_t(y) * size_t(width_)], bitmap->Row(y), size_t(width_) * 4);
    return out;
  }

 private:
  // The GL layer of the device-class tests, run outside a test of its own.
  struct Env : Dev3DApp2Fixture {
    void TestBody() override {}
    using DXDev3DFixture::Device;
    using DXDev3DFixture::Start;
    using DXDev3DFixture::Window;
    using Dev3DApp2Fixture::TearDown;
  };
  class TBody : public TDrawItem {
   public:
    explicit TBody(std::function<void(TDeviceDrawer*)> body) : Body(std::move(body)) {}
    void Draw(TDeviceDrawer* drawer) override { Body(drawer); }
    std::function<void(TDeviceDrawer*)> Body;
  };
  static bool Accept(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

  int32_t width_, height_;
  std::unique_ptr<Env> env_;
  uint8_t savedLoadMode_ = kLoadModeRun;
  win::HWND form_ = nullptr;
  TRef<TSysDeviceEx> device_;
  TRef<T3DDrawer> drawer_;
};

// How far a frame over white is darkened: the sum of 255 - green over all pixels (the mass) and
// its centroid in slide coordinates of a centred frame (pixel centres).
struct TDarkness {
  double Mass = 0, X = 0, Y = 0, Deepest = 0;
};

inline TDarkness DarknessOf(const std::vector<uint32_t>& frame, int32_t width, int32_t height) {
  TDarkness d;
  for (int32_t y = 0; y < height && !frame.empty(); ++y)
    for (int32_t x = 0; x < width; ++x) {
      const double v = 255.0 - double((frame[size_t(y) * size_t(width) + size_t(x)] >> 8) & 0xFF);
      d.Mass += v;
      d.X += v * (x + 0.5 - width / 2.0);
      d.Y += v * (y + 0.5 - height / 2.0);
      d.Deepest = std::max(d.Deepest, v);
    }
  if (d.Mass > 0) d.X /= d.Mass, d.Y /= d.Mass;
  return d;
}

// The darkness an object's drop shadow in black should leave over white, from its picture's
// alpha (level 0) as placed: the blur spreads the alpha but keeps its mass and centroid, which
// the shadow's distance moves along its angle.
inline TDarkness ExpectedShadowDarkness(TKavImage* object) {
  TDarkness d;
  TPoint3D origin;
  TFloatPoint anchor;
  TVector3 first, second;
  TBitmap* bitmap = object->Image ? object->Image->GetBitmap() : nullptr;
  if (!bitmap || !object->PicturePlacement(origin, anchor, first, second)) return d;
  std::vector<uint32_t> row(size_t(bitmap->Width));
  double mass = 0, cx = 0, cy = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    bitmap->GetPixels32(row.data(), int32_t(row.size()) - 1, bitmap->Width, y, 0, 0);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const double a = (row[size_t(x)] >> 24) / 255.0;
      mass += a, cx += a * (x + 0.5), cy += a * (y + 0.5);
    }
  }
  if (!(mass > 0)) return d;
  cx = cx / mass - anchor.x, cy = cy / mass - anchor.y;
  const double area = std::fabs(double(first.x) * second.y - double(first.y) * second.x);
  d.Mass = 255.0 * mass * area * object->CurrentOpacity * object->ShadowOpacity / 10000.0;
  const TVector3& X = object->Placement.X;
  const double shift = object->ShadowDistance / 100.0 * object->ShadowExtent() * std::sqrt(double(X.x) * X.x + double(X.y) * X.y);
  const double angle = object->ShadowAngle * 3.14159265358979323846 / 180.0;
  d.X = origin.x + cx * first.x + cy * second.x + std::cos(angle) * shift;
  // Along y the distance follows the picture's pixel aspect (the shadow moves along its axes).
  const double aspect = std::hypot(second.x, second.y) / std::hypot(first.x, first.y);
  d.Y = origin.y + cx * first.y + cy * second.y + std::sin(angle) * shift * aspect;
  return d;
}

}  // namespace glframe
