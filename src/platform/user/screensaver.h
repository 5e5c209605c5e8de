// The screen saver and display power as the program asks for them: SystemParametersInfoW with
// SPI_SETSCREENSAVEACTIVE / SPI_GETSCREENSAVEACTIVE / SPI_SETSCREENSAVERRUNNING, and
// SetThreadExecutionState.
//
// Nothing here changes a system-wide setting. The state belongs to this process: while the
// screen saver is switched off or the display is required continuously, the session's screen
// saver is inhibited through SDL (SDL_DisableScreenSaver, which ends with the process, also
// after a crash); otherwise it is allowed again. Without SDL video (headless) only the state is
// kept. "Screen saver running" is remembered and answered only.
#pragma once

#include "platform/kernel/kernel.h"

namespace win {

constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_SETSCREENSAVERRUNNING = 0x0061;

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000u;

// The previous continuous state (ES_CONTINUOUS and its flags). Flags without ES_CONTINUOUS
// only reset the idle timers once, which here changes nothing.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// The screen-saver actions of SystemParametersInfoW; false for any other action.
bool ScreenSaverParameter(UINT action, UINT param, void* data, BOOL& result);

struct ScreenSaverState {
  bool screenSaverActive = true;   // SPI_SETSCREENSAVEACTIVE
  bool screenSaverRunning = false; // SPI_SETSCREENSAVERRUNNING
  EXECUTION_STATE executionState = ES_CONTINUOUS;
  bool inhibited = false;          // what the session was last told
};
ScreenSaverState CurrentScreenSaverState();
// Back to the start state, the session's screen saver allowed (tests).
void ResetScreenSaverState();

}  // namespace win
