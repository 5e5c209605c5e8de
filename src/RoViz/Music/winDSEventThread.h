// TDSEventThread: the loop that keeps a sound buffer going. It runs its start routine once,
// then waits for the stop or the wake signal for at most the interval and calls the step
// routine on a wake or a time-out; the stop signal ends it.
//
// The routines are the owner's steps; they must hold what they touch (the stream buffer's core,
// the timer channel's core) by reference, because a thread that does not end within TThread's
// stop time is detached and finishes on its own, after its owner may be gone. Freeing the object
// signals stop and waits as TThread's last release does (3000 ms of the kernel clock; then it is
// logged and detached, never killed). The wait between steps is real time: the kernel's clock
// hook changes what the clock reads, not how long a wait lasts.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "RoViz/Win32/oqThreads2.h"

class TDSEventThread : public TThread {
  using Parent = TThread;

 public:
  TDSEventThread(std::function<void()> start, std::function<void()> step, uint32_t intervalMs);

  // Makes the next wait end at once.
  void Wake();
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  std::function<void()> start_;
  std::function<void()> step_;
  uint32_t intervalMs_;
  std::mutex lock_;
  std::condition_variable signal_;
  bool wake_ = false;  // automatic reset: cleared by the wait that sees it
  bool stop_ = false;
};
