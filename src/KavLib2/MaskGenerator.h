// Preset masks: grey pictures, white inside and black outside with a soft edge, shaped as a
// rectangle with rounded corners (kind 0) or an ellipse (kind 1), named by their parameters:
//   "PresetedMask:" Width ":" Height ":" Kind ":" Softness ":" Border
// (integers in decimal, the two percentages by FloatToStrTrimmed with 16 decimals).
//
// Names come from show data: a bad field falls back (width and height 512, kind 0, the
// percentages 0), and a size whose 24-bit bitmap is not finite, below 1 pixel or past the
// bitmap byte limit gives no mask (null) and a log line. A pixel exactly on the limit of a
// hard edge (softness 0) is white.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "RoViz/Graphics/oxImage.h"

struct TPresetMaskParams {
  uint8_t Kind = 0;  // 0 rounded rectangle, 1 ellipse
  float Softness = 0;
  float Border = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

std::u16string MakePresetMaskName(const TPresetMaskParams& params);
// Fields the name does not reach keep the record's values.
void ParsePresetMaskName(const std::u16string& name, TPresetMaskParams& params);
// 2 t^2 below 0.5, else 1 - 2 (1 - t)^2.
float MaskEase(float t);
// The grey of a pixel at distance d from a limit r with fading width s (255 inside).
uint8_t MaskGrey(float s, float r, float d);

class TMaskGenerator : public TRefObject {
 public:
  using TProgress = std::function<void(TMaskGenerator* sender, bool& stop)>;

  // The mask as an "R8G8B8" image named by MakePresetMaskName; null when the size is refused.
  // A kind other than 0 or 1 is an assertion.
  TRef<TImage> GenerateMask(const TPresetMaskParams& params);

  // Called after every finished row; setting stop leaves the rows not drawn black.
  TProgress OnProgress;
};
