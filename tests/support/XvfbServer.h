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
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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
    char c = 0;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipeEnds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~TXvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

}  // namespace playertest
