// Decoding a 24 MP PNG by name through the file accessor of a packed show (record stored:
// lookup, record stream, the PNG decoder library, level 0 as a bitmap), against a plain libpng
// decode of the same bytes into a new buffer (each decode makes a new picture, so both pay for
// fresh memory); the accessor should come within 10 % of the plain decode.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "PackedPictureShow.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;  // 24 MP

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A photo-like picture: smooth gradients with some texture, 24-bit RGB, default compression.
const std::string& Png() {
  static const std::string bytes = [] {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &AppendBytes, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        row[x * 3] = static_cast<uint8_t>(x / 24 + ((x * y) >> 9 & 7));
        row[x * 3 + 1] = static_cast<uint8_t>(y / 16);
        row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 40 + (x & 3));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

struct MemoryReader {
  const std::string* bytes;
  size_t at;
};

void ReadBytes(png_structp png, png_bytep out, size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > r->bytes->size() - r->at) png_error(png, "short");
  std::memcpy(out, r->bytes->data() + r->at, length);
  r->at += length;
}

void PlainLibpngDecode(benchmark::State& state) {
  const std::string& file = Png();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kWidth) * kHeight * 3]);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    png_set_read_fn(png, &reader, &ReadBytes);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    std::vector<png_bytep> rows(kHeight);
    for (int32_t y = 0; y < kHeight; ++y) rows[size_t(y)] = pixels.get() + size_t(y) * kWidth * 3;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(PlainLibpngDecode)->Unit(benchmark::kMillisecond);

// The PNG as the stored record "C:\Show\photo.png" of a packed show opened as the player
// does; each iteration opens it by name and drops it, so the cache never answers.
void AccessorPngDecode(benchmark::State& state) {
  InitFileUtils();
  InitSysImage();
  InitImageLib();
  InitFileAccessor();
  {
    TPackedPictureShow packed(u"C:\\Show\\photo.png", Png());
    TKavShowLocator* show = packed.Show();
    if (!show) {
      state.SkipWithError("the packed show did not open");
    } else {
      for (auto _ : state) {
        TRef<TImage> image = show->Accessor->OpenImage(u"C:\\Show\\photo.png");
        TBitmap* level = image->GetBitmap();
        if (level->Width != kWidth) state.SkipWithError("the PNG did not decode");
        benchmark::DoNotOptimize(level);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  DoneFileAccessor();
  DoneImageLib();
  DoneSysImage();
}
BENCHMARK(AccessorPngDecode)->Unit(benchmark::kMillisecond);

}  // namespace
