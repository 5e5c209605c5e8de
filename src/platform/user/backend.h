// The seam between the window layer and what shows its windows.
//
// The layer keeps all window state and all messaging itself; a backend mirrors top-level
// windows on a real display, feeds input back through the layer's Inject* calls, translates
// key presses into characters and shows message boxes. The in-memory backend (the default)
// records what it was asked to show; an SDL2 backend fills the same table.
//
// Contract: the layer calls the window functions on the thread that owns the window, after
// its own state changed and outside its lock, so a backend may call back into the layer.
// PumpEvents is called by GetMessageW and PeekMessageW on every thread before they look at the
// queue; a blocking GetMessageW waits at most MaxWaitMs between two pumps.
//
// Every top-level window is reported, shown or not; a backend that puts windows on a display
// should do so on the first show (the application's hidden window is never shown).
#pragma once

#include <memory>
#include <string>

#include "platform/user/window.h"

namespace win {

class WindowPresenter;

// What a backend sees of a top-level window.
struct WindowView {
  std::u16string text;
  DWORD style;
  DWORD exStyle;
  RECT rect;  // screen coordinates
  bool visible;
  bool minimized;
  bool maximized;
  uint8_t opacity = 255;  // SetLayeredWindowAttributes with LWA_ALPHA
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void WindowCreated(HWND window, const WindowView& view) = 0;
  virtual void WindowDestroyed(HWND window) = 0;
  // Text, styles, bounds, visibility or state changed.
  virtual void WindowChanged(HWND window, const WindowView& view) = 0;
  virtual void PumpEvents() = 0;
  virtual DWORD MaxWaitMs() = 0;
  // The character a key press gives (0 for none), for TranslateMessage.
  virtual char16_t TranslateKey(int32_t virtualKey, bool shift) = 0;
  virtual int32_t MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                             UINT flags) = 0;
  // The cursor to show over the program's windows: an IDC_* shape, 0 for none.
  virtual void CursorChanged(uintptr_t shape) = 0;
  // The window that holds the mouse capture now (null: none).
  virtual void CaptureChanged(HWND window) = 0;
  // The program activated a top-level window: bring it to the front with the input focus.
  virtual void WindowActivated(HWND window) = 0;
  // The presenter of a top-level window (presenter.h), made on first use on the application
  // thread and kept until the window is destroyed; null when the backend has none.
  virtual std::shared_ptr<WindowPresenter> Presenter(HWND) { return nullptr; }
  // The system clipboard's text (UTF-8): false when the backend has no system clipboard, which
  // keeps the clipboard in the process.
  virtual bool HasSystemClipboard() { return false; }
  virtual bool GetClipboardText(std::string& /*out*/) { return false; }
  virtual bool SetClipboardText(const std::string& /*text*/) { return false; }
};

// Installs the backend (null restores the in-memory default). Set before windows exist.
void SetWindowBackend(std::shared_ptr<WindowBackend> backend);
std::shared_ptr<WindowBackend> CurrentWindowBackend();

// Routes the kernel's message boxes (win::MessageBoxA/W) to the current backend. Start-up
// calls it once the backend is chosen; tests call it to read the boxes that were shown.
void UseBackendMessageBoxes();

}  // namespace win
