// Monitors and active monitors.
//
// TMonitor is a re-entrant lock with an event (Changed) that is set whenever the monitor is
// entered or given back. A holder can Wait: it gives the lock up completely whatever its
// nesting, sleeps until another thread has entered or left the monitor, and takes it back with
// its nesting restored. Waiters always re-check their condition after Wait: a wake-up only
// means that the monitor changed hands.
//
// TActiveMonitor adds one background job per monitor life, run on a TActiveThread. Started with
// the hold-lock flag the job runs holding the monitor, and the owner's Lock cannot overtake it;
// without it the job runs beside the owner. WaitForJob returns once the job has returned.
//
// ActiveThreadCount counts job threads from a successful StartJob until the thread object is
// destroyed, which is the last thing the thread does when its monitor went first, so that
// shutdown (WaitForActiveThreads) never lets the process tear down state a job thread can
// still touch.
//
// Every operation may come from any thread. LockCount is touched only by the holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"

class TMonitor : public TRefObject {
 public:
  TMonitor();

  // Takes the monitor (re-entrant) and sets Changed.
  virtual void Lock();  // slot 1
  // Takes the monitor (re-entrant) only when no other thread holds it; false at once
  // otherwise. For a thread that holds a lock another holder of the monitor may wait for.
  bool TryLock();
  // Lowers the nesting; the last Unlock gives the monitor back. Sets Changed.
  void Unlock();
  // Gives the monitor up completely, waits until it changes hands, takes it back with the same
  // nesting. The caller must hold the monitor.
  void Wait();
  // Wait, for ms milliseconds at most: true when the monitor changed hands meanwhile.
  bool WaitFor(uint32_t ms);
  // Gives the monitor up completely for ms milliseconds, then takes it back.
  void SleepUnlocked(uint32_t ms);

  // True when the calling thread holds the monitor.
  bool HeldByCurrentThread() const;
  int32_t LockCount() const { return lockCount_; }

 protected:
  void Dispose() override;

 private:
  void Acquire();
  // Releases the mutex whatever the nesting and returns the nesting to restore later.
  int32_t ReleaseAll();
  void Reacquire(int32_t nesting);

  TRef<TSafeCriticalSection> lock_;
  TRef<TCriticalSection> waitGate_;
  int32_t lockCount_ = 0;
  TRef<TEvent> changed_;
  std::atomic<std::thread::id> owner_{};
};

class TActiveThread;

// The routine of a job; data is the pointer given to StartJob.
using TJobProc = void (*)(void* data);

class TActiveMonitor : public TMonitor {
 public:
  static constexpr uint8_t kStateIdle = 0;
  static constexpr uint8_t kStateStarting = 1;  // the worker is about to take the monitor
  static constexpr uint8_t kStateRunning = 2;
  static constexpr uint8_t kStateFinished = 3;

  // Starts the job on its own thread. False when this monitor already has (or had) a worker or
  // the thread could not be started; the monitor is then left as it was.
  bool StartJob(bool holdLock, TJobProc proc, void* data);
  // The base lock, then waits while the worker has yet to take the monitor.
  void Lock() override;  // slot 1
  // Sets Request under the lock; the job polls it.
  virtual void Signal();  // slot 2
  // Returns once the job has finished (at once when none was started).
  void WaitForJob();

  uint8_t State() const { return state_.load(); }
  // The job's thread (its priority may be read and set); null before StartJob.
  TActiveThread* Worker() const { return worker_.get(); }
  uint8_t Request() const { return request_.load(); }

 protected:
  void Dispose() override;

 private:
  friend class TActiveThread;
  friend bool AttachWorker(TActiveThread* thread, TActiveMonitor* monitor);

  TRef<TActiveThread> worker_;
  std::atomic<uint8_t> state_{kStateIdle};
  std::atomic<uint8_t> request_{0};
};

class TActiveThread : public TThread {
 public:
  TActiveThread(TJobProc proc, void* data) : jobProc_(proc), jobData_(data) {}

  TJobProc JobProc() const { return jobProc_; }
  void* JobData() const { return jobData_; }
  // The monitor it serves; empty once the job has let go of it.
  bool HoldsMonitor() const { return static_cast<bool>(monitor_); }

 protected:
  ~TActiveThread() override;
  void Execute() override;

 private:
  friend class TActiveMonitor;
  friend bool AttachWorker(TActiveThread* thread, TActiveMonitor* monitor);
  void FinishJob();

  TRef<TActiveMonitor> monitor_;
  TJobProc jobProc_;
  void* jobData_;
  bool counted_ = false;
};

// Links a thread and a monitor both ways and starts the thread; false (and unlinked) when the
// thread has no job routine or cannot start.
bool AttachWorker(TActiveThread* thread, TActiveMonitor* monitor);

// Job threads started and not yet gone.
int32_t ActiveThreadCount();
// Polls every 10 ms until no job thread is left or timeoutMs has passed; returns the count.
int32_t WaitForActiveThreads(uint32_t timeoutMs);

// Unit start-up (counted; its locks are constant-initialised) and shutdown: the last shutdown,
// or one without a start-up, waits up to 10000 ms for running job threads.
constexpr uint32_t kActiveThreadsShutdownWaitMs = 10000;
void InitMonitors();
void DoneMonitors();
