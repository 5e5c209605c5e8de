/*
 * Keeps one process-wide copy of the system colours and the table metrics behind gLock. The copy
 * is filled from the classic tables on first use. Every public function takes the lock and calls
 * Load before touching it, so test changes made in any order stay until ResetSystemParameters
 * clears gLoaded and reloads both tables.
 */
#include "platform/user/sysparams.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/user/window.h"

namespace win {

namespace {

// COLOR_SCROLLBAR (0) .. COLOR_MENUBAR (30) of the classic scheme, as 0xBBGGRR.
constexpr DWORD kClassicColors[kSysColorCount] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
    0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
    0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A,
    0xC8D0D4};
const std::map<int, int> kClassicMetrics = {{SM_CXVSCROLL, 17}, {SM_CYHSCROLL, 17}, {SM_CYVTHUMB, 17},
                                            {SM_CXHTHUMB, 17}, {SM_CYVSCROLL, 17}, {SM_CXHSCROLL, 17}};

std::mutex gLock;
DWORD gColors[kSysColorCount];
std::map<int, int> gMetrics;
bool gLoaded = false;

// Called only with gLock held. Once loaded it does nothing, so edits from SetSysColors or
// SetSystemMetricForTest are not overwritten by later reads.
void Load() {
  if (gLoaded) return;
  std::copy(std::begin(kClassicColors), std::end(kClassicColors), gColors);
  gMetrics = kClassicMetrics;
  gLoaded = true;
}

}  // namespace

DWORD GetSysColor(int32_t index) {
  std::lock_guard<std::mutex> guard(gLock);
  Load();
  // Indexes below 0 or at kSysColorCount and above give 0 instead of reading outside the array.
  return index < 0 || index >= kSysColorCount ? 0 : gColors[index];
}

BOOL SetSysColors(int count, const int* indexes, const DWORD* colors) {
  // A negative count fails before the lock is taken. A zero count with null arrays succeeds and
  // changes nothing.
  if (count < 0 || (count > 0 && (!indexes || !colors))) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  Load();
  for (int i = 0; i < count; ++i)
    if (indexes[i] >= 0 && indexes[i] < kSysColorCount) gColors[indexes[i]] = colors[i] & 0xFFFFFF;
  return 1;
}

bool TableSystemMetric(int index, int& value) {
  std::lock_guard<std::mutex> guard(gLock);
  Load();
  auto it = gMetrics.find(index);
  if (it == gMetrics.end()) return false;
  value = it->second;
  return true;
}

void SetSystemMetricForTest(int index, int value) {
  std::lock_guard<std::mutex> guard(gLock);
  Load();
  gMetrics[index] = value;
}

void ResetSystemParameters() {
  std::lock_guard<std::mutex> guard(gLock);
  gLoaded = false;
  Load();
}

}  // namespace win
