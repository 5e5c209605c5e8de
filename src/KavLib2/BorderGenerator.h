// The geometry of a picture's frame: the aspect box, the zoom and offset inside it, the crop and
// the border width, all in picture units (pixels of level 0).
//
// The border width is a percentage of the frame's measure, sqrt(width x height) (the side of a
// square of the frame's area), so a border keeps its look on small and large pictures alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

struct TBorderParams {
  uint8_t BorderEnabled = 0;
  uint8_t CropEnabled = 0;
  uint8_t AspectEnabled = 0;
  float BorderWidth = 3.4f;                  // percent of the frame's measure
  float Crop[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // left, top, right, bottom margins in percent
  float Aspect = 0.0f;                       // width / height; 0: the picture's own
  float Zoom = 100.0f;                       // percent of the aspect box shown
  float OffsetX = 0.0f, OffsetY = 0.0f;      // -100 .. 100: across the free room
  TColor32 Color = 0xFFFFFFFF;
};

// Crop margins beyond +-this percent are clamped.
constexpr float kMaxCropMargin = 100000.0f;

// Reads a "CropRect" value into crop (left, top, right, bottom): exactly four comma-separated
// decimal numbers (an optional sign, digits with at most one point, an optional exponent), each
// with optional spaces around it ("10.5, 0,0,0"). Anything else (another count, an empty field,
// another notation such as "0x10" or "inf", a value that is not finite) leaves crop as it is and
// answers false.
bool ReadCropMargins(std::u16string_view text, float crop[4]);

// The record with a frame zoom (percent; 0 or below shows nothing) and offset applied, as the
// key frames' Frame.S, Frame.X and Frame.Y give them: a zoom or an offset frames the picture by
// its aspect box even when the record's aspect is off (its own aspect then).
TBorderParams ZoomedBorder(const TBorderParams& border, float frameScale, float offsetX, float offsetY);

// Every field equal (the colours by SameColor32).
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);

// The result of CalcBorderGeometry.
struct TBorderGeometry {
  TFloatRect Frame{};  // the aspect box after zoom and offset (the whole picture without aspect)
  float Border = 0.0f;
  TFloatRect Crop{};   // the part of the picture shown
};

// Computes the frame, the border width and the crop rectangle of a picture of the given size
// seen at a horizontal scale (at most 0.001 counts 1). Answers false when the crop leaves no
// part of the frame: the crop rectangle is then the frame itself, so the picture shows uncropped.
// Sizes of 0 or below give empty rectangles, never inf or NaN.
bool CalcBorderGeometry(const TBorderParams& params, double width, double height, double scale,
                        TBorderGeometry& out);
