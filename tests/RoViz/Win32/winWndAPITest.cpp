/*
 * Tests the window API gate in `WndAPI()`. The fixture resets the window layer, registers a class
 * whose procedure `original` logs WM_USER into the shared `log` and counts WM_NCDESTROY, and
 * creates a 40x30 window at (100, 50). The subclassing tests stack `Layer` objects on that window
 * through `SubclassWindow`, then send WM_USER and read the order of names in `log`. They also
 * check the subclass record count as layers are removed in different orders. Other tests cover
 * string buffers, the rounding mode around window creation, the show-command table, deferred
 * showing and window bounds.
 */
#include "RoViz/Win32/winWndAPI.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

class WndAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer is reset before the API is initialised, and again in TearDown, so each test starts
    // with no windows or subclass records left by another.
    ResetWindowLayer();
    InitGlobalWndAPI();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &original;
    cls.lpszClassName = u"GateTest";
    // A zero class atom means registration failed; ASSERT ends SetUp so no test runs without the
    // class.
    ASSERT_NE(WndAPI().RegisterClass(cls), 0);
    TWindowCreateRecord record;
    record.ClassName = u"GateTest";
    // These bounds give the rectangle 100,50,140,80 (Left, Top, Left+Width, Top+Height) that
    // BoundsOfMinimizedAndChildWindows expects.
    record.Left = 100;
    record.Top = 50;
    record.Width = 40;
    record.Height = 30;
    window = WndAPI().CreateWindow(record, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // A test may already have destroyed the window, so TearDown checks IsWindow before destroying
    // it.
    if (IsWindow(window)) DestroyWindow(window);
    ResetWindowLayer();
    DoneGlobalWndAPI();
  }

  // A subclassing object that logs its name and passes messages on.
  struct Layer {
    std::vector<std::string>* log;
    std::string name;
    WNDPROC previous = nullptr;
    // Only WM_USER is logged, so the log shows the order in which layers ran, but every message is
    // forwarded to `previous`, which the tests fill from SubclassWindow's return value.
    LRESULT WndProc(TWndMessage& m) {
      if (m.Msg == WM_USER) log->push_back(name);
      return WndAPI().CallWindowProc(previous, m.Window, m.Msg, m.WParam, m.LParam);
    }
    // The tests pass a fresh Method() to both SubclassWindow and UnsubclassWindow and expect the
    // two to be taken as the same layer.
    TWndMethod Method() { return TWndMethod::Of<&Layer::WndProc>(this); }
  };

  std::vector<std::string> log;
  int originalDestroys = 0;
  // Registered as the class procedure, so its address is what the first SubclassWindow returns and
  // what GWL_WNDPROC reports once every layer is removed.
  FunctionProcedure original{[this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) log.push_back("original");
    if (m == WM_NCDESTROY) ++originalDestroys;
    return DefWindowProcW(w, m, wp, lp);
  }};
  HWND window = nullptr;
};

TEST_F(WndAPITest, RemovingTheFirstOfTwoSubclassesKeepsTheWindowWorking) {
  Layer a{&log, "a"};
  Layer b{&log, "b"};
  // Each SubclassWindow returns the procedure it replaced: a receives `original`, b receives what
  // a installed.
  a.previous = WndAPI().SubclassWindow(window, a.Method());
  b.previous = WndAPI().SubclassWindow(window, b.Method());
  EXPECT_EQ(a.previous, &original);
  WndAPI().UnsubclassWindow(window, a.previous, a.Method());
  EXPECT_EQ(SubclassRecordCount(), 2);  // a's thunk stays in the chain, forwarding
  log.clear();
  // The log holds b and then original but no a, because a's remaining thunk forwards without
  // calling a's method.
  WndAPI().SendMessage(window, WM_USER, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "original"}));
  // The forwarding thunk goes with the window; b's record is b's to remove.
  ASSERT_TRUE(WndAPI().DestroyWindow(window));
  // The class procedure still sees WM_NCDESTROY exactly once through the forwarding thunk.
  EXPECT_EQ(originalDestroys, 1);
  EXPECT_EQ(SubclassRecordCount(), 1);
  // The window is already destroyed here, yet UnsubclassWindow on its handle still removes b's
  // record.
  WndAPI().UnsubclassWindow(window, b.previous, b.Method());
  EXPECT_EQ(SubclassRecordCount(), 0);
}

TEST_F(WndAPITest, RemovingInReverseOrderRestoresTheOriginalProcedure) {
  Layer a{&log, "a"};
  Layer b{&log, "b"};
  a.previous = WndAPI().SubclassWindow(window, a.Method());
  b.previous = WndAPI().SubclassWindow(window, b.Method());
  WndAPI().SendMessage(window, WM_USER, 0, 0);
  // The layer added last runs first, and each passes on down to the class procedure.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "original"}));
  WndAPI().UnsubclassWindow(window, b.previous, b.Method());
  WndAPI().UnsubclassWindow(window, a.previous, a.Method());
  EXPECT_EQ(SubclassRecordCount(), 0);
  // The procedure read back must equal the class procedure's address, compared as a LONG_PTR.
  EXPECT_EQ(WndAPI().GetWindowLong(window, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&original));
  // Undoing a subclassing that is not there, or subclassing off the main thread, asserts.
  EXPECT_THROW(WndAPI().UnsubclassWindow(window, a.previous, a.Method()), EAbort);
  TWndAPI::SetMainThreadId(GetCurrentThreadId() + 1);
  EXPECT_THROW(WndAPI().SubclassWindow(window, a.Method()), EAbort);
  TWndAPI::SetMainThreadId(GetCurrentThreadId());
}

TEST_F(WndAPITest, StringBuffers) {
  TWndAPI& gate = WndAPI();
  // An empty string is expected to give nullptr rather than an allocation.
  EXPECT_EQ(gate.DupString(u""), nullptr);
  char16_t* copy = gate.DupString(u"abc");
  ASSERT_NE(copy, nullptr);
  // The copy carries a terminating zero after its three characters.
  EXPECT_EQ(copy[3], 0);
  std::u16string out;
  // A count of 2 takes the first two characters, and -1 reads up to the terminator.
  gate.CharsToString(copy, 2, out);
  EXPECT_EQ(out, u"ab");
  gate.CharsToString(copy, -1, out);
  EXPECT_EQ(out, u"abc");
  gate.FreeChars(copy);
  ASSERT_TRUE(gate.SetWindowText(window, u"Title"));
  gate.GetWindowText(window, out);
  EXPECT_EQ(out, u"Title");
}

TEST_F(WndAPITest, CreationKeepsTheCallersFloatingPointEnvironment) {
  FunctionProcedure changer{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_CREATE) std::fesetround(FE_UPWARD);  // a procedure that leaves rounding changed
    return DefWindowProcW(w, m, wp, lp);
  }};
  WNDCLASSW cls{};
  cls.lpfnWndProc = &changer;
  cls.lpszClassName = u"FpuChanger";
  ASSERT_NE(WndAPI().RegisterClass(cls), 0);
  TWindowCreateRecord record;
  record.ClassName = u"FpuChanger";
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  HWND created = WndAPI().CreateWindow(record, nullptr);
  EXPECT_NE(created, nullptr);
  // CreateWindow is expected to put back the rounding mode the caller had, even though WM_CREATE
  // changed it.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // Resets rounding here too, so a failed check does not carry FE_UPWARD into later tests.
  std::fesetround(FE_TONEAREST);
}

TEST_F(WndAPITest, ShowCommandTable) {
  // Each TShowCommand is paired with the system value it must map to; Maximize and ShowMaximized
  // share 3.
  const std::pair<TShowCommand, int32_t> table[] = {
      {TShowCommand::Hide, 0}, {TShowCommand::Maximize, 3}, {TShowCommand::Minimize, 6},
      {TShowCommand::Restore, 9}, {TShowCommand::Show, 5}, {TShowCommand::ShowDefault, 10},
      {TShowCommand::ShowMaximized, 3}, {TShowCommand::ShowMinimized, 2},
      {TShowCommand::ShowMinNoActive, 7}, {TShowCommand::ShowNA, 8},
      {TShowCommand::ShowNoActivate, 4}, {TShowCommand::ShowNormal, 1}};
  for (auto [command, expected] : table)
    EXPECT_EQ(SystemShowCommand(command), expected) << static_cast<int>(command);
}

TEST_F(WndAPITest, ShowWithoutApplyOnlyChangesWhatALaterShowUses) {
  // With the last argument false the command is only stored: the window stays hidden and is not
  // zoomed.
  ASSERT_TRUE(WndAPI().ShowWindow(window, TShowCommand::ShowMaximized, false));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(IsZoomed(window));
  // A later applied Show uses the stored maximized state, so the window ends up zoomed.
  ASSERT_TRUE(WndAPI().ShowWindow(window, TShowCommand::Show, true));
  EXPECT_TRUE(IsZoomed(window));
}

TEST_F(WndAPITest, BoundsOfMinimizedAndChildWindows) {
  RECT bounds;
  WndAPI().ShowWindow(window, TShowCommand::ShowMinimized, true);
  // A minimized window still reports its restored rectangle, 100,50,140,80.
  WndAPI().GetWindowBounds(window, bounds);
  EXPECT_EQ(bounds, (RECT{100, 50, 140, 80}));
  WndAPI().ShowWindow(window, TShowCommand::Restore, true);
  TWindowCreateRecord record;
  record.ClassName = u"GateTest";
  record.Style = WS_CHILD;
  record.Left = 5;
  record.Top = 6;
  record.Width = 10;
  record.Height = 10;
  record.Parent = window;
  HWND child = WndAPI().CreateWindow(record, nullptr);
  WndAPI().GetWindowBounds(child, bounds);
  // The child's bounds are its own Left/Top plus Width/Height, 5+10 and 6+10, not offset by the
  // parent's origin.
  EXPECT_EQ(bounds, (RECT{5, 6, 15, 16}));
}

}  // namespace
