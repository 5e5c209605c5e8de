/*
 * Checks the kernel emulation's threads, events, mutexes, clock and local-time hooks, per-thread
 * last error and text conversion against what the Win32 calls promise, then how thread priorities
 * and the process priority class become Linux nice values. Most tests create a handle, drive it
 * through a few calls and close it. The priority tests skip unless the process may move nice
 * values the needed way. They read each thread's kernel id through gettid and compare getpriority
 * on it with the nice value expected. Clock and local-time hooks are cleared before a test ends,
 * so later tests see the real ones.
 */
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/textconv.h"

// Static so its address stays valid while the new thread reads it; the thread copies its 3 into
// ran.
static int gArg = 3;

TEST(Kernel, ThreadHandleSignalsWhenTheThreadEnds) {
  // Static because the thread function is a capture-less lambda converted to a plain function
  // pointer, so it cannot capture locals.
  static std::atomic<int> ran{0};
  win::DWORD id = 0;
  win::HANDLE thread = win::CreateThread(
      nullptr, 0, [](void* p) -> win::DWORD { ran = *static_cast<int*>(p); return 7; }, &gArg, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // The 60000 ms bound keeps a hung thread from stalling the whole suite.
  EXPECT_EQ(win::WaitForSingleObject(thread, 60000), win::WAIT_OBJECT_0);
  win::DWORD code = 0;
  EXPECT_TRUE(win::GetExitCodeThread(thread, &code));
  // The exit code is the thread function's return value, 7.
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ran.load(), 3);
  win::CloseHandle(thread);
}

TEST(Kernel, AutoResetEventReleasesOneWait) {
  // Auto-reset (manual flag 0) and created signalled (1): the first zero-timeout wait takes the
  // signal, so the second must time out.
  win::HANDLE event = win::CreateEventW(nullptr, 0, 1, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_TIMEOUT);
  win::CloseHandle(event);
}

TEST(Kernel, MutexReleaseByNonOwnerFails) {
  win::HANDLE mutex = win::CreateMutexW(nullptr, 1, nullptr);
  // This thread never acquired the mutex, so its release must fail with 0.
  std::thread other([&] { EXPECT_EQ(win::ReleaseMutex(mutex), 0); });
  other.join();
  // Creating it owned counts as one acquisition: one release by the owner succeeds and a second
  // finds nothing left to release.
  EXPECT_EQ(win::ReleaseMutex(mutex), 1);
  EXPECT_EQ(win::ReleaseMutex(mutex), 0);
  win::CloseHandle(mutex);
}

TEST(Kernel, ClosingAMutexItsOwnerStillHoldsIsSafe) {
  win::HANDLE mutex = win::CreateMutexW(nullptr, 1, nullptr);
  // The owner's wait acquires it again recursively, so the test expects closing the handle to
  // succeed with the mutex still held twice.
  EXPECT_EQ(win::WaitForSingleObject(mutex, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::CloseHandle(mutex), 1);
}

TEST(Kernel, ClockAndLocalTimeAreInjectable) {
  // The hook returns 2^32 + 5: timeGetTime keeps only the low 32 bits, giving 5, while
  // GetTickCount64 keeps all 64.
  win::SetClockHook([] { return uint64_t(0x100000005); });
  EXPECT_EQ(win::timeGetTime(), 5u);  // wraps at 2^32 like the system timer
  EXPECT_EQ(win::GetTickCount64(), 0x100000005u);
  win::SetClockHook(nullptr);
  // Fields are given in SYSTEMTIME order, year first and milliseconds last, so the two checks
  // below test both ends of the copy.
  win::SetLocalTimeHook([] { return win::SYSTEMTIME{2026, 12, 6, 12, 8, 30, 15, 250}; });
  win::SYSTEMTIME t{};
  win::GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2026);
  EXPECT_EQ(t.wMilliseconds, 250);
  win::SetLocalTimeHook(nullptr);
  win::GetLocalTime(&t);
  // With the hook cleared the real local time is read, so only a lower bound on the year can be
  // checked.
  EXPECT_GE(t.wYear, 2024);
}

TEST(Kernel, LastErrorIsPerThreadAndErrnoMaps) {
  win::SetLastError(5);
  // A new thread starts with last error 0; the 5 set above stays with this thread.
  std::thread other([] { EXPECT_EQ(win::GetLastError(), 0u); });
  other.join();
  EXPECT_EQ(win::GetLastError(), 5u);
  EXPECT_EQ(win::ErrnoToWin32(ENOENT), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::ErrnoToWin32(EACCES), win::ERROR_ACCESS_DENIED);
  // The message text follows the Win32 form, including the trailing CRLF.
  EXPECT_EQ(win::FormatMessageA(5), "Access is denied.\r\n");
}

TEST(Kernel, TextConversionRoundTripsAndReplacesBrokenInput) {
  // Covers every UTF-8 length: one byte, two, three, and a four-byte character that needs a
  // surrogate pair in UTF-16.
  std::u16string text = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(win::Utf8ToUtf16(win::Utf16ToUtf8(text)), text);
  // A lone high surrogate cannot be encoded, so it becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(win::Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  // The invalid byte is replaced and decoding resumes, keeping the following 'b'.
  EXPECT_EQ(win::Utf8ToUtf16("\xFF" "b"), u"\uFFFDb");
  // An encoded surrogate is rejected byte by byte: three input bytes give three replacement
  // characters.
  EXPECT_EQ(win::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

// Whether this process may take a thread's nice value back down (root, or a large enough
// RLIMIT_NICE): without it the layer only records priorities.
static bool MayTakeNiceBack() {
  bool back = false;
  // Probed on a separate thread because on Linux setpriority on PRIO_PROCESS 0 changes only the
  // calling thread, so the test's own thread keeps its value.
  std::thread probe([&back] {
    const int start = getpriority(PRIO_PROCESS, 0);
    // Raising one step is always allowed; the step back down is what needs the right, and a start
    // of 19 cannot go up at all.
    back = start < 19 && setpriority(PRIO_PROCESS, 0, start + 1) == 0 && setpriority(PRIO_PROCESS, 0, start) == 0;
  });
  probe.join();
  return back;
}

TEST(Kernel, APriorityBelowNormalMakesTheThreadKinderAndNormalGivesItsStartBack) {
  if (!MayTakeNiceBack()) GTEST_SKIP() << "this process cannot take a nice value back down";
  struct TShared {
    std::atomic<pid_t> tid{0};
    // Manual reset, so one SetEvent releases the waiting thread for good.
    win::HANDLE done = win::CreateEventW(nullptr, 1, 0, nullptr);
  } shared;
  win::HANDLE thread = win::CreateThread(
      nullptr, 0,
      [](void* p) -> win::DWORD {
        auto* s = static_cast<TShared*>(p);
        // The kernel thread id is what getpriority takes as a PRIO_PROCESS target.
        s->tid = static_cast<pid_t>(syscall(SYS_gettid));
        win::WaitForSingleObject(s->done, win::INFINITE);
        return 0;
      },
      &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Spins up to a minute for the new thread to publish its id.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (shared.tid.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_NE(shared.tid.load(), 0) << "the thread did not run";
  // Every expected nice value below is relative to the value the thread started with.
  const int start = getpriority(PRIO_PROCESS, shared.tid.load());
  // Each step below normal adds kNicePerPriorityStep, capped at 19, the largest nice value.
  const auto kinder = [&](int steps) { return std::min(start + steps * win::kNicePerPriorityStep, 19); };
  // Run in order, each case sets the nice value from start, not from the previous case: after
  // IDLE's 19, BELOW_NORMAL comes back to kinder(1), and the raising priorities leave start.
  const struct {
    int priority, nice;
  } cases[] = {
      {win::THREAD_PRIORITY_BELOW_NORMAL, kinder(1)},
      {win::THREAD_PRIORITY_LOWEST, kinder(2)},
      {win::THREAD_PRIORITY_NORMAL, start},
      {win::THREAD_PRIORITY_IDLE, 19},
      {win::THREAD_PRIORITY_HIGHEST, start},  // never raised above its start
      {win::THREAD_PRIORITY_BELOW_NORMAL, kinder(1)},
      {win::THREAD_PRIORITY_ABOVE_NORMAL, start},
  };
  for (const auto& c : cases) {
    // GetThreadPriority returns the priority recorded, even where the nice value was capped.
    EXPECT_TRUE(win::SetThreadPriority(thread, c.priority));
    EXPECT_EQ(win::GetThreadPriority(thread), c.priority);
    EXPECT_EQ(getpriority(PRIO_PROCESS, shared.tid.load()), c.nice) << "priority " << c.priority;
  }
  // The caller's own value is not touched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), start);
  // Lets the thread end so the wait below returns.
  win::SetEvent(shared.done);
  EXPECT_EQ(win::WaitForSingleObject(thread, 60000), win::WAIT_OBJECT_0);
  // An ended thread's priority is still recorded.
  EXPECT_TRUE(win::SetThreadPriority(thread, win::THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(win::GetThreadPriority(thread), win::THREAD_PRIORITY_LOWEST);
  win::CloseHandle(thread);
  win::CloseHandle(shared.done);
}

// Whether this process may make a thread less kind than it started (a privilege, or RLIMIT_NICE).
static bool MayRaiseANiceValue() {
  bool raised = false;
  std::thread probe([&raised] {
    const int start = getpriority(PRIO_PROCESS, 0);
    // A start of -20, the smallest nice value, cannot go one lower.
    raised = start > -20 && setpriority(PRIO_PROCESS, 0, start - 1) == 0 && setpriority(PRIO_PROCESS, 0, start) == 0;
  });
  probe.join();
  return raised;
}

TEST(Kernel, TheHighClassRaisesEveryThreadOfTheProcessKeepingEachOnesOwnPriority) {
  // The class moves every thread's nice value down and then back up, so both probes must pass.
  if (!MayRaiseANiceValue() || !MayTakeNiceBack()) GTEST_SKIP() << "this process cannot raise and lower nice values";
  // Each thread waits on the event and tells its kernel id; one is a thread the process layer
  // did not make (as a library's worker), one has a priority of its own.
  struct TShared {
    std::atomic<pid_t> tid{0};
    win::HANDLE done = win::CreateEventW(nullptr, 1, 0, nullptr);
  };
  // Shared by layer threads and a std::thread: it publishes the kernel id, then blocks until its
  // event is set.
  auto body = [](void* p) -> win::DWORD {
    auto* s = static_cast<TShared*>(p);
    s->tid = static_cast<pid_t>(syscall(SYS_gettid));
    win::WaitForSingleObject(s->done, win::INFINITE);
    return 0;
  };
  // Returns 0 if the id does not appear within a minute.
  auto waitTid = [](TShared& s) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (s.tid.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return s.tid.load();
  };
  TShared plain, kinder, foreign;
  win::HANDLE plainThread = win::CreateThread(nullptr, 0, body, &plain, 0, nullptr);
  win::HANDLE kinderThread = win::CreateThread(nullptr, 0, body, &kinder, 0, nullptr);
  // A thread not made through CreateThread, to check that the class change still reaches it.
  std::thread foreignThread(body, &foreign);
  ASSERT_NE(waitTid(plain), 0);
  ASSERT_NE(waitTid(kinder), 0);
  ASSERT_NE(waitTid(foreign), 0);
  // Set before the readings below, so start[2] already includes the below-normal step.
  ASSERT_TRUE(win::SetThreadPriority(kinderThread, win::THREAD_PRIORITY_BELOW_NORMAL));
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  // The test's own thread is included: the class moves the caller too.
  const pid_t threads[] = {self, plain.tid, kinder.tid, foreign.tid};
  int start[4];
  for (int k = 0; k < 4; ++k) start[k] = getpriority(PRIO_PROCESS, threads[k]);
  // Plain and kinder started alike, so kinder sits one step kinder than plain, capped at 19.
  ASSERT_EQ(start[2], std::min(start[1] + win::kNicePerPriorityStep, 19));

  // HIGH lowers every thread by 10 from its own start, with a floor of -20: for example a start of
  // 0 becomes -10, and a start of 5 becomes -5.
  ASSERT_TRUE(win::SetPriorityClass(win::GetCurrentProcess(), win::HIGH_PRIORITY_CLASS));
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(getpriority(PRIO_PROCESS, threads[k]), std::max(start[k] - 10, -20)) << "thread " << k;
  // A thread's own priority set while the class holds counts from the class's value.
  ASSERT_TRUE(win::SetThreadPriority(kinderThread, win::THREAD_PRIORITY_NORMAL));
  // NORMAL under the high class counts from the class value: plain's start minus 10.
  EXPECT_EQ(getpriority(PRIO_PROCESS, kinder.tid), std::max(start[1] - 10, -20));
  // Restored so the check after leaving the class can expect kinder's own start, start[2].
  ASSERT_TRUE(win::SetThreadPriority(kinderThread, win::THREAD_PRIORITY_BELOW_NORMAL));

  ASSERT_TRUE(win::SetPriorityClass(win::GetCurrentProcess(), win::NORMAL_PRIORITY_CLASS));
  // Back in the normal class each thread returns to its start, kinder keeping its step.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(getpriority(PRIO_PROCESS, threads[k]), start[k]) << "thread " << k;

  for (TShared* s : {&plain, &kinder, &foreign}) win::SetEvent(s->done);
  foreignThread.join();
  for (win::HANDLE t : {plainThread, kinderThread}) {
    EXPECT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
    win::CloseHandle(t);
  }
  // Closed only after every thread that waited on them has ended.
  for (TShared* s : {&plain, &kinder, &foreign}) win::CloseHandle(s->done);
}
