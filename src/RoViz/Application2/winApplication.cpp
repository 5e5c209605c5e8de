/*
 * Runs the program's one application object on the window layer. TWinApplication queues Post and
 * Send through an event list and keeps a locked set of busy objects. Its Shutdown drains the queue
 * and waits for that set to empty within a time limit, and otherwise ends the process through an
 * exit hook. TOxApplication owns a hidden window whose procedure passes each message to the hook
 * manager under the application's key. It also runs the GetMessage loop and Terminate, and calls
 * its parent's Shutdown after the window is destroyed. TTimer runs window timers on that hidden
 * window and gets their ticks through the same WM_TIMER hook, and InitWinApplication installs
 * TTimer as the timer factory.
 */
#include "RoViz/Application2/winApplication.h"

#include <cstdlib>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/kernel.h"

namespace {

// Both pointers are set by the constructors and are cleared in Dispose only when they still point
// at the object being freed.
std::atomic<TWinApplication*> gWinApplication{nullptr};
std::atomic<TOxApplication*> gOxApplication{nullptr};
std::mutex gExitHookLock;
// SetExitHook may run on any thread, so the hook is read and written only under gExitHookLock.
TWinApplication::TExitHook gExitHook;

constexpr char16_t kHiddenClassName[] = u"TOxApplication";

void ExitAfterFailedShutdown(int32_t exitCode) {
  TWinApplication::TExitHook hook;
  {
    std::lock_guard<std::mutex> guard(gExitHookLock);
    // The hook is copied under the lock and called outside it. A hook that calls SetExitHook
    // therefore cannot deadlock on the non-recursive mutex.
    hook = gExitHook;
  }
  if (hook) {
    hook(exitCode);
    return;
  }
  // std::_Exit ends the process without running atexit handlers or static destructors.
  std::_Exit(exitCode);
}

}  // namespace

// ---- TWinApplication ----------------------------------------------------------------------

TWinApplication::TWinApplication()
    : wake_(MakeRef<TEvent>()), busyLock_(MakeRef<TCriticalSection>()) {
  KAV_ASSERT(gWinApplication.load() == nullptr, "Only one application object may exist");
  gWinApplication = this;
  // The event list is given the same wake event that the shutdown wait sleeps on.
  eventList_ = MakeRef<TWinAppEventList>(this, wake_.get());
}

void TWinApplication::Dispose() {
  if (!finalized_)
    ReportAssertion("Application MUST be finalesed before destroy!", __FILE__, __LINE__, false);
  // An application freed without its shutdown still lets no event or sender hang.
  if (eventList_ && !eventList_->Closed()) eventList_->Close();
  busy_.reset();
  busyLock_.reset();
  eventList_.reset();
  wake_.reset();
  TWinApplication* self = this;
  // The global is cleared only if it still names this object.
  gWinApplication.compare_exchange_strong(self, nullptr);
  Parent::Dispose();
}

void TWinApplication::SetExitHook(TExitHook hook) {
  std::lock_guard<std::mutex> guard(gExitHookLock);
  gExitHook = std::move(hook);
}

void TWinApplication::Post(uint32_t id, TRefObject* parameter) {
  eventList_->Post(Handle(), id, parameter);
}

void TWinApplication::Send(uint32_t id, TRefObject* parameter) {
  eventList_->Send(Handle(), id, parameter);
}

void TWinApplication::Initialize() { CreateHiddenWindow(); }

void TWinApplication::AddBusy(TRefObject* object) {
  busyLock_->Enter();
  // The list is created on first use and freed again by RemoveBusy once it is empty.
  if (!busy_) busy_ = MakeRef<TList>();
  busy_->Add(object);
  busyLock_->Leave();
}

void TWinApplication::RemoveBusy(TRefObject* object) {
  busyLock_->Enter();
  const bool held = busy_ && busy_->IndexOf(object) >= 0;
  if (held) {
    busy_->Remove(object);
    if (busy_->Count() == 0) busy_.reset();
  }
  busyLock_->Leave();
  // The assertion runs after the lock is left, so whatever it does cannot happen while the lock is
  // held.
  KAV_ASSERT(held, "RemoveBusy: the object is not busy");
  // The shutdown wait looks again at once instead of at the end of its 100 ms.
  wake_->SetEvent();
}

int32_t TWinApplication::BusyCount() {
  busyLock_->Enter();
  int32_t count = busy_ ? busy_->Count() : 0;
  busyLock_->Leave();
  return count;
}

bool TWinApplication::BusyListEmpty() { return BusyCount() == 0; }

void TWinApplication::HandleException() { ShowException(ExceptObject(), ExceptAddr()); }

void TWinApplication::Shutdown() {
  if (finalized_) return;
  const uint32_t start = win::GetTickCount();
  bool clean = false;
  // Unsigned subtraction stays correct across the 32-bit tick wrap. For example, start 0xFFFFFF00
  // and now 0x100 give 0x200, which is 512 ms.
  while (win::GetTickCount() - start < kShutdownTimeoutMs) {
    try {
      eventList_->Drain();
    } catch (...) {
      HandleException();
      // After an exception the loop skips the busy check and the wait.
      continue;  // the rest of the queue is drained in the next round
    }
    if (BusyListEmpty()) {
      clean = true;
      break;
    }
    // The event is reset only when it was signalled, so the next round sleeps again. A timeout
    // leaves it as it was.
    if (wake_->WaitFor(kShutdownWaitMs)) wake_->ResetEvent();
  }
  eventList_->Close();
  // The application counts as finalized even after a timeout. If an exit hook returns, Shutdown
  // returns as well.
  finalized_ = true;
  if (!clean) {
    ReportAssertion("Busy objects did not finish within 30000 ms", __FILE__, __LINE__, false);
    ExitAfterFailedShutdown(ExitCode());
  }
}

// ---- TOxApplication ---------------------------------------------------------------------------

TOxApplication::TOxApplication()
    : procedure_(TWndMethod::Of<&TOxApplication::WndProc>(this)), thread_(win::GetCurrentThreadId()) {
  KAV_ASSERT(gOxApplication.load() == nullptr, "Only one application object may exist");
  gOxApplication = this;
}

void TOxApplication::Dispose() {
  // The window is destroyed here only when Shutdown did not already do it.
  if (handle_) {
    // Freed without its shutdown: the window must not call into a freed object.
    WndAPI().DestroyWindow(handle_);
    WndAPI().UnregisterClass(kHiddenClassName, win::ProgramInstance());
    handle_ = nullptr;
  }
  Parent::Dispose();
  TOxApplication* self = this;
  gOxApplication.compare_exchange_strong(self, nullptr);
}

void TOxApplication::CreateHiddenWindow() {
  win::WNDCLASSW windowClass{};
  windowClass.style = kClassStyle;
  // The thunk binds WndProc to this object, so the class procedure reaches the member.
  windowClass.lpfnWndProc = &procedure_;
  windowClass.hInstance = win::ProgramInstance();
  windowClass.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
  windowClass.lpszClassName = kHiddenClassName;
  if (WndAPI().RegisterClass(windowClass) == 0) RaiseLastOSError();
  TWindowCreateRecord record;
  record.ClassName = kHiddenClassName;
  record.Style = kWindowStyle;
  record.ExStyle = kWindowExStyle;
  record.Instance = win::ProgramInstance();
  handle_ = WndAPI().CreateWindow(record, nullptr);
  if (!handle_) RaiseLastOSError();
  // A title set before the window existed is applied now.
  if (!title_.empty()) WndAPI().SetWindowText(handle_, title_);
}

win::HWND TOxApplication::Handle() { return handle_; }

bool TOxApplication::Terminated() { return terminated_.load(); }

std::u16string TOxApplication::GetTitle() { return title_; }

void TOxApplication::SetTitle(const std::u16string& title) {
  title_ = title;
  if (handle_) WndAPI().SetWindowText(handle_, title);
}

win::LRESULT TOxApplication::WndProc(TWndMessage& m) {
  TMsgRecord record{m.Msg, m.WParam, m.LParam, 0};
  bool handled = false;
  try {
    HookManager().RunHooks(HookKey(), m.Window, handled, record);
  } catch (...) {
    HandleException();
  }
  win::LRESULT result =
      handled ? record.Result : WndAPI().DefWindowProc(m.Window, m.Msg, m.WParam, m.LParam);
  // Post-hooks run in every case: after handled messages, default processing or a caught
  // exception.
  HookManager().RunPostHooks(HookKey(), m.Window, record);
  return result;
}

void TOxApplication::DispatchGuarded(const win::MSG& message) {
  try {
    WndAPI().TranslateMessage(message);
    WndAPI().DispatchMessage(message);
  } catch (...) {
    HandleException();
  }
}

void TOxApplication::Run() {
  do {
    win::MSG message;
    // GetMessage returns false for WM_QUIT, which ends the loop. ProcessMessages called during a
    // dispatch can also set the flag.
    if (WndAPI().GetMessage(message, nullptr, 0, 0))
      DispatchGuarded(message);
    else
      terminated_ = true;
  } while (!Terminated());
  // Event 0 is fired on the application before Shutdown.
  Fire(this, 0, 0);
  Shutdown();
}

void TOxApplication::ProcessMessages() {
  win::MSG message;
  while (WndAPI().PeekMessage(message, nullptr, 0, 0, win::PM_REMOVE)) {
    // A WM_QUIT stops the pumping, and the remaining messages stay queued for Run's loop.
    if (message.message == win::WM_QUIT) {
      terminated_ = true;
      break;
    }
    DispatchGuarded(message);
  }
}

void TOxApplication::Terminate() {
  // PostQuitMessage posts only to the calling thread's queue, so other threads post WM_QUIT to the
  // stored loop thread.
  if (win::GetCurrentThreadId() == thread_)
    win::PostQuitMessage(0);
  else
    win::PostThreadMessageW(thread_, win::WM_QUIT, 0, 0);
}

void TOxApplication::Shutdown() {
  if (handle_) {
    WndAPI().DestroyWindow(handle_);
    WndAPI().UnregisterClass(kHiddenClassName, win::ProgramInstance());
    handle_ = nullptr;
  }
  Parent::Shutdown();
}

void TOxApplication::HandleException() {
  // Cancelling the capture frees the mouse before the error is shown.
  if (win::HWND capture = win::GetCapture())
    WndAPI().SendMessage(capture, win::WM_CANCELMODE, 0, 0);
  Parent::HandleException();
}

void TOxApplication::HookMessages(const std::vector<win::UINT>& messages, TMsgHookHandler handler) {
  HookManager().AddHook(HookKey(), messages, handler);
}

void TOxApplication::UnhookMessages(const std::vector<win::UINT>& messages, TMsgHookHandler handler) {
  HookManager().RemoveHook(HookKey(), messages, handler);
}

TWinApplication* WinApplication() { return gWinApplication.load(); }
TOxApplication* OxApplication() { return gOxApplication.load(); }

TRef<TApplication> CreateApplication() { return TRef<TApplication>(MakeRef<TOxApplication>().detach()); }

// ---- timers ---------------------------------------------------------------------------------

void TCustomWinTimer::Dispose() {
  // Disabling kills the window timer and removes the hook before the object goes.
  SetEnabled(false);
  Parent::Dispose();
}

void TCustomWinTimer::SetEnabled(bool value) {
  // Each real change restarts the timer, and an unchanged value does nothing.
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TCustomWinTimer::SetInterval(uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TCustomWinTimer::SetOnTimer(TTimerMethod value) {
  if (value == onTimer_) return;
  onTimer_ = value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  TOxApplication* application = OxApplication();
  const TMsgHookHandler tick = TMsgHookHandler::Of<&TTimer::Tick>(this);
  // Any running timer is stopped first, so every call starts from a stopped state.
  if (running_) {
    if (application) {
      win::KillTimer(application->Handle(), Id());
      application->UnhookMessages({win::WM_TIMER}, tick);
    }
    running_ = false;
  }
  // A zero interval, a disabled timer or a missing handler leaves the timer stopped.
  if (interval_ == 0 || !enabled_ || !onTimer_) return;
  KAV_ASSERT(application && application->Handle(), "TTimer needs the application's hidden window");
  if (win::SetTimer(application->Handle(), Id(), interval_) == 0) throw ETimerError();
  application->HookMessages({win::WM_TIMER}, tick);
  running_ = true;
}

void TTimer::Tick(win::HWND, TMsgRecord& message, bool& handled) {
  // All timers share the application's WM_TIMER hook, so each one acts only on its own id. That id
  // is its address.
  if (message.WParam != Id()) return;
  // A handled tick skips DefWindowProc for this message.
  handled = true;
  onTimer_(this);
}

namespace {
TRef<TCustomTimer> MakeWinTimer() { return TRef<TCustomTimer>(MakeRef<TTimer>().detach()); }
}  // namespace

void InitWinApplication() { SetTimerFactory(&MakeWinTimer); }

void DoneWinApplication() {
  // The factory is cleared only while it is still the one installed here.
  if (GetTimerFactory() == &MakeWinTimer) SetTimerFactory(nullptr);
}
