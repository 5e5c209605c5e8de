// The in-memory window backend: no display. It records what the layer asked it to show
// (one line per window operation, every message box, the cursor shape and capture) so that tests read it, answers message
// boxes from a script, and translates keys with a plain US layout (letters, digits, space,
// Enter, Tab, Backspace, Escape). Input is injected with the layer's Inject* calls.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/backend.h"
#include "platform/user/presenter.h"

namespace win {

struct ShownMessageBox {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT flags;
};

class MemoryWindowBackend : public WindowBackend {
 public:
  void WindowCreated(HWND window, const WindowView& view) override;
  void WindowDestroyed(HWND window) override;
  void WindowChanged(HWND window, const WindowView& view) override;
  void PumpEvents() override {}
  DWORD MaxWaitMs() override { return INFINITE; }
  char16_t TranslateKey(int32_t virtualKey, bool shift) override;
  int32_t MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                     UINT flags) override;
  void CursorChanged(uintptr_t shape) override;
  void CaptureChanged(HWND window) override;
  void WindowActivated(HWND window) override;
  // A MemoryPresenter per top-level window: it counts presents.
  std::shared_ptr<WindowPresenter> Presenter(HWND window) override;

  // The answers the next boxes give, in order; IDOK once the script is used up.
  void ScriptAnswers(std::vector<int32_t> answers);
  std::vector<ShownMessageBox> Boxes();
  uintptr_t CursorShape();
  HWND CaptureWindow();
  // "create", "change", "destroy" or "activate", each with the window's state at that moment.
  struct Record {
    std::string operation;
    HWND window;
    WindowView view;
  };
  std::vector<Record> Records();

 private:
  std::mutex lock_;
  std::deque<int32_t> answers_;
  std::vector<ShownMessageBox> boxes_;
  std::vector<Record> records_;
  uintptr_t cursorShape_ = IDC_ARROW;
  HWND capture_ = nullptr;
  std::map<HWND, std::shared_ptr<WindowPresenter>> presenters_;
};

}  // namespace win
