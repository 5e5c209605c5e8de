/*
 * Tests session lock tracking, the composition status and shell item creation on an in-memory
 * window layer with a running application object. Session notifications go through system entries
 * that the tests swap for fakes by library and function name; the fakes record the window handle
 * they get, and TearDown clears these entries so later suites never reach them.
 */
#include "RoViz/Win32/winSessionInformation.h"

#include <gtest/gtest.h>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/winDwmapi.h"
#include "RoViz/Win32/winShlObj.h"
#include "platform/user/composition.h"
#include "platform/user/memory_backend.h"

namespace {

// Handles passed to the fake register and unregister entries; both fakes report success.
win::HWND gRegistered = nullptr;
win::HWND gUnregistered = nullptr;

win::BOOL FakeRegister(win::HWND window, win::DWORD) {
  gRegistered = window;
  return 1;
}
win::BOOL FakeUnregister(win::HWND window) {
  gUnregistered = window;
  return 1;
}

class SystemServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other suites (the 3D device asks whether the session is locked) may have made the
    // session manager already, before these tests' fake entries existed.
    DoneSessionInformation();
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    // The application is created, cast to TOxApplication and initialized; its window handle is the
    // one session registration receives.
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
  }
  void TearDown() override {
    DoneSessionInformation();
    win::RegisterSystemEntry(u"wtsapi32.dll", "WTSRegisterSessionNotification", nullptr);
    win::RegisterSystemEntry(u"wtsapi32.dll", "WTSUnRegisterSessionNotification", nullptr);
    // Shutdown is skipped for an application that already reports itself finalized.
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }
  TRef<TOxApplication> app;
};

TEST_F(SystemServicesTest, WithoutSessionNotificationsTheSessionIsNeverLocked) {
  EXPECT_FALSE(IsSessionLocked());
  // No fake entries are installed here, and a change message with wParam 7 still leaves the
  // session unlocked.
  win::SendMessageW(app->Handle(), win::WM_WTSSESSION_CHANGE, 7, 0);
  EXPECT_FALSE(IsSessionLocked());
}

TEST_F(SystemServicesTest, NotificationsLockAndUnlockUntilTheLoopEnds) {
  win::RegisterSystemEntry(u"wtsapi32.dll", "WTSRegisterSessionNotification",
                           reinterpret_cast<win::FARPROC>(&FakeRegister));
  win::RegisterSystemEntry(u"wtsapi32.dll", "WTSUnRegisterSessionNotification",
                           reinterpret_cast<win::FARPROC>(&FakeUnregister));
  EXPECT_FALSE(IsSessionLocked());
  // After the first query the application window has been registered through the fake.
  EXPECT_EQ(gRegistered, app->Handle());
  // wParam 7 locks and 8 unlocks, as the following checks show.
  win::SendMessageW(app->Handle(), win::WM_WTSSESSION_CHANGE, 7, 0);
  EXPECT_TRUE(IsSessionLocked());
  win::SendMessageW(app->Handle(), win::WM_WTSSESSION_CHANGE, 8, 0);
  EXPECT_FALSE(IsSessionLocked());
  app->Terminate();
  app->Run();  // the loop-ended event undoes the registration
  EXPECT_EQ(gUnregistered, gRegistered);
}

TEST_F(SystemServicesTest, CompositionIsOnAndShellItemsAreNotOffered) {
  win::BOOL enabled = 0;
  EXPECT_EQ(DwmIsCompositionEnabled(enabled), win::S_OK);
  EXPECT_EQ(enabled, 1);
  void* item = &enabled;
  EXPECT_EQ(static_cast<uint32_t>(SHCreateItemFromParsingName(u"/tmp", nullptr, win::GUID{}, &item)),
            E_NOTIMPL);
  EXPECT_EQ(item, nullptr);
  // A system without the entry: callers get "not implemented" and take composition as off.
  DoneDwmapi();
  // DoneDwmapi comes first so that the next call resolves the entry again and finds the null one.
  win::RegisterSystemEntry(u"dwmapi.dll", "DwmIsCompositionEnabled", nullptr);
  EXPECT_EQ(static_cast<uint32_t>(DwmIsCompositionEnabled(enabled)), E_NOTIMPL);
  DoneDwmapi();
  // The real entry is put back so later tests find composition on.
  win::RegisterSystemEntry(u"dwmapi.dll", "DwmIsCompositionEnabled",
                           reinterpret_cast<win::FARPROC>(&win::DwmIsCompositionEnabled));
}

}  // namespace
