// kvpack: builds and inspects show containers (see oxKavPackTool.h for the commands).
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPackTool.h"

namespace {

// A show packed behind a program ("pack OUT --prefix kavviewer ...") is a program itself: the
// file gets the prefix's execute permissions, so that it runs where it is handed on.
void KeepPrefixExecutable(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "pack") return;
  for (size_t i = 2; i + 1 < args.size(); ++i) {
    if (args[i] != "--prefix") continue;
    struct stat prefix, out;
    if (stat(args[i + 1].c_str(), &prefix) != 0 || stat(args[1].c_str(), &out) != 0) return;
    const mode_t execute = prefix.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    if (execute && chmod(args[1].c_str(), (out.st_mode & 07777) | execute) != 0)
      std::cerr << "kvpack: " << args[1] << " could not be made executable\n";
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  InitKvPack();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = RunKvPack(args, std::cout, std::cerr);
  if (status == 0) KeepPrefixExecutable(args);
  return status;
}
