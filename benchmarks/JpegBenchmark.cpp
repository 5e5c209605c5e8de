// Decoding a 24 MP JPEG through the loader (registry, store, level 0 as a bitmap), and by name
// through the file accessor of a packed show (record stored: lookup, record stream, cache,
// loader), against a plain libjpeg-turbo decode of the same bytes into a new buffer (each decode
// makes a new picture, so all pay for fresh memory); both should come within 10 % of the plain
// decode. Then photos at a quarter of their size: libjpeg's reduced decode against the split
// decode (oxJpegSplit.h) on one to seven threads.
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

// A 12 MP photo with fine texture in every block (about 1.7 MB, as the player's own jump tests
// make them): far more codes a block than the 24 MP photo's smooth gradients.
const std::string& TexturedJpeg() {
  static const std::string bytes = [] {
    JpegSpec spec;
    spec.width = 4000;
    spec.height = 3000;
    spec.quality = 90;
    return EncodeJpegRows(spec, [](uint32_t y, uint8_t* row) {
      for (uint32_t x = 0; x < 4000; ++x) {
        const uint32_t texture = ((x * y) >> 9 & 7) + ((x ^ (y * 3)) & 3);
        row[x * 3] = uint8_t(150 + (x / 6) % 48 + texture);
        row[x * 3 + 1] = uint8_t(45 + (y / 6) % 40 + texture);
        row[x * 3 + 2] = uint8_t(30 + ((x + y) / 6) % 32 + texture);
      }
    });
  }();
  return bytes;
}

const std::string& QuarterJpeg(int64_t which) { return which == 0 ? Jpeg() : TexturedJpeg(); }

// A photo at a quarter of its size, the level a full-screen slide of it is drawn at: libjpeg's
// own reduced decode (one thread, whatever the machine), against the split decode on 1, 2, 3 and
// 7 threads. The first argument picks the photo: 0 the 24 MP one, 1 the textured 12 MP one.
// Items are output pixels.
void PlainLibjpegQuarterDecode(benchmark::State& state) {
  const std::string& jpeg = QuarterJpeg(state.range(0));
  jpeg_decompress_struct probe{};
  jpeg_error_mgr probeErr{};
  StartJpegRead(probe, probeErr, jpeg);
  probe.scale_num = 1;
  probe.scale_denom = 4;
  jpeg_calc_output_dimensions(&probe);
  const size_t width = probe.output_width, height = probe.output_height;
  jpeg_destroy_decompress(&probe);
  std::vector<uint8_t> pixels(width * height * 3);
  for (auto _ : state) {
    kavbench::DecodeScaled(jpeg, 4, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(PlainLibjpegQuarterDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SplitQuarterDecode(benchmark::State& state) {
  const std::string& jpeg = QuarterJpeg(state.range(0));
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
    if (!decoder.Decode(rows.data(), int32_t(state.range(1)))) state.SkipWithError("the split decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(SplitQuarterDecode)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 7}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
