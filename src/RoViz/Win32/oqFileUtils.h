// Path and folder utilities over the file gate, and the program's own path.
//
// Paths are wide Windows-form texts; "\" is the only separator these utilities know (the file
// layer hands back every path in that form). Positions are 0-based.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/kernel.h"

std::u16string IncludeTrailingBackslash(const std::u16string& path);
// Removes one trailing "\".
std::u16string ExcludeTrailingBackslash(const std::u16string& path);

// 2 for "X:"; for "\\server\share..." the length up to the end of the share name; else 0.
size_t ExtractFileDriveLength(const std::u16string& path);
std::u16string ExtractFileDrive(const std::u16string& path);
// The text before the last "\" (the last character is not examined, so "C:\a\b\" gives
// "C:\a"); with withBackslash the "\" is kept.
std::u16string ExtractFilePath(const std::u16string& path, bool withBackslash = false);
// The last component; one trailing "\" is ignored.
std::u16string ExtractFileName(const std::u16string& path);
// Index of the extension's "." (searching back, stopping at "\"); the length when none.
size_t GetFileExtPos(const std::u16string& path);
// The extension with its "."; empty when none.
std::u16string ExtractFileExt(const std::u16string& path);
// Replaces or adds the extension; one given without "." gets one; an empty one removes it.
std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension);
// Exactly one "\" between folder and name; an empty part is joined as it is.
std::u16string CombinePath(const std::u16string& folder, const std::u16string& name);
// The destination relative to the base folder when both share a drive or UNC root (compared
// without regard to case); else the destination unchanged.
std::u16string ExtractRelativePath(const std::u16string& base, const std::u16string& destination);

std::u16string GetCurrentDir(bool withBackslash = false);
bool SetCurrentDir(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
bool FileExists(const std::u16string& path);
// Creates the missing parents, then the folder.
bool CreateDirWithParents(const std::u16string& path);
// False for an empty path, true for an existing folder; a trailing "\" is ignored.
bool ForceDirectories(const std::u16string& path);
// Deletes the folder's content and the folder; read-only files are made writable first. A
// symbolic link (reparse point) met in the tree is removed itself, never followed.
bool DeleteTree(const std::u16string& folder, win::DWORD flags);
bool DeleteDirectoryTree(const std::u16string& path);

// The program's full path and its folder with a trailing "\", kept from InitFileUtils.
const std::u16string& ProgramPath();
const std::u16string& ProgramFolder();
void InitFileUtils();
