#include "KavLib2/ImageTaskList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sets its flag when freed.
class TProbe : public TRefObject {
 public:
  explicit TProbe(bool* freed) : freed_(freed) {}

 protected:
  void Dispose() override {
    *freed_ = true;
    TRefObject::Dispose();
  }

 private:
  bool* freed_;
};

std::vector<std::u16string> Names(TImageTaskList* list) {
  std::vector<std::u16string> names;
  for (const TRef<TImageTask>& task : list->Tasks) names.push_back(task->Name);
  return names;
}

using Names16 = std::vector<std::u16string>;

TEST(ImageTaskListTest, AddReplacesAWaitingTaskButNotARunningOne) {
  TRef<TImageTaskList> list = MakeRef<TImageTaskList>();
  bool firstFreed = false;
  AddImageTask(list.get(), u"a", u"one", u"", 0, nullptr, nullptr);
  list->Tasks[0]->Objects[0] = MakeRef<TProbe>(&firstFreed);
  AddImageTask(list.get(), u"b", u"", u"", 0, nullptr, nullptr);
  AddImageTask(list.get(), u"a", u"two", u"", 1, nullptr, nullptr);
  EXPECT_TRUE(firstFreed) << "the replaced task and what it owns are freed";
  EXPECT_EQ(Names(list.get()), (Names16{u"b", u"a"}));
  EXPECT_EQ(list->Tasks[1]->Text1, u"two");

  TRef<TImageTask> running = TakeImageTask(list.get());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->Name, u"b");
  AddImageTask(list.get(), u"b", u"again", u"", 0, nullptr, nullptr);
  EXPECT_EQ(Names(list.get()), (Names16{u"b", u"a", u"b"})) << "the running b stays";
  EXPECT_EQ(list->Tasks[0].get(), running.get());

  FinishImageTask(list.get(), running.get());
  EXPECT_EQ(Names(list.get()), (Names16{u"a", u"b"}));
  EXPECT_EQ(list->Taken, 0u);
}

TEST(ImageTaskListTest, CancelMarksRunningTasksAndDropsAWaitingOne) {
  TRef<TImageTaskList> list = MakeRef<TImageTaskList>();
  AddImageTask(list.get(), u"a", u"", u"", 0, nullptr, nullptr);
  TRef<TImageTask> running = TakeImageTask(list.get());
  AddImageTask(list.get(), u"a", u"", u"", 0, nullptr, nullptr);
  AddImageTask(list.get(), u"c", u"", u"", 0, nullptr, nullptr);
  CancelImageTask(list.get(), u"a");
  EXPECT_EQ(running->State, kImageTaskCancelled);
  EXPECT_EQ(Names(list.get()), (Names16{u"a", u"c"}));
  EXPECT_EQ(list->Tasks[1]->State, kImageTaskWaiting);
  CancelImageTask(list.get(), u"nothing");
  EXPECT_EQ(list->Tasks.size(), 2u);
}

int gSteps = 0;
void CountStep(TMonitor*, uint32_t ms) {
  EXPECT_EQ(ms, 100u);
  ++gSteps;
}

TEST(ImageTaskListTest, StopWithASilentWorkerWaitsFiveStepsAndKeepsTheWorkersTask) {
  TRef<TImageTaskList> list = MakeRef<TImageTaskList>();
  list->WaitStep = &CountStep;
  gSteps = 0;
  bool freed = false;
  AddImageTask(list.get(), u"a", u"", u"", 0, nullptr, nullptr);
  list->Tasks[0]->Objects[1] = MakeRef<TProbe>(&freed);
  AddImageTask(list.get(), u"b", u"", u"", 0, nullptr, nullptr);
  TRef<TImageTask> running = TakeImageTask(list.get());
  StopImageTasks(list.get());
  EXPECT_EQ(gSteps, 5) << "500 ms in steps of 100";
  EXPECT_TRUE(list->Stopped);
  EXPECT_TRUE(list->Tasks.empty());
  EXPECT_FALSE(freed) << "the worker still holds its task";
  EXPECT_EQ(running->Name, u"a");
  running.reset();
  EXPECT_TRUE(freed);
  // A stopped list takes nothing more.
  AddImageTask(list.get(), u"c", u"", u"", 0, nullptr, nullptr);
  EXPECT_TRUE(list->Tasks.empty());
  EXPECT_FALSE(TakeImageTask(list.get()));
}

TEST(ImageTaskListTest, AWorkerThreadStopsOnRequest) {
  TRef<TImageTaskList> list = MakeRef<TImageTaskList>();
  std::atomic<int> done{0};
  std::thread worker([&] {
    while (true) {
      if (list->StopRequest) {
        WorkerStopped(list.get());
        return;
      }
      if (TRef<TImageTask> task = TakeImageTask(list.get())) {
        ++done;
        FinishImageTask(list.get(), task.get());
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int i = 0; i < 50; ++i) AddImageTask(list.get(), i % 2 ? u"a" : u"b", u"", u"", 0, nullptr, nullptr);
  StopImageTasks(list.get());
  worker.join();
  EXPECT_TRUE(list->Stopped);
  EXPECT_TRUE(list->Tasks.empty());
  EXPECT_LE(done.load(), 50);
}

// Waits (real time, bounded) until done() holds.
template <class F>
bool WaitFor(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the worker's tasks report; a task named "hold" runs until the test lets it go.
struct TWorkLog {
  std::mutex lock;
  std::vector<std::u16string> ran;
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};

  static void Run(void* data, TImageTask* task) {
    auto* log = static_cast<TWorkLog*>(data);
    if (task->Name == u"hold") {
      log->holding = true;
      while (!log->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> guard(log->lock);
    log->ran.push_back(task->Name);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return ran.size();
  }
};

// Counts the stop's waiting steps, giving the monitor up for a moment each time.
std::atomic<int> gUnlockedSteps{0};
void CountUnlockedStep(TMonitor* monitor, uint32_t) {
  ++gUnlockedSteps;
  monitor->SleepUnlocked(1);
}
// The same with room for a worker that a loaded machine schedules late.
void CountUnlockedLongStep(TMonitor* monitor, uint32_t) {
  ++gUnlockedSteps;
  monitor->SleepUnlocked(50);
}

TEST(ImageTaskWorkerTest, RunsTasksAsTheyComeAndAnswersAStop) {
  const int32_t before = LiveImageTaskWorkers();
  TWorkLog log;
  TRef<TImageTaskList> list = StartImageTaskWorker();
  ASSERT_TRUE(list);
  EXPECT_EQ(LiveImageTaskWorkers(), before + 1);
  for (const char16_t* name : {u"a", u"b", u"c"}) AddImageTask(list.get(), name, u"", u"", 0, &TWorkLog::Run, &log);
  ASSERT_TRUE(WaitFor([&] { return log.Count() == 3; }));
  // An idle worker wakes for a new task; a task cancelled while it waits never runs.
  AddImageTask(list.get(), u"hold", u"", u"", 0, &TWorkLog::Run, &log);
  ASSERT_TRUE(WaitFor([&] { return log.holding.load(); }));
  AddImageTask(list.get(), u"dropped", u"", u"", 0, &TWorkLog::Run, &log);
  AddImageTask(list.get(), u"d", u"", u"", 0, &TWorkLog::Run, &log);
  CancelImageTask(list.get(), u"dropped");
  log.release = true;
  ASSERT_TRUE(WaitFor([&] { return log.Count() == 5; }));
  {
    std::lock_guard<std::mutex> guard(log.lock);
    EXPECT_EQ(log.ran, (Names16{u"a", u"b", u"c", u"hold", u"d"}));
  }
  gUnlockedSteps = 0;
  list->WaitStep = &CountUnlockedLongStep;
  StopImageTasks(list.get());
  EXPECT_LT(gUnlockedSteps.load(), 5) << "the worker answered the stop";
  EXPECT_TRUE(list->Stopped);
  list.reset();
  EXPECT_TRUE(WaitFor([&] { return LiveImageTaskWorkers() == before; }));
}

// A step of the stop ends as soon as the worker has answered it, not when the step's time is
// up: a slide host that goes (a window resize lets a loader's slides go every step) must not
// stand the drawing thread still for a step each time. The step here is a minute long.
TEST(ImageTaskWorkerTest, AStopStepEndsOnceTheWorkerHasAnswered) {
  const int32_t before = LiveImageTaskWorkers();
  TWorkLog log;
  TRef<TImageTaskList> list = StartImageTaskWorker();
  ASSERT_TRUE(list);
  AddImageTask(list.get(), u"a", u"", u"", 0, &TWorkLog::Run, &log);
  ASSERT_TRUE(WaitFor([&] { return log.Count() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  list->Monitor->Lock();
  list->StopRequest = true;
  while (!list->Stopped && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    list->WaitStep(list->Monitor.get(), 60000);
  const bool stopped = list->Stopped;
  list->Monitor->Unlock();
  EXPECT_TRUE(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the step slept its whole time";
  StopImageTasks(list.get());
  list.reset();
  EXPECT_TRUE(WaitFor([&] { return LiveImageTaskWorkers() == before; }));
}

// A stop that gives up on a worker busy with a task clears the list; the worker finishes its
// task on the list it still holds and then ends (sanitizers).
TEST(ImageTaskWorkerTest, AStopThatGivesUpNeverFreesTheListUnderTheWorker) {
  const int32_t before = LiveImageTaskWorkers();
  TWorkLog log;
  TRef<TImageTaskList> list = StartImageTaskWorker();
  ASSERT_TRUE(list);
  AddImageTask(list.get(), u"hold", u"", u"", 0, &TWorkLog::Run, &log);
  AddImageTask(list.get(), u"never", u"", u"", 0, &TWorkLog::Run, &log);
  ASSERT_TRUE(WaitFor([&] { return log.holding.load(); }));
  gUnlockedSteps = 0;
  list->WaitStep = &CountUnlockedStep;
  StopImageTasks(list.get());
  EXPECT_EQ(gUnlockedSteps.load(), 5);
  EXPECT_TRUE(list->Tasks.empty());
  list.reset();
  EXPECT_EQ(LiveImageTaskWorkers(), before + 1);
  log.release = true;
  ASSERT_TRUE(WaitFor([&] { return LiveImageTaskWorkers() == before; }));
  std::lock_guard<std::mutex> guard(log.lock);
  EXPECT_EQ(log.ran, (Names16{u"hold"}));
}

}  // namespace
