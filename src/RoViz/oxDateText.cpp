/*
 * Turns a system time record into text: FormatDatePattern walks a pattern and replaces runs of
 * letters using the digit helpers, the name tables and the weekday arithmetic, while TimeText
 * joins the chosen clock fields.
 */
#include "RoViz/oxDateText.h"

#include <cctype>

namespace {

const char16_t* const kShortMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                          u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kLongMonths[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                         u"July",    u"August",   u"September", u"October", u"November", u"December"};
const char16_t* const kShortDays[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kLongDays[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The value in exactly `digits` digits: zero-padded, or its last digits when longer.
std::u16string Digits(uint32_t value, size_t digits) {
  // The text starts as all zeros and is filled from the right, stopping at the width or when the
  // value runs out, so 7 in 3 digits is "007" and 2024 in 2 digits is "24".
  std::u16string text(digits, u'0');
  for (size_t i = digits; i-- > 0 && value != 0; value /= 10) text[i] = static_cast<char16_t>(u'0' + value % 10);
  return text;
}

std::u16string Plain(uint32_t value) {
  std::u16string text;
  // The do-while emits one digit even for 0, so 0 gives "0" rather than an empty text.
  do text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
  while ((value /= 10) != 0);
  return text;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string MonthName(const char16_t* const (&names)[12], uint16_t month) {
  return month >= 1 && month <= 12 ? names[month - 1] : u"";
}

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  const int32_t y = year - 1;
  // Counts the days in all years before `year`: for 2024, y = 2023 gives 738395 + 505 - 20 + 5 =
  // 738885.
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  // Adds the whole months before `month`, with February at 29 days in a leap year; 1 March 2024
  // adds 31 + 29 and returns 738946.
  for (int32_t m = 1; m < month && m <= 12; ++m) days += m == 2 && IsLeapYear(year) ? 29 : kMonthDays[m - 1];
  return days + day;
}

int32_t DayOfWeek(const TSystemTime& time) {
  // 738946 % 7 = 5, a Friday; the correction below moves the negative remainders of years before 1
  // into 0..6.
  const int32_t n = DayNumber(time.wYear, time.wMonth, time.wDay) % 7;
  return n < 0 ? n + 7 : n;
}

std::u16string FormatDatePattern(const TSystemTime& time, const std::u16string& pattern) {
  std::u16string out;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t letter = Upper(pattern[i]);
    if (letter != u'D' && letter != u'M' && letter != u'Y') {
      out.push_back(pattern[i++]);
      continue;
    }
    const size_t runStart = i;
    while (i < pattern.size() && Upper(pattern[i]) == letter) ++i;
    const size_t n = i - runStart;
    if (letter == u'D') {
      if (n == 1) out += Plain(time.wDay);
      else if (n == 3) out += kShortDays[DayOfWeek(time)];
      else if (n == 4) out += kLongDays[DayOfWeek(time)];
      else out += Digits(time.wDay, n);
    } else if (letter == u'M') {
      if (n == 1) out += Plain(time.wMonth);
      else if (n == 3) out += MonthName(kShortMonths, time.wMonth);
      else if (n == 4) {
        const std::u16string name = MonthName(kLongMonths, time.wMonth);
        // Only a long month name whose run starts the pattern keeps the plain form; anywhere later
        // it is inflected.
        out += runStart == 0 ? name : RussianGenitiveMonth(name);
      } else out += Digits(time.wMonth, n);
    } else {
      // The year takes any run length as a digit count, so "YY" gives 24 for 2024.
      out += Digits(time.wYear, n);
    }
  }
  return out;
}

std::u16string TimeText(const TSystemTime& time, uint32_t parts) {
  std::u16string out;
  auto part = [&out](char16_t separator, uint32_t value, size_t digits) {
    // A separator goes in front of a part only when an earlier part was written, so seconds with
    // milliseconds alone give "09.005".
    if (!out.empty()) out.push_back(separator);
    out.append(Digits(value, digits));
  };
  if (parts & kTimeHours) part(u':', time.wHour, 2);
  if (parts & kTimeMinutes) part(u':', time.wMinute, 2);
  if (parts & kTimeSeconds) part(u':', time.wSecond, 2);
  if (parts & kTimeMilliseconds) part(u'.', time.wMilliseconds, 3);
  return out;
}

std::u16string SystemTimeToText(const TSystemTime& time, const std::u16string& pattern, uint32_t parts) {
  // The space is added even when parts is 0, which leaves a trailing blank.
  return FormatDatePattern(time, pattern) + u" " + TimeText(time, parts);
}

std::u16string RussianGenitiveMonth(const std::u16string& name) {
  std::u16string out = name;
  if (!out.empty()) {
    char16_t& last = out.back();
    if (last == 0x0439 || last == 0x044C) last = 0x044F;
    else if (last == 0x0442) out.push_back(0x0430);
    // Adding 32 moves U+0410..U+042F onto the lowercase range U+0430..U+044F.
    if (out[0] >= 0x0410 && out[0] <= 0x042F) out[0] = static_cast<char16_t>(out[0] + 32);
  }
  return out;
}
