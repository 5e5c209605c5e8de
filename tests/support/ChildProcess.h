// Runs one test of this test program in a process of its own: the test program is started
// again with a filter for that (disabled) test and extra environment variables. A child test
// reports through its exit code (std::_Exit) or, under the sanitizers, through their report.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

// Starts the child with its standard output thrown away and its standard error written to
// `errorPath` (thrown away when empty); answers the raw wait status, -1 when it could not run.
inline int SpawnChildTest(const std::string& test, const std::map<std::string, std::string>& variables,
                          const std::string& errorPath = {}) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  std::vector<std::string> args = {self, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    const std::string name = item.substr(0, item.find('='));
    // The child runs its one test whatever shard of the suite its parent is.
    if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_SHARD_STATUS_FILE") continue;
    if (!variables.count(name)) env.push_back(item);
  }
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!errorPath.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// The child's exit code; -1 when it could not run or ended by a signal.
inline int RunChildTest(const std::string& test, const std::map<std::string, std::string>& variables) {
  const int status = SpawnChildTest(test, variables);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
