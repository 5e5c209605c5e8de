// A decoded 1920 x 1080 yuv420p frame on its way to the device: LockPlane, write, UnlockPlane
// (with its padding) for the three planes and Bind (the uploads), against copying the planes
// into a buffer and glTexSubImage2D of each into GL textures of the same sizes in the same
// context. Target: within 1.2 x the plain upload. BM_YuvWriteWhileDrawingThenBind: the same
// with the planes written while another thread holds the device lock (Bind then copies them
// in). Runs on SDL's offscreen driver unless another video driver is asked for.
//
// A 1280 x 720 clip through the show engine (BM_EngineClipPass, the reference; the same clip
// with a shadow, BM_EngineShadowedClipPass; and with a shadow under a slow key-framed zoom, so
// that the shadow changes at every frame, BM_EngineZoomedShadowedClipPass): each iteration one
// engine pass that changes the clip's picture. The CPU column is the engine thread's own time
// per pass (the software rasterizer's threads not counted). Run the three together with
//   --benchmark_filter='ClipPass'.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchWorld.h"
#include "EngineClock.h"
#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxHeadlessScreen.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/ImageTaskList.h"
#include "KavLib2/ShadowGenerator2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"
#include "platform/user/presenter.h"

using namespace win;

namespace {

using kavbench::OpenClockedShow;
using kavbench::TFramePoster;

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

// The frame's three planes written into the clip's frame image, as a clip's worker writes them.
void WritePlanes(T3DYUV* yuv, const Frame& frame) {
  for (int32_t plane = 0; plane < 3; ++plane) {
    auto* bitmap = static_cast<TSysBitmap*>(yuv->LockPlane(plane));
    for (int32_t y = 0; y < frame.heights[plane]; ++y)
      std::memcpy(bitmap->Row8(y), frame.planes[plane].data() + size_t(y) * size_t(frame.widths[plane]),
                  size_t(frame.widths[plane]));
    yuv->UnlockPlane(plane, bitmap);
  }
}

// A clip frame's textures of kWidth x kHeight on the run's screen, or null with the run marked
// skipped and why.
TRef<T3DYUV> FrameTexture(const THeadlessScreen& headless, benchmark::State& state) {
  if (!headless.Screen || !headless.Screen->IsReady()) {
    state.SkipWithError("no GL device");
    return nullptr;
  }
  TRef<T3DYUV> yuv = CreateVideoTexture(headless.Screen.get(), nullptr, kWidth, kHeight, false);
  if (!yuv || !yuv->Texture(0)) {
    state.SkipWithError("no plane layout");
    return nullptr;
  }
  return yuv;
}

void BM_YuvLockWriteUnlockBind(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  TRef<T3DYUV> yuv = FrameTexture(headless, state);
  if (!yuv) return;
  const Frame& frame = TheFrame();
  for (auto _ : state) {
    WritePlanes(yuv.get(), frame);
    yuv->Bind();
    Finish(headless);
  }
  yuv->ReleaseTextures();
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3 / 2);
}
BENCHMARK(BM_YuvLockWriteUnlockBind)->Unit(benchmark::kMillisecond);

// The same frame written while another thread (the frame loop) holds the device lock, as a
// clip's worker writes during a frame: the planes go into the frame's own copy, and the frame
// loop's Bind copies them into the levels and uploads them.
void BM_YuvWriteWhileDrawingThenBind(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  TRef<T3DYUV> yuv = FrameTexture(headless, state);
  if (!yuv) return;
  const Frame& frame = TheFrame();
  // 1: the frame loop holds the lock; 2: written, bind; 0: bound and let go; 3: end.
  std::atomic<int> step{0};
  std::thread loop([&] {
    for (;;) {
      while (step.load() == 0) std::this_thread::yield();
      if (step.load() == 3) return;
      {
        TGlScope scope(headless);
        step = 1;
        while (step.load() == 1) std::this_thread::yield();
        yuv->Bind();
        glFinish();
      }
      step = 0;
    }
  });
  for (auto _ : state) {
    step = 4;  // asks for the lock
    while (step.load() != 1) std::this_thread::yield();
    WritePlanes(yuv.get(), frame);
    step = 2;
    while (step.load() != 0) std::this_thread::yield();
  }
  step = 3;
  loop.join();
  yuv->ReleaseTextures();
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3 / 2);
}
BENCHMARK(BM_YuvWriteWhileDrawingThenBind)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// ---- a 1280 x 720 clip through the show engine, with and without a shadow --------------------

constexpr int32_t kClipW = 1280, kClipH = 720, kClipFrames = 150;

const std::string& ClipBytes() {
  static const std::string* bytes = [] {
    av_fixtures::VideoClip clip;
    clip.width = kClipW;
    clip.height = kClipH;
    clip.frames = kClipFrames;
    const std::vector<uint8_t> data = av_fixtures::EncodeVideoClip(clip);
    return new std::string(data.begin(), data.end());
  }();
  return *bytes;
}

class TClipFiles : public TFileSource {
 public:
  TRef<TStream> OpenFile(const std::u16string& name) override {
    return name == u"clip.avi" ? MakeRef<TStringStream>(ClipBytes()) : nullptr;
  }
};

std::atomic<uint64_t> gClipClock{100000};


bool AcceptEveryStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

TRef<TDeviceDrawer> MakeClipDrawer(TDrawDevice*) {
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptEveryStage, nullptr);
  drawer->Offscreen = 1;  // no present: the pass without its pacing
  return drawer;
}

enum class TClipShadow { None, Still, Zoomed };

std::string ClipShow(TClipShadow shadow) {
  std::string t = "[Main]\r\nopt_scr_full=0\r\nopt_scr_width=" + std::to_string(kClipW) + "\r\nopt_scr_height=" +
                  std::to_string(kClipH) + "\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n";
  t += "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=60000\r\n[Slide1]\r\nobject Container:Root\r\n";
  t += "object V:Video\r\nFileName=clip.avi\r\nDuration=60000\r\n";
  if (shadow != TClipShadow::None) t += "ShadowEnable=1\r\nShadowSize=20\r\nShadowOpacity=50\r\nShadowDistance=3\r\n";
  // A slow zoom into the clip: the drawn part, and with it the shadow, changes at every frame.
  if (shadow == TClipShadow::Zoomed)
    t += "object K1:KeyPoint\r\nTime=0\r\nZoom=100\r\nend\r\nobject K2:KeyPoint\r\nTime=60000\r\nZoom=200\r\nend\r\n";
  t += "end\r\nend\r\n";
  return t;
}

TKavVideo* FindVideo(TKavObject* object) {
  if (auto* video = dynamic_cast<TKavVideo*>(object)) return video;
  for (TKavObject* child : object->Children)
    if (TKavVideo* found = FindVideo(child)) return found;
  return nullptr;
}

// The engine over a window of the clip's size playing the one-slide clip show, its passes run by
// the benchmark's thread on the hooked clock; the units, hooks and window go at the end.
struct ClipScene {
  kavbench::TWindowWorld world;
  kavbench::TUnits units;
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  TFramePoster poster;
  TRef<TKavEngine> engine;
  win::FunctionProcedure procedure{[](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    return win::DefWindowProcW(w, m, wp, lp);
  }};
  std::thread::id thread = std::this_thread::get_id();

  explicit ClipScene(TClipShadow shadow) {
    if (!world.Ready() || ClipBytes().empty()) return;
    units.Start(&InitDrawManager2, &DoneDrawManager2);
    units.Start(&InitEaseCurveTable, nullptr);
    units.Start(&InitFileUtils, nullptr);
    units.Start(&InitFileAccessor, &DoneFileAccessor);
    units.Start(&InitKavObjectFilters, &DoneKavObjectFilters);
    units.Start(&InitKavObjectMods, nullptr);
    units.Start(&InitKavObjectProps, nullptr);
    units.Start(&InitKavObjects, &DoneKavObjects);
    units.Start(&InitKavViewPort, &DoneKavViewPort);
    units.Start(&InitSysImage, &DoneSysImage);
    units.Start(&InitShadowGenerator, &DoneShadowGenerator);
    units.Start(&InitImageTaskWorker, &DoneImageTaskWorker);  // changed shadows are made there
    units.Start(&InitKavVideoObject, &DoneKavVideoObject);
    units.Start(&InitFFMpegVideoSource, &DoneFFMpegVideoSource);
    win::SetClockHook([] { return gClipClock.load(); });
    // The engine's pacing goes; the loader's and the extractor's threads still rest.
    win::SetSleepHook([this](win::DWORD ms) {
      if (std::this_thread::get_id() != thread) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    SetSlideDrawerFactory(&MakeClipDrawer);
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"ClipBench";
    win::RegisterClassW(&cls);
    window = win::CreateWindowExW(0, u"ClipBench", u"clip", WS_POPUP, 0, 0, kClipW, kClipH, nullptr, nullptr,
                                  win::ProgramInstance(), nullptr);
    win::ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(TRect{0, 0, kClipW, kClipH}, TPoint{0, 0}, false);
    engine = OpenClockedShow(&poster, device.get(), gClipClock, MakeRef<TClipFiles>().get(), ClipShow(shadow), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(poster.FirstFrame && Video() && Video()->Drawn) && std::chrono::steady_clock::now() < limit) {
      engine->Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(false).detach());
    while (!engine->Active && std::chrono::steady_clock::now() < limit) engine->Pass();
  }
  ~ClipScene() {
    if (engine) engine->Stop();
    engine.reset();
    device.reset();
    if (window) win::DestroyWindow(window);
    if (!world.Ready()) return;
    SetSlideDrawerFactory(nullptr);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    units.StopAll();
  }
  TKavVideo* Video() {
    if (!engine || engine->HeldCount < 1) return nullptr;
    for (int32_t k = 0; k < engine->HeldCount; ++k)
      if (engine->Held[k] && engine->Held[k]->Slide)
        if (TKavVideo* video = FindVideo(engine->Held[k]->Slide.get())) return video;
    return nullptr;
  }
  bool Ready() { return engine && engine->Active && poster.FirstFrame && Video() && Video()->Drawn; }
  void Finish() {
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    win::PresenterOf(window)->MakeCurrent();
    glFinish();
  }
};

// Each iteration the clock moves one frame on (40 ms at 25 fps) and, once the extractor decoded
// that frame (untimed), one engine pass draws it and a glFinish ends it: the pass's cost of a
// picture change. Counters: changes_per_s (1 / mean pass), shown (frames changed, which must
// be every iteration's) and new_shadows (passes that showed a shadow not shown before).
void ClipPicturePass(benchmark::State& state, TClipShadow shadow) {
  ClipScene scene(shadow);
  if (!scene.Ready()) {
    state.SkipWithError("the engine did not draw the clip");
    return;
  }
  if (shadow != TClipShadow::None && !(scene.Video()->Shadow && scene.Video()->Shadow->Image)) {
    state.SkipWithError("the clip has no shadow");
    return;
  }
  int64_t shown = 0, last = -1, shadows = 0;
  const TShadow* lastShadow = scene.Video()->Shadow.get();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TKavVideo* video = scene.Video();
    gClipClock += 40;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int64_t wanted = video->Wrapper->Extractor->FrameIndexAtTime(video->PositionAt(video->Time + 40));
    while (!video->Wrapper->IsDecoded(wanted) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    scene.engine->Pass();
    scene.Finish();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (video->Wrapper->Last.Frame != last) ++shown;
    last = video->Wrapper->Last.Frame;
    if (video->Shadow.get() != lastShadow) ++shadows;
    lastShadow = video->Shadow.get();
    state.ResumeTiming();
  }
  state.counters["changes_per_s"] = seconds > 0 ? double(state.iterations()) / seconds : 0;
  state.counters["shown"] = double(shown);
  state.counters["new_shadows"] = double(shadows);
  if (shown < state.iterations()) state.SkipWithError("a pass did not change the clip's picture");
  if (shadow == TClipShadow::Zoomed && shadows == 0) state.SkipWithError("the shadow never changed");
}

void BM_EngineClipPass(benchmark::State& state) { ClipPicturePass(state, TClipShadow::None); }
void BM_EngineShadowedClipPass(benchmark::State& state) { ClipPicturePass(state, TClipShadow::Still); }
void BM_EngineZoomedShadowedClipPass(benchmark::State& state) { ClipPicturePass(state, TClipShadow::Zoomed); }
BENCHMARK(BM_EngineClipPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_EngineShadowedClipPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_EngineZoomedShadowedClipPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
