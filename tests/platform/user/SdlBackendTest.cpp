// The SDL2 backend with SDL's offscreen driver (the test environment sets it).
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

// Each key is mapped with no modifiers. The cases show that the keycode wins over the scancode,
// that left or right modifier keys give the side-less virtual keys, and that a key with no virtual
// key, such as volume up, gives 0.
TEST(SdlBackendKeys, SdlKeysMapToVirtualKeys) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    int32_t virtualKey;
  };
  const Case cases[] = {
      {SDLK_a, SDL_SCANCODE_A, 'A'},          {SDLK_z, SDL_SCANCODE_Z, 'Z'},
      {SDLK_q, SDL_SCANCODE_A, 'Q'},          // the layout's letter wins over the place
      {SDLK_0, SDL_SCANCODE_0, '0'},          {SDLK_9, SDL_SCANCODE_9, '9'},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, VK_RETURN}, {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, VK_ESCAPE},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, VK_SPACE}, {SDLK_F1, SDL_SCANCODE_F1, 0x70},
      {SDLK_F12, SDL_SCANCODE_F12, 0x7B},     {SDLK_LEFT, SDL_SCANCODE_LEFT, 0x25},
      {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0x22}, {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, VK_SHIFT},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, VK_CONTROL}, {SDLK_RALT, SDL_SCANCODE_RALT, VK_MENU},
      {SDLK_LGUI, SDL_SCANCODE_LGUI, VK_LWIN},
      {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 0xBA}, {SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, 0},
      {SDLK_PAUSE, SDL_SCANCODE_PAUSE, VK_PAUSE}, {SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK},
      {SDLK_AC_FORWARD, SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD},
      {SDLK_AUDIONEXT, SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK},
      {SDLK_AUDIOPREV, SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK},
      {SDLK_AUDIOSTOP, SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP},
      {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VirtualKeyOfSdlKey(c.sym, c.scancode, KMOD_NONE), c.virtualKey) << SDL_GetKeyName(c.sym);
}

class SdlBackendTest : public ::testing::Test {
 protected:
  // Every test gets a new SDL backend, a reset layer and a 200 x 100 captioned, resizable window
  // at (10, 10). CS_DBLCLKS lets an event with two clicks arrive as a double-click message.
  void SetUp() override {
    std::string error;
    backend = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(backend) << error;
    ResetWindowLayer();
    SetWindowBackend(backend);
    WNDCLASSW cls{};
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"SdlTest";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"SdlTest", u"t", WS_CAPTION | WS_THICKFRAME, 10, 10, 200, 100,
                             nullptr, nullptr, ProgramInstance(), nullptr);
  }
  // The window is destroyed only if it is still alive; then the layer, the backend and the monitor
  // configuration are reset for the next test.
  void TearDown() override {
    if (IsWindow(window)) DestroyWindow(window);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
    backend.reset();
    ResetDisplayMonitors();
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // Returns the recorded messages whose ids lie in [first, last], in the order they came, with
  // duplicates kept.
  std::vector<UINT> Seen(UINT first, UINT last) {
    std::vector<UINT> out;
    for (UINT m : seen)
      if (m >= first && m <= last) out.push_back(m);
    return out;
  }
  // Builds a window event addressed to the display window behind window, so the pump hands it to
  // the backend like any event from SDL.
  SDL_Event WindowEvent(SDL_WindowEventID id, int32_t a = 0, int32_t b = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(backend->DisplayWindow(window));
    event.window.event = id;
    event.window.data1 = a;
    event.window.data2 = b;
    return event;
  }

  std::shared_ptr<SdlWindowBackend> backend;
  HWND window = nullptr;
  std::vector<UINT> seen;
  std::vector<WPARAM> keysDown;  // the virtual-key codes of WM_KEYDOWN
  // Records every message id and each WM_KEYDOWN's virtual key. WM_SIZING is clamped before
  // default handling, so the test can see a changed size sent back to the display window.
  FunctionProcedure procedure{[this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    seen.push_back(m);
    if (m == WM_KEYDOWN) keysDown.push_back(wp);
    if (m == WM_SIZING) {  // at most 250 wide
      auto* rect = reinterpret_cast<RECT*>(lp);
      rect->right = std::min(rect->right, rect->left + 250);
    }
    return DefWindowProcW(w, m, wp, lp);
  }};
};

TEST_F(SdlBackendTest, DisplayEventsBecomeWindowMessages) {
  ShowWindow(window, SW_SHOWNORMAL);
  SDL_Window* display = backend->DisplayWindow(window);
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(display) & SDL_WINDOW_RESIZABLE);
  const Uint32 id = SDL_GetWindowID(display);
  std::vector<SDL_Event> events;
  events.push_back(WindowEvent(SDL_WINDOWEVENT_MOVED, 70, 80));
  events.push_back(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 300, 150));
  events.push_back(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.windowID = id;
  click.button.button = SDL_BUTTON_RIGHT;
  click.button.clicks = 2;
  click.button.x = 12;
  click.button.y = 7;
  events.push_back(click);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id;
  wheel.wheel.y = -1;
  events.push_back(wheel);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = id;
  SDL_strlcpy(text.text.text, "\xC3\xA9", sizeof(text.text.text));  // e acute
  events.push_back(text);
  // The events are queued in order and handled only by the pump that follows.
  for (SDL_Event& event : events) ASSERT_EQ(SDL_PushEvent(&event), 1);
  Pump();

  RECT rect;
  GetWindowRect(window, &rect);
  // The resize to 300 x 150 was cut to 250 by WM_SIZING. With the move to (70, 80) that gives the
  // rectangle {70, 80, 320, 230}, and the display window was set back to 250 wide.
  EXPECT_EQ(rect, (RECT{70, 80, 320, 230}));  // the window kept itself 250 wide
  int shownWidth = 0;
  SDL_GetWindowSize(display, &shownWidth, nullptr);
  EXPECT_EQ(shownWidth, 250);
  // Losing focus leaves no active window. The right double click, the wheel step and the two-byte
  // UTF-8 e acute each give exactly one message, because the character is a single UTF-16 unit.
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(Seen(WM_RBUTTONDBLCLK, WM_RBUTTONDBLCLK).size(), 1u);
  EXPECT_EQ(Seen(WM_MOUSEWHEEL, WM_MOUSEWHEEL).size(), 1u);
  EXPECT_EQ(Seen(WM_CHAR, WM_CHAR).size(), 1u);
  POINT cursor;
  GetCursorPos(&cursor);
  // The cursor x is the window's left of 70 plus the click's x of 12.
  EXPECT_EQ(cursor.x, 82);
  // The layer's own changes go back to the display window, which is never made anew.
  SetWindowPos(window, nullptr, 5, 6, 120, 90, SWP_NOZORDER);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(display, &x, &y);
  SDL_GetWindowSize(display, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{5, 6, 120, 90}));
  SetWindowTextW(window, u"renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(display), "renamed");
  // The same SDL window is still behind the layer window after the move, the resize and the
  // rename.
  EXPECT_EQ(backend->DisplayWindow(window), display);
}

// The keypad's keys as the event's NumLock state says: digits while it is on, the keys their
// second labels name while it is off. The operators and Enter do not depend on it.
TEST_F(SdlBackendTest, KeypadKeysFollowNumLock) {
  // The window is shown and the queue pumped first, so the key events below meet an existing
  // display window with nothing queued ahead of them.
  ShowWindow(window, SW_SHOWNORMAL);
  ASSERT_NE(backend->DisplayWindow(window), nullptr);
  Pump();
  struct Case {
    SDL_Scancode scancode;
    SDL_Keycode sym;
    WPARAM numLockOn, numLockOff;
  } cases[] = {
      {SDL_SCANCODE_KP_8, SDLK_KP_8, 0x68, 0x26},           // up
      {SDL_SCANCODE_KP_2, SDLK_KP_2, 0x62, 0x28},           // down
      {SDL_SCANCODE_KP_4, SDLK_KP_4, 0x64, 0x25},           // left
      {SDL_SCANCODE_KP_6, SDLK_KP_6, 0x66, 0x27},           // right
      {SDL_SCANCODE_KP_9, SDLK_KP_9, 0x69, 0x21},           // page up
      {SDL_SCANCODE_KP_3, SDLK_KP_3, 0x63, 0x22},           // page down
      {SDL_SCANCODE_KP_7, SDLK_KP_7, 0x67, 0x24},           // home
      {SDL_SCANCODE_KP_1, SDLK_KP_1, 0x61, 0x23},           // end
      {SDL_SCANCODE_KP_5, SDLK_KP_5, 0x65, 0x0C},           // clear
      {SDL_SCANCODE_KP_0, SDLK_KP_0, 0x60, 0x2D},           // insert
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0x6E, 0x2E},  // delete
      {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0x6B, 0x6B},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, VK_RETURN, VK_RETURN},
  };
  const Uint32 id = SDL_GetWindowID(backend->DisplayWindow(window));
  for (const Case& c : cases) {
    for (const bool numLock : {true, false}) {
      SCOPED_TRACE(std::string(SDL_GetScancodeName(c.scancode)) + (numLock ? " NumLock on" : " NumLock off"));
      keysDown.clear();
      for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event key{};
        key.type = type;
        key.key.windowID = id;
        key.key.keysym.scancode = c.scancode;
        key.key.keysym.sym = c.sym;
        // Only the NumLock modifier differs between the two runs of each key. The up event is sent
        // too, so each key is pressed and released, but only the down is recorded.
        key.key.keysym.mod = numLock ? KMOD_NUM : KMOD_NONE;
        ASSERT_EQ(SDL_PushEvent(&key), 1);
      }
      Pump();
      // Each press must give exactly one WM_KEYDOWN: the digit key with NumLock on, the navigation
      // key with it off, and the same code either way for plus and Enter.
      EXPECT_EQ(keysDown, std::vector<WPARAM>{numLock ? c.numLockOn : c.numLockOff});
    }
  }
}

TEST_F(SdlBackendTest, InjectedPointerInputIsTranslatedLikeRealInput) {
  // The window is moved to (30, 40) before it is shown, so screen points and client points differ.
  SetWindowPos(window, nullptr, 30, 40, 200, 100, SWP_NOZORDER);
  ShowWindow(window, SW_SHOWNORMAL);
  ASSERT_NE(backend->DisplayWindow(window), nullptr);
  Pump();
  seen.clear();
  struct Step {
    int32_t kind, x, y;
    UINT message;
  };
  // Kind 0 moves the pointer, 1 presses the left button and 2 releases it, each at a client point;
  // every step must give exactly one message of its kind.
  const Step steps[] = {{0, 20, 10, WM_MOUSEMOVE}, {0, 60, 30, WM_MOUSEMOVE}, {1, 60, 30, WM_LBUTTONDOWN},
                        {0, 90, 50, WM_MOUSEMOVE}, {2, 90, 50, WM_LBUTTONUP}};
  for (const Step& step : steps) {
    seen.clear();
    ASSERT_TRUE(backend->InjectPointer(window, step.kind, step.x, step.y));
    Pump();
    EXPECT_EQ(Seen(step.message, step.message).size(), 1u) << step.kind << " " << step.x;
    // The layer's cursor position follows, in screen pixels.
    POINT cursor;
    GetCursorPos(&cursor);
    POINT client{step.x, step.y};
    ClientToScreen(window, &client);
    EXPECT_EQ(cursor.x, client.x) << step.kind;
    EXPECT_EQ(cursor.y, client.y) << step.kind;
  }
  // An unknown kind and a null window are both refused with false.
  EXPECT_FALSE(backend->InjectPointer(window, 3, 0, 0));
  EXPECT_FALSE(backend->InjectPointer(nullptr, 0, 0, 0));
}

TEST_F(SdlBackendTest, MonitorsComeFromTheDisplay) {
  // The work area is expected to be SDL's usable bounds for display 0, turned from x, y, width and
  // height into edges. For example, usable bounds {0, 24, 1024, 744} would give {0, 24, 1024,
  // 768}.
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  SDL_Rect usable;
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
  EXPECT_EQ(work, (RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}));
  EXPECT_GE(GetScreenDeviceCaps(BITSPIXEL), 16);
}

}  // namespace
