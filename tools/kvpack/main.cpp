// kvpack: builds and inspects show containers (see oxKavPackTool.h for the commands).
#include <iostream>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPackTool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  InitKvPack();
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunKvPack(args, std::cout, std::cerr);
}
