/*
 * Tests the check-box and radio-button looks at three levels. At the lowest level, the classic
 * mark themes turn a check state and a set of hover, press and disable flags into an image key and
 * back again, choose fade lengths, place the mark and caption, and paint glyph pixels. At the next
 * level, the MarkControls fixture builds themed frame controls on a root whose frames measure
 * fonts 16 high, then drives radio grouping, arrow keys, hit codes, focus tiles and font changes
 * through mouse, key and paint calls. At the top, XPMarkControls installs a fake visual-styles
 * provider over that fixture. With it, the tests check fade timing, the part and state numbers
 * requested from the provider, and that switching the styles off gives the classic pictures.
 */
#include "RoViz/Composite/oxThemedCheckBox.h"

#include <gtest/gtest.h>

#include "RoViz/Composite/ThemedControlTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxCtrlVectorDraw.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Composite/oxWinCheckBoxTheme.h"

using namespace themed_test;

namespace {

// In each case, flag bit 1 reads as disabled, 2 as hot and 4 as pressed, and state 0, 1 and 2 give
// Unchecked, Neutral and Checked. Pressed without hot (4) shows Hot and reads back as 2, and
// disabled (7) overrides the others and reads back as 1.
TEST(MarkThemes, KeysBothWaysAndFades) {
  InitBitmapUnits();
  auto styles = MakeStyles();
  auto* check = new TCheckBoxTheme(styles.get());
  check->AfterConstruction();
  auto* radio = new TRadioButtonTheme(styles.get());
  radio->AfterConstruction();
  const struct {
    uint8_t state, flags;
    const char16_t *check, *radio;
    uint8_t back;
  } cases[] = {{0, 0, u"cbUnchecked|Normal", u"rbUncheckedNormal", 0},
               {2, 2, u"cbChecked|Hot", u"rbCheckedHot", 2},
               {1, 4, u"cbNeutral|Hot", u"rbCheckedHot", 2},  // pressed without hot shows hot
               {2, 6, u"cbChecked|Pressed", u"rbCheckedPressed", 4},
               {0, 7, u"cbUnchecked|Disabled", u"rbUncheckedDisabled", 1}};
  for (const auto& c : cases) {
    std::u16string key;
    check->FlagsToKey(c.state, c.flags, key);
    EXPECT_EQ(key, c.check);
    EXPECT_EQ(MarkKeyFlags(key), c.back);
    EXPECT_EQ(CheckKeyState(key), c.state);
    // A radio takes only checked or not, so the neutral state 1 becomes a checked radio key.
    radio->FlagsToKey(c.state != 0, c.flags, key);
    EXPECT_EQ(key, c.radio);
    EXPECT_EQ(RadioKeyChecked(key), c.state != 0);
  }
  std::u16string key;
  // State 3 is outside the three check states, so building its key throws.
  EXPECT_ANY_THROW(check->FlagsToKey(3, 0, key));
  int32_t ms = 7;
  // Both classic themes report no fade for these inputs, whatever duration variable they are
  // handed.
  EXPECT_FALSE(check->GetAnimation(0, 2, ms, 0, 0));
  EXPECT_FALSE(radio->GetAnimation(false, true, ms, 2, 0));

  const struct {
    bool checkChanged;
    uint8_t from, to;
    bool fades;
    int32_t ms;
  } fades[] = {{true, 0, 0, true, 50},  {false, 2, 2, false, 0}, {false, 0, 2, true, 500}, {false, 2, 0, true, 500},
               {false, 2, 6, true, 50}, {false, 6, 2, true, 50}, {false, 0, 1, true, 50},  {false, 6, 0, true, 50}};
  for (const auto& f : fades) {
    int32_t duration = -1;
    EXPECT_EQ(MarkAnimation(f.checkChanged, f.from, f.to, duration), f.fades) << int(f.from) << "->" << int(f.to);
    EXPECT_EQ(duration, f.ms) << int(f.from) << "->" << int(f.to);
  }
  // These numbers fit four states per check state in the order Normal, Hot, Pressed, Disabled.
  // Unchecked starts at 1, Checked at 5 and Neutral at 9, so Checked Hot is 5 + 1 = 6 and Neutral
  // Pressed is 9 + 2 = 11.
  const std::pair<const char16_t*, int32_t> states[] = {
      {u"cbUnchecked|Normal", 1}, {u"cbChecked|Hot", 6}, {u"cbNeutral|Pressed", 11}, {u"cbNeutral|Disabled", 12}};
  for (const auto& [k, state] : states) EXPECT_EQ(CheckBoxPartState(k), state);
  const std::pair<const char16_t*, int32_t> radios[] = {
      {u"rbUncheckedNormal", 1}, {u"rbCheckedHot", 6}, {u"rbUncheckedPressed", 3}, {u"rbCheckedDisabled", 8}};
  for (const auto& [k, state] : radios) EXPECT_EQ(RadioPartState(k), state);
}

TEST(MarkThemes, GeometryOnAMeasuringFrame) {
  auto styles = MakeStyles();
  auto* theme = new TCheckBoxTheme(styles.get());
  theme->AfterConstruction();
  auto frame = MakeRef<MeasuringFrame>();
  auto device = MakeRef<TFrameDevice>();
  frame->device = device.get();
  const struct {
    int32_t fontHeight;
    float dpi;
    int32_t side;
  } marks[] = {{0, 0, 13}, {10, 96, 13}, {20, 96, 18}, {0, 144, 20}, {20, 144, 27}};
  for (const auto& m : marks) {
    frame->height = m.fontHeight;
    device->Scale = m.dpi;
    TRect r{};
    theme->GetMarkRect(frame.get(), TSize{100, 30}, r, false);
    EXPECT_EQ(r.right - r.left, m.side) << m.fontHeight << " " << m.dpi;
    EXPECT_EQ(r.bottom - r.top, m.side);
    EXPECT_EQ(r.left, 0);
    // The mark is centred vertically, rounding down: a side of 13 in 30 gives top (30 - 13 + 1) /
    // 2 = 9.
    EXPECT_EQ(r.top, (30 - m.side + 1) / 2);
    theme->GetMarkRect(frame.get(), TSize{100, 30}, r, true);
    // With the last argument true, the mark is flush with the right edge.
    EXPECT_EQ(r.right, 100);
  }
  frame->height = 16;  // b
  device->Scale = 96;
  TSize least{};
  theme->GetMinSize(frame.get(), TSize{50, 12}, least);
  // The width is text 50 + line height 16 + gap 4 + margin 2, and the height is the line height
  // rather than the 12-high text.
  EXPECT_EQ(least.cx, 50 + 16 + 4 + 2);
  EXPECT_EQ(least.cy, 16);
  TRect text{};
  theme->GetTextRect(frame.get(), TSize{100, 30}, text, 50, false);
  // The text starts after the 16-wide mark and the 4 gap, and ends 50 + 2 further on, at 72.
  EXPECT_EQ(text.left, 20);
  EXPECT_EQ(text.right, 72);
  theme->GetTextRect(frame.get(), TSize{60, 30}, text, 50, false);
  // In a control 60 wide, the right edge is held to 60 - 2.
  EXPECT_EQ(text.right, 58);
  theme->GetTextRect(frame.get(), TSize{100, 30}, text, 50, true);
  // With the mark at the right, the text ends 20 before the edge (100 - 20 = 80) and starts 52
  // earlier, at 28.
  EXPECT_EQ(text.right, 80);
  EXPECT_EQ(text.left, 28);
  theme->GetTextRect(frame.get(), TSize{40, 30}, text, 50, true);
  // In a control 40 wide, the computed left of 20 - 52 is held at the margin of 2.
  EXPECT_EQ(text.left, 2);
}

// At 13 and 26 pixels: a pixel wholly inside the last path covering it has that path's
// colour; outside every path is the background.
TEST(MarkThemes, GlyphPixelsAtOneAndTwoTimes) {
  InitBitmapUnits();
  InitSysImage();
  auto styles = MakeStyles();
  for (int32_t k : {1, 2}) {
    const TSize size{13 * k, 13 * k};
    // For enabled kinds, the left column is kShadow and the right column kHigh. Inside, kind 0
    // leaves kWindow, kind 2 draws a kText mark and kind 1 a kDark fill; disabled kinds swap these
    // for kFace or kShadow.
    const struct {
      uint8_t kind;
      bool enabled;
      int32_t x, y;  // the pixel's top-left on the 13-grid
      uint32_t color;
    } checks[] = {{0, true, 0, 5, kShadow},       {0, true, 12, 5, kHigh},      {0, true, 1, 5, kFace},
                  {0, true, 6, 6, kWindow},       {0, false, 6, 6, kFace},      {2, true, 5, 8, kText | 0xFF000000u},
                  {2, false, 5, 8, kShadow},      {1, true, 6, 6, kDark},       {1, false, 6, 6, kShadow},
                  {2, true, 2, 10, kWindow}};
    for (const auto& c : checks) {
      TRef<TImage> image = DrawCheckBoxGlyph(styles.get(), size, c.kind, c.enabled);
      for (int32_t dy = 0; dy < k; ++dy)
        for (int32_t dx = 0; dx < k; ++dx)
          EXPECT_EQ(PixelAt(image.get(), c.x * k + dx, c.y * k + dy), c.color)
              << "check " << int(c.kind) << " at " << c.x << "," << c.y << " x" << k;
    }
    TRef<TImage> radio = DrawRadioGlyph(styles.get(), size, true, true);
    // A radio's corner is fully transparent, and its centre dot is opaque kText when checked.
    EXPECT_EQ(PixelAt(radio.get(), 0, 0) >> 24, 0u);
    EXPECT_EQ(PixelAt(radio.get(), 6 * k, 6 * k), kText | 0xFF000000u);
    TRef<TImage> empty = DrawRadioGlyph(styles.get(), size, false, true);
    EXPECT_EQ(PixelAt(empty.get(), 6 * k, 6 * k), kWindow);
    TRef<TImage> disabled = DrawRadioGlyph(styles.get(), size, false, false);
    EXPECT_EQ(PixelAt(disabled.get(), 6 * k, 6 * k), kFace);
  }
  // A zero width gives no image, and kind 3 is outside the three kinds, so it throws.
  EXPECT_EQ(DrawCheckBoxGlyph(styles.get(), TSize{0, 13}, 0, true), nullptr);
  EXPECT_ANY_THROW(DrawCheckBoxGlyph(styles.get(), TSize{13, 13}, 3, true));
  DoneCtrlVectorDraw();
}

// Sets up the classic mark themes and controls on a root sized 300 x 200, and adds helpers that
// create controls and read the animation state.
class MarkControls : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    InitControlThemes();
    InitThemedCheckBoxTheme();
    InitRadioButtonTheme();
    InitThemedCheckBox();
    InitThemedRadioButton();
    InitFrameCaption();
    // A root whose frames measure fonts 16 high.
    root->Free();
    auto* frame = new MeasuringFrame();
    frame->height = 16;
    frame->AfterConstruction();
    root = new TTestRoot(frame);
    root->AfterConstruction();
    root->AdjustSize(300, 200);
  }
  void TearDown() override {
    ControlFixture::TearDown();
    DoneThemedCheckBoxTheme();
    // After the shared teardown, both theme allocator variables are set to null.
    AllocCheckBoxTheme = nullptr;
    AllocRadioButtonTheme = nullptr;
  }
  TThemedFrameRadioButton* NewRadio(int32_t y) {
    // The controls get no style set of their own. The cast checks that the allocator produced the
    // themed class, and EXPECT_NE only records a failure, so a null is still returned.
    auto* radio = dynamic_cast<TThemedFrameRadioButton*>(_AllocFrameRadioButton(root, nullptr));
    EXPECT_NE(radio, nullptr);
    radio->SetPosition(0, y);
    radio->AdjustSize(60, 20);
    return radio;
  }
  TThemedFrameCheckBox* NewCheckBox() {
    auto* box = dynamic_cast<TThemedFrameCheckBox*>(_AllocFrameCheckBox(root, nullptr));
    EXPECT_NE(box, nullptr);
    box->AdjustSize(80, 20);
    return box;
  }
  // True while the root's refresh notifier finds entry 2; the tests read this as a fade still
  // running.
  bool Ticking() { return root->RefreshNotifier()->Find(2); }
};

TEST_F(MarkControls, ThreeNewRadioButtonsMakeAGroup) {
  TThemedFrameRadioButton* radios[3] = {NewRadio(0), NewRadio(20), NewRadio(40)};
  // The first radio in the group starts checked and is the group's only tab stop.
  EXPECT_TRUE(radios[0]->Checked());
  EXPECT_TRUE(radios[0]->GetTabStop());
  for (int i : {1, 2}) {
    EXPECT_FALSE(radios[i]->Checked()) << i;
    EXPECT_FALSE(radios[i]->GetTabStop()) << i;
  }
  // Down on the last one wraps to the first; Up from the first goes to the last.
  radios[2]->Focus();
  // Focus moves the check and the tab stop together, so the group keeps exactly one of each.
  EXPECT_TRUE(radios[2]->Checked());  // gaining the focus checks it
  EXPECT_FALSE(radios[0]->Checked());
  EXPECT_TRUE(radios[2]->GetTabStop());
  EXPECT_FALSE(radios[0]->GetTabStop());
  Key(radios[2], TKeyboardData::kKeyDown, 40);
  EXPECT_TRUE(radios[0]->Focused());
  Key(radios[0], TKeyboardData::kKeyDown, 38);
  EXPECT_TRUE(radios[2]->Focused());
  // A disabled sibling is passed over.
  radios[0]->SetEnabled(false);
  // Key 39 also moves forward, wrapping past the disabled radios[0] to radios[1].
  Key(radios[2], TKeyboardData::kKeyDown, 39);
  EXPECT_TRUE(radios[1]->Focused());

  // A click on the caption band checks it.
  Mouse(radios[2], TFrameMouseData::kMove, 5, 10);
  Mouse(radios[2], TFrameMouseData::kDown, 5, 10);
  Mouse(radios[2], TFrameMouseData::kUp, 5, 10);
  EXPECT_TRUE(radios[2]->Checked());
  EXPECT_FALSE(radios[1]->Checked());
}

TEST_F(MarkControls, CheckBoxMouseHitCodesAndClassicStillness) {
  TThemedFrameCheckBox* box = NewCheckBox();
  ASSERT_NE(box->GetCaption(), nullptr);
  box->AutoSize = false;
  box->AdjustSize(80, 30);
  // AutoSize is off, yet the height stays at the line height 16 rather than the requested 30.
  EXPECT_EQ(box->GetHeight(), 16);  // the height follows the line height b = 16
  // The mark 14 x 14 (h - 2) at (0, 1); the caption (without text) from 20 to 22; the band
  // between them over the height of both.
  const struct {
    int32_t x, y, code;
  } hits[] = {{5, 10, 2}, {13, 14, 2}, {20, 5, 3}, {21, 15, 3}, {15, 0, 1}, {14, 10, 1}, {30, 5, 0}, {5, 0, 0}};
  for (const auto& h : hits) EXPECT_EQ(box->PointInside(h.x, h.y), h.code) << h.x << "," << h.y;
  box->SetMarkAtRight(true);
  // With the mark at the right of the 80-wide box, the mark covers 66..80, the caption 58..60 and
  // the band 60..66.
  EXPECT_EQ(box->PointInside(70, 10), 2);
  EXPECT_EQ(box->PointInside(62, 10), 1);  // caption (58, 60), mark from 66
  EXPECT_EQ(box->PointInside(59, 10), 3);
  box->SetMarkAtRight(false);

  // Focused, with cues shown: the pattern round the caption widened by one to each side.
  box->Focus();
  DrawLog log;
  box->Paint(&log);
  // The focus pattern comes as four tiles, the edges of a rectangle running from 19 to 23 across
  // and down to row 16.
  ASSERT_EQ(log.tiles.size(), 4u);
  EXPECT_EQ(log.tiles[0].left, 19);
  EXPECT_EQ(log.tiles[0].right, 23);
  EXPECT_EQ(log.tiles[3].bottom, 16);
  box->GetParentControl()->Focus();
  box->SetFocused(false);
  DrawLog none;
  box->Paint(&none);
  // Once the focus has gone, painting draws no tiles.
  EXPECT_TRUE(none.tiles.empty());

  Mouse(box, TFrameMouseData::kMove, 3, 10);
  // The flags follow the mouse: 2 while hovering, 6 while pressed, 0 after leaving and 1 once
  // disabled.
  EXPECT_EQ(box->LastFlags(), 2);
  Mouse(box, TFrameMouseData::kDown, 3, 10);
  EXPECT_EQ(box->LastFlags(), 6);
  Mouse(box, TFrameMouseData::kUp, 3, 10);
  EXPECT_EQ(box->State(), TFrameCheckBox::kChecked);
  EXPECT_FALSE(Ticking());  // the classic look never fades
  box->MouseLeave();
  EXPECT_EQ(box->LastFlags(), 0);
  box->SetEnabled(false);
  EXPECT_EQ(box->LastFlags(), 1);
  Mouse(box, TFrameMouseData::kDown, 3, 10);
  Mouse(box, TFrameMouseData::kUp, 3, 10);
  // A disabled box ignores the click and stays checked.
  EXPECT_EQ(box->State(), TFrameCheckBox::kChecked);
}

TEST_F(MarkControls, ControlsKeepTheStyleSetTheyWereMadeWith) {
  {
    SCOPED_TRACE("check box");
    // Each allocator receives the style set it is given, once for each control kind.
    ExpectControlKeepsItsStyleSet([&](TControlStyles* set) { return _AllocFrameCheckBox(root, set); });
  }
  {
    SCOPED_TRACE("radio button");
    ExpectControlKeepsItsStyleSet([&](TControlStyles* set) { return _AllocFrameRadioButton(root, set); });
  }
}

// The label measures itself again when its parent's font changes; the control then lays out
// the caption area, hit band and focus rectangle for the new width.
TEST_F(MarkControls, LabelFollowsTheParentsFont) {
  // At size 6 the measuring frame makes "Label" 30 wide; at size 12 it becomes 60 wide.
  styles->DefaultFont.Size = 6;
  TThemedFrameCheckBox* box = NewCheckBox();
  TThemedFrameRadioButton* radio = NewRadio(30);
  for (TFrameControl* control : std::initializer_list<TFrameControl*>{box, radio}) {
    auto* caption = box == control ? box->GetCaption() : radio->GetCaption();
    caption->SetText(u"Label");
    control->AdjustSize(60, 20);
  }
  ASSERT_EQ(box->GetCaption()->GetWidth(), 30);
  ASSERT_EQ(box->GetWidth(), 30 + 16 + 4 + 2);  // the caption, the mark b = 16, gap and margin

  styles->DefaultFont.Size = 12;
  // The notice goes out from the root, so both captions measure themselves again.
  TFrameControl::NotifyFontChangedChildren(root);
  for (TFrameControl* control : std::initializer_list<TFrameControl*>{box, radio}) {
    SCOPED_TRACE(control == box ? "check box" : "radio button");
    TFrameCaption* caption = box == control ? box->GetCaption() : radio->GetCaption();
    EXPECT_EQ(caption->GetWidth(), 60);
    EXPECT_EQ(control->GetWidth(), 60 + 16 + 4 + 2);
    EXPECT_EQ(caption->DrawMode(), TFrameCaption::kDrawFull);  // not cut to "..."
    EXPECT_EQ(control->PointInside(75, 8), 3);                 // the caption spans 20 .. 80
  }
  box->Focus();
  DrawLog log;
  box->Paint(&log);
  ASSERT_EQ(log.tiles.size(), 4u);
  EXPECT_EQ(log.tiles[0].left, 19);
  // The focus tiles grow with the caption: 20 - 1 to 80 + 1.
  EXPECT_EQ(log.tiles[0].right, 81);
}

// ---- the visual-styles look --------------------------------------------------------------------

class XPMarkControls : public MarkControls {
 protected:
  // The application is started before the provider is installed, and teardown stops them in the
  // reverse order before running the base teardown last.
  void SetUp() override {
    MarkControls::SetUp();
    application.Start();
    VisualStylesProvider::Install();
    InitWinCheckBoxTheme();
    InitWinRadioButtonTheme();
  }
  void TearDown() override {
    VisualStylesProvider::Remove();
    application.Stop();
    DoneWinXPButtonTheme();
    MarkControls::TearDown();
  }
  VisualStylesApplication application;
};

TEST_F(XPMarkControls, HoverFadesOver500AndAClickWithin50) {
  TThemedFrameCheckBox* box = NewCheckBox();
  ASSERT_NE(dynamic_cast<TWinCheckBoxTheme*>(box->GetTheme()), nullptr);
  Mouse(box, TFrameMouseData::kMove, 3, 10);
  // A hover fade of 500 ms is still running at 480 ms and has ended by 520 ms, and the same holds
  // after the mouse leaves.
  Advance(480);
  EXPECT_TRUE(Ticking());
  Advance(40);
  EXPECT_FALSE(Ticking());
  box->MouseLeave();
  Advance(480);
  EXPECT_TRUE(Ticking());
  Advance(40);
  EXPECT_FALSE(Ticking());
  box->Toggle();  // the check changes: 50 ms
  // A check change takes 50 ms, so the fade is still running at 40 ms and has ended by 60 ms.
  Advance(40);
  EXPECT_TRUE(Ticking());
  Advance(20);
  EXPECT_FALSE(Ticking());
}

TEST_F(XPMarkControls, PartsRequestedAndSwitchedOffEqualsClassic) {
  auto* check = new TWinCheckBoxTheme(styles.get());
  check->AfterConstruction();
  auto* radio = new TWinRadioButtonTheme(styles.get());
  radio->AfterConstruction();
  TPoint offset{};
  VisualStylesProvider::Log.clear();
  TRef<TImage> image = check->DrawImage(u"cbNeutral|Hot", TSize{13, 13}, offset);
  ASSERT_FALSE(VisualStylesProvider::Log.empty());
  // Part 3 with state 10 matches the numbering above: Neutral starts at 9, plus 1 for Hot.
  EXPECT_EQ(VisualStylesProvider::Log.front(), "draw button 3 10 0,0,13,13");
  // The pixel is the provider's pattern with its alpha forced to opaque.
  EXPECT_EQ(PixelAt(image.get(), 4, 4), 0xFF000000u | VisualStylesProvider::PatternAt(tcButton, 3, 10, 4, 4));
  VisualStylesProvider::Log.clear();
  radio->DrawImage(u"rbCheckedPressed", TSize{13, 13}, offset);
  // Radios ask for part 2, and Checked Pressed is 5 + 2 = 7.
  EXPECT_EQ(VisualStylesProvider::Log.front(), "draw button 2 7 0,0,13,13");

  VisualStylesProvider::Active = false;
  // The provider is switched off and the theme change is broadcast, so the styled themes fall back
  // to classic behaviour.
  ThemeServices().DoThemeChange();
  int32_t ms = 0;
  EXPECT_FALSE(check->GetAnimation(0, 2, ms, 0, 0));
  EXPECT_FALSE(radio->GetAnimation(false, true, ms, 0, 0));
  auto* plainCheck = new TCheckBoxTheme(styles.get());
  plainCheck->AfterConstruction();
  auto* plainRadio = new TRadioButtonTheme(styles.get());
  plainRadio->AfterConstruction();
  int32_t w = 0, h = 0;
  Reference expected(13, 13, 0);
  expected.pixels = Pixels(plainCheck->DrawImage(u"cbChecked|Normal", TSize{13, 13}, offset).get(), w, h);
  // Pixel by pixel, the styled theme's image must equal the one drawn by a fresh classic theme.
  ExpectPicture(check->DrawImage(u"cbChecked|Normal", TSize{13, 13}, offset).get(), expected, "check off");
  expected.pixels = Pixels(plainRadio->DrawImage(u"rbCheckedNormal", TSize{13, 13}, offset).get(), w, h);
  ExpectPicture(radio->DrawImage(u"rbCheckedNormal", TSize{13, 13}, offset).get(), expected, "radio off");
}

}  // namespace
