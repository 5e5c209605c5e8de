// The marker attached to the bitmap store of an animated picture whose frames lie side by side
// in one bitmap (a frames atlas): frame size, frame count and columns, rows, durations, loop
// count.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Win32/SysObj2.h"

class TBitmapStore;

class TTilesTag : public TRefObject {
 public:
  TTilesTag() = default;
  // Attaches the tag to the store's tags, which hold a reference of their own.
  explicit TTilesTag(TBitmapStore* store);

  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  int32_t FrameCount = 0;
  int32_t Columns = 0;
  int32_t Rows = 0;
  int32_t TotalDuration = 0;    // milliseconds
  int32_t AverageDuration = 0;  // milliseconds, total / count
  std::u16string Delays;        // the frame delays, comma-separated milliseconds
  int32_t LoopCount = 0;        // 0: for ever
};

// The tiles tag among the store's tags; null when there is none.
TTilesTag* FindTilesTag(TBitmapStore* store);
