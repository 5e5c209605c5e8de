/*
 * Keeps a case-blind tree of keys and values in memory under four roots and answers the wide and
 * ANSI Reg* calls from it. Both call families turn names into UTF-16 and go through shared bodies.
 * Each body takes gLock, turns the handle into a key with KeyOf and, after any change, calls
 * Changed to write the whole tree to the file named by SetRegistryFile. Handles map numbers to
 * folded paths from a root, not to key pointers, so a key deleted under a handle is found missing
 * on its next use. The file is a line-based text form that Serialize and WriteKey write and Parse
 * reads back.
 */
#include "platform/registry/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/kernel/codepage.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/textconv.h"

namespace win {
namespace {

// File format, one record per line, strings UTF-8 with bytes below 0x21, "%" and 0x7F as %XX:
//   KAVREG 1
//   K <key path from the root, "\" between names>
//   V <name> <type> <data as hex>          (a value of the last K line)
constexpr const char* kFileMagic = "KAVREG 1";

// One named value: name keeps the case it was last set with, while the map that holds it is keyed
// by the folded name.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// A key owns its sub-keys. The folded map keys give the case-blind lookup and the enumeration
// order, while name keeps the spelling for RegEnumKeyEx and the file.
struct Key {
  std::u16string name;
  std::map<std::u16string, std::unique_ptr<Key>> keys;  // by folded name
  std::map<std::u16string, Value> values;               // by folded name
};

// access is the mask asked for at open time; KeyOf compares it with the rights each call needs.
struct Handle {
  std::vector<std::u16string> path;  // folded names from the root; path[0] is the root's index
  REGSAM access = 0;
};

// Guards every global below; each Reg* body holds it for the whole call.
std::recursive_mutex gLock;
// Indexed by the predefined handle's value minus 0x80000000, so HKEY_CURRENT_USER is gRoots[1].
Key gRoots[4];
std::map<uintptr_t, Handle> gHandles;
// Raised by 4 before each use, so the first handle handed out is 0x1004; ResetRegistry does not
// lower it, so numbers are not handed out twice.
uintptr_t gNextHandle = 0x1000;
// Empty while the tree lives in memory only; Changed then writes nothing.
std::u16string gFile;

// Adds 32 to ASCII A-Z and to the Latin-1 capitals U+00C0..U+00DE except U+00D7, so U+00C9 becomes
// U+00E9; every other character compares as given.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string Folded(const std::u16string& s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Maps the four predefined handles to 0..3 (0x80000002 gives 2) and any other value to -1.
int RootIndex(HKEY key) {
  const auto v = reinterpret_cast<uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000003u ? static_cast<int>(v - 0x80000000u) : -1;
}

// The handle's record: for a root, a synthesized one with full access.
bool Resolve(HKEY key, Handle& out) {
  // A root is never in gHandles; its path is one character whose code is the root index, which
  // Find reads back as path[0][0].
  const int root = RootIndex(key);
  if (root >= 0) {
    out = Handle{{std::u16string(1, static_cast<char16_t>(root))}, KEY_ALL_ACCESS};
    return true;
  }
  // Any other value must be a number OpenOrCreate handed out and RegCloseKey has not yet removed.
  auto it = gHandles.find(reinterpret_cast<uintptr_t>(key));
  if (it == gHandles.end()) return false;
  out = it->second;
  return true;
}

// The walk stops as soon as a folded name is missing; nullptr is how a handle to a deleted key is
// noticed.
Key* Find(const std::vector<std::u16string>& path) {
  Key* node = &gRoots[path[0][0]];
  for (size_t i = 1; i < path.size() && node; ++i) {
    auto it = node->keys.find(path[i]);
    node = it == node->keys.end() ? nullptr : it->second.get();
  }
  return node;
}

// The key of a handle, or the error to answer.
LSTATUS KeyOf(HKEY key, REGSAM need, Key*& node, Handle* handleOut = nullptr) {
  Handle handle;
  if (!Resolve(key, handle)) return ERROR_INVALID_HANDLE;
  // A need of 0 always passes, so callers that pass 0 check only that the handle exists and its
  // key is still there.
  if ((handle.access & need) != need) return ERROR_ACCESS_DENIED;
  node = Find(handle.path);
  if (!node) return ERROR_KEY_DELETED;
  if (handleOut) *handleOut = handle;
  return ERROR_SUCCESS;
}

// Null becomes the empty string, so a null value name addresses the value stored under the empty
// name.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// ---- the file ----

std::string Escape(const std::u16string& text) {
  // Works on UTF-8 bytes, so "My Key" is written as My%20Key; no field holds a space, and Parse
  // can split lines with >>.
  std::string out;
  for (unsigned char c : Utf16ToUtf8(text)) {
    if (c < 0x21 || c == '%' || c == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "%" : out;  // a lone "%" is the empty name
}

bool Unescape(const std::string& text, std::u16string& out) {
  if (text == "%") {
    out.clear();
    return true;
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // A % needs two more characters: "a%4" fails, "a%41" gives "aA".
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    if (std::sscanf(text.substr(i + 1, 2).c_str(), "%2x", &value) != 1) return false;
    bytes += static_cast<char>(value);
    i += 2;
  }
  out = Utf8ToUtf16(bytes);
  return true;
}

// Writes the K line with the path relative to the root being written, then the values, then the
// children. The root's own path is empty, which Escape writes as "K %".
void WriteKey(std::ostream& out, const Key& key, const std::u16string& path) {
  out << "K " << Escape(path) << "\n";
  for (const auto& [folded, value] : key.values) {
    out << "V " << Escape(value.name) << " " << value.type << " ";
    static const char* digits = "0123456789abcdef";
    // Two lowercase hex digits per byte, the only form HexBytes accepts; an empty value is written
    // as "-" so the line keeps its three fields.
    for (uint8_t b : value.data) out << digits[b >> 4] << digits[b & 15];
    if (value.data.empty()) out << "-";
    out << "\n";
  }
  for (const auto& [folded, child] : key.keys)
    WriteKey(out, *child, path.empty() ? child->name : path + u"\\" + child->name);
}

// Each root's R line comes before its keys; Parse uses it to choose the tree that the following K
// paths start from.
std::string Serialize(const Key* roots, int count) {
  std::ostringstream out;
  out << kFileMagic << "\n";
  for (int r = 0; r < count; ++r) {
    out << "R " << r << "\n";
    WriteKey(out, roots[r], u"");
  }
  return out.str();
}

// Finds or creates each name in turn, so a K line builds any missing ancestors; an empty list
// returns the root itself.
Key* MakePath(Key& root, const std::vector<std::u16string>& names) {
  Key* node = &root;
  for (const std::u16string& name : names) {
    auto& slot = node->keys[Folded(name)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = name;
    }
    node = slot.get();
  }
  return node;
}

// Accepts only what WriteKey writes: "-" for no bytes, otherwise an even count of lowercase
// digits, so "0A" fails.
bool HexBytes(const std::string& hex, std::vector<uint8_t>& out) {
  out.clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Parses a whole file into fresh roots; false for anything malformed.
bool Parse(const std::string& text, Key* roots, int count) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFileMagic) return false;
  Key* root = nullptr;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "R") {
      int index = -1;
      if (!(fields >> index) || index < 0 || index >= count) return false;
      root = current = &roots[index];
    } else if (tag == "K") {
      std::string path;
      std::u16string wide;
      if (!root || !(fields >> path) || !Unescape(path, wide)) return false;
      // K paths start from the current root, not from the previous K; "K %" unescapes to the empty
      // path and selects the root.
      current = MakePath(*root, SplitPath(wide));
    } else if (tag == "V") {
      std::string name, hex;
      DWORD type = 0;
      Value value;
      if (!current || !(fields >> name >> type >> hex) || !Unescape(name, value.name) || !HexBytes(hex, value.data))
        return false;
      value.type = type;
      // A name repeated within one key replaces the earlier value.
      current->values[Folded(value.name)] = std::move(value);
    } else if (!tag.empty()) {
      return false;
    }
  }
  return true;
}

// Writes the text to the file through a temporary file and a rename.
bool ReplaceFile(const std::u16string& file, const std::string& text) {
  const std::string path = PosixPathOf(file);
  // The process id keeps two processes that share one file from writing the same temporary file;
  // the rename then swaps the file in one step.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    // Checking after the flush catches a short write before the rename could put a partial file in
    // place.
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Runs after every change and rewrites the whole tree, so each write costs time in proportion to
// the tree, not to the change.
LSTATUS Changed() {
  if (gFile.empty()) return ERROR_SUCCESS;
  return ReplaceFile(gFile, Serialize(gRoots, 4)) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

void ClearTree() {
  // Open handles survive; their paths then fail in Find with ERROR_KEY_DELETED, except those that
  // name a root itself.
  for (Key& root : gRoots) root = Key{};
}

// ---- shared bodies of the wide and ANSI calls ----

LSTATUS OpenOrCreate(HKEY key, const std::u16string& subKey, REGSAM access, HKEY* result, DWORD* disposition,
                     bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* parent = nullptr;
  Handle handle;
  // Opening needs no right on the parent handle; creating a sub-key does.
  if (LSTATUS status = KeyOf(key, create ? KEY_CREATE_SUB_KEY : 0, parent, &handle)) return status;
  bool created = false;
  Key* node = parent;
  std::vector<std::u16string> path = handle.path;
  // Walks the sub-key's parts from the handle's key. When creating, every missing part is made, so
  // "a\b\c" can add three keys, and created is set if any key was new.
  for (const std::u16string& name : SplitPath(subKey)) {
    auto it = node->keys.find(Folded(name));
    if (it == node->keys.end()) {
      // Opening stops at the first missing part, and no handle is made.
      if (!create) return ERROR_FILE_NOT_FOUND;
      auto child = std::make_unique<Key>();
      child->name = name;
      it = node->keys.emplace(Folded(name), std::move(child)).first;
      created = true;
    }
    node = it->second.get();
    // The handle holds folded names, so it finds its key by path. If the key is deleted and
    // created again under the same name, an old handle reaches the new key.
    path.push_back(Folded(name));
  }
  const uintptr_t id = gNextHandle += 4;
  // The requested access is stored as given, not bounded by the parent handle's rights. An empty
  // sub-key gives a fresh handle to the same key.
  gHandles[id] = Handle{path, access};
  *result = reinterpret_cast<HKEY>(id);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // Only a new key is written out; opening an existing key leaves the file alone.
  return created ? Changed() : ERROR_SUCCESS;
}

LSTATUS DeleteKey(HKEY key, const std::u16string& subKey) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, 0, node)) return status;
  const auto names = SplitPath(subKey);
  // An empty sub-key would name the handle's own key, which is refused.
  if (names.empty()) return ERROR_ACCESS_DENIED;
  Key* parent = node;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto it = parent->keys.find(Folded(names[i]));
    if (it == parent->keys.end()) return ERROR_FILE_NOT_FOUND;
    parent = it->second.get();
  }
  auto it = parent->keys.find(Folded(names.back()));
  if (it == parent->keys.end()) return ERROR_FILE_NOT_FOUND;
  // Only a key with no sub-keys is removed; its values go with it.
  if (!it->second->keys.empty()) return ERROR_ACCESS_DENIED;
  parent->keys.erase(it);
  return Changed();
}

// Hands a name out into a buffer of room characters (zero included).
template <class Char>
LSTATUS GiveName(const std::basic_string<Char>& name, Char* buffer, DWORD* length) {
  // room counts the zero. For "Run", a room of 3 answers ERROR_MORE_DATA with *length 3; a room of
  // 4 copies four characters and answers 3.
  if (!length) return ERROR_INVALID_PARAMETER;
  const DWORD room = *length;
  *length = static_cast<DWORD>(name.size());
  if (!buffer || name.size() + 1 > room) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  return ERROR_SUCCESS;
}

LSTATUS GiveData(const Value& value, DWORD* type, uint8_t* data, DWORD* size) {
  if (type) *type = value.type;
  // Without size only the type is answered; data with no size to bound it is refused.
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(value.data.size());
  // A null data pointer asks only for the size, already stored above.
  if (!data) return ERROR_SUCCESS;
  if (value.data.size() > room) return ERROR_MORE_DATA;
  if (!value.data.empty()) std::memcpy(data, value.data.data(), value.data.size());
  return ERROR_SUCCESS;
}

LSTATUS EnumKey(HKEY key, DWORD index, std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, 0, node)) return status;
  // index counts in folded-name order. std::advance walks the map, so listing n keys one index at
  // a time costs about n*n/2 steps.
  if (index >= node->keys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = node->keys.begin();
  std::advance(it, index);
  name = it->second->name;
  return ERROR_SUCCESS;
}

LSTATUS EnumValue(HKEY key, DWORD index, Value& value) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  // Unlike EnumKey, listing values needs KEY_QUERY_VALUE.
  if (LSTATUS status = KeyOf(key, KEY_QUERY_VALUE, node)) return status;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  auto it = node->values.begin();
  std::advance(it, index);
  value = it->second;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY key, const std::u16string& name, DWORD* type, uint8_t* data, DWORD* size) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, KEY_QUERY_VALUE, node)) return status;
  auto it = node->values.find(Folded(name));
  if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
  return GiveData(it->second, type, data, size);
}

LSTATUS SetValue(HKEY key, const std::u16string& name, DWORD type, const uint8_t* data, DWORD size) {
  // Null data is allowed only with size 0, which stores an empty value.
  if (!data && size > 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, KEY_SET_VALUE, node)) return status;
  // operator[] adds a missing entry; the stored name takes this call's case even if an entry
  // spelled in another case existed.
  Value& value = node->values[Folded(name)];
  value.name = name;
  value.type = type;
  value.data.assign(data, data + size);
  return Changed();
}

LSTATUS DeleteValue(HKEY key, const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, KEY_SET_VALUE, node)) return status;
  if (node->values.erase(Folded(name)) == 0) return ERROR_FILE_NOT_FOUND;
  return Changed();
}

LSTATUS SaveKey(HKEY key, const std::u16string& file) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  Key* node = nullptr;
  if (LSTATUS status = KeyOf(key, 0, node)) return status;
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  // The key's subtree becomes root 0 of the saved file.
  std::ostringstream out;
  out << kFileMagic << "\nR 0\n";
  WriteKey(out, *node, u"");
  // Writes the file once; gFile is unchanged, so later changes do not reach the saved file.
  return ReplaceFile(file, out.str()) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

std::u16string Ansi(const char* text) {
  if (!text) return {};
  // With length -1 the count n includes the zero, which the resize drops; a failed conversion (n
  // <= 0) leaves an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 1), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string ToAnsi(const std::u16string& text) {
  // An explicit length leaves out any terminator, so n counts only the text's ANSI bytes.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// ---- wide ----

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, Str(subKey), access, result, nullptr, false);
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM access, void*, HKEY* result,
                        DWORD* disposition) {
  return OpenOrCreate(key, Str(subKey), access, result, disposition, true);
}

LSTATUS RegCloseKey(HKEY key) {
  // Roots are never in gHandles, so closing one always succeeds without touching shared state or
  // taking the lock.
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> guard(gLock);
  return gHandles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) { return DeleteKey(key, Str(subKey)); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, char16_t*, DWORD*, FILETIME*) {
  std::u16string found;
  if (LSTATUS status = EnumKey(key, index, found)) return status;
  return GiveName(found, name, nameLength);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, DWORD* type, uint8_t* data,
                      DWORD* dataSize) {
  Value value;
  if (LSTATUS status = EnumValue(key, index, value)) return status;
  // If the name does not fit, the data, its size and its type are not answered.
  if (LSTATUS status = GiveName(value.name, name, nameLength)) return status;
  return GiveData(value, type, data, dataSize);
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, uint8_t* data, DWORD* size) {
  return QueryValue(key, Str(name), type, data, size);
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const uint8_t* data, DWORD size) {
  return SetValue(key, Str(name), type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) { return DeleteValue(key, Str(name)); }
LSTATUS RegSaveKeyW(HKEY key, const char16_t* file, void*) { return SaveKey(key, Str(file)); }
LSTATUS RegSaveKeyExW(HKEY key, const char16_t* file, void*, DWORD) { return SaveKey(key, Str(file)); }

// ---- ANSI ----

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, Ansi(subKey), access, result, nullptr, false);
}

LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM access, void*, HKEY* result,
                        DWORD* disposition) {
  return OpenOrCreate(key, Ansi(subKey), access, result, disposition, true);
}

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) { return DeleteKey(key, Ansi(subKey)); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char*, DWORD*, FILETIME*) {
  std::u16string found;
  if (LSTATUS status = EnumKey(key, index, found)) return status;
  // Here nameLength counts the bytes of the ANSI name, not UTF-16 characters.
  return GiveName(ToAnsi(found), name, nameLength);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type, uint8_t* data,
                      DWORD* dataSize) {
  Value value;
  if (LSTATUS status = EnumValue(key, index, value)) return status;
  if (LSTATUS status = GiveName(ToAnsi(value.name), name, nameLength)) return status;
  return GiveData(value, type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, uint8_t* data, DWORD* size) {
  // Only the name is converted; data goes in and out as raw bytes for every type.
  return QueryValue(key, Ansi(name), type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const uint8_t* data, DWORD size) {
  return SetValue(key, Ansi(name), type, data, size);
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) { return DeleteValue(key, Ansi(name)); }
LSTATUS RegSaveKeyA(HKEY key, const char* file, void*) { return SaveKey(key, Ansi(file)); }
LSTATUS RegSaveKeyExA(HKEY key, const char* file, void*, DWORD) { return SaveKey(key, Ansi(file)); }

// ---- storage ----

void SetRegistryFile(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  // Cleared first, so nothing from an earlier file or from the tree in memory remains.
  ClearTree();
  gFile = path;
  if (path.empty()) return;
  std::ifstream in(PosixPathOf(path), std::ios::binary);
  if (!in) return;  // no file yet: an empty tree
  std::ostringstream text;
  text << in.rdbuf();
  // Parse writes into gRoots directly, so a failure partway is cleared. gFile stays set, so the
  // next change overwrites the damaged file.
  if (!Parse(text.str(), gRoots, 4)) {
    ClearTree();
    OutputDebugStringA("Registry file damaged, read as empty: " + PosixPathOf(path));
  }
}

std::u16string RegistryFile() {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  return gFile;
}

void ResetRegistry() {
  std::lock_guard<std::recursive_mutex> guard(gLock);
  ClearTree();
  // Old handle numbers then answer ERROR_INVALID_HANDLE.
  gHandles.clear();
  gFile.clear();
}

void RegisterRegistryEntries() {
  RegisterSystemEntry(u"advapi32.dll", "RegSaveKeyExA", reinterpret_cast<FARPROC>(&RegSaveKeyExA));
  RegisterSystemEntry(u"advapi32.dll", "RegSaveKeyExW", reinterpret_cast<FARPROC>(&RegSaveKeyExW));
}

}  // namespace win
