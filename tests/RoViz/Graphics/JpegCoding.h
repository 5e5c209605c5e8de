// libjpeg's own compression of a picture whose rows a routine makes, and the start of its decode
// of a JPEG held in memory: for the tests' picture files, the benchmarks' photos and kvwatch's
// shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

struct JpegSpec {
  int32_t width = 16;
  int32_t height = 16;
  int components = 3;                // 1 grey, 3 RGB, 4 CMYK
  J_COLOR_SPACE input = JCS_RGB;     // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;  // what the file holds (JCS_YCCK for CMYK input as YCCK)
  int quality = 95;
  bool progressive = false;
  int lumaH = 2, lumaV = 2;  // a YCbCr file's luma sampling (chroma 1 x 1): 2 x 2 is 4:2:0
  int restartInterval = 0;   // MCUs between restart markers, 0 none
};

// Compresses the rows row(y, samples) writes, top first, each width x components samples in the
// input order.
inline std::string EncodeJpegRows(const JpegSpec& s, const std::function<void(uint32_t, uint8_t*)>& row) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  c.in_color_space = s.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.stored);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.stored == JCS_YCbCr) {
    c.comp_info[0].h_samp_factor = s.lumaH;
    c.comp_info[0].v_samp_factor = s.lumaV;
  }
  c.restart_interval = static_cast<unsigned int>(s.restartInterval);
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> samples(static_cast<size_t>(s.width) * static_cast<size_t>(s.components));
  while (c.next_scanline < c.image_height) {
    row(c.next_scanline, samples.data());
    JSAMPROW p = samples.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

// Makes d a decompressor of the JPEG (which must outlive it) with err as its error handler and
// reads the header; the caller sets the output and finishes and destroys d.
inline void StartJpegRead(jpeg_decompress_struct& d, jpeg_error_mgr& err, const std::string& jpeg) {
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
}
