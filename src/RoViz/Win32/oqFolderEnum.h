// Folder enumeration that can follow junctions (symbolic links to folders here), and the file
// record it fills.
//
// Errors of EnumFolder are exceptions: EFolderNotFound for a missing folder, EFolderAccessDenied
// for one that may not be read (a link that may not be read is enumerated through its target),
// EFolderError for any other failure. An empty match is no error: the count is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/files.h"

class EFolderError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFolderNotFound : public EFolderError {
 public:
  using EFolderError::EFolderError;
};
class EFolderAccessDenied : public EFolderError {
 public:
  using EFolderError::EFolderError;
};

struct TFileRecord {
  std::u16string Name;
  size_t ExtPos = 0;  // index of the extension's "."; the name's length when none
  std::u16string ShortName;
  uint32_t Attributes = 0;
  bool Directory = false;
  int64_t Size = 0;
  int64_t SizeOnDisk = 0;  // files are never compressed here: the size
  win::SYSTEMTIME Created{}, LastAccess{}, LastWrite{};  // local times
};

bool IsReparsePoint(const std::u16string& path);
// The folder a junction or symbolic link leads to; isMountPoint for a volume mount point (none
// here). False for anything else.
bool ResolveJunction(const std::u16string& path, std::u16string& target, bool& isMountPoint);
// The record of the first entry matching the path, "." and ".." skipped; a denied junction is
// looked up through its target.
bool FindFileRecord(const std::u16string& path, TFileRecord& record);
void FillFileRecord(const win::WIN32_FIND_DATAW& data, TFileRecord& record);

// Answers whether the entry counts; sets stop to end the enumeration.
using TEnumFolderCallback = bool (*)(void* data, int32_t index, const TFileRecord& record, bool& stop);
// Enumerates folder joined with mask ("*.*", "*.jpg"); every entry but "." and ".." is handed to
// the callback with the count of entries accepted so far. Answers the count (every entry
// counts without a callback).
int32_t EnumFolder(void* data, const std::u16string& folder, const std::u16string& mask, TEnumFolderCallback callback);
