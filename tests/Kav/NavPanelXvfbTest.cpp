// The real player with a navigation bar on an X server the test starts itself (Xvfb on a
// display it picks, never the desktop of whoever runs the test). The show: the demo's colour
// field pictures on three slides, the first two standing at pause barriers, and a skinned bar of
// five flat-colour buttons (home, backward, forward, pause, exit) that hides when the pointer
// rests. The pointer is driven through the player's test input pipe (SDL's own road: a warp and
// pushed button events); the screen is read with Xlib. Never skipped: without Xvfb or GL on it
// the test fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/FlatPng.h"
#include "Kav/support/PlayerProcess.h"
#include "KavLib2/NavPanel/KavNavigationPanel3.h"
#include "kvdemo/DemoShow.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // a run's field here

#include "support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWindowW = 640, kWindowH = 360;
// The screen is the window's size, so the window lands at its origin.
constexpr const char* kScreen = "640x360x24";
constexpr int kSlideMs = 2000;
constexpr float kViewScale = 10;       // the bar's height in percent of the window's
constexpr int kButtonSide = 20;        // each skin button, in skin pixels
constexpr int kButtons = 5;
constexpr const char* kButtonNames[kButtons] = {"home", "backward", "forward", "pause", "exit"};
constexpr uint32_t kButtonColours[kButtons] = {0xFF00FF, 0x00FFFF, 0xFFFFFF, 0x0000FF, 0x00FF00};
constexpr int kTolerance = 24;  // per channel: JPEG fields and the bar's stretch stay well inside

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > kTolerance || d < -kTolerance) return false;
  }
  return true;
}

// One cell, five buttons in a row; every state drawn alike so that a hover keeps the colours.
std::string SkinText() {
  std::string t = "[Common]\r\nColsCount=1\r\nRowsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n[Cell(1:1)]\r\n"
                  "Bounds=0,0,10,10\r\nflnm_Texture=cell.png\r\n[Objects]\r\nCount=5\r\n";
  for (int i = 0; i < kButtons; ++i) {
    t += std::string("[Action-") + kButtonNames[i] + "]\r\nActionType=" + kButtonNames[i] + "\r\n";
    for (const char* state : {"Normal", "Hover", "Pressed"})
      t += std::string("BgTexture") + state + "Bounds=0,0,20,20\r\nflnm_BgTexture" + state + "=b" + std::to_string(i) +
           ".png\r\n";
  }
  return t;
}

std::string ProjectText() {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  line("[Main]");
  line("opt_scr_full=0");
  line("opt_scr_width=" + std::to_string(kWindowW));
  line("opt_scr_height=" + std::to_string(kWindowH));
  line("opt_withoutborder=1");
  line("opt_scr_caption=Panel show");
  line("opt_repeat=close");
  line("opt_pausewheninactive=0");
  line("opt_fcp=1");
  line("opt_nav_inifile=C:\\Nav\\bar.ini");
  line("opt_cp=Bottom");
  line("opt_nav_viewscale=10");
  line("opt_newnavbuttons_count=" + std::to_string(kButtons));
  for (int i = 0; i < kButtons; ++i) line("opt_newnavbutton" + std::to_string(i + 1) + "=" + kButtonNames[i]);
  line("opt_hidenavbar=1");
  line("opt_nav_hideinterval=2");
  line("opt_nav_hidefadeout=200");
  line("opt_nav_fadein=200");
  line("[Times]");
  line("opt_slidescount=3");
  for (int i = 0; i < 3; ++i) line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * kSlideMs));
  for (int i = 0; i < 3; ++i) {
    line("[Slide" + std::to_string(i + 1) + "]");
    if (i < 2) line("Pers_EndAction=pause");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={AB40" + std::to_string(i + 1) + "}");
    line("    ImageName=" + kavdemo::PictureName(i));
    line("  end");
    line("end");
  }
  return t;
}

class NavPanelXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-navxvfb-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (fifo_ >= 0) close(fifo_);
    if (player_ > 0) {
      kill(player_, SIGKILL);
      waitpid(player_, nullptr, 0);
    }
    xvfb_.reset();
    fs::remove_all(dir_);
  }

  // The show packed from the demo's pictures, the skin and the project.
  std::string PackShow() {
    const std::string d = dir_.string();
    EXPECT_EQ(playertest::RunProgram(KAV_KVDEMO_PATH, {d}, {}, 60, d).Status, 0);
    std::ofstream(dir_ / "panel.kav", std::ios::binary) << ProjectText();
    std::ofstream(dir_ / "bar.ini", std::ios::binary) << SkinText();
    std::vector<std::string> parts = {"Project.kav=" + (dir_ / "panel.kav").string(),
                                      "C:\\Nav\\bar.ini=" + (dir_ / "bar.ini").string()};
    EXPECT_TRUE(playertest::WriteFlatPng((dir_ / "cell.png").string(), 10, 10, 0x808080));
    parts.push_back("C:\\Nav\\cell.png=" + (dir_ / "cell.png").string());
    for (int i = 0; i < kButtons; ++i) {
      const std::string file = (dir_ / ("b" + std::to_string(i) + ".png")).string();
      EXPECT_TRUE(playertest::WriteFlatPng(file, kButtonSide, kButtonSide, kButtonColours[i]));
      parts.push_back("C:\\Nav\\b" + std::to_string(i) + ".png=" + file);
    }
    for (int i = 0; i < 3; ++i)
      parts.push_back(kavdemo::PictureName(i) + "=" + (dir_ / ("slide" + std::to_string(i + 1) + ".jpg")).string());
    const std::string show = (dir_ / "panel.kvshow").string();
    EXPECT_TRUE(playertest::PackShow(show, parts, d));
    return show;
  }

  void StartPlayer(const std::string& show, const std::string& display) {
    const std::string pipePath = (dir_ / "input").string();
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    // Read and write ends in one: opening never waits for the player, and a write never fails
    // while the player has not opened its end yet.
    fifo_ = open(pipePath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo_, 0);
    std::vector<std::string> args = {playertest::PlayerPath(), "-exename", show};
    std::vector<std::string> env = playertest::PlayerEnvironment({{"DISPLAY", display},
                                                                  {"SDL_VIDEODRIVER", "x11"},
                                                                  {"SDL_AUDIODRIVER", "dummy"},
                                                                  {"XDG_CONFIG_HOME", dir_.string()},
                                                                  {kTestInputVariable, pipePath}});
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    playerErrors_ = (dir_ / "player.stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, playerErrors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ASSERT_EQ(posix_spawn(&player_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::string PlayerErrors() {
    std::ifstream in(playerErrors_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(write(fifo_, line.data(), line.size()), ssize_t(line.size()));
  }
  void Pointer(const char* verb, int x, int y) { Send(std::string(verb) + " " + std::to_string(x) + " " + std::to_string(y)); }

  // The player's window: the viewable top-level window of the show's size. False until there.
  bool FindWindow() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a)) continue;
      if (a.map_state == IsViewable && a.width == kWindowW && a.height == kWindowH) {
        windowX_ = a.x;
        windowY_ = a.y;
        found = true;
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The window's client pixels as 0xRRGGBB, row by row; empty when the screen cannot be read.
  std::vector<uint32_t> Screenshot() {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), windowX_, windowY_, kWindowW, kWindowH,
                              AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<uint32_t> pixels(size_t(kWindowW) * kWindowH);
    for (int y = 0; y < kWindowH; ++y)
      for (int x = 0; x < kWindowW; ++x) pixels[size_t(y) * kWindowW + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
  }

  // Screenshots until the check holds; false when it did not within the time (scaled under the
  // sanitizers).
  bool WaitFor(double seconds, const std::function<bool(const std::vector<uint32_t>&)>& check) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      const std::vector<uint32_t> shot = Screenshot();
      if (!shot.empty() && check(shot)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    return false;
  }

  // The player's status once it ended; -1 when it did not within the time or ended by a signal.
  int WaitForExit(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(player_, &status, WNOHANG) == player_) {
        player_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return -1;
  }

  fs::path dir_;
  std::unique_ptr<playertest::TXvfb> xvfb_;
  pid_t player_ = 0;
  int fifo_ = -1;
  Display* display_ = nullptr;
  int windowX_ = 0, windowY_ = 0;
  std::string playerErrors_;
};

// The colour fields of a slide at the centres of the window's quadrants (the pictures fill the
// window, halved at its middle whichever way they are fitted).
bool ShowsSlide(const std::vector<uint32_t>& shot, int slide) {
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2 == 0 ? 1 : 3) * kWindowW / 4, y = (q < 2 ? 1 : 3) * kWindowH / 4;
    if (!Near(shot[size_t(y) * kWindowW + x], kavdemo::kFields[slide][q])) return false;
  }
  return true;
}

TEST_F(NavPanelXvfbTest, TheBarShowsOnMovementHidesAtRestAndItsButtonsDriveTheShow) {
  const std::string show = PackShow();
  ASSERT_FALSE(HasFailure());
  xvfb_ = std::make_unique<playertest::TXvfb>(kScreen, (dir_ / "xvfb.stderr").string());
  const std::string name = xvfb_->Name();
  ASSERT_FALSE(name.empty()) << "Xvfb did not start";
  display_ = XOpenDisplay(name.c_str());
  ASSERT_NE(display_, nullptr);
  // The pointer waits in the corner, where the player's own first idea of it is.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 0, 0);
  XSync(display_, False);
  StartPlayer(show, name);
  ASSERT_GT(player_, 0);

  // The bar's place as the panel computes it: 10 % of the window's height, the skin's 5:1
  // proportion, at the bottom centre of the whole window.
  const int barH = int(std::nearbyint(kWindowH * kViewScale / 100.0));
  const int barW = int(std::nearbyint(double(kButtons * kButtonSide) * barH / kButtonSide));
  const TAnchorPlacement anchor = AnchorToPlacement(5, 0);
  const TRect bar = PlaceRectByAnchor(anchor.AnchorPos, anchor.AnchorOffset, TRect{0, 0, kWindowW, kWindowH}, barW, barH);
  ASSERT_EQ(bar.bottom, kWindowH);
  auto buttonCentre = [&](int i) {
    return TPoint{bar.left + (2 * i + 1) * barW / (2 * kButtons), (bar.top + bar.bottom) / 2};
  };
  auto barShown = [&](const std::vector<uint32_t>& shot) {
    for (int i = 0; i < kButtons; ++i) {
      const TPoint p = buttonCentre(i);
      if (!Near(shot[size_t(p.y) * kWindowW + p.x], kButtonColours[i])) return false;
    }
    // Just outside the bar there is the slide.
    return !Near(shot[size_t(bar.top - 3) * kWindowW + buttonCentre(0).x], kButtonColours[0]) &&
           !Near(shot[size_t(bar.top + barH / 2) * kWindowW + bar.left - 3], kButtonColours[0]);
  };
  auto barGone = [&](const std::vector<uint32_t>& shot) {
    for (int i = 0; i < kButtons; ++i) {
      const TPoint p = buttonCentre(i);
      if (Near(shot[size_t(p.y) * kWindowW + p.x], kButtonColours[i])) return false;
    }
    return true;
  };

  const auto deadline = Clock::now() + std::chrono::seconds(30 * playertest::kTimeScale);
  while (!FindWindow() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(FindWindow()) << PlayerErrors();
  ASSERT_TRUE(WaitFor(60, [](const auto& shot) { return ShowsSlide(shot, 0); })) << PlayerErrors();
  // At the start the bar is hidden.
  EXPECT_TRUE(barGone(Screenshot()));
  // Until the player hears the mouse: it holds its test input open, and its quiet time passed.
  const auto opened = Clock::now() + std::chrono::seconds(60 * playertest::kTimeScale);
  while (!playertest::HoldsOpen(player_, (dir_ / "input").string()) && Clock::now() < opened)
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(playertest::HoldsOpen(player_, (dir_ / "input").string())) << PlayerErrors();
  std::this_thread::sleep_for(std::chrono::milliseconds(playertest::kMouseQuietMs + 100));

  // Two moves away from where the pointer was fade the bar in.
  Pointer("move", 40, 40);
  Pointer("move", 60, 50);
  EXPECT_TRUE(WaitFor(60, barShown)) << "the bar at (" << bar.left << ", " << bar.top << ", " << bar.right << ", "
                                    << bar.bottom << ")";
  // The pointer rests away from the bar: it fades out after the rest time.
  EXPECT_TRUE(WaitFor(60, barGone));
  EXPECT_TRUE(ShowsSlide(Screenshot(), 0)) << "the show stands at its first barrier";

  // Forward: the show goes on to slide 2 (where it stands again).
  const TPoint forward = buttonCentre(2);
  Pointer("move", forward.x, forward.y - 60);
  Pointer("move", forward.x, forward.y);
  EXPECT_TRUE(WaitFor(60, barShown));
  Pointer("down", forward.x, forward.y);
  Pointer("up", forward.x, forward.y);
  EXPECT_TRUE(WaitFor(60, [](const auto& shot) { return ShowsSlide(shot, 1); })) << PlayerErrors();

  // Exit ends the program with status 0.
  const TPoint exit = buttonCentre(4);
  Pointer("move", exit.x, exit.y);
  Pointer("down", exit.x, exit.y);
  Pointer("up", exit.x, exit.y);
  EXPECT_EQ(WaitForExit(60), 0) << PlayerErrors();
}

}  // namespace
