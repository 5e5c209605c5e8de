/*
 * Checks the logging classes: how lines are formatted with a prefix, thread id and elapsed time;
 * file logs with a banner and footer, started anew or appended to; the global log slot; and writes
 * from several threads into one stream. FixedClock installs hooks for the tick clock, the local
 * time and the thread id and removes them on destruction, so every time and id in the expected
 * text is fixed. Tests that touch the global log state bracket their work with InitLog and
 * DoneLog.
 */
#include "RoViz/oxLog.h"

#include <gtest/gtest.h>

#include <thread>

#include "RoViz/Win32/oqFileUtils.h"
#include "platform/kernel/TempTree.h"
#include "support/Capture.h"

namespace {

// Fixes the clock, the local time and the thread id for one test.
class FixedClock {
 public:
  // The hooks capture this, so the FixedClock must outlive every log call that reads the time.
  // Tests move time by changing now and localTime directly.
  FixedClock() {
    win::SetClockHook([this] { return now; });
    win::SetLocalTimeHook([this] { return localTime; });
    win::SetThreadIdHook([] { return win::DWORD(0x2A); });
  }
  // Clears all three hooks so that later tests use the real sources again.
  ~FixedClock() {
    win::SetClockHook(nullptr);
    win::SetLocalTimeHook(nullptr);
    win::SetThreadIdHook(nullptr);
  }
  uint64_t now = 100000;
  // Fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
  // milliseconds.
  win::SYSTEMTIME localTime{2026, 3, 0, 7, 9, 5, 4, 3};
};


}  // namespace

TEST(Log, LinesCarryPrefixThreadAndTime) {
  FixedClock clock;
  InitLog();
  auto log = MakeRef<TLog>();
  std::vector<std::u16string> lines;
  log->OutputHandler = [&lines](const std::u16string& line) { lines.push_back(line); };
  log->Prefix = std::u16string(1, u'P');
  // With ShowThreadId the id prints as # and four hex digits, so 0x2A gives #002A.
  log->ShowThreadId = true;
  log->ShowTime = true;
  // Times print as milliseconds elapsed before this write, so this advance shows up as [1500].
  clock.now += 1500;
  log->WriteLine(u"text");
  log->ShowThreadId = false;
  log->WriteInt(u"n=", -5, u";");
  log->ShowTime = false;
  log->WriteInt(u"", int64_t(1) << 32, u"");
  log->WriteInts(u"[", {-1, int64_t(5000000000)}, u"]");
  log->WriteBool(u"", false, u"!");
  log->WriteFloat(u"", 2.5, u"");
  // The expected text shows 0.1 kept short, 1/3 given sixteen digits and 1e20 written with an
  // exponent.
  log->WriteFloats(u"", {0.1, 1.0 / 3.0, 1e20}, u"");
  struct { int32_t x, y; } point{3, -4};
  log->WritePoint(u"pt ", point, u"");
  struct { int32_t left, top, right, bottom; } rect{1, 2, 3, 4};
  log->WriteRect(u"", rect, u"");
  uint32_t mark;
  // StartTimer stores the current tick in mark. WriteElapsed prints now minus mark, which is 42
  // here.
  log->StartTimer(mark);
  clock.now += 42;
  log->WriteElapsed(u"took ", mark, u" ms");
  const std::vector<std::u16string> expected = {
      u"P#002A [1500] text", u"P[1500] n=-5;", u"P4294967296", u"P[-1, 5000000000]", u"PFalse!", u"P2.5",
      u"P0.1, 0.3333333333333333, 1e+20", u"Ppt 3, -4", u"P1, 2, 3, 4", u"Ptook 42 ms"};
  EXPECT_EQ(lines, expected);
  DoneLog();
}

TEST(Log, FileLogBannersAreExact) {
  FixedClock clock;
  TempTree tree;
  InitFileUtils();
  InitLog();
  {
    auto log = MakeRef<TFileLog>(u"T:\\run.log", false);
    log->ShowTime = log->ShowThreadId = true;
    log->WriteBanner();
    clock.now += 250;
    log->WriteLine(u"\u00e9v\u00e9nement");
    clock.now += 1000;
    clock.localTime.wSecond = 59;
    log->WriteFooter();
    // The banner and footer lines carry no time or id prefix, yet both flags are still set
    // afterwards.
    EXPECT_TRUE(log->ShowTime && log->ShowThreadId);
  }
  std::string program;
  for (char16_t c : ProgramPath()) program += static_cast<char>(c);
  const std::string equals(64, '='), dashes(64, '-');
  // The work time of 1250 is the sum of the two advances after the banner. The footer prints the
  // local time with the seconds changed to 59.
  const std::string expected = "\xEF\xBB\xBF\r\n" + equals + "\r\nProgram : " + program +
                               "\r\nstarted : 07.03.2026 09:05:04.003\r\n" + equals + "\r\n" +
                               "#002A [250] \xC3\xA9v\xC3\xA9nement\r\n" + "\r\n" + dashes +
                               "\r\nProgram stoped : 07.03.2026 09:05:59.003 (work time : 1250 ms)\r\n" + dashes + "\r\n";
  EXPECT_EQ(tree.Read("run.log"), expected);
  DoneLog();
}

TEST(Log, FileLogStartsAnewOrAppends) {
  TempTree tree;
  tree.MakeFile("a.log", "old content\r\n");
  // Opening with false replaces the old content, and the fixed header bytes are written first.
  MakeRef<TFileLog>(u"T:\\a.log", false)->WriteLine(u"one");
  EXPECT_EQ(tree.Read("a.log"), "\xEF\xBB\xBFone\r\n");
  // Appending through a name in different letter case reaches the same file and keeps its content.
  MakeRef<TFileLog>(u"T:\\A.LOG", true)->WriteLine(u"two");
  EXPECT_EQ(tree.Read("a.log"), "\xEF\xBB\xBFone\r\ntwo\r\n");
  // Appending to a file that does not exist creates it with the header.
  MakeRef<TFileLog>(u"T:\\new.log", true)->WriteLine(u"first");
  EXPECT_EQ(tree.Read("new.log"), "\xEF\xBB\xBF" "first\r\n");
}

TEST(Log, GlobalLogIsReplacedAndNeverMissing) {
  InitLog();
  TLog* plain = GetLog();
  ASSERT_NE(plain, nullptr);
  WriteToGlobalLog(u"dropped");
  DebugCapture debug;
  auto std = MakeRef<TStdLog>();
  SetLog(std);
  EXPECT_EQ(GetLog(), std.get());
  // Setting the same log twice leaves one extra reference: the count of 2 is the test's own
  // reference plus the global slot's.
  SetLog(std);
  EXPECT_EQ(GetLog(), std.get());
  EXPECT_EQ(std->RefCount(), 2);
  WriteToGlobalLog(u"to the debugger");
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{"to the debugger"});
  // nullptr installs a fresh default log instead of leaving the slot empty, and the slot releases
  // std.
  SetLog(nullptr);
  ASSERT_NE(GetLog(), nullptr);
  EXPECT_NE(GetLog(), std.get());
  EXPECT_EQ(std->RefCount(), 1);
  WriteToGlobalLog(u"dropped again");
  EXPECT_EQ(debug.Lines().size(), 1u);
  DoneLog();
  EXPECT_EQ(GetLog(), nullptr);
}

TEST(Log, SerialisedLinesNeverInterleave) {
  auto stream = MakeRef<TMemoryStream>();
  auto log = MakeRef<TStreamLog>(stream, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log->WriteLine(std::u16string(50, static_cast<char16_t>(u'a' + t)));
    });
  for (auto& thread : threads) thread.join();
  std::string text(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  size_t lines = 0;
  // Each line is 50 letters plus two end-of-line bytes, 52 in all, after the 3-byte header. Every
  // chunk must repeat a single thread's letter, so no line was split by another thread.
  for (size_t at = 3; at < text.size(); at += 52, ++lines) {
    std::string line = text.substr(at, 52);
    EXPECT_EQ(line, std::string(50, line[0]) + "\r\n");
  }
  EXPECT_EQ(lines, 800u);
  // Dropping the log releases its reference to the stream, leaving only the test's own.
  log.reset();
  EXPECT_EQ(stream->RefCount(), 1);
}
