// The commands of the player's test input pipe.
#include "Kav/KavViewer/KavTestInput.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

TEST(TestInputCommands, LinesBecomePointerCommandsOrNothing) {
  struct Case {
    const char* line;
    bool ok;
    int32_t kind, x, y;
  } cases[] = {
      {"move 10 20", true, 0, 10, 20},
      {"down -3 4", true, 1, -3, 4},
      {"up 5 6\r", true, 2, 5, 6},
      {"  move  7   8 ", true, 0, 7, 8},
      {"jump 1 2", false, 0, 0, 0},
      {"move 1", false, 0, 0, 0},
      {"move 1 2 3", false, 0, 0, 0},
      {"move x 2", false, 0, 0, 0},
      {"move 99999999999 0", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TTestPointerCommand command;
    ASSERT_EQ(ParseTestPointerCommand(c.line, command), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(command.Kind, c.kind);
    EXPECT_EQ(command.X, c.x);
    EXPECT_EQ(command.Y, c.y);
  }
}

TEST(TestInputCommands, TimeLinesBecomeAShowTimeOrNothing) {
  struct Case {
    const char* line;
    bool ok;
    int32_t ms;
  } cases[] = {
      {"time 4550", true, 4550},
      {" time  0 \r", true, 0},
      {"time 2147483647", true, INT32_MAX},
      {"time 2147483648", false, 0},
      {"time -1", false, 0},
      {"time 1.5", false, 0},
      {"time", false, 0},
      {"time 1 2", false, 0},
      {"times 1", false, 0},
      {"move 1 2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int32_t ms = -7;
    ASSERT_EQ(ParseTestTimeCommand(c.line, ms), c.ok);
    EXPECT_EQ(ms, c.ok ? c.ms : -7);
  }
}

}  // namespace
