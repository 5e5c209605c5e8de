// The loading-yield callback that long operations call between steps (once per row, after every
// chunk read). Its answer tells whether to go on; what it does follows the process-wide loading
// mode:
//   0 always true;
//   1 true, first yielding the processor (Sleep(0)) when at least 6 ms of ticks passed since
//     the last yield;
//   2 the same with Sleep(1);
//   3 always false: the operation is to stop;
// any other mode is an assertion failure when the callback runs. Entering mode 2 asks for the
// high process priority class, leaving it for the normal one (the layer only remembers it).
//
// Called from any loader thread; the mode is set by the player's start-up and user actions.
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
