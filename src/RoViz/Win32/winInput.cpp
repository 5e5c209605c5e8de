/*
 * Turns raw window messages into calls of handler methods. Mouse button and move messages become a
 * key state, a position, an action and a button; wheel messages become whole notches; key messages
 * become down, up and character actions. The key state combines the flags a message carries with
 * GetKeyState readings for the keys it does not carry. Module-wide atomics hold the shared wheel
 * remainder, the key-translation switch and the registered wheel message number, which
 * InitInputDecoding fills in once.
 */
#include "RoViz/Win32/winInput.h"

#include <atomic>

#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/window.h"

namespace {

// Holds the part of the wheel delta not yet delivered as a whole notch; every window shares it.
std::atomic<int32_t> gWheelAccumulator{0};
std::atomic<bool> gKeyTranslation{false};
std::atomic<win::UINT> gWheelRollMessage{0};

// GetKeyState sets the high bit while the key is held down.
bool Down(int32_t key) { return (win::GetKeyState(key) & 0x8000) != 0; }

uint16_t WindowsKeyState() { return Down(win::VK_LWIN) || Down(win::VK_RWIN) ? ksWindows : 0; }

// Casting through int16_t sign-extends the value, so a coordinate word of 0xFFFE gives -2, as for
// points left of or above the origin.
int32_t LowSigned(win::LPARAM value) { return static_cast<int16_t>(value & 0xFFFF); }
int32_t HighSigned(win::LPARAM value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

}  // namespace

uint8_t GetMouseKeyState(win::WPARAM keyFlags) {
  uint16_t state = WindowsKeyState();
  if (keyFlags & win::MK_SHIFT) state |= ksShift;
  if (Down(win::VK_MENU)) state |= ksAlt;
  if (keyFlags & win::MK_CONTROL) state |= ksControl;
  if (keyFlags & win::MK_LBUTTON) state |= ksLeftButton;
  if (keyFlags & win::MK_RBUTTON) state |= ksRightButton;
  if (keyFlags & win::MK_MBUTTON) state |= ksMiddleButton;
  // Every bit up to ksMiddleButton (64) fits in eight bits, so the narrowing loses nothing.
  return static_cast<uint8_t>(state);
}

uint16_t GetKeyKeyState(win::LPARAM lParam) {
  uint16_t state = WindowsKeyState();
  if (Down(win::VK_SHIFT)) state |= ksShift;
  // Bit 29 of a key message's lParam is the context code, which is set while Alt is held.
  if (lParam & (1 << 29)) state |= ksAlt;
  if (Down(win::VK_CONTROL)) state |= ksControl;
  return state;
}

bool DispatchMouseMessage(const TMsgRecord& message, TMouseHandler handler) {
  if (message.Msg < win::WM_MOUSEMOVE || message.Msg > win::WM_MBUTTONDBLCLK) return false;
  int32_t button = mbNone;
  uint8_t action = maMove;
  if (message.Msg != win::WM_MOUSEMOVE) {
    // From WM_LBUTTONDOWN (0x201), button messages run down, up, double click for left, then
    // right, then middle. WM_RBUTTONUP (0x205) is 4 past it, giving offset 1 (up) and group 1
    // (right). Adding 1 to the offset lines it up with maDown, maUp and maDoubleClick.
    const win::UINT offset = (message.Msg - win::WM_LBUTTONDOWN) % 3;  // down, up, double click
    const win::UINT group = (message.Msg - win::WM_LBUTTONDOWN) / 3;   // left, right, middle
    button = group == 0 ? mbLeft : group == 1 ? mbRight : mbMiddle;
    action = static_cast<uint8_t>(offset + 1);
  }
  const uint8_t state = GetMouseKeyState(message.WParam);
  const int32_t x = LowSigned(message.LParam);
  const int32_t y = HighSigned(message.LParam);
  // A double click is preceded by a down call, so handlers that only react to down still see the
  // press.
  if (action == maDoubleClick) handler(state, x, maDown, button, y);
  handler(state, x, action, button, y);
  return true;
}

bool DispatchMouseWheelMessage(win::HWND window, const TMsgRecord& message, TWheelHandler handler) {
  const win::UINT roll = gWheelRollMessage.load();
  // A roll number of 0 means the message was never registered, and it must not match a message
  // numbered 0.
  if (message.Msg != win::WM_MOUSEWHEEL && (roll == 0 || message.Msg != roll)) return false;
  win::POINT position{LowSigned(message.LParam), HighSigned(message.LParam)};
  if (window) win::ScreenToClient(window, &position);
  // The wheel delta is the signed high word of wParam.
  const int32_t delta = HighSigned(static_cast<win::LPARAM>(message.WParam));
  int32_t total = gWheelAccumulator.load() + delta;
  // With two deltas of 60, the first leaves 60 stored and calls nothing; the second reaches 120,
  // which gives 1 notch and a remainder of 0. A total of -250 gives -2 notches, because division
  // truncates toward zero, and keeps -10.
  if (total > -win::WHEEL_DELTA && total < win::WHEEL_DELTA) {
    gWheelAccumulator = total;
    return true;
  }
  const int32_t notches = total / win::WHEEL_DELTA;
  gWheelAccumulator = total % win::WHEEL_DELTA;
  // Only the low word of wParam holds the key flags.
  handler(GetMouseKeyState(message.WParam & 0xFFFF), position.x, notches, position.y);
  return true;
}

bool DecodeKeyMessage(const TMsgRecord& message, TKeyDecoderState& state, TKeyHandler handler) {
  switch (message.Msg) {
    case win::WM_KEYDOWN:
    case win::WM_SYSKEYDOWN: {
      char16_t key = static_cast<char16_t>(message.WParam);
      handler(GetKeyKeyState(message.LParam), key, kaDown);
      state.LastAction = kaDown;
      // The handler may have changed the key through its reference; if it set the key to 0, the
      // key was suppressed and yields no character.
      state.KeySurvived = key != 0;
      if (state.KeySurvived && gKeyTranslation.load()) {
        uint8_t keys[256];
        win::GetKeyboardState(keys);
        char16_t buffer[256];
        // ToUnicode gets the virtual key as it arrived in wParam, not as the handler left it, and
        // the scan code from bits 16-23 of lParam. A negative count, as for a dead key, runs the
        // loop zero times.
        const int32_t count = win::ToUnicode(static_cast<win::UINT>(message.WParam),
                                             static_cast<win::UINT>((message.LParam >> 16) & 0xFF),
                                             keys, buffer, 256, 0);
        for (int32_t i = 0; i < count; ++i) {
          char16_t character = buffer[i];
          handler(GetKeyKeyState(message.LParam), character, kaChar);
        }
      }
      return true;
    }
    case win::WM_KEYUP:
    case win::WM_SYSKEYUP: {
      char16_t key = static_cast<char16_t>(message.WParam);
      handler(GetKeyKeyState(message.LParam), key, kaUp);
      state.LastAction = kaUp;
      return true;
    }
    case win::WM_CHAR:
    case win::WM_SYSCHAR: {
      // With translation on, the characters already came from the key-down, so WM_CHAR is dropped
      // to avoid sending them twice.
      if (!gKeyTranslation.load() && state.KeySurvived) {
        char16_t character = static_cast<char16_t>(message.WParam);
        handler(GetKeyKeyState(message.LParam), character, kaChar);
        state.LastAction = kaChar;
      }
      return true;
    }
    case win::WM_DEADCHAR:
      return true;  // the character comes with the next key
    default:
      return false;
  }
}

void SetKeyTranslation(bool on) { gKeyTranslation = on; }
void ResetWheelAccumulator() { gWheelAccumulator = 0; }
win::UINT WheelRollMessage() { return gWheelRollMessage.load(); }

void InitInputDecoding() {
  if (!gWheelRollMessage.load()) gWheelRollMessage = WndAPI().RegisterWindowMessage(u"MSWHEEL_ROLLMSG");
}
