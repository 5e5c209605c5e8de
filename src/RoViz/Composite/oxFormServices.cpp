#include "RoViz/Composite/oxFormServices.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxCaseFolding.h"
#include "platform/user/clipboard.h"

namespace {
TClipbrd* gClipboard = nullptr;
TMenuDesc* gEditMenu = nullptr;
}  // namespace

bool TClipboard::Open() {
  if (openCount_ == 0) {
    TOxApplication* application = OxApplication();
    win::HWND window = application ? application->Handle() : nullptr;
    if (!win::OpenClipboard(window)) return false;
    window_ = window;
    emptied_ = false;
  }
  ++openCount_;
  return true;
}

void TClipboard::Close() {
  if (openCount_ <= 0) return;
  if (--openCount_ == 0) {
    win::CloseClipboard();
    window_ = nullptr;
  }
}

void TClipboard::Clear() {
  if (!Open()) return;
  win::EmptyClipboard();
  emptied_ = true;
  Close();
}

bool TClipboard::GetText(std::u16string& out) {
  out.clear();
  if (!Open()) return false;
  win::HANDLE block = win::GetClipboardData(win::CF_UNICODETEXT);
  if (block) {
    const auto* chars = static_cast<const char16_t*>(win::GlobalLock(block));
    const size_t limit = win::GlobalSize(block) / 2;  // never read past the block
    size_t length = 0;
    while (length < limit && chars[length] != 0) ++length;
    out.assign(chars, length);
    win::GlobalUnlock(block);
  }
  Close();
  return block != nullptr;
}

bool TClipboard::SetText(const std::u16string& text) {
  if (!Open()) return false;
  bool ok = false;
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_SHARE, (text.size() + 1) * 2);
  if (block) {
    auto* chars = static_cast<char16_t*>(win::GlobalLock(block));
    std::copy(text.begin(), text.end(), chars);
    chars[text.size()] = 0;
    win::GlobalUnlock(block);
    win::EmptyClipboard();
    emptied_ = true;
    ok = win::SetClipboardData(win::CF_UNICODETEXT, block) != nullptr;
    if (!ok) win::GlobalFree(block);
  }
  Close();
  return ok;
}

bool TClipboard::ContainsText(const std::u16string& text, int32_t mode) {
  std::u16string held;
  if (!GetText(held)) return false;
  if (mode == 0) return held.compare(0, text.size(), text) == 0 && held.size() >= text.size();
  return SameText(held.substr(0, text.size()), text);
}

void TClipboard::GetChangeStamp(std::u16string& out) {
  const std::string digits = std::to_string(win::GetClipboardSequenceNumber());
  out.assign(digits.begin(), digits.end());
}

void TClipboard::Dispose() {
  while (openCount_ > 0) Close();
  if (gClipboard == this) gClipboard = nullptr;
  TClipbrd::Dispose();
}

TClipbrd* GlobalClipboard() { return gClipboard; }

void InitClipboard() {
  DoneClipboard();
  auto* clipboard = new TClipboard();
  clipboard->AfterConstruction();
  gClipboard = clipboard;
}

void DoneClipboard() {
  if (TClipbrd* clipboard = gClipboard) {
    gClipboard = nullptr;
    clipboard->_Release();
  }
}

// ---- menu descriptions ------------------------------------------------------------------------

TMenuDesc::TMenuDesc(const std::u16string& name) : TEvents(nullptr, 16), name_(name) {}

TMenuItemDesc& TMenuDesc::Grow() {
  if (items_.size() == items_.capacity()) {
    const size_t next = items_.empty() ? 16 : items_.capacity() * 2;
    KAV_ASSERT(next <= 0x3FFFFFFF, "TMenuDesc: too many items");
    items_.reserve(next);
  }
  items_.emplace_back();
  return items_.back();
}

TMenuDesc* TMenuDesc::AddCommandItem(const std::u16string& caption, int32_t commandId, bool enabled) {
  TMenuItemDesc& item = Grow();
  item.Caption = caption;
  item.CommandId = commandId;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddTextItem(const std::u16string& caption, const std::string& text, bool enabled) {
  TMenuItemDesc& item = Grow();
  item.Caption = caption;
  item.Text = text;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* EditContextMenu() { return gEditMenu; }

void InitFormServices() {
  DoneFormServices();
  gEditMenu = new TMenuDesc(u"EditContextMenu");
  gEditMenu->AfterConstruction();
  gEditMenu->AddCommandItem(u"Undo", 1, true)
      ->AddCommandItem(u"Redo", 2, true)
      ->AddTextItem(u"-", "", true)
      ->AddCommandItem(u"Cut", 3, true)
      ->AddCommandItem(u"Copy", 4, true)
      ->AddCommandItem(u"Paste", 5, true)
      ->AddCommandItem(u"Delete", 6, true)
      ->AddTextItem(u"-", "", true)
      ->AddCommandItem(u"Select All", 7, true);
}

void DoneFormServices() {
  if (gEditMenu) {
    gEditMenu->_Release();
    gEditMenu = nullptr;
  }
}
