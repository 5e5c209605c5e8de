// The system colours and the system metrics beyond the screen size, from one table of the
// classic scheme (button face 212,208,200, window 255,255,255, highlight 10,36,106, ...;
// scroll-bar sizes 17). Tests may change entries; nothing here sends WM_SYSCOLORCHANGE.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

namespace win {

constexpr int32_t COLOR_WINDOW = 5;
constexpr int32_t COLOR_WINDOWFRAME = 6;
constexpr int32_t COLOR_WINDOWTEXT = 8;
constexpr int32_t COLOR_HIGHLIGHT = 13;
constexpr int32_t COLOR_HIGHLIGHTTEXT = 14;
constexpr int32_t COLOR_BTNSHADOW = 16;
constexpr int32_t COLOR_BTNHIGHLIGHT = 20;
constexpr int32_t COLOR_3DDKSHADOW = 21;
constexpr int32_t COLOR_3DLIGHT = 22;
constexpr int32_t COLOR_INFOBK = 24;
constexpr int32_t kSysColorCount = 31;

constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;

// Sets count colours (COLORREF, red in the low byte) by index; unknown indexes are skipped.
BOOL SetSysColors(int count, const int* indexes, const DWORD* colors);
// A metric of the table; false for an index the table does not hold.
bool TableSystemMetric(int index, int& value);
void SetSystemMetricForTest(int index, int value);
// Back to the classic scheme.
void ResetSystemParameters();

}  // namespace win
