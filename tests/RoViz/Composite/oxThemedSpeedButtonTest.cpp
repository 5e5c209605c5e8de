/*
 * Tests for the speed button theme and control. The theme turns a kind, a flag set and a checked
 * state into a picture key and back, and from the flags it decides the sunken look, the content
 * rectangle, the outer size and the fade times. Classic pictures are checked pixel by pixel. The
 * themed control is checked for its hit codes, its minimum size and its press-and-toggle flow. The
 * visual-styles theme is checked for its hover fades, its toolbar part drawing with alpha
 * recovered, and its fallback to the classic answers once styles are switched off.
 */
#include "RoViz/Composite/oxThemedSpeedButton.h"

#include <gtest/gtest.h>

#include "RoViz/Composite/ThemedControlTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Composite/oxWinButtonTheme.h"

using namespace themed_test;

namespace {

TEST(SpeedButtonKeys, BothWaysAndSunkenRule) {
  InitBitmapUnits();
  auto styles = MakeStyles();
  auto* theme = new TSpeedButtonTheme(styles.get());
  theme->AfterConstruction();
  // Flag bits as the keys show them: 1 disabled, 2 hot, 4 pressed, 8 checked. The back column is
  // what parsing the key returns, so keys that fold states together lose bits: 4 alone reads back
  // as 2, and 1|2 reads back as 1.
  const struct {
    uint8_t kind, flags;
    bool checked;
    const char16_t* key;
    uint8_t back;  // flags read back from the key
  } cases[] = {
      {0, 0, false, u"SpeedButton|Normal", 0},
      {0, 2, false, u"SpeedButton|Hot", 2},
      {0, 4, false, u"SpeedButton|Hot", 2},  // pressed but not hot shows hot
      {0, 6, false, u"SpeedButton|Pressed", 4},
      {1, 1 | 2, false, u"DropDownButton|Disabled", 1},
      {1, 8 | 2, true, u"DropDownButton|Checked|Hot", 10},
      {0, 8, true, u"SpeedButton|Checked|Normal", 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme->FlagsToKey(c.kind, c.flags, c.checked), c.key) << int(c.flags);
    // The kind is seeded with 9 so the test proves SpeedKeyToFlags writes the kind rather than
    // leaving it alone.
    uint8_t kind = 9;
    EXPECT_EQ(SpeedKeyToFlags(c.key, kind), c.back);
    EXPECT_EQ(kind, c.kind);
  }
  // Only kinds 0 and 1 have a key prefix; kind 2 throws.
  EXPECT_ANY_THROW(theme->FlagsToKey(2, 0, false));
  // Sunken when pressed (4, 6) or checked without hot (8); checked and hot (10) is raised, like
  // plain hot (2).
  const std::pair<uint8_t, bool> sunken[] = {{0, false}, {2, false}, {4, true}, {6, true}, {8, true}, {10, false}};
  for (const auto& [flags, want] : sunken) EXPECT_EQ(theme->IsSunken(flags), want) << int(flags);
  // Content: padded 6 x 4 (scaled), less the strip, moved by (1, 1) when sunken.
  TRect content{};
  // Not sunken, so false is returned and nothing is shifted: 40 x 22 less 6 across and 4 down
  // gives (6, 4, 34, 18).
  EXPECT_FALSE(theme->GetContentRect(0, 2, content, TSize{40, 22}));
  EXPECT_TRUE(content.left == 6 && content.top == 4 && content.right == 34 && content.bottom == 18);
  // For the drop-down kind the strip takes 15 more off the right (34 - 15 = 19), and sunken moves
  // everything by one: (7, 5, 20, 19).
  EXPECT_TRUE(theme->GetContentRect(1, 4, content, TSize{40, 22}));
  EXPECT_TRUE(content.left == 7 && content.top == 5 && content.right == 20 && content.bottom == 19);
  styles->ScaleX = 1.5, styles->ScaleY = 2;
  TSize outer{};
  // With the scale raised, the width is 10 of content, 18 of scaled side padding and 15 for the
  // strip; the height is 10 plus 4 x 2 on each side.
  theme->SizeForContent(1, TSize{10, 10}, outer);
  EXPECT_EQ(outer.cx, 10 + 18 + 15);
  EXPECT_EQ(outer.cy, 10 + 16);
  const struct {
    uint8_t from, to;
    bool checkedChanged;
    int32_t ms;
  } fades[] = {{0, 2, false, 150}, {2, 0, false, 500}, {2, 6, false, 30}, {6, 2, false, 30},
               {6, 0, false, 500}, {0, 1, false, 30},  {2, 10, true, 30}, {8, 0, true, 30}};
  for (const auto& f : fades) EXPECT_EQ(SpeedButtonAnimationTime(f.from, f.to, f.checkedChanged), f.ms);
  const std::pair<const char16_t*, int32_t> states[] = {
      {u"SpeedButton|Disabled", 4},       {u"SpeedButton|Checked|Pressed", 3}, {u"SpeedButton|Checked|Hot", 6},
      {u"DropDownButton|Hot", 2},         {u"SpeedButton|Checked|Normal", 5},  {u"SpeedButton|Normal", 1}};
  // The kind prefix plays no part here: only the state part of the key picks the toolbar state.
  for (const auto& [key, state] : states) EXPECT_EQ(ToolbarState(key), state);
}

// The classic frame modes of a plain button, every pixel, and the drop-down glyph that moves
// by (1, 1) when sunken.
TEST(SpeedButtonKeys, ClassicFrameModesAndTheGlyph) {
  InitBitmapUnits();
  InitSysImage();
  auto styles = MakeStyles();
  auto* theme = new TSpeedButtonTheme(styles.get());
  theme->AfterConstruction();
  TPoint offset{};
  const struct {
    const char16_t* key;
    uint32_t topLeft, bottomRight;
  } modes[] = {{u"SpeedButton|Normal", kFace, kFace},          {u"SpeedButton|Hot", kHigh, kShadow},
               {u"SpeedButton|Checked|Hot", kFace, kFace},     {u"SpeedButton|Pressed", kShadow, kHigh},
               {u"SpeedButton|Checked|Normal", kShadow, kHigh}};
  for (const auto& m : modes) {
    Reference expected(10, 8, kFace);
    // Normal and Checked|Hot are flat (face on both sides); Hot and Pressed swap the highlight and
    // shadow edges; Checked|Normal looks pressed.
    expected.Outline(0, 0, 10, 8, m.topLeft, m.bottomRight);
    std::u16string key = m.key;
    ExpectPicture(theme->DrawImage(key, TSize{10, 8}, offset).get(), expected, std::string(key.begin(), key.end()));
  }

  // Drop-down 30 x 10: the strip is 15..30, its face (16, 1, 29, 9), the 7 x 4 glyph at
  // (16 + 3, 1 + 2).
  auto glyphBox = [](int32_t x, int32_t y, int32_t shift) {
    return x >= 19 + shift && x < 26 + shift && y >= 3 + shift && y < 7 + shift;
  };
  std::vector<uint32_t> glyphs[2];
  int i = 0;
  for (const char16_t* key : {u"DropDownButton|Hot", u"DropDownButton|Pressed"}) {
    const bool sunken = i == 1;
    TRef<TImage> image = theme->DrawImage(key, TSize{30, 10}, offset);
    ASSERT_NE(image, nullptr);
    Reference expected(30, 10, kFace);
    // Body (0..15) and strip (15..30) each get their own frame, raised for Hot and sunken for
    // Pressed.
    expected.Outline(15, 0, 30, 10, sunken ? kShadow : kHigh, sunken ? kHigh : kShadow);
    expected.Outline(0, 0, 15, 10, sunken ? kShadow : kHigh, sunken ? kHigh : kShadow);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> got = Pixels(image.get(), w, h);
    bool inked = false;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 30; ++x) {
        const uint32_t g = got[static_cast<size_t>(y * 30 + x)];
        if (glyphBox(x, y, sunken)) {
          glyphs[i].push_back(g);
          inked |= g != kFace;
        } else {
          EXPECT_EQ(g, expected.pixels[static_cast<size_t>(y * 30 + x)]) << i << " at " << x << "," << y;
        }
      }
    EXPECT_TRUE(inked);
    ++i;
  }
  // Both vectors are filled in row order from boxes offset by the shift, so equal vectors mean the
  // same glyph moved by (1, 1).
  EXPECT_EQ(glyphs[0], glyphs[1]);  // the same glyph, one pixel further right and down
  DoneThemedControlUtils();
}

// The theme initialiser runs before the button initialiser. TearDown clears the theme allocator
// hook so later tests start without it.
class ThemedSpeedButton : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    InitThemedSpeedButtonTheme();
    InitThemedSpeedButton();
  }
  void TearDown() override {
    ControlFixture::TearDown();
    DoneThemedControlUtils();
    AllocSpeedButtonTheme = nullptr;
  }
  // AdjustSize only requests a size; the button may grow to its minimum, e.g. 10 x 10 becomes 23 x
  // 22, or 38 wide for the drop-down kind.
  TThemedSpeedButton* NewButton(uint8_t kind, int32_t w, int32_t h) {
    auto* button = dynamic_cast<TThemedSpeedButton*>(_AllocFrameSpeedButton(root, nullptr));
    EXPECT_NE(button, nullptr);
    button->SetKind(kind);
    button->AdjustSize(w, h);
    return button;
  }
  // Refresh notifier entry 2 is present while a timed update, such as a fade, is pending.
  bool Ticking() { return root->RefreshNotifier()->Find(2); }
};

TEST_F(ThemedSpeedButton, KeepsTheStyleSetItWasMadeWith) {
  ExpectControlKeepsItsStyleSet([&](TControlStyles* set) { return _AllocFrameSpeedButton(root, set); });
}

TEST_F(ThemedSpeedButton, HitCodesMinimumSizeAndTheDropDownStrip) {
  TThemedSpeedButton* plain = NewButton(0, 10, 10);
  EXPECT_EQ(plain->GetWidth(), 23);
  EXPECT_EQ(plain->GetHeight(), 22);
  for (int32_t x : {0, 11, 22}) EXPECT_EQ(plain->PointInside(x, 5), 1) << x;
  EXPECT_EQ(plain->PointInside(23, 5), 0);

  TThemedSpeedButton* drop = NewButton(1, 10, 10);
  EXPECT_EQ(drop->GetWidth(), 38);
  // Hit codes: 1 for the body (0..22), 2 for the strip (23..37), 0 outside, including at x = -1
  // and below the height.
  const std::pair<int32_t, int32_t> hits[] = {{0, 1}, {22, 1}, {23, 2}, {37, 2}, {38, 0}, {-1, 0}};
  for (const auto& [x, code] : hits) EXPECT_EQ(drop->PointInside(x, 5), code) << x;
  EXPECT_EQ(drop->PointInside(5, 22), 0);

  // A press on the strip is a secondary click; a click on the body toggles.
  drop->ToggleAllowed = 1;
  Mouse(drop, TFrameMouseData::kMove, 30, 5);
  Mouse(drop, TFrameMouseData::kDown, 30, 5);
  EXPECT_EQ(drop->ClickKind(), 2);
  Mouse(drop, TFrameMouseData::kUp, 30, 5);
  EXPECT_FALSE(drop->Down());
  Mouse(drop, TFrameMouseData::kMove, 5, 5);
  Mouse(drop, TFrameMouseData::kDown, 5, 5);
  // 6 is hot and pressed; after the toggling release it is 10 (checked, hot); released away it is
  // 8 (checked, no longer hot).
  EXPECT_EQ(drop->ComputeFlags(), 6);
  Mouse(drop, TFrameMouseData::kUp, 5, 5);
  EXPECT_TRUE(drop->Down());
  EXPECT_EQ(drop->ClickKind(), 1);
  EXPECT_EQ(drop->ComputeFlags(), 10);
  // Pressed, released outside: no toggle.
  Mouse(drop, TFrameMouseData::kDown, 5, 5);
  Mouse(drop, TFrameMouseData::kMove, 50, 5);
  Mouse(drop, TFrameMouseData::kUp, 50, 5);
  EXPECT_TRUE(drop->Down());
  EXPECT_EQ(drop->ComputeFlags(), 8);
}

class XPSpeedButton : public ThemedSpeedButton {
 protected:
  // The provider is installed after the application starts, and TearDown removes it before
  // stopping, in reverse order.
  void SetUp() override {
    ThemedSpeedButton::SetUp();
    application.Start();
    VisualStylesProvider::Install();
    InitWinXPSpeedButtonTheme();
  }
  void TearDown() override {
    VisualStylesProvider::Remove();
    application.Stop();
    DoneWinXPButtonTheme();
    ThemedSpeedButton::TearDown();
  }
  VisualStylesApplication application;
};

TEST_F(XPSpeedButton, HoverFadesIn150AndOut500) {
  TThemedSpeedButton* button = NewButton(0, 30, 22);
  button->InvalidateAll();
  EXPECT_FALSE(Ticking());
  // Hover fade of 150 ms: still ticking at 140, done by 170. The leave fade of 500 ms is still
  // ticking at 480 and done by 520.
  Mouse(button, TFrameMouseData::kMove, 5, 5);
  Advance(140);
  EXPECT_TRUE(Ticking());
  Advance(30);
  EXPECT_FALSE(Ticking());
  button->MouseLeave();
  Advance(480);
  EXPECT_TRUE(Ticking());
  Advance(40);
  EXPECT_FALSE(Ticking());
}

TEST_F(XPSpeedButton, DrawsToolbarPartsAndRecoversAlpha) {
  auto* xp = new TWinXPSpeedButtonTheme(styles.get());
  xp->AfterConstruction();
  auto* classic = new TSpeedButtonTheme(styles.get());
  classic->AfterConstruction();
  TPoint offset{};
  // With styles active, the pressed flag alone is not sunken for this theme; the classic theme
  // answers true.
  EXPECT_FALSE(xp->IsSunken(4));
  for (auto mode : {VisualStylesProvider::kOpaque, VisualStylesProvider::kNoAlpha}) {
    VisualStylesProvider::Alpha = mode;
    VisualStylesProvider::Log.clear();
    TRef<TImage> image = xp->DrawImage(u"DropDownButton|Checked|Hot", TSize{40, 22}, offset);
    ASSERT_NE(image, nullptr);
    // The 40 px picture splits into a 25 px body and a 15 px strip, each drawn in its own section
    // starting at 0.
    const std::vector<std::string> once = {"draw toolbar 3 6 0,0,25,22", "draw toolbar 4 6 0,0,15,22"};
    ASSERT_EQ(VisualStylesProvider::Log.size(), 4u);  // on black, then on white; each piece drawn on its own section
    EXPECT_EQ(VisualStylesProvider::Log[0], once[0]);
    EXPECT_EQ(VisualStylesProvider::Log[1], once[1]);
    EXPECT_EQ(PixelAt(image.get(), 3, 2), 0xFF000000u | VisualStylesProvider::PatternAt(tcToolBar, 3, 6, 3, 2));
    // x = 30 lies in the strip, so the pattern is read at local x 5 (30 - 25), fully opaque once
    // alpha is recovered.
    EXPECT_EQ(PixelAt(image.get(), 30, 2), 0xFF000000u | VisualStylesProvider::PatternAt(tcToolBar, 4, 6, 5, 2));
  }
  // Switched off: the classic answers.
  VisualStylesProvider::Active = false;
  // After the theme change is announced, the theme falls back to classic answers: sunken on press,
  // no animation, and the same picture as the classic theme.
  ThemeServices().DoThemeChange();
  EXPECT_TRUE(xp->IsSunken(4));
  int32_t ms = 5;
  EXPECT_FALSE(xp->GetAnimation(0, 0, 2, false, false, ms));
  TRef<TImage> mine = xp->DrawImage(u"SpeedButton|Hot", TSize{12, 9}, offset);
  TRef<TImage> plain = classic->DrawImage(u"SpeedButton|Hot", TSize{12, 9}, offset);
  int32_t w = 0, h = 0;
  Reference expected(12, 9, 0);
  expected.pixels = Pixels(plain.get(), w, h);
  ExpectPicture(mine.get(), expected, "switched off");
}

}  // namespace
