#include "RoViz/Text/oxWideStringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(WideStringUtils, LowerCaseDecomposesAndMapsEachUnit) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"\u00C9", u"e\u0301"},              // É
      {u"ABC xyz", u"abc xyz"},
      {u"\u0414\u00C5", u"\u0434a\u030A"},  // Д, Å
      {u"\u1EA4", u"a\u0301\u0302"},        // Ấ: decomposed twice; marks of one class by code unit
      {u"\u00DF", u"\u00DF"},               // ß has no simple lower case
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeLowerCase(c.in), c.out);
  EXPECT_EQ(UnicodeLowerCase(u"ABCD", 2, 2), u"bc");
  EXPECT_EQ(UnicodeLowerCase(u"ABCD", 0, -1), u"abcd");
  EXPECT_EQ(BaseOf(0x1EA4), u'A');
  EXPECT_EQ(BaseOf(u'x'), u'x');
}

TEST(WideStringUtils, MarksAreOrderedByClassUnlessTheyKeepTheirPlace) {
  // U+0301 (above, 230) and U+0323 (below, 220): either order separates to below then above.
  EXPECT_EQ(SeparateMarks(u"a\u0301\u0323"), u"a\u0323\u0301");
  EXPECT_EQ(SeparateMarks(u"a\u0323\u0301"), u"a\u0323\u0301");
  EXPECT_TRUE(SameWideString(u"a\u0301\u0323", u"a\u0323\u0301"));
  EXPECT_TRUE(SameWideString(u"\u00C9", u"E\u0301"));  // precomposed and decomposed
  EXPECT_FALSE(SameWideString(u"\u00C9", u"E"));
  // A fixed mark (virama, class 9) stops a mark moving left past it.
  EXPECT_EQ(SeparateMarks(u"\u0915\u094D\u0951\u0323"), u"\u0915\u094D\u0323\u0951");
  EXPECT_EQ(SeparateMarks(u"\u0915\u0951\u094D"), u"\u0915\u0951\u094D");
  EXPECT_EQ(CompareSeparated(u"ab", 1, -1, u"bb", 1, -1), 0);
  EXPECT_EQ(CompareSeparated(u"bb", 1, -1, u"ab", 1, -1), 2);
  EXPECT_EQ(CompareSeparated(u"xab", 2, 2, u"ab", 1, 2), 1);
}

TEST(WideStringUtils, TablesAgreeWithTheCharacterDatabase) {
  InitUnicodeCharInfo();
  EXPECT_EQ(UnicodeCharInfo(u'A').Kind, kCharKindLetter);
  EXPECT_EQ(UnicodeCharInfo(u'A').MappingB, u'a');
  EXPECT_EQ(UnicodeCharInfo(u'a').MappingA, u'A');
  EXPECT_TRUE(UnicodeCharInfo(u'A').RoundTripLetter);
  EXPECT_EQ(UnicodeCharInfo(0x0301).Kind, kCharKindMark);
  EXPECT_EQ(UnicodeCharInfo(0x0301).CombiningClass, 230);
  EXPECT_EQ(UnicodeCharInfo(0x00C9).Decomposition, (std::vector<char16_t>{u'E', 0x0301}));
  const auto& composites = UnicodeCharInfo(u'E').Composites;
  EXPECT_NE(std::find(composites.begin(), composites.end(), std::make_pair(char16_t(0x0301), char16_t(0x00C9))),
            composites.end());
  EXPECT_NE(std::find(UnicodeCharInfo(u'a').MappedFrom.begin(), UnicodeCharInfo(u'a').MappedFrom.end(), u'A'),
            UnicodeCharInfo(u'a').MappedFrom.end());
  EXPECT_EQ(UnicodeCharInfo(0x0378).Kind, 0);  // unassigned
  EXPECT_EQ(UnicodeCharInfo(0x20B9).Kind, 6);  // a symbol of Unicode 6.0
  EXPECT_EQ(UnicodeCharInfo(0x20BA).Kind, 0);  // assigned in 6.2
  // Marks that keep their place.
  EXPECT_EQ(MarkClass(0x0301), 0);
  EXPECT_EQ(MarkClass(0x094D), 1);  // virama, class 9
  EXPECT_EQ(MarkClass(0x064B), 1);  // fathatan, class 27
  EXPECT_EQ(MarkClass(u'a'), 0);
  struct Class {
    char16_t c;
    uint8_t value;
  } classes[] = {{u'a', 1}, {0x0416, 1}, {0x05D0, 2}, {0x0661, 3}, {u'7', 4}, {0x0628, 5}, {0x0301, 6},
                 {u',', 7}, {0x202F, 7}, {u' ', 12}, {0x202E, 14}, {0x202B, 15}, {0x202D, 16}, {0x202A, 17},
                 {0x202C, 18}, {u'!', 0}, {0x00F7, 0}};
  for (const Class& c : classes) EXPECT_EQ(CharClass(c.c), c.value) << std::hex << int(c.c);
}

}  // namespace
