// The video object's arithmetic, apart from the object: where in the clip a slide time lies,
// which field of an interlaced frame to show, and the chroma key as the drawer takes it.
//
// Position: with m the FPS multiplier, v = start video time / m, d = duration / m and s the
// slide time the video starts at, a slide time t before the later of s and the object's
// appearance delay shows the start video time; from then on (s moved back first, for a clip
// continued from an earlier slide, by this slide's start minus the clip's start offset, both
// within the slide's repetition) the position is m (v + (t - s)) while t <= s + d, m (v + d)
// after that. An FPS multiplier of 0 or not finite counts as 1; a start time (or time) that is
// not finite never starts the clip; a position that is not finite is the start video time (0
// when that is not finite either).
//
// Chroma key: the key colour's U and V in 0..1 are those the drawer's video matrix
// (R = Y' + 1.596 V, G = Y' - 0.813 V - 0.391 U, B = Y' + 2.018 U; U, V less 128/255) turns
// back into that colour; the tolerance is ChromaDelta in 8-bit chroma levels, divided by 255
// (0 for a delta that is not finite or below 0, at most 1).
#pragma once

#include <cstdint>

struct TVideoTiming {
  double StartKavTime = 0;    // StartKAVTime (slide ms)
  double StartVideoTime = 0;  // StartVideoTime (clip ms)
  double Duration = 10000;    // Duration (clip ms at the multiplier 1)
  double FpsMultiplier = 1;   // FPSMultiplier
  double AppearDelay = 0;     // the object's appearance delay (DeltaTime1)
  bool Continued = false;     // a clip that started on an earlier slide
  double SlideStart = 0;      // this slide's start within its repetition (ms)
  double ClipStartOffset = 0; // the clip's start within the same repetition (ms)
};

// The position in the clip (ms) at slide time t.
double VideoPosition(const TVideoTiming& timing, double t);

// Deinterlace types (DeinterlaceType) and the drawer's field modes: 0 none, 1 first, 2 second.
enum TDeinterlaceType : uint8_t { dtAuto = 0, dtWave = 1, dtBobEven = 2, dtBobOdd = 3 };
// firstHalf: the position lies before the middle of the frame's time range.
uint8_t VideoFieldMode(uint8_t deinterlaceType, bool interlaced, bool topFieldFirst, bool firstHalf);

struct TChromaKeyUV {
  float U = 0, V = 0, Tolerance = 0;
};
// The key of an RGB colour (bytes) and a ChromaDelta.
TChromaKeyUV ChromaKeyUV(uint8_t red, uint8_t green, uint8_t blue, double delta);
