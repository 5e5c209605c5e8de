// The demo show (kvdemo --show, packed by the build) played whole by the real player on an X
// server of the test's own: the title's text shows, the key-framed picture of the second slide
// moves, the navigation bar comes with a pointer move, the music is heard and fades out, and the
// show closes itself with status 0.
//
// With KAV_DEMO_SHOTS naming a folder, the test also writes its screenshots there as PNG
// (tools/docs-pictures.sh takes the README's picture from them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/FlatPng.h"
#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneWave.h"
#include "support/XvfbServer.h"
#include "KavLib2/NavPanel/KavNavigationPanel3.h"
#include "kvdemo/Showcase.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // a field of the run here

#include "Kav/support/PlayerOnXvfb.h"
#include "Kav/support/ShowWindow.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kavshowcase;

constexpr int kW = kWindowWidth, kH = kWindowHeight;

// A rectangle of the window's pixels (0xRRGGBB, rows top first).
struct TShot {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int x, int y) const { return Px[size_t(y - Top) * Width + (x - Left)]; }
};

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// The mean difference per channel of two shots of the same rectangle; 0 when either has no
// pixels (the window went).
double MeanDifference(const TShot& a, const TShot& b) {
  if (a.Px.size() != b.Px.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.Px.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      sum += std::abs(int((a.Px[i] >> shift) & 0xFF) - int((b.Px[i] >> shift) & 0xFF));
  return a.Px.empty() ? 0 : sum / (3.0 * a.Px.size());
}

bool WritePng(const std::string& path, const TShot& shot) {
  return playertest::WriteRgbPng(
      path, shot.Width, shot.Height,
      [&shot](int y, png_byte* row) {
        for (int x = 0; x < shot.Width; ++x) {
          const uint32_t c = shot.Px[size_t(y) * shot.Width + x];
          row[size_t(x) * 3] = png_byte(c >> 16);
          row[size_t(x) * 3 + 1] = png_byte(c >> 8);
          row[size_t(x) * 3 + 2] = png_byte(c);
        }
      },
      9);
}

// Root mean square of 16-bit samples in [from, to) seconds of interleaved stereo at 44.1 kHz.
double Rms(const std::vector<int16_t>& samples, double from, double to) {
  const size_t a = size_t(std::max(0.0, from) * 44100) * 2, b = std::min(samples.size(), size_t(to * 44100) * 2);
  if (b <= a) return 0;
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(b - a));
}

class DemoShowXvfbTest : public playertest::TPlayerOnXvfbTest {
 protected:
  DemoShowXvfbTest() : TPlayerOnXvfbTest("kav-demoxvfb-") {}

  // The player's window: the viewable top-level window of the show's size. False until there.
  bool FindWindow() { return playertest::FindWindowOfSize(display_, kW, kH, windowX_, windowY_); }

  TShot Shot(int left, int top, int width, int height) {
    TShot shot{left, top, width, height, {}};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), windowX_ + left, windowY_ + top, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.Px.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) shot.Px[size_t(y) * width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
  }
  TShot WindowShot() { return Shot(0, 0, kW, kH); }

  // Screenshots until the check holds; false when it did not within the time (scaled under the
  // sanitizers).
  bool WaitFor(double seconds, const std::function<bool()>& check) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    return false;
  }

  void Pointer(int x, int y) {
    const std::string line = "move " + std::to_string(x) + " " + std::to_string(y) + "\n";
    ASSERT_EQ(write(fifo_, line.data(), line.size()), ssize_t(line.size()));
  }

  // Keeps a screenshot of a failure for the reader: in KAV_DEMO_SHOTS when it is set, else in
  // the test's temporary folder.
  std::string Keep(const TShot& shot, const std::string& name) {
    const char* folder = std::getenv("KAV_DEMO_SHOTS");
    const std::string path = (folder && *folder ? std::string(folder) + "/" : testing::TempDir()) + name + ".png";
    return WritePng(path, shot) ? path : "(not written)";
  }
  // The window as it is now, at half its size, into KAV_DEMO_SHOTS when it is set.
  void Record(const std::string& name) {
    const char* folder = std::getenv("KAV_DEMO_SHOTS");
    if (!folder || !*folder) return;
    const TShot full = WindowShot();
    if (full.Px.empty()) return;
    TShot half{0, 0, kW / 2, kH / 2, std::vector<uint32_t>(size_t(kW / 2) * (kH / 2))};
    for (int y = 0; y < half.Height; ++y)
      for (int x = 0; x < half.Width; ++x) {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          uint32_t sum = 0;
          for (int d = 0; d < 4; ++d) sum += (full.At(2 * x + d % 2, 2 * y + d / 2) >> shift) & 0xFF;
          out |= ((sum + 2) / 4) << shift;
        }
        half.Px[size_t(y) * half.Width + x] = out;
      }
    WritePng(std::string(folder) + "/" + name + ".png", half);
  }

  std::string PlayerErrors() {
    std::ifstream in(player_.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int windowX_ = 0, windowY_ = 0;
};

TEST_F(DemoShowXvfbTest, TheDemoShowsTextMotionTheBarAndMusicAndClosesItself) {
  xvfb_ = std::make_unique<playertest::TXvfb>(std::to_string(kW) + "x" + std::to_string(kH) + "x24",
                                              (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(xvfb_->Name().empty()) << "Xvfb did not start";
  display_ = XOpenDisplay(xvfb_->Name().c_str());
  ASSERT_NE(display_, nullptr);
  // The pointer waits in the corner, where the player's own first idea of it is.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 0, 0);
  XSync(display_, False);
  const std::string input = (dir_ / "input").string();
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  fifo_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo_, 0);
  const std::string heard = (dir_ / "heard.wav").string();
  player_ = playertest::StartProgram(playertest::PlayerPath(), {"-log", "-exename", playertest::DemoShowPath()},
                                     {{"DISPLAY", xvfb_->Name()},
                                      {"SDL_VIDEODRIVER", "x11"},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                      {"KAV_SOUND_SINK", "wav:" + heard},
                                      {"KAV_SOUND_LATE_RECORD", heard + ".late"},
                                      {kTestInputVariable, input}},
                                     dir_.string());
  ASSERT_GT(player_.Pid, 0);
  ASSERT_TRUE(WaitFor(60, [&] { return FindWindow(); })) << PlayerErrors();

  // The title: white text across the middle of its line, on a dark background.
  constexpr int kTitleHalfWidth = 200, kTitleHalfHeight = 40;
  auto titleShown = [&](const TShot& shot) {
    int white = 0;
    for (uint32_t c : shot.Px) white += Near(c, 0xFFFFFF, 24);
    return white > int(shot.Px.size()) / 6;
  };
  TShot title;
  ASSERT_TRUE(WaitFor(60,
                      [&] {
                        title = Shot(kW / 2 - kTitleHalfWidth, kTitleY - kTitleHalfHeight, 2 * kTitleHalfWidth,
                                     2 * kTitleHalfHeight);
                        return !title.Px.empty() && titleShown(title);
                      }))
      << "no title text; the window is " << Keep(WindowShot(), "demo-no-title") << "\n"
      << PlayerErrors();
  // The show's time, as near as the screen tells it: the title is whole from kTitleShownMs on
  // (and not far from white a little before).
  const auto showStart = Clock::now() - std::chrono::milliseconds(kTitleShownMs);
  auto at = [&](int showMs) { return showStart + std::chrono::milliseconds(showMs); };
  Record("demo-title");
  // Above and below the title's line there is no text: the white is the title's.
  EXPECT_FALSE(titleShown(
      Shot(kW / 2 - kTitleHalfWidth, kTitleY - 3 * kTitleHalfHeight - 10, 2 * kTitleHalfWidth, kTitleHalfHeight)));

  // The bar: hidden at first, shown after the pointer moves.
  const int barH = int(std::nearbyint(kH * kBarPercent / 100.0));
  const int barW = kBarButtons * barH;
  const TAnchorPlacement anchor = AnchorToPlacement(5, 0);
  const TRect bar = PlaceRectByAnchor(anchor.AnchorPos, anchor.AnchorOffset, TRect{0, 0, kW, kH}, barW, barH);
  auto barShown = [&] {
    const TShot shot = Shot(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top);
    if (shot.Px.empty()) return false;
    // Each button's rim, left of its glyph.
    for (int i = 0; i < kBarButtons; ++i)
      if (!Near(shot.At(bar.left + i * barW / kBarButtons + barH / 10, (bar.top + bar.bottom) / 2), kBarColour, 24))
        return false;
    return true;
  };
  EXPECT_FALSE(barShown()) << "the bar shows before the pointer moved";
  // Until the player hears the mouse: it holds its test input open, and its quiet time passed.
  ASSERT_TRUE(WaitFor(60, [&] { return playertest::HoldsOpen(player_.Pid, input); })) << PlayerErrors();
  std::this_thread::sleep_for(std::chrono::milliseconds(playertest::kMouseQuietMs + 100));
  Pointer(300, 200);
  Pointer(340, 230);
  EXPECT_TRUE(WaitFor(60, barShown)) << "no bar after a pointer move at (" << bar.left << ", " << bar.top << ", "
                                    << bar.right << ", " << bar.bottom << "); the window is "
                                    << Keep(WindowShot(), "demo-no-bar");
  Record("demo-bar");

  // The second slide's picture moves and zooms: two shots of its upper middle, apart in time,
  // differ (the bar, hidden again by then, stands below it).
  std::this_thread::sleep_until(at(eKeyFrames * kSlideMs + kTransitionMs + 1200));
  const TShot moving1 = Shot(kW / 4, kH / 8, kW / 2, kH / 2);
  std::this_thread::sleep_until(at(eKeyFrames * kSlideMs + kTransitionMs + 3500));
  const TShot moving2 = Shot(kW / 4, kH / 8, kW / 2, kH / 2);
  EXPECT_GT(MeanDifference(moving1, moving2), 6.0)
      << "the picture stood still: " << Keep(moving1, "demo-motion-1") << " and " << Keep(moving2, "demo-motion-2");
  Record("demo-keyframes");
  // The other slides, for the reader's eye.
  if (const char* shots = std::getenv("KAV_DEMO_SHOTS"); shots && *shots)
    for (int slide : {eFrame, eExpression, ePageRoll, eEnd}) {
      std::this_thread::sleep_until(at(slide * kSlideMs + kSlideMs / 2 + 500));
      Record("demo-slide" + std::to_string(slide + 1));
    }

  // The show ends by itself, with status 0, at the end of its slides' time.
  XCloseDisplay(display_);
  display_ = nullptr;
  const double untilEnd = std::chrono::duration<double>(at(kShowMs) - player_.Start).count();
  const playertest::TRun run = playertest::WaitProgram(player_, untilEnd / playertest::kTimeScale + 20);
  player_.Pid = -1;
  EXPECT_FALSE(run.TimedOut) << "the show did not close itself\n" << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_GE(run.Seconds, kShowMs / 1000.0 - 1) << "it closed before its slides' time";
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;

  // The music: heard at a good level through the show, then fading to near silence at its end.
  // Judged as the player wrote it: the recording without the stretches its sound device played
  // before the player had written them (KAV_SOUND_LATE_RECORD). A starved machine writes late,
  // and the player, closing at the show's time, closes that much before the music's end: up to
  // the late time is cut from the end of the fade, as is the music's late start when it was
  // made ready late (the player's log says when); the fade is judged up to there.
  const auto late = playertest::LateFrames(heard + ".late");
  double lateSeconds = 0;
  for (const auto& [first, end] : late) lateSeconds += double(end - first) / 44100;
  const std::vector<int16_t> samples = playertest::InTime(playertest::WaveSamples(heard), late);
  size_t first = 0, last = samples.size();
  while (first < samples.size() && std::abs(int(samples[first])) < 64) ++first;
  while (last > first && std::abs(int(samples[last - 1])) < 64) --last;
  // The music starts with the show and lasts it; its fade fills its last seconds.
  const double start = first / 2 / 44100.0, end = last / 2 / 44100.0;
  const double musicEnd = start + kShowMs / 1000.0, fade = kMusicFadeOutMs / 1000.0;
  const double cut = lateSeconds + std::max(0.0, playertest::MusicStartMs(run.Errors)) / 1000;
  const double fadeStart = musicEnd - fade, judgedEnd = musicEnd - cut;
  std::printf("music heard from %.2f s to %.2f s of what the player wrote, %.2f s of it cut by the machine's pace\n",
              start, end, cut);
  ASSERT_GT(end - start, kShowMs / 1000.0 - cut - 2) << "music heard from " << start << " s to " << end << " s";
  ASSERT_GT(judgedEnd, fadeStart + 1.5) << "the machine let the player start or write the music " << cut
                                        << " s late: too little of the fade was heard to judge it";
  const double body = Rms(samples, start + 1, fadeStart - 0.5);
  EXPECT_GT(body, 1500) << "the music is all but silent";
  // Each second of the fade is quieter than the one before; its last half second heard is no
  // louder than the fade allows there (a fifth of the body when the whole fade was heard).
  double previous = body;
  for (double from = fadeStart + 0.5; from + 1 <= judgedEnd; from += 1) {
    const double level = Rms(samples, from, from + 1);
    EXPECT_LT(level, previous * 0.9) << "at " << from - start << " s of the music";
    previous = level;
  }
  const double allowed = std::max(0.2, (musicEnd - judgedEnd + 0.5) / fade);
  EXPECT_LT(Rms(samples, judgedEnd - 0.5, judgedEnd), body * allowed) << "no fade at the end";
}

}  // namespace
