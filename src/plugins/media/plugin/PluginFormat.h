// Helpers the sound decoder plug-ins share.
#pragma once

#include <cstdint>

namespace kavmedia {

// The 18-byte WAVEFORMATEX of 16-bit PCM (little-endian).
inline void PutPcmFormat(uint8_t* out, uint32_t rate, uint16_t channels) {
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  uint16_t align = static_cast<uint16_t>(channels * 2);
  put(0, 1, 2);
  put(2, channels, 2);
  put(4, rate, 4);
  put(8, rate * align, 4);
  put(12, align, 2);
  put(14, 16, 2);
  put(16, 0, 2);
}

// Microseconds (INT64_MIN unknown) to milliseconds, rounded and kept to 32 bits.
inline uint32_t DurationMs(int64_t us) {
  if (us <= 0) return 0;
  int64_t ms = (us + 500) / 1000;
  return ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

}  // namespace kavmedia
