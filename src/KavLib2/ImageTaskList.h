// Named picture jobs for a worker thread (shadows made in the background, for instance).
//
// The list keeps its tasks in order; the worker takes them from the front (TakeImageTask), so the
// tasks before Taken are in progress and the rest wait. A new task replaces a waiting task of
// the same name; a running one keeps running and is only marked cancelled when its name is
// cancelled. Tasks are reference counted and the worker holds its own reference to the task it
// runs, so stopping the list (which clears it) never frees a task under the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxMonitors.h"

class TImageTask;

constexpr uint8_t kImageTaskWaiting = 0;
constexpr uint8_t kImageTaskCancelled = 2;

using TImageTaskCallback = void (*)(void* data, TImageTask* task);

class TImageTask : public TRefObject {
 public:
  std::u16string Name;
  std::u16string Text1, Text2;
  TImageTaskCallback Callback = nullptr;
  void* Data = nullptr;
  uint8_t Flag = 0;
  TRef<TRefObject> Objects[2];  // owned, released by the clean-up
  std::atomic<uint8_t> State{kImageTaskWaiting};

 protected:
  void Dispose() override;
};

class TImageTaskList : public TRefObject {
 public:
  TImageTaskList();

  TRef<TMonitor> Monitor;
  std::vector<TRef<TImageTask>> Tasks;
  size_t Taken = 0;             // the tasks before this index are in progress
  bool Stopped = false;         // set by the worker (or by StopImageTasks after its wait)
  std::atomic<bool> StopRequest{false};
  // How StopImageTasks waits one step with the monitor given up (a test may count the steps
  // instead of sleeping). The step ends early when the monitor changes hands: the worker that
  // answers the stop takes and leaves it.
  void (*WaitStep)(TMonitor* monitor, uint32_t ms) = &DefaultWaitStep;

  static void DefaultWaitStep(TMonitor* monitor, uint32_t ms) { monitor->WaitFor(ms); }

 protected:
  void Dispose() override;
};

// Appends a task (nothing once the list is stopped); the first waiting task of the same name is
// taken out and freed after the lock is left. object (optional) becomes the task's first owned
// object (one more reference), so what data points to can live as long as the task.
void AddImageTask(TImageTaskList* list, const std::u16string& name, const std::u16string& text1,
                  const std::u16string& text2, uint8_t flag, TImageTaskCallback callback, void* data,
                  TRefObject* object = nullptr);
// Marks every running task of the name cancelled and takes out the first waiting one.
void CancelImageTask(TImageTaskList* list, const std::u16string& name);
// Asks the worker to stop and waits for it in up to five steps of 100 ms at most (a step ends
// when the monitor changes hands); then the list is stopped and cleared whatever the worker did.
void StopImageTasks(TImageTaskList* list);

// The worker's side: the next waiting task with the worker's reference (nil when none waits,
// when a stop was asked or the list is stopped); a finished task leaves the list. A worker that
// sees StopRequest calls WorkerStopped and returns.
TRef<TImageTask> TakeImageTask(TImageTaskList* list);
void FinishImageTask(TImageTaskList* list, TImageTask* task);
void WorkerStopped(TImageTaskList* list);
// One step of a worker: takes the next task, runs its callback unless it was cancelled, and
// finishes it. False when no task was taken.
bool RunImageTask(TImageTaskList* list);

// ---- the worker thread ----
//
// A list with a worker of its own: the job of the list's active monitor runs the tasks as they
// come and sleeps on the monitor while none waits; StopImageTasks ends it. The job holds a
// reference to the list, so a stop that gave up waiting never frees the list under it. Nil when
// the thread cannot start.
TRef<TImageTaskList> StartImageTaskWorker();
// Workers started and not yet returned.
int32_t LiveImageTaskWorkers();

// The maker of the lists the slide producer attaches to the hosts it makes (nil: no list; slide
// objects then make their pictures at once). The player's start-up installs
// StartImageTaskWorker; its shutdown removes it and waits up to kImageTaskWorkersWaitMs for the
// workers of hosts that are gone.
using TImageTaskListMaker = TRef<TImageTaskList> (*)();
extern TImageTaskListMaker HostImageTasksHook;
constexpr uint32_t kImageTaskWorkersWaitMs = 5000;
void InitImageTaskWorker();
void DoneImageTaskWorker();
