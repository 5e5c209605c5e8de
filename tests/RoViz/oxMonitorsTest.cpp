#include "RoViz/oxMonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

namespace {

// Polls until the condition holds or a minute passed (a busy machine runs the worker late).
template <class Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    win::Sleep(10);
  }
  return condition();
}

// True when another thread can take the monitor now.
bool OtherThreadCanLock(TMonitor* monitor) {
  std::atomic<bool> entered{false};
  std::thread other([&] {
    monitor->Lock();
    entered = true;
    monitor->Unlock();
  });
  bool result = Eventually([&] { return entered.load(); });
  other.join();
  return result;
}

struct JobData {
  TActiveMonitor* monitor = nullptr;
  TRef<TEvent> gate = MakeRef<TEvent>();
  std::atomic<bool> done{false};
  std::atomic<int> runs{0};
};

void SleepThenFinish(void* data) {
  auto* job = static_cast<JobData*>(data);
  ++job->runs;
  win::Sleep(30);
  job->done = true;
}

void WaitForGate(void* data) {
  auto* job = static_cast<JobData*>(data);
  job->gate->WaitForever();
  job->done = true;
}

void WaitForSignal(void* data) {
  auto* job = static_cast<JobData*>(data);
  while (job->monitor->Request() == 0) win::Sleep(1);
  job->done = true;
}

void Throw(void*) { throw EAbort("job failed"); }

// A finished job's thread may still be on its way out when its test ends: each test starts once
// the threads of earlier ones are gone, and waits for its own.
class ActiveMonitor : public testing::Test {
 protected:
  void SetUp() override { before = WaitForActiveThreads(2000); }
  void TearDown() override { EXPECT_EQ(WaitForActiveThreads(10000), before) << "a job's thread did not end"; }

  int32_t before = 0;
};

}  // namespace

TEST(Monitor, NestedLockIsHeldOnceAndWaitFreesItCompletely) {
  TRef<TMonitor> monitor = MakeRef<TMonitor>();
  for (int i = 0; i < 3; ++i) monitor->Lock();
  EXPECT_EQ(monitor->LockCount(), 3);

  std::atomic<bool> changed{false};
  std::thread other([&] {
    monitor->Lock();
    changed = true;
    monitor->Unlock();
  });
  while (!changed.load()) monitor->Wait();
  other.join();
  EXPECT_EQ(monitor->LockCount(), 3);
  EXPECT_TRUE(monitor->HeldByCurrentThread());

  for (int i = 0; i < 3; ++i) monitor->Unlock();
  EXPECT_FALSE(monitor->HeldByCurrentThread());
  EXPECT_TRUE(OtherThreadCanLock(monitor.get()));
}

TEST(Monitor, SleepUnlockedLetsAnotherThreadIn) {
  TRef<TMonitor> monitor = MakeRef<TMonitor>();
  monitor->Lock();
  monitor->Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    monitor->Lock();
    entered = true;
    monitor->Unlock();
  });
  while (!entered.load()) monitor->SleepUnlocked(5);
  other.join();
  EXPECT_EQ(monitor->LockCount(), 2);
  monitor->Unlock();
  monitor->Unlock();
}

TEST_F(ActiveMonitor, HoldLockJobCannotBeOvertakenByTheOwner) {
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  JobData job;
  ASSERT_TRUE(monitor->StartJob(true, &SleepThenFinish, &job));
  monitor->Lock();
  EXPECT_TRUE(job.done.load());
  EXPECT_EQ(monitor->State(), TActiveMonitor::kStateFinished);
  monitor->Unlock();
}

TEST_F(ActiveMonitor, JobBesideTheOwnerSeesTheSignalAndIsWaitedFor) {
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  JobData job;
  job.monitor = monitor.get();
  ASSERT_TRUE(monitor->StartJob(false, &WaitForSignal, &job));
  EXPECT_EQ(monitor->Request(), 0);
  monitor->Signal();
  monitor->WaitForJob();
  EXPECT_TRUE(job.done.load());
  EXPECT_EQ(monitor->State(), TActiveMonitor::kStateFinished);
  // Finished: waiting again returns at once, and a monitor runs one job in its life.
  monitor->WaitForJob();
  EXPECT_FALSE(monitor->StartJob(false, &SleepThenFinish, &job));
  EXPECT_EQ(job.runs.load(), 0);
}

TEST_F(ActiveMonitor, StartJobWithoutRoutineIsAnAssertion) {
  DebugCapture debug;
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  EXPECT_THROW(monitor->StartJob(false, nullptr, nullptr), EAbort);
  EXPECT_TRUE(debug.Contains("Asseertion with message: 'TActiveMonitor.StartJob: no job routine'"));
  EXPECT_EQ(monitor->State(), TActiveMonitor::kStateIdle);
  monitor->WaitForJob();  // no job: returns at once
}

TEST_F(ActiveMonitor, FailingJobStillFinishes) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  ASSERT_TRUE(monitor->StartJob(true, &Throw, nullptr));
  monitor->WaitForJob();
  EXPECT_EQ(monitor->State(), TActiveMonitor::kStateFinished);
  EXPECT_TRUE(Eventually([&] { return debug.Contains("Thread Exception at: "); }));
}

TEST_F(ActiveMonitor, OwnerDroppingTheMonitorBeforeTheJobEnds) {
  JobData job;
  {
    TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
    ASSERT_TRUE(monitor->StartJob(false, &WaitForGate, &job));
    EXPECT_EQ(ActiveThreadCount(), before + 1);
  }
  // The job thread now holds the last reference; its release disposes the monitor there.
  EXPECT_EQ(ActiveThreadCount(), before + 1);
  job.gate->SetEvent();
  EXPECT_EQ(WaitForActiveThreads(5000), before);
  EXPECT_TRUE(job.done.load());
}

TEST_F(ActiveMonitor, WaitForActiveThreadsGivesUpAfterItsTimeOut) {
  JobData job;
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  ASSERT_TRUE(monitor->StartJob(false, &WaitForGate, &job));
  std::atomic<uint64_t> now{1000};
  win::SetClockHook([&] { return now.fetch_add(10); });
  EXPECT_EQ(WaitForActiveThreads(100), before + 1);
  win::SetClockHook(nullptr);
  job.gate->SetEvent();
  monitor->WaitForJob();
  monitor.reset();
  // The job has finished, but its thread may still be on its way out.
  EXPECT_EQ(WaitForActiveThreads(10000), before);
}
