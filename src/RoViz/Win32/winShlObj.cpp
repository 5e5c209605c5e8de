/*
 * Looks up SHCreateItemFromParsingName in shell32.dll on the first call, under a mutex, and
 * forwards each call to it. Without the library or the entry, it clears the out pointer and
 * returns E_NOTIMPL. DoneShlObj frees the library and resets the flag, so a later call loads it
 * again.
 */
#include "RoViz/Win32/winShlObj.h"

#include <mutex>

#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/modules.h"

namespace {

using TCreateItem = win::HRESULT (*)(const char16_t* path, void* bindContext,
                                     const win::GUID* interfaceId, void** item);

std::mutex gLock;
bool gLoaded = false;
win::HMODULE gLibrary = nullptr;
TCreateItem gEntry = nullptr;

}  // namespace

win::HRESULT SHCreateItemFromParsingName(const std::u16string& path, void* bindContext,
                                         const win::GUID& interfaceId, void** item) {
  TCreateItem entry;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gLoaded) {
      gLoaded = true;
      gLibrary = win::LoadLibraryW(u"shell32.dll");
      if (gLibrary)
        gEntry = reinterpret_cast<TCreateItem>(
            win::GetProcAddress(gLibrary, "SHCreateItemFromParsingName"));
    }
    // Copied under the lock and called outside it, so the shell call never holds the mutex.
    entry = gEntry;
  }
  if (!entry) {
    if (item) *item = nullptr;
    return static_cast<win::HRESULT>(E_NOTIMPL);
  }
  return entry(path.c_str(), bindContext, &interfaceId, item);
}

void DoneShlObj() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gLibrary) win::FreeLibrary(gLibrary);
  gLibrary = nullptr;
  gEntry = nullptr;
  gLoaded = false;
}
