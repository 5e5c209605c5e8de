// The 24 MP photo-like JPEG the decoding benchmarks share (made once, in memory), and the
// reference they run beside: libjpeg-turbo decoding it whole into a new buffer, as djpeg does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RoViz/Graphics/JpegCoding.h"

namespace kavbench {

constexpr int32_t kWidth = 6000, kHeight = 4000;  // 24 MP

// A photo-like picture: smooth gradients with some texture, quality 90; baseline, or
// progressive in libjpeg's standard scan script (as cameras and editors write them).
inline std::string MakeJpeg(bool progressive) {
  JpegSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.quality = 90;
  spec.progressive = progressive;
  return EncodeJpegRows(spec, [](uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      row[x * 3] = static_cast<uint8_t>(x / 24 + ((x * y) >> 9 & 7));
      row[x * 3 + 1] = static_cast<uint8_t>(y / 16);
      row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 40 + (x & 3));
    }
  });
}

inline const std::string& Jpeg() {
  static const std::string bytes = MakeJpeg(false);
  return bytes;
}

inline const std::string& ProgressiveJpeg() {
  static const std::string bytes = MakeJpeg(true);
  return bytes;
}

// libjpeg's decode of the JPEG at 1/denom into pixels (BGR rows of its width at that scale).
inline void DecodeScaled(const std::string& jpeg, unsigned denom, uint8_t* pixels) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  StartJpegRead(d, err, jpeg);
  d.scale_num = 1;
  d.scale_denom = denom;
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// The JPEG's pixels (BGR, kWidth x kHeight), decoded into a new buffer.
inline std::unique_ptr<uint8_t[]> DecodeWhole(const std::string& jpeg) {
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kWidth) * kHeight * 3]);
  DecodeScaled(jpeg, 1, pixels.get());
  return pixels;
}

}  // namespace kavbench
