/*
 * Tests forms on the in-memory window backend with one display whose screen is 1000 by 800 and
 * whose work area is 1000 by 760. The fixture sets up the window layer and an application, makes a
 * TestForm without a window, and subscribes OnEvent to form event ids 0 to 13, so a test reads the
 * ids that fired with TakeEvents. TestForm writes each key, mouse and wheel call as a string, and
 * lets a test choose its close action and learn when it is disposed. Tests drive windows with the
 * win:: Inject functions and window messages, pump them with ProcessMessages, and then compare the
 * form's state, the backend's records or the input log. FormStylesTest calls GetFormWindowStyles
 * directly, without any window.
 */
#include "RoViz/Application2/winForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/support/CountingRenderer.h"
#include "RoViz/Win32/winCursors.h"
#include "platform/user/memory_backend.h"
#include "platform/user/monitors.h"

namespace {

// A form whose close action and input the test chooses and reads.
class TestForm : public TOxForm {
 public:
  // With caHide, a close only hides the form, which keeps its window.
  int32_t closeAction = caHide;
  // Set through Dispose, so a test can see that a form which frees itself was disposed without
  // holding a reference to it.
  bool* freed = nullptr;
  std::vector<std::string> input;

  // Ignores the inherited reply and answers with closeAction.
  void CloseQuery(int32_t& action) override { action = closeAction; }
  void KeyEvent(uint16_t keyState, char16_t& key, uint8_t action) override {
    // Logged as "key <action> <key> state <keyState>", for example "key 1 65 state 0".
    input.push_back("key " + std::to_string(action) + " " + std::to_string(key) + " state " +
                    std::to_string(keyState));
    TOxForm::KeyEvent(keyState, key, action);
  }
  void MouseEvent(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y) override {
    // Capture is read before the base class handles the event, so the log shows whether capture
    // was held as each event arrived.
    input.push_back("mouse " + std::to_string(action) + " b" + std::to_string(button) + " " +
                    std::to_string(x) + "," + std::to_string(y) + " capture " +
                    std::to_string(HasMouseCapture()));
    TOxForm::MouseEvent(keyState, x, action, button, y);
  }
  void WheelEvent(uint8_t keyState, int32_t x, int32_t notches, int32_t y) override {
    input.push_back("wheel " + std::to_string(notches) + " at " + std::to_string(x));
    TOxForm::WheelEvent(keyState, x, notches, y);
  }

 protected:
  void Dispose() override {
    // Set before the base Dispose runs.
    if (freed) *freed = true;
    TOxForm::Dispose();
  }
};


class NativeFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ResetWindowLayer();
    backend = std::make_shared<win::MemoryWindowBackend>();
    win::SetWindowBackend(backend);
    // The centred size that the next test expects comes from this work area: 3/4 of 1000 by 760.
    win::SetDisplayMonitors({{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true}});
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    InitInputDecoding();
    InitCursors();
    InitWinForms();
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
    form = MakeRef<TestForm>();
    // Fourteen ids, 0 through 13 inclusive, all go to the same handler.
    for (uint32_t id = 0; id <= 13; ++id)
      form->Events()->Add(id, TEventHandler::Of<&NativeFormTest::OnEvent>(this));
  }
  void TearDown() override {
    // The form is released before the application. Shutdown runs only if the test has not already
    // finalized the application.
    form.reset();
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    DoneWinForms();
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    // Clears the wheel state so that wheel input in one test does not carry into the next.
    ResetWheelAccumulator();
    win::ResetDisplayMonitors();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }
  void OnEvent(TRefObject*, uint32_t id, intptr_t) { events.push_back(id); }
  // Empties the list, so each check sees only the events since the previous take.
  std::vector<uint32_t> TakeEvents() { return std::exchange(events, {}); }
  // Asking the controller for its handle is what makes the window when it does not exist yet; the
  // creation test relies on this.
  win::HWND Window() { return reinterpret_cast<win::HWND>(form->Controller()->GetHandle()); }

  std::shared_ptr<win::MemoryWindowBackend> backend;
  TRef<TOxApplication> app;
  TRef<TestForm> form;
  std::vector<uint32_t> events;
};

TEST(FormStylesTest, StylesFollowTheFormsState) {
  struct Case {
    uint8_t borderStyle, icons;
    bool topmost, visible;
    uint8_t state;
    uint32_t style, exStyle;
  };
  // Each row gives border style, icons, topmost, visible and window state, followed by the
  // expected style and extended style.
  const Case cases[] = {
      {0, 7, false, false, wsNormal, 0x80000000, 0x10000},  // no icons for style 0
      {1, 7, false, false, wsNormal, 0x6C40000 | 0xB0000, 0x10100},
      {1, 6, false, false, wsNormal, 0x6C40000, 0x10100},  // min and max need the system menu
      {2, 15, true, true, wsMinimized, 0x6C40000 | 0xB0000 | 0x10000000 | 0x20000000, 0x10588},
      {3, 1, false, false, wsMaximized, 0x6C40000 | 0x80000 | 0x1000000, 0x10180},
      {4, 7, false, true, wsNormal, 0x80800000 | 0x10000000, 0x10100},
      {5, 7, false, false, wsNormal, 0xC00000 | 0xA0000, 0x10100},  // no maximize box
      {6, 7, false, false, wsNormal, 0xC00000 | 0x80000, 0x10100},  // neither box
  };
  for (const Case& c : cases) {
    TFormWindowStyles styles = GetFormWindowStyles(c.borderStyle, c.icons, c.topmost, c.visible, c.state);
    EXPECT_EQ(styles.Style, c.style) << int(c.borderStyle);
    EXPECT_EQ(styles.ExStyle, c.exStyle) << int(c.borderStyle);
  }
  // Border style 7 is past the table and is refused with EAbort.
  EXPECT_THROW(GetFormWindowStyles(7, 0, false, false, 0), EAbort);
}

TEST_F(NativeFormTest, ANewFormIsCentredInTheWorkAreaAndGetsItsWindowWhenShown) {
  // width (1000 - 0) * 3 / 4, height (760 - 0 + 0) * 3 / 4: no frame on this platform
  EXPECT_EQ(form->BoundsRect(), (TRect{125, 95, 875, 665}));
  // Recorded so that only operations after this point are examined.
  const size_t before = backend->Records().size();  // the application's hidden window
  form->SetCaption(u"Show");
  EXPECT_EQ(backend->Records().size(), before);  // no window yet
  EXPECT_EQ(form->Caption(), u"Show");
  form->ShowNormal();
  auto records = backend->Records();
  ASSERT_GT(records.size(), before);
  // Showing makes the window; its first record carries the caption and rect that were set while
  // the form had no window.
  EXPECT_EQ(records[before].operation, "create");
  EXPECT_EQ(records[before].view.text, u"Show");
  EXPECT_EQ(records[before].view.rect, (TRect{125, 95, 875, 665}));
  EXPECT_TRUE(records.back().view.visible);
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(form->WindowActive());
  EXPECT_TRUE(form->Controller()->GetForegroundWindow());
}

TEST_F(NativeFormTest, AFormMayBeCreatedFromAnotherFormsCreationMessages) {
  struct Nester {
    TRef<TestForm> inner;
    win::HWND innerWindow = nullptr;
    void OnCreate(win::HWND, TMsgRecord&, bool&) {
      inner = MakeRef<TestForm>();
      innerWindow = reinterpret_cast<win::HWND>(inner->Controller()->GetHandle());
    }
  } nester;
  const TMsgHookHandler onCreate = TMsgHookHandler::Of<&Nester::OnCreate>(&nester);
  // The hook on the outer form's WM_CREATE makes a second form, and that form's window, while the
  // first window is still being created.
  HookManager().AddHook(form->Controller(), {win::WM_CREATE}, onCreate);
  struct Outcome {
    bool outerExists = false, innerExists = false, distinct = false;
  };
  // On a thread of its own (windows and all), so that a creation lock the thread takes twice
  // fails this test instead of hanging the run.
  std::promise<Outcome> done;
  std::future<Outcome> outcome = done.get_future();
  std::thread creator([&] {
    // Window() makes the outer window here, and its WM_CREATE hook then makes the inner one on the
    // same thread.
    win::HWND outer = Window();
    Outcome seen{win::IsWindow(outer) != 0, win::IsWindow(nester.innerWindow) != 0,
                 outer != nester.innerWindow};
    HookManager().RemoveHook(form->Controller(), {win::WM_CREATE}, onCreate);
    nester.inner.reset();
    form.reset();  // the windows go on the thread that made them
    done.set_value(seen);
  });
  // If the thread has not answered within 60 seconds, it is detached so that FAIL can return
  // without joining a thread that never ends.
  if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    creator.detach();
    FAIL() << "creating a form inside another form's creation did not return";
  }
  creator.join();
  const Outcome seen = outcome.get();
  EXPECT_TRUE(seen.outerExists);
  EXPECT_TRUE(seen.innerExists);
  EXPECT_TRUE(seen.distinct);
}

TEST_F(NativeFormTest, PlacementAndActivationArriveAsFormEvents) {
  form->ShowNormal();
  TakeEvents();
  // Both objects are made after the show, and the earlier events are taken first, so only the
  // changes below are counted.
  auto device = MakeRef<TOxFormDevice>(form.get());
  auto renderer = MakeRef<CountingRenderer>(device.get());
  EXPECT_TRUE(device->IsActive());

  form->SetBoundsRect(TRect{10, 20, 410, 320});  // the window moves and resizes
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{7, 8}));  // position, then size as reported
  EXPECT_EQ(form->BoundsRect(), (TRect{10, 20, 410, 320}));
  // One placement change gives the renderer one notification.
  ASSERT_EQ(renderer->told.size(), 1u);
  EXPECT_EQ(device->Origin(), (TPoint{10, 20}));
  EXPECT_EQ(device->ClientRect(), (TRect{0, 0, 400, 300}));
  EXPECT_FALSE(device->FullScreen());

  // The display moves the window: only the position changes.
  win::SetWindowPos(Window(), nullptr, 50, 60, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
  // With SWP_NOSIZE, only event 7 fires; the 400 by 300 size stays and moves with the new origin.
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{7}));
  EXPECT_EQ(form->BoundsRect(), (TRect{50, 60, 450, 360}));

  // Deactivation fires event 2 and activation fires event 1; only the second one updates the
  // device.
  win::InjectActivation(Window(), false);
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{2}));
  EXPECT_FALSE(device->IsActive());
  win::InjectActivation(Window(), true);
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{1}));
  // Activation brings the moved origin to the device.
  EXPECT_EQ(device->Origin(), (TPoint{50, 60}));
  // The activation gives a second notification, on top of the one from the bounds change.
  EXPECT_EQ(renderer->told.size(), 2u);

  form->SetWindowState(wsMinimized);
  EXPECT_EQ(form->WindowState(), wsMinimized);
  form->SetWindowState(wsNormal);
  // Minimizing and then restoring brings back the same bounds.
  EXPECT_EQ(form->BoundsRect(), (TRect{50, 60, 450, 360}));
}

TEST_F(NativeFormTest, InputReachesTheFormWithCaptureTakenAndReleased) {
  form->SetBoundsRect(TRect{100, 100, 500, 400});
  form->ShowNormal();
  win::HWND window = Window();
  win::InjectKey(window, 'A', true);
  win::InjectKey(window, 'A', false);
  win::InjectMouse(window, win::WM_LBUTTONDOWN, 5, 6);
  win::InjectMouse(window, win::WM_LBUTTONUP, 5, 6);
  win::InjectMouse(window, win::WM_LBUTTONDBLCLK, 5, 6);  // the form class takes double clicks
  win::InjectMouse(window, win::WM_LBUTTONUP, 5, 6);
  app->ProcessMessages();
  win::InjectWheel(window, -240, 130, 100);
  app->ProcessMessages();
  // Action 1 is down and 0 is up; action 2 carries the character 97 for a key that is up. Mouse
  // action 1 is down, 2 is up and 3 is a double click, and a double click arrives as a down
  // followed by a double click. The wheel value -240 gives -2 notches, and screen x 130 minus the
  // form's left edge of 100 gives 30.
  const std::vector<std::string> expected = {
      "key 1 65 state 0", "key 2 97 state 0", "key 0 65 state 0",
      "mouse 1 b1 5,6 capture 1", "mouse 2 b1 5,6 capture 1",
      "mouse 1 b1 5,6 capture 1", "mouse 3 b1 5,6 capture 1", "mouse 2 b1 5,6 capture 1",
      "wheel -2 at 30"};
  EXPECT_EQ(form->input, expected);
  // Capture is held from the first button down and dropped after the last up.
  EXPECT_FALSE(form->HasMouseCapture());
}

TEST_F(NativeFormTest, CloseRequestsFollowTheCloseQuery) {
  form->ShowNormal();
  win::HWND window = Window();
  // The close asks TestForm, which answers caHide by default.
  win::InjectClose(window);
  app->ProcessMessages();
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(win::IsWindow(window));  // hidden, not destroyed

  // Freeing from inside a click handler waits until the click was handled.
  bool freed = false;
  form->freed = &freed;
  form->closeAction = caFree;
  form->ShowNormal();
  struct Closer {
    TOxForm* form;
    bool* freed;
    bool aliveAfterClose = false;
    void OnMouse(TRefObject*, uint32_t, intptr_t) {
      form->Close();
      aliveAfterClose = !*freed;
    }
  } closer{form.get(), &freed};
  form->Events()->Add(feMouse, TEventHandler::Of<&Closer::OnMouse>(&closer));
  // The test drops its reference here, so TearDown's form.reset has nothing left to free.
  TOxForm* owned = form.detach();  // the form frees itself now
  win::InjectMouse(window, win::WM_LBUTTONDOWN, 1, 1);
  app->ProcessMessages();
  // The form was still alive right after Close returned inside the mouse handler; it was freed
  // only once the click had been handled.
  EXPECT_TRUE(closer.aliveAfterClose);
  EXPECT_TRUE(freed);
  EXPECT_FALSE(win::IsWindow(window));
  (void)owned;
}

TEST_F(NativeFormTest, SizingAsksTheFormAndStyleThreeCannotBeSizedByItsBorder) {
  form->SetBoundsRect(TRect{100, 100, 500, 400});
  form->ShowNormal();
  struct Limiter {
    void OnAdjust(TRefObject*, uint32_t, intptr_t parameter) {
      // Caps the proposed height at 200: for {100, 100, 600, 700}, bottom becomes min(700, 300) =
      // 300.
      TRect& rect = reinterpret_cast<TAdjustBoundsData*>(parameter)->Rect;
      rect.bottom = std::min(rect.bottom, rect.top + 200);
    }
  } limiter;
  form->Events()->Add(feAdjustBounds, TEventHandler::Of<&Limiter::OnAdjust>(&limiter));
  TRect proposed{100, 100, 600, 700};
  win::SendMessageW(Window(), win::WM_SIZING, 8, reinterpret_cast<win::LPARAM>(&proposed));
  EXPECT_EQ(proposed, (TRect{100, 100, 600, 300}));

  // y goes in the high word and x in the low word, which gives (499, 399), the bottom-right pixel
  // of the bounds {100, 100, 500, 400}.
  const win::LPARAM corner = (399 << 16) | 499;
  EXPECT_EQ(win::SendMessageW(Window(), win::WM_NCHITTEST, 0, corner), win::HTBOTTOMRIGHT);
  form->SetBorderStyle(3);
  // With border style 3, the same corner counts as client area, and a size command returns 0.
  EXPECT_EQ(win::SendMessageW(Window(), win::WM_NCHITTEST, 0, corner), win::HTCLIENT);
  EXPECT_EQ(win::SendMessageW(Window(), win::WM_SYSCOMMAND, win::SC_SIZE, 0), 0);
}

TEST_F(NativeFormTest, StylesChangedBehindTheFormAreRestoredAndTheTaskbarFlagKeepsTheWindow) {
  form->ShowNormal();
  win::HWND window = Window();
  const auto style = win::GetWindowLongW(window, win::GWL_STYLE);
  // The form puts its own style back after a change made directly on the window.
  win::SetWindowLongW(window, win::GWL_STYLE, (style & ~0x00C00000) | 0x80000000);
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_STYLE), style);

  form->SetBorderStyle(5);
  // Only the bits under the mask are compared with the styles computed for border style 5.
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_STYLE) & 0x86CF0000,
            GetFormWindowStyles(5, 7, false, true, wsNormal).Style & 0x86CF0000);

  TakeEvents();
  form->SetShowInTaskbar(true);
  // Changing the taskbar flag fires event 9 and keeps the same window; only its owner changes, to
  // none here and back to the application's window below.
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{9}));
  EXPECT_EQ(Window(), window);  // a device on the window survives
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_HWNDPARENT), 0);
  form->SetShowInTaskbar(false);
  EXPECT_EQ(win::GetWindowLongW(window, win::GWL_HWNDPARENT),
            reinterpret_cast<win::LONG_PTR>(app->Handle()));
}

}  // namespace
