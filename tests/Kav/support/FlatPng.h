// PNG files for the player tests: flat pictures for their shows, screenshots kept on a failure.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace playertest {

// A w x h RGB PNG file whose rows fill(y, row) writes (3 bytes a pixel), at zlib's level.
inline bool WriteRgbPng(const std::string& path, int w, int h, const std::function<void(int, png_byte*)>& fill,
                        int level = Z_DEFAULT_COMPRESSION) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    fill(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// A flat w x h RGB PNG file of the colour (0xRRGGBB).
inline bool WriteFlatPng(const std::string& path, int w, int h, uint32_t colour) {
  return WriteRgbPng(path, w, h, [w, colour](int, png_byte* row) {
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = png_byte(colour >> 16);
      row[size_t(x) * 3 + 1] = png_byte(colour >> 8);
      row[size_t(x) * 3 + 2] = png_byte(colour);
    }
  });
}

}  // namespace playertest
