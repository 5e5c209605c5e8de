// A show of the flat demo's pictures with a tone for its music, packed for the player.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneWave.h"
#include "kvdemo/DemoShow.h"

namespace playertest {

// Packs `project` (a project's text without music) with a tone of `toneMs` at `peak` as its one
// music item, the demo's pictures and logo into `show`; the project and the tone are written to
// `dir` first.
inline bool PackToneShow(const std::string& show, const std::filesystem::path& dir, const std::string& project,
                         int toneMs, int16_t peak) {
  std::ofstream(dir / "tone.wav", std::ios::binary) << ToneWave(toneMs, peak);
  std::ofstream(dir / "Project.kav", std::ios::binary)
      << project << "[Music]\r\nobject TMusicTrack:T\r\n  object TMusicItem:A\r\n"
      << "    FileName=C:\\Demo\\tone.wav\r\n    Duration=" << toneMs << "\r\n  end\r\nend\r\n";
  std::vector<std::string> parts = {"Project.kav=" + (dir / "Project.kav").string(),
                                    "C:\\Demo\\tone.wav=" + (dir / "tone.wav").string(),
                                    std::string(kavdemo::LogoName()) + "=" + DemoFilesDir() + "/logo.png"};
  for (int i = 0; i < kavdemo::kSlideCount; ++i)
    parts.push_back(kavdemo::PictureName(i) + "=" + DemoFilesDir() + "/slide" + std::to_string(i + 1) + ".jpg");
  return PackShow(show, parts, dir.string());
}

}  // namespace playertest
