/*
 * Exercises the native window layer over an in-memory backend: framework cursor codes, cursor
 * refresh by hit test, TWinControl windows and the hidden utility window. SetUp resets the layer,
 * installs a fresh MemoryWindowBackend and starts the window API and cursors. It then registers a
 * "Host" class whose procedure is the fixture's lambda and creates a visible 400 x 300 parent at
 * (100, 100). TearDown destroys the parent before it shuts the API down and detaches the backend.
 */
#include "RoViz/Win32/winControls.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winDumbWindow.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

// A control whose class names no procedure of its own.
class TPanelControl : public TWinControl {
 public:
  // Clearing the record leaves no procedure, yet the test below expects the registered class to
  // carry WinControlInitialProcedure.
  void FillWindowClass(WNDCLASSW& record) override { record = WNDCLASSW{}; }
};

// A utility window that counts its messages.
class TCountingDumbWindow : public TDumbWindow {
 public:
  int seen = 0;
  // Each message, creation ones included, is counted before the base procedure handles it, so the
  // window still behaves as a TDumbWindow.
  void WndProc(TWndMessage& message, LRESULT& result) override {
    ++seen;
    TDumbWindow::WndProc(message, result);
  }
};

class NativeWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    backend = std::make_shared<MemoryWindowBackend>();
    SetWindowBackend(backend);
    InitGlobalWndAPI();
    InitCursors();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &parentProcedure;
    cls.lpszClassName = u"Host";
    RegisterClassW(&cls);
    parent = CreateWindowExW(0, u"Host", u"", WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                             ProgramInstance(), nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    DoneGlobalWndAPI();
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }

  std::shared_ptr<MemoryWindowBackend> backend;
  HWND parent = nullptr;
  std::vector<LPARAM> setCursorHits;
  // Built at construction, before SetUp takes its address for the Host class. WM_GETFONT answers
  // the marker 0x5A5A so a child's font query can be traced to this parent, and each WM_SETCURSOR
  // records its lParam.
  FunctionProcedure parentProcedure{[this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_GETFONT) return 0x5A5A;
    if (m == WM_SETCURSOR) setCursorHits.push_back(lp);
    return DefWindowProcW(w, m, wp, lp);
  }};
};

TEST_F(NativeWindowsTest, CursorCodesLoadTheirCursors) {
  struct Case {
    int32_t code;
    uintptr_t shape;
  };
  // The unknown codes 5 and -24 fall back to the arrow, and -1 gives shape 0, no cursor.
  const Case cases[] = {
      {0, IDC_ARROW},    {-1, 0},           {-2, IDC_ARROW},   {-3, IDC_CROSS},
      {-4, IDC_IBEAM},   {-5, IDC_SIZEALL}, {-6, IDC_SIZENESW}, {-7, IDC_SIZENS},
      {-8, IDC_SIZENWSE}, {-9, IDC_SIZEWE}, {-10, IDC_UPARROW}, {-11, IDC_WAIT},
      {-12, IDC_ARROW},  {-13, IDC_ARROW},  {-14, IDC_SIZEWE},  {-15, IDC_SIZENS},
      {-16, IDC_ARROW},  {-17, IDC_ARROW},  {-18, IDC_NO},      {-19, IDC_APPSTARTING},
      {-20, IDC_HELP},   {-21, IDC_HAND},   {-22, IDC_SIZEALL}, {-23, IDC_HAND},
      {5, IDC_ARROW},    {-24, IDC_ARROW}};
  for (const Case& c : cases) EXPECT_EQ(CursorShape(LoadFrameworkCursor(c.code)), c.shape) << c.code;
  // The program's own cursors are cursors of their own, not the system ones they look like.
  EXPECT_NE(LoadFrameworkCursor(-23), LoadFrameworkCursor(-21));
  // SetFrameworkCursor hands the loaded shape to the backend: -1 clears it to 0, and -4 gives the
  // I-beam.
  SetFrameworkCursor(-1);
  EXPECT_EQ(backend->CursorShape(), 0u);
  SetFrameworkCursor(-4);
  EXPECT_EQ(backend->CursorShape(), IDC_IBEAM);
}

TEST_F(NativeWindowsTest, RefreshCursorAsksTheWindowUnderTheMouse) {
  // A point inside the parent, so the refresh sends it exactly one WM_SETCURSOR carrying HTCLIENT.
  InjectMouse(parent, WM_MOUSEMOVE, 10, 10);
  RefreshCursor();
  ASSERT_EQ(setCursorHits.size(), 1u);
  EXPECT_EQ(setCursorHits[0], HTCLIENT);
  InjectMouse(parent, WM_MOUSEMOVE, -50, -50);  // outside every window
  RefreshCursor();
  EXPECT_EQ(setCursorHits.size(), 1u);
}

TEST_F(NativeWindowsTest, ControlsShareTheirClassTakeTheParentsFontAndLeaveCleanly) {
  auto first = CreateWinControl<TPanelControl>(parent);
  auto second = CreateWinControl<TPanelControl>(parent);
  // Both controls share one class, named after the control type.
  EXPECT_EQ(first->WindowClassName(), u"TPanelControl");
  WNDCLASSW cls{};
  ASSERT_TRUE(GetClassInfoW(ProgramInstance(), u"TPanelControl", &cls));
  EXPECT_EQ(cls.lpfnWndProc, WinControlInitialProcedure());
  EXPECT_EQ(GetParent(first->Handle()), parent);
  // The child answers WM_GETFONT with the parent's marker, so its font comes from the parent.
  EXPECT_EQ(SendMessageW(second->Handle(), WM_GETFONT, 0, 0), 0x5A5A);

  first->SetBoundsRect(TRect{10, 20, 60, 45});
  EXPECT_EQ(first->GetBoundsRect(), (TRect{10, 20, 60, 45}));
  RECT screen;
  GetWindowRect(first->Handle(), &screen);
  // Bounds are relative to the parent, so its (100, 100) origin turns (10, 20, 60, 45) into screen
  // (110, 120, 160, 145).
  EXPECT_EQ(screen, (RECT{110, 120, 160, 145}));
  first->SetCaption(u"label");
  char16_t text[16];
  GetWindowTextW(first->Handle(), text, 16);
  EXPECT_EQ(std::u16string(text), u"label");
  first->SetVisible(true);
  EXPECT_TRUE(IsWindowVisible(first->Handle()));

  // Releasing the control destroys its window and removes exactly one subclass record.
  const int32_t records = SubclassRecordCount();
  HWND firstWindow = first->Handle();
  first.reset();
  EXPECT_FALSE(IsWindow(firstWindow));
  EXPECT_EQ(SubclassRecordCount(), records - 1);
  // Destroying the parent takes the second control's window; the control forgets it.
  DestroyWindow(parent);
  EXPECT_EQ(second->Handle(), nullptr);
}

TEST_F(NativeWindowsTest, TheUtilityWindowIsMadeOnceAndStaysHidden) {
  // After another bounds change, GetHandle returns the same window. That window stays hidden,
  // carries the class's style constants and takes the last bounds, (5, 5, 6, 6).
  auto utility = MakeRef<TCountingDumbWindow>();
  utility->SetBounds(TRect{1, 2, 11, 22});
  HWND window = utility->GetHandle();
  utility->SetBounds(TRect{5, 5, 6, 6});
  EXPECT_EQ(utility->GetHandle(), window);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), static_cast<LONG_PTR>(TDumbWindow::kStyle));
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), static_cast<LONG_PTR>(TDumbWindow::kExStyle));
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect, (RECT{5, 5, 6, 6}));
  const int before = utility->seen;
  SendMessageW(window, WM_USER, 0, 0);
  EXPECT_EQ(utility->seen, before + 1);
  EXPECT_GE(before, 2);  // its procedure saw the creation messages too
  // Releasing the reference destroys the window.
  utility.reset();
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
