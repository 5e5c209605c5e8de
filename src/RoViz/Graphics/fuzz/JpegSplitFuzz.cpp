// The split JPEG decode: any bytes are read for a decode at a half, a quarter and an eighth of
// their size, and each the decoder takes is decoded on three threads in parts of 64 bytes of
// codes, so that even a small input is cut and its parts have to meet. Checks: nothing crashes,
// hangs, or reads or writes outside what it holds (the sanitizers), and no decode raises. Seeds:
// small grainy pictures in 4:2:0 and 4:2:2 from the tests' encoder (JpegCoding.h), and the
// loader target's baseline file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "RoViz/Graphics/oxJpegSplit.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t scale = 1; scale <= 3; ++scale) {
    auto decoder = std::make_unique<TJpegSplitDecoder>();
    if (!decoder->Open(data, size, scale)) continue;
    // The loader makes no level past the bitmap byte limit; a few megapixels here.
    const size_t width = size_t(decoder->OutputWidth()), height = size_t(decoder->OutputHeight());
    if (width * height > (size_t(1) << 22)) continue;
    std::vector<uint8_t> pixels(width * height * 3);
    std::vector<uint8_t*> rows(height);
    for (size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * width * 3;
    try {
      decoder->Decode(rows.data(), 3, 64);
    } catch (...) {
      imagefuzz::Check(false);
    }
  }
  return 0;
}
