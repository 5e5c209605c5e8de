// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd), so
// tests running side by side never share or race for a server, and never the desktop of
// whoever runs them. The server's own messages go to an error file of the test's.
//
// The server's fonts are its built-in ones alone ("fixed" and "cursor"), whatever fonts the
// machine has installed: Xvfb's own font path reaches into /usr/share/fonts/X11, where a
// desktop's packages put fonts (ghostscript's Type 1 fonts, for one), and SDL's message box
// shows on a server that holds a font it asks for and waits for a click. The player draws its
// own text with FreeType; only that box uses the server's fonts, and only a test of the box
// itself wants it shown: it names a font folder (kBoxFontPath) of its own.
//
// A server that does not come up within a minute counts as not started; one that does not end
// within a minute of being asked is killed. TServerWatch takes a server away when a test runs
// past its limit, so that a request blocked on a server that stopped answering fails (see
// support/XErrors.h for a connection that outlives its server).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace playertest {

class TXvfb {
 public:
  static constexpr const char* kFontPath = "built-ins";
  // The fonts SDL's message box finds (Debian's xfonts-base).
  static constexpr const char* kBoxFontPath = "/usr/share/fonts/X11/misc";

  // Starts the server with one screen of the given geometry ("1600x1000x24"); Name() is empty
  // when it did not come up.
  TXvfb(const std::string& screen, const std::string& errorPath, const std::string& fontPath = kFontPath) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3",    "-nolisten", "tcp",
                                     "-screen", "0",        screen, "-fp",       fontPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(pipeEnds[0]);
      return;
    }
    // The server writes its display number and a line break once it accepts connections.
    std::string number;
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (char c = 0; !ended;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      pollfd ready{pipeEnds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, int(left.count())) == 0) break;
      ended = read(pipeEnds[0], &c, 1) != 1 || c == '\n';
      if (!ended) number.push_back(c);
    }
    close(pipeEnds[0]);
    if (ended && !number.empty()) name_ = ":" + number;
  }
  ~TXvfb() {
    if (pid_ <= 0) return;
    // A server stopped (SIGSTOP) takes its TERM once it runs again.
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  const std::string& Name() const { return name_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// Kills the server when the test does not arm the watch again within the time it gave last:
// every request blocked on it then fails, so a server that stopped answering cannot hold a
// test past its limits. Armed with no limit until Arm is called.
class TServerWatch {
 public:
  explicit TServerWatch(const TXvfb& server) : pid_(server.Pid()), thread_([this] { Watch(); }) {}
  ~TServerWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TServerWatch(const TServerWatch&) = delete;
  TServerWatch& operator=(const TServerWatch&) = delete;

  void Arm(std::chrono::steady_clock::duration limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deadline_ = std::chrono::steady_clock::now() + limit;
    }
    changed_.notify_all();
  }
  // Whether the watch took the server away.
  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (std::chrono::steady_clock::now() >= deadline_) {
        if (pid_ > 0) kill(pid_, SIGKILL);  // reaped by the server's owner
        fired_ = true;
        deadline_ = std::chrono::steady_clock::time_point::max();
      }
      if (deadline_ == std::chrono::steady_clock::time_point::max())
        changed_.wait(lock);
      else
        changed_.wait_until(lock, deadline_);
    }
  }

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool done_ = false, fired_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace playertest
