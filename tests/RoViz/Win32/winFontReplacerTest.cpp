#include "RoViz/Win32/winFontReplacer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/winTextElement.h"
#include "RoViz/support/FontBackEnd.h"

namespace {

// Fonts made of coverage tables: per family its pitch, which code units its plain and bold
// sets hold, which units only shaping finds, and its ascent per pixel of height.
class FakeProvider : public TFontProvider {
 public:
  struct Font {
    bool fixed = false;
    std::u16string plain, bold, shaped;
    bool exists = true;
    bool rangesService = true;
  };
  std::map<std::u16string, Font> fonts;
  std::u16string best;  // what BestFamilyFor answers
  int shapedCalls = 0;

  bool GetMetrics(const TFontParams& p, int32_t& ascent, bool& fixed) override {
    auto it = fonts.find(p.Name);
    if (it == fonts.end()) return false;
    ascent = int32_t(p.Size);
    fixed = it->second.fixed;
    return true;
  }
  bool FamilyExists(const std::u16string& name) override { return fonts.count(name) && fonts[name].exists; }
  void GetCoverage(const TFontParams& p, TBitSet& set) override {
    const Font& f = fonts[p.Name];
    if (!f.rangesService) return;
    for (char16_t c : (p.Style & kFontStyleBold) ? f.bold : f.plain) set.SetBit(c, true);
  }
  std::vector<bool> ShapedCoverage(const TFontParams& p, const std::u16string& text, int32_t pos,
                                   int32_t count) override {
    ++shapedCalls;
    const Font& f = fonts[p.Name];
    const std::u16string& set = f.rangesService ? f.shaped : ((p.Style & kFontStyleBold) ? f.bold : f.plain);
    std::vector<bool> out;
    for (int32_t i = pos; i < pos + count; ++i) out.push_back(set.find(text[size_t(i)]) != std::u16string::npos);
    return out;
  }
  // Ascent grows with the height: 3/4 of it.
  // "Tall" never fits: 100 at every height.
  int32_t AscentAtHeight(const TFontParams& p, int32_t height) override {
    return p.Name == u"Tall" ? 100 : -height * 3 / 4;
  }
  std::u16string BestFamilyFor(const std::u16string&, int32_t, int32_t, bool) override { return best; }
  std::vector<int32_t> VisualOrder(const TFontParams&, const std::u16string& text) override {
    // Units from U+05D0 on run right to left.
    std::vector<int32_t> order(text.size());
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      const bool rtl = text[i] >= 0x05D0 && text[i] < 0x0600;
      while (j < text.size() && (text[j] >= 0x05D0 && text[j] < 0x0600) == rtl) ++j;
      for (size_t k = i; k < j; ++k) order[k] = int32_t(rtl ? i + (j - 1 - k) : k);
      i = j;
    }
    return order;
  }
  int32_t PixelsPerInch() override { return 96; }
};

using SplitRun = std::tuple<int32_t, int32_t, std::u16string>;  // first, count, font ("" for none)

class FontReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = MakeRef<FakeProvider>();
    auto& f = provider->fonts;
    f[u"Req"] = {false, u"abe \u05D0\u05D1", u"abBe ", u""};
    f[u"Tall"] = {false, u"", u"", u""};
    f[u"Mono"] = {true, u"abm", u"", u""};
    f[u"Arial"] = {false, u"xy", u"xyz", u""};
    f[u"Mangal"] = {true, u"xm", u"", u""};
    f[u"Latha"] = {false, u"yq\u0301e", u"", u"\xD83D\xDE00"};
    f[u"Kartika"] = {false, u"", u"", u"", false};  // known to the fake, but not found itself
    replacer = MakeRef<TFontReplacer>(provider);
    replacer->AddStandardSubstitutes();
  }
  std::vector<SplitRun> Split(const std::u16string& text, const std::u16string& font, uint8_t style = 0) {
    std::vector<SplitRun> runs;
    replacer->SplitRuns(text, 1, int32_t(text.size()),
                        MakeFontParams(font, 12, style, RGBTriple(), RGBTriple(), false),
                        [&](int32_t first, int32_t count, TFontItem* item) {
                          runs.emplace_back(first, count, item ? item->Params().Name : u"");
                        });
    return runs;
  }
  TRef<FakeProvider> provider;
  TRef<TFontReplacer> replacer;
};

TEST_F(FontReplacerTest, TheListHoldsOnlyFamiliesFoundInOrder) {
  EXPECT_EQ(replacer->SubstituteNames(), (std::vector<std::u16string>{u"Arial", u"Latha", u"Mangal"}));
  Split(u"abc", u"Req");
  Split(u"abc", u"Mono");
  EXPECT_EQ(replacer->SubstituteNames().size(), 3u);  // requested fonts never join it
}

TEST_F(FontReplacerTest, StretchesGoToTheListInOrderWithinTheirPitchClass) {
  struct Case {
    std::u16string text, font;
    uint8_t style;
    std::vector<SplitRun> runs;
  } cases[] = {
      {u"abba", u"Req", 0, {{0, 4, u"Req"}}},
      {u"axa", u"Req", 0, {{0, 1, u"Req"}, {1, 1, u"Arial"}, {2, 1, u"Req"}}},
      {u"ay", u"Req", 0, {{0, 1, u"Req"}, {1, 1, u"Arial"}}},
      {u"aq", u"Req", 0, {{0, 1, u"Req"}, {1, 1, u"Latha"}}},  // past Arial to the next proportional
      {u"mx", u"Mono", 0, {{0, 1, u"Mono"}, {1, 1, u"Mangal"}}},  // fixed pitch first, though later
      // A same-class entry exists (Mangal), so the other class is not tried after it.
      {u"my", u"Mono", 0, {{0, 1, u"Mono"}, {1, 1, u""}}},
      {u"ym", u"Req", 0, {{0, 1, u"Arial"}, {1, 1, u"Mangal"}}},  // no proportional one: the other class
      {u"a\u4E00\u4E01b", u"Req", 0, {{0, 1, u"Req"}, {1, 2, u""}, {3, 1, u"Req"}}},  // none: once per stretch
      {u"B", u"Req", kFontStyleBold, {{0, 1, u"Req"}}},    // the bold set
      {u"B", u"Req", 0, {{0, 1, u""}}},
      {u"z", u"Req", kFontStyleBold, {{0, 1, u"Arial"}}},  // and the substitute's bold set
  };
  for (const Case& c : cases)
    EXPECT_EQ(Split(c.text, c.font, c.style), c.runs) << std::string(c.text.begin(), c.text.end());
}

TEST_F(FontReplacerTest, WholeCharactersAreNeverSplit) {
  // "e" + U+0301: Req has "e" but not the mark, so the pair goes to Latha, which has both.
  EXPECT_EQ(Split(u"ae\u0301a", u"Req"), (std::vector<SplitRun>{{0, 1, u"Req"}, {1, 2, u"Latha"}, {3, 1, u"Req"}}));
  // A surrogate pair only shaping finds.
  EXPECT_EQ(Split(u"a\xD83D\xDE00", u"Req"), (std::vector<SplitRun>{{0, 1, u"Req"}, {1, 2, u"Latha"}}));
  // Direction pieces are split separately.
  EXPECT_EQ(Split(u"ab\u05D0\u05D1", u"Req"), (std::vector<SplitRun>{{0, 2, u"Req"}, {2, 2, u"Req"}}));
}

TEST_F(FontReplacerTest, WithoutTheRangesServiceShapingDecides) {
  provider->fonts[u"Req"].rangesService = false;
  auto fresh = MakeRef<TFontReplacer>(provider);
  std::vector<SplitRun> runs;
  fresh->SplitRuns(u"abx", 1, 3, MakeFontParams(u"Req", 12, 0, RGBTriple(), RGBTriple(), false),
                   [&](int32_t first, int32_t count, TFontItem* item) {
                     runs.emplace_back(first, count, item ? item->Params().Name : u"");
                   });
  EXPECT_EQ(runs, (std::vector<SplitRun>{{0, 2, u"Req"}, {2, 1, u""}}));
  EXPECT_GT(provider->shapedCalls, 0);
}

TEST_F(FontReplacerTest, PastTheListTheBestInstalledFamilyServes) {
  provider->fonts[u"Other"] = {false, u"\u4E00", u"", u""};
  provider->best = u"Other";
  EXPECT_EQ(Split(u"a\u4E00", u"Req"), (std::vector<SplitRun>{{0, 1, u"Req"}, {1, 1, u"Other"}}));
  EXPECT_EQ(replacer->SubstituteNames().size(), 3u);
  provider->best = u"Req";  // a best family that does not show it either
  EXPECT_EQ(Split(u"\u4E01", u"Req"), (std::vector<SplitRun>{{0, 1, u""}}));
}

TEST_F(FontReplacerTest, SizeMatchingStopsAtOnePixel) {
  TFontItem* arial = replacer->GetFontItem(MakeFontParams(u"Arial", 10, 0, RGBTriple(), RGBTriple(), false), false);
  ASSERT_NE(arial, nullptr);
  // The reference's ascent at 12 points (16 pixels) is 12: the largest height whose ascent
  // still fits is 17 (ascent 12.75, truncated), 12.75 points.
  EXPECT_DOUBLE_EQ(arial->MatchSize(MakeFontParams(u"Req", 12, 0, RGBTriple(), RGBTriple(), false)), 12.75);
  // A font that never fits: the search ends at one pixel instead of running past zero.
  TFontItem* tall = replacer->GetFontItem(MakeFontParams(u"Tall", 10, 0, RGBTriple(), RGBTriple(), false), false);
  EXPECT_DOUBLE_EQ(tall->MatchSize(MakeFontParams(u"Req", 12, 0, RGBTriple(), RGBTriple(), false)), 0.75);
  EXPECT_ANY_THROW(arial->CoveredCount(0, u"abc", 0, 1));
}

// With the platform's provider and the DejaVu fonts: the list is empty (none of its families is
// installed) and what DejaVu lacks has no font.
class PlatformReplacer : public FontBackEnd {};

TEST_F(PlatformReplacer, UncoveredScriptsHaveNoFontOnDejaVuAlone) {
  InitFontReplacer();
  ASSERT_NE(FontReplacer(), nullptr);
  EXPECT_TRUE(FontReplacer()->SubstituteNames().empty());
  auto e = MakeRef<TWinTextElement>(Font(u"DejaVu Sans Mono", 20), kDirectionNone);
  e->InsertText(1, u"ab\u05D0\u4E00c", 1, 5);
  std::vector<std::pair<std::u16string, bool>> runs;
  for (const auto& run : e->Runs()) runs.push_back({run.Params.Name, run.HasFont});
  // Mono lacks Hebrew: DejaVu Sans (ranked best) shows it; nothing shows U+4E00.
  EXPECT_GE(runs.size(), 3u);
  bool sawSans = false, sawNone = false;
  for (auto& [name, has] : runs) {
    sawSans |= name == u"DejaVu Sans" && has;
    sawNone |= !has;
  }
  EXPECT_TRUE(sawSans);
  EXPECT_TRUE(sawNone);
  int32_t sum = 0;
  for (int32_t i = 1; i <= e->CharCount(); ++i) sum += e->MeasureRange(i, 1);
  EXPECT_EQ(sum, e->GetWidth());
}

}  // namespace
