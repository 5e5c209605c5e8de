// A test tone as a WAVE file, and the samples of one the player wrote.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace playertest {

// 16-bit stereo PCM at 44.1 kHz: a 440 Hz tone of the given peak.
inline std::string ToneWave(int ms, int16_t peak) {
  const uint32_t frames = 44100u * static_cast<uint32_t>(ms) / 1000u;
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
    for (int channel = 0; channel < 2; ++channel) data.append(reinterpret_cast<const char*>(&v), 2);
  }
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100) +
         u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

// The samples of a 16-bit WAVE file's data chunk.
inline std::vector<int16_t> WaveSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t at = bytes.find("data");
  if (at == std::string::npos || at + 8 > bytes.size()) return {};
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + at + 4, 4);
  size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - at - 8));
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
  return samples;
}

// The sink frames [first, end) a player's sound device consumed before the player had written
// them (the file its KAV_SOUND_LATE_RECORD named); empty when there were none.
inline std::vector<std::pair<uint64_t, uint64_t>> LateFrames(const std::string& path) {
  std::vector<std::pair<uint64_t, uint64_t>> late;
  std::ifstream in(path);
  for (uint64_t first = 0, end = 0; in >> first >> end;) late.emplace_back(first, end);
  return late;
}

// The samples of a stereo recording without the late frames: the sound the player wrote, in
// the order it wrote it, however late the machine let it write.
inline std::vector<int16_t> InTime(const std::vector<int16_t>& samples,
                                   const std::vector<std::pair<uint64_t, uint64_t>>& late) {
  std::vector<int16_t> kept;
  kept.reserve(samples.size());
  uint64_t frame = 0;
  for (const auto& [first, end] : late) {
    const uint64_t stop = std::min<uint64_t>(first, samples.size() / 2);
    if (stop > frame) kept.insert(kept.end(), samples.begin() + 2 * frame, samples.begin() + 2 * stop);
    frame = std::max(frame, end);
  }
  if (2 * frame < samples.size()) kept.insert(kept.end(), samples.begin() + 2 * frame, samples.end());
  return kept;
}

// The show time (ms) at which the player started its first music channel, as its log (-log)
// says ("Start Channel: NAME   IntTime: MS"); 0 when the log names none. A channel whose sound
// is made ready late starts late and still stops at its show time.
inline double MusicStartMs(const std::string& log) {
  const size_t line = log.find("Start Channel: ");
  if (line == std::string::npos) return 0;
  const size_t at = log.find("IntTime: ", line);
  return at == std::string::npos ? 0 : std::strtod(log.c_str() + at + 9, nullptr);
}

}  // namespace playertest
