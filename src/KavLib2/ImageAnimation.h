// The parameters of a picture animated from a sheet of cells: the grid, the frame count, the
// repetitions, the start offset and the frame durations (ms), and the frame shown at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "RoViz/oxGeometry.h"

struct TImageAnimationParams {
  bool Enabled = false;
  int32_t Columns = 1, Rows = 1, Count = 0, RepCount = 0;
  double Offset = 0.0;
  std::vector<int32_t> Intervals;
};

// Fills Intervals with `count` keys from a comma-separated list of integers: the listed values
// in order, the last one repeated for the keys past the list, 100 each when the text lists none.
// A count below 0 gives no keys.
void ParseImageAnimationKeys(std::u16string_view text, int32_t count, TImageAnimationParams& params);
bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b);
// The cell's rectangle as fractions of the sheet (columns and rows below 1 count 1).
TFloatRect ImageAnimationCellRect(const TImageAnimationParams& params, int32_t column, int32_t row);
// The frame shown at t ms (bounded for any t and any parameters): 0 when off, on a 1 x 1 grid,
// without durations, or when the frame count or the period is 0 or less; missing durations count
// 0. After RepCount (> 0) rounds the last frame stays.
int32_t ImageAnimationFrame(const TImageAnimationParams& params, double t);
