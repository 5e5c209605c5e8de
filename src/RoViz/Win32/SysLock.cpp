/*
 * Creates and waits on mutexes, counts threads that entered COM through the counted calls, and
 * keeps the run-time clock. Mutexes from CreateSysLock are listed under gRegistryLock; the
 * outermost DoneSysLock sets the finishing flag, waits for counted threads and then closes that
 * list.
 */
#include "RoViz/Win32/SysLock.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "RoViz/Win32/SysAssert.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kSource = "RoViz/Win32/SysLock";

std::mutex gRegistryLock;
std::vector<win::HANDLE> gHandles;
std::atomic<bool> gFinishing{false};
std::atomic<int32_t> gComUsers{0};
std::atomic<uint32_t> gStartMs{0};

}  // namespace

void CreateSysLock(win::HANDLE& handle) {
  handle = win::CreateMutexW(nullptr, 0, nullptr);
  std::lock_guard<std::mutex> guard(gRegistryLock);
  gHandles.push_back(handle);
}

void EnterSysLock(win::HANDLE handle) {
  win::DWORD result = win::WaitForSingleObject(handle, win::INFINITE);
  // An abandoned mutex still passes to the caller, so a lock left by an exited thread is taken,
  // not reported.
  if (result != win::WAIT_OBJECT_0 && result != win::WAIT_ABANDONED)
    ReportAssertion("EnterSysLock failed", kSource, 179);
}

void LeaveSysLock(win::HANDLE handle) { win::ReleaseMutex(handle); }

// The name is ignored and the handle is not registered, so shutdown never closes it.
win::HANDLE SysCreateMutex(void* attributes, bool initialOwner, const char*) {
  return win::CreateMutexW(attributes, initialOwner ? 1 : 0, nullptr);
}

bool CoInitializeCounted() {
  if (gFinishing.load()) return false;
  win::CoInitialize(nullptr);
  gComUsers.fetch_add(1);
  return true;
}

void CoUninitializeCounted() {
  win::CoUninitialize();
  gComUsers.fetch_sub(1);
}

int32_t CoUserCount() { return gComUsers.load(); }
bool SysLockFinishing() { return gFinishing.load(); }

void SysLock::SleepMs(uint32_t ms) { win::Sleep(ms); }
// Unsigned subtraction stays right across the clock's wrap: start 0xFFFFFF00 and now 0x100 give
// 512.
uint32_t SysLock::GetRunTimeMs() { return win::timeGetTime() - gStartMs.load(); }

int32_t MakeProcessDpiAware() {
  // The window layer has no process-wide DPI switch to flip: scaling is per window there.
  return 0;
}

namespace {
int32_t gSysLockInit = 0;
}  // namespace

void InitSysLock() {
  if (gSysLockInit++ != 0) return;  // a later call keeps the start time
  gHandles.reserve(16);
  win::CoInitialize(nullptr);
  gFinishing = false;
  gStartMs = win::timeGetTime();
}

void DoneSysLock() {
  if (gSysLockInit <= 0 || --gSysLockInit != 0) return;
  gFinishing = true;
  // New counted users are refused from here on; the loop yields until they leave or the wait runs
  // out.
  uint32_t start = win::timeGetTime();
  while (gComUsers.load() >= 1 && win::timeGetTime() - start < kSysLockShutdownWaitMs) win::Sleep(0);
  std::lock_guard<std::mutex> guard(gRegistryLock);
  // When threads remain after the wait, the registered mutexes are left open rather than closed
  // under them.
  if (gComUsers.load() < 1) {
    for (auto it = gHandles.rbegin(); it != gHandles.rend(); ++it) win::CloseHandle(*it);
    gHandles.clear();
  }
  win::CoUninitialize();
}
