#include "RoViz/Win32/oqSpecialFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/TempTree.h"
#include "support/FakeEnvironment.h"

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A gate whose program lives in a folder of the test tree.
class ProgramInTree : public TFileAPI {
 public:
  bool GetModuleFileName(win::HMODULE, std::u16string& path) override {
    path = u"T:\\prog\\kavviewer";
    return true;
  }
};

// The test tree as drive T:, its program folder T:\prog\ and an empty environment.
class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeFile("prog/kavviewer", "");
    SetFileAPI(MakeRef<ProgramInTree>());
    InitFileUtils();
  }
  void TearDown() override {
    SetFileAPI(nullptr);
    InitFileUtils();
  }
  void MakeFolder(const std::string& relative) { std::filesystem::create_directories(tree_.Posix(relative)); }
  mode_t ModeOf(const std::string& relative) {
    struct stat st {};
    lstat(tree_.Posix(relative).c_str(), &st);
    return st.st_mode & 07777;
  }

  TempTree tree_;
  FakeEnvironment env_;
  const std::string user_ = "kav-" + std::to_string(getuid());
};

}  // namespace

TEST_F(SpecialFolders, UserFoldersComeFromTheEnvironmentInWindowsForm) {
  env_.Set("HOME", tree_.Posix("home/"));
  env_.Set("XDG_DATA_HOME", tree_.Posix("data"));
  env_.Set("XDG_CONFIG_HOME", "relative/ignored");
  env_.Set("XDG_DATA_DIRS", "also/relative:" + tree_.Posix("shared") + ":/usr/share");
  EXPECT_EQ(GetAppDataFolder(kAppDataRoaming, true), u"T:\\home\\.config\\");
  EXPECT_EQ(GetAppDataFolder(kAppDataLocal, false), u"T:\\data");
  EXPECT_EQ(GetAppDataFolder(kAppDataCommon, true), u"T:\\shared\\");
  // The environment form of the same folders.
  EXPECT_EQ(ExpandEnvironmentStr(u"%LocalAppData%\\X\\Styles"), u"T:\\data\\X\\Styles");
  std::u16string path;
  EXPECT_EQ(GetSpecialFolder(win::CSIDL_APPDATA, path), win::S_OK);
  EXPECT_EQ(path, u"T:\\home\\.config");
  EXPECT_NE(GetSpecialFolder(win::CSIDL_WINDOWS, path), win::S_OK);
  EXPECT_EQ(path, u"");

  // Without a home the shell has no roaming folder: %APPDATA% is next, then nothing.
  env_.Unset("HOME");
  EXPECT_EQ(GetAppDataFolder(kAppDataRoaming, true), u"");
  env_.Set("APPDATA", tree_.Posix("roaming"));
  EXPECT_EQ(GetAppDataFolder(kAppDataRoaming, true), u"T:\\roaming\\");
  EXPECT_EQ(GetAppDataFolder(7, false), u"T:\\roaming");

  EXPECT_EQ(GetWindowsFolder(true), u"C:\\Windows\\");
  env_.Set("SYSTEMROOT", "D:\\Win");
  EXPECT_EQ(GetWindowsFolder(false), u"D:\\Win");
}

TEST_F(SpecialFolders, ExpandLeadingFolderVarTable) {
  env_.Set("HOME", tree_.Posix("home"));
  env_.Set("XDG_DATA_HOME", tree_.Posix("data"));
  env_.Set("TMP", tree_.Posix("tmp"));
  MakeFolder("tmp");
  const std::u16string temp = u"T:\\tmp\\" + Wide(user_) + u"\\";
  struct Case {
    std::u16string path;
    bool onlyAtStart;
    std::u16string expected;
  } cases[] = {
      {u"%localappdata%\\Ostrel\\Styles", true, u"T:\\data\\Ostrel\\Styles"},  // no doubled "\"
      {u"%APPDATA%Effects", true, u"T:\\home\\.config\\Effects"},
      {u"%Temp%", true, temp},
      {u"%LOCALAPPDATAX%\\a", true, u"%LOCALAPPDATAX%\\a"},  // 15 characters: never a folder
      {u"x\\%TEMP%\\a", true, u"x\\%TEMP%\\a"},              // only at the start
      {u"x\\%TEMP%\\a", false, u"x\\" + temp + u"a"},
      {u"%FOO%%APPDATA%\\a", false, u"%FOO%T:\\home\\.config\\a"},
      {u"%TEMP", false, u"%TEMP"},
      {u"%PROGRAMD\u00C4TA%\\a", false, u"%PROGRAMD\u00C4TA%\\a"},  // non-ASCII becomes "?"
  };
  for (const Case& c : cases) {
    std::u16string path = c.path;
    bool replaced = ExpandLeadingFolderVar(path, c.onlyAtStart);
    EXPECT_EQ(path, c.expected) << Narrow(c.path);
    EXPECT_EQ(replaced, c.expected != c.path) << Narrow(c.path);
  }
  // A folder that is not known leaves the variable: the path must not turn relative.
  env_.Unset("HOME");
  std::u16string path = u"%APPDATA%\\x";
  EXPECT_FALSE(ExpandLeadingFolderVar(path, true));
  EXPECT_EQ(path, u"%APPDATA%\\x");
}

TEST_F(SpecialFolders, TemporaryFolderIsTheUsersOwnWithFallbacks) {
  MakeFolder("tmp/" + user_);
  chmod(tree_.Posix("tmp/" + user_).c_str(), 0777);  // ours, but open to everyone
  MakeFolder("temp");
  env_.Set("TMP", tree_.Posix("tmp"));
  env_.Set("TEMP", tree_.Posix("temp"));
  EXPECT_EQ(GetTempFolderPath(true), u"T:\\tmp\\" + Wide(user_) + u"\\");
  EXPECT_EQ(ModeOf("tmp/" + user_), 0700u);

  // A link in the user's place is refused: TEMP is next, and the link's target is not used.
  std::filesystem::remove(tree_.Posix("tmp/" + user_));
  MakeFolder("elsewhere");
  std::filesystem::create_directory_symlink(tree_.Posix("elsewhere"), tree_.Posix("tmp/" + user_));
  EXPECT_EQ(GetTempFolderPath(false), u"T:\\temp\\" + Wide(user_));
  // So is a file.
  std::filesystem::remove(tree_.Posix("temp/" + user_));
  tree_.MakeFile("temp/" + user_, "");
  // TMP and TEMP unusable, TMPDIR missing: the Windows TEMP folder.
  env_.Set("TMPDIR", tree_.Posix("missing"));
  MakeFolder("win/TEMP");
  env_.Set("WINDIR", tree_.Posix("win"));
  EXPECT_EQ(GetTempFolderPath(true), u"T:\\win\\TEMP\\" + Wide(user_) + u"\\");
  // Nothing shared is usable: the program's own TEMP folder, made when missing.
  env_.Unset("WINDIR");
  EXPECT_EQ(GetTempFolderPath(true), u"T:\\prog\\TEMP\\");
  EXPECT_EQ(ModeOf("prog/TEMP"), 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(tree_.Posix("elsewhere")));

  // Seen as another user, every folder made so far is someone else's: the program's folder.
  env_.Set("WINDIR", tree_.Posix("win"));
  env_.ActAsUser(getuid() + 4242);
  EXPECT_EQ(GetTempFolderPath(true), u"T:\\prog\\");
  EXPECT_FALSE(tree_.Exists("win/TEMP/" + user_ + "/x"));
}

TEST_F(SpecialFolders, PathNamesOfShowFiles) {
  struct Case {
    std::u16string path, last, parent, parentSlash;
  } cases[] = {
      {u"C:\\Shows\\pic1.jpg", u"pic1.jpg", u"C:\\Shows", u"C:\\Shows\\"},
      {u"C:\\Shows\\Album\\", u"Album", u"C:\\Shows", u"C:\\Shows\\"},
      {u"pic.jpg", u"pic.jpg", u"", u""},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractLastPathName(c.path), c.last) << Narrow(c.path);
    EXPECT_EQ(ExtractParentPath(c.path, false), c.parent) << Narrow(c.path);
    EXPECT_EQ(ExtractParentPath(c.path, true), c.parentSlash) << Narrow(c.path);
  }
}
