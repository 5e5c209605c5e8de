// Writes the files of a demo show into a folder.
//   kvdemo --show OUTDIR               the demo show proper (Showcase.h), with OUTDIR/parts.txt
//                                      listing its parts for kvpack
//   kvdemo OUTDIR [--barrier SLIDE]    the flat show the end-to-end tests read: slide1.jpg ..
//                                      slide4.jpg (1920 x 1080 colour fields), logo.png (400 x 200,
//                                      a solid colour) and Project.kav (DemoShow.h); SLIDE 1-based:
//                                      that slide ends at a pause barrier
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DemoShow.h"
#include "Showcase.h"

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>
#include <png.h>

namespace {

// Writes one kPictureWidth x kPictureHeight picture at quality 92, each pixel coloured by
// FieldColour for this slide. It returns false only when the file cannot be opened or closed,
// because errors inside libjpeg go through its standard error manager, which ends the program
// instead of returning here.
bool WriteJpeg(const std::string& path, int slide) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = kavdemo::kPictureWidth;
  info.image_height = kavdemo::kPictureHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(kavdemo::kPictureWidth) * 3);
  while (info.next_scanline < info.image_height) {
    // Samples at the pixel's centre as a fraction of the height, so every fy lies strictly between
    // 0 and 1. For example, row 0 of 1080 gives 0.5 / 1080.
    const double fy = (info.next_scanline + 0.5) / kavdemo::kPictureHeight;
    for (int x = 0; x < kavdemo::kPictureWidth; ++x) {
      // x is sampled the same way, so the first and last columns map to (0.5 / width) and (width -
      // 0.5) / width, never to 0 or 1.
      const uint32_t c = kavdemo::FieldColour(slide, (x + 0.5) / kavdemo::kPictureWidth, fy);
      // FieldColour packs red, green and blue as 0xRRGGBB, and the shifts plus the byte casts
      // split them out. For example, 0x123456 gives 0x12, 0x34 and 0x56.
      row[x * 3] = static_cast<unsigned char>(c >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(c >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(c);
    }
    JSAMPROW rows[1] = {row.data()};
    // Each call writes the one row and advances next_scanline, which is what ends the while loop.
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

// Writes the logo as an 8-bit RGB PNG of kLogoWidth x kLogoHeight in the single colour
// kLogoColour.
bool WritePng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng jumps back to this setjmp when a later call fails. The code then frees both structs,
  // closes the file and returns false, so setjmp must come after the structs exist and before the
  // first png call that can fail.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kavdemo::kLogoWidth, kavdemo::kLogoHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(kavdemo::kLogoWidth) * 3);
  // The colour is uniform, so one row is built once and written for every line.
  for (int x = 0; x < kavdemo::kLogoWidth; ++x) {
    row[x * 3] = static_cast<png_byte>(kavdemo::kLogoColour >> 16);
    row[x * 3 + 1] = static_cast<png_byte>(kavdemo::kLogoColour >> 8);
    row[x * 3 + 2] = static_cast<png_byte>(kavdemo::kLogoColour);
  }
  for (int y = 0; y < kavdemo::kLogoHeight; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only "--show" followed by exactly one folder takes this path. The exit status is 1 when
  // WriteShow fails.
  if (argc == 3 && std::string(argv[1]) == "--show") return kavshowcase::WriteShow(argv[2]) ? 0 : 1;
  // Two forms are accepted: OUTDIR alone, or OUTDIR --barrier SLIDE. Anything else prints usage
  // and exits with 2.
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--barrier")) {
    std::fprintf(stderr, "usage: kvdemo OUTDIR [--barrier SLIDE] | kvdemo --show OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Converts SLIDE from 1-based to 0-based, so "2" becomes 1. Without the option the value is -1,
  // and so is any SLIDE that atoi reads as 0.
  const int barrier = argc == 4 ? std::atoi(argv[3]) - 1 : -1;
  // The first picture that cannot be written stops the run with status 1. Any files already
  // written are left in the folder.
  for (int i = 0; i < kavdemo::kSlideCount; ++i) {
    const std::string path = dir + "/slide" + std::to_string(i + 1) + ".jpg";
    if (!WriteJpeg(path, i)) {
      std::fprintf(stderr, "kvdemo: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  if (!WritePng(dir + "/logo.png")) {
    std::fprintf(stderr, "kvdemo: cannot write %s/logo.png\n", dir.c_str());
    return 1;
  }
  // The project is written after all the pictures. Success is judged from the stream's state after
  // the text goes out.
  std::ofstream project(dir + "/Project.kav", std::ios::binary);
  project << kavdemo::ProjectText(barrier);
  return project.good() ? 0 : 1;
}
