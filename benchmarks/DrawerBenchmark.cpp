// One 1920 x 1080 cross-fade frame of two photos at mid progress drawn through the slide drawer
// (DrawItem of a root whose DrawTransition fades a picture slide into another, the pictures
// tiled from their texture store, read back never), against a minimal GL program in the same
// context drawing the same two pictures as two quads, the first opaque (no blending), the second
// blended at half opacity. glFinish ends every frame of both.
// Besides the mean, each reports the 99th percentile of its frame times (p99_ms) and the CPU time
// of the whole process per frame (cpu_ms: the software rasterizer's threads too). Target: the
// drawer within 1.5 x the bare program, and p99 under 16.7 ms. Runs on SDL's offscreen driver
// unless another video driver is asked for.
//
// The same frame through the show engine (BM_EngineCrossFadePass): a generated show of two
// 1920 x 1080 picture slides, the second coming in by a one-second cross-fade, played with a
// virtual clock stepped 1 ms a pass inside the transition; each iteration is one engine pass
// (its pacing sleep hooked away, the frame not presented) and a glFinish. Its reference is
// BM_BareGlCrossFade of the same run: run both with
//   --benchmark_filter='CrossFade'.
//
// Resident growth of a 1920 x 1080 show of three slides, each a 24 MP JPEG, opened until all
// three are held and prepared (BM_EngineResidentGrowth: the process's resident set before the
// engine is made and after), against the bytes those slides' pictures and textures hold: the
// picture at the level each image uploaded (in the format it was loaded in) and every texture
// tile the drawer made (tile width x height x 4, and each mip level it has). Counters:
// growth_MB, held_MB (pictures_MB of it) and ratio (target at most 1.5), and the heap's share of
// the growth (heap_live_MB, heap_mmap_MB, heap_free_MB). One iteration, in a process that has
// drawn through the engine before (run with
//   --benchmark_filter='EngineResident' so that no other benchmark's memory is in it).
//
// Opening a 1920 x 1080 show whose first picture is a 24 MP JPEG, to the engine's first-frame
// event (BM_EngineOpenToFirstFrame: a new engine on its own window each iteration, the decode
// on the slide loader's thread, the texture made, the frame drawn and finished). Its reference
// is JpegBenchmark's PlainLibjpegDecode of the same bytes: run both with
//   --benchmark_filter='PlainLibjpegDecode|EngineOpen'.
//
// The engine's passes while a held slide of a 24 MP JPEG is readied (BM_EnginePassWhilePhotoReadied):
// a 1920 x 1080 show of six 4-second slides, each a 24 MP JPEG with a box moving across it, so
// that every pass draws. The show runs on a virtual clock stepped 16 ms a pass (each pass ends
// with a glFinish) from inside the first slide across the start of the second, which brings a
// new slide into the loader's window, until that slide is held and ready and 60 passes more.
// Counters: longest_ms and median_ms of those passes, and their ratio (longest / median).
//
// The same passes while a held slide of large texts is readied (BM_EnginePassWhileTextsReadied;
// argument 1 with the texts' shadows, 0 without): each slide a paragraph of nine lines over most
// of the slide and three single lines, in the installed fonts, with the box.
//
// The pass in which the navigation bar first shows (BM_EnginePassBarFirstShown): a show of
// photos with the box, whose skinned bar is hidden until the pointer moves; first_ms against the
// median pass of the same run. Run the three with
//   --benchmark_filter='EnginePassWhile|EnginePassBar'.
//
// The pass that draws a transition's first frame (BM_EngineTransitionFirstFrame; argument 0 a
// cross-fade, 1 a slide-in, 2 a page roll): a show of four 2.5-second photo slides with a box
// crossing each, every slide after the first coming in by a one-second transition of the kind, on
// a virtual clock stepped 16 ms a pass (each pass ended with a glFinish) from inside the first
// slide to past the third slide's transition. A pass draws a transition frame when the effect
// tiles took triangles in it. Counters: first_ms, the first frame of the show's first transition;
// next_first_ms, the first frame of the second; median_ms, the median pass of the run;
// transition_median_ms, the median pass that drew a transition frame; ratio (first / median);
// first_targets and first_links, the render targets given storage and the programs linked in
// the first frame; the same of the engine thread's CPU time (cpu_first_ms, cpu_next_first_ms,
// cpu_median_ms); opening_longest_ms, the longest pass between the first picture and the start
// of the timed stretch (the show standing at its start, until 20 passes after all is held and
// ready), where work readied ahead of the transitions goes. Run with
//   --benchmark_filter='EngineTransitionFirst'.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchWorld.h"
#include "MemoryShow.h"
#include "EngineClock.h"
#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavViewer/KavThirdSlide3.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "Jpeg24.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winVectorizer.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

using kavbench::OpenClockedShow;
using kavbench::TFramePoster;

constexpr int32_t kW = 1920, kH = 1080;

// A photo-like picture: smooth gradients with a little noise.
uint32_t Photo(uint32_t seed, int32_t x, int32_t y) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  const uint32_t noise = (h >> 24) & 15;
  return 0xFF000000u | ((uint32_t(x * 255 / kW) + noise + seed * 40) & 255) << 16 |
         ((uint32_t(y * 255 / kH) + noise) & 255) << 8 | ((uint32_t((x + y) / 12) + seed * 90) & 255);
}

std::vector<uint32_t> PhotoPixels(uint32_t seed) {
  std::vector<uint32_t> pixels(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) pixels[size_t(y) * kW + size_t(x)] = Photo(seed, x, y);
  return pixels;
}

TRef<TImage> PhotoImage(uint32_t seed) {
  const std::vector<uint32_t> pixels = PhotoPixels(seed);
  TRef<TSysBitmap> bitmap = CreateSysBitmap(kW, kH, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < kH; ++y)
    std::copy_n(&pixels[size_t(y) * kW], kW, reinterpret_cast<uint32_t*>(bitmap->Row8(y)));
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"photo", nullptr, nullptr, true, bitmap.detach());
  return MakeRef<TImage>(store.get());
}

class TPictureSlide : public TDrawItem {
 public:
  explicit TPictureSlide(TImage* image) : Image(image) {}
  void Draw(TDeviceDrawer* drawer) override {
    drawer->DrawImage(Image, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0},
                      TImageDrawRecord{});
  }
  // The photo's pixels are all opaque and it lies 1:1 at the origin.
  bool DrawsAsOneOpaqueLayer(const TFloatRect& area) override {
    return area.left >= 0 && area.top >= 0 && area.right <= float(kW) && area.bottom <= float(kH);
  }
  TImage* Image;
};

class TFadeRoot : public TDrawItem {
 public:
  void Draw(TDeviceDrawer* drawer) override {
    drawer->Clear(0xFF000000u, 0);
    drawer->DrawTransition(First.get(), Second.get(), Fade.get());
  }
  TRef<TPictureSlide> First, Second;
  TRef<TKavFilter> Fade;
};

bool AcceptStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

// A scene of one benchmark run; it goes with everything it started when the run ends.
struct Scene {
  kavbench::TWindowWorld world;
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DDrawer> drawer;
  TRef<TImage> a, b;
  TRef<TFadeRoot> root;
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  Scene() {
    if (!world.Ready()) return;
    InitDrawManager2();
    InitEaseCurveTable();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"DrawerBench";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"DrawerBench", u"bench", WS_POPUP, 0, 0, kW, kH, nullptr, nullptr,
                             ProgramInstance(), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(TRect{0, 0, kW, kH}, TPoint{0, 0}, false);
    drawer = MakeRef<T3DDrawer>();
    drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
    drawer->Offscreen = 1;
    drawer->SetupShaders(device.get());
    a = PhotoImage(1);
    b = PhotoImage(2);
    root = MakeRef<TFadeRoot>();
    root->First = MakeRef<TPictureSlide>(a.get());
    root->Second = MakeRef<TPictureSlide>(b.get());
    root->Fade = MakeRef<TKavFilter>();
    root->Fade->Effect = MakeRef<TKavEffect>(kGroupDissolve);
    root->Fade->Time = 1000;
    root->Fade->CurrentTime = 500;
  }
  ~Scene() {
    if (!world.Ready()) return;
    root.reset();
    a.reset();
    b.reset();
    drawer.reset();
    device.reset();
    if (window) DestroyWindow(window);
    DoneDrawManager2();
  }
  bool Ready() const { return drawer && drawer->IsReady(); }
  void Finish() {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    PresenterOf(window)->MakeCurrent();
    glFinish();
  }
};

// Times each frame; reports the 99th percentile.
class TFrameTimes {
 public:
  void Start() {
    start_ = std::chrono::steady_clock::now();
    cpuStart_ = ProcessCpuMs();
  }
  void Stop() {
    times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
    cpu_ += ProcessCpuMs() - cpuStart_;
  }
  void Report(benchmark::State& state) {
    if (times_.empty()) return;
    state.counters["cpu_ms"] = cpu_ / double(times_.size());
    std::sort(times_.begin(), times_.end());
    state.counters["p99_ms"] = times_[std::min(times_.size() - 1, size_t(double(times_.size()) * 0.99))];
  }

 private:
  // CPU time of every thread of the process, the software rasterizer's included.
  static double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
  }
  std::chrono::steady_clock::time_point start_;
  std::vector<double> times_;
  double cpuStart_ = 0, cpu_ = 0;
};

// Channel-wise mean of the two photos at the centre pixel, for the checks after timing.
bool IsHalfway(uint32_t got) {
  const uint32_t p = Photo(1, kW / 2, kH / 2), q = Photo(2, kW / 2, kH / 2);
  for (int shift : {0, 8, 16}) {
    const int want = (int((p >> shift) & 255) + int((q >> shift) & 255)) / 2;
    if (std::abs(int((got >> shift) & 255) - want) > 2) return false;
  }
  return true;
}

void BM_DrawerCrossFade(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  scene.drawer->DrawItem(scene.root.get());  // textures uploaded before timing
  scene.Finish();
  TFrameTimes times;
  for (auto _ : state) {
    times.Start();
    scene.drawer->DrawItem(scene.root.get());
    scene.Finish();
    times.Stop();
  }
  times.Report(state);
  TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(kW, kH, PixelFormatA8R8G8B8());
  scene.drawer->CopyToBitmap(picture.get());
  if (!IsHalfway(reinterpret_cast<const uint32_t*>(picture->Row(kH / 2))[kW / 2]))
    state.SkipWithError("the frame is not the cross-fade");
}
BENCHMARK(BM_DrawerCrossFade)->Unit(benchmark::kMillisecond)->UseRealTime();

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

void BM_BareGlCrossFade(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  PresenterOf(scene.window)->MakeCurrent();
  GLuint framebuffer = 0, target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  GLuint textures[2];
  glGenTextures(2, textures);
  for (uint32_t t = 0; t < 2; ++t) {
    const std::vector<uint32_t> pixels = PhotoPixels(t + 1);
    glBindTexture(GL_TEXTURE_2D, textures[t]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, Compile(GL_VERTEX_SHADER,
                                  "#version 330 core\n"
                                  "layout(location = 0) in vec2 aPosition;\n"
                                  "layout(location = 1) in vec2 aTex;\n"
                                  "out vec2 vTex;\n"
                                  "void main() { vTex = aTex; gl_Position = vec4(aPosition, 0.0, 1.0); }\n"));
  glAttachShader(program, Compile(GL_FRAGMENT_SHADER,
                                  "#version 330 core\n"
                                  "in vec2 vTex;\n"
                                  "uniform sampler2D uTexture;\n"
                                  "uniform float uAlpha;\n"
                                  "out vec4 colour;\n"
                                  "void main() { colour = vec4(texture(uTexture, vTex).rgb, uAlpha); }\n"));
  glLinkProgram(program);
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // Framebuffer row r shows picture row r (both bottom-up in GL terms).
  const float quad[16] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
  glUseProgram(program);
  const GLint alpha = glGetUniformLocation(program, "uAlpha");
  glViewport(0, 0, kW, kH);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  TFrameTimes times;
  for (auto _ : state) {
    times.Start();
    glClear(GL_COLOR_BUFFER_BIT);
    // The first photo is opaque: a program drawing it needs no blending.
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glUniform1f(alpha, 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glUniform1f(alpha, 0.5f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
    times.Stop();
  }
  times.Report(state);
  uint32_t centre = 0;
  glReadPixels(kW / 2, kH / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &centre);
  if (!IsHalfway(centre)) state.SkipWithError("the frame is not the cross-fade");
  glDeleteProgram(program);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(2, textures);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
BENCHMARK(BM_BareGlCrossFade)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the same frame through the show engine ---------------------------------------------------

// Pictures stored as "RAWP", width, height, then 32-bit pixels; loaded as 24-bit photos.
std::string RawPhoto(uint32_t seed) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(uint32_t(kW));
  put(uint32_t(kH));
  const std::vector<uint32_t> pixels = PhotoPixels(seed);
  bytes.append(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
  return bytes;
}

TRef<TBitmapStore> LoadRaw(TStream* stream, const std::u16string& name, bool ownsStream,
                           TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  char magic[4] = {};
  if (stream->ReadBuf(magic, 4) != 4 || std::memcmp(magic, "RAWP", 4) != 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  const int32_t width = stream->ReadInteger(), height = stream->ReadInteger();
  // A photo has no alpha: kept in 24 bits, as a JPEG decodes.
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatR8G8B8());
  std::vector<uint8_t> row(size_t(width) * 4);
  for (int32_t y = 0; y < height; ++y) {
    stream->ReadBuf(row.data(), width * 4);
    uint8_t* out = bitmap->Row8(y);
    for (int32_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, &row[size_t(x) * 4], 3);
  }
  if (ownsStream) stream->Free();
  return MakeRef<TWrapperBitmapStore>(name, hookFactory, hookData, true, bitmap.detach());
}

using kavbench::TMemoryFiles;

std::atomic<uint64_t> gEngineClock{100000};


TRef<TDeviceDrawer> MakeBenchDrawer(TDrawDevice*) {
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  drawer->Offscreen = 1;  // no present: the pass without its pacing
  return drawer;
}

// The main section of the benchmark's shows: a window of the benchmark's size, played once,
// also while inactive.
std::string WindowedMain() {
  return "[Main]\r\nopt_scr_full=0\r\nopt_scr_width=" + std::to_string(kW) + "\r\nopt_scr_height=" +
         std::to_string(kH) + "\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n";
}

std::string CrossFadeShow() {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("object TheEffect:AnEffect");
  line("  time=1000");
  line("  object dissolve:Effect");
  line("    stdidx=2");
  line("    checked=1");
  line("  end");
  line("end");
  line("[Times]");
  line("opt_slidescount=2");
  line("opt_synchpos1=2000");
  line("opt_synchpos2=4000");
  for (int k = 1; k <= 2; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("object TheEffect:AnEffect");
    line(std::string("  ref=") + (k == 1 ? "quick" : "dissolve"));
    if (k == 2) line("  time=1000");  // a slide's entry has its own time
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={BE" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + ".raw");
    line("  end");
    line("end");
  }
  return t;
}

// The engine's units, hooks and drawer factory over the scene's world, stopped again at the end
// of the benchmark run.
struct EngineWorld {
  Scene base;
  kavbench::TUnits units;

  EngineWorld() {
    if (!base.Ready()) return;
    units.Start(&InitFileUtils, nullptr);
    units.Start(&InitFileAccessor, &DoneFileAccessor);
    units.Start(&InitKavObjectFilters, &DoneKavObjectFilters);
    units.Start(&InitKavObjectMods, nullptr);
    units.Start(&InitKavObjectProps, nullptr);
    units.Start(&InitKavObjects, &DoneKavObjects);
    units.Start(&InitKavViewPort, &DoneKavViewPort);
    units.Start(&InitSysImage, &DoneSysImage);
    units.Start(&InitJpegLoader, &DoneJpegLoader);
    RegisterImageLoader(&LoadRaw, {u".raw"});
    win::SetClockHook([] { return gEngineClock.load(); });
    // The engine's pacing goes; the loader's thread still rests between its passes.
    const std::thread::id engineThread = std::this_thread::get_id();
    win::SetSleepHook([engineThread](win::DWORD ms) {
      if (std::this_thread::get_id() != engineThread) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    SetSlideDrawerFactory(&MakeBenchDrawer);
  }
  ~EngineWorld() {
    if (!base.Ready()) return;
    SetSlideDrawerFactory(nullptr);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    UnregisterImageLoader(&LoadRaw);
  }
  bool Ready() const { return base.Ready(); }
};

// A window of the benchmark's size with its device.
struct EngineWindow {
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  explicit EngineWindow(const char16_t* title) {
    window = CreateWindowExW(0, u"DrawerBench", title, WS_POPUP, 0, 0, kW, kH, nullptr, nullptr, ProgramInstance(),
                             nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(TRect{0, 0, kW, kH}, TPoint{0, 0}, false);
  }
  ~EngineWindow() {
    device.reset();
    if (window) DestroyWindow(window);
  }
};

// The engine over a window of its own, its passes run by the benchmark's thread.
struct EngineScene {
  EngineWorld world;
  EngineWindow view{u"engine"};
  TFramePoster poster;
  TRef<TMemoryFiles> files;
  TRef<TKavEngine> engine;

  EngineScene() {
    if (!world.Ready()) return;
    files = MakeRef<TMemoryFiles>();
    files->Files[u"photo1.raw"] = RawPhoto(1);
    files->Files[u"photo2.raw"] = RawPhoto(2);
    engine = OpenClockedShow(&poster, view.device.get(), gEngineClock, files.get(), CrossFadeShow(), 2050);
    for (int k = 0; k < 100000 && !(poster.FirstFrame && engine->HeldCount >= 2); ++k) {
      engine->Pass();
      if (k % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the loader builds
    }
    engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(false).detach());
    for (int k = 0; k < 1000 && !engine->Active; ++k) engine->Pass();
  }
  ~EngineScene() {
    if (engine) engine->Stop();
    engine.reset();
  }
  bool Ready() const { return engine && engine->Active && poster.FirstFrame && engine->HeldCount >= 2; }
};

// A channel of the centre pixel lies between the two photos' (a cross-fade at any progress).
bool IsBetween(uint32_t got) {
  const uint32_t p = Photo(1, kW / 2, kH / 2), q = Photo(2, kW / 2, kH / 2);
  for (int shift : {0, 8, 16}) {
    const int a = int((p >> shift) & 255), b = int((q >> shift) & 255), g = int((got >> shift) & 255);
    if (g < std::min(a, b) - 2 || g > std::max(a, b) + 2) return false;
  }
  return (p & 0xFFFFFF) != (got & 0xFFFFFF) && (q & 0xFFFFFF) != (got & 0xFFFFFF);
}

void BM_EngineCrossFadePass(benchmark::State& state) {
  EngineScene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the engine did not start the show");
    return;
  }
  gEngineClock += 10;  // the start of the timed stretch is a changed frame too
  scene.engine->Pass();
  TFrameTimes times;
  for (auto _ : state) {
    gEngineClock += 1;
    times.Start();
    scene.engine->Pass();
    {
      std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
      PresenterOf(scene.view.window)->MakeCurrent();
      glFinish();
    }
    times.Stop();
  }
  times.Report(state);
  TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(kW, kH, PixelFormatA8R8G8B8());
  scene.engine->Controller->Drawer()->CopyToBitmap(picture.get());
  if (!IsBetween(reinterpret_cast<const uint32_t*>(picture->Row(kH / 2))[kW / 2]))
    state.SkipWithError("the frame is not inside the cross-fade");
}
// 300 passes: 300 ms of show time, inside the one-second transition.
BENCHMARK(BM_EngineCrossFadePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

std::string OpenShowProject() {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("[Times]");
  line("opt_slidescount=1");
  line("opt_synchpos1=5000");
  line("[Slide1]");
  line("object Container:Root");
  line("  object Picture:Image");
  line("    GUID={BE9}");
  line("    ImageName=photo.jpg");
  line("  end");
  line("end");
  return t;
}

void BM_EngineOpenToFirstFrame(benchmark::State& state) {
  EngineWorld world;
  if (!world.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  EngineWindow view(u"open");
  const HWND window = view.window;
  TSysDeviceEx* device = view.device.get();
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  files->Files[u"photo.jpg"] = kavbench::Jpeg();
  bool allShown = true;
  for (auto _ : state) {
    TFramePoster poster;
    TRef<TKavEngine> engine = OpenClockedShow(&poster, device, gEngineClock, files.get(), OpenShowProject(), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!poster.FirstFrame && std::chrono::steady_clock::now() < limit) {
      engine->Pass();
      std::this_thread::yield();
    }
    {
      std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
      PresenterOf(window)->MakeCurrent();
      glFinish();
    }
    allShown = allShown && poster.FirstFrame;
    state.PauseTiming();
    engine->Stop();
    engine.reset();
    state.ResumeTiming();
  }
  if (!allShown) state.SkipWithError("a show did not reach its first frame");
}
BENCHMARK(BM_EngineOpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- resident growth of three prepared 24 MP slides --------------------------------------------

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string ThreePictureShow() {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("[Times]");
  line("opt_slidescount=3");
  for (int k = 1; k <= 3; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(5000 * k));
  for (int k = 1; k <= 3; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={BF" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + ".jpg");
    line("  end");
    line("end");
  }
  return t;
}

// The bytes of the picture each image of the tree uploaded, at its level and in the format it was
// loaded in (24 bits for a JPEG photo).
int64_t PictureBytes(TKavObject* object) {
  int64_t bytes = 0;
  if (auto* image = dynamic_cast<TKavImage*>(object); image && image->Image && image->UploadedLevel >= 0) {
    TBitmap* level = image->Image->Store()->GetMipLevel(image->UploadedLevel, nullptr, nullptr);
    if (level) bytes += int64_t(level->Width) * level->Height * level->BytesPerPixel();
  }
  for (TKavObject* child : object->Children) bytes += PictureBytes(child);
  return bytes;
}

// Every level of every tile's texture (a tile without one counts its top level).
int64_t TileBytes(TTextureManager6* textures) {
  int64_t bytes = 0;
  for (const TRef<TTileManager>& manager : textures->Managers)
    for (const TRef<TTextureTile>& tile : manager->Tiles) {
      const int32_t levels = tile->DeviceTexture ? std::max(tile->DeviceTexture->GetLevelCount(), 1) : 1;
      for (int32_t i = 0, w = manager->TileWidth, h = manager->TileHeight; i < levels;
           ++i, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
        bytes += int64_t(w) * h * 4;
    }
  return bytes;
}

void BM_EngineResidentGrowth(benchmark::State& state) {
  // The units, hooks and drawer factory, with GL warmed up by a show drawn before.
  EngineScene warm;
  if (!warm.Ready()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  warm.engine->Stop();
  warm.engine.reset();
  EngineWindow view(u"resident");
  const HWND window = view.window;
  TSysDeviceEx* device = view.device.get();
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  for (int k = 1; k <= 3; ++k) files->Files[u"photo" + Utf8ToWide(std::to_string(k)) + u".jpg"] = kavbench::Jpeg();
  bool prepared = true;
  double growth = 0, held = 0, pictures = 0;
  struct mallinfo2 m0{}, m1{};
  for (auto _ : state) {
    const int64_t before = ResidentBytes();
    m0 = mallinfo2();
    TFramePoster poster;
    TRef<TKavEngine> engine = OpenClockedShow(&poster, device, gEngineClock, files.get(), ThreePictureShow(), 0);
    auto allPrepared = [&] {
      if (!poster.FirstFrame || engine->HeldCount < 3) return false;
      for (int32_t k = 0; k < engine->HeldCount; ++k)
        if (!engine->Held[k]->Slide || !engine->Held[k]->Slide->ResourcesDevice) return false;
      return true;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!allPrepared() && std::chrono::steady_clock::now() < limit) {
      engine->Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
      PresenterOf(window)->MakeCurrent();
      glFinish();
    }
    prepared = prepared && allPrepared();
    state.PauseTiming();
    growth = double(ResidentBytes() - before);
    m1 = mallinfo2();
    int64_t bytes = 0;
    for (int32_t k = 0; k < engine->HeldCount; ++k) bytes += PictureBytes(engine->Held[k]->Slide.get());
    pictures = double(bytes);
    if (auto* drawer = dynamic_cast<T3DDrawer*>(engine->Controller->Drawer()); drawer && drawer->TextureManager)
      bytes += TileBytes(drawer->TextureManager.get());
    held = double(bytes);
    engine->Stop();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["growth_MB"] = growth / 1048576.0;
  state.counters["held_MB"] = held / 1048576.0;
  state.counters["pictures_MB"] = pictures / 1048576.0;
  state.counters["ratio"] = held > 0 ? growth / held : 0;
  // Where the growth lies: the heap's live bytes, its own mappings, and freed bytes it kept.
  state.counters["heap_live_MB"] = (double(m1.uordblks) - double(m0.uordblks)) / 1048576.0;
  state.counters["heap_mmap_MB"] = (double(m1.hblkhd) - double(m0.hblkhd)) / 1048576.0;
  state.counters["heap_free_MB"] = (double(m1.fordblks) - double(m0.fordblks)) / 1048576.0;
  if (!prepared) state.SkipWithError("the three slides were not prepared");
}
BENCHMARK(BM_EngineResidentGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- passes while a held slide of a 24 MP JPEG is readied --------------------------------------

constexpr int32_t kPhotoSlides = 6, kPhotoSlideMs = 4000;

// Slide k's red box, crossing the slide from left to right in crossMs (the text of the object,
// its lines joined).
std::string MovingBox(int k, int crossMs) {
  const std::string key = std::to_string(k);
  return "  object Mover:Box\r\n    GUID={BM" + key +
         "}\r\n    Size=200,200\r\n    FitMode=None\r\n    Color1=#E03020\r\n"
         "    object K:KeyPoint\r\n      Time=0\r\n      Position=-45,0\r\n    end\r\n"
         "    object K:KeyPoint\r\n      Time=" + std::to_string(crossMs) +
         "\r\n      Position=45,0\r\n    end\r\n  end";
}

// Six slides of a photo each, with a box crossing every slide.
std::string PhotoShow() {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kPhotoSlides));
  for (int k = 1; k <= kPhotoSlides; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(kPhotoSlideMs * k));
  for (int k = 1; k <= kPhotoSlides; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={BP" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + ".jpg");
    line("  end");
    line(MovingBox(k, kPhotoSlideMs));
    line("end");
  }
  return t;
}

// The calling thread's CPU time in ms: what a pass costs the engine's thread itself, apart from
// the time other processes of a busy machine take from it.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest and median of the times, as counters named prefix + "longest" and + "median".
void ReportLongestAndMedian(benchmark::State& state, std::vector<double> times, const std::string& prefix) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters[prefix + "longest_ms"] = times.back();
  state.counters[prefix + "median_ms"] = times[times.size() / 2];
}

// Runs a show of kPhotoSlides slides of kPhotoSlideMs from inside the first slide across the
// start of the second, which brings a new slide into the loader's window, until that slide is
// held and ready and 60 passes more; a virtual clock stepped 16 ms a pass, each pass ended with
// a glFinish. Counters: the longest and median pass and their ratio, and the longest and median
// CPU time of the engine's thread in a pass (cpu_longest_ms, cpu_median_ms: the work the pass
// did itself, steadier than wall time on a busy machine). An iteration opens the show anew on
// the window's device.
void MeasurePassesWhileReadied(benchmark::State& state, EngineWindow& view, TMemoryFiles* files,
                               const std::string& show) {
  std::vector<double> times, cpu;
  bool readied = true;
  for (auto _ : state) {
    TFramePoster poster;
    TRef<TKavEngine> engine = OpenClockedShow(&poster, view.device.get(), gEngineClock, files, show, kPhotoSlideMs / 2);
    // The slides at and after the position, all held and ready; the show then runs.
    auto ready = [&](int32_t lastPosition) {
      if (!poster.FirstFrame || engine->HeldCount < 3) return false;
      if (engine->Held[engine->HeldCount - 1]->Position < lastPosition) return false;
      TDeviceDrawer* drawer = engine->Controller->Drawer();
      for (int32_t k = 0; k < engine->HeldCount; ++k)
        if (!engine->Held[k]->Slide || engine->Held[k]->Slide->ResourcesDevice != drawer) return false;
      return true;
    };
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready(2) && std::chrono::steady_clock::now() < limit) {
      engine->Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(false).detach());
    for (int k = 0; k < 1000 && !engine->Active; ++k) engine->Pass();
    state.PauseTiming();
    times.clear();
    cpu.clear();
    int32_t after = 0;
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (after < 60 && std::chrono::steady_clock::now() < limit) {
      gEngineClock += 16;
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuMs();
      engine->Pass();
      cpu.push_back(ThreadCpuMs() - cpuStart);
      {
        std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
        PresenterOf(view.window)->MakeCurrent();
        glFinish();
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (ready(3)) ++after;
    }
    readied = readied && after == 60 && engine->Active;
    state.ResumeTiming();
    engine->Stop();
    engine.reset();
  }
  if (!times.empty()) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    state.counters["longest_ms"] = sorted.back();
    state.counters["median_ms"] = median;
    state.counters["ratio"] = median > 0 ? sorted.back() / median : 0;
    state.counters["passes"] = double(sorted.size());
  }
  ReportLongestAndMedian(state, cpu, "cpu_");
  if (!readied) state.SkipWithError("the slide coming in was not readied while the show ran");
}

void BM_EnginePassWhilePhotoReadied(benchmark::State& state) {
  EngineWorld world;
  if (!world.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  EngineWindow view(u"photos");
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  for (int k = 1; k <= kPhotoSlides; ++k) files->Files[u"photo" + Utf8ToWide(std::to_string(k)) + u".jpg"] = kavbench::Jpeg();
  MeasurePassesWhileReadied(state, view, files.get(), PhotoShow());
}
BENCHMARK(BM_EnginePassWhilePhotoReadied)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- passes while a held slide of large texts is readied --------------------------------------

// Six slides of texts on a plain background, with a box crossing every slide: a paragraph of
// nine lines over most of the slide and three single lines, shadowed (as texts are unless told
// otherwise) when `shadows`.
std::string TextShow(bool shadows) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kPhotoSlides));
  for (int k = 1; k <= kPhotoSlides; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(kPhotoSlideMs * k));
  const char* paragraph =
      "Text=\"Slide %d: the harbour at dawn, gulls over the\\nfishing boats coming in with the tide, nets\\n"
      "piled on the quay and the first light on the\\nwater; the old lighthouse keeps its watch as\\n"
      "the town wakes, shutters open one by one,\\nbread from the bakery on the corner, voices\\n"
      "and bells across the square, a dog asleep\\nin the sun by the church door, and far out\\n"
      "a ferry crossing slowly to the islands.\"";
  for (int k = 1; k <= kPhotoSlides; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("bstyle=1");
    line("bcolor=#203040");
    line("object Container:Root");
    char text[1024];
    std::snprintf(text, sizeof text, paragraph, k);
    const struct {
      const char* name;
      std::string text;
      int scale, y;
    } texts[] = {{"Para", text, 70, 5}, {"Title", "Text=\"Along the coast, day " + std::to_string(k) + "\"", 9, -42},
                 {"Left", "Text=\"Morning light\"", 6, 44}, {"Right", "Text=\"Photographs and words\"", 6, 38}};
    for (const auto& object : texts) {
      line(std::string("  object ") + object.name + ":Text");
      line("    GUID={T" + std::string(object.name) + std::to_string(k) + "}");
      line("    " + object.text);
      line("    FontName=DejaVu Sans");
      if (!shadows) line("    ShadowEnable=0");
      line("    object K:KeyPoint");
      line("      Time=0");
      line("      Position=0," + std::to_string(object.y));
      line("      ScaleX=" + std::to_string(object.scale));
      line("      ScaleY=" + std::to_string(object.scale));
      line("    end");
      line("  end");
    }
    line(MovingBox(k, kPhotoSlideMs));
    line("end");
  }
  return t;
}

// The engine's passes while a held slide of large texts is readied (as the photo slide above):
// argument 1 with the texts' shadows, 0 without.
void BM_EnginePassWhileTextsReadied(benchmark::State& state) {
  EngineWorld world;
  if (!world.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  kavbench::TUnits fonts;
  fonts.Start(&InitWinFontUtils, &DoneWinFontUtils);
  fonts.Start(&InitGlyphCache, &DoneGlyphCache);
  fonts.Start(&InitWinVectorizer, &DoneWinVectorizer);
  EngineWindow view(u"texts");
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  MeasurePassesWhileReadied(state, view, files.get(), TextShow(state.range(0) != 0));
}
BENCHMARK(BM_EnginePassWhileTextsReadied)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the pass in which the navigation bar first shows ---------------------------------------

// A picture of the size in the raw format, photo-like.
std::string RawPicture(int32_t width, int32_t height, uint32_t seed) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) put(Photo(seed, x * 7, y * 5));
  return bytes;
}

// A bar skin of three cells (caps of 48 x 96, a repeated middle holding the buttons) and seven
// buttons of 96 x 96 over backgrounds of their own, in the four states.
std::string BarSkin() {
  std::string t =
      "[Common]\nColsCount=3\nRowsCount=1\n[CellWithObjects]\nCell=2,1\nLeftOffset=8\nTopOffset=0\n"
      "[Cell(1:1)]\nBounds=0,0,48,96\nflnm_Texture=left.raw\n"
      "[Cell(2:1)]\nTextureType=repeat\nBounds=0,0,32,96\nflnm_Texture=middle.raw\n"
      "[Cell(3:1)]\nBounds=0,0,48,96\nflnm_Texture=right.raw\n[Objects]\nCount=7\n";
  const char* names[7] = {"home", "backward", "pause", "forward", "help", "print", "exit"};
  for (int i = 0; i < 7; ++i) {
    t += "[Object" + std::to_string(i + 1) + "]\nSpace=8\nShiftPressed=1\n";
    t += std::string("[Action-") + names[i] + "]\nActionType=" + names[i] + "\n";
    int row = 0;
    for (const char* state : {"Normal", "Hover", "Pressed", "Disabled"}) {
      const std::string y = std::to_string(row * 96);
      t += std::string("BgTexture") + state + "Bounds=0," + y + ",96," + std::to_string(row * 96 + 96) +
           "\nflnm_BgTexture" + state + "=back.raw\n";
      t += std::string("BtnTexture") + state + "Bounds=0," + y + ",96," + std::to_string(row * 96 + 96) +
           "\nflnm_BtnTexture" + state + "=b" + std::to_string(i) + ".raw\n";
      ++row;
    }
  }
  return t;
}

// Two 20-second slides of a photo each with a box crossing it; the bar hidden until the
// pointer moves.
std::string BarShow() {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("opt_fcp=1");
  line("opt_nav_inifile=nav\\bar.ini");
  line("opt_hidenavbar=1");
  line("opt_nav_hideinterval=30");
  line("opt_nav_fadein=500");
  line("opt_nav_showbg=1");
  line("opt_cp=Bottom");
  line("opt_newnavbuttons_count=7");
  const char* names[7] = {"home", "backward", "pause", "forward", "help", "print", "exit"};
  for (int i = 0; i < 7; ++i) line("opt_newnavbutton" + std::to_string(i + 1) + "=" + names[i]);
  line("[Times]");
  line("opt_slidescount=2");
  line("opt_synchpos1=20000");
  line("opt_synchpos2=40000");
  for (int k = 1; k <= 2; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("bstyle=1");
    line("bcolor=#304050");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={BP" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + ".raw");
    line("  end");
    line(MovingBox(k, 20000));
    line("end");
  }
  return t;
}

// The engine's passes of a running show whose bar is hidden: 60 before the pointer moves over
// the window and 60 after the bar first shows (its sprite drawn at an opacity above 0), on a
// virtual clock stepped 16 ms a pass, each pass ended with a glFinish. Counters: first_ms, the
// pass in which the bar first shows; longest_ms and median_ms of all passes; ratio (first /
// median); the same of the engine thread's CPU time in a pass (cpu_first_ms, cpu_longest_ms,
// cpu_median_ms).
void BM_EnginePassBarFirstShown(benchmark::State& state) {
  EngineWorld world;
  if (!world.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  kavbench::TUnits bars;
  bars.Start(&InitThirdSlide, &DoneThirdSlide);
  bars.Start(&InstallNavBarFactory, &DoneNavBarFactory);
  EngineWindow view(u"bar");
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  files->Files[u"nav\\bar.ini"] = BarSkin();
  files->Files[u"nav\\left.raw"] = RawPicture(48, 96, 1);
  files->Files[u"nav\\middle.raw"] = RawPicture(32, 96, 2);
  files->Files[u"nav\\right.raw"] = RawPicture(48, 96, 3);
  files->Files[u"nav\\back.raw"] = RawPicture(96, 384, 4);
  for (int i = 0; i < 7; ++i) files->Files[u"nav\\b" + Utf8ToWide(std::to_string(i)) + u".raw"] = RawPicture(96, 384, 10 + i);
  files->Files[u"photo1.raw"] = RawPhoto(1);
  files->Files[u"photo2.raw"] = RawPhoto(2);
  std::vector<double> times, cpu;
  double first = 0, cpuFirst = 0;
  bool shown = true;
  for (auto _ : state) {
    TFramePoster poster;
    TRef<TKavEngine> engine = OpenClockedShow(&poster, view.device.get(), gEngineClock, files.get(), BarShow(), 1000);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(poster.FirstFrame && engine->HeldCount >= 2) && std::chrono::steady_clock::now() < limit) {
      engine->Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(false).detach());
    for (int k = 0; k < 1000 && !engine->Active; ++k) engine->Pass();
    auto* overlay = dynamic_cast<TThirdSlide*>(engine->Overlay.get());
    auto barShown = [&] {
      if (!overlay || overlay->BarSprite < 0 || overlay->BarSprite >= int32_t(overlay->Sprites.size())) return false;
      return overlay->Sprites[size_t(overlay->BarSprite)].Parameters.Opacity > 0;
    };
    state.PauseTiming();
    times.clear();
    cpu.clear();
    first = cpuFirst = 0;
    auto pass = [&] {
      gEngineClock += 16;
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuMs();
      engine->Pass();
      cpu.push_back(ThreadCpuMs() - cpuStart);
      {
        std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
        PresenterOf(view.window)->MakeCurrent();
        glFinish();
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (int k = 0; k < 60; ++k) pass();
    const bool hiddenBefore = !barShown();
    auto mouse = MakeRef<TMouseData>();
    mouse->Mouse.Kind = 0;
    mouse->Mouse.X = kW / 2;
    mouse->Mouse.Y = kH / 2;
    engine->Inbox()->Post(kEvMouse, mouse.detach());
    int32_t after = -1;
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (after < 60 && std::chrono::steady_clock::now() < limit) {
      const bool before = barShown();
      pass();
      if (!before && barShown()) first = times.back(), cpuFirst = cpu.back(), after = 0;
      if (after >= 0) ++after;
    }
    shown = shown && hiddenBefore && after == 60 && engine->Active;
    state.ResumeTiming();
    engine->Stop();
    engine.reset();
  }
  if (!times.empty()) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    state.counters["first_ms"] = first;
    state.counters["longest_ms"] = sorted.back();
    state.counters["median_ms"] = median;
    state.counters["ratio"] = median > 0 ? first / median : 0;
    state.counters["passes"] = double(sorted.size());
    state.counters["cpu_first_ms"] = cpuFirst;
  }
  ReportLongestAndMedian(state, cpu, "cpu_");
  if (!shown) state.SkipWithError("the bar was not hidden and then shown while the show ran");
}
BENCHMARK(BM_EnginePassBarFirstShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the pass that draws a transition's first frame -------------------------------------------

constexpr int32_t kTransitionSlides = 4, kTransitionSlideMs = 2500;

// The effect entry of each transition kind: its object name, its keys, and the keys of a slide's
// entry that refers to it (a page roll's direction is the slide entry's own).
const char* const kTransitionKinds[][3] = {
    {"dissolve", "    stdidx=2\r\n", ""},
    {"slide", "    direction=1000\r\n", ""},
    {"curling", "    action=10\r\n    direction=10000000\r\n", "  direction=10000000\r\n"},
};

// Four slides of a photo each with a box crossing it; every slide after the first comes in by a
// one-second transition of the kind.
std::string TransitionShow(int kind) {
  const std::string name = kTransitionKinds[kind][0];
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += WindowedMain();
  line("object TheEffect:AnEffect");
  line("  time=1000");
  line("  object " + name + ":Effect");
  t += kTransitionKinds[kind][1];
  line("    checked=1");
  line("  end");
  line("end");
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kTransitionSlides));
  for (int k = 1; k <= kTransitionSlides; ++k)
    line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(kTransitionSlideMs * k));
  for (int k = 1; k <= kTransitionSlides; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("object TheEffect:AnEffect");
    line(std::string("  ref=") + (k == 1 ? "quick" : name));
    if (k > 1) {
      line("  time=1000");
      t += kTransitionKinds[kind][2];
    }
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={BT" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + ".raw");
    line("  end");
    line(MovingBox(k, kTransitionSlideMs));
    line("end");
  }
  return t;
}

void BM_EngineTransitionFirstFrame(benchmark::State& state) {
  EngineWorld world;
  if (!world.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  EngineWindow view(u"transition");
  TRef<TMemoryFiles> files = MakeRef<TMemoryFiles>();
  for (int k = 1; k <= kTransitionSlides; ++k)
    files->Files[u"photo" + Utf8ToWide(std::to_string(k)) + u".raw"] = RawPhoto(uint32_t(k));
  std::vector<double> times, cpu;
  std::vector<D3D9GlCallCount> made;  // render targets given storage and programs linked in each pass
  std::vector<size_t> firsts;  // the passes that drew a transition's first frame
  std::vector<double> transitionTimes;  // the passes that drew a transition frame
  double opening = 0;  // the longest pass after the first picture before the show runs
  bool ran = true;
  for (auto _ : state) {
    TFramePoster poster;
    TRef<TKavEngine> engine =
        OpenClockedShow(&poster, view.device.get(), gEngineClock, files.get(), TransitionShow(int(state.range(0))), 500);
    auto ready = [&] {
      if (!poster.FirstFrame || engine->HeldCount < 3) return false;
      TDeviceDrawer* drawer = engine->Controller->Drawer();
      for (int32_t k = 0; k < engine->HeldCount; ++k)
        if (!engine->Held[k]->Slide || engine->Held[k]->Slide->ResourcesDevice != drawer) return false;
      return true;
    };
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    opening = 0;
    // The passes after the first picture until the show runs, and 20 more: where the work taken
    // off the transitions' first frames goes.
    for (int32_t extra = 0; extra < 20 && std::chrono::steady_clock::now() < limit; extra += ready() ? 1 : 0) {
      const auto start = std::chrono::steady_clock::now();
      const bool shown = poster.FirstFrame;
      engine->Pass();
      if (shown)
        opening = std::max(opening, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(false).detach());
    for (int k = 0; k < 1000 && !engine->Active; ++k) engine->Pass();
    state.PauseTiming();
    times.clear();
    cpu.clear();
    firsts.clear();
    made.clear();
    transitionTimes.clear();
    bool inTransition = false;
    // From 0.5 s to 2.5 s past the third slide's start: two transitions and the slides around them.
    const int32_t passes = (kTransitionSlideMs * 2 + 2000) / 16;
    for (int32_t k = 0; k < passes; ++k) {
      gEngineClock += 16;
      const int32_t triangles = D3DTileTriangleCount;
      const D3D9GlCallCount before = D3D9GlCalls();
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuMs();
      engine->Pass();
      cpu.push_back(ThreadCpuMs() - cpuStart);
      {
        std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
        PresenterOf(view.window)->MakeCurrent();
        glFinish();
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      const D3D9GlCallCount after = D3D9GlCalls();
      made.push_back({0, 0, after.targetsMade - before.targetsMade, after.programsLinked - before.programsLinked});
      const bool drewTransition = D3DTileTriangleCount != triangles;
      if (drewTransition && !inTransition) firsts.push_back(times.size() - 1);
      if (drewTransition) transitionTimes.push_back(times.back());
      inTransition = drewTransition;
    }
    ran = ran && firsts.size() >= 2 && engine->Active;
    state.ResumeTiming();
    engine->Stop();
    engine.reset();
  }
  if (firsts.size() >= 2) {
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double m = median(times);
    state.counters["first_ms"] = times[firsts[0]];
    state.counters["next_first_ms"] = times[firsts[1]];
    state.counters["median_ms"] = m;
    state.counters["transition_median_ms"] = median(transitionTimes);
    state.counters["opening_longest_ms"] = opening;
    state.counters["ratio"] = m > 0 ? times[firsts[0]] / m : 0;
    state.counters["cpu_first_ms"] = cpu[firsts[0]];
    state.counters["cpu_next_first_ms"] = cpu[firsts[1]];
    state.counters["cpu_median_ms"] = median(cpu);
    state.counters["passes"] = double(times.size());
    // What the first frame made that earlier passes could have: targets' storage and programs.
    state.counters["first_targets"] = double(made[firsts[0]].targetsMade);
    state.counters["first_links"] = double(made[firsts[0]].programsLinked);
  }
  if (!ran) state.SkipWithError("the show did not draw two transitions");
}
BENCHMARK(BM_EngineTransitionFirstFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
