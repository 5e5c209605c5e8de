#include "platform/kernel/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel/TempTree.h"
#include "platform/kernel/modules.h"

namespace {

std::vector<std::u16string> FindAll(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  win::WIN32_FIND_DATAW data;
  win::HANDLE search = win::FindFirstFileW(pattern, &data);
  if (search == win::INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (win::FindNextFileW(search, &data));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
  win::FindClose(search);
  return names;
}

}  // namespace

TEST(FilePaths, EveryFormFindsTheSameFile) {
  TempTree tree;
  tree.MakeFile("Data/Sub/File.TXT", "x");
  tree.MakeFile("Common/lib.txt", "y");
  tree.MakeFile("Donn\xC3\xA9" "es/\xD0\x9C\xD0\xB8\xD1\x80.txt", "z");  // "Données/Мир.txt"
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"t:\\DATA\\sub"));
  EXPECT_EQ(win::GetCurrentDirectoryW(), u"T:\\Data\\Sub");
  const std::u16string posixRoot = win::WindowsPathOf("/");
  struct Case {
    std::u16string path;
    win::DWORD error;  // 0: found
  };
  const std::u16string rootPosix(tree.Root().begin(), tree.Root().end());
  const Case cases[] = {
      {u"T:\\Data\\Sub\\File.TXT", 0},
      {u"t:\\data\\SUB\\file.txt", 0},
      {u"T:/Data/Sub/File.TXT", 0},
      {rootPosix + u"/Data/Sub/File.TXT", 0},
      {rootPosix + u"\\DATA\\Sub\\file.Txt", 0},
      {u"\\\\?\\T:\\Data\\Sub\\File.TXT", 0},
      {u"..\\..\\Common\\LIB.txt", 0},
      {u"File.txt", 0},
      {u".\\..\\Sub\\.\\File.txt", 0},
      {u"T:\\Data\\Sub\\..\\..\\..\\..\\Common\\lib.txt", 0},  // ".." stops at the drive root
      {u"T:\\DONN\u00C9ES\\\u043C\u0418\u0420.TXT", 0},
      {u"T:\\Data\\Sub\\none.txt", win::ERROR_FILE_NOT_FOUND},
      {u"T:\\Data\\Missing\\x.txt", win::ERROR_PATH_NOT_FOUND},
      {u"Q:\\Data\\Sub\\File.TXT", win::ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\UNC\\srv\\share\\File.TXT", win::ERROR_PATH_NOT_FOUND},
      {u"", win::ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string label(c.path.begin(), c.path.end());
    win::SetLastError(0);
    win::DWORD attributes = win::GetFileAttributesW(c.path);
    if (c.error == 0) {
      EXPECT_EQ(attributes, win::FILE_ATTRIBUTE_ARCHIVE) << label;
      win::HANDLE file = win::CreateFileW(c.path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(file, win::INVALID_HANDLE_VALUE) << label;
      if (file != win::INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(win::CloseHandle(file));
      }
    } else {
      EXPECT_EQ(attributes, win::INVALID_FILE_ATTRIBUTES) << label;
      EXPECT_EQ(win::GetLastError(), c.error) << label;
    }
  }
  // Every POSIX path has a drive; the longest root wins.
  EXPECT_EQ(posixRoot, u"Z:\\");
  EXPECT_EQ(win::WindowsPathOf(tree.Posix("Data/Sub")), u"T:\\Data\\Sub");
  EXPECT_EQ(win::WindowsPathOf("/usr/lib"), u"Z:\\usr\\lib");
  // A new file in a folder spelled in another case lands in the existing folder.
  win::HANDLE made = win::CreateFileW(u"T:\\data\\sub\\New.bin", win::GENERIC_WRITE, 0, nullptr,
                                      win::CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(made);
  EXPECT_TRUE(tree.Exists("Data/Sub/New.bin"));
}

// A backslash is an ordinary character in a POSIX name but a separator in the Windows form: a
// file or folder named with one keeps its name through the Windows form and back, through a
// search of its folder and through a name made from its own (the ".log" beside a program).
TEST(FilePaths, ABackslashInAPosixNameSurvivesTheWindowsForm) {
  TempTree tree;
  tree.MakeFile("Urlaub\\2024", "program");
  tree.MakeFile("Urlaub\\2024.kvshow", "show");
  tree.MakeFile("Old\\New/inside.txt", "inside");
  tree.MakeFile("Data/Sub/File.TXT", "x");
  for (const std::string name : {"Urlaub\\2024", "Old\\New/inside.txt"}) {
    SCOPED_TRACE(name);
    const std::u16string windows = win::WindowsPathOf(tree.Posix(name));
    ASSERT_EQ(windows.substr(0, 3), u"T:\\");
    EXPECT_EQ(std::count(windows.begin(), windows.end(), u'\\'), 1 + std::count(name.begin(), name.end(), '/'))
        << "the name's backslash became a separator";
    EXPECT_EQ(win::PosixPathOf(windows), tree.Posix(name));
    EXPECT_EQ(win::GetFileAttributesW(windows), win::FILE_ATTRIBUTE_ARCHIVE);
    // Given from outside in its POSIX spelling, it is the same file.
    const std::string spelled = tree.Posix(name);
    EXPECT_EQ(win::WindowsFormOf(std::u16string(spelled.begin(), spelled.end())), windows);
  }
  const std::u16string program = win::WindowsPathOf(tree.Posix("Urlaub\\2024"));
  EXPECT_EQ(win::PosixPathOf(program + u".kvshow"), tree.Posix("Urlaub\\2024.kvshow"));
  // Its folder's search lists it under a name that finds it again.
  std::vector<std::u16string> listed = FindAll(u"T:\\Urlaub*");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(u"T:\\" + listed[0], program);
  EXPECT_EQ(win::GetFileAttributesW(u"T:\\" + listed[1]), win::FILE_ATTRIBUTE_ARCHIVE);
  // A backslash in a POSIX path that names nothing as spelled still separates folders.
  const std::string mixed = tree.Root() + "/Data\\Sub\\File.TXT";
  EXPECT_EQ(win::WindowsFormOf(std::u16string(mixed.begin(), mixed.end())), u"T:\\Data\\Sub\\File.TXT");
}

TEST(FilePaths, WildcardsFollowWindowsRules) {
  struct Case { const char16_t* name; const char16_t* mask; bool match; };
  const Case cases[] = {
      {u"File.TXT", u"*.txt", true},  {u"File.TXT", u"f?le.*", true}, {u"File", u"*.*", true},
      {u"File", u"file.*", true},     {u"File.txt", u"*.bmp", false}, {u"abc", u"a*c*", true},
      {u"abc", u"a?", false},         {u"a.b.c", u"*.c", true},       {u"x", u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::MatchesWildcard(c.name, c.mask), c.match) << std::string(c.name, c.name + 1);

  TempTree tree;
  tree.MakeFile("Dir/b.txt", "");
  tree.MakeFile("Dir/A.TXT", "");
  tree.MakeFile("Dir/c.bmp", "");
  tree.MakeFile("Dir/Sub/x", "");
  EXPECT_EQ(FindAll(u"T:\\dir\\*.txt"), (std::vector<std::u16string>{u"A.TXT", u"b.txt"}));
  EXPECT_EQ(FindAll(u"T:\\Dir\\*.*"), (std::vector<std::u16string>{u".", u"..", u"A.TXT", u"b.txt", u"c.bmp", u"Sub"}));
  EXPECT_EQ(FindAll(u"T:\\Dir\\SUB"), (std::vector<std::u16string>{u"Sub"}));
  EXPECT_EQ(FindAll(u"T:\\*.*"), (std::vector<std::u16string>{u"Dir"}));  // a drive root has no "." or ".."
  win::WIN32_FIND_DATAW data;
  EXPECT_EQ(win::FindFirstFileW(u"T:\\Dir\\*.gif", &data), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::FindFirstFileW(u"T:\\Nowhere\\*.*", &data), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST(FileAttributes, LinksAreReparsePointsAndReadOnlyIsTheWriteBit) {
  TempTree tree;
  tree.MakeFile("Outside/keep.txt", "keep");
  tree.MakeFile("Tree/ro.txt", "r");
  std::filesystem::create_directory_symlink(tree.Posix("Outside"), tree.Posix("Tree/Link"));
  std::filesystem::create_symlink(tree.Posix("Outside/keep.txt"), tree.Posix("Tree/FileLink"));
  ASSERT_TRUE(win::SetFileAttributesW(u"T:\\Tree\\ro.txt", win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(win::GetFileAttributesW(u"T:\\Tree\\ro.txt"), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(win::GetFileAttributesW(u"T:\\Tree\\Link"), win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(win::GetFileAttributesW(u"T:\\Tree\\FileLink"), win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(win::GetFileAttributesW(u"T:\\Tree"), win::FILE_ATTRIBUTE_DIRECTORY);
  // A read-only file is not deleted; removing links leaves their targets.
  EXPECT_FALSE(win::DeleteFileW(u"T:\\Tree\\ro.txt"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(win::RemoveDirectoryW(u"T:\\Tree\\Link"));
  EXPECT_TRUE(win::DeleteFileW(u"T:\\Tree\\FileLink"));
  EXPECT_EQ(tree.Read("Outside/keep.txt"), "keep");
  EXPECT_FALSE(win::RemoveDirectoryW(u"T:\\Tree"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIR_NOT_EMPTY);
}

TEST(FileSharing, AnExclusiveHolderLocksOthersOutAlsoInAChildProcess) {
  TempTree tree;
  tree.MakeFile("locked.bin", "original");
  const std::u16string path = u"T:\\locked.bin";
  win::HANDLE holder = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, win::INVALID_HANDLE_VALUE);

  auto tryOthers = [&path]() -> std::pair<win::DWORD, win::DWORD> {
    win::HANDLE second = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
    win::DWORD openError = second == win::INVALID_HANDLE_VALUE ? win::GetLastError() : 0;
    if (second != win::INVALID_HANDLE_VALUE) win::CloseHandle(second);
    win::DWORD deleteError = win::DeleteFileW(path) ? 0 : win::GetLastError();
    return {openError, deleteError};
  };
  EXPECT_EQ(tryOthers(), std::make_pair(win::ERROR_SHARING_VIOLATION, win::ERROR_SHARING_VIOLATION));
  // A shared reader is refused as well while the exclusive holder is there.
  EXPECT_EQ(win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto [openError, deleteError] = tryOthers();
    _exit(openError == win::ERROR_SHARING_VIOLATION && deleteError == win::ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The refused CREATE_ALWAYS left the bytes alone.
  EXPECT_EQ(tree.Read("locked.bin"), "original");

  EXPECT_TRUE(win::CloseHandle(holder));
  win::HANDLE second = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(second, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(tree.Read("locked.bin"), "");
  win::CloseHandle(second);
  EXPECT_TRUE(win::DeleteFileW(path));
  EXPECT_FALSE(tree.Exists("locked.bin"));
}

// A lock is only worth something on the file the path names: an exclusive open racing
// deleters (DeleteFileW, or a delete-on-close handle being closed) must never end up holding a file that was unlinked between its open and its lock,
// and a deleter must never unlink a file other than the one it locked.
TEST(FileSharing, AnExclusiveOpenRacingADeleteHoldsTheFileThePathNames) {
  TempTree tree;
  const std::u16string path = u"T:\\race.lock";
  std::atomic<bool> done{false};
  // Two deleters: one may unlink the file the other has opened but not locked yet.
  auto deleteAll = [&] {
    while (!done.load()) win::DeleteFileW(path);
  };
  // And a holder whose close removes the file: it may unlink only while its lock still holds.
  auto holdAndClose = [&] {
    while (!done.load()) {
      win::HANDLE file = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS,
                                          win::FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file != win::INVALID_HANDLE_VALUE) win::CloseHandle(file);
    }
  };
  std::thread deleter(deleteAll), second(deleteAll), closer(holdAndClose);
  int held = 0, wrong = 0;
  // 1500 tries at least, and on until 20 of them held the file: on a busy machine the racers may
  // hold it through every one of the first tries. A minute at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int i = 0; (i < 1500 || held < 20) && std::chrono::steady_clock::now() < until; ++i) {
    win::HANDLE file = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                        0, nullptr);
    if (file == win::INVALID_HANDLE_VALUE) continue;
    ++held;
    const std::string token = std::to_string(i);
    win::DWORD written = 0;
    win::WriteFile(file, token.data(), static_cast<win::DWORD>(token.size()), &written, nullptr);
    if (tree.Read("race.lock") != token) ++wrong;
    win::CloseHandle(file);
  }
  done = true;
  deleter.join();
  second.join();
  closer.join();
  EXPECT_GT(held, 0);
  EXPECT_EQ(wrong, 0);
}

// A lock file that goes with its holder: closing the handle removes the file, but only the file
// the handle holds; one put in its place (a raw rename ignores the lock) stays.
TEST(FileSharing, DeleteOnCloseRemovesOnlyTheFileItHolds) {
  TempTree tree;
  const std::u16string path = u"T:\\held.lock";
  auto openHeld = [&path] {
    return win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS,
                            win::FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  };
  win::HANDLE held = openHeld();
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(tree.Exists("held.lock"));
  EXPECT_TRUE(win::CloseHandle(held));
  EXPECT_FALSE(tree.Exists("held.lock"));

  held = openHeld();
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  tree.MakeFile("other.lock", "someone else's");
  std::filesystem::rename(tree.Posix("other.lock"), tree.Posix("held.lock"));
  EXPECT_TRUE(win::CloseHandle(held));
  EXPECT_EQ(tree.Read("held.lock"), "someone else's");
}

TEST(FileHandles, ReadWriteSeekAndSize) {
  TempTree tree;
  win::HANDLE file = win::CreateFileW(u"T:\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                      nullptr, win::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  win::DWORD done = 0;
  EXPECT_TRUE(win::WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  int64_t position = 0;
  EXPECT_TRUE(win::SetFilePointerEx(file, -4, &position, win::FILE_END));
  EXPECT_EQ(position, 6);
  char buffer[8] = {};
  std::atomic<uint64_t> counted{0};
  win::SetFileReadCounter(&counted);
  EXPECT_TRUE(win::ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_TRUE(win::ReadFile(file, buffer + 4, 4, &done, nullptr));  // at the end: nothing more
  win::SetFileReadCounter(nullptr);
  EXPECT_EQ(counted.load(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_FALSE(win::SetFilePointerEx(file, -11, &position, win::FILE_CURRENT));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(win::SetFilePointerEx(file, 3, &position, win::FILE_BEGIN));
  EXPECT_TRUE(win::SetEndOfFile(file));
  win::DWORD high = 7;
  EXPECT_EQ(win::GetFileSize(file, &high), 3u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(win::CloseHandle(file));
  EXPECT_FALSE(win::CloseFileHandle(file));
  EXPECT_FALSE(win::ReadFile(file, buffer, 1, &done, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::CreateFileW(u"T:\\f.bin", win::GENERIC_READ, 0, nullptr, win::CREATE_NEW, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
}

TEST(Modules, SystemNamesAnswerOurEntriesAndMappedNamesLoad) {
  static int marker;
  win::RegisterSystemEntry(u"USER32.DLL", "TestEntry", &marker);
  win::HMODULE user32 = win::LoadLibraryW(u"user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(win::GetModuleHandleW(u"User32.dll"), user32);
  EXPECT_EQ(win::GetProcAddress(user32, "TestEntry"), &marker);
  EXPECT_EQ(win::GetProcAddress(user32, "NoSuchEntry"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(win::FreeLibrary(user32));

  win::HMODULE lcms = win::LoadLibraryW(u"C:\\Windows\\lcms2.dll");
  ASSERT_NE(lcms, nullptr);
  EXPECT_NE(win::GetProcAddress(lcms, "cmsGetEncodedCMMversion"), nullptr);
  EXPECT_TRUE(win::FreeLibrary(lcms));

  EXPECT_EQ(win::LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  std::u16string program = win::GetModuleFileNameW(nullptr);
  EXPECT_EQ(program.substr(0, 3), u"Z:\\");
  EXPECT_NE(program.find(u"platform_tests"), std::u16string::npos);
}

TEST(Modules, OurLibrariesLoadFromTheirFolderByTheSharedObjectName) {
  TempTree tree;
  // Stand-in for one of our libraries: a link to a shared object that exists on every machine
  // that builds the player.
  win::HMODULE lcms = win::LoadLibraryW(u"lcms2.dll");
  ASSERT_NE(lcms, nullptr);
  std::u16string lcmsPath = win::GetModuleFileNameW(lcms);
  win::FreeLibrary(lcms);
  std::filesystem::create_directories(tree.Posix("Common"));
  std::string target = win::PosixPathOf(lcmsPath);
  std::filesystem::create_symlink(target.empty() ? "/nonexistent" : target, tree.Posix("Common/oxTest.so"));
  std::filesystem::create_directories(tree.Posix("Program"));
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"T:\\Program"));
  // Which file a load would take, asked without loading it.
  EXPECT_TRUE(win::LibraryFileForName(u"..\\common\\OXTEST.dll").ends_with("/Common/oxTest.so"));
  EXPECT_EQ(win::GetModuleHandleW(u"oxtest.dll"), nullptr);
  EXPECT_EQ(win::LibraryFileForName(u"..\\common\\lcms2.dll"), "liblcms2.so.2");
  EXPECT_EQ(win::LibraryFileForName(u"..\\common\\missing.dll"), "");
  win::HMODULE ours = win::LoadLibraryW(u"..\\common\\OXTEST.dll");
  ASSERT_NE(ours, nullptr) << target;
  EXPECT_NE(win::GetProcAddress(ours, "cmsGetEncodedCMMversion"), nullptr);
  EXPECT_EQ(win::GetCurrentDirectoryW(), u"T:\\Program");
  EXPECT_TRUE(win::FreeLibrary(ours));
}

int BuiltinTwice(int value) { return 2 * value; }

// A library built into the program answers its name from any folder, and a file of that name
// lying where it is asked for is never taken in its place. What a load cannot find is said.
TEST(Modules, BuiltInLibrariesAnswerTheirNameInAnyFolderAndNoFileStandsInForThem) {
  TempTree tree;
  win::HMODULE lcms = win::LoadLibraryW(u"lcms2.dll");
  ASSERT_NE(lcms, nullptr);
  const std::string target = win::PosixPathOf(win::GetModuleFileNameW(lcms));
  win::FreeLibrary(lcms);
  std::filesystem::create_directories(tree.Posix("Common"));
  std::filesystem::create_directories(tree.Posix("Program"));
  std::filesystem::create_symlink(target, tree.Posix("Common/oxBuiltinTest.so"));
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"T:\\Program"));
  ASSERT_NE(win::LoadLibraryW(u"..\\Common\\oxBuiltinTest.dll"), nullptr) << "the planted file loads before";
  win::FreeLibrary(win::GetModuleHandleW(u"oxBuiltinTest.dll"));

  win::RegisterBuiltinLibrary(u"oxBuiltinTest.dll", {{"Twice", reinterpret_cast<win::FARPROC>(&BuiltinTwice)}});
  EXPECT_EQ(win::LibraryFileForName(u"..\\Common\\oxBuiltinTest.dll"), "builtin:oxbuiltintest.dll");
  win::HMODULE beside = win::LoadLibraryW(u"..\\Common\\oxBuiltinTest.dll");
  win::HMODULE elsewhere = win::LoadLibraryW(u"Q:\\No\\Such\\Folder\\OXBUILTINTEST.DLL");
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(elsewhere, beside);
  auto twice = reinterpret_cast<int (*)(int)>(win::GetProcAddress(beside, "Twice"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(win::LastModuleError(), "");
  // Nothing of the planted file: its entries are not there.
  EXPECT_EQ(win::GetProcAddress(beside, "cmsGetEncodedCMMversion"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(win::LastModuleError(), "oxbuiltintest.dll has no entry cmsGetEncodedCMMversion");
  EXPECT_EQ(win::GetModuleFileNameW(beside), u"oxbuiltintest.dll");
  EXPECT_TRUE(win::FreeLibrary(elsewhere));
  EXPECT_TRUE(win::FreeLibrary(beside));
  EXPECT_EQ(win::GetModuleHandleW(u"oxBuiltinTest.dll"), nullptr);

  // A library that is neither built in nor there: the file looked for is named.
  EXPECT_EQ(win::LoadLibraryW(u"..\\Common\\oxMissingTest.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(win::LastModuleError(),
            "no file " + tree.Posix("Common/oxMissingTest.so") + " and none built into the program");
  // A file the system loader refuses: its message.
  tree.MakeFile("Common/oxBrokenTest.so", "not a shared object");
  EXPECT_EQ(win::LoadLibraryW(u"..\\Common\\oxBrokenTest.dll"), nullptr);
  EXPECT_NE(win::LastModuleError().find("oxBrokenTest.so"), std::string::npos) << win::LastModuleError();
}
