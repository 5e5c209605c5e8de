// Catalogue transitions: the custom-effect slide made for a slide, its output size, its
// backgrounds and its time.
#include "KavLib2/KavClasses/oxKavSlideEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DRTPool.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

namespace {

using slidetest::SlideTest;

// Fixture whose tests build a small two-slide project in memory and make a transition filter from
// its [Eff] section for the outgoing slide. Load must run before Effect or Make, because both read
// the refs it fills.
class SlideEffectTest : public SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    // Every image object in these projects loads this 20 x 10 picture. No file named missing.raw
    // is ever added, so object N in the default [Eff] objects cannot open its picture.
    Memory()->Files[u"a.raw"] = accessortest::RawPicture(20, 10, 1);
  }
  void TearDown() override {
    GetSharedProducer(nullptr, nullptr);
    // Released in the reverse of the order Load creates them: the slides first, then the producer
    // that made them, then the source it reads.
    outgoing_.reset();
    incoming_.reset();
    producer_.reset();
    source_.reset();
    SlideTest::TearDown();
  }
  // Two slides of one background object each, and the effect section [Eff] with the keys and
  // objects given (by default a picture of each buffer and one whose file is missing).
  void Load(const std::string& effectKeys, bool cover = false,
            const std::string& effectObjects =
                "object O:Image\r\nGUID={O}\r\nImageName=a.raw\r\nReplaceWithEffectBuffer=1\r\nend\r\n"
                "object I:Image\r\nGUID={I}\r\nImageName=a.raw\r\nReplaceWithEffectBuffer=2\r\nend\r\n"
                "object N:Image\r\nGUID={N}\r\nImageName=missing.raw\r\nReplaceWithEffectBuffer=1\r\nend\r\n") {
    // Slide1 ends at 5000 and Slide2 at 10000, and the design size is 800 x 600. effectKeys go
    // straight after the [Eff] header and before its root container, so they are keys of the
    // section itself, not of any object.
    source_ = MakeMemorySource(
        "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
        "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=10000\r\n"
        "[Slide1]\r\nobject Container:Root\r\nobject A:Image\r\nGUID={A}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Slide2]\r\nobject Container:Root\r\nobject B:Image\r\nGUID={B}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Eff]\r\n" + effectKeys + "object Container:Root\r\n" + effectObjects + "end\r\n");
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    // The cover flag reaches the producer here. The "fit, cover" case shows that with it the
    // custom slide is made at the design size of [Eff].
    producer_->SetOutputSize(800, 600, cover, 800, 600);
    // Indexes 0 and 1 pick [Slide1] and [Slide2].
    outgoing_ = producer_->CreateSlide(0, 0);
    incoming_ = producer_->CreateSlide(1, 0);
    ASSERT_TRUE(outgoing_ && incoming_);
  }
  TIniSection* Effect() { return source_->Project->FindSectionBytes("Eff"); }
  // The filter is made for the outgoing slide. fit goes in as the third argument, the one the hook
  // further down calls mark.
  TRef<TDrawFilter> Make(uint8_t fit) { return CreateRealSlideFilter(outgoing_.get(), Effect(), fit); }

  TRef<TKavSource> source_;
  TRef<TSlideProducer> producer_;
  TRef<TKavSlide> outgoing_, incoming_;
};

// Worked cases with design size 1000 x 500. At scale 50 x 100 the output is 500 x 500, at 100 x 50
// it is 1000 x 250, and with cover it is 1000 x 500. With no design keys the size is 1920 x 1080.
// Not fitted, it is the slide's own size at its scale.
TEST_F(SlideEffectTest, OutputSizeOfTheCustomSlide) {
  struct Case {
    const char* label;
    std::string keys;
    bool cover;
    uint8_t fit;
    float sx, sy;
    int32_t width, height;
    float referenceWidth, referenceHeight;
  } cases[] = {
      {"fit, sx <= sy", "opt_scr_width=1000\r\nopt_scr_height=500\r\n", false, 1, 50, 100, 500, 500, 100, 100},
      {"fit, sx > sy", "opt_scr_width=1000\r\nopt_scr_height=500\r\n", false, 1, 100, 50, 1000, 250, 100, 100},
      {"fit, cover: the design size", "opt_scr_width=1000\r\nopt_scr_height=500\r\n", true, 1, 50, 100, 1000, 500,
       100, 100},
      {"no design size: 1920 x 1080", "", false, 1, 100, 100, 1920, 1080, 100, 100},
      // Not fitted: the slide's own size at its scale (-1: from the slide).
      {"not fitted: the slide at its scale", "", false, 0, 50, 200, -1, -1, 50, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Load(c.keys, c.cover);
    // Scale values are percentages: 50 stands for half, as the expected sizes below show.
    outgoing_->Props->SetValue(kKavScaleX, c.sx);
    outgoing_->Props->SetValue(kKavScaleY, c.sy);
    TRef<TDrawFilter> filter = Make(c.fit);
    auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
    ASSERT_TRUE(real);
    // The custom slide belongs to a second producer, shared per source and host, not to the
    // fixture's own producer.
    TSlideProducer* shared = GetSharedProducer(source_.get(), producer_->Host.get());
    ASSERT_TRUE(shared && shared != producer_.get());
    // A width of -1 means it is taken from the slide. At Scale.X 50 it is round(Width × 0.5); at
    // Scale.Y 200, Height × 2.0 gives the height.
    EXPECT_EQ(shared->OutputWidth, c.width >= 0 ? c.width : int32_t(std::lround(outgoing_->Width * 0.5)));
    EXPECT_EQ(shared->OutputHeight, c.height >= 0 ? c.height : int32_t(std::lround(outgoing_->Height * 2.0)));
    EXPECT_EQ(shared->ReferenceWidth, c.referenceWidth);
    EXPECT_EQ(shared->ReferenceHeight, c.referenceHeight);
    ASSERT_TRUE(real->Slide);
    EXPECT_EQ(real->EffectItem.get(), real->Slide.get()) << "the drawer draws the custom slide";
    EXPECT_TRUE(real->Slide->BorrowedDrawing);
    // All three [Eff] objects become children, N included, even though its file is missing.
    EXPECT_EQ(real->Slide->ChildCount(), 3);
  }
}

// Each case is a transition that cannot be built: no section, a design side of zero or less, or a
// scale of zero or less. In each of them the factory returns a TAlphaFilter instead.
TEST_F(SlideEffectTest, NothingToPlayGivesTheCrossFade) {
  struct Case {
    const char* label;
    std::string keys;
    bool section;
    float sx, sy;
  } cases[] = {
      {"no section", "", false, 100, 100},
      {"zero design width", "opt_scr_width=0\r\n", true, 100, 100},
      {"negative design height", "opt_scr_height=-4\r\n", true, 100, 100},
      {"zero Scale.X", "", true, 0, 100},
      {"negative Scale.Y", "", true, 100, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Load(c.keys);
    outgoing_->Props->SetValue(kKavScaleX, c.sx);
    outgoing_->Props->SetValue(kKavScaleY, c.sy);
    // The "no section" case passes nullptr rather than looking up [Eff].
    TRef<TDrawFilter> filter = CreateRealSlideFilter(outgoing_.get(), c.section ? Effect() : nullptr, 1);
    EXPECT_TRUE(dynamic_cast<TAlphaFilter*>(filter.get()));
  }
}

TEST_F(SlideEffectTest, FactoryMakesItForGroupTwelveOnceInstalled) {
  // TransparentBg=1 is a section key, so it must turn up on the filter that MakeTransitionFilter
  // makes.
  Load("TransparentBg=1\r\n");
  const TSlideEffectFilterHook before = GetSlideEffectFilterHook();
  // InitRealSlideFilter swaps the global slide-effect hook; the previous hook is kept in before so
  // it can be put back.
  InitRealSlideFilter();
  TRef<TKavEffect> record = CreateCatalogueEffect(Effect());
  TRef<TDrawFilter> filter = MakeTransitionFilter(800, 600, record.get(), outgoing_.get(), 1000, 1);
  // The hook is restored before any ASSERT can return early, so a failed check does not leave the
  // global hook installed for later tests.
  SetSlideEffectFilterHook(before);
  auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->TransparentBg);
  EXPECT_EQ(real->Mark, 1) << "the slides are drawn without backgrounds";
}

// The custom slide is 2000 long without CustomEffTime and 500 with CustomEffTime=500. SetProgress
// maps progress onto that length, so 0.25 of 500 gives SlideTime 125.
TEST_F(SlideEffectTest, ProgressRunsTheCustomSlidesOwnTime) {
  for (const std::string& keys : {std::string(""), std::string("CustomEffTime=500\r\n")}) {
    Load(keys);
    TRef<TDrawFilter> filter = Make(1);
    auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
    ASSERT_TRUE(real);
    const double length = keys.empty() ? 2000.0 : 500.0;
    EXPECT_EQ(real->Slide->End, length);
    for (double p : {0.0, 0.25, 1.0}) {
      real->SetProgress(p);
      EXPECT_DOUBLE_EQ(real->Slide->SlideTime, length * p) << keys << p;
      EXPECT_FLOAT_EQ(real->Progress, float(p));
    }
  }
}

// The custom slide's objects follow their key frames over the slide's own time: an outgoing
// picture fading out over CustomEffTime is half gone half-way through, whatever that time is.
TEST_F(SlideEffectTest, ProgressMovesTheCustomSlidesObjects) {
  for (const char* length : {"2000", "500"}) {
    SCOPED_TRACE(length);
    // An empty key string leaves CustomEffTime unset, which gives the default length of 2000.
    const std::string keys = std::string(length) == "2000" ? "" : "CustomEffTime=500\r\n";
    // Both KeyPoint objects sit inside O, before its closing end. They run opacity from 100 to 0
    // and X from 0 to 40 over the length under test.
    Load(keys, false,
         "object O:Image\r\nGUID={O}\r\nImageName=a.raw\r\nReplaceWithEffectBuffer=1\r\n"
         "object K:KeyPoint\r\nTime=0\r\nOpacity=100\r\nPosition=0,0\r\nend\r\n"
         "object K:KeyPoint\r\nTime=" + std::string(length) + "\r\nOpacity=0\r\nPosition=40,0\r\nend\r\nend\r\n");
    TRef<TDrawFilter> filter = Make(1);
    auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
    ASSERT_TRUE(real);
    TKavObject* picture = real->Slide->Child(0);
    ASSERT_TRUE(picture);
    // At p = 0.25 with a length of 500, SlideTime is 125, opacity is 75 and X is 10. Any length
    // gives the same values at the same progress.
    for (double p : {0.0, 0.25, 0.5, 1.0}) {
      real->SetProgress(p);
      EXPECT_NEAR(picture->Value(kKavOpacity), 100.0 * (1 - p), 0.01) << p;
      EXPECT_NEAR(picture->Value(kKavPosX), 40.0 * p, 0.01) << p;
    }
  }
}

// CustomEffBg cases: 0 gives black with no neighbours, 1 the outgoing slide's colour with A below,
// 2 the incoming slide's colour with B below. 3 gives outgoing red, incoming green as the effect
// background at level 0.25, with A below and B above.
TEST_F(SlideEffectTest, BackgroundSources) {
  struct Case {
    int source;
    TColor32 background;  // Color1 of the custom slide's background
    TColor32 effectBackground;
    float level;
    const char* lower;  // record name of the lower neighbour ("" none)
    const char* upper;
  } cases[] = {
      {0, 0xFF000000, 0xFF000000, 0.0f, "", ""},
      {1, 0xFFFF0000, 0xFF000000, 0.0f, "A", ""},
      {2, 0xFF00FF00, 0xFF000000, 0.0f, "B", ""},
      {3, 0xFFFF0000, 0xFF00FF00, 0.25f, "A", "B"},
  };
  // Only the first neighbour's record name is compared; an empty list gives an empty name.
  auto nameOf = [](const std::vector<TKavObject*>& objects) {
    return objects.empty() ? std::u16string() : objects.front()->RecordName();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Load("CustomEffBg=" + std::to_string(c.source) + "\r\n");
    // Distinct colours for the two slides (red outgoing, green incoming), so the expected Color1
    // shows which slide the background came from.
    outgoing_->Background.Color1 = 0xFFFF0000;
    incoming_->Background.Color1 = 0xFF00FF00;
    TRef<TDrawFilter> filter = Make(1);
    auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
    ASSERT_TRUE(real);
    EXPECT_EQ(real->BackgroundSource, c.source);
    // The level expected for source 3 (0.25) is this progress.
    real->SetProgress(0.25);
    // Cleared so that only what Update changes is measured, not any change SetProgress made.
    real->Slide->ContentChanged = false;
    real->Update(outgoing_.get(), incoming_.get());
    TKavSlide* custom = real->Slide.get();
    EXPECT_EQ(custom->Background.Color1, c.background);
    EXPECT_EQ(custom->EffectBackground.Color1, c.effectBackground);
    EXPECT_FLOAT_EQ(custom->EffectBackgroundLevel, c.level);
    // The narrow ASCII literals are widened one char at a time to compare them with the u16string
    // names.
    EXPECT_EQ(nameOf(custom->LowerNeighbours), std::u16string(c.lower, c.lower + std::strlen(c.lower)));
    EXPECT_EQ(nameOf(custom->UpperNeighbours), std::u16string(c.upper, c.upper + std::strlen(c.upper)));
    // Source 0 copies nothing from the slides, so Update leaves the flag clear.
    EXPECT_EQ(custom->ContentChanged, c.source != 0) << "marked changed only when something changed";
    custom->ContentChanged = false;
    real->Update(outgoing_.get(), incoming_.get());
    EXPECT_FALSE(custom->ContentChanged) << "the same slides again change nothing";
  }
}

// Prepare tags each buffer picture with the effecter buffer its ReplaceWithEffectBuffer number
// selects: 1 takes Buffers[0] and 2 takes Buffers[1]. Finish takes those tags off again.
TEST_F(SlideEffectTest, EffectBuffersAttachedAndDetached) {
  Load("");
  TRef<TDrawFilter> filter = Make(1);
  auto* real = dynamic_cast<TRealSlideFilter*>(filter.get());
  ASSERT_TRUE(real);
  // An effecter whose two buffers stand for the slides' pictures (no device is needed to tag).
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<TCustomD3DEffecter> effecter = MakeRef<TCustomD3DEffecter>(screen.get(), nullptr, nullptr);
  effecter->Buffers[0] = MakeRef<TRenderTargetTexture>(screen.get(), true, 8, 8);
  effecter->Buffers[1] = MakeRef<TRenderTargetTexture>(screen.get(), true, 8, 8);
  real->SetProgress(0.5);  // the pictures are opened
  TKavSlide* custom = real->Slide.get();
  // Children keep the order of the [Eff] objects: O (buffer 1), I (buffer 2), then N with the
  // missing file.
  auto* outgoing = dynamic_cast<TKavImage*>(custom->Child(0));
  auto* incoming = dynamic_cast<TKavImage*>(custom->Child(1));
  auto* missing = dynamic_cast<TKavImage*>(custom->Child(2));
  ASSERT_TRUE(outgoing && incoming && missing && outgoing->Image && incoming->Image);
  // An image without a picture is skipped.
  missing->Image.reset();
  missing->OpenFailed = true;
  // The picture may already carry tags, so counts are measured against this starting count rather
  // than zero.
  const int32_t before = outgoing->Image->GetTags()->Count();
  real->Prepare(effecter.get());
  TList* outTags = outgoing->Image->GetTags();
  TList* inTags = incoming->Image->GetTags();
  ASSERT_EQ(outTags->Count(), before + 1);
  // The buffer's tag is appended after the existing tags, so it is the last entry.
  EXPECT_EQ(outTags->Get(outTags->Count() - 1), effecter->Buffers[0].get());
  EXPECT_EQ(inTags->Get(inTags->Count() - 1), effecter->Buffers[1].get());
  real->Finish();
  EXPECT_EQ(outgoing->Image->GetTags()->Count(), before);
  EXPECT_EQ(incoming->Image->GetTags()->Count(), before);
  // A second Finish with no tags left must neither fail nor remove the picture's other tags.
  real->Finish();  // nothing left to take off
  EXPECT_EQ(outgoing->Image->GetTags()->Count(), before);
  // Everything built on the screen is released before Free3DEngine.
  filter.reset();
  effecter.reset();
  screen.reset();
  Free3DEngine();
}

// ---- through the slide drawer ------------------------------------------------------------------

// The application, window and recording Direct3D device a slide drawer stands on.
class TRecordingDevice : public Dev3DApp2Fixture {
 public:
  // testing::Test declares TestBody pure virtual, so the fixture needs this empty body to be made
  // as a plain object.
  void TestBody() override {}
  void Open(int32_t w, int32_t h) {
    // An in-memory window backend and a recording Direct3D 9 backend, so these frames are drawn
    // without a real window.
    Start(std::make_shared<win::MemoryWindowBackend>(), std::make_shared<win::RecordingD3D9Backend>());
    // A popup window of w × h at the origin; the device is made on it.
    form = Window(win::WS_POPUP, 0, 0, w, h);
    device = Device(form);
  }
  void Close() {
    // The fixture's TearDown runs before this object drops its own device ref.
    TearDown();
    device.reset();
  }
  win::HWND form = nullptr;
  TRef<TSysDeviceEx> device;
};

// A slide drawer that counts the pictures it draws; drawing FailOn fails, and Before hears of
// every picture before it is drawn.
class TCountingDrawer : public T3DDrawer {
 public:
  // Count of each picture's draws in the current frame; tests clear it before each frame.
  std::map<TImage*, int> Draws;
  // Counts DrawAntialiased calls. The drawer tests read these as the slides' colour-background
  // boxes.
  int Boxes = 0;
  TImage* FailOn = nullptr;
  std::function<void(TImage*)> Before;
  void DrawAntialiased(const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                       const TVector3& second, const TBoxRecord& box) override {
    ++Boxes;
    T3DDrawer::DrawAntialiased(origin, anchor, first, second, box);
  }
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TImageDrawRecord& record) override {
    // Before runs ahead of the failure check, so it also hears of the picture that is about to
    // fail.
    if (Before) Before(image);
    // The throw comes before counting and before the base draw, so a failing picture is neither
    // counted nor drawn. A null image never matches.
    if (image && image == FailOn) throw std::runtime_error("the picture cannot be drawn");
    ++Draws[image];
    T3DDrawer::DrawImage(image, origin, anchor, first, second, record);
  }
};

// Draw item whose drawing is a test-supplied lambda, so one frame can clear the target and issue
// any draws.
class TBodyItem : public TDrawItem {
 public:
  explicit TBodyItem(std::function<void(TDeviceDrawer*)> body) : Body(std::move(body)) {}
  void Draw(TDeviceDrawer* drawer) override { Body(drawer); }
  std::function<void(TDeviceDrawer*)> Body;
};

// Counts filters made through the hook. The drawer test expects 1 after three frames, so the
// transition keeps its filter from frame to frame.
int gFiltersMade = 0;
TRef<TDrawFilter> CountingRealSlideFilter(TRefObject* owner, TIniSection* section, uint8_t mark) {
  ++gFiltersMade;
  return CreateRealSlideFilter(owner, section, mark);
}

// A catalogue transition between two slides on the recording backend: with a transparent
// background and both slides' backgrounds shown by the custom slide, each background object is
// drawn once a frame (by the custom slide, not also by its own slide), each foreground object
// once (into its buffer), and one filter serves every frame.
TEST_F(SlideEffectTest, TransitionDrawnThroughTheSlideDrawer) {
  TRecordingDevice device;
  device.Open(800, 600);
  SetLoadCallbackMode(kLoadModeRun);
  InitEaseCurveTable();
  // SetSlideEffectFilterHook returns the previous hook, which is put back after the block.
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&CountingRealSlideFilter);
  gFiltersMade = 0;
  {
    source_ = MakeMemorySource(
        "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
        "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=10000\r\n"
        "[Slide1]\r\nobject Container:Root\r\n"
        "object A:Image\r\nGUID={A}\r\nImageName=a.raw\r\nend\r\n"
        "object F:Image\r\nGUID={F}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Slide2]\r\nobject Container:Root\r\n"
        "object B:Image\r\nGUID={B}\r\nImageName=a.raw\r\nend\r\n"
        "object G:Image\r\nGUID={G}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Eff]\r\nTransparentBg=1\r\nCustomEffBg=3\r\nobject Container:Root\r\n"
        "object O:Image\r\nGUID={O}\r\nImageName=a.raw\r\nReplaceWithEffectBuffer=1\r\nend\r\n"
        "end\r\n");
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    producer_->SetOutputSize(800, 600, false, 800, 600);
    outgoing_ = producer_->CreateSlide(0, 0);
    incoming_ = producer_->CreateSlide(1, 0);
    ASSERT_TRUE(outgoing_ && incoming_);
    // Both slides are brought to 100 past their start before any drawing.
    outgoing_->Update(true, outgoing_->Start + 100);
    incoming_->Update(true, incoming_->Start + 100);

    TRef<TCountingDrawer> drawer = MakeRef<TCountingDrawer>();
    drawer->OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
    drawer->Offscreen = 1;
    drawer->SetupShaders(device.device.get());
    ASSERT_TRUE(drawer->IsReady());

    TRef<TKavFilter> transition = MakeRef<TKavFilter>();
    transition->Effect = CreateCatalogueEffect(Effect());
    // Time 400 with CurrentTime 100 is progress 0.25; the loop steps by 50 to 150 and 200.
    transition->Time = 400;
    transition->CurrentTime = 100;
    TRef<TBodyItem> frame = MakeRef<TBodyItem>([&](TDeviceDrawer* d) {
      d->Clear(0xFF000000u, 0);
      d->DrawTransition(outgoing_.get(), incoming_.get(), transition.get());
    });
    auto pictureOf = [](TKavSlide* slide, int index) {
      auto* image = dynamic_cast<TKavImage*>(slide->Child(index));
      return image ? image->Image.get() : nullptr;
    };
    // Child 0 of each slide is its background object (A, B) and child 1 its foreground picture (F,
    // G).
    TImage* background1 = pictureOf(outgoing_.get(), 0);
    TImage* foreground1 = pictureOf(outgoing_.get(), 1);
    TImage* background2 = pictureOf(incoming_.get(), 0);
    TImage* foreground2 = pictureOf(incoming_.get(), 1);
    ASSERT_TRUE(background1 && foreground1 && background2 && foreground2);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      drawer->Draws.clear();
      ASSERT_TRUE(drawer->DrawItem(frame.get()));
      // The drawer stores the filter it made on the transition, so the same object is found again
      // on later frames.
      auto* real = dynamic_cast<TRealSlideFilter*>(transition->DrawFilter.get());
      ASSERT_TRUE(real);
      EXPECT_EQ(drawer->Draws[background1], 1);
      EXPECT_EQ(drawer->Draws[background2], 1);
      EXPECT_EQ(drawer->Draws[foreground1], 1);
      EXPECT_EQ(drawer->Draws[foreground2], 1);
      TImage* own = pictureOf(real->Slide.get(), 0);
      ASSERT_TRUE(own);
      EXPECT_EQ(drawer->Draws[own], 1) << "the custom slide's own object";
      // The level follows CurrentTime / Time: frames at 100, 150 and 200 give 0.25, 0.375 and 0.5.
      EXPECT_FLOAT_EQ(real->Slide->EffectBackgroundLevel, float(transition->CurrentTime / 400.0));
      // Each frame must end with the drawer out of the transition state.
      EXPECT_FALSE(drawer->IsInTransition());
      transition->CurrentTime += 50;
    }
    EXPECT_EQ(gFiltersMade, 1);
    // Past its end the transition shows the incoming slide alone, with its own background and
    // background object again.
    transition->CurrentTime = 500;
    drawer->Draws.clear();
    drawer->Boxes = 0;
    ASSERT_TRUE(drawer->DrawItem(frame.get()));
    EXPECT_EQ(drawer->Boxes, 1) << "the incoming slide's background";
    EXPECT_EQ(drawer->Draws[background2], 1);
    EXPECT_EQ(drawer->Draws[background1], 0);
    // The transition and drawer go first, inside the block, ahead of the hook restore and the
    // slides.
    transition.reset();
    drawer.reset();
  }
  SetSlideEffectFilterHook(before);
  // The pictures' textures go before the device they were made on.
  outgoing_.reset();
  incoming_.reset();
  GetSharedProducer(nullptr, nullptr);
  producer_.reset();
  source_.reset();
  device.Close();
}

// Two slides of a background object and a foreground picture each over their colour
// backgrounds, and a counting drawer on the recording device, for the catalogue transition
// between them ([Eff]: a transparent background, both slides' backgrounds shown by the custom
// slide, whose own picture shows the outgoing slide's buffer).
class SlideEffectDrawerTest : public SlideEffectTest {
 protected:
  // The base SetUp must run first to add a.raw before this source loads pictures from it.
  void SetUp() override {
    SlideEffectTest::SetUp();
    device_.Open(800, 600);
    SetLoadCallbackMode(kLoadModeRun);
    InitEaseCurveTable();
    // The hook is the plain factory; before_ keeps the old one for TearDown.
    before_ = SetSlideEffectFilterHook(&CreateRealSlideFilter);
    source_ = MakeMemorySource(
        "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
        "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=10000\r\n"
        "[Slide1]\r\nobject Container:Root\r\n"
        "object A:Image\r\nGUID={A}\r\nImageName=a.raw\r\nend\r\n"
        "object F:Image\r\nGUID={F}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Slide2]\r\nobject Container:Root\r\n"
        "object B:Image\r\nGUID={B}\r\nImageName=a.raw\r\nend\r\n"
        "object G:Image\r\nGUID={G}\r\nImageName=a.raw\r\nend\r\nend\r\n"
        "[Eff]\r\nTransparentBg=1\r\nCustomEffBg=3\r\nobject Container:Root\r\n"
        "object O:Image\r\nGUID={O}\r\nImageName=a.raw\r\nReplaceWithEffectBuffer=1\r\nend\r\n"
        "end\r\n");
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    producer_->SetOutputSize(800, 600, false, 800, 600);
    outgoing_ = producer_->CreateSlide(0, 0);
    incoming_ = producer_->CreateSlide(1, 0);
    ASSERT_TRUE(outgoing_ && incoming_);
    outgoing_->Update(true, outgoing_->Start + 100);
    incoming_->Update(true, incoming_->Start + 100);
    drawer_ = MakeRef<TCountingDrawer>();
    drawer_->OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
    drawer_->Offscreen = 1;
    drawer_->SetupShaders(device_.device.get());
    ASSERT_TRUE(drawer_->IsReady());
  }
  // Same release order as the single drawer test: the transition and drawer first, then the hook,
  // then the slides before the producer, the source and the device. The base TearDown then finds
  // those refs already empty.
  void TearDown() override {
    transition_.reset();
    drawer_.reset();
    SetSlideEffectFilterHook(before_);
    // The pictures' textures go before the device they were made on.
    outgoing_.reset();
    incoming_.reset();
    GetSharedProducer(nullptr, nullptr);
    producer_.reset();
    source_.reset();
    device_.Close();
    SlideEffectTest::TearDown();
  }
  // Null-safe for a missing slide, a missing child or a non-image child.
  static TImage* PictureOf(TKavSlide* slide, int index) {
    auto* image = slide ? dynamic_cast<TKavImage*>(slide->Child(index)) : nullptr;
    return image ? image->Image.get() : nullptr;
  }
  // The transition at the time: one frame through the drawer.
  bool DrawTransitionAt(double time) {
    transition_->CurrentTime = time;
    TRef<TBodyItem> frame = MakeRef<TBodyItem>([&](TDeviceDrawer* d) {
      d->Clear(0xFF000000u, 0);
      d->DrawTransition(outgoing_.get(), incoming_.get(), transition_.get());
    });
    return drawer_->DrawItem(frame.get());
  }
  // Null before the first frame has made a filter, and for the cross-fade, whose filter is not a
  // TRealSlideFilter.
  TRealSlideFilter* Real() const { return dynamic_cast<TRealSlideFilter*>(transition_->DrawFilter.get()); }

  TRecordingDevice device_;
  TSlideEffectFilterHook before_ = nullptr;
  TRef<TCountingDrawer> drawer_;
  // Each case in the failure test replaces this with a fresh filter.
  TRef<TKavFilter> transition_ = MakeRef<TKavFilter>();
};

// Whatever fails inside a transition's frame, the drawer comes out clean: both slides
// unmarked, no effect buffer left in a picture's tags, and the next frame paints both slides'
// backgrounds and background objects.
TEST_F(SlideEffectDrawerTest, FailureInsideAFrameLeavesTheDrawerClean) {
  TImage* foreground2 = PictureOf(incoming_.get(), 1);
  ASSERT_TRUE(foreground2);
  // The first case is a plain dissolve, whose filter is not the custom-slide one. The other two
  // are catalogue transitions from [Eff], failing either in the incoming slide's buffer or in the
  // custom slide's own picture.
  const struct Case {
    const char* label;
    bool catalogue;
    // The picture whose drawing fails (the filter is made by then).
    std::function<TImage*()> failing;
  } cases[] = {
      {"cross-fade, the incoming slide failing in its buffer", false, [&] { return foreground2; }},
      {"group 12, transparent background, the incoming slide failing in its buffer", true,
       [&] { return foreground2; }},
      {"group 12, failing in the effect item", true,
       [this] { return Real() ? PictureOf(Real()->Slide.get(), 0) : nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    transition_ = MakeRef<TKavFilter>();
    transition_->Effect = c.catalogue ? CreateCatalogueEffect(Effect()) : MakeRef<TKavEffect>(kGroupDissolve);
    transition_->Time = 400;
    // The first frame at 100 makes the filter; the failure is then set up and hit on the frame at
    // 150.
    ASSERT_TRUE(DrawTransitionAt(100));  // the filter is made and draws a whole frame
    ASSERT_EQ(Real() != nullptr, c.catalogue);
    // Resolved only now: in the third case the custom slide's picture exists only after the first
    // frame.
    drawer_->FailOn = c.failing();
    ASSERT_TRUE(drawer_->FailOn);
    EXPECT_THROW(DrawTransitionAt(150), std::runtime_error);
    drawer_->FailOn = nullptr;

    // After the throw, no slide may keep an effect mark, a tile item or an effect buffer in the
    // drawer.
    EXPECT_EQ(outgoing_->EffectMark, 0);
    EXPECT_EQ(incoming_->EffectMark, 0);
    EXPECT_FALSE(drawer_->IsInTransition());
    EXPECT_EQ(drawer_->TileItem, nullptr);
    EXPECT_EQ(drawer_->Effecter->GetEffectBuffer(0), nullptr);
    // Only catalogue cases have a custom slide whose picture could still carry an effect buffer as
    // a tag.
    if (TRealSlideFilter* real = Real()) {
      TList* tags = PictureOf(real->Slide.get(), 0)->GetTags();
      for (int32_t i = 0; i < tags->Count(); ++i)
        EXPECT_EQ(dynamic_cast<TCustomTexture*>(tags->Get(i)), nullptr) << "an effect buffer left tagged";
    }

    drawer_->Draws.clear();
    drawer_->Boxes = 0;
    // Drawing the two slides directly, outside any transition, shows whether their backgrounds
    // were left hidden.
    TRef<TBodyItem> plain = MakeRef<TBodyItem>([&](TDeviceDrawer* d) {
      d->Clear(0xFF000000u, 0);
      d->DrawItem(outgoing_.get());
      d->DrawItem(incoming_.get());
    });
    ASSERT_TRUE(drawer_->DrawItem(plain.get()));
    // Two boxes means each slide drew its own colour background again.
    EXPECT_EQ(drawer_->Boxes, 2) << "both slides' colour backgrounds";
    EXPECT_EQ(drawer_->Draws[PictureOf(outgoing_.get(), 0)], 1);
    EXPECT_EQ(drawer_->Draws[PictureOf(incoming_.get(), 0)], 1);
  }
}

// The drawer that makes a catalogue transition itself (none was made ahead) readies the custom
// slide on itself before the slide's first picture is drawn.
TEST_F(SlideEffectDrawerTest, CatalogueTransitionIsPreparedBeforeItsFirstFrame) {
  transition_->Effect = CreateCatalogueEffect(Effect());
  transition_->Time = 400;
  int drawsSeen = 0;
  TDeviceDrawer* preparedAtFirstDraw = nullptr;
  // Records which device the custom slide holds its resources on, at the first draw of its own
  // picture.
  drawer_->Before = [&](TImage* image) {
    TRealSlideFilter* real = Real();
    // Returns until the filter exists; drawsSeen++ > 0 lets only the first draw of that picture be
    // recorded.
    if (!real || image != PictureOf(real->Slide.get(), 0) || drawsSeen++ > 0) return;
    preparedAtFirstDraw = real->Slide->ResourcesDevice;
  };
  ASSERT_TRUE(DrawTransitionAt(100));
  EXPECT_EQ(drawsSeen, 1);
  // The drawer that made the filter has readied the custom slide on itself before that first
  // picture was drawn.
  EXPECT_EQ(preparedAtFirstDraw, drawer_.get());
}

}  // namespace
