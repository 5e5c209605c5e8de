// The real player in a real window (an Xvfb of the test's own) with music in sync, heard through
// its own WAV sink: a jump to the next slide answers as promptly as in the same show without
// music, and closing as promptly, whatever the machine's pace; the music runs on over each jump,
// pausing in what the player wrote no longer than a jump takes without music. The flat demo
// show's four slides, each long enough that no slide ends by itself before the test's jump; a
// left click mapped to "Next slide" once the player hears the mouse.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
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

// Slides long enough that none ends by itself while the test waits for it on a busy machine.
constexpr int kSlideMs = 20000;
constexpr int kMusicMs = kavdemo::kSlideCount * kSlideMs;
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

// The stretches of silence (ms) between the first and the last sound of a stereo WAVE file's
// samples, longest first; heardMs, the time from the first sound to the last.
std::vector<double> SilencesMs(const std::vector<int16_t>& samples, double& heardMs) {
  size_t first = 0, last = samples.size();
  while (first < samples.size() && std::abs(int(samples[first])) < kPeak / 8) ++first;
  while (last > first && std::abs(int(samples[last - 1])) < kPeak / 8) --last;
  heardMs = double(last - first) / 2 / 44.1;
  // A 440 Hz tone crosses zero: silence is a stretch without any loud sample for over 5 ms.
  std::vector<double> silences;
  size_t quiet = 0;
  for (size_t i = first; i < last; i += 2) {
    const bool loud = std::abs(int(samples[i])) >= kPeak / 8;
    if (loud && quiet / 44.1 > 5) silences.push_back(quiet / 44.1);
    quiet = loud ? 0 : quiet + 1;
  }
  std::sort(silences.rbegin(), silences.rend());
  return silences;
}

// What the test measured of one run of the player.
struct TRunTimes {
  std::vector<double> JumpMs;  // each click until the slide on screen starts to go
  double WindowGoneMs = 0;     // the session manager's request until the window went
  double CloseMs = 0;          // the same request until the player ended
  // On the test's clock (ms): each click and the session manager's request; and the latest
  // time the sink's first frame can have been due, from what the WAV file held when.
  std::vector<double> ClickAtMs;
  double AskedAtMs = 0;
  double SinkStartMs = std::numeric_limits<double>::infinity();
};

double NowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// The sink writes each frame once its time on the wall clock has come, never before: a file of
// N frames at time T started at T - N / 44.1 ms or earlier. Sampled often, the latest such bound
// is within a few of the sink's periods of its start.
void NoteSinkStart(const std::string& heard, TRunTimes& times) {
  struct stat st;
  if (stat(heard.c_str(), &st) != 0 || st.st_size <= 44) return;
  const double now = NowMs();  // after the size: the bound holds however long stat took
  times.SinkStartMs = std::min(times.SinkStartMs, now - double(st.st_size - 44) / 4 / 44.1);
}

// The music over one stretch of the run, on the sink's clock: how long it was heard (loud, in
// time; a 440 Hz tone crosses zero, so gaps up to 5 ms between loud frames are sound), how
// long the sink played what the player had not written (late: the machine's pace, not judged)
// and how long it was silent.
struct TStretch {
  double Ms = 0, HeardMs = 0, LateMs = 0, SilentMs = 0;
};
TStretch MusicIn(const std::vector<int16_t>& samples, const std::vector<std::pair<uint64_t, uint64_t>>& late,
                 double fromFrame, double toFrame) {
  const size_t frames = samples.size() / 2;
  const size_t from = size_t(std::clamp(fromFrame, 0.0, double(frames)));
  const size_t to = size_t(std::clamp(toFrame, double(from), double(frames)));
  std::vector<bool> isLate(to - from, false);
  for (const auto& [first, end] : late)
    for (uint64_t f = std::max<uint64_t>(first, from); f < std::min<uint64_t>(end, to); ++f) isLate[f - from] = true;
  TStretch stretch;
  stretch.Ms = (toFrame - fromFrame) / 44.1;
  constexpr size_t kGap = 5 * 441 / 10;
  size_t lastLoud = SIZE_MAX;
  for (size_t f = from; f < to; ++f) {
    if (isLate[f - from]) {
      stretch.LateMs += 1 / 44.1;
      continue;
    }
    if (std::max(std::abs(int(samples[2 * f])), std::abs(int(samples[2 * f + 1]))) < kPeak / 8) continue;
    // Loud: the frames since the last loud one were sound when the gap was short.
    if (lastLoud != SIZE_MAX && f - lastLoud <= kGap) {
      size_t between = 0;
      for (size_t g = lastLoud + 1; g < f; ++g) between += !isLate[g - from];
      stretch.HeardMs += between / 44.1;
    }
    stretch.HeardMs += 1 / 44.1;
    lastLoud = f;
  }
  // The sink's last frames may not be in the file yet: missing frames count as silence.
  stretch.SilentMs = std::max(0.0, stretch.Ms - stretch.HeardMs - stretch.LateMs);
  return stretch;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class MusicJumpXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-music-jump-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The flat demo's slides in sync mode, kSlideMs each, with or without a tone in sync under
  // the whole show, packed in its own folder.
  std::string Pack(const std::string& name, bool music) {
    std::string project = kavdemo::ProjectText();
    project.replace(project.find("[Main]\r\n") + 8, 0, "opt_syncmode=1\r\nopt_leftmouse=Next slide\r\n");
    for (int i = 0; i < kavdemo::kSlideCount; ++i) {
      const std::string key = "opt_synchpos" + std::to_string(i + 1) + "=";
      const size_t at = project.find(key) + key.size();
      project.replace(at, project.find("\r\n", at) - at, std::to_string((i + 1) * kSlideMs));
    }
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    const std::string show = (folder / "show.kvshow").string();
    if (music) {
      EXPECT_TRUE(playertest::PackToneShow(show, folder, project, kMusicMs, kPeak));
      return show;
    }
    std::ofstream(folder / "Project.kav", std::ios::binary) << project;
    std::vector<std::string> parts = {"Project.kav=" + (folder / "Project.kav").string(),
                                      std::string(kavdemo::LogoName()) + "=" + playertest::DemoFilesDir() + "/logo.png"};
    for (int i = 0; i < kavdemo::kSlideCount; ++i)
      parts.push_back(kavdemo::PictureName(i) + "=" + playertest::DemoFilesDir() + "/slide" + std::to_string(i + 1) + ".jpg");
    EXPECT_TRUE(playertest::PackShow(show, parts, folder.string()));
    return show;
  }

  // Plays the show on the X server: a jump from each slide to the next, timed, on the last
  // slide a close as a session manager asks, timed; each slide after the first stands holdMs
  // once it is whole before the test moves on. The player's sound goes to heard.wav in the
  // show's folder, with the record of what it played late beside it.
  void Play(const std::string& show, const std::string& server, Display* display, double holdMs, TRunTimes& times) {
    const std::string heard = (fs::path(show).parent_path() / "heard.wav").string();
    // Every wait also watches the sink's file grow, for where the clicks fall in it.
    auto waitFor = [&](double seconds, const std::function<bool()>& check) {
      return WaitFor(seconds, [&] {
        NoteSinkStart(heard, times);
        return check();
      });
    };
    const fs::path folder = fs::path(show).parent_path();
    const std::string pipe = (folder / "input").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int fifo = open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // both ends: opening never waits
    ASSERT_GE(fifo, 0);
    playertest::TStarted player = playertest::StartProgram(
        playertest::PlayerPath(), {"-exename", show},
        {{"DISPLAY", server}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
         {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"KAV_SOUND_SINK", "wav:" + heard},
         {"KAV_SOUND_LATE_RECORD", heard + ".late"}, {kTestInputVariable, pipe}},
        folder.string());
    ASSERT_GT(player.Pid, 0);
    struct TEnd {
      pid_t pid;
      int fifo;
      ~TEnd() {
        // A run cut short by a failed assertion leaves nothing behind.
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        close(fifo);
      }
    } end{player.Pid, fifo};
    auto errors = [&] {
      std::ifstream in(player.ErrorPath, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };

    auto hold = [&](double ms) {
      const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
      waitFor(ms / 1000 + 1, [&] { return Clock::now() >= until; });
    };
    ASSERT_TRUE(waitFor(30, [&] { return Shows(display, 0); })) << errors();
    // Once the player hears the mouse: it holds its test input open, and its quiet time passed.
    ASSERT_TRUE(waitFor(60, [&] { return playertest::HoldsOpen(player.Pid, pipe); })) << errors();
    hold(playertest::kMouseQuietMs + 100);
    for (int slide = 0; slide + 1 < kavdemo::kSlideCount; ++slide) {
      ASSERT_TRUE(waitFor(60, [&] { return Shows(display, slide); })) << "slide " << slide << errors();
      if (slide > 0) hold(holdMs);
      const auto clicked = Clock::now();
      times.ClickAtMs.push_back(NowMs());
      for (const char* verb : {"move", "down", "up"}) {
        const std::string line = std::string(verb) + " 640 360\n";
        ASSERT_EQ(write(fifo, line.data(), line.size()), ssize_t(line.size()));
      }
      // The next slide comes in by its transition: the slide on screen starts to go.
      ASSERT_TRUE(waitFor(60, [&] { return !Shows(display, slide); })) << "slide " << slide << errors();
      times.JumpMs.push_back(MsSince(clicked));
    }
    ASSERT_TRUE(waitFor(60, [&] { return Shows(display, kavdemo::kSlideCount - 1); })) << errors();
    hold(holdMs);
    const auto asked = Clock::now();
    times.AskedAtMs = NowMs();
    kill(player.Pid, SIGTERM);
    int left = 0, top = 0;
    EXPECT_TRUE(WaitFor(60, [&] { return !FindShowWindow(display, left, top); })) << errors();
    times.WindowGoneMs = MsSince(asked);
    const playertest::TRun run = playertest::WaitProgram(player, MsSince(player.Start) / 1000 + 60);
    times.CloseMs = MsSince(asked);
    end.pid = -1;  // reaped
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Status, 0) << run.Errors;
  }

  fs::path dir_;
};

// The same show with music and without, one after the other on the same machine: the pace of
// the run without music is the measure of the one with it. A jump or a close that waits for
// the sound (the released channel's queue plays out in 2 s) stands out against it on a quiet
// machine and on a busy one alike.
TEST_F(MusicJumpXvfbTest, NextSlideAnswersAtOnceWithMusicAndClosingIsPrompt) {
  const std::string plain = Pack("plain", false), music = Pack("music", true);
  playertest::TXvfb server("1600x1000x24", (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  // One connection for both runs: the server resets itself whenever its last client leaves.
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  struct TClose {
    Display* display;
    ~TClose() { XCloseDisplay(display); }
  } closing{display};
  // Each slide after a jump stands a while, so that the music of each jump's stretch is heard
  // long after the jump's pause.
  const double holdMs = 2000.0 * playertest::kTimeScale;
  TRunTimes without, with;
  ASSERT_NO_FATAL_FAILURE(Play(plain, server.Name(), display, holdMs, without));
  ASSERT_NO_FATAL_FAILURE(Play(music, server.Name(), display, holdMs, with));

  auto list = [](const TRunTimes& t) {
    std::string text;
    for (double ms : t.JumpMs) text += " " + std::to_string(int(ms));
    return text + " ms; window gone after " + std::to_string(int(t.WindowGoneMs)) + " ms, ended after " +
           std::to_string(int(t.CloseMs)) + " ms";
  };
  // The tone runs on over each jump (sync mode: from the next slide's place). What the player
  // wrote (the stretches the machine let it write late left out) pauses at a jump while the
  // channel of the new place is made: the least of the three jumps' pauses is judged.
  const fs::path heard = fs::path(music).parent_path() / "heard.wav";
  const std::vector<int16_t> samples = playertest::WaveSamples(heard.string());
  const std::vector<std::pair<uint64_t, uint64_t>> late = playertest::LateFrames(heard.string() + ".late");
  double writtenMs = 0;
  const std::vector<double> silences = SilencesMs(playertest::InTime(samples, late), writtenMs);
  const size_t jumps = kavdemo::kSlideCount - 1;
  const double pauseMs = silences.size() >= jumps ? silences[jumps - 1] : 0;
  std::printf("without music: jumps%s\nwith music: jumps%s; music written in time for %.0f ms, the least pause at a "
              "jump %.0f ms\n",
              list(without).c_str(), list(with).c_str(), writtenMs, pauseMs);
  // From the first click to the close, each jump's stretch (its click to the next click, the
  // last to the close) on the sink's clock: the music heard in it, with what the machine let
  // the player write late left out, fills all but the jump's pause, at most half of it. Music
  // lost at any one jump leaves its stretch silent from there to its end.
  ASSERT_EQ(with.ClickAtMs.size(), jumps);
  ASSERT_TRUE(std::isfinite(with.SinkStartMs)) << "the sink's file never grew";
  std::vector<double> marks = with.ClickAtMs;
  marks.push_back(with.AskedAtMs);
  const auto frameAt = [&](double ms) { return (ms - with.SinkStartMs) * 44.1; };
  for (size_t k = 0; k < jumps; ++k) {
    const TStretch music = MusicIn(samples, late, frameAt(marks[k]), frameAt(marks[k + 1]));
    std::printf("jump %zu: %.0f ms to the next mark, music heard %.0f ms, written late %.0f ms, silent %.0f ms\n",
                k + 1, music.Ms, music.HeardMs, music.LateMs, music.SilentMs);
    EXPECT_LT(music.SilentMs, music.Ms / 2)
        << "the music was lost at jump " << k + 1 << ": of " << music.Ms << " ms from its click to the next mark, "
        << music.HeardMs << " ms heard, " << music.LateMs << " ms written late, " << music.SilentMs << " ms silent";
  }
  // Against the run without music, with margins a busy machine may add between two runs (the
  // music's own work, starved of the processor, slows some jumps and its shut-down), far below
  // a wait for the sound: a wait slows every jump, so each run's median jump is compared (one
  // jump of a busy machine may be lucky or unlucky in either run); the window's going and the
  // program's end (its threads and exit handlers) with wider margins. The sanitizer build slows
  // the music's work at a jump (a channel made at the new place) far more than the picture's:
  // on a busy machine its jumps with music took 1-3.3 s against 0.1-0.8 s without, so there
  // they measure the sanitizer, not a wait, and only the release build judges them.
  if (playertest::kTimeScale == 1) {
    EXPECT_LT(Median(with.JumpMs), 2 * Median(without.JumpMs) + 500.0) << list(without) << " against " << list(with);
    EXPECT_LT(pauseMs, 2 * Median(without.JumpMs) + 500.0) << list(without);
  }
  EXPECT_LT(with.WindowGoneMs, 2 * without.WindowGoneMs + 1500.0) << list(without) << " against " << list(with);
  EXPECT_LT(with.CloseMs, 2 * without.CloseMs + 2500.0) << list(without) << " against " << list(with);
}

}  // namespace musicjumpxvfbtest
