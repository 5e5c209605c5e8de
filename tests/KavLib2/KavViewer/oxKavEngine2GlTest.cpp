// The show engine drawing through the 3D slide drawer on GL (llvmpipe through SDL's offscreen
// driver): a generated two-slide show whose slides are flat colours, the second coming in by a
// cross-fade, read back from the back buffer before, inside and after the transition; and the
// demo show's project in the middle of its first transition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlideEffect.h"
#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxTextBitmapStore.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/3DBasics/DXDev3DFixture.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"
#include "kvdemo/DemoShow.h"
#include "support/LogCapture.h"
#include "support/SvgGlyphVectorizer.h"
#include "platform/kernel/kernel.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

namespace {

constexpr int32_t kW = 320, kH = 240;
constexpr uint32_t kFirst = 0xC83220, kSecond = 0x2050D0;

// The window and Direct3D layers of the device tests, held beside the slide fixture.
class TGlLayer : public DXDev3DFixture {
 public:
  using DXDev3DFixture::Device;
  using DXDev3DFixture::Start;
  using DXDev3DFixture::Window;
  void Stop() { DXDev3DFixture::TearDown(); }
  void TestBody() override {}
};

// Frames the engine's drawers finished (the root item's last stage).
std::atomic<int> gFramesDrawn{0};

bool AcceptStage(void*, TDeviceDrawer*, TDrawItem* item, int32_t stage) {
  if (stage == 2 && dynamic_cast<TRootItem*>(item)) ++gFramesDrawn;
  return true;
}

// Whether the drawers made from now on may fade an opaque slide in straight (false: every
// cross-fade through the effect buffer). The fixture sets it back.
bool gDirectDissolve = true;

// Frames stay in the back buffer (no present) for the test to read.
TRef<TDeviceDrawer> MakeGlDrawer(TDrawDevice*) {
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  drawer->Offscreen = 1;
  drawer->DirectDissolve = gDirectDissolve;
  return drawer;
}

std::string Colour(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", unsigned(rgb));
  return text;
}

// The size a show is designed for: the window's own unless a test gives the show another shape.
struct TDesign {
  int32_t width = kW, height = kH;
};

// A windowed show's main section and its catalogue of 1000 ms entries: the cross-fade, and the
// custom effect when `withCustom` (with the entry's own lines `customKeys`); the catalogue object
// is left open.
std::string WindowedMain(bool withCustom, const std::string& customKeys = "", TDesign design = {}) {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  line("[Main]");
  line("opt_scr_full=0");
  line("opt_scr_width=" + std::to_string(design.width));
  line("opt_scr_height=" + std::to_string(design.height));
  line("opt_repeat=stop");
  line("opt_pausewheninactive=0");
  line("object TheEffect:AnEffect");
  line("  time=1000");
  line("  object dissolve:Effect");
  line("    stdidx=2");
  line("    checked=1");
  line("  end");
  if (withCustom) {
    line("  object custom:Effect");
    line("    checked=1");
    t += customKeys;
    line("  end");
  }
  return t;
}

// Two flat slides: the first comes in by the catalogue entry `firstEntry`, the second by
// `secondEntry`, each entry taking 1000 ms; `extra` ends the project (sections of its own);
// `objects` gives each slide's objects, `customKeys` the custom entry's own lines.
std::string TwoSlideShow(const std::string& firstEntry, const std::string& secondEntry, const std::string& extra,
                         const std::function<std::string(int)>& objects = nullptr,
                         const std::string& customKeys = "", TDesign design = {}) {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  t += WindowedMain(true, customKeys, design);
  line("end");
  line("[Times]");
  line("opt_slidescount=2");
  line("opt_synchpos1=2000");
  line("opt_synchpos2=4000");
  for (int k = 0; k < 2; ++k) {
    line("[Slide" + std::to_string(k + 1) + "]");
    line("bstyle=1");
    line("bcolor=" + Colour(k == 0 ? kFirst : kSecond));
    line("object TheEffect:AnEffect");
    line("  ref=" + (k == 0 ? firstEntry : secondEntry));
    if (k == 0 ? firstEntry != "quick" : true) line("  time=1000");  // a slide's entry has its own time
    line("end");
    line("object Container:Root");
    if (objects) t += objects(k);
    line("end");
  }
  return t + extra;
}

std::string CrossFadeShow() { return TwoSlideShow("quick", "dissolve", ""); }

// The catalogue transition's own section: a picture of the whole view showing the outgoing (1)
// or the incoming (2) slide.
std::string CustomSection(int buffer) {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  line("[effect_custom]");
  line("CustomEffTime=1000");
  line("opt_scr_width=" + std::to_string(kW));
  line("opt_scr_height=" + std::to_string(kH));
  line("object Container:Root");
  line("  object Buffer:Image");
  line("    GUID={B}");
  line("    ReplaceWithEffectBuffer=" + std::to_string(buffer));
  line("  end");
  line("end");
  return t;
}

int32_t Channel(uint32_t c, int32_t shift) { return int32_t((c >> shift) & 0xFF); }

class EngineGlTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    std::string error;
    auto sdl = win::SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    gl.Start(sdl, nullptr);
    InitEaseCurveTable();
    testThread = std::this_thread::get_id();
    win::SetClockHook([this] { return now.load(); });
    win::SetSleepHook([this](win::DWORD ms) {
      if (std::this_thread::get_id() == testThread)
        now += ms;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    SetSlideDrawerFactory(&MakeGlDrawer);
    form = gl.Window(win::WS_POPUP, 0, 0, kW, kH);
    device = gl.Device(form);
  }
  void TearDown() override {
    if (engine) engine->Stop();
    engine.reset();
    SetSlideDrawerFactory(nullptr);
    gDirectDissolve = true;
    device.reset();
    gl.Stop();
    win::ResetDisplayMonitors();
    SetLoadCallbackMode(kLoadModeRun);
    SlideTest::TearDown();
  }
  // Opens the show at the position, paused (or set running at once, as the player starts a
  // show), and runs passes until both slides are held and a frame was drawn; afterPass
  // (optional) runs after every pass.
  void OpenAt(int32_t position, const std::string& project = CrossFadeShow(),
              const std::function<void()>& afterPass = nullptr, bool paused = true) {
    engine = MakeRef<TKavEngine>(&poster, device.get(), false, true, false);
    engine->MusicFactory = [this](TKavSource*) { return TRef<TEngineMusic>(MakeRef<enginetest::TSteppedMusic>(&now)); };
    engine->Inbox()->SetOwnerThread(testThread);
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(project));
    engine->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), position);
    engine->Paused = paused;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; !ready && std::chrono::steady_clock::now() < deadline; ++k) {
      engine->Pass();
      if (afterPass) afterPass();
      ready = engine->FirstFramePosted && engine->HeldCount >= 2;
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ready);
    for (int k = 0; k < 10; ++k) {
      engine->Pass();
      if (afterPass) afterPass();
    }
  }
  std::vector<uint32_t> ReadBack() {
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(kW, kH, PixelFormatA8R8G8B8());
    EXPECT_TRUE(engine->Controller->Drawer()->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y) std::memcpy(&out[size_t(y) * kW], bitmap->Row(y), size_t(kW) * 4);
    return out;
  }

  // Runs passes until the show is half way into its transition at 2000 ms: no GL call since
  // `made` (counted before) gave a render target its storage or linked a program.
  void PassIntoTheTransitionMakingNothing(const win::D3D9GlCallCount& made,
                                          std::chrono::steady_clock::time_point deadline) {
    while (engine->ShowTime() < 2500 && std::chrono::steady_clock::now() < deadline) engine->Pass();
    EXPECT_GE(engine->ShowTime(), 2500);
    EXPECT_EQ(win::D3D9GlCalls().targetsMade, made.targetsMade);
    EXPECT_EQ(win::D3D9GlCalls().programsLinked, made.programsLinked);
  }

  TGlLayer gl;
  std::atomic<uint64_t> now{100000};
  std::thread::id testThread;
  enginetest::TRecordingPoster poster;
  win::HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TKavEngine> engine;
};

// The slide covers the whole visible rectangle (its objects lie around its centre); inside the
// cross-fade every pixel of it is the mean of the two slides' colours.
TEST_F(EngineGlTest, CrossFadeShowsBeforeInsideAndAfter) {
  const struct Case {
    int32_t position;
    double share;  // of the second slide
  } cases[] = {{1000, 0}, {2500, 0.5}, {3500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    OpenAt(c.position);
    const std::vector<uint32_t> frame = ReadBack();
    const TRect view = engine->Loader->GetVisibleRect();
    EXPECT_GE((view.right - view.left) * (view.bottom - view.top), kW * kH / 2);
    int32_t worstInside = 0, slideOutside = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const uint32_t got = frame[size_t(y) * kW + x];
        const bool inside = x >= view.left && x < view.right && y >= view.top && y < view.bottom;
        if (!inside) {
          slideOutside += (got & 0xFFFFFF) != (engine->Root->BackgroundColour & 0xFFFFFF);  // the hider colour
          continue;
        }
        for (int32_t shift : {0, 8, 16}) {
          const double want = Channel(kFirst, shift) * (1 - c.share) + Channel(kSecond, shift) * c.share;
          worstInside = std::max(worstInside, int32_t(std::lround(std::fabs(want - Channel(got, shift)))));
        }
      }
    EXPECT_LE(worstInside, 2);
    EXPECT_EQ(slideOutside, 0);
    engine->Stop();
    engine.reset();
  }
}

// A drag of the window's edge, step by step: no step is a lost device (the renderer and what
// was uploaded stay, nothing reaches the engine as a loss) and the show runs on through them;
// the frame after each step fills the new back buffer, the visible rectangle with the slide and
// the bands beside it with the hider colour.
TEST_F(EngineGlTest, ResizingTheWindowKeepsTheRendererAndTheShowRunning) {
  // The show's clock stands (sleeping does not move it here), so every frame shows the first
  // slide, however long the engine waits for a loader to stop.
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  OpenAt(500, CrossFadeShow(), nullptr, false);
  if (HasFatalFailure()) return;
  T3DScreen* screen = engine->Controller->Drawer()->Screen;
  ASSERT_TRUE(screen);
  const TRef<T3DRenderer> renderer = TRef<T3DRenderer>::Share(screen->Renderer());
  LogCapture log;
  for (int32_t step = 1; step <= 6; ++step) {
    const int32_t w = kW + 24 * step, h = kH - 8 * step;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    device->SetBounds(TRect{0, 0, w, h}, TPoint{0, 0}, false);
    const int32_t frames = gFramesDrawn.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gFramesDrawn.load() < frames + 2 && std::chrono::steady_clock::now() < deadline) engine->Pass();
    ASSERT_GE(gFramesDrawn.load(), frames + 2);
    EXPECT_TRUE(engine->Active);
    EXPECT_EQ(screen->Renderer(), renderer.get());
    EXPECT_EQ(screen->OutputWidth(), w);
    EXPECT_EQ(screen->OutputHeight(), h);
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
    ASSERT_TRUE(engine->Controller->Drawer()->CopyToBitmap(bitmap.get()));
    const TRect view = engine->Loader->GetVisibleRect();
    EXPECT_EQ(view.bottom - view.top, h);
    int32_t wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= view.left && x < view.right && y >= view.top && y < view.bottom;
        const uint32_t want = inside ? kFirst : engine->Root->BackgroundColour;
        const uint32_t got = reinterpret_cast<const uint32_t*>(bitmap->Row(y))[x];
        for (int32_t shift : {0, 8, 16}) wrong += std::abs(Channel(got, shift) - Channel(want, shift)) > 2;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_FALSE(log.Contains(u"TKavDrawController.RndLost"));
  EXPECT_FALSE(log.Contains(u"SetActive(False)"));
}

// Slide objects made on another thread than the test's (the slide loader's) wait while the gate
// is shut: a slide whose build takes long, as a large photo's decoding does.
struct TBuildGate {
  std::mutex lock;
  std::condition_variable changed;
  bool shut = false;
  int32_t waiting = 0;
  std::thread::id open;  // the thread that never waits
  TSlideObjectCreator next = nullptr;
  void Shut(bool value) {
    std::lock_guard<std::mutex> guard(lock);
    shut = value;
    changed.notify_all();
  }
  int32_t Waiting() {
    std::lock_guard<std::mutex> guard(lock);
    return waiting;
  }
};
TBuildGate gGate;

TKavObject* GatedCreator(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  {
    std::unique_lock<std::mutex> guard(gGate.lock);
    if (gGate.shut && std::this_thread::get_id() != gGate.open) {
      ++gGate.waiting;
      gGate.changed.wait_for(guard, std::chrono::seconds(60), [] { return !gGate.shut; });
      --gGate.waiting;
    }
  }
  return gGate.next(code, parent, props);
}

// Builds on other threads than the test's wait at the gate while it is shut; the creator before
// is put back however the test ends.
struct TGatedBuilds {
  TGatedBuilds() {
    gGate.open = std::this_thread::get_id();
    gGate.next = SetSlideObjectCreator(&GatedCreator);
  }
  ~TGatedBuilds() {
    gGate.Shut(false);
    SetSlideObjectCreator(gGate.next);
  }
};

// A square fitted into the slide: as high as the slide, at its centre.
std::string FittedSquare(int) {
  return "object Square:Box\r\nGUID={Q}\r\nSize=96,96\r\nColor1=#E0E040\r\n"
         "object K:KeyPoint\r\nTime=0\r\nPosition=0,0\r\nend\r\nend\r\n";
}

// A drag goes on while the loader of the size before is still building a slide: the engine lets
// that loader go without waiting for it and draws the next step's frame at once (the slides on
// screen scaled into the new view); the new size's slides are taken once they are made.
TEST_F(EngineGlTest, AResizeNeverWaitsForTheLoaderOfTheSizeBefore) {
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  TGatedBuilds gated;
  OpenAt(500, TwoSlideShow("quick", "dissolve", "", FittedSquare), nullptr, false);
  if (HasFatalFailure()) return;
  T3DScreen* screen = engine->Controller->Drawer()->Screen;
  ASSERT_TRUE(screen);
  auto passUntil = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) engine->Pass();
    return done();
  };
  // The first step's loader waits in its first slide's build.
  gGate.Shut(true);
  device->SetBounds(TRect{0, 0, kW + 40, kH}, TPoint{0, 0}, false);
  ASSERT_TRUE(passUntil([&] { return engine->Loader->Width == kW + 40 && gGate.Waiting() > 0; }));
  // The second step while it waits.
  constexpr int32_t w = kW + 80, h = kH + 20;
  device->SetBounds(TRect{0, 0, w, h}, TPoint{0, 0}, false);
  const int32_t frames = gFramesDrawn.load();
  bool whileBuilding = false;
  ASSERT_TRUE(passUntil([&] {
    const bool drawn = gFramesDrawn.load() > frames && screen->OutputWidth() == w && engine->Loader->Width == w;
    if (drawn) whileBuilding = gGate.Waiting() > 0;
    return drawn;
  }));
  EXPECT_TRUE(whileBuilding) << "the frame of the new size waited for the loader of the size before";
  EXPECT_TRUE(engine->KeptLoader);  // the first size's slides stand in
  gGate.Shut(false);
  ASSERT_TRUE(passUntil([&] { return !engine->KeptLoader && engine->HeldCount >= 2; }));
  const TRect view = engine->Loader->GetVisibleRect();
  EXPECT_EQ(view.bottom - view.top, h);
  EXPECT_TRUE(engine->Active);
}

// The slides of the size before, on screen while those of the new size are made, run on with the
// show's clock: a cross-fade running across a resize goes on frame by frame at its due moment
// however long the new slides take (here the new loader waits in its first slide's build), and
// does not stand where the resize found it.
TEST_F(EngineGlTest, TheSlidesOfTheSizeBeforeRunOnWithTheClockWhileTheNewOnesAreMade) {
  TGatedBuilds gated;
  // Running: the clock moves with the passes (each pass sleeps).
  OpenAt(2200, TwoSlideShow("quick", "dissolve", "", FittedSquare), nullptr, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(engine->Active);
  T3DScreen* screen = engine->Controller->Drawer()->Screen;
  gGate.Shut(true);
  constexpr int32_t w = kW + 80, h = kH + 60;
  device->SetBounds(TRect{0, 0, w, h}, TPoint{0, 0}, false);
  const double resized = engine->ShowTime();
  int32_t frames = 0, worst = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine->Loader->Timing->DrawnTime.load() < 2800 && std::chrono::steady_clock::now() < deadline) {
    const int32_t drawn = gFramesDrawn.load();
    engine->Pass();
    if (gFramesDrawn.load() == drawn || screen->OutputWidth() != w || !engine->KeptLoader) continue;
    ++frames;
    // A pixel of the slide beside the square, in the back buffer of the new size: the mix of
    // the two slides at the moment the frame was drawn for.
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
    ASSERT_TRUE(engine->Controller->Drawer()->CopyToBitmap(bitmap.get()));
    const TRect view = engine->Loader->GetVisibleRect();
    const int32_t x = view.left + (view.right - view.left) / 10, y = (view.top + view.bottom) / 2;
    const uint32_t got = reinterpret_cast<const uint32_t*>(bitmap->Row(y))[x];
    const double share = std::clamp((engine->Loader->Timing->DrawnTime.load() - 2000) / 1000.0, 0.0, 1.0);
    for (int32_t shift : {0, 8, 16}) {
      const double want = Channel(kFirst, shift) * (1 - share) + Channel(kSecond, shift) * share;
      worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(got, shift)))));
    }
  }
  EXPECT_GE(engine->Loader->Timing->DrawnTime.load(), 2800);
  EXPECT_TRUE(engine->KeptLoader) << "the new size's slides came meanwhile";
  EXPECT_GT(frames, 10) << "from " << resized;
  EXPECT_LE(worst, 3) << "over " << frames << " frames from " << resized;
  gGate.Shut(false);
}

// The largest difference, over the channels of the visible rectangle's pixels, from the mix
// of the two slides' colours with the given share of the second.
int32_t WorstInside(const std::vector<uint32_t>& frame, const TRect& view, double share) {
  int32_t worst = 0;
  for (int32_t y = std::max(view.top, 0); y < std::min(view.bottom, kH); ++y)
    for (int32_t x = std::max(view.left, 0); x < std::min(view.right, kW); ++x)
      for (int32_t shift : {0, 8, 16}) {
        const double want = Channel(kFirst, shift) * (1 - share) + Channel(kSecond, shift) * share;
        const uint32_t got = frame[size_t(y) * kW + x];
        worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(got, shift)))));
      }
  return worst;
}

// The catalogue transition's slide shows the outgoing or the incoming slide's picture over the
// whole view, from its first frame (where a show stands at a barrier) to its last.
TEST_F(EngineGlTest, CatalogueTransitionShowsTheSlidePictureItHolds) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  const struct Case {
    int buffer;
    int32_t position;
    double share;  // of the second slide
  } cases[] = {{1, 2000, 0}, {1, 2001, 0}, {1, 2500, 0}, {2, 2001, 1}, {2, 2900, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << " at " << c.position);
    OpenAt(c.position, TwoSlideShow("quick", "custom", CustomSection(c.buffer)));
    if (HasFatalFailure()) break;
    EXPECT_LE(WorstInside(ReadBack(), engine->Loader->GetVisibleRect(), c.share), 2);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// A show whose first slide comes in by the catalogue transition (from the pre-show slide) starts,
// at its start or inside that transition, and the transition's picture shows the first slide.
TEST_F(EngineGlTest, FirstSlideComingInByTheCatalogueTransitionStarts) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  for (int32_t position : {0, 500, 1500}) {
    SCOPED_TRACE(position);
    OpenAt(position, TwoSlideShow("custom", "dissolve", CustomSection(2)));
    if (HasFatalFailure()) break;
    EXPECT_LE(WorstInside(ReadBack(), engine->Loader->GetVisibleRect(), 0), 2);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// A show standing inside a catalogue transition: the filter the engine made for the slide has
// its custom slide readied on the engine's drawer (its pictures uploaded before the frame that
// first draws them, not left to that frame).
TEST_F(EngineGlTest, CatalogueTransitionIsPreparedOnTheDrawer) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  OpenAt(2500, TwoSlideShow("quick", "custom", CustomSection(2)));
  if (!HasFatalFailure()) {
    TRealSlideFilter* real = nullptr;
    for (int32_t k = 0; k < engine->HeldCount; ++k)
      if (TKavFilter* filter = engine->Held[k]->Filter.get())
        if (auto* made = dynamic_cast<TRealSlideFilter*>(filter->DrawFilter.get())) real = made;
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(real->Slide);
    EXPECT_EQ(real->Slide->ResourcesDevice, engine->Controller->Drawer());
    engine->Stop();
    engine.reset();
  }
  GetSharedProducer(nullptr, nullptr);
  SetSlideEffectFilterHook(before);
}

// The transitions that draw through off-screen buffers: a cross-fade through one, a catalogue
// transition through two.
struct BufferedTransition {
  const char* label;
  std::string entry, extra;
  int32_t buffers;
};
std::vector<BufferedTransition> BufferedTransitions() {
  return {{"cross-fade", "dissolve", "", 1}, {"catalogue", "custom", CustomSection(2), 2}};
}

// A show running into a transition has the off-screen buffers that transition draws through
// made in the passes before it (they stay in the drawer's pool meanwhile), so that no pass of the
// transition gives a render target its storage or links a program: a cross-fade through one
// buffer, a catalogue transition through two.
TEST_F(EngineGlTest, ATransitionFindsItsBuffersMadeBeforeItsFirstFrame) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  for (const BufferedTransition& c : BufferedTransitions()) {
    SCOPED_TRACE(c.label);
    gDirectDissolve = false;
    OpenAt(1900, TwoSlideShow("quick", c.entry, c.extra), nullptr, false);
    if (HasFatalFailure()) break;
    auto* drawer = dynamic_cast<T3DDrawer*>(engine->Controller->Drawer());
    ASSERT_NE(drawer, nullptr);
    ASSERT_TRUE(drawer->TargetPool);
    EXPECT_GE(drawer->TargetPool->FreeCount(), c.buffers);
    PassIntoTheTransitionMakingNothing(win::D3D9GlCalls(), std::chrono::steady_clock::now() + std::chrono::seconds(60));
    // Still the transition's frame: the incoming slide's share of it, or its picture.
    const double share = c.buffers == 2 ? 1 : (engine->ShowTime() - 2000) / 1000.0;
    EXPECT_LE(WorstInside(ReadBack(), engine->Loader->GetVisibleRect(), share), 3);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// A show's first transition has what it draws through made before the show starts (its clock
// stands meanwhile): its buffers pooled and drawn into once, and no pass of the running show
// gives a render target its storage or links a program, up to and through that transition.
TEST_F(EngineGlTest, TheFirstTransitionIsReadiedBeforeTheShowStarts) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  for (const BufferedTransition& c : BufferedTransitions()) {
    SCOPED_TRACE(c.label);
    gDirectDissolve = false;
    engine = MakeRef<TKavEngine>(&poster, device.get(), false, true, false);
    engine->MusicFactory = [this](TKavSource*) { return TRef<TEngineMusic>(MakeRef<enginetest::TSteppedMusic>(&now)); };
    engine->Inbox()->SetOwnerThread(testThread);
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(TwoSlideShow("quick", c.entry, c.extra)));
    engine->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), 0);
    engine->Paused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; !engine->Active && std::chrono::steady_clock::now() < deadline; ++k) {
      engine->Pass();
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(engine->Active);
    const win::D3D9GlCallCount made = win::D3D9GlCalls();
    auto* drawer = dynamic_cast<T3DDrawer*>(engine->Controller->Drawer());
    ASSERT_TRUE(drawer && drawer->TargetPool);
    ASSERT_GE(drawer->TargetPool->FreeCount(), c.buffers);
    // Taken and given back as the transition's frames take them.
    std::vector<TRef<TRenderTargetTexture>> taken;
    for (int32_t k = 0; k < c.buffers; ++k) taken.push_back(drawer->TargetPool->Acquire(drawer->OwnScreen.get()));
    for (auto& buffer : taken) EXPECT_TRUE(buffer->FirstDrawn);
    for (auto& buffer : taken) drawer->TargetPool->GiveBack(buffer.get());
    taken.clear();
    PassIntoTheTransitionMakingNothing(made, deadline);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// ---- catalogue transitions: their key frames and the backgrounds they show ------------------------

// A catalogue section running its 1000 ms over the transition's 1000 ms, with the objects of its
// slide.
std::string CatalogueSection(const std::string& objects, TDesign design = {}) {
  return "[effect_custom]\r\nCustomEffTime=1000\r\nopt_scr_width=" + std::to_string(design.width) +
         "\r\nopt_scr_height=" + std::to_string(design.height) + "\r\nobject Container:Root\r\n" + objects + "end\r\n";
}

// A picture of the whole view showing buffer 1 (outgoing) or 2 (incoming), with its own lines.
std::string BufferPicture(int buffer, const std::string& lines = "") {
  return "object Buffer" + std::to_string(buffer) + ":Image\r\nGUID={B" + std::to_string(buffer) +
         "}\r\nReplaceWithEffectBuffer=" + std::to_string(buffer) + "\r\n" + lines + "end\r\n";
}

std::string OpacityKeys(int from, int to) {
  return "object K:KeyPoint\r\nTime=0\r\nOpacity=" + std::to_string(from) + "\r\nend\r\n"
         "object K:KeyPoint\r\nTime=1000\r\nOpacity=" + std::to_string(to) + "\r\nend\r\n";
}

// A catalogue transition follows its pictures' key frames: the outgoing picture fading out over
// the incoming one gives, a quarter, half and three quarters of the way, that share of the
// incoming slide.
TEST_F(EngineGlTest, CatalogueTransitionFollowsItsKeyFrames) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  const std::string section = CatalogueSection(BufferPicture(2) + BufferPicture(1, OpacityKeys(100, 0)));
  for (int32_t position : {2250, 2500, 2750}) {
    SCOPED_TRACE(position);
    OpenAt(position, TwoSlideShow("quick", "custom", section));
    if (HasFatalFailure()) break;
    EXPECT_LE(WorstInside(ReadBack(), engine->Loader->GetVisibleRect(), (position - 2000) / 1000.0), 3);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// A show started (running or paused) inside a catalogue transition shows the transition from its
// first frame on: no frame shows the outgoing slide alone while the incoming one is being made.
TEST_F(EngineGlTest, OpenedInsideACatalogueTransitionShowsItFromTheFirstFrame) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  const std::string objects = BufferPicture(2) + BufferPicture(1, OpacityKeys(100, 0));
  const struct Case {
    const char* keys;  // the entry's background keys (bstyle 4: the background source)
    bool paused;
  } cases[] = {{"", false}, {"", true}, {"TransparentBg=1\r\nbstyle=4\r\nCustomEffBg=3\r\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << (c.paused ? " paused" : " running"));
    int seen = gFramesDrawn.load(), frames = 0, worst = 0;
    OpenAt(
        2500, TwoSlideShow("quick", "custom", CatalogueSection(objects), nullptr, c.keys),
        [&] {
          if (gFramesDrawn.load() == seen) return;
          seen = gFramesDrawn.load();
          ++frames;
          // The outgoing picture fades out over the incoming one, whose share is the time into
          // the transition.
          const double share = std::clamp((engine->Loader->Timing->DrawnTime.load() - 2000) / 1000.0, 0.0, 1.0);
          worst = std::max(worst, WorstInside(ReadBack(), engine->Loader->GetVisibleRect(), share));
        },
        c.paused);
    if (HasFatalFailure()) break;
    EXPECT_GT(frames, 0);
    EXPECT_LE(worst, 3) << "over " << frames << " frames";
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// With the slides' backgrounds drawn apart (TransparentBg), the catalogue slide's background
// shows where the slides' pictures leave it: its own, the outgoing or the incoming slide's,
// or the outgoing one turning into the incoming one. Each slide has a box in its middle, half the
// view's size, that stops its background layer: the box is borrowed with the background and
// lies where it lies on its own slide. With the backgrounds kept in the slides, the catalogue
// slide's pictures show each slide where it stands.
TEST_F(EngineGlTest, CatalogueTransitionShowsTheBackgroundsItBorrows) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  constexpr uint32_t kOwn = 0x30A050, kBox[2] = {0xE0E040, 0x40E0E0};
  auto box = [&](int k) {
    return "object Middle:Box\r\nGUID={M" + std::to_string(k) + "}\r\nSize=" + std::to_string(kW / 2) + "," +
           std::to_string(kH / 2) + "\r\nFitMode=None\r\nColor1=" + Colour(kBox[k]) + "\r\nend\r\n";
  };
  const uint32_t slide[2] = {kFirst, kSecond};
  const struct Case {
    const char* label;
    std::string keys;  // the catalogue entry's background keys (bstyle 4: the background source)
    int buffer;
    int32_t position;
    // The share of the incoming slide's layout (-1: the catalogue slide's own background).
    double share;
  } cases[] = {
      {"own background", "TransparentBg=1\r\nbstyle=1\r\nbcolor=" + Colour(kOwn) + "\r\n", 2, 2500, -1},
      {"the outgoing background", "TransparentBg=1\r\nbstyle=4\r\nCustomEffBg=1\r\n", 2, 2500, 0},
      {"the incoming background", "TransparentBg=1\r\nbstyle=4\r\nCustomEffBg=2\r\n", 1, 2500, 1},
      {"a quarter into the incoming background", "TransparentBg=1\r\nbstyle=4\r\nCustomEffBg=3\r\n", 2, 2250, 0.25},
      {"kept backgrounds, the incoming picture", "bstyle=4\r\nCustomEffBg=3\r\n", 2, 2500, 1},
      {"kept backgrounds, the outgoing picture", "bstyle=4\r\nCustomEffBg=3\r\n", 1, 2750, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpenAt(c.position, TwoSlideShow("quick", "custom", CatalogueSection(BufferPicture(c.buffer)), box, c.keys));
    if (HasFatalFailure()) break;
    const std::vector<uint32_t> frame = ReadBack();
    const TRect view = engine->Loader->GetVisibleRect();
    const int32_t cx = (view.left + view.right) / 2, cy = (view.top + view.bottom) / 2;
    int32_t worst = 0, compared = 0;
    for (int32_t y = std::max(view.top, 0); y < std::min(view.bottom, kH); ++y)
      for (int32_t x = std::max(view.left, 0); x < std::min(view.right, kW); ++x) {
        // The box's edges may be smoothed: two pixels either side are left out.
        const int32_t dx = std::abs(2 * (x - cx) + 1) - kW / 2, dy = std::abs(2 * (y - cy) + 1) - kH / 2;
        if ((std::abs(dx) <= 4 && dy <= 4) || (std::abs(dy) <= 4 && dx <= 4)) continue;
        const bool inBox = dx < 0 && dy < 0;
        for (int32_t shift : {0, 8, 16}) {
          double want = Channel(kOwn, shift);
          if (c.share >= 0) {
            const double a = Channel(inBox ? kBox[0] : slide[0], shift), b = Channel(inBox ? kBox[1] : slide[1], shift);
            want = a * (1 - c.share) + b * c.share;
          }
          const uint32_t got = frame[size_t(y) * kW + size_t(x)];
          worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(got, shift)))));
        }
        ++compared;
      }
    EXPECT_GT(compared, kW * kH / 2);
    EXPECT_LE(worst, 3);
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
  }
  SetSlideEffectFilterHook(before);
}

// The mean difference, over the channels of every pixel of the window, of the frame from the mix of
// two frames with the given share of the second.
double MeanOff(const std::vector<uint32_t>& frame, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
               double share) {
  double sum = 0;
  for (size_t i = 0; i < frame.size(); ++i)
    for (int32_t shift : {0, 8, 16})
      sum += std::fabs(Channel(a[i], shift) * (1 - share) + Channel(b[i], shift) * share - Channel(frame[i], shift));
  return sum / (3.0 * double(frame.size()));
}

// A show of another shape than the window stands between bars (left and right, or above and
// below). A catalogue transition shows both slides where they stand: its outgoing picture fading
// out over the incoming one gives, at its first frame, halfway and at its last frame, the mix of
// the two slides' standing frames. Each slide has a box in one corner, so a picture moved or cut
// by any part of a bar shows.
TEST_F(EngineGlTest, CatalogueTransitionBetweenBarsShowsTheSlidesWhereTheyStand) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  constexpr uint32_t kBox[2] = {0xE0E040, 0x40E0E0};
  const struct Case {
    const char* label;
    TDesign design;
  } cases[] = {{"pillarbox", {kH * 3 / 4, kH}}, {"letterbox", {kW, kW * 9 / 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TDesign d = c.design;
    auto box = [&](int k) {
      // A quarter of the slide, in its top-left (first slide) or bottom-right (second) corner.
      const int32_t sign = k == 0 ? -1 : 1;
      return "object Corner:Box\r\nGUID={C" + std::to_string(k) + "}\r\nSize=" + std::to_string(d.width / 2) + "," +
             std::to_string(d.height / 2) + "\r\nFitMode=None\r\nColor1=" + Colour(kBox[k]) +
             "\r\nobject K:KeyPoint\r\nTime=0\r\nPosition=" + std::to_string(sign * d.width / 4) + "," +
             std::to_string(sign * d.height / 4) + "\r\nend\r\nend\r\n";
    };
    const std::string show = TwoSlideShow(
        "quick", "custom", CatalogueSection(BufferPicture(2) + BufferPicture(1, OpacityKeys(100, 0)), d), box, "", d);
    std::vector<uint32_t> standing[2];
    for (int k = 0; k < 2; ++k) {
      OpenAt(k == 0 ? 1500 : 3500, show);
      if (HasFatalFailure()) break;
      standing[k] = ReadBack();
      const TRect view = engine->Loader->GetVisibleRect();
      EXPECT_EQ(view.right - view.left, d.width);
      EXPECT_EQ(view.bottom - view.top, d.height);
      engine->Stop();
      engine.reset();
      GetSharedProducer(nullptr, nullptr);
    }
    if (HasFatalFailure()) break;
    for (int32_t position : {2001, 2500, 2999}) {
      SCOPED_TRACE(position);
      OpenAt(position, show);
      if (HasFatalFailure()) break;
      // Measured on llvmpipe: 0.1 at most; a picture moved by the bar's width gives 17 to 36.
      EXPECT_LE(MeanOff(ReadBack(), standing[0], standing[1], (position - 2000) / 1000.0), 1.0);
      engine->Stop();
      engine.reset();
      GetSharedProducer(nullptr, nullptr);
    }
  }
  SetSlideEffectFilterHook(before);
}

// The music's clock of a window resized while the engine passes: the resize armed runs when
// the engine next reads the clock, which it does after it followed the window's size and before
// it draws the frame (a drag that comes at that moment).
class TResizingMusic : public enginetest::TSteppedMusic {
 public:
  using TSteppedMusic::TSteppedMusic;
  double GetTime() override {
    if (const std::function<void()> resize = std::exchange(Resize, nullptr)) resize();
    return TSteppedMusic::GetTime();
  }
  std::function<void()> Resize;
};

// A resize inside a running cross-fade or catalogue transition, step by step, between passes and
// in the middle of one: every frame drawn from the first step on shows the transition at its
// moment laid out for the size it is drawn at: the slide where the show's shape puts it in the
// back buffer of that frame (the bars beside it), the square fitted into it a square as high as
// the slide; never black, never the frame of the size before, never one slide alone.
TEST_F(EngineGlTest, EveryFrameOfAResizeShowsTheTransitionLaidOutForItsSize) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  // The show's clock stands (sleeping does not move it): every frame is the transition's middle.
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  // A square fitted into the slide: as high as the slide, at its centre.
  constexpr uint32_t kSquare = 0xE0E040;
  auto square = [](int) {
    return "object Square:Box\r\nGUID={Q}\r\nSize=96,96\r\nColor1=" + Colour(kSquare) +
           "\r\nobject K:KeyPoint\r\nTime=0\r\nPosition=0,0\r\nend\r\nend\r\n";
  };
  // The catalogue transition: its own slide's pictures show the two slides' buffers, the
  // outgoing one fading out over the incoming one (half way at the transition's middle).
  const struct Case {
    const char* label;
    std::string show;
  } cases[] = {
      {"cross-fade", TwoSlideShow("quick", "dissolve", "", square)},
      {"catalogue",
       TwoSlideShow("quick", "custom", CatalogueSection(BufferPicture(2) + BufferPicture(1, OpacityKeys(100, 0))),
                    square)},
  };
  // Each step's window size, and whether it changes in the middle of a pass.
  const struct Step {
    int32_t width, height;
    bool midPass;
  } steps[] = {{kW + 80, kH, false},
               {kW + 80, kH + 60, true},
               {kW - 60, kH + 60, false},
               {kW, kH - 40, true},
               {kW + 40, kH + 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TResizingMusic* music = nullptr;
    engine = MakeRef<TKavEngine>(&poster, device.get(), false, true, false);
    engine->MusicFactory = [this, &music](TKavSource*) {
      TRef<TResizingMusic> made = MakeRef<TResizingMusic>(&now);
      music = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine->Inbox()->SetOwnerThread(testThread);
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(c.show));
    engine->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), 2500);
    engine->Paused = false;
    auto passUntil = [&](const std::function<bool()>& done, const std::function<void()>& eachFrame) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        const int32_t frames = gFramesDrawn.load();
        engine->Pass();
        if (gFramesDrawn.load() != frames && eachFrame) eachFrame();
      }
      return done();
    };
    ASSERT_TRUE(passUntil([&] { return engine->Active && engine->HeldCount >= 2 && gFramesDrawn.load() > 0; }, nullptr));
    T3DScreen* screen = engine->Controller->Drawer()->Screen;
    int32_t judged = 0;
    // The frame in the back buffer against the layout of its size: the slide as large as fits,
    // centred, half of each slide's colour (the square's own colour in its place), the bands
    // beside it in the hider colour. Pixels within two of an edge are left out (rounding).
    auto judge = [&] {
      const int32_t w = screen->OutputWidth(), h = screen->OutputHeight();
      TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
      ASSERT_TRUE(engine->Controller->Drawer()->CopyToBitmap(bitmap.get()));
      const double scale = std::min(double(w) / kW, double(h) / kH);
      const double sw = kW * scale, sh = kH * scale, side = sh;
      const double left = (w - sw) / 2, top = (h - sh) / 2;
      const double squareLeft = (w - side) / 2, squareTop = (h - side) / 2;
      auto near = [](double v, double edge) { return std::fabs(v - edge) < 2.5; };
      int32_t wrong = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double px = x + 0.5, py = y + 0.5;
          if (near(px, left) || near(px, left + sw) || near(py, top) || near(py, top + sh) ||
              near(px, squareLeft) || near(px, squareLeft + side) || near(py, squareTop) || near(py, squareTop + side))
            continue;
          const bool inside = px > left && px < left + sw && py > top && py < top + sh;
          const bool inSquare = px > squareLeft && px < squareLeft + side && py > squareTop && py < squareTop + side;
          const uint32_t got = reinterpret_cast<const uint32_t*>(bitmap->Row(y))[x];
          for (int32_t shift : {0, 8, 16}) {
            const double want = !inside  ? Channel(engine->Root->BackgroundColour, shift)
                                : inSquare ? Channel(kSquare, shift)
                                           : (Channel(kFirst, shift) + Channel(kSecond, shift)) / 2.0;
            wrong += std::fabs(want - Channel(got, shift)) > 3;
          }
        }
      ++judged;
      EXPECT_EQ(wrong, 0) << "frame " << judged << " at " << w << " x " << h ;
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << step.width << " x " << step.height << (step.midPass ? " mid-pass" : ""));
      auto resize = [&] { device->SetBounds(TRect{0, 0, step.width, step.height}, TPoint{0, 0}, false); };
      if (step.midPass) {
        ASSERT_TRUE(music);
        music->Resize = resize;
      } else {
        resize();
      }
      // Until a frame of the slides laid out for the size is drawn (a standing clock draws no
      // more frames after it).
      int32_t after = 0;
      ASSERT_TRUE(passUntil([&] { return after >= 1; },
                            [&] {
                              const bool laidOut = !engine->KeptLoader && engine->HeldCount >= 2 &&
                                                   engine->Loader->Width == step.width &&
                                                   engine->Loader->Height == step.height;
                              judge();
                              after += laidOut;
                            }));
      if (HasFailure()) break;
    }
    EXPECT_GE(judged, int32_t(std::size(steps)));
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
    device->SetBounds(TRect{0, 0, kW, kH}, TPoint{0, 0}, false);
  }
  SetSlideEffectFilterHook(before);
}

// A transition running while the window takes another size goes on as the transition of that
// size: once the slides of the new size are made, the frame is texel for texel that of the same
// show opened at that size at that moment (the frames before, of the slides of the size before
// scaled into the view, are judged above). A cross-fade; a catalogue transition whose outgoing
// picture fades out over the incoming one; and one whose outgoing picture is turned about its
// upright axis (drawn in depth, as the eye of the slides it goes between sees it).
TEST_F(EngineGlTest, ATransitionGoesOnAcrossAResizeAsTheTransitionOfTheNewSize) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CreateRealSlideFilter);
  // The show's clock stands (sleeping does not move it): every frame is the transition's middle.
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  auto square = [](int k) {
    return "object Square:Box\r\nGUID={Q}\r\nSize=48,48\r\nFitMode=None\r\nColor1=" +
           Colour(k == 0 ? 0xE0E040 : 0x40E0E0) + "\r\nobject K:KeyPoint\r\nTime=0\r\nPosition=" +
           (k == 0 ? "-30,-20" : "30,20") + "\r\nend\r\nend\r\n";
  };
  const std::string turned = "object K:KeyPoint\r\nTime=0\r\nAngleY=40\r\nOpacity=70\r\nend\r\n";
  const struct Case {
    const char* label;
    std::string show;
  } cases[] = {
      {"cross-fade", TwoSlideShow("quick", "dissolve", "", square)},
      {"catalogue",
       TwoSlideShow("quick", "custom", CatalogueSection(BufferPicture(2) + BufferPicture(1, OpacityKeys(100, 0))),
                    square)},
      {"catalogue turned", TwoSlideShow("quick", "custom", CatalogueSection(BufferPicture(2) + BufferPicture(1, turned)),
                                        square)},
  };
  const TSize sizes[] = {{kW * 5 / 4, kH * 5 / 4}, {kW * 3 / 4, kH}};
  auto frame = [&] {
    T3DScreen* screen = engine->Controller->Drawer()->Screen;
    const int32_t w = screen->OutputWidth(), h = screen->OutputHeight();
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
    EXPECT_TRUE(engine->Controller->Drawer()->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], bitmap->Row(y), size_t(w) * 4);
    return out;
  };
  auto close = [&] {
    engine->Stop();
    engine.reset();
    GetSharedProducer(nullptr, nullptr);
    device->SetBounds(TRect{0, 0, kW, kH}, TPoint{0, 0}, false);
  };
  for (const Case& c : cases)
    for (const TSize& size : sizes) {
      SCOPED_TRACE(testing::Message() << c.label << " to " << size.cx << " x " << size.cy);
      device->SetBounds(TRect{0, 0, size.cx, size.cy}, TPoint{0, 0}, false);
      OpenAt(2500, c.show, nullptr, false);
      if (HasFatalFailure()) break;
      const std::vector<uint32_t> opened = frame();
      close();
      OpenAt(2500, c.show, nullptr, false);
      if (HasFatalFailure()) break;
      device->SetBounds(TRect{0, 0, size.cx, size.cy}, TPoint{0, 0}, false);
      // Until the first frame of the slides of the new size (a standing clock draws no more).
      bool laidOut = false;
      double off = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!laidOut && std::chrono::steady_clock::now() < deadline) {
        const int32_t drawn = gFramesDrawn.load();
        engine->Pass();
        if (gFramesDrawn.load() == drawn) continue;
        T3DScreen* screen = engine->Controller->Drawer()->Screen;
        laidOut = screen->OutputWidth() == size.cx && screen->OutputHeight() == size.cy && !engine->KeptLoader &&
                  engine->Loader->Width == size.cx && engine->HeldCount >= 2;
        if (laidOut) off = MeanOff(frame(), opened, opened, 0);
      }
      ASSERT_TRUE(laidOut);
      // Measured on llvmpipe: 0. The buffers' pictures of the size before give 3 to 39, the
      // turned picture seen from the eye of the window's height before 3.
      EXPECT_LE(off, 0.2);
      close();
    }
  SetSlideEffectFilterHook(before);
}

// The test's raw pictures in 24 bits (".rgb"): photos without alpha, as a JPEG decodes.
TRef<TBitmapStore> LoadRawRgb(TStream* stream, const std::u16string& name, bool ownsStream,
                              TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  char magic[4] = {};
  if (stream->ReadBuf(magic, 4) != 4 || std::memcmp(magic, "RAWP", 4) != 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  const int32_t width = stream->ReadInteger(), height = stream->ReadInteger();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatR8G8B8());
  std::vector<uint8_t> row(size_t(width) * 4);
  for (int32_t y = 0; y < height; ++y) {
    stream->ReadBuf(row.data(), width * 4);
    for (int32_t x = 0; x < width; ++x) std::memcpy(bitmap->Row8(y) + 3 * x, &row[size_t(x) * 4], 3);
  }
  if (ownsStream) stream->Free();
  return MakeRef<TWrapperBitmapStore>(name, hookFactory, hookData, true, bitmap.detach());
}

// Two picture slides over colour backgrounds, the second coming in by the cross-fade, the first
// by `firstEntry` (1000 ms unless a cut); the pictures are `width` x `height` files named photo1
// and photo2 with the extension.
std::string PictureShow(const std::string& extension, const std::string& secondPicture = "",
                        const std::string& secondSlide = "", const std::string& firstEntry = "quick") {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  t += WindowedMain(false);
  line("end");
  line("[Times]");
  line("opt_slidescount=2");
  line("opt_synchpos1=2000");
  line("opt_synchpos2=4000");
  for (int k = 1; k <= 2; ++k) {
    line("[Slide" + std::to_string(k) + "]");
    line("bstyle=1");
    line("bcolor=" + Colour(k == 1 ? kFirst : kSecond));
    line("object TheEffect:AnEffect");
    line("  ref=" + (k == 1 ? firstEntry : "dissolve"));
    if (k == 2 || firstEntry != "quick") line("  time=1000");
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={P" + std::to_string(k) + "}");
    line("    ImageName=photo" + std::to_string(k) + extension);
    if (k == 2) t += secondPicture;
    line("  end");
    if (k == 2) t += secondSlide;
    line("end");
  }
  return t;
}

// A picture without alpha over the whole slide hides its colour background, which is then not
// drawn: the frame, still and inside the cross-fade, is texel for texel the one drawn with the
// same pictures in 32 bits (whose alpha could show the background, so it is drawn). A picture
// of another shape leaves bands of the background, which is drawn however the picture is kept.
TEST_F(EngineGlTest, ACoveredBackgroundIsLeftOutAndTheFrameStaysTheSame) {
  RegisterImageLoader(LoadRawRgb, {u".rgb"});
  const struct Case {
    int32_t width, height;
    int32_t position;
  } cases[] = {{kW, kH, 1000}, {kW, kH, 2500}, {kW, kH * 3 / 4, 1000}, {kW, kH * 3 / 4, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.position);
    const bool fills = c.width * kH == c.height * kW;
    std::vector<uint32_t> frames[2];
    for (int rgb = 0; rgb < 2; ++rgb) {
      const std::string extension = rgb ? ".rgb" : ".raw";
      for (int k = 1; k <= 2; ++k)
        Memory()->Files[Utf8ToWide("photo" + std::to_string(k) + extension)] =
            accessortest::RawPicture(c.width, c.height, k);
      OpenAt(c.position, PictureShow(extension));
      if (HasFatalFailure()) return;
      frames[rgb] = ReadBack();
      for (int32_t k = 0; k < (c.position < 2000 ? 1 : 2); ++k)  // the slides drawn
        EXPECT_EQ(engine->Held[k]->Slide->BackgroundCovered(), rgb == 1 && fills) << "slide " << k;
      engine->Stop();
      engine.reset();
    }
    EXPECT_TRUE(frames[0] == frames[1]);
    // The frame shows the pictures, and the background's bands where the picture leaves them.
    const uint32_t corner = frames[1][0];
    const double share = c.position < 2000 ? 0.0 : 0.5;
    bool background = true;
    for (int32_t shift : {0, 8, 16})
      background = background && std::fabs(Channel(kFirst, shift) * (1 - share) + Channel(kSecond, shift) * share -
                                            Channel(corner, shift)) <= 2;
    EXPECT_EQ(background, !fills) << std::hex << corner;
  }
}

// An opaque picture over the whole slide fades in drawn straight onto the back buffer at the
// fade's opacity (no tile of the effect buffer composed), and the frame is the one the buffer
// gives: texel for texel where the picture lies 1:1; scaled up by 4/3 (filtered into the buffer
// and rounded there, straight it is rounded only when blended) the channels may differ by 1
// level (measured on llvmpipe: 0, the frames identical).
TEST_F(EngineGlTest, AnOpaquePictureFadesInStraightAsThroughTheBuffer) {
  RegisterImageLoader(LoadRawRgb, {u".rgb"});
  const struct Case {
    int32_t width, height;
    int32_t most;  // the largest channel difference allowed between the two ways
  } cases[] = {{kW, kH, 0}, {kW * 3 / 4, kH * 3 / 4, 1}};
  for (const Case& c : cases) {
    for (int k = 1; k <= 2; ++k)
      Memory()->Files[Utf8ToWide("photo" + std::to_string(k) + ".rgb")] = accessortest::RawPicture(c.width, c.height, k);
    for (const int32_t position : {2200, 2500, 2800}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << position);
      std::vector<uint32_t> frames[2];
      for (int direct = 0; direct < 2; ++direct) {
        gDirectDissolve = direct != 0;
        const int32_t tilesBefore = D3DTileTriangleCount;
        OpenAt(position, PictureShow(".rgb"));
        if (HasFatalFailure()) return;
        EXPECT_EQ(D3DTileTriangleCount == tilesBefore, direct != 0) << "composed through the tiles";
        frames[direct] = ReadBack();
        engine->Stop();
        engine.reset();
      }
      int32_t worst = 0;
      for (size_t i = 0; i < frames[0].size(); ++i)
        for (int32_t shift : {0, 8, 16, 24})  // the target's alpha too
          worst = std::max(worst, std::abs(Channel(frames[0][i], shift) - Channel(frames[1][i], shift)));
      EXPECT_LE(worst, c.most);
      if (c.width != kW) continue;
      // 1:1 the frame is the pictures' mix at the fade's share.
      const double share = (position - 2000) / 1000.0;
      int32_t off = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          for (int32_t shift : {0, 8, 16}) {
            const double want = Channel(accessortest::PixelAt(x, y, 1), shift) * (1 - share) +
                                Channel(accessortest::PixelAt(x, y, 2), shift) * share;
            off = std::max(off, int32_t(std::lround(std::fabs(want - Channel(frames[1][size_t(y) * kW + x], shift)))));
          }
      EXPECT_LE(off, 2);
    }
  }
}

// A slide that draws more than one opaque picture over the whole view fades in through the
// effect buffer.
TEST_F(EngineGlTest, ASlideWithMoreThanItsPictureFadesInThroughTheBuffer) {
  RegisterImageLoader(LoadRawRgb, {u".rgb"});
  const struct Case {
    const char* name;
    int32_t height;  // of the pictures
    std::string picture, slide;
  } cases[] = {
      {"a second picture", kH, "", "  object Inset:Image\r\n    GUID={I}\r\n    ImageName=photo1.rgb\r\n  end\r\n"},
      {"a shadow", kH, "    ShadowEnable=1\r\n", ""},
      {"a frame", kH, "    EnableBorder=1\r\n", ""},
      {"bands of background", kH * 3 / 4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 1; k <= 2; ++k)
      Memory()->Files[Utf8ToWide("photo" + std::to_string(k) + ".rgb")] = accessortest::RawPicture(kW, c.height, k);
    const int32_t tilesBefore = D3DTileTriangleCount;
    OpenAt(2500, PictureShow(".rgb", c.picture, c.slide));
    if (HasFatalFailure()) return;
    EXPECT_GT(D3DTileTriangleCount, tilesBefore);
    engine->Stop();
    engine.reset();
  }
}

// The show's first slide comes in by its cross-fade from the pre-show slide (the first slide's
// background, no objects): standing at its start the show draws that background, inside the
// fade the mix, after it the picture; both ways of drawing the fade. Played from its start the
// show runs through the fade to the picture.
TEST_F(EngineGlTest, TheFirstSlideFadesInFromItsBackground) {
  RegisterImageLoader(LoadRawRgb, {u".rgb"});
  for (int k = 1; k <= 2; ++k)
    Memory()->Files[Utf8ToWide("photo" + std::to_string(k) + ".rgb")] = accessortest::RawPicture(kW, kH, k);
  // The largest channel difference from the background faded into the first picture by `share`.
  auto worstOff = [](const std::vector<uint32_t>& frame, double share) {
    int32_t worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t shift : {0, 8, 16}) {
          const double want =
              Channel(kFirst, shift) * (1 - share) + Channel(accessortest::PixelAt(x, y, 1), shift) * share;
          worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(frame[size_t(y) * kW + x], shift)))));
        }
    return worst;
  };
  const std::string show = PictureShow(".rgb", "", "", "dissolve");
  for (int direct = 0; direct < 2; ++direct) {
    gDirectDissolve = direct != 0;
    for (const int32_t position : {0, 250, 500, 1500}) {
      SCOPED_TRACE(testing::Message() << "at " << position << (direct ? " straight" : " through the buffer"));
      OpenAt(position, show);
      if (HasFatalFailure()) return;
      EXPECT_LE(worstOff(ReadBack(), std::min(position / 1000.0, 1.0)), 2);
      engine->Stop();
      engine.reset();
    }
  }
  OpenAt(0, show);
  if (HasFatalFailure()) return;
  engine->Paused = false;
  bool through = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; !through && std::chrono::steady_clock::now() < deadline; ++k) {
    engine->Pass();
    through = engine->Active && engine->Loader->Timing->GetTime() > 1100;
    if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(through);
  EXPECT_LE(worstOff(ReadBack(), 1), 2);
}

// A store of the test's raw pictures that notes the thread of every level it makes (decoded or
// reduced), as a JPEG's store decodes each level when first asked for it.
std::mutex gLevelLock;
std::vector<std::thread::id> gLevelThreads;

class TNotedStore : public TWrapperBitmapStore {
 public:
  using TWrapperBitmapStore::TWrapperBitmapStore;

 protected:
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override {
    {
      std::lock_guard<std::mutex> guard(gLevelLock);
      gLevelThreads.push_back(std::this_thread::get_id());
    }
    TWrapperBitmapStore::GetLevelFromSource(index, level);
  }
};

TRef<TBitmapStore> LoadNotedRgb(TStream* stream, const std::u16string& name, bool ownsStream,
                                TPostLoadHookFactory hookFactory, void* hookData) {
  TRef<TBitmapStore> raw = LoadRawRgb(stream, name, false, hookFactory, hookData);
  auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(raw.get());
  if (!wrapper) return nullptr;
  TBitmap* bitmap = wrapper->Bitmap();
  TRef<TSysBitmap> copy = CreateSysBitmap(bitmap->Width, bitmap->Height, bitmap->PixelFormat);
  copy->CopyPixels(TRect{0, 0, bitmap->Width, bitmap->Height}, bitmap, TPoint{0, 0});
  if (ownsStream) stream->Free();
  return MakeRef<TNotedStore>(name, hookFactory, hookData, true, copy.detach());
}

// A flat picture of the colour (0xRRGGBB) in the raw format.
std::string FlatPicture(int32_t width, int32_t height, uint32_t colour) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int32_t i = 0; i < width * height; ++i) put(0xFF000000u | colour);
  return bytes;
}

// The pictures of a show are made at the level they are drawn at on the slide loader's thread,
// before their slides are handed over: no engine pass decodes or reduces a picture, while the
// show stands or while it runs into its second slide, and each slide shows its picture (whole)
// from its first frame.
TEST_F(EngineGlTest, PicturesAreMadeOnTheLoaderThreadNeverInAPass) {
  RegisterImageLoader(LoadNotedRgb, {u".nrgb"});
  struct LoaderScope {
    ~LoaderScope() { UnregisterImageLoader(LoadNotedRgb); }
  } loaderScope;
  {
    std::lock_guard<std::mutex> guard(gLevelLock);
    gLevelThreads.clear();
  }
  const uint32_t pictures[2] = {0x30A040, 0xD0C020};
  // Twice the window's size: drawn from a reduced level.
  for (int k = 1; k <= 2; ++k)
    Memory()->Files[Utf8ToWide("photo" + std::to_string(k) + ".nrgb")] = FlatPicture(2 * kW, 2 * kH, pictures[k - 1]);
  const std::string fill = "    object K:KeyPoint\r\n      Time=0\r\n      Position=0,0\r\n      ScaleX=50\r\n"
                           "      ScaleY=50\r\n    end\r\n";
  std::string show = PictureShow(".nrgb", fill);
  const std::string first = "    ImageName=photo1.nrgb\r\n";
  show.insert(show.find(first) + first.size(), fill);
  auto centre = [&] { return ReadBack()[size_t(kH / 2) * kW + kW / 2] & 0xFFFFFF; };
  OpenAt(500, show);
  if (HasFatalFailure()) return;
  EXPECT_EQ(centre(), pictures[0]);
  engine->Paused = false;
  bool through = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; !through && std::chrono::steady_clock::now() < deadline; ++k) {
    engine->Pass();
    through = engine->Active && engine->Loader->Timing->GetTime() > 3200;
    if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(through);
  EXPECT_EQ(centre(), pictures[1]);
  std::lock_guard<std::mutex> guard(gLevelLock);
  EXPECT_GE(gLevelThreads.size(), 2u) << "each picture's levels";
  for (std::thread::id id : gLevelThreads) EXPECT_NE(id, testThread);
}

// The threads that rendered a text's raster, and that filled a text's texture.
std::vector<std::thread::id> gTextRenders, gTextFills;

class TNotedTextStore : public TTextBitmapStore {
 public:
  using TTextBitmapStore::TTextBitmapStore;

 protected:
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override {
    if (index == 0) {
      std::lock_guard<std::mutex> guard(gLevelLock);
      gTextRenders.push_back(std::this_thread::get_id());
    }
    TTextBitmapStore::GetLevelFromSource(index, level);
  }
};

// An image hook ahead of the show's own: its texts' pictures from noted stores.
TRef<TImage> NotedText(void*, TFileSource* source, const std::u16string& name) {
  if (name.rfind(u"Text: ", 0) != 0) return nullptr;
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source);
  TRef<TBitmapStore> store = MakeRef<TNotedTextStore>(name, accessor.get(), name);
  return MakeRef<TImage>(store.get());
}

// The GL drawer of the fixture, noting the thread of every texture fill of a text's picture.
class TTextNotingDrawer : public T3DDrawer {
 public:
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    if (image && dynamic_cast<TTextBitmapStore*>(image->Store())) {
      std::lock_guard<std::mutex> guard(gLevelLock);
      gTextFills.push_back(std::this_thread::get_id());
    }
    T3DDrawer::PrepareImage(image, record);
  }
};

TRef<TDeviceDrawer> MakeTextNotingDrawer(TDrawDevice*) {
  TRef<T3DDrawer> drawer = MakeRef<TTextNotingDrawer>();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  drawer->Offscreen = 1;
  drawer->DirectDissolve = gDirectDissolve;
  return drawer;
}

// The texts of a show are rasterised and their textures filled on the slide loader's thread
// before their slides are handed over, as pictures are made: no engine pass renders a text or
// fills its texture, while the show stands or while it runs into its second slide, and each
// slide shows its text from its first frame.
TEST_F(EngineGlTest, TextsAreMadeOnTheLoaderThreadNeverInAPass) {
  SetSlideDrawerFactory(&MakeTextNotingDrawer);
  InitGlyphCache();
  SetVectorizerFactory(&svgglyphs::Create);
  TRef<TCallbackHandle> hook = MakeRef<TCallbackHandle>(Memory(), &NotedText, nullptr);
  struct Scope {
    ~Scope() {
      SetVectorizerFactory(nullptr);
      DoneGlyphCache();
    }
  } scope;
  {
    std::lock_guard<std::mutex> guard(gLevelLock);
    gTextRenders.clear();
    gTextFills.clear();
  }
  // A white line of text across the middle of each slide.
  const std::string show = TwoSlideShow("quick", "dissolve", "", [](int k) {
    return "  object Words:Text\r\n    GUID={W" + std::to_string(k) + "}\r\n    Text=\"Hello " + std::to_string(k) +
           "\"\r\n    ShadowEnable=0\r\n    object K:KeyPoint\r\n      Time=0\r\n      ScaleX=30\r\n"
           "      ScaleY=30\r\n    end\r\n  end\r\n";
  });
  // The white pixels of the frame (the text's ink) on the slide's colour.
  auto ink = [&] {
    const std::vector<uint32_t> frame = ReadBack();
    return std::count_if(frame.begin(), frame.end(), [](uint32_t c) { return (c & 0xFFFFFF) == 0xFFFFFF; });
  };
  OpenAt(500, show);
  if (HasFatalFailure()) return;
  EXPECT_GT(ink(), 100);
  engine->Paused = false;
  bool through = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; !through && std::chrono::steady_clock::now() < deadline; ++k) {
    engine->Pass();
    through = engine->Active && engine->Loader->Timing->GetTime() > 3200;
    if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(through);
  EXPECT_GT(ink(), 100);
  std::lock_guard<std::mutex> guard(gLevelLock);
  EXPECT_GE(gTextRenders.size(), 2u) << "each slide's text";
  EXPECT_GE(gTextFills.size(), 2u) << "each slide's text";
  for (const auto* threads : {&gTextRenders, &gTextFills})
    for (std::thread::id id : *threads) EXPECT_NE(id, testThread);
}

// The demo show's pictures as the raw pictures of the test's loader (registered for ".jpg"):
// its colour fields, exact.
std::string DemoPicture(int slide) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(kavdemo::kPictureWidth));
  put(uint32_t(kavdemo::kPictureHeight));
  for (int y = 0; y < kavdemo::kPictureHeight; ++y)
    for (int x = 0; x < kavdemo::kPictureWidth; ++x)
      put(0xFF000000u | kavdemo::FieldColour(slide, (x + 0.5) / kavdemo::kPictureWidth,
                                             (y + 0.5) / kavdemo::kPictureHeight));
  return bytes;
}

// The demo's slides after the first come in by transitions of their own time (a slide's entry
// with no time of its own would cut); halfway into the second slide's dissolve each colour
// field of the frame is the mean of the two slides' fields.
TEST_F(EngineGlTest, TheDemoShowFadesIntoItsSecondSlide) {
  {
    TRef<TKavSource> source = MakeMemorySource(kavdemo::ProjectText());
    ASSERT_EQ(source->SlideCount, kavdemo::kSlideCount);
    EXPECT_EQ(source->SlideTimes[0].TransIn, 0);
    for (int i = 1; i < kavdemo::kSlideCount; ++i)
      EXPECT_EQ(source->SlideTimes[size_t(i)].TransIn, kavdemo::kTransitionMs) << i;
  }
  for (int i = 0; i < kavdemo::kSlideCount; ++i) Memory()->Files[Utf8ToWide(kavdemo::PictureName(i))] = DemoPicture(i);
  OpenAt(kavdemo::kSlideMs + kavdemo::kTransitionMs / 2, kavdemo::ProjectText());
  const std::vector<uint32_t> frame = ReadBack();
  const TRect view = engine->Loader->GetVisibleRect();
  const int32_t w = view.right - view.left, h = view.bottom - view.top;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    // The middle of the quadrant, away from the logo's corner and the fields' edges.
    const int32_t x = view.left + w * (q % 2 == 0 ? 1 : 3) / 4, y = view.top + h * (q < 2 ? 1 : 3) / 4;
    const uint32_t got = frame[size_t(y) * kW + size_t(x)];
    const uint32_t a = kavdemo::kFields[0][q], b = kavdemo::kFields[1][q];
    for (int32_t shift : {0, 8, 16}) {
      const double want = (Channel(a, shift) + Channel(b, shift)) / 2.0;
      EXPECT_NEAR(Channel(got, shift), want, 3) << std::hex << got;
    }
  }
}

}  // namespace
