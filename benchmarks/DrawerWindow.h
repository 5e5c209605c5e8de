// The slide drawer on a window of its own: the window world (BenchWorld.h), a window of the
// given size with its 3D device, and the 3D drawer on it. A shown window has its frames
// presented; a hidden one draws them off the screen (they are read back, never presented).
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "BenchWorld.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/presenter.h"

namespace kavbench {

struct TDrawerWindow {
  using TStageHandler = bool (*)(void*, TDeviceDrawer*, TDrawItem*, int32_t);

  TWindowWorld World;
  win::HWND Window = nullptr;
  TRef<TSysDeviceEx> Device;
  TRef<T3DDrawer> Drawer;
  win::FunctionProcedure Procedure{[](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    return win::DefWindowProcW(w, m, wp, lp);
  }};

  // `onDraw` answers the drawer's stages.
  TDrawerWindow(const char16_t* className, int32_t width, int32_t height, bool shown, TStageHandler onDraw) {
    if (!World.Ready()) return;
    InitDrawManager2();
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &Procedure;
    cls.lpszClassName = className;
    win::RegisterClassW(&cls);
    Window = win::CreateWindowExW(0, className, u"bench", win::WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  win::ProgramInstance(), nullptr);
    if (shown) win::ShowWindow(Window, win::SW_SHOWNORMAL);
    Device = MakeRef<TSysDeviceEx>(Window, nullptr);
    Device->SetBounds(TRect{0, 0, width, height}, TPoint{0, 0}, false);
    Drawer = MakeRef<T3DDrawer>();
    Drawer->OnDraw = TDrawStageHandler::From(onDraw, nullptr);
    Drawer->Offscreen = shown ? 0 : 1;
    Drawer->SetupShaders(Device.get());
  }
  ~TDrawerWindow() {
    if (!World.Ready()) return;
    Drawer.reset();
    Device.reset();
    if (Window) win::DestroyWindow(Window);
    DoneDrawManager2();
  }
  TDrawerWindow(const TDrawerWindow&) = delete;
  TDrawerWindow& operator=(const TDrawerWindow&) = delete;

  bool Ready() const { return Drawer && Drawer->IsReady(); }
  // Waits until the GL commands given so far are done.
  void Finish() {
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    win::PresenterOf(Window)->MakeCurrent();
    glFinish();
  }
};

}  // namespace kavbench
