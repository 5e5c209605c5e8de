#include "RoViz/Win32/oqThreads2.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysLock.h"
#include "RoViz/oxLog.h"

namespace {
constexpr const char* kSource = "RoViz/Win32/oqThreads2";
}

// ---- TSafeCriticalSection -----------------------------------------------------------------

TSafeCriticalSection::TSafeCriticalSection() : handle_(win::CreateMutexW(nullptr, 0, nullptr)) {}

void TSafeCriticalSection::Enter() {
  win::DWORD result = win::WaitForSingleObject(handle_, win::INFINITE);
  if (result == win::WAIT_OBJECT_0) return;
  if (result == win::WAIT_ABANDONED) {
    abandoned_ = true;
    DebugOutputWithThread("TSafeCriticalSection: entered a lock abandoned by its owner");
    return;
  }
  ReportAssertion("Error: TSafeCriticalSection.Enter", kSource, 404);
}

bool TSafeCriticalSection::TryEnter() {
  const win::DWORD result = win::WaitForSingleObject(handle_, 0);
  if (result == win::WAIT_ABANDONED) {
    abandoned_ = true;
    DebugOutputWithThread("TSafeCriticalSection: entered a lock abandoned by its owner");
  }
  return result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED;
}

void TSafeCriticalSection::Leave() { win::ReleaseMutex(handle_); }

void TSafeCriticalSection::Dispose() {
  win::CloseHandle(handle_);
  handle_ = nullptr;
  TRefObject::Dispose();
}

// ---- TEvent -------------------------------------------------------------------------------

TEvent::TEvent() : handle_(win::CreateEventW(nullptr, 1, 0, nullptr)) {}

bool TEvent::SetEvent() { return win::SetEvent(handle_) != 0; }
bool TEvent::ResetEvent() { return win::ResetEvent(handle_) != 0; }
bool TEvent::WaitFor(uint32_t ms) { return win::WaitForSingleObject(handle_, ms) == win::WAIT_OBJECT_0; }
bool TEvent::WaitForever() { return WaitFor(win::INFINITE); }

void TEvent::Dispose() {
  win::CloseHandle(handle_);
  handle_ = nullptr;
  TRefObject::Dispose();
}

// ---- TMutex -------------------------------------------------------------------------------

TMutex::TMutex() : handle_(win::CreateMutexW(nullptr, 0, nullptr)) {}

bool TMutex::WaitFor(uint32_t ms, bool& abandoned) {
  if (abandoned_.load()) {
    abandoned = true;
    return false;
  }
  win::DWORD result = win::WaitForSingleObject(handle_, ms);
  bool obtained = false;
  if (result == win::WAIT_OBJECT_0) {
    obtained = true;
  } else if (result == win::WAIT_ABANDONED) {
    abandoned_ = true;
    win::ReleaseMutex(handle_);
  }
  abandoned = abandoned_.load();
  return obtained;
}

bool TMutex::WaitForever(bool& abandoned) { return WaitFor(win::INFINITE, abandoned); }

bool TMutex::Release() { return win::ReleaseMutex(handle_) != 0; }

void TMutex::Dispose() {
  win::CloseHandle(handle_);
  handle_ = nullptr;
  TRefObject::Dispose();
}

// ---- TThread ------------------------------------------------------------------------------

// What the thread procedure holds for itself, so that a detached thread never touches
// objects its owner released.
struct TThread::RunContext {
  TThread* thread;
  TRef<TMutex> runMutex;
  TRef<TEvent> startEvent;
  // Set once Start has stored the handle and id: the thread may release its own object, so
  // it must not run before Start is done with it.
  TRef<TEvent> started;
};

bool TThread::OnOwnThread() const {
  return handle_ != nullptr && win::IsCurrentThread(handle_);
}

bool TThread::IsAlive() {
  if (!runMutex_) return false;
  bool abandoned = false;
  if (runMutex_->WaitFor(0, abandoned)) {
    runMutex_->Release();
    return true;  // obtained: the thread has not taken it yet, or this is the thread itself
  }
  return !abandoned;  // held by the running thread, or abandoned by a finished one
}

bool TThread::Start() {
  if (IsAlive()) return false;
  runMutex_ = MakeRef<TMutex>();
  if (handle_) win::CloseHandle(handle_);
  handle_ = nullptr;
  terminated_ = false;
  startEvent_ = MakeRef<TEvent>();
  life_.fetch_or(kProcRunning);
  TRef<TEvent> started = MakeRef<TEvent>();
  auto* context = new RunContext{this, runMutex_, startEvent_, started};
  win::DWORD id = 0;
  handle_ = win::CreateThread(nullptr, 0, &TThread::ThreadProc, context, 0, &id);
  if (!handle_) {
    delete context;
    life_.fetch_and(~kProcRunning);
    return false;
  }
  threadId_ = id;
  started->SetEvent();
  return true;
}

win::DWORD TThread::ThreadProc(void* parameter) {
  std::unique_ptr<RunContext> context(static_cast<RunContext*>(parameter));
  context->started->WaitForever();
  TThread* self = context->thread;
  // A thread started while the program finishes takes its run mutex and ends at once, so
  // that waiting for it sees it finished.
  bool counted = CoInitializeCounted();
  {
    try {
      bool abandoned = false;
      if (!context->runMutex->WaitForever(abandoned)) throw EMutexTakeOwnershipError();
      context->startEvent->SetEvent();
      if (counted) self->Execute();
    } catch (const std::exception& e) {
      win::MessageBeep(0);
      char address[16];
      std::snprintf(address, sizeof address, "%08llX",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ExceptAddr())));
      DebugOutputWithThread(std::string("Thread Exception at: ") + address);
      ShowException(&e, ExceptAddr());
    } catch (...) {
      ShowException(nullptr, nullptr);
    }
    if (counted) CoUninitializeCounted();
  }
  // The run mutex stays held: the thread's end leaves it abandoned. The context's references
  // go here, on this thread, so a released owner's objects are freed by their last user.
  context.reset();
  self->ProcEnded();
  return 0;
}

void TThread::ProcEnded() {
  int old = life_.fetch_and(~kProcRunning);
  if (old & kOwnerReleased) delete this;
}

bool TThread::WaitFor(uint32_t ms) {
  if (!startEvent_ && !runMutex_) return true;
  if (OnOwnThread()) return false;  // a thread cannot wait for its own end
  if (startEvent_ && !startEvent_->WaitFor(ms)) return false;
  bool abandoned = false;
  bool obtained = runMutex_->WaitFor(ms, abandoned);
  if (obtained) runMutex_->Release();
  // The run mutex passes from an ended thread through the kernel, which orders the thread's
  // work before the wait's return but is no release the C++ memory model (or ThreadSanitizer)
  // sees. ProcEnded's change of life_ is one: reading it here makes the order explicit.
  if (obtained || abandoned) (void)life_.load(std::memory_order_acquire);
  return obtained || abandoned;
}

bool TThread::WaitForever() { return WaitFor(win::INFINITE); }

void TThread::Kill() {
  if (!IsAlive()) return;
  win::MessageBeep(0);
  const std::string text = ClassName() + ": thread did not stop in time (" +
                           std::to_string(kStopTimeoutMs) + " ms) and was left to finish";
  DebugOutputWithThread(text);
  WriteToGlobalLog(std::u16string(text.begin(), text.end()));  // class names are ASCII
}

int TThread::GetPriority() { return win::GetThreadPriority(handle_); }
bool TThread::SetPriority(int priority) { return win::SetThreadPriority(handle_, priority) != 0; }

void TThread::Terminate() { terminated_ = true; }

bool TThread::WaitForStop() {
  uint64_t started = win::GetTickCount64();
  for (;;) {
    uint64_t waited = win::GetTickCount64() - started;
    if (waited >= kStopTimeoutMs) return WaitFor(0);
    uint64_t slice = std::min<uint64_t>(kStopTimeoutMs - waited, kStopPollMs);
    if (WaitFor(static_cast<uint32_t>(slice))) return true;
  }
}

void TThread::Dispose() {
  Terminate();
  if (!OnOwnThread() && !WaitForStop()) Kill();
  if (handle_) win::CloseHandle(handle_);
  handle_ = nullptr;
  runMutex_.reset();
  startEvent_.reset();
  TRefObject::Dispose();
}

void TThread::FreeInstance() {
  int old = life_.fetch_or(kOwnerReleased);
  if (!(old & kProcRunning)) delete this;
}

int32_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int32_t>(std::thread::hardware_concurrency());
}
