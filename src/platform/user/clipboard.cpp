#include "platform/user/clipboard.h"

#include <map>
#include <mutex>

namespace win {

namespace {
std::mutex gLock;
bool gOpen = false;
HWND gOpener = nullptr;
DWORD gSequence = 1;
std::map<UINT, HGLOBAL> gFormats;

void FreeAll() {
  for (auto& [format, block] : gFormats) GlobalFree(block);
  gFormats.clear();
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
  std::lock_guard<std::mutex> guard(gLock);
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
  if (found != gFormats.end() && found->second != block) GlobalFree(found->second);
  gFormats[format] = block;
  ++gSequence;
  return block;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOpen) return nullptr;
  auto found = gFormats.find(format);
  return found == gFormats.end() ? nullptr : found->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> guard(gLock);
  return gFormats.count(format) != 0;
}

DWORD GetClipboardSequenceNumber() {
  std::lock_guard<std::mutex> guard(gLock);
  return gSequence;
}

void ResetClipboard() {
  std::lock_guard<std::mutex> guard(gLock);
  FreeAll();
  gOpen = false;
  gOpener = nullptr;
}

}  // namespace win
