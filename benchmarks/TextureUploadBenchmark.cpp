// A decoded picture on its way into a texture: lock a 1920 x 1080 rectangle of a 2048 x 2048
// texture, fill it from the picture, unlock and preload (the upload of the host copy), against
// a plain glTexSubImage2D of the same picture into a GL texture in the same context. The layer
// adds one staging copy (the fill into the host copy), so it should stay within twice the plain
// upload. Runs on SDL's offscreen driver unless another video driver is asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/window.h"

using namespace win;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTextureSize = 2048;

// A scene of one benchmark run; it goes with everything it started when the run ends.
struct Scene {
  std::shared_ptr<SdlWindowBackend> backend;
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::vector<uint8_t> picture;
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  Scene() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    backend = SdlWindowBackend::Create(nullptr);
    if (!backend) return;
    SetWindowBackend(backend);
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"UploadBench";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"UploadBench", u"bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                             ProgramInstance(), nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp;
    pp.hDeviceWindow = window;
    if (d3d) d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_MULTITHREADED, &pp, &device);
    picture.resize(size_t(kWidth) * kHeight * 4);
    std::mt19937 random(1);
    for (uint8_t& b : picture) b = uint8_t(random());
  }
  ~Scene() {
    if (!backend) return;
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }
};

void BM_LayerLockFillUnlockPreload(benchmark::State& state) {
  Scene scene;
  if (!scene.device) {
    state.SkipWithError("no GL device");
    return;
  }
  IDirect3DTexture9* texture = nullptr;
  scene.device->CreateTexture(kTextureSize, kTextureSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                              &texture, nullptr);
  const RECT rect{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, &rect, 0);
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                  scene.picture.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
    texture->UnlockRect(0);
    texture->PreLoad();
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    PresenterOf(scene.window)->MakeCurrent();
    glFinish();
  }
  texture->Release();
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_LayerLockFillUnlockPreload)->Unit(benchmark::kMillisecond);

void BM_RawTexSubImage(benchmark::State& state) {
  Scene scene;
  if (!scene.device) {
    state.SkipWithError("no GL device");
    return;
  }
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  PresenterOf(scene.window)->MakeCurrent();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTextureSize, kTextureSize, 0, GL_BGRA,
               GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE,
                    scene.picture.data());
    glFinish();
  }
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_RawTexSubImage)->Unit(benchmark::kMillisecond);

}  // namespace
