/*
 * Exercises the registry emulation through its Win32-style calls: creating and opening keys by
 * case-insensitive path, reading values with size probing, access rights, deletion, enumeration of
 * over-long names, and persistence to a backing file. The fixture resets the whole registry before
 * and after each test so keys never carry over, and its helpers wrap key creation under the
 * current-user root and the two-call query pattern. File tests use a TempTree folder mapped to
 * drive T:, so paths in Windows form land in a temporary folder.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/TempTree.h"
#include "platform/kernel/kernel.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { win::ResetRegistry(); }
  void TearDown() override { win::ResetRegistry(); }

  // Creates or opens under HKEY_CURRENT_USER; a failure is recorded by the EXPECT and the key
  // returned may then be null.
  static win::HKEY Create(const char16_t* path, win::REGSAM access = win::KEY_ALL_ACCESS) {
    win::HKEY key = nullptr;
    EXPECT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    return key;
  }
  // The first call passes no buffer only to learn the size; the second fills a buffer of that
  // size. A missing value returns {0xEE}, so it never compares equal to an empty value.
  static std::vector<uint8_t> Query(win::HKEY key, const char16_t* name, win::DWORD* type = nullptr) {
    win::DWORD size = 0;
    if (win::RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != win::ERROR_SUCCESS) return {0xEE};
    std::vector<uint8_t> data(size);
    EXPECT_EQ(win::RegQueryValueExW(key, name, nullptr, type, data.data(), &size), win::ERROR_SUCCESS);
    return data;
  }
};

}  // namespace

TEST_F(Registry, KeysAndValuesFollowTheRegistryCalls) {
  win::HKEY key = Create(u"Software\\Kav");
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(win::RegSetValueExW(key, u"Data", 0, win::REG_BINARY, bytes, 3), win::ERROR_SUCCESS);
  // Names compare without case; sizes and too-small buffers as the calls promise.
  win::DWORD type = 0;
  // Queried as "DATA" though stored as "Data": names match without case.
  EXPECT_EQ(Query(key, u"DATA", &type), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(type, win::REG_BINARY);
  uint8_t small[2];
  win::DWORD size = 2;
  // A two-byte buffer is too small, so the call fails and sets size to the three bytes needed.
  EXPECT_EQ(win::RegQueryValueExW(key, u"data", nullptr, nullptr, small, &size), win::ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(win::RegQueryValueExW(key, u"missing", nullptr, nullptr, nullptr, &size), win::ERROR_FILE_NOT_FOUND);

  // A read-only handle refuses changes; a deleted key's handle says so.
  win::HKEY reader = nullptr;
  // The path differs in case from the one created.
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"software\\KAV", 0, win::KEY_READ, &reader), win::ERROR_SUCCESS);
  // A KEY_READ handle refuses writes.
  EXPECT_EQ(win::RegSetValueExW(reader, u"x", 0, win::REG_BINARY, bytes, 1), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::RegDeleteValueW(key, u"Data"), win::ERROR_SUCCESS);
  // The second delete finds no value left.
  EXPECT_EQ(win::RegDeleteValueW(key, u"Data"), win::ERROR_FILE_NOT_FOUND);
  // A key that still has a sub-key cannot be deleted; here that is reported as access denied.
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_CURRENT_USER, u"Software"), win::ERROR_ACCESS_DENIED);  // has a sub-key
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_CURRENT_USER, u"Software\\Kav"), win::ERROR_SUCCESS);
  // The reader handle is still open, but its key is gone, so queries report a deleted key rather
  // than a missing value.
  EXPECT_EQ(win::RegQueryValueExW(reader, u"Data", nullptr, nullptr, nullptr, &size), win::ERROR_KEY_DELETED);
  EXPECT_EQ(win::RegCloseKey(reader), win::ERROR_SUCCESS);
  // Closing the same handle twice reports an invalid handle.
  EXPECT_EQ(win::RegCloseKey(reader), win::ERROR_INVALID_HANDLE);
  win::HKEY none = nullptr;
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software\\Kav", 0, win::KEY_READ, &none),
            win::ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationReportsNamesThatDoNotFit) {
  win::HKEY key = Create(u"Enum");
  win::HKEY child = nullptr;
  // 300 characters, longer than the 260-character buffer below.
  const std::u16string longName(300, u'n');
  ASSERT_EQ(win::RegCreateKeyExW(key, longName.c_str(), 0, nullptr, 0, win::KEY_READ, nullptr, &child, nullptr),
            win::ERROR_SUCCESS);
  char16_t buffer[260];
  win::DWORD length = 260;
  // On failure length is set to the 300 characters needed, not counting the terminator.
  EXPECT_EQ(win::RegEnumKeyExW(key, 0, buffer, &length, nullptr, nullptr, nullptr, nullptr), win::ERROR_MORE_DATA);
  EXPECT_EQ(length, 300u);
  // 301 leaves room for the terminator.
  std::u16string room(301, u'\0');
  length = 301;
  EXPECT_EQ(win::RegEnumKeyExW(key, 0, room.data(), &length, nullptr, nullptr, nullptr, nullptr), win::ERROR_SUCCESS);
  EXPECT_EQ(room.substr(0, length), longName);
  // Index 1 is past the only sub-key.
  EXPECT_EQ(win::RegEnumKeyExW(key, 1, room.data(), &length, nullptr, nullptr, nullptr, nullptr),
            win::ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, TheFileIsReplacedWholeAndADamagedOneReadsAsEmpty) {
  TempTree tree;
  const std::u16string file = u"T:\\registry.dat";
  win::SetRegistryFile(file);
  // A percent sign and a non-ASCII letter in the path check that the file keeps such names intact.
  win::HKEY key = Create(u"Odd names\\with %percent and \u00E9");
  // Stored as REG_DWORD with three bytes: the type is not checked against the size, and the bytes
  // read back exactly.
  const uint8_t bytes[] = {0, 0x92, 0xFF};
  ASSERT_EQ(win::RegSetValueExW(key, u"a value", 0, win::REG_DWORD, bytes, 3), win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExW(key, u"", 0, win::REG_SZ, nullptr, 0), win::ERROR_SUCCESS);
  // A value under a different root, written to the same file.
  ASSERT_EQ(win::RegSetValueExW(win::HKEY_LOCAL_MACHINE, u"top", 0, win::REG_BINARY, bytes, 1), win::ERROR_SUCCESS);
  // Nothing but the file itself is left in the folder: the temporary file was renamed.
  int entries = 0;
  // One entry only: the temporary file written before the rename is gone.
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(tree.Root())) ++entries;
  EXPECT_EQ(entries, 1);

  // Setting the same file again loads it from disk.
  win::SetRegistryFile(file);  // read back
  win::HKEY again = nullptr;
  // Opened with upper-case letters, including the accented one, so case folding covers non-ASCII
  // letters.
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"ODD NAMES\\with %percent and \u00C9", 0, win::KEY_READ, &again),
            win::ERROR_SUCCESS);
  win::DWORD type = 0;
  EXPECT_EQ(Query(again, u"a value", &type), (std::vector<uint8_t>{0, 0x92, 0xFF}));
  EXPECT_EQ(type, win::REG_DWORD);
  EXPECT_EQ(Query(again, u"", &type), std::vector<uint8_t>{});
  EXPECT_EQ(type, win::REG_SZ);
  EXPECT_EQ(Query(win::HKEY_LOCAL_MACHINE, u"top"), std::vector<uint8_t>{0});

  // Each damaged file must log the damage and load as an empty registry, so the keys written
  // before are gone.
  for (const std::string& damaged : {std::string("KAVREG 1\nV x 3 zz\n"), std::string("not a registry"),
                                     std::string("KAVREG 1\nK %4\n")}) {
    tree.MakeFile("registry.dat", damaged);
    std::string logged;
    // The sink captures debug text only while the file loads and is cleared right after.
    win::SetDebugSink([&](const std::string& text) { logged += text; });
    win::SetRegistryFile(file);
    win::SetDebugSink(nullptr);
    EXPECT_NE(logged.find("Registry file damaged"), std::string::npos) << damaged;
    EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Odd names", 0, win::KEY_READ, &again),
              win::ERROR_FILE_NOT_FOUND);
  }
  // A saved key is a file of the same form.
  win::SetRegistryFile(u"");
  // With an empty file name the changes below are kept in memory only.
  key = Create(u"Saved\\Sub");
  ASSERT_EQ(win::RegSetValueExW(key, u"v", 0, win::REG_BINARY, bytes, 2), win::ERROR_SUCCESS);
  win::HKEY saved = Create(u"Saved");
  // Saves the Saved key and everything below it.
  ASSERT_EQ(win::RegSaveKeyExW(saved, u"T:\\saved.dat", nullptr, win::REG_STANDARD_FORMAT), win::ERROR_SUCCESS);
  win::ResetRegistry();
  // The test expects the saved key's sub-keys to appear under HKEY_CLASSES_ROOT when the saved
  // file is loaded.
  win::SetRegistryFile(u"T:\\saved.dat");
  win::HKEY sub = nullptr;
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_CLASSES_ROOT, u"Sub", 0, win::KEY_READ, &sub), win::ERROR_SUCCESS);
  // Only two bytes were written, so the value is the first two.
  EXPECT_EQ(Query(sub, u"v"), (std::vector<uint8_t>{0, 0x92}));
}
