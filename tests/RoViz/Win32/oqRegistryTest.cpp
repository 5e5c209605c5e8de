/*
 * Tests the registry wrapper and its API gates against the in-memory registry, and the driver
 * tweak units that write per-program driver values and later restore them. The fixture resets the
 * registry, starts the saved-key loader with an empty path and reports Windows 5.1; TearDown
 * undoes these steps in reverse. Put and Values write and read raw values through the plain
 * registry calls, so tests compare exact types and bytes.
 */
#include "RoViz/Win32/oqRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "RoViz/Win32/oqDriverTweak.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/sysinfo.h"

namespace {

// The in-memory registry with Windows 5.1 reported.
class RegistryUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ResetRegistry();
    LoadRegSaveKeyEx(u"");
    win::SetReportedVersion(5, 1, 2600, win::VER_PLATFORM_WIN32_NT, u"Service Pack 3");
    InitSysInfo();
  }
  void TearDown() override {
    win::ResetReportedVersion();
    InitSysInfo();
    DoneRegSaveKeyEx();
    win::ResetRegistry();
  }

  // Creates the key under HKEY_LOCAL_MACHINE when missing. A failed ASSERT here only leaves this
  // helper, not the calling test.
  static void Put(const std::u16string& path, const std::u16string& name, uint32_t type, std::vector<uint8_t> data) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<win::DWORD>(data.size())),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }
  // Encodes UTF-16 little-endian with a two-byte terminator, the REG_SZ layout: "ab" gives 61 00
  // 62 00 00 00.
  static std::vector<uint8_t> Wide(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
      out.push_back(static_cast<uint8_t>(c & 0xFF));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
  }
  // Every value of the key: name -> (type, bytes).
  static std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>> Values(const std::u16string& path) {
    std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>> values;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
      return values;
    for (win::DWORD i = 0;; ++i) {
      char16_t name[512];
      win::DWORD length = 512, type = 0, size = 64;
      uint8_t data[64];
      // Enumeration stops at the first index that fails, normally the end of the values; a key
      // that cannot be opened gives an empty map.
      if (win::RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != win::ERROR_SUCCESS) break;
      values[std::u16string(name, length)] = {type, std::vector<uint8_t>(data, data + size)};
    }
    win::RegCloseKey(key);
    return values;
  }
};

// The executable's file name after the last slash or backslash, used inside the per-program value
// names.
std::u16string ExeName() {
  const std::u16string path = win::GetModuleFileNameW(nullptr);
  return path.substr(path.find_last_of(u"\\/") + 1);
}

}  // namespace

TEST_F(RegistryUnit, DriverValuesAreSetForNvidiaOnVersion5AndRestoredExactly) {
  const std::u16string driver = u"SYSTEM\\CurrentControlSet\\Services\\nv\\Device0";
  const std::u16string exe = ExeName();
  const std::u16string first = u"_" + exe + u":D3DOGL_67207556", second = u"_" + exe + u":D3DOGL_70835937",
                       third = u"_" + exe + u":D3D_60461791";
  // Writes are expected only with version 5 reported, the video service path under
  // "\Registry\Machine\", and a description whose vendor name matches in any case.
  struct Case {
    const char* name;
    bool version61;
    std::u16string servicePath;
    std::u16string description;
    bool expectWrites;
  } cases[] = {
      {"nvidia on 5.1", false, u"\\Registry\\Machine\\" + driver, u"NVIDIA GeForce 6600", true},
      {"lower-case vendor", false, u"\\Registry\\Machine\\" + driver, u"Nvidia Quadro", true},
      {"reported 6.1", true, u"\\Registry\\Machine\\" + driver, u"NVIDIA GeForce 6600", false},
      {"another vendor", false, u"\\Registry\\Machine\\" + driver, u"Radeon 9700", false},
      {"path without the machine prefix", false, u"\\Registry\\User\\" + driver, u"NVIDIA GeForce", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::ResetRegistry();
    if (c.version61) {
      win::ResetReportedVersion();
      InitSysInfo();
    }
    Put(u"HARDWARE\\DEVICEMAP\\VIDEO", u"\\Device\\Video0", win::REG_SZ, Wide(c.servicePath));
    Put(driver, u"Device Description", win::REG_SZ, Wide(c.description));
    // The existing value has DWORD type but 5 bytes, so restoring it exactly checks both type and
    // length.
    Put(driver, second, win::REG_DWORD, {7, 0, 0, 0, 9});  // one of the three exists before
    const auto before = Values(driver);

    // Video1 is set up too, but only Video0 finds a device entry and writes.
    InitDriverTweakVideo1();  // no "\Device\Video1" here: that unit does nothing
    InitDriverTweakVideo0();
    const auto during = Values(driver);
    if (c.expectWrites) {
      // Four values: the description plus the three per-program values, each now REG_BINARY.
      ASSERT_EQ(during.size(), 4u);
      EXPECT_EQ(during.at(first), (std::pair<uint32_t, std::vector<uint8_t>>{win::REG_BINARY, {0, 0, 0, 0}}));
      EXPECT_EQ(during.at(second), (std::pair<uint32_t, std::vector<uint8_t>>{win::REG_BINARY, {0, 0, 0, 0}}));
      EXPECT_EQ(during.at(third), (std::pair<uint32_t, std::vector<uint8_t>>{win::REG_BINARY, {0x92, 0x52, 0x92, 0x60}}));
    } else {
      EXPECT_EQ(during, before);
    }
    EXPECT_TRUE(DriverTweakVideo1().ValueNames.empty());
    // Done returns each value to its state before Init, deleting those that did not exist.
    DoneDriverTweakVideo0();
    DoneDriverTweakVideo1();
    EXPECT_EQ(Values(driver), before);  // the old DWORD back with its type and 5 bytes; new ones gone
    // SetUp runs once for the whole loop, so the 5.1 report is put back here for the next case.
    if (c.version61) {
      win::SetReportedVersion(5, 1, 2600, win::VER_PLATFORM_WIN32_NT, u"Service Pack 3");
      InitSysInfo();
    }
  }
}

TEST_F(RegistryUnit, ReadsNeverGoPastAValue) {
  // Each case pairs raw REG_SZ bytes with the text read back. Exactly one zero character is
  // dropped as the terminator, and an odd trailing byte is ignored.
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {{'a', 0, 'b', 0, 0, 0}, u"ab"},
      {{'a', 0, 'b', 0}, u"ab"},            // no terminating zero: nothing removed
      {{'a', 0, 'b', 0, 'c'}, u"ab"},       // an odd last byte is dropped
      {{'a', 0, 0, 0, 0, 0}, std::u16string(u"a\0", 2)},  // only one zero is the terminator
      {{}, u""},
  };
  auto registry = MakeRef<TRegistry>();
  std::u16string text = u"stale";
  // A wrapper with no open key fails the read and reports a data size of -1.
  EXPECT_FALSE(registry->ReadString(u"v", text));  // closed
  EXPECT_EQ(registry->GetDataSize(u"v"), -1);
  for (const Case& c : cases) {
    Put(u"Strings", u"v", win::REG_SZ, c.bytes);
    ASSERT_TRUE(registry->Open(win::HKEY_LOCAL_MACHINE, u"Strings", TRegistry::kModeRead));
    // GetDataSize reports the raw byte count, including any terminator or odd byte.
    EXPECT_EQ(registry->GetDataSize(u"v"), static_cast<int32_t>(c.bytes.size()));
    ASSERT_TRUE(registry->ReadString(u"v", text));
    EXPECT_EQ(text, c.text);
  }
  std::vector<uint8_t> bytes{1};
  // A failed binary read also clears the output vector.
  EXPECT_FALSE(registry->ReadBinary(u"missing", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(registry->ValueExists(u"missing"));
  // Writing fails on a key opened with kModeRead and works after reopening with kModeWrite.
  EXPECT_FALSE(registry->WriteBinary(u"v", {1}));  // opened for reading
  ASSERT_TRUE(registry->Open(win::HKEY_LOCAL_MACHINE, u"Strings", TRegistry::kModeWrite));
  EXPECT_TRUE(registry->WriteBinary(u"b", {1, 2}));
  EXPECT_TRUE(registry->DeleteValue(u"b"));

  // The ANSI gate reads the same text through the ANSI calls.
  Put(u"Strings", u"ansi", win::REG_SZ, {'C', 'a', 'f', 0xE9, 0});
  // The ANSI gate reads through the ANSI calls, and the byte 0xE9 must come back as U+00E9.
  SetRegApiGate(MakeRef<TRegApiGate9x>().get());
  ASSERT_TRUE(registry->Open(win::HKEY_LOCAL_MACHINE, u"Strings", TRegistry::kModeRead));
  ASSERT_TRUE(registry->ReadString(u"ansi", text));
  EXPECT_EQ(text, u"Caf\u00E9");
  std::u16string name;
  EXPECT_TRUE(RegApiGate()->EnumKeyName(win::HKEY_LOCAL_MACHINE, 0, name));
  EXPECT_EQ(name, u"Strings");
}

TEST_F(RegistryUnit, LongKeyNamesAndSavedKeysGoThroughTheGate) {
  // A 300-character subkey name; enumeration must return it whole, and index 1 fails because there
  // is only one subkey.
  const std::u16string longName(300, u'k');
  Put(u"Parent\\" + longName, u"v", win::REG_BINARY, {1});
  win::HKEY parent = nullptr;
  ASSERT_TRUE(RegApiGate()->OpenKey(win::HKEY_LOCAL_MACHINE, u"Parent", parent, win::KEY_READ));
  std::u16string name;
  ASSERT_TRUE(RegApiGate()->EnumKeyName(parent, 0, name));
  EXPECT_EQ(name, longName);
  EXPECT_FALSE(RegApiGate()->EnumKeyName(parent, 1, name));

  // Version class 8 saves through the looked-up RegSaveKeyExW.
  EXPECT_NE(win::GetProcAddress(win::LoadLibraryW(u"advapi32.dll"), "RegSaveKeyExW"), nullptr);
  TempTree tree;
  // The saved file is loaded back after a reset, and the subkey is then found under
  // HKEY_CLASSES_ROOT.
  ASSERT_TRUE(RegApiGate()->SaveKey(parent, u"T:\\parent.dat"));
  win::ResetRegistry();
  LoadRegSaveKeyEx(u"T:\\parent.dat");
  win::HKEY restored = nullptr;
  EXPECT_TRUE(RegApiGate()->OpenKey(win::HKEY_CLASSES_ROOT, longName, restored, win::KEY_READ));

  // The unit's own file: values written survive a new start.
  LoadRegSaveKeyEx(u"T:\\roaming\\KavViewer\\Registry.dat");
  Put(u"Kept", u"v", win::REG_BINARY, {4, 2});
  win::ResetRegistry();
  LoadRegSaveKeyEx(u"T:\\roaming\\KavViewer\\Registry.dat");
  EXPECT_EQ(Values(u"Kept").at(u"v").second, (std::vector<uint8_t>{4, 2}));
}
