// The file API gate: every file-system call of the system goes through the one TFileAPI object
// held in a process-wide variable. A descendant installed with SetFileAPI redirects every file
// operation of the system. Around it: the handle-level file routines that raise the file
// exceptions.
//
// The gate reports through results (false, -1, INVALID_HANDLE_VALUE with the thread's last
// error); the handle-level routines raise EFileError descendants carrying the system's text.
//
// Long paths: a path longer than kLongPathLimit handed to the path slots gets the "\\?\" (or
// "\\?\UNC") prefix, and paths coming back lose it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/files.h"
#include "platform/kernel/modules.h"

constexpr size_t kLongPathLimit = 260;

class TFileAPI : public TRefObject {
 public:
  // Slots 1-18.
  virtual bool GetModuleFileName(win::HMODULE module, std::u16string& path);
  virtual bool GetCommandLine(std::u16string& text);
  virtual bool GetCurrentDirectory(std::u16string& path);
  virtual bool SetCurrentDirectory(const std::u16string& path);
  virtual win::HANDLE FindFirst(const std::u16string& pattern, win::WIN32_FIND_DATAW& data);
  virtual bool FindNext(win::HANDLE search, win::WIN32_FIND_DATAW& data);
  virtual bool FindClose(win::HANDLE search);
  // The attributes, or INVALID_FILE_ATTRIBUTES (-1).
  virtual win::DWORD GetFileAttributes(const std::u16string& path);
  virtual bool SetFileAttributes(const std::u16string& path, win::DWORD attributes);
  virtual bool CreateDirectory(const std::u16string& path, void* security);
  virtual bool RemoveDirectory(const std::u16string& path);
  virtual win::HANDLE CreateFile(const std::u16string& path, win::DWORD access, win::HANDLE templateFile,
                                 win::DWORD flags, win::DWORD disposition, void* security, win::DWORD share);
  // The 64-bit size, -1 on failure.
  virtual int64_t GetFileSize(win::HANDLE file);
  virtual bool CloseHandle(win::HANDLE file);
  virtual bool MoveFileEx(const std::u16string& from, const std::u16string& to, win::DWORD flags);
  virtual bool DeleteFile(const std::u16string& path);
  // major shl 16 + minor of the file version; -1 without a version resource.
  virtual int32_t GetFileVersion(const std::u16string& path);
  // The path as ANSI-only interfaces take it: on this platform the POSIX path in UTF-8.
  virtual void GetAnsiPath(const std::u16string& path, std::string& ansiPath);
  // After the slots of the system this was made for: a folder of the user's own, made with
  // mode 0700 when missing; false when the path is a link, a file or someone else's folder.
  // Shared temporary folders are no one's here, so the temporary folders are made this way.
  virtual bool CreatePrivateDirectory(const std::u16string& path);
  // Also after them: the program's arguments, the program first, each exactly as given. The
  // text of GetCommandLine cannot carry a double quote inside a word; these words can.
  virtual bool GetCommandWords(std::vector<std::u16string>& words);

  // Non-virtual routines of the gate.
  // The new position, -1 on failure.
  static int64_t Seek(win::HANDLE file, win::DWORD origin, int64_t offset);
  static bool SetEndOfFile(win::HANDLE file);
  static bool ReadFile(win::HANDLE file, void* buffer, void* overlapped, win::DWORD& read, win::DWORD count);
  static bool WriteFile(win::HANDLE file, const void* buffer, void* overlapped, win::DWORD& written,
                        win::DWORD count);

  // The form of a path that the system is handed: prefixed when longer than the limit.
  static std::u16string LongPathName(const std::u16string& path);
  // The form of a path coming back: without "\\?\", "\\?\UNC\" turned into "\\".
  static std::u16string StripLongPathPrefix(const std::u16string& path);
};

// The gate in force; InitFileAPI installs a TFileAPI.
TFileAPI& FileAPI();
// Installs a gate (a null one re-installs the plain TFileAPI).
void SetFileAPI(TRef<TFileAPI> gate);
void InitFileAPI();
void DoneFileAPI();

// ---- handle-level routines (all raise on failure) ------------------------------------------

// EFileOpenError whose message is the file name.
win::HANDLE FileOpen(const std::u16string& name, win::DWORD access, win::DWORD share, win::DWORD creation);
int64_t FileSeek(win::HANDLE file, win::DWORD origin, int64_t offset);
int64_t FileSize(win::HANDLE file);
void FileSetSize(win::HANDLE file, int64_t size);
void FileTruncate(win::HANDLE file, int64_t newPosition, int64_t size);
// Transfer min(count, room after offset) bytes of the buffer; answer the count transferred.
int32_t FileRead(win::HANDLE file, std::span<uint8_t> buffer, int32_t count, int32_t offset);
int32_t FileWrite(win::HANDLE file, std::span<const uint8_t> buffer, int32_t count, int32_t offset);
void FileClose(win::HANDLE file);
// Deletes, clearing a read-only attribute when needed; raises EFileAccessError.
void DeleteFileForced(const std::u16string& name);

// Raise a file exception with the system text of code (the last error by default).
template <class E>
[[noreturn]] void RaiseFileError(uint32_t code) {
  throw E(SysErrorMessage(code), code);
}
template <class E>
[[noreturn]] void RaiseLastFileError() {
  RaiseFileError<E>(win::GetLastError());
}
