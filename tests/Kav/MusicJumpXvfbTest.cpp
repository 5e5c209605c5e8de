// The real player in a real window (an Xvfb of the test's own) with music in sync, heard through
// its own WAV sink: a jump to the next slide answers at once, in picture and in sound, and
// closing takes the window away at once. The flat demo show's four slides of 5 s, a tone under
// the whole show; a left click mapped to "Next slide" once the player hears the mouse.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneShow.h"
#include "Kav/support/ToneWave.h"
#include "support/XvfbServer.h"
#include "kvdemo/DemoShow.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "Kav/support/ShowWindow.h"

namespace musicjumpxvfbtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMusicMs = kavdemo::kSlideCount * kavdemo::kSlideMs;
constexpr int16_t kPeak = 8000;

double MsSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The show window's top-left corner on the screen; false while none of the show's size is mapped.
bool FindShowWindow(Display* display, int& left, int& top) {
  return playertest::FindWindowOfSize(display, kavdemo::kWindowWidth, kavdemo::kWindowHeight, left, top);
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > 16 || d < -16) return false;
  }
  return true;
}

// Whether the window shows the slide whole: the middles of three of its fields (the fourth
// holds the logo).
bool Shows(Display* display, int slide) {
  int left = 0, top = 0;
  if (!FindShowWindow(display, left, top)) return false;
  for (const auto& [fx, fy] : {std::pair{0.75, 0.25}, std::pair{0.25, 0.75}, std::pair{0.75, 0.75}}) {
    const int x = int(fx * kavdemo::kWindowWidth), y = int(fy * kavdemo::kWindowHeight);
    XImage* image = XGetImage(display, DefaultRootWindow(display), left + x, top + y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const uint32_t got = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    if (!Near(got, kavdemo::FieldColour(slide, fx, fy))) return false;
  }
  return true;
}

bool WaitFor(double seconds, const std::function<bool()>& check) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
  do {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (Clock::now() < end);
  return false;
}

// The longest stretch of silence (ms) between the first and the last sound of a stereo WAVE
// file's samples.
double LongestSilenceMs(const std::vector<int16_t>& samples) {
  size_t first = 0, last = samples.size();
  while (first < samples.size() && std::abs(int(samples[first])) < kPeak / 8) ++first;
  while (last > first && std::abs(int(samples[last - 1])) < kPeak / 8) --last;
  // A 440 Hz tone crosses zero: silence is a stretch without any loud sample for over 5 ms.
  size_t longest = 0, quiet = 0;
  for (size_t i = first; i < last; i += 2) {
    quiet = std::abs(int(samples[i])) < kPeak / 8 ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  return longest / 44.1;
}

class MusicJumpXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-music-jump-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The flat demo's slides with a tone in sync under the whole show.
  std::string Pack() {
    std::string project = kavdemo::ProjectText();
    project.replace(project.find("[Main]\r\n") + 8, 0, "opt_syncmode=1\r\nopt_leftmouse=Next slide\r\n");
    const std::string show = (dir_ / "music.kvshow").string();
    EXPECT_TRUE(playertest::PackToneShow(show, dir_, project, kMusicMs, kPeak));
    return show;
  }

  fs::path dir_;
};

TEST_F(MusicJumpXvfbTest, NextSlideAnswersAtOnceWithMusicAndClosingIsPrompt) {
  const std::string show = Pack();
  playertest::TXvfb server("1600x1000x24", (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  const std::string pipe = (dir_ / "input").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int fifo = open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // both ends: opening never waits
  ASSERT_GE(fifo, 0);
  const std::string heard = (dir_ / "heard.wav").string();
  playertest::TStarted player = playertest::StartProgram(
      playertest::PlayerPath(), {"-exename", show},
      {{"DISPLAY", server.Name()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
       {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"KAV_SOUND_SINK", "wav:" + heard}, {kTestInputVariable, pipe}},
      dir_.string());
  ASSERT_GT(player.Pid, 0);
  auto errors = [&] {
    std::ifstream in(player.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ASSERT_TRUE(WaitFor(30, [&] { return Shows(display, 0); })) << errors();
  // Once the player hears the mouse: it holds its test input open, and its quiet time passed.
  ASSERT_TRUE(WaitFor(60, [&] { return playertest::HoldsOpen(player.Pid, pipe); })) << errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(playertest::kMouseQuietMs + 100));
  const auto clicked = Clock::now();
  for (const char* verb : {"move", "down", "up"}) {
    const std::string line = std::string(verb) + " 640 360\n";
    ASSERT_EQ(write(fifo, line.data(), line.size()), ssize_t(line.size()));
  }
  // The second slide comes in by its dissolve: the first one starts to go.
  ASSERT_TRUE(WaitFor(10, [&] { return !Shows(display, 0); })) << errors();
  const double pictureMs = MsSince(clicked);
  EXPECT_TRUE(WaitFor(10, [&] { return Shows(display, 1); })) << errors();
  // Two seconds of the second slide, then closing as a session manager asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  XCloseDisplay(display);
  const auto asked = Clock::now();
  kill(player.Pid, SIGTERM);
  const playertest::TRun run = playertest::WaitProgram(player, MsSince(player.Start) / 1000 + 15);
  const double closeMs = MsSince(asked);
  close(fifo);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Status, 0) << run.Errors;

  // The tone runs on over the jump (sync mode: from the second slide's place), with no gap.
  const double gapMs = LongestSilenceMs(playertest::WaveSamples(heard));
  std::printf("next slide: picture %.0f ms, longest silence %.0f ms; closing %.0f ms\n", pictureMs, gapMs, closeMs);
  // Without music the same jump and closing take a few frames and the close's 300 ms; waiting
  // for the sound queue of the channel let go (2 s) would show in each.
  EXPECT_LT(pictureMs, 1000.0 * playertest::kTimeScale);
  EXPECT_LT(gapMs, 500.0);
  EXPECT_LT(closeMs, 1500.0 * playertest::kTimeScale);
}

}  // namespace musicjumpxvfbtest
