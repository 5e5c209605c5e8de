// The application on the window layer.
//
// TWinApplication carries Post and Send to the application thread through its
// TWinAppEventList, keeps the busy objects whose work must end before shutdown may finish, and
// runs the ordered stop. TOxApplication adds the hidden window (whose procedure hands every
// message to the hook manager, keyed by the application), the message loop, the title and
// Terminate. TTimer is a window timer on the hidden window.
//
// Threads: the loop, all window work and the firing of application events run on the thread
// that created the application. Post, Send, Terminate, AddBusy and RemoveBusy may be called
// from any thread.
//
// Shutdown drains the posted events and waits for busy objects, in waits of at most 100 ms on
// the wake event, for up to 30000 ms of win::GetTickCount (the kernel's clock hook drives it in
// tests). When busy objects remain after that, an assertion is reported and the exit hook ends
// the process with the program's current exit code (ExitCode).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Application2/oxApplication.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxLists.h"
#include "RoViz/oxTimer2.h"

class TWinApplication : public TApplication {
  using Parent = TApplication;

 public:
  static constexpr uint32_t kShutdownTimeoutMs = 30000;
  static constexpr uint32_t kShutdownWaitMs = 100;

  TWinApplication();

  void Post(uint32_t id, TRefObject* parameter) override;   // 9
  void Send(uint32_t id, TRefObject* parameter) override;   // 10
  void Shutdown() override;                                 // 11
  void Initialize() override;                               // 15
  void AddBusy(TRefObject* object) override;                // 18
  void RemoveBusy(TRefObject* object) override;             // 19
  virtual void CreateHiddenWindow() = 0;                    // 20
  virtual win::HWND Handle() = 0;                           // 21
  virtual void ProcessMessages() = 0;                       // 22

  TWinAppEventList* EventList() { return eventList_.get(); }
  bool Finalized() const { return finalized_; }
  int32_t BusyCount();

  // Ends the process after a failed shutdown (default: std::_Exit with the exit code).
  using TExitHook = std::function<void(int32_t exitCode)>;
  static void SetExitHook(TExitHook hook);

 protected:
  void Dispose() override;
  // Reports the exception being handled; the loop goes on.
  virtual void HandleException();

 private:
  bool BusyListEmpty();

  TRef<TEvent> wake_;
  TRef<TWinAppEventList> eventList_;
  TRef<TCriticalSection> busyLock_;
  TRef<TList> busy_;
  bool finalized_ = false;
};

class TOxApplication : public TWinApplication {
  using Parent = TWinApplication;

 public:
  static constexpr uint32_t kClassStyle = 0x23;
  static constexpr uint32_t kWindowStyle = 0x6CF0000;
  static constexpr uint32_t kWindowExStyle = 0x80;

  TOxApplication();

  void Shutdown() override;                                 // 11
  bool Terminated() override;                               // 12
  std::u16string GetTitle() override;                       // 13
  void SetTitle(const std::u16string& title) override;      // 14
  void Run() override;                                      // 16
  // On the application thread a quit message; from any other thread a WM_QUIT thread message.
  void Terminate() override;                                // 17
  void CreateHiddenWindow() override;                       // 20
  win::HWND Handle() override;                              // 21
  void ProcessMessages() override;                          // 22

  // When a window holds the mouse capture it gets WM_CANCELMODE; then the exception being
  // handled is shown.
  void HandleException() override;
  // Handlers for messages of the hidden window (keyed by the application).
  void HookMessages(const std::vector<win::UINT>& messages, TMsgHookHandler handler);
  void UnhookMessages(const std::vector<win::UINT>& messages, TMsgHookHandler handler);
  // The key under which the application's hooks are registered.
  const void* HookKey() const { return static_cast<const TRefObject*>(this); }

 protected:
  void Dispose() override;

 private:
  win::LRESULT WndProc(TWndMessage& message);
  void DispatchGuarded(const win::MSG& message);

  TWndProcThunk procedure_;
  win::HWND handle_ = nullptr;
  std::u16string title_;
  std::atomic<bool> terminated_{false};
  win::DWORD thread_;
};

TWinApplication* WinApplication();
TOxApplication* OxApplication();
// Creates the TOxApplication.
TRef<TApplication> CreateApplication();

// ---- timers -----------------------------------------------------------------------------------

KAV_DECLARE_COMMON_EXCEPTION(ETimerError, TCommonException);

class TCustomWinTimer : public TCustomTimer {
  using Parent = TCustomTimer;

 public:
  bool GetEnabled() override { return enabled_; }
  uint32_t GetInterval() override { return interval_; }
  TTimerMethod GetOnTimer() override { return onTimer_; }
  void SetEnabled(bool value) override;
  void SetInterval(uint32_t value) override;
  void SetOnTimer(TTimerMethod value) override;
  bool Running() const { return running_; }

 protected:
  void Dispose() override;  // disables the timer

  bool enabled_ = false;
  uint32_t interval_ = 1000;
  TTimerMethod onTimer_;
  bool running_ = false;
};

// A window timer on the application's hidden window, its id the timer object; ticks arrive
// through the application's WM_TIMER hook.
class TTimer : public TCustomWinTimer {
 public:
  void UpdateTimer() override;

 private:
  void Tick(win::HWND window, TMsgRecord& message, bool& handled);
  win::UINT_PTR Id() const { return reinterpret_cast<win::UINT_PTR>(this); }
};

// Installs the TTimer factory for the multi-timer.
void InitWinApplication();
void DoneWinApplication();
