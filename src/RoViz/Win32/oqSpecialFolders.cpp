/*
 * Works out the Windows, application-data and temporary folders by asking the shell first, then
 * environment variables, then fixed or program-relative fallbacks. It also expands folder
 * variables at the head of configured paths. Each getter ends in Finish, so the trailing backslash
 * follows the caller's flag. ExpandLeadingFolderVar resolves tokens through FolderOfToken, which
 * calls the same getters, so an expanded path gets the same fallbacks. A temporary-folder
 * candidate counts only when UserFolderIn's CreatePrivateDirectory call succeeds.
 */
#include "RoViz/Win32/oqSpecialFolders.h"

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/files.h"
#include "platform/kernel/textconv.h"

namespace {

// Tokens this long or longer are never folder variables.
constexpr size_t kMaxFolderTokenLength = 14;
// The shortest variable ("%TEMP%").
constexpr size_t kMinFolderTokenLength = 6;

// Takes the path by value, so the caller's string is untouched and the result ends with or without
// "\" as asked.
std::u16string Finish(std::u16string path, bool withBackslash) {
  SetTrailingBackslash(path, withBackslash);
  return path;
}

// A POSIX path coming from the environment in the gate's Windows form.
std::u16string WindowsForm(const std::u16string& path) {
  // Only a path starting with "/" is taken as POSIX and converted through UTF-8. Anything else,
  // such as "C:\Temp", comes back unchanged.
  if (!path.empty() && path[0] == u'/') return win::WindowsPathOf(win::Utf16ToUtf8(path));
  return path;
}

// The expansion of a variable; empty while it stays unexpanded.
std::u16string ExpandVariable(const std::u16string& reference) {
  std::u16string expanded = ExpandEnvironmentStr(reference);
  // An unset variable stays as written: "%TMP%" unset expands to "%TMP%", which contains the
  // reference, so the result is empty. An empty expansion counts as unset too.
  if (expanded.empty() || expanded.find(reference) != std::u16string::npos) return std::u16string();
  return WindowsForm(expanded);
}

// The user's own folder inside an existing shared folder; empty when it cannot be had.
std::u16string UserFolderIn(std::u16string shared) {
  // An empty or missing shared folder gives up at once. Otherwise the per-user name is appended
  // after one "\".
  if (shared.empty() || !DirectoryExists(shared)) return std::u16string();
  SetTrailingBackslash(shared, true);
  std::u16string folder = shared + UserTempFolderName();
  return FileAPI().CreatePrivateDirectory(folder) ? folder : std::u16string();
}

std::u16string UpperAsciiToken(const std::u16string& token) {
  std::u16string upper = token;
  for (char16_t& c : upper) {
    // Subtracting 32 maps 'a' (97) to 'A' (65). A non-ASCII character becomes '?', so such a token
    // never equals any of the five names.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    else if (c > 127) c = u'?';
  }
  return upper;
}

// The folder a variable token stands for; false when it is not one of them.
bool FolderOfToken(const std::u16string& token, std::u16string& folder) {
  // Comparing after uppercasing lets "%appdata%" and "%AppData%" match. Every folder is asked for
  // with a trailing "\", and "%TEMP%" goes through GetTempFolderPath's per-user folder, not the
  // raw variable.
  std::u16string upper = UpperAsciiToken(token);
  if (upper == u"%APPDATA%") folder = GetAppDataFolder(kAppDataRoaming, true);
  else if (upper == u"%LOCALAPPDATA%") folder = GetAppDataFolder(kAppDataLocal, true);
  else if (upper == u"%PROGRAMDATA%") folder = GetAppDataFolder(kAppDataCommon, true);
  else if (upper == u"%SYSTEMROOT%") folder = GetWindowsFolder(true);
  else if (upper == u"%TEMP%") folder = GetTempFolderPath(true);
  else return false;
  return true;
}

}  // namespace

std::u16string ExtractLastPathName(const std::u16string& path) { return ExtractFileName(path); }

std::u16string ExtractParentPath(const std::u16string& path, bool withBackslash) {
  return ExtractFilePath(path, withBackslash);
}

std::u16string GetPathFromIDList(const win::ITEMIDLIST* list) {
  std::u16string path;
  return win::SHGetPathFromIDListW(list, path) ? path : std::u16string();
}

win::HRESULT GetSpecialFolder(int csidl, std::u16string& path) {
  win::ITEMIDLIST* list = nullptr;
  win::HRESULT result = win::SHGetSpecialFolderLocation(nullptr, csidl, &list);
  // The item list is read only on S_OK; otherwise the path is cleared.
  path = result == win::S_OK ? GetPathFromIDList(list) : std::u16string();
  win::ILFree(list);
  return result;
}

std::u16string GetWindowsFolder(bool withBackslash) {
  std::u16string path;
  GetSpecialFolder(win::CSIDL_WINDOWS, path);
  // The shell comes first, then %SYSTEMROOT%, then the fixed path.
  if (path.empty()) path = ExpandVariable(u"%SYSTEMROOT%");
  if (path.empty()) path = u"C:\\Windows";
  return Finish(path, withBackslash);
}

std::u16string GetAppDataFolder(int kind, bool withBackslash) {
  std::u16string path;
  switch (kind) {
    case kAppDataCommon: GetSpecialFolder(win::CSIDL_COMMON_APPDATA, path); break;
    case kAppDataLocal: GetSpecialFolder(win::CSIDL_LOCAL_APPDATA, path); break;
    case kAppDataRoaming: GetSpecialFolder(win::CSIDL_APPDATA, path); break;
    default: break;
  }
  // This applies to every kind, so a local or common folder the shell cannot give also falls back
  // to %APPDATA%, as does an unknown kind.
  if (path.empty()) path = ExpandVariable(u"%APPDATA%");
  return Finish(path, withBackslash);
}

// For example, user id 1000 gives "kav-1000".
std::u16string UserTempFolderName() { return u"kav-" + win::Utf8ToUtf16(std::to_string(win::CurrentUserId())); }

std::u16string GetTempFolderPath(bool withBackslash) {
  std::u16string path = UserFolderIn(ExpandVariable(u"%TMP%"));
  if (path.empty()) path = UserFolderIn(ExpandVariable(u"%TEMP%"));
  if (path.empty()) {
    std::u16string windows = ExpandVariable(u"%WINDIR%");
    if (!windows.empty()) path = UserFolderIn(CombinePath(windows, u"TEMP"));
  }
  // The program folder's TEMP folder is made directly, with no per-user subfolder in it.
  const std::u16string& program = ProgramFolder();
  if (path.empty() && !program.empty()) {
    std::u16string own = CombinePath(program, u"TEMP");
    if (FileAPI().CreatePrivateDirectory(own)) path = own;
  }
  // The program folder itself is the last resort and is not checked. The result is empty only when
  // no program folder is known.
  if (path.empty()) path = program;
  return Finish(path, withBackslash);
}

bool ExpandLeadingFolderVar(std::u16string& path, bool onlyAtStart) {
  bool replaced = false;
  size_t i = 0;
  // At least six characters must remain from i, the length of the shortest token "%TEMP%". A
  // shorter tail cannot hold a variable.
  while (i + kMinFolderTokenLength <= path.size()) {
    size_t next = i + 1;
    if (path[i] == u'%') {
      size_t close = path.find(u'%', i + 1);
      // An opening "%" with no closing one ends the scan.
      if (close == std::u16string::npos) break;
      size_t length = close - i + 1;
      std::u16string folder;
      // The length counts both "%" signs. It is capped at 14, which is exactly the length of
      // "%LOCALAPPDATA%", so longer tokens are skipped.
      if (length <= kMaxFolderTokenLength && FolderOfToken(path.substr(i, length), folder) && !folder.empty()) {
        // An unknown folder leaves the variable as written rather than making the path relative.
        size_t end = close + 1;
        // The folder already ends in "\", so one "\" after the token is absorbed: "%TEMP%\a.log"
        // becomes "<temp>\a.log" with no doubled separator.
        if (end < path.size() && path[end] == u'\\') ++end;
        path.replace(i, end - i, folder);
        replaced = true;
        // Scanning resumes after the inserted folder, so its own text is never rescanned for "%".
        next = i + folder.size();
      } else {
        // An unrecognised token is stepped over whole, and its closing "%" is never taken as a new
        // opener.
        next = close + 1;
      }
    }
    // With onlyAtStart, only position 0 is examined, so a path not starting with "%" stays as it
    // is.
    if (onlyAtStart) break;
    i = next;
  }
  return replaced;
}
