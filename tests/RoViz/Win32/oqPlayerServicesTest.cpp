/*
 * Tests the load callback's modes, their yield timing and process priority, and the show
 * redirection and exclusive option of the player services. The clock is replaced through
 * win::SetClockHook with an atomic millisecond counter, so yield timing is stepped by hand. The
 * fixture sets the run mode back and removes the hook after each test, so priority and clock
 * changes do not carry over.
 */
#include "RoViz/Win32/oqPlayerServices.h"

#include <gtest/gtest.h>

#include <atomic>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/kernel/kernel.h"
#include "support/Capture.h"

namespace {

class LoadCallbackModes : public ::testing::Test {
 protected:
  void TearDown() override {
    SetLoadCallbackMode(kLoadModeRun);
    win::SetClockHook(nullptr);
  }
};

}  // namespace

TEST_F(LoadCallbackModes, AnswersAndPriorityFollowTheMode) {
  std::atomic<uint64_t> now{1000};
  win::SetClockHook([&] { return now.load(); });
  // Each row gives a mode, the answer LoadCallback must give in it, and the process priority class
  // after setting it. Only the yield-more mode raises priority, and switching to any other mode
  // brings it back to normal.
  struct Case {
    uint8_t mode;
    bool answer;
    win::DWORD priority;
  } cases[] = {
      {kLoadModeRun, true, win::NORMAL_PRIORITY_CLASS},
      {kLoadModeYieldMore, true, win::HIGH_PRIORITY_CLASS},
      {kLoadModeAbort, false, win::NORMAL_PRIORITY_CLASS},  // leaving mode 2
      {kLoadModeYield, true, win::NORMAL_PRIORITY_CLASS},
      {kLoadModeYieldMore, true, win::HIGH_PRIORITY_CLASS},
      {kLoadModeYieldMore, true, win::HIGH_PRIORITY_CLASS},
      {kLoadModeRun, true, win::NORMAL_PRIORITY_CLASS},
  };
  for (const Case& c : cases) {
    SetLoadCallbackMode(c.mode);
    EXPECT_EQ(LoadCallbackMode(), c.mode);
    // The yielding modes answer the same with and without a yield due.
    for (int step = 0; step < 3; ++step) {
      // Abort mode answers false on every call; the other modes answer true.
      EXPECT_EQ(LoadCallback(reinterpret_cast<intptr_t>(this)), c.answer) << int(c.mode);
      // 4 ms steps put calls at +0, +4 and +8, on both sides of a yield falling due.
      now += 4;
    }
    EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), c.priority) << int(c.mode);
  }
}

TEST_F(LoadCallbackModes, YieldingModesYieldOnceEverySixMilliseconds) {
  std::atomic<uint64_t> now{50000};
  win::SetClockHook([&] { return now.load(); });
  for (uint8_t mode : {kLoadModeYield, kLoadModeYieldMore}) {
    SetLoadCallbackMode(mode);
    now += 100;
    // 100 ms since the mode was set ensures this first call yields.
    ASSERT_TRUE(LoadCallback(0));  // long since the last yield: yields now
    uint32_t yields = LoadCallbackYieldCount();
    // Calls at +0 .. +17 ms after that yield: the next ones are due at +6 and +12.
    for (int ms = 1; ms <= 17; ++ms) {
      now += 1;
      ASSERT_TRUE(LoadCallback(0));
    }
    EXPECT_EQ(LoadCallbackYieldCount() - yields, 2u) << int(mode);
  }
  SetLoadCallbackMode(kLoadModeRun);
  uint32_t yields = LoadCallbackYieldCount();
  now += 100;
  LoadCallback(0);
  EXPECT_EQ(LoadCallbackYieldCount(), yields);  // mode 0 never yields
}

TEST_F(LoadCallbackModes, AnUnknownModeIsAnAssertionAndLeavesTheModeAlone) {
  DebugCapture debug;
  SetLoadCallbackMode(kLoadModeYieldMore);
  // Mode 4 is unknown: an assertion is written to the debug output and EAbort is raised before the
  // mode or the priority changes.
  EXPECT_THROW(SetLoadCallbackMode(4), EAbort);
  EXPECT_TRUE(debug.Contains("Assertion failure"));
  EXPECT_EQ(LoadCallbackMode(), kLoadModeYieldMore);
  EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), win::HIGH_PRIORITY_CLASS);
}

TEST_F(LoadCallbackModes, AModeChangeStartsAFreshYieldIntervalAndTheSameModeDoesNot) {
  std::atomic<uint64_t> now{90000};
  win::SetClockHook([&] { return now.load(); });
  SetLoadCallbackMode(kLoadModeYield);
  now += 100;
  ASSERT_TRUE(LoadCallback(0));  // yields: long since the mode was set
  uint32_t yields = LoadCallbackYieldCount();
  now += 3;
  // A mode change restarts the interval at the current time. The call 5 ms later does not yield
  // although 8 ms have passed since the last yield; the one 6 ms after the change does.
  SetLoadCallbackMode(kLoadModeYieldMore);  // the interval starts again here
  now += 5;                                 // 8 ms after the yield, 5 after the change
  ASSERT_TRUE(LoadCallback(0));
  EXPECT_EQ(LoadCallbackYieldCount(), yields);
  now += 1;
  ASSERT_TRUE(LoadCallback(0));
  EXPECT_EQ(LoadCallbackYieldCount(), yields + 1);
  now += 5;
  // Setting the current mode again keeps the running interval, so the call 6 ms after the last
  // yield yields.
  SetLoadCallbackMode(kLoadModeYieldMore);  // unchanged: the interval runs on
  now += 1;
  ASSERT_TRUE(LoadCallback(0));
  EXPECT_EQ(LoadCallbackYieldCount(), yields + 2);
}

TEST(ShowRedirection, OnlyThePlayerFileWithAShowToOpenIsRedirected) {
  InitPlayerServices();
  std::u16string show = u"unchanged";
  // Redirection needs a show path. The player file is matched without regard to case, and a
  // non-matching file leaves show untouched. InitPlayerServices clears the redirection.
  EXPECT_FALSE(RedirectedShow(u"C:\\Shows\\Player.exe", show));
  SetShowRedirection(u"C:\\Shows\\Player.exe", u"");
  EXPECT_FALSE(RedirectedShow(u"C:\\Shows\\Player.exe", show));  // no show: nothing to open instead
  SetShowRedirection(u"C:\\Shows\\Player.exe", u"D:\\Work\\Show\\Project.kav");
  EXPECT_TRUE(RedirectedShow(u"c:\\SHOWS\\player.EXE", show));
  EXPECT_EQ(show, u"D:\\Work\\Show\\Project.kav");
  show = u"unchanged";
  EXPECT_FALSE(RedirectedShow(u"C:\\Shows\\Player2.exe", show));
  EXPECT_EQ(show, u"unchanged");
  InitPlayerServices();
  EXPECT_EQ(RedirectPlayerFile(), u"");
  EXPECT_FALSE(RedirectedShow(u"C:\\Shows\\Player.exe", show));
}

TEST(ExclusiveOption, StartsOnAndIsExclusiveOnlyWithoutCompositionOrOption) {
  InitPlayerServices();
  // ExclusiveOptionFor is true only when both arguments are false, and InitPlayerServices turns
  // the option back on.
  EXPECT_TRUE(ExclusiveOption());
  EXPECT_TRUE(ExclusiveOptionFor(false, false));
  EXPECT_FALSE(ExclusiveOptionFor(true, false));
  EXPECT_FALSE(ExclusiveOptionFor(false, true));
  EXPECT_FALSE(ExclusiveOptionFor(true, true));
  SetExclusiveOption(ExclusiveOptionFor(true, false));
  EXPECT_FALSE(ExclusiveOption());
  InitPlayerServices();
  EXPECT_TRUE(ExclusiveOption());
}
