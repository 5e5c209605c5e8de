// Runs the real player program in a process of its own, with an environment the test chooses
// (never the desktop's: DISPLAY and WAYLAND_DISPLAY are dropped unless the test names a
// display itself), and collects its status and standard error. A player that does not end
// within the time limit is killed and reported as timed out.
//
// Under the sanitizers a spawned player may report allocations of system libraries it cannot
// see as reachable at exit: the child runs with leak detection off and the limits are scaled.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace playertest {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTimeScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kTimeScale = 4;
#else
constexpr int kTimeScale = 1;
#endif
#else
constexpr int kTimeScale = 1;
#endif

inline const char* PlayerPath() { return KAV_PLAYER_PATH; }
// The demo show tools/demo.sh plays, and the flat colour-field show (kvdemo/DemoShow.h) and its
// files, which the end-to-end tests judge pixel by pixel.
inline const char* DemoShowPath() { return KAV_DEMO_DIR "/demo.kvshow"; }
inline const char* FlatShowPath() { return KAV_DEMO_DIR "/flat.kvshow"; }
inline const char* DemoFilesDir() { return KAV_DEMO_DIR "/files"; }
// The demo show's own files (kvdemo --show) before packing.
inline const char* DemoShowFilesDir() { return KAV_DEMO_DIR "/show"; }

struct TRun {
  bool Started = false;
  bool TimedOut = false;
  int Status = -1;  // the exit status; -1 when killed or ended by a signal
  std::string Errors;
  double Seconds = 0;
};

// The current environment without the display variables, SDL's drivers and the sanitizers'
// options, then the variables given (an empty value drops the variable).
inline std::vector<std::string> PlayerEnvironment(const std::map<std::string, std::string>& variables) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    const std::string name = item.substr(0, item.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" || name == "SDL_AUDIODRIVER" ||
        name == "ASAN_OPTIONS" || variables.count(name))
      continue;
    env.push_back(item);
  }
  std::string asan = "detect_leaks=0";
  if (const char* outer = std::getenv("ASAN_OPTIONS")) asan = std::string(outer) + ":" + asan;
  env.push_back("ASAN_OPTIONS=" + asan);
  for (const auto& [name, value] : variables)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// A program started in the background: Wait collects it.
struct TStarted {
  pid_t Pid = -1;
  std::string ErrorPath;
  std::chrono::steady_clock::time_point Start;
};

// Starts the program with the arguments, standard error into the scratch folder; Pid -1 when
// it could not start.
inline TStarted StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& variables, const std::string& scratch) {
  TStarted started;
  started.ErrorPath = scratch + "/player.stderr";
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // The program's settings go to the scratch folder, never to the user's own.
  std::map<std::string, std::string> withConfig = variables;
  withConfig.emplace("XDG_CONFIG_HOME", scratch);
  std::vector<std::string> env = PlayerEnvironment(withConfig);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, started.ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  started.Start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) started.Pid = pid;
  return started;
}

// Waits for a started program until limitSeconds (scaled under sanitizers) have passed since
// its start; a program still running then is killed and reported as timed out.
inline TRun WaitProgram(const TStarted& started, double limitSeconds) {
  TRun run;
  if (started.Pid <= 0) return run;
  run.Started = true;
  const auto limit = std::chrono::duration<double>(limitSeconds * kTimeScale);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(started.Pid, &status, WNOHANG);
    if (done == started.Pid) break;
    if (std::chrono::steady_clock::now() - started.Start > limit) {
      run.TimedOut = true;
      kill(started.Pid, SIGKILL);
      waitpid(started.Pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.Start).count();
  if (!run.TimedOut && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  std::ifstream in(started.ErrorPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.Errors = text.str();
  return run;
}

// Starts the program with the arguments; waits up to limitSeconds (scaled under sanitizers).
inline TRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables, double limitSeconds,
                       const std::string& scratch) {
  return WaitProgram(StartProgram(program, arguments, variables, scratch), limitSeconds);
}

inline TRun RunPlayer(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables,
                      double limitSeconds, const std::string& scratch) {
  return RunProgram(PlayerPath(), arguments, variables, limitSeconds, scratch);
}

// Packs a show with kvpack (arguments after "pack OUT"); true when it worked.
inline bool PackShow(const std::string& out, const std::vector<std::string>& parts, const std::string& scratch) {
  std::vector<std::string> args = {"pack", out};
  args.insert(args.end(), parts.begin(), parts.end());
  const TRun run = RunProgram(KAV_KVPACK_PATH, args, {}, 60, scratch);
  return run.Status == 0;
}

// The offscreen driver, as the tests use it.
inline std::map<std::string, std::string> Offscreen() {
  return {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};
}

// True when the process holds the file open: one of its descriptors names the path.
inline bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const std::filesystem::directory_entry& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (std::filesystem::read_symlink(fd.path(), error) == std::filesystem::path(path)) return true;
  return false;
}

// The player does not hear the mouse for this long after its main form was made; it opens its
// test input (KAV_TEST_INPUT) after the form. So once it holds the pipe open, this long on the
// test's clock is at least as long on the player's, and the mouse is heard after it.
constexpr int kMouseQuietMs = 1000;

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace playertest
