// Transitions whose shapes are generated geometry rather than bands around a centre: the clock
// hand, the broom, the page roll, the slide turning over and two slides moving as tilted planes.
//
// The clock and the broom emit opacity triangles into the software tile like the band filters
// (their generators give 0 where the sweep has passed; the sink inverts it). The page roll, the
// overturn and the two slides draw the slide as textured 3D triangles cell by cell (depth toward
// the viewer is negative z; the screen's camera projects it, so the texture stays perspective-
// correct), the vertex colour being a brightness the slide is multiplied by.
//
// The slide drawer draws both slides through the overturn and the two slides (see the
// transition order routine); the two slides count the calls of a frame (odd: the first, which
// fills the cells black) and SetTime starts the count again, so a frame drawn half cannot swap
// the planes of the frames after it.
//
// Sound behaviour: an empty filter, output or controller rectangle draws nothing; the two
// slides' reflection grey is taken relative to the output rectangle and clamped to 0 .. 255; the
// page roll's depth factor is limited to kMaxRollDepth (a thousand radii toward the viewer, far
// behind any camera already), so that any radius and factor a record gives draw finite points.
//
// Threads: the drawing thread.
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/3DEngine/ArrowGenerator.h"
#include "KavLib2/3DEngine/BroomGenerator.h"
#include "KavLib2/3DEngine/RollTriangles3.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "RoViz/oxColorTypes.h"

// 2x^2 below 0.5, else 1 - 2(1 - x)^2.
float EaseInOutUnit(float x);

class TClockEffect final : public TDrawFilter {
 public:
  TClockEffect(bool mirrored, float centerFracX, float centerFracY)
      : CenterFracX(centerFracX), CenterFracY(centerFracY), Mirrored(mirrored ? 1 : 0) {}
  void Draw(TEffController* controller) override;

  TRef<TArrow> ArrowGeometry;  // made on first use
  float CenterFracX, CenterFracY;
  uint8_t Mirrored;
  TMultiTile* CurrentTile = nullptr;

 protected:
  void Dispose() override;
};

class TBroomEffect final : public TDrawFilter {
 public:
  // direction 1 .. 16: above 8 the sweep runs backwards.
  TBroomEffect(int32_t direction, float width);
  void Draw(TEffController* controller) override;

  TRef<TBroom> BroomGeometry;  // made on first use
  float SweepWidth;
  int32_t BroomDirection;
  float SweepStart = 0, SweepRange = 0;
  TMultiTile* CurrentTile = nullptr;

 protected:
  void Dispose() override;
};

class TRollEffect2 final : public TDrawFilter {
 public:
  static constexpr float kMaxRollDepth = 1000.0f;

  // mode 14 along an axis, 15 diagonally; variant 1 .. 8 (above 4 reversed).
  TRollEffect2(int32_t mode, int32_t variant);
  void Draw(TEffController* controller) override;

  // The roller's direction code for the mode and variant; 0 for a pair that has none.
  static int32_t RollerDirection(int32_t mode, int32_t variant);

  int32_t RollMode;
  int32_t RollVariant;
  uint8_t RollFullTurn = 0;
  int32_t RollRadius = 0;
  uint8_t RollColoredBack = 0;
  TColor32 RollColor = 0xFF000000u;
  uint8_t RollStripMode = 0;
  float RollParam = 0;
  float RollStart = 0, RollEnd = 0;
  TRef<TRoller3> RollGeometry;
  TRef<T2DSeparator> FrontSplitter, BackSplitter;
  TEffController* Controller = nullptr;  // during Draw

 protected:
  void Dispose() override;

 private:
  bool Prepare(TEffController* controller, const TRect& bounds);
  void DrawPass(bool back);

  std::vector<int32_t> columnMap_, rowMap_;  // splitter cell -> grid cell
  TRect preparedBounds_{};
  uint32_t preparedGrid_ = 0;
};

class TOverturnEffect final : public TDrawFilter {
 public:
  // direction 1 .. 4, plus 4 with addFour; eased: the angle follows EaseInOutUnit.
  TOverturnEffect(int32_t direction, float depth, bool addFour, bool eased);
  void Draw(TEffController* controller) override;

  // The grey of the turned slide: round(100 + 155 |cos angle|).
  static uint8_t TurnGrey(float angle);
  float TurnAngle() const;

  int32_t TurnDirection;
  uint8_t TurnEased;
  float TurnDepth;
};

class TTwoSlidesEffect final : public TDrawFilter {
 public:
  // direction 1 .. 4; tilt in degrees.
  TTwoSlidesEffect(int32_t direction, float depth, float shift, float tilt);
  void SetTime(float t) override;
  void Draw(TEffController* controller) override;

  // The grey of the reflection at texture row y, the output rectangle ending at bottom:
  // 192 y / bottom - 64 clamped to 0 .. 255 (128 at the bottom edge whatever the top; 0 for a
  // bottom not above 0).
  static uint8_t ReflectionGrey(float y, float bottom);

  int32_t PlaneDirection;
  int32_t CallCount = 0;
  float PlaneDepth;
  float PlaneShift;
  float PlaneTilt;  // radians
};

// Fills the cell's part of rect with opaque black (two coloured triangles at depth 0).
void FillCellBlack(TEffTile* tile, const TRect& part);

// Unit start-up and shutdown, counted. The effects' colours start as opaque black by their
// own initialisers.
void InitDrawFilter2();
void DoneDrawFilter2();
