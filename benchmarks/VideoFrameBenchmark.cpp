// A decoded 1920 x 1080 yuv420p frame on its way to the device: LockPlane, write, UnlockPlane
// (with its padding) for the three planes and Bind (the uploads), against copying the planes
// into a buffer and glTexSubImage2D of each into GL textures of the same sizes in the same
// context. Target: within 1.2 x the plain upload. Runs on SDL's offscreen driver unless
// another video driver is asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "KavLib2/3DEngine/oxHeadlessScreen.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "platform/user/presenter.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Frame {
  std::vector<uint8_t> planes[3];
  int32_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
  int32_t heights[3] = {kHeight, kHeight / 2, kHeight / 2};
  Frame() {
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i) {
      planes[i].resize(size_t(widths[i]) * size_t(heights[i]));
      for (uint8_t& b : planes[i]) b = uint8_t(random());
    }
  }
};

const Frame& TheFrame() {
  static Frame* frame = new Frame();
  return *frame;
}

// GL calls of the benchmark run under the graphics lock in the window's context.
class TGlScope {
 public:
  explicit TGlScope(const THeadlessScreen& headless) : guard_(win::TheGraphicsLock()) {
    win::PresenterOf(headless.Window())->MakeCurrent();
  }

 private:
  std::lock_guard<win::GraphicsLock> guard_;
};

void Finish(const THeadlessScreen& headless) {
  TGlScope scope(headless);
  glFinish();
}

void BM_YuvLockWriteUnlockBind(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  if (!headless.Screen || !headless.Screen->IsReady()) {
    state.SkipWithError("no GL device");
    return;
  }
  const Frame& frame = TheFrame();
  TRef<T3DYUV> yuv = CreateVideoTexture(headless.Screen.get(), nullptr, kWidth, kHeight, false);
  if (!yuv || !yuv->Texture(0)) {
    state.SkipWithError("no plane layout");
    return;
  }
  for (auto _ : state) {
    for (int32_t plane = 0; plane < 3; ++plane) {
      auto* bitmap = static_cast<TSysBitmap*>(yuv->LockPlane(plane));
      for (int32_t y = 0; y < frame.heights[plane]; ++y)
        std::memcpy(bitmap->Row8(y), frame.planes[plane].data() + size_t(y) * size_t(frame.widths[plane]),
                    size_t(frame.widths[plane]));
      yuv->UnlockPlane(plane, bitmap);
    }
    yuv->Bind();
    Finish(headless);
  }
  yuv->ReleaseTextures();
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3 / 2);
}
BENCHMARK(BM_YuvLockWriteUnlockBind)->Unit(benchmark::kMillisecond);

void BM_YuvBufferTexSubImage(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  if (!headless.Screen || !headless.Screen->IsReady()) {
    state.SkipWithError("no GL device");
    return;
  }
  const Frame& frame = TheFrame();
  std::vector<uint8_t> buffers[3];
  GLuint textures[3] = {};
  {
    TGlScope scope(headless);
    glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i) {
      buffers[i].resize(frame.planes[i].size());
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, TextureSideFor(frame.widths[i]), TextureSideFor(frame.heights[i]), 0,
                   GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) std::memcpy(buffers[i].data(), frame.planes[i].data(), frame.planes[i].size());
    TGlScope scope(headless);
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.widths[i], frame.heights[i], GL_RED, GL_UNSIGNED_BYTE,
                      buffers[i].data());
    }
    glFinish();
  }
  {
    TGlScope scope(headless);
    glDeleteTextures(3, textures);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3 / 2);
}
BENCHMARK(BM_YuvBufferTexSubImage)->Unit(benchmark::kMillisecond);

}  // namespace
