/*
 * Loads libraries by name and answers entry look-ups, resolving each name to a key. The key is
 * "builtin:" plus the base name for system or registered libraries, a mapped system object, or a
 * .so file beside the program. Each key holds one Module under gLock that counts its loads.
 * Handles are Module pointers, and the program itself is the address of gMainModule. Built-in
 * modules answer GetProcAddress from gSystemEntries, and loaded ones through dlsym. Failures set
 * the last error and a per-thread text that LastModuleError returns.
 */
#include "platform/kernel/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/kernel/files.h"
#include "platform/kernel/textconv.h"
#include "platform/user/charcase.h"
#include "platform/user/composition.h"

namespace win {

namespace {

// One open library. Its loads field counts successful LoadLibrary calls not yet matched by
// FreeLibrary.
struct Module {
  std::u16string baseName;  // folded, "user32.dll"
  std::string path;         // the shared object, empty for a built-in module
  void* library = nullptr;  // dlopen handle
  int loads = 0;
};

// The program's own module: a fixed address that no loaded library can have.
char gMainModule;

// Guards gModules, gSystemEntries, gMapped and gBuiltin; tModuleError is per thread and takes no
// lock.
std::mutex gLock;
std::map<std::string, std::unique_ptr<Module>> gModules;  // by path, or "builtin:" + base name
// The layer's own entries of system libraries, present from the start; RegisterSystemEntry adds.
std::map<std::u16string, std::map<std::string, FARPROC>> gSystemEntries = {
    {u"dwmapi.dll",
     {{"DwmIsCompositionEnabled", reinterpret_cast<FARPROC>(&DwmIsCompositionEnabled)}}}};
// Base names served by a system shared object, whose name is handed to dlopen as it stands so that
// the loader's own search finds it; MapLibraryName adds more.
std::map<std::u16string, std::string> gMapped = {{u"lcms2.dll", "liblcms2.so.2"}};
// Libraries of ours built into the program; their entries are in gSystemEntries.
std::set<std::u16string> gBuiltin;
// Why the thread's last look-up found nothing.
thread_local std::string tModuleError;

// These names always resolve to a built-in module, even when no entries are registered for it;
// GetProcAddress on such a module then fails with ERROR_PROC_NOT_FOUND.
const std::set<std::u16string> kSystemLibraries = {
    u"kernel32.dll", u"user32.dll",   u"gdi32.dll",    u"shell32.dll",  u"advapi32.dll", u"ole32.dll",
    u"oleaut32.dll", u"dwmapi.dll",   u"uxtheme.dll",  u"shcore.dll",   u"winmm.dll",    u"version.dll",
    u"wtsapi32.dll", u"comctl32.dll", u"comdlg32.dll", u"shlwapi.dll",  u"ntdll.dll",    u"d3d9.dll",
    u"dsound.dll",   u"msacm32.dll",  u"winspool.drv", u"msimg32.dll",  u"imm32.dll",    u"powrprof.dll",
    u"wmasf.dll",    u"wmvcore.dll"};

// Library names are kept in lower case ("user32.dll").
std::u16string Fold(std::u16string text) {
  // ASCII letters are folded directly and other code units go through LowerOf, so "USER32.DLL"
  // becomes "user32.dll".
  for (char16_t& c : text) c = c < 0x80 ? ((c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c) : LowerOf(c);
  return text;
}

// Both separators count, so "C:\x/y.dll" gives "y.dll"; a name with neither comes back whole.
std::u16string BaseNameOf(const std::u16string& name) {
  size_t cut = name.find_last_of(u"\\/");
  return cut == std::u16string::npos ? name : name.substr(cut + 1);
}

// At most 4095 bytes are read, and a failed readlink gives an empty string, which callers treat as
// an unknown path.
std::string ProgramPosixPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shared object that stands for a name of ours; empty when there is none, with the file
// looked for in `tried`.
std::string OurSharedObject(const std::u16string& name, std::string& tried) {
  std::u16string wanted = name;
  // A bare name is looked for in the program's own folder; a name with a separator is taken as a
  // path as it stands.
  if (name.find_first_of(u"\\/") == std::u16string::npos) {
    std::string program = ProgramPosixPath();
    wanted = WindowsPathOf(program.substr(0, program.find_last_of('/') + 1)) + name;
  }
  std::string exact = PosixPathOf(wanted);
  // A name that already names an existing .so file is used as it is.
  if (IsFile(exact) && exact.size() > 3 && exact.compare(exact.size() - 3, 3, ".so") == 0) return exact;
  size_t dot = wanted.find_last_of(u'.');
  size_t cut = wanted.find_last_of(u"\\/");
  // The extension is replaced only when its dot comes after the last separator, so "plugin.dll"
  // looks for "plugin.so" while "a.b\c" looks for "a.b\c.so".
  if (dot != std::u16string::npos && (cut == std::u16string::npos || dot > cut)) wanted.resize(dot);
  std::string so = PosixPathOf(wanted + u".so");
  // Records the file looked for, for the error text; when the path does not convert, the name is
  // shown with ".so" appended.
  tried = so.empty() ? Utf16ToUtf8(wanted) + ".so" : so;
  return IsFile(so) ? so : std::string();
}

// Searches by pointer, with the caller holding gLock; any address that is not a live Module, the
// main module's included, gives null.
Module* Find(HMODULE handle) {
  for (auto& [key, module] : gModules)
    if (module.get() == handle) return module.get();
  return nullptr;
}

}  // namespace

// Only modules already loaded match, by folded base name, and no load is counted. No ".dll" is
// added here, so "user32" does not find "user32.dll".
HMODULE GetModuleHandleW(const char16_t* name) {
  if (name == nullptr) return &gMainModule;
  std::u16string base = Fold(BaseNameOf(name));
  std::lock_guard<std::mutex> guard(gLock);
  for (auto& [key, module] : gModules)
    if (module->baseName == base) return module.get();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

std::u16string GetModuleFileNameW(HMODULE handle) {
  // A built-in module has no file, so its folded base name stands in for the path.
  if (handle == nullptr || handle == &gMainModule) {
    std::string program = ProgramPosixPath();
    if (program.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return program.empty() ? std::u16string() : WindowsPathOf(program);
  }
  std::lock_guard<std::mutex> guard(gLock);
  Module* module = Find(handle);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::u16string();
  }
  return module->path.empty() ? module->baseName : WindowsPathOf(module->path);
}

namespace {

// Adds ".dll" only when the base has no dot, so "User32" and "USER32.DLL" both become
// "user32.dll".
std::u16string LibraryBaseName(const std::u16string& name) {
  std::u16string base = Fold(BaseNameOf(name));
  if (base.find(u'.') == std::u16string::npos) base += u".dll";
  return base;
}

constexpr std::string_view kBuiltinKey = "builtin:";

// The module key for the name: "builtin:<base>", a mapped system object or one of ours; empty
// (with the thread's error text) when there is none.
std::string LibraryKey(const std::u16string& name, const std::u16string& base) {
  // Clearing first leaves LastModuleError empty after a success. The lock is dropped before the
  // file search, which touches the disk.
  tModuleError.clear();
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Built-in names are checked before mapped ones, so a name in both sets stays built in.
    if (kSystemLibraries.count(base) != 0 || gBuiltin.count(base) != 0)
      return std::string(kBuiltinKey) + Utf16ToUtf8(base);
    auto mapped = gMapped.find(base);
    if (mapped != gMapped.end()) return mapped->second;
  }
  std::string tried;
  std::string found = OurSharedObject(name, tried);
  if (found.empty()) tModuleError = "no file " + tried + " and none built into the program";
  return found;
}

}  // namespace

// Resolves a name exactly as LoadLibraryW would, but without loading anything.
std::string LibraryFileForName(const std::u16string& name) { return LibraryKey(name, LibraryBaseName(name)); }

std::string LastModuleError() { return tModuleError; }

HMODULE LoadLibraryW(const std::u16string& name) {
  const std::u16string base = LibraryBaseName(name);
  const std::string key = LibraryKey(name, base);
  const bool builtin = key.starts_with(kBuiltinKey);
  const std::string path = builtin ? std::string() : key;
  if (key.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gLock);
  // The slot is made on first use and erased again when dlopen fails, so a failed name leaves no
  // entry behind.
  auto& slot = gModules[key];
  if (!slot) {
    auto module = std::make_unique<Module>();
    module->baseName = base;
    module->path = builtin ? std::string() : path;
    if (!builtin) {
      // RTLD_NOW makes a missing dependency fail here rather than at the first call, and
      // RTLD_LOCAL keeps the library's symbols out of later look-ups.
      module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module->library) {
        const char* why = dlerror();
        tModuleError = why ? why : "the system loader refused " + path;
        gModules.erase(key);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      // The file the loader found, for GetModuleFileNameW.
      link_map* map = nullptr;
      // The loader's l_name replaces the key when it is given, so a mapped name reports the file
      // the loader opened.
      if (dlinfo(module->library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
        module->path = map->l_name;
    }
    slot = std::move(module);
  }
  // Loading an existing key shares its Module, so each successful call needs its own FreeLibrary.
  slot->loads++;
  return slot.get();
}

HMODULE LoadLibraryA(const std::string& name) { return LoadLibraryW(Utf8ToUtf16(name)); }

// For example, two loads give loads 2, and only the second FreeLibrary closes the library and
// erases the entry. Any handle not in gModules fails, the main module's included.
BOOL FreeLibrary(HMODULE handle) {
  std::lock_guard<std::mutex> guard(gLock);
  for (auto it = gModules.begin(); it != gModules.end(); ++it) {
    if (it->second.get() != handle) continue;
    if (--it->second->loads == 0) {
      if (it->second->library) dlclose(it->second->library);
      gModules.erase(it);
    }
    return 1;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

FARPROC GetProcAddress(HMODULE handle, const char* name) {
  std::lock_guard<std::mutex> guard(gLock);
  Module* module = Find(handle);
  FARPROC entry = nullptr;
  // A module with a library is asked through dlsym; a built-in one is looked up in gSystemEntries
  // under its base name.
  if (module && module->library) {
    entry = dlsym(module->library, name);
  } else if (module) {
    auto library = gSystemEntries.find(module->baseName);
    if (library != gSystemEntries.end()) {
      auto found = library->second.find(name);
      if (found != library->second.end()) entry = found->second;
    }
  }
  if (!entry) {
    // An unknown handle gives ERROR_INVALID_HANDLE, and a known module that lacks the entry gives
    // ERROR_PROC_NOT_FOUND.
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    tModuleError = module ? Utf16ToUtf8(module->baseName) + " has no entry " + name : "no such module";
  } else {
    tModuleError.clear();
  }
  return entry;
}

void RegisterSystemEntry(const std::u16string& library, const std::string& name, FARPROC entry) {
  std::lock_guard<std::mutex> guard(gLock);
  // Keyed by the folded name so that it matches a module's baseName; registering a name again
  // replaces its entry.
  gSystemEntries[Fold(library)][name] = entry;
}

void UnregisterSystemEntry(const std::u16string& library, const std::string& name) {
  std::lock_guard<std::mutex> guard(gLock);
  auto found = gSystemEntries.find(Fold(library));
  if (found != gSystemEntries.end()) found->second.erase(name);
}

void MapLibraryName(const std::u16string& baseName, const std::string& sharedObject) {
  std::lock_guard<std::mutex> guard(gLock);
  // Affects only later loads; a module already open keeps its key, and a name that is built in
  // stays built in.
  gMapped[Fold(baseName)] = sharedObject;
}

void RegisterBuiltinLibrary(const std::u16string& baseName,
                            const std::vector<std::pair<std::string, FARPROC>>& entries) {
  // Unlike RegisterSystemEntry, the name goes through LibraryBaseName, so a path or a missing
  // ".dll" is normalised.
  const std::u16string base = LibraryBaseName(baseName);
  std::lock_guard<std::mutex> guard(gLock);
  gBuiltin.insert(base);
  for (const auto& [name, entry] : entries) gSystemEntries[base][name] = entry;
}

}  // namespace win
