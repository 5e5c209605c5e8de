/*
 * Tests how TFrameCaption lays out, clips, aligns and hit-tests its text and child controls.
 * UnitElement makes every UTF-16 unit 10 pixels wide and 20 high with ascent 16, so each expected
 * position is plain arithmetic. TextFrame hands out UnitElements and records the last font it was
 * asked for. TextRecorder captures each drawn text with its origin. The fixture installs a global
 * default font named "Parent" before building a 300×100 root, so captions inherit it, and each
 * caption is sized 30 pixels high.
 */
#include "RoViz/Composite/oxFrameCaption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"

namespace {

// Every UTF-16 unit 10 pixels wide, 20 high (ascent 16); a low surrogate continues a cluster.
class UnitElement : public TTextElement {
 public:
  // The character count is the number of UTF-16 units, so a surrogate pair counts as 2.
  explicit UnitElement(std::u16string text)
      : TTextElement(kDirectionNone, static_cast<int32_t>(text.size()), TFontParams{}), text_(std::move(text)) {}
  void GetFontMetrics(TTextFontMetrics& metrics) override { metrics = {16, 4, 20}; }
  // Indexes are 1-based: unit n spans (n-1)*10 to n*10.
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    left = (index - 1) * 10;
    right = index * 10;
  }
  // A unit continues a cluster when it is a low surrogate (0xDC00–0xDFFF), so a pair is never
  // split.
  bool IsClusterContinuation(int32_t index) override {
    return index >= 1 && index <= CharCount() && text_[size_t(index - 1)] >= 0xDC00 && text_[size_t(index - 1)] < 0xE000;
  }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -2; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * 10; }
  void GetExtent(TTextExtent& extent) override { extent = {0, CharCount() * 10, 0, CharCount() * 10}; }
  // start is 1-based, hence start - 1 for substr.
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override {
    return TRef<TTextElement>(MakeRef<UnitElement>(text_.substr(size_t(start - 1), size_t(count))).detach());
  }
  const std::u16string& Text() const { return text_; }

 private:
  std::u16string text_;
};

class TextFrame : public TTestFrame {
 public:
  // Child frames are TextFrames too, so their text is also measured by UnitElement.
  TDrawFrame* CreateFrame() override {
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    return frame;
  }
  // Records the merged font each time the caption rebuilds its text, letting the font-mask test
  // read it back.
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) override {
    lastFont = font;
    return TRef<TTextElement>(MakeRef<UnitElement>(text).detach());
  }
  TFrameFontInfo lastFont;
};

// Records the texts drawn and where.
class TextRecorder : public TDrawSurface {
 public:
  void FillRect(const TRect&, TFrameColor) override {}
  // The downcast holds because TextFrame creates only UnitElements.
  void DrawText(TTextElement* element, const TRect&, int32_t x, int32_t y) override {
    drawn.push_back({static_cast<UnitElement*>(element)->Text(), {x, y}});
  }
  void DrawImage(TBitmap*, const TRect&, int32_t, int32_t) override {}
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  struct Draw {
    std::u16string text;
    TPoint at;
    bool operator==(const Draw&) const = default;
  };
  std::vector<Draw> drawn;
};

class ClickLog : public TFrameEventHandler {
 public:
  // Counts only events tagged 13, the tag the click tests subscribe to.
  void HandleEvent(TRefObject*, int32_t tag, intptr_t) override { clicks += tag == 13; }
  int clicks = 0;
};

class FrameCaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFrameControls();
    InitFrameCaption();
    styles = MakeRef<TControlStyles>();
    styles->DefaultFont = TFrameFontInfo{u"Parent", 10, 1, 0xFF000000u, 0};
    SetGlobalControlStyles(styles);
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    root = new TTestRoot(frame);
    root->AfterConstruction();
    root->AdjustSize(300, 100);
  }
  void TearDown() override {
    root->Free();
    FreeDeferredControls();
    SetGlobalControlStyles(nullptr);
    DoneFrameControls();
  }
  // Every caption is 30 high, so text 20 high sits at y = 5.
  TFrameCaption* Caption(const std::u16string& text, int32_t width) {
    TFrameCaption* caption = AllocFrameCaption(root);
    caption->AdjustSize(width, 30);
    caption->SetText(text);
    return caption;
  }
  std::vector<TextRecorder::Draw> Drawn(TFrameCaption* caption) {
    auto surface = MakeRef<TextRecorder>();
    caption->Paint(surface.get());
    return surface->drawn;
  }
  TRef<TControlStyles> styles;
  TTestRoot* root = nullptr;
};

using Draws = std::vector<TextRecorder::Draw>;

// Mode 0 draws nothing, 1 the whole text, and 2 a cut text plus "...", which is 30 pixels. For
// example, 75 − 30 leaves 45, room for 4 units, so the ellipsis starts at 40. Centring in 101
// gives (101−30)/2 = 35.5, drawn at 35. In the pair cases, 65 − 30 leaves 35, and the third unit
// would split the pair, so only "ab" is drawn.
TEST_F(FrameCaptionTest, LayoutOfTheText) {
  struct Case {
    const char* name;
    std::u16string text;
    int32_t width;
    uint8_t alignment;
    bool rightToLeft, ellipsis;
    uint8_t mode;
    Draws drawn;
  };
  const std::u16string smiley = u"ab\U0001F600cdef";  // 8 units, 80 pixels
  const Case cases[] = {
      {"fits", u"abc", 100, 0, false, true, 1, {{u"abc", {0, 5}}}},
      {"exactly fits", u"abc", 30, 0, false, true, 1, {{u"abc", {0, 5}}}},
      {"cut with ellipsis", u"abcdefghij", 75, 0, false, true, 2, {{u"abcd", {0, 5}}, {u"...", {40, 5}}}},
      {"nothing fits before the ellipsis", u"abcdefghij", 25, 0, false, true, 2, {{u"...", {0, 5}}}},
      {"ellipsis off draws it whole", u"abcdefghij", 75, 0, false, false, 1, {{u"abcdefghij", {0, 5}}}},
      {"no room", u"abc", 0, 0, false, true, 0, {}},
      {"no text", u"", 100, 0, false, true, 0, {}},
      {"right-to-left goes to the end", u"abc", 100, 0, true, true, 1, {{u"abc", {70, 5}}}},
      {"right-to-left ellipsis first", u"abcdefghij", 75, 0, true, true, 2,
       {{u"...", {5, 5}}, {u"abcd", {35, 5}}}},
      {"centred rounds towards the start", u"abc", 101, 1, false, true, 1, {{u"abc", {35, 5}}}},
      {"start", u"abc", 100, 2, true, true, 1, {{u"abc", {0, 5}}}},
      {"end", u"abc", 100, 3, false, true, 1, {{u"abc", {70, 5}}}},
      {"a surrogate pair is never split", smiley, 65, 0, false, true, 2, {{u"ab", {0, 5}}, {u"...", {20, 5}}}},
      {"a whole pair fits", smiley, 75, 0, false, true, 2, {{u"ab\U0001F600", {0, 5}}, {u"...", {40, 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameCaption* caption = Caption(c.text, c.width);
    caption->SetAlignment(c.alignment);
    caption->SetRightToLeft(c.rightToLeft);
    caption->SetEllipsisAllowed(c.ellipsis);
    EXPECT_EQ(caption->DrawMode(), c.mode);
    if (!c.text.empty()) {
      EXPECT_EQ(caption->Baseline, 21);  // (30 - 20) / 2 + 16
    }
    EXPECT_EQ(Drawn(caption), c.drawn);
    caption->Free();
  }
}

// With gap 4 and a 16-pixel icon, the text starts at 20 and the caption is 16+4+50 = 70 wide. The
// icon is centred at (30−16)/2 = 7. In arrangement 1 the icon moves after the text, to 50+4 = 54.
TEST_F(FrameCaptionTest, ChildrenBesideTheText) {
  TFrameCaption* caption = Caption(u"abcde", 100);
  caption->SetGap(4);
  TTestControl* icon = nullptr;
  {
    icon = new TTestControl(caption->CreateChildFrame(), "icon");
    icon->AfterConstruction();
    icon->AdjustSize(16, 16);
  }
  TPoint at;
  icon->GetPosition(at);
  EXPECT_EQ(at, (TPoint{0, 7}));  // centred vertically
  EXPECT_EQ(caption->TextPosition(), (TPoint{20, 5}));
  EXPECT_EQ(caption->GetWidth(), 70);
  EXPECT_EQ(caption->GetHeight(), 20);

  caption->SetArrangement(1);
  icon->GetPosition(at);
  EXPECT_EQ(at, (TPoint{54, 7}));
  EXPECT_EQ(caption->TextPosition(), (TPoint{0, 5}));

  // A child with a baseline sits on the caption's; a resized child moves the text.
  caption->SetArrangement(0);
  icon->Baseline = 12;
  icon->AdjustSize(26, 16);
  icon->GetPosition(at);
  // The icon's top is the caption baseline 21 minus its own baseline 12, giving 9.
  EXPECT_EQ(at, (TPoint{0, 9}));
  EXPECT_EQ(caption->TextPosition(), (TPoint{30, 5}));
  EXPECT_EQ(caption->GetHeight(), 20);

  // Children take room from the text: 60 - 26 - 4 leaves 30, only the ellipsis.
  caption->AdjustSize(60, 30);
  EXPECT_EQ(Drawn(caption), (Draws{{u"...", {30, 5}}}));
  caption->AdjustSize(71, 30);
  // 71 − 26 − 4 leaves 41, enough for "a" (10) plus the 30-pixel ellipsis.
  EXPECT_EQ(Drawn(caption), (Draws{{u"a", {30, 5}}, {u"...", {40, 5}}}));
  EXPECT_EQ(caption->GetFrame()->ClipRect(), (TRect{0, 0, 71, 30}));

  // A hidden child takes no part.
  icon->GetFrame()->SetVisible(false);
  caption->Relayout();
  EXPECT_EQ(caption->TextPosition(), (TPoint{0, 5}));
}

// Each mask bit takes part of the own font: 1 the name, 2 the size, 4 the third field, 8 both
// colours. Unset parts keep the parent's values, and mask 0 keeps the parent's font entirely.
TEST_F(FrameCaptionTest, FontPartsByMask) {
  struct Case {
    uint8_t mask;
    TFrameFontInfo expected;
  };
  const TFrameFontInfo own{u"Own", 20, 2, 0xFF00FF00u, 0xFF0000FFu};
  const Case cases[] = {
      {0, {u"Parent", 10, 1, 0xFF000000u, 0}},
      {1, {u"Own", 10, 1, 0xFF000000u, 0}},
      {2, {u"Parent", 20, 1, 0xFF000000u, 0}},
      {4, {u"Parent", 10, 2, 0xFF000000u, 0}},
      {8, {u"Parent", 10, 1, 0xFF00FF00u, 0xFF0000FFu}},
      {15, own},
  };
  TFrameCaption* caption = Caption(u"abc", 100);
  auto* frame = static_cast<TextFrame*>(caption->GetFrame());
  EXPECT_EQ(frame->lastFont, styles->DefaultFont);  // starts as the parent's font
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mask));
    caption->SetFont(own, c.mask);
    EXPECT_EQ(frame->lastFont, c.expected);
  }
}

// The centred "abc" spans x 35 to 65. WholeAreaHit 1 hits anywhere, while 0 hits only on the text.
// A right-button press or a captured press still hits but raises no click.
TEST_F(FrameCaptionTest, HitsAndClicks) {
  struct Case {
    const char* name;
    uint8_t whole;
    int32_t x, button;
    uint8_t captured;
    int32_t hit;
    int clicks;
  };
  // The text "abc" is drawn at (35, 5) .. (65, 25) of a 100 x 30 caption.
  const Case cases[] = {
      {"whole area", 1, 2, 1, 0, 1, 1},
      {"text only, beside the text", 0, 2, 1, 0, 0, 0},
      {"text only, on the text", 0, 40, 1, 0, 1, 1},
      {"right button", 1, 40, 4, 0, 1, 0},
      {"under capture", 1, 40, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameCaption* caption = Caption(u"abc", 100);
    caption->SetAlignment(TFrameCaption::kAlignCenter);
    caption->WholeAreaHit = c.whole;
    auto log = MakeRef<ClickLog>();
    caption->GetEvents()->Add(13, log.get());
    auto mouse = MakeRef<TFrameMouseData>();
    mouse->Action = TFrameMouseData::kDown;
    mouse->Button = c.button;
    mouse->Captured = c.captured;
    mouse->LocalX = c.x, mouse->LocalY = 10;
    EXPECT_EQ(caption->GetFrame()->DispatchMouse(mouse.get(), false), c.hit);
    EXPECT_EQ(log->clicks, c.clicks);
    caption->Free();
  }
}

}  // namespace
