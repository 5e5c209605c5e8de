// The SDL2 window backend: top-level windows of the layer on a real display (or SDL's offscreen
// driver), input from SDL turned into the layer's input, cursors, monitors and message boxes.
//
// - A top-level window gets its display window on its first show, or when the GL layer asks for
//   it with DisplayWindow. Every display window is created GL-capable and lives until the layer
//   destroys the window: it is never recreated, so a device on it survives every change of
//   text, styles, bounds, state and visibility. Child windows are regions of their top-level
//   window and never get a display window. On X11 the presenter draws into a fixed surface
//   inside the display window (x11_surface.h), which a resize never resizes; its events are the
//   display window's. The layer paints nothing itself; whatever appears in
//   a window is drawn with GL by its owner.
// - Keys arrive as WM_KEYDOWN/UP (or the system forms while Alt is down) with virtual-key codes
//   through the layer's InjectKey, so the in-process low-level keyboard hook sees them;
//   characters come from SDL's text input as WM_CHAR. Mouse, wheel (120 per notch), focus
//   (activation), moves, sizes, state changes and close requests (WM_CLOSE) follow. The display
//   tells of a resize only after it happened: the window then hears WM_SIZING and may correct
//   the size, which the display window takes over.
// - The display's monitors replace the layer's monitor configuration when the backend starts.
//
// Threads: the backend is made on the application thread, which also owns every top-level
// window; SDL's events are pumped there only. Message boxes may be shown from any thread, one
// at a time; they show their text's lines as lines and end when the program closes them
// (messagebox.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/user/backend.h"

struct SDL_Window;
union SDL_Event;

namespace win {

class SdlWindowBackend : public WindowBackend {
 public:
  // Starts SDL's video subsystem on the calling thread; null with the reason in error when it
  // cannot start (no display, no driver).
  static std::shared_ptr<SdlWindowBackend> Create(std::string* error);
  ~SdlWindowBackend() override;

  void WindowCreated(HWND window, const WindowView& view) override;
  void WindowDestroyed(HWND window) override;
  void WindowChanged(HWND window, const WindowView& view) override;
  void PumpEvents() override;
  DWORD MaxWaitMs() override;
  // Characters come from text input, never from key presses.
  char16_t TranslateKey(int32_t, bool) override { return 0; }
  int32_t MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                     UINT flags) override;
  void CursorChanged(uintptr_t shape) override;
  void CaptureChanged(HWND window) override;
  void WindowActivated(HWND window) override;

  // An SdlPresenter on the window's display window (made when needed). Application thread.
  std::shared_ptr<WindowPresenter> Presenter(HWND window) override;
  bool HasSystemClipboard() override { return true; }
  bool GetClipboardText(std::string& out) override;
  bool SetClipboardText(const std::string& text) override;

  // The GL-capable display window of a top-level window, made (hidden) when it has none yet;
  // null for a window the backend does not know. Application thread only.
  SDL_Window* DisplayWindow(HWND window);

  // Pointer input for end-to-end tests, travelling SDL's own road: kind 0 warps the pointer to
  // (x, y) in the window's display window (on X the system pointer moves with it) and pushes
  // the motion as an event of the window; kind 1 and 2 push a press and a release of the left button at (x, y)
  // as button events of the window. The next pump translates them like real input. False for
  // a window without a display window or another kind. Application thread only.
  bool InjectPointer(HWND window, int32_t kind, int32_t x, int32_t y);

  static constexpr DWORD kPumpIntervalMs = 10;
  // While the system resizes a window (a drag: within kDragMs of its last size change) the
  // application thread pumps more often: each step is shown scaled as soon as it is heard of.
  static constexpr DWORD kDragPumpIntervalMs = 2;
  static constexpr int64_t kDragMs = 1000;

 private:
  struct Entry {
    WindowView view;        // as the layer reported it last
    SDL_Window* display = nullptr;
    SDL_Window* surface = nullptr;  // the display window's fixed surface, made with its presenter
    WindowView applied{};   // what the display window shows
    bool sizable = false;   // as the window's hit test said when it was last in normal state
    bool appliedSizable = false;
  };

  SdlWindowBackend();
  void ApplyView(Entry& entry);
  // Asks the window's hit test (outside the lock: it calls the window's procedure).
  void UpdateSizable(HWND window, const WindowView& view);
  SDL_Window* MakeDisplay(HWND window, Entry& entry);
  void Translate(const SDL_Event& event);
  void Resized(HWND window, int32_t width, int32_t height);
  HWND WindowOfId(uint32_t id);
  void LoadMonitors();

  std::mutex lock_;  // guards windows_ (message boxes look owners up from any thread)
  std::map<HWND, Entry> windows_;
  std::map<HWND, std::shared_ptr<WindowPresenter>> presenters_;  // application thread only
  DWORD thread_;
  std::atomic<int64_t> lastResize_{INT64_MIN / 2};  // steady clock, ms: the last size change heard
  void* cursors_[16] = {};
  void* bitmapCursor_ = nullptr;  // the SDL cursor of the last bitmap cursor shown
};

// The virtual-key code of an SDL key (0 for a key without one). modifiers is the event's SDL
// modifier state: while it lacks NumLock, the keypad's digits and period are the cursor and
// editing keys (arrows, Home, End, Page Up/Down, Insert, Delete, Clear), as their labels say.
int32_t VirtualKeyOfSdlKey(int32_t keycode, int32_t scancode, uint32_t modifiers);

}  // namespace win
