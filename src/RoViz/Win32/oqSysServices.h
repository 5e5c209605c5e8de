// Process services of the player: whether another copy of the same player runs, switching the
// screen saver and display power off during a show, the library-loading gate, and two byte
// helpers.
//
// Single instance. The instance lock is named "Instance_ID" + the decimal ElfHashW of the
// program's full path, of its folder (without the trailing "\") and of its file name, + the
// file name. It is a lock file of that name with the extension ".instance" in the temporary
// root (oxTempManager.h), held open without sharing: an exclusive lock that other processes
// see and that ends with its process, as an abandoned mutex does. Ownership belongs to the
// process rather than to the thread that took it. The holder removes the file when it lets
// go; a process that ended without letting go (a crash) leaves it free, and the next holder
// takes it and removes it in turn. A process that only tried leaves it alone.
//
// Screen saver. The state is the process's own (platform/user/screensaver.h): no setting of the
// system is changed, and a crash leaves nothing switched off.
//
// InitSysServices points the engine's hooks (oqPlayerServices.h) at the routines here;
// DoneSysServices gives back what they took.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/modules.h"

// ---- single instance ----------------------------------------------------------------------

std::u16string InstanceMutexName(const std::u16string& programPath);
// Takes the instance lock of the program's path when no other process holds it.
void CreateInstanceMutex();
// False when this process holds the instance lock, or takes it now because its holder ended;
// true otherwise (also when the lock cannot be had at all).
bool IsAnotherInstanceRunning();
// Lets go of the instance lock.
void DoneInstanceMutex();

// ---- screen saver and display -------------------------------------------------------------

// Unless marked already: screen saver active and running, marked, display no longer kept on.
bool MarkAsScreenSaver();
// Unless marked or kept on already: screen saver off and the display required; kept on.
bool KeepDisplayOn();
// When kept on: screen saver on, the display no longer required.
bool RestoreDisplay();
bool RunningAsScreenSaver();
bool DisplayKeptOn();

// ---- library gate -------------------------------------------------------------------------

// A library from the program's folder.
win::HMODULE LoadLib(const std::u16string& fileName);
win::FARPROC GetProcAddr(win::HMODULE module, const char* name);
bool FreeLib(win::HMODULE module);

// ---- bytes --------------------------------------------------------------------------------

// The length of a zero-terminated byte string; 0 for none.
size_t StrLenA(const char* text);
// Fills the table with 0 .. 255.
void InitIdentityTable(std::array<uint8_t, 256>& table);
// The global identity table, filled by InitSysServices.
const std::array<uint8_t, 256>& IdentityTable();

// The byte-table start-up: fills the global identity table. Counted; InitSysServices starts
// it too.
void InitByteTables();
void DoneByteTables();
void InitSysServices();
// Restores the screen saver, lets go of the instance lock.
void DoneSysServices();
