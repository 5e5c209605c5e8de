/*
 * Tests the path helpers built on the file utilities. They cover setting or clearing a trailing
 * backslash, resolving a relative path against a base, and scanning text for %VAR% tokens. They
 * also cover expanding paths from the program folder or from the current folder. ExpandProgramPath
 * needs InitFileUtils to have set the program folder first.
 */
#include "RoViz/Win32/oqPathUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "RoViz/Win32/oqFileUtils.h"

namespace {
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
}  // namespace

TEST(PathUtils, SetTrailingBackslashAddsOrRemovesOne) {
  struct Case {
    std::u16string path;
    bool present;
    std::u16string expected;
  } cases[] = {
      {u"C:\\a", true, u"C:\\a\\"},   {u"C:\\a\\", true, u"C:\\a\\"}, {u"C:\\a\\", false, u"C:\\a"},
      {u"C:\\a\\\\", false, u"C:\\a\\"}, {u"C:\\a", false, u"C:\\a"}, {u"", true, u""},
  };
  for (const Case& c : cases) {
    std::u16string path = c.path;
    // At most one backslash is added or removed per call, and an empty path stays empty even when
    // one is asked for.
    SetTrailingBackslash(path, c.present);
    EXPECT_EQ(path, c.expected) << Narrow(c.path) << " " << c.present;
  }
}

TEST(PathUtils, ResolveRelativePathTable) {
  struct Case {
    std::u16string base, path, expected;
  } cases[] = {
      {u"C:\\a\\b\\c\\d", u"..\\..\\x\\y.txt", u"C:\\a\\b\\x\\y.txt"},  // two steps keep the first two
      {u"C:\\a\\b\\c\\d\\", u"..\\..\\", u"C:\\a\\b"},                  // steps only: no trailing "\"
      {u"C:\\a\\b", u"x.txt", u"C:\\a\\b\\x.txt"},
      {u"C:\\a\\b\\", u"..\\Common\\lib.dll", u"C:\\a\\Common\\lib.dll"},
      {u"C:\\a", u"..\\..\\..\\x", u"C:\\x"},                             // never above the drive
      {u"\\\\srv\\share\\a", u"..\\..\\x", u"\\\\srv\\share\\x"},
      {u"C:\\a\\b", u"D:\\other\\f", u"D:\\other\\f"},                    // a drive path is kept
      {u"C:\\a\\b", u"\\\\srv\\share\\f", u"\\\\srv\\share\\f"},
      {u"C:\\a\\b", u"/usr/share/kav/f", u"/usr/share/kav/f"},            // a POSIX path is kept
      {u"C:\\a\\b", u"..\\/x", u"C:\\a\\/x"},
  };
  // A trailing backslash on the base does not count as another folder. In "..\/x" the "/" is not a
  // separator, so only one step is taken and "/x" is kept as a name.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveRelativePath(c.base, c.path), c.expected) << Narrow(c.base) << " + " << Narrow(c.path);
}

TEST(PathUtils, NextEnvVarRefWalksTheTokens) {
  const std::u16string text = u"a%Temp%b%%c%x";
  size_t position = 0;
  std::u16string token;
  // With the last argument true the token is lower-cased. The position ends just past the closing
  // "%": the token spans indexes 1 to 6, so the position is 7.
  ASSERT_TRUE(NextEnvVarRef(text, position, token, true));
  EXPECT_EQ(token, u"%temp%");
  EXPECT_EQ(position, 7u);
  ASSERT_TRUE(NextEnvVarRef(text, position, token, false));
  // "%%" at indexes 8 and 9 is a token with an empty name, so the position moves to 10.
  EXPECT_EQ(token, u"%%");
  EXPECT_EQ(position, 10u);
  // One "%" is left: no token, and the position goes to the end.
  EXPECT_FALSE(NextEnvVarRef(text, position, token, false));
  EXPECT_EQ(position, text.size());
  EXPECT_FALSE(NextEnvVarRef(text, position, token, false));

  position = 0;
  // A lone "%" gives no token, and the position moves to the text length, 7.
  EXPECT_FALSE(NextEnvVarRef(u"50% off", position, token, false));
  EXPECT_EQ(position, 7u);
  position = 3;
  // Starting at index 3 skips the "%" at index 2, so the pair at 3 and 5 forms "%B%".
  ASSERT_TRUE(NextEnvVarRef(u"%A%%B%", position, token, false));
  EXPECT_EQ(token, u"%B%");
}

TEST(PathUtils, ExpandProgramPathStartsFromTheProgramsFolder) {
  InitFileUtils();
  const std::u16string program = ProgramFolder();  // "X:\...\tests\"
  ASSERT_GE(program.size(), 4u);
  // Dropping the trailing backslash before ExtractFilePath gives the parent folder, which is what
  // ".." resolves to.
  std::u16string parent = ExtractFilePath(program.substr(0, program.size() - 1), true);
  EXPECT_EQ(ExpandProgramPath(u"..\\Common\\oxPngLib.dll"), parent + u"Common\\oxPngLib.dll");
  EXPECT_EQ(ExpandPath(u"skin.ini", true), program + u"skin.ini");
  // Passing false resolves against the current folder instead of the program folder.
  EXPECT_EQ(ExpandPath(u"skin.ini", false), GetCurrentDir(true) + u"skin.ini");
  EXPECT_EQ(ExpandProgramPath(u"D:\\x"), u"D:\\x");
}
