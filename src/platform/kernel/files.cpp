/*
 * Maps Windows-style file calls onto POSIX. Windows-form paths are turned into POSIX paths through
 * a drive table (Z: is "/" by default, more come from KAV_DRIVES or SetDriveRoot), normalised
 * lexically, then matched to existing names without regard to case. File and search handles are
 * raw pointers to heap FileObject and SearchObject records, and each call checks that the pointer
 * is registered in gFiles or gSearches under gHandleLock before using it. Windows sharing is
 * emulated with flock advisory locks, retried until the locked file is the one the path still
 * names. Failures are reported as Win32 codes through SetLastError, mostly translated from errno.
 */
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/kernel/textconv.h"
#include "platform/user/charcase.h"

namespace win {

namespace {

// ---- drives ----------------------------------------------------------------------------------

std::mutex gDriveLock;
// The drive table is built lazily on first use. Every reader and writer takes gDriveLock and loads
// the defaults first if this is still false.
bool gDrivesReady = false;
std::map<char16_t, std::string> gDrives;  // upper-case letter -> POSIX root without trailing "/"

// ASCII only: 'q' (0x71) minus 32 gives 'Q' (0x51); every other character comes back unchanged.
char16_t UpperLetter(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Drops trailing slashes but keeps a lone "/": "/mnt/c//" becomes "/mnt/c", and "/" stays "/".
std::string TrimRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The caller must hold gDriveLock. The table is rebuilt from scratch with Z: as "/" first, then
// KAV_DRIVES entries such as "c=/srv/c/;D=/data" add or override drives. An item that is not
// letter, '=', '/' is skipped silently, so "c=/srv/c/;x" yields only C: -> "/srv/c". The "<=" in
// the loop makes a last item without ';' count.
void LoadDefaultDrivesLocked() {
  gDrives.clear();
  gDrives[u'Z'] = std::string(1, '/');
  if (const char* configured = std::getenv("KAV_DRIVES")) {
    std::string text = configured;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string item = text.substr(start, end - start);
      if (item.size() >= 3 && item[1] == '=' && IsLetter(static_cast<char16_t>(item[0])) && item[2] == '/')
        gDrives[UpperLetter(static_cast<char16_t>(item[0]))] = TrimRoot(item.substr(2));
      // Steps past the ';'. When end equals the size, start becomes size+1 and the loop ends.
      start = end + 1;
    }
  }
  gDrivesReady = true;
}

// Returns a copy, so callers iterate without the lock and are not affected by a later
// SetDriveRoot.
std::map<char16_t, std::string> Drives() {
  std::lock_guard<std::mutex> guard(gDriveLock);
  if (!gDrivesReady) LoadDefaultDrivesLocked();
  return gDrives;
}

// ---- path text --------------------------------------------------------------------------------

// Removes the long-path prefix: "\\?\X:\.." -> "X:\..", "\\?\UNC\srv" -> "\\srv".
std::u16string StripLongPrefix(const std::u16string& path) {
  // Either slash kind is accepted in the "\\?\" prefix.
  auto isSep = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 4 && isSep(path[0]) && isSep(path[1]) && path[2] == u'?' && isSep(path[3])) {
    std::u16string rest = path.substr(4);
    if (rest.size() >= 4 && UpperLetter(rest[0]) == u'U' && UpperLetter(rest[1]) == u'N' &&
        UpperLetter(rest[2]) == u'C' && isSep(rest[3]))
      return u"\\\\" + rest.substr(4);
    return rest;
  }
  return path;
}

// Empty components from leading, trailing or doubled slashes are dropped: "/a//b/" gives
// {"a","b"}, and "" or "/" give nothing.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// POSIX names (or a path of them) as they stand in the Windows form: a backslash in a name is
// no separator there.
std::u16string NameForm(const std::string& posix) {
  // A real backslash inside a POSIX name becomes kBackslashInName, which AbsolutePosix turns back
  // into a backslash, so the name survives the round trip.
  std::u16string wide = Utf8ToUtf16(posix);
  std::replace(wide.begin(), wide.end(), u'\\', kBackslashInName);
  return wide;
}

// Absolute, lexically normalised POSIX path of a Windows-form path; false with the last error
// set when it cannot be mapped.
bool AbsolutePosix(const std::u16string& input, std::string& out) {
  // The order of the two loops below matters. Backslashes become separators first, and only then
  // do kBackslashInName characters become literal backslashes. Swapping them would split names
  // that contain a backslash.
  std::u16string path = StripLongPrefix(input);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  for (char16_t& c : path)
    if (c == kBackslashInName) c = u'\\';
  std::string base;
  std::string rest;
  // "C:foo" and "C:\foo" both resolve against the drive's root; there is no current directory per
  // drive.
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
    auto drives = Drives();
    auto it = drives.find(UpperLetter(path[0]));
    if (it == drives.end()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    base = it->second;
    rest = Utf16ToUtf8(path.substr(2));
  } else if (path.size() >= 2 && path[0] == u'/' && path[1] == u'/') {
    SetLastError(ERROR_PATH_NOT_FOUND);  // UNC: no network shares here
    return false;
  } else if (path[0] == u'/') {
    base = "/";
    rest = Utf16ToUtf8(path);
  } else {
    // A relative path is joined to the process's current directory.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      SetLastError(ErrnoToWin32(errno));
      return false;
    }
    base = cwd;
    rest = Utf16ToUtf8(path);
  }
  std::vector<std::string> parts = SplitComponents(base);
  // ".." never climbs above the root of the drive a path names.
  size_t floor = (path.size() >= 2 && path[1] == u':') ? parts.size() : 0;
  // With D: rooted at "/data/d", parts starts as {"data","d"} and floor is 2, so "D:\..\x" gives
  // "/data/d/x". Paths without a drive have floor 0 and may climb to "/".
  for (const std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.size() > floor) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Rebuilt with single slashes. If every component was popped, or there were none, the result is
  // "/".
  out.clear();
  for (const std::string& part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) out.push_back('/');
  return true;
}

// Uses lstat, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Compares one UTF-16 unit at a time through FoldPathChar, so names of different length never
// match.
bool SameFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldPathChar(a[i]) != FoldPathChar(b[i])) return false;
  return true;
}

// The names in a folder, sorted without regard to case; empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
    for (char16_t& c : x) c = FoldPathChar(c);
    for (char16_t& c : y) c = FoldPathChar(c);
    return x != y ? x < y : a < b;
  });
  return names;
}

// Finds every component that does not exist as spelled without regard to case. Components
// from the first one that exists in no spelling on stay as given (a file to be created).
std::string ResolveCase(const std::string& absolute) {
  // Fast path: the path already exists exactly as spelled.
  if (Exists(absolute)) return absolute;
  std::string resolved;
  // Once a component exists in no spelling, searching stops. The rest is appended as given, with
  // no further folder reads.
  bool searching = true;
  for (const std::string& part : SplitComponents(absolute)) {
    // resolved starts empty, so the first candidate is "/part".
    std::string next = resolved + "/" + part;
    if (searching && !Exists(next)) {
      std::u16string wanted = Utf8ToUtf16(part);
      bool found = false;
      // For "/Home/U/File.TXT" with "/home/u/file.txt" on disk, each step finds the lower-case
      // name in its parent folder.
      for (const std::string& name : FolderNames(resolved.empty() ? "/" : resolved)) {
        if (name == "." || name == "..") continue;
        if (SameFolded(Utf8ToUtf16(name), wanted)) {
          next = resolved + "/" + name;
          found = true;
          break;
        }
      }
      if (!found) searching = false;
    }
    resolved = next;
  }
  // resolved is empty only for "/", which has no components.
  return resolved.empty() ? "/" : resolved;
}

bool ToPosix(const std::u16string& path, std::string& out) {
  std::string absolute;
  if (!AbsolutePosix(path, absolute)) return false;
  out = ResolveCase(absolute);
  return true;
}

// The error for a path that does not exist: the file is missing, or already its folder is.
DWORD MissingError(const std::string& posix) {
  // The input is absolute, so a slash is always found. A slash at index 0 means the parent is "/".
  // "/tmp/x/y" with /tmp/x missing gives ERROR_PATH_NOT_FOUND.
  size_t slash = posix.find_last_of('/');
  std::string parent = slash == 0 ? "/" : posix.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Always returns 0, so callers can write "return Fail(code)" as a BOOL failure.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

BOOL FailErrno() { return Fail(ErrnoToWin32(errno)); }

// A link gets REPARSE_POINT plus DIRECTORY or ARCHIVE from its target; a dangling link gets
// ARCHIVE. READONLY is set only for a non-directory without the owner's write bit; group and other
// write bits are ignored.
DWORD AttributesOf(const std::string& posix, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    attributes |= (stat(posix.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ? FILE_ATTRIBUTE_DIRECTORY
                                                                                : FILE_ATTRIBUTE_ARCHIVE;
    return attributes;
  }
  attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// tv_sec=1 and tv_nsec=500 add 10000000 + 5 intervals. The 64-bit sum is split into low and high
// 32-bit halves.
FILETIME FileTimeOf(const timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  uint64_t value = kEpochDelta + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
                   static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// How often an open or a delete takes a lock again when the path turned out to name another
// file than the one locked (it was replaced or removed meanwhile).
constexpr int kLockRounds = 16;

// True when the path (links followed, as open follows them) names the open file.
bool NamesOpenFile(const std::string& posix, int fd) {
  // Compares device and inode. The result is false when either stat fails, for example after the
  // path was removed.
  struct stat byPath, byHandle;
  return stat(posix.c_str(), &byPath) == 0 && fstat(fd, &byHandle) == 0 && byPath.st_dev == byHandle.st_dev &&
         byPath.st_ino == byHandle.st_ino;
}

// ---- handles ----------------------------------------------------------------------------------

struct FileObject {
  // fd is owned by the record and closed only by CloseFileHandle. deleteOnClose holds the POSIX
  // path to unlink at close, or is empty when FILE_FLAG_DELETE_ON_CLOSE was not given.
  int fd;
  std::string deleteOnClose;
};

struct SearchObject {
  // A snapshot taken by FindFirstFileW; next is the index of the entry FindNextFileW returns.
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// gHandleLock guards both sets. Being registered in a set is what makes a pointer a valid handle
// of that kind.
std::mutex gHandleLock;
std::unordered_set<FileObject*> gFiles;
std::unordered_set<SearchObject*> gSearches;

// A search handle or an unknown value yields null with ERROR_INVALID_HANDLE, since only gFiles is
// consulted.
FileObject* FileOf(HANDLE handle) {
  std::lock_guard<std::mutex> guard(gHandleLock);
  auto it = gFiles.find(static_cast<FileObject*>(handle));
  if (it == gFiles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return *it;
}

// Only stored and swapped by SetErrorMode; nothing else in this file reads it.
std::atomic<UINT> gErrorMode{0};

std::mutex gArgsLock;
std::unique_ptr<std::vector<std::string>> gArgs;  // set by tests in place of the real arguments

}  // namespace

// The ASCII fast path skips UpperOf. Every case-insensitive name match in this file goes through
// this fold.
char16_t FoldPathChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  return UpperOf(c);
}

// The defaults are loaded first, so this override is not lost to a later lazy load. An empty root
// removes the drive, and non-letters are ignored. Lower and upper case name the same drive.
void SetDriveRoot(char16_t letter, const std::string& posixRoot) {
  std::lock_guard<std::mutex> guard(gDriveLock);
  if (!gDrivesReady) LoadDefaultDrivesLocked();
  if (!IsLetter(letter)) return;
  if (posixRoot.empty())
    gDrives.erase(UpperLetter(letter));
  else
    gDrives[UpperLetter(letter)] = TrimRoot(posixRoot);
}

// Discards every SetDriveRoot change and reads KAV_DRIVES again.
void ResetDriveRoots() {
  std::lock_guard<std::mutex> guard(gDriveLock);
  LoadDefaultDrivesLocked();
}

// Returns an empty string on failure, with the last error set by AbsolutePosix. The result has its
// case resolved against the disk.
std::string PosixPathOf(const std::u16string& path) {
  std::string out;
  return ToPosix(path, out) ? out : std::string();
}

// A path without '/' is returned unchanged. An absolute POSIX path (one "/", not "//") is mapped
// to drive form; its backslashes stay name characters only if the path exists exactly as spelled,
// and otherwise they act as separators. Relative paths just get their slashes flipped, and a
// mapping failure returns the input.
std::u16string WindowsFormOf(const std::u16string& path) {
  if (path.find(u'/') == std::u16string::npos) return path;
  const bool posixAbsolute = path[0] == u'/' && (path.size() == 1 || path[1] != u'/');
  if (posixAbsolute) {
    std::u16string named = path;
    if (named.find(u'\\') != std::u16string::npos && Exists(Utf16ToUtf8(path)))
      std::replace(named.begin(), named.end(), u'\\', kBackslashInName);
    std::string posix;
    return ToPosix(named, posix) ? WindowsPathOf(posix) : path;
  }
  if (path.size() >= 2 && path[0] == u'/' && path[1] == u'/') return path;  // UNC: not ours to map
  std::u16string windows = path;
  for (char16_t& c : windows)
    if (c == u'/') c = u'\\';
  return windows;
}

// The longest matching root wins. "/" matches everything with length 0, so it serves only when no
// longer root holds the path. Equal lengths keep the first letter in map order. With C: at
// "/mnt/c", "/mnt/c/x" gives "C:\x", while "/mnt/cx" is not held by C: because the next character
// must be '/'.
std::u16string WindowsPathOf(const std::string& posixPath) {
  char16_t best = 0;
  size_t bestLength = 0;
  for (const auto& [letter, root] : Drives()) {
    bool holds = root == "/" || posixPath == root ||
                 (posixPath.size() > root.size() && posixPath.compare(0, root.size(), root) == 0 &&
                  posixPath[root.size()] == '/');
    size_t length = root == "/" ? 0 : root.size();
    if (holds && (best == 0 || length > bestLength)) {
      best = letter;
      bestLength = length;
    }
  }
  // Reached only when no drive maps to "/", for example after Z: was removed.
  if (best == 0) return NameForm(posixPath);  // no drive holds it: keep the POSIX form
  std::u16string rest = NameForm(posixPath.substr(bestLength));
  for (char16_t& c : rest)
    if (c == u'/') c = u'\\';
  // The exact root "/mnt/c" leaves rest empty, which gives "C:\".
  if (rest.empty() || rest[0] != u'\\') rest.insert(rest.begin(), u'\\');
  return std::u16string{best, u':'} + rest;
}

// ---- handles ----------------------------------------------------------------------------------

HANDLE CreateFileW(const std::u16string& path, DWORD access, DWORD shareMode, void*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  std::string posix;
  if (!ToPosix(path, posix)) return INVALID_HANDLE_VALUE;
  struct stat st;
  // stat follows links, so a link to a directory is refused with ERROR_ACCESS_DENIED too.
  bool existed = stat(posix.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool truncate = false;
  int flags = O_CLOEXEC;
  // CREATE_NEW adds O_EXCL, so a file created by someone else after the first look still fails.
  // Truncation never uses O_TRUNC; it is deferred until the lock is held. CREATE_ALWAYS truncates
  // only a file that existed, and TRUNCATE_EXISTING requires one, since it has no O_CREAT.
  switch (disposition) {
    case CREATE_NEW:
      if (existed) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS: flags |= O_CREAT; truncate = existed; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: truncate = true; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (!existed && !(flags & O_CREAT)) {
    SetLastError(MissingError(posix));
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_ALL counts as both read and write, and truncation forces write access. With no access
  // bits at all the file is opened read-only.
  bool wantRead = access & (GENERIC_READ | GENERIC_ALL);
  bool wantWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) || truncate;
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  // The mode matters only when the file is created, and the process umask still narrows it.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = -1;
  for (int round = 0;; ++round) {
    fd = open(posix.c_str(), flags, mode);
    if (fd < 0) {
      if (errno == EEXIST && disposition == CREATE_NEW)
        SetLastError(ERROR_FILE_EXISTS);  // made by someone else since the first look
      else
        SetLastError(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
      return INVALID_HANDLE_VALUE;
    }
    // FILE_SHARE_DELETE takes no lock at all. Otherwise share mode 0 takes LOCK_EX and any other
    // share bits take LOCK_SH, so read and write sharing are not told apart. Two opens with
    // FILE_SHARE_READ both succeed; a third with share 0 fails at once with
    // ERROR_SHARING_VIOLATION because of LOCK_NB.
    if (shareMode & FILE_SHARE_DELETE) break;
    int lock = shareMode == 0 ? LOCK_EX : LOCK_SH;
    if (flock(fd, lock | LOCK_NB) != 0) {
      int err = errno;
      close(fd);
      SetLastError(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWin32(err));
      return INVALID_HANDLE_VALUE;
    }
    // Between open and flock another process may have taken the lock, unlinked the file and
    // let go: the lock then guards a file no name leads to. Only a lock on the file the path
    // still names counts.
    if (NamesOpenFile(posix, fd)) break;
    close(fd);
    if (round + 1 == kLockRounds) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    // With O_CREAT the next round may create a fresh file; without it, a file that is gone gives
    // the missing-file error.
    if (!(flags & O_CREAT)) {
      // The file went away for good: answer as for a missing file.
      struct stat now;
      if (stat(posix.c_str(), &now) != 0) {
        SetLastError(MissingError(posix));
        return INVALID_HANDLE_VALUE;
      }
    }
  }
  // Only now that the lock is held may the old content go.
  if (truncate && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    SetLastError(ErrnoToWin32(err));
    return INVALID_HANDLE_VALUE;
  }
  // The handle value is the record's address, valid while it stays in gFiles.
  auto* file = new FileObject{fd, (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? posix : std::string()};
  {
    std::lock_guard<std::mutex> guard(gHandleLock);
    gFiles.insert(file);
  }
  // On success, opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS leaves
  // ERROR_ALREADY_EXISTS, which callers can check.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return file;
}

// The handle is removed from gFiles before any other step, so no other call finds it mid-close. An
// unknown handle returns false and leaves the last error unchanged.
bool CloseFileHandle(HANDLE handle) {
  FileObject* file;
  {
    std::lock_guard<std::mutex> guard(gHandleLock);
    auto it = gFiles.find(static_cast<FileObject*>(handle));
    if (it == gFiles.end()) return false;
    file = *it;
    gFiles.erase(it);
  }
  // Before the close, while the lock still keeps others out; and only the file this handle
  // holds, not one something put in its place.
  if (!file->deleteOnClose.empty() && NamesOpenFile(file->deleteOnClose, file->fd)) unlink(file->deleteOnClose.c_str());
  close(file->fd);
  delete file;
  return true;
}

namespace {
// Points at a counter the caller owns and keeps alive while installed; null turns counting off.
std::atomic<std::atomic<uint64_t>*> gReadCounter{nullptr};
}  // namespace

void SetFileReadCounter(std::atomic<uint64_t>* counter) { gReadCounter.store(counter); }

// Loops until count bytes or end of file, retrying EINTR, so a short count means end of file. On
// an error, *read still reports the bytes taken so far. Only successful reads add to the read
// counter.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, void*) {
  if (read) *read = 0;
  FileObject* file = FileOf(handle);
  if (!file) return 0;
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = done;
      return FailErrno();
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  if (std::atomic<uint64_t>* counter = gReadCounter.load()) counter->fetch_add(done);
  return 1;
}

// Loops, retrying EINTR, until every byte is written or an error stops it. On an error, *written
// reports the bytes already written.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* written, void*) {
  if (written) *written = 0;
  FileObject* file = FileOf(handle);
  if (!file) return 0;
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return 1;
}

// The absolute target is computed here and then set with SEEK_SET. With size 100, FILE_END and
// distance -150, the target is -50, which fails with ERROR_NEGATIVE_SEEK before lseek runs.
// FILE_BEGIN keeps origin 0.
BOOL SetFilePointerEx(HANDLE handle, int64_t distance, int64_t* newPosition, DWORD method) {
  FileObject* file = FileOf(handle);
  if (!file) return 0;
  int64_t origin = 0;
  struct stat st;
  if (method == FILE_CURRENT) {
    origin = lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    origin = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (origin < 0) return FailErrno();
  if (distance < 0 && origin + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
  off_t result = lseek(file->fd, static_cast<off_t>(origin + distance), SEEK_SET);
  if (result < 0) return FailErrno();
  if (newPosition) *newPosition = result;
  return 1;
}

// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = FileOf(handle);
  if (!file) return 0;
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) return FailErrno();
  return 1;
}

// size must point to storage; it is written without a check.
BOOL GetFileSizeEx(HANDLE handle, int64_t* size) {
  FileObject* file = FileOf(handle);
  if (!file) return 0;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return FailErrno();
  *size = st.st_size;
  return 1;
}

// For size 0x100000005, *high gets 1 and the result is 5. Last error is cleared on success, so a
// real low part equal to INVALID_FILE_SIZE can be told apart from a failure.
DWORD GetFileSize(HANDLE handle, DWORD* high) {
  int64_t size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

// ---- searches -----------------------------------------------------------------------------------

bool MatchesWildcard(const std::u16string& name, const std::u16string& mask) {
  if (mask == u"*.*" || mask == u"*") return true;
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, u".*") == 0 && name.find(u'.') == std::u16string::npos &&
      MatchesWildcard(name, mask.substr(0, mask.size() - 2)))
    return true;
  // Iterative glob with one backtrack point for the last "*".
  size_t n = 0, m = 0, starMask = std::u16string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || FoldPathChar(mask[m]) == FoldPathChar(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u16string::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// Splits at the last separator. Without one, the current directory "." is searched and the whole
// pattern is the mask. The folder keeps its trailing separator.
HANDLE FindFirstFileW(const std::u16string& pattern, WIN32_FIND_DATAW* data) {
  std::u16string path = StripLongPrefix(pattern);
  size_t cut = path.find_last_of(u"\\/");
  std::u16string folder = cut == std::u16string::npos ? u"." : path.substr(0, cut + 1);
  std::u16string mask = cut == std::u16string::npos ? path : path.substr(cut + 1);
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
  std::string posixFolder;
  // A pattern ending in a separator has an empty mask and gives ERROR_FILE_NOT_FOUND. A mapping
  // failure keeps the error ToPosix set.
  if (mask.empty() || !ToPosix(folder, posixFolder)) {
    if (mask.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (stat(posixFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A separate opendir probe, because FolderNames turns an unreadable folder into an empty list.
  if (DIR* dir = opendir(posixFolder.c_str())) {
    closedir(dir);
  } else {
    SetLastError(ErrnoToWin32(errno));  // a folder that may not be read is not "empty"
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_unique<SearchObject>();
  // A drive's root lists no "." and "..", as on Windows.
  bool root = posixFolder == "/" || WindowsPathOf(posixFolder).size() == 3;
  for (const std::string& name : FolderNames(posixFolder)) {
    if (root && (name == "." || name == "..")) continue;
    // A backslash in a POSIX name is both matched and returned as kBackslashInName.
    std::u16string wide = NameForm(name);
    if (!MatchesWildcard(wide, mask)) continue;
    std::string full = (posixFolder == "/" ? "" : posixFolder) + "/" + name;
    struct stat entry;
    // Entries that vanish between listing and lstat are skipped.
    if (lstat(full.c_str(), &entry) != 0) continue;
    WIN32_FIND_DATAW item;
    // Attributes and times come from lstat, so a link describes itself. The creation time is taken
    // from st_ctim.
    item.dwFileAttributes = AttributesOf(full, entry);
    item.ftCreationTime = FileTimeOf(entry.st_ctim);
    item.ftLastAccessTime = FileTimeOf(entry.st_atim);
    item.ftLastWriteTime = FileTimeOf(entry.st_mtim);
    if (!S_ISDIR(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
      item.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(entry.st_size) >> 32);
      item.nFileSizeLow = static_cast<DWORD>(entry.st_size);
    }
    item.cFileName = wide;
    // The short name is the same as the long name.
    item.cAlternateFileName = wide;
    search->entries.push_back(std::move(item));
  }
  // When nothing matches, no handle is made and the unique_ptr frees the record.
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = search->entries[0];
  search->next = 1;
  SearchObject* raw = search.release();
  std::lock_guard<std::mutex> guard(gHandleLock);
  gSearches.insert(raw);
  SetLastError(ERROR_SUCCESS);
  return raw;
}

// Serves the snapshot under the lock. After the last entry, every call fails with
// ERROR_NO_MORE_FILES.
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  std::lock_guard<std::mutex> guard(gHandleLock);
  auto it = gSearches.find(static_cast<SearchObject*>(handle));
  if (it == gSearches.end()) return Fail(ERROR_INVALID_HANDLE);
  SearchObject* search = *it;
  if (search->next >= search->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = search->entries[search->next++];
  return 1;
}

// Accepts only search handles; a file handle gives ERROR_INVALID_HANDLE.
BOOL FindClose(HANDLE handle) {
  std::lock_guard<std::mutex> guard(gHandleLock);
  auto it = gSearches.find(static_cast<SearchObject*>(handle));
  if (it == gSearches.end()) return Fail(ERROR_INVALID_HANDLE);
  delete *it;
  gSearches.erase(it);
  return 1;
}

// ---- names and folders ----------------------------------------------------------------------------

DWORD GetFileAttributesW(const std::u16string& path) {
  // lstat: a link reports its own attributes (REPARSE_POINT plus its target's kind).
  std::string posix;
  if (!ToPosix(path, posix)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(posix, st);
}

// Only READONLY has an effect. Setting it clears every write bit; clearing it restores only the
// owner's. Mode 0664 becomes 0444, and clearing then gives 0644.
BOOL SetFileAttributesW(const std::u16string& path, DWORD attributes) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
  if (S_ISLNK(st.st_mode)) return 1;  // a link has no mode of its own
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (chmod(posix.c_str(), mode) != 0) return FailErrno();
  return 1;
}

// Mode 0777 is narrowed by the umask. A missing parent gives ERROR_PATH_NOT_FOUND; an existing
// name is mapped from EEXIST by ErrnoToWin32.
BOOL CreateDirectoryW(const std::u16string& path, void*) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  if (mkdir(posix.c_str(), 0777) != 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno));
  return 1;
}

// A link to a directory is removed by unlinking the link itself, leaving the target untouched.
// Anything that is not a directory gives ERROR_PATH_NOT_FOUND.
BOOL RemoveDirectoryW(const std::u16string& path) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (stat(posix.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    return unlink(posix.c_str()) == 0 ? 1 : FailErrno();
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
  return rmdir(posix.c_str()) == 0 ? 1 : FailErrno();
}

// Flags other than MOVEFILE_REPLACE_EXISTING are ignored. A move onto the same resolved path
// passes without that flag, and a move across file systems gives ERROR_NOT_SAME_DEVICE.
BOOL MoveFileExW(const std::u16string& from, const std::u16string& to, DWORD flags) {
  std::string source, target;
  if (!ToPosix(from, source) || !ToPosix(to, target)) return 0;
  if (!Exists(source)) return Fail(MissingError(source));
  if (Exists(target) && !(flags & MOVEFILE_REPLACE_EXISTING) && source != target) return Fail(ERROR_ALREADY_EXISTS);
  if (rename(source.c_str(), target.c_str()) != 0) return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrnoToWin32(errno));
  return 1;
}

// A link is unlinked directly. A file without the owner's write bit is refused with
// ERROR_ACCESS_DENIED, as a read-only file is.
BOOL DeleteFileW(const std::u16string& path) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) return unlink(posix.c_str()) == 0 ? 1 : FailErrno();
  if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  // Holding the exclusive lock while unlinking proves no one has the file open; the name must
  // still lead to the locked file, or a file put in its place would go unchecked.
  for (int round = 0; round < kLockRounds; ++round) {
    // O_NOFOLLOW makes a link put in the file's place fail with ELOOP. O_NONBLOCK keeps the open
    // of a FIFO from hanging.
    int fd = open(posix.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) return unlink(posix.c_str()) == 0 ? 1 : FailErrno();  // now a link
      if (errno == ENOENT) return Fail(MissingError(posix));
      // Unreadable, but the folder may still allow the unlink.
      return unlink(posix.c_str()) == 0 ? 1 : FailErrno();
    }
    // The exclusive lock fails while any CreateFileW handle holds a shared or exclusive lock.
    // Handles opened with FILE_SHARE_DELETE hold none and do not block the delete.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      close(fd);
      return Fail(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWin32(err));
    }
    struct stat byPath, byHandle;
    if (lstat(posix.c_str(), &byPath) != 0) {
      close(fd);
      return Fail(MissingError(posix));
    }
    // Same inode: the unlink runs while the lock is still held, and the descriptor closes only
    // afterwards.
    if (fstat(fd, &byHandle) == 0 && byPath.st_dev == byHandle.st_dev && byPath.st_ino == byHandle.st_ino) {
      int rc = unlink(posix.c_str());
      int err = errno;
      close(fd);
      return rc == 0 ? 1 : Fail(ErrnoToWin32(err));
    }
    // The name now leads to another file, so the loop locks again, up to kLockRounds times.
    close(fd);
  }
  return Fail(ERROR_SHARING_VIOLATION);
}

// Returns the current directory in drive form, or an empty string on failure.
std::u16string GetCurrentDirectoryW() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(ErrnoToWin32(errno));
    return std::u16string();
  }
  return WindowsPathOf(cwd);
}

BOOL SetCurrentDirectoryW(const std::u16string& path) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  if (chdir(posix.c_str()) != 0) return Fail(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
  return 1;
}

// Only checks that the file exists and returns the input unchanged; there are no separate short
// names.
std::u16string GetShortPathNameW(const std::u16string& path) {
  std::string posix;
  if (!ToPosix(path, posix)) return std::u16string();
  if (!Exists(posix)) {
    SetLastError(MissingError(posix));
    return std::u16string();
  }
  return path;
}

// The vector is copied. Null returns to reading /proc/self/cmdline.
void SetCommandLineArgs(const std::vector<std::string>* args) {
  std::lock_guard<std::mutex> guard(gArgsLock);
  gArgs = args ? std::make_unique<std::vector<std::string>>(*args) : nullptr;
}

// The override is copied under the lock, and the UTF-16 conversion happens outside it.
std::vector<std::u16string> GetCommandLineArgs() {
  std::vector<std::string> args;
  bool given = false;
  {
    std::lock_guard<std::mutex> guard(gArgsLock);
    if (gArgs) {
      args = *gArgs;
      given = true;
    }
  }
  if (!given) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends with a NUL, an empty one too.
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  std::vector<std::u16string> words;
  words.reserve(args.size());
  for (const std::string& arg : args) words.push_back(Utf8ToUtf16(arg));
  return words;
}

// Words are joined with spaces. A word that is empty or holds a control character, a space or a
// quote is quoted, with inner quotes doubled, so `say hi"x` becomes `"say hi""x"`.
std::u16string GetCommandLineW() {
  std::u16string line;
  for (const std::u16string& word : GetCommandLineArgs()) {
    if (!line.empty()) line += u' ';
    bool quote = word.empty() || std::any_of(word.begin(), word.end(), [](char16_t c) { return c < 33 || c == u'"'; });
    if (!quote) {
      line += word;
      continue;
    }
    line += u'"';
    for (char16_t c : word) {
      if (c == u'"') line += u'"';  // doubled: the quoted state is the same after both
      line += c;
    }
    line += u'"';
  }
  return line;
}

// Returns the previous mode.
UINT SetErrorMode(UINT mode) { return gErrorMode.exchange(mode); }

// ---- links and file times -----------------------------------------------------------------------

BOOL GetReparseTargetW(const std::u16string& path, std::u16string& target, DWORD& tag) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(posix) : ErrnoToWin32(errno));
  if (!S_ISLNK(st.st_mode)) return Fail(ERROR_NOT_A_REPARSE_POINT);
  std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
  ssize_t n = readlink(posix.c_str(), buffer.data(), buffer.size());
  if (n < 0) return FailErrno();
  std::string link(buffer.data(), static_cast<size_t>(n));
  if (link.empty() || link[0] != '/') {
    size_t slash = posix.find_last_of('/');
    link = posix.substr(0, slash + 1) + link;
  }
  std::string absolute;
  if (!AbsolutePosix(Utf8ToUtf16(link), absolute)) return 0;
  target = WindowsPathOf(absolute);
  tag = IO_REPARSE_TAG_SYMLINK;
  return 1;
}

// Times before the POSIX epoch are refused. Whole seconds go to localtime_r, and milliseconds come
// from the remainder: an excess of 12345678 intervals gives 1 second and (12345678 / 10000) % 1000
// = 234 ms.
BOOL FileTimeToLocalSystemTime(const FILETIME& time, SYSTEMTIME& local) {
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  uint64_t value = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (value < kEpochDelta) return Fail(ERROR_INVALID_PARAMETER);
  value -= kEpochDelta;
  time_t seconds = static_cast<time_t>(value / 10000000ull);
  struct tm parts;
  if (!localtime_r(&seconds, &parts)) return Fail(ERROR_INVALID_PARAMETER);
  local.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
  local.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
  local.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  local.wDay = static_cast<uint16_t>(parts.tm_mday);
  local.wHour = static_cast<uint16_t>(parts.tm_hour);
  local.wMinute = static_cast<uint16_t>(parts.tm_min);
  local.wSecond = static_cast<uint16_t>(parts.tm_sec);
  local.wMilliseconds = static_cast<uint16_t>((value / 10000ull) % 1000);
  return 1;
}

// ---- private folders -------------------------------------------------------------------------

namespace {
std::mutex gUserIdLock;
// When set, replaces getuid as the owner CreatePrivateDirectoryW expects.
UserIdHook gUserIdHook;
}  // namespace

// An empty hook restores getuid.
void SetUserIdHook(UserIdHook hook) {
  std::lock_guard<std::mutex> guard(gUserIdLock);
  gUserIdHook = std::move(hook);
}

// The hook is copied under the lock and called after it is released, so the lock is never held
// during the call.
uint32_t CurrentUserId() {
  UserIdHook hook;
  {
    std::lock_guard<std::mutex> guard(gUserIdLock);
    hook = gUserIdHook;
  }
  return hook ? hook() : static_cast<uint32_t>(getuid());
}

// The folder is made with 0700, and an existing one (EEXIST) is accepted. It then passes only if
// it is a real directory owned by CurrentUserId, not a link. Group and other bits are then
// stripped while owner and special bits stay, so 0755 becomes 0700.
BOOL CreatePrivateDirectoryW(const std::u16string& path) {
  std::string posix;
  if (!ToPosix(path, posix)) return 0;
  if (mkdir(posix.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno));
  // Whether made just now or found, it must be ours: lstat, so that a link never passes.
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return FailErrno();
  if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (st.st_uid != CurrentUserId()) return Fail(ERROR_ACCESS_DENIED);
  // Ours but open to others (made before, or by hand): nobody else may put anything inside.
  if ((st.st_mode & 077) != 0 && chmod(posix.c_str(), st.st_mode & 07700) != 0) return FailErrno();
  return 1;
}

}  // namespace win
