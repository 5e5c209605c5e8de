// The geometry of the broom transition: a sweep pivoting about a point outside the picture.
//
// A direction class places the pivot W outside the rectangle (on a side's middle or beyond a
// corner) and the sweep's start and end angles so that it starts and ends just outside the
// picture. Angles are measured from straight up and grow towards +x: a point at angle a lies at
// pivot + (sin a, -cos a) x radius. TBroom.Generate (angle) samples the full circle at 1000
// angles and fans triangles from the pivot: opacity 0 before the angle, 255 from angle +
// EdgeAngle on, the ease ramp in between.
//
// BroomWrap (add 2 pi to sample angles below pi) belongs to each generator, so two brooms of a
// show never see each other's. An empty rectangle gives a generator that draws nothing; an edge
// width of 0 (or one that is not finite) gives a hard edge.
//
// Threads: the drawing thread.
#pragma once

#include <cstdint>
#include <functional>

#include "KavLib2/3DEngine/oxTriangler2.h"
#include "RoViz/oxGeometry.h"

// The ease ramp: entry i = (i x i) shr 7 below 128, entry 255 - i = 255 - entry i.
extern float BroomEaseTable[256];
// Builds the ramp; calling it again changes nothing.
void InitBroomEaseTable();

class TBroom : public TRefObject {
 public:
  using TTriangleProc = std::function<void(const TEffVertex* triangle)>;

  static constexpr int32_t kSamples = 1000;
  static constexpr float kSampleStep = 0.0062831854f;  // 2 pi / 1000
  static constexpr int32_t kMergedSamples = 10;

  void SetCallback(TTriangleProc callback) { callback_ = std::move(callback); }
  void Generate(float angle);
  // The generator's opacity of a sample angle for the sweep angle.
  float SampleOpacity(int32_t sample, float angle) const;

  float Left = 0, Top = 0, RectWidth = 0, RectHeight = 0;
  float PivotX = 0, PivotY = 0;
  float BroomRadius = 0;
  float EdgeAngle = 0;
  float Angle = 0;
  float StartAngle = 0, EndAngle = 0;
  int32_t Width = 0;
  uint8_t BroomWrap = 0;

 protected:
  // rect: (left, top, right, bottom); width: W; edge: the effect's soft-edge width.
  TBroom(const TFloatRect& rect, int32_t width);
  // Sets the pivot, the edge angle (from the distance d to the centre) and the sweep.
  void Place(float pivotX, float pivotY, float distance, float edge, float baseStart, float baseEnd,
             float startCorrection, float endCorrection);

 private:
  TTriangleProc callback_;
};

class TBroomUp final : public TBroom {
 public:
  TBroomUp(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomRight final : public TBroom {
 public:
  TBroomRight(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomDown final : public TBroom {
 public:
  TBroomDown(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomLeft final : public TBroom {
 public:
  TBroomLeft(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomUpRight final : public TBroom {
 public:
  TBroomUpRight(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomDownRight final : public TBroom {
 public:
  TBroomDownRight(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomDownLeft final : public TBroom {
 public:
  TBroomDownLeft(const TFloatRect& rect, int32_t width, float edge);
};
class TBroomUpLeft final : public TBroom {
 public:
  TBroomUpLeft(const TFloatRect& rect, int32_t width, float edge);
};

// The class of direction 1 up, 2 right, 3 down, 4 left, 5 up-right, 6 down-right, 7 down-left,
// 8 up-left; nil for any other direction.
TRef<TBroom> MakeBroom(int32_t direction, const TFloatRect& rect, int32_t width, float edge);
