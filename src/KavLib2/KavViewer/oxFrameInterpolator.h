// The frame interpolator: smooths the show time the engine derives from the music clock, so
// that frame times advance evenly when the clock moves in uneven steps.
//
// After Reset the first kSkipSteps steps and the following kRingSize steps answer the raw time
// unchanged (the ring of differences fills meanwhile). From then on each step advances the
// output by the mean of the last kRingSize raw differences and pulls it a sixth of the way
// towards the raw time, so a constant raw step is followed exactly and jitter is averaged out.
// While paused every step answers the raw time; Pause(false) takes effect after one more step,
// so the step that computes a new time base is never smoothed.
//
// Used by the engine thread only.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysObj2.h"

class TFrameInterpolator : public TRefObject {
 public:
  static constexpr int32_t kSkipSteps = 16;
  static constexpr int32_t kRingSize = 32;

  TFrameInterpolator() { Reset(); }

  void Reset();
  void Pause(bool flag);
  // The smoothed time for the raw time t (ms).
  double Step(double t);

  double Output = 0;
  int32_t Skip = kSkipSteps;
  double LastInput = 0;
  double Deltas[kRingSize] = {};
  // Steps taken into the ring since Reset; it stops counting once past kRingSize.
  int32_t Count = 0;
  int32_t Index = 0;
  double Sum = 0;
  bool Paused = false;
  bool ResumePending = false;
};
