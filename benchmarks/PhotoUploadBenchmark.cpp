// A decoded 24 MP photo (6000 x 4000, 24 bits, as the JPEG decoder leaves it) made into the
// slide drawer's textures (PrepareImage, level 0: 96 tiles) on a loader thread while the show's
// frames go on: another thread draws frame after frame through the same drawer, as the engine
// does (a 1920 x 1080 picture with a box crossing it, the frame's drawing finished inside the
// frame as a window's present finishes it, presented to the offscreen window, then the engine's
// rest of 1 ms, or 3 ms after a pass under 16 ms).
//
//   BM_PhotoUploadWhileDrawn: upload_ms, from the decoded picture to its tiles all on the device;
//     frames, drawn meanwhile; longest_frame_ms and median_frame_ms of those passes.
//   BM_PhotoUploadReference: the same upload with nothing drawn (upload_ms), then the same
//     frames with nothing uploaded (longest_frame_ms, median_frame_ms).
//
// Run both in one process:  --benchmark_filter='PhotoUpload'
// Runs on SDL's offscreen driver unless another video driver is asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DrawerWindow.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "platform/user/presenter.h"

using namespace win;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kPhotoW = 6000, kPhotoH = 4000;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A photo-like picture of the size in the given format: gradients with a little noise.
TRef<TImage> Picture(int32_t w, int32_t h, TCommonPixelFormat* format) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, format);
  const int32_t bytes = format == PixelFormatR8G8B8() ? 3 : 4;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->Row8(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t noise = (uint32_t(x) * 374761393u + uint32_t(y) * 668265263u) >> 28;
      uint8_t* p = row + ptrdiff_t(x) * bytes;
      p[0] = uint8_t(x * 255 / w + noise);
      p[1] = uint8_t(y * 255 / h + noise);
      p[2] = uint8_t((x + y) / 24);
      if (bytes == 4) p[3] = 0xFF;
    }
  }
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"photo", nullptr, nullptr, true, bitmap.detach());
  return MakeRef<TImage>(store.get());
}

// The frame's drawing is finished before the frame ends, as a window's present finishes it.
bool FinishAtEnd(void*, TDeviceDrawer*, TDrawItem*, int32_t stage) {
  if (stage == kDrawStageEnd) {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    glFinish();
  }
  return true;
}

// The slide on screen: its picture, and a box that moves a little every frame.
class TShownSlide : public TDrawItem {
 public:
  explicit TShownSlide(TImage* image) : Image(image) {}
  void Draw(TDeviceDrawer* drawer) override {
    drawer->Clear(0xFF000000u, 0);
    drawer->DrawImage(Image, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0},
                      TImageDrawRecord{});
    const float x = float((Frame++ * 7) % (kW - 200));
    drawer->DrawColorBox(TFloatPoint{x, 440}, TFloatPoint{x + 200, 440}, 0xFFE03020u, TFloatPoint{x, 640});
  }
  TImage* Image;
  int32_t Frame = 0;
};

struct Scene {
  kavbench::TDrawerWindow window{u"PhotoUploadBench", kW, kH, true, &FinishAtEnd};
  TRef<TImage> shown;
  TRef<TShownSlide> slide;

  Scene() {
    if (!window.Ready()) return;
    shown = Picture(kW, kH, PixelFormatA8R8G8B8());
    slide = MakeRef<TShownSlide>(shown.get());
  }
  ~Scene() {
    slide.reset();
    shown.reset();
  }
  bool Ready() const { return window.Ready(); }

  // One pass: the frame, timed, then the engine's rest.
  double Pass() {
    const auto start = Clock::now();
    window.Drawer->DrawItem(slide.get());
    const double ms = Ms(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 16 ? 1 : 3));
    return ms;
  }
};

void Report(benchmark::State& state, std::vector<double> frames) {
  state.counters["frames"] = double(frames.size());
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  state.counters["longest_frame_ms"] = frames.back();
  state.counters["median_frame_ms"] = frames[frames.size() / 2];
}

void BM_PhotoUploadWhileDrawn(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  for (int k = 0; k < 10; ++k) scene.Pass();  // the shown picture's textures made
  std::vector<double> frames, uploads;
  bool whole = true;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TImage> photo = Picture(kPhotoW, kPhotoH, PixelFormatR8G8B8());
    std::atomic<bool> done{false};
    double uploadMs = 0;
    state.ResumeTiming();
    std::thread loader([&] {
      const auto start = Clock::now();
      scene.window.Drawer->PrepareImage(photo.get(), TImageDrawRecord{});
      uploadMs = Ms(Clock::now() - start);
      done = true;
    });
    while (!done) frames.push_back(scene.Pass());
    loader.join();
    state.PauseTiming();
    uploads.push_back(uploadMs);
    {
      std::lock_guard<std::recursive_mutex> guard(TextureLock());
      TTextureStore2* textures = FindTextureStore(photo->Store(), false);
      whole = whole && textures && textures->Count() == 1;
    }
    scene.window.Drawer->ReleaseImage(photo->Store());
    photo.reset();
    state.ResumeTiming();
  }
  Report(state, frames);
  if (!uploads.empty()) {
    std::sort(uploads.begin(), uploads.end());
    state.counters["upload_ms"] = uploads[uploads.size() / 2];
  }
  if (!whole) state.SkipWithError("the photo's textures were not made");
}
BENCHMARK(BM_PhotoUploadWhileDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PhotoUploadReference(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  for (int k = 0; k < 10; ++k) scene.Pass();
  std::vector<double> frames, uploads;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TImage> photo = Picture(kPhotoW, kPhotoH, PixelFormatR8G8B8());
    state.ResumeTiming();
    const auto start = Clock::now();
    scene.window.Drawer->PrepareImage(photo.get(), TImageDrawRecord{});
    uploads.push_back(Ms(Clock::now() - start));
    state.PauseTiming();
    scene.window.Drawer->ReleaseImage(photo->Store());
    photo.reset();
    for (int k = 0; k < 40; ++k) frames.push_back(scene.Pass());
    state.ResumeTiming();
  }
  Report(state, frames);
  if (!uploads.empty()) {
    std::sort(uploads.begin(), uploads.end());
    state.counters["upload_ms"] = uploads[uploads.size() / 2];
  }
}
BENCHMARK(BM_PhotoUploadReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
