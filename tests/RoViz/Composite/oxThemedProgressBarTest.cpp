/*
 * Tests the progress bar's block geometry, the standard theme's drawer, the animator for position
 * and marquee, the theme's tick subscription and the frame control, then the visual-styles look
 * drawn through a scripted provider. ProgressFixture puts a TProgressBarStdTheme into the
 * fixture's style set and makes drawers through NewDrawer, which registers each one with its theme
 * before sizing it. XPProgress adds the provider with fixed content insets, metrics and undefined
 * parts, plus a TWinProgressBarTheme. Time moves through Advance and Clock() from the shared test
 * support, so every animation step lands at a known millisecond.
 */
#include "RoViz/Composite/oxThemedProgressBar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/Composite/ThemedControlTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Composite/oxWinProgressBarTheme.h"

using namespace themed_test;

namespace {

// The fixture makes this the window font's back color, and classic blocks are expected in exactly
// this color.
constexpr uint32_t kSelection = 0xFF2040A0;

TEST(ProgressBlocks, GeometryTable) {
  const struct {
    // Each row gives a bar size and the block width, gap, count and cycle length it must produce.
    int32_t w, h, width, gap, count, cycle;
  } cases[] = {{152, 17, 6, 2, 18, 184}, {153, 17, 6, 2, 19, 192}, {9, 9, 1, 2, 1, 18},
               {8, 20, 0, 0, 0, 0},      {20, 8, 0, 0, 0, 0},       {4, 4, 0, 0, 0, 0}};
  // 152 wide gives 18 blocks of 6 with gap 2 and 153 gives 19, so one pixel more adds a block
  // here; 8 x 20, 20 x 8 and 4 x 4 give no blocks and a zero cycle.
  for (const auto& c : cases) {
    const TProgressBlocks b = ProgressBlockGeometry(c.w, c.h);
    EXPECT_EQ(b.Width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(b.Gap, c.gap) << c.w << "x" << c.h;
    EXPECT_EQ(b.Count, c.count) << c.w << "x" << c.h;
    EXPECT_EQ(b.CycleLength(), c.cycle) << c.w << "x" << c.h;
  }
  // Style 5 is rejected here, as SetStyle(5) is in the drawer test.
  EXPECT_ANY_THROW(ProgressStyleBlocks(5));
}

class ProgressFixture : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    styles->WindowFont.BackColor = kSelection;
    InitThemedProgressBarTheme();
    InitThemedProgressBar();
    theme = new TProgressBarStdTheme(styles.get());  // the style set owns it
    theme->AfterConstruction();
  }
  void TearDown() override {
    ControlFixture::TearDown();
    // After the base teardown the global AllocProgressBarTheme hook is cleared, so no later test
    // finds an allocator left from this one.
    AllocProgressBarTheme = nullptr;
  }
  TRef<TProgressBarDrawer> NewDrawer(TProgressBarTheme* on, TSize size, uint8_t style) {
    // Registering with AddDrawer is what first makes Subscribed() true in the subscription test.
    TRef<TProgressBarDrawer> drawer = on->CreateDrawer();
    on->AddDrawer(drawer.get());
    drawer->SetSize(size);
    drawer->SetStyle(style);
    return drawer;
  }
  // The classic frame and face of a bar.
  static Reference Frame(int32_t w, int32_t h) {
    // A one-pixel outline in kShadow and kHigh around the whole bar and kFace inside it; the drawn
    // area proper starts one pixel further in, at 2.
    Reference r(w, h, 0);
    r.Outline(0, 0, w, h, kShadow, kHigh);
    r.Fill(1, 1, w - 1, h - 1, kFace);
    return r;
  }
  bool Subscribed() {
    // GlobalRefreshNotifier(false) may return null, so the lookup is guarded; Find(2) checks for
    // the entry whose presence follows the drawers in the subscription test.
    TRefreshNotifier* notifier = GlobalRefreshNotifier(false);
    return notifier && notifier->Find(2);
  }
  TProgressBarStdTheme* theme = nullptr;
};

TEST_F(ProgressFixture, ClassicBlocksSmoothAndTheSmallMarquee) {
  TRef<TProgressBarDrawer> drawer = NewDrawer(theme, TSize{152, 17}, 0);
  bool changed = true;
  drawer->SetPosition(false, changed, 1.0f);
  EXPECT_FALSE(changed);  // growth animates
  // 200 ms completes the growth, as the animator test shows for the same run.
  Advance(200);
  Reference full = Frame(152, 17);
  // Block i spans x 2 + 8i to 8 + 8i, 6 wide with a 2-pixel gap, and rows 2 to 14; for i = 17 that
  // is 138 to 144, inside the area that ends at 150.
  for (int32_t i = 0; i < 18; ++i) full.Fill(2 + 8 * i, 2, std::min(8 + 8 * i, 150), 15, kSelection);
  ExpectPicture(drawer->GetImage(), full, "18 blocks");
  // LastDrawn counts the blocks painted, matching the 18 of the geometry table.
  EXPECT_EQ(static_cast<TStdDrawer*>(drawer.get())->LastDrawn(), 18);

  // Smooth red at 0.5 of the 148-pixel area: 74 pixels, at once (shrinking jumps).
  drawer->SetStyle(4);
  drawer->SetPosition(false, changed, 0.5f);
  EXPECT_TRUE(changed);
  Reference half = Frame(152, 17);
  half.Fill(2, 2, 76, 15, 0xFFFF0000);
  ExpectPicture(drawer->GetImage(), half, "smooth half");

  // Too small for blocks: the marquee stays at 0 and only frame and face show.
  for (TSize size : {TSize{4, 4}, TSize{8, 20}}) {
    // 4 x 4 and 8 x 20 are rows of the geometry table with zero blocks and cycle 0, so a marquee
    // there has nothing to move.
    TRef<TProgressBarDrawer> small = NewDrawer(theme, size, 1);
    small->SetMarquee(false);
    Advance(100);
    ExpectPicture(small->GetImage(), Frame(size.cx, size.cy), "small marquee");
    // The offset cannot change, so no tick makes the picture stale.
    EXPECT_FALSE(small->NeedsRedraw());
  }
  EXPECT_ANY_THROW(drawer->SetStyle(5));
}

TEST_F(ProgressFixture, AnimatorGrowsJumpsAndReverses) {
  // The animator is exercised on its own, without a drawer or theme.
  auto animator = MakeRef<TStdProgressAnimator>();
  bool changed = false;
  // The 200 passed in matches a 200 ms run: growth from 0.2 to 0.5 is halfway, 0.35, after 100 ms
  // and finished after 200.
  animator->SetPosition(200, false, 0.2f, changed);
  Advance(200);
  animator->SetPosition(200, false, 0.5f, changed);
  // Growth animates, so changed stays false.
  EXPECT_FALSE(changed);
  Advance(100);
  EXPECT_NEAR(animator->GetFraction(), 0.35f, 1e-5);
  EXPECT_TRUE(animator->IsAnimating());
  Advance(100);
  EXPECT_FLOAT_EQ(animator->GetFraction(), 0.5f);
  EXPECT_FALSE(animator->IsAnimating());
  // Shrinking in the normal direction jumps straight to 0.2 and sets changed.
  animator->SetPosition(200, false, 0.2f, changed);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(animator->GetFraction(), 0.2f);
  // Reversed: growth jumps, shrinking animates.
  animator->SetPosition(200, true, 0.5f, changed);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(animator->GetFraction(), 0.5f);
  animator->SetPosition(200, true, 0.2f, changed);
  EXPECT_FALSE(changed);
  Advance(50);
  // 0.5 to 0.2 over 200 ms: after 50 ms a quarter of the 0.3 drop is gone, 0.5 - 0.075 = 0.425.
  EXPECT_NEAR(animator->GetFraction(), 0.425f, 1e-5);
  // The marquee offset is only available in marquee mode, and GetFraction only outside it.
  EXPECT_ANY_THROW(animator->GetMarqueeOffset());

  // The marquee: 200 px/s; a reversal continues from the same picture.
  animator->StartMarquee(184, 200, false);
  EXPECT_ANY_THROW(animator->GetFraction());
  Advance(100);
  // 100 ms at 200 px/s is 20 pixels.
  EXPECT_EQ(animator->GetMarqueeOffset(), 20);
  animator->StartMarquee(184, 200, true);
  // Reversing keeps the offset where it was; 50 ms backwards then takes off 10 pixels.
  EXPECT_EQ(animator->GetMarqueeOffset(), 20);
  Advance(50);
  EXPECT_EQ(animator->GetMarqueeOffset(), 10);
  animator->StartMarquee(184, 200, true);  // the same direction changes nothing
  EXPECT_EQ(animator->GetMarqueeOffset(), 10);
  animator->StartMarquee(184, 200, false);
  Advance(5);
  // 5 ms forward at 200 px/s adds 1 pixel: 10 becomes 11.
  EXPECT_EQ(animator->GetMarqueeOffset(), 11);

  // Across the 32-bit clock's wrap.
  Clock() = (uint64_t{1} << 32) - 10;
  // The clock starts 10 ms before 2^32, so the 32-bit value wraps during the next 20 ms; the
  // elapsed time must still count as 20 ms, 200 * 0.02 = 4 pixels.
  animator->StartMarquee(100, 200, false);
  Advance(20);
  EXPECT_EQ(animator->GetMarqueeOffset(), 4);
}

TEST_F(ProgressFixture, OneTickSubscriptionWhileThereAreDrawers) {
  // No drawer exists yet, so there is no subscription.
  EXPECT_FALSE(Subscribed());
  TRef<TProgressBarDrawer> first = NewDrawer(theme, TSize{152, 17}, 0);
  EXPECT_TRUE(Subscribed());
  TRef<TProgressBarDrawer> second = NewDrawer(theme, TSize{152, 17}, 0);
  int repaints = 0;
  bool changed = false;
  // Taking the image and starting a growth gives both drawers a reason to be ticked.
  for (auto* d : {first.get(), second.get()}) {
    d->GetImage();
    d->SetPosition(false, changed, 1.0f);
  }
  // The first one lets go of the second inside a tick, then of itself inside a later one.
  first->Repaint = [&] {
    ++repaints;
    if (second) second.reset();
    else first.reset();
  };
  // The second drawer must never be ticked after its release, whatever order the tick visits
  // drawers in.
  second->Repaint = [&] { ADD_FAILURE() << "a released drawer was ticked"; };
  Advance(20);
  EXPECT_EQ(repaints, 1);
  // After the first tick only the first drawer is left on the theme.
  EXPECT_EQ(theme->DrawerCount(), 1);
  // After the next tick the first drawer has released itself too, leaving first null and the theme
  // empty.
  first->GetImage();
  Advance(20);
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(theme->DrawerCount(), 0);
  Advance(20);  // the next tick finds no drawer and ends the subscription
  EXPECT_FALSE(Subscribed());
  EXPECT_FALSE(theme->Subscribed());

  // A drawer the theme does not know.
  EXPECT_ANY_THROW(theme->RemoveDrawer(reinterpret_cast<TProgressBarDrawer*>(&repaints)));
}

TEST_F(ProgressFixture, TheControlKeepsTheStyleSetItWasMadeWith) {
  // One lambda makes a progress bar for a given style set, the other adds a TProgressBarStdTheme
  // that the set owns.
  ExpectControlKeepsItsStyleSet([&](TControlStyles* set) { return _AllocFrameProgressBar(root, set); },
                                [](TControlStyles* set) { (new TProgressBarStdTheme(set))->AfterConstruction(); });
}

TEST_F(ProgressFixture, TheControlForwardsToItsDrawer) {
  // With nullptr for the style set the bar still ends up on the fixture's theme, as Theme()
  // confirms.
  auto* bar = dynamic_cast<TThemedFrameProgressBar*>(_AllocFrameProgressBar(root, nullptr));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Theme(), theme);
  bar->AdjustSize(152, 17);
  bar->SetProgress(0.5f);
  // After the 200 ms growth, half of the 18 blocks of a 152 x 17 bar, 9, are drawn, and Paint
  // issues one draw 152 wide.
  Advance(200);
  DrawLog log;
  bar->Paint(&log);
  ASSERT_EQ(log.draws.size(), 1u);
  EXPECT_EQ(log.draws[0].right, 152);
  EXPECT_EQ(static_cast<TStdDrawer*>(bar->Drawer())->LastDrawn(), 9);
  bar->SetMarquee(true);
  EXPECT_TRUE(static_cast<TStdDrawer*>(bar->Drawer())->InMarquee());
  bar->SetMarquee(false);
  EXPECT_FALSE(static_cast<TStdDrawer*>(bar->Drawer())->InMarquee());
  // Once the root is freed and the deferred controls are run, the theme has no drawers left.
  root->Free();
  root = nullptr;
  FreeDeferredControls();
  EXPECT_EQ(theme->DrawerCount(), 0);

  // No theme in the style set and only the asserting allocator.
  styles->GetThemeList()->Clear();
  TRef<TFrameControlTheme> dropped(theme);  // the creation reference the list kept
  root = MakeTestRoot(100, 100);
  try {
    _AllocFrameProgressBar(root, nullptr);
    ADD_FAILURE() << "no theme, no bar";
  } catch (const std::exception& e) {
    // The allocation must fail with an exception naming the missing AllocProgressBarTheme, not
    // return a bar.
    EXPECT_NE(std::string(e.what()).find("AllocProgressBarTheme undefined"), std::string::npos);
  }
}

// ---- the visual-styles look on the scripted provider -------------------------------------------

class XPProgress : public ProgressFixture {
 protected:
  void SetUp() override {
    ProgressFixture::SetUp();
    application.Start();
    VisualStylesProvider::Install();
    // Part 1 gets a 1-pixel content inset and part 11 a 2-pixel one; the chunk test's areas (1, 1,
    // 59, 11) and (2, 2, 58, 10) follow from these.
    VisualStylesProvider::ContentInsets["progress 1"] = win::RECT{1, 1, 1, 1};
    VisualStylesProvider::ContentInsets["progress 11"] = win::RECT{2, 2, 2, 2};
    // These two metrics of part 3 give the 6-pixel chunk width and the gap behind the 8-pixel
    // pitch that the chunk test expects.
    VisualStylesProvider::Metrics["progress 3 2411"] = 6;
    VisualStylesProvider::Metrics["progress 3 2412"] = 2;
    // With parts 5 and 11 undefined, drawing uses parts 1 and 3; the chunk test clears this list
    // later to reach 5 and 11.
    VisualStylesProvider::UndefinedParts = {"progress 5", "progress 11"};
    xp = new TWinProgressBarTheme(styles.get());
    xp->AfterConstruction();
  }
  void TearDown() override {
    // Teardown runs in reverse: the provider goes before the application stops, and the base
    // fixture is last.
    VisualStylesProvider::Remove();
    application.Stop();
    DoneWinXPButtonTheme();
    ProgressFixture::TearDown();
  }
  std::vector<std::string> Draws() {
    std::vector<std::string> out;
    for (const std::string& line : VisualStylesProvider::Log)
      if (line.rfind("draw ", 0) == 0) out.push_back(line);
    return out;
  }
  uint32_t Pattern(int32_t part, int32_t state, int32_t x, int32_t y) {
    // The provider's pattern color for a part and state at (x, y), with full alpha added so it
    // compares with output pixels.
    return 0xFF000000u | VisualStylesProvider::PatternAt(tcProgress, part, state, x, y);
  }
  TWinProgressBarTheme* xp = nullptr;
  VisualStylesApplication application;
};

TEST_F(XPProgress, ChunksPiecesAndTheTransparentBackground) {
  // 60 x 12, area (1, 1, 59, 11), half: 29 pixels in ceil(29 / 8) = 4 chunks of 6.
  auto bitmap = MakeRef<TDirectBitmap>(60, 12, PixelFormatA8R8G8B8());
  VisualStylesProvider::Log.clear();
  ASSERT_TRUE(DrawThemedProgress(bitmap.get(), TRect{0, 0, 60, 12}, 0, kFace, true, 0.5f));
  std::vector<std::string> draws = Draws();
  ASSERT_EQ(draws.size(), 10u);  // on black, then again on white
  EXPECT_EQ(draws[0], "draw progress 1 0 0,0,60,12");
  // Each of the 4 chunks is drawn into its own 6 x 10 rectangle; 10 is the area height 11 - 1.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(draws[i], "draw progress 3 0 0,0,6,10");
  auto image = ImageFromBitmap(bitmap.get(), false, u"");
  // Chunks start at the area's left edge and step by 8, at x 1, 9, 17 and 25, so (2, 2) is chunk
  // pixel (1, 1), x 7 falls in the first gap and (26, 3) is pixel (1, 2) of the fourth chunk.
  EXPECT_EQ(PixelAt(image.get(), 2, 2), Pattern(3, 0, 1, 1));   // first chunk
  EXPECT_EQ(PixelAt(image.get(), 7, 2), Pattern(1, 0, 7, 2));   // the gap shows the bar
  EXPECT_EQ(PixelAt(image.get(), 26, 3), Pattern(3, 0, 1, 2));  // fourth chunk at 25
  // The fourth chunk ends before x 31, so x 40 shows only the background part at its own
  // coordinates.
  EXPECT_EQ(PixelAt(image.get(), 40, 2), Pattern(1, 0, 40, 2));

  // Part 5 in one piece with state tint + 1; part 11 when asked for and defined.
  VisualStylesProvider::UndefinedParts.clear();
  VisualStylesProvider::Log.clear();
  ASSERT_TRUE(DrawThemedProgress(bitmap.get(), TRect{0, 0, 60, 12}, 0, kFace, true, 0.25f));
  draws = Draws();
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws[0], "draw progress 11 1 0,0,60,12");
  EXPECT_EQ(draws[1], "draw progress 5 1 0,0,14,8");  // area (2, 2, 58, 10): 56 x 0.25

  // Alpha repaired in each output mode.
  VisualStylesProvider::Alpha = VisualStylesProvider::kAllZero;
  // With the provider's alpha all zero, the pixel (30, 6) must come out as the kFace passed in.
  ASSERT_TRUE(DrawThemedProgress(bitmap.get(), TRect{0, 0, 60, 12}, 0, kFace, false, 0.5f));
  EXPECT_EQ(PixelAt(image.get(), 30, 6), kFace);
  // With opaque provider output the background pattern shows as the provider drew it.
  VisualStylesProvider::Alpha = VisualStylesProvider::kOpaque;
  ASSERT_TRUE(DrawThemedProgress(bitmap.get(), TRect{0, 0, 60, 12}, 0, kFace, false, 0.5f));
  EXPECT_EQ(PixelAt(image.get(), 40, 6), Pattern(1, 0, 40, 6));

  // A background without content area reports failure.
  VisualStylesProvider::ContentInsets["progress 1"] = win::RECT{30, 0, 30, 0};
  // Insets of 30 on each side of a 60-wide bar leave no content width, so the call returns false.
  EXPECT_FALSE(DrawThemedProgress(bitmap.get(), TRect{0, 0, 60, 12}, 0, kFace, false, 0.5f));
}

TEST_F(XPProgress, TintedChunksTakeTheirLuminance) {
  auto bitmap = MakeRef<TDirectBitmap>(8, 4, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, 8, 4}, 0);
  VisualStylesProvider::Alpha = VisualStylesProvider::kOpaque;
  for (int32_t tint = 1; tint <= 3; ++tint) {
    // Part 3 is drawn into x 2 to 8, so the checked pixel (3, 1) is part pixel (1, 1).
    ASSERT_TRUE(TintThemedPart(bitmap.get(), TThemedElementDetails{tcProgress, 3, 0}, TRect{2, 0, 8, 4}, tint));
    const uint32_t rgb = VisualStylesProvider::PatternAt(tcProgress, 3, 0, 1, 1);
    // The expected value is the luminance 0.3 R + 0.59 G + 0.11 B, rounded and capped at 255; tint
    // 1 puts it in red, 2 in red and green, 3 in blue, each with full alpha.
    const auto l = static_cast<uint32_t>(
        std::min(255.0, std::nearbyint(0.3 * (rgb >> 16 & 0xFF) + 0.59 * (rgb >> 8 & 0xFF) + 0.11 * (rgb & 0xFF))));
    const uint32_t want = 0xFF000000u | (tint == 3 ? 0 : l << 16) | (tint == 2 ? l << 8 : 0) | (tint == 3 ? l : 0);
    uint32_t got = 0;
    std::memcpy(&got, bitmap->Row(1) + 4 * 3, 4);
    EXPECT_EQ(got, want) << tint;
  }
  // A tint of 4 is rejected with false.
  EXPECT_FALSE(TintThemedPart(bitmap.get(), TThemedElementDetails{tcProgress, 3, 0}, TRect{2, 0, 8, 4}, 4));
}

TEST_F(XPProgress, TheDrawerFallsBackToClassic) {
  TRef<TProgressBarDrawer> drawer = NewDrawer(xp, TSize{40, 12}, 0);
  bool changed = false;
  drawer->SetPosition(false, changed, 1.0f);
  Advance(200);
  TImage* styled = drawer->GetImage();
  // With visual styles active, a full position shows the background part 1 pattern at (20, 0).
  EXPECT_EQ(PixelAt(styled, 20, 0), Pattern(1, 0, 20, 0));
  // The theme's scratch area must be at least as wide as the 40-pixel drawer it painted.
  EXPECT_GE(xp->ScratchSize().cx, 40);
  // The marquee is classic in both looks.
  drawer->SetMarquee(false);
  Advance(40);
  EXPECT_EQ(PixelAt(drawer->GetImage(), 0, 0), kShadow);
  // Switched off, the position is classic too, and the cached picture is redrawn.
  drawer->SetPosition(false, changed, 1.0f);
  // Back in position mode the styled picture returns.
  EXPECT_EQ(PixelAt(drawer->GetImage(), 20, 0), Pattern(1, 0, 20, 0));
  VisualStylesProvider::Active = false;
  // After the provider is switched off, DoThemeChange must make the drawer redraw its cached
  // picture in the classic look.
  ThemeServices().DoThemeChange();
  TRef<TProgressBarDrawer> plain = NewDrawer(theme, TSize{40, 12}, 0);
  plain->SetPosition(false, changed, 1.0f);
  Advance(200);
  int32_t w = 0, h = 0;
  Reference expected(40, 12, 0);
  // A drawer on the classic theme with the same size and position supplies the expected pixels.
  expected.pixels = Pixels(plain->GetImage(), w, h);
  ExpectPicture(drawer->GetImage(), expected, "switched off");
}

}  // namespace
