// Message boxes: their text's line breaks.
#include "platform/user/messagebox.h"

#include <gtest/gtest.h>

TEST(MessageBoxText, LineBreaksBecomeTheBoxsLines) {
  struct Case {
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {"Slideshow File not Found\r/shows/a.kvshow", "Slideshow File not Found\n/shows/a.kvshow"},
      {"first\r\nsecond", "first\nsecond"},
      {"first\nsecond", "first\nsecond"},
      {"gap\r\r\nafter\r\n", "gap\n\nafter\n"},
      {"end\r", "end\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win::MessageBoxLines(c.text), c.lines) << c.text;
}
