/*
 * Tests TDialog in two ways: the bytes of the dialog template it writes, and what Execute does
 * against a MemoryWindowBackend. Each test starts with one primary 1024 x 768 monitor at 96 DPI.
 * SetDialogScript installs a callback that Execute calls with the open dialog window, so a test
 * can click, send keys or read the placement during the run. TearDown clears the script before
 * DoneCustomDialog and restores the monitors and screen DPI, so later tests see the defaults.
 */
#include "RoViz/Win32/winCustomDialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/user/memory_backend.h"
#include "platform/user/monitors.h"

using namespace win;

namespace {

class CustomDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    SetWindowBackend(std::make_shared<MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitSysInfo();
    UseMonitor(RECT{0, 0, 1024, 768}, RECT{0, 0, 1024, 768}, 96);
  }
  void TearDown() override {
    SetDialogScript(nullptr);
    DoneCustomDialog();
    DoneGlobalWndAPI();
    ResetWindowLayer();
    SetWindowBackend(nullptr);
    ResetDisplayMonitors();
    InitScreenDpi();
  }
  // Replaces the monitor list with one primary monitor and re-reads the screen DPI, so templates
  // written afterwards use the new dpi.
  static void UseMonitor(RECT bounds, RECT work, int dpi) {
    DisplayMonitorConfig monitor;
    monitor.bounds = bounds;
    monitor.workArea = work;
    monitor.primary = true;
    monitor.dpiX = monitor.dpiY = dpi;
    SetDisplayMonitors({monitor});
    InitScreenDpi();
  }
  // Serialises the dialog through a TDialogStream and copies out exactly GetSize bytes.
  static std::vector<uint8_t> Template(TDialog* dialog) {
    auto stream = MakeRef<TDialogStream>();
    dialog->WriteTemplate(stream.get());
    return std::vector<uint8_t>(stream->Memory(), stream->Memory() + stream->GetSize());
  }
};

// Little-endian template pieces for the expected bytes.
struct Bytes {
  std::vector<uint8_t> b;
  // Low byte first: w(0x0102) appends 02 then 01. d writes its low word, then its high word.
  Bytes& w(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& d(uint32_t v) { return w(static_cast<uint16_t>(v)).w(static_cast<uint16_t>(v >> 16)); }
  // Writes each UTF-16 unit, then a zero terminator, so "Ask" takes 8 bytes.
  Bytes& s(const std::u16string& text) {
    for (char16_t c : text) w(c);
    return w(0);
  }
  // Zero-fills to a multiple of 4, the boundary each item template starts on.
  Bytes& pad() {
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
};

}  // namespace

TEST_F(CustomDialog, TemplatesHoldTheHeaderFontAndItems) {
  auto dialog = MakeRef<TDialog>();
  dialog->Caption = u"Ask";
  dialog->X = 1, dialog->Y = 2, dialog->Width = 120, dialog->Height = 60;
  Bytes header;
  // Style, extended style, item count 0, x, y, width and height, then zero menu and class words,
  // the caption, point size 8 and the face name.
  header.d(0x94C809C5).d(0).w(0).w(1).w(2).w(120).w(60).w(0).w(0).s(u"Ask").w(8).s(u"MS Shell Dlg 2");
  EXPECT_EQ(Template(dialog.get()), header.b);

  auto button = MakeRef<TDialogButton>(dialog.get());
  button->Caption = u"OK";
  button->Id = 1;
  button->State = true;  // default button
  button->X = 10, button->Y = 40;
  auto check = MakeRef<TDialogCheckBox>(dialog.get());  // no caption, id 0
  check->X = 10, check->Y = 20;
  Bytes expected;
  // The same header, now counting 2 items, written in creation order.
  expected.d(0x94C809C5).d(0).w(2).w(1).w(2).w(120).w(60).w(0).w(0).s(u"Ask").w(8).s(u"MS Shell Dlg 2");
  // Each item holds style, extended style, x, y, width, height and id, then the class as 0xFFFF
  // and 0x0080, the caption and a zero word. Buttons default to 50 x 14 and check boxes to 50 x 8.
  expected.pad().d(0x50010001).d(0).w(10).w(40).w(50).w(14).w(1).w(0xFFFF).w(0x0080).s(u"OK").w(0);
  expected.pad().d(0x50010003).d(0).w(10).w(20).w(50).w(8).w(0).w(0xFFFF).w(0x0080).s(u"").w(0);
  EXPECT_EQ(Template(dialog.get()), expected.b);

  // 120 DPI gives 9 points; 144 scales 8 by 1.5.
  for (auto [dpi, points] : {std::pair{120, 9}, std::pair{144, 12}}) {
    UseMonitor(RECT{0, 0, 1024, 768}, RECT{0, 0, 1024, 768}, dpi);
    const std::vector<uint8_t> bytes = Template(dialog.get());
    const size_t at = 18 + 4 + 8;  // header, menu and class, "Ask" and its zero
    EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), points) << dpi;
  }
}

// The zero-id button fires OnClick, but its command leaves the dialog open. The check box is
// toggled, and the click posted to the 1001 button ends Execute with 1001.
TEST_F(CustomDialog, ScriptedClicksEndTheDialogOnlyWithANonZeroId) {
  auto dialog = MakeRef<TDialog>();
  dialog->Width = 100, dialog->Height = 50;
  auto zero = MakeRef<TDialogButton>(dialog.get());
  auto check = MakeRef<TDialogCheckBox>(dialog.get());
  auto ok = MakeRef<TDialogButton>(dialog.get());
  ok->Id = 1001;
  int clicks = 0;
  struct Counter {
    int* clicks;
    void Count(TCustomDialogItem*) { ++*clicks; }
  } counter{&clicks};
  zero->OnClick = TDialogItemEvent::Of<&Counter::Count>(&counter);
  bool sawOpenAfterZero = false;
  SetDialogScript([&](HWND window) {
    // A press and release inside the button: the item's click event, then its command (id 0).
    InjectMouse(zero->Window, WM_LBUTTONDOWN, 2, 2);
    InjectMouse(zero->Window, WM_LBUTTONUP, 2, 2);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    sawOpenAfterZero = IsWindow(window) && dialog->ModalResult == 0;
    SendMessageW(check->Window, BM_CLICK, 0, 0);
    // Posted rather than sent, so the dialog's own loop delivers it after the script returns.
    PostMessageW(ok->Window, BM_CLICK, 0, 0);
  });
  EXPECT_EQ(dialog->Execute(nullptr), 1001);
  EXPECT_TRUE(sawOpenAfterZero);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(check->State);  // saved when the dialog went away
  EXPECT_EQ(check->Window, nullptr);

  // Nothing clicked: the scripted run ends with IDCANCEL.
  SetDialogScript([](HWND) {});
  // With nothing clicked, every scripted run ends with IDCANCEL, and the dialog can run again.
  EXPECT_EQ(dialog->Execute(nullptr), IDCANCEL);
  EXPECT_FALSE(dialog->Execute(nullptr) == 1001);
}

TEST_F(CustomDialog, PlacementCentresInsideTheWorkAreaAndCountsItsOrigin) {
  // The work area is 800 x 600 at (100, 50), so the first case lands at (425, 309).
  UseMonitor(RECT{0, 0, 1000, 800}, RECT{100, 50, 900, 650}, 96);
  struct Case {
    uint8_t placement;
    int width, height;
    POINT expected;
  } cases[] = {
      // 100 x 50 units are 150 x 81 pixels; the work area is 800 x 600 at (100, 50).
      {TDialog::kCentreOnWorkArea, 100, 50, {100 + (800 - 150) / 2, 50 + (600 - 81) / 2}},
      // Larger than the work area: at its top-left.
      {TDialog::kCentreOnWorkArea, 800, 600, {100, 50}},
      {TDialog::kKeepPlace, 100, 50, {0, 0}},
  };
  for (const Case& c : cases) {
    auto dialog = MakeRef<TDialog>();
    dialog->Width = c.width, dialog->Height = c.height;
    dialog->Placement = c.placement;
    RECT seen{};
    SetDialogScript([&](HWND window) { GetWindowRect(window, &seen); });
    dialog->Execute(nullptr);
    EXPECT_EQ(seen.left, c.expected.x) << c.width;
    EXPECT_EQ(seen.top, c.expected.y) << c.width;
  }
}

TEST_F(CustomDialog, SystemKeysAreFocusedAndPostedAgain) {
  auto dialog = MakeRef<TDialog>();
  dialog->Width = 40, dialog->Height = 20;
  auto button = MakeRef<TDialogButton>(dialog.get());
  std::vector<MSG> posted;
  SetDialogScript([&](HWND window) {
    SetFocus(button->Window);
    // WM_SYSKEYDOWN moves focus from the button to the dialog and posts one WM_KEYDOWN to it with
    // the same key and lParam. Only the dialog's queue is drained to find it.
    SendMessageW(window, WM_SYSKEYDOWN, 'X', 0x20000001);
    EXPECT_EQ(GetFocus(), window);
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) posted.push_back(msg);
  });
  dialog->Execute(nullptr);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, WM_KEYDOWN);
  EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>('X'));
  EXPECT_EQ(posted[0].lParam, 0x20000001);
}
