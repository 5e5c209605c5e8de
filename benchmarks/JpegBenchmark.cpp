// Decoding a 24 MP JPEG through the loader (registry, store, level 0 as a bitmap), and by name
// through the file accessor of a packed show (record stored: lookup, record stream, cache,
// loader), against a plain libjpeg-turbo decode of the same bytes into a new buffer (each decode
// makes a new picture, so all pay for fresh memory); both should come within 10 % of the plain
// decode.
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

}  // namespace
