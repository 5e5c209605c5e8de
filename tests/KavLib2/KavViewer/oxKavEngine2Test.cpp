// The show engine over generated projects, a recording drawer, a stepped music clock and the
// kernel's clock and sleep hooked: the test thread owns the engine's inbox and runs its passes;
// the slide loader runs on its own thread.
#include "KavLib2/KavViewer/oxKavEngine2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/KavThirdSlide3.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "KavLib2/support/VideoTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/largeblocks.h"
#include "platform/kernel/kernel.h"
#include "support/LogCapture.h"

namespace {

using enginetest::AcceptStage;
using enginetest::MakeDrawer;
using enginetest::TRecordingPoster;
using enginetest::TSteppedMusic;
using enginetest::TTestDevice;

// A drawer whose picture preparation takes time on the hooked clock, as decoding and making
// textures do; it notes the threads that prepared and whether a picture was drawn before any
// was prepared.
std::atomic<std::atomic<uint64_t>*> gPrepareClock{nullptr};
class TSlowPrepareDrawer : public drawertest::RecordingDrawer {
 public:
  static constexpr uint64_t kPrepareMs = 400;
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    RecordingDrawer::PrepareImage(image, record);
    {
      std::lock_guard<std::mutex> guard(lock_);
      prepareThreads_.push_back(std::this_thread::get_id());
    }
    ++prepared_;
    if (auto* clock = gPrepareClock.load()) *clock += kPrepareMs;
  }
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TImageDrawRecord& record) override {
    RecordingDrawer::DrawImage(image, origin, anchor, first, second, record);
    if (prepared_ == 0) DrawnUnprepared = true;
  }
  std::vector<std::thread::id> PrepareThreads() {
    std::lock_guard<std::mutex> guard(lock_);
    return prepareThreads_;
  }
  bool DrawnUnprepared = false;

 private:
  std::mutex lock_;
  std::vector<std::thread::id> prepareThreads_;
  std::atomic<int> prepared_{0};
};

TRef<TDeviceDrawer> MakeSlowPrepareDrawer(TDrawDevice* device) {
  auto drawer = MakeRef<TSlowPrepareDrawer>();
  drawer->DeviceRect = device->ClientRect();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  return drawer;
}

// Slides of 2000 ms each; ends[k] is Pers_EndAction of slide k ("" for none).
std::string Project(const std::vector<std::string>& ends, const std::string& repeat = "stop") {
  std::string text = "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=" + repeat +
                     "\r\nopt_pausewheninactive=0\r\nopt_scr_full=0\r\n[Times]\r\nopt_slidescount=" +
                     std::to_string(ends.size()) + "\r\n";
  for (size_t k = 0; k < ends.size(); ++k)
    text += "opt_synchpos" + std::to_string(k + 1) + "=" + std::to_string(2000 * (k + 1)) + "\r\n";
  for (size_t k = 0; k < ends.size(); ++k) {
    text += "[Slide" + std::to_string(k + 1) + "]\r\n";
    if (!ends[k].empty()) text += "Pers_EndAction=" + ends[k] + "\r\n";
    text += "object Container:Root\r\nend\r\n";
  }
  return text;
}

class EngineTest : public slidetest::SlideTest {
 public:
  void SetUp() override {
    SlideTest::SetUp();
    testThread = std::this_thread::get_id();
    enginetest::HookClock(now);
    SetSlideDrawerFactory(&MakeDrawer);
    device = MakeRef<TTestDevice>();
    device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
  }
  void TearDown() override {
    if (engine) engine->Stop();
    engine.reset();
    device.reset();
    SetSlideDrawerFactory(nullptr);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    SetLoadCallbackMode(kLoadModeRun);
    SlideTest::TearDown();
  }

  void MakeEngine() {
    engine = MakeRef<TKavEngine>(&poster, device.get(), false, true, false);
    engine->MusicFactory = [this](TKavSource*) {
      auto made = MakeRef<TSteppedMusic>(&now);
      music = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine->Inbox()->SetOwnerThread(testThread);
  }
  // The open request's pair, as the viewer hands it over.
  void Documents(const std::string& text, TFileAccessor*& project, TIniFile*& document) {
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    EXPECT_TRUE(ini->LoadFromText(text));
    document = ini.detach();
    project = MakeRef<TFileAccessor>(Memory()).detach();
  }
  void Open(const std::string& text, int32_t position = 0) {
    if (!engine) MakeEngine();
    TFileAccessor* project;
    TIniFile* document;
    Documents(text, project, document);
    engine->OpenShow(project, document, position);
  }
  void PostOpen(const std::string& text, int32_t generation, int32_t position) {
    auto request = MakeRef<TOpenParams>();
    Documents(text, request->Project, request->Document);
    request->Generation = generation;
    request->Position = position;
    engine->Inbox()->Post(kEvOpen, request.detach());
  }
  void PostPosition(int32_t generation, int32_t position) {
    auto request = MakeRef<TOpenParams>();
    request->Generation = generation;
    request->Position = position;
    engine->Inbox()->Post(kEvOpen, request.detach());
  }
  void PostPause(bool paused) { engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(paused).detach()); }
  // Passes until the condition holds; false when it did not within the limit, which is generous
  // (a busy machine may give the loader thread little time).
  template <class F>
  bool PassUntil(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0;; ++k) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return condition();
      engine->Pass();
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the loader build
    }
  }
  void Passes(int count) {
    for (int k = 0; k < count; ++k) engine->Pass();
  }
  double Time() { return engine->Loader->Timing->GetTime(); }
  // The time reports (event 2) as [generation, time, duration, at end].
  std::vector<std::vector<int32_t>> Reports() {
    std::vector<std::vector<int32_t>> out;
    for (auto& e : poster.Events(kEvShowTime)) out.push_back(e->Params);
    return out;
  }

  std::atomic<uint64_t> now{100000};
  std::thread::id testThread;
  TRecordingPoster poster;
  TRef<TTestDevice> device;
  TRef<TKavEngine> engine;
  TSteppedMusic* music = nullptr;
};

TEST_F(EngineTest, RequestsBeforeAPassAreCarriedOutLatestFirst) {
  const std::string first = Project({"", "", ""});
  const std::string second = Project({"", "", "", ""});
  struct Case {
    const char* name;
    void (*post)(EngineTest*, const std::string&);
    bool newShow;
    int32_t generation;
    double time;
    bool paused;
  } cases[] = {
      {"two positions",
       [](EngineTest* t, const std::string&) {
         t->PostPosition(5, 1000);
         t->PostPosition(6, 2500);
       },
       false, 6, 2500, true},
      {"open, then position",
       [](EngineTest* t, const std::string& show) {
         t->PostOpen(show, 7, 0);
         t->PostPosition(8, 3000);
       },
       true, 8, 3000, true},
      {"pause during a pending open",
       [](EngineTest* t, const std::string& show) {
         t->PostPause(false);  // nothing pending: at once
         t->engine->Pass();
         EXPECT_FALSE(t->engine->Paused);
         t->PostOpen(show, 9, 1500);
         t->PostPause(true);
       },
       true, 9, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    Open(first);
    engine->Pass();
    TKavSource* before = engine->Source.get();
    c.post(this, second);
    engine->Pass();
    EXPECT_EQ(engine->Source.get() != before, c.newShow);
    EXPECT_EQ(engine->Source->SlideCount, c.newShow ? 4 : 3);
    EXPECT_EQ(engine->CurrentGeneration, c.generation);
    if (c.time >= 0) {
      EXPECT_EQ(Time(), c.time);
    }
    EXPECT_EQ(engine->Paused, c.paused);
    EXPECT_EQ(engine->Pending.get(), nullptr);
    engine->Stop();
  }
}

TEST_F(EngineTest, BarriersStopOrLoopOnlyWithSync) {
  struct Case {
    const char* name;
    std::string end;
    bool sync;
    double breakLength;  // replaces the loop length when not 0
    bool stops;
  } cases[] = {
      {"pause", "pause", true, 0, true},
      {"loop", "loop", true, 0, false},
      {"loop of length NaN", "loop", true, std::numeric_limits<double>::quiet_NaN(), true},
      {"loop of length 0", "loop", true, -0.0, true},
      {"pause without sync", "pause", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    MakeEngine();
    engine->SyncEnabled = c.sync;
    Open(Project({"", c.end, "", ""}, "repeat"));
    PostPause(false);
    ASSERT_TRUE(PassUntil([&] { return engine->Active; }));
    EXPECT_EQ(LoadCallbackMode(), kLoadModeYieldMore);
    if (c.breakLength != 0 || std::signbit(c.breakLength)) engine->Barrier.LoopLength = c.breakLength;
    EXPECT_EQ(engine->Barrier.Found, c.sync);
    poster.Clear();
    double highest = 0, lowestAfter = 1e9;
    int wraps = 0;
    double last = 0;
    // About 8 s of show time; a loop goes on until it went round twice: it starts again each time
    // once the loader holds the slides there.
    const bool loops = c.sync && !c.stops;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; k < 2500 || (loops && wraps < 2 && std::chrono::steady_clock::now() < deadline); ++k) {
      engine->Pass();
      const double t = Time();
      if (t < last) ++wraps;
      if (wraps > 0) lowestAfter = std::min(lowestAfter, t);
      highest = std::max(highest, t);
      last = t;
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.stops) {
      EXPECT_EQ(Time(), 4000);  // exactly at the end of slide 2
      EXPECT_TRUE(engine->StoppedAtBarrier);
      EXPECT_FALSE(engine->Active);
      EXPECT_EQ(LoadCallbackMode(), kLoadModeRun);
      auto reports = Reports();
      ASSERT_FALSE(reports.empty());
      EXPECT_GT(reports.back()[1], 4000 - 20);  // reports come on changes of 20 ms or more
      const size_t count = reports.size();
      Passes(100);
      EXPECT_EQ(Reports().size(), count) << "no further report while it stands";
      // The frame shows the slide that paused it, not the next one that comes in by a cut there.
      ASSERT_FALSE(engine->Root->Items.empty());
      auto* shown = dynamic_cast<TKavSlide*>(engine->Root->Items[0].get());
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->Index, 1);
    } else if (c.sync) {
      EXPECT_GE(wraps, 2) << "it loops and keeps running";
      EXPECT_LE(highest, 4000);
      EXPECT_GE(lowestAfter, 2000 - 1);  // back by its loop length: into slide 2
      EXPECT_FALSE(engine->StoppedAtBarrier);
    } else {
      EXPECT_GT(highest, 6000);
      EXPECT_TRUE(engine->Active);
    }
    engine->Stop();
  }
}

// The sound's clock may already have moved a step (10 ms) when the engine first reads it after
// starting the music; that step is time the show played, so the show still reaches its end
// when the music's clock stops at the end limit.
TEST_F(EngineTest, AStepOfTheMusicClockAtStartIsNotLostAtTheEnd) {
  Open(Project({"", ""}));
  music->StartStep = 10;
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->EndPosted; }));
  EXPECT_EQ(Time(), 4000);
}

TEST_F(EngineTest, TheEndPostsOneReportAtEndAndReportsCarryTheGeneration) {
  Open(Project({"", ""}));
  PostPosition(4, 0);
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->EndPosted; }));
  Passes(200);
  EXPECT_EQ(Time(), 4000);
  EXPECT_FALSE(engine->Active);
  int ends = 0;
  int32_t previous = TKavEngine::kNoTime;
  for (const auto& r : Reports()) {
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[2], 4000);
    if (r[3] == 1) {
      ++ends;
      EXPECT_EQ(r[1], 4000);
      continue;
    }
    EXPECT_GE(std::abs(int64_t{r[1]} - previous), 20);
    previous = r[1];
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(poster.Events(kEvFirstFrame).size(), 1u);
  auto window = poster.Events(kEvWindowParams);
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0]->Params, (std::vector<int32_t>{640, 480, kWindowBorderless}));
}

TEST_F(EngineTest, DeviceReturnAtAnotherSizeReopensAtTheStoppedTime) {
  for (bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "other size" : "same size");
    engine.reset();
    Open(Project({"", "", "", ""}, "repeat"));
    PostPause(false);
    ASSERT_TRUE(PassUntil([&] { return engine->Active && Time() > 2500; }));
    LogCapture log;
    if (resized) device->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, false);
    engine->Controller->RndLost();
    engine->Pass();
    const double stopped = engine->TimeBase;
    EXPECT_GT(stopped, 2500);
    EXPECT_EQ(log.Contains(u"OpenInt on diff size: "), resized);
    EXPECT_EQ(log.Contains(u"Reopen from new position>>>>>>>> "), resized);
    EXPECT_EQ(engine->Loader->Width, resized ? 800 : 640);
    EXPECT_EQ(Time(), stopped);
    ASSERT_TRUE(PassUntil([&] { return engine->Active; }));
    EXPECT_GE(Time(), stopped);
    engine->Stop();
  }
}

// A new window size is not a lost device: through two steps of a drag the show runs on (its
// clock and music never stop), every frame fills the new visible rectangle, first with the
// slides on screen scaled into it, and once the loader has laid the show out for the last size,
// with its slides one to one.
TEST_F(EngineTest, ANewWindowSizeKeepsTheShowRunningAndFillsTheNewView) {
  Open(Project({"", "", "", ""}, "repeat"));
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->Active && Time() > 2500 && engine->HeldCount > 0; }));
  TDeviceDrawer* drawer = engine->Controller->Drawer();
  ASSERT_TRUE(drawer);
  // The slide area the last frame mapped onto the view, around the slide's centre.
  auto mapped = [&](float halfWidth, float halfHeight) {
    const TFloatRect& r = drawer->SourceRect;
    return r.left == -halfWidth && r.top == -halfHeight && r.right == halfWidth && r.bottom == halfHeight;
  };
  LogCapture log;
  for (const TRect size : {TRect{0, 0, 800, 600}, TRect{0, 0, 720, 540}}) {  // the show's shape
    SCOPED_TRACE(size.right);
    const double before = Time();
    device->SetBounds(size, TPoint{0, 0}, false);
    engine->Pass();
    EXPECT_TRUE(engine->Active);
    EXPECT_GT(Time(), before);
    EXPECT_EQ(engine->Loader->Width, size.right);
    EXPECT_EQ(engine->Loader->Height, size.bottom);
    ASSERT_GT(engine->HeldCount, 0);
    EXPECT_EQ(drawer->GetViewRect(), size);
    // The 640 x 480 slides on screen stay, mapped whole onto the new view.
    EXPECT_TRUE(mapped(320, 240));
  }
  ASSERT_TRUE(PassUntil([&] { return mapped(360, 270); }));
  EXPECT_TRUE(engine->Active);
  EXPECT_EQ(drawer->GetViewRect(), (TRect{0, 0, 720, 540}));
  EXPECT_FALSE(log.Contains(u"SetActive(False)"));
  EXPECT_FALSE(log.Contains(u"Reinited"));
}

// Through a drag the slides of each size before are let go at every step, but their memory goes
// back to the system only once the window has kept its size for a while: memory given back
// between two steps is taken again at the next step, a page at a time, while the window stands.
// The large blocks kept for reuse (the pictures let go last) go back with it.
TEST_F(EngineTest, TheMemoryOfADragsSlidesGoesBackOnceTheWindowKeepsItsSize) {
  Open(Project({"", "", "", ""}, "repeat"));
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->Active && Time() > 500 && engine->HeldCount > 0; }));
  // A picture's block freed, as the slides of a size before free theirs: kept for reuse.
  win::GiveBlock(win::TakeBlock(size_t{4} << 20));
  ASSERT_GT(win::KeptBlockBytes(), 0u);
  // From here the clock moves only as the test moves it.
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  LogCapture log;
  auto count = [&](const std::u16string& part) {
    int n = 0;
    for (const auto& line : log.Lines()) n += line.find(part) != std::u16string::npos;
    return n;
  };
  const std::u16string letGo = u"Slides of another size let go", givenBack = u"given back";
  int steps = 0;
  for (const TRect size : {TRect{0, 0, 800, 600}, TRect{0, 0, 720, 540}, TRect{0, 0, 880, 660}}) {
    SCOPED_TRACE(size.right);
    device->SetBounds(size, TPoint{0, 0}, false);
    engine->Pass();
    ASSERT_TRUE(engine->KeptLoader);
    ASSERT_TRUE(PassUntil([&] { return !engine->KeptLoader; })) << "the new size's slides were not taken";
    // A step of the drag every 200 ms: frames meanwhile, in which the slides before are let go.
    ++steps;
    for (int k = 0; k < 20 && count(letGo) < steps; ++k) {
      now += 10;
      engine->Pass();
    }
    EXPECT_EQ(count(letGo), steps);
    EXPECT_EQ(count(givenBack), 0);
    EXPECT_GT(win::KeptBlockBytes(), 0u) << "kept blocks given back between two steps";
  }
  for (int k = 0; k < 150; ++k) {
    now += 10;
    engine->Pass();
  }
  EXPECT_EQ(count(givenBack), 1) << "1.5 s after the last step";
  EXPECT_EQ(win::KeptBlockBytes(), 0u) << "the kept blocks stayed";
}

// A show standing where a slide ends and the next would come in by a cut shows the slide that
// stopped it, also after the device came back at another size and the engine reopened at that
// very time with a new loader. The last slide's end is a whole repetition's time.
TEST_F(EngineTest, AShowStandingAtASlidesEndKeepsThatSlideAcrossAReopen) {
  struct Case {
    const char* name;
    std::string project;
    double time;
    int32_t shown;  // the index of the slide on screen
  } cases[] = {
      {"pause after slide 1", Project({"pause", "", ""}), 2000, 0},
      {"pause after the last slide of a repeating show", Project({"", "pause"}, "repeat"), 4000, 1},
      {"the end of a show that stops", Project({"", ""}), 4000, 1},
  };
  auto shownIndex = [&]() -> int32_t {
    if (engine->Root->Items.empty()) return -100;
    auto* shown = dynamic_cast<TKavSlide*>(engine->Root->Items[0].get());
    return shown ? shown->Index : -100;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
    Open(c.project);
    PostPause(false);
    ASSERT_TRUE(PassUntil([&] { return engine->StoppedAtBarrier.load() || engine->EndPosted; }));
    // The loader builds the slide for the standing time on its own thread: until it is drawn.
    ASSERT_TRUE(PassUntil([&] { return shownIndex() == c.shown; })) << "standing: " << shownIndex();
    Passes(50);
    ASSERT_EQ(Time(), c.time);
    EXPECT_EQ(shownIndex(), c.shown) << "standing";

    LogCapture log;
    device->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, false);
    engine->Controller->RndLost();
    engine->Pass();
    ASSERT_TRUE(log.Contains(u"Reopen from new position>>>>>>>> "));
    TRef<TDrawItem> before = TRef<TDrawItem>::Share(engine->Root->Items.empty() ? nullptr : engine->Root->Items[0].get());
    // Until a slide of the new loader is drawn.
    ASSERT_TRUE(PassUntil([&] { return !engine->Root->Items.empty() && engine->Root->Items[0].get() != before.get(); }));
    Passes(50);
    EXPECT_EQ(Time(), c.time);
    EXPECT_FALSE(engine->Active);
    EXPECT_EQ(shownIndex(), c.shown) << "after the reopen";
    engine->Stop();
  }
}

// With "opt_pausewheninactive" on, a show runs only while its window is the active one: it does
// not start in an inactive window, a deactivation stops it where it is, and the activation goes
// on from that time. With the option off the window's state does not matter.
TEST_F(EngineTest, AnInactiveWindowPausesTheShowOnlyWithTheOption) {
  for (bool option : {true, false}) {
    SCOPED_TRACE(option ? "pause when inactive" : "option off");
    engine.reset();
    std::string text = Project({"", "", "", ""});
    const std::string off = "opt_pausewheninactive=0";
    text.replace(text.find(off), off.size(), option ? "opt_pausewheninactive=1" : off);
    Open(text);
    ASSERT_EQ(engine->Source->PauseWhenInactive, option);
    engine->Controller->SetWindowActive(false);
    PostPause(false);
    if (option) {
      // Ready to start but for the window once the loader's slides are held.
      ASSERT_TRUE(PassUntil([&] { return engine->HeldCount > 0; }));
      Passes(100);
      EXPECT_FALSE(engine->Active) << "start in an inactive window";
    } else {
      EXPECT_TRUE(PassUntil([&] { return engine->Active; })) << "start in an inactive window";
    }
    EXPECT_GT(engine->HeldCount, 0);
    engine->Controller->SetWindowActive(true);
    ASSERT_TRUE(PassUntil([&] { return engine->Active && Time() > 1000; }));

    engine->Controller->SetWindowActive(false);
    engine->Pass();
    const double stopped = Time();
    Passes(300);  // several hundred ms on the hooked clock
    if (!option) {
      EXPECT_TRUE(engine->Active);
      EXPECT_GT(Time(), stopped + 300);
      engine->Stop();
      continue;
    }
    EXPECT_FALSE(engine->Active);
    EXPECT_FALSE(engine->Paused) << "the user's pause is not touched";
    EXPECT_EQ(Time(), stopped);
    EXPECT_EQ(engine->TimeBase, stopped);

    engine->Controller->SetWindowActive(true);
    EXPECT_TRUE(PassUntil([&] { return engine->Active; }));
    EXPECT_GE(Time(), stopped);
    EXPECT_LT(Time(), stopped + 50) << "it goes on from where it stood";
    Passes(300);
    EXPECT_GT(Time(), stopped + 300);
    engine->Stop();
  }
}

TEST_F(EngineTest, ALoopEndedByAnExceptionIsReportedOnce) {
  Open(Project({"", ""}));
  engine->Paused = false;
  music->Raise = true;
  engine->Inbox()->SetOwnerThread(std::thread::id());
  ASSERT_TRUE(engine->Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (poster.Events(kEvEngineFailed).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine->Stop();
  auto failures = poster.Events(kEvEngineFailed);
  ASSERT_EQ(failures.size(), 1u);
  auto* text = dynamic_cast<TStrValue*>(failures[0]->Data);
  ASSERT_TRUE(text);
  EXPECT_NE(text->Value.find(u"music clock failed"), std::u16string::npos);
}

TEST_F(EngineTest, AReopenWhileTheOldLoaderWaitsInSendReadsNoneOfItsSlides) {
  Open(Project({"", "", ""}));
  TKavSlideLoader* old = engine->Loader.get();
  ASSERT_TRUE(old->Start());
  // The loader made its first slide and waits for us to take the list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (old->ListCount.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(old->ListCount.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Open(Project({"", ""}));
  EXPECT_EQ(engine->Loader->Source->SlideCount, 2);
  EXPECT_EQ(engine->HeldCount, 0);
  for (auto& holder : engine->Held) EXPECT_EQ(holder.get(), nullptr);
  // The new loader's lists are taken.
  ASSERT_TRUE(PassUntil([&] { return engine->HeldCount > 0; }));
  EXPECT_EQ(engine->Held[0]->Position, 0);
}

TEST_F(EngineTest, AMappedActionOfAClickThatHitsNothingReachesTheViewer) {
  Open(Project({"", ""}));
  auto mouse = MakeRef<TMouseData>();
  mouse->Mouse.Kind = 2;
  mouse->Mouse.Button = 1;
  mouse->HasAction = true;
  mouse->Action.Kind = kActionNext;
  mouse->Action.Text = u"next";
  engine->Inbox()->Post(kEvMouse, mouse.detach());
  engine->Pass();
  auto actions = poster.Events(kEvAction);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]->Params, (std::vector<int32_t>{kActionNext, 0}));
  auto* text = dynamic_cast<TStrValue*>(actions[0]->Data);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Value, u"next");
}

}  // namespace

namespace {

TKavObject* RaisingCreator(int32_t, TKavObject*, TKavObjectProps*) { throw std::runtime_error("no objects today"); }

TEST_F(EngineTest, TheLoadersEndByAnExceptionIsReportedOnce) {
  std::string text = Project({"", ""});
  const std::string object = "object A:Image\r\nGUID={A}\r\nImageName=a.raw\r\nend\r\n";
  for (const char* slide : {"[Slide1]\r\nobject Container:Root\r\n", "[Slide2]\r\nobject Container:Root\r\n"})
    text.insert(text.find(slide) + std::string(slide).size(), object);
  TSlideObjectCreator previous = SetSlideObjectCreator(&RaisingCreator);
  Open(text);
  EXPECT_TRUE(PassUntil([&] { return !poster.Events(kEvEngineFailed).empty(); }));
  Passes(50);
  SetSlideObjectCreator(previous);
  auto failures = poster.Events(kEvEngineFailed);
  ASSERT_EQ(failures.size(), 1u);
  auto* value = dynamic_cast<TStrValue*>(failures[0]->Data);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Value.rfind(u"Slide loader: ", 0), 0u);
  EXPECT_NE(value->Value.find(u"no objects today"), std::u16string::npos);
}

// Picture slides have their pictures readied on the slide loader's thread, each once, before
// they are handed over (so before the frame that first shows them); the engine's thread, which
// draws, readies none. The time readying takes (here 400 ms a picture) does not keep a playing
// show from its end.
TEST_F(EngineTest, HeldSlidesReadyTheirPicturesOnTheLoaderThreadAndTheShowStillEnds) {
  SetSlideDrawerFactory(&MakeSlowPrepareDrawer);
  gPrepareClock = &now;
  struct ClockScope {
    ~ClockScope() { gPrepareClock = nullptr; }
  } clockScope;
  Memory()->Files[u"p.raw"] = accessortest::RawPicture(64, 48, 3);
  std::string text = Project({"", "", ""});
  for (const char* slide : {"[Slide1]\r\n", "[Slide2]\r\n", "[Slide3]\r\n"}) {
    const std::string section = std::string(slide) + "object Container:Root\r\n";
    text.replace(text.find(section), section.size(),
                 section + "object P:Image\r\nGUID={P}\r\nImageName=p.raw\r\nend\r\n");
  }
  Open(text);
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->Active; }));
  auto* drawer = dynamic_cast<TSlowPrepareDrawer*>(engine->Controller->Drawer());
  ASSERT_TRUE(drawer);
  for (int32_t k = 0; k < engine->HeldCount; ++k) {
    ASSERT_TRUE(engine->Held[k]->Slide);
    EXPECT_EQ(engine->Held[k]->Slide->ResourcesDevice, drawer) << k;
  }
  std::vector<TRef<TKavSlide>> seen;  // each slide the engine held
  ASSERT_TRUE(PassUntil([&] {
    for (int32_t k = 0; k < engine->HeldCount; ++k) {
      TRef<TKavSlide> slide = engine->Held[k]->Slide;
      if (slide && std::find(seen.begin(), seen.end(), slide) == seen.end()) seen.push_back(slide);
    }
    return engine->EndPosted;
  }));
  EXPECT_EQ(Time(), 6000);
  // Every slide held readied once, none on this (the engine's) thread.
  EXPECT_GE(seen.size(), 3u);
  const std::vector<std::thread::id> threads = drawer->PrepareThreads();
  EXPECT_EQ(threads.size(), seen.size());
  for (std::thread::id id : threads) EXPECT_NE(id, testThread);
  EXPECT_EQ(std::count(drawer->Log.begin(), drawer->Log.end(), "PrepareImage"), 0);
  // No picture was drawn before the first preparation.
  EXPECT_FALSE(drawer->DrawnUnprepared);
  EXPECT_NE(std::find(drawer->Log.begin(), drawer->Log.end(), "DrawImage"), drawer->Log.end());
}

// Objects that note when they are readied ahead of drawing (from which slide-relative time, on
// which thread) and when they are drawn, in one sequence for all slides.
struct TPreloadNote {
  int Object;  // one object a slide
  double SlideStart;
  double Time;  // NaN for a draw
  std::thread::id Thread;
};
std::mutex gPreloadLock;
std::vector<TPreloadNote> gPreloadNotes;
std::atomic<int> gPreloadObjects{0};
TSlideObjectCreator gPreloadNext = nullptr;

class TPreloadObject : public TKavObject {
 public:
  using TKavObject::TKavObject;
  void RefreshResources(TDeviceDrawer* drawer, double t) override {
    Note(t);
    TKavObject::RefreshResources(drawer, t);
  }
  void DrawContent(TDeviceDrawer*) override { Note(std::numeric_limits<double>::quiet_NaN()); }

 private:
  void Note(double t) {
    TKavSlide* slide = GetSlide();
    std::lock_guard<std::mutex> guard(gPreloadLock);
    gPreloadNotes.push_back({id_, slide ? slide->Start : -1, t, std::this_thread::get_id()});
  }
  const int id_ = ++gPreloadObjects;
};

TKavObject* PreloadCreator(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  if (code != 7) return gPreloadNext ? gPreloadNext(code, parent, props) : nullptr;
  TRef<TPreloadObject> object = MakeRef<TPreloadObject>(parent, props);
  return parent ? object.get() : object.detach();
}

// Slides held when the show starts are readied from the stopped time (their offset into it,
// negative for a slide still ahead); slides that come while it runs, from their start; each
// before its first frame, on the engine's thread, and not while the show stands.
TEST_F(EngineTest, HeldSlidesAreReadiedFromTheTimeTheyWillRunFrom) {
  std::string text = Project({"", "", "", "", ""});
  for (int k = 1; k <= 5; ++k) {
    const std::string section = "[Slide" + std::to_string(k) + "]\r\nobject Container:Root\r\n";
    text.replace(text.find(section), section.size(), section + "object V:Video\r\nGUID={V}\r\nend\r\n");
  }
  {
    std::lock_guard<std::mutex> guard(gPreloadLock);
    gPreloadNotes.clear();
  }
  gPreloadNext = SetSlideObjectCreator(&PreloadCreator);
  struct CreatorScope {
    ~CreatorScope() {
      SetSlideObjectCreator(gPreloadNext);
      gPreloadNext = nullptr;
    }
  } creatorScope;
  LogCapture log;

  Open(text, 3000);
  auto drawn = [&] {
    std::lock_guard<std::mutex> guard(gPreloadLock);
    return std::any_of(gPreloadNotes.begin(), gPreloadNotes.end(), [](const TPreloadNote& n) { return std::isnan(n.Time); });
  };
  ASSERT_TRUE(PassUntil([&] { return engine->HeldCount >= 2 && drawn(); }));
  Passes(20);  // standing: drawn, but nothing readied
  std::vector<int> held;  // the objects of the slides held when the show started
  {
    std::lock_guard<std::mutex> guard(gPreloadLock);
    for (const TPreloadNote& n : gPreloadNotes) EXPECT_TRUE(std::isnan(n.Time)) << "readied while standing";
    gPreloadNotes.clear();
  }
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->Active; }));
  {
    std::lock_guard<std::mutex> guard(gPreloadLock);
    for (const TPreloadNote& n : gPreloadNotes)
      if (std::find(held.begin(), held.end(), n.Object) == held.end()) held.push_back(n.Object);
  }
  EXPECT_EQ(held.size(), static_cast<size_t>(engine->HeldCount));
  ASSERT_TRUE(PassUntil([&] { return engine->EndPosted; }));

  std::vector<TPreloadNote> notes;
  {
    std::lock_guard<std::mutex> guard(gPreloadLock);
    notes = gPreloadNotes;
  }
  // The first note of each slide: it was readied before it was drawn, from the expected time.
  std::vector<int> seen;
  std::vector<double> starts;
  for (const TPreloadNote& n : notes) {
    if (std::find(seen.begin(), seen.end(), n.Object) != seen.end()) continue;
    seen.push_back(n.Object);
    starts.push_back(n.SlideStart);
    const bool wasHeld = std::find(held.begin(), held.end(), n.Object) != held.end();
    ASSERT_FALSE(std::isnan(n.Time)) << "slide at " << n.SlideStart << " drawn before it was readied";
    EXPECT_EQ(n.Time, wasHeld ? 3000 - n.SlideStart : 0) << "slide at " << n.SlideStart;
    EXPECT_EQ(n.Thread, testThread);
  }
  // Slides 2 to 5 all came (slide 1 lies before the start).
  for (double start : {2000.0, 4000.0, 6000.0, 8000.0})
    EXPECT_NE(std::find(starts.begin(), starts.end(), start), starts.end()) << start;
  // Each slide readied once.
  for (int object : seen)
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [&](const TPreloadNote& n) { return n.Object == object && !std::isnan(n.Time); }),
              1)
        << object;
  EXPECT_TRUE(log.Contains(u"PreloadEx Time: 1000"));
  EXPECT_TRUE(log.Contains(u"preload from callback............."));
}

// The drawer maps the slide's pixels one to one onto the visible part of the window.
// A slide whose one picture carries the action text; the dialog "help" shows the same picture.
std::string LinkProject(const std::string& action) {
  const std::string picture = "object P:Image\r\nGUID={P}\r\nImageName=p.raw\r\n" +
                              (action.empty() ? std::string() : "Action=" + action + "\r\n") + "end\r\n";
  return "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n"
         "opt_scr_full=0\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=4000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + picture + "end\r\n"
         "[dialog_1_]\r\nhelp=1\r\nobject Container:Root\r\n" + picture + "end\r\n";
}

// The pointer over a slide object tells the main form whether it is a link (the hand cursor);
// an open dialog slide is published for the main form's keys.
TEST_F(EngineTest, CursorOverLinksAndTheOpenDialogArePublished) {
  device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
  Memory()->Files[u"p.raw"] = accessortest::RawPicture(640, 480, 3);
  struct OverlayScope {
    OverlayScope() { InitThirdSlide(); }
    ~OverlayScope() { DoneThirdSlide(); }
  } overlays;
  struct Case {
    const char* action;
    bool link;
  } cases[] = {{"nextslide", true}, {"", false}, {"no such command", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    engine.reset();
    Open(LinkProject(c.action));
    ASSERT_TRUE(PassUntil([&] { return engine->FirstFramePosted; }));
    ASSERT_GT(engine->HeldCount, 0);
    ASSERT_TRUE(engine->Held[0]->Slide);
    // A point of the window that hits the picture, as the slide's own hit test finds one; slide
    // coordinates lie around the centre of the 640 x 480 window.
    TPoint point{-1, -1};
    for (int32_t y = -240; y < 240 && point.x < 0; y += 40)
      for (int32_t x = -320; x < 320 && point.x < 0; x += 40) {
        TKavActionInfo unused;
        if (ProcessMouse(engine->Held[0]->Slide.get(), 0, float(x), float(y), true, 0, 0, unused)) point = {x + 320, y + 240};
      }
    ASSERT_GE(point.x, 0);
    auto move = [&](int32_t x, int32_t y) {
      auto mouse = MakeRef<TMouseData>();
      mouse->Mouse.X = x;
      mouse->Mouse.Y = y;
      engine->Inbox()->Post(kEvMouse, mouse.detach());
      engine->Pass();
    };
    move(point.x, point.y);
    EXPECT_EQ(engine->CursorOnLink.load(), c.link);
    EXPECT_TRUE(engine->CursorName().empty());
    move(INT32_MAX, INT32_MAX);  // the pointer left the window
    EXPECT_FALSE(engine->CursorOnLink.load());
    engine->Stop();
  }
  EXPECT_FALSE(engine->DialogOpen.load());
  engine.reset();
  Open(LinkProject(""));
  ASSERT_TRUE(PassUntil([&] { return engine->FirstFramePosted; }));
  engine->Inbox()->Post(kEvHelp, nullptr);
  engine->Pass();
  EXPECT_TRUE(engine->DialogOpen.load());
  engine->Inbox()->Post(kEvCloseDialog, nullptr);
  EXPECT_TRUE(PassUntil([&] { return !engine->DialogOpen.load(); }));
}

// A show standing at the pausing end of a slide without links, before a slide whose picture is
// a link and comes in by a cut: the pointer meets the slide on screen, so no hand and no action.
TEST_F(EngineTest, AtAPauseBarrierThePointerMeetsTheSlideOnScreen) {
  Memory()->Files[u"p.raw"] = accessortest::RawPicture(640, 480, 3);
  auto picture = [](const std::string& action) {
    return "object Container:Root\r\nobject P:Image\r\nGUID={P}\r\nImageName=p.raw\r\n" +
           (action.empty() ? std::string() : "Action=" + action + "\r\n") + "end\r\nend\r\n";
  };
  Open("[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n"
       "opt_scr_full=0\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=2000\r\nopt_synchpos2=4000\r\n"
       "[Slide1]\r\nPers_EndAction=pause\r\n" + picture("") + "[Slide2]\r\n" + picture("nextslide"));
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->StoppedAtBarrier.load(); }));
  ASSERT_EQ(Time(), 2000);
  poster.Clear();
  for (const TPoint& p : {TPoint{320, 240}, TPoint{100, 100}})
    for (uint8_t kind : {0, 1, 2}) {  // over it, a press, a release
      SCOPED_TRACE(std::to_string(p.x) + " kind " + std::to_string(kind));
      auto mouse = MakeRef<TMouseData>();
      mouse->Mouse.X = p.x;
      mouse->Mouse.Y = p.y;
      mouse->Mouse.Kind = kind;
      engine->Inbox()->Post(kEvMouse, mouse.detach());
      engine->Pass();
      EXPECT_FALSE(engine->CursorOnLink.load());
    }
  EXPECT_TRUE(poster.Events(kEvAction).empty()) << "an action of the slide not shown yet";
  EXPECT_TRUE(engine->StoppedAtBarrier.load());
}

// Going to the last slide of a show that ends is asked for at its very start (it gets no extra
// millisecond): the slide is on screen from there, paused or playing, while a pausing end of the
// slide before, at the same time, still shows the slide that paused, also across a reopen.
TEST_F(EngineTest, TheLastSlideOfAShowThatEndsShowsFromItsStart) {
  auto shownIndex = [&]() -> int32_t {
    if (engine->Root->Items.empty()) return -100;
    auto* shown = dynamic_cast<TKavSlide*>(engine->Root->Items[0].get());
    return shown ? shown->Index : -100;
  };
  for (const char* end : {"stop", "close"}) {
    SCOPED_TRACE(end);
    engine.reset();
    Open(Project({"", "", ""}, end), 4000);
    ASSERT_TRUE(PassUntil([&] { return engine->FirstFramePosted; }));
    EXPECT_EQ(shownIndex(), 2) << "paused at its start";
    // Moved to it by a position request as well (End, Right, "-slide").
    PostPosition(1, 2500);
    ASSERT_TRUE(PassUntil([&] { return Time() == 2500 && shownIndex() == 1; }));
    PostPosition(2, 4000);
    ASSERT_TRUE(PassUntil([&] { return Time() >= 4000; }));
    Passes(20);
    EXPECT_EQ(shownIndex(), 2) << "gone to while paused";
    // Playing from there: every frame up to the end shows it.
    PostPause(false);
    for (int k = 0; k < 20000 && !engine->EndPosted; ++k) {
      engine->Pass();
      ASSERT_EQ(shownIndex(), 2) << "at " << Time();
    }
    EXPECT_TRUE(engine->EndPosted);
    engine->Stop();
  }
  engine.reset();
  Open(Project({"", "pause", ""}));
  PostPause(false);
  ASSERT_TRUE(PassUntil([&] { return engine->StoppedAtBarrier.load(); }));
  Passes(50);
  ASSERT_EQ(Time(), 4000);
  EXPECT_EQ(shownIndex(), 1) << "standing at the pausing end before the last slide";
  device->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, false);
  engine->Controller->RndLost();
  TRef<TDrawItem> before = TRef<TDrawItem>::Share(engine->Root->Items.empty() ? nullptr : engine->Root->Items[0].get());
  ASSERT_TRUE(PassUntil([&] { return !engine->Root->Items.empty() && engine->Root->Items[0].get() != before.get(); }));
  Passes(50);
  EXPECT_EQ(Time(), 4000);
  EXPECT_EQ(shownIndex(), 1) << "after a reopen";
}

// Two slides, the second coming in by a one-second cross-fade (2000 .. 3000 ms).
std::string CrossFadeProject() {
  std::string text = Project({"", ""});
  const std::string effect =
      "object TheEffect:AnEffect\r\n  time=1000\r\n  object dissolve:Effect\r\n    stdidx=2\r\n    checked=1\r\n"
      "  end\r\nend\r\n";
  text.insert(text.find("[Times]"), effect);
  for (const char* slide : {"[Slide1]\r\n", "[Slide2]\r\n"}) {
    // A slide's entry carries its own time: the referenced definition's does not count.
    const std::string ref = std::string("object TheEffect:AnEffect\r\n  ref=") +
                            (slide[6] == '1' ? "quick" : "dissolve\r\n  time=1000") + "\r\nend\r\n";
    text.insert(text.find(slide) + std::string(slide).size(), ref);
  }
  return text;
}

// The engine makes the draw filter of a held slide's transition ahead of drawing, so a frame
// inside the transition goes through the drawer's transition path; outside it the slide alone.
TEST_F(EngineTest, TransitionsAreDrawnThroughTheirFilter) {
  const struct Case {
    int32_t position;
    bool paused;
    bool transition;
  } cases[] = {{1000, true, false}, {2500, true, true}, {2500, false, true}, {3500, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << (c.paused ? " paused" : " playing"));
    engine.reset();
    MakeEngine();
    Open(CrossFadeProject(), c.position);
    auto incoming = [&]() -> TDrawContainer* {
      for (int32_t k = 0; k < engine->HeldCount; ++k)
        if (engine->Held[k]->Filter) return engine->Held[k].get();
      return nullptr;
    };
    ASSERT_TRUE(PassUntil([&] { return engine->FirstFramePosted && incoming(); }));
    auto* drawer = dynamic_cast<drawertest::RecordingDrawer*>(engine->Controller->Drawer());
    ASSERT_TRUE(drawer);
    if (!c.paused) {
      PostPause(false);
      ASSERT_TRUE(PassUntil([&] { return engine->Active; }));
      drawer->Log.clear();  // a playing show draws every pass
    }
    Passes(20);
    if (c.transition) {
      EXPECT_TRUE(dynamic_cast<TAlphaFilter*>(incoming()->Filter->DrawFilter.get()));
    }
    const bool drewTransition =
        std::find(drawer->Log.begin(), drawer->Log.end(), "DrawTransition") != drawer->Log.end();
    EXPECT_EQ(drewTransition, c.transition);
    engine->Stop();
  }
}

// Twelve slides of 250 ms, each coming in by a 1000 ms dissolve, the show standing at times
// through its first and second pass: the loader holds the slide of the time and the frame is the
// transition into it, as far as the time has come into its 250 ms.
TEST_F(EngineTest, SlidesShorterThanTheirTransitionsShowTheSlideOfTheTime) {
  std::string text =
      "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=repeat\r\nopt_pausewheninactive=0\r\n"
      "opt_scr_full=0\r\nobject TheEffect:AnEffect\r\n  time=1000\r\n  object dissolve:Effect\r\n    stdidx=2\r\n"
      "    checked=1\r\n  end\r\nend\r\n[Times]\r\nopt_slidescount=12\r\n";
  for (int k = 1; k <= 12; ++k) text += "opt_synchpos" + std::to_string(k) + "=" + std::to_string(250 * k) + "\r\n";
  for (int k = 1; k <= 12; ++k)
    text += "[Slide" + std::to_string(k) +
            "]\r\nobject TheEffect:AnEffect\r\n  ref=dissolve\r\n  time=1000\r\nend\r\nobject Container:Root\r\nend\r\n";
  // "p>q n%": the transition from position p into q at n percent; "p": position p alone.
  auto frame = [&]() -> std::string {
    TRootItem& root = *engine->Root;
    auto position = [](TDrawItem* item) {
      auto* slide = dynamic_cast<TKavSlide*>(item);
      return slide ? std::to_string(slide->Repetition * 12 + slide->Index) : std::string("?");
    };
    if (root.Items.empty()) return "";
    if (!root.Filter || !root.Filter->DrawFilter) return position(root.Items[0].get());
    const double percent = root.Filter->CurrentTime / root.Filter->DrawFilter->Duration * 100;
    return position(root.Items[0].get()) + ">" + position(root.Items[1].get()) + " " +
           std::to_string(int(std::nearbyint(percent))) + "%";
  };
  const struct Case {
    int32_t t;
    const char* frame;
  } cases[] = {{1100, "3>4 40%"}, {2100, "7>8 40%"}, {2200, "7>8 80%"}, {3125, "11>12 50%"}, {5100, "19>20 40%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    engine.reset();
    MakeEngine();
    Open(text, c.t);
    EXPECT_TRUE(PassUntil([&] { return engine->FirstFramePosted && frame() == c.frame; })) << frame();
    engine->Stop();
  }
}

// The drawer maps the slide's pixels one to one onto the visible part of the window; slide
// coordinates lie around the slide's centre.
TEST_F(EngineTest, FramesMapTheSlideOntoTheVisibleRectangle) {
  struct Case {
    TRect client;
    bool cover;
    TRect view;
    TFloatRect source;
    TFloatSize size;
  } cases[] = {
      {{0, 0, 640, 480}, false, {0, 0, 640, 480}, {-320, -240, 320, 240}, {640, 480}},
      {{0, 0, 800, 480}, false, {80, 0, 720, 480}, {-320, -240, 320, 240}, {640, 480}},   // pillarbox
      {{0, 0, 640, 360}, true, {0, 0, 640, 360}, {-320, -180, 320, 180}, {640, 480}},     // cover: cropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client.right);
    engine.reset();
    device->SetBounds(c.client, TPoint{0, 0}, false);
    MakeEngine();
    engine->Cover = c.cover;
    Open(Project({"", ""}));
    ASSERT_TRUE(PassUntil([&] { return engine->FirstFramePosted; }));
    TDeviceDrawer* drawer = engine->Controller->Drawer();
    ASSERT_TRUE(drawer);
    EXPECT_EQ(drawer->ViewRect, c.view);
    EXPECT_EQ(drawer->SourceRect.left, c.source.left);
    EXPECT_EQ(drawer->SourceRect.top, c.source.top);
    EXPECT_EQ(drawer->SourceRect.right, c.source.right);
    EXPECT_EQ(drawer->SourceRect.bottom, c.source.bottom);
    EXPECT_EQ(drawer->SourceSize.width, c.size.width);
    EXPECT_EQ(drawer->SourceSize.height, c.size.height);
    engine->Stop();
  }
}

}  // namespace

namespace {

// Barriers and slide-end programs in later repetitions of a repeating show.
TEST_F(EngineTest, RepetitionsMeetTheirBarriersAndProgramsAgain) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "no sync");
    engine.reset();
    poster.Clear();
    std::string text = Project({"", "pause"}, "repeat");
    const std::string slide1 = "[Slide1]\r\n";
    text.insert(text.find(slide1) + slide1.size(), "Pers_RunApp=1\r\nRunAppFN=calc\r\n");
    MakeEngine();
    engine->SyncEnabled = sync;
    Open(text);
    PostPause(false);
    std::vector<double> stops;
    // Each stop ends once the loader holds the slides after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; stops.size() < 3 && std::chrono::steady_clock::now() < deadline; ++k) {
      engine->Pass();
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (engine->StoppedAtBarrier) {
        stops.push_back(Time());
        engine->StoppedAtBarrier = false;  // the main form's resume
      }
      if (!sync && Time() > 12500) break;
    }
    std::vector<int32_t> programs;
    for (auto& e : poster.Events(kEvAction))
      if (e->Params[0] == kActionRunApp) programs.push_back(e->Params[0]);
    if (sync) {
      EXPECT_EQ(stops, (std::vector<double>{4000, 8000, 12000}));
      EXPECT_EQ(programs.size(), 3u);  // after 2000, 6000 and 10000
    } else {
      EXPECT_TRUE(stops.empty());
      EXPECT_TRUE(programs.empty());
    }
    engine->Stop();
  }
}

}  // namespace

namespace {

// A recording drawer noting, at each draw of the object named P, the blur, the Color group's
// fraction and the frame rectangle it is drawn with.
struct TDrawnState {
  double Blur, Fraction;
  TFloatRect Frame;
};
class TStateDrawer : public drawertest::RecordingDrawer {
 public:
  bool DrawItem(TDrawItem* item) override {
    if (auto* object = dynamic_cast<TKavObject*>(item); object && object->RecordName() == u"P")
      Drawn.push_back({object->GetFloat(), object->Props->Groups[kKavGroupColor].Fraction, object->FrameRect});
    return RecordingDrawer::DrawItem(item);
  }
  std::vector<TDrawnState> Drawn;
};

TRef<TDeviceDrawer> MakeStateDrawer(TDrawDevice* device) {
  auto drawer = MakeRef<TStateDrawer>();
  drawer->DeviceRect = device->ClientRect();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  return drawer;
}

// Frames are drawn only when something changed (DrawFrame without force): a picture alone on its
// slide whose blur, colour grade or frame zoom runs is drawn every pass, each time otherwise; a
// still one once.
TEST_F(EngineTest, AnimatedBlurGradeAndFrameZoomRedrawEveryPassAStillSlideOnce) {
  SetSlideDrawerFactory(&MakeStateDrawer);
  Memory()->Files[u"p.raw"] = accessortest::RawPicture(64, 48, 3);
  const std::string levels = "object Levels:Filter\r\nMin=10\r\nend\r\n";
  const std::string colorization = "object Colorization:Filter\r\nend\r\n";
  struct Row {
    const char* what;
    std::string first, second;  // the two key frames' lines
    int varying;                // 0 blur, 1 Color fraction, 2 frame rectangle, -1 still
  } rows[] = {
      {"Blur", "Blur=0\r\n", "Blur=10\r\n", 0},
      {"Color cross-fade", levels, colorization, 1},
      {"Frame.S", "Zoom=100\r\n", "Zoom=200\r\n", 2},
      {"still", "", "", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    engine.reset();
    MakeEngine();
    std::string text = Project({""});
    const std::string section = "[Slide1]\r\nobject Container:Root\r\n";
    text.replace(text.find(section), section.size(),
                 section + "object P:Image\r\nGUID={P}\r\nImageName=p.raw\r\nFitMode=None\r\n"
                           "object K:KeyPoint\r\nTime=0\r\n" + row.first + "end\r\n"
                           "object K:KeyPoint\r\nTime=2000\r\n" + row.second + "end\r\nend\r\n");
    Open(text);
    PostPause(false);
    ASSERT_TRUE(PassUntil([&] { return engine->Active && engine->FirstFramePosted; }));
    auto* drawer = dynamic_cast<TStateDrawer*>(engine->Controller->Drawer());
    ASSERT_TRUE(drawer);
    EXPECT_FALSE(drawer->Drawn.empty()) << "the first frame";
    drawer->Drawn.clear();
    const double from = Time();
    constexpr int kPasses = 12;
    Passes(kPasses);
    ASSERT_GT(Time(), from);
    ASSERT_LT(Time(), 1900.0) << "still inside the animation";
    if (row.varying < 0) {
      EXPECT_TRUE(drawer->Drawn.empty()) << drawer->Drawn.size() << " frames of a still slide";
      engine->Stop();
      continue;
    }
    EXPECT_EQ(drawer->Drawn.size(), size_t{kPasses});
    for (size_t k = 1; k < drawer->Drawn.size(); ++k) {
      const TDrawnState& a = drawer->Drawn[k - 1];
      const TDrawnState& b = drawer->Drawn[k];
      switch (row.varying) {
        case 0: EXPECT_LT(a.Blur, b.Blur) << k; break;
        case 1: EXPECT_LT(a.Fraction, b.Fraction) << k; break;
        default: EXPECT_FALSE(FloatRectsEqual(a.Frame, b.Frame)) << k; break;
      }
    }
    engine->Stop();
  }
}

}  // namespace

namespace {

// Clips opened while the gate is shut decode no frame from `from` on until it opens: a decoder
// that takes long to give its first frame after a seek into the clip, as a large clip's does.
struct TDecodeGate {
  std::mutex lock;
  std::condition_variable changed;
  bool holdNew = false;  // sources opened now wait
  bool shut = false;
  int64_t from = 0;
  int32_t waiting = 0;
  int32_t passed = 0;  // frames decoded once the gate let them through
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    shut = false;
    changed.notify_all();
  }
  int32_t Waiting() {
    std::lock_guard<std::mutex> guard(lock);
    return waiting;
  }
};
TDecodeGate gDecodeGate;

class THeldLevelSource : public videotest::TLevelSource {
 public:
  THeldLevelSource(const std::u16string& name, bool held) : TLevelSource(name), held_(held) {}
  bool GetFrame(int64_t frame, TYUVImage* image) override {
    if (held_) {
      std::unique_lock<std::mutex> guard(gDecodeGate.lock);
      if (frame < gDecodeGate.from) return TLevelSource::GetFrame(frame, image);
      ++gDecodeGate.waiting;
      gDecodeGate.changed.wait_for(guard, std::chrono::seconds(60), [] { return !gDecodeGate.shut; });
      --gDecodeGate.waiting;
      guard.unlock();
      const bool decoded = TLevelSource::GetFrame(frame, image);
      guard.lock();
      ++gDecodeGate.passed;
      gDecodeGate.changed.notify_all();
      return decoded;
    }
    return TLevelSource::GetFrame(frame, image);
  }

 private:
  bool held_;
};

TRef<TFrameSource> OpenHeldLevelSource(TStream*, bool, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(gDecodeGate.lock);
  return MakeRef<THeldLevelSource>(name, gDecodeGate.holdNew);
}

// Draws under the device lock as the player does (a clip's frame is never waited for there) and
// notes, for each frame, the clip frames it drew and the slide area it mapped onto the view.
class TClipFrameDrawer : public videotest::TVideoDrawer {
 public:
  struct Frame {
    std::vector<int> Levels;
    TFloatRect Source;
  };
  bool DrawItem(TDrawItem* item) override {
    if (Depth > 0) return TVideoDrawer::DrawItem(item);
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    const size_t before = Videos.size();
    const bool drawn = TVideoDrawer::DrawItem(item);
    Frame frame{{}, SourceRect};
    for (size_t k = before; k < Videos.size(); ++k) frame.Levels.push_back(Videos[k].Level);
    std::lock_guard<std::mutex> frames(FramesLock);
    Frames.push_back(frame);
    return drawn;
  }
  std::mutex FramesLock;
  std::vector<Frame> Frames;  // under FramesLock
};
TClipFrameDrawer* gClipDrawer = nullptr;

TRef<TDeviceDrawer> MakeClipFrameDrawer(TDrawDevice* device) {
  auto drawer = enginetest::NewDrawer<TClipFrameDrawer>(device);
  gClipDrawer = drawer.get();
  return drawer;
}

}  // namespace

// A clip playing across a resize: until the clip of the new size's slide has its frame, the
// slide of the size before goes on with its own clip (scaled into the new view), so no frame
// leaves the clip's place empty; once the new clip has its frame, the new layout shows it, at the
// frame of the moment.
TEST_F(EngineTest, AClipPlaysOnAcrossAResizeUntilTheNewSizesClipHasItsFrame) {
  InitKavVideoObject();
  const TVideoSourceFactory previous = SetVideoSourceFactory(&OpenHeldLevelSource);
  SetSlideDrawerFactory(&MakeClipFrameDrawer);
  struct TRestore {
    TVideoSourceFactory previous;
    ~TRestore() {
      gDecodeGate.Open();
      std::lock_guard<std::mutex> guard(gDecodeGate.lock);
      gDecodeGate.holdNew = false;
      gDecodeGate.passed = 0;
      SetVideoSourceFactory(previous);
      DoneKavVideoObject();
    }
  } restore{previous};
  Memory()->Files[u"clip.avi"] = "clip";
  // One slide of 8 s whose clip starts with it: the clip's frame at show time t is t / 40 ms.
  Open("[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n"
       "opt_scr_full=0\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=8000\r\n"
       "[Slide1]\r\nobject Container:Root\r\nobject V:Video\r\nGUID={V}\r\nFileName=clip.avi\r\n"
       "Size=320,240\r\nend\r\nend\r\n");
  PostPause(false);
  auto frames = [&] {
    std::lock_guard<std::mutex> guard(gClipDrawer->FramesLock);
    return gClipDrawer->Frames;
  };
  auto lastLevels = [&]() -> std::vector<int> {
    const auto all = frames();
    return all.empty() ? std::vector<int>{} : all.back().Levels;
  };
  ASSERT_TRUE(PassUntil([&] { return engine->Active && Time() > 1000 && gClipDrawer && !lastLevels().empty(); }));
  {
    std::lock_guard<std::mutex> guard(gDecodeGate.lock);
    gDecodeGate.holdNew = gDecodeGate.shut = true;
    gDecodeGate.from = int64_t(Time() / 40);
  }
  device->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, false);
  const size_t first = frames().size();
  // Until the new size's slide is made and its clip waits in its decoder. The show's clock stands
  // meanwhile: the passes a busy machine needs before the loader has built the slide would
  // otherwise run it past what the engine waits for the new clip's frame, and the engine would
  // rightly take the new slide without it.
  win::SetSleepHook([](win::DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  const bool built = PassUntil([&] {
    return engine->Loader->Width == 800 && (engine->IncomingCount > 0 || !engine->KeptLoader) &&
           gDecodeGate.Waiting() > 0;
  });
  enginetest::HookClock(now);
  ASSERT_TRUE(built);
  // Then a while of the show (well within what the engine waits for a clip's first frame) and
  // frames enough to judge, however slowly they come.
  const double until = Time() + 800;
  ASSERT_TRUE(PassUntil([&] {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // the kept clip's decoder decodes
    return Time() >= until && frames().size() > first + 10;
  }));
  const auto held = frames();
  for (size_t k = first; k < held.size(); ++k) {
    SCOPED_TRACE(k - first);
    ASSERT_FALSE(held[k].Levels.empty()) << "a frame without the clip";
    // The slide of the size before, whole in the new view.
    EXPECT_EQ(held[k].Source.right, 320);
    EXPECT_EQ(held[k].Source.bottom, 240);
  }
  EXPECT_TRUE(engine->KeptLoader);
  EXPECT_GT(held.back().Levels[0], held[first].Levels[0]) << "the kept clip stood";
  gDecodeGate.Open();
  // The new clip's decoder past the gate, before the clock moves on (the same reason).
  {
    std::unique_lock<std::mutex> guard(gDecodeGate.lock);
    ASSERT_TRUE(gDecodeGate.changed.wait_for(guard, std::chrono::seconds(60), [] { return gDecodeGate.passed > 0; }));
  }
  ASSERT_TRUE(PassUntil([&] {
    const auto all = frames();
    return !engine->KeptLoader && !all.empty() && all.back().Source.right == 400 && !all.back().Levels.empty();
  }));
  const auto after = frames();
  // The new slide's own clip, at the frame of the moment drawn.
  const std::function<TKavVideo*(TKavObject*)> find = [&](TKavObject* object) -> TKavVideo* {
    if (auto* video = dynamic_cast<TKavVideo*>(object)) return video;
    for (TKavObject* child : object->Children)
      if (TKavVideo* video = find(child)) return video;
    return nullptr;
  };
  TKavVideo* clip = find(engine->Held[0]->Slide.get());
  ASSERT_TRUE(clip && clip->Playable());
  EXPECT_EQ(after.back().Levels[0], clip->Wrapper->Extractor->FrameIndexAtTime(clip->HeldPosition));
  EXPECT_EQ(clip->HeldPosition, clip->PositionAt(engine->Loader->Timing->DrawnTime.load() - clip->GetSlideValue(0)));
  for (size_t k = held.size(); k < after.size(); ++k) EXPECT_FALSE(after[k].Levels.empty()) << k - held.size();
}
