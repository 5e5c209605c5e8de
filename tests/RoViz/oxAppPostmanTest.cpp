/*
 * Tests that `DoneAppPostman` reports a message list still queued in `Messages()` through the
 * debug output, stays silent when the queue is empty, and leaves `AppPostman()` null.
 */
#include "RoViz/oxAppPostman.h"

#include <gtest/gtest.h>

#include "support/Capture.h"

namespace {

TEST(AppPostmanTest, FreeingWithMessagesLeftReportsTheList) {
  DebugCapture debug;
  InitAppPostman();
  ASSERT_NE(AppPostman(), nullptr);
  DoneAppPostman();
  EXPECT_FALSE(debug.Contains("Invalid Messages List at"));
  InitAppPostman();
  // Messages() is changed only between Lock and Unlock.
  AppPostman()->Lock();
  AppPostman()->Messages()->Add(MakeRef<TList>().detach());
  AppPostman()->Unlock();
  DoneAppPostman();
  EXPECT_TRUE(debug.Contains("Invalid Messages List at TAppPostman.Dispose"));
  EXPECT_EQ(AppPostman(), nullptr);
}

}  // namespace
