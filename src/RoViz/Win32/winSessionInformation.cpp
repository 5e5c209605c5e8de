/*
 * Tracks whether the session is locked by registering the application's window for session-change
 * messages through WtsApi32 entries looked up at run time. IsSessionLocked builds the single
 * manager under a mutex on its first call. The constructor hooks WM_WTSSESSION_CHANGE and the
 * loop-end event, and the hook sets or clears the atomic flag. Unregister undoes both at loop end
 * or on disposal, and DoneSessionInformation frees the manager once the start-up count reaches
 * zero.
 */
#include "RoViz/Win32/winSessionInformation.h"

#include <mutex>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr win::WPARAM kSessionLock = 7;
constexpr win::WPARAM kSessionUnlock = 8;
constexpr win::DWORD kThisSessionOnly = 0;

using TRegister = win::BOOL (*)(win::HWND window, win::DWORD flags);
using TUnregister = win::BOOL (*)(win::HWND window);

std::mutex gLock;
TSessionManager* gManager = nullptr;

}  // namespace

TSessionManager::TSessionManager() {
  library_ = win::LoadLibraryW(u"WtsApi32");
  if (!library_) return;
  auto registerEntry =
      reinterpret_cast<TRegister>(win::GetProcAddress(library_, "WTSRegisterSessionNotification"));
  if (!registerEntry) return;
  TOxApplication* app = OxApplication();
  if (!app) {
    win::FreeLibrary(std::exchange(library_, nullptr));
    AssertionFailed("WinApllication not Initializaed", __FILE__, __LINE__);
  }
  // Hooks are added only after registration succeeds, so a failed registration leaves registered_
  // false and Unregister does nothing.
  if (!registerEntry(app->Handle(), kThisSessionOnly)) return;
  app->HookMessages({win::WM_WTSSESSION_CHANGE},
                    TMsgHookHandler::Of<&TSessionManager::SessionChange>(this));
  app->Add(0, TEventHandler::Of<&TSessionManager::LoopEnded>(this));
  registered_ = true;
}

void TSessionManager::Dispose() {
  Unregister();
  if (library_) win::FreeLibrary(library_);
  library_ = nullptr;
  Parent::Dispose();
}

void TSessionManager::SessionChange(win::HWND, TMsgRecord& message, bool&) {
  if (message.WParam == kSessionLock) locked_ = true;
  if (message.WParam == kSessionUnlock) locked_ = false;
}

void TSessionManager::LoopEnded(TRefObject*, uint32_t, intptr_t) { Unregister(); }

void TSessionManager::Unregister() {
  // Cleared first, so the call from LoopEnded and the later one from Dispose unhook only once.
  if (!registered_) return;
  registered_ = false;
  TOxApplication* app = OxApplication();
  if (!app) return;
  if (auto entry = reinterpret_cast<TUnregister>(
          win::GetProcAddress(library_, "WTSUnRegisterSessionNotification")))
    entry(app->Handle());
  app->UnhookMessages({win::WM_WTSSESSION_CHANGE},
                      TMsgHookHandler::Of<&TSessionManager::SessionChange>(this));
  app->Remove(0, TEventHandler::Of<&TSessionManager::LoopEnded>(this));
}

bool IsSessionLocked() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gManager) {
    gManager = new TSessionManager();
    gManager->AfterConstruction();
  }
  return gManager->Locked();
}

namespace {
int32_t gSessionInit = 0;
}  // namespace

void InitSessionInformation() { ++gSessionInit; }

void DoneSessionInformation() {
  // With a count of 2, the first call drops it to 1 and returns, and the second drops it to 0 and
  // frees. A count of 0 skips the decrement and frees at once.
  if (gSessionInit > 0 && --gSessionInit != 0) return;
  TSessionManager* manager;
  {
    std::lock_guard<std::mutex> guard(gLock);
    manager = std::exchange(gManager, nullptr);
  }
  if (manager) manager->Free();
}
