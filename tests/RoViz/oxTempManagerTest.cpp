/*
 * Tests the temporary-folder manager. Each process gets a folder named by a bracketed uppercase
 * GUID, inside a root owned by the user with mode 0700. Each folder has a lock file that stays
 * open while its process runs. RunSecondProcess starts this binary again with KAV_TEMP_CHILD and
 * TMP set, so the parent can see what survives another process's exit and clean-up. RefusingGate
 * replaces the file API to fail folder, lock or removal calls and count them, and the fixture
 * supplies the temporary tree, root paths and environment.
 */
#include "RoViz/oxTempManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "RoViz/Win32/oqSysServices.h"
#include "RoViz/TempTestSupport.h"
#include "platform/kernel/textconv.h"
#include "support/Capture.h"
#include "support/ChildProcess.h"

namespace {

std::string Narrow(const std::u16string& text) { return win::Utf16ToUtf8(text); }

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  // Only entry names are kept, so comparisons ignore order and file content.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The second process: what it does comes from KAV_TEMP_CHILD, its answer is its exit code.
int RunSecondProcess(const TempTree& tree, const std::string& mode) {
  // Runs the disabled child test in a new process. Its environment chooses the mode and points TMP
  // into the test tree.
  return RunChildTest("TempFolderChild.DISABLED_Run", {{"KAV_TEMP_CHILD", mode}, {"TMP", tree.Posix("tmp")}});
}

// A gate that refuses some operations, counting the refusals.
class RefusingGate : public TFileAPI {
 public:
  bool refuseFolders = false, refuseLocks = false, refuseRemoval = false;
  int refused = 0;

  bool CreateDirectory(const std::u16string& path, void* security) override {
    if (refuseFolders) return Refuse();
    return TFileAPI::CreateDirectory(path, security);
  }
  win::HANDLE CreateFile(const std::u16string& path, win::DWORD access, win::HANDLE templateFile, win::DWORD flags,
                         win::DWORD disposition, void* security, win::DWORD share) override {
    if (refuseLocks && path.ends_with(u".lock")) {
      Refuse();
      return win::INVALID_HANDLE_VALUE;
    }
    return TFileAPI::CreateFile(path, access, templateFile, flags, disposition, security, share);
  }
  bool RemoveDirectory(const std::u16string& path) override {
    if (refuseRemoval) return Refuse();
    return TFileAPI::RemoveDirectory(path);
  }

 private:
  // Sets the last error to ERROR_ACCESS_DENIED as a failing call would, counts the refusal and
  // returns false.
  bool Refuse() {
    ++refused;
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return false;
  }
};

}  // namespace

// The second process of the two-process tests.
TEST(TempFolderChild, DISABLED_Run) {
  InitFileUtils();
  const std::string mode = std::getenv("KAV_TEMP_CHILD") ? std::getenv("KAV_TEMP_CHILD") : "";
  std::u16string path;
  // std::_Exit skips destructors and exit handlers, so the folder and its held lock are left
  // behind when the process ends.
  if (mode == "leave") std::_Exit(CreateTempFolder(true, path) ? 0 : 2);  // ends without clean-up
  // Getting the root runs the stale clean-up, which removes folders left by ended processes.
  if (mode == "clean") std::_Exit(GetTempRoot(path) ? 0 : 2);
  if (mode == "instance") {
    CreateInstanceMutex();
    std::_Exit(IsAnotherInstanceRunning() ? 1 : 0);
  }
  // An unknown mode exits with 3, so the parent's exit-code check fails.
  std::_Exit(3);
}

using TempFolders = TempRootTest;

TEST_F(TempFolders, EachProcessKeepsItsFolderWhileItRunsAndLosesItAfter) {
  std::u16string mine, second;
  ASSERT_TRUE(CreateTempFolder(true, mine));
  ASSERT_TRUE(CreateTempFolder(false, second));
  // Two calls give two different folders. The flag decides whether the returned path ends in a
  // backslash.
  EXPECT_NE(mine, second + u"\\");
  const std::regex form("\\[[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\]\\\\");
  ASSERT_EQ(mine.substr(0, RootPath().size()), RootPath());
  EXPECT_TRUE(std::regex_match(Narrow(mine.substr(RootPath().size())), form)) << Narrow(mine);
  struct stat st {};
  ASSERT_EQ(lstat(tree_.Posix(RootFolder()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The lock is held: no one may delete it, in this process or another.
  EXPECT_FALSE(win::DeleteFileW(second + u".lock"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);

  ASSERT_EQ(RunSecondProcess(tree_, "leave"), 0);
  std::set<std::string> afterExit = Entries(tree_.Posix(RootFolder()));
  // Six entries: the folders and lock files of this process's two and of the ended child's one.
  ASSERT_EQ(afterExit.size(), 6u);
  ASSERT_EQ(RunSecondProcess(tree_, "clean"), 0);
  // The cleaning child removes only the ended child's folder and lock. The two held by this
  // process stay.
  std::set<std::string> afterClean = Entries(tree_.Posix(RootFolder()));
  std::string mineName = Narrow(mine.substr(RootPath().size(), mine.size() - RootPath().size() - 1));
  std::string secondName = Narrow(second.substr(RootPath().size()));
  EXPECT_EQ(afterClean, (std::set<std::string>{mineName, mineName + ".lock", secondName, secondName + ".lock"}));

  // Closing down removes this process's folders and locks, leaving the root empty.
  DoneTempFolders();
  EXPECT_TRUE(Entries(tree_.Posix(RootFolder())).empty());
}

TEST_F(TempFolders, StaleCleanUpDeletesOnlyRealFoldersOfFreeLocks) {
  const std::string root = RootFolder() + "/";
  std::filesystem::create_directories(tree_.Posix(root));
  chmod(tree_.Posix(UserFolder()).c_str(), 0700);
  chmod(tree_.Posix(RootFolder()).c_str(), 0700);
  tree_.MakeFile(root + "[dead].lock", "");
  tree_.MakeFile(root + "[dead]/sub/data.bin", "x");
  tree_.MakeFile(root + "[dead]/ro.txt", "x");
  chmod(tree_.Posix(root + "[dead]/ro.txt").c_str(), 0444);
  tree_.MakeFile("outside/keep.txt", "keep");
  std::filesystem::create_directory_symlink(tree_.Posix("outside"), tree_.Posix(root + "[dead]/link"));
  tree_.MakeFile(root + "held.lock", "");
  tree_.MakeFile(root + "held/data.bin", "x");
  tree_.MakeFile(root + "x.lock", "");
  tree_.MakeFile("target/keep.txt", "keep");
  std::filesystem::create_directory_symlink(tree_.Posix("target"), tree_.Posix(root + "x"));
  tree_.MakeFile(root + "orphan.lock", "");
  // Opening with no sharing keeps held.lock in use, which marks its folder as live for the
  // clean-up.
  win::HANDLE held = win::CreateFileW(RootPath() + u"held.lock", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);

  std::u16string path;
  ASSERT_TRUE(GetTempRoot(path));
  EXPECT_EQ(path, RootPath());
  // [dead] went together with its read-only file and the link inside it, and orphan.lock and
  // x.lock went as free locks. The folder held stayed, and the link x stayed because it is not a
  // real folder. Neither link's target was touched.
  EXPECT_EQ(Entries(tree_.Posix(RootFolder())), (std::set<std::string>{"held", "held.lock", "x"}));
  EXPECT_EQ(tree_.Read("outside/keep.txt"), "keep");
  EXPECT_EQ(tree_.Read("target/keep.txt"), "keep");
  EXPECT_EQ(tree_.Read(root + "held/data.bin"), "x");
  win::CloseHandle(held);
}

TEST_F(TempFolders, RootThatIsALinkOrNotTheUsersIsRefused) {
  std::filesystem::create_directories(tree_.Posix(UserFolder()));
  chmod(tree_.Posix(UserFolder()).c_str(), 0700);
  std::filesystem::create_directories(tree_.Posix("elsewhere"));
  std::filesystem::create_directory_symlink(tree_.Posix("elsewhere"), tree_.Posix(RootFolder()));
  {
    DebugCapture debug;
    std::u16string path = u"old";
    // A root that is a symbolic link fails creation and empties the path argument. It also logs
    // the root without its trailing backslash and writes nothing where the link points.
    EXPECT_FALSE(CreateTempFolder(true, path));
    EXPECT_EQ(path, u"");
    EXPECT_TRUE(debug.Contains("VendorTemp Create Error: " + Narrow(RootPath().substr(0, RootPath().size() - 1))));
    EXPECT_TRUE(std::filesystem::is_empty(tree_.Posix("elsewhere")));
  }
  // Seen as another user every shared folder is refused; the root in the program's folder is
  // then someone else's as well.
  UseProgramInTree();
  // The logged path shows that the root in the program's own folder was tried and refused as well.
  env_.ActAsUser(getuid() + 4242);
  DebugCapture debug;
  std::u16string path;
  EXPECT_FALSE(CreateTempFolder(true, path));
  EXPECT_EQ(path, u"");
  EXPECT_TRUE(debug.Contains("VendorTemp Create Error: T:\\prog\\OSTREL_TEMP_ROOT"));
}

TEST_F(TempFolders, CreationIsBoundedAndLeavesNoFolderWithoutItsLock) {
  auto gate = MakeRef<RefusingGate>();
  SetFileAPI(gate);
  std::u16string root;
  ASSERT_TRUE(GetTempRoot(root));

  gate->refuseFolders = true;
  DebugCapture debug;
  std::u16string path = u"old";
  // Each refused folder counts once, so the count shows that attempts stop after
  // kTempFolderRounds. The path argument is cleared on failure.
  EXPECT_FALSE(CreateTempFolder(true, path));
  EXPECT_EQ(path, u"");
  EXPECT_EQ(gate->refused, kTempFolderRounds);
  EXPECT_TRUE(debug.Contains("CreateTempFolder: no folder could be made in "));

  gate->refuseFolders = false;
  gate->refuseLocks = true;
  gate->refused = 0;
  EXPECT_FALSE(CreateTempFolder(true, path));
  EXPECT_EQ(gate->refused, kTempFolderRounds);
  // When its lock cannot be made, the folder made for it is removed again, so nothing remains
  // after all rounds.
  EXPECT_TRUE(Entries(tree_.Posix(RootFolder())).empty());

  gate->refuseLocks = false;
  // Once the gate lets everything through, creation succeeds again in the same root.
  EXPECT_TRUE(CreateTempFolder(true, path));
}

TEST_F(TempFolders, AFolderThatStaysGetsItsLockFileBackForTheNextCleanUp) {
  auto gate = MakeRef<RefusingGate>();
  SetFileAPI(gate);
  std::u16string path;
  ASSERT_TRUE(CreateTempFolder(false, path));
  std::string name = Narrow(path.substr(RootPath().size()));
  gate->refuseRemoval = true;
  // Removal is refused at close-down, so the folder and its lock file both remain, with no open
  // handle on the lock.
  DoneTempFolders();
  EXPECT_EQ(Entries(tree_.Posix(RootFolder())), (std::set<std::string>{name, name + ".lock"}));
  // The lock file is no one's now: the next start removes the folder.
  gate->refuseRemoval = false;
  std::u16string root;
  // The next root lookup finds the lock free and removes the folder together with it.
  ASSERT_TRUE(GetTempRoot(root));
  EXPECT_TRUE(Entries(tree_.Posix(RootFolder())).empty());
}
