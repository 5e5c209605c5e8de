#include "RoViz/oxCaseFolding.h"

#include <gtest/gtest.h>

#include "RoViz/oxUTF8.h"

TEST(CaseFolding, SimpleFoldingsOfUnicode61) {
  struct Case {
    int32_t from;
    int32_t to;
  };
  const Case cases[] = {
      {'A', 'a'},          {'a', 'a'},          {0x00DF, 0x00DF},  // sharp s has only a full folding
      {0x1E9E, 0x00DF},    {0xA78D, 0x0265},    {0x10400, 0x10428}, {0x10427, 0x1044F},
      {0x037F, 0x037F},    // encoded after 6.1
      {0x0130, 0x0130},    // only full and Turkic foldings
      {0x1F88, 0x1F80},    {0x0391, 0x03B1},    {0x10FFFF, 0x10FFFF},
      {-1, -1},            {0x7FFFFFFF, 0x7FFFFFFF},  // values of the lenient decoder pass through
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCodePoint(c.from), c.to) << std::hex << c.from;
}

TEST(CaseFolding, PagesHoldTheFullFoldings) {
  const TCharPage* page = CaseFoldingPage(0x01);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->FullFolding(0x0130), nullptr);
  EXPECT_EQ(*page->FullFolding(0x0130), u"i\u0307");
  EXPECT_EQ(page->FullFolding(0x0131), nullptr);
  EXPECT_EQ(CaseFoldingPage(0x104)->PlaneBase, 0x10000u);
  EXPECT_EQ(CaseFoldingPage(0x4E), nullptr);
  // The pages can be freed and built again.
  DoneCaseFolding();
  EXPECT_EQ(FoldCodePoint(0x1E9E), 0x00DF);
}

TEST(CaseFolding, CaseFoldRangeFoldsPairsWhole) {
  EXPECT_EQ(CaseFold(u"A\u00C9\U00010400z"), u"a\u00E9\U00010428z");
  EXPECT_EQ(CaseFoldRange(u"XABC", 2, 2), u"ab");
  // A pair cut by the range and lone surrogates fold to themselves.
  const std::u16string pair = u"\U00010400";
  EXPECT_EQ(CaseFoldRange(pair, 1, 1), pair.substr(0, 1));
  EXPECT_EQ(CaseFold(u"\xDC00\xD801"), u"\xDC00\xD801");
}

TEST(CaseFolding, Comparisons) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int sign;
  };
  const Case cases[] = {
      {u"HELLO", u"hello", 0},
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"Stra\u1E9Ee", u"stra\u00DFE", 0},
      // A supplementary character orders after every BMP character at its position.
      {u"a\U00010428", u"a\uFFFFz", 1},
      {u"a\U00010400", u"A\U00010428", 0},
      // Equal high surrogates, different low ones: the pairs are compared whole.
      {u"\U00010428", u"\U00010429", -1},
      {u"\U00010400x", u"\U00010428", 1},
  };
  auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(CompareTextRange(c.a, 1, static_cast<int32_t>(c.a.size()), c.b, 1, static_cast<int32_t>(c.b.size()))), c.sign)
        << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
    EXPECT_EQ(sign(CompareStr(c.a, c.b, true)), c.sign);
  }
  EXPECT_EQ(CompareTextRange(u"xxABCyy", 3, 3, u"abc", 1, 3), 0);
  EXPECT_EQ(CompareTextRange(u"ab", 1, 2, u"abcd", 1, 4), -2);
  EXPECT_EQ(CompareStr(u"abc", u"abC", false), 'c' - 'C');
  EXPECT_EQ(CompareStr(u"abc", u"ab", false), 1);
  EXPECT_TRUE(SameText(u"WORD", u"word"));
  EXPECT_FALSE(SameText(u"word", u"words"));
}
