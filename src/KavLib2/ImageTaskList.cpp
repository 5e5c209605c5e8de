/*
 * Runs named picture tasks on a worker thread while other threads add, cancel and stop them. Every
 * change to Tasks, Taken and Stopped happens under the list's monitor, and task references that
 * leave the list are held in locals declared before the lock, so they are freed after it is left.
 * StartImageTaskWorker starts WorkerJob on the list's active monitor; the job loops over
 * RunImageTask (take, run, finish) and sleeps on the monitor when nothing waits, while
 * gLiveWorkers counts running jobs for DoneImageTaskWorker.
 */
#include "KavLib2/ImageTaskList.h"

#include <algorithm>

#include "platform/kernel/kernel.h"

namespace {
// Enters the monitor for the holder's scope; every list change below goes through one.
struct TMonitorHold {
  explicit TMonitorHold(TMonitor* m) : monitor(m) { monitor->Lock(); }
  ~TMonitorHold() { monitor->Unlock(); }
  TMonitor* monitor;
};

constexpr uint32_t kStopStepMs = 100;
constexpr uint32_t kStopWaitMs = 500;
constexpr uint32_t kWorkersPollMs = 10;

std::atomic<int32_t> gLiveWorkers{0};

// The worker's job; data carries the list's reference taken for it.
void WorkerJob(void* data) {
  // Adopts the reference detached in StartImageTaskWorker instead of adding another.
  TRef<TImageTaskList> list(static_cast<TImageTaskList*>(data));
  TMonitor* monitor = list->Monitor.get();
  for (;;) {
    if (RunImageTask(list.get())) continue;
    TMonitorHold hold(monitor);
    if (list->StopRequest || list->Stopped) {
      list->Stopped = true;
      break;
    }
    // Anyone who adds a task or asks for the stop enters the monitor, which ends the wait.
    if (list->Taken >= list->Tasks.size()) monitor->Wait();
  }
  list.reset();  // what the last tasks hold goes before the worker counts as gone
  gLiveWorkers.fetch_sub(1);
}
}  // namespace

TImageTaskListMaker HostImageTasksHook = nullptr;

void TImageTask::Dispose() {
  Objects[0].reset();
  Objects[1].reset();
  TRefObject::Dispose();
}

TImageTaskList::TImageTaskList() : Monitor(MakeRef<TMonitor>()) {}

void TImageTaskList::Dispose() {
  Tasks.clear();
  Monitor.reset();
  TRefObject::Dispose();
}

void AddImageTask(TImageTaskList* list, const std::u16string& name, const std::u16string& text1,
                  const std::u16string& text2, uint8_t flag, TImageTaskCallback callback, void* data,
                  TRefObject* object) {
  if (!list) return;
  TRef<TImageTask> task = MakeRef<TImageTask>();
  task->Name = name;
  task->Text1 = text1;
  task->Text2 = text2;
  task->Flag = flag;
  task->Callback = callback;
  task->Data = data;
  if (object) task->Objects[0] = TRef<TRefObject>::Share(object);
  TRef<TImageTask> replaced;  // freed once the lock is left
  {
    TMonitorHold hold(list->Monitor.get());
    // Returning here frees the new task only after hold is gone, because task was declared before
    // it.
    if (list->Stopped) return;
    // The search starts at Taken, so a running task of the same name is never replaced.
    for (size_t i = list->Taken; i < list->Tasks.size(); ++i)
      if (list->Tasks[i]->Name == name) {
        replaced = std::move(list->Tasks[i]);
        list->Tasks.erase(list->Tasks.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    list->Tasks.push_back(std::move(task));
  }
}

void CancelImageTask(TImageTaskList* list, const std::u16string& name) {
  if (!list) return;
  TRef<TImageTask> removed;
  {
    TMonitorHold hold(list->Monitor.get());
    if (list->Stopped || list->Tasks.empty()) return;
    for (size_t i = 0; i < list->Taken && i < list->Tasks.size(); ++i)
      if (list->Tasks[i]->Name == name) list->Tasks[i]->State = kImageTaskCancelled;
    for (size_t i = list->Taken; i < list->Tasks.size(); ++i)
      if (list->Tasks[i]->Name == name) {
        removed = std::move(list->Tasks[i]);
        list->Tasks.erase(list->Tasks.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
}

void StopImageTasks(TImageTaskList* list) {
  if (!list) return;
  std::vector<TRef<TImageTask>> cleared;
  {
    TMonitorHold hold(list->Monitor.get());
    list->StopRequest = true;
    // kStopWaitMs / kStopStepMs allows at most five steps; the loop ends early once the worker has
    // set Stopped.
    for (uint32_t waited = 0; !list->Stopped && waited < kStopWaitMs; waited += kStopStepMs)
      list->WaitStep(list->Monitor.get(), kStopStepMs);
    // Forced even when the worker has not answered: its TakeImageTask then returns nothing, and it
    // leaves at its next check.
    list->Stopped = true;
    cleared.swap(list->Tasks);
    list->Taken = 0;
  }
}

TRef<TImageTask> TakeImageTask(TImageTaskList* list) {
  TMonitorHold hold(list->Monitor.get());
  if (list->Stopped || list->StopRequest || list->Taken >= list->Tasks.size()) return nullptr;
  // The returned copy is the worker's own reference; the task stays in Tasks, before Taken, until
  // it is finished.
  return list->Tasks[list->Taken++];
}

void FinishImageTask(TImageTaskList* list, TImageTask* task) {
  TRef<TImageTask> finished;
  TMonitorHold hold(list->Monitor.get());
  // After a stop has cleared the list the task is not found, and only the worker's reference keeps
  // it alive.
  for (size_t i = 0; i < list->Taken && i < list->Tasks.size(); ++i)
    if (list->Tasks[i].get() == task) {
      finished = std::move(list->Tasks[i]);
      list->Tasks.erase(list->Tasks.begin() + static_cast<std::ptrdiff_t>(i));
      --list->Taken;
      break;
    }
}

void WorkerStopped(TImageTaskList* list) {
  TMonitorHold hold(list->Monitor.get());
  list->Stopped = true;
}

bool RunImageTask(TImageTaskList* list) {
  TRef<TImageTask> task = TakeImageTask(list);
  if (!task) return false;
  // State is read once here; a cancel after this point reaches the callback only through
  // task->State.
  if (task->State != kImageTaskCancelled && task->Callback) task->Callback(task->Data, task.get());
  FinishImageTask(list, task.get());
  return true;
}

TRef<TImageTaskList> StartImageTaskWorker() {
  TRef<TImageTaskList> list = MakeRef<TImageTaskList>();
  TRef<TActiveMonitor> monitor = MakeRef<TActiveMonitor>();
  list->Monitor = monitor;
  // Counted before the job starts so its decrement can never come first; the temporary copy adds a
  // reference that detach hands to the job, and Free drops it when the start fails.
  gLiveWorkers.fetch_add(1);
  TImageTaskList* forJob = TRef<TImageTaskList>(list).detach();
  if (!monitor->StartJob(false, &WorkerJob, forJob)) {
    gLiveWorkers.fetch_sub(1);
    forJob->Free();
    return nullptr;
  }
  return list;
}

int32_t LiveImageTaskWorkers() { return gLiveWorkers.load(); }

void InitImageTaskWorker() { HostImageTasksHook = &StartImageTaskWorker; }

void DoneImageTaskWorker() {
  HostImageTasksHook = nullptr;
  // Polls every 10 ms for up to 5000 ms and returns even if some workers are still running.
  for (uint32_t waited = 0; gLiveWorkers.load() > 0 && waited < kImageTaskWorkersWaitMs; waited += kWorkersPollMs)
    win::Sleep(kWorkersPollMs);
}
