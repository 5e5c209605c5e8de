// The commands of the player's test input pipe.
#include "Kav/KavViewer/KavTestInput.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/window.h"

namespace {

// Each case feeds one line to ParseTestPointerCommand, and the expected kind follows the first
// word: move is 0, down is 1, up is 2. The accepted rows show that leading, repeated and trailing
// blanks and a trailing carriage return are allowed. The rejected rows are an unknown word, one
// number too few or too many, a non-number, a value past the int32 range and an empty line.
TEST(TestInputCommands, LinesBecomePointerCommandsOrNothing) {
  struct Case {
    const char* line;
    bool ok;
    int32_t kind, x, y;
  } cases[] = {
      {"move 10 20", true, 0, 10, 20},
      {"down -3 4", true, 1, -3, 4},
      {"up 5 6\r", true, 2, 5, 6},
      {"  move  7   8 ", true, 0, 7, 8},
      {"jump 1 2", false, 0, 0, 0},
      {"move 1", false, 0, 0, 0},
      {"move 1 2 3", false, 0, 0, 0},
      {"move x 2", false, 0, 0, 0},
      {"move 99999999999 0", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TTestPointerCommand command;
    ASSERT_EQ(ParseTestPointerCommand(c.line, command), c.ok);
    // For a rejected line the fields are never compared, so the parser may leave them in any
    // state.
    if (!c.ok) continue;
    EXPECT_EQ(command.Kind, c.kind);
    EXPECT_EQ(command.X, c.x);
    EXPECT_EQ(command.Y, c.y);
  }
}

// The accepted range is 0 to INT32_MAX inclusive. 2147483648 is one past it and fails, as do a
// negative value, a fraction, a missing or extra argument, and a word that only begins with
// "time".
TEST(TestInputCommands, TimeLinesBecomeAShowTimeOrNothing) {
  struct Case {
    const char* line;
    bool ok;
    int32_t ms;
  } cases[] = {
      {"time 4550", true, 4550},
      {" time  0 \r", true, 0},
      {"time 2147483647", true, INT32_MAX},
      {"time 2147483648", false, 0},
      {"time -1", false, 0},
      {"time 1.5", false, 0},
      {"time", false, 0},
      {"time 1 2", false, 0},
      {"times 1", false, 0},
      {"move 1 2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // -7 is a value no case accepts. The last check therefore proves that a rejected line leaves
    // the output as it was, while an accepted one overwrites it.
    int32_t ms = -7;
    ASSERT_EQ(ParseTestTimeCommand(c.line, ms), c.ok);
    EXPECT_EQ(ms, c.ok ? c.ms : -7);
  }
}

TEST(TestInputCommands, KeyLinesNameAKeyOrNothing) {
  struct Case {
    const char* line;
    bool ok;
    const char* name;
  } cases[] = {
      {"key Right", true, "Right"},  {" key  Space \r", true, "Space"}, {"key A", true, "A"},
      {"key", false, ""},            {"key Right Left", false, ""},    {"keys Right", false, ""},
      {"move 1 2", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Only the accepted cases compare the name, so a rejected line may change it or not.
    std::string name = "unset";
    ASSERT_EQ(ParseTestKeyCommand(c.line, name), c.ok);
    if (c.ok) {
      EXPECT_EQ(name, c.name);
    }
  }
}

// A pushed key reaches the window as a press and a release of its virtual key, through the
// backend's translation of display events (on SDL's offscreen driver).
TEST(TestInputKeys, APushedKeyArrivesAsItsPressAndRelease) {
  std::string error;
  // A failed Create leaves the pointer empty and explains why in error, which the assertion
  // prints.
  std::shared_ptr<win::SdlWindowBackend> backend = win::SdlWindowBackend::Create(&error);
  ASSERT_TRUE(backend) << error;
  // The layer is reset before the backend is installed, so no window or class left by an earlier
  // test reaches this window's messages.
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  std::vector<std::pair<win::UINT, win::WPARAM>> keys;
  // Only key messages are recorded, with their wParam. Every message still goes to DefWindowProcW,
  // so the window otherwise behaves as usual.
  win::FunctionProcedure procedure{[&](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    if (m == win::WM_KEYDOWN || m == win::WM_KEYUP) keys.emplace_back(m, wp);
    return win::DefWindowProcW(w, m, wp, lp);
  }};
  win::WNDCLASSW cls{};
  cls.lpfnWndProc = &procedure;
  cls.lpszClassName = u"KeyInput";
  win::RegisterClassW(&cls);
  win::HWND window = win::CreateWindowExW(0, u"KeyInput", u"k", win::WS_CAPTION, 0, 0, 100, 80, nullptr, nullptr,
                                          win::ProgramInstance(), nullptr);
  win::ShowWindow(window, win::SW_SHOWNORMAL);
  // The backend turns display events into queued messages, and the loop hands each one to the
  // window procedure. The first call drains what creating and showing the window queued, before
  // any key is counted.
  auto pump = [&] {
    backend->PumpEvents();
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
  };
  pump();
  struct Case {
    const char* name;
    win::WPARAM virtualKey;  // 0: no key of that name
  } cases[] = {{"Right", win::VK_RIGHT}, {"Left", win::VK_LEFT}, {"Space", win::VK_SPACE},
               {"Escape", win::VK_ESCAPE}, {"A", 'A'}, {"NoSuchKey", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clear();
    // PushTestKey answers true only for a name it knows. For "NoSuchKey" the expected list stays
    // empty, so not even a stray press may arrive.
    EXPECT_EQ(PushTestKey(*backend, window, c.name), c.virtualKey != 0);
    pump();
    std::vector<std::pair<win::UINT, win::WPARAM>> expected;
    if (c.virtualKey) expected = {{win::WM_KEYDOWN, c.virtualKey}, {win::WM_KEYUP, c.virtualKey}};
    EXPECT_EQ(keys, expected);
  }
  EXPECT_FALSE(PushTestKey(*backend, nullptr, "Right"));
  // Teardown runs in reverse of setup: window, layer, backend, then monitors, so the next test
  // finds no backend of this one.
  win::DestroyWindow(window);
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
  backend.reset();
  win::ResetDisplayMonitors();
}

}  // namespace
