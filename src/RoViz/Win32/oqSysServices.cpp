/*
 * Provides single-instance detection, screen-saver and display state, a thin library gate and a
 * byte identity table, with reference-counted start-up and shutdown. Single-instance detection
 * uses a lock file named from hashes of the program's path, opened delete-on-close under the
 * temporary root. CreateInstanceMutex must run first; IsAnotherInstanceRunning then reports
 * whether this process holds that file or can still take it. The screen-saver functions share two
 * flags that InitSysServices exposes through SystemServiceHooks. DoneSysServices undoes what those
 * hooks changed and releases the lock.
 */
#include "RoViz/Win32/oqSysServices.h"

#include <cstring>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/oxHashUtils.h"
#include "RoViz/oxTempManager.h"
#include "platform/kernel/textconv.h"
#include "platform/user/monitors.h"
#include "platform/user/screensaver.h"

namespace {

constexpr char16_t kInstanceExtension[] = u".instance";

std::u16string gInstancePath;  // the lock file; empty until CreateInstanceMutex found the root
// Holds INVALID_HANDLE_VALUE whenever this process does not hold the lock file.
win::HANDLE gInstanceLock = win::INVALID_HANDLE_VALUE;

bool gScreenSaver = false;
bool gDisplayKeptOn = false;

std::array<uint8_t, 256> gIdentity{};

std::u16string Decimal(uint32_t value) { return win::Utf8ToUtf16(std::to_string(value)); }

bool TakeInstanceLock() {
  // Removed when its holder lets go, as a mutex goes with its last handle.
  win::HANDLE file =
      FileAPI().CreateFile(gInstancePath, win::GENERIC_READ | win::GENERIC_WRITE, nullptr,
                           win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_DELETE_ON_CLOSE, win::OPEN_ALWAYS, nullptr, 0);
  // On failure gInstanceLock is left as it was, so callers still see that no lock is held.
  if (file == win::INVALID_HANDLE_VALUE) return false;
  gInstanceLock = file;
  return true;
}

// The locks of players that ended without letting go (killed, or crashed) go with the next start
// of any player, whatever its path: a lock still held refuses the delete.
void RemoveFreeInstanceLocks(const std::u16string& root) {
  win::WIN32_FIND_DATAW data;
  // Finds every lock file in the root, whatever the program it belongs to.
  win::HANDLE search = FileAPI().FindFirst(root + u"Instance_ID*" + kInstanceExtension, data);
  if (search == win::INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string path = root + data.cFileName;
    // Folders and this process's own lock file are skipped. A failed delete just leaves that file
    // in place.
    if (!(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) && path != gInstancePath) FileAPI().DeleteFile(path);
  } while (FileAPI().FindNext(search, data));
  FileAPI().FindClose(search);
}

void SetScreenSaverParameter(win::UINT action, bool on) { win::SystemParametersInfoW(action, on ? 1 : 0, nullptr, 0); }

}  // namespace

// ---- single instance ----------------------------------------------------------------------

std::u16string InstanceMutexName(const std::u16string& programPath) {
  // The name is "Instance_ID", then three decimal hashes (full path, folder, file name) with no
  // separators, then the file name itself.
  std::u16string fileName = ExtractFileName(programPath);
  return u"Instance_ID" + Decimal(ElfHashW(programPath)) + Decimal(ElfHashW(ExtractFilePath(programPath))) +
         Decimal(ElfHashW(fileName)) + fileName;
}

void CreateInstanceMutex() {
  // A held lock makes a repeated call a no-op.
  if (gInstanceLock != win::INVALID_HANDLE_VALUE) return;
  std::u16string root;
  // Without a temporary root gInstancePath stays empty, and IsAnotherInstanceRunning then answers
  // true.
  if (!GetTempRoot(root)) return;
  gInstancePath = root + InstanceMutexName(ProgramPath()) + kInstanceExtension;
  TakeInstanceLock();
  RemoveFreeInstanceLocks(root);
}

bool IsAnotherInstanceRunning() {
  // A process that already holds the lock counts itself as the only instance.
  if (gInstanceLock != win::INVALID_HANDLE_VALUE) return false;
  // Not created: the wait on no mutex fails, and a failed wait counts as another instance.
  if (gInstancePath.empty()) return true;
  // Retrying the open succeeds only once the other holder has let go, and success leaves this
  // process holding the lock.
  return !TakeInstanceLock();
}

void DoneInstanceMutex() {
  if (gInstanceLock != win::INVALID_HANDLE_VALUE) FileAPI().CloseHandle(gInstanceLock);
  gInstanceLock = win::INVALID_HANDLE_VALUE;
  // Clearing the path makes a later IsAnotherInstanceRunning answer true until CreateInstanceMutex
  // runs again.
  gInstancePath.clear();
}

// ---- screen saver and display -------------------------------------------------------------

bool MarkAsScreenSaver() {
  // Takes effect only once. Afterwards KeepDisplayOn refuses, because the screen-saver role comes
  // first.
  if (gScreenSaver) return false;
  SetScreenSaverParameter(win::SPI_SETSCREENSAVEACTIVE, true);
  SetScreenSaverParameter(win::SPI_SETSCREENSAVERRUNNING, true);
  gScreenSaver = true;
  gDisplayKeptOn = false;
  return true;
}

bool KeepDisplayOn() {
  // Refused while running as a screen saver or already keeping the display on, so the system state
  // is changed only once.
  if (gScreenSaver || gDisplayKeptOn) return false;
  SetScreenSaverParameter(win::SPI_SETSCREENSAVEACTIVE, false);
  win::SetThreadExecutionState(win::ES_CONTINUOUS | win::ES_DISPLAY_REQUIRED);
  gDisplayKeptOn = true;
  return true;
}

bool RestoreDisplay() {
  if (!gDisplayKeptOn) return false;
  SetScreenSaverParameter(win::SPI_SETSCREENSAVEACTIVE, true);
  // ES_CONTINUOUS on its own drops the display-required request made by KeepDisplayOn.
  win::SetThreadExecutionState(win::ES_CONTINUOUS);
  gDisplayKeptOn = false;
  return true;
}

bool RunningAsScreenSaver() { return gScreenSaver; }
bool DisplayKeptOn() { return gDisplayKeptOn; }

// ---- library gate -------------------------------------------------------------------------

win::HMODULE LoadLib(const std::u16string& fileName) { return LoadLibraryInAppDirW(fileName); }
win::FARPROC GetProcAddr(win::HMODULE module, const char* name) { return win::GetProcAddress(module, name); }
bool FreeLib(win::HMODULE module) { return win::FreeLibrary(module) != 0; }

// ---- bytes --------------------------------------------------------------------------------

size_t StrLenA(const char* text) { return text ? std::strlen(text) : 0; }

void InitIdentityTable(std::array<uint8_t, 256>& table) {
  // Each entry holds its own index: table[i] == i.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
}

const std::array<uint8_t, 256>& IdentityTable() { return gIdentity; }

// ---- start-up and shutdown ----------------------------------------------------------------

namespace {
int32_t gByteTablesInit = 0;
int32_t gSysServicesInit = 0;
}  // namespace

void InitByteTables() {
  // Only the first call fills the table. Later calls only raise the count.
  if (gByteTablesInit++ != 0) return;
  InitIdentityTable(gIdentity);
}

void DoneByteTables() {
  // The count never drops below zero, and the table stays filled after the last Done.
  if (gByteTablesInit > 0) --gByteTablesInit;
}

void InitSysServices() {
  if (gSysServicesInit++ != 0) return;
  InitByteTables();
  // Installed on the first call only, so the hooks point at this unit's screen-saver and instance
  // functions.
  SystemServiceHooks() = TSystemServiceHooks{&MarkAsScreenSaver, &KeepDisplayOn, &RestoreDisplay,
                                             &IsAnotherInstanceRunning};
}

void DoneSysServices() {
  // Before any start-up it still undoes what the hooks changed (the program's last word).
  const bool started = gSysServicesInit > 0;
  // Only the Done that matches the first Init goes on. With two Inits the count goes 2, then 1
  // (return), then 0 (clean up).
  if (started && --gSysServicesInit != 0) return;
  if (started) DoneByteTables();
  // The running flag is cleared only for a screen saver. The screen saver is reactivated only if
  // the display was kept on.
  if (gScreenSaver)
    SetScreenSaverParameter(win::SPI_SETSCREENSAVERRUNNING, false);
  else if (gDisplayKeptOn)
    SetScreenSaverParameter(win::SPI_SETSCREENSAVEACTIVE, true);
  gScreenSaver = false;
  gDisplayKeptOn = false;
  // Releases the instance lock whether or not the counts were started.
  DoneInstanceMutex();
}
