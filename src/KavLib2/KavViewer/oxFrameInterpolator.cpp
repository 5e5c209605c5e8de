/*
 * Steps the time smoother. Reset restarts the skip and ring counters, Pause sets the pause flag at
 * once but clears it only through a pending flag, and Step feeds the ring of raw differences and
 * returns either the raw time or the smoothed output.
 */
#include "KavLib2/KavViewer/oxFrameInterpolator.h"

void TFrameInterpolator::Reset() {
  Skip = kSkipSteps;
  Count = 0;
  Index = 0;
  Sum = 0;
}

void TFrameInterpolator::Pause(bool flag) {
  if (flag) {
    Paused = true;
    ResumePending = false;
  } else if (Paused) {
    ResumePending = true;
  }
}

double TFrameInterpolator::Step(double t) {
  const bool skipping = Skip >= 1;
  if (!Paused && !skipping) {
    // Count stays at kRingSize + 1 once the ring is full: it only tells whether it is.
    if (Count <= kRingSize) ++Count;
    // Once the ring is full, the oldest difference at Index leaves Sum before its slot is
    // overwritten, so Sum holds the last kRingSize differences.
    if (Count > kRingSize) Sum -= Deltas[Index];
    const double delta = t - LastInput;
    Sum += delta;
    Deltas[Index] = delta;
    Index = (Index + 1) % kRingSize;
    if (Count > kRingSize) {
      Output += Sum / kRingSize;
      Output += (t - Output) / 6;
    }
  } else if (!Paused) {
    --Skip;
  }
  if (Paused || skipping || Count <= kRingSize) Output = t;
  LastInput = t;
  if (ResumePending) {
    ResumePending = false;
    Paused = false;
  }
  return Output;
}
