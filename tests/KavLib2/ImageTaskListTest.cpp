#include "KavLib2/ImageTaskList.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
