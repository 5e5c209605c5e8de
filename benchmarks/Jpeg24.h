// The 24 MP photo-like JPEG the decoding benchmarks share (made once, in memory).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kavbench {

constexpr int32_t kWidth = 6000, kHeight = 4000;  // 24 MP

// A photo-like picture: smooth gradients with some texture, quality 90; baseline, or
// progressive in libjpeg's standard scan script (as cameras and editors write them).
inline std::string MakeJpeg(bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kWidth * 3);
  while (c.next_scanline < c.image_height) {
    const uint32_t y = c.next_scanline;
    for (uint32_t x = 0; x < kWidth; ++x) {
      row[x * 3] = static_cast<uint8_t>(x / 24 + ((x * y) >> 9 & 7));
      row[x * 3 + 1] = static_cast<uint8_t>(y / 16);
      row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 40 + (x & 3));
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

inline const std::string& Jpeg() {
  static const std::string bytes = MakeJpeg(false);
  return bytes;
}

inline const std::string& ProgressiveJpeg() {
  static const std::string bytes = MakeJpeg(true);
  return bytes;
}

}  // namespace kavbench
