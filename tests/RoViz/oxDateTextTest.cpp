/*
 * Tests date and time text helpers. These cover day numbers and weekdays, patterns built from runs
 * of D, M and Y letters, time texts chosen by field flags, and turning Russian month names into
 * their genitive form.
 */
#include "RoViz/oxDateText.h"

#include <gtest/gtest.h>

namespace {
// Fields not passed stay zero; TSystemTime is zero-initialised before they are set.
TSystemTime Time(uint16_t y, uint16_t m, uint16_t d, uint16_t h = 0, uint16_t min = 0, uint16_t s = 0, uint16_t ms = 0) {
  TSystemTime t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = min;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}
}  // namespace

TEST(DateText, DayNumbersAndWeekdays) {
  struct Case {
    int32_t y, m, d, number, weekday;
  };
  // Day 1 is 1 January of year 1 and counts on through the Gregorian calendar; weekday 1 is Monday
  // and 6 Saturday. From 2000-01-01 (730120) to 2000-03-01 is 31 + 29 days, giving 730180, so the
  // leap day counts.
  const Case cases[] = {
      {1, 1, 1, 1, 1},          {2000, 1, 1, 730120, 6},  {2000, 3, 1, 730180, 3},
      {1900, 3, 1, 693655, 4},  {2024, 12, 31, 739251, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.number) << c.y;
    EXPECT_EQ(DayOfWeek(Time(c.y, c.m, c.d)), c.weekday) << c.y;
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
}

TEST(DateText, Patterns) {
  const TSystemTime t = Time(2005, 3, 7, 9, 5, 2, 40);
  struct Case {
    std::u16string pattern;
    std::u16string text;
  };
  // A run of one letter gives the number unpadded and two gives it padded to two digits. Three
  // letters give the short name and four the full name; five or more give the number zero-padded
  // to the run's length. Single Y keeps the last digit, letters ignore case, and other characters
  // pass through.
  const Case cases[] = {
      {u"DD.MM.YYYY", u"07.03.2005"}, {u"d/m/yy", u"7/3/05"},          {u"DDD, DDDD", u"Mon, Monday"},
      {u"MMM MMMM", u"Mar March"},    {u"MMMM d", u"March 7"},         {u"DDDDD-MMMMM-Y", u"00007-00003-5"},
      {u"yyyyyy [x]", u"002005 [x]"}, {u"dD", u"07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDatePattern(t, c.pattern), c.text);
  EXPECT_EQ(FormatDatePattern(t), u"07.03.2005");
  // Month 13 has no names, so only the separator remains.
  EXPECT_EQ(FormatDatePattern(Time(2005, 13, 1), u"MMM|MMMM"), u"|");
}

TEST(DateText, TimeTexts) {
  const TSystemTime t = Time(2005, 3, 7, 9, 5, 2, 40);
  // 15 selects hours, minutes, seconds and milliseconds; only the fields asked for appear, with
  // milliseconds joined by a dot.
  EXPECT_EQ(TimeText(t, 15), u"09:05:02.040");
  EXPECT_EQ(TimeText(t, kTimeMinutes | kTimeMilliseconds), u"05.040");
  EXPECT_EQ(TimeText(t, kTimeSeconds), u"02");
  EXPECT_EQ(SystemTimeToText(t, u"YYYY-MM-DD", kTimeHours | kTimeMinutes), u"2005-03-07 09:05");
}

TEST(DateText, RussianGenitiveMonth) {
  // Nominative names, capitalised or not, become lower-case genitive forms; a name it does not
  // know is returned unchanged.
  EXPECT_EQ(RussianGenitiveMonth(u"\u041C\u0430\u0439"), u"\u043C\u0430\u044F");
  EXPECT_EQ(RussianGenitiveMonth(u"\u0410\u0432\u0433\u0443\u0441\u0442"), u"\u0430\u0432\u0433\u0443\u0441\u0442\u0430");
  EXPECT_EQ(RussianGenitiveMonth(u"\u0438\u044E\u043D\u044C"), u"\u0438\u044E\u043D\u044F");
  EXPECT_EQ(RussianGenitiveMonth(u"March"), u"March");
}
