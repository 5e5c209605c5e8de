// The stream-routine table over a block of memory, for the fuzz targets of the media libraries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugins/media/KavMedia.h"

// The plug-in's entries, linked in.
extern "C" {
int32_t GetMediaInfo(intptr_t, const KavStreamRoutines*, uint32_t*, uint32_t*, uint8_t*);
intptr_t CreateDecoder(intptr_t, const KavStreamRoutines*, KavWriteCallback, void*, intptr_t);
void DestroyDecoder(intptr_t);
void Decode(intptr_t);
void SetPosition(intptr_t, uint32_t*);
}

namespace media_fuzz {

// Both targets skip inputs over 1 MiB.
constexpr size_t kMaxInput = 1u << 20;
// 16 << 20 is 16 MiB.
constexpr int64_t kMaxOutput = 16 << 20;  // bytes of sound decoded per input

// position may lie past size after Seek64; reads there then answer 0 bytes.
struct Memory {
  const uint8_t* data;
  int64_t size;
  int64_t position = 0;
};

// A stream handle is the address of a Memory cast to intptr_t. It is valid only while that Memory
// lives, which is on the caller's stack.
inline Memory& Of(intptr_t stream) { return *reinterpret_cast<Memory*>(stream); }

// Copies min(size - position, count) bytes, and never fewer than 0. With size 10, position 7 and
// count 5 it copies 3 and leaves position at 10. A negative count answers -1 and moves nothing.
inline int64_t Read64(intptr_t stream, void* buffer, int64_t count) {
  Memory& m = Of(stream);
  if (count < 0) return -1;
  int64_t n = std::clamp<int64_t>(m.size - m.position, 0, count);
  if (n > 0) std::memcpy(buffer, m.data + m.position, static_cast<size_t>(n));
  m.position += n;
  return n;
}
inline int64_t Tell64(intptr_t stream) { return Of(stream).position; }
inline int64_t Seek64(intptr_t stream, int64_t offset, int32_t origin) {
  Memory& m = Of(stream);
  // Origin 0 counts from the start, 1 from the current position, and 2 back from the end (size -
  // offset). Any other origin gives -1. A negative target is refused with position unchanged; a
  // target past the end is kept.
  int64_t to = origin == 0 ? offset : origin == 1 ? m.position + offset : origin == 2 ? m.size - offset : -1;
  if (to < 0) return -1;
  m.position = to;
  return to;
}
inline int64_t Size64(intptr_t stream) { return Of(stream).size; }
// The 32-bit forms call the 64-bit ones and cut the result to int32_t.
inline int32_t Read32(intptr_t s, void* b, int32_t c) { return static_cast<int32_t>(Read64(s, b, c)); }
inline int32_t Tell32(intptr_t s) { return static_cast<int32_t>(Tell64(s)); }
inline int32_t Seek32(intptr_t s, int32_t o, int32_t origin) { return static_cast<int32_t>(Seek64(s, o, origin)); }
inline int32_t Size32(intptr_t s) { return static_cast<int32_t>(Size64(s)); }

// The four 32-bit routines come first, then the four 64-bit ones.
inline const KavStreamRoutines kRoutines = {&Read32, &Tell32, &Seek32, &Size32, &Read64, &Tell64, &Seek64, &Size64};

// Decodes with a plug-in's five entries: media info, decoder, all sound, a seek, more sound.
inline void RunPlugin(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return;
  Memory memory{data, static_cast<int64_t>(size)};
  intptr_t stream = reinterpret_cast<intptr_t>(&memory);
  uint32_t duration = 0, start = 0;
  uint8_t format[18];
  // format gets the 18 bytes a plug-in's PutPcmFormat writes. A refused input ends the run here.
  if (!GetMediaInfo(stream, &kRoutines, &duration, &start, format)) return;
  int64_t total = 0;
  // Adds each written count to the int64_t behind context, so total counts decoded bytes. A
  // negative count traps.
  auto write = [](void* context, const void*, int32_t count) {
    if (count < 0) __builtin_trap();
    *static_cast<int64_t*>(context) += count;
  };
  intptr_t decoder = CreateDecoder(stream, &kRoutines, write, &total, 0);
  if (!decoder) return;
  // before starts at -1 so the first Decode always runs. The loop ends once total reaches
  // kMaxOutput or a Decode adds no bytes.
  for (int64_t before = -1; total < kMaxOutput && total != before;) {
    before = total;
    Decode(decoder);
  }
  // Seeks to half the reported duration; a duration of 0 seeks to 0.
  uint32_t at = duration / 2;
  SetPosition(decoder, &at);
  // Sixteen more Decode calls follow, whether or not they write.
  for (int i = 0; i < 16; ++i) Decode(decoder);
  DestroyDecoder(decoder);
}

}  // namespace media_fuzz
