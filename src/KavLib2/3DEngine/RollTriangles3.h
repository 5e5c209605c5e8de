// The geometry of the page roll: a page wound onto a cylinder that travels across the picture
// along an axis or a diagonal.
//
// For a roll position R (SetPosition) the roller walks the page in strips and hands each strip's
// two triangles (page points with their shade) to the callback, flagged when the strip shows the
// page's back. MapPoint tells where a page point is drawn (x, y and depth toward the viewer as
// negative z). Direction codes: 1 (1, 0), 2 (-1, 0), 3 (0, -1), 4 (0, 1), 5 (s, s), 6 (s, -s),
// 7 (-s, s), 8 (-s, -s), s = 0.70710677.
//
// Strip mode 0 winds the page flat (the roll shows through the shading alone); mode 1 lifts the
// wound part toward the viewer by RollParam and, while the roll line lies before the start edge,
// turns it about that edge.
//
// Sound behaviour: a RollParam of 0, negative or not finite produces no depth (and the silhouette
// takes its limit pi / 2 as the factor tends to 0); the silhouette takes its limit where 2r = h;
// a radius below kMinRollRadius (or NaN) is kMinRollRadius; a non-finite position is the start
// position. No NaN reaches the strip walk. A point turned about the start edge stops in the
// screen plane (it would otherwise swing behind it and show through the perspective while the
// page is meant to be wound away).
//
// Threads: the drawing thread.
#pragma once

#include <cstdint>
#include <functional>

#include "KavLib2/3DEngine/oxTriangler2.h"
#include "RoViz/oxGeometry.h"

class TRoller3 : public TRefObject {
 public:
  // The strip's triangle (page points, opacity field = shade) and whether it shows the back.
  using TTriangleProc = std::function<void(const TEffVertex* triangle, bool back)>;
  using TCellProc = std::function<void(int32_t column, int32_t row)>;

  static constexpr float kDiagonal = 0.70710677f;
  static constexpr float kMaxRollAngle = 4.712389f;  // 3 pi / 2
  static constexpr float kMinRollRadius = 0.5f;
  static constexpr float kFlatStrip = 50.0f;

  // direction 1 .. 8 (an assertion otherwise); rect (left, top, right, bottom).
  TRoller3(int32_t direction, const TFloatRect& rect, uint8_t stripMode, float rollParam);

  void SetRadius(float radius);
  void SetRollAngle(float angle) { RollAngle = angle; }
  void SetShades(float high, float low) {
    ShadeHigh = high;
    ShadeLow = low;
  }
  void SetStripWidth(int32_t width) { StripWidth = width; }
  void SetCallback(TTriangleProc callback) { callback_ = std::move(callback); }

  // Stores R and walks the page in strips for it.
  void SetPosition(float position);
  // Cells column by column, rows within each column, both from the leading edge.
  void ForEachCell(int32_t columns, int32_t rows, const TCellProc& visit) const;
  // Where the page point is drawn: (x, y, depth).
  TPoint3D MapPoint(float x, float y) const;

  // The roll position at which the whole page lies wound beyond the roll line, and the one at
  // which it lies flat.
  float StartPosition() const;
  float EndPosition() const;
  bool Diagonal() const { return DirX != 0 && DirY != 0; }

  // The angle at which the wound page's silhouette leaves the cylinder, for a horizontal offset
  // u between the axis and the page's middle and a height h; radius r.
  static float Silhouette(float u, float h, float r);

  // ---- fields, in order ----
  float DirX = 0, DirY = 0;
  float Position = 0;
  float StartX = 0, StartY = 0;
  float ExtentW = 0, ExtentH = 0;
  float EndX = 0, EndY = 0;
  float CornerLevel1 = 0, CornerLevel2 = 0, LevelPosition = 0;
  float AxisComponent = 0;
  float Radius = 2;
  uint8_t StripMode = 0;
  float RollParam = 0;
  float RollAngle = 3.1415927f;
  float ShadeHigh = 255.0f, ShadeLow = 50.0f;
  int32_t StripWidth = 3;

 private:
  float Shade(float windingAngle) const;
  float Cap() const;
  // The winding of distance d past base: the new coordinate offset along the direction (in
  // distance units) and the winding angle.
  void Wind(float d, float& along, float& angle) const;
  TPoint3D MapAxis(float x, float y) const;
  TPoint3D MapDiagonal(float x, float y) const;
  void WalkAxis();
  void WalkDiagonal();
  void Emit(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c, bool back);
  // The boundary angle b of the walk: offset between the cylinder's axis and the page's middle
  // along the walk; e how far the roll line still lies before the start edge.
  float BoundaryAngle(float offset, float e) const;
  float Depth() const;  // RollParam, or 0 when it gives none

  TTriangleProc callback_;
};
