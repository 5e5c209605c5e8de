#include "RoViz/Win32/oqSysServices.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/TempTestSupport.h"
#include "RoViz/oxTempManager.h"
#include "platform/kernel/textconv.h"
#include "platform/user/monitors.h"
#include "platform/user/screensaver.h"
#include "support/ChildProcess.h"

namespace {

class InstanceLock : public TempRootTest {
 protected:
  void TearDown() override {
    DoneInstanceMutex();
    TempRootTest::TearDown();
  }
};

int SecondProcessSeesAnotherInstance(const TempTree& tree) {
  return RunChildTest("TempFolderChild.DISABLED_Run", {{"KAV_TEMP_CHILD", "instance"}, {"TMP", tree.Posix("tmp")}});
}

class ScreenSaver : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneSysServices();
    win::ResetScreenSaverState();
  }
  void TearDown() override {
    DoneSysServices();
    win::ResetScreenSaverState();
    InitPlayerServices();
  }
};

}  // namespace

TEST_F(InstanceLock, IsSeenByASecondProcessAndLeavesNoFileBehind) {
  InitFileUtils();
  const std::string lockFile = RootFolder() + "/" + win::Utf16ToUtf8(InstanceMutexName(ProgramPath())) + ".instance";
  // No lock made: the wait on no mutex fails, which counts as another instance.
  EXPECT_TRUE(IsAnotherInstanceRunning());
  CreateInstanceMutex();
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_TRUE(tree_.Exists(lockFile));
  // A second process sees this one, and its try takes nothing away from the holder.
  EXPECT_EQ(SecondProcessSeesAnotherInstance(tree_), 1);
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_EQ(SecondProcessSeesAnotherInstance(tree_), 1);
  DoneInstanceMutex();
  EXPECT_FALSE(tree_.Exists(lockFile));
  // The second process now takes the lock and ends without letting go, as a crash does: its
  // file stays, free, and the next start takes it and removes it at its end.
  EXPECT_EQ(SecondProcessSeesAnotherInstance(tree_), 0);
  EXPECT_TRUE(tree_.Exists(lockFile));
  CreateInstanceMutex();
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_EQ(SecondProcessSeesAnotherInstance(tree_), 1);
  DoneInstanceMutex();
  EXPECT_FALSE(tree_.Exists(lockFile));
}

// Players of other paths that ended without letting go (killed, or crashed) leave their files;
// the next start of any player removes those, and leaves alone the locks still held and the files
// that are no instance locks.
TEST_F(InstanceLock, AStartRemovesTheLocksLeftByPlayersThatEndedWithoutLettingGo) {
  InitFileUtils();
  std::u16string root;
  ASSERT_TRUE(GetTempRoot(root));
  const std::string left = RootFolder() + "/Instance_ID12345other.instance";
  const std::string held = RootFolder() + "/Instance_ID67890running.instance";
  const std::string other = RootFolder() + "/notes.instance";
  tree_.MakeFile(left, "");
  tree_.MakeFile(other, "");
  const win::HANDLE running =
      FileAPI().CreateFile(root + u"Instance_ID67890running.instance", win::GENERIC_READ | win::GENERIC_WRITE, nullptr,
                           win::FILE_ATTRIBUTE_NORMAL, win::OPEN_ALWAYS, nullptr, 0);
  ASSERT_NE(running, win::INVALID_HANDLE_VALUE);
  CreateInstanceMutex();
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_FALSE(tree_.Exists(left)) << "a free lock of another path stayed";
  EXPECT_TRUE(tree_.Exists(held)) << "a held lock was removed";
  EXPECT_TRUE(tree_.Exists(other));
  EXPECT_TRUE(tree_.Exists(RootFolder() + "/" + win::Utf16ToUtf8(InstanceMutexName(ProgramPath())) + ".instance"));
  FileAPI().CloseHandle(running);
}

TEST(InstanceMutexName, HashesPathFolderAndFileName) {
  const std::u16string name = InstanceMutexName(u"C:\\Shows\\Player.exe");
  // ELF hashes of "C:\Shows\Player.exe", "C:\Shows" and "Player.exe", computed apart from the code.
  EXPECT_EQ(name, u"Instance_ID" u"106316101" u"1700499" u"264388197" u"Player.exe");
  // The same program in another folder is another instance.
  EXPECT_NE(InstanceMutexName(u"C:\\Other\\Player.exe"), name);
}

TEST_F(ScreenSaver, HooksDoNothingUntilTheServicesStart) {
  InitPlayerServices();
  TSystemServiceHooks& hooks = SystemServiceHooks();
  EXPECT_FALSE(hooks.MarkAsScreenSaver());
  EXPECT_FALSE(hooks.KeepDisplayOn());
  EXPECT_FALSE(hooks.RestoreDisplay());
  EXPECT_FALSE(hooks.IsAnotherInstanceRunning());
  EXPECT_FALSE(DisplayKeptOn());
  EXPECT_FALSE(win::CurrentScreenSaverState().inhibited);

  InitSysServices();
  EXPECT_TRUE(hooks.KeepDisplayOn());
  EXPECT_TRUE(DisplayKeptOn());
  EXPECT_TRUE(hooks.IsAnotherInstanceRunning());  // no instance lock made in this test
  DonePlayerServices();
  EXPECT_EQ(SystemServiceHooks().KeepDisplayOn, nullptr);
}

TEST_F(ScreenSaver, KeepRestoreAndMarkFollowTheirFlags) {
  // Kept on: the screen saver is off for this session and the display required.
  EXPECT_TRUE(KeepDisplayOn());
  win::ScreenSaverState state = win::CurrentScreenSaverState();
  EXPECT_FALSE(state.screenSaverActive);
  EXPECT_EQ(state.executionState, win::ES_CONTINUOUS | win::ES_DISPLAY_REQUIRED);
  EXPECT_TRUE(state.inhibited);
  EXPECT_FALSE(KeepDisplayOn());  // once only

  EXPECT_TRUE(RestoreDisplay());
  state = win::CurrentScreenSaverState();
  EXPECT_TRUE(state.screenSaverActive);
  EXPECT_EQ(state.executionState, win::ES_CONTINUOUS);
  EXPECT_FALSE(state.inhibited);
  EXPECT_FALSE(RestoreDisplay());

  // Marked as the screen saver: the display is no longer kept on, and nothing keeps it on.
  EXPECT_TRUE(KeepDisplayOn());
  EXPECT_TRUE(MarkAsScreenSaver());
  EXPECT_TRUE(RunningAsScreenSaver());
  EXPECT_FALSE(DisplayKeptOn());
  EXPECT_FALSE(MarkAsScreenSaver());
  EXPECT_FALSE(KeepDisplayOn());
  state = win::CurrentScreenSaverState();
  EXPECT_TRUE(state.screenSaverActive);
  EXPECT_TRUE(state.screenSaverRunning);
  // Shutdown of a screen saver: no longer running.
  DoneSysServices();
  EXPECT_FALSE(win::CurrentScreenSaverState().screenSaverRunning);
}

TEST_F(ScreenSaver, ShutdownGivesTheScreenSaverBack) {
  ASSERT_TRUE(KeepDisplayOn());
  DoneSysServices();
  win::BOOL active = 0;
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_EQ(active, 1);
  EXPECT_FALSE(DisplayKeptOn());
}

TEST(SysServices, LibraryGateAndBytes) {
  InitFileUtils();
  EXPECT_EQ(LoadLib(u"no-such-library.dll"), nullptr);
  win::HMODULE user32 = LoadLib(u"user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(GetProcAddr(user32, "NoSuchEntry"), nullptr);
  EXPECT_TRUE(FreeLib(user32));

  std::array<uint8_t, 256> table{};
  InitIdentityTable(table);
  for (size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], i);
  EXPECT_EQ(StrLenA("abc\0def"), 3u);
  EXPECT_EQ(StrLenA(""), 0u);
  EXPECT_EQ(StrLenA(nullptr), 0u);
}
