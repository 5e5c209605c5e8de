// The SDL presenter: a GL 3.3 core context on a top-level window's display window (or on its
// fixed surface, x11_surface.h, where it has one), the kept frames of its panels as textures,
// and the swaps. Made by the SDL backend on the application
// thread; used by any thread that holds the graphics lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/presenter.h"

struct SDL_Window;

namespace win {

class SdlPresenter : public WindowPresenter {
 public:
  // Null (with the reason in error) when no context can be made. The context draws into
  // surface, a fixed surface at the display window's top-left of which the display window shows
  // as much as its size; without one (null), into the display window itself.
  static std::shared_ptr<SdlPresenter> Create(HWND window, SDL_Window* display, std::string* error,
                                              SDL_Window* surface = nullptr);
  ~SdlPresenter() override;

  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  uint32_t KeptFrame(HWND panel, int32_t width, int32_t height) override;
  void KeepPanel(HWND panel) override;
  void ForgetPanel(HWND panel) override;
  void SetPanelFill(HWND panel, uint32_t rgb) override;
  bool Present() override;
  void Expose() override;
  void ShowResized() override;
  void LayoutChanging(bool changing) override;
  void RetryPending() override;
  int32_t PresentCount() override { return presents_; }

  // Draws the panels as Present does, without swapping, and reads the display window's pixels
  // of rect (window coordinates) as B, G, R, A rows from the top; for tests. Graphics lock held.
  bool ReadWindow(const RECT& rect, uint8_t* pixels);

 private:
  struct Frame {
    uint32_t texture = 0;
    int32_t width = 0, height = 0;
    uint32_t fill = 0;    // 0x00RRGGBB
    int32_t chains = 0;   // the swap chains presenting into the panel
  };
  SdlPresenter(HWND window, SDL_Window* display, SDL_Window* surface, void* context);
  // Draws for the display window's size as SDL has it, or for shownWidth x shownHeight (the
  // server's, of a fixed surface).
  void DrawPanels(int32_t shownWidth = 0, int32_t shownHeight = 0);
  bool EnsureProgram();
  // Of a fixed surface: shows the last picture scaled into the display window's size at once,
  // in the X server, where the window was resized since; after a swap under way when waitForSwap
  // (else not at all then). Application thread.
  void ScaleShown(bool waitForSwap);
  // Has the server scale the picture in the fixed surface's top-left (fromWidth x fromHeight,
  // its bars in fill) into width x height; it is shown and kept then. shownLock_ held.
  bool ScaleAndKeep(int32_t fromWidth, int32_t fromHeight, uint32_t fill, int32_t width, int32_t height);

  HWND window_;
  SDL_Window* display_;
  SDL_Window* surface_;  // what the context draws into: display_ or its fixed surface
  // Of a fixed surface: the shown size and fill the parts beyond the shown area were last
  // cleared for (they show where a resize uncovers them before the layout follows), and the
  // colour the X server shows in parts uncovered before any present.
  int32_t clearedWidth_ = -1, clearedHeight_ = -1;
  uint32_t clearedFill_ = 0, background_ = 0xFFFFFFFF;
  void* context_;
  unsigned long creator_;  // the application thread's SDL id
  std::map<HWND, Frame> frames_;
  std::vector<uint32_t> dropped_;  // kept frames of forgotten panels, deleted at the next draw
  // Uploads the backing image's pending changes; its texture, 0 without one.
  uint32_t UploadBacking();
  uint32_t program_ = 0, vertexArray_ = 0;
  uint32_t backingTexture_ = 0;
  int32_t backingWidth_ = 0, backingHeight_ = 0;
  std::atomic<int32_t> presents_{0};
  std::atomic<bool> pending_{false};
  // What the fixed surface's top-left shows: the size the last present drew for (DrawPanels,
  // kept for the swap) and its fill, or what ScaleShown made of it since; 0 x 0 unknown (cut
  // by a smaller window, unmapped). Not known while a swap is under way (swapping_).
  int32_t drawnWidth_ = 0, drawnHeight_ = 0;  // graphics lock
  uint32_t drawnFill_ = 0;                     // graphics lock
  std::mutex shownLock_;
  std::condition_variable swapEnded_;
  bool swapping_ = false;                      // shownLock_
  int32_t shownWidth_ = 0, shownHeight_ = 0;   // shownLock_
  uint32_t shownFill_ = 0;                     // shownLock_
  // The picture the server's copy holds whole (x11_surface.h): the last frame swapped in a drag
  // (within kKeepPictureFrames presents of a resize), or the picture a resize scaled; 0 x 0 none.
  int32_t keptWidth_ = 0, keptHeight_ = 0;     // shownLock_
  uint32_t keptFill_ = 0;                      // shownLock_
  static constexpr int32_t kKeepPictureFrames = 60;
  int32_t presentsToKeep_ = 0;                 // shownLock_
  // Odd while the window layer follows a new size (LayoutChanging). The last layout read whole
  // outside such a change: the window's rectangle and its panels' (graphics lock).
  std::atomic<uint32_t> layoutChanges_{0};
  bool layoutKept_ = false;
  RECT keptTop_{};
  std::map<HWND, RECT> keptRegions_;
};

}  // namespace win
