/*
 * Tests layout helpers of text elements: fitting a run of characters into a width through a break
 * callback, the ink and advance rectangles each font style produces, cleaning font family lists
 * and sharing them through the font thread, and the empty vectorizer default. FixedWidthElement
 * gives every character 10 pixels and counts its MeasureRange calls, so a test can tell which
 * answers came from cached prefix widths and which were measured again. The numbered expectations
 * are traced from that fixed width and the metrics {16, 4, 20}.
 */
#include "RoViz/Text/oxTextElement.h"

#include <gtest/gtest.h>

#include "RoViz/oxStrings.h"

namespace {

// Every character is 10 pixels wide; counts the range measurements it is asked for.
class FixedWidthElement : public TTextElementEx {
 public:
  // A default extent (Advance 0) becomes ink and advance starting at 0 and both count * 10 wide,
  // e.g. 10 characters give {0, 100, 0, 100}; a caller's non-zero extent is kept as given.
  FixedWidthElement(int32_t count, const TFontParams& params, TTextExtent extent = {})
      : TTextElementEx(kDirectionNone, count, params), extent_(extent) {
    if (extent_.Advance == 0) extent_ = {0, count * 10, 0, count * 10};
  }

  // Baseline at 16, descent 4, line height 20: the bounds test expects a bottom of 200 + 20 = 220
  // from this.
  void GetFontMetrics(TTextFontMetrics& metrics) override { metrics = {16, 4, 20}; }
  // Character indexes are 1-based here: index 1 spans pixels 0 to 10, index 4 spans 30 to 40.
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    left = (index - 1) * 10;
    right = index * 10;
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 2; }
  int32_t GetUnderlinePosition() override { return -7; }  // below the descent
  // Counts every range measurement so the caching checks below can compare call totals.
  int32_t MeasureRange(int32_t, int32_t count) override {
    ++measured;
    return count * 10;
  }
  void GetExtent(TTextExtent& extent) override { extent = extent_; }
  // A sub-element keeps the font parameters but gets the default extent of its own count.
  TRef<TTextElement> CreateSubElement(int32_t, int32_t count) override {
    return TRef<TTextElement>(MakeRef<FixedWidthElement>(count, Params()).detach());
  }
  int32_t GetGlyphCount() override { return CharCount(); }
  void GetGlyphInfo(int32_t, TGlyphInfo&) override {}

  int32_t measured = 0;

 private:
  TTextExtent extent_;
};

TFontParams Params(uint8_t style, bool transparent) {
  return MakeFontParams(u"Sans", 12, style, {}, {}, transparent);
}

// Breaks anywhere: one character back.
int32_t StepBack(TTextElement*, int32_t count) { return count - 1; }

}  // namespace

// With 10 characters of 10 pixels: start 4 and width 35 fit characters 4 to 6 (30 pixels); start 6
// and width 50 fit all five remaining characters exactly; a start past 10 or a width under one
// character gives 0.
TEST(TextElement, FitRange) {
  struct Case {
    const char* name;
    int32_t start, maxWidth, fits;
  } cases[] = {
      {"whole text", 1, 100, 10},        {"start 0 is start 1", 0, 45, 4}, {"from the middle", 4, 35, 3},
      {"start past the text", 11, 100, 0}, {"nothing fits", 3, 5, 0},      {"suffix fits whole", 6, 50, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto element = MakeRef<FixedWidthElement>(10, Params(0, true));
    EXPECT_EQ(element->FitRange(c.start, c.maxWidth, StepBack), c.fits);
  }

  // A fresh element, so the measurement counter starts at zero for the caching checks.
  auto element = MakeRef<FixedWidthElement>(10, Params(0, true));
  EXPECT_EQ(element->FitRange(1, 1000, StepBack), 10);
  EXPECT_EQ(element->measured, 0);  // a text that fits whole is not measured in ranges
  element->FitRange(1, 45, StepBack);
  const int32_t first = element->measured;
  element->FitRange(1, 45, StepBack);
  EXPECT_EQ(element->measured, first);  // the prefix widths are cached

  // A break function that does not step back must not hang the search.
  EXPECT_EQ(element->FitRange(1, 45, [](TTextElement*, int32_t count) { return count; }), 0);
  EXPECT_EQ(element->FitRange(1, 45, [](TTextElement*, int32_t count) { return count + 3; }), 0);
}

TEST(TextElement, InkAndAdvanceBounds) {
  // The ink starts 3 left of the origin and is 40 wide, while the advance box is 50 wide; only an
  // opaque background, strike-out or underline makes the rectangle reach the advance box.
  const TTextExtent extent{-3, 40, 5, 50};  // ink from -3 to 37, advance 50
  struct Case {
    const char* name;
    uint8_t style;
    bool transparent;
    TRect rect;
  } cases[] = {
      {"ink only", 0, true, {97, 200, 138, 220}},
      {"opaque background joins the advance box", 0, false, {97, 200, 151, 220}},
      {"strike-out joins the advance box", kFontStyleStrikeOut, true, {97, 200, 151, 220}},
      // The underline lies 7 below the baseline (at 16) and is 2 thick: 16 + 7 + 2.
      {"underline reaches below the descent", kFontStyleUnderline, true, {97, 200, 151, 225}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto element = MakeRef<FixedWidthElement>(5, Params(c.style, c.transparent), extent);
    TRect rect{};
    element->GetInkBounds({100, 200}, rect);
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.right, c.rect.right);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
  }
  auto element = MakeRef<FixedWidthElement>(5, Params(0, true), extent);
  TRect bounds{};
  // GetBounds uses the advance and the line height: 100 + 50 = 150 on the right, 200 + 20 = 220 at
  // the bottom, whatever the ink.
  element->GetBounds({100, 200}, bounds);
  EXPECT_EQ(bounds.right, 150);
  EXPECT_EQ(bounds.bottom, 220);
}

// CleanFontFamilyList drops empty names, strips a leading '@', removes duplicates and sorts, so
// six inputs become three.
TEST(FontList, CleanedAndSharedThroughTheFontThread) {
  EXPECT_EQ(CleanFontFamilyList({u"Serif", u"@Gothic", u"", u"Mono", u"Serif", u"Gothic"}),
            (std::vector<std::u16string>{u"Gothic", u"Mono", u"Serif"}));

  auto source = MakeRef<TStringList>();
  auto info = MakeRef<TFontInfo>(u"Mono", true, true);
  source->AddObject(u"Mono", info.get());
  auto thread = MakeRef<TFontThread>();
  EXPECT_EQ(thread->FontList(), nullptr);
  thread->SetFontList(source.get());
  thread->SetFontList(source.get());  // replaces, releasing the first copy's references
  thread->Lock();
  ASSERT_EQ(thread->FontList()->GetCount(), 1);
  EXPECT_EQ(thread->FontList()->GetObject(0), info.get());
  thread->Unlock();
  // The count falls by exactly one when the thread goes, so after two replacements the thread's
  // list holds one reference to the font info.
  EXPECT_EQ(info->RefCount(), 2);
  thread.reset();
  EXPECT_EQ(info->RefCount(), 1);
}

// DirectionControlChar maps a known direction to its Unicode control character and an unknown
// value such as 9 to 0.
TEST(Vectorizer, NoneUntilTheBackEndInstallsOne) {
  EXPECT_FALSE(CreateVectorizer());
  EXPECT_EQ(DirectionControlChar(kDirectionRtlOverride), u'\u202E');
  EXPECT_EQ(DirectionControlChar(9), 0);
}
