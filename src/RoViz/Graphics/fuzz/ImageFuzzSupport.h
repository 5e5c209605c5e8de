// Shared set-up of the picture fuzz targets: a quiet debug sink, a low bitmap byte limit, the
// image units started once; and the input behind two bytes of padding, so a loader that
// declines must leave the stream at position 2, not at 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/kernel.h"

namespace imagefuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline void StartOnce(int64_t maxBitmapBytes) {
  static const bool ready = [maxBitmapBytes] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(maxBitmapBytes);
    InitSysImage();
    return true;
  }();
  (void)ready;
}

inline TRef<TMemoryStream> PaddedStream(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf("ab", 2);
  stream->WriteBuf(data, static_cast<int32_t>(size));
  stream->SetPosition(2);
  return stream;
}

}  // namespace imagefuzz
