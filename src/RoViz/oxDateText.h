// Date and time texts and calendar arithmetic over the system time record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel.h"

using TSystemTime = win::SYSTEMTIME;

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int32_t year);
// Days since 31 December of year 0 in the proleptic Gregorian calendar: 1 January of year 1
// is day 1. A month outside 1..12 counts no months before it.
int32_t DayNumber(int32_t year, int32_t month, int32_t day);
// DayNumber mod 7: 0 for Sunday.
int32_t DayOfWeek(const TSystemTime& time);

// The date through a pattern. A run of n equal letters D, M or Y (either case) is replaced:
// D: 1 the day, 3 the short and 4 the long weekday name, other n the day in n digits;
// M: 1 the month, 3 the short and 4 the long month name (through RussianGenitiveMonth unless
// the run starts the pattern), other n the month in n digits; Y: the last n digits of the
// year. Every other character is copied. A month outside 1..12 has no name (empty text).
std::u16string FormatDatePattern(const TSystemTime& time, const std::u16string& pattern = u"DD.MM.YYYY");

// Bits of TimeText's parts.
constexpr uint32_t kTimeHours = 1;
constexpr uint32_t kTimeMinutes = 2;
constexpr uint32_t kTimeSeconds = 4;
constexpr uint32_t kTimeMilliseconds = 8;
// "HH:MM:SS.mmm" for the parts asked; a separator stands only after an earlier part.
std::u16string TimeText(const TSystemTime& time, uint32_t parts);
// FormatDatePattern + " " + TimeText.
std::u16string SystemTimeToText(const TSystemTime& time, const std::u16string& pattern, uint32_t parts);

// The genitive inflection of a Russian month name: a final U+0439 or U+044C becomes U+044F, a
// final U+0442 gets U+0430 appended, and a capital Cyrillic first letter is lowered.
std::u16string RussianGenitiveMonth(const std::u16string& name);
