// kvmediaseeds FOLDER [VIDEOFOLDER]: writes the seed inputs of the media libraries' fuzz targets
// (short tones encoded through libavcodec) into FOLDER/BridgeFuzz, FOLDER/OggPluginFuzz and
// FOLDER/WmaPluginFuzz. A bridge seed starts with the byte that picks its container name.
// With VIDEOFOLDER, small clips (a few frames in each container and codec the video source
// meets, one with a sound track) go to VIDEOFOLDER/VideoSourceFuzz.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/AvVideoEncode.h"

namespace {

std::vector<int16_t> Tone(int rate, int channels, double hz, double seconds) {
  std::vector<int16_t> out;
  for (int i = 0; i < static_cast<int>(rate * seconds); ++i)
    for (int c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

bool Write(const std::filesystem::path& path, uint8_t lead, bool withLead, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  std::ofstream file(path, std::ios::binary);
  if (withLead) file.put(static_cast<char>(lead));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Clips small enough for the fuzz target to decode every frame it asks for.
bool WriteVideoSeeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  struct Seed {
    const char* name;
    av_fixtures::VideoClip clip;
  };
  auto clip = [](const char* encoder, const char* muxer, int w, int h, int frames) {
    av_fixtures::VideoClip c;
    c.encoder = encoder;
    c.muxer = muxer;
    c.width = w;
    c.height = h;
    c.frames = frames;
    return c;
  };
  std::vector<Seed> seeds = {
      {"mpeg4.avi", clip("mpeg4", "avi", 32, 24, 6)},
      {"mpeg4.mp4", clip("mpeg4", "mp4", 32, 24, 6)},
      {"mpeg2.mkv", clip("mpeg2video", "matroska", 32, 24, 6)},
      {"ffv1-odd.mkv", clip("ffv1", "matroska", 17, 9, 4)},
      {"interlaced.ts", clip("mpeg2video", "mpegts", 32, 32, 6)},
      {"ntsc-rate.avi", clip("mpeg4", "avi", 32, 24, 6)},
      {"clicks.avi", clip("mpeg4", "avi", 32, 24, 3)},
  };
  seeds[4].clip.interlaced = true;
  seeds[5].clip.rateNum = 24000;
  seeds[5].clip.rateDen = 1001;
  seeds[5].clip.sarNum = 4;
  seeds[5].clip.sarDen = 3;
  seeds[6].clip.clickEvery = 2;
  bool ok = true;
  for (const Seed& seed : seeds) ok = Write(folder / seed.name, 0, false, av_fixtures::EncodeVideoClip(seed.clip)) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: kvmediaseeds FOLDER [VIDEOFOLDER]\n");
    return 1;
  }
  namespace fs = std::filesystem;
  fs::path root = argv[1];
  for (const char* target : {"BridgeFuzz", "OggPluginFuzz", "WmaPluginFuzz"}) fs::create_directories(root / target);
  auto mono = Tone(8000, 1, 440, 0.3);
  auto stereo = Tone(22050, 2, 660, 0.3);
  auto ogg = av_fixtures::EncodeStreams("libvorbis", "ogg", {stereo}, 22050, 2);
  auto wma = av_fixtures::EncodeStreams("wmav2", "asf", {mono}, 8000, 1, 32000);
  auto m4a = av_fixtures::EncodeStreams("aac", "ipod", {stereo}, 22050, 2, 64000);
  auto mkv = av_fixtures::EncodeStreams("libvorbis", "matroska", {stereo, stereo}, 22050, 2);
  bool ok = Write(root / "OggPluginFuzz" / "tone.ogg", 0, false, ogg) &&
            Write(root / "WmaPluginFuzz" / "tone.wma", 0, false, wma) &&
            // The lead byte picks "qwe.mkv" (0), "qwe.mp4" (1), "qwe.wma" (2) or "qwe.ogg" (3).
            Write(root / "BridgeFuzz" / "two-streams.mkv", 0, true, mkv) &&
            Write(root / "BridgeFuzz" / "tone.m4a", 1, true, m4a) &&
            Write(root / "BridgeFuzz" / "tone.wma", 2, true, wma) &&
            Write(root / "BridgeFuzz" / "tone.ogg", 3, true, ogg);
  if (ok && argc == 3) ok = WriteVideoSeeds(std::filesystem::path(argv[2]) / "VideoSourceFuzz");
  if (!ok) std::fprintf(stderr, "kvmediaseeds: an encoder or muxer is missing\n");
  return ok ? 0 : 1;
}
