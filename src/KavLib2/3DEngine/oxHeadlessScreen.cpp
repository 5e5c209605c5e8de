/*
 * The constructor brings up, in order, the SDL window backend, the window API, hooks, the event
 * list, the application, the Direct3D layer, a popup window of the requested size and a draw
 * device over it, and then, if asked, a T3DScreen on that device. When the backend cannot be made
 * it returns early with app_ still nil, and the destructor then undoes nothing. Otherwise the
 * destructor tears the layers down in roughly reverse order.
 */
#include "KavLib2/3DEngine/oxHeadlessScreen.h"

#include <cstdlib>
#include <string>

#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/backend.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

THeadlessScreen::THeadlessScreen(int32_t width, int32_t height, bool makeScreen)
    : procedure_([](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
        return win::DefWindowProcW(w, m, wp, lp);
      }) {
  // The last argument 0 keeps any SDL_VIDEODRIVER already set in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::string error;
  auto sdl = win::SdlWindowBackend::Create(&error);
  if (!sdl) return;
  win::ResetWindowLayer();
  win::SetWindowBackend(sdl);
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  app_ = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app_->Initialize();
  InitDXDev3D();
  win::WNDCLASSW cls{};
  // The class stores procedure_'s address; procedure_ is a member, destroyed only after the
  // destructor body has destroyed the window.
  cls.lpfnWndProc = &procedure_;
  cls.lpszClassName = u"HeadlessScreen";
  win::RegisterClassW(&cls);
  window_ = win::CreateWindowExW(0, u"HeadlessScreen", u"headless", win::WS_POPUP, 0, 0, width, height, nullptr,
                                 nullptr, win::ProgramInstance(), nullptr);
  device_ = MakeRef<TSysDeviceEx>(window_, nullptr);
  device_->SetBounds(TRect{0, 0, width, height}, TPoint{0, 0}, false);
  if (!makeScreen) return;
  Screen = MakeRef<T3DScreen>();
  Screen->SetDevice(device_.get());
}

THeadlessScreen::~THeadlessScreen() {
  if (!app_) return;
  // The screen and the device are released before the window they draw into is destroyed and
  // before the engine and Direct3D layer shut down.
  Screen.reset();
  device_.reset();
  if (window_) win::DestroyWindow(window_);
  Free3DEngine();
  DoneDXDev3D();
  if (!app_->Finalized()) app_->Shutdown();
  app_.reset();
  DoneWinApplication();
  DoneHookManager();
  DoneGlobalWndAPI();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
  win::ResetDisplayMonitors();
}
