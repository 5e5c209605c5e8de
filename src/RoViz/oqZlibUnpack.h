// TInflator: one-shot raw-deflate decompression from a source stream to a destination stream
// through zlib's inflateBack, with a 32 KB window. Corrupt or truncated input and a destination
// that takes fewer bytes than it is given raise EZDecompressionError.
#pragma once

#include <zlib.h>

#include <vector>

#include "RoViz/oqZLib.h"

class TInflator : public TRefObject {
 public:
  static constexpr int32_t kBufferSize = 32768;

  // Inflates from the source's current position until the deflate data ends.
  void Inflate(TStream* source, TStream* dest);

  TStream* Source = nullptr;
  TStream* Dest = nullptr;
  TZProgress OnProgress;
  z_stream ZRec{};
  std::vector<uint8_t> InBuf;
  std::vector<uint8_t> Window;
};
