/*
 * Tests byte-string line splitting, `TCommaList` item access in its packed and array forms, typed
 * item parsing, and `TPListParser` matching names to value slots.
 */
#include "RoViz/oxByteStringLists.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

TEST(Lines, EveryBreakFormCountsOnce) {
  // The break forms "\r\n", "\n\r" and "\r" each count once; "\n\n" yields an empty line, and the
  // trailing "\n" adds no line.
  const TByteString text("one\r\ntwo\n\rthree\rfour\n\nsix\n");
  std::vector<std::string> lines;
  int32_t start = 0, length = 0;
  ASSERT_TRUE(FirstLine(text, start, length));
  do lines.push_back(text.Sub(start, length).Str());
  while (NextLine(text, start, length));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "", "six"}));
  // Starting at the very end finds no line.
  EXPECT_FALSE(FirstLine(text, text.Length(), length));
}

TEST(CommaList, PackedAndArrayFormsAnswerAlike) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // A 70-character item pushes later item positions past 62.
  const std::string far(70, 'x');
  const Case cases[] = {
      {"", {}},
      {"solo", {"solo"}},
      {"1,22,,4", {"1", "22", "", "4"}},
      {"a,b,c,d,e,f", {"a", "b", "c", "d", "e", "f"}},  // five delimiters: still packed
      {"a,b,c,d,e,f,g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"a," + far + ",b", {"a", far, "b"}},  // a position past 62
      {far + ",", {far, ""}},
  };
  for (const auto& c : cases) {
    TCommaList list;
    list.Init(TByteString(c.text), ',');
    ASSERT_EQ(list.Count(), static_cast<int32_t>(c.items.size())) << c.text;
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(list.GetByteString(static_cast<int32_t>(i)).Str(), c.items[i]);
    int32_t start, length;
    // Indexes equal to Count and below zero both return false.
    EXPECT_FALSE(list.GetRange(list.Count(), start, length));
    EXPECT_FALSE(list.GetRange(-1, start, length));
  }
}

TEST(CommaList, TypedItems) {
  TCommaList list;
  list.InitW(u"12; 2.5;\u00E9;x", ';');
  // Leading blanks in " 2.5" still parse; "x" and index 9 fall back to the given default.
  EXPECT_EQ(list.GetInt(0, -1), 12);
  EXPECT_DOUBLE_EQ(list.GetFloat(1, 0.0), 2.5);
  EXPECT_EQ(list.GetWide(2), u"\u00E9");
  EXPECT_EQ(list.GetInt(3, -1), -1);
  EXPECT_EQ(list.GetInt(9, -1), -1);
}

TEST(PListParser, MatchesForwardOnly) {
  TPListParser parser;
  // The second argument is the slot in `values`: slot 1 is never named, so it stays empty, and
  // `values` grows to the highest slot plus one.
  parser.AddName("width", 0);
  parser.AddName("Height", 2);
  parser.AddName("depth", 3);
  std::vector<TByteString> values;
  // Names match without regard to case, and blanks around names and values are dropped, so " WIDTH
  // = 10 " fills slot 0 with "10".
  parser.Parse(values, TByteString(" WIDTH = 10 ; height=20;depth=30;"), ';', '=');
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].Str(), "10");
  EXPECT_TRUE(values[1].IsEmpty());
  EXPECT_EQ(values[2].Str(), "20");
  EXPECT_EQ(values[3].Str(), "30");
  // A name out of order, or unknown, ends the parse.
  parser.Parse(values, TByteString("height=1;width=2;depth=3"), ';', '=');
  EXPECT_EQ(values[2].Str(), "1");
  // Slots not reached in this parse are left empty rather than keeping the earlier values.
  EXPECT_TRUE(values[0].IsEmpty());
  EXPECT_TRUE(values[3].IsEmpty());
  DebugCapture debug;
  // DebugCapture collects the debug output that comes with this EAbort.
  EXPECT_THROW(parser.AddName("late", 3), EAbort);
}
