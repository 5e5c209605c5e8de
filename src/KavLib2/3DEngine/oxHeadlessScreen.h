// A 3D screen on a device of its own, for tools and benchmarks that draw without a desktop: the
// window layer (SDL's offscreen driver unless SDL_VIDEODRIVER names another), the application,
// the Direct3D layer and one small window with its draw device. Everything it started is undone
// when it goes. One at a time, on the thread that made it.
#pragma once

#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Application2/winApplication.h"
#include "platform/user/window.h"

class THeadlessScreen {
 public:
  // Screen is nil when no window backend could be made. The window is width x height; without
  // makeScreen the device is left to its user (a drawer that owns its screen), Screen stays nil.
  THeadlessScreen(int32_t width = 16, int32_t height = 16, bool makeScreen = true);
  ~THeadlessScreen();
  THeadlessScreen(const THeadlessScreen&) = delete;
  THeadlessScreen& operator=(const THeadlessScreen&) = delete;

  // The window the device draws into (its presenter holds the GL context).
  win::HWND Window() const { return window_; }
  // The draw device over the window; nil when no window backend could be made.
  TDrawDevice* Device() const { return device_.get(); }

  TRef<T3DScreen> Screen;

 private:
  TRef<TOxApplication> app_;
  win::HWND window_ = nullptr;
  TRef<TSysDeviceEx> device_;
  win::FunctionProcedure procedure_;
};
