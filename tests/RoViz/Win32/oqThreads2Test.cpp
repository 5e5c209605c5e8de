/*
 * Tests TThread's start, terminate, wait and free cycle, including these cases: a worker that
 * throws, one that ignores Terminate past TThread::kStopTimeoutMs, and one that releases its own
 * object inside Execute. It also tests TSafeCriticalSection, TMutex, TEvent and
 * TInterlockedCounter. Objects are held through TRef and MakeRef. Tests that call Free themselves
 * detach the reference first, so Free is the only release. Tests that leave a worker running
 * afterwards poll win::RunningThreadCount down to zero before checking. The test of a thread
 * started after DoneSysLock runs in a child process, because that shutdown lasts for the rest of
 * the process.
 */
#include "RoViz/Win32/oqThreads2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RoViz/Win32/SysLock.h"
#include "support/Capture.h"
#include "support/ChildProcess.h"

namespace {

// Waits until no thread of the layer runs, for a generous time (a busy machine schedules a
// returning thread late).
void WaitForNoThreads() {
  // The wait gives up silently after 60 seconds, polling every 10 ms; the caller's expectations
  // then report the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (win::RunningThreadCount() != 0 && std::chrono::steady_clock::now() < deadline) win::Sleep(10);
}

// Counts its Execute entries and spins until Terminated, so it stays alive until the test calls
// Terminate.
class TCountingThread : public TThread {
 public:
  // The counter is atomic because the worker writes it while the test thread reads it.
  std::atomic<int> runs{0};

 protected:
  void Execute() override {
    ++runs;
    while (!Terminated()) win::Sleep(1);
  }
};

// Its Execute leaves with an exception at once, to exercise the layer's reporting of thread
// failures.
class TThrowingThread : public TThread {
 protected:
  void Execute() override { throw EThreadError("worker failed"); }
};

// Ignores Terminate until the test opens its gate; the gate is shared so that it outlives
// the thread object's disposal.
class TStubbornThread : public TThread {
 public:
  // The gate is held by TRef, so the event survives after Free gives up on the thread. done_
  // points at the test's own flag, and the test waits for the worker before that flag goes out of
  // scope.
  explicit TStubbornThread(TRef<TEvent> gate, std::atomic<bool>* done) : gate_(std::move(gate)), done_(done) {}

 protected:
  void Execute() override {
    // Waits on the gate alone and never checks Terminated, so Terminate cannot end this worker.
    gate_->WaitForever();
    done_->store(true);
  }

 private:
  TRef<TEvent> gate_;
  std::atomic<bool>* done_;
};

// Drops the last reference to itself from inside Execute.
class TSelfReleasingThread : public TThread {
 public:
  // Both pointers must be set before Start, because Execute and the destructor write through them
  // unchecked.
  std::atomic<bool>* finished = nullptr;
  std::atomic<bool>* destroyed = nullptr;
  ~TSelfReleasingThread() override { destroyed->store(true); }

 protected:
  void Execute() override {
    // Releases the object's last reference while Execute is still running; the test expects the
    // object to be destroyed only after the procedure returns.
    Free();
    finished->store(true);
  }
};

}  // namespace

TEST(Thread, NeverStartedThreadIsFinished) {
  TRef<TCountingThread> thread = MakeRef<TCountingThread>();
  EXPECT_FALSE(thread->IsAlive());
  // A thread that never started counts as finished: WaitFor(0) succeeds at once.
  EXPECT_TRUE(thread->WaitFor(0));
}

TEST(Thread, StartRunsExecuteOnceAndRefusesASecondStart) {
  TRef<TCountingThread> thread = MakeRef<TCountingThread>();
  ASSERT_TRUE(thread->Start());
  EXPECT_TRUE(thread->IsAlive());
  // A second Start while running is refused, and WaitFor(20) times out because the worker loops
  // until Terminate.
  EXPECT_FALSE(thread->Start());
  EXPECT_FALSE(thread->WaitFor(20));
  thread->Terminate();
  // The 60-second wait leaves room for a slow scheduler; the loop ends within a millisecond of
  // Terminate.
  EXPECT_TRUE(thread->WaitFor(60000));
  EXPECT_FALSE(thread->IsAlive());
  EXPECT_EQ(thread->runs.load(), 1);
  // A finished thread runs again with fresh objects.
  ASSERT_TRUE(thread->Start());
  // The restarted worker runs Execute once more, taking runs to 2.
  thread->Terminate();
  EXPECT_TRUE(thread->WaitFor(60000));
  EXPECT_EQ(thread->runs.load(), 2);
}

TEST(Thread, ExceptionInExecuteIsReportedAndEndsTheThread) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  // The hook fixes the reported thread id, so the debug line reads "$1234".
  win::SetThreadIdHook([] { return win::DWORD(0x1234); });
  TRef<TThrowingThread> thread = MakeRef<TThrowingThread>();
  ASSERT_TRUE(thread->Start());
  EXPECT_TRUE(thread->WaitFor(60000));
  win::SetThreadIdHook(nullptr);
  auto lines = debug.Lines();
  // Exactly two debug lines: the address line first, then one naming the exception class and its
  // message.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "$1234 Thread Exception at: 00000000");
  EXPECT_NE(lines[1].find("Exception EThreadError"), std::string::npos);
  EXPECT_NE(lines[1].find("worker failed"), std::string::npos);
  // The failure is also shown as one message box with one beep.
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Beeps(), 1);
}

TEST(Thread, StopTerminatesAndWaits) {
  // The reference is detached so that Free alone ends the object. Free must terminate the worker
  // and wait for it, well under two seconds.
  auto* thread = MakeRef<TCountingThread>().detach();
  ASSERT_TRUE(thread->Start());
  auto started = std::chrono::steady_clock::now();
  thread->Free();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(Thread, StopLeavesAThreadIgnoringTerminateAfterTheTimeOut) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  TRef<TEvent> gate = MakeRef<TEvent>();
  std::atomic<bool> done{false};
  auto* thread = MakeRef<TStubbornThread>(gate, &done).detach();
  ASSERT_TRUE(thread->Start());
  auto started = std::chrono::steady_clock::now();
  thread->Free();
  auto waited = std::chrono::steady_clock::now() - started;
  // Free waits about kStopTimeoutMs before giving up; the 50 ms of slack allows for timer
  // resolution.
  EXPECT_GE(waited, std::chrono::milliseconds(TThread::kStopTimeoutMs - 50));
  // The flag is still false, so Free returned while the worker stayed blocked on the gate.
  EXPECT_FALSE(done.load());
  EXPECT_EQ(boxes.Beeps(), 1);
  EXPECT_TRUE(debug.Contains("TStubbornThread: thread did not stop in time"));
  // Release the thread; it frees its object when its procedure returns.
  gate->SetEvent();
  // Opening the gate lets Execute return; the test then waits for the layer's thread count to
  // reach zero.
  WaitForNoThreads();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(win::RunningThreadCount(), 0);
  // Both counters must be back at zero once the abandoned worker has ended.
  EXPECT_EQ(CoUserCount(), 0);
}

// The object frees itself from inside Execute, so nothing waits for it; the test polls until no
// thread runs.
TEST(Thread, ThreadReleasingItselfIsNotWaitedFor) {
  std::atomic<bool> finished{false};
  std::atomic<bool> destroyed{false};
  auto* thread = MakeRef<TSelfReleasingThread>().detach();
  thread->finished = &finished;
  thread->destroyed = &destroyed;
  ASSERT_TRUE(thread->Start());
  WaitForNoThreads();
  EXPECT_TRUE(finished.load());  // Execute went on after its object's last release...
  EXPECT_TRUE(destroyed.load());  // ...and the object was freed once the procedure returned
  EXPECT_EQ(win::RunningThreadCount(), 0);
}

// The shutdown of the lock unit stays in force for the rest of the process: a process of its own.
TEST(Thread, DISABLED_ThreadStartedWhileFinishingSkipsExecute) {
  // InitSysLock followed by DoneSysLock leaves the lock unit shut down for this process. Start
  // still succeeds and the thread finishes, but Execute is skipped, so runs stays 0.
  InitSysLock();
  DoneSysLock();
  TRef<TCountingThread> thread = MakeRef<TCountingThread>();
  ASSERT_TRUE(thread->Start());
  EXPECT_TRUE(thread->WaitFor(60000));
  EXPECT_EQ(thread->runs.load(), 0);
}

TEST(Thread, ThreadStartedWhileFinishingSkipsExecute) {
  // Runs the disabled test in a child process; an exit code of 0 means it passed there.
  EXPECT_EQ(RunChildTest("Thread.DISABLED_ThreadStartedWhileFinishingSkipsExecute", {}), 0);
}

TEST(Locks, AbandonedSafeCriticalSectionIsEnteredAndRemembered) {
  DebugCapture debug;
  TRef<TSafeCriticalSection> lock = MakeRef<TSafeCriticalSection>();
  // This thread enters the section and ends without leaving it, which abandons the section.
  std::thread owner([&] { lock->Enter(); });  // ends while holding it
  owner.join();
  // Entering an abandoned section succeeds, and Abandoned reports it.
  lock->Enter();
  EXPECT_TRUE(lock->Abandoned());
  // The second Enter is re-entrant for the new owner, so two Leave calls are needed to balance the
  // two Enter calls.
  lock->Enter();  // re-entrant for its owner
  lock->Leave();
  lock->Leave();
  EXPECT_TRUE(debug.Contains("abandoned"));
}

TEST(Locks, MutexReportsAbandonmentOnceAndForAll) {
  TRef<TMutex> mutex = MakeRef<TMutex>();
  // abandoned starts as true, so the check after WaitFor shows that WaitFor clears it.
  bool abandoned = true;
  EXPECT_TRUE(mutex->WaitFor(0, abandoned));
  EXPECT_FALSE(abandoned);
  // Release succeeds because this thread took the mutex in the WaitFor above.
  EXPECT_TRUE(mutex->Release());
  // The owner thread takes the mutex and exits without Release, abandoning it.
  std::thread owner([&] {
    bool a;
    mutex->WaitForever(a);
  });
  owner.join();
  // The wait on an abandoned mutex fails but sets abandoned, and the second wait shows the state
  // does not clear.
  EXPECT_FALSE(mutex->WaitFor(100, abandoned));
  EXPECT_TRUE(abandoned);
  EXPECT_FALSE(mutex->WaitFor(100, abandoned));
  EXPECT_TRUE(abandoned);
}

TEST(Locks, MutexTimesOutWhileAnotherThreadHoldsIt) {
  TRef<TMutex> mutex = MakeRef<TMutex>();
  TRef<TEvent> held = MakeRef<TEvent>();
  TRef<TEvent> release = MakeRef<TEvent>();
  std::thread owner([&] {
    bool a;
    mutex->WaitForever(a);
    held->SetEvent();
    release->WaitForever();
    mutex->Release();
  });
  // The held event ensures the owner holds the mutex before the timed wait starts.
  held->WaitForever();
  bool abandoned = true;
  // A live owner makes the 30 ms wait time out without reporting abandonment.
  EXPECT_FALSE(mutex->WaitFor(30, abandoned));
  EXPECT_FALSE(abandoned);
  release->SetEvent();
  owner.join();
  // Once the owner has released the mutex and exited, the wait succeeds.
  EXPECT_TRUE(mutex->WaitFor(1000, abandoned));
  mutex->Release();
}

TEST(Locks, EventIsManualReset) {
  TRef<TEvent> event = MakeRef<TEvent>();
  EXPECT_FALSE(event->WaitFor(0));
  EXPECT_TRUE(event->SetEvent());
  EXPECT_TRUE(event->WaitFor(0));
  // A manual-reset event stays set for every waiter until ResetEvent.
  EXPECT_TRUE(event->WaitFor(0));  // stays set for every waiter
  EXPECT_TRUE(event->ResetEvent());
  EXPECT_FALSE(event->WaitFor(10));
}

TEST(Locks, InterlockedCounterCountsAcrossThreads) {
  TRef<TInterlockedCounter> counter = MakeRef<TInterlockedCounter>(10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) counter->Increment();
    });
  for (auto& t : threads) t.join();
  // Starts at 10 and adds 4 threads times 1000 increments, giving 4010 only if no increment is
  // lost.
  EXPECT_EQ(counter->Value(), 4010);
}
