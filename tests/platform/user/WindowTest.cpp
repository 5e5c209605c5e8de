/*
 * Tests a layer that imitates the Win32 window and message API on top of a MemoryWindowBackend,
 * which records display operations, message boxes and the cursor shape and can hand back scripted
 * answers. Every test starts from a reset layer, a fresh backend and a class whose procedure logs
 * each call into a list shared under a mutex. Tests then drive the layer through posts, sends,
 * injected input, a hooked clock and placement calls. Dispatched messages reach the log, so most
 * tests call Pump before reading it back through Messages, which filters by an inclusive message
 * range.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/user/memory_backend.h"
#include "platform/user/window.h"

using namespace win;

namespace {

// One call to the test procedure, holding its four arguments exactly as received.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class WindowLayerTest : public ::testing::Test {
 protected:
  // The layer is reset before the new backend is installed, so no class, window or queue from an
  // earlier test remains. The class is registered as "TestWindow" while Create asks for
  // "testwindow", so creation relies on class lookup ignoring case. A zero atom fails the test
  // before its body runs.
  void SetUp() override {
    ResetWindowLayer();
    backend = std::make_shared<MemoryWindowBackend>();
    SetWindowBackend(backend);
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"TestWindow";
    ASSERT_NE(RegisterClassW(&cls), 0);
  }
  // The timer test's clock hook captures a local of the test body by reference, and that local is
  // gone by now, so the hook is cleared before the reset.
  void TearDown() override {
    SetClockHook(nullptr);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }
  // Each window gets origin (10, 20) and size 300 by 200, so a top-level window covers (10,
  // 20)-(310, 220). A child's position is relative to its parent's client area: under a top-level
  // window its screen origin is (20, 40).
  HWND Create(DWORD style = 0, HWND parent = nullptr) {
    return CreateWindowExW(0, u"testwindow", u"caption", style, 10, 20, 300, 200, parent,
                           nullptr, ProgramInstance(), nullptr);
  }
  // Handles every waiting message.
  void Pump() {
    MSG msg;
    // A WM_QUIT removed here is dropped without being dispatched. Anything queued behind it stays
    // for the next caller.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Copies out, in logged order, every entry whose message lies in [first, last]. It holds the
  // same lock the procedure takes to append.
  std::vector<Seen> Messages(UINT first, UINT last) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Seen> out;
    for (auto& s : seen)
      if (s.message >= first && s.message <= last) out.push_back(s);
    return out;
  }

  std::shared_ptr<MemoryWindowBackend> backend;
  std::mutex lock;
  std::vector<Seen> seen;
  // This object's address is the class procedure, and GWL_WNDPROC later hands it back. Every call
  // is logged first. WM_USER + 1 answers wParam doubled (21 gives 42, 5 gives 10) without default
  // handling. Everything else goes on to DefWindowProcW, so default behaviour such as paint
  // validation still happens.
  FunctionProcedure procedure{[this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back({w, m, wp, lp});
    }
    if (m == WM_USER + 1) return static_cast<LRESULT>(wp * 2);
    return DefWindowProcW(w, m, wp, lp);
  }};
};

// Three threads each post 200 WM_USER messages, with the sender index in wParam and a running
// count in lParam, before the owning thread pumps them.
TEST_F(WindowLayerTest, PostsFromSeveralThreadsKeepEachSendersOrder) {
  HWND window = Create();
  constexpr int kPerThread = 200;
  std::vector<std::thread> workers;
  for (int sender = 0; sender < 3; ++sender)
    workers.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) PostMessageW(window, WM_USER, sender, i);
    });
  for (auto& t : workers) t.join();
  Pump();
  auto got = Messages(WM_USER, WM_USER);
  ASSERT_EQ(got.size(), 3u * kPerThread);
  int next[3] = {0, 0, 0};
  // next[s.wParam] is the count expected next from that sender. Senders may interleave freely, but
  // each sender's own messages must arrive 0, 1, ..., 199.
  for (auto& s : got) EXPECT_EQ(s.lParam, next[s.wParam]++);
}

TEST_F(WindowLayerTest, CrossThreadSendWaitsAndNotifyOvertakesPosts) {
  HWND window = Create();
  PostMessageW(window, WM_USER, 1, 0);
  PostMessageW(window, WM_USER, 2, 0);
  std::atomic<LRESULT> reply{-1};
  // The notification does not wait for a reply. The following SendMessageW blocks the worker until
  // the window's thread serves it.
  std::thread worker([&] {
    SendNotifyMessageW(window, WM_USER, 3, 0);
    reply = SendMessageW(window, WM_USER + 1, 21, 0);
  });
  // The worker's send blocks until this thread serves it.
  MSG msg;
  while (reply.load() == -1) PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE);
  worker.join();
  EXPECT_EQ(reply.load(), 42);
  Pump();
  auto got = Messages(WM_USER, WM_USER);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wParam, 3u);  // the notification came ahead of both posts
  EXPECT_EQ(got[1].wParam, 1u);
  EXPECT_EQ(got[2].wParam, 2u);
  // A send to a window of the calling thread is a direct call.
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 5, 0), 10);
}

// PostQuitMessage is called first, yet GetMessageW reports the quit (returns 0) only after the
// posted window message and the thread message are drained. The exit code 7 arrives in wParam.
TEST_F(WindowLayerTest, QuitComesAfterPostedMessagesAndThreadMessagesHaveNoWindow) {
  HWND window = Create();
  PostQuitMessage(7);
  PostMessageW(window, WM_USER, 1, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 2u);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 0);
  // The id belongs to no thread, so the post fails and sets the thread-id error.
  EXPECT_EQ(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The clock starts at 1000, so timer 77 with a 100 period first falls due at 1100.
TEST_F(WindowLayerTest, TimersFollowTheClockAndFireOnceWhenLate) {
  std::atomic<uint64_t> now{1000};
  SetClockHook([&] { return now.load(); });
  HWND window = Create();
  ASSERT_EQ(SetTimer(window, 77, 100), 77u);
  MSG msg;
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 0);
  // At 1350 three periods (1100, 1200, 1300) have passed, yet a single WM_TIMER comes out.
  now = 1350;
  ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 77u);
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 0);  // late periods are not queued
  // A blocking GetMessage wakes when the clock is stepped.
  std::thread stepper([&] {
    now = 1500;
    WakeMessageQueues();
  });
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  stepper.join();
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(KillTimer(window, 77), 1);
  // After KillTimer even a jump of several periods queues nothing.
  now = 5000;
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 0);
}

// The window is created without WS_VISIBLE. Setting a maximized placement therefore only records
// the state, and the maximize is applied by the next ShowWindow, whose 0 return says the window
// was hidden before.
TEST_F(WindowLayerTest, PlacementOfAHiddenWindowWaitsForTheNextShow) {
  HWND window = Create();
  WINDOWPLACEMENT placement;
  ASSERT_TRUE(GetWindowPlacement(window, &placement));
  placement.showCmd = SW_SHOWMAXIMIZED;
  ASSERT_TRUE(SetWindowPlacement(window, &placement));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_EQ(ShowWindow(window, SW_SHOW), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE, 0);
  // Minimizing keeps the normal rectangle in the placement and moves the window away.
  ShowWindow(window, SW_MINIMIZE);
  RECT rect;
  GetWindowRect(window, &rect);
  GetWindowPlacement(window, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  // The normal rectangle is still the created one: left 10, bottom 20 + 200 = 220.
  EXPECT_EQ(placement.rcNormalPosition.left, 10);
  EXPECT_EQ(placement.rcNormalPosition.bottom, 220);
  EXPECT_NE(rect.left, 10);
  ShowWindow(window, SW_RESTORE);
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right, 310);
  // Only the first show sent WM_SHOWWINDOW (wParam 1). Minimizing and restoring produced none.
  auto shows = Messages(WM_SHOWWINDOW, WM_SHOWWINDOW);
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].wParam, 1u);
  auto records = backend->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().operation, "create");
  EXPECT_TRUE(records.back().view.visible);
  EXPECT_FALSE(records.back().view.minimized);
}

// A child keeps its place in its parent's client area when the parent moves, down to a
// grandchild; an owned popup stays where it is.
TEST_F(WindowLayerTest, ChildrenMoveWithTheirParent) {
  HWND top = Create();
  HWND child = Create(WS_CHILD, top);
  HWND grandchild = Create(WS_CHILD, child);
  HWND popup = Create(WS_POPUP, top);
  auto origin = [](HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return std::make_pair(r.left, r.top);
  };
  // Each level adds (10, 20), and the client origin coincides with the window origin: top (10,
  // 20), child (20, 40), grandchild (30, 60).
  EXPECT_EQ(origin(grandchild), std::make_pair(30, 60));
  ASSERT_TRUE(SetWindowPos(top, nullptr, 80, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(origin(child), std::make_pair(90, 140));
  // Moving top to (80, 120) shifts the whole chain: child (90, 140), grandchild (100, 160). The
  // owned popup keeps (10, 20).
  EXPECT_EQ(origin(grandchild), std::make_pair(100, 160));
  EXPECT_EQ(origin(popup), std::make_pair(10, 20));
  POINT p{0, 0};
  ClientToScreen(grandchild, &p);
  EXPECT_EQ(p.x, 100);
  WINDOWPLACEMENT placement{sizeof(WINDOWPLACEMENT)};
  ASSERT_TRUE(GetWindowPlacement(top, &placement));
  placement.rcNormalPosition = RECT{0, 0, 300, 200};
  ASSERT_TRUE(SetWindowPlacement(top, &placement));
  // A normal position at (0, 0) gives child (10, 20) and grandchild (20, 40).
  EXPECT_EQ(origin(grandchild), std::make_pair(20, 40));
  DestroyWindow(top);
  DestroyWindow(popup);
}

TEST_F(WindowLayerTest, TextLongsAndChildCoordinates) {
  HWND window = Create();
  ASSERT_TRUE(SetWindowTextW(window, u"hello"));
  char16_t buffer[4];
  EXPECT_EQ(GetWindowTextLengthW(window), 5);
  // A 4-unit buffer takes three characters plus the terminator, and the call returns the count
  // copied, not the full length of 5.
  EXPECT_EQ(GetWindowTextW(window, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"hel");
  HWND child = Create(WS_CHILD, window);
  RECT rect;
  GetWindowRect(child, &rect);
  EXPECT_EQ(rect.left, 20);  // 10 + the parent's 10
  EXPECT_EQ(GetWindowLongW(child, GWL_HWNDPARENT), reinterpret_cast<LONG_PTR>(window));
  FunctionProcedure replacement{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 9; }};
  // The old procedure must be put back before replacement goes out of scope at the end of the
  // test. While swapped in, every send answers 9.
  auto previous = SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&replacement));
  EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&procedure));
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 9);
  SetWindowLongW(window, GWL_WNDPROC, previous);
  EXPECT_EQ(UnregisterClassW(u"TestWindow", nullptr), 0);  // windows still exist
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  // Destroying the parent takes its child with it, and both receive WM_DESTROY.
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(window));
  auto ends = Messages(WM_DESTROY, WM_DESTROY);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].window, window);  // the parent hears of it before its child
  EXPECT_EQ(UnregisterClassW(u"TestWindow", nullptr), 1);
}

TEST_F(WindowLayerTest, KeysTranslateAndAltMakesSystemKeys) {
  HWND window = Create();
  InjectKey(window, VK_SHIFT, true);
  InjectKey(window, 'A', true, 0x1E);
  InjectKey(window, 'A', false, 0x1E);
  InjectKey(window, VK_SHIFT, false);
  InjectKey(window, VK_MENU, true);
  InjectKey(window, 'X', true);
  Pump();
  // Eight messages in order: Shift down, A down, WM_CHAR 'A', A up, Shift up, Alt as
  // WM_SYSKEYDOWN, X as WM_SYSKEYDOWN, WM_SYSCHAR 'x'.
  auto got = Messages(WM_KEYDOWN, WM_SYSCHAR);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[1].message, WM_KEYDOWN);
  // Bits 16 to 23 of lParam carry the scan code that was injected.
  EXPECT_EQ((got[1].lParam >> 16) & 0xFF, 0x1E);
  EXPECT_EQ(got[2].message, WM_CHAR);  // the character comes before the key's release
  EXPECT_EQ(got[2].wParam, static_cast<WPARAM>(u'A'));
  EXPECT_EQ(got[3].message, WM_KEYUP);
  // Bit 30 (previous key state) is set on a key release.
  EXPECT_NE(got[3].lParam & (1 << 30), 0);
  EXPECT_EQ(got[5].message, WM_SYSKEYDOWN);
  EXPECT_EQ(got[6].message, WM_SYSKEYDOWN);
  // Bit 29 marks that Alt was held. The character comes out lower case because Shift was already
  // released.
  EXPECT_NE(got[6].lParam & (1 << 29), 0);
  EXPECT_EQ(got[7].message, WM_SYSCHAR);
  EXPECT_EQ(got[7].wParam, static_cast<WPARAM>(u'x'));
  // Alt was never released, so its down bit stays set.
  EXPECT_NE(GetKeyState(VK_MENU) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
}

TEST_F(WindowLayerTest, LowLevelKeyboardHookCanEatKeys) {
  HWND window = Create();
  // The hook sees each key before it is queued. Returning 1 for 'Q' swallows it, and other keys go
  // on down the chain through the hook's own handle, which must be stored before any key is
  // injected.
  struct Eater : HookProcedure {
    HHOOK self = nullptr;
    std::vector<DWORD> keys;
    LRESULT Call(int32_t code, WPARAM wParam, LPARAM lParam) override {
      auto* info = reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam);
      keys.push_back(info->vkCode);
      if (info->vkCode == 'Q') return 1;
      return CallNextHookEx(self, code, wParam, lParam);
    }
  } eater;
  eater.self = SetWindowsHookExA(WH_KEYBOARD_LL, &eater, ProgramInstance(), 0);
  ASSERT_NE(eater.self, nullptr);
  InjectKey(window, 'Q', true);
  InjectKey(window, 'W', true);
  Pump();
  EXPECT_EQ(eater.keys, (std::vector<DWORD>{'Q', 'W'}));
  auto got = Messages(WM_KEYDOWN, WM_KEYDOWN);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>('W'));
  EXPECT_EQ(GetKeyState('Q') & 0x8000, 0);  // an eaten key never reached the key state
  EXPECT_TRUE(UnhookWindowsHookEx(eater.self));
  // A handle that is already unhooked is refused.
  EXPECT_FALSE(UnhookWindowsHookEx(eater.self));
}

TEST_F(WindowLayerTest, CaptureTakesTheMouseAndButtonsFillKeyFlags) {
  HWND first = Create();
  // This window spans x 500 to 600, far from first's (10 to 310).
  HWND second = CreateWindowExW(0, u"TestWindow", u"", 0, 500, 20, 100, 100, nullptr, nullptr,
                                ProgramInstance(), nullptr);
  InjectKey(first, VK_CONTROL, true);
  InjectMouse(first, WM_LBUTTONDOWN, 5, 6);
  EXPECT_EQ(SetCapture(second), nullptr);
  InjectMouse(first, WM_MOUSEMOVE, 7, 8);
  EXPECT_EQ(SetCapture(first), second);
  EXPECT_TRUE(ReleaseCapture());
  Pump();
  auto got = Messages(WM_MOUSEMOVE, WM_MOUSEWHEEL);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].window, first);
  EXPECT_EQ(got[0].wParam, MK_LBUTTON | MK_CONTROL);
  // The button message keeps first's client point (5, 6), packed as y in the high word and x in
  // the low word. Its wParam combines the pressed button with the Ctrl key held down earlier.
  EXPECT_EQ(got[0].lParam, (6 << 16) | 5);
  EXPECT_EQ(got[1].window, second);
  // The move at first's client x 7 is redirected to the capturing window in its client
  // coordinates: 10 + 7 - 500 = -483, read back through the signed low word.
  EXPECT_EQ(static_cast<int16_t>(got[1].lParam & 0xFFFF), 10 + 7 - 500);
  auto changes = Messages(WM_CAPTURECHANGED, WM_CAPTURECHANGED);
  ASSERT_EQ(changes.size(), 2u);
  // Capture changes are announced to the window losing it: second when first takes it, then first
  // on release.
  EXPECT_EQ(changes[0].window, second);
  EXPECT_EQ(changes[1].window, first);
  POINT cursor;
  GetCursorPos(&cursor);
  // The cursor follows the last injected point in screen terms, 10 + 7 = 17.
  EXPECT_EQ(cursor.x, 17);
}

TEST_F(WindowLayerTest, MessageBoxesGoToTheBackendWithScriptedAnswers) {
  // The one scripted IDNO answers the first box. The second box gets IDOK with no answer left in
  // the script. Clearing the hook stops routing boxes to the backend.
  UseBackendMessageBoxes();
  backend->ScriptAnswers({IDNO});
  EXPECT_EQ(MessageBoxW(nullptr, u"Question?", u"Caption", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Plain", "Slideshow Error", MB_ICONEXCLAMATION), IDOK);
  SetMessageBoxHook(nullptr);
  auto boxes = backend->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Question?");
  EXPECT_EQ(boxes[1].caption, u"Slideshow Error");
  EXPECT_EQ(boxes[1].flags, MB_ICONEXCLAMATION);
}

TEST_F(WindowLayerTest, RegisteredMessagesAreStableAndIgnoreCase) {
  UINT first = RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
  // Registered ids come from 0xC000 upward. Names match without regard to case, and the empty name
  // yields 0.
  EXPECT_GE(first, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u"mswheel_rollmsg"), first);
  EXPECT_NE(RegisterWindowMessageW(u"Other"), first);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

}  // namespace

TEST_F(WindowLayerTest, ShowingActivatesAndHidingOrDestroyingDeactivates) {
  HWND first = Create();
  HWND second = Create();
  // SW_SHOWNORMAL activates first and gives it focus. SW_SHOWNA shows second without activation.
  ShowWindow(first, SW_SHOWNORMAL);
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetFocus(), first);
  ShowWindow(second, SW_SHOWNA);  // shown without activation
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(SetActiveWindow(second), first);
  // An injected activation change reports a display-side event and is not sent back to the
  // backend.
  InjectActivation(second, false);  // the display took the focus away
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  InjectActivation(first, true);
  DestroyWindow(first);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);

  std::vector<std::pair<HWND, WPARAM>> activations;
  for (auto& s : Messages(WM_ACTIVATE, WM_ACTIVATE)) activations.push_back({s.window, s.wParam});
  // The pairs come from, in order: showing first, SetActiveWindow moving to second, the display
  // deactivating second, the display reactivating first, and destroying first.
  const std::vector<std::pair<HWND, WPARAM>> expected = {
      {first, WA_ACTIVE},  {first, WA_INACTIVE}, {second, WA_ACTIVE},
      {second, WA_INACTIVE}, {first, WA_ACTIVE}, {first, WA_INACTIVE}};
  EXPECT_EQ(activations, expected);
  // Only the activation the program asked for goes to the display.
  int told = 0;
  for (auto& record : backend->Records())
    if (record.operation == "activate") {
      ++told;
      EXPECT_EQ(record.window, second);
    }
  EXPECT_EQ(told, 1);
}

TEST_F(WindowLayerTest, MouseGoesToTheChildUnderThePointAndWindowFromPointFindsIt) {
  HWND top = Create(WS_VISIBLE);  // (10, 20) - (310, 220)
  HWND child = Create(WS_CHILD | WS_VISIBLE, top);
  // The child moves to client (100, 50) inside top, which is screen (110, 70)-(150, 100).
  SetWindowPos(child, nullptr, 100, 50, 40, 30, SWP_NOZORDER);  // (110, 70) - (150, 100)
  EXPECT_EQ(WindowFromPoint(POINT{115, 75}), child);
  EXPECT_EQ(WindowFromPoint(POINT{15, 25}), top);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
  // The point lands at screen (115, 75), inside the child, so the child receives it at its own
  // client (5, 5). The class lacks CS_DBLCLKS, so it arrives as WM_LBUTTONDOWN.
  InjectMouse(top, WM_LBUTTONDBLCLK, 105, 55);  // the class has no CS_DBLCLKS
  // Client (5, 5) of top is screen (15, 25), outside the child, so top keeps this move.
  InjectMouse(top, WM_MOUSEMOVE, 5, 5);
  Pump();
  auto got = Messages(WM_MOUSEMOVE, WM_MBUTTONDBLCLK);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].window, child);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].lParam, (5 << 16) | 5);
  EXPECT_EQ(got[1].window, top);
}

TEST_F(WindowLayerTest, PositionChangesTopmostCursorAndPaint) {
  HWND window = Create();
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
  SetWindowPos(window, nullptr, 1, 2, 3, 4, SWP_NOZORDER);
  // The topmost change and the move each sent one WM_WINDOWPOSCHANGED.
  EXPECT_EQ(Messages(WM_WINDOWPOSCHANGED, WM_WINDOWPOSCHANGED).size(), 2u);
  RECT rect;
  GetWindowRect(window, &rect);
  // Origin (1, 2) and size 3 by 4 give right 1 + 3 = 4 and bottom 2 + 4 = 6.
  EXPECT_EQ(rect, (RECT{1, 2, 4, 6}));

  EXPECT_EQ(LoadCursorW(nullptr, 12345), nullptr);
  // Resource cursor 106 loads only after RegisterResourceCursor maps it to a standard shape.
  // Afterwards the backend reports IDC_HAND, and SetCursor(nullptr) reports 0.
  EXPECT_EQ(LoadCursorW(ProgramInstance(), 106), nullptr);
  RegisterResourceCursor(106, IDC_HAND);
  HCURSOR own = LoadCursorW(ProgramInstance(), 106);
  ASSERT_NE(own, nullptr);
  SetCursor(own);
  EXPECT_EQ(backend->CursorShape(), IDC_HAND);
  SetCursor(nullptr);
  EXPECT_EQ(backend->CursorShape(), 0u);
  SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
  EXPECT_EQ(backend->CursorShape(), IDC_IBEAM);

  // One invalidation gives a single WM_PAINT over two pumps, because DefWindowProcW validates the
  // window when it handles the paint.
  InvalidateRect(window, nullptr, 1);
  Pump();
  Pump();
  EXPECT_EQ(Messages(WM_PAINT, WM_PAINT).size(), 1u);  // validated by the default handling
}
