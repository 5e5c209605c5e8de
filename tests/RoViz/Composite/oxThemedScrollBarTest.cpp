/*
 * Tests the themed scroll bar's parts: their layout, the theme check in the allocator, the kept
 * style set, auto-repeat on buttons and track, thumb dragging and part states. SetUp hooks the
 * clock to gClock, makes every timer a ManualTimer, saves and overrides the six global scroll-bar
 * metrics and installs a TWin9xFrameScrollBarTheme in a fresh global style set. TearDown frees the
 * controls first and then undoes the rest. Advance moves gClock one millisecond at a time and
 * ticks the multi-timer after each step, so repeats fire at exact times.
 */
#include "RoViz/Composite/oxThemedScrollBar.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/ThemedControlTestSupport.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/winFrameForms.h"
#include "platform/kernel/kernel.h"

namespace {

// The clock hook returns this value; SetUp resets it to 5000 so each test starts from the same
// time.
uint64_t gClock = 0;

class ThemedScrollBar : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    gClock = 5000;
    win::SetClockHook([] { return gClock; });
    oldFactory = GetTimerFactory();
    SetTimerFactory([] { return TRef<TCustomTimer>(MakeRef<ManualTimer>()); });
    // The six globals are saved in this order and restored by index in TearDown.
    saved = {gScrollBarWidth, gScrollBarHeight, gScrollArrowWidth, gScrollArrowHeight, gThumbHeight, gThumbWidth};
    // gScrollArrowWidth 12 becomes the bar thickness and gScrollArrowHeight 14 the button length
    // seen in the layout test.
    gScrollBarWidth = 15, gScrollBarHeight = 13, gScrollArrowWidth = 12, gScrollArrowHeight = 14;
    gThumbHeight = 9, gThumbWidth = 8;
    InitFrameControls();
    InitStdFrameControls();
    InitThemedScrollBar();
    styles = MakeRef<TControlStyles>();
    SetGlobalControlStyles(styles);
    scrollTheme = new TWin9xFrameScrollBarTheme(styles.get());
    scrollTheme->AfterConstruction();
    root = MakeTestRoot(200, 200);
  }
  void TearDown() override {
    root->Free();
    FreeDeferredControls();
    DoneThemedScrollBar();
    DoneFrameControls();
    DoneThemedControlUtils();
    DoneMultiTimer();
    SetTimerFactory(oldFactory);
    win::SetClockHook(nullptr);
    gScrollBarWidth = saved[0], gScrollBarHeight = saved[1], gScrollArrowWidth = saved[2];
    gScrollArrowHeight = saved[3], gThumbHeight = saved[4], gThumbWidth = saved[5];
  }
  // A vertical bar 100 high: buttons 14 long, track (14, 86).
  TThemedFrameScrollBar* VerticalBar(float position, float page) {
    // With nullptr the bar takes the global style set, which holds the fixture's theme.
    auto* bar = dynamic_cast<TThemedFrameScrollBar*>(AllocFrameScrollBar(root, nullptr, 0));
    EXPECT_NE(bar, nullptr);
    bar->AdjustSize(50, 100);
    bar->SetRange(position, page);
    return bar;
  }
  void Mouse(TFrameControl* part, uint8_t action, int32_t windowX, int32_t windowY) {
    auto mouse = MakeRef<TFrameMouseData>();
    mouse->Action = action;
    // Only moves carry button 0; presses and releases use button 1.
    mouse->Button = action == TFrameMouseData::kMove ? 0 : 1;
    TPoint origin{};
    // The part's origin in root coordinates turns the given window position into local
    // coordinates, so callers pass root coordinates and the part sees them relative to itself.
    part->ClientToRoot(0, 0, origin);
    mouse->WindowX = windowX, mouse->WindowY = windowY;
    mouse->LocalX = windowX - origin.x, mouse->LocalY = windowY - origin.y;
    part->MouseEvent(mouse.get());
  }
  void Advance(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      ++gClock;
      // Ticking after every millisecond lets a timer due at 500 fire exactly on that step.
      MultiTimer()->Tick(nullptr);
    }
  }

  TTimerFactory oldFactory;
  std::vector<int32_t> saved;
  TRef<TControlStyles> styles;
  TWin9xFrameScrollBarTheme* scrollTheme = nullptr;  // kept by the style set's list
  TTestRoot* root = nullptr;
};

}  // namespace

TEST_F(ThemedScrollBar, AllocatorMakesThemedBarsOnlyWithATheme) {
  TThemedFrameScrollBar* bar = VerticalBar(1.0f, 0.25f);
  EXPECT_EQ(bar->GetWidth(), 12);  // thickness from the theme
  EXPECT_EQ(bar->GetHeight(), 100);
  // Kinds 0 to 4 are the top button, bottom button, thumb, track above the thumb and track below
  // it. At position 1.0 with page 0.25 the thumb is 0.25 x 72 = 18 long and sits at the end, 68 to
  // 86, so the lower track is empty at 86.
  const TRect expected[5] = {{0, 0, 12, 14}, {0, 86, 12, 100}, {0, 68, 12, 86}, {0, 14, 12, 68}, {0, 86, 12, 86}};
  for (int32_t kind = 0; kind < 5; ++kind) {
    TThemedScrollBarPart* part = bar->Part(kind);
    TPoint at{};
    part->GetPosition(at);
    EXPECT_EQ(part->Kind(), kind);
    EXPECT_EQ(at.y, expected[kind].top) << kind;
    EXPECT_EQ(part->GetHeight(), expected[kind].bottom - expected[kind].top) << kind;
    EXPECT_EQ(part->GetWidth(), 12) << kind;
  }
  // Without a scroll-bar theme the kept allocator answers (here the asserting default).
  styles->GetThemeList()->Clear();
  TRef<TFrameControlTheme> dropped(scrollTheme);  // the creation reference the list kept
  EXPECT_ANY_THROW(AllocFrameScrollBar(root, nullptr, 1));
}

TEST_F(ThemedScrollBar, KeepsTheStyleSetItWasMadeWith) {
  themed_test::ExpectControlKeepsItsStyleSet(
      [&](TControlStyles* set) { return AllocFrameScrollBar(root, set, 0); },
      [](TControlStyles* set) { (new TWin9xFrameScrollBarTheme(set))->AfterConstruction(); });  // the set owns it
}

TEST_F(ThemedScrollBar, ButtonsRepeatAt500ThenEvery50WhileOnThePart) {
  TThemedFrameScrollBar* bar = VerticalBar(0.5f, 0.1f);
  // Part 1 is the bottom button at y 86 to 100, so (5, 90) lies on it.
  TThemedScrollBarPart* down = bar->Part(1);
  const float step = bar->SmallStep();
  Mouse(down, TFrameMouseData::kMove, 5, 90);
  // Pressing steps once at once; the next step comes 500 ms later, then one every 50 ms.
  Mouse(down, TFrameMouseData::kDown, 5, 90);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + step);
  Advance(499);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + step);
  Advance(1);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 2 * step);
  Advance(50);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 3 * step);
  Advance(50);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 4 * step);
  Mouse(down, TFrameMouseData::kMove, 5, 10);  // off the button: paused
  Advance(100);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 4 * step);
  // Back on the button the repeat resumes, with one step 50 ms later.
  Mouse(down, TFrameMouseData::kMove, 5, 90);
  Advance(50);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 5 * step);
  Mouse(down, TFrameMouseData::kUp, 5, 90);
  Advance(200);
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f + 5 * step);
  // After the release no timer event is left.
  EXPECT_EQ(MultiTimer()->EventCount(), 0);
}

TEST_F(ThemedScrollBar, TrackPiecesPageUntilTheThumbPassesThePointer) {
  TThemedFrameScrollBar* bar = VerticalBar(0.0f, 0.25f);  // thumb (14, 32), lower track (32, 86)
  TThemedScrollBarPart* lower = bar->Part(4);
  Mouse(lower, TFrameMouseData::kMove, 5, 50);
  Mouse(lower, TFrameMouseData::kDown, 5, 50);
  // A press on the lower track steps the position at once, to 0.1 here.
  EXPECT_FLOAT_EQ(bar->Position(), 0.1f);
  Advance(500);
  // The 500 ms delay plus twenty 50 ms repeats give the thumb time to reach the pointer at y 50.
  Advance(50 * 20);
  // The lower track now starts below y 50: the pointer is over the thumb, stepping stopped.
  TPoint at{};
  bar->Part(4)->GetPosition(at);
  EXPECT_GT(at.y, 50);
  // The pointer is over the thumb now, so the lower track is no longer hot and more time changes
  // nothing.
  EXPECT_FALSE(lower->Hot());
  const float stopped = bar->Position();
  EXPECT_LT(stopped, 1.0f);
  Advance(200);
  EXPECT_FLOAT_EQ(bar->Position(), stopped);
  Mouse(lower, TFrameMouseData::kUp, 5, 50);
}

TEST_F(ThemedScrollBar, ThumbDragIsProportionalAndSnapsBack) {
  TThemedFrameScrollBar* bar = VerticalBar(0.0f, 0.25f);  // track 72, thumb 18: 54 free
  TThemedScrollBarPart* thumb = bar->Part(2);
  Mouse(thumb, TFrameMouseData::kDown, 5, 20);
  Mouse(thumb, TFrameMouseData::kMove, 5, 47);
  // From y 20 to 47 is 27 of the 54 free pixels, half the range: 0.5.
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f);
  Mouse(thumb, TFrameMouseData::kMove, 12 + 128, 47);  // 128 px right of the track: outside
  // Too far from the track the thumb snaps back to where it was when pressed, 0.0.
  EXPECT_FLOAT_EQ(bar->Position(), 0.0f);
  Mouse(thumb, TFrameMouseData::kMove, 12 + 127, 47);
  // At 127 pixels the drag is back in range and the position returns to 0.5.
  EXPECT_FLOAT_EQ(bar->Position(), 0.5f);
  Mouse(thumb, TFrameMouseData::kUp, 5, 47);

  bar->SetRange(0.3f, 1.0f);  // the thumb fills the track: dragging changes nothing
  Mouse(thumb, TFrameMouseData::kDown, 5, 20);
  Mouse(thumb, TFrameMouseData::kMove, 5, 60);
  EXPECT_FLOAT_EQ(bar->Position(), 0.3f);
}

TEST_F(ThemedScrollBar, PartStatesFollowHotPressedAndEnabled) {
  TThemedFrameScrollBar* bar = VerticalBar(0.5f, 0.25f);
  Mouse(bar->Part(0), TFrameMouseData::kMove, 5, 5);
  // Hovering the top button gives it bits 2 and 8, while every other part shows 8 alone.
  EXPECT_EQ(bar->Part(0)->State(), 2 | 8);
  for (int32_t kind = 1; kind < 5; ++kind) EXPECT_EQ(bar->Part(kind)->State(), 8) << kind;
  bar->Part(0)->MouseLeave();
  // After MouseLeave on the top button every part reads 0.
  for (int32_t kind = 0; kind < 5; ++kind) EXPECT_EQ(bar->Part(kind)->State(), 0) << kind;
  bar->SetEnabled(false);
  // Disabling the bar sets bit 1 on each part.
  for (int32_t kind = 0; kind < 5; ++kind) EXPECT_EQ(bar->Part(kind)->State() & 1, 1) << kind;
  TImage* image = nullptr;
  TPoint offset{};
  ASSERT_TRUE(bar->Part(0)->Images()->GetCurrent(image, offset));
  // The top button's current image has the button's 12 x 14 size.
  EXPECT_EQ(image->Params.Width, 12);
  EXPECT_EQ(image->Params.Height, 14);
}
