// A fixture for tests of the player on an X server of their own: a scratch folder, the server,
// the player's process, the test's connection to the server and the player's input pipe, all
// let go of after the test. Include after X11's headers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"

namespace playertest {

class TPlayerOnXvfbTest : public testing::Test {
 protected:
  // `scratch`: the scratch folder's name in the temporary folder, before the process id.
  explicit TPlayerOnXvfbTest(std::string scratch) : scratch_(std::move(scratch)) {}
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / (scratch_ + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (fifo_ >= 0) close(fifo_);
    if (player_.Pid > 0) {
      kill(player_.Pid, SIGKILL);
      waitpid(player_.Pid, nullptr, 0);
    }
    xvfb_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<TXvfb> xvfb_;
  TStarted player_;
  Display* display_ = nullptr;
  int fifo_ = -1;

 private:
  std::string scratch_;
};

}  // namespace playertest
