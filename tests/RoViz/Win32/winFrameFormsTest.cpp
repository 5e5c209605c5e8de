/*
 * Tests the Win32 frame forms over an in-memory window backend. FrameFormTest resets the window
 * layer, starts the application and frame toolkit, shows one frame form, and undoes all of it in
 * the tear-down. Tests drive the form with sent or injected window messages and drain the queue
 * with Pump, so queued repaints and deferred work run. Results are checked by comparing the
 * window's backing image with the root surface and the control colours, by events logged through
 * Events, or by window styles and the backend's message boxes. FormControls adds the themed
 * control set on a larger form for pointer tests.
 */
#include "RoViz/Win32/winFrameForms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/oxEditThemes.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxFramePanels.h"
#include "RoViz/Composite/oxThemedButton.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Composite/oxThemedCheckBox.h"
#include "RoViz/Composite/oxThemedProgressBar.h"
#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"
#include "RoViz/Composite/oxThemedSpeedButton.h"
#include "RoViz/Composite/oxThemedTabControl.h"
#include "RoViz/Composite/oxScrollBarThemes.h"
#include "RoViz/Composite/oxTabControlThemes.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Composite/oxThemedScrollBar.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/winTextElement.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winInput.h"
#include "RoViz/Win32/winThemeServices.h"
#include "platform/user/memory_backend.h"
#include "platform/user/monitors.h"
#include "platform/user/paint.h"
#include "platform/user/sysparams.h"
#include "support/DejaVuFonts.h"
#include "support/LogCapture.h"

namespace {

// Collects control events; may run an action on each.
class Events : public TFrameEventHandler {
 public:
  // For tag 11 the parameter is a TFrameMouseData, and the entry logged is 1100 plus its Action;
  // so 1101 and 1104, counted later, stand for Actions 1 and 4. The optional action runs after
  // logging, with the raw tag, and may throw.
  void HandleEvent(TRefObject*, int32_t tag, intptr_t parameter) override {
    auto* mouse = tag == 11 ? reinterpret_cast<TFrameMouseData*>(parameter) : nullptr;
    ids.push_back(mouse ? 1100 + mouse->Action : tag);
    if (action) action(tag);
  }
  // Counts how often one logged id occurs, so repeats of the same event add up.
  int Count(int32_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
  std::vector<int32_t> ids;
  std::function<void(int32_t)> action;
};

class FrameFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer and parameters are reset before the memory backend is installed, so no state from
    // an earlier test reaches the new windows.
    win::ResetWindowLayer();
    win::ResetSystemParameters();
    backend = std::make_shared<win::MemoryWindowBackend>();
    win::SetWindowBackend(backend);
    // Message boxes go to the backend, where Boxes() can read them instead of a dialog blocking
    // the test.
    win::UseBackendMessageBoxes();
    // A single monitor of 1000 by 800 is configured; its second rectangle ends at 760.
    win::SetDisplayMonitors({{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true}});
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    InitInputDecoding();
    InitCursors();
    InitWinForms();
    // CreateApplication's reference is detached and taken over as a TOxApplication; the tear-down
    // shuts it down and releases it.
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
    // The toolkit's start-up, in the order of the player's list.
    InitFrameControls();
    InitFrameForms();
    InitMouseCursors();
    InitWinFrames();
    InitControlThemes();
    InitWinControlStyles();
    InitWinFrameForms();
    InitWinFrameDrawDevice();
    // Style 0 is the plain window style of the factory; the window is placed at 100, 100 and is
    // 200 by 160.
    frameForm = CreateFrameForm(FormStyle(0));
    form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
    form->SetBoundsRect(TRect{100, 100, 300, 260});
    frameForm->SetVisible(true);
    // Pumping once lets the show and the first paint finish before each test begins.
    Pump();
  }
  void TearDown() override {
    // The form is released first and pumped, so its destruction messages run while the toolkit is
    // still up; only then are deferred controls freed and the services shut down.
    frameForm.reset();
    Pump();
    FreeDeferredControls();
    DoneWinFrameForms();
    DoneWinFrames();
    DoneMouseCursors();
    DoneFrameControls();
    // Shutdown runs only when the application has not already finalised, so it never runs twice.
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    DoneWinForms();
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    ResetWheelAccumulator();
    win::ResetDisplayMonitors();
    win::ResetSystemParameters();  // the colours and metrics some tests set
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    // The clock hook is cleared last, because the hooks set by tests capture this fixture's now.
    win::SetClockHook(nullptr);
  }
  // PeekMessageW never waits, and the loop repeats until the queue is empty, so messages posted
  // during a dispatch also run before Pump returns.
  void Pump() {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessageW(&msg);
    }
  }
  win::HWND Window() { return form->Handle(); }
  // Makes a test control in a new child frame of the root, completes its construction, then places
  // and sizes it. Color is ARGB, and CompareBacking uses its low 24 bits.
  TTestControl* Add(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h, TFrameColor color) {
    auto* c = new TTestControl(form->RootControl()->CreateChildFrame(), name);
    c->AfterConstruction();
    c->SetPosition(x, y);
    c->AdjustSize(w, h);
    c->Color = color;
    return c;
  }
  // Packs x into the low 16 bits and y into the high 16 bits, keeping only the low 16 bits of
  // negatives; for example At(-5, 500) is 0x01F4FFFB.
  static win::LPARAM At(int32_t x, int32_t y) {
    return static_cast<win::LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
  }
  // Compares the window's backing image with the root surface, and the surface with the
  // colours of the controls; answers the number of differing pixels.
  int CompareBacking(const std::vector<TTestControl*>& controls) {
    // Returns -1 when the backing image cannot be read and -2 when its size differs from the root
    // surface.
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!win::ReadBackingImage(Window(), w, h, pixels)) return -1;
    TWinSurface* s = form->RootFrame()->OwnSurface();
    if (w != s->Width() || h != s->Height()) return -2;
    int bad = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The surface holds 3 bytes per pixel in blue, green, red order, and they are rebuilt here
        // into a 0xRRGGBB value.
        const uint8_t* p = s->Row(y) + x * 3;
        const uint32_t surface = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        uint32_t expected = form->ColorKeyed ? form->KeyColor : 0xD4D0C8;  // button face
        // Later visible controls in the list overwrite earlier ones, so the list order is the
        // stacking order expected.
        for (TTestControl* c : controls) {
          TPoint at;
          c->GetPosition(at);
          if (c->IsVisible() && x >= at.x && y >= at.y && x < at.x + c->GetWidth() && y < at.y + c->GetHeight())
            expected = c->Color & 0xFFFFFF;
        }
        // A pixel counts once when the backing image differs from the surface, the surface differs
        // from the expected colour, or the backing alpha is not 255.
        bad += (pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != surface || surface != expected ||
               (pixels[static_cast<size_t>(y) * w + x] >> 24) != 255;
      }
    return bad;
  }

  std::shared_ptr<win::MemoryWindowBackend> backend;
  TRef<TOxApplication> app;
  TRef<TFrameForm> frameForm;
  TWinForm* form = nullptr;
  uint64_t now = 100000;  // the clock of tests that step it (read until the tear-down ends)
};

TEST_F(FrameFormTest, TheBackingImageFollowsTheRootSurfaceAfterEachMessage) {
  // Controls a and b overlap between x 60 and 50, so b is painted over a there.
  std::vector<TTestControl*> controls = {Add("a", 10, 10, 40, 30, 0xFFFF0000), Add("b", 60, 20, 50, 50, 0xFF00FF00),
                                         Add("c", 30, 90, 120, 40, 0xFF0000FF)};
  win::SendMessageW(Window(), win::WM_NULL, 0, 0);  // any outermost message brings the update
  Pump();
  EXPECT_EQ(CompareBacking(controls), 0);
  // Each delta is applied to the current size, so the width goes 200, 250, 149, 199, 149. Control
  // c, 120 wide from x 30, is clipped whenever the width is 149.
  for (int32_t delta : {50, -101, 50, -50}) {
    SCOPED_TRACE(delta);
    const TSize size = form->GetBoundsSize();
    form->SetBoundsSize(size.cx + delta, size.cy + delta);
    Pump();
    EXPECT_EQ(form->RootControl()->GetWidth(), size.cx + delta);
    EXPECT_EQ(CompareBacking(controls), 0);
  }
  // A moved control and a hidden one must both show in the backing image; CompareBacking skips
  // invisible controls.
  controls[1]->SetPosition(5, 5);
  controls[2]->GetFrame()->SetVisible(false);
  Pump();
  EXPECT_EQ(CompareBacking(controls), 0);
  TRect rect;
  // The frame form's bounds follow the window's size after the resizes.
  frameForm->GetBounds(rect);
  EXPECT_EQ(rect.right - rect.left, form->GetBoundsSize().cx);
}

TEST_F(FrameFormTest, WheelCaptureAndLeave) {
  // Time comes from now, so the leave check below advances only when the test steps the clock.
  win::SetClockHook([this] { return now; });
  TTestControl* a = Add("a", 0, 0, 50, 50, 0xFF112233);
  auto log = MakeRef<Events>();
  // The log receives tag 11, the mouse data, and tag 12, which the count after the clock step
  // shows to be the leave.
  a->GetEvents()->AddIds({11, 12}, log.get());
  win::POINT origin{0, 0};
  win::ClientToScreen(Window(), &origin);
  // Wheel 60 + 60: one notch, on the second message.
  win::SendMessageW(Window(), win::WM_MOUSEWHEEL, 60 << 16, At(origin.x + 5, origin.y + 5));
  EXPECT_EQ(log->Count(1104), 0);
  win::SendMessageW(Window(), win::WM_MOUSEWHEEL, 60 << 16, At(origin.x + 5, origin.y + 5));
  EXPECT_EQ(log->Count(1104), 1);
  // A press captures the window; the up of the pressed button releases it.
  win::InjectMouse(Window(), win::WM_LBUTTONDOWN, 5, 5);
  Pump();
  EXPECT_EQ(win::GetCapture(), Window());
  win::InjectMouse(Window(), win::WM_LBUTTONUP, 5, 5);
  Pump();
  EXPECT_EQ(win::GetCapture(), nullptr);
  // Leaving without a mouse message: MouseLeave within one 50 ms tick.
  win::InjectMouse(Window(), win::WM_MOUSEMOVE, 6, 6);
  Pump();
  const auto classInfo = std::u16string(u"Other");
  win::WNDCLASSW other{};
  win::FunctionProcedure procedure([](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
    return win::DefWindowProcW(w, m, wp, lp);
  });
  other.lpfnWndProc = &procedure;
  other.lpszClassName = classInfo.c_str();
  win::RegisterClassW(&other);
  // The popup at 600, 600 lies outside the form's window at 100 to 300, so a move on it puts the
  // cursor outside the form.
  win::HWND far = win::CreateWindowExW(0, classInfo.c_str(), u"", win::WS_POPUP, 600, 600, 50, 50, nullptr, nullptr,
                                       nullptr, nullptr);
  win::InjectMouse(far, win::WM_MOUSEMOVE, 10, 10);  // the cursor is outside the form now
  Pump();
  // No leave has been seen yet; it comes from the timer tick. Stepping now by 50 and waking the
  // queues lets that tick run within the next Pump.
  EXPECT_EQ(log->Count(12), 0);
  now += 50;
  win::WakeMessageQueues();
  Pump();
  EXPECT_EQ(log->Count(12), 1);
  win::DestroyWindow(far);
}

TEST_F(FrameFormTest, AMagentaPressDragsTheWindowAndReachesNoControl) {
  // A color-keyed form fills its background with KeyColor, which CompareBacking then expects
  // wherever no control lies.
  form->ColorKeyed = true;
  TTestControl* a = Add("a", 0, 0, 20, 20, 0xFF445566);
  auto log = MakeRef<Events>();
  a->GetEvents()->Add(11, log.get());
  // The whole root is invalidated, so the key colour is painted over the surface before the
  // comparison.
  form->RootControl()->InvalidateAll();
  Pump();
  EXPECT_EQ(CompareBacking({a}), 0);
  win::InjectMouse(Window(), win::WM_LBUTTONDOWN, 5, 5);  // on the control
  win::InjectMouse(Window(), win::WM_LBUTTONUP, 5, 5);
  Pump();
  // A press and release on the control reach it as mouse Action 1.
  EXPECT_EQ(log->Count(1101), 1);
  win::RECT before{};
  win::GetWindowRect(Window(), &before);
  // (50, 50) lies outside control a, so the pixel there is the key colour and the press starts a
  // drag.
  win::InjectMouse(Window(), win::WM_LBUTTONDOWN, 50, 50);  // magenta
  Pump();
  win::InjectMouse(Window(), win::WM_MOUSEMOVE, 80, 70);
  win::InjectMouse(Window(), win::WM_LBUTTONUP, 80, 70);
  Pump();
  win::RECT after{};
  win::GetWindowRect(Window(), &after);
  // The window moves by the pointer's travel from (50, 50) to (80, 70), that is 30 across and 20
  // down.
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, 20);
  // The drag press and release reach no control, so the count stays at 1.
  EXPECT_EQ(log->Count(1101), 1);
  // A press outside the surface reads no pixel and is no drag press.
  win::SendMessageW(Window(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, At(-5, 500));
  win::RECT still{};
  win::GetWindowRect(Window(), &still);
  // Neither the window nor the control reacts to the press outside the surface.
  EXPECT_EQ(still.left, after.left);
}

TEST_F(FrameFormTest, AClickThroughFormAnswersTransparentAndUpdatesNothingAfterIt) {
  TTestControl* a = Add("a", 0, 0, 20, 20, 0xFF445566);
  Pump();
  for (const bool clickThrough : {false, true}) {
    SCOPED_TRACE(clickThrough);
    form->ClickThrough = clickThrough;
    // Flipping the RGB bits on each pass makes each iteration a real change of colour on the
    // surface.
    a->Color ^= 0x00FFFFFF;
    a->InvalidateAll();  // the surface has changes; the repaint message stays queued
    ASSERT_TRUE(form->RootFrame()->OwnSurface()->Changed());
    const win::LRESULT hit = win::SendMessageW(Window(), win::WM_NCHITTEST, 0, At(150, 150));
    // -1 is HTTRANSPARENT, which only the click-through form answers.
    EXPECT_EQ(hit, clickThrough ? win::LRESULT{-1} : win::HTCLIENT);
    // Any other message brings the update; the hit test of a click-through form does not.
    EXPECT_EQ(form->RootFrame()->OwnSurface()->Changed(), clickThrough);
    Pump();
    // Pumping the queued repaint brings the surface up to date in both cases.
    EXPECT_FALSE(form->RootFrame()->OwnSurface()->Changed());
  }
}

// The three global styles through the factory: the first a plain window with its own taskbar
// button; the second a bordered one on top that shows without taking the activation; the third
// the same without border and transparent to the pointer.
TEST_F(FrameFormTest, GlobalStylesMakeTheirWindows) {
  // Each case gives the style index, the border style expected, and whether the window shows a
  // taskbar button, stays on top, takes the activation when shown and passes the pointer through.
  const struct {
    int32_t style;
    uint8_t border;
    bool taskbar, onTop, activates, clickThrough;
  } cases[] = {{0, 0, true, false, true, false}, {1, 4, false, true, false, false}, {2, 0, false, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    TRef<TFrameForm> made = CreateFrameForm(FormStyle(c.style));
    TWinForm* winForm = static_cast<TWinFrameForm*>(made.get())->WinForm();
    const win::HWND window = winForm->Handle();
    EXPECT_EQ(winForm->BorderStyle(), c.border);
    EXPECT_EQ(winForm->ShowInTaskbar(), c.taskbar);
    EXPECT_EQ((win::GetWindowLongW(window, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0, c.onTop);
    // The main form is made active first, so a style that does not activate leaves it active when
    // shown.
    win::SetActiveWindow(Window());
    made->SetBounds(TRect{10, 20, 110, 80});
    made->SetVisible(true);
    Pump();
    EXPECT_TRUE(made->IsVisible());
    EXPECT_EQ(win::GetActiveWindow() == window, c.activates);
    TRect bounds;
    made->GetBounds(bounds);
    EXPECT_EQ(bounds, (TRect{10, 20, 110, 80})) << "shown where it was placed";
    // 3 is MA_NOACTIVATE, the answer of the styles that show without taking the activation.
    const win::LRESULT activate = win::SendMessageW(window, 33, win::WPARAM(Window()), 0);  // WM_MOUSEACTIVATE
    if (c.activates) {
      EXPECT_NE(activate, 3);
    } else {
      EXPECT_EQ(activate, 3) << "no activation";
    }
    EXPECT_EQ(win::SendMessageW(window, win::WM_NCHITTEST, 0, At(50, 50)) == win::LRESULT{-1}, c.clickThrough);
    // Each made form is released and pumped, so its window is destroyed before the next case.
    made.reset();
    Pump();
  }
}

// The system never sends a colour or theme change here; injected, either one makes the style
// set read the system colours again and the window repaint in them. Without one the window keeps
// what it painted.
TEST_F(FrameFormTest, InjectedColourAndThemeChangesRepaintInTheNewColours) {
  auto* styles = static_cast<TWinControlStyles*>(WinControlStyles());
  ASSERT_NE(styles, nullptr);
  // Reads the pixel at (5, 5) of the backing image as 0xRRGGBB, or 0 when the image cannot be read
  // or is smaller than 10 by 10.
  auto shown = [&] {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!win::ReadBackingImage(Window(), w, h, pixels) || w < 10 || h < 10) return 0u;
    return pixels[static_cast<size_t>(5 * w + 5)] & 0xFFFFFF;
  };
  Pump();
  EXPECT_EQ(shown(), 0xD4D0C8u);
  const struct {
    win::UINT message;
    win::DWORD face;  // COLORREF
    uint32_t rgb;
  } cases[] = {{win::WM_SYSCOLORCHANGE, 0x1E140A, 0x0A141E}, {794, 0x332211, 0x112233}};
  uint32_t before = 0xD4D0C8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const int index = win::COLOR_BTNFACE;
    win::SetSysColors(1, &index, &c.face);
    win::InvalidateRect(Window(), nullptr, 0);  // a plain repaint copies the kept surface
    Pump();
    // After SetSysColors and a repaint, both the shown pixel and the style set keep the previous
    // face colour.
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(styles->FaceColor & 0xFFFFFF, before);
    win::SendMessageW(Window(), c.message, 0, 0);
    Pump();
    EXPECT_EQ(shown(), c.rgb);
    // Once the message arrives, the style set holds the new face with full alpha, and the window
    // repaints in it.
    EXPECT_EQ(styles->FaceColor, 0xFF000000u | c.rgb);
    before = c.rgb;
  }
  // Restores the system colours before the tear-down, which resets them too.
  win::ResetSystemParameters();
}

TEST_F(FrameFormTest, AltTabCuesAndExceptions) {
  std::vector<std::pair<int, int>> keys;  // (action, key) of what reached the window form
  struct Listener {
    std::vector<std::pair<int, int>>* keys;
    void On(TRefObject*, uint32_t, intptr_t parameter) {
      auto* data = reinterpret_cast<TKeybordData*>(parameter);
      keys->push_back({data->Action, data->Key});
    }
  } listener{&keys};
  // The listener records every key event that reaches the form, as an action and key pair.
  form->Events()->Add(feKey, TEventHandler::Of<&Listener::On>(&listener));
  // The first Tab shows the focus cues (295 once); later ones do not send it again.
  int uiMessages = 0;
  struct Counter {
    int* count;
    void On(win::HWND, TMsgRecord& m, bool&) {
      if (m.Msg == win::WM_CHANGEUISTATE) ++*count;
    }
  } counter{&uiMessages};
  // The hook counts WM_CHANGEUISTATE messages on the form's controller while the Tab characters
  // are sent.
  HookManager().AddWindowHook(form->Controller(), TMsgHookHandler::Of<&Counter::On>(&counter));
  TFocusHelper* helper = AllocFocusHelper(form->RootControl());
  ASSERT_NE(dynamic_cast<TWinFocusHelper*>(helper), nullptr);
  EXPECT_FALSE(helper->ShowFocusRects());  // cues hidden at creation
  // Character 9 is Tab, and it is sent twice to show the cues appear only once.
  win::SendMessageW(Window(), win::WM_CHAR, 9, 0);
  win::SendMessageW(Window(), win::WM_CHAR, 9, 0);
  EXPECT_EQ(uiMessages, 1);
  EXPECT_TRUE(helper->ShowFocusRects());
  // The hook is removed before the steps below, which send WM_CHANGEUISTATE themselves and would
  // otherwise add to the count.
  HookManager().RemoveWindowHook(form->Controller(), TMsgHookHandler::Of<&Counter::On>(&counter));
  // The helper reports every change of the window's UI state, whoever asks for it (the window, a
  // child window, an update sent straight to the window), and only changes.
  struct HelperLog : TFrameEventHandler {
    std::vector<intptr_t> fired;
    void HandleEvent(TRefObject*, int32_t tag, intptr_t parameter) override {
      // Only tag 1, the UI state change, is logged, with its parameter, which the last check
      // expects to be the helper.
      if (tag == 1) fired.push_back(parameter);
    }
  };
  auto helperLog = MakeRef<HelperLog>();
  helper->Add(1, helperLog.get());
  win::FunctionProcedure childProcedure(
      [](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) { return win::DefWindowProcW(w, m, wp, lp); });
  win::WNDCLASSW childClass{};
  childClass.lpfnWndProc = &childProcedure;
  childClass.lpszClassName = u"CueChild";
  win::RegisterClassW(&childClass);
  win::HWND child = win::CreateWindowExW(0, u"CueChild", u"", win::WS_CHILD, 0, 0, 10, 10, Window(), nullptr,
                                         nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // In wParam the high word picks the flag and the low word sets or clears it. So 0x10001 sets the
  // hide-focus flag, 0x10002 clears it, and 0x20002 clears hide-accelerators.
  const struct {
    win::HWND to;
    win::UINT message;
    win::WPARAM change;
    bool shows;
    size_t fired;
  } uiSteps[] = {
      {Window(), win::WM_CHANGEUISTATE, 0x10002, true, 0},  // cues already shown: nothing changes
      {child, win::WM_CHANGEUISTATE, 0x10001, false, 1},    // hide focus, asked by the child
      {Window(), win::WM_CHANGEUISTATE, 0x10001, false, 1},
      {Window(), win::WM_UPDATEUISTATE, 0x20002, false, 2}, // show accelerators: focus unchanged, still a change
      {Window(), win::WM_UPDATEUISTATE, 0x10002, true, 3},  // show focus again
      {child, win::WM_UPDATEUISTATE, 0x10001, true, 3},     // the child's own state is not the window's
  };
  // fired is cumulative, so a step that changes nothing leaves it where the previous step did.
  for (const auto& step : uiSteps) {
    win::SendMessageW(step.to, step.message, step.change, 0);
    EXPECT_EQ(helper->ShowFocusRects(), step.shows);
    EXPECT_EQ(helperLog->fired.size(), step.fired);
  }
  win::DestroyWindow(child);
  EXPECT_EQ(helperLog->fired.back(), reinterpret_cast<intptr_t>(helper));
  helper->Remove(1, helperLog.get());

  // Bit 29 of lParam marks Alt held; bits 30 and 31 mark a key that was down and is now released.
  const win::LPARAM alt = 1 << 29;
  // A lone Alt passes on; after Alt+key its release is swallowed.
  win::SendMessageW(Window(), win::WM_SYSKEYDOWN, win::VK_MENU, alt);
  const size_t afterDown = keys.size();
  win::SendMessageW(Window(), win::WM_SYSKEYUP, win::VK_MENU, alt | (1 << 30) | (1u << 31));
  // The release of a lone Alt reaches the form's listener.
  EXPECT_GT(keys.size(), afterDown);
  win::SendMessageW(Window(), win::WM_SYSKEYDOWN, win::VK_MENU, alt);
  win::SendMessageW(Window(), win::WM_SYSKEYDOWN, 'A', alt);
  const size_t afterKey = keys.size();
  win::SendMessageW(Window(), win::WM_SYSKEYUP, win::VK_MENU, alt | (1 << 30) | (1u << 31));
  // After Alt+A the same release adds no key event.
  EXPECT_EQ(keys.size(), afterKey);

  // An exception in the handling: the box, and the deferred release still runs.
  TTestControl* victim = Add("victim", 0, 0, 10, 10, 0xFF000000);
  TTestControl* thrower = Add("thrower", 20, 0, 10, 10, 0xFF000000);
  auto log = MakeRef<Events>();
  thrower->GetEvents()->Add(11, log.get());
  // The thrower's mouse handler frees another control and then throws from inside the message
  // handling.
  log->action = [&](int32_t) {
    victim->Free();
    throw std::runtime_error("control fault");
  };
  Pump();
  // (25, 5) lies inside the thrower at 20 to 30 across, so the press reaches its handler.
  win::SendMessageW(Window(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, At(25, 5));
  auto boxes = backend->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Frame Engine Exception");
  EXPECT_EQ(boxes[0].caption, u"Error");
  // No deferred control is left, so the victim's deferred free ran despite the exception.
  EXPECT_EQ(DeferredCount(), 0);
}

TEST_F(FrameFormTest, DrawDeviceBoundsOnlyAfterTheDeviceWasAskedFor) {
  LogCapture log;
  TFrameDrawDevice* device = CreateFrameDrawDevice(form->RootControl()->CreateChildFrame(), 7);
  ASSERT_NE(dynamic_cast<TWinFrameDrawDevice*>(device), nullptr);
  device->SetPosition(10, 20);
  device->AdjustSize(64, 48);
  // Positioning and sizing the frame alone log no bounds.
  EXPECT_FALSE(log.Contains(u"TWinFrameDrawDevice.UpdateBounds:= "));
  TDrawDevice* drawDevice = device->GetDrawDevice();
  win::POINT origin{0, 0};
  win::ClientToScreen(Window(), &origin);
  // The logged bounds are the window's client origin on the screen and the device's 64 by 48 size.
  const std::string expected = "TWinFrameDrawDevice.UpdateBounds:= " + std::to_string(origin.x) + " " +
                               std::to_string(origin.y) + " 64 48";
  const std::u16string line(expected.begin(), expected.end());
  auto count = [&] {
    int n = 0;
    for (const auto& l : log.Lines()) n += l.find(line) != std::u16string::npos;
    return n;
  };
  EXPECT_EQ(count(), 1);
  // ClientRect is the device's position plus its size: 10 + 64 = 74 and 20 + 48 = 68.
  EXPECT_EQ(drawDevice->ClientRect(), (TRect{10, 20, 74, 68}));
  EXPECT_EQ(drawDevice->Origin(), (TPoint{origin.x, origin.y}));
  EXPECT_FALSE(drawDevice->FullScreen());
  // Setting the flag logs the bounds a second time and switches the device to full screen, with
  // the client rectangle unchanged.
  device->SetFlag(1);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(drawDevice->FullScreen());
  EXPECT_EQ(drawDevice->ClientRect(), (TRect{10, 20, 74, 68}));
  // An ancestor's move reaches the device.
  auto* panel = new TTestControl(form->RootControl()->CreateChildFrame(), "panel");
  panel->AfterConstruction();
  panel->AdjustSize(100, 100);
  TFrameDrawDevice* inner = CreateFrameDrawDevice(panel->CreateChildFrame(), 0);
  inner->AdjustSize(8, 8);
  inner->GetDrawDevice();
  // inner sits at 0, 0 in the panel and is 8 by 8, so moving the panel to 30, 40 gives it 30, 40,
  // 38, 48.
  panel->SetPosition(30, 40);
  EXPECT_EQ(inner->GetDrawDevice()->ClientRect(), (TRect{30, 40, 38, 48}));
  // Asking again returns the same draw device object.
  EXPECT_EQ(device->GetDrawDevice(), drawDevice);
}

TEST_F(FrameFormTest, SystemStylesReadADistinctColourPerIndex) {
  std::vector<int> indexes;
  std::vector<win::DWORD> colours;
  for (int i = 0; i < win::kSysColorCount; ++i) {
    indexes.push_back(i);
    // Index i gets 0x010101 × (i + 1) + 0x000400, so every index has a different colour; index 5,
    // for example, gets 0x060A06.
    colours.push_back(0x010101u * static_cast<win::DWORD>(i + 1) + 0x000400u);
  }
  win::SetSysColors(static_cast<int>(indexes.size()), indexes.data(), colours.data());
  // Only the horizontal metric is set, and gScrollBarWidth follows it; the height of 17 is not set
  // by this test.
  win::SetSystemMetricForTest(win::SM_CXHSCROLL, 21);
  auto styles = MakeRef<TWinControlStyles>();
  auto colour = [&](int i) { return SysColor(i); };
  EXPECT_EQ(styles->WindowColor, colour(5));
  EXPECT_EQ(styles->InfoBackColor, colour(24));
  EXPECT_EQ(styles->FaceColor, colour(15));
  EXPECT_EQ(styles->FrameColor, colour(6));
  EXPECT_EQ(styles->LightColor, colour(22));
  EXPECT_EQ(styles->HighlightColor, colour(20));
  EXPECT_EQ(styles->ShadowColor, colour(16));
  EXPECT_EQ(styles->DarkShadowColor, colour(21));
  EXPECT_EQ(styles->ControlFont.Color, colour(8));
  EXPECT_EQ(styles->ControlFont.BackColor, colour(5));
  EXPECT_EQ(styles->WindowFont.Color, colour(14));
  EXPECT_EQ(styles->WindowFont.BackColor, colour(13));
  EXPECT_EQ(styles->DefaultFont.BackColor, colour(15));
  EXPECT_EQ(styles->BorderColor, 0xFF7F9DB9u);
  EXPECT_EQ(gScrollBarWidth, 21);
  EXPECT_EQ(gScrollBarHeight, 17);
  // Pattern: the frame colour on every other pixel, transparent between.
  uint32_t pixels[2];
  // Two pixels of the pattern are read: the first holds the frame colour and the second is
  // transparent.
  styles->Pattern->GetPixels32(pixels, 1, 2, 0, 0, 0);
  EXPECT_EQ(pixels[0], colour(6));
  EXPECT_EQ(pixels[1], 0u);
  EXPECT_EQ(static_cast<TSysColorBrush*>(styles->FaceBrush.get())->GetColor(), colour(15));
}

}  // namespace

namespace {

TEST_F(FrameFormTest, AlphaLayersTheWindowAndCloseFreesTheFormAfterTheMessage) {
  const win::HWND window = Window();
  EXPECT_TRUE(FormAlphaHook(frameForm.get(), 255));  // not layered: nothing changes
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_EXSTYLE) & win::WS_EX_LAYERED, 0);
  // An opacity below 255 makes the window layered with that opacity, and 255 removes the layering
  // again.
  EXPECT_TRUE(FormAlphaHook(frameForm.get(), 128));
  EXPECT_NE(win::GetWindowLongW(window, win::GWL_EXSTYLE) & win::WS_EX_LAYERED, 0);
  EXPECT_EQ(win::WindowOpacity(window), 128);
  EXPECT_TRUE(FormAlphaHook(frameForm.get(), 255));
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_EXSTYLE) & win::WS_EX_LAYERED, 0);
  // Window states through the state hook: 2 maximizes, 0 asks, 1 restores.
  uint8_t command = 2;
  // Command 2 is applied; calling again with command 0 writes the current state back, which is the
  // maximized 2.
  EXPECT_TRUE(FormStateHook(frameForm.get(), command, 0));
  command = 0;
  FormStateHook(frameForm.get(), command, 0);
  EXPECT_EQ(command, 2);
  // Close with a visible form and no handler object: action 2, the form goes after the message.
  TFrameForm* raw = frameForm.detach();  // the close takes the owner's reference
  raw->Close();
  // The window still exists right after Close; it is destroyed while the next message is handled.
  EXPECT_TRUE(win::IsWindow(window));
  win::SendMessageW(window, win::WM_NULL, 0, 0);
  EXPECT_FALSE(win::IsWindow(window));
}

// A picture becomes the layered window's: each pixel's alpha scaled by the opacity (of 256) and
// its colour premultiplied by that alpha; opaque pixels stay as they are.
TEST_F(FrameFormTest, ALayeredPictureIsScaledByTheOpacityAndPremultiplied) {
  struct DibFactory {
    // The factory is initialised here and shut down when the test ends, around every conversion
    // below.
    DibFactory() { InitFastDIB(); }
    ~DibFactory() { DoneFastDIB(); }
  } factory;  // converts pictures of other pixel sizes
  // B, G, R, A of the four pixels of one row.
  const uint8_t source[4][4] = {{200, 100, 50, 255}, {200, 100, 50, 128}, {200, 100, 50, 0}, {10, 20, 30, 255}};
  // Copies bits / 8 bytes of each source pixel, so 24 bits drop the alpha and 16 bits take the
  // first two bytes as one word.
  auto picture = [&](int32_t bits) {
    TRef<TDibBitmap> bitmap = CreateDibBitmap(4, 1, bits);
    for (int32_t x = 0; x < 4; ++x) std::memcpy(bitmap->DIB()->Scanlines[0] + x * (bits / 8), source[x], size_t(bits / 8));
    return bitmap;
  };
  const struct {
    const char* what;
    int32_t bits, opacity;
    bool clickThrough;
    uint32_t want[4];  // 0xAARRGGBB
  } cases[] = {
      {"whole", 32, 256, false, {0xFF3264C8, 0x80193264, 0x00000000, 0xFF1E140A}},
      {"half", 32, 128, true, {0x7F183163, 0x400C1932, 0x00000000, 0x7F0E0904}},
      {"none", 32, 0, false, {0, 0, 0, 0}},
      {"24 bits are opaque", 24, 256, true, {0xFF3264C8, 0xFF3264C8, 0xFF3264C8, 0xFF1E140A}},
      {"24 bits at a quarter", 24, 64, false, {0x3F0C1831, 0x3F0C1831, 0x3F0C1831, 0x3F070402}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The click-through flag sets or clears WS_EX_TRANSPARENT together with WS_EX_LAYERED.
    ASSERT_TRUE(UpdateLayeredFromBitmap(Window(), picture(c.bits).get(), c.opacity, c.clickThrough));
    const auto ex = static_cast<win::DWORD>(win::GetWindowLongW(Window(), win::GWL_EXSTYLE));
    EXPECT_EQ(ex & (win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT),
              win::WS_EX_LAYERED | (c.clickThrough ? win::WS_EX_TRANSPARENT : 0u));
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(win::ReadBackingImage(Window(), w, h, pixels));
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 1);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(pixels[size_t(x)], c.want[x]) << std::hex << x;
  }
  // 16-bit pixels (5-6-5, the first two bytes as one word) are converted, and come out opaque
  // in their colours to within the 5- and 6-bit steps.
  ASSERT_TRUE(UpdateLayeredFromBitmap(Window(), picture(16).get(), 256, false));
  {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(win::ReadBackingImage(Window(), w, h, pixels));
    ASSERT_EQ(pixels.size(), 4u);
    for (int32_t x = 0; x < 4; ++x) {
      const uint32_t word = source[x][0] | uint32_t{source[x][1]} << 8;
      // Each 5- or 6-bit field is scaled to 0 to 255. The tolerance of 8.3 is about one 5-bit
      // step, since 255 / 31 ≈ 8.23.
      const double want[3] = {(word & 31) * 255.0 / 31, ((word >> 5) & 63) * 255.0 / 63, (word >> 11) * 255.0 / 31};
      EXPECT_EQ(pixels[size_t(x)] >> 24, 255u) << x;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(double((pixels[size_t(x)] >> (8 * c)) & 255), want[c], 8.3) << x << " " << c;
    }
  }
  // The form's layered hook shows the picture whole; a form of no window takes nothing.
  ASSERT_TRUE(FormLayeredHook(frameForm.get(), picture(32).get(), 256));
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(win::ReadBackingImage(Window(), w, h, pixels));
  EXPECT_EQ(pixels[1], 0x80193264u);
  // A null window or a null bitmap both fail.
  EXPECT_FALSE(UpdateLayeredFromBitmap(nullptr, picture(32).get(), 256, false));
  EXPECT_FALSE(UpdateLayeredFromBitmap(Window(), nullptr, 256, false));
}

}  // namespace

TEST_F(FrameFormTest, TheWindowStyleSetRegistersTabsScrollBarsAndEditBoxesInOrder) {
  TList* themes = GlobalControlStyles()->GetThemeList();
  // The global style set holds exactly three themes, in the order tabs, scroll bars, edit boxes.
  ASSERT_EQ(themes->Count(), 3);
  EXPECT_NE(dynamic_cast<TWinXPTabsTheme*>(themes->Get(0)), nullptr);
  EXPECT_NE(dynamic_cast<TWinXPFrameScrollBarTheme*>(themes->Get(1)), nullptr);
  EXPECT_NE(dynamic_cast<TWinFrameEditTheme*>(themes->Get(2)), nullptr);
}

TEST_F(FrameFormTest, ScrollBarsTakeTheRegisteredLookWhichIsClassicWithoutVisualStyles) {
  InitBitmapUnits();
  InitSysImage();
  InitStdFrameControls();
  InitThemedScrollBar();
  // Orientation 1 is asked for; the bar must pick up the scroll bar theme registered by the window
  // style set.
  auto* bar = dynamic_cast<TThemedFrameScrollBar*>(AllocFrameScrollBar(form->RootControl(), nullptr, 1));
  ASSERT_NE(bar, nullptr);
  auto* look = dynamic_cast<TWinXPFrameScrollBarTheme*>(bar->Theme());
  ASSERT_NE(look, nullptr);
  // The classic look of the same style set, registered behind it (the set owns both).
  auto* reference = new TWin9xFrameScrollBarTheme(look->GetStyles());
  reference->AfterConstruction();
  int32_t ms = 1;
  // Without visual styles the look reports no transition time.
  EXPECT_FALSE(look->GetTransitionTime(0, 2, ms));
  const TSize size{21, 17};
  for (const char16_t* name : {u"HsbFirstButtonPressed", u"VsbSecondButtonDisabled", u"HsbThumbNormal",
                               u"VsbUpperTrackPressed", u"HsbSizeBoxNormal"}) {
    TPoint offset{};
    TRef<TImage> drawn = look->DrawPartImage(name, size, offset);
    TRef<TImage> expected = reference->DrawPartImage(name, size, offset);
    ASSERT_TRUE(drawn && expected);
    auto* a = static_cast<TDirectBitmap*>(drawn->Store()->GetMipLevel(0, nullptr, &TDirectBitmap::Class));
    auto* b = static_cast<TDirectBitmap*>(expected->Store()->GetMipLevel(0, nullptr, &TDirectBitmap::Class));
    ASSERT_EQ(a->PixelFormat, b->PixelFormat);
    // Each part must match the classic drawing byte for byte, row by row.
    for (int32_t y = 0; y < size.cy; ++y)
      EXPECT_EQ(std::memcmp(a->Row(y), b->Row(y), static_cast<size_t>(a->RowBytes())), 0) << y;
  }
  DoneThemedScrollBar();
  DoneThemedControlUtils();
  DoneThemeServices();  // it hooks the application, which the fixture shuts down
}

// The classic themed controls on the form (the window at (100, 100) on the screen), driven by
// pointer messages through the window and its root frame.
class FormControls : public FrameFormTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so no form exists; the tear-down checks for that.
    if (!testfonts::UseDejaVuFonts()) GTEST_SKIP() << "fonts-dejavu-core missing";
    FrameFormTest::SetUp();
    // The form is enlarged to 400 by 320 so that all the controls fit.
    form->SetBoundsRect(TRect{100, 100, 500, 420});
    Pump();
    win::SetClockHook([this] { return now; });
    InitBitmapUnits();
    InitSysImage();
    InitFramePanels();
    InitFrameCaption();
    InitStdFrameControls();
    InitThemedTabControl();
    InitThemedScrollBar();
    InitThemedButtonTheme();
    InitThemedCheckBoxTheme();
    InitThemedCheckBox();
    InitRadioButtonTheme();
    InitThemedRadioButton();
    InitThemedProgressBarTheme();
    InitThemedProgressBarStdTheme();
    InitThemedProgressBar();
    InitThemedSpeedButtonTheme();
    InitThemedSpeedButton();
    InitThemedButton();
  }
  void TearDown() override {
    // A skipped SetUp created no form and started none of the services, so there is nothing to
    // undo.
    if (!form) return;
    DoneThemedScrollBar();
    DoneThemedTabControl();
    DoneThemedCheckBoxTheme();
    DoneThemedControlUtils();
    DoneThemeServices();  // it hooks the application, which the fixture shuts down
    FrameFormTest::TearDown();
  }
  TFrameControl* Root() { return form->RootControl(); }
  static void Place(TFrameControl* c, int32_t x, int32_t y, int32_t w, int32_t h) {
    c->SetPosition(x, y);
    c->AdjustSize(w, h);
  }
  // A point of a control in the window's client area.
  TPoint Client(TFrameControl* c, int32_t x, int32_t y) {
    TPoint screen;
    c->ClientToRoot(x, y, screen);
    win::POINT origin{0, 0};
    win::ClientToScreen(Window(), &origin);
    return TPoint{screen.x - origin.x, screen.y - origin.y};
  }
  void Send(win::UINT message, TPoint at) {
    win::InjectMouse(Window(), message, at.x, at.y);
    Pump();
  }
  // A point on the caption's drawn text.
  TPoint OnText(TFrameCaption* caption) {
    EXPECT_NE(caption->DrawMode(), TFrameCaption::kDrawNothing);
    return Client(caption, caption->TextPosition().x + caption->DrawnWidth() / 2, caption->TextPosition().y + 5);
  }
};

TEST_F(FormControls, ALabelTakesThePointerForItsControl) {
  win::POINT origin{0, 0};
  win::ClientToScreen(Window(), &origin);
  ASSERT_GE(origin.x, 100);  // away from the screen's origin
  auto clicks = MakeRef<Events>();
  auto* button = dynamic_cast<TThemedFrameButton*>(AllocFrameButton(Root(), nullptr));
  auto* box = dynamic_cast<TThemedFrameCheckBox*>(_AllocFrameCheckBox(Root(), nullptr));
  auto* first = dynamic_cast<TThemedFrameRadioButton*>(_AllocFrameRadioButton(Root(), nullptr));
  auto* radio = dynamic_cast<TThemedFrameRadioButton*>(_AllocFrameRadioButton(Root(), nullptr));
  auto* speed = dynamic_cast<TThemedSpeedButton*>(_AllocFrameSpeedButton(Root(), nullptr));
  auto* tabs = dynamic_cast<TThemedTabControl*>(AllocFrameTabControl(Root(), nullptr));
  ASSERT_TRUE(button && box && first && radio && speed && tabs);
  Place(button, 5, 5, 90, 26);
  Place(box, 5, 35, 90, 20);
  Place(first, 5, 60, 90, 20);
  Place(radio, 5, 80, 90, 20);
  Place(speed, 100, 5, 80, 26);
  Place(tabs, 100, 40, 95, 100);
  button->GetCaption()->SetText(u"Press");
  box->GetCaption()->SetText(u"Check");
  first->GetCaption()->SetText(u"First");
  radio->GetCaption()->SetText(u"Second");
  speed->GetCaption()->SetText(u"Speed");
  tabs->AddPage()->GetCaptionControl()->SetText(u"One");
  tabs->AddPage()->GetCaptionControl()->SetText(u"Two");
  // Both the button and the speed button log tag 13 into one log, so the speed row expects a count
  // of 2.
  button->GetEvents()->Add(13, clicks.get());
  speed->GetEvents()->Add(13, clicks.get());
  // The first radio starts checked, so checking the second must clear it.
  ASSERT_TRUE(first->Checked());
  tabs->SetActivePage(tabs->GetPage(0));

  const struct {
    const char* name;
    TFrameCaption* label;
    std::function<bool()> hot, done;
  } rows[] = {
      {"push button", button->GetCaption(), [&] { return button->Hot(); }, [&] { return clicks->Count(13) == 1; }},
      {"check box", box->GetCaption(), [&] { return (box->MarkFlags() & 2) != 0; },
       [&] { return box->State() == TFrameCheckBox::kChecked; }},
      {"radio button", radio->GetCaption(), [&] { return (radio->MarkFlags() & 2) != 0; },
       [&] { return radio->Checked() && !first->Checked(); }},
      {"speed button", speed->GetCaption(), [&] { return (speed->ComputeFlags() & 2) != 0; },
       [&] { return clicks->Count(13) == 2; }},
      {"tab button", tabs->Page(1)->Button()->Caption(), [&] { return tabs->Page(1)->Button()->Hot(); },
       [&] { return tabs->GetActivePage() == tabs->GetPage(1); }},
  };
  // Each row moves onto the label, expects the control to turn hot, clicks, expects the result,
  // and expects it hot again.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TPoint at = OnText(row.label);
    Send(win::WM_MOUSEMOVE, at);
    EXPECT_TRUE(row.hot());
    Send(win::WM_LBUTTONDOWN, at);
    Send(win::WM_LBUTTONUP, at);
    EXPECT_TRUE(row.done());
    Send(win::WM_MOUSEMOVE, TPoint{at.x + 1, at.y});  // resting on the label
    EXPECT_TRUE(row.hot());
  }

  // The check box's hit codes across mark, band and caption.
  TPoint markAt, captionAt;
  box->Mark()->GetPosition(markAt);
  box->GetCaption()->GetPosition(captionAt);
  const int32_t markRight = markAt.x + box->Mark()->GetWidth(), midY = markAt.y + box->Mark()->GetHeight() / 2;
  ASSERT_LT(markRight, captionAt.x);  // a band between them
  const struct {
    TPoint at;
    int32_t code;
  } hits[] = {{Client(box, markAt.x + 3, midY), 2},
              {Client(box, (markRight + captionAt.x) / 2, midY), 1},
              {OnText(box->GetCaption()), 3}};
  // Moving over the mark, the band and the caption gives hit codes 2, 1 and 3.
  for (const auto& hit : hits) {
    Send(win::WM_MOUSEMOVE, hit.at);
    EXPECT_EQ(form->RootFrame()->Mouse()->HitResult, hit.code);
  }
}

TEST_F(FormControls, AThumbDragMovesByTheFreeLengthAndSnapsBack) {
  // Orientation 0 is the vertical bar and 1 the horizontal one, each placed 17 wide across and 140
  // long.
  for (uint8_t orientation : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(orientation ? "horizontal" : "vertical");
    auto* bar = dynamic_cast<TThemedFrameScrollBar*>(AllocFrameScrollBar(Root(), nullptr, orientation));
    ASSERT_NE(bar, nullptr);
    if (orientation == 0)
      Place(bar, 20, 10, 17, 140);
    else
      Place(bar, 10, 20, 140, 17);
    bar->SetRange(0.0f, 0.25f);
    TThemedScrollBarPart* thumb = bar->Part(2);
    TRect track{};
    bar->Theme()->GetTrackRect(TSize{bar->GetWidth(), bar->GetHeight()}, bar->ThemeOrientation(), track);
    const bool vertical = orientation == 0;
    // The free length is the track length less the thumb's, and it is the distance over which the
    // position runs from 0 to 1.
    const int32_t length = vertical ? track.bottom - track.top : track.right - track.left;
    const int32_t free = length - (vertical ? thumb->GetHeight() : thumb->GetWidth());
    ASSERT_GT(free, 20);
    TPoint at;
    thumb->GetPosition(at);
    const TPoint local{at.x + thumb->GetWidth() / 2, at.y + thumb->GetHeight() / 2};  // in the bar
    const TPoint press = Client(bar, local.x, local.y);
    auto along = [&](int32_t d, int32_t across) {
      return vertical ? TPoint{press.x + across, press.y + d} : TPoint{press.x + d, press.y + across};
    };
    Send(win::WM_LBUTTONDOWN, press);
    Send(win::WM_MOUSEMOVE, along(20, 0));
    // Dragging 20 pixels gives 20 / free; for example a free length of 100 gives 0.2.
    EXPECT_NEAR(bar->Position(), 20.0f / float(free), 1e-5);
    // Across the bar: the track widened by 128 each way holds the pointer, then no more.
    const int32_t toEdge = vertical ? track.right - local.x : track.bottom - local.y;
    Send(win::WM_MOUSEMOVE, along(20, toEdge + 127));
    EXPECT_NEAR(bar->Position(), 20.0f / float(free), 1e-5);
    Send(win::WM_MOUSEMOVE, along(20, toEdge + 128));
    // One pixel further out the thumb snaps back to its starting position of 0.
    EXPECT_FLOAT_EQ(bar->Position(), 0.0f);
    Send(win::WM_LBUTTONUP, along(20, 0));
    // Each bar is freed before the next orientation makes its own.
    bar->Free();
  }
}

// The colour and face a label draws with, by enabled state and the parent's font.
TEST_F(FormControls, LabelsFollowTheEnabledStateAndTheParentFont) {
  TControlStyles* styles = GlobalControlStyles();
  TFramePanel* parent = AllocFramePanel(Root(), nullptr);
  Place(parent, 0, 0, 300, 200);
  // Gives the face name and the 0xRRGGBB text colour of a label, or "(none)" when the control has
  // no element.
  auto drawn = [](TTextElement* element) {
    const RGBTriple c = element ? element->Params().TextColor : RGBTriple{};
    return std::pair<std::u16string, uint32_t>{element ? element->Params().Name : u"(none)",
                                               uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b};
  };
  struct Kind {
    const char* name;
    std::function<TFrameControl*()> make;
    std::function<TTextElement*(TFrameControl*)> label;
    bool greys;  // a disabled control draws its label in the button shadow
  };
  auto caption = [](TFrameCaption* c) { return c ? c->FullElement() : nullptr; };
  const Kind kinds[] = {
      {"button", [&] { auto* b = AllocFrameButton(parent, nullptr); b->GetCaption()->SetText(u"Label"); return b; },
       [&](TFrameControl* c) { return caption(static_cast<TFrameButton*>(c)->GetCaption()); }, true},
      {"check box",
       [&] { auto* b = static_cast<TThemedFrameCheckBox*>(_AllocFrameCheckBox(parent, nullptr)); b->GetCaption()->SetText(u"Label"); return b; },
       [&](TFrameControl* c) { return caption(static_cast<TThemedFrameCheckBox*>(c)->GetCaption()); }, true},
      {"radio button",
       [&] { auto* b = static_cast<TThemedFrameRadioButton*>(_AllocFrameRadioButton(parent, nullptr)); b->GetCaption()->SetText(u"Label"); return b; },
       [&](TFrameControl* c) { return caption(static_cast<TThemedFrameRadioButton*>(c)->GetCaption()); }, true},
      {"speed button",
       [&] { auto* b = static_cast<TThemedSpeedButton*>(_AllocFrameSpeedButton(parent, nullptr)); b->GetCaption()->SetText(u"Label"); return b; },
       [&](TFrameControl* c) { return caption(static_cast<TThemedSpeedButton*>(c)->GetCaption()); }, true},
      {"panel", [&] { auto* b = AllocFramePanel(parent, nullptr); b->SetText(u"Label"); return b; },
       [&](TFrameControl* c) { return static_cast<TFramePanel*>(c)->TextElement(); }, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Clearing the parent's own font undoes the serif set by the previous kind.
    parent->SetOwnFont(nullptr);
    TFrameFontInfo normal;
    parent->GetFont(normal);
    const auto enabled = std::pair<std::u16string, uint32_t>{normal.Name, normal.Color & 0xFFFFFF};
    const auto disabled =
        std::pair<std::u16string, uint32_t>{normal.Name, (kind.greys ? styles->ShadowColor : normal.Color) & 0xFFFFFF};
    if (kind.greys) {
      // A greying kind must actually change colour, or the disabled checks would prove nothing.
      ASSERT_NE(enabled.second, disabled.second);
    }
    // Created enabled, then disabled.
    TFrameControl* control = kind.make();
    Place(control, 10, 10, 120, 30);
    EXPECT_EQ(drawn(kind.label(control)), enabled);
    control->SetEnabled(false);
    EXPECT_EQ(drawn(kind.label(control)), disabled);
    control->Free();
    // Created disabled, then enabled.
    parent->SetEnabled(false);
    control = kind.make();
    Place(control, 10, 10, 120, 30);
    EXPECT_EQ(drawn(kind.label(control)), disabled);
    parent->SetEnabled(true);
    EXPECT_EQ(drawn(kind.label(control)), enabled);
    // The parent's font changes.
    TFrameFontInfo serif = normal;
    serif.Name = u"DejaVu Serif";
    serif.Color = 0xFF2060A0;
    parent->SetOwnFont(&serif);
    // Setting the parent's font changes both the face and the colour of the label.
    EXPECT_EQ(drawn(kind.label(control)), (std::pair<std::u16string, uint32_t>{u"DejaVu Serif", 0x2060A0}));
    control->Free();
  }
  FreeDeferredControls();
}

// Each allocator takes the theme of the style set it is given, and the global set's without one.
TEST_F(FormControls, AllocatorsTakeTheStyleSetGiven) {
  auto own = MakeRef<TControlStyles>();
  // own starts as a copy of the global set, then registers its own classic scroll bar theme, so
  // the scroll bar allocator finds a theme in it.
  own->Assign(GlobalControlStyles());
  (new TWin9xFrameScrollBarTheme(own.get()))->AfterConstruction();
  // Looks up the style set of each control's theme by type, in this order, and gives nullptr for
  // any other type.
  auto themeStyles = [](TFrameControl* c) -> TControlStyles* {
    if (auto* b = dynamic_cast<TThemedFrameButton*>(c)) return b->Theme()->GetStyles();
    if (auto* b = dynamic_cast<TThemedFrameScrollBar*>(c)) return b->Theme()->GetStyles();
    if (auto* b = dynamic_cast<TThemedFrameCheckBox*>(c)) return b->GetTheme()->GetStyles();
    if (auto* b = dynamic_cast<TThemedFrameRadioButton*>(c)) return b->GetTheme()->GetStyles();
    if (auto* b = dynamic_cast<TThemedFrameProgressBar*>(c)) return b->Theme()->GetStyles();
    if (auto* b = dynamic_cast<TThemedSpeedButton*>(c)) return b->Theme()->GetStyles();
    return nullptr;
  };
  const std::pair<const char*, std::function<TFrameControl*(TControlStyles*)>> allocators[] = {
      {"button", [&](TControlStyles* s) { return AllocFrameButton(Root(), s); }},
      {"scroll bar", [&](TControlStyles* s) { return AllocFrameScrollBar(Root(), s, 0); }},
      {"check box", [&](TControlStyles* s) { return _AllocFrameCheckBox(Root(), s); }},
      {"radio button", [&](TControlStyles* s) { return _AllocFrameRadioButton(Root(), s); }},
      {"progress bar", [&](TControlStyles* s) { return _AllocFrameProgressBar(Root(), s); }},
      {"speed button", [&](TControlStyles* s) { return _AllocFrameSpeedButton(Root(), s); }},
  };
  for (const auto& [name, alloc] : allocators) {
    SCOPED_TRACE(name);
    TFrameControl* given = alloc(own.get());
    TFrameControl* global = alloc(nullptr);
    ASSERT_TRUE(given && global);
    EXPECT_EQ(themeStyles(given), own.get());
    EXPECT_EQ(themeStyles(global), GlobalControlStyles());
    given->Free();
    global->Free();
  }
  FreeDeferredControls();
}

TEST_F(FormControls, ButtonCaptionsDropTheAcceleratorMarkAndSpeedButtonsFollowTheirText) {
  auto* button = AllocFrameButton(Root(), nullptr);
  Place(button, 5, 5, 90, 26);
  button->GetCaption()->SetText(u"&OK");
  ASSERT_NE(button->GetCaption()->FullElement(), nullptr);
  // The accelerator mark is not drawn, so "&OK" draws two characters while Text keeps all three.
  EXPECT_EQ(button->GetCaption()->FullElement()->CharCount(), 2);
  EXPECT_EQ(button->GetCaption()->Text(), u"&OK");

  auto* speed = static_cast<TThemedSpeedButton*>(_AllocFrameSpeedButton(Root(), nullptr));
  Place(speed, 100, 5, 80, 40);
  TFrameCaption* label = speed->GetCaption();
  const int32_t before = speed->Baseline;
  label->SetText(u"Go");
  TPoint at;
  label->GetPosition(at);
  ASSERT_GE(label->Baseline, 0);
  EXPECT_NE(speed->Baseline, before);
  // The speed button's baseline is the label's baseline shifted by the label's top within the
  // button.
  EXPECT_EQ(speed->Baseline, label->Baseline + at.y);
}

// A form that is not a window's goes to the layered hook installed before, with its opacity.
TEST(WinFrameFormHooks, OtherFormsReachTheKeptLayeredHookWithTheirOpacity) {
  // The value is static because the captureless lambda can reach only static storage.
  static int32_t seen = -1;
  InitFrameForms();
  // The hook is set before InitWinFrameForms, so that hook becomes the one it keeps. A null form
  // is no window's form and is passed on to it with the opacity of 128.
  FormLayeredHook = [](TFrameForm*, TRefObject*, int32_t opacity) {
    seen = opacity;
    return true;
  };
  InitWinFrameForms();
  EXPECT_TRUE(FormLayeredHook(nullptr, nullptr, 128));
  EXPECT_EQ(seen, 128);
  DoneWinFrameForms();
  // The hook is cleared so that later tests start without it.
  FormLayeredHook = nullptr;
}
