// A child test on an X server of its own: the parent starts a fresh Xvfb, runs one disabled
// test of the program in a child process that finds the server's name in kXvfbDisplayVariable,
// and checks that the child ended with code 0. The child's checks end it with a code of their
// own (CHILD_CHECK), which the parent's failure shows beside what the child wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

// Ends the child with `code` when the condition does not hold.
#define CHILD_CHECK(condition, code)                                         \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "child check %d failed: %s\n", code, #condition); \
      std::_Exit(code);                                                      \
    }                                                                        \
  } while (0)

namespace playertest {

// Names the child's X server.
inline constexpr const char* kXvfbDisplayVariable = "KAV_TEST_XVFB_DISPLAY";

// Runs the child test on a fresh Xvfb (one 640 x 480 screen); answers its exit status and what
// it wrote.
inline int RunOnXvfb(const char* child, std::string& log) {
  const std::string errors = ::testing::TempDir() + "xvfb-" + child + ".txt";
  int status = -1;
  {
    const TXvfb server("640x480x24", "/dev/null");
    if (server.Name().empty()) {
      log = "Xvfb did not start";
      return -1;
    }
    status = SpawnChildTest(child, {{kXvfbDisplayVariable, server.Name()}}, errors);
  }
  if (FILE* f = std::fopen(errors.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f)) log += buffer;
    std::fclose(f);
  }
  return status;
}

// Runs the child test on a fresh Xvfb and expects it to end normally with code 0.
inline void ExpectChildPassesOnXvfb(const char* child) {
  std::string log;
  const int status = RunOnXvfb(child, log);
  ASSERT_GE(status, 0) << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
}

}  // namespace playertest
