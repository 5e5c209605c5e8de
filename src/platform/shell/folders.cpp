/*
 * Resolves the three supported CSIDL folders to POSIX paths from variables read with
 * GetEnvironmentUtf8, then wraps the result in a heap ITEMIDLIST that holds its Windows form.
 * SHGetSpecialFolderLocation allocates the list, SHGetPathFromIDListW copies its path out, and
 * ILFree deletes it, so each successful location call needs one ILFree.
 */
#include "platform/shell/folders.h"

#include "platform/kernel/files.h"
#include "platform/kernel/sysinfo.h"

namespace win {

namespace {

// An XDG variable: set, not empty and absolute, or nothing.
std::string XdgFolder(const char* name) {
  std::string value;
  if (GetEnvironmentUtf8(name, value) && !value.empty() && value[0] == '/') return value;
  return std::string();
}

// HOME must be absolute; one trailing slash is dropped, so "/home/me/" with "/.config" gives
// "/home/me/.config".
std::string HomeFolder(const char* below) {
  std::string home;
  if (!GetEnvironmentUtf8("HOME", home) || home.empty() || home[0] != '/') return std::string();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + below;
}

// Takes the first absolute entry of XDG_DATA_DIRS, skipping empty and relative ones; the fallback
// applies when the variable is unset or has no absolute entry.
std::string CommonDataFolder() {
  std::string dirs;
  if (GetEnvironmentUtf8("XDG_DATA_DIRS", dirs)) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string item = dirs.substr(start, end - start);
      if (!item.empty() && item[0] == '/') return item;
      start = end + 1;
    }
  }
  return "/usr/local/share";
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Unknown CSIDLs give an empty string; trailing slashes are trimmed, but a lone "/" stays.
std::string SpecialFolderPosixPath(int csidl) {
  std::string folder;
  switch (csidl) {
    case CSIDL_APPDATA:
      folder = XdgFolder("XDG_CONFIG_HOME");
      if (folder.empty()) folder = HomeFolder("/.config");
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = XdgFolder("XDG_DATA_HOME");
      if (folder.empty()) folder = HomeFolder("/.local/share");
      break;
    case CSIDL_COMMON_APPDATA: folder = CommonDataFolder(); break;
    default: break;
  }
  return WithoutTrailingSlash(folder);
}

HRESULT SHGetSpecialFolderLocation(void*, int csidl, ITEMIDLIST** list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  switch (csidl) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: break;
    case CSIDL_WINDOWS: return E_FAIL;
    default: return E_INVALIDARG;
  }
  std::string posix = SpecialFolderPosixPath(csidl);
  // An empty path, such as with no usable HOME, fails with the list left null.
  if (posix.empty()) return E_FAIL;
  *list = new ITEMIDLIST{WindowsPathOf(posix)};
  return S_OK;
}

BOOL SHGetPathFromIDListW(const ITEMIDLIST* list, std::u16string& path) {
  path.clear();
  // A path longer than MAX_PATH units fails and leaves path empty, since it would not fit the
  // caller's buffer with its terminator.
  if (!list || list->path.size() > static_cast<size_t>(MAX_PATH)) return 0;
  path = list->path;
  return 1;
}

void ILFree(ITEMIDLIST* list) { delete list; }

}  // namespace win
