// The geometry of the clock transition: a hand sweeping round a centre from 12 o'clock.
//
// TArrow.Generate (angle) hands the callback triangles (x, y, opacity) that cover the whole
// rectangle: opacity 0 where the hand has swept, 255 where it has not, with two soft bands of
// width ArrowEdge between them (along 12 o'clock and along the hand), each a linear ramp centred
// on its line. Where the bands meet, below pi the larger of the two ramps holds (the swept part
// is where both lines agree), from pi on the smaller (swept is either side).
//
// The bands and wedges are cut out of the rectangle as convex pieces over which the opacity is
// linear, so every piece is exact at its corners. Nothing is drawn for an angle within 0.000001
// of 0; within 0.000001 of 2 pi (or beyond) the whole rectangle is swept. An empty rectangle
// draws nothing.
//
// Threads: the drawing thread.
#pragma once

#include <functional>

#include "KavLib2/3DEngine/oxTriangler2.h"

class TArrow : public TRefObject {
 public:
  using TTriangleProc = std::function<void(const TEffVertex* triangle)>;

  static constexpr float kNearPi = 3.1415915f;

  // Rectangle as top, height, left, width; the centre; edge: the soft-band width (0.001 for 0).
  TArrow(float top, float height, float left, float width, float centerX, float centerY, float edge);

  void SetCallback(TTriangleProc callback) { callback_ = std::move(callback); }
  void Generate(float angle);

  // The generator's opacity at (x, y) for the angle (0 swept .. 255 not swept); the pieces
  // Generate emits interpolate exactly this.
  float OpacityAt(float angle, float x, float y) const;

  float Top, Height, Left, Width;
  float CenterX, CenterY;
  float ArrowEdge;

 private:
  TTriangleProc callback_;
};
