// One 1920 x 1080 transition frame per filter family at mid progress, composed as the slide
// drawer does it: the plain slide, the other slide drawn into the effect buffer (padded), the
// filter's triangles through the tiles, glFinish per frame, no read-back. The cross-fade runs in
// the same program as the reference; each band family should stay within 1.5 x the cross-fade,
// each generated-geometry family (clock, broom, roll, overturn, two slides) within 2 x.
// Runs on SDL's offscreen driver (llvmpipe) unless another video driver is asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

#include "BenchWorld.h"
#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
const TRect kView{0, 0, kW, kH};

class TSlideTexture final : public TCustomTexture {
 public:
  TSlideTexture(T3DScreen* screen, uint32_t seed) : TCustomTexture(screen), Seed(seed) { SetSize(kW, kH); }
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override {
    for (int32_t y = 0; y < std::min(height, kH); ++y)
      for (int32_t x = 0; x < std::min(width, kW); ++x)
        reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(pitch))[x] =
            0xFF000000u | uint32_t((x + Seed) % 256) << 16 | uint32_t((y * 3 + Seed) % 256) << 8 | Seed;
  }
  uint32_t Seed;
};

// A scene of one benchmark run; it goes with everything it started when the run ends.
struct Scene {
  kavbench::TWindowWorld world;
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DScreen> screen;
  TRef<TSlideTexture> a, b;
  TRef<TRenderTargetManager> pool;
  TRef<TCustomD3DEffecter> effecter;
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  Scene() {
    setenv("LP_NUM_THREADS", "0", 0);  // one rasterizer thread: figures count the work
    if (!world.Ready()) return;
    InitEaseCurveTable();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"TransitionBench";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"TransitionBench", u"bench", WS_POPUP, 0, 0, kW, kH, nullptr, nullptr,
                             ProgramInstance(), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(kView, TPoint{0, 0}, false);
    screen = MakeRef<T3DScreen>();
    screen->SetDevice(device.get());
    screen->BeginScene();
    a = MakeRef<TSlideTexture>(screen.get(), 40);
    b = MakeRef<TSlideTexture>(screen.get(), 200);
    a->Bind();
    b->Bind();
    screen->EndScene(false);
    pool = MakeRef<TRenderTargetManager>(false);
    pool->SetSize(kW, kH);
    effecter = MakeRef<TCustomD3DEffecter>(screen.get(), nullptr, pool.get());
    effecter->SetViewRect(kView);
    effecter->SetClipRect(kView);
  }
  ~Scene() {
    effecter.reset();
    pool.reset();
    a.reset();
    b.reset();
    screen.reset();
    device.reset();
    if (window) DestroyWindow(window);
  }
  bool Ready() const { return screen && screen->IsReady(); }
  void Draw(TCustomTexture* slide, const TVector2& offset) {
    screen->DrawTexture(slide, Point3D(offset.x, offset.y, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                        FloatRect(0, 0, kW, kH));
  }
  void Frame(TDrawFilter& filter) {
    screen->BeginScene();
    screen->Clear(0xFF000000u, false);
    effecter->AcquireBuffers(false);
    TTransitionDrawCallbacks draw;
    const auto slide = [&](TTransitionSlide s) { return s == TTransitionSlide::First ? a.get() : b.get(); };
    draw.DrawPlain = [&](TTransitionSlide s, const TVector2& o) { Draw(slide(s), o); };
    draw.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
      screen->Buffer()->Flush();
      effecter->DrawIntoBuffer([&] { Draw(slide(s), {}); }, wide);
      filter.Draw(effecter->TileController.get());
    };
    DrawTransitionSlides(filter, kView, draw);
    screen->Buffer()->Flush();
    effecter->ReleaseBuffers();
    screen->EndScene(false);
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    PresenterOf(window)->MakeCurrent();
    glFinish();
  }
};

void RunFamily(benchmark::State& state, const std::function<TRef<TDrawFilter>()>& make, float time) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  TRef<TDrawFilter> filter = make();
  filter->Init(kView, 100, kW * 0.1f);
  filter->OutputRect = kView;
  filter->SetTime(time);
  const int32_t before = D3DTileTriangleCount;
  scene.Frame(*filter);  // warm-up: buffers and scratch made
  const int32_t perFrame = D3DTileTriangleCount - before;
  for (auto _ : state) scene.Frame(*filter);
  state.counters["triangles"] = perFrame;
}

// time of 100: mid progress unless the family's middle is a degenerate moment.
template <class F>
void Register(const char* name, F make, float time = 50) {
  benchmark::RegisterBenchmark(name, [make, time](benchmark::State& s) { RunFamily(s, make, time); })
      ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
  Register("BM_Transition/crossfade_reference", [] { return TRef<TDrawFilter>(MakeRef<TAlphaFilter>()); });
  Register("BM_Transition/circle", [] { return TRef<TDrawFilter>(MakeRef<TCircleFilter>(false, 0.5f, 0.5f)); });
  Register("BM_Transition/bars", [] { return TRef<TDrawFilter>(MakeRef<THLines>(0.5f, 0.5f)); });
  Register("BM_Transition/diagonal", [] { return TRef<TDrawFilter>(TDiagLines::CreateVariant(8, 2)); });
  Register("BM_Transition/diamond", [] { return TRef<TDrawFilter>(MakeRef<TRhombFilter>(0.5f, 0.5f)); });
  Register("BM_Transition/box", [] { return TRef<TDrawFilter>(MakeRef<TSquareFilter>(0.5f, 0.5f)); });
  Register("BM_Transition/random", [] {
    auto f = MakeRef<TRandomFilter>(16, 9, 7);
    f->Spread = 20;
    return TRef<TDrawFilter>(std::move(f));
  });
  Register("BM_Transition/slide", [] { return TRef<TDrawFilter>(MakeRef<TSlideFilter>(1)); });
  Register("BM_Transition/push", [] { return TRef<TDrawFilter>(MakeRef<TPushFilter>(1)); });
  Register("BM_Transition/clock", [] { return TRef<TDrawFilter>(MakeRef<TClockEffect>(false, 0.5f, 0.5f)); });
  Register("BM_Transition/broom", [] { return TRef<TDrawFilter>(MakeRef<TBroomEffect>(6, 150.0f)); });
  const auto roll = [](int32_t mode, uint8_t strip, bool coloured) {
    return [=] {
      auto f = MakeRef<TRollEffect2>(mode, 1);
      f->RollRadius = 96;
      f->RollStripMode = strip;
      f->RollParam = 0.125f;
      f->RollColoredBack = coloured;
      return TRef<TDrawFilter>(std::move(f));
    };
  };
  Register("BM_Transition/roll_axis", roll(14, 0, false));
  Register("BM_Transition/roll_diagonal_lifted", roll(15, 1, false));
  Register("BM_Transition/roll_coloured_back", roll(14, 1, true));
  // At 50 the turned slide is edge-on (nothing but the black fill): 40 shows it.
  Register("BM_Transition/overturn", [] { return TRef<TDrawFilter>(MakeRef<TOverturnEffect>(2, 0.5f, false, true)); },
           40);
  Register("BM_Transition/two_slides", [] { return TRef<TDrawFilter>(MakeRef<TTwoSlidesEffect>(1, 4, 1, 60)); });
  return true;
}();

}  // namespace
