// Decoding of raw keyboard, mouse and wheel messages into calls of handler methods with the
// framework's key-state set. The native form controller and the frame-control toolkit use it;
// main thread only.
//
// Characters: WM_CHAR carries UTF-16 here (windows are Unicode), so character codes are passed
// on as they are, with no code-page conversion.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/winHooks.h"

// Key-state set bits.
constexpr uint16_t ksWindows = 1;
constexpr uint16_t ksShift = 2;
constexpr uint16_t ksAlt = 4;
constexpr uint16_t ksControl = 8;
constexpr uint16_t ksLeftButton = 16;
constexpr uint16_t ksRightButton = 32;
constexpr uint16_t ksMiddleButton = 64;

// Mouse buttons and actions as handlers receive them.
constexpr int32_t mbNone = 0, mbLeft = 1, mbRight = 4, mbMiddle = 5;
constexpr uint8_t maMove = 0, maDown = 1, maUp = 2, maDoubleClick = 3;
// Key actions.
constexpr uint8_t kaUp = 0, kaDown = 1, kaChar = 2;

using TMouseHandler = TMethod<void(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y)>;
using TWheelHandler = TMethod<void(uint8_t keyState, int32_t x, int32_t notches, int32_t y)>;
// The key is in/out: a handler may replace it, or set it to 0 to suppress it.
using TKeyHandler = TMethod<void(uint16_t keyState, char16_t& key, uint8_t action)>;

// Per-window state of DecodeKeyMessage.
struct TKeyDecoderState {
  uint8_t LastAction = 0;
  bool KeySurvived = false;  // the last key-down was left non-zero by its handler
};

// Shift, control and buttons from a mouse message's key flags; Alt and the Windows keys from
// the key state.
uint8_t GetMouseKeyState(win::WPARAM keyFlags);
// Shift and control from the key state, Alt from bit 29 of a key message's lParam.
uint16_t GetKeyKeyState(win::LPARAM lParam);

// WM_MOUSEMOVE .. WM_MBUTTONDBLCLK; a double click calls the handler with down, then double click.
bool DispatchMouseMessage(const TMsgRecord& message, TMouseHandler handler);
// WM_MOUSEWHEEL and the registered wheel message: whole notches of 120 from a delta
// accumulator shared by all windows. The position becomes client coordinates of window when
// one is given.
bool DispatchMouseWheelMessage(win::HWND window, const TMsgRecord& message, TWheelHandler handler);
// WM_KEYDOWN .. WM_SYSCHAR. A character follows only a key-down whose handler left the key.
bool DecodeKeyMessage(const TMsgRecord& message, TKeyDecoderState& state, TKeyHandler handler);

// Key-downs are turned into characters by the decoder itself (off by default: the characters
// then come from WM_CHAR).
void SetKeyTranslation(bool on);
// Clears the shared wheel accumulator.
void ResetWheelAccumulator();
// The registered wheel message number ("MSWHEEL_ROLLMSG").
win::UINT WheelRollMessage();
void InitInputDecoding();
