#include "RoViz/oxMonitors.h"

#include "RoViz/Win32/SysAssert.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kSource = "RoViz/oxMonitors";
constexpr uint32_t kPollMs = 10;

std::atomic<int32_t> gActiveThreadCount{0};

}  // namespace

// ---- TMonitor -----------------------------------------------------------------------------

TMonitor::TMonitor()
    : lock_(MakeRef<TSafeCriticalSection>()),
      waitGate_(MakeRef<TCriticalSection>()),
      changed_(MakeRef<TEvent>()) {}

bool TMonitor::HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

void TMonitor::Acquire() {
  lock_->Enter();
  // The mutex is held once however deep the nesting, so that one release frees it.
  if (++lockCount_ > 1) lock_->Leave();
  owner_ = std::this_thread::get_id();
}

int32_t TMonitor::ReleaseAll() {
  int32_t nesting = lockCount_;
  lockCount_ = 0;
  owner_ = std::thread::id();
  lock_->Leave();
  return nesting;
}

void TMonitor::Reacquire(int32_t nesting) {
  lock_->Enter();
  owner_ = std::this_thread::get_id();
  lockCount_ = nesting;
  changed_->SetEvent();
}

void TMonitor::Lock() {
  Acquire();
  changed_->SetEvent();
}

bool TMonitor::TryLock() {
  if (!lock_->TryEnter()) return false;
  if (++lockCount_ > 1) lock_->Leave();
  owner_ = std::this_thread::get_id();
  changed_->SetEvent();
  return true;
}

void TMonitor::Unlock() {
  KAV_ASSERT(HeldByCurrentThread(), "TMonitor.Unlock without Lock");
  if (--lockCount_ == 0) {
    owner_ = std::thread::id();
    lock_->Leave();
  }
  changed_->SetEvent();
}

void TMonitor::Wait() {
  KAV_ASSERT(HeldByCurrentThread(), "TMonitor.Wait without Lock");
  // The gate lets one waiter at a time reset and wait on the event. A thread that queues here
  // holds the monitor, and its own Lock has set Changed, so the waiter inside always wakes.
  waitGate_->Enter();
  changed_->ResetEvent();
  int32_t nesting = ReleaseAll();
  win::Sleep(0);
  changed_->WaitForever();
  waitGate_->Leave();
  // Setting Changed again wakes the next waiter too, which then re-checks its condition.
  Reacquire(nesting);
}

bool TMonitor::WaitFor(uint32_t ms) {
  KAV_ASSERT(HeldByCurrentThread(), "TMonitor.WaitFor without Lock");
  // As Wait: the gate is free soon, since whoever waits inside wakes at this thread's own Lock.
  waitGate_->Enter();
  changed_->ResetEvent();
  int32_t nesting = ReleaseAll();
  win::Sleep(0);
  const bool changed = changed_->WaitFor(ms);
  waitGate_->Leave();
  Reacquire(nesting);
  return changed;
}

void TMonitor::SleepUnlocked(uint32_t ms) {
  KAV_ASSERT(HeldByCurrentThread(), "TMonitor.SleepUnlocked without Lock");
  int32_t nesting = ReleaseAll();
  win::Sleep(ms);
  Reacquire(nesting);
}

void TMonitor::Dispose() {
  lock_.reset();
  waitGate_.reset();
  changed_.reset();
  TRefObject::Dispose();
}

// ---- TActiveMonitor -----------------------------------------------------------------------

bool TActiveMonitor::StartJob(bool holdLock, TJobProc proc, void* data) {
  if (proc == nullptr) ReportAssertion("TActiveMonitor.StartJob: no job routine", kSource, 329);
  if (worker_) return false;
  state_ = holdLock ? kStateStarting : kStateRunning;
  auto thread = MakeRef<TActiveThread>(proc, data);
  if (!AttachWorker(thread.get(), this)) {
    // Left in the starting state, the owner's Lock would wait for a worker that never comes.
    state_ = kStateIdle;
    return false;
  }
  thread->counted_ = true;
  gActiveThreadCount.fetch_add(1);
  worker_ = std::move(thread);
  return true;
}

void TActiveMonitor::Lock() {
  TMonitor::Lock();
  while (state_.load() == kStateStarting) Wait();
}

void TActiveMonitor::Signal() {
  Lock();
  request_ = 1;
  Unlock();
}

void TActiveMonitor::WaitForJob() {
  Lock();
  while (state_.load() == kStateRunning) Wait();
  Unlock();
}

void TActiveMonitor::Dispose() {
  if (worker_) {
    // The worker holds a reference until its job has let go, so the last release comes after.
    if (worker_->HoldsMonitor())
      ReportAssertion("TActiveMonitor: worker still holds the monitor", kSource, 291, false);
    // On the worker's own thread this neither waits nor frees the memory the thread still
    // uses; the thread object goes when its procedure returns.
    worker_.reset();
  }
  TMonitor::Dispose();
}

// ---- TActiveThread ------------------------------------------------------------------------

TActiveThread::~TActiveThread() {
  if (counted_) gActiveThreadCount.fetch_sub(1);
}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = monitor_.get();
  if (monitor->state_.load() == TActiveMonitor::kStateStarting) {
    monitor->TMonitor::Lock();
    monitor->state_ = TActiveMonitor::kStateRunning;
  }
  try {
    jobProc_(jobData_);
  } catch (...) {
    // A failing job still finishes, or its owner would wait for it for ever.
    FinishJob();
    throw;
  }
  FinishJob();
}

void TActiveThread::FinishJob() {
  TRef<TActiveMonitor> monitor = std::move(monitor_);
  if (!monitor->HeldByCurrentThread()) monitor->TMonitor::Lock();
  monitor->state_ = TActiveMonitor::kStateFinished;
  monitor->Unlock();
  // May be the last reference: the monitor is then disposed here, on this thread.
  monitor.reset();
}

bool AttachWorker(TActiveThread* thread, TActiveMonitor* monitor) {
  if (thread == nullptr) ReportAssertion("AttachWorker: no thread", kSource, 230);
  if (monitor == nullptr) ReportAssertion("AttachWorker: no monitor", kSource, 231);
  if (monitor->RefCount() < 1) ReportAssertion("AttachWorker: monitor already released", kSource, 232);
  if (thread->jobProc_ == nullptr) return false;
  thread->monitor_ = TRef<TActiveMonitor>::Share(monitor);
  if (thread->Start()) return true;
  thread->monitor_.reset();
  return false;
}

// ---- active-thread count ------------------------------------------------------------------

int32_t ActiveThreadCount() { return gActiveThreadCount.load(); }

int32_t WaitForActiveThreads(uint32_t timeoutMs) {
  uint64_t start = win::GetTickCount64();
  for (;;) {
    int32_t count = gActiveThreadCount.load();
    if (count < 1 || win::GetTickCount64() - start >= timeoutMs) return count;
    win::Sleep(kPollMs);
  }
}

namespace {
int32_t gMonitorsInit = 0;
}  // namespace

void InitMonitors() { ++gMonitorsInit; }

void DoneMonitors() {
  if (gMonitorsInit > 0 && --gMonitorsInit != 0) return;
  WaitForActiveThreads(kActiveThreadsShutdownWaitMs);
}
