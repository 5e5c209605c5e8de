// PNG files for the loader tests, written with libpng, and libpng's own decode of them (its
// high-level reader, expanded to 8-bit blue, green, red and alpha when present) as the
// reference the loader is compared with.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct PngSpec {
  int32_t width = 8;
  int32_t height = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;   // palette pictures
  std::vector<uint8_t> transparency;  // tRNS: alpha per palette entry
  bool greyTransparent = false;     // tRNS of grey value 0 for grey pictures
};

// Samples of a pattern that differs in every row, column and channel.
inline uint16_t PngSample(const PngSpec& s, int32_t x, int32_t y, int channel) {
  // Example: x 1, y 2, channel 0 gives v = 37 + 202 + 0 + 14 = 253. That is kept as 253 at depth
  // 8, becomes 253 & 15 = 13 at depth 4, and 253 x 263 & 0xFFFF = 1003 at depth 16.
  const uint32_t v = static_cast<uint32_t>(x * 37 + y * 101 + channel * 59 + x * y * 7);
  // Palette pictures get an index below the palette size instead of a sample value.
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) return static_cast<uint16_t>(v % s.palette.size());
  return static_cast<uint16_t>(s.depth == 16 ? (v * 263) & 0xFFFF : v & ((1u << s.depth) - 1));
}

// libpng write callback: it appends to the std::string set as the io pointer; no flush callback is
// given.
inline void PngWriteToString(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

inline std::string EncodePng(const PngSpec& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, &PngWriteToString, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  if (s.greyTransparent) {
    png_color_16 grey{};
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_write_info(png, info);
  // Read after png_write_info, so both reflect the colour type and depth just set, including
  // sub-byte depths.
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // Rows start zeroed because samples narrower than 8 bits are ORed in.
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(s.height), std::vector<uint8_t>(rowBytes));
  for (int32_t y = 0; y < s.height; ++y) {
    std::vector<uint8_t>& row = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint16_t v = PngSample(s, x, y, c);
        const size_t sample = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
        if (s.depth == 16) {
          // 16-bit samples are stored high byte first, as PNG requires.
          row[sample * 2] = static_cast<uint8_t>(v >> 8);
          row[sample * 2 + 1] = static_cast<uint8_t>(v);
        } else if (s.depth == 8) {
          row[sample] = static_cast<uint8_t>(v);
        } else {
          const size_t bit = sample * static_cast<size_t>(s.depth);
          // Narrow samples are packed from the high bits down. For example, depth 2, sample 5: bit
          // 10 lands in byte 1 with shift 8 - 2 - 2 = 4.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
        }
      }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  // When the picture is interlaced, png_write_image makes the Adam7 passes itself, so whole rows
  // are handed over.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct PngReadState {
  const std::string* bytes;
  size_t at;
};

inline void PngReadFromString(png_structp png, png_bytep out, size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  // Asking for more than is left is a libpng error. Comparing against size minus at cannot
  // overflow, because at never passes the size.
  if (length > state->bytes->size() - state->at) png_error(png, "short");
  state->bytes->copy(reinterpret_cast<char*>(out), length, state->at);
  state->at += length;
}

// libpng's decode: rows of blue, green, red (and alpha), channels set to 3 or 4.
inline std::vector<uint8_t> ReferencePngDecode(const std::string& bytes, int& channels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngReadState state{&bytes, 0};
  png_set_read_fn(png, &state, &PngReadFromString);
  // EXPAND turns palette, low-bit grey and tRNS into 8-bit samples with alpha, SCALE_16 brings 16
  // bits down to 8, grey becomes RGB, and BGR swaps the order. As a result, channels ends as 3 or
  // 4.
  png_read_png(png, info,
               PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_SCALE_16 | PNG_TRANSFORM_BGR | PNG_TRANSFORM_GRAY_TO_RGB, nullptr);
  channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  std::vector<uint8_t> out;
  // Rows are appended whole, rowBytes each, with no padding between them.
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) out.insert(out.end(), rows[y], rows[y] + rowBytes);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

inline std::vector<png_color> GreyPalette(int count) {
  std::vector<png_color> palette;
  for (int i = 0; i < count; ++i)
    palette.push_back(png_color{static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)});
  return palette;
}
