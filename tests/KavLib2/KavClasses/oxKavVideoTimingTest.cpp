// The video object's position, field and chroma-key arithmetic.
#include "KavLib2/KavClasses/oxKavVideoTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KavLib2/Shaders/oxShaderReference.h"

namespace {

// A quiet NaN, used to check how NaN timing fields and key tolerances are handled.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the five fields the tables vary; the delay defaults to 0, so most rows have no
// appearance delay.
TVideoTiming Timing(double startKav, double startVideo, double duration, double m, double delay = 0) {
  TVideoTiming timing;
  timing.StartKavTime = startKav;
  timing.StartVideoTime = startVideo;
  timing.Duration = duration;
  timing.FpsMultiplier = m;
  timing.AppearDelay = delay;
  return timing;
}

// In these rows, position is StartVideoTime plus (t − StartKavTime)·m, clamped to [StartVideoTime,
// StartVideoTime + Duration]. For example, Timing(0, 1000, 4000, 2) at t = 3000 gives 7000, which
// is clamped to 5000. With a delay of 2000, t = 1500 holds the first frame (500), and t = 2500
// gives 2000, as if there were no delay.
TEST(KavVideoTiming, PositionTable) {
  TVideoTiming continued = Timing(1000, 500, 8000, 1);
  continued.Continued = true;
  // The clip has already played 6000 − 4000 = 2000 ms, so t = 1000 gives 500 + 2000.
  continued.SlideStart = 6000;       // this slide starts 6 s into the repetition
  continued.ClipStartOffset = 4000;  // the clip started 4 s into it
  struct {
    const char* name;
    TVideoTiming timing;
    double t, position;
  } cases[] = {
      {"before the start", Timing(1000, 500, 4000, 1), 999, 500},
      {"at the start", Timing(1000, 500, 4000, 1), 1000, 500},
      {"running", Timing(1000, 500, 4000, 1), 3000, 2500},
      {"at the end", Timing(1000, 500, 4000, 1), 5000, 4500},
      {"after the end", Timing(1000, 500, 4000, 1), 9000, 4500},
      {"before the appearance delay", Timing(1000, 500, 4000, 1, 2000), 1500, 500},
      {"after the appearance delay", Timing(1000, 500, 4000, 1, 2000), 2500, 2000},
      {"twice as fast", Timing(0, 1000, 4000, 2), 1000, 3000},
      {"twice as fast, past d / m", Timing(0, 1000, 4000, 2), 3000, 5000},
      {"multiplier 0 counts as 1", Timing(0, 1000, 4000, 0), 1000, 2000},
      {"multiplier NaN counts as 1", Timing(0, 1000, 4000, kNaN), 1000, 2000},
      {"start time NaN", Timing(kNaN, 1000, 4000, 1), 1000, 1000},
      {"start video time NaN", Timing(0, kNaN, 4000, 1), 1000, 1000},
      {"duration NaN", Timing(0, 1000, kNaN, 1), 1000, 1000},
      {"a clip goes on without a jump", continued, 1000, 500 + 2000},
      {"a clip goes on", continued, 3000, 500 + 4000},
      {"a clip ends where it would have", continued, 9000, 8500},
  };
  // The row name goes into the failure message, so a failing row identifies itself.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(VideoPosition(c.timing, c.t), c.position) << c.name;
}

// For dtAuto, progressive gives 0, top-first gives 2 then 1 across the two halves, and
// bottom-first swaps them. dtWave and the unknown type 7 give 0 even when interlaced. The bob
// types give a field for progressive input too.
TEST(KavVideoTiming, FieldChoicePerTypeAndFieldOrder) {
  struct {
    uint8_t type;
    bool interlaced, topFirst, firstHalf;
    uint8_t mode;
  } cases[] = {
      {dtAuto, false, true, true, 0},   {dtAuto, true, true, true, 2},    {dtAuto, true, true, false, 1},
      {dtAuto, true, false, true, 1},   {dtAuto, true, false, false, 2},  {dtWave, true, true, true, 0},
      {dtBobEven, false, true, true, 2}, {dtBobEven, true, false, false, 1}, {dtBobOdd, true, true, true, 1},
      {dtBobOdd, false, false, false, 2}, {7, true, true, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoFieldMode(c.type, c.interlaced, c.topFirst, c.firstHalf), c.mode)
        << int(c.type) << c.interlaced << c.topFirst << c.firstHalf;
}

// kr and kb are BT.601 video-range green coefficients over the red and blue ones. Weighting R and
// B by them gives a luma that makes the reconstructed colour match.
TEST(KavVideoTiming, ChromaKeyIsTheInverseOfTheVideoMatrix) {
  struct {
    uint8_t r, g, b;
  } colours[] = {{0, 255, 0}, {0, 0, 255}, {40, 200, 60}, {128, 128, 128}, {230, 20, 20}};
  for (const auto& c : colours) {
    const TChromaKeyUV key = ChromaKeyUV(c.r, c.g, c.b, 32);
    // Any luma of the colour's: the matrix brings the colour back from its U and V.
    const double kr = 0.813 / 1.596, kb = 0.391 / 2.018;
    const double luma = (c.g / 255.0 + kr * c.r / 255.0 + kb * c.b / 255.0) / (1 + kr + kb);
    // Converts full-range luma to video-range Y: divide by 255/219 and add the 16/255 offset.
    const float y = static_cast<float>(luma / 1.1643835616438356 + 16.0 / 255);
    const TShaderColor rgb = YuvToRgb(y, key.U, key.V);
    // A key clamped at 0 or 1 cannot reproduce the colour, so only keys strictly inside that range
    // are checked.
    if (key.U > 0 && key.U < 1 && key.V > 0 && key.V < 1) {
      EXPECT_NEAR(rgb.R * 255, c.r, 1.5) << int(c.r);
      EXPECT_NEAR(rgb.G * 255, c.g, 1.5) << int(c.g);
      EXPECT_NEAR(rgb.B * 255, c.b, 1.5) << int(c.b);
    }
  }
  // Grey has no chroma, so U sits at the midpoint 128/255.
  EXPECT_NEAR(ChromaKeyUV(128, 128, 128, 0).U, 128 / 255.0, 1e-6);
  // Tolerance is the byte value over 255: 51/255 = 0.2. Negative and NaN values clamp to 0, and
  // huge values clamp to 1.
  EXPECT_NEAR(ChromaKeyUV(0, 255, 0, 51).Tolerance, 0.2, 1e-6);
  EXPECT_EQ(ChromaKeyUV(0, 255, 0, -4).Tolerance, 0);
  EXPECT_EQ(ChromaKeyUV(0, 255, 0, kNaN).Tolerance, 0);
  EXPECT_EQ(ChromaKeyUV(0, 255, 0, 1e9).Tolerance, 1);
}

}  // namespace
