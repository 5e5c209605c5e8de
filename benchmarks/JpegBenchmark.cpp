// Decoding a 24 MP JPEG through the loader (registry, store, level 0 as a bitmap), and by name
// through the file accessor of a packed show (record stored: lookup, record stream, cache,
// loader), against a plain libjpeg-turbo decode of the same bytes into a new buffer (each decode
// makes a new picture, so all pay for fresh memory); both should come within 10 % of the plain
// decode. Then the photo at a quarter of its size: libjpeg's reduced decode against the split
// decode (oxJpegSplit.h) in one to seven parts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "Jpeg24.h"
#include "PackedPictureShow.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxUTF8.h"
#include "RoViz/Graphics/oxJpegSplit.h"
#include "RoViz/Graphics/winJpegLoader.h"

namespace {

using kavbench::Jpeg;
using kavbench::kHeight;
using kavbench::kWidth;

void PlainLibjpegDecode(benchmark::State& state) {
  const std::string& jpeg = Jpeg();
  for (auto _ : state) benchmark::DoNotOptimize(kavbench::DecodeWhole(jpeg).get());
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(PlainLibjpegDecode)->Unit(benchmark::kMillisecond);

void LoaderDecode(benchmark::State& state) {
  InitSysImage();
  InitJpegLoader();
  const std::string& jpeg = Jpeg();
  auto file = MakeRef<TMemoryStream>();
  file->WriteBuf(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  for (auto _ : state) {
    file->SetPosition(0);
    TRef<TImage> image = LoadImage(file.get(), u"C:\\photo.jpg", false);
    benchmark::DoNotOptimize(image->GetBitmap());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  DoneJpegLoader();
  DoneSysImage();
}
BENCHMARK(LoaderDecode)->Unit(benchmark::kMillisecond);

// The JPEG as the stored record "C:\Show\photo.jpg" of a packed show opened as the player
// does; each iteration opens it by name and drops it, so the cache never answers.
void AccessorDecode(benchmark::State& state) {
  InitFileUtils();
  InitSysImage();
  InitJpegLoader();
  InitFileAccessor();
  {
    TPackedPictureShow packed(u"C:\\Show\\photo.jpg", Jpeg());
    TKavShowLocator* show = packed.Show();
    if (!show) {
      state.SkipWithError("the packed show did not open");
    } else {
      for (auto _ : state) {
        TRef<TImage> image = show->Accessor->OpenImage(u"C:\\Show\\photo.jpg");
        benchmark::DoNotOptimize(image->GetBitmap());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  DoneFileAccessor();
  DoneJpegLoader();
  DoneSysImage();
}
BENCHMARK(AccessorDecode)->Unit(benchmark::kMillisecond);

// The photo at a quarter of its size, the level a full-screen slide of it is drawn at: libjpeg's
// own reduced decode (one thread, whatever the machine), against the split decode in 2, 3 and 7
// parts. Items are output pixels.
void PlainLibjpegQuarterDecode(benchmark::State& state) {
  const std::string& jpeg = Jpeg();
  const size_t width = kWidth / 4, height = kHeight / 4;
  std::vector<uint8_t> pixels(width * height * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    StartJpegRead(d, err, jpeg);
    d.scale_num = 1;
    d.scale_denom = 4;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.data() + size_t(d.output_scanline) * width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(PlainLibjpegQuarterDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void SplitQuarterDecode(benchmark::State& state) {
  const std::string& jpeg = Jpeg();
  const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
  TJpegSplitDecoder probe;
  if (!probe.Open(bytes, jpeg.size(), 2)) {
    state.SkipWithError("the split decode declined the photo");
    return;
  }
  const size_t width = size_t(probe.OutputWidth()), height = size_t(probe.OutputHeight());
  std::vector<uint8_t> pixels(width * height * 3);
  std::vector<uint8_t*> rows(height);
  for (size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * width * 3;
  for (auto _ : state) {
    TJpegSplitDecoder decoder;
    decoder.Open(bytes, jpeg.size(), 2);
    if (!decoder.Decode(rows.data(), int32_t(state.range(0)))) state.SkipWithError("the split decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(SplitQuarterDecode)->Arg(1)->Arg(2)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
