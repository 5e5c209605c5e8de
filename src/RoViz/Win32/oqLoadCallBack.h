// The loading-yield callback that long operations call between steps (once per row, after every
// chunk read). Its answer tells whether to go on; what it does follows the process-wide loading
// mode:
//   0 always true;
//   1 true, first yielding the processor (Sleep(0)) when at least 6 ms of ticks passed since
//     the last yield;
//   2 the same with Sleep(1);
//   3 always false: the operation is to stop;
// setting any other mode is an assertion failure. Setting the current mode does nothing;
// another mode starts a fresh yield interval. Entering mode 2 asks for the high process
// priority class, leaving it for the normal one (best effort, see win::SetPriorityClass).
//
// Called from any loader thread; the mode is set by the show engine (2 while a show runs, 0
// while it stands). Mode and last yield are atomics: a loader may finish one call in the
// previous mode.
//
// Beside the mode, a thread may carry a stop test for the work it runs (TLoadStopScope): the
// slide loader's says whether the show is closing or the slide being built is no longer wanted.
// LoadStopAsked answers it; the picture decoders and the texture fills ask it between rows and
// between tiles and give up the level or the tile, leaving nothing half made behind. The test
// is not folded into LoadCallback's answer: other callers of the callback (colour adjustments,
// shadows, texts) would leave partial results in caches that outlive the slide. Helper threads
// of the work take the test over from the thread that started them (CurrentLoadStop).
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysExceptions.h"

constexpr uint8_t kLoadModeRun = 0;
constexpr uint8_t kLoadModeYield = 1;
constexpr uint8_t kLoadModeYieldMore = 2;
constexpr uint8_t kLoadModeAbort = 3;
// Ticks between two yields of modes 1 and 2.
constexpr uint32_t kLoadYieldIntervalMs = 6;

// The argument is the caller's object (a source, an accessor), pointer-sized.
bool LoadCallback(intptr_t argument);
void SetLoadCallbackMode(uint8_t mode);
uint8_t LoadCallbackMode();
// How often the callback has yielded the processor so far (diagnostics, tests).
uint32_t LoadCallbackYieldCount();

// True when the work on this thread is to stop: a thread-local test, called from the thread
// that does the work (it must be safe beside the other threads that share it).
using TLoadStopTest = bool (*)(void* data);
struct TLoadStop {
  TLoadStopTest Test = nullptr;
  void* Data = nullptr;
};

// Installs a stop test on the calling thread for the scope's length (the one before comes back
// at its end). A scope without a test leaves the thread without one.
class TLoadStopScope {
 public:
  explicit TLoadStopScope(TLoadStop stop);
  TLoadStopScope(TLoadStopTest test, void* data) : TLoadStopScope(TLoadStop{test, data}) {}
  ~TLoadStopScope();
  TLoadStopScope(const TLoadStopScope&) = delete;
  TLoadStopScope& operator=(const TLoadStopScope&) = delete;

 private:
  TLoadStop previous_;
};

// The calling thread's stop test (none: Test is null).
TLoadStop CurrentLoadStop();
// Whether the calling thread's stop test says stop; false without one.
bool LoadStopAsked();

// Raised by work that gave up because LoadStopAsked said so; it leaves nothing made behind.
KAV_DECLARE_COMMON_EXCEPTION(ELoadStopped, TCommonException);
