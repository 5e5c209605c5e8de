// What every sound fuzz target does with its input: the media info of the bytes as a file of
// the given name, then the converter's whole output (up to kMaxOutput bytes), a seek to the
// middle and a little more output. Nothing may crash, hang or allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/winWavConverters.h"

namespace music_fuzz {

constexpr uint32_t kMaxOutput = 8u << 20;

inline void DecodeAll(const uint8_t* data, size_t size, const std::u16string& name) {
  if (size > (4u << 20)) return;
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
  if (size > 0) stream->WriteBuf(data, static_cast<int32_t>(size));
  TMediaInfo info;
  if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), name, info)) return;
  TRef<TWavConverter> converter = ConverterFactory(name, info);
  if (!converter) return;
  converter->Stream = stream.get();
  if (!converter->Open(info)) return;
  TLocalBuffer& out = converter->OutputBuffer();
  uint32_t total = 0;
  while (total < kMaxOutput && converter->ReadData(4096)) {
    total += out.Used();
    out.Consume(out.Used());
  }
  converter->SetPosition(info.Duration() / 2.0);
  converter->ReadData(4096);
  if (out.Used() < 4096) __builtin_trap();  // ReadData always delivers what was asked
}

}  // namespace music_fuzz
