// Filtered resampling, image rendering and drop shadows, each beside a reference in the same
// run: libswscale's closest filter on the same GRAY8 pictures (bicubic with B = 1, C = 0 is the
// cubic B-spline; Lanczos with 3 lobes), the plain bilinear stretch for RenderImageToDIB, and
// one pass that reads a picture and writes its coloured shadow for the shadow producer.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "KavLib2/oqShadowProducer2.h"
#include "RoViz/Graphics/Resample.h"
#include "RoViz/Graphics/SysAffineDrawer.h"
#include "RoViz/Graphics/SysBitmapStretch.h"
#include "RoViz/Graphics/SysImage.h"

namespace {

// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitSysImage();
}
void StopUnits(const benchmark::State&) {
  DoneSysImage();
}

// A soft-edged blob picture: smooth areas and edges, as masks are.
TRef<TSysBitmap> Mask(int32_t w, int32_t h) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatY8());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row8(y)[x] = ((x / 97 + y / 61) % 3) ? 255 : uint8_t(x * 7 + y * 3);
  return b;
}

TRef<TSysBitmap> Noise(int32_t w, int32_t h, TCommonPixelFormat* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, format);
  std::mt19937 random(3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * format->BytesPerPixel; ++i) b->Row8(y)[i] = uint8_t(random());
  return b;
}

// ---- B-spline shrink by 8 and back of a 6000 x 4000 mask ---------------------------------------

void BSplineShrinkGrow(benchmark::State& state) {
  TRef<TSysBitmap> mask = Mask(6000, 4000);
  TRef<TSysBitmap> small = CreateSysBitmap(750, 500, PixelFormatY8());
  TRef<TSysBitmap> back = CreateSysBitmap(6000, 4000, PixelFormatY8());
  auto run = [&] {
    Resample(mask.get(), small.get(), TResampleFilter::BSpline, nullptr, {}, 1.0 / 8, 2.0);
    Resample(small.get(), back.get(), TResampleFilter::BSpline, nullptr, {}, 8.0, 2.0);
  };
  run();  // the destinations' pages are mapped before timing (both sides)
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(back->Row8(0));
  }
}
BENCHMARK(BSplineShrinkGrow)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void SwsScale(SwsContext* context, TSysBitmap* source, TSysBitmap* dest) {
  const uint8_t* src[4] = {source->Row8(0), nullptr, nullptr, nullptr};
  const int srcStride[4] = {int(source->Row8(1) - source->Row8(0)), 0, 0, 0};
  uint8_t* dst[4] = {dest->Row8(0), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(dest->Row8(1) - dest->Row8(0)), 0, 0, 0};
  sws_scale(context, src, srcStride, 0, source->Height, dst, dstStride);
}

SwsContext* Sws(int sw, int sh, int dw, int dh, int flags, const double* param) {
  return sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, flags, nullptr, nullptr, param);
}

void BSplineShrinkGrowSwscale(benchmark::State& state) {
  TRef<TSysBitmap> mask = Mask(6000, 4000);
  TRef<TSysBitmap> small = CreateSysBitmap(750, 500, PixelFormatY8());
  TRef<TSysBitmap> back = CreateSysBitmap(6000, 4000, PixelFormatY8());
  const double bspline[2] = {1.0, 0.0};
  SwsContext* down = Sws(6000, 4000, 750, 500, SWS_BICUBIC, bspline);
  SwsContext* up = Sws(750, 500, 6000, 4000, SWS_BICUBIC, bspline);
  auto run = [&] {
    SwsScale(down, mask.get(), small.get());
    SwsScale(up, small.get(), back.get());
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(back->Row8(0));
  }
  sws_freeContext(down);
  sws_freeContext(up);
}
BENCHMARK(BSplineShrinkGrowSwscale)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// ---- Lanczos3 2x of 1920 x 1080 ------------------------------------------------------------------

void Lanczos3Double(benchmark::State& state) {
  TRef<TSysBitmap> source = Mask(1920, 1080);
  TRef<TSysBitmap> dest = CreateSysBitmap(3840, 2160, PixelFormatY8());
  Resample(source.get(), dest.get(), TResampleFilter::Lanczos3, nullptr, {}, 2.0, 3.0);
  for (auto _ : state) {
    Resample(source.get(), dest.get(), TResampleFilter::Lanczos3, nullptr, {}, 2.0, 3.0);
    benchmark::DoNotOptimize(dest->Row8(0));
  }
}
BENCHMARK(Lanczos3Double)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void Lanczos3DoubleSwscale(benchmark::State& state) {
  TRef<TSysBitmap> source = Mask(1920, 1080);
  TRef<TSysBitmap> dest = CreateSysBitmap(3840, 2160, PixelFormatY8());
  const double lobes[2] = {3.0, 0.0};
  SwsContext* context = Sws(1920, 1080, 3840, 2160, SWS_LANCZOS, lobes);
  SwsScale(context, source.get(), dest.get());
  for (auto _ : state) {
    SwsScale(context, source.get(), dest.get());
    benchmark::DoNotOptimize(dest->Row8(0));
  }
  sws_freeContext(context);
}
BENCHMARK(Lanczos3DoubleSwscale)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// ---- RenderImageToDIB from 6000 x 4000 to 1920 x 1080 ------------------------------------------------

void RenderImageToDIB6000(benchmark::State& state) {
  TRef<TSysBitmap> picture = Noise(6000, 4000, PixelFormatR8G8B8());
  TRef<TImage> image = ImageFromBitmap(picture.get(), false, u"picture");
  RenderImageToDIB(image.get(), 1920, 1080, true, false, 0);  // builds the mip level once
  for (auto _ : state) benchmark::DoNotOptimize(RenderImageToDIB(image.get(), 1920, 1080, true, false, 0).get());
}
BENCHMARK(RenderImageToDIB6000)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void BilinearStretch32To1920(benchmark::State& state) {
  TRef<TSysBitmap> picture = Noise(6000, 4000, PixelFormatA8R8G8B8());
  TRef<TSysBitmap> dest = CreateSysBitmap(1920, 1080, PixelFormatA8R8G8B8());
  TBitmapParams s, d;
  GetBitmapParams(picture.get(), s);
  GetBitmapParams(dest.get(), d);
  for (auto _ : state) {
    BilinearStretch32(s, d);
    benchmark::DoNotOptimize(dest->Row8(0));
  }
}
BENCHMARK(BilinearStretch32To1920)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// ---- a 1920 x 1080 picture's shadow at blur 20 -------------------------------------------------------

TRef<TSysBitmap> AlphaPicture() {
  TRef<TSysBitmap> b = CreateSysBitmap(1920, 1080, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 1920; ++x) b->Row32(y)[x] = (x > 200 && x < 1700 && y > 100 && y < 900) ? 0xFF808080u : 0;
  return b;
}

void ShadowBlur20(benchmark::State& state) {
  TRef<TSysBitmap> picture = AlphaPicture();
  TRef<TImage> image = ImageFromBitmap(picture.get(), false, u"picture");
  TRef<TShadowProducer> producer = MakeRef<TShadowProducer>();
  producer->Blur = 20;
  producer->Colour = 0xFFFFFFFF;
  for (auto _ : state) benchmark::DoNotOptimize(producer->Produce(image.get()).get());
}
BENCHMARK(ShadowBlur20)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// One pass: read every source pixel, write a coloured shadow pixel of the padded size.
void ShadowOnePass(benchmark::State& state) {
  TRef<TSysBitmap> picture = AlphaPicture();
  const int32_t m = 53;  // the margin of blur 20
  for (auto _ : state) {
    TRef<TSysBitmap> shadow = CreateSysBitmap(1920 + 2 * m, 1080 + 2 * m, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < 1080; ++y) {
      const uint32_t* s = picture->Row32(y);
      uint32_t* d = shadow->Row32(y + m) + m;
      for (int32_t x = 0; x < 1920; ++x) d[x] = ShadowPixel(0xFFFFFFFF, uint8_t(s[x] >> 24));
    }
    benchmark::DoNotOptimize(shadow->Row8(0));
  }
}
BENCHMARK(ShadowOnePass)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
