// The sanitizer build's leak check stays on for our own code: whatever the test command keeps
// out of the reports (the system's GL driver), an object of ours that nobody frees is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "RoViz/oxStream.h"
#include "support/ChildProcess.h"
#include "support/LeakCheck.h"

namespace {

void* volatile gLastLeaked = nullptr;

// Makes a stream with some bytes in it and forgets it; the address is wiped so nothing on the
// stack or in globals keeps it reachable.
[[gnu::noinline]] void LeakStreamsOfOurs() {
  for (int i = 0; i < 8; ++i) {
    TMemoryStream* stream = MakeRef<TMemoryStream>().detach();
    stream->WriteBuf("leaked", 6);
    gLastLeaked = stream;
    gLastLeaked = nullptr;
  }
}

TEST(LeakCheckChild, DISABLED_LeaksOurObjects) { LeakStreamsOfOurs(); }

TEST(LeakCheck, AnObjectOfOursThatIsNeverFreedIsReported) {
#ifndef KAV_LEAK_CHECKED
  GTEST_SKIP() << "the leak check runs in the sanitizer build";
#else
  char path[] = "/tmp/kav-leak-report-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The suite's own leak options (suppressions included) reach the child unchanged; only an
  // abort is turned into the sanitizer's exit code so the status can be read.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const int status = SpawnChildTest("LeakCheckChild.DISABLED_LeaksOurObjects",
                                    {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=23"},
                                     {"LSAN_OPTIONS", lsan ? lsan : ""}},
                                    path);
  std::ifstream in(path);
  std::stringstream report;
  report << in.rdbuf();
  std::remove(path);
  ASSERT_TRUE(WIFEXITED(status)) << report.str();
  EXPECT_EQ(WEXITSTATUS(status), 23) << report.str();
  EXPECT_NE(report.str().find("Direct leak of"), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("LeakStreamsOfOurs"), std::string::npos) << report.str();
#endif
}

}  // namespace
