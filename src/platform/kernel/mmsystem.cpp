/*
 * Converts WAVEFORMATEX to and from its packed 18-byte little-endian form one field at a time, at
 * fixed offsets, so the bytes do not depend on the struct's padding or on the host's byte order.
 * Put16 and Get16 handle the low byte first, and Put32 and Get32 treat a 32-bit value as two
 * 16-bit halves, low half first.
 */
#include "platform/kernel/mmsystem.h"

namespace win {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

}  // namespace

void WaveFormatToBytes(const WAVEFORMATEX& format, uint8_t* out) {
  Put16(out, format.wFormatTag);
  Put16(out + 2, format.nChannels);
  Put32(out + 4, format.nSamplesPerSec);
  Put32(out + 8, format.nAvgBytesPerSec);
  Put16(out + 12, format.nBlockAlign);
  Put16(out + 14, format.wBitsPerSample);
  Put16(out + 16, format.cbSize);
}

// Reads all kWaveFormatBytes bytes from in, so the caller must supply the whole record.
WAVEFORMATEX WaveFormatFromBytes(const uint8_t* in) {
  WAVEFORMATEX format;
  format.wFormatTag = Get16(in);
  format.nChannels = Get16(in + 2);
  format.nSamplesPerSec = Get32(in + 4);
  format.nAvgBytesPerSec = Get32(in + 8);
  format.nBlockAlign = Get16(in + 12);
  format.wBitsPerSample = Get16(in + 14);
  format.cbSize = Get16(in + 16);
  return format;
}

}  // namespace win
