// Drawing a 24- or 32-bit picture under an affine map onto a 24-bit system bitmap, with an
// overall opacity, by nearest pixel or bilinearly.
//
// The destination parallelogram is scanned row by row: the row's span comes from the four
// mapped edges, each pixel centre is mapped back into the source in 16.16 fixed point and the
// span is drawn from the first pixel that lands inside the source until one leaves it. Along the
// span the position advances by the source step, converted like a position (round(65536 v -
// 0.5)); where the stepped position leaves the source, the pixel's own position is mapped again
// and decides, so the step's rounding never cuts a row short (a long span over a small picture).
//
// Limits: positions are 64-bit; a map whose positions do not fit the fixed-point range, or a
// source wider or higher than kMaxAffineSourceSide, draws nothing. When float rounding finds no
// edge for a row inside the bounding box, that row draws nothing and "Line not Found for
// interval: <top> - <bottom>" goes to the log. Straight-alpha sources of alpha 0 leave the
// destination alone; premultiplied 32-bit sources are composited as such.
#pragma once

#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/VectorGraphics/oxRasterizerTypes.h"

constexpr int32_t kMaxAffineSourceSide = 32767;

// 16.16 fixed point from a single: round(65536 v - 0.5), in 64 bits.
int64_t SingleToFixed(float v);
float FixedToSingle(int64_t v);

struct TAffineEdge {
  float X = 0, Y = 0;  // the upper end
  float Slope = 0;     // dx / dy, 0 for a horizontal edge
  bool Horizontal = false;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // floor / floor / ceil / ceil of the extent
};

struct TAffineDrawParams {
  int32_t Width = 0, Height = 0;
  TMatrix3x3 Map{};      // source to destination
  TMatrix3x3 Inverse{};  // destination to source
  TAffineEdge Edges[4];
  TRect Box{};
};

// The map taking (0, 0), (width, 0) and (0, height) of the source to points[0], points[1] and
// points[2]; false (nothing to draw) when the points are collinear or a size is below 1.
bool InitAffineDrawParams(TAffineDrawParams& params, int32_t width, int32_t height, const TFloatPoint points[3]);

// The columns [left, right] covered in the band [top, bottom); false when no edge reaches it.
bool AffineRowSpan(const TAffineDrawParams& params, int32_t top, int32_t bottom, int32_t& left, int32_t& right);

// Destination "R8G8B8"; source "R8G8B8", "A8R8G8B8" or premultiplied "A8r8g8b8" at least the
// params' size (asserted). Opacity below 1 draws nothing, above 255 counts as 255.
void AffineDrawNearest24(const TAffineDrawParams& params, TSysBitmap* dest, TSysBitmap* source, int32_t opacity,
                         const TRect& clip);
void AffineDrawBilinear24(const TAffineDrawParams& params, TSysBitmap* dest, TSysBitmap* source, int32_t opacity,
                          const TRect& clip);
