// Files of the platform layer: the wide Windows file functions the library calls, over POSIX.
//
// Paths. Every function takes Windows-form paths and accepts all of these:
//   "C:\a\b"      a drive letter: the drive's configured root + "/a/b";
//   "..\Common\x" relative to the current folder ("." and ".." are resolved by text, as
//                 Windows does, before the file system is asked);
//   "/a/b"        a POSIX path (both "/" and "\" separate components everywhere);
//   "\\?\C:\x"    long-path prefix removed; "\\?\UNC\srv\share" becomes "\\srv\share".
// By default drive Z: is the file-system root, so every POSIX path has a drive; SetDriveRoot
// adds or changes drives, and the variable KAV_DRIVES ("C=/srv/c;D=/mnt/d") is read on first
// use. UNC paths ("\\srv\share") have no mapping and are not found.
// A component that does not exist as spelled is looked up without regard to case (the simple
// upper-case mapping of every BMP character, as Windows file systems compare names); the first
// match in name order wins.
// Paths handed back (current folder, program path, find results) are in Windows form: the
// drive with the longest root that holds the path, its letter, a colon and backslashes.
//
// Sharing. An open with share mode 0 takes an exclusive flock on the file, any other open a
// shared one unless FILE_SHARE_DELETE is given; a conflicting open fails with
// ERROR_SHARING_VIOLATION, also across processes. DeleteFileW fails the same way while any
// holder keeps the file open without FILE_SHARE_DELETE, and with ERROR_ACCESS_DENIED on a
// read-only file, as on Windows. A refused open leaves the file's bytes untouched (truncation
// happens only once the lock is held). FILE_FLAG_DELETE_ON_CLOSE removes the file when its
// handle is closed, unless the path names another file by then; with share mode 0 the removal
// happens under the lock, so an open racing it never ends up holding a file without a name.
//
// Attributes come from lstat: a symbolic link carries FILE_ATTRIBUTE_REPARSE_POINT (with the
// directory bit when its target is a folder); a file without the owner's write bit is
// read-only; every other file is FILE_ATTRIBUTE_ARCHIVE. RemoveDirectoryW and DeleteFileW on
// a link remove the link, never its target.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace win {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr UINT SEM_FAILCRITICALERRORS = 1;
constexpr int MAX_PATH = 260;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastAccessTime{};
  FILETIME ftLastWriteTime{};
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  std::u16string cFileName;
  std::u16string cAlternateFileName;  // the name itself: there are no short names here
};

// ---- path mapping ------------------------------------------------------------------------

// A backslash is an ordinary character of a POSIX name but a separator in the Windows form: in
// that form it stands as this private-use character, which the mapping back turns into the
// backslash again (a POSIX name that holds this character itself is not reachable).
constexpr char16_t kBackslashInName = u'\uF05C';

// Maps a drive letter to a POSIX folder; an empty root removes the drive.
void SetDriveRoot(char16_t letter, const std::string& posixRoot);
// Back to the default: Z: is "/", plus the drives of KAV_DRIVES.
void ResetDriveRoots();
// The POSIX path a Windows-form path names, with components found without regard to case;
// empty (and the last error set) when the path cannot be mapped.
std::string PosixPathOf(const std::u16string& path);
// The Windows form of an absolute POSIX path; a backslash in one of its names becomes
// kBackslashInName.
std::u16string WindowsPathOf(const std::string& posixPath);
// A path given from outside (the command line) in the form this layer hands paths out: an
// absolute POSIX path ("/a/b") becomes its Windows form, with its components spelled as found
// without regard to case (a backslash in it is part of a name when the path exists as spelled,
// else a separator); a relative path or a drive path written with "/" gets "\" separators; any
// other text (a Windows-form path, a plain name, a UNC path) is unchanged.
std::u16string WindowsFormOf(const std::u16string& path);

// ---- handles -------------------------------------------------------------------------------

HANDLE CreateFileW(const std::u16string& path, DWORD access, DWORD shareMode, void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
// The low 32 bits; the high ones into *high. INVALID_FILE_SIZE with the last error set on
// failure, with the last error cleared when the low word of a real size is all ones.
DWORD GetFileSize(HANDLE file, DWORD* high);
// Closes a handle made by CreateFileW; false (nothing done) for any other value. CloseHandle
// calls it first.
bool CloseFileHandle(HANDLE file);
// Test hook: while a counter is installed, ReadFile adds every byte it delivers to it. Null
// removes it.
void SetFileReadCounter(std::atomic<uint64_t>* counter);

// ---- searches ------------------------------------------------------------------------------

// Windows wildcards: "*" any run, "?" one character, case-insensitive; "*.*" matches every
// name and a mask ending in ".*" also matches names without a dot. "." and ".." are listed in
// every folder but a drive root. Names come in order, compared without regard to case.
HANDLE FindFirstFileW(const std::u16string& pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);
bool MatchesWildcard(const std::u16string& name, const std::u16string& mask);

// ---- names and folders ---------------------------------------------------------------------

DWORD GetFileAttributesW(const std::u16string& path);
BOOL SetFileAttributesW(const std::u16string& path, DWORD attributes);
BOOL CreateDirectoryW(const std::u16string& path, void* security);
BOOL RemoveDirectoryW(const std::u16string& path);
BOOL MoveFileExW(const std::u16string& from, const std::u16string& to, DWORD flags);
BOOL DeleteFileW(const std::u16string& path);
// Empty with the last error set on failure.
std::u16string GetCurrentDirectoryW();
BOOL SetCurrentDirectoryW(const std::u16string& path);
// The path itself when it exists (there are no short names); empty with the last error else.
std::u16string GetShortPathNameW(const std::u16string& path);
// The process's arguments (the program first) exactly as given, UTF-8 decoded.
std::vector<std::u16string> GetCommandLineArgs();
// Test hook: while set, these words stand for the process's arguments; null goes back to the
// real ones.
void SetCommandLineArgs(const std::vector<std::string>* args);
// The process's arguments joined by blanks. A word that is empty or holds a character below 33
// or a double quote goes in double quotes, a double quote inside it doubled, so that the
// command-line splitter finds the words' bounds. That splitter drops every double quote, so
// only words without one come back from the text exactly: take the words themselves from
// GetCommandLineArgs.
std::u16string GetCommandLineW();
// Remembered and answered only: nothing here shows critical-error boxes.
UINT SetErrorMode(UINT mode);

// ---- links and file times ------------------------------------------------------------------

constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
// What a reparse point (a symbolic link here) leads to, without following it: the target as an
// absolute Windows-form path (a relative target is taken from the link's folder) and the tag
// IO_REPARSE_TAG_SYMLINK. FALSE (ERROR_NOT_A_REPARSE_POINT) for anything but a link.
BOOL GetReparseTargetW(const std::u16string& path, std::u16string& target, DWORD& tag);
constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;
// A file time as a local time, by the time zone rules of the moment it names.
BOOL FileTimeToLocalSystemTime(const FILETIME& time, SYSTEMTIME& local);

// ---- private folders -------------------------------------------------------------------
//
// Windows gives every user temporary and application folders of their own; on a shared POSIX
// temporary folder the program makes them itself and must not take over what someone else
// planted there.

// The user the layer acts for: getuid() unless a hook says otherwise (tests use another id to
// see their own folders as someone else's).
using UserIdHook = std::function<uint32_t()>;
void SetUserIdHook(UserIdHook hook);
uint32_t CurrentUserId();
// Makes the folder with mode 0700 when it is missing (its parent must exist). TRUE when the
// path then names a real folder, not a symbolic link, owned by the current user (whose access
// for group and others is then taken away); else FALSE
// with ERROR_ACCESS_DENIED (someone else's folder or a link), ERROR_DIRECTORY (a file) or the
// error of the failed creation.
BOOL CreatePrivateDirectoryW(const std::u16string& path);
constexpr DWORD ERROR_DIRECTORY = 267;

// Case-insensitive comparison key of one UTF-16 unit, as the path lookup uses it.
char16_t FoldPathChar(char16_t c);

}  // namespace win
