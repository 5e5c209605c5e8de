// What shows the pictures of graphics devices in a top-level window.
//
// A top-level window's display window, its GL context and its swaps belong to one
// WindowPresenter, made by the window backend on the application thread (the SDL backend draws;
// the in-memory one records). Devices draw in the presenter's context; each panel of the window
// (a child window, or the top-level window itself) has a kept frame, a picture the presenter
// draws into the panel's region on every present. An expose re-presents from the kept frames.
//
// The graphics lock: one process-wide recursive lock under which every GL call is made. Its
// holder makes a presenter's context current on its thread (MakeCurrent); the outermost unlock
// releases that context again, so another thread can take it after the lock. A present the
// window backend starts itself (an expose) only tries the lock: when it is held, the present
// is retried from the application thread's message loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/user/window.h"

namespace win {

class WindowPresenter;

class GraphicsLock {
 public:
  void lock();
  bool try_lock();
  // The outermost unlock releases the context made current under the lock.
  void unlock();
  // Whether the calling thread holds the lock.
  bool HeldByMe() const;
  // Records the presenter whose context is current under the lock (lock held).
  void SetCurrent(WindowPresenter* presenter) { current_ = presenter; }
  WindowPresenter* Current() const { return current_; }

 private:
  std::recursive_mutex mutex_;
  std::atomic<uint64_t> owner_{0};
  int depth_ = 0;  // guarded by mutex_
  WindowPresenter* current_ = nullptr;
};

GraphicsLock& TheGraphicsLock();

class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;
  // Makes the window's GL context current on the calling thread, which holds the graphics
  // lock; false without GL (the in-memory presenter).
  virtual bool MakeCurrent() = 0;
  // Releases the context from the calling thread (called by the lock's outermost unlock).
  virtual void ReleaseCurrent() = 0;
  // The kept frame of a panel of this window: a GL texture of the context, (re)made at
  // width x height; 0 without GL. Graphics lock held, context current.
  virtual uint32_t KeptFrame(HWND panel, int32_t width, int32_t height) = 0;
  // A swap chain presents into the panel from now on (KeepPanel) or no more (ForgetPanel): the
  // kept frame is dropped at the next present once no chain presents into the panel. A chain
  // made again for the panel (a resize) keeps the old one's frame until it presents itself.
  virtual void KeepPanel(HWND panel) = 0;
  virtual void ForgetPanel(HWND panel) = 0;
  // The colour (0x00RRGGBB) the panel shows where its kept frame does not reach: a frame of
  // another size than the panel (the window resized, the device not yet drawn at the new size)
  // is scaled into the panel whole with its shape kept, centred, this colour beside it.
  virtual void SetPanelFill(HWND panel, uint32_t rgb) = 0;
  // Draws every panel's kept frame into its region and shows the window. Graphics lock held.
  virtual bool Present() = 0;
  // The window must be drawn again: re-presents when the graphics lock is free, else marks it
  // for RetryPending. Application thread.
  virtual void Expose() = 0;
  // The system resized the display window (before the window layer follows): shows the last
  // picture scaled into the new size at once where that needs no graphics lock; the present of
  // the new layout comes with Expose. Application thread.
  virtual void ShowResized() {}
  // The window layer follows that size from LayoutChanging(true) to LayoutChanging(false): the
  // window and its panels are moved one after the other meanwhile, and a present draws the
  // layout as it stood before. Application thread.
  virtual void LayoutChanging(bool) {}
  // Runs a present that an expose could not run. Application thread, from its message loop.
  virtual void RetryPending() = 0;
  // How many presents ran.
  virtual int32_t PresentCount() = 0;

  // The window's backing image (paint.h): the window layer copies the rectangles it was given
  // (rows of 32-bit B, G, R, A pixels from the top) into the presenter's copy; a new size
  // replaces the copy. The presenter shows the copy 1:1 at the window's client origin before
  // the panels' kept frames. Any thread.
  void UpdateBacking(int32_t width, int32_t height, const uint8_t* rows, int64_t stride, const std::vector<RECT>& rects);
  bool HasBacking();

 protected:
  struct Backing {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::vector<RECT> dirty;  // not uploaded yet
    bool resized = false;
  };
  // Takes the copy's pending changes under its lock (the presenter uploads them).
  template <class Use>
  void WithBacking(Use use) {
    std::lock_guard<std::mutex> guard(backingLock_);
    use(backing_);
  }

 private:
  std::mutex backingLock_;
  Backing backing_;
};

// The in-memory presenter: no GL; presents are counted.
class MemoryPresenter : public WindowPresenter {
 public:
  bool MakeCurrent() override { return false; }
  void ReleaseCurrent() override {}
  uint32_t KeptFrame(HWND, int32_t, int32_t) override { return 0; }
  void KeepPanel(HWND) override {}
  void ForgetPanel(HWND) override {}
  void SetPanelFill(HWND, uint32_t) override {}
  bool Present() override;
  void Expose() override;
  void RetryPending() override;
  int32_t PresentCount() override { return presents_; }

 private:
  std::atomic<int32_t> presents_{0};
  std::atomic<bool> pending_{false};
};

// The presenter of the top-level window that holds window (itself or an ancestor), made by the
// current window backend on first use; null when the backend has none for it. Application
// thread for the first call of a window.
std::shared_ptr<WindowPresenter> PresenterOf(HWND window);

// The top-level window of a window (itself when it has no parent).
HWND TopLevelOf(HWND window);

}  // namespace win
