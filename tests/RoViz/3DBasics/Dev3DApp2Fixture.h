// A 3D screen over the device-class fixture, with textures whose content the tests choose.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "DXDev3DFixture.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "platform/user/presenter.h"

// An ordinary texture whose image is pattern(x, y); the rest of the level stays as it was.
class TPatternTexture : public TCustomTexture {
 public:
  TPatternTexture(T3DScreen* screen, int32_t width, int32_t height,
                  std::function<uint32_t(int32_t, int32_t)> pattern)
      : TCustomTexture(screen), Pattern(std::move(pattern)) {
    SetSize(width, height);
  }
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override {
    ++Fills;
    for (int32_t y = 0; y < std::min(height, Height); ++y)
      for (int32_t x = 0; x < std::min(width, Width); ++x)
        reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(pitch))[x] = Pattern(x, y);
  }
  std::function<uint32_t(int32_t, int32_t)> Pattern;
  int32_t Fills = 0;
};

// A render-target texture (kind 2).
class TTargetTexture : public TCustomTexture {
 public:
  TTargetTexture(T3DScreen* screen, int32_t width, int32_t height) : TCustomTexture(screen) {
    SetKind(kTextureKindTargetAlpha);
    SetSize(width, height);
  }
  void FillLevel0(uint8_t*, int32_t, int32_t, int32_t) override {}
};

class Dev3DApp2Fixture : public DXDev3DFixture {
 protected:
  void TearDown() override {
    screen.reset();
    Free3DEngine();
    DXDev3DFixture::TearDown();
  }
  void MakeScreen(TDrawDevice* device) {
    screen = MakeRef<T3DScreen>();
    screen->SetDevice(device);
  }
  TRef<T3DScreen> screen;
};

// Whether another thread can take the graphics lock now.
inline bool GraphicsLockFreeForOthers() {
  bool free = false;
  std::thread other([&] {
    std::unique_lock<win::GraphicsLock> guard(win::TheGraphicsLock(), std::try_to_lock);
    free = guard.owns_lock();
  });
  other.join();
  return free;
}
