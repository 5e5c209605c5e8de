#include "RoViz/Win32/SysLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

// The unit's shutdown is for good in a process: it leaves the finishing flag set, so every
// worker thread started later ends at once. Each test of the unit's life therefore runs in a
// process of its own (the DISABLED_ tests below, started by the last test).

TEST(SysLock, DISABLED_LocksAreReentrantAndExclusive) {
  InitSysLock();
  win::HANDLE lock = nullptr;
  CreateSysLock(lock);
  ASSERT_NE(lock, nullptr);
  EnterSysLock(lock);
  EnterSysLock(lock);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterSysLock(lock);
    entered = true;
    LeaveSysLock(lock);
  });
  win::Sleep(30);
  EXPECT_FALSE(entered.load());
  LeaveSysLock(lock);
  win::Sleep(10);
  EXPECT_FALSE(entered.load());
  LeaveSysLock(lock);
  other.join();
  EXPECT_TRUE(entered.load());
  DoneSysLock();
}

TEST(SysLock, DISABLED_ShutdownWaitsForCountedThreadsThenGivesUp) {
  // A virtual clock that moves 100 ms each time it is read.
  std::atomic<uint64_t> now{1000};
  win::SetClockHook([&] { return now.fetch_add(100); });
  InitSysLock();
  win::HANDLE lock = nullptr;
  CreateSysLock(lock);
  ASSERT_TRUE(CoInitializeCounted());
  uint64_t before = now.load();
  DoneSysLock();
  EXPECT_GE(now.load() - before, 5000u);
  EXPECT_TRUE(SysLockFinishing());
  EXPECT_FALSE(CoInitializeCounted());  // a worker started now ends at once
  // The lock was left open because a worker was still counted.
  EXPECT_EQ(win::WaitForSingleObject(lock, 0), win::WAIT_OBJECT_0);
  win::ReleaseMutex(lock);
  CoUninitializeCounted();
  win::SetClockHook(nullptr);
  InitSysLock();
  DoneSysLock();  // now the registered lock is closed
}

TEST(SysLock, DISABLED_RunTimeCountsFromStart) {
  std::atomic<uint64_t> now{50000};
  win::SetClockHook([&] { return now.load(); });
  InitSysLock();
  now += 1234;
  EXPECT_EQ(SysLock::GetRunTimeMs(), 1234u);
  InitSysLock();  // a second start only counts: the run time goes on
  now += 1000;
  EXPECT_EQ(SysLock::GetRunTimeMs(), 2234u);
  DoneSysLock();
  EXPECT_FALSE(SysLockFinishing());  // one start is still counted
  DoneSysLock();
  EXPECT_TRUE(SysLockFinishing());
  win::SetClockHook(nullptr);
}

TEST(SysLock, LifeTestsRunInProcessesOfTheirOwn) {
  for (const char* name : {"LocksAreReentrantAndExclusive", "ShutdownWaitsForCountedThreadsThenGivesUp",
                           "RunTimeCountsFromStart"})
    EXPECT_EQ(RunChildTest(std::string("SysLock.DISABLED_") + name, {}), 0) << name;
}
