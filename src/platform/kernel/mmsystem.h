// Wave format description shared by the sound output (dsound) and the compression manager
// (acm) of the platform layer.
//
// WAVEFORMATEX is the in-memory form; files and records that carry it use its packed 18-byte
// little-endian layout (tag, channels, rate, bytes per second, block align, bits, extra size),
// which WaveFormatToBytes and WaveFormatFromBytes convert.
#pragma once

#include <cstdint>

namespace win {

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_ADPCM = 2;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;

  bool operator==(const WAVEFORMATEX&) const = default;
};

constexpr int kWaveFormatBytes = 18;

void WaveFormatToBytes(const WAVEFORMATEX& format, uint8_t* out18);
WAVEFORMATEX WaveFormatFromBytes(const uint8_t* in18);

}  // namespace win
