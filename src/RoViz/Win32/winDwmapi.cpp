/*
 * Asks the desktop composition library whether composition is on. The library and its entry are
 * resolved lazily, once, under gLock, and the entry pointer is copied out so the call itself runs
 * outside the lock. DoneDwmapi frees the library and resets the state so that the next call loads
 * it again.
 */
#include "RoViz/Win32/winDwmapi.h"

#include <mutex>

#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/modules.h"

namespace {

using TIsCompositionEnabled = win::HRESULT (*)(win::BOOL* enabled);

std::mutex gLock;
bool gLoaded = false;
win::HMODULE gLibrary = nullptr;
TIsCompositionEnabled gEntry = nullptr;

}  // namespace

win::HRESULT DwmIsCompositionEnabled(win::BOOL& enabled) {
  TIsCompositionEnabled entry;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gLoaded) {
      // The flag is set before loading, so a failed load is not tried again until DoneDwmapi
      // resets it.
      gLoaded = true;
      gLibrary = win::LoadLibraryW(u"DWMAPI.DLL");
      if (gLibrary)
        gEntry = reinterpret_cast<TIsCompositionEnabled>(
            win::GetProcAddress(gLibrary, "DwmIsCompositionEnabled"));
    }
    entry = gEntry;
  }
  if (!entry) return static_cast<win::HRESULT>(E_NOTIMPL);
  return entry(&enabled);
}

void DoneDwmapi() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gLibrary) win::FreeLibrary(gLibrary);
  gLibrary = nullptr;
  gEntry = nullptr;
  gLoaded = false;
}
