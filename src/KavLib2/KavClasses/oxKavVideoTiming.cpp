/*
 * Pure functions of their arguments, holding no state. VideoPosition maps a slide time to a clip
 * position. VideoFieldMode picks which field of an interlaced frame to show. ChromaKeyUV turns a
 * key colour into the U, V and tolerance the drawer takes.
 */
#include "KavLib2/KavClasses/oxKavVideoTiming.h"

#include <algorithm>
#include <cmath>

double VideoPosition(const TVideoTiming& timing, double t) {
  const double start = std::isfinite(timing.StartVideoTime) ? timing.StartVideoTime : 0;
  const double m = std::isfinite(timing.FpsMultiplier) && timing.FpsMultiplier != 0 ? timing.FpsMultiplier : 1;
  double s = timing.StartKavTime;
  // A start that is not a number never comes.
  if (!std::isfinite(s) || !(t >= std::max(s, timing.AppearDelay))) return start;
  if (timing.Continued) s -= timing.SlideStart - timing.ClipStartOffset;
  const double v = start / m, d = timing.Duration / m;
  // Example: m = 2, start video time 4000, duration 6000, s = 1000 give v = 2000 and d = 3000. At
  // t = 2000 the position is 2 × (2000 + 1000) = 6000. After t = 4000 it stays at 2 × 5000 =
  // 10000.
  const double position = t <= s + d ? m * (v + (t - s)) : m * (v + d);
  return std::isfinite(position) ? position : start;
}

uint8_t VideoFieldMode(uint8_t deinterlaceType, bool interlaced, bool topFieldFirst, bool firstHalf) {
  switch (deinterlaceType) {
    case dtAuto:
      if (!interlaced) return 0;
      // An interlaced frame under dtAuto shows field 2 when the top-field-first flag equals
      // firstHalf, and field 1 otherwise.
      return topFieldFirst == firstHalf ? 2 : 1;
    case dtBobEven: return firstHalf ? 2 : 1;
    case dtBobOdd: return firstHalf ? 1 : 2;
    default: return 0;  // Wave, and anything unknown: the frame as it is
  }
}

TChromaKeyUV ChromaKeyUV(uint8_t red, uint8_t green, uint8_t blue, double delta) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  // G = Y' - 0.813 (R - Y') / 1.596 - 0.391 (B - Y') / 2.018, solved for Y'.
  const double kr = 0.813 / 1.596, kb = 0.391 / 2.018;
  const double luma = (g + kr * r + kb * b) / (1 + kr + kb);
  TChromaKeyUV key;
  key.U = static_cast<float>(std::clamp((b - luma) / 2.018 + 128.0 / 255, 0.0, 1.0));
  key.V = static_cast<float>(std::clamp((r - luma) / 1.596 + 128.0 / 255, 0.0, 1.0));
  key.Tolerance = std::isfinite(delta) && delta > 0 ? static_cast<float>(std::min(delta / 255, 1.0)) : 0.0f;
  return key;
}
