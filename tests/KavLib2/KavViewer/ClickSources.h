// Click sources in every encoding the music plays (MP3, MS-ADPCM, PCM at several rates and
// channel counts), and where a click lands in a 16-bit PCM WAV file: shared by the composite
// and the mix tests, which check that an item started part-way in sounds where
// `kvaudio decode --at` puts the same sound.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/oxAudioTool.h"

namespace click_sources {

using audio_fixtures::Bytes;

struct Source {
  const char* name;
  const char* encoder;  // "" for PCM
  const char* muxer;
  const char* extension;
  uint32_t rate;
  int channels;
  int64_t bitRate;
};

inline const Source kSources[] = {
    {"MP3 44.1 kHz mono", "libmp3lame", "mp3", "mp3", 44100, 1, 64000},
    {"MP3 22.05 kHz mono", "libmp3lame", "mp3", "mp3", 22050, 1, 64000},
    {"MP3 48 kHz stereo", "libmp3lame", "mp3", "mp3", 48000, 2, 128000},
    {"MP3 44.1 kHz stereo", "libmp3lame", "mp3", "mp3", 44100, 2, 128000},
    {"MS-ADPCM 22.05 kHz mono", "adpcm_ms", "wav", "wav", 22050, 1, 0},
    {"MS-ADPCM 44.1 kHz mono", "adpcm_ms", "wav", "wav", 44100, 1, 0},
    {"PCM 22.05 kHz mono", "", "wav", "wav", 22050, 1, 0},
};

// The click times (ms) of every source: one early, one after the seeks of the tests.
inline const std::vector<int> kClicks = {500, 2500};
constexpr double kSeconds = 3.0;

// The file's bytes: silence with 2 ms full-scale clicks at kClicks; empty when the encoder is
// missing.
inline Bytes Encode(const Source& s) {
  std::vector<int16_t> samples(static_cast<size_t>(s.rate * kSeconds) * s.channels, 0);
  for (int ms : kClicks)
    for (uint32_t k = 0; k < s.rate / 500; ++k)
      for (int c = 0; c < s.channels; ++c) samples[(static_cast<size_t>(ms) * s.rate / 1000 + k) * s.channels + c] = 20000;
  if (!*s.encoder)
    return audio_fixtures::Wave(audio_fixtures::Format(win::WAVE_FORMAT_PCM, s.channels, s.rate, 16),
                                audio_fixtures::ToBytes(samples));
  if (!av_fixtures::HasEncoder(s.encoder)) return {};
  return av_fixtures::EncodeFile(s.encoder, s.muxer, samples, static_cast<int>(s.rate), s.channels, s.bitRate);
}

inline void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Onsets (ms) of the clicks in 16-bit PCM: the first sample above 5000 of each group.
inline std::vector<double> Onsets(const uint8_t* data, size_t bytes, uint32_t rate, int channels) {
  std::vector<double> out;
  size_t last = 0;
  const size_t frameBytes = 2 * static_cast<size_t>(channels);
  for (size_t frame = 0; (frame + 1) * frameBytes <= bytes; ++frame) {
    int16_t v;
    std::memcpy(&v, data + frame * frameBytes, 2);
    if (std::abs(v) > 5000) {
      if (out.empty() || frame - last > rate / 100) out.push_back(frame * 1000.0 / rate);
      last = frame;
    }
  }
  return out;
}

// Onsets in a 16-bit PCM WAV file with a 44-byte header.
inline std::vector<double> WavOnsets(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  if (d.size() < 44) return {};
  uint16_t channels;
  uint32_t rate;
  std::memcpy(&channels, d.data() + 22, 2);
  std::memcpy(&rate, d.data() + 24, 4);
  return Onsets(d.data() + 44, d.size() - 44, rate, channels);
}

// Where `kvaudio decode FILE OUT --at MS` puts the clicks (empty when it fails).
inline std::vector<double> DecodedOnsets(const std::filesystem::path& file, double at) {
  std::ostringstream out, err;
  const auto wav = file.string() + ".decoded.wav";
  std::ostringstream ms;
  ms << at;
  if (RunKvAudio({"decode", file.string(), wav, "--at", ms.str()}, out, err) != 0) return {};
  auto onsets = WavOnsets(wav);
  std::filesystem::remove(wav);
  return onsets;
}

}  // namespace click_sources
