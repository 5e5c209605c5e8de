// The session-lock state that the 3D layer consults before touching its device. The manager
// registers for session notifications through "WtsApi32" on first use; where that library or
// its entry is missing (as here: the platform sends no session notifications) the session is
// never reported locked.
//
// IsSessionLocked may be called from any thread; the flag is written on the main thread by the
// application's message hook.
#pragma once

#include <atomic>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/winHooks.h"
#include "platform/kernel/modules.h"

class TSessionManager : public TRefObject {
  using Parent = TRefObject;

 public:
  // Asserts that the application exists when the library offers notifications.
  TSessionManager();

  bool Locked() const { return locked_.load(); }
  bool Registered() const { return registered_; }

 protected:
  void Dispose() override;

 private:
  void SessionChange(win::HWND window, TMsgRecord& message, bool& handled);
  void LoopEnded(TRefObject* sender, uint32_t id, intptr_t parameter);
  void Unregister();

  std::atomic<bool> locked_{false};
  win::HMODULE library_ = nullptr;
  bool registered_ = false;
};

bool IsSessionLocked();
// The unit's start-up only counts (its lock is constant-initialised; the manager is made on
// first use). The last shutdown, or one without a start-up, frees the manager.
void InitSessionInformation();
void DoneSessionInformation();
