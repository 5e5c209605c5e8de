// Drop-shadow masks: an image's alpha copied into a padded single-channel mask, blurred by
// shrinking it by the blur radius and enlarging it again with the B-spline kernel, optionally
// shaped by a contour curve.
//
// Sizes: the padded mask is (width + 2m) x (height + 2m) with m = Ceil(2.5 r), the small
// bitmap (round(W / r) + 1) x (round(H / r) + 1). Every size is checked before anything is
// allocated (GeneratedBitmapSize): a size that is not finite, below 1 or past the bitmap byte
// limit gives no output and a log line, never an exception. A radius below 1 (a blur between
// -1 and 0) enlarges the small bitmap and meets that check.
//
// The small and output bitmaps of the last run stay with the drop shadow until the next run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Graphics/CurvesData.h"
#include "RoViz/Graphics/Resample.h"
#include "RoViz/Graphics/SysBitmap.h"

// round(width) x round(height) when both are finite, at least 1 and the bitmap of that many
// pixels of bytesPerPixel fits the byte limit; otherwise false and "<what>: no bitmap of
// <width> x <height>" in the log.
bool GeneratedBitmapSize(double width, double height, int32_t bytesPerPixel, const std::u16string& what,
                         TSize& size);

// The 4096-entry tone table of a 256-entry curve, interpolated linearly; the last entry is
// curve[255].
std::vector<uint8_t> MakeToneTable(const std::array<uint8_t, 256>& curve);

class TDropShadow : public TRefObject {
 public:
  explicit TDropShadow(TResampleProgress progress = nullptr);

  // Radius := value + 1.
  void SetBlur(double value);
  // Builds Output from the source's alpha (1 or 4 bytes per pixel, asserted); false (and no
  // output) when a size is refused.
  bool Generate(TSysBitmap* source);

  TRef<TSysBitmap> Small;
  double Radius = 3.0;
  TCurvesData Contour;
  TRef<TSysBitmap> Output;
  TResampleProgress OnProgress;
};
