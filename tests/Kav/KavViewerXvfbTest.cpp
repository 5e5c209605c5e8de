// The real player in a real window: under an X server of the test's own (Xvfb, 24-bit, SDL's
// X11 driver, GL by Mesa's software rasteriser, no window manager) the build's flat show puts its
// slides on the screen. Screenshots of the window, polled while the show plays, must show one
// slide's four colour fields where the view places them and the logo in the view's top-left
// corner, each within a tolerance. Nobody gives the window the focus: a window that was shown
// and never left plays even when its show pauses while its window is inactive. SIGTERM then
// closes the player cleanly (status 0). Never skipped: without Xvfb or GL on it the test fails.
//
// Driven by the test (pointer input through the player's test pipe): next and previous past a
// repeating show's first pass, "-cover" on a square screen, a player copied beside its show
// running another show and coming back, and print's picture and dialog.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"
#include "kvdemo/DemoShow.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // a type there, a field of the run here

#include "Kav/support/ShowWindow.h"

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
  return playertest::FindWindowOfSize(display, kavdemo::kWindowWidth, kavdemo::kWindowHeight, left, top);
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

// ---- a player driven by the test ------------------------------------------------------------

// A project of the demo's kind with lines replaced ("from" must be there) and lines added to
// [Main] and to the sections of slides.
struct TProjectEdit {
  std::vector<std::pair<std::string, std::string>> Replace;
  std::string MainLines;
};
std::string EditedProject(const TProjectEdit& edit) {
  std::string text = kavdemo::ProjectText();
  for (const auto& [from, to] : edit.Replace) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  text.replace(text.find("[Main]\r\n") + 8, 0, edit.MainLines);
  return text;
}

// Three slides of 10 s (the demo's first three pictures) that repeat.
TProjectEdit TenSecondSlides() {
  TProjectEdit edit;
  edit.Replace = {{"opt_repeat=close", "opt_repeat=repeat"},
                  {"opt_slidescount=4", "opt_slidescount=3"},
                  {"opt_synchpos1=5000", "opt_synchpos1=10000"},
                  {"opt_synchpos2=10000", "opt_synchpos2=20000"},
                  {"opt_synchpos3=15000", "opt_synchpos3=30000"}};
  return edit;
}

// A player on an Xvfb of its own, fed pointer input through its test pipe.
class TLivePlayer {
 public:

  TLivePlayer(const fs::path& dir, const std::string& screen, const std::string& program,
              const std::vector<std::string>& arguments)
      : pipe_((dir / "input").string()), server_(screen, (dir / "xvfb.stderr").string()) {
    EXPECT_FALSE(server_.Name().empty()) << "Xvfb did not start";
    if (server_.Name().empty()) return;
    EXPECT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
    // Both ends in one: opening never waits for the player.
    fifo_ = open(pipe_.c_str(), O_RDWR | O_CLOEXEC);
    started_ = playertest::StartProgram(program, arguments,
                                        {{"DISPLAY", server_.Name()}, {"SDL_VIDEODRIVER", "x11"},
                                         {"SDL_AUDIODRIVER", "dummy"}, {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                         {kTestInputVariable, pipe_}},
                                        dir.string());
    EXPECT_GT(started_.Pid, 0);
  }
  ~TLivePlayer() {
    if (display_) XCloseDisplay(display_);
    if (started_.Pid > 0 && !ended_) {
      kill(started_.Pid, SIGKILL);
      waitpid(started_.Pid, nullptr, 0);
    }
    if (fifo_ >= 0) close(fifo_);
    unlink(pipe_.c_str());
  }
  TLivePlayer(const TLivePlayer&) = delete;
  TLivePlayer& operator=(const TLivePlayer&) = delete;

  Display* Screen() {
    if (!display_ && !server_.Name().empty()) display_ = XOpenDisplay(server_.Name().c_str());
    return display_;
  }
  // Screenshots of the show window until one shows the slide (0-based); false when none did
  // within the time (scaled under the sanitizers).
  bool WaitForSlide(int slide, double seconds) {
    return WaitUntil(seconds, [&] {
      last_ = Screen() ? Screenshot(Screen()) : TShot{};
      return last_.Slide == slide;
    });
  }
  bool WaitUntil(double seconds, const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // Until the player hears the mouse: it holds its test input open, and its quiet time passed.
  bool WaitUntilMouseHeard(double seconds) {
    if (!WaitUntil(seconds, [&] { return playertest::HoldsOpen(started_.Pid, pipe_); })) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(playertest::kMouseQuietMs + 100));
    return true;
  }
  // A left click at a point of the window.
  void Click(int x, int y) {
    for (const char* verb : {"move", "down", "up"}) {
      const std::string line = std::string(verb) + " " + std::to_string(x) + " " + std::to_string(y) + "\n";
      EXPECT_EQ(write(fifo_, line.data(), line.size()), ssize_t(line.size()));
    }
  }
  // Asked to end as a session manager asks.
  playertest::TRun End() {
    if (started_.Pid > 0 && !ended_) kill(started_.Pid, SIGTERM);
    return Wait(15);
  }
  playertest::TRun Wait(double seconds) {
    ended_ = true;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_.Start).count();
    return playertest::WaitProgram(started_, elapsed / playertest::kTimeScale + seconds);
  }
  std::string Errors() const {
    std::ifstream in(started_.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Describe() const {
    return "closest slide " + std::to_string(last_.BestSlide + 1) + " with " + std::to_string(last_.Mismatches) +
           " points off; " + Errors();
  }

 private:
  std::string pipe_;
  playertest::TXvfb server_;
  int fifo_ = -1;
  playertest::TStarted started_;
  bool ended_ = false;
  Display* display_ = nullptr;
  TShot last_;
};

class PlayerDrivenXvfbTest : public PlayerXvfbTest {
 protected:
  // The demo's pictures and logo packed with a project text.
  std::string Pack(const std::string& name, const std::string& project, const fs::path& into) {
    std::ofstream(dir_ / (name + ".kav"), std::ios::binary) << project;
    std::vector<std::string> parts = {"Project.kav=" + (dir_ / (name + ".kav")).string()};
    const std::string files = playertest::DemoFilesDir();
    for (int i = 0; i < kavdemo::kSlideCount; ++i)
      parts.push_back(kavdemo::PictureName(i) + "=" + files + "/slide" + std::to_string(i + 1) + ".jpg");
    parts.push_back(std::string(kavdemo::LogoName()) + "=" + files + "/logo.png");
    const std::string show = (into / (name + ".kvshow")).string();
    EXPECT_TRUE(playertest::PackShow(show, parts, dir_.string()));
    return show;
  }
  static constexpr int kCentreX = kavdemo::kWindowWidth * 3 / 4, kCentreY = kavdemo::kWindowHeight * 3 / 4;
};

// Past a repeating show's first pass a left click mapped to "Next slide" goes on to the pass's
// next slide, and "Prev. slide" (twice: the first goes to the start of the slide showing) back
// to the pass's first slide. The first slide pauses at its end, so only the click moves on.
TEST_F(PlayerDrivenXvfbTest, NextAndPreviousMoveWithinTheSecondPass) {
  struct Case {
    const char* mapping;
    const char* time;
    int from, clicks, to;
  } cases[] = {{"Next slide", "31000", 0, 1, 1}, {"Prev. slide", "41000", 1, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    TProjectEdit edit = TenSecondSlides();
    edit.MainLines = std::string("opt_leftmouse=") + c.mapping + "\r\n";
    edit.Replace.push_back({"[Slide1]\r\n", "[Slide1]\r\nPers_EndAction=pause\r\n"});
    const std::string show = Pack("ten", EditedProject(edit), dir_);
    TLivePlayer player(dir_, "1600x1000x24", playertest::PlayerPath(), {"-exename", show, "-time", c.time});
    ASSERT_TRUE(player.WaitForSlide(c.from, 60)) << player.Describe();
    ASSERT_TRUE(player.WaitUntilMouseHeard(60)) << player.Describe();
    // One click after the other, as a quick hand gives them: the second "Prev. slide" comes
    // within half a second of the slide's start that the first went to, as the player sees it.
    for (int i = 0; i < c.clicks; ++i) player.Click(kCentreX, kCentreY);
    // Shorter than the show takes to come round to the pass's first slide by itself (18 s).
    EXPECT_TRUE(player.WaitForSlide(c.to, 15.0 / playertest::kTimeScale)) << player.Describe();
    const playertest::TRun run = player.End();
    EXPECT_EQ(run.Status, 0) << run.Errors;
  }
}

// Slides of 16:9 on a full screen of 640 x 640: bands above and below without a switch, none
// with "-cover", where the slide fills the height.
TEST_F(PlayerDrivenXvfbTest, CoverFillsASquareScreenWithoutBands) {
  constexpr int kSide = 640;
  TProjectEdit edit;
  edit.Replace = {{"opt_scr_full=0", "opt_scr_full=1"}};
  const std::string show = Pack("square", EditedProject(edit), dir_);
  for (bool cover : {false, true}) {
    SCOPED_TRACE(cover ? "-cover" : "no switch");
    std::vector<std::string> args = {"-exename", show};
    if (cover) args.push_back("-cover");
    TLivePlayer player(dir_, std::to_string(kSide) + "x" + std::to_string(kSide) + "x24", playertest::PlayerPath(), args);
    // The right half's fields: on the slide's middle rows and on the screen's top and bottom rows.
    auto pixel = [&](int x, int y) -> uint32_t {
      XImage* image = XGetImage(player.Screen(), DefaultRootWindow(player.Screen()), x, y, 1, 1, AllPlanes, ZPixmap);
      if (!image) return 0xFFFFFFFF;
      const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
      XDestroyImage(image);
      return value;
    };
    const int x = kSide * 3 / 4;
    int slide = -1;
    ASSERT_TRUE(player.WaitUntil(60, [&] {
      if (!player.Screen()) return false;
      for (int s = 0; s < kavdemo::kSlideCount; ++s)
        if (Near(pixel(x, kSide / 2 - 40), kavdemo::kFields[s][1]) && Near(pixel(x, kSide / 2 + 40), kavdemo::kFields[s][3]))
          slide = s;
      return slide >= 0;
    })) << player.Errors();
    const uint32_t top = pixel(x, 4), bottom = pixel(x, kSide - 5);
    if (cover) {
      EXPECT_TRUE(Near(top, kavdemo::kFields[slide][1])) << std::hex << top;
      EXPECT_TRUE(Near(bottom, kavdemo::kFields[slide][3])) << std::hex << bottom;
    } else {
      EXPECT_TRUE(Near(top, 0)) << std::hex << top;
      EXPECT_TRUE(Near(bottom, 0)) << std::hex << bottom;
    }
    const playertest::TRun run = player.End();
    EXPECT_EQ(run.Status, 0) << run.Errors;
  }
}

// A copy of the build's player (a hard link where it can be) in a folder of its own beside the
// build's, so that the libraries it loads are where it looks for them; removed with the object.
class TPlayerCopy {
 public:
  explicit TPlayerCopy(const std::string& name)
      : folder_(fs::path(playertest::PlayerPath()).parent_path().parent_path() /
                ("copy-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::error_code linked;
    fs::create_hard_link(playertest::PlayerPath(), Path(name), linked);
    if (linked) fs::copy_file(playertest::PlayerPath(), Path(name));
  }
  ~TPlayerCopy() { fs::remove_all(folder_); }
  TPlayerCopy(const TPlayerCopy&) = delete;
  TPlayerCopy& operator=(const TPlayerCopy&) = delete;
  fs::path Path(const std::string& name) const { return folder_ / name; }
  const fs::path& Folder() const { return folder_; }

 private:
  fs::path folder_;
};

// A project whose picture on the given slide carries an action, the show standing at its end.
TProjectEdit ClickableSlide(int slide, const std::string& action) {
  TProjectEdit edit;
  const std::string section = "[Slide" + std::to_string(slide + 1) + "]\r\n";
  const std::string picture = "ImageName=" + kavdemo::PictureName(slide) + "\r\n";
  edit.Replace = {{section, section + "Pers_EndAction=pause\r\n"}, {picture, picture + "    Action=" + action + "\r\n"}};
  return edit;
}

// The player copied beside its ".kvshow" (no show of its own), started on its second slide: a
// click there runs show B with return; B ends, the player is back on its second slide, and ends
// with status 0.
TEST_F(PlayerDrivenXvfbTest, AShowBesideThePlayerRunsAnotherAndComesBack) {
  const TPlayerCopy copy("A");
  // B: the demo's fourth picture for 2 s, then it closes.
  TProjectEdit b;
  b.Replace = {{"opt_slidescount=4", "opt_slidescount=1"},
               {"ImageName=" + kavdemo::PictureName(0), "ImageName=" + kavdemo::PictureName(3)},
               {"opt_synchpos1=5000", "opt_synchpos1=2000"}};
  const std::string showB = Pack("B", EditedProject(b), copy.Folder());
  Pack("A", EditedProject(ClickableSlide(1, "runpresentationandreturn(\"" + showB + "\")")), copy.Folder());
  TLivePlayer live(dir_, "1600x1000x24", copy.Path("A").string(), {"-slide", "2"});
  ASSERT_TRUE(live.WaitForSlide(1, 60)) << live.Describe();
  ASSERT_TRUE(live.WaitUntilMouseHeard(60)) << live.Describe();
  live.Click(kCentreX, kCentreY);
  EXPECT_TRUE(live.WaitForSlide(3, 60)) << "B did not show: " << live.Describe();
  EXPECT_TRUE(live.WaitForSlide(1, 60)) << "A is not back on its slide: " << live.Describe();
  const playertest::TRun run = live.End();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
}

// A click on print: the engine's picture of the frame reaches the main form (the file log says
// so) and the print dialog opens over the show.
TEST_F(PlayerDrivenXvfbTest, PrintTakesThePictureAndOpensTheDialog) {
  const TPlayerCopy copy("P");
  const std::string show = Pack("P", EditedProject(ClickableSlide(0, "print")), copy.Folder());
  TLivePlayer live(dir_, "1600x1000x24", copy.Path("P").string(), {"-filelog", "-exename", show});
  ASSERT_TRUE(live.WaitForSlide(0, 60)) << live.Describe();
  ASSERT_TRUE(live.WaitUntilMouseHeard(60)) << live.Describe();
  live.Click(kCentreX, kCentreY);
  // The dialog: a second viewable top-level window.
  auto viewable = [&] {
    Window root = DefaultRootWindow(live.Screen()), parent = 0, *children = nullptr;
    unsigned count = 0, shown = 0;
    if (!XQueryTree(live.Screen(), root, &root, &parent, &children, &count)) return 0u;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(live.Screen(), children[i], &a) && a.map_state == IsViewable) ++shown;
    }
    if (children) XFree(children);
    return shown;
  };
  EXPECT_TRUE(live.WaitUntil(60, [&] { return viewable() >= 2; })) << live.Errors();
  std::string log;
  EXPECT_TRUE(live.WaitUntil(60, [&] {
    std::ifstream in(copy.Path("P.log"), std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), {});
    return log.find("********************* Image ") != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("Image not Assigned"), std::string::npos);
}

}  // namespace
