// Process-wide locks, the COM-user count of running worker threads, the run-time clock and
// the DPI-awareness hook.
//
// SysLock mutexes are process-local, re-entrant for their owner, and all closed at shutdown.
// Worker threads bracket their life with CoInitializeCounted/CoUninitializeCounted, so the
// counter is the number of running worker threads; shutdown waits for it to drop.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

// Creates an unowned mutex registered for closing at shutdown.
void CreateSysLock(win::HANDLE& handle);
void EnterSysLock(win::HANDLE handle);
void LeaveSysLock(win::HANDLE handle);
win::HANDLE SysCreateMutex(void* attributes, bool initialOwner, const char* name);

// Counts the calling thread as a COM user unless the program is finishing; true when counted.
bool CoInitializeCounted();
void CoUninitializeCounted();
int32_t CoUserCount();
bool SysLockFinishing();

namespace SysLock {
void SleepMs(uint32_t ms);
// Milliseconds since the unit started.
uint32_t GetRunTimeMs();
}  // namespace SysLock

// Declares the process DPI-aware when the window layer offers the call; its answer, 0 without.
int32_t MakeProcessDpiAware();

// The unit's start-up and shutdown. Shutdown sets the finishing flag, waits up to 5000 ms for
// the counted threads and, when they all ended, closes every registered mutex, last first.
void InitSysLock();
void DoneSysLock();
constexpr uint32_t kSysLockShutdownWaitMs = 5000;
