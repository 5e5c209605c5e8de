// The system's folders: the Windows folder, the roaming, local and common application-data
// folders and a usable temporary folder, each with fallbacks through environment variables;
// the expansion of a leading folder variable in configured paths; and two path-string routines
// for names of show files.
//
// Here the shell's folders are the user's folders of the desktop (platform/shell/folders.h:
// XDG variables and HOME) and the environment is the layer's (injectable for tests). Every
// folder comes back in Windows form ("Z:\home\...").
//
// The temporary folder is the user's own, as on Windows: below a shared temporary folder
// (%TMP%, %TEMP%, %WINDIR%\TEMP) it is the folder "kav-<user id>" made with mode 0700, and it is
// used only when it is a real folder of the current user. A link, a file or someone else's
// folder in its place is refused and the next fallback is tried.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shell/folders.h"

// The text after the last "\" (one trailing "\" is ignored); empty for an empty path.
std::u16string ExtractLastPathName(const std::u16string& path);
// The text up to the last "\" before the final character, with or without that "\".
std::u16string ExtractParentPath(const std::u16string& path, bool withBackslash);

// The path an item list names; empty on failure.
std::u16string GetPathFromIDList(const win::ITEMIDLIST* list);
// The shell's result (0 on success) and the folder's path, empty on failure.
win::HRESULT GetSpecialFolder(int csidl, std::u16string& path);

// The Windows folder; else %SYSTEMROOT%; else "C:\Windows".
std::u16string GetWindowsFolder(bool withBackslash);

constexpr int kAppDataCommon = 0;
constexpr int kAppDataLocal = 1;
constexpr int kAppDataRoaming = 2;
// The application-data folder of a kind; when the shell has none, %APPDATA%; empty when that is
// not set either.
std::u16string GetAppDataFolder(int kind, bool withBackslash);

// The first usable of: the user's folder in %TMP%, in %TEMP%, in %WINDIR%\TEMP; the TEMP folder
// in the program's folder (made when missing, and only when it is the user's own); the program's
// folder itself. Empty when none is known.
std::u16string GetTempFolderPath(bool withBackslash);
// The name of the user's own folder inside a shared temporary folder.
std::u16string UserTempFolderName();

// Replaces a leading (or, without onlyAtStart, any) "%APPDATA%", "%LOCALAPPDATA%",
// "%PROGRAMDATA%", "%SYSTEMROOT%" or "%TEMP%" (in any case) together with one "\" after it by
// that folder with a trailing "\". True when something was replaced.
bool ExpandLeadingFolderVar(std::u16string& path, bool onlyAtStart);
