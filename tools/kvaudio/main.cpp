// kvaudio: media info and decoding of sound files (see oxAudioTool.h for the commands), and
// mixing a show's music (oxKavMusicMix.h).
#include <iostream>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavMusicMix.h"
#include "RoViz/Music/oxAudioTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "mix") return RunMusicMix(args, std::cout, std::cerr);
  return RunKvAudio(args, std::cout, std::cerr);
}
