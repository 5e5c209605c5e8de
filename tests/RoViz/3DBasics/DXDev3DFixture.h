// The application, window layer and Direct3D 9 layer that the device-class tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/user/backend.h"

// Derived fixtures call Start from their own SetUp with the backends they want. TearDown undoes
// Start in reverse order and also clears the clock and sleep hooks, so a test that sets them need
// not.
class DXDev3DFixture : public ::testing::Test {
 protected:
  // The window backend and the Direct3D backend of the test (null: GL).
  void Start(std::shared_ptr<win::WindowBackend> windows, std::shared_ptr<win::D3D9Backend> d3d) {
    win::ResetWindowLayer();
    win::SetWindowBackend(windows);
    win::SetD3D9Backend(std::move(d3d));
    win::D3D9ResetLossHook();
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    // CreateApplication's reference is detached into a TRef of the derived type, so app keeps the
    // application until TearDown shuts it down and resets it.
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
    InitDXDev3D();
    SetExclusiveOption(true);
    // The test class is registered last, with procedure as its window procedure, so every window
    // Window makes reports its messages into seen and seenPoints.
    RegisterTestClass();
  }
  void TearDown() override {
    // The engine goes before DoneDXDev3D, and the application is shut down only if the test has
    // not already finalized it.
    engine.reset();
    DoneDXDev3D();
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::D3D9ResetLossHook();
    win::SetD3D9Backend(nullptr);
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    win::SetClockHook(nullptr);
    win::SetSleepHook(nullptr);
  }
  void RegisterTestClass() {
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"DXDev3DTest";
    win::RegisterClassW(&cls);
  }
  win::HWND Window(win::DWORD style, int32_t x, int32_t y, int32_t w, int32_t h) {
    win::HWND window = win::CreateWindowExW(0, u"DXDev3DTest", u"t", style, x, y, w, h, nullptr,
                                            nullptr, win::ProgramInstance(), nullptr);
    win::ShowWindow(window, win::SW_SHOWNORMAL);
    return window;
  }
  // A draw device over a window, its bounds the window's rectangle.
  TRef<TSysDeviceEx> Device(win::HWND window, win::HWND input = nullptr) {
    // The device's bounds are the window's screen rectangle, with its top-left corner as origin;
    // e.g. a window made at (30, 40) sized 320×200 gets (30, 40, 350, 240).
    TRef<TSysDeviceEx> device = MakeRef<TSysDeviceEx>(window, input);
    win::RECT r{};
    win::GetWindowRect(window, &r);
    device->SetBounds(TRect{r.left, r.top, r.right, r.bottom}, TPoint{r.left, r.top}, false);
    return device;
  }
  T3DEngine9* Engine() {
    // Created on first use and kept, so every renderer of a test comes from the same engine until
    // TearDown resets it.
    if (!engine) engine = CreateEngine9();
    return static_cast<T3DEngine9*>(engine.get());
  }
  TRef<T3DRenderer9> Renderer(TDrawDevice* device, bool exclusive = false) {
    T3DRenderSettings settings;
    settings.Exclusive = exclusive ? 1 : 0;
    TRef<T3DRenderer> made = Engine()->CreateRenderer(device, &settings);
    // The renderer the engine made for the device, as a T3DRenderer9 so tests reach its Direct3D 9
    // members; the settings carry only the exclusive choice.
    return TRef<T3DRenderer9>::Share(static_cast<T3DRenderer9*>(made.get()));
  }
  void Pump() {
    // Dispatches queued messages until none is left, so procedure has seen them all when Pump
    // returns.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
  }

  TRef<TOxApplication> app;
  TRef<T3DEngine> engine;
  // One entry for each message procedure receives (window and message), with its LPARAM at the
  // same index in seenPoints.
  std::vector<std::pair<win::HWND, win::UINT>> seen;
  std::vector<win::LPARAM> seenPoints;
  win::FunctionProcedure procedure{[this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    seen.emplace_back(w, m);
    seenPoints.push_back(lp);
    return win::DefWindowProcW(w, m, wp, lp);
  }};
};
