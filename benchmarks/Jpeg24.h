// The 24 MP photo-like JPEG the decoding benchmarks share (made once, in memory), and the
// reference they run beside: libjpeg-turbo decoding it whole into a new buffer, as djpeg does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// The JPEG's pixels (BGR, kWidth x kHeight), decoded into a new buffer.
inline std::unique_ptr<uint8_t[]> DecodeWhole(const std::string& jpeg) {
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kWidth) * kHeight * 3]);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.get() + size_t(d.output_scanline) * kWidth * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

}  // namespace kavbench
