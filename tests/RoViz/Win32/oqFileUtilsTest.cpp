/*
 * Tests the path-string helpers, the long-path prefixing of the file gate, folder creation and
 * tree deletion, the program path, and the low-level file routines with their exceptions. Each
 * case table runs one path through every extractor, printing the path when one disagrees. Tests
 * that touch the disk work inside a TempTree, reached as drive T: while it lives. The last test
 * installs a recording gate and removes it again with SetFileAPI(nullptr), so later tests use the
 * plain gate.
 */
#include "RoViz/Win32/oqFileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileStream.h"
#include "platform/kernel/TempTree.h"

namespace {
// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII paths printed on
// failure.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
}  // namespace

TEST(FileUtils, PathPartsFollowTheSystemRules) {
  // drive is the length of the root prefix: 2 for "C:", and 11 for "\\srv\share" (2 slashes +
  // "srv" + 1 slash + "share").
  struct Case { std::u16string path, filePath, filePathSlash, fileName, ext; size_t drive; };
  const Case cases[] = {
      {u"C:\\a\\b\\c.txt", u"C:\\a\\b", u"C:\\a\\b\\", u"c.txt", u".txt", 2},
      {u"C:\\a\\b\\", u"C:\\a", u"C:\\a\\", u"b", u"", 2},
      {u"C:\\x.tar.gz", u"C:", u"C:\\", u"x.tar.gz", u".gz", 2},
      {u"\\\\srv\\share\\dir\\f", u"\\\\srv\\share\\dir", u"\\\\srv\\share\\dir\\", u"f", u"", 11},
      {u"name", u"", u"", u"name", u"", 0},
      {u"a.b\\c", u"a.b", u"a.b\\", u"c", u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << Narrow(c.path);
    EXPECT_EQ(ExtractFilePath(c.path, true), c.filePathSlash) << Narrow(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.fileName) << Narrow(c.path);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << Narrow(c.path);
    EXPECT_EQ(ExtractFileDriveLength(c.path), c.drive) << Narrow(c.path);
  }
  // A server name with no share is not counted as a root, so its length is 0.
  EXPECT_EQ(ExtractFileDriveLength(u"\\\\srv"), 0u);
  // Only a dot after the last backslash starts an extension, so the dot in the folder "d.x" is
  // ignored and only ".c" is replaced; the new extension gets a dot whether or not one is given.
  EXPECT_EQ(ChangeFileExt(u"C:\\d.x\\a.b.c", u"log"), u"C:\\d.x\\a.b.log");
  EXPECT_EQ(ChangeFileExt(u"C:\\d.x\\name", u".log"), u"C:\\d.x\\name.log");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u""), u"a");
  // With no extension the position is the path length, 3 for "a\b", so cutting the string there
  // keeps the whole name.
  EXPECT_EQ(GetFileExtPos(u"a\\b"), 3u);
  // Joining keeps exactly one backslash between the parts, and an empty part yields the other part
  // unchanged.
  EXPECT_EQ(CombinePath(u"C:\\a\\", u"\\b"), u"C:\\a\\b");
  EXPECT_EQ(CombinePath(u"C:\\a", u"b"), u"C:\\a\\b");
  EXPECT_EQ(CombinePath(u"", u"b"), u"b");
  EXPECT_EQ(CombinePath(u"a", u""), u"a");
  EXPECT_EQ(IncludeTrailingBackslash(u"a"), u"a\\");
  // Only one trailing backslash is removed per call.
  EXPECT_EQ(ExcludeTrailingBackslash(u"a\\\\"), u"a\\");
}

TEST(FileUtils, RelativePathsNeedTheSameRoot) {
  struct Case { const char16_t *base, *destination, *expected; };
  const Case cases[] = {
      {u"C:\\Show\\Data", u"c:\\show\\Common\\x.dll", u"..\\Common\\x.dll"},
      {u"C:\\Show\\Data\\", u"C:\\Show\\Data\\Img\\a.jpg", u"Img\\a.jpg"},
      {u"C:\\A\\B\\C", u"C:\\X\\y.txt", u"..\\..\\..\\X\\y.txt"},
      {u"C:\\Show", u"D:\\Show\\a", u"D:\\Show\\a"},
      {u"\\\\srv\\share\\a", u"\\\\SRV\\Share\\b\\c", u"..\\b\\c"},
      {u"Show", u"Show\\a", u"Show\\a"},
  };
  // Roots are compared without regard to case. Each base folder below the common part adds one
  // "..", so "C:\A\B\C" against "C:\X" gives three. A different root, as with C: and D:, or a
  // relative base returns the destination unchanged.
  for (const Case& c : cases) EXPECT_EQ(ExtractRelativePath(c.base, c.destination), c.expected) << Narrow(c.destination);
}

TEST(FileUtils, LongPathsGetThePrefix) {
  // 3 + 297 = 300 characters, well past MAX_PATH, so "\\?\" is added; for the UNC path "\\?\UNC"
  // replaces the first backslash.
  std::u16string local = u"C:\\" + std::u16string(297, u'a');
  std::u16string unc = u"\\\\srv\\share\\" + std::u16string(290, u'b');
  EXPECT_EQ(TFileAPI::LongPathName(local), u"\\\\?\\" + local);
  EXPECT_EQ(TFileAPI::LongPathName(unc), u"\\\\?\\UNC" + unc.substr(1));
  EXPECT_EQ(TFileAPI::LongPathName(u"C:\\short"), u"C:\\short");
  // A path that already has the prefix is left alone, and StripLongPathPrefix removes both the
  // drive and the UNC form.
  EXPECT_EQ(TFileAPI::LongPathName(u"\\\\?\\" + local), u"\\\\?\\" + local);
  EXPECT_EQ(TFileAPI::StripLongPathPrefix(u"\\\\?\\UNC\\srv\\share"), u"\\\\srv\\share");
  EXPECT_EQ(TFileAPI::StripLongPathPrefix(u"\\\\?\\C:\\x"), u"C:\\x");

  // A real tree deeper than the classic limit works through the gate.
  TempTree tree;
  std::u16string deep = u"T:";
  // Twelve levels of 31 characters after "T:" make 374 characters, so both the folder creation and
  // the stream open below run beyond the short-path limit.
  for (int i = 0; i < 12; ++i) deep += u"\\" + std::u16string(30, static_cast<char16_t>(u'a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(ForceDirectories(deep + u"\\"));
  EXPECT_TRUE(DirectoryExists(deep));
  auto stream = MakeRef<TFileStream>(deep + u"\\f.bin", win::CREATE_ALWAYS, 0, win::GENERIC_WRITE);
  stream->WriteInteger(42);
  // WriteInteger stores 4 bytes.
  EXPECT_EQ(stream->GetSize(), 4);
}

TEST(FileUtils, FoldersAreMadeAndDeletedAsTrees) {
  TempTree tree;
  // An empty path yields false; paths with and without a trailing backslash are both made.
  EXPECT_FALSE(ForceDirectories(u""));
  EXPECT_TRUE(ForceDirectories(u"T:\\a\\b\\c\\"));
  EXPECT_TRUE(ForceDirectories(u"T:\\A\\B"));
  EXPECT_TRUE(tree.Exists("a/b/c"));
  EXPECT_FALSE(FileExists(u"T:\\a"));
  EXPECT_TRUE(DirectoryExists(u"T:\\a"));

  tree.MakeFile("Outside/keep.txt", "keep");
  tree.MakeFile("Tree/ro.txt", "r");
  tree.MakeFile("Tree/Sub/deeper/x.bin", "x");
  // The links point outside the tree, and the read-only files are marked next. Deletion must
  // remove the links without following them and must also remove the read-only files.
  std::filesystem::create_directory_symlink(tree.Posix("Outside"), tree.Posix("Tree/Sub/Link"));
  std::filesystem::create_symlink(tree.Posix("Outside/keep.txt"), tree.Posix("Tree/FileLink"));
  ASSERT_TRUE(FileAPI().SetFileAttributes(u"T:\\Tree\\ro.txt", win::FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(FileAPI().SetFileAttributes(u"T:\\Tree\\Sub\\deeper\\x.bin", win::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteDirectoryTree(u"T:\\Tree\\"));
  EXPECT_FALSE(tree.Exists("Tree"));
  EXPECT_EQ(tree.Read("Outside/keep.txt"), "keep");
  // Deleting a tree that is already gone returns false.
  EXPECT_FALSE(DeleteDirectoryTree(u"T:\\Tree"));
}

TEST(FileUtils, TheProgramPathIsInWindowsForm) {
  InitFileUtils();
  // The program path is in Windows form on drive Z:, and the test binary has no extension, so
  // ChangeFileExt simply appends ".log".
  EXPECT_EQ(ProgramPath().substr(0, 3), u"Z:\\");
  EXPECT_EQ(ExtractFileName(ProgramPath()), u"roviz_tests");
  EXPECT_EQ(ProgramFolder(), ExtractFilePath(ProgramPath(), true));
  EXPECT_EQ(ChangeFileExt(ProgramPath(), u".log").substr(ProgramFolder().size()), u"roviz_tests.log");
}

TEST(FileRoutines, FailuresRaiseTheFileExceptions) {
  TempTree tree;
  try {
    FileOpen(u"T:\\missing.bin", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    FAIL();
  } catch (const EFileOpenError& e) {
    // FileOpen puts the path in the message, while TFileStream uses the system's error text; both
    // carry the system error code.
    EXPECT_EQ(e.Message, "T:\\missing.bin");
    EXPECT_EQ(e.ErrorCode, win::ERROR_FILE_NOT_FOUND);
  }
  try {
    TFileStream stream(u"T:\\nope\\missing.bin", win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
    FAIL();
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message, "The system cannot find the path specified");
    EXPECT_EQ(e.ErrorCode, win::ERROR_PATH_NOT_FOUND);
  }
  win::HANDLE file = FileOpen(u"T:\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // The 100 bytes requested from offset 2 of the 6-byte buffer come out as 4 written (values 3, 4,
  // 5, 6).
  EXPECT_EQ(FileWrite(file, bytes, 100, 2), 4);
  // Shrinking to 2 keeps the bytes 3, 4 and leaves the file position at 4.
  FileSetSize(file, 2);
  EXPECT_EQ(FileSize(file), 2);
  EXPECT_EQ(FileSeek(file, win::FILE_CURRENT, 0), 4);
  // A seek to before the start raises EFileSeekError instead of returning an error value.
  EXPECT_THROW(FileSeek(file, win::FILE_BEGIN, -1), EFileSeekError);
  // After FileTruncate(file, 0, 1) one byte, the value 3, is read back.
  FileTruncate(file, 0, 1);
  EXPECT_EQ(FileRead(file, bytes, 6, 0), 1);
  EXPECT_EQ(bytes[0], 3);
  FileClose(file);
  // A second close and a read on the closed handle both raise, each with its own exception type.
  EXPECT_THROW(FileClose(file), EFileAccessError);
  EXPECT_THROW(FileRead(file, bytes, 1, 0), EFileReadError);

  tree.MakeFile("ro.txt", "r");
  ASSERT_TRUE(FileAPI().SetFileAttributes(u"T:\\ro.txt", win::FILE_ATTRIBUTE_READONLY));
  // The read-only file is deleted anyway, and a missing file is not an error. A file held open
  // without sharing raises EFileAccessError with ERROR_SHARING_VIOLATION. After that failure its
  // attributes are plain ARCHIVE.
  DeleteFileForced(u"T:\\ro.txt");
  EXPECT_FALSE(tree.Exists("ro.txt"));
  DeleteFileForced(u"T:\\ro.txt");  // already gone: nothing to do
  tree.MakeFile("held.txt", "h");
  win::HANDLE holder = FileOpen(u"T:\\held.txt", win::GENERIC_READ, 0, win::OPEN_EXISTING);
  try {
    DeleteFileForced(u"T:\\held.txt");
    FAIL();
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.ErrorCode, win::ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(FileAPI().GetFileAttributes(u"T:\\held.txt"), win::FILE_ATTRIBUTE_ARCHIVE);
  FileClose(holder);
}

namespace {
// A gate that records the paths handed to it and otherwise answers as the plain one.
class TRecordingFileAPI : public TFileAPI {
 public:
  // Records the path before passing the call on, so the test can check which paths the existence
  // checks ask about and in what order.
  win::DWORD GetFileAttributes(const std::u16string& path) override {
    Seen.push_back(path);
    return TFileAPI::GetFileAttributes(path);
  }
  std::vector<std::u16string> Seen;
};
}  // namespace

TEST(FileGate, AnInstalledGateSeesEveryCall) {
  auto gate = MakeRef<TRecordingFileAPI>();
  SetFileAPI(gate);
  EXPECT_FALSE(FileExists(u"Z:\\no\\such\\file"));
  EXPECT_TRUE(DirectoryExists(u"Z:\\"));
  // Puts the plain gate back before comparing, so no later test runs through this one.
  SetFileAPI(nullptr);
  // Each existence check asks for attributes exactly once, with the path passed through unchanged.
  EXPECT_EQ(gate->Seen, (std::vector<std::u16string>{u"Z:\\no\\such\\file", u"Z:\\"}));
}
