// Judging a picture against a frame of four coloured quadrants scaled whole into it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace playertest {

// A frame of four quadrants (top-left, top-right, bottom-left, bottom-right; 0x00RRGGBB) of
// frameW x frameH scaled whole into a w x h area, its shape kept and centred, the rest in the
// fill: the colour channels of the area that differ from it by more than tolerance. Pixels
// within margin of an edge or of the quadrants' borders are left out (filtering, rounding).
// pixel(x, y) is the area's pixel as 0x00RRGGBB, rows from the top.
template <typename PixelAt>
int OffFromFittedQuadrants(int w, int h, int frameW, int frameH, const uint32_t (&quadrants)[4], uint32_t fill,
                           double margin, int tolerance, PixelAt pixel) {
  const double scale = std::fmin(double(w) / frameW, double(h) / frameH);
  const double fw = frameW * scale, fh = frameH * scale, left = (w - fw) / 2, top = (h - fh) / 2;
  auto near = [margin](double v, double edge) { return std::fabs(v - edge) < margin; };
  int off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      if (near(px, left) || near(px, left + fw) || near(py, top) || near(py, top + fh) || near(px, left + fw / 2) ||
          near(py, top + fh / 2))
        continue;
      const bool inside = px > left && px < left + fw && py > top && py < top + fh;
      const uint32_t want = inside ? quadrants[(py > top + fh / 2) * 2 + (px > left + fw / 2)] : fill;
      const uint32_t got = pixel(x, y);
      for (int shift : {0, 8, 16}) off += std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > tolerance;
    }
  return off;
}

}  // namespace playertest
