/*
 * Checks the themed push button. TButtonTheme maps between state flags and image keys, and the
 * tests cover its fade times, the visual-styles state numbers and the classic pictures pixel for
 * pixel. TThemedFrameButton is then driven on ControlFixture through its allocator, mouse, keys,
 * painting, sizing rules, baseline and animation. As the key table shows, flag 1 is disabled, 2
 * defaulted, 4 focused, 8 hot, 16 pressed and 32 the pulse. XPButton adds the scripted provider
 * and the XP button theme. Its tests cover the shared part-drawing routine's alpha repair, the
 * endless default pulse and the match with the classic theme once the provider is switched off.
 */
#include "RoViz/Composite/oxThemedButton.h"

#include <gtest/gtest.h>

#include "RoViz/Composite/ThemedControlTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Graphics/SysBitmapAlphaUtils.h"

using namespace themed_test;

namespace {

// A flag set with the key the classic theme gives it and the key the styled theme gives it.
struct KeyCase {
  uint8_t flags;
  const char16_t* classic;
  const char16_t* styled;
};

TEST(ButtonKeys, FlagsToKeyAndBack) {
  InitBitmapUnits();
  auto styles = MakeStyles();
  auto* classic = new TButtonTheme(styles.get());
  classic->AfterConstruction();
  // Worked: disabled outranks pressed (1|16), and pressed outranks defaulted and hot. For 2|8 the
  // classic key is Defaulted where the styled key is Hot, and 32|2 is classically "Invalid".
  const KeyCase cases[] = {
      {0, u"Normal", u"Normal"},          {1 | 16, u"Disabled", u"Disabled"}, {16 | 2 | 8, u"Pressed", u"Pressed"},
      {2 | 8, u"Defaulted", u"Hot"},     {8, u"Hot", u"Hot"},                {2 | 4, u"DefaultedFocused", u"DefaultedFocused"},
      {32 | 2, u"Invalid", u"Animated"}, {4, u"NormalFocused", u"NormalFocused"}};
  for (const KeyCase& c : cases) EXPECT_EQ(classic->FlagsToKey(c.flags), c.classic) << int(c.flags);
  // Read back by substring: the first word wins, "Focused" adds 4.
  const std::pair<const char16_t*, uint8_t> back[] = {{u"Disabled", 1},   {u"PressedFocused", 20}, {u"Defaulted", 2},
                                                      {u"Hot", 8},        {u"NormalFocused", 4},   {u"Animated", 0},
                                                      {u"DisabledFocused", 1}};
  // "PressedFocused" reads back as 16 + 4 = 20, while "DisabledFocused" reads back as just 1.
  for (const auto& [key, flags] : back) EXPECT_EQ(classic->KeyToFlags(key), flags);
  int32_t ms = -1;
  // The classic theme has no animation: it returns false and sets ms to 0.
  EXPECT_FALSE(classic->GetAnimation(0, 8, ms));
  EXPECT_EQ(ms, 0);
}

TEST(ButtonKeys, VisualStylesFadeTimes) {
  const struct {
    uint8_t from, to;
    int32_t ms;
  } cases[] = {
      {0, 8, 500},    // exactly hot added
      {8, 0, 500},    // exactly hot removed
      {8, 24, 30},    // pressed added
      {24, 8, 30},    // exactly pressed removed
      {8 | 4, 8, 30}, // focus removed
      {2, 0, 30},     // default removed
      {0, 4, 30},     // something else added
      {24, 0, 500},   // several removed, nothing added
      {2, 32, 2000},  // the pulse
      {6, 36, 2000},
      {5, 1, 30},     // focus removed wins over "nothing added"
  };
  for (const auto& c : cases) EXPECT_EQ(ButtonAnimationTime(c.from, c.to), c.ms) << int(c.from) << "->" << int(c.to);
  const std::pair<const char16_t*, int32_t> states[] = {{u"Disabled", 4}, {u"PressedFocused", 3}, {u"Defaulted", 5},
                                                        {u"Hot", 2},      {u"AnimatedFocused", 6}, {u"Normal", 1}};
  // The "Focused" suffix does not change the state number: "PressedFocused" gives 3 like Pressed
  // would.
  for (const auto& [key, state] : states) EXPECT_EQ(PushButtonState(key), state);
}

// The classic pictures at 10 x 8, every pixel.
TEST(ButtonKeys, ClassicPicturesPixelForPixel) {
  InitBitmapUnits();
  InitSysImage();
  auto styles = MakeStyles();
  auto* theme = new TButtonTheme(styles.get());
  theme->AfterConstruction();
  // The offset starts at 9,9 so the test sees DrawImage reset it to 0,0.
  TPoint offset{9, 9};

  Reference normal(10, 8, 0);
  normal.Outline(0, 0, 10, 8, kHigh, kDark);
  normal.Outline(1, 1, 9, 7, kLight, kShadow);
  normal.Fill(2, 2, 8, 6, kFace);
  ExpectPicture(theme->DrawImage(u"Normal", TSize{10, 8}, offset).get(), normal, "normal");
  EXPECT_EQ(offset.x, 0);

  // Pressed replaces the 3D rings with a frame ring, a shadow ring and a face ring.
  Reference pressed(10, 8, 0);
  pressed.Outline(0, 0, 10, 8, kFrame, kFrame);
  pressed.Outline(1, 1, 9, 7, kShadow, kShadow);
  pressed.Outline(2, 2, 8, 6, kFace, kFace);
  pressed.Fill(3, 3, 7, 5, kFace);
  ExpectPicture(theme->DrawImage(u"Pressed", TSize{10, 8}, offset).get(), pressed, "pressed");

  // Defaulted puts a frame ring outside normal's two rings, so the rings move one pixel in and the
  // face shrinks to 4 x 2.
  Reference defaulted(10, 8, 0);
  defaulted.Outline(0, 0, 10, 8, kFrame, kFrame);
  defaulted.Outline(1, 1, 9, 7, kHigh, kDark);
  defaulted.Outline(2, 2, 8, 6, kLight, kShadow);
  defaulted.Fill(3, 3, 7, 5, kFace);
  ExpectPicture(theme->DrawImage(u"Defaulted", TSize{10, 8}, offset).get(), defaulted, "default");

  Reference focused = normal;
  // Focus puts the dotted pattern over normal's 4 x 2 face, starting 3 pixels in.
  for (int32_t x = 3; x < 7; ++x) focused.Set(x, 3, PatternPixel(x - 3, 0)), focused.Set(x, 4, PatternPixel(x - 3, 1));
  ExpectPicture(theme->DrawImage(u"NormalFocused", TSize{10, 8}, offset).get(), focused, "focused");
  // The window side's 32 x 32 checker alternates the frame colour with clear cells: those show
  // the face, so the outline stays opaque.
  auto checker = MakeRef<TDirectBitmap>(32, 32, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) reinterpret_cast<uint32_t*>(checker->Row(y))[x] = ((x + y) & 1) ? 0 : kFrame;
  // detach hands the new bitmap's reference to the TRef<TBitmap> that Pattern holds.
  styles->Pattern = TRef<TBitmap>(checker.detach());
  Reference checkered = normal;
  for (int32_t x = 3; x < 7; ++x)
    for (int32_t y = 3; y < 5; ++y) checkered.Set(x, y, ((x + y) & 1) ? kFace : kFrame);
  ExpectPicture(theme->DrawImage(u"NormalFocused", TSize{10, 8}, offset).get(), checkered, "focused, checker");

  // A zero-width picture gives null, and the classic theme has no shape image.
  EXPECT_EQ(theme->DrawImage(u"Normal", TSize{0, 8}, offset), nullptr);
  EXPECT_EQ(theme->GetShapeImage(TSize{10, 8}, offset), nullptr);
  TRect content{};
  EXPECT_TRUE(theme->GetContentRect(16, TSize{60, 30}, content));
  EXPECT_EQ(content.left, 10);
  EXPECT_EQ(content.bottom, 25);
}

class ThemedButton : public ControlFixture {
 protected:
  void SetUp() override {
    // The control themes, the button theme hook and the button allocator are all set up before any
    // test makes a button.
    ControlFixture::SetUp();
    InitControlThemes();
    InitThemedButtonTheme();
    InitThemedButton();
  }
  void TearDown() override {
    // The text-size hook is cleared before the base teardown, and the theme allocator is reset
    // only after the controls are gone.
    ButtonTextSize = nullptr;
    ControlFixture::TearDown();
    AllocButtonTheme = nullptr;
  }
  TThemedFrameButton* NewButton(int32_t w, int32_t h) {
    // The dynamic_cast confirms that the allocator hook produced the themed button class.
    auto* button = dynamic_cast<TThemedFrameButton*>(AllocFrameButton(root, nullptr));
    EXPECT_NE(button, nullptr);
    button->AdjustSize(w, h);
    return button;
  }
};

TEST_F(ThemedButton, AllocatorTakesTheRegisteredThemeOrMakesOne) {
  TThemedFrameButton* first = NewButton(40, 20);
  // The allocator hook made the classic theme, which joined the style set.
  EXPECT_EQ(FindStyleTheme<TButtonTheme>(styles.get()), first->Theme());
  TThemedFrameButton* second = NewButton(40, 20);
  EXPECT_EQ(second->Theme(), first->Theme());
  // Two buttons still leave a single theme in the style set's list.
  EXPECT_EQ(styles->GetThemeList()->Count(), 1);
}

TEST_F(ThemedButton, PressThenMoveOutLeavesHotOnlyAndNoClick) {
  TThemedFrameButton* button = NewButton(40, 20);
  int clicks = 0;
  struct Counter : TFrameEventHandler {
    int* count;
    // Only events tagged 13 are counted as clicks.
    void HandleEvent(TRefObject*, int32_t tag, intptr_t) override { *count += tag == 13; }
  };
  auto counter = MakeRef<Counter>();
  counter->count = &clicks;
  button->GetEvents()->Add(13, counter.get());

  Mouse(button, TFrameMouseData::kMove, 5, 5);
  EXPECT_EQ(button->ComputeFlags(), 8);
  Mouse(button, TFrameMouseData::kDown, 5, 5);
  EXPECT_TRUE(button->Focused());
  // The press adds 16 to hot 8 and also takes the focus: 24 | 4.
  EXPECT_EQ(button->ComputeFlags(), 24 | 4);  // the press took the focus, cues shown
  Mouse(button, TFrameMouseData::kMove, 100, 5);
  // Dragging out drops pressed but keeps hot while the button is held.
  EXPECT_EQ(button->ComputeFlags(), 8 | 4);
  // Releasing outside gives no click and leaves only the focus bit.
  Mouse(button, TFrameMouseData::kUp, 100, 5);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(button->ComputeFlags(), 4);

  // A full click inside.
  Mouse(button, TFrameMouseData::kMove, 5, 5);
  Mouse(button, TFrameMouseData::kDown, 5, 5);
  Mouse(button, TFrameMouseData::kUp, 5, 5);
  EXPECT_EQ(clicks, 1);

  // Space down then up clicks; the held key shows pressed.
  Key(button, TKeyboardData::kKeyDown, 32);
  EXPECT_EQ(button->ComputeFlags() & 16, 16);
  Key(button, TKeyboardData::kKeyUp, 32);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(button->ComputeFlags() & 16, 0);
  // Disabled: no Space, no mouse.
  button->SetEnabled(false);
  Key(button, TKeyboardData::kKeyDown, 32);
  Key(button, TKeyboardData::kKeyUp, 32);
  EXPECT_EQ(clicks, 2);
  // Masking with 17 checks that disabled is set and pressed is not, although Space went down.
  EXPECT_EQ(button->ComputeFlags() & 17, 1);
  EXPECT_EQ(button->Theme()->FlagsToKey(button->ComputeFlags()), u"Disabled");
}

// Even after InvalidateAll, a 0 x 0 button makes no draw call. After a resize the single draw
// covers the new 30-pixel width.
TEST_F(ThemedButton, AZeroSizeButtonPaintsNothing) {
  TThemedFrameButton* button = NewButton(0, 0);
  DrawLog log;
  button->InvalidateAll();
  button->Paint(&log);
  EXPECT_TRUE(log.draws.empty());
  button->AdjustSize(30, 20);
  button->Paint(&log);
  ASSERT_EQ(log.draws.size(), 1u);
  EXPECT_EQ(log.draws[0].right, 30);
}

TEST_F(ThemedButton, SizeRulesFollowTheAppearanceFlags) {
  // The stub measures 5 pixels per character and 13 pixels high, so the minimum size follows from
  // these two numbers.
  ButtonTextSize = [](const TFrameFontInfo&, const std::u16string& text) {
    return TSize{static_cast<int32_t>(text.size()) * 5, 13};
  };
  TThemedFrameButton* button = NewButton(10, 10);
  TSize least{};
  button->Theme()->GetMinSize(styles.get(), least);
  EXPECT_EQ(least.cx, 38 + 18);  // round(10 x 3.8125) = 38
  EXPECT_EQ(least.cy, 13 + 12);
  // Without styles GetMinSize throws.
  EXPECT_ANY_THROW(button->Theme()->GetMinSize(nullptr, least));

  const struct {
    uint8_t flag;
    int32_t asked, width;
  } cases[] = {{1, 10, 56}, {1, 90, 90}, {2, 90, 56}, {2, 10, 10}, {3, 10, 56}, {3, 90, 56}, {0, 90, 90}};
  for (const auto& c : cases) {
    button->SetAppearanceFlag1(c.flag);
    button->SetAppearanceFlag2(0);
    button->AdjustSize(c.asked, 30);
    EXPECT_EQ(button->GetWidth(), c.width) << int(c.flag) << " " << c.asked;
  }
  button->SetAppearanceFlag1(0);
  button->SetAppearanceFlag2(1);
  // Flag 2 set to 1 raises the 4 asked for to the 25-pixel minimum height.
  button->AdjustSize(50, 4);
  EXPECT_EQ(button->GetHeight(), 25);
}

// A change of the parent's font moves the label's baseline, and the button's with it: to where a
// button made in the new font has it.
TEST_F(ThemedButton, TheBaselineFollowsTheParentsFont) {
  InitFrameCaption();
  // The default root is replaced by one built on MeasuringFrame, so captions get real baselines.
  root->Free();
  auto* frame = new MeasuringFrame();
  frame->AfterConstruction();
  root = new TTestRoot(frame);
  root->AfterConstruction();
  root->AdjustSize(300, 200);
  styles->DefaultFont.Size = 6;
  auto made = [&] {
    TThemedFrameButton* button = NewButton(80, 60);
    if (TFrameCaption* caption = button->GetCaption()) caption->SetText(u"OK");
    return button;
  };
  TThemedFrameButton* button = made();
  const int32_t small = button->Baseline;
  ASSERT_GE(small, 0);
  styles->DefaultFont.Size = 12;
  // Only the notification carries the new font size to the existing button.
  TFrameControl::NotifyFontChangedChildren(root);
  // A button made after the change, in the new font, is the reference for where the baseline
  // should be.
  EXPECT_EQ(button->Baseline, made()->Baseline);
  EXPECT_NE(button->Baseline, small);
}

TEST_F(ThemedButton, ClassicLookNeverFadesNorPulses) {
  TThemedFrameButton* button = NewButton(40, 20);
  TButtonHandler::Of(button)->SetDefault(button);
  button->InvalidateAll();
  // A default button without hover shows flag 2 alone, with no fade started.
  EXPECT_EQ(button->LastFlags(), 2);
  EXPECT_FALSE(button->Images()->Animating());
  Advance(3000);
  EXPECT_EQ(button->LastFlags(), 2);
  EXPECT_FALSE(button->Images()->Animating());
}

// ---- the visual-styles look on the scripted provider -------------------------------------------

class XPButton : public ThemedButton {
 protected:
  void SetUp() override {
    ThemedButton::SetUp();
    application.Start();
    VisualStylesProvider::Install();
    InitWinXPButtonTheme();
  }
  void TearDown() override {
    VisualStylesProvider::Remove();
    application.Stop();
    DoneWinXPButtonTheme();
    ThemedButton::TearDown();
  }
  VisualStylesApplication application;
};

TEST_F(XPButton, TheSharedRoutineRepairsAlphaInEachOutputMode) {
  // The bitmap is first filled with 0xFF123456, so any write outside 1,1..5,4 shows up.
  const TRect rect{1, 1, 5, 4};
  for (auto mode : {VisualStylesProvider::kOpaque, VisualStylesProvider::kNoAlpha, VisualStylesProvider::kPremultiplied,
                    VisualStylesProvider::kAllZero}) {
    VisualStylesProvider::Alpha = mode;
    auto bitmap = MakeRef<TDirectBitmap>(6, 5, PixelFormatA8R8G8B8());
    bitmap->FillRect(TRect{0, 0, 6, 5}, 0xFF123456);
    EXPECT_TRUE(DrawThemedPart(bitmap.get(), tcButton, 1, 3, kFace, rect));
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        uint32_t got = 0;
        std::memcpy(&got, bitmap->Row(y) + 4 * x, 4);
        uint32_t want = 0xFF123456;  // outside the rectangle: untouched
        if (x >= 1 && x < 5 && y >= 1 && y < 4) {
          const uint32_t rgb = VisualStylesProvider::PatternAt(tcButton, 1, 3, x - 1, y - 1);
          // kAllZero output is replaced by the face colour. Premultiplied output keeps alpha 0x80
          // and each channel is multiplied by AlphaReciprocal(0x80), shifted down 8 and capped at
          // 255. The remaining modes must come out as the opaque pattern.
          if (mode == VisualStylesProvider::kAllZero) want = kFace;
          else if (mode == VisualStylesProvider::kPremultiplied) {
            // 0x80 of alpha, the colour premultiplied then divided back through the table.
            const uint32_t pre = VisualStylesProvider::Written(rgb);
            want = 0x80000000u;
            for (int shift = 0; shift < 24; shift += 8)
              want |= std::min<uint32_t>(255, ((pre >> shift) & 0xFF) * AlphaReciprocal(0x80) >> 8) << shift;
          } else
            want = 0xFF000000u | rgb;  // opaque, or drawn alike on black and white
        }
        if (got != want) ADD_FAILURE() << int(mode) << " at " << x << "," << y << ": " << std::hex << got << " " << want;
      }
  }
  // The scratch bitmap only grows.
  VisualStylesProvider::Alpha = VisualStylesProvider::kNoAlpha;
  auto wide = MakeRef<TDirectBitmap>(30, 2, PixelFormatA8R8G8B8());
  DrawThemedPart(wide.get(), tcButton, 1, 1, kFace, TRect{0, 0, 30, 2});
  auto high = MakeRef<TDirectBitmap>(3, 12, PixelFormatA8R8G8B8());
  DrawThemedPart(high.get(), tcButton, 1, 1, kFace, TRect{0, 0, 3, 12});
  // The scratch size is the largest width and the largest height seen so far, 30 x 12, not the
  // last 3 x 12.
  EXPECT_EQ(ThemedPartScratchSize().cx, 30);
  EXPECT_EQ(ThemedPartScratchSize().cy, 12);
}

TEST_F(XPButton, DefaultButtonPulsesContinuouslyThroughRepaints) {
  TThemedFrameButton* button = NewButton(40, 20);
  ASSERT_NE(dynamic_cast<TWinXPButtonTheme*>(button->Theme()), nullptr);
  TButtonHandler::Of(button)->SetDefault(button);
  button->InvalidateAll();
  // Normal -> Defaulted fades (30 ms: default added); then the pulse starts.
  Advance(100);
  // Within 100 ms the 30 ms fade to Defaulted has ended and the pulse (32) has begun.
  EXPECT_EQ(button->LastFlags(), 32);
  ASSERT_TRUE(button->Images()->Animating());
  // Several 2000 ms periods, each millisecond ticking and each 100 ms a repaint of its own: the
  // pulse neither ends nor gives way to a shorter fade.
  for (int step = 0; step < 70; ++step) {
    Advance(100);
    button->InvalidateAll();
    ASSERT_EQ(button->LastFlags(), 32) << step;
    ASSERT_TRUE(button->Images()->Animating()) << step;
  }
  // Focus joins the pulse as 36 only through a real change: hovering ends the pulse.
  Mouse(button, TFrameMouseData::kMove, 5, 5);
  // Hovering gives hot plus defaulted, 8 | 2 = 10, and the pulse ends.
  EXPECT_EQ(button->LastFlags(), 10);
}

TEST_F(XPButton, PartsRequestedAndSwitchedOffEqualsClassic) {
  auto* xp = new TWinXPButtonTheme(styles.get());
  xp->AfterConstruction();
  auto* classic = new TButtonTheme(styles.get());
  classic->AfterConstruction();
  TPoint offset{};
  VisualStylesProvider::Log.clear();
  TRef<TImage> image = xp->DrawImage(u"DefaultedFocused", TSize{12, 10}, offset);
  ASSERT_NE(image, nullptr);
  ASSERT_FALSE(VisualStylesProvider::Log.empty());
  // DefaultedFocused asks the provider for button part 1, state 5 (Defaulted), over the whole
  // picture.
  EXPECT_EQ(VisualStylesProvider::Log.front(), "draw button 1 5 0,0,12,10");
  EXPECT_EQ(PixelAt(image.get(), 3, 3), PatternPixel(0, 0));  // the focus frame, 3 in
  // Only the RGB is compared here, because the repair decides the alpha.
  EXPECT_EQ(PixelAt(image.get(), 5, 5) & 0xFFFFFFu, VisualStylesProvider::PatternAt(tcButton, 1, 5, 5, 5));
  EXPECT_NE(xp->GetShapeImage(TSize{12, 10}, offset), nullptr);
  TRect content{};
  xp->GetContentRect(16, TSize{60, 30}, content);
  // The XP content rect starts at 9, one pixel left of the classic 10.
  EXPECT_EQ(content.left, 9);  // no pressed shift

  VisualStylesProvider::Active = false;
  // DoThemeChange runs after the switch, before the images are compared.
  ThemeServices().DoThemeChange();
  for (const char16_t* key : {u"Normal", u"Pressed", u"DefaultedFocused"}) {
    Reference expected(12, 10, 0);
    TRef<TImage> plain = classic->DrawImage(key, TSize{12, 10}, offset);
    int32_t w = 0, h = 0;
    // The classic theme's own output becomes the expected picture for each key.
    expected.pixels = Pixels(plain.get(), w, h);
    ExpectPicture(xp->DrawImage(key, TSize{12, 10}, offset).get(), expected, "switched off");
  }
  for (uint8_t flags : {0, 2, 8, 16, 34}) EXPECT_EQ(xp->FlagsToKey(flags), classic->FlagsToKey(flags));
  int32_t ms = 1;
  EXPECT_FALSE(xp->GetAnimation(0, 8, ms));
  EXPECT_EQ(xp->GetShapeImage(TSize{12, 10}, offset), nullptr);
  xp->GetContentRect(16, TSize{60, 30}, content);
  EXPECT_EQ(content.left, 10);
}

}  // namespace
