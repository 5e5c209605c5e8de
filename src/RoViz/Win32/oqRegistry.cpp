/*
 * Wraps the registry API behind a replaceable gate and builds TRegistry on it. TRegApiGate calls
 * the wide functions. TRegApiGate9x overrides them with the ANSI ones and converts names through
 * the ANSI code page. Every TRegistry operation goes through RegApiGate(), which makes a wide gate
 * the first time one is needed. LoadRegSaveKeyEx points the registry at its file and looks up the
 * optional RegSaveKeyEx exports that SaveKey prefers; DoneRegSaveKeyEx drops the gate and those
 * pointers.
 */
#include "RoViz/Win32/oqRegistry.h"

#include <mutex>

#include "RoViz/Win32/oqSpecialFolders.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/modules.h"

namespace {

// Key names are first tried with 260 units. The value-name buffer and the key-name fallback use
// 16384 units, and the ANSI calls get 255 bytes plus the terminator.
constexpr uint32_t kNameBuffer = 260;
constexpr uint32_t kLongNameBuffer = 16384;
constexpr uint32_t kAnsiNameBuffer = 255;

using SaveKeyExA = win::LSTATUS (*)(win::HKEY, const char*, void*, win::DWORD);
using SaveKeyExW = win::LSTATUS (*)(win::HKEY, const char16_t*, void*, win::DWORD);
// These stay null until LoadRegSaveKeyEx finds the exports; SaveKey then uses the plain save.
SaveKeyExA gSaveKeyExA = nullptr;
SaveKeyExW gSaveKeyExW = nullptr;

// The lock guards creation and replacement of gGate; the pointer handed out is used after the lock
// is released.
std::mutex gGateLock;
TRegApiGate* gGate = nullptr;

std::string ToAnsi(const std::u16string& text) {
  // This takes two passes: the first asks for the converted length, the second fills it. An empty
  // or unconvertible text gives an empty result, and no terminator is added.
  const int n = win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                             nullptr);
  return out;
}

std::u16string FromAnsi(const std::string& text) {
  const int n = win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool Ok(win::LSTATUS status) { return status == win::ERROR_SUCCESS; }

}  // namespace

// ---- TRegApiGate ----

bool TRegApiGate::EnumKey(win::HKEY key, uint32_t index, uint32_t& size, char16_t* buffer) {
  return Ok(win::RegEnumKeyExW(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr));
}

bool TRegApiGate::EnumKeyName(win::HKEY key, uint32_t index, std::u16string& name) {
  std::u16string buffer(kNameBuffer, u'\0');
  win::DWORD size = kNameBuffer;
  win::LSTATUS status = win::RegEnumKeyExW(key, index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
  // A name longer than the buffer is read again. A reported size of 300 gives a 301-unit buffer; a
  // report below 260 falls back to 16384 units.
  if (status == win::ERROR_MORE_DATA) {
    // The report does not count the terminating zero.
    size = size >= kNameBuffer ? size + 1 : kLongNameBuffer;
    buffer.assign(size, u'\0');
    status = win::RegEnumKeyExW(key, index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
  }
  if (!Ok(status)) return false;
  // On success, size is the name's length without the terminator.
  name = buffer.substr(0, size);
  return true;
}

bool TRegApiGate::CreateKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) {
  return Ok(win::RegCreateKeyExW(key, subKey.c_str(), 0, nullptr, 0, access, nullptr, &result, nullptr));
}

bool TRegApiGate::DeleteKey(win::HKEY key, const std::u16string& subKey) {
  return Ok(win::RegDeleteKeyW(key, subKey.c_str()));
}

bool TRegApiGate::OpenKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) {
  return Ok(win::RegOpenKeyExW(key, subKey.c_str(), 0, access, &result));
}

bool TRegApiGate::CloseKey(win::HKEY key) { return Ok(win::RegCloseKey(key)); }

bool TRegApiGate::SaveKey(win::HKEY key, const std::u16string& fileName) {
  const uint8_t versionClass = GetWindowsVersionClass();
  // With the export present and a version class from 8 to 13, the key is saved through
  // RegSaveKeyExW in the standard format; otherwise the plain RegSaveKeyW is used.
  if (versionClass >= 8 && versionClass <= 13 && gSaveKeyExW)
    return Ok(gSaveKeyExW(key, fileName.c_str(), nullptr, win::REG_STANDARD_FORMAT));
  return Ok(win::RegSaveKeyW(key, fileName.c_str(), nullptr));
}

bool TRegApiGate::EnumValue(win::HKEY key, uint32_t index, std::u16string& name, uint32_t& type) {
  std::u16string buffer(kLongNameBuffer, u'\0');
  win::DWORD size = kLongNameBuffer;
  // A name longer than the fixed buffer is not retried; the call then answers false.
  if (!Ok(win::RegEnumValueW(key, index, buffer.data(), &size, nullptr, &type, nullptr, nullptr))) return false;
  name = buffer.substr(0, size);
  return true;
}

bool TRegApiGate::DeleteValue(win::HKEY key, const std::u16string& name) {
  return Ok(win::RegDeleteValueW(key, name.c_str()));
}

bool TRegApiGate::QueryValue(win::HKEY key, const std::u16string& name, uint32_t& size, void* data, uint32_t& type) {
  // With data null only size and type are filled; ReadValue relies on this for its first pass.
  return Ok(win::RegQueryValueExW(key, name.c_str(), nullptr, &type, static_cast<uint8_t*>(data), &size));
}

bool TRegApiGate::SetValue(win::HKEY key, const std::u16string& name, uint32_t size, const void* data, uint32_t type) {
  return Ok(win::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const uint8_t*>(data), size));
}

bool TRegApiGate::SetValue(win::HKEY key, const std::string& name, uint32_t size, const void* data, uint32_t type) {
  return Ok(win::RegSetValueExA(key, name.c_str(), 0, type, static_cast<const uint8_t*>(data), size));
}

// ---- TRegApiGate9x ----

bool TRegApiGate9x::EnumKey(win::HKEY key, uint32_t index, uint32_t& size, char16_t* buffer) {
  std::u16string name;
  if (!EnumKeyName(key, index, name)) return false;
  // size comes in as the buffer's capacity in units, terminator included. Example: name "Run" with
  // size 3 needs 4, so size becomes 3 and the answer is false; with size 4 the name is copied and
  // size becomes 3.
  if (name.size() + 1 > size) {
    size = static_cast<uint32_t>(name.size());
    return false;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  size = static_cast<uint32_t>(name.size());
  return true;
}

bool TRegApiGate9x::EnumKeyName(win::HKEY key, uint32_t index, std::u16string& name) {
  char buffer[kAnsiNameBuffer + 1] = {};
  win::DWORD size = kAnsiNameBuffer + 1;
  if (!Ok(win::RegEnumKeyExA(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr))) return false;
  // size excludes the terminator, so exactly the name's bytes are converted.
  name = FromAnsi(std::string(buffer, size));
  return true;
}

bool TRegApiGate9x::CreateKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) {
  return Ok(win::RegCreateKeyExA(key, ToAnsi(subKey).c_str(), 0, nullptr, 0, access, nullptr, &result, nullptr));
}

bool TRegApiGate9x::DeleteKey(win::HKEY key, const std::u16string& subKey) {
  return Ok(win::RegDeleteKeyA(key, ToAnsi(subKey).c_str()));
}

bool TRegApiGate9x::OpenKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) {
  return Ok(win::RegOpenKeyExA(key, ToAnsi(subKey).c_str(), 0, access, &result));
}

bool TRegApiGate9x::SaveKey(win::HKEY key, const std::u16string& fileName) {
  const uint8_t versionClass = GetWindowsVersionClass();
  if (versionClass >= 8 && versionClass <= 13 && gSaveKeyExA)
    return Ok(gSaveKeyExA(key, ToAnsi(fileName).c_str(), nullptr, win::REG_STANDARD_FORMAT));
  return Ok(win::RegSaveKeyA(key, ToAnsi(fileName).c_str(), nullptr));
}

bool TRegApiGate9x::EnumValue(win::HKEY key, uint32_t index, std::u16string& name, uint32_t& type) {
  char buffer[kAnsiNameBuffer + 1] = {};
  win::DWORD size = kAnsiNameBuffer + 1;
  if (!Ok(win::RegEnumValueA(key, index, buffer, &size, nullptr, &type, nullptr, nullptr))) return false;
  name = FromAnsi(std::string(buffer, size));
  return true;
}

bool TRegApiGate9x::DeleteValue(win::HKEY key, const std::u16string& name) {
  return Ok(win::RegDeleteValueA(key, ToAnsi(name).c_str()));
}

bool TRegApiGate9x::QueryValue(win::HKEY key, const std::u16string& name, uint32_t& size, void* data,
                               uint32_t& type) {
  return Ok(win::RegQueryValueExA(key, ToAnsi(name).c_str(), nullptr, &type, static_cast<uint8_t*>(data), &size));
}

bool TRegApiGate9x::SetValue(win::HKEY key, const std::u16string& name, uint32_t size, const void* data,
                             uint32_t type) {
  // Only the name is converted. The data bytes reach RegSetValueExA unchanged, through the base
  // class's ANSI overload.
  return TRegApiGate::SetValue(key, ToAnsi(name), size, data, type);
}

// ---- the process-wide gate ----

TRegApiGate* RegApiGate() {
  std::lock_guard<std::mutex> guard(gGateLock);
  // The gate is made once, on first use, as the wide gate.
  if (!gGate) gGate = MakeRef<TRegApiGate>().detach();
  return gGate;
}

void SetRegApiGate(TRegApiGate* gate) {
  std::lock_guard<std::mutex> guard(gGateLock);
  // The new gate's reference is taken before the old gate is let go. Null leaves no gate, and the
  // next RegApiGate call makes a wide one.
  if (gate) gate->_AddRef();
  FreeAndNil(gGate);
  gGate = gate;
}

// ---- TRegistry ----

void TRegistry::Dispose() {
  // The key is closed before the base object is disposed.
  Close();
  TRefObject::Dispose();
}

bool TRegistry::Open(win::HKEY root, const std::u16string& path, int mode) {
  // Mode 0 reads, 1 writes and 2 allows all access; any other mode answers false after the
  // previous key is closed.
  static const uint32_t kAccess[] = {win::KEY_READ, win::KEY_WRITE, win::KEY_ALL_ACCESS};
  // Closing first means a failed open leaves the object closed, never still on the old key.
  Close();
  if (mode < 0 || mode > 2) return false;
  IsOpen = RegApiGate()->OpenKey(root, path, Key, kAccess[mode]);
  if (!IsOpen) Key = nullptr;
  return IsOpen;
}

void TRegistry::Close() {
  if (IsOpen) RegApiGate()->CloseKey(Key);
  IsOpen = false;
  Key = nullptr;
}

int32_t TRegistry::GetDataSize(const std::u16string& name) {
  uint32_t size = 0, type = 0;
  // A closed key or a missing value answers -1. 0 is a real size, so ValueExists is true for an
  // empty value.
  if (!IsOpen || !RegApiGate()->QueryValue(Key, name, size, nullptr, type)) return -1;
  return static_cast<int32_t>(size);
}

bool TRegistry::ReadValue(const std::u16string& name, uint32_t& type, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint32_t size = 0;
  // The first query, with no buffer, gets the size. The second reads the data, and size becomes
  // the bytes written, which the final resize keeps.
  if (!IsOpen || !RegApiGate()->QueryValue(Key, name, size, nullptr, type)) return false;
  bytes.resize(size);
  if (!RegApiGate()->QueryValue(Key, name, size, bytes.data(), type)) {
    // A failed second read leaves no partial bytes.
    bytes.clear();
    return false;
  }
  bytes.resize(size);
  return true;
}

bool TRegistry::ReadString(const std::u16string& name, std::u16string& text) {
  text.clear();
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!ReadValue(name, type, bytes)) return false;
  // The value's type is not checked: any value is read as text.
  if (!RegApiGate()->IsUnicode()) {  // the ANSI query answers ANSI bytes
    if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    text = FromAnsi(std::string(bytes.begin(), bytes.end()));
    return true;
  }
  const size_t units = bytes.size() / 2;  // an odd last byte is not part of any character
  text.resize(units);
  // Units are little-endian byte pairs: bytes 41 00 42 00 00 00 give "AB" plus a zero, and only
  // that one final zero is dropped.
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  if (!text.empty() && text.back() == 0) text.pop_back();
  return true;
}

bool TRegistry::ReadBinary(const std::u16string& name, std::vector<uint8_t>& bytes) {
  uint32_t type = 0;
  return ReadValue(name, type, bytes);
}

bool TRegistry::WriteValue(const std::u16string& name, uint32_t type, uint32_t size, const void* data) {
  // Writes answer false while the key is closed; the gate converts the name when it uses the ANSI
  // calls.
  return IsOpen && RegApiGate()->SetValue(Key, name, size, data, type);
}

bool TRegistry::WriteBinary(const std::u16string& name, const std::vector<uint8_t>& bytes) {
  return WriteValue(name, win::REG_BINARY, static_cast<uint32_t>(bytes.size()), bytes.data());
}

bool TRegistry::DeleteValue(const std::u16string& name) { return IsOpen && RegApiGate()->DeleteValue(Key, name); }

bool TRegistry::ValueExists(const std::u16string& name) { return GetDataSize(name) >= 0; }

// ---- start-up ----

std::u16string DefaultRegistryFile() {
  const std::u16string folder = GetAppDataFolder(kAppDataRoaming, true);
  // An empty roaming folder gives an empty name rather than a relative one.
  return folder.empty() ? std::u16string() : folder + u"KavViewer\\Registry.dat";
}

// The separator search starts at index 3 to skip a drive root such as "C:\". For
// "C:\A\B\Registry.dat" it creates "C:\A", then "C:\A\B"; the results are ignored, so folders that
// already exist do no harm.
void LoadRegSaveKeyEx(const std::u16string& registryFile) {
  // The folders up to the file, made when missing (the first change writes the file).
  for (size_t slash = registryFile.find_first_of(u"\\/", 3); slash != std::u16string::npos;
       slash = registryFile.find_first_of(u"\\/", slash + 1))
    win::CreateDirectoryW(registryFile.substr(0, slash), nullptr);
  win::SetRegistryFile(registryFile);
  win::RegisterRegistryEntries();
  // The exports are optional: a missing one leaves its pointer null, and SaveKey falls back to the
  // plain save.
  win::HMODULE advapi = win::LoadLibraryW(u"advapi32.dll");
  gSaveKeyExA = reinterpret_cast<SaveKeyExA>(win::GetProcAddress(advapi, "RegSaveKeyExA"));
  gSaveKeyExW = reinterpret_cast<SaveKeyExW>(win::GetProcAddress(advapi, "RegSaveKeyExW"));
}

void DoneRegSaveKeyEx() {
  // With the gate released, a later RegApiGate call makes a fresh wide one.
  SetRegApiGate(nullptr);
  gSaveKeyExA = nullptr;
  gSaveKeyExW = nullptr;
}
