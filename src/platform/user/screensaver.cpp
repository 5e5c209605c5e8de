/*
 * Keeps this process's screen-saver switch, running flag and execution state in one struct guarded
 * by one mutex. Each entry point changes gState under gLock and then, where it matters, calls
 * ApplyLocked, which works out whether the session's screen saver should be inhibited and calls
 * SDL only when that answer changes.
 */
#include "platform/user/screensaver.h"

#include <SDL.h>

#include <mutex>

namespace win {

namespace {

std::mutex gLock;
ScreenSaverState gState;

// Tells the session what the state asks for. SDL does nothing while its video is not
// initialised.
void ApplyLocked() {
  // Inhibited while the screen saver is switched off or the display is required.
  bool inhibit = !gState.screenSaverActive || (gState.executionState & ES_DISPLAY_REQUIRED) != 0;
  // inhibited remembers what SDL was last told, so repeated requests with the same outcome make no
  // SDL call.
  if (inhibit == gState.inhibited) return;
  gState.inhibited = inhibit;
  if (inhibit)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  std::lock_guard<std::mutex> guard(gLock);
  EXECUTION_STATE previous = gState.executionState;
  // Without ES_CONTINUOUS the stored state stays as it was, yet the current one is still returned.
  if (flags & ES_CONTINUOUS) {
    gState.executionState = flags;
    ApplyLocked();
  }
  return previous;
}

bool ScreenSaverParameter(UINT action, UINT param, void* data, BOOL& result) {
  std::lock_guard<std::mutex> guard(gLock);
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      // A null destination fails with ERROR_INVALID_PARAMETER and result 0, but true is returned
      // because the action belongs here.
      if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = 0;
        return true;
      }
      *static_cast<BOOL*>(data) = gState.screenSaverActive ? 1 : 0;
      break;
    case SPI_SETSCREENSAVEACTIVE:
      gState.screenSaverActive = param != 0;
      ApplyLocked();
      break;
    case SPI_SETSCREENSAVERRUNNING:
      // Only remembered: it has no effect on inhibiting.
      gState.screenSaverRunning = param != 0;
      break;
    // False hands every other action back to the caller.
    default: return false;
  }
  result = 1;
  return true;
}

ScreenSaverState CurrentScreenSaverState() {
  std::lock_guard<std::mutex> guard(gLock);
  return gState;
}

void ResetScreenSaverState() {
  std::lock_guard<std::mutex> guard(gLock);
  gState.screenSaverActive = true;
  gState.screenSaverRunning = false;
  gState.executionState = ES_CONTINUOUS;
  // Reset leaves nothing inhibiting, so a session told to inhibit before is told to allow it
  // again.
  ApplyLocked();
}

}  // namespace win
