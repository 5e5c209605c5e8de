// What a benchmark starts it stops again when it ends, so that the next one (or the next
// repetition of the same one) finds the process as this one did: no application object, unit,
// window or hook left behind.
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxTimer2.h"
#include "platform/user/backend.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/window.h"

namespace kavbench {

// Units started one by one and stopped in reverse order at the end of the scope.
class TUnits {
 public:
  TUnits() = default;
  TUnits(const TUnits&) = delete;
  TUnits& operator=(const TUnits&) = delete;
  ~TUnits() { StopAll(); }
  void Start(void (*init)(), void (*done)()) {
    init();
    done_.push_back(done);
  }
  void StopAll() {
    while (!done_.empty()) {
      void (*done)() = done_.back();
      done_.pop_back();
      if (done) done();
    }
  }

 private:
  std::vector<void (*)()> done_;
};

// The window layer on SDL's offscreen driver (unless another video driver is asked for), with
// the application object and the units a window with a 3D device needs.
class TWindowWorld {
 public:
  TWindowWorld() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    backend_ = win::SdlWindowBackend::Create(nullptr);
    if (!backend_) return;
    win::SetWindowBackend(backend_);
    loadMode_ = LoadCallbackMode();
    SetLoadCallbackMode(kLoadModeRun);
    units_.Start(&InitFastDIB, &DoneFastDIB);
    units_.Start(&InitGlobalWndAPI, &DoneGlobalWndAPI);
    units_.Start(&InitHookManager, &DoneHookManager);
    units_.Start(&InitAppEventList, nullptr);
    units_.Start(&InitWinApplication, &DoneWinApplication);
    app_ = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app_->Initialize();
    InitDXDev3D();
  }
  ~TWindowWorld() {
    if (!backend_) return;
    DoneDXDev3D();
    app_->Shutdown();
    app_.reset();
    DoneMultiTimer();
    units_.StopAll();
    SetLoadCallbackMode(loadMode_);
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }
  TWindowWorld(const TWindowWorld&) = delete;
  TWindowWorld& operator=(const TWindowWorld&) = delete;

  bool Ready() const { return backend_ != nullptr; }

 private:
  std::shared_ptr<win::SdlWindowBackend> backend_;
  TRef<TOxApplication> app_;
  TUnits units_;
  uint8_t loadMode_ = 0;
};

}  // namespace kavbench
