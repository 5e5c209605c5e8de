// The real player in a real window: under an X server of the test's own (Xvfb, 24-bit, SDL's
// X11 driver, GL by Mesa's software rasteriser, no window manager) the build's flat show puts its
// slides on the screen. Screenshots of the window, polled while the show plays, must show one
// slide's four colour fields where the view places them and the logo in the view's top-left
// corner, each within a tolerance. Nobody gives the window the focus: a window that was shown
// and never left plays even when its show pauses while its window is inactive. SIGTERM then
// closes the player cleanly (status 0). Never skipped: without Xvfb or GL on it the test fails.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kav/support/PlayerProcess.h"
#include "Kav/support/XvfbServer.h"
#include "kvdemo/DemoShow.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // a type there, a field of the run here

#include "Kav/support/XErrorGuard.h"

namespace {

namespace fs = std::filesystem;

constexpr double kShowSeconds = kavdemo::kSlideCount * kavdemo::kSlideMs / 1000.0;
// Per channel: a flat JPEG field decodes within a few levels, scaling keeps flat areas flat.
constexpr int kTolerance = 16;
// Pixels this close to an edge between fields (or around the logo) may be blended; not judged.
constexpr int kEdgeMargin = 6;
constexpr int kGridStep = 8;

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > kTolerance || d < -kTolerance) return false;
  }
  return true;
}

// The logo's rectangle in the window: its height is the logo size's share of the view's
// height, its width follows the picture's proportions, its top-left corner is the view's.
struct TRectI {
  int left, top, right, bottom;
};
TRectI LogoRect() {
  const int height = (kavdemo::kWindowHeight * kavdemo::kLogoSizePercent + 50) / 100;
  const int width = height * kavdemo::kLogoWidth / kavdemo::kLogoHeight;
  return {0, 0, width, height};
}

// The colour expected at a window point with a slide up, or -1 where it is not judged. The
// show's size is the window's: the view is the whole window and the picture fills it.
int64_t Expected(int slide, int x, int y) {
  const TRectI logo = LogoRect();
  const bool nearLogo = x < logo.right + kEdgeMargin && y < logo.bottom + kEdgeMargin;
  const bool inLogo = x < logo.right - kEdgeMargin && y < logo.bottom - kEdgeMargin;
  if (inLogo) return kavdemo::kLogoColour;
  if (nearLogo) return -1;
  const int w = kavdemo::kWindowWidth, h = kavdemo::kWindowHeight;
  if (std::abs(x - w / 2) < kEdgeMargin || std::abs(y - h / 2) < kEdgeMargin) return -1;
  return kavdemo::FieldColour(slide, (x + 0.5) / w, (y + 0.5) / h);
}

// The show window: the viewable top-level window of the show's size. False when none is
// mapped yet.
bool FindShowWindow(Display* display, int& left, int& top) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width != kavdemo::kWindowWidth || a.height != kavdemo::kWindowHeight) continue;
    Window child = 0;
    found = XTranslateCoordinates(display, children[i], root, 0, 0, &left, &top, &child);
  }
  if (children) XFree(children);
  return found;
}

struct TShot {
  std::vector<uint32_t> Pixels;  // the window's, rows top first (0xRRGGBB)
  bool HasWindow = false;
  int Slide = -1;         // the slide the window shows exactly, -1 when none
  int BestSlide = 0;      // else the closest one
  int Mismatches = 0;     // of the closest slide
  int Judged = 0;
  std::string FirstMismatch;
};

TShot Screenshot(Display* display) {
  TShot shot;
  int left = 0, top = 0;
  if (!FindShowWindow(display, left, top)) return shot;
  XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, kavdemo::kWindowWidth,
                            kavdemo::kWindowHeight, AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.HasWindow = true;
  shot.Mismatches = -1;
  shot.Pixels.resize(size_t(kavdemo::kWindowWidth) * kavdemo::kWindowHeight);
  for (int y = 0; y < kavdemo::kWindowHeight; ++y)
    for (int x = 0; x < kavdemo::kWindowWidth; ++x)
      shot.Pixels[size_t(y) * kavdemo::kWindowWidth + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  for (int slide = 0; slide < kavdemo::kSlideCount; ++slide) {
    int bad = 0, judged = 0;
    std::string first;
    for (int y = kGridStep / 2; y < kavdemo::kWindowHeight; y += kGridStep)
      for (int x = kGridStep / 2; x < kavdemo::kWindowWidth; x += kGridStep) {
        const int64_t want = Expected(slide, x, y);
        if (want < 0) continue;
        ++judged;
        const uint32_t got = shot.Pixels[size_t(y) * kavdemo::kWindowWidth + x];
        if (Near(got, static_cast<uint32_t>(want))) continue;
        if (bad++ == 0) {
          std::ostringstream text;
          text << "(" << x << ", " << y << ") is " << std::hex << got << ", expected " << want;
          first = text.str();
        }
      }
    if (shot.Mismatches < 0 || bad < shot.Mismatches) {
      shot.BestSlide = slide;
      shot.Mismatches = bad;
      shot.Judged = judged;
      shot.FirstMismatch = first;
    }
    if (bad == 0) {
      shot.Slide = slide;
      break;
    }
  }
  XDestroyImage(image);
  return shot;
}

// Writes the screenshot as a PPM picture for whoever looks into a failure; answers its path.
std::string SaveScreenshot(const TShot& shot) {
  const std::string path = testing::TempDir() + "kav-player-xvfb-" + std::to_string(getpid()) + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kavdemo::kWindowWidth << " " << kavdemo::kWindowHeight << "\n255\n";
  for (uint32_t c : shot.Pixels) out << char(c >> 16) << char(c >> 8) << char(c);
  return path;
}

class PlayerXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kav-xvfb-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Plays the show on an Xvfb of the test's own and takes screenshots until one shows the
  // slide wanted (0-based; -1: any slide) or the show's time ran out; then sends the player
  // SIGTERM. The run is the player's after that signal.
  struct TWatched {
    TShot Shot;
    playertest::TRun Run;
  };
  TWatched Watch(const std::string& show, int wantedSlide) {
    TWatched watched;
    playertest::TXvfb server("1600x1000x24", (dir_ / "xvfb.stderr").string());
    EXPECT_FALSE(server.Name().empty()) << "Xvfb did not start: " << ReadFile(dir_ / "xvfb.stderr");
    if (server.Name().empty()) return watched;
    const playertest::TStarted player = playertest::StartProgram(
        playertest::PlayerPath(), {"-log", "-exename", show},
        {{"DISPLAY", server.Name()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
         {"LIBGL_ALWAYS_SOFTWARE", "1"}},
        dir_.string());
    EXPECT_GT(player.Pid, 0);
    if (player.Pid <= 0) return watched;
    const playertest::TXErrorGuard xErrors;
    Display* display = nullptr;
    // Generous: a loaded machine starts the player and its first slide slowly; the show lasts
    // its slides' time, so a slide is up for most of it, and it ends the watch when it ends.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>((kShowSeconds + 20) * playertest::kTimeScale);
    bool ended = false;
    while (std::chrono::steady_clock::now() < limit) {
      if (!display) display = XOpenDisplay(server.Name().c_str());
      if (display) {
        watched.Shot = Screenshot(display);
        if (watched.Shot.Slide >= 0 && (wantedSlide < 0 || watched.Shot.Slide == wantedSlide)) break;
      }
      // Ended early (left for WaitProgram to collect): the checks say how.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(player.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == player.Pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (display) XCloseDisplay(display);
    // Asked to end as a session manager asks: the player closes the show and ends promptly.
    if (!ended) kill(player.Pid, SIGTERM);
    watched.Run = playertest::WaitProgram(
        player, std::chrono::duration<double>(std::chrono::steady_clock::now() - player.Start).count() / playertest::kTimeScale + 10);
    return watched;
  }
  void ExpectSlide(const TWatched& watched, int wantedSlide) {
    EXPECT_TRUE(watched.Shot.HasWindow) << "no window of the show's size was mapped; " << watched.Run.Errors;
    const TShot& shot = watched.Shot;
    EXPECT_TRUE(shot.Slide >= 0 && (wantedSlide < 0 || shot.Slide == wantedSlide))
        << "no screenshot showed " << (wantedSlide < 0 ? std::string("a slide") : "slide " + std::to_string(wantedSlide + 1))
        << ": closest slide " << shot.BestSlide + 1 << " with " << shot.Mismatches << " of " << shot.Judged
        << " points off, first " << shot.FirstMismatch
        << (shot.HasWindow ? "; the last screenshot is " + SaveScreenshot(shot) : std::string()) << "\n"
        << watched.Run.Errors;
    EXPECT_FALSE(watched.Run.TimedOut) << "SIGTERM did not end the player";
    EXPECT_EQ(watched.Run.Status, 0) << watched.Run.Errors;
    EXPECT_EQ(watched.Run.Errors.find("Slideshow Error"), std::string::npos) << watched.Run.Errors;
  }
  fs::path dir_;
};

TEST_F(PlayerXvfbTest, DemoShowsItsSlidesAndLogoInARealWindow) {
  ExpectSlide(Watch(playertest::FlatShowPath(), -1), -1);
}

// The demo's pictures with the default "opt_pausewheninactive" (on): the show stands while its
// window is inactive. Without a window manager nothing but the player itself activates the
// window; shown, it plays on to its second slide.
TEST_F(PlayerXvfbTest, AShowThatPausesWhileInactivePlaysInAWindowThatWasShown) {
  std::string project = kavdemo::ProjectText();
  const std::string option = "opt_pausewheninactive=0\r\n";
  ASSERT_NE(project.find(option), std::string::npos);
  project.erase(project.find(option), option.size());
  std::ofstream(dir_ / "Project.kav", std::ios::binary) << project;
  std::vector<std::string> parts = {"Project.kav=" + (dir_ / "Project.kav").string()};
  const std::string files = playertest::DemoFilesDir();
  for (int i = 0; i < kavdemo::kSlideCount; ++i)
    parts.push_back(kavdemo::PictureName(i) + "=" + files + "/slide" + std::to_string(i + 1) + ".jpg");
  parts.push_back(std::string(kavdemo::LogoName()) + "=" + files + "/logo.png");
  const std::string show = (dir_ / "inactive.kvshow").string();
  ASSERT_TRUE(playertest::PackShow(show, parts, dir_.string()));
  ExpectSlide(Watch(show, 1), 1);
}

}  // namespace
