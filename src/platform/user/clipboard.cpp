/*
 * Keeps one process-wide clipboard as a map from format to global memory block, guarded by gLock.
 * OpenClipboard and CloseClipboard only track the open flag and the opener, while EmptyClipboard,
 * SetClipboardData and GetClipboardData require it open. When the window backend has a system
 * clipboard, setting Unicode text pushes it out as UTF-8. Each query first pulls the system text
 * in through SyncFromSystem, which compares it with the last known text before replacing the map.
 */
#include "platform/user/clipboard.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/textconv.h"
#include "platform/user/backend.h"

namespace win {

namespace {
std::mutex gLock;
bool gOpen = false;
HWND gOpener = nullptr;
// Starts at 1 and rises with each empty, each set and each takeover of system text.
DWORD gSequence = 1;
std::map<UINT, HGLOBAL> gFormats;
// The system text the layer last set or took over (backends with a system clipboard).
std::string gSystemText;
// False until a text was set or taken over, so the first query takes the system text over; also
// false when the backend refused the last set.
bool gSystemTextKnown = false;

std::shared_ptr<WindowBackend> SystemClipboard() {
  std::shared_ptr<WindowBackend> backend = CurrentWindowBackend();
  return backend && backend->HasSystemClipboard() ? backend : nullptr;
}

std::u16string BlockText(HGLOBAL block) {
  const auto* chars = static_cast<const char16_t*>(GlobalLock(block));
  // The scan stops at the first zero unit or at the block's end, so text without a terminator
  // stays bounded.
  const size_t limit = GlobalSize(block) / 2;
  size_t length = 0;
  while (length < limit && chars[length] != 0) ++length;
  std::u16string text(chars, length);
  GlobalUnlock(block);
  return text;
}

// Takes the system text over when it is not the one the layer last set: the text block is
// replaced, the pictures kept in the process are dropped and the sequence number rises.
void SyncFromSystem() {
  std::shared_ptr<WindowBackend> backend = SystemClipboard();
  std::string text;
  if (!backend || !backend->GetClipboardText(text)) return;
  // Equal text means the system clipboard did not change, so formats held in the process, pictures
  // among them, survive.
  if (gSystemTextKnown && text == gSystemText) return;
  gSystemText = text;
  gSystemTextKnown = true;
  for (auto& [format, block] : gFormats) GlobalFree(block);
  gFormats.clear();
  // An empty system text leaves no text format at all, though the map is still cleared and the
  // sequence rises.
  if (!text.empty()) {
    const std::u16string wide = Utf8ToUtf16(text);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * 2)) {
      auto* chars = static_cast<char16_t*>(GlobalLock(block));
      std::copy(wide.begin(), wide.end(), chars);
      chars[wide.size()] = 0;
      GlobalUnlock(block);
      gFormats[CF_UNICODETEXT] = block;
    }
  }
  ++gSequence;
}

void FreeAll() {
  for (auto& [format, block] : gFormats) GlobalFree(block);
  gFormats.clear();
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
  std::lock_guard<std::mutex> guard(gLock);
  // Opening again with the same owner succeeds and keeps it open.
  if (gOpen && gOpener != owner) return 0;
  gOpen = true;
  gOpener = owner;
  return 1;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOpen) return 0;
  gOpen = false;
  gOpener = nullptr;
  return 1;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOpen) return 0;
  FreeAll();
  ++gSequence;
  return 1;
}

HANDLE SetClipboardData(UINT format, HANDLE block) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOpen || !block) return nullptr;
  auto found = gFormats.find(format);
  // Setting the same block again does not free it; a different block for a held format frees the
  // old one.
  if (found != gFormats.end() && found->second != block) GlobalFree(found->second);
  gFormats[format] = block;
  ++gSequence;
  if (format == CF_UNICODETEXT) {
    if (std::shared_ptr<WindowBackend> backend = SystemClipboard()) {
      gSystemText = Utf16ToUtf8(BlockText(block));
      // The text is known only when the backend accepted it; otherwise the next query takes the
      // system's text over.
      gSystemTextKnown = backend->SetClipboardText(gSystemText);
    }
  }
  return block;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOpen) return nullptr;
  SyncFromSystem();
  auto found = gFormats.find(format);
  return found == gFormats.end() ? nullptr : found->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> guard(gLock);
  SyncFromSystem();
  return gFormats.count(format) != 0;
}

DWORD GetClipboardSequenceNumber() {
  std::lock_guard<std::mutex> guard(gLock);
  SyncFromSystem();
  return gSequence;
}

void ResetClipboard() {
  std::lock_guard<std::mutex> guard(gLock);
  FreeAll();
  gOpen = false;
  gOpener = nullptr;
  gSystemText.clear();
  gSystemTextKnown = false;
}

}  // namespace win
