// Picture files for the loader tests, made here: BMP files of every layout the reader takes
// (written byte by byte, so that a test can also break them), JPEG files compressed with
// libjpeg, and libjpeg's own decode of a JPEG as the reference the loader is compared with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/JpegCoding.h"
#include "RoViz/oxStream.h"

// ---- BMP -----------------------------------------------------------------------------------------

inline void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct BmpSpec {
  int32_t width = 1;
  int32_t height = 1;  // negative: top row first
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t headerSize = 40;
  uint32_t colorsUsed = 0;
  uint16_t planes = 1;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint32_t> masks;    // red, green, blue; written at offset 54 (inside V4/V5 headers)
  std::string pixels;             // the pixel data as stored in the file
  int64_t fileSizeDelta = 0;      // added to the real file size in the header
};

// A BMP file: file header, info header (padded to headerSize, masks at its byte 40 when the
// header is large enough, else after it), palette, pixels.
inline std::string MakeBmp(const BmpSpec& s) {
  std::string info;
  PutLe(info, s.headerSize, 4);
  PutLe(info, static_cast<uint32_t>(s.width), 4);
  PutLe(info, static_cast<uint32_t>(s.height), 4);
  PutLe(info, s.planes, 2);
  PutLe(info, s.bits, 2);
  PutLe(info, s.compression, 4);
  PutLe(info, static_cast<uint32_t>(s.pixels.size()), 4);
  PutLe(info, 2835, 4);
  PutLe(info, 2835, 4);
  PutLe(info, s.colorsUsed, 4);
  PutLe(info, 0, 4);
  std::string masks;
  for (uint32_t m : s.masks) PutLe(masks, m, 4);
  if (s.headerSize >= 52) info += masks;
  if (info.size() < s.headerSize) info.resize(s.headerSize, '\0');
  if (s.headerSize < 52) info += masks;
  std::string palette;
  for (uint32_t c : s.palette) PutLe(palette, c, 4);
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  std::string file = "BM";
  PutLe(file, static_cast<uint32_t>(offset + s.pixels.size() + s.fileSizeDelta), 4);
  PutLe(file, 0, 4);
  PutLe(file, offset, 4);
  return file + info + palette + s.pixels;
}

// Rows of bytes (top row first) as BMP pixel data: padded to 32 bits, bottom row first for a
// positive height.
inline std::string BmpRows(const std::vector<std::string>& topFirst, bool bottomUp) {
  std::string out;
  for (size_t i = 0; i < topFirst.size(); ++i) {
    std::string row = topFirst[bottomUp ? topFirst.size() - 1 - i : i];
    row.resize((row.size() + 3) / 4 * 4, '\0');
    out += row;
  }
  return out;
}

inline TRef<TMemoryStream> StreamOf(const std::string& bytes, const std::string& prefix = "") {
  auto stream = MakeRef<TMemoryStream>();
  const std::string all = prefix + bytes;
  stream->WriteBuf(all.data(), static_cast<int32_t>(all.size()));
  stream->SetPosition(static_cast<int64_t>(prefix.size()));
  return stream;
}

// The bytes of a bitmap (rows top first, Width x BytesPerPixel each), through a system copy.
inline std::vector<uint8_t> PixelsOf(TBitmap* bitmap) {
  TRef<TSysBitmap> sys = CreateSysBitmap(bitmap->Width, bitmap->Height, bitmap->PixelFormat);
  sys->CopyFrom(bitmap);
  return BytesOf(sys.get());
}

// ---- JPEG ----------------------------------------------------------------------------------------

// Compresses samples (rows top first, components per pixel in the input order).
inline std::string EncodeJpeg(const JpegSpec& s, const std::vector<uint8_t>& samples) {
  const size_t stride = static_cast<size_t>(s.width) * static_cast<size_t>(s.components);
  return EncodeJpegRows(s, [&](uint32_t y, uint8_t* row) { std::memcpy(row, samples.data() + y * stride, stride); });
}

// libjpeg's own decode at 1/denom: blue, green, red per pixel (grey files: the grey value three
// times), rows top first. CMYK files are not decoded here. Block smoothing changes only a
// progressive picture whose scans are not all there.
inline std::vector<uint8_t> ReferenceDecode(const std::string& jpeg, int denom, int32_t& width, int32_t& height,
                                            bool blockSmoothing = true) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  StartJpegRead(d, err, jpeg);
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned int>(denom);
  d.do_block_smoothing = blockSmoothing ? TRUE : FALSE;
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  width = static_cast<int32_t>(d.output_width);
  height = static_cast<int32_t>(d.output_height);
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
  std::vector<uint8_t> out;
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&d, &row, 1);
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) out.push_back(grey ? line[static_cast<size_t>(x)] : line[static_cast<size_t>(x * 3 + c)]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// The largest difference between two byte vectors of the same size (256 when the sizes differ).
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}
