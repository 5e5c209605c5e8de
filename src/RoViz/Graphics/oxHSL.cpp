#include "RoViz/Graphics/oxHSL.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// One channel of the HSL to RGB conversion, x on the hue scale, result 0..1.
double HueChannel(double m1, double m2, double x) {
  if (x >= 255.0) x -= 255.0;
  if (x < 0.0) x += 255.0;
  if (x < 42.5) return m1 + (m2 - m1) * x / 42.5;
  if (x < 127.5) return m2;
  if (x < 170.0) return m1 + (m2 - m1) * (170.0 - x) / 42.5;
  return m1;
}

}  // namespace

void RGBToHSL(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& l) {
  const int32_t mx = std::max({r, g, b});
  const int32_t mn = std::min({r, g, b});
  const double lightness = (mx + mn) / 2.0;
  l = RoundEven(lightness);
  if (mx == mn) {
    h = s = 0;
    return;
  }
  const double range = mx - mn;
  const double saturation = lightness < 128.0 ? range * 255.0 / (mx + mn)
                                              : range * 255.0 / (511 - mx - mn);
  double sixths;
  if (mx == r) {
    sixths = (g - b) / range;
  } else if (mx == g) {
    sixths = (b - r) / range + 2.0;
  } else {
    sixths = (r - g) / range + 4.0;
  }
  double hue = sixths * 42.5;
  if (hue < 0.0) hue += 255.0;
  if (hue >= 255.0) hue -= 255.0;
  h = RoundEven(hue);
  s = RoundEven(saturation);
}

void HSLToRGB(int32_t h, int32_t s, int32_t l, int32_t& r, int32_t& g, int32_t& b) {
  if (s == 0) {
    r = g = b = l;
    return;
  }
  const double m2 = l >= 128 ? (l + s - l * s / 255.0) / 255.0 : (255.0 + s) * l / 65025.0;
  const double m1 = 2.0 * l / 255.0 - m2;
  r = RoundEven(HueChannel(m1, m2, h + 85.0) * 255.0);
  g = RoundEven(HueChannel(m1, m2, h) * 255.0);
  b = RoundEven(HueChannel(m1, m2, h - 85.0) * 255.0);
}
