/*
 * Lists folder entries through the file gate and turns each find result into a TFileRecord.
 * FindFirstFollowing opens every search. When a folder refuses access and is a junction or
 * symbolic link, it searches the link's target instead. FindFileRecord keeps the first real entry
 * of one search, while EnumFolder walks them all, hands each to the callback and turns search
 * failures into the folder exceptions. The search handle is closed on every path after it opens,
 * also when a callback throws.
 */
#include "RoViz/Win32/oqFolderEnum.h"

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "platform/kernel/textconv.h"

namespace {

bool IsDots(const std::u16string& name) { return name == u"." || name == u".."; }

// The time is converted with the local time zone; if the conversion fails, the all-zero time is
// returned.
win::SYSTEMTIME LocalTime(const win::FILETIME& time) {
  win::SYSTEMTIME local{};
  win::FileTimeToLocalSystemTime(time, local);
  return local;
}

template <class E>
[[noreturn]] void RaiseFolderError(uint32_t code, const std::u16string& folder) {
  // The message is the system text for the code, then the folder in UTF-8; the code travels with
  // the exception.
  throw E(SysErrorMessage(code) + ": " + win::Utf16ToUtf8(folder), code);
}

// The first search handle for folder\mask; a denied junction is searched through its target.
win::HANDLE FindFirstFollowing(std::u16string folder, const std::u16string& mask, win::WIN32_FIND_DATAW& data,
                               win::DWORD& error) {
  // The folder is a copy, so a "\" can be added here to make folder\mask for the search.
  SetTrailingBackslash(folder, true);
  win::HANDLE search = FileAPI().FindFirst(folder + mask, data);
  error = search == win::INVALID_HANDLE_VALUE ? win::GetLastError() : win::ERROR_SUCCESS;
  std::u16string target;
  bool mountPoint = false;
  // ResolveJunction needs the link's own path, without the final "\".
  SetTrailingBackslash(folder, false);
  // Only a denied folder is retried. error then holds the retry's outcome, so the caller sees why
  // the target search failed.
  if (error == win::ERROR_ACCESS_DENIED && ResolveJunction(folder, target, mountPoint)) {
    SetTrailingBackslash(target, true);
    search = FileAPI().FindFirst(target + mask, data);
    error = search == win::INVALID_HANDLE_VALUE ? win::GetLastError() : win::ERROR_SUCCESS;
  }
  return search;
}

}  // namespace

bool IsReparsePoint(const std::u16string& path) {
  win::DWORD attributes = FileAPI().GetFileAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

bool ResolveJunction(const std::u16string& path, std::u16string& target, bool& isMountPoint) {
  win::DWORD tag = 0;
  isMountPoint = false;
  if (!win::GetReparseTargetW(path, target, tag)) return false;
  isMountPoint = tag == win::IO_REPARSE_TAG_MOUNT_POINT;
  return tag == win::IO_REPARSE_TAG_MOUNT_POINT || tag == win::IO_REPARSE_TAG_SYMLINK;
}

void FillFileRecord(const win::WIN32_FIND_DATAW& data, TFileRecord& record) {
  record.Name = data.cFileName;
  record.ExtPos = GetFileExtPos(data.cFileName);
  // Without a short name, the long name fills both fields.
  record.ShortName = data.cAlternateFileName.empty() ? data.cFileName : data.cAlternateFileName;
  record.Attributes = data.dwFileAttributes;
  record.Directory = (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The high and low halves are joined: high 1 and low 0 give 4294967296 bytes.
  record.Size = static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  record.SizeOnDisk = record.Size;
  record.Created = LocalTime(data.ftCreationTime);
  record.LastAccess = LocalTime(data.ftLastAccessTime);
  record.LastWrite = LocalTime(data.ftLastWriteTime);
}

bool FindFileRecord(const std::u16string& path, TFileRecord& record) {
  win::WIN32_FIND_DATAW data;
  win::DWORD error = 0;
  win::HANDLE search = FindFirstFollowing(ExtractFilePath(path), ExtractFileName(path), data, error);
  if (search == win::INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    // continue in a do-while jumps to the loop condition, so the next entry is fetched; "." and
    // ".." never fill the record.
    if (IsDots(data.cFileName)) continue;
    FillFileRecord(data, record);
    found = true;
  } while (!found && FileAPI().FindNext(search, data));
  FileAPI().FindClose(search);
  return found;
}

int32_t EnumFolder(void* data, const std::u16string& folder, const std::u16string& mask, TEnumFolderCallback callback) {
  win::WIN32_FIND_DATAW entry;
  win::DWORD error = 0;
  win::HANDLE search = FindFirstFollowing(folder, mask, entry, error);
  // A missing match counts as an empty folder and answers 0. Other failures raise, and
  // RaiseFolderError never returns, so the cases do not fall through.
  if (search == win::INVALID_HANDLE_VALUE) {
    switch (error) {
      case win::ERROR_FILE_NOT_FOUND:
      case win::ERROR_NO_MORE_FILES: return 0;
      case win::ERROR_PATH_NOT_FOUND: RaiseFolderError<EFolderNotFound>(error, folder);
      case win::ERROR_ACCESS_DENIED: RaiseFolderError<EFolderAccessDenied>(error, folder);
      default: RaiseFolderError<EFolderError>(error, folder);
    }
  }
  int32_t count = 0;
  try {
    bool stop = false;
    do {
      if (IsDots(entry.cFileName)) continue;
      TFileRecord record;
      FillFileRecord(entry, record);
      // Without a callback every entry counts. With one, index is the number accepted before this
      // entry, so rejected entries leave no gaps.
      if (!callback || callback(data, count, record, stop)) ++count;
    } while (!stop && FileAPI().FindNext(search, entry));
    // FindNext's failure reason is read at once, before FindClose can change the last error; a
    // stop asked by the callback counts as success.
    error = stop ? win::ERROR_SUCCESS : win::GetLastError();
  } catch (...) {
    FileAPI().FindClose(search);
    throw;
  }
  FileAPI().FindClose(search);
  if (error != win::ERROR_SUCCESS && error != win::ERROR_NO_MORE_FILES && error != win::ERROR_FILE_NOT_FOUND)
    RaiseFolderError<EFolderError>(error, folder);
  return count;
}
