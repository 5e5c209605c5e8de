/*
 * Keeps the process-wide loading mode, the yield clock and the yield count in atomics, which
 * LoadCallback reads on each call from loader threads. Also keeps a per-thread stop test that
 * TLoadStopScope installs and restores.
 */
#include "RoViz/Win32/oqLoadCallBack.h"

#include <atomic>
#include <string>

#include "RoViz/Win32/SysAssert.h"
#include "platform/kernel/kernel.h"

namespace {

std::atomic<uint8_t> gMode{kLoadModeRun};
std::atomic<uint32_t> gLastYield{0};
std::atomic<uint32_t> gYields{0};
thread_local TLoadStop tStop;

bool YieldEvery(uint32_t sleepMs) {
  uint32_t now = win::GetTickCount();
  uint32_t last = gLastYield.load();
  // Unsigned difference: right across the wrap of the tick count.
  if (now - last >= kLoadYieldIntervalMs && gLastYield.compare_exchange_strong(last, now)) {
    win::Sleep(sleepMs);
    gYields.fetch_add(1);
  }
  // The yielding modes never stop the operation; the answer is always true.
  return true;
}

}  // namespace

bool LoadCallback(intptr_t) {
  uint8_t mode = gMode.load();
  switch (mode) {
    case kLoadModeRun: return true;
    case kLoadModeYield: return YieldEvery(0);
    case kLoadModeYieldMore: return YieldEvery(1);
    case kLoadModeAbort: return false;
    default:
      AssertionFailed("LoadCallback: invalid loading mode " + std::to_string(mode), "RoViz/Win32/oqLoadCallBack",
                      __LINE__);
  }
}

void SetLoadCallbackMode(uint8_t mode) {
  if (mode > kLoadModeAbort) AssertionFailed("Assertion failure", "RoViz/Win32/oqLoadCallBack", __LINE__);
  uint8_t old = gMode.load();
  if (old == mode) return;
  // A new mode starts a fresh yield interval.
  gLastYield.store(win::GetTickCount());
  gMode.store(mode);
  // Only entering or leaving mode 2 touches the priority class; switching among 0, 1 and 3 leaves
  // it alone.
  if (mode == kLoadModeYieldMore)
    win::SetPriorityClass(win::GetCurrentProcess(), win::HIGH_PRIORITY_CLASS);
  else if (old == kLoadModeYieldMore)
    win::SetPriorityClass(win::GetCurrentProcess(), win::NORMAL_PRIORITY_CLASS);
}

uint8_t LoadCallbackMode() { return gMode.load(); }

uint32_t LoadCallbackYieldCount() { return gYields.load(); }

// Scopes nest: each one keeps the test it replaced and its destructor puts it back, so they must
// end in reverse order on the same thread.
TLoadStopScope::TLoadStopScope(TLoadStop stop) : previous_(tStop) { tStop = stop; }

TLoadStopScope::~TLoadStopScope() { tStop = previous_; }

TLoadStop CurrentLoadStop() { return tStop; }

bool LoadStopAsked() { return tStop.Test && tStop.Test(tStop.Data); }
