// The sanitizer build's play of a show (tools/play-sanitized.sh, as CI runs it) sees a leak of
// ours in the player: the test input's "leak" command makes the player forget an object of its
// own, and the script must fail with the leak report naming where it was made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Kav/support/PlayerProcess.h"
#include "kvdemo/DemoShow.h"
#include "support/LeakCheck.h"

namespace {

namespace fs = std::filesystem;

TEST(PlayerLeakCheck, ALeakOfOursInThePlayerFailsTheSanitizedPlay) {
#ifndef KAV_LEAK_CHECKED
  GTEST_SKIP() << "the leak check runs in the sanitizer build";
#else
  const fs::path dir = fs::temp_directory_path() / ("kav-player-leak-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string pipe = (dir / "input").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opened for both ends, the pipe takes the command before the player opens it.
  const int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "leak\n", 5), 5);
  const playertest::TRun run = playertest::RunProgram(
      "/bin/bash",
      {KAV_PLAY_SANITIZED, playertest::FlatShowPath(), "-slide", std::to_string(kavdemo::kSlideCount)},
      {{"KAV_SANITIZED_PLAYER", playertest::PlayerPath()}, {"KAV_TEST_INPUT", pipe}}, 120, dir.string());
  close(fd);
  fs::remove_all(dir);
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut) << run.Errors;
  EXPECT_EQ(run.Status, 1) << run.Errors;
  EXPECT_NE(run.Errors.find("Direct leak of"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("LeakAStreamOnPurpose"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("play-sanitized: the sanitizers reported"), std::string::npos) << run.Errors;
#endif
}

}  // namespace
