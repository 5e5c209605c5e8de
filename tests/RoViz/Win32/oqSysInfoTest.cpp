/*
 * Tests the system-information layer: a table maps a reported version and CSD string to a class
 * number, and InitSysInfo captures version, locale and module facts. It also covers language names
 * looked up by locale id and from LC_ALL, loading a library from the program folder, %NAME%
 * expansion, and run time counted from start-up. Facts are read when InitSysInfo runs. Each
 * reconfigured case therefore sets win::SetReportedVersion, calls InitSysInfo, checks, and calls
 * DoneSysInfo. ResetReportedVersion brings the default report back at the end.
 */
#include "RoViz/Win32/oqSysInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/kernel/sysinfo.h"

// Each row pairs a major, minor and CSD string with its expected class. The CSD string can change
// the class for the same version: 4.10 gives 3 with an empty string and 4 with "A". Both 5.3 and
// 6.3 give 0.
TEST(SysInfo, VersionClassesFollowTheTable) {
  struct Case { uint32_t major, minor; const char* csd; uint8_t cls; };
  const Case cases[] = {
      {4, 0, "", 1},   {4, 10, "", 3},   {4, 10, "A", 4}, {4, 89, " A", 3}, {4, 90, "", 5},
      {3, 51, "", 6},  {5, 0, "", 7},    {5, 1, "", 8},   {5, 2, "", 9},    {5, 3, "", 0},
      {6, 0, "", 10},  {6, 1, "", 11},   {6, 2, "", 12},  {6, 3, "", 0},    {10, 0, "", 13},
  };
  // Streaming major and minor into the failure message names the row that failed.
  for (const Case& c : cases)
    EXPECT_EQ(ComputeWindowsVersionClass(c.major, c.minor, c.csd), c.cls) << c.major << "." << c.minor;
}

TEST(SysInfo, TheLayerReportsWindows61UnlessToldOtherwise) {
  // With no reported version set, the layer reports 6.1, class 11, a right-to-left locale and no
  // DBCS, and both module handles are loaded.
  InitSysInfo();
  EXPECT_EQ(WindowsVersion().Major, 6u);
  EXPECT_EQ(WindowsVersion().Minor, 1u);
  EXPECT_EQ(GetWindowsVersionClass(), 11);
  EXPECT_TRUE(IsWin2000OrLater());
  EXPECT_FALSE(IsWin9xClass());
  EXPECT_TRUE(SysLocale().RightToLeft);
  EXPECT_FALSE(SysLocale().DBCSEnabled);
  ASSERT_NE(Kernel32Module(), nullptr);
  ASSERT_NE(User32Module(), nullptr);
  // DoneSysInfo must come before the next SetReportedVersion, because InitSysInfo reads the
  // version only when it runs.
  DoneSysInfo();

  // A 5.1 NT report with a service pack gives class 8, and the service pack string comes back
  // through WindowsVersion().
  win::SetReportedVersion(5, 1, 0x12345678, win::VER_PLATFORM_WIN32_NT, u"Service Pack 3");
  InitSysInfo();
  EXPECT_EQ(GetWindowsVersionClass(), 8);
  EXPECT_TRUE(IsWin2000OrLater());
  EXPECT_EQ(WindowsVersion().ServicePack, "Service Pack 3");
  DoneSysInfo();
  // A 9x-platform report: only the low 16 bits of the build argument reach Build, so 0x040A08AE
  // gives 0x08AE. This report also turns RightToLeft off.
  win::SetReportedVersion(4, 10, 0x040A08AE, win::VER_PLATFORM_WIN32_WINDOWS, u"A");
  InitSysInfo();
  EXPECT_EQ(GetWindowsVersionClass(), 4);
  EXPECT_EQ(WindowsVersion().Build, 0x08AEu);
  EXPECT_FALSE(SysLocale().RightToLeft);
  DoneSysInfo();
  // Restores the default report so later tests see 6.1 again.
  win::ResetReportedVersion();
}

TEST(SysInfo, LanguageNamesComeFromTheLocale) {
  struct Case { uint32_t lcid; const char16_t* name; };
  const Case cases[] = {
      {0x0409, u"English (USA)"},   {0x0407, u"German"},         {0x0807, u"German (Swiss)"},
      {0x3C01, u"Arabic (Bahrain)"}, {0x4401, u"Arabic"},        {0x1404, u"Chinese"},
      {0x0416, u"Portugese (Brazilian)"}, {0x0816, u"Portugese"}, {0x041A, u"Croatian"},
      {0x0438, u"Faeroese"},        {0x0417, u"?"},
  };
  // The second argument is the fallback: 0x0417 has no entry, so "?" comes back unchanged.
  for (const Case& c : cases) EXPECT_EQ(LanguageNameOf(c.lcid, u"?"), c.name) << std::hex << c.lcid;
  // The codeset suffix ".UTF-8" does not stop the match, and the POSIX "C" locale maps to 0.
  EXPECT_EQ(win::LocaleNameToLCID("de_CH.UTF-8"), 0x0807u);
  EXPECT_EQ(win::LocaleNameToLCID("pt_BR"), 0x0416u);
  EXPECT_EQ(win::LocaleNameToLCID("C"), 0u);
  // LC_ALL is saved as text because getenv may return null; an empty saved value means it was
  // unset.
  std::string old = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  std::u16string name;
  // GetUserLanguageName follows LC_ALL; the u"none" fallback is not returned for either the known
  // or the unknown locale below.
  GetUserLanguageName(u"none", name);
  EXPECT_EQ(name, u"French (Canadian)");
  setenv("LC_ALL", "xx_YY", 1);
  GetUserLanguageName(u"none", name);
  EXPECT_EQ(name, u"English (USA)");  // an unknown locale counts as 1033
  // Puts LC_ALL back exactly: unset if it was absent, otherwise the saved value.
  if (old.empty()) unsetenv("LC_ALL"); else setenv("LC_ALL", old.c_str(), 1);
}

TEST(SysInfo, LibrariesLoadFromTheProgramFolderWithoutMovingTheCurrentFolder) {
  char before[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  // The library is loaded with the current folder at "/". A successful load therefore does not
  // depend on the current folder, and the later getcwd shows the call did not change folders.
  ASSERT_EQ(chdir("/"), 0);
  win::HMODULE lcms = LoadLibraryInAppDir(u"lcms2.dll");
  EXPECT_NE(lcms, nullptr);
  // The narrow-string variant returns null for a library that does not exist.
  EXPECT_EQ(LoadLibraryInAppDirA("no_such_library.dll"), nullptr);
  char after[4096];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(after, "/");
  if (lcms) win::FreeLibrary(lcms);
  // Returns to the folder the test started in so later tests are unaffected.
  ASSERT_EQ(chdir(before), 0);
}

TEST(SysInfo, EnvironmentVariablesExpand) {
  setenv("KAV_TEST_VAR", "value", 1);
  // The reference is written in lower case while the variable is upper case, so the name lookup
  // ignores case.
  EXPECT_EQ(ExpandEnvironmentStr(u"a %kav_test_var% b"), u"a value b");
  // An unset variable's reference stays as written, and so does a lone "%" with no closing
  // partner.
  EXPECT_EQ(ExpandEnvironmentStr(u"50% of %NO_SUCH_KAV_VAR%"), u"50% of %NO_SUCH_KAV_VAR%");
  // "100%%KAV_TEST_VAR%" gives "100%value": the first "%" stays literal and the pair that follows
  // is expanded.
  EXPECT_EQ(ExpandEnvironmentStr(u"100%%KAV_TEST_VAR%"), u"100%value");
  unsetenv("KAV_TEST_VAR");
  std::string oldTemp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
  unsetenv("TEMP");
  setenv("TMPDIR", "/var/tmp", 1);
  // With TEMP unset, %TEMP% comes from TMPDIR, turned into a Z: drive path with backslashes.
  EXPECT_EQ(ExpandEnvironmentStr(u"%TEMP%\\x"), u"Z:\\var\\tmp\\x");
  unsetenv("TMPDIR");
  // TEMP is put back only if it had a value before.
  if (!oldTemp.empty()) setenv("TEMP", oldTemp.c_str(), 1);
}

TEST(SysInfo, RunTimeCountsFromStartUp) {
  uint64_t now = 5000;
  // The hook captures now by reference, so later writes to now change what the layer's clock
  // reads.
  win::SetClockHook([&now] { return now; });
  InitSysInfo();
  now = 5250;
  // Run time is the clock minus its value at InitSysInfo: 5250 - 5000 = 250.
  EXPECT_EQ(GetRunTimeMs(), 250u);
  DoneSysInfo();
  win::SetClockHook(nullptr);
}
