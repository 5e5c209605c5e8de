// Plain geometry records of the USER and GDI interfaces: integer points, sizes and rectangles
// with the field names and 32-bit signed fields the callers rely on. A rectangle holds its left
// and top edges and excludes its right and bottom ones.
#pragma once

#include <cstdint>

namespace win {

using LONG = int32_t;

struct POINT {
  LONG x = 0, y = 0;
  bool operator==(const POINT&) const = default;
};

struct SIZE {
  LONG cx = 0, cy = 0;
  bool operator==(const SIZE&) const = default;
};

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RECT&) const = default;
};

}  // namespace win
