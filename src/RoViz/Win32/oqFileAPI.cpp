/*
 * Routes file-system calls through one replaceable TFileAPI object and builds raising file
 * routines on top of it. The virtual slots forward to the platform's wide-character calls, passing
 * paths through LongPathName going in and StripLongPathPrefix coming out. They report failure as
 * false, -1 or an invalid handle, with the thread's last error set. The gate lives in gGate under
 * gGateLock; FileAPI makes it lazily and SetFileAPI replaces it. The handle-level routines below
 * call the gate and turn each failure into an EFileError descendant.
 */
#include "RoViz/Win32/oqFileAPI.h"

#include <algorithm>
#include <mutex>

#include "platform/kernel/textconv.h"

namespace {

// Serialises FileAPI, SetFileAPI and DoneFileAPI, so creating, installing and dropping the gate
// happen one at a time.
std::mutex gGateLock;
TRef<TFileAPI> gGate;

bool Valid(win::HANDLE handle) { return handle != nullptr && handle != win::INVALID_HANDLE_VALUE; }

// Returns count clipped to the buffer space past offset, or 0 for a non-positive count, a negative
// offset, or an offset at or past the end. With a 100-byte buffer, count 50 and offset 80 give
// min(50, 20) = 20.
int32_t Room(size_t bufferSize, int32_t count, int32_t offset) {
  if (count <= 0 || offset < 0 || static_cast<size_t>(offset) >= bufferSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferSize - offset)));
}

}  // namespace

// ---- the gate ---------------------------------------------------------------------------------

std::u16string TFileAPI::LongPathName(const std::u16string& path) {
  // A path of exactly kLongPathLimit characters stays as it is. A UNC path drops one leading
  // backslash before taking the prefix, so "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
  if (path.size() <= kLongPathLimit || path.rfind(u"\\\\?\\", 0) == 0) return path;
  if (path.rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC" + path.substr(1);
  return u"\\\\?\\" + path;
}

std::u16string TFileAPI::StripLongPathPrefix(const std::u16string& path) {
  // The UNC form is tested first because it also starts with "\\?\". "\\?\UNC\srv\x" loses its 8
  // prefix characters and gets "\\" back, giving "\\srv\x".
  if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\\\" + path.substr(8);
  if (path.rfind(u"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

bool TFileAPI::GetModuleFileName(win::HMODULE module, std::u16string& path) {
  path = StripLongPathPrefix(win::GetModuleFileNameW(module));
  return !path.empty();
}

bool TFileAPI::GetCommandLine(std::u16string& text) {
  text = win::GetCommandLineW();
  return true;
}

bool TFileAPI::GetCommandWords(std::vector<std::u16string>& words) {
  words = win::GetCommandLineArgs();
  return true;
}

bool TFileAPI::GetCurrentDirectory(std::u16string& path) {
  path = StripLongPathPrefix(win::GetCurrentDirectoryW());
  return !path.empty();
}

bool TFileAPI::SetCurrentDirectory(const std::u16string& path) {
  return win::SetCurrentDirectoryW(LongPathName(path)) != 0;
}

win::HANDLE TFileAPI::FindFirst(const std::u16string& pattern, win::WIN32_FIND_DATAW& data) {
  return win::FindFirstFileW(LongPathName(pattern), &data);
}

bool TFileAPI::FindNext(win::HANDLE search, win::WIN32_FIND_DATAW& data) {
  return win::FindNextFileW(search, &data) != 0;
}

bool TFileAPI::FindClose(win::HANDLE search) { return win::FindClose(search) != 0; }

win::DWORD TFileAPI::GetFileAttributes(const std::u16string& path) {
  return win::GetFileAttributesW(LongPathName(path));
}

bool TFileAPI::SetFileAttributes(const std::u16string& path, win::DWORD attributes) {
  return win::SetFileAttributesW(LongPathName(path), attributes) != 0;
}

bool TFileAPI::CreateDirectory(const std::u16string& path, void* security) {
  return win::CreateDirectoryW(LongPathName(path), security) != 0;
}

bool TFileAPI::RemoveDirectory(const std::u16string& path) {
  return win::RemoveDirectoryW(LongPathName(path)) != 0;
}

win::HANDLE TFileAPI::CreateFile(const std::u16string& path, win::DWORD access, win::HANDLE templateFile,
                                 win::DWORD flags, win::DWORD disposition, void* security, win::DWORD share) {
  return win::CreateFileW(LongPathName(path), access, share, security, disposition, flags, templateFile);
}

int64_t TFileAPI::GetFileSize(win::HANDLE file) {
  win::DWORD high = 0;
  win::DWORD low = win::GetFileSize(file, &high);
  // All ones in the low word is also a genuine size, such as 4 GiB - 1, so it counts as failure
  // only when a last error is set as well.
  if (low == win::INVALID_FILE_SIZE && win::GetLastError() != win::ERROR_SUCCESS) return -1;
  return static_cast<int64_t>((uint64_t(high) << 32) | low);
}

bool TFileAPI::CloseHandle(win::HANDLE file) {
  // The gate hands out file handles only; anything else (a stale handle) is refused here rather
  // than passed to the kernel objects.
  if (win::CloseFileHandle(file)) return true;
  // The error is set by hand so that FileClose, which raises from the last error, reports an
  // invalid handle.
  win::SetLastError(win::ERROR_INVALID_HANDLE);
  return false;
}

bool TFileAPI::MoveFileEx(const std::u16string& from, const std::u16string& to, win::DWORD flags) {
  return win::MoveFileExW(from, to, flags) != 0;
}

bool TFileAPI::DeleteFile(const std::u16string& path) { return win::DeleteFileW(LongPathName(path)) != 0; }

int32_t TFileAPI::GetFileVersion(const std::u16string&) {
  // No file here carries a version resource.
  return -1;
}

void TFileAPI::GetAnsiPath(const std::u16string& path, std::string& ansiPath) {
  std::string posix = win::PosixPathOf(path);
  // When the platform has no POSIX path for the name, the name's own UTF-8 form is used.
  ansiPath = posix.empty() ? win::Utf16ToUtf8(path) : posix;
}

bool TFileAPI::CreatePrivateDirectory(const std::u16string& path) {
  return win::CreatePrivateDirectoryW(LongPathName(path)) != 0;
}

int64_t TFileAPI::Seek(win::HANDLE file, win::DWORD origin, int64_t offset) {
  int64_t position;
  // Failure answers -1, the value that FileSeek and the resize routines test for.
  return win::SetFilePointerEx(file, offset, &position, origin) ? position : -1;
}

bool TFileAPI::SetEndOfFile(win::HANDLE file) { return win::SetEndOfFile(file) != 0; }

bool TFileAPI::ReadFile(win::HANDLE file, void* buffer, void* overlapped, win::DWORD& read, win::DWORD count) {
  return win::ReadFile(file, buffer, count, &read, overlapped) != 0;
}

bool TFileAPI::WriteFile(win::HANDLE file, const void* buffer, void* overlapped, win::DWORD& written,
                         win::DWORD count) {
  return win::WriteFile(file, buffer, count, &written, overlapped) != 0;
}

TFileAPI& FileAPI() {
  std::lock_guard<std::mutex> guard(gGateLock);
  // The gate is made on first use, so one exists before InitFileAPI and after DoneFileAPI.
  if (!gGate) gGate = MakeRef<TFileAPI>();
  return *gGate;
}

void SetFileAPI(TRef<TFileAPI> gate) {
  std::lock_guard<std::mutex> guard(gGateLock);
  // A null gate means a fresh plain TFileAPI, so this call never leaves gGate empty.
  gGate = gate ? std::move(gate) : MakeRef<TFileAPI>();
}

void InitFileAPI() { SetFileAPI(nullptr); }

void DoneFileAPI() {
  std::lock_guard<std::mutex> guard(gGateLock);
  gGate.reset();
}

// ---- handle-level routines -------------------------------------------------------------------

win::HANDLE FileOpen(const std::u16string& name, win::DWORD access, win::DWORD share, win::DWORD creation) {
  win::HANDLE file = FileAPI().CreateFile(name, access, nullptr, win::FILE_ATTRIBUTE_NORMAL, creation, nullptr, share);
  if (!Valid(file)) {
    // The code is read before the name is converted, so building the message cannot replace it.
    uint32_t code = win::GetLastError();
    throw EFileOpenError(win::Utf16ToUtf8(name), code);
  }
  return file;
}

int64_t FileSeek(win::HANDLE file, win::DWORD origin, int64_t offset) {
  int64_t position = TFileAPI::Seek(file, origin, offset);
  if (position == -1) RaiseLastFileError<EFileSeekError>();
  return position;
}

int64_t FileSize(win::HANDLE file) {
  int64_t size = FileAPI().GetFileSize(file);
  if (size == -1) RaiseLastFileError<EFileError>();
  return size;
}

void FileSetSize(win::HANDLE file, int64_t size) {
  // Saves the position, moves to size, sets the end there and returns to the saved position, so
  // the caller's position survives a resize, even when it now lies past a shrunken end. The chain
  // stops at the first failing step and raises from its error.
  int64_t position = TFileAPI::Seek(file, win::FILE_CURRENT, 0);
  if (position == -1 || TFileAPI::Seek(file, win::FILE_BEGIN, size) == -1 || !TFileAPI::SetEndOfFile(file) ||
      TFileAPI::Seek(file, win::FILE_BEGIN, position) == -1)
    RaiseLastFileError<EFileAccessError>();
}

void FileTruncate(win::HANDLE file, int64_t newPosition, int64_t size) {
  // Unlike FileSetSize, this ends at newPosition rather than the old position. Clear passes 0, 0
  // to empty the file and rewind it.
  if (TFileAPI::Seek(file, win::FILE_BEGIN, size) == -1 || !TFileAPI::SetEndOfFile(file) ||
      TFileAPI::Seek(file, win::FILE_BEGIN, newPosition) == -1)
    RaiseLastFileError<EFileAccessError>();
}

int32_t FileRead(win::HANDLE file, std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  // No system call is made when Room leaves nothing. A read can still return fewer than n bytes,
  // and 0 at end of file.
  int32_t n = Room(buffer.size(), count, offset);
  if (n == 0) return 0;
  win::DWORD read = 0;
  if (!TFileAPI::ReadFile(file, buffer.data() + offset, nullptr, read, static_cast<win::DWORD>(n)))
    RaiseLastFileError<EFileReadError>();
  return static_cast<int32_t>(read);
}

int32_t FileWrite(win::HANDLE file, std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  int32_t n = Room(buffer.size(), count, offset);
  if (n == 0) return 0;
  win::DWORD written = 0;
  if (!TFileAPI::WriteFile(file, buffer.data() + offset, nullptr, written, static_cast<win::DWORD>(n)))
    RaiseLastFileError<EFileWriteError>();
  return static_cast<int32_t>(written);
}

void FileClose(win::HANDLE file) {
  if (!FileAPI().CloseHandle(file)) RaiseLastFileError<EFileAccessError>();
}

void DeleteFileForced(const std::u16string& name) {
  TFileAPI& gate = FileAPI();
  if (gate.DeleteFile(name)) return;
  win::DWORD attributes = gate.GetFileAttributes(name);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return;  // gone: nothing left to delete
  gate.SetFileAttributes(name, win::FILE_ATTRIBUTE_NORMAL);
  if (gate.DeleteFile(name)) return;
  // The code is kept before the attributes are put back, since that call may set a new last error.
  // A file that cannot be deleted keeps its former attributes.
  uint32_t code = win::GetLastError();
  gate.SetFileAttributes(name, attributes);
  RaiseFileError<EFileAccessError>(code);
}
