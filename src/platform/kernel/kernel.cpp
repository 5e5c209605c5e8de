#include "platform/kernel/kernel.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/sanitizers.h"
#include "platform/kernel/textconv.h"

namespace win {

namespace {

thread_local DWORD tLastError = 0;

// Hooks: guarded by one mutex; the clock keeps a flag so the unhooked path takes no lock.
std::mutex gHookLock;
std::atomic<bool> gClockHooked{false};
ClockHook gClockHook;
LocalTimeHook gLocalTimeHook;
std::atomic<bool> gThreadIdHooked{false};
ThreadIdHook gThreadIdHook;
DebugSink gDebugSink;
MessageBoxHook gMessageBoxHook;
BeepHook gBeepHook;
std::atomic<bool> gSleepHooked{false};
SleepHook gSleepHook;

template <class F>
F CopyHook(const F& hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  return hook;
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

// ---- last error -------------------------------------------------------------------------

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::string FormatMessageA(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_SUCCESS: text = "The operation completed successfully."; break;
    case ERROR_INVALID_FUNCTION: text = "Incorrect function."; break;
    case ERROR_FILE_NOT_FOUND: text = "The system cannot find the file specified."; break;
    case ERROR_PATH_NOT_FOUND: text = "The system cannot find the path specified."; break;
    case ERROR_TOO_MANY_OPEN_FILES: text = "The system cannot open the file."; break;
    case ERROR_ACCESS_DENIED: text = "Access is denied."; break;
    case ERROR_INVALID_HANDLE: text = "The handle is invalid."; break;
    case ERROR_NOT_ENOUGH_MEMORY:
      text = "Not enough storage is available to process this command."; break;
    case ERROR_NO_MORE_FILES: text = "There are no more files."; break;
    case ERROR_SHARING_VIOLATION:
      text = "The process cannot access the file because it is being used by another process."; break;
    case ERROR_HANDLE_EOF: text = "Reached the end of the file."; break;
    case ERROR_NOT_SUPPORTED: text = "The request is not supported."; break;
    case ERROR_FILE_EXISTS: text = "The file exists."; break;
    case ERROR_INVALID_PARAMETER: text = "The parameter is incorrect."; break;
    case ERROR_DISK_FULL: text = "There is not enough space on the disk."; break;
    case ERROR_INVALID_NAME:
      text = "The filename, directory name, or volume label syntax is incorrect."; break;
    case ERROR_MOD_NOT_FOUND: text = "The specified module could not be found."; break;
    case ERROR_PROC_NOT_FOUND: text = "The specified procedure could not be found."; break;
    case ERROR_DIR_NOT_EMPTY: text = "The directory is not empty."; break;
    case ERROR_ALREADY_EXISTS: text = "Cannot create a file when that file already exists."; break;
    case ERROR_MORE_DATA: text = "More data is available."; break;
    case ERROR_TIMEOUT: text = "This operation returned because the timeout period expired."; break;
    default: return std::string();
  }
  return std::string(text) + "\r\n";
}

// ---- clock, sleep, local time -----------------------------------------------------------

void SetClockHook(ClockHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gClockHook = std::move(hook);
  gClockHooked = static_cast<bool>(gClockHook);
}

void SetSleepHook(SleepHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gSleepHook = std::move(hook);
  gSleepHooked = static_cast<bool>(gSleepHook);
}

void SetLocalTimeHook(LocalTimeHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gLocalTimeHook = std::move(hook);
}

void SetThreadIdHook(ThreadIdHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gThreadIdHook = std::move(hook);
  gThreadIdHooked = static_cast<bool>(gThreadIdHook);
}

uint64_t GetTickCount64() {
  if (gClockHooked.load(std::memory_order_acquire)) {
    ClockHook hook = CopyHook(gClockHook);
    if (hook) return hook();
  }
  return MonotonicMs();
}

DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD ms) {
  if (gSleepHooked.load(std::memory_order_acquire)) {
    if (SleepHook hook = CopyHook(gSleepHook)) {
      hook(ms);
      return;
    }
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void GetLocalTime(SYSTEMTIME* out) {
  if (LocalTimeHook hook = CopyHook(gLocalTimeHook)) {
    *out = hook();
    return;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->wDay = static_cast<uint16_t>(local.tm_mday);
  out->wHour = static_cast<uint16_t>(local.tm_hour);
  out->wMinute = static_cast<uint16_t>(local.tm_min);
  out->wSecond = static_cast<uint16_t>(local.tm_sec);
  out->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// ---- thread ids, debug output, message boxes -------------------------------------------

DWORD GetCurrentThreadId() {
  if (gThreadIdHooked.load(std::memory_order_acquire)) {
    ThreadIdHook hook = CopyHook(gThreadIdHook);
    if (hook) return hook();
  }
  return static_cast<DWORD>(syscall(SYS_gettid));
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gDebugSink = std::move(sink);
}

void OutputDebugStringA(const std::string& text) {
  if (DebugSink sink = CopyHook(gDebugSink)) {
    sink(text);
    return;
  }
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void OutputDebugStringW(const std::u16string& text) { OutputDebugStringA(Utf16ToUtf8(text)); }

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gMessageBoxHook = std::move(hook);
}

int MessageBoxA(void*, const std::string& text, const std::string& caption, UINT flags) {
  if (MessageBoxHook hook = CopyHook(gMessageBoxHook)) return hook(text, caption, flags);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return (flags & 0xF) == MB_YESNO ? IDYES : IDOK;
}

int MessageBoxW(void* window, const std::u16string& text, const std::u16string& caption, UINT flags) {
  return MessageBoxA(window, Utf16ToUtf8(text), Utf16ToUtf8(caption), flags);
}

void SetBeepHook(BeepHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gBeepHook = std::move(hook);
}

BOOL MessageBeep(UINT type) {
  if (BeepHook hook = CopyHook(gBeepHook)) hook(type);
  return 1;
}

// ---- kernel objects ----------------------------------------------------------------------

namespace {

std::atomic<int> gRunningThreads{0};

// A kernel object is shared by its handles and, for threads, by the running thread.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  void AddUse() { uses_.fetch_add(1, std::memory_order_relaxed); }
  void DropUse() {
    if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  virtual DWORD Wait(DWORD ms) = 0;

 private:
  std::atomic<int> uses_{1};
};

// Absolute CLOCK_MONOTONIC time ms from now, for the timed pthread calls.
[[maybe_unused]] timespec DeadlineAfter(DWORD ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

class MutexObject final : public KernelObject {
 public:
  MutexObject() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }

  ~MutexObject() override {
    // Destroying a mutex that a live thread holds is undefined: release what the closing
    // thread holds, and leave a mutex held by another thread alone.
    if (owner_ == pthread_self() && depth_ > 0) {
      while (depth_ > 0) {
        --depth_;
        pthread_mutex_unlock(&mutex_);
      }
    } else if (depth_ > 0) {
      return;
    }
    pthread_mutex_destroy(&mutex_);
  }

  DWORD Wait(DWORD ms) override {
    int rc;
    if (ms == INFINITE) {
      rc = pthread_mutex_lock(&mutex_);
    } else if (ms == 0) {
      rc = pthread_mutex_trylock(&mutex_);
    } else {
      rc = TimedLock(ms);
    }
    if (rc == 0) {
      Owned();
      return WAIT_OBJECT_0;
    }
    if (rc == EOWNERDEAD) {
      // The owner ended while holding it: we own it now, with a fresh count.
      pthread_mutex_consistent(&mutex_);
      depth_ = 0;
      Owned();
      return WAIT_ABANDONED;
    }
    if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
    SetLastError(ErrnoToWin32(rc));
    return WAIT_FAILED;
  }

  int TimedLock(DWORD ms) {
#if KAV_THREAD_SANITIZER
    // ThreadSanitizer does not see pthread_mutex_clocklock and would take every mutex so
    // locked for never locked: in that build a timed wait polls with trylock instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int rc;
    while ((rc = pthread_mutex_trylock(&mutex_)) == EBUSY) {
      if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return rc;
#else
    timespec deadline = DeadlineAfter(ms);
    return pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
#endif
  }

  bool Release() {
    if (depth_ == 0 || owner_ != pthread_self()) return false;
    if (--depth_ == 0) owner_ = pthread_t();
    pthread_mutex_unlock(&mutex_);
    return true;
  }

 private:
  void Owned() {
    owner_ = pthread_self();
    ++depth_;
  }

  pthread_mutex_t mutex_;
  // Written only by the owner while it holds the mutex.
  pthread_t owner_{};
  int depth_ = 0;
};

class EventObject final : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(lock_);
    auto ready = [this] { return signalled_; };
    if (ms == INFINITE) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
      return WAIT_TIMEOUT;
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

  void Set(bool state) {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = state;
    if (state) changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

// The nice steps the process's priority class adds to every thread of it (0, or negative while
// the high class holds where the system allows it), and the lock that keeps a change of class
// and a change of one thread's priority from crossing.
std::atomic<int> gClassStep{0};
std::mutex gClassLock;

// Whether this process may give a thread back the nice value it had after making it kinder
// (a higher value): without the privilege or a large enough RLIMIT_NICE the system refuses, and
// a thread lowered once would stay low for good. Found once, on a thread made for the test.
bool NiceCanComeBack() {
  static const bool answer = [] {
    bool back = false;
    std::thread probe([&back] {
      errno = 0;
      const int start = getpriority(PRIO_PROCESS, 0);
      if (errno != 0 || start >= 19) return;
      back = setpriority(PRIO_PROCESS, 0, start + 1) == 0 && setpriority(PRIO_PROCESS, 0, start) == 0;
    });
    probe.join();
    if (!back)
      OutputDebugStringA("SetThreadPriority: this process cannot take a thread's nice value back down; "
                         "thread priorities are only recorded");
    return back;
  }();
  return answer;
}

}  // namespace

int NiceOfThreadPriority(int priority, int startNice) {
  // Only ever kinder than the start value: raising a thread above it needs a privilege a player
  // seldom has, and the priorities asked for here are about letting other work go first.
  if (priority >= THREAD_PRIORITY_NORMAL) return startNice;
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  return std::min(startNice + kNicePerPriorityStep * -priority, 19);
}

namespace {

void ApplyThreadPriority(pid_t kernelId, int startNice, int priority) {
  const int nice = NiceOfThreadPriority(priority, startNice);
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, kernelId);
  if (errno != 0 || now == nice) return;
  // A step back towards the start value needs the way back; a kinder one is only taken when
  // that way exists, so no thread is left low.
  if (!NiceCanComeBack()) return;
  setpriority(PRIO_PROCESS, kernelId, nice);
}

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(ThreadProc proc, void* parameter) : proc_(proc), parameter_(parameter) {}

  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(lock_);
    auto ended = [this] { return ended_; };
    if (ms == INFINITE) {
      changed_.wait(lock, ended);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), ended)) {
      return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
  }

  static void* Run(void* self) {
    auto* thread = static_cast<ThreadObject*>(self);
    {
      std::lock_guard<std::mutex> guard(thread->lock_);
      thread->id_ = GetCurrentThreadId();
      thread->native_ = pthread_self();
      thread->kernelId_ = static_cast<pid_t>(syscall(SYS_gettid));
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, 0);  // this thread's own value
      thread->startNice_ = (errno == 0 ? nice : 0) - gClassStep.load();
      thread->started_ = true;
    }
    thread->changed_.notify_all();
    DWORD code = thread->proc_(thread->parameter_);
    {
      std::lock_guard<std::mutex> guard(thread->lock_);
      thread->exitCode_ = code;
      thread->ended_ = true;
    }
    thread->changed_.notify_all();
    thread->DropUse();
    gRunningThreads.fetch_sub(1);
    return nullptr;
  }

  DWORD WaitForId() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return started_; });
    return id_;
  }

  bool ExitCode(DWORD* code) {
    std::lock_guard<std::mutex> guard(lock_);
    *code = ended_ ? exitCode_ : STILL_ACTIVE;
    return true;
  }

  bool IsCurrent() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_ && !ended_ && pthread_equal(native_, pthread_self());
  }

  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

  // Gives the running thread the nice value of a priority (see ApplyThreadPriority). Under the
  // object's lock, so the thread cannot have ended meanwhile: its kernel id is still its own.
  void ApplyPriority(int value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_ || ended_) return;
    std::lock_guard<std::mutex> classGuard(gClassLock);
    ApplyThreadPriority(kernelId_, startNice_ + gClassStep.load(), value);
  }

 private:
  ThreadProc proc_;
  void* parameter_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ended_ = false;
  DWORD id_ = 0;
  pthread_t native_{};
  pid_t kernelId_ = 0;
  int startNice_ = 0;  // the thread's nice value when it started, less the class's steps then
  DWORD exitCode_ = STILL_ACTIVE;
};

KernelObject* FromHandle(HANDLE handle) { return static_cast<KernelObject*>(handle); }

}  // namespace

HANDLE CreateMutexW(void*, BOOL initialOwner, const char16_t*) {
  auto* mutex = new MutexObject();
  if (initialOwner) mutex->Wait(INFINITE);
  return mutex;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto* object = dynamic_cast<MutexObject*>(FromHandle(mutex));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!object->Release()) {
    SetLastError(ERROR_ACCESS_DENIED);  // not owned by the caller
    return 0;
  }
  return 1;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const char16_t*) {
  return new EventObject(manualReset != 0, initialState != 0);
}

BOOL SetEvent(HANDLE event) {
  auto* object = dynamic_cast<EventObject*>(FromHandle(event));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  object->Set(true);
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  auto* object = dynamic_cast<EventObject*>(FromHandle(event));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  object->Set(false);
  return 1;
}

HANDLE CreateThread(void*, size_t stackSize, ThreadProc proc, void* parameter, DWORD,
                    DWORD* threadId) {
  auto* thread = new ThreadObject(proc, parameter);
  thread->AddUse();  // the running thread's own use
  gRunningThreads.fetch_add(1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t id;
  int rc = pthread_create(&id, &attr, &ThreadObject::Run, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    SetLastError(ErrnoToWin32(rc));
    gRunningThreads.fetch_sub(1);
    thread->DropUse();
    thread->DropUse();
    return nullptr;
  }
  DWORD tid = thread->WaitForId();
  if (threadId) *threadId = tid;
  return thread;
}

int GetThreadPriority(HANDLE thread) {
  auto* object = dynamic_cast<ThreadObject*>(FromHandle(thread));
  return object ? object->priority.load() : 0x7FFFFFFF;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto* object = dynamic_cast<ThreadObject*>(FromHandle(thread));
  if (!object) return 0;
  object->priority = priority;
  object->ApplyPriority(priority);
  return 1;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  auto* object = dynamic_cast<ThreadObject*>(FromHandle(thread));
  return object && object->ExitCode(code) ? 1 : 0;
}

int RunningThreadCount() { return gRunningThreads.load(); }

bool IsCurrentThread(HANDLE thread) {
  auto* object = dynamic_cast<ThreadObject*>(FromHandle(thread));
  return object && object->IsCurrent();
}

DWORD WaitForSingleObject(HANDLE object, DWORD ms) {
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return FromHandle(object)->Wait(ms);
}

BOOL CloseHandle(HANDLE object) {
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (CloseFileHandle(object)) return 1;  // a file of the file layer
  FromHandle(object)->DropUse();
  return 1;
}

int32_t CoInitialize(void*) { return 0; }
void CoUninitialize() {}

// ---- process ------------------------------------------------------------------------------

namespace {
std::atomic<DWORD> gPriorityClass{NORMAL_PRIORITY_CLASS};
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

namespace {

// The nice value of a class, relative to the one the process started with: the high class is
// ten steps kinder to the process, every other class is the start value.
int NiceOfClass(DWORD priorityClass, int baseline) {
  if (priorityClass == HIGH_PRIORITY_CLASS) return std::max(baseline - 10, -20);
  return baseline;
}

}  // namespace

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Best effort: raising the priority needs a privilege most users do not have. The class is
  // remembered and answered either way; a refusal is reported once.
  static std::once_flag baselineOnce;
  static int baseline = 0;
  static std::atomic<bool> refusalReported{false};
  std::call_once(baselineOnce, [] {
    errno = 0;
    int value = getpriority(PRIO_PROCESS, 0);
    baseline = errno == 0 ? value : 0;
  });
  std::lock_guard<std::mutex> guard(gClassLock);
  gPriorityClass = priorityClass;
  const int step = NiceOfClass(priorityClass, baseline) - baseline;
  const int delta = step - gClassStep.load();
  if (delta == 0) return 1;
  // The class is the whole process's: every thread moves by the same steps, keeping what its own
  // priority adds (a nice value is a thread's own on this system). The threads are listed first:
  // one made later by a moved thread has its value already; one made later by a thread not yet
  // moved keeps the class before. The calling thread goes first, so a refusal leaves every thread
  // as it was.
  std::vector<pid_t> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (const int id = std::atoi(entry->d_name); id > 0) threads.push_back(static_cast<pid_t>(id));
    closedir(tasks);
  }
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  auto move = [delta](pid_t thread) {
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return errno == ESRCH;  // ended meanwhile
    return setpriority(PRIO_PROCESS, thread, std::clamp(now + delta, -20, 19)) == 0;
  };
  if (!move(caller)) {
    if (!refusalReported.exchange(true))
      OutputDebugStringA("SetPriorityClass: the system refused the process priority (" +
                         std::string(std::strerror(errno)) + "); the class is only recorded");
    return 1;
  }
  gClassStep = step;
  for (const pid_t thread : threads)
    if (thread != caller) move(thread);
  return 1;
}

DWORD GetPriorityClass(HANDLE process) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return gPriorityClass.load();
}

}  // namespace win
