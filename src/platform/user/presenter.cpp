#include "platform/user/presenter.h"

#include <pthread.h>

#include "platform/user/backend.h"

namespace win {

namespace {

uint64_t ThisThread() { return static_cast<uint64_t>(pthread_self()) | 1; }

}  // namespace

void GraphicsLock::lock() {
  mutex_.lock();
  ++depth_;
  owner_.store(ThisThread(), std::memory_order_relaxed);
}

bool GraphicsLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++depth_;
  owner_.store(ThisThread(), std::memory_order_relaxed);
  return true;
}

void GraphicsLock::unlock() {
  if (--depth_ == 0) {
    if (current_) current_->ReleaseCurrent();
    current_ = nullptr;
    owner_.store(0, std::memory_order_relaxed);
  }
  mutex_.unlock();
}

bool GraphicsLock::HeldByMe() const { return owner_.load(std::memory_order_relaxed) == ThisThread(); }

GraphicsLock& TheGraphicsLock() {
  static GraphicsLock* lock = new GraphicsLock();  // lives to the end: threads may still use it
  return *lock;
}

bool MemoryPresenter::Present() {
  ++presents_;
  return true;
}

void MemoryPresenter::Expose() {
  std::unique_lock<GraphicsLock> guard(TheGraphicsLock(), std::try_to_lock);
  if (!guard.owns_lock()) {
    pending_ = true;
    return;
  }
  Present();
}

void MemoryPresenter::RetryPending() {
  if (pending_.exchange(false)) Expose();
}

HWND TopLevelOf(HWND window) {
  HWND top = window;
  while (HWND parent = GetParent(top)) top = parent;
  return top;
}

std::shared_ptr<WindowPresenter> PresenterOf(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  std::shared_ptr<WindowBackend> backend = CurrentWindowBackend();
  return backend ? backend->Presenter(TopLevelOf(window)) : nullptr;
}

}  // namespace win
