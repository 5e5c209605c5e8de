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
#pragma once

#include <cstdint>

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
