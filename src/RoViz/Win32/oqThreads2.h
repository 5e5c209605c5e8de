// Locks, events, counters and the worker-thread base class.
//
// TCriticalSection is the light re-entrant lock. TSafeCriticalSection still works after its
// owner died: the next Enter succeeds and remembers it in Abandoned. TEvent is manual-reset.
// TMutex reports abandonment. TThread runs Execute on a thread of its own; the thread holds
// RunMutex from start to end, so the mutex's abandonment tells that it finished.
//
// Stopping (the last release of a TThread) calls Terminate and waits up to 3000 ms of
// win::GetTickCount64 (the kernel's clock hook drives it in tests; a hooked clock that never
// moves never times out), in waits of at most kStopPollMs. A thread that does not finish in time is never killed: it is reported to the
// debug output and the log and detached, and its object stays alive until the thread
// procedure returns. A thread that drops the last reference to its own object is not waited
// for either; the object goes when its procedure returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/kernel.h"

KAV_DECLARE_COMMON_EXCEPTION(EThreadError, TCommonException);

// The processors the calling thread may run on (taskset, a cpuset), else the machine's.
int32_t UsableProcessors();
KAV_DECLARE_COMMON_EXCEPTION(EMutexTakeOwnershipError, EThreadError);

class TCriticalSection : public TRefObject {
 public:
  void Enter() { lock_.lock(); }
  void Leave() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

class TSafeCriticalSection : public TRefObject {
 public:
  TSafeCriticalSection();
  void Enter();
  // Enters only when the lock is free (or the caller's already); false at once otherwise.
  bool TryEnter();
  void Leave();
  bool Abandoned() const { return abandoned_.load(); }
  win::HANDLE Handle() const { return handle_; }

 protected:
  void Dispose() override;

 private:
  win::HANDLE handle_;
  std::atomic<bool> abandoned_{false};
};

class TEvent : public TRefObject {
 public:
  TEvent();
  bool SetEvent();
  bool ResetEvent();
  bool WaitFor(uint32_t ms);
  bool WaitForever();
  win::HANDLE Handle() const { return handle_; }

 protected:
  void Dispose() override;

 private:
  win::HANDLE handle_;
};

class TMutex : public TRefObject {
 public:
  TMutex();
  // True when the mutex was obtained. An abandoned mutex is taken, marked Abandoned, released
  // and answered false; once Abandoned, every wait answers false at once.
  bool WaitFor(uint32_t ms, bool& abandoned);
  bool WaitForever(bool& abandoned);
  bool Release();
  bool Abandoned() const { return abandoned_.load(); }

 protected:
  void Dispose() override;

 private:
  win::HANDLE handle_;
  std::atomic<bool> abandoned_{false};
};

class TInterlockedCounter : public TRefObject {
 public:
  explicit TInterlockedCounter(int32_t initial = 0) : value_(initial) {}
  int32_t Increment() { return AtomicIncrement(value_); }
  int32_t Value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

class TThread : public TRefObject {
 public:
  static constexpr uint32_t kStopTimeoutMs = 3000;
  static constexpr uint32_t kStopPollMs = 10;

  TThread() = default;

  bool IsAlive();
  // Runs Execute on a new thread; false while the previous run is still alive.
  bool Start();
  // True when the thread has finished (or was never started).
  bool WaitFor(uint32_t ms);
  bool WaitForever();
  // Stops waiting for a live thread: it is logged and left to finish on its own.
  void Kill();
  int GetPriority();
  bool SetPriority(int priority);

  bool Terminated() const { return terminated_.load(); }
  win::DWORD ThreadId() const { return threadId_.load(); }

 protected:
  void Dispose() override;  // slot 0
  virtual void Execute() = 0;  // slot 1: the thread's work; polls Terminated
 public:
  virtual void Terminate();  // slot 2: descendants also wake their thread

 protected:
  void FreeInstance() override;
  // True while the thread procedure runs (also after the object was disposed).
  bool ProcRunning() const { return (life_.load() & kProcRunning) != 0; }

 private:
  struct RunContext;
  static win::DWORD ThreadProc(void* parameter);
  bool OnOwnThread() const;
  void ProcEnded();
  // Waits for the end for up to kStopTimeoutMs of the kernel's clock.
  bool WaitForStop();

  static constexpr int kProcRunning = 1;
  static constexpr int kOwnerReleased = 2;

  TRef<TMutex> runMutex_;
  TRef<TEvent> startEvent_;
  win::HANDLE handle_ = nullptr;
  std::atomic<bool> terminated_{false};
  std::atomic<win::DWORD> threadId_{0};
  std::atomic<int> life_{0};
};
