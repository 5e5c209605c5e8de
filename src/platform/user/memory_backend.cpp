/*
 * Implements the in-memory window backend, which records window events, activations and message
 * boxes under one mutex for tests. It also holds the process-wide choice of the current backend.
 * CurrentWindowBackend creates a MemoryWindowBackend on the first query when none was installed.
 * The accessors return copies of the recorded vectors, taken under the lock.
 */
#include "platform/user/memory_backend.h"

#include <utility>

#include "platform/kernel/textconv.h"

namespace win {

void MemoryWindowBackend::WindowCreated(HWND window, const WindowView& view) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back({"create", window, view});
}

void MemoryWindowBackend::WindowDestroyed(HWND window) {
  std::lock_guard<std::mutex> guard(lock_);
  // Destroying drops the window's presenter, so a later Presenter call for the same handle makes a
  // fresh one.
  records_.push_back({"destroy", window, WindowView{}});
  presenters_.erase(window);
}

std::shared_ptr<WindowPresenter> MemoryWindowBackend::Presenter(HWND window) {
  std::lock_guard<std::mutex> guard(lock_);
  // The map entry is created on the first lookup and filled once; later calls return the same
  // presenter.
  std::shared_ptr<WindowPresenter>& presenter = presenters_[window];
  if (!presenter) presenter = std::make_shared<MemoryPresenter>();
  return presenter;
}

void MemoryWindowBackend::WindowChanged(HWND window, const WindowView& view) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back({"change", window, view});
}

char16_t MemoryWindowBackend::TranslateKey(int32_t virtualKey, bool shift) {
  // Indexed by digit: with shift, '2' gives '@' and '0' gives ')'.
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  // Letters come back upper case with shift and lower case without; caps lock plays no part.
  if (virtualKey >= 'A' && virtualKey <= 'Z')
    return static_cast<char16_t>(shift ? virtualKey : virtualKey + ('a' - 'A'));
  if (virtualKey >= '0' && virtualKey <= '9')
    return static_cast<char16_t>(shift ? kShiftedDigits[virtualKey - '0'] : virtualKey);
  switch (virtualKey) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_TAB: return u'\t';
    case VK_BACK: return u'\b';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

int32_t MemoryWindowBackend::MessageBox(HWND owner, const std::u16string& text,
                                        const std::u16string& caption, UINT flags) {
  std::lock_guard<std::mutex> guard(lock_);
  boxes_.push_back({owner, text, caption, flags});
  // Scripted answers are used in order, one per box; once they run out every box answers IDOK.
  if (answers_.empty()) return IDOK;
  int32_t answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void MemoryWindowBackend::ScriptAnswers(std::vector<int32_t> answers) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces any answers still queued.
  answers_.assign(answers.begin(), answers.end());
}

void MemoryWindowBackend::CursorChanged(uintptr_t shape) {
  std::lock_guard<std::mutex> guard(lock_);
  cursorShape_ = shape;
}

void MemoryWindowBackend::CaptureChanged(HWND window) {
  std::lock_guard<std::mutex> guard(lock_);
  capture_ = window;
}

void MemoryWindowBackend::WindowActivated(HWND window) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back({"activate", window, WindowView{}});
}

uintptr_t MemoryWindowBackend::CursorShape() {
  std::lock_guard<std::mutex> guard(lock_);
  return cursorShape_;
}

HWND MemoryWindowBackend::CaptureWindow() {
  std::lock_guard<std::mutex> guard(lock_);
  return capture_;
}

std::vector<ShownMessageBox> MemoryWindowBackend::Boxes() {
  std::lock_guard<std::mutex> guard(lock_);
  return boxes_;
}

std::vector<MemoryWindowBackend::Record> MemoryWindowBackend::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

// ---- backend selection ----------------------------------------------------------------------

namespace {
std::mutex gBackendLock;
std::shared_ptr<WindowBackend> gBackend;
}  // namespace

void SetWindowBackend(std::shared_ptr<WindowBackend> backend) {
  std::shared_ptr<WindowBackend> previous;
  {
    std::lock_guard<std::mutex> guard(gBackendLock);
    // The swap happens under the lock; the old backend lives on in previous until the lock is
    // released.
    previous = std::exchange(gBackend, std::move(backend));
  }
  // The previous backend goes here, outside the selection lock: its windows' presenters take
  // the graphics lock as they go, and a device made under that lock asks for the current
  // backend (CreateWindowExW).
  previous.reset();
}

std::shared_ptr<WindowBackend> CurrentWindowBackend() {
  std::lock_guard<std::mutex> guard(gBackendLock);
  // Created under the selection lock, so concurrent first calls share one default backend.
  if (!gBackend) gBackend = std::make_shared<MemoryWindowBackend>();
  return gBackend;
}

void UseBackendMessageBoxes() {
  // Each call looks the backend up again, so boxes follow a later SetWindowBackend; the owner is
  // always null and both texts are converted from UTF-8.
  SetMessageBoxHook([](const std::string& text, const std::string& caption, UINT flags) {
    return CurrentWindowBackend()->MessageBox(nullptr, Utf8ToUtf16(text), Utf8ToUtf16(caption), flags);
  });
}

}  // namespace win
