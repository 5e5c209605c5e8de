// Sound fixtures made by the tests: tones, WAVE files built chunk by chunk, media info for a
// PCM source, and memory streams over bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Music/MusicTypes.h"
#include "RoViz/oxStream.h"

namespace audio_fixtures {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
inline void PutText(Bytes& out, const char* text) {
  for (const char* p = text; *p; ++p) out.push_back(static_cast<uint8_t>(*p));
}

inline win::WAVEFORMATEX Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  win::WAVEFORMATEX f;
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// 16-bit interleaved samples of a sine on every channel.
inline std::vector<int16_t> Tone(uint32_t rate, int channels, double hz, double seconds, double amplitude = 12000) {
  auto frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

inline Bytes ToBytes(const std::vector<int16_t>& samples) {
  Bytes out(samples.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

struct Chunk {
  std::string id;
  Bytes payload;
  // A size field that differs from the payload (lying headers); -1 for the true size.
  int64_t declaredSize = -1;
};

inline Bytes FmtPayload(const win::WAVEFORMATEX& f, const Bytes& extra = {}) {
  Bytes p;
  Put16(p, f.wFormatTag);
  Put16(p, f.nChannels);
  Put32(p, f.nSamplesPerSec);
  Put32(p, f.nAvgBytesPerSec);
  Put16(p, f.nBlockAlign);
  Put16(p, f.wBitsPerSample);
  if (f.wFormatTag != win::WAVE_FORMAT_PCM || !extra.empty()) {
    Put16(p, static_cast<uint16_t>(extra.size()));
    p.insert(p.end(), extra.begin(), extra.end());
  }
  return p;
}

// "RIFF" size "WAVE" and the chunks, each padded to an even size.
inline Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes body;
  PutText(body, "WAVE");
  for (const auto& c : chunks) {
    PutText(body, c.id.c_str());
    Put32(body, static_cast<uint32_t>(c.declaredSize >= 0 ? c.declaredSize : c.payload.size()));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (c.payload.size() % 2) body.push_back(0);
  }
  Bytes out;
  PutText(out, "RIFF");
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Wave(const win::WAVEFORMATEX& f, const Bytes& data) {
  return Riff({{"fmt ", FmtPayload(f)}, {"data", data}});
}

inline TRef<TMemoryStream> MemoryStream(const Bytes& bytes) {
  auto stream = MakeRef<TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Media info of raw PCM starting at dataStart.
inline TMediaInfo PcmInfo(const win::WAVEFORMATEX& f, uint32_t dataStart, uint32_t dataSize) {
  TMediaInfo info;
  info.SetSourceType(f.wFormatTag == win::WAVE_FORMAT_IEEE_FLOAT ? stFloat : stPcm);
  info.SetFormat(f);
  info.SetDataStart(dataStart);
  info.SetDataSize(dataSize);
  return info;
}

}  // namespace audio_fixtures

namespace audio_fixtures {

// One MPEG audio frame of zeros behind its header. version 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5;
// layer 1 III, 2 II, 3 I; mode 3 mono.
inline Bytes MpegFrame(int version, int layer, int bitRateIndex, int rateIndex, int padding, int mode = 0,
                       uint32_t length = 0) {
  Bytes out(std::max<uint32_t>(length, 4), 0);
  out[0] = 0xFF;
  out[1] = static_cast<uint8_t>(0xE0 | (version << 3) | (layer << 1) | 1);
  out[2] = static_cast<uint8_t>((bitRateIndex << 4) | (rateIndex << 2) | (padding << 1));
  out[3] = static_cast<uint8_t>(mode << 6);
  return out;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Id3v2(uint32_t payload) {
  Bytes out = {'I', 'D', '3', 4, 0, 0};
  out.push_back(static_cast<uint8_t>((payload >> 21) & 0x7F));
  out.push_back(static_cast<uint8_t>((payload >> 14) & 0x7F));
  out.push_back(static_cast<uint8_t>((payload >> 7) & 0x7F));
  out.push_back(static_cast<uint8_t>(payload & 0x7F));
  out.resize(10 + payload, 0);
  return out;
}

inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace audio_fixtures
