/*
 * Runs the start routine once on the thread. After that it calls the step routine after each wake
 * or elapsed interval, until Terminate sets the stop flag.
 */
#include "RoViz/Music/winDSEventThread.h"

#include <chrono>

TDSEventThread::TDSEventThread(std::function<void()> start, std::function<void()> step,
                               uint32_t intervalMs)
    : start_(std::move(start)), step_(std::move(step)), intervalMs_(intervalMs) {}

void TDSEventThread::Wake() {
  std::lock_guard<std::mutex> guard(lock_);
  wake_ = true;
  signal_.notify_all();
}

void TDSEventThread::Terminate() {
  Parent::Terminate();
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = true;
  signal_.notify_all();
}

void TDSEventThread::Execute() {
  if (start_) start_();
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The predicate catches a signal sent before the wait began, so a Wake is not lost. Stop is
      // checked first, so a pending wake cannot run one more step.
      signal_.wait_for(guard, std::chrono::milliseconds(intervalMs_), [this] { return stop_ || wake_; });
      if (stop_) return;
      wake_ = false;
    }
    step_();
  }
}
