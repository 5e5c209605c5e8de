// Message boxes: their text's line breaks, and the process a box is shown in, ended when the
// program closes its boxes. A child forked by the test stands in for SDL's box process.
#include "platform/user/messagebox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> gRecorded{0};
extern "C" void RecordBoxTestSignal(int signal) { gRecorded.store(signal); }

}  // namespace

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

// The box's child keeps none of the program's signal handling and dies with it; a close kills
// it and refuses every later box until boxes are opened again.
TEST(MessageBoxProcess, TheBoxChildIsKilledByTheCloseAndKeepsNothingOfTheProgramsSignals) {
  win::ReopenMessageBoxes();
  // The program's own handling, as the player has it: a recording handler, a blocked signal.
  struct sigaction recording {}, previous {};
  recording.sa_handler = &RecordBoxTestSignal;
  sigemptyset(&recording.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &recording, &previous), 0);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  char marked = 0;
  int status = 0;
  std::atomic<bool> ended{false};
  std::thread closer;
  const bool answered = win::RunMessageBox([&] {
    const pid_t child = fork();
    if (child == 0) {
      int deathSignal = 0;
      prctl(PR_GET_PDEATHSIG, &deathSignal);
      struct sigaction term {};
      sigaction(SIGTERM, nullptr, &term);
      sigset_t mask;
      sigprocmask(SIG_BLOCK, nullptr, &mask);
      const char state = deathSignal == SIGKILL && term.sa_handler == SIG_DFL && !sigismember(&mask, SIGINT) ? 1 : 2;
      if (write(answer[1], &state, 1) != 1) _exit(3);
      for (;;) pause();  // a box waiting for its click
    }
    if (child < 0) return;
    if (read(answer[0], &marked, 1) != 1) marked = 0;
    // The close comes from another thread, as a signal's handler may run on any. A child the
    // close left running is ended after a minute by a signal the test does not expect.
    closer = std::thread([child, &ended] {
      win::CloseMessageBoxes();
      for (int i = 0; i < 6000 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ended.load()) kill(child, SIGUSR1);
    });
    waitpid(child, &status, 0);
    ended = true;
  });
  if (closer.joinable()) closer.join();
  close(answer[0]);
  close(answer[1]);
  EXPECT_EQ(marked, 1) << "the box's child kept the program's handler or mask, or does not die with it";
  EXPECT_FALSE(answered);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  bool shown = false;
  EXPECT_FALSE(win::RunMessageBox([&] { shown = true; }));
  EXPECT_FALSE(shown);
  EXPECT_EQ(win::ClosedMessageBoxCount(), 2);
  win::ReopenMessageBoxes();
  EXPECT_TRUE(win::RunMessageBox([&] { shown = true; }));
  EXPECT_TRUE(shown);
  EXPECT_EQ(win::ClosedMessageBoxCount(), 0);

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGTERM, &previous, nullptr);
}
