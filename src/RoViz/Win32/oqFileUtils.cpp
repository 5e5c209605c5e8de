/*
 * Manipulates backslash-separated path strings with case-blind comparison, and creates or deletes
 * folder trees through the file gate. The string helpers touch no file system, while the folder
 * routines call FileAPI() for every check and change. InitFileUtils fills in the program path and
 * folder; until it runs, ProgramPath and ProgramFolder answer empty strings.
 */
#include "RoViz/Win32/oqFileUtils.h"

#include "RoViz/Win32/oqFileAPI.h"

namespace {

std::u16string gProgramPath;
std::u16string gProgramFolder;

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Paths compare as the file layer finds names: without regard to case.
bool SameChar(char16_t a, char16_t b) { return win::FoldPathChar(a) == win::FoldPathChar(b); }

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameChar(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::u16string IncludeTrailingBackslash(const std::u16string& path) {
  return (!path.empty() && path.back() == u'\\') ? path : path + u'\\';
}

std::u16string ExcludeTrailingBackslash(const std::u16string& path) {
  return (!path.empty() && path.back() == u'\\') ? path.substr(0, path.size() - 1) : path;
}

// Returns the length of the drive part: 2 for "C:...", the length of "\\server\share" for a UNC
// path, else 0. "\\srv\share\x" gives 11; "\\\x", "\\srv" and "\\srv\" give 0 because the server
// or share is empty.
size_t ExtractFileDriveLength(const std::u16string& path) {
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') return 2;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    size_t server = path.find(u'\\', 2);
    if (server == std::u16string::npos || server == 2) return 0;
    size_t share = path.find(u'\\', server + 1);
    if (share == std::u16string::npos) share = path.size();
    return share > server + 1 ? share : 0;
  }
  return 0;
}

std::u16string ExtractFileDrive(const std::u16string& path) { return path.substr(0, ExtractFileDriveLength(path)); }

std::u16string ExtractFilePath(const std::u16string& path, bool withBackslash) {
  if (path.size() < 2) return std::u16string();
  // The search starts one before the last character, so a trailing backslash is skipped: "C:\a\b\"
  // gives "C:\a\" or "C:\a".
  size_t cut = path.find_last_of(u'\\', path.size() - 2);
  if (cut == std::u16string::npos) return std::u16string();
  return path.substr(0, withBackslash ? cut + 1 : cut);
}

std::u16string ExtractFileName(const std::u16string& path) {
  std::u16string trimmed = ExcludeTrailingBackslash(path);
  size_t cut = trimmed.find_last_of(u'\\');
  return cut == std::u16string::npos ? trimmed : trimmed.substr(cut + 1);
}

size_t GetFileExtPos(const std::u16string& path) {
  // Scans back for a dot but stops at a backslash, so a dot in a folder name is ignored.
  // "a.tar.gz" gives the position of ".gz"; a name with no dot gives size().
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == u'\\') break;
    if (path[i - 1] == u'.') return i - 1;
  }
  return path.size();
}

std::u16string ExtractFileExt(const std::u16string& path) { return path.substr(GetFileExtPos(path)); }

std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension) {
  std::u16string result = path.substr(0, GetFileExtPos(path));
  // A missing dot is supplied, so ("a.txt", "bak") gives "a.bak"; an empty extension just removes
  // the old one.
  if (!extension.empty() && extension[0] != u'.') result += u'.';
  return result + extension;
}

std::u16string CombinePath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  // Backslashes at the seam are trimmed to exactly one: "C:\a\\" and "\b" give "C:\a\b", and a
  // folder of only backslashes gives "\b".
  size_t end = folder.find_last_not_of(u'\\');
  size_t start = name.find_first_not_of(u'\\');
  std::u16string head = end == std::u16string::npos ? std::u16string() : folder.substr(0, end + 1);
  std::u16string tail = start == std::u16string::npos ? std::u16string() : name.substr(start);
  return head + u'\\' + tail;
}

std::u16string ExtractRelativePath(const std::u16string& base, const std::u16string& destination) {
  std::u16string from = IncludeTrailingBackslash(base);
  std::u16string fromRoot = ExtractFileDrive(from);
  std::u16string toRoot = ExtractFileDrive(destination);
  // Without a drive, or on another drive, no relative form exists, so destination comes back
  // whole.
  if (fromRoot.empty() || !SameText(fromRoot, toRoot)) return destination;
  // The common folder prefix, up to and including its last "\".
  size_t common = 0;
  size_t limit = std::min(from.size(), destination.size());
  // For base "C:\a\b" and destination "C:\a\c\f.txt", the common prefix is "C:\a\" (5 characters).
  // The leftover "b\" adds one "..\", giving "..\c\f.txt".
  for (size_t i = 0; i < limit && SameChar(from[i], destination[i]); ++i)
    if (from[i] == u'\\') common = i + 1;
  std::u16string result;
  for (size_t i = common; i < from.size(); ++i)
    if (from[i] == u'\\') result += u"..\\";
  return result + destination.substr(common);
}

std::u16string GetCurrentDir(bool withBackslash) {
  std::u16string path;
  FileAPI().GetCurrentDirectory(path);
  return withBackslash ? IncludeTrailingBackslash(path) : path;
}

bool SetCurrentDir(const std::u16string& path) { return FileAPI().SetCurrentDirectory(path); }

namespace {
win::DWORD QuietAttributes(const std::u16string& path) {
  // Critical-error dialogs, for example for an empty removable drive, are suppressed for this
  // query. The error mode is process-wide, so it is put back straight after.
  win::UINT old = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
  win::DWORD attributes = FileAPI().GetFileAttributes(path);
  win::SetErrorMode(old);
  return attributes;
}
}  // namespace

bool DirectoryExists(const std::u16string& path) {
  win::DWORD attributes = QuietAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::u16string& path) {
  win::DWORD attributes = QuietAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && !(attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirWithParents(const std::u16string& path) {
  std::u16string folder = ExcludeTrailingBackslash(path);
  std::u16string parent = ExtractFilePath(folder);
  // A parent is missing only while it is longer than the drive and differs from the folder.
  if (parent.size() > ExtractFileDriveLength(folder) && parent != folder && !DirectoryExists(parent) &&
      !CreateDirWithParents(parent))
    return false;
  // A failed create still succeeds when the folder exists anyway.
  return FileAPI().CreateDirectory(folder, nullptr) || DirectoryExists(folder);
}

bool ForceDirectories(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string folder = ExcludeTrailingBackslash(path);
  // A path of only backslashes trims to empty and is refused.
  if (folder.empty()) return false;
  if (DirectoryExists(folder)) return true;
  return CreateDirWithParents(folder);
}

// flags holds the folder's own attributes; a read-only folder is reset before its removal.
bool DeleteTree(const std::u16string& folder, win::DWORD flags) {
  TFileAPI& gate = FileAPI();
  win::WIN32_FIND_DATAW data;
  win::HANDLE search = gate.FindFirst(folder + u"\\*.*", data);
  if (search != win::INVALID_HANDLE_VALUE) {
    bool ok = true;
    do {
      if (data.cFileName == u"." || data.cFileName == u"..") continue;
      std::u16string path = folder + u'\\' + data.cFileName;
      win::DWORD attributes = data.dwFileAttributes;
      if (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link is removed as itself; its target stays where it is.
        ok = (attributes & win::FILE_ATTRIBUTE_DIRECTORY) ? gate.RemoveDirectory(path) : gate.DeleteFile(path);
      } else if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteTree(path, attributes);
      } else {
        if (attributes & win::FILE_ATTRIBUTE_READONLY) gate.SetFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
        ok = gate.DeleteFile(path);
      }
    } while (ok && gate.FindNext(search, data));
    // The walk stops at the first failure, and the search is closed either way before false is
    // returned.
    gate.FindClose(search);
    if (!ok) return false;
  }
  if (flags & win::FILE_ATTRIBUTE_READONLY) gate.SetFileAttributes(folder, win::FILE_ATTRIBUTE_DIRECTORY);
  return gate.RemoveDirectory(folder);
}

bool DeleteDirectoryTree(const std::u16string& path) {
  std::u16string folder = ExcludeTrailingBackslash(path);
  win::DWORD attributes = FileAPI().GetFileAttributes(folder);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return false;
  // A linked folder is unlinked rather than emptied, so the target's contents stay.
  if (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) return FileAPI().RemoveDirectory(folder);
  return DeleteTree(folder, attributes);
}

const std::u16string& ProgramPath() { return gProgramPath; }
const std::u16string& ProgramFolder() { return gProgramFolder; }

void InitFileUtils() {
  FileAPI().GetModuleFileName(win::GetModuleHandleW(nullptr), gProgramPath);
  // The folder keeps a trailing backslash so names can be appended to it directly.
  gProgramFolder = ExtractFilePath(gProgramPath, true);
}
