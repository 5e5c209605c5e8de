#include "RoViz/oxTempManager.h"

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/Win32/oqSpecialFolders.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStrings.h"
#include "RoViz/oxTextUtils.h"
#include "platform/kernel/textconv.h"

namespace {

constexpr char16_t kLockExtension[] = u".lock";

std::u16string gRoot;          // with a trailing "\"; empty until made
TStringList* gFolders = nullptr;  // paths as made, with their lock streams as objects

// Failures the callers see as false are told here, to the log and the debug output.
void Report(const std::u16string& text) {
  DebugOutputWithThread(win::Utf16ToUtf8(text));
  WriteToGlobalLog(text);
}

TStringList& Folders() {
  if (!gFolders) {
    gFolders = MakeRef<TStringList>().detach();
    gFolders->SetSorted(true);
  }
  return *gFolders;
}

bool IsRealFolder(win::DWORD attributes) {
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Deletes the folder when it is a real one. A link in its place is left alone: what it leads to
// is not ours to delete.
bool DeleteRealFolder(const std::u16string& folder) {
  win::DWORD attributes = FileAPI().GetFileAttributes(folder);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return true;
  if (!IsRealFolder(attributes)) return false;
  return DeleteDirectoryTree(folder);
}

// A lock file no one holds, for the next clean-up to find.
void RemakeLockFile(const std::u16string& lockPath) {
  win::HANDLE file = FileAPI().CreateFile(lockPath, win::GENERIC_READ | win::GENERIC_WRITE, nullptr,
                                          win::FILE_ATTRIBUTE_NORMAL, win::CREATE_ALWAYS, nullptr,
                                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  if (file != win::INVALID_HANDLE_VALUE) FileAPI().CloseHandle(file);
}

std::u16string NewFolderName() {
  TGUID guid;
  CreateGUID(guid);
  std::u16string name = GUIDToString(guid);  // "{...}" becomes "[...]"
  name.front() = u'[';
  name.back() = u']';
  return name;
}

// The lock of a freshly made folder; null when it cannot be had.
TRef<TFileStream> TakeLock(const std::u16string& folder) {
  try {
    auto lock = MakeRef<TFileStream>(folder + kLockExtension, win::CREATE_ALWAYS, 0,
                                     win::GENERIC_READ | win::GENERIC_WRITE);
    // A clean-up that saw the lock file before it was locked may have taken the folder.
    if (IsRealFolder(FileAPI().GetFileAttributes(folder))) return lock;
    lock.reset();
    FileAPI().DeleteFile(folder + kLockExtension);
  } catch (const EFileError&) {
  }
  return nullptr;
}

}  // namespace

void CleanStaleTempFolders(const std::u16string& root) {
  TFileAPI& gate = FileAPI();
  win::WIN32_FIND_DATAW data;
  win::HANDLE search = gate.FindFirst(root + u"*" + kLockExtension, data);
  if (search == win::INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string lockPath = root + data.cFileName;
    // A lock file that cannot be deleted is held: its process is running.
    if (!gate.DeleteFile(lockPath)) continue;
    const std::u16string folder = lockPath.substr(0, lockPath.size() - (std::size(kLockExtension) - 1));
    win::DWORD attributes = gate.GetFileAttributes(folder);
    if (attributes == win::INVALID_FILE_ATTRIBUTES || !IsRealFolder(attributes)) continue;
    if (!DeleteDirectoryTree(folder)) RemakeLockFile(lockPath);
  } while (gate.FindNext(search, data));
  gate.FindClose(search);
}

bool GetTempRoot(std::u16string& path) {
  if (!gRoot.empty()) {
    path = gRoot;
    return true;
  }
  path.clear();
  std::u16string temp = GetTempFolderPath(true);
  if (temp.empty()) {
    Report(u"Temp Path not Found");
    return false;
  }
  std::u16string root = temp + kTempRootName;
  if (!FileAPI().CreatePrivateDirectory(root)) {
    Report(u"VendorTemp Create Error: " + root);
    return false;
  }
  SetTrailingBackslash(root, true);
  CleanStaleTempFolders(root);
  if (!IsRealFolder(FileAPI().GetFileAttributes(root))) {
    Report(u"Temp Path not Found");
    return false;
  }
  gRoot = root;
  path = root;
  return true;
}

bool CreateTempFolder(bool withBackslash, std::u16string& path) {
  path.clear();
  std::u16string root;
  if (!GetTempRoot(root)) return false;
  for (int round = 0; round < kTempFolderRounds; ++round) {
    std::u16string folder = root + NewFolderName();
    if (FileAPI().GetFileAttributes(folder) != win::INVALID_FILE_ATTRIBUTES) continue;
    if (!ForceDirectories(folder)) continue;
    TRef<TFileStream> lock = TakeLock(folder);
    if (!lock) {
      // Never leave a folder without its lock file: no clean-up would ever find it.
      DeleteRealFolder(folder);
      continue;
    }
    Folders().AddObject(folder, lock.detach());
    path = folder;
    SetTrailingBackslash(path, withBackslash);
    return true;
  }
  Report(u"CreateTempFolder: no folder could be made in " + root);
  return false;
}

bool RemoveTempFolder(const std::u16string& path, TRef<TFileStream> lock) {
  std::u16string folder = path;
  SetTrailingBackslash(folder, false);
  const std::u16string lockPath = folder + kLockExtension;
  lock.reset();
  FileAPI().DeleteFile(lockPath);
  if (DeleteRealFolder(folder) && FileAPI().GetFileAttributes(folder) == win::INVALID_FILE_ATTRIBUTES) return true;
  RemakeLockFile(lockPath);
  return false;
}

namespace {
int32_t gTempInit = 0;
}  // namespace

void InitTempFolders() { ++gTempInit; }

void DoneTempFolders() {
  // Without a start-up (tools, tests) every call cleans up.
  if (gTempInit > 0 && --gTempInit != 0) return;
  if (gFolders) {
    for (int32_t i = 0; i < gFolders->GetCount(); ++i) {
      TRef<TFileStream> lock(static_cast<TFileStream*>(gFolders->GetObject(i)));
      RemoveTempFolder(gFolders->Get(i), std::move(lock));
    }
    FreeAndNil(gFolders);
  }
  gRoot.clear();
}
