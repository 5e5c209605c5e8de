// Every decoded picture passes through these routines: row conversion and premultiplication,
// the mip chain, and scaling to screen size. Each benchmark reports the bytes it must read and
// write (SetBytesProcessed); MemoryCopy of the same picture gives the machine's bandwidth bound
// (one read and one write of every byte) to compare with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "RoViz/Graphics/SysBitmapStretch.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/FastDIB.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;  // 24 MP

// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitSysImage();
}
void StopUnits(const benchmark::State&) {
  DoneSysImage();
}

TRef<TSysBitmap> Picture(TCommonPixelFormat* format) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(kWidth, kHeight, format);
  std::mt19937 random(1);
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = bitmap->Row8(y);
    for (int32_t i = 0; i < kWidth * format->BytesPerPixel; ++i) row[i] = static_cast<uint8_t>(random());
  }
  return bitmap;
}

int64_t Bytes(int64_t w, int64_t h, int64_t bpp) { return w * h * bpp; }

void MemoryCopy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(Bytes(kWidth, kHeight, 4));
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 2);
}
BENCHMARK(MemoryCopy)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// 24-bit to 32-bit through the registered converter, row by row.
void Convert24To32(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatR8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(kWidth, kHeight, PixelFormatA8R8G8B8());
  for (auto _ : state) dest->CopyFrom(source.get());
  state.SetBytesProcessed(state.iterations() * (Bytes(kWidth, kHeight, 3) + Bytes(kWidth, kHeight, 4)));
}
BENCHMARK(Convert24To32)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// Straight to premultiplied 32-bit through the converter.
void ConvertToPremultiplied(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(kWidth, kHeight, PixelFormatA8r8g8b8());
  for (auto _ : state) dest->CopyFrom(source.get());
  state.SetBytesProcessed(state.iterations() * 2 * Bytes(kWidth, kHeight, 4));
}
BENCHMARK(ConvertToPremultiplied)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// A copy that premultiplies exactly (c * a div 255) as it goes.
void CopyPremultiplyExact(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(kWidth, kHeight, PixelFormatA8R8G8B8());
  for (auto _ : state)
    dest->CopyPixels(TRect{0, 0, kWidth, kHeight}, source.get(), TPoint{0, 0}, kPremultiplyExact);
  state.SetBytesProcessed(state.iterations() * 2 * Bytes(kWidth, kHeight, 4));
}
BENCHMARK(CopyPremultiplyExact)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// The whole mip chain of a 32-bit picture down to 1 x 1.
void MipChain32(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8());
  std::vector<TRef<TSysBitmap>> levels;
  int64_t bytes = 0;
  for (int32_t w = kWidth, h = kHeight; w > 1 || h > 1;) {
    const int32_t nw = (w + 1) / 2, nh = (h + 1) / 2;
    levels.push_back(CreateSysBitmap(nw, nh, PixelFormatA8R8G8B8()));
    bytes += Bytes(w, h, 4) + Bytes(nw, nh, 4);
    w = nw, h = nh;
  }
  for (auto _ : state) {
    TSysBitmap* above = source.get();
    for (TRef<TSysBitmap>& level : levels) {
      MipReduce32(above, level.get());
      above = level.get();
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(MipChain32)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// 6000 x 4000 to 1920 x 1080: the 16.16 resize and the separable stretch.
void ResizeBilinear32To1080p(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(1920, 1080, PixelFormatA8R8G8B8());
  for (auto _ : state) ResizeBilinear32(source.get(), dest.get());
  state.SetBytesProcessed(state.iterations() * (Bytes(kWidth, kHeight, 4) + Bytes(1920, 1080, 4)));
}
BENCHMARK(ResizeBilinear32To1080p)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void BilinearStretch32To1080p(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8());
  TBitmapParams from, to;
  GetBitmapParams(source.get(), from);
  std::unique_ptr<uint8_t[]> buffer;
  AllocBitmapParams(1920, 1080, 32, to, buffer);
  for (auto _ : state) BilinearStretch32(from, to);
  state.SetBytesProcessed(state.iterations() * (Bytes(kWidth, kHeight, 4) + Bytes(1920, 1080, 4)));
}
BENCHMARK(BilinearStretch32To1080p)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
