/*
 * Keeps a process-wide list of resource blocks, guarded by one mutex, and answers the Windows
 * resource calls from it. RegisterResource appends an entry. FindResourceW hands out the address
 * of a matching entry as the HRSRC, and LoadResource passes that address through unchanged.
 * SizeofResource and LockResource read the size and data back from it. The data pointers are
 * stored, not owned, and handles found before a ClearResources must not be used after it.
 */
#include "platform/kernel/resources.h"

#include <deque>
#include <mutex>

namespace win {

namespace {

struct Resource {
  std::u16string type;
  std::u16string name;
  const void* data;
  size_t size;
};

std::mutex gLock;
// A deque keeps the addresses of entries (the HRSRC values) stable while others are added.
std::deque<Resource> gResources;

// Names are equal only at equal length; only a to z are folded, so non-ASCII letters must match
// exactly.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void RegisterResource(const std::u16string& type, const std::u16string& name, const void* data,
                      size_t size) {
  std::lock_guard<std::mutex> guard(gLock);
  gResources.push_back({type, name, data, size});
}

void ClearResources() {
  std::lock_guard<std::mutex> guard(gLock);
  gResources.clear();
}

HRSRC FindResourceW(HMODULE module, const std::u16string& name, const std::u16string& type) {
  // Only the main module, named by null or by its own handle, has resources.
  if (module != nullptr && module != GetModuleHandleW(nullptr)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gLock);
  // The latest registration of a name wins.
  for (auto it = gResources.rbegin(); it != gResources.rend(); ++it)
    if (SameName(it->type, type) && SameName(it->name, name)) return &*it;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(static_cast<const Resource*>(resource)->size) : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource; }

const void* LockResource(HGLOBAL data) {
  return data ? static_cast<const Resource*>(data)->data : nullptr;
}

}  // namespace win
