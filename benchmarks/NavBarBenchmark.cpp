// The video navigation bar while a show plays: one UpdateTime per 60 Hz frame (the knob moves a
// pixel now and then, the digits change each second). Reference in the same run: a copy of the
// whole bar image, the least a redraw of the bar could cost. The nine-patch stretch of a
// 64 x 48 patch to 1920 x 48 runs beside the plain bilinear resize to that size.
#include <benchmark/benchmark.h>

#include <random>

#include "KavLib2/NavPanel/VideoNavBar.h"
#include "KavLib2/NavPanel/oxNinePatchUtils.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winVectorizer.h"

namespace {

constexpr int32_t kBarWidth = 1920, kBarHeight = 48;
constexpr double kFrameMs = 16.7;

// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitSysImage();
  InitWinFontUtils();
  InitWinVectorizer();
}
void StopUnits(const benchmark::State&) {
  DoneWinVectorizer();
  DoneWinFontUtils();
  DoneSysImage();
}

TRef<TSysBitmap> Noise(int32_t w, int32_t h, uint32_t seed) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
  std::mt19937 random(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap->Row32(y)[x] = random() | 0x80000000u;
  return bitmap;
}

TRef<TVideoNavBar> PlayingBar() {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromText(
      "[Common]\nBgLeft=4\nBgRight=4\nTrackLineLeft=2\nTrackLineRight=2\nflnm_back=back\n"
      "[Pixel positions]\nBarSize=400,20\nBtnSize=16,16\nDigitSize=6,10\nTrackHeight=4\n"
      "VolumeControlLength=60\nLeftSpace=4\nButtonsTrackSpace=6\nTrackDigitsSpace=6\n"
      "DigitsSoundBtnSpace=6\nSoundBtnTrackSpace=4\nRightSpace=6\n"
      "[Trackbar]\nflnm_Line=line\nflnm_Polzun=knob\n[Buttons]\nflnm_Normal=strip\nflnm_Hover=strip\nflnm_Click=strip\n");
  TRef<TVideoNavBar> bar = MakeRef<TVideoNavBar>();
  bar->OnLoadImage = [](TCustomNavBar*, const std::u16string& path, TRef<TSysBitmap>& bitmap) {
    if (path == u"skin/back") bitmap = Noise(64, 48, 1);
    if (path == u"skin/line") bitmap = Noise(32, 4, 2);
    if (path == u"skin/knob") bitmap = Noise(8, 12, 3);
    if (path == u"skin/strip") bitmap = Noise(7 * 16, 16, 4);
  };
  bar->OnQueryPlaying = [](TCustomNavBar*) { return true; };
  bar->OnQueryDuration = [](TCustomNavBar*) { return 600000.0; };
  bar->ReadSkin(ini.get(), u"skin/");
  bar->SetBarWidth(kBarWidth);
  bar->FitToHeight(kBarHeight);
  bar->SetUp(std::vector<int32_t>{0, 1});
  bar->UpdateTime(0);
  bar->SetVolumeLevel(0.8);
  return bar;
}

void VideoBarPlayingFrame(benchmark::State& state) {
  TRef<TVideoNavBar> bar = PlayingBar();
  double time = 0;
  for (auto _ : state) {
    time += kFrameMs;
    bar->UpdateTime(time);
    benchmark::DoNotOptimize(bar->BarImage()->Row32(0));
  }
}
BENCHMARK(VideoBarPlayingFrame)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// Reference: one copy of the whole bar image.
void WholeBarImageCopy(benchmark::State& state) {
  TRef<TVideoNavBar> bar = PlayingBar();
  TSysBitmap* image = bar->BarImage();
  TRef<TSysBitmap> copy = CreateSysBitmap(image->Width, image->Height, PixelFormatA8R8G8B8());
  for (auto _ : state) {
    copy->CopyPixels(TRect{0, 0, image->Width, image->Height}, image, TPoint{0, 0});
    benchmark::DoNotOptimize(copy->Row32(0));
  }
}
BENCHMARK(WholeBarImageCopy)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void NinePatch64x48To1920(benchmark::State& state) {
  TRef<TSysBitmap> source = Noise(64, 48, 5);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) source->Row32(y)[x] |= 0xFF000000u;  // opaque, as a resize reads it
  TNinePatch patch;
  SetNinePatch(patch, source.get(), 0, 0, 0, 0);
  TRef<TSysBitmap> target = CreateSysBitmap(kBarWidth, kBarHeight, PixelFormatA8R8G8B8());
  const TRect whole{0, 0, kBarWidth, kBarHeight};
  for (auto _ : state) {
    DrawNinePatch(target.get(), whole, whole, patch);
    benchmark::DoNotOptimize(target->Row32(0));
  }
}
BENCHMARK(NinePatch64x48To1920)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

// Reference: the plain bilinear resize of the same picture to the same size.
void ResizeBilinear64x48To1920(benchmark::State& state) {
  TRef<TSysBitmap> source = Noise(64, 48, 5);
  TRef<TSysBitmap> target = CreateSysBitmap(kBarWidth, kBarHeight, PixelFormatA8R8G8B8());
  for (auto _ : state) {
    ResizeBilinear32(source.get(), target.get());
    benchmark::DoNotOptimize(target->Row32(0));
  }
}
BENCHMARK(ResizeBilinear64x48To1920)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
