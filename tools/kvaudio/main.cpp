// kvaudio: media info and decoding of sound files (see oxAudioTool.h for the commands).
#include <iostream>
#include <string>
#include <vector>

#include "RoViz/Music/oxAudioTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunKvAudio(args, std::cout, std::cerr);
}
