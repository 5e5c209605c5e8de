#include "KavLib2/KavViewer/oxKavShowViewer.h"

#include <gtest/gtest.h>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxTimer2.h"
#include "RoViz/oxUTF8.h"
#include "platform/user/memory_backend.h"
#include "platform/user/monitors.h"
#include "support/WindowlessController.h"

namespace {

// A window's frame of 16 x 38 around the client; the form keeps what it is given.
class FramedController : public TWindowlessController {
 public:
  using TWindowlessController::TWindowlessController;
  void GetWorkArea(TRect& out) override { out = TRect{0, 0, 1280, 1024}; }
  void GetClientRect(TRect& out) override { out = TRect{}; }
  // Only a captioned window has a frame.
  TSize GetFrameSize() override { return form_->BorderStyle() == 0 ? TSize{0, 0} : TSize{16, 38}; }
};

TRef<TFormController> MakeFramed(TOxForm* form) { return MakeRef<FramedController>(form); }

class ShowViewerTest : public testing::Test {
 protected:
  void SetUp() override {
    win::DisplayMonitorConfig first{{0, 0, 1024, 768}, {0, 0, 1024, 728}, true};
    win::DisplayMonitorConfig second{{1024, 0, 2304, 1024}, {1024, 0, 2304, 1024}, false};
    win::SetDisplayMonitors({first, second});
    FreeScreen();
  }
  void TearDown() override {
    win::ResetDisplayMonitors();
    FreeScreen();
  }
};

TEST_F(ShowViewerTest, WindowSetUpOnTheChosenArea) {
  struct Case {
    const char16_t* switches;
    int32_t w, h, mode;
    uint8_t style;
    TRect window;
  } cases[] = {
      // 800 x 600 with its frame centred on the primary 1024 x 768 monitor.
      {u"p", 800, 600, 1, 5, {104, 65, 920, 703}},
      {u"p -resize", 800, 600, 1, 1, {104, 65, 920, 703}},
      // The second monitor: 2000 x 1000 without border is scaled by 0.64 into 1280 x 1024.
      {u"p -display 2", 2000, 1000, 2, 0, {1024, 192, 2304, 832}},
      {u"p -display 9", 640, 480, 0, 0, {0, 0, 1024, 768}},  // no such monitor: the primary one
      {u"p -display 2", 640, 480, 0, 0, {1024, 0, 2304, 1024}},
      {u"p -desktopalign", 640, 480, 0, 0, {0, 0, 2304, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.switches));
    TRef<TStringList> words = MakeRef<TStringList>();
    TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.switches, words.get(), switches.get());
    TRef<TOxForm> form = MakeRef<TOxForm>(&MakeFramed);
    TRef<TKavShowViewer> viewer = MakeRef<TKavShowViewer>(form.get());
    const TWindowPlacement placement = viewer->SetupWindow(c.w, c.h, c.mode, switches.get());
    EXPECT_EQ(form->BorderStyle(), c.style);
    const TRect& b = form->BoundsRect();
    EXPECT_EQ(b.left, c.window.left);
    EXPECT_EQ(b.top, c.window.top);
    EXPECT_EQ(b.right, c.window.right);
    EXPECT_EQ(b.bottom, c.window.bottom);
    EXPECT_EQ(placement.Exclusive, c.mode == 0);
  }
}

TEST_F(ShowViewerTest, RequestsWithoutAnEngine) {
  TRef<TOxForm> form = MakeRef<TOxForm>(&MakeFramed);
  TRef<TKavShowViewer> viewer = MakeRef<TKavShowViewer>(form.get());
  EXPECT_TRUE(viewer->Paused());
  viewer->SetPosition(4000);
  viewer->SetPosition(-1);  // dropped
  EXPECT_EQ(viewer->Time(), 4000);
  viewer->SetColour(0x12345678);
  EXPECT_EQ(viewer->Colour(), 0x345678u);
  // No engine: the requests that need one change nothing and never fail.
  viewer->MouseEvent(1, 10, 10, 1, 0);
  viewer->RequestPicture();
  viewer->ShowHelp();
  viewer->CloseDialog();
  EXPECT_FALSE(viewer->StoppedAtBarrier());
  EXPECT_FALSE(viewer->DialogShown());
}

// With an application, for a viewer that makes its engine.
class ShowViewerEngineTest : public ShowViewerTest {
 protected:
  void SetUp() override {
    ShowViewerTest::SetUp();
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
  }
  void TearDown() override {
    app->Shutdown();
    app.reset();
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    ShowViewerTest::TearDown();
  }
  TRef<TOxApplication> app;
};

class TEngineMakingViewer : public TKavShowViewer {
 public:
  using TKavShowViewer::TKavShowViewer;
  void MakeEngine() { CreateEngine(nullptr); }
  void FirstFrameCame() { FirstFrame(Engine()); }
};

// Sits in a device's attached objects and notes when the device lets it go.
class TFreedProbe : public TRefObject {
 public:
  explicit TFreedProbe(bool* freed) : freed_(freed) {}

 protected:
  void Dispose() override {
    *freed_ = true;
    TRefObject::Dispose();
  }

 private:
  bool* freed_;
};

// The window's draw device the viewer makes for its engine goes when the viewer (and with it
// the engine) goes: nothing else keeps a reference to it.
TEST_F(ShowViewerEngineTest, TheWindowsDrawDeviceGoesWithTheEngine) {
  TRef<TOxForm> form = MakeRef<TOxForm>(&MakeFramed);
  TRef<TEngineMakingViewer> viewer = MakeRef<TEngineMakingViewer>(form.get());
  viewer->MakeEngine();
  ASSERT_TRUE(viewer->Engine() && viewer->Engine()->Controller);
  TDrawDevice* device = viewer->Engine()->Controller->Device;
  ASSERT_NE(device, nullptr);
  bool freed = false;
  device->Attach(MakeRef<TFreedProbe>(&freed).get());
  viewer.reset();
  EXPECT_TRUE(freed);
}

// The cover switch is the engine's from its first open on.
TEST_F(ShowViewerEngineTest, TheCoverSwitchReachesTheEngineBeforeItsFirstOpen) {
  for (bool cover : {false, true}) {
    TRef<TOxForm> form = MakeRef<TOxForm>(&MakeFramed);
    TRef<TEngineMakingViewer> viewer = MakeRef<TEngineMakingViewer>(form.get());
    viewer->SetCover(cover);
    viewer->MakeEngine();
    ASSERT_TRUE(viewer->Engine());
    EXPECT_EQ(viewer->Engine()->Cover, cover);
  }
}

// The engine holds its start while the window is hidden; the window is shown when the first
// frame came, and the engine learns it then.
TEST_F(ShowViewerEngineTest, TheEngineKnowsWhenTheWindowIsShown) {
  for (bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "shown before" : "hidden");
    TRef<TOxForm> form = MakeRef<TOxForm>(&MakeFramed);
    form->SetVisible(visible);
    TRef<TEngineMakingViewer> viewer = MakeRef<TEngineMakingViewer>(form.get());
    viewer->MakeEngine();
    ASSERT_TRUE(viewer->Engine());
    EXPECT_EQ(viewer->Engine()->WindowHidden.load(), !visible);
    viewer->FirstFrameCame();
    EXPECT_TRUE(form->Visible());
    EXPECT_FALSE(viewer->Engine()->WindowHidden.load());
  }
}

}  // namespace
