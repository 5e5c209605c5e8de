// Private temporary folders of the running process under a shared root, with clean-up of the
// folders that ended processes left behind.
//
// The root is "<temporary folder>\OSTREL_TEMP_ROOT\" (the user's own temporary folder, see
// oqSpecialFolders.h), made once with mode 0700 and used only while it is a real folder of the
// current user. Each process folder "[<GUID>]" has a lock file "[<GUID>].lock" beside it that
// the owner holds open without sharing (an exclusive lock, also across processes) for its whole
// life. Making the root cleans it: a lock file that can be deleted belongs to no running
// process, so its folder goes too; a folder that cannot be deleted gets its lock file back, so
// that the next run tries again. Only real folders are deleted; a link is never followed.
//
// Failures are values: a root that cannot be made or found, or a folder that cannot be made in
// kTempFolderRounds attempts, gives false and an empty path, and the reason is logged.
//
// The functions are meant for the main thread; the folder list is not locked.
#pragma once

#include <string>

#include "RoViz/Win32/oqFileStream.h"

constexpr char16_t kTempRootName[] = u"OSTREL_TEMP_ROOT";
// Attempts of CreateTempFolder before it gives up.
constexpr int kTempFolderRounds = 100;

// The root with a trailing "\", made (and cleaned) on first use.
bool GetTempRoot(std::u16string& path);
// A new folder of this process under the root, locked by its lock file; with a trailing "\"
// when asked.
bool CreateTempFolder(bool withBackslash, std::u16string& path);
// Closes the lock stream and deletes the lock file, then the folder with its content; when the
// folder stays, the lock file is made again so that a later clean-up tries once more. True when
// the folder is gone.
bool RemoveTempFolder(const std::u16string& path, TRef<TFileStream> lock);
// The clean-up of a root that GetTempRoot runs when it makes the root.
void CleanStaleTempFolders(const std::u16string& root);

// Start-up only counts (the folders are made on first use); the shutdown at the last count
// removes every folder of this process and forgets the root.
void InitTempFolders();
void DoneTempFolders();
