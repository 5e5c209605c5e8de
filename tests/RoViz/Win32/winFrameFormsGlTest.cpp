// A frame form on the SDL backend with SDL's offscreen driver and GL: the window shows its
// backing image 1:1 with a device's frame in its panel. Never skipped: without GL it fails.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winFrameForms.h"
#include "RoViz/Win32/winInput.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/user/monitors.h"
#include "platform/user/paint.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/sdl_presenter.h"
#include "platform/user/sysparams.h"

namespace {

using namespace win;  // the device layer's names

// The panel rectangle is given in the form's client coordinates. The device clears it to an ARGB
// colour, and the comparison uses only the low 24 bits of that colour.
constexpr int32_t kPanelX = 16, kPanelY = 8, kPanelW = 64, kPanelH = 48;
constexpr uint32_t kDeviceColour = 0xFF3060A0;

// The panel needs no drawing of its own; everything it shows comes from the device's present.
win::LRESULT PanelProcedure(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcW(w, m, wp, lp);
}

TEST(FrameFormGlTest, TheWindowShowsItsBackingImageWithTheDevicesFrameInThePanel) {
  std::string error;
  // When SDL cannot start, the error text is reported and the test fails instead of being skipped.
  auto backend = win::SdlWindowBackend::Create(&error);
  ASSERT_TRUE(backend) << "SDL video did not start: " << error;
  // The layer and system parameters are reset and the SDL backend installed before any Init call,
  // so every window below is made through that backend.
  win::ResetWindowLayer();
  win::ResetSystemParameters();
  win::SetWindowBackend(backend);
  win::SetD3D9Backend(nullptr);
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  // CreateApplication's reference is detached and taken over as a TOxApplication, which is then
  // initialised before the frame toolkit starts.
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  InitFrameControls();
  InitFrameForms();
  InitMouseCursors();
  InitWinFrames();
  InitControlThemes();
  InitWinControlStyles();
  InitWinFrameForms();
  InitWinFrameDrawDevice();
  {
    TRef<TFrameForm> frameForm = CreateFrameForm(FormStyle(0));
    TWinForm* form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
    form->SetBoundsRect(TRect{20, 20, 180, 140});
    // Three opaque fills at client rectangles. The red one covers the pixel (10, 80) that is
    // checked later.
    const std::pair<TRect, TFrameColor> fills[] = {{{4, 60, 60, 100}, 0xFFC02020},
                                                   {{90, 10, 150, 70}, 0xFF20C020},
                                                   {{70, 80, 140, 115}, 0xFF2020C0}};
    for (const auto& [r, colour] : fills) {
      auto* c = new TTestControl(form->RootControl()->CreateChildFrame(), "fill");
      c->AfterConstruction();
      c->SetPosition(r.left, r.top);
      c->AdjustSize(r.right - r.left, r.bottom - r.top);
      c->Color = colour;
    }
    frameForm->SetVisible(true);
    win::HWND window = form->Handle();

    // The class keeps the address of procedure, so procedure must outlive every window of that
    // class; it lives until this block ends.
    win::FunctionProcedure procedure(&PanelProcedure);
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"DevicePanel";
    win::RegisterClassW(&cls);
    win::HWND panel = win::CreateWindowExW(0, u"DevicePanel", u"", win::WS_CHILD | win::WS_VISIBLE, kPanelX, kPanelY,
                                           kPanelW, kPanelH, window, nullptr, win::ProgramInstance(), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = kPanelW;
    pp.BackBufferHeight = kPanelH;
    pp.hDeviceWindow = panel;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, panel, D3DCREATE_MULTITHREADED, &pp, &device), D3D_OK);

    auto pump = [] {
      win::MSG msg;
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
    };
    // The first pump lets the form show and paint, so that it has a backing image before the
    // device draws.
    pump();
    ASSERT_TRUE(win::HasBackingImage(window));
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kDeviceColour, 0, 0), D3D_OK);
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
    win::RECT source{0, 0, kPanelW, kPanelH};
    // The source rectangle covers the whole back buffer, so the cleared colour fills the panel's
    // area of the window.
    ASSERT_EQ(chain->Present(&source, nullptr, nullptr, nullptr, 0), D3D_OK);
    chain->Release();

    auto presenter = std::dynamic_pointer_cast<win::SdlPresenter>(win::PresenterOf(window));
    ASSERT_TRUE(presenter);
    // matches returns -1 when the backing image cannot be read and -2 when the window cannot be
    // read. Otherwise it counts the pixels whose RGB differs from the device colour inside the
    // panel or from the backing image outside it.
    auto matches = [&] {
      int32_t w = 0, h = 0;
      std::vector<uint32_t> backing;
      if (!win::ReadBackingImage(window, w, h, backing)) return -1;
      std::vector<uint32_t> shown(static_cast<size_t>(w) * static_cast<size_t>(h));
      if (!presenter->ReadWindow(win::RECT{0, 0, w, h}, reinterpret_cast<uint8_t*>(shown.data()))) return -2;
      int bad = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const bool inPanel = x >= kPanelX && y >= kPanelY && x < kPanelX + kPanelW && y < kPanelY + kPanelH;
          const uint32_t expected = inPanel ? kDeviceColour : backing[static_cast<size_t>(y) * w + x];
          bad += (shown[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != (expected & 0xFFFFFF);
        }
      return bad;
    };
    EXPECT_EQ(matches(), 0);
    // The backing image shows the filled controls where the panel is not.
    int32_t w = 0, h = 0;
    std::vector<uint32_t> backing;
    ASSERT_TRUE(win::ReadBackingImage(window, w, h, backing));
    // (10, 80) lies in the red fill {4, 60, 60, 100}. (2, 2) lies in none of the fills, so it
    // shows the form's button face.
    EXPECT_EQ(backing[static_cast<size_t>(80) * w + 10] & 0xFFFFFF, 0xC02020u);
    EXPECT_EQ(backing[static_cast<size_t>(2) * w + 2] & 0xFFFFFF, 0xD4D0C8u);

    // An expose pushed as an SDL event presents again from the kept pictures.
    const int32_t before = presenter->PresentCount();
    // The expose is addressed by the SDL window ID of the display window that the backend made for
    // the form.
    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.windowID = SDL_GetWindowID(backend->DisplayWindow(window));
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    ASSERT_EQ(SDL_PushEvent(&expose), 1);
    pump();
    // A higher present count shows that the expose alone made the presenter draw again.
    EXPECT_GT(presenter->PresentCount(), before);
    EXPECT_EQ(matches(), 0);

    // The device and its factory are released before the form, and the pump then handles the
    // messages of the form's destruction.
    device->Release();
    d3d->Release();
    frameForm.reset();
    pump();
  }
  // Controls whose freeing was deferred are freed before the toolkit and application shut down.
  FreeDeferredControls();
  DoneWinFrameForms();
  DoneWinFrames();
  DoneMouseCursors();
  DoneFrameControls();
  app->Shutdown();
  app.reset();
  DoneWinForms();
  DoneMultiTimer();
  DoneWinApplication();
  DoneHookManager();
  DoneGlobalWndAPI();
  ResetWheelAccumulator();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
  win::ResetDisplayMonitors();
}

}  // namespace
