// The root item over hand-made holders: which slides a frame draws, how, and when it changed.
#include "KavLib2/KavViewer/oxKavRootItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/support/ProjectText.h"
#include "KavLib2/support/SlideTestSupport.h"

namespace {

class TStillFilter : public TDrawFilter {
 public:
  void Draw(TEffController*) override {}
};

class TOverlayItem : public TDrawItem {
 public:
  void Draw(TDeviceDrawer* drawer) override { static_cast<drawertest::RecordingDrawer*>(drawer)->Log.push_back("Overlay"); }
};

class TFrameDrawer : public drawertest::RecordingDrawer {
 public:
  TDrawItem* First = nullptr;
  TDrawItem* Second = nullptr;
  TFilterParams* Description = nullptr;
  std::vector<TDrawItem*> Drawn;
  void DrawTransition(TDrawItem* first, TDrawItem* second, TFilterParams* description) override {
    RecordingDrawer::DrawTransition(first, second, description);
    First = first;
    Second = second;
    Description = description;
  }
  bool DrawItem(TDrawItem* item) override {
    if (Depth > 0) Drawn.push_back(item);
    return RecordingDrawer::DrawItem(item);
  }
  void BeginEffect() override { Log.push_back("BeginEffect"); }
  void EndEffect(float amount) override { Log.push_back("EndEffect " + std::to_string(int(amount))); }
  // The calls of the frame, without the bracket and the slides' own drawing.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const std::string& s : Log)
      if (s == "DrawTransition" || s == "Overlay" || s == "FillRect" || s.rfind("BeginEffect", 0) == 0 ||
          s.rfind("EndEffect", 0) == 0)
        if (out.empty() || out.back() != s || s != "FillRect") out.push_back(s);
    return out;
  }
};

std::string ThreeSlides() {
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
         "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\nopt_synchpos2=9000\r\nopt_synchpos3=12000\r\n"
         "[Slide1]\r\nobject Container:Root\r\nend\r\n"
         "[Slide2]\r\nobject Container:Root\r\nend\r\n"
         "[Slide3]\r\nobject Container:Root\r\nend\r\n";
}

class RootItemTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    source = MakeMemorySource(ThreeSlides());
    producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    timing = MakeRef<TTiming>(0.0);
    // Slide 0 from 0 to 5000 with a 1000 ms transition out; slide 1 from 5000 to 9000.
    const TSlideTiming times[2] = {{0, 5000, 0, 1000, 6000, u""}, {5000, 9000, 1000, 0, 9000, u""}};
    for (int k = 0; k < 2; ++k) {
      holders[k] = MakeRef<TDrawContainer>();
      holders[k]->Position = k;
      holders[k]->Timing = times[k];
      holders[k]->Slide = producer->CreateSlide(k, 0);
      holders[k]->CurrentTiming = timing;
    }
    transition = MakeRef<TKavFilter>();
    transition->Time = 1000;
    transition->DrawFilter = MakeRef<TStillFilter>();
    holders[1]->Filter = transition;
    overlay = MakeRef<TOverlayItem>();
    root = MakeRef<TRootItem>(true);
    frame.OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
    frame.DeviceRect = TRect{0, 0, 800, 600};
    frame.ViewRect = TRect{100, 0, 700, 600};
  }
  void TearDown() override {
    for (auto& h : holders) h.reset();
    root.reset();
    producer.reset();
    source.reset();
    SlideTest::TearDown();
  }
  bool Set(double t, int count = 2) {
    timing->Time = t;
    TDrawContainer* list[2] = {holders[0].get(), holders[1].get()};
    return root->SetSlides(list, overlay.get(), count);
  }
  TKavSlide* Slide(int k) { return holders[k]->Slide.get(); }

  TRef<TKavSource> source;
  TRef<TSlideProducer> producer;
  TRef<TTiming> timing;
  TRef<TDrawContainer> holders[2];
  TRef<TKavFilter> transition;
  TRef<TOverlayItem> overlay;
  TRef<TRootItem> root;
  TFrameDrawer frame;
};

TEST_F(RootItemTest, ItemsOfTheFrameByTime) {
  enum Filter { kWithDrawFilter, kWithoutDrawFilter, kNoTransition };
  struct Case {
    double t;
    Filter filter;
    bool drawn;
    std::vector<int> slides;  // holder indexes before the overlay
    bool twoSlides;
  } cases[] = {
      {-10, kWithDrawFilter, false, {}, false},      // nothing started
      {0, kWithDrawFilter, true, {0}, false},        // exactly at the start
      {2000, kWithDrawFilter, true, {0}, false},
      {5000, kWithDrawFilter, true, {0, 1}, true},   // the transition begins
      {5500, kWithDrawFilter, true, {0, 1}, true},
      {5500, kWithoutDrawFilter, true, {0}, false},  // nothing to mix with: the outgoing stays
      {5000, kNoTransition, true, {0}, false},       // a cut: at its instant the slide before stands
      {5001, kNoTransition, true, {1}, false},       // a cut, once passed
      {5500, kNoTransition, true, {1}, false},
      {6000, kWithDrawFilter, true, {1}, false},     // the outgoing span is over (end exclusive)
      {8000, kWithDrawFilter, true, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    holders[1]->Filter = c.filter == kNoTransition ? nullptr : transition;
    transition->DrawFilter = c.filter == kWithDrawFilter ? TRef<TDrawFilter>(MakeRef<TStillFilter>()) : nullptr;
    EXPECT_EQ(Set(c.t), c.drawn);
    std::vector<TDrawItem*> expected;
    for (int k : c.slides) expected.push_back(Slide(k));
    if (c.drawn) expected.push_back(overlay.get());
    std::vector<TDrawItem*> items;
    for (auto& item : root->Items) items.push_back(item.get());
    EXPECT_EQ(items, expected);
    EXPECT_EQ(root->TwoSlides, c.twoSlides);
    EXPECT_EQ(root->Filter.get(), c.twoSlides ? transition.get() : nullptr);
  }
  // The transition's time runs from the incoming slide's start.
  Set(5400);
  EXPECT_DOUBLE_EQ(transition->CurrentTime, 400);
  EXPECT_DOUBLE_EQ(root->FilterTime, 400);
}

TEST_F(RootItemTest, MidTransitionBothSlidesGoThroughTheFilterThenTheOverlay) {
  root->UnsharpAmount = 30;
  ASSERT_TRUE(Set(5500));
  frame.DrawItem(root.get());
  EXPECT_EQ(frame.First, Slide(0));
  EXPECT_EQ(frame.Second, Slide(1));
  EXPECT_EQ(frame.Description, transition.get());
  EXPECT_EQ(frame.Calls(), (std::vector<std::string>{"BeginEffect", "DrawTransition", "EndEffect 30", "Overlay"}));
  EXPECT_EQ(frame.Drawn, std::vector<TDrawItem*>{overlay.get()});
}

TEST_F(RootItemTest, OneSlideWithoutOverlayFillsOutsideTheView) {
  timing->Time = 2000;
  TDrawContainer* list[2] = {holders[0].get(), holders[1].get()};
  ASSERT_TRUE(root->SetSlides(list, nullptr, 2));
  root->BackgroundColour = 0x123456;
  frame.DrawItem(root.get());
  EXPECT_EQ(frame.Drawn, std::vector<TDrawItem*>{Slide(0)});
  // The bands around the view (the device grown by a pixel): never the view itself.
  ASSERT_EQ(frame.Fills.size(), 4u);
  for (const auto& fill : frame.Fills) {
    EXPECT_EQ(fill.Colour & 0xFFFFFF, 0x123456u);
    const bool overlaps = fill.Rect.left < 700 && fill.Rect.right > 100 && fill.Rect.top < 600 && fill.Rect.bottom > 0;
    EXPECT_FALSE(overlaps);
  }
  EXPECT_EQ(frame.Calls(), std::vector<std::string>{"FillRect"});
  // Without ClearBackground nothing is filled.
  auto bare = MakeRef<TRootItem>(false);
  frame.Fills.clear();
  ASSERT_TRUE(bare->SetSlides(list, nullptr, 2));
  frame.DrawItem(bare.get());
  EXPECT_TRUE(frame.Fills.empty());
}

TEST_F(RootItemTest, ChangesAreTheItemListAndTheFilterTime) {
  struct Step {
    double t;
    bool changed;
  } steps[] = {
      {2000, true},   // first frame
      {2000, false},  // same items
      {3000, false},  // same slide later: the slide reports its own content
      {5200, true},   // transition starts: new list
      {5200, false},  // unchanged filter time
      {5300, true},   // filter time moved
      {7000, true},   // back to one slide
  };
  for (const Step& s : steps) {
    Set(s.t);
    EXPECT_EQ(root->Changed, s.changed) << s.t;
    if (s.changed) {
      EXPECT_TRUE(root->HasContent()) << s.t;
    }
  }
  EXPECT_FALSE(Set(-5));  // nothing started: no content at all
  EXPECT_FALSE(root->HasContent());
}

// A show played as the engine plays it, one frame per show time: the slide loader's window
// brought up to date for the time (every slide it wants built), the transitions' filters made
// ahead as the engine makes them, the root item given the window, and the transition routed as
// the drawer routes it.
class ShowFramesTest : public slidetest::SlideTest {
 protected:
  // Slides ending at the stops, each coming in by a dissolve of its length (0: by a cut).
  void Open(const std::vector<int>& stops, const std::vector<int>& transitions, const std::string& repeat = "repeat") {
    projecttext::TProjectText text;
    text.Set("Main/opt_scr_width", "800").Set("Main/opt_scr_height", "600").Set("Main/opt_repeat", repeat);
    text.Times(stops);
    for (size_t k = 0; k < transitions.size(); ++k)
      text.SlideEffect(int(k) + 1, transitions[k] > 0 ? "dissolve" : "quick",
                       {{"time", std::to_string(transitions[k])}});
    source = MakeMemorySource(text.Text());
    producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    producer->CurrentTiming = timing;
    cache = MakeRef<TSlideCache>(producer.get(), 3);
    root = MakeRef<TRootItem>(true);
  }
  void TearDown() override {
    root.reset();
    cache.reset();
    producer.reset();
    source.reset();
    SlideTest::TearDown();
  }
  // The frame at t: "p" for the slide of position p alone, "p>q n%" for the transition from
  // position p into q at n percent (rounded), "" for nothing.
  std::string Frame(double t) {
    timing->Time = t;
    while (cache->Update(t)) {
    }
    TDrawContainer* list[3] = {nullptr, nullptr, nullptr};
    const int32_t count = static_cast<int32_t>(cache->Containers.size());
    for (int32_t k = 0; k < count; ++k) {
      TDrawContainer* holder = cache->Containers[static_cast<size_t>(k)].get();
      list[k] = holder;
      TKavFilter* filter = holder->Filter.get();
      if (filter && !filter->DrawFilter)
        filter->DrawFilter = CreateTransitionFilter(TRect{0, 0, 800, 600}, filter->Effect.get(), holder->Slide.get(),
                                                    filter->Time, double(filter->Smooth), 0);
    }
    if (!root->SetSlides(list, nullptr, count)) return "";
    auto position = [&](const TRef<TDrawItem>& item) {
      for (int32_t k = 0; k < count; ++k)
        if (list[k]->Slide.get() == item.get()) return std::to_string(list[k]->Position);
      return std::string("?");
    };
    if (!root->Filter) return position(root->Items[0]);
    const double time = root->Filter->CurrentTime;
    const double duration = root->Filter->DrawFilter->Duration;
    if (RouteTransition(root->Filter.get(), true, time, duration) != TTransitionRoute::Filter)
      return position(root->Items[1]);
    return position(root->Items[0]) + ">" + position(root->Items[1]) + " " +
           std::to_string(int(std::nearbyint(time / duration * 100))) + "%";
  }

  TRef<TTiming> timing = MakeRef<TTiming>(0.0);
  TRef<TKavSource> source;
  TRef<TSlideProducer> producer;
  TRef<TSlideCache> cache;
  TRef<TRootItem> root;
};

struct TFrameCase {
  double t;
  const char* frame;
};

// Twelve slides of 250 ms, each coming in by a 1000 ms dissolve: each transition is cut to its
// slide's 250 ms and plays whole over it, the slide before leaves with it, and the frame follows
// the show time through every slide and into the next pass.
TEST_F(ShowFramesTest, SlidesShorterThanTheirTransitionsFollowTheShowTime) {
  std::vector<int> stops;
  for (int k = 1; k <= 12; ++k) stops.push_back(250 * k);
  Open(stops, std::vector<int>(12, 1000));
  const TFrameCase cases[] = {
      {100, "-1>0 40%"},  {250, "0>1 0%"},      {300, "0>1 20%"},     {1100, "3>4 40%"},
      {2100, "7>8 40%"},  {2200, "7>8 80%"},    {2999, "10>11 100%"}, {3125, "11>12 50%"},
      {5100, "19>20 40%"}};
  for (const TFrameCase& c : cases) EXPECT_EQ(Frame(c.t), c.frame) << c.t;
  // Every 10 ms over two passes: the slide of the show time is the one coming in, at the share
  // of its 250 ms the time has reached; no slide is left out.
  for (int t = 3005; t < 9000; t += 10) {
    const int p = t / 250;
    const int percent = int(std::nearbyint((t - 250 * p) / 2.5));
    const std::string expected = std::to_string(p - 1) + ">" + std::to_string(p) + " " + std::to_string(percent) + "%";
    ASSERT_EQ(Frame(t), expected) << t;
  }
}

// A 3000 ms slide coming in by a 5000 ms dissolve: the dissolve plays over the 3000 ms, whole at
// the slide's end, and the next slide's transition starts from it.
TEST_F(ShowFramesTest, ATransitionLongerThanItsSlidePlaysOverTheSlide) {
  Open({5000, 8000, 12000}, {0, 5000, 1000});
  const TFrameCase cases[] = {{5000, "0>1 0%"}, {6500, "0>1 50%"}, {7400, "0>1 80%"}, {7999, "0>1 100%"},
                              {8000, "1>2 0%"}, {8500, "1>2 50%"}, {9000, "2"},       {11000, "2"}};
  for (const TFrameCase& c : cases) EXPECT_EQ(Frame(c.t), c.frame) << c.t;
}

// Shows whose transitions fit their slides play as they always did.
TEST_F(ShowFramesTest, TransitionsThatFitTheirSlidesAreKept) {
  const struct Show {
    const char* label;
    std::vector<int> stops, transitions;
    const char* repeat;
    std::vector<TFrameCase> frames;
  } shows[] = {
      {"every slide by a transition, repeating",
       {5000, 9000, 12000},
       {1000, 2000, 3000},
       "repeat",
       {{500, "-1>0 50%"}, {1000, "0"}, {5000, "0>1 0%"}, {6000, "0>1 50%"}, {7000, "1"}, {9000, "1>2 0%"},
        {10500, "1>2 50%"}, {12000, "2>3 0%"}, {12500, "2>3 50%"}, {13000, "3"}, {17500, "3>4 25%"}}},
      {"cuts and a transition filling its slide, closing",
       {5000, 9000, 12000},
       {0, 4000, 0},
       "close",
       {{0, "0"}, {5000, "0>1 0%"}, {7000, "0>1 50%"}, {8999, "0>1 100%"}, {9000, "1"}, {9001, "2"},
        {12000, "2"}}},
  };
  for (const Show& show : shows) {
    SCOPED_TRACE(show.label);
    Open(show.stops, show.transitions, show.repeat);
    for (const TFrameCase& c : show.frames) EXPECT_EQ(Frame(c.t), c.frame) << c.t;
  }
}

}  // namespace
