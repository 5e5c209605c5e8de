/*
 * Implements the process-wide graphics lock, the in-memory presenter's counted presents and
 * deferred exposes, the lookup of a window's presenter, and the presenter's copy of the backing
 * image. The lock pairs a recursive mutex with a depth count and an owner tag; only the outermost
 * unlock releases the presenter context recorded as current. An expose only tries the lock, and
 * when it is busy it leaves a flag that RetryPending later consumes. UpdateBacking works under the
 * presenter's own mutex, separate from the graphics lock, and replaces the whole copy when the
 * size changes.
 */
#include "platform/user/presenter.h"

#include <algorithm>
#include <cstring>

#include <pthread.h>

#include "platform/user/backend.h"

namespace win {

namespace {

// The low bit is forced on so the tag is never 0, the value owner_ holds while nobody has the
// lock.
uint64_t ThisThread() { return static_cast<uint64_t>(pthread_self()) | 1; }

}  // namespace

void GraphicsLock::lock() {
  mutex_.lock();
  ++depth_;
  // A nested lock stores the same tag again, so owner_ stays correct at any depth.
  owner_.store(ThisThread(), std::memory_order_relaxed);
}

bool GraphicsLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++depth_;
  owner_.store(ThisThread(), std::memory_order_relaxed);
  return true;
}

void GraphicsLock::unlock() {
  // Only the outermost unlock releases the context and clears current_, and it does so before the
  // mutex is given up, so the next holder finds no context current.
  if (--depth_ == 0) {
    if (current_) current_->ReleaseCurrent();
    current_ = nullptr;
    owner_.store(0, std::memory_order_relaxed);
  }
  mutex_.unlock();
}

// Another thread's tag and the 0 of a free lock both compare unequal, so this is true only for the
// holder.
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
  // An expose never waits: if any thread holds the graphics lock, the present is deferred instead.
  std::unique_lock<GraphicsLock> guard(TheGraphicsLock(), std::try_to_lock);
  if (!guard.owns_lock()) {
    pending_ = true;
    return;
  }
  Present();
}

void MemoryPresenter::RetryPending() {
  // exchange clears the flag in the same step that reads it, so one pending expose gives at most
  // one retry; if the lock is busy again, Expose sets the flag once more.
  if (pending_.exchange(false)) Expose();
}

HWND TopLevelOf(HWND window) {
  HWND top = window;
  while (HWND parent = GetParent(top)) top = parent;
  return top;
}

std::shared_ptr<WindowPresenter> PresenterOf(HWND window) {
  // Null and destroyed handles give null before the backend is asked.
  if (!window || !IsWindow(window)) return nullptr;
  std::shared_ptr<WindowBackend> backend = CurrentWindowBackend();
  return backend ? backend->Presenter(TopLevelOf(window)) : nullptr;
}

}  // namespace win

namespace win {

void WindowPresenter::UpdateBacking(int32_t width, int32_t height, const uint8_t* rows, int64_t stride,
                                    const std::vector<RECT>& rects) {
  // Empty sizes or missing rows leave the copy as it was.
  if (width < 1 || height < 1 || !rows) return;
  std::lock_guard<std::mutex> guard(backingLock_);
  // A new size replaces the whole copy from every row and ignores rects; dirty is emptied and
  // resized set, so the upload takes the full image (640 x 480 gives 307200 pixels).
  if (backing_.width != width || backing_.height != height) {
    backing_.width = width;
    backing_.height = height;
    backing_.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    backing_.resized = true;
    backing_.dirty.clear();
    // Each row copies width * 4 bytes from rows + y * stride, so the source may carry padding
    // beyond a row's pixels.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(backing_.pixels.data() + static_cast<size_t>(y) * width, rows + y * stride, static_cast<size_t>(width) * 4);
    return;
  }
  for (RECT r : rects) {
    // Clips each rectangle to the copy: on a width of 640, {-10, 5, 700, 20} becomes {0, 5, 640,
    // 20}.
    r = RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, width),
             std::min<LONG>(r.bottom, height)};
    // Rectangles left empty after clipping are neither copied nor recorded.
    if (r.right <= r.left || r.bottom <= r.top) continue;
    for (LONG y = r.top; y < r.bottom; ++y)
      std::memcpy(backing_.pixels.data() + static_cast<size_t>(y) * width + r.left, rows + y * stride + r.left * 4,
                  static_cast<size_t>(r.right - r.left) * 4);
    // Overlapping or repeated rectangles are all kept; dirty grows until the presenter takes it
    // through WithBacking.
    backing_.dirty.push_back(r);
  }
}

bool WindowPresenter::HasBacking() {
  std::lock_guard<std::mutex> guard(backingLock_);
  // A width above 0 means at least one full copy has arrived.
  return backing_.width > 0;
}

}  // namespace win
