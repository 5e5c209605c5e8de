// The player's error box and the signals that end the player. On an X server of the test's own
// that holds the fonts SDL's box needs, the box really shows, in a process SDL forks for it.
// With the box up ("Slideshow File not Found": the show named does not exist), the player gets
// a signal: SIGTERM and SIGINT end it with a failure's status, and whatever ends it (also
// SIGKILL, which it cannot answer), no process of the player outlives it. The test adopts the
// player's orphans (a child subreaper), so a box left behind comes back to it. An X server that
// goes, or stops answering for a step's limit (the watch then takes it away), fails the test
// and ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Kav/support/PlayerOnXvfb.h"
#include "support/XErrors.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(60 * playertest::kTimeScale);
// A step waits up to kLimit; the server has as long again to answer the step's last request.
constexpr auto kStepLimit = 2 * kLimit;
constexpr const char* kCaption = "Slideshow Error";

// The processes whose parent is `parent`, zombies included.
std::set<pid_t> ChildrenOf(pid_t parent) {
  std::set<pid_t> children;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.insert(std::atoi(name.c_str()));
  }
  return children;
}

// A viewable top-level window with the error box's title.
bool BoxIsUp(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *windows = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &windows, &count)) return false;
  bool up = false;
  for (unsigned i = 0; i < count && !up; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, windows[i], &a) || a.map_state != IsViewable) continue;
    XTextProperty title{};
    if (!XGetWMName(display, windows[i], &title) || !title.value) continue;
    up = std::string(reinterpret_cast<char*>(title.value), title.nitems) == kCaption;
    XFree(title.value);
  }
  if (windows) XFree(windows);
  return up;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ErrorBoxSignalTest : public playertest::TPlayerOnXvfbTest, public testing::WithParamInterface<int> {
 protected:
  ErrorBoxSignalTest() : TPlayerOnXvfbTest("kav-error-box-") {}
  void SetUp() override {
    TPlayerOnXvfbTest::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    // Closing the connection waits for the server, which the watch takes away if it stopped.
    if (watch_) watch_->Arm(kStepLimit);
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    watch_.reset();
    // Whatever this test adopted goes with it.
    for (pid_t orphan : Adopted()) {
      kill(orphan, SIGKILL);
      waitpid(orphan, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    TPlayerOnXvfbTest::TearDown();
  }
  // This test's children other than the X server and the player.
  std::set<pid_t> Adopted() const {
    std::set<pid_t> adopted;
    for (pid_t child : ChildrenOf(getpid()))
      if (!own_.count(child) && child != player_.Pid) adopted.insert(child);
    return adopted;
  }

  // Why the screen says nothing more, when the server went.
  std::string ServerWent() const {
    return serverWent_ ? std::string(watch_ && watch_->Fired() ? "the X server stopped answering"
                                                               : "the X server went away")
                       : std::string();
  }

  std::set<pid_t> own_;  // the children the test had before the player started
  std::unique_ptr<playertest::TServerWatch> watch_;
  std::atomic<bool> serverWent_{false};
};

TEST_P(ErrorBoxSignalTest, EndsThePlayerAndTheBoxWithIt) {
  const int signal = GetParam();
  xvfb_ = std::make_unique<playertest::TXvfb>("800x600x24", (dir_ / "xvfb.err").string(),
                                              playertest::TXvfb::kBoxFontPath);
  ASSERT_FALSE(xvfb_->Name().empty()) << "Xvfb did not start";
  watch_ = std::make_unique<playertest::TServerWatch>(*xvfb_);
  watch_->Arm(kStepLimit);
  display_ = XOpenDisplay(xvfb_->Name().c_str());
  ASSERT_NE(display_, nullptr) << "the X server did not answer";
  testx::KeepOnWhenTheServerGoes(display_, &serverWent_);
  own_ = ChildrenOf(getpid());
  player_ = playertest::StartProgram(playertest::PlayerPath(), {"-exename", (dir_ / "missing.kvshow").string()},
                                     {{"DISPLAY", xvfb_->Name()}, {"SDL_AUDIODRIVER", "dummy"}}, dir_.string());
  ASSERT_GT(player_.Pid, 0);

  bool up = false;
  watch_->Arm(kStepLimit);
  for (const auto start = Clock::now(); Clock::now() - start < kLimit && !serverWent_;) {
    if ((up = BoxIsUp(display_))) break;
    if (waitpid(player_.Pid, nullptr, WNOHANG) == player_.Pid) {
      player_.Pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(serverWent_) << ServerWent() << " before the box came up";
  ASSERT_TRUE(up) << "no error box came up; the player said: " << ReadAll(player_.ErrorPath);
  const std::set<pid_t> boxProcesses = ChildrenOf(player_.Pid);
  ASSERT_FALSE(boxProcesses.empty()) << "the box is not shown by a process of the player's";

  watch_->Arm(kStepLimit);
  const auto sent = Clock::now();
  ASSERT_EQ(kill(player_.Pid, signal), 0);
  int status = 0;
  bool ended = false;
  while (!(ended = waitpid(player_.Pid, &status, WNOHANG) == player_.Pid) && Clock::now() - sent < kLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_TRUE(ended) << "the player still runs a minute after " << strsignal(signal);
  player_.Pid = -1;
  RecordProperty("seconds_to_end", std::to_string(seconds));
  if (signal != SIGKILL) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
        << "status " << status << " after " << strsignal(signal) << "; ended after " << seconds << " s";
  }

  // Orphans of the player come to this test: each must end, and its zombie is collected here.
  std::set<pid_t> left;
  watch_->Arm(kStepLimit);
  for (const auto start = Clock::now(); Clock::now() - start < kLimit;) {
    left = Adopted();
    for (auto it = left.begin(); it != left.end();)
      it = waitpid(*it, nullptr, WNOHANG) == *it ? left.erase(it) : std::next(it);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the player still run a minute after it ended";
  bool stillUp = true;
  watch_->Arm(kStepLimit);
  for (const auto start = Clock::now(); Clock::now() - start < kLimit && (stillUp = BoxIsUp(display_));)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A server that went shows no box either.
  ASSERT_FALSE(serverWent_) << ServerWent() << " before the box was seen to go";
  EXPECT_FALSE(stillUp) << "the box stays on the screen after the player ended";
}

INSTANTIATE_TEST_SUITE_P(Signals, ErrorBoxSignalTest, testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Kill");
                         });

}  // namespace
