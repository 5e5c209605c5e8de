/*
 * Converts one colour at a time between RGB and HSL on the 0..255 scale, and shifts the hue,
 * saturation and lightness of a bitmap's pixels in place. AdjustBitmapHSL takes each pixel through
 * RGBToHSL, adds the steps, and writes back what HSLToRGB gives, with HueChannel computing each
 * channel.
 */
#include "RoViz/Graphics/oxHSL.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/oqLoadCallBack.h"

namespace {

// In the default rounding mode, std::nearbyint sends halves to the even neighbour: 127.5 gives 128
// and 2.5 gives 2.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// One channel of the HSL to RGB conversion, x on the hue scale, result 0..1.
double HueChannel(double m1, double m2, double x) {
  // One wrap is enough because callers pass h - 85 to h + 85. The channel rises from m1 to m2 over
  // the first sixth, stays at m2 up to half a turn, falls back by 170 and stays at m1 after that.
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
  // For pure red (255, 0, 0) the lightness is 127.5, which is below 128, so saturation is 255 *
  // 255 / 255 = 255 and sixths is 0. That gives h 0, s 255 and l 128. The test uses the lightness
  // before rounding.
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
  // With h 0, s 255 and l 128, m2 is 1 and m1 is 1/255, so r (x 85) is 255 while g and b come out
  // at 1.
  const double m2 = l >= 128 ? (l + s - l * s / 255.0) / 255.0 : (255.0 + s) * l / 65025.0;
  const double m1 = 2.0 * l / 255.0 - m2;
  r = RoundEven(HueChannel(m1, m2, h + 85.0) * 255.0);
  g = RoundEven(HueChannel(m1, m2, h) * 255.0);
  b = RoundEven(HueChannel(m1, m2, h - 85.0) * 255.0);
}

void AdjustBitmapHSL(TSysBitmap* bitmap, const TRect& rect, intptr_t yieldArgument, int32_t lightness,
                     int32_t saturation, int32_t hue) {
  if (lightness == 0 && saturation == 0 && hue == 0) return;
  if (!bitmap || !bitmap->PixelFormat || bitmap->PixelFormat->Name != u"A8R8G8B8") return;
  TRect area = rect;
  if (!ClipRectToSize(area, bitmap->Width, bitmap->Height)) return;
  // 64 bits: a saturation or lightness of +/-(2^31 - 1) times 256 does not fit 32.
  // A hue past one turn either way acts as its remainder; -360..360 step as they are (360 is a
  // step of 256, which wraps back to the same hue).
  const int64_t hueStep = int64_t(hue < -360 || hue > 360 ? hue % 360 : hue) * 256 / 360;
  const int64_t saturationStep = int64_t(saturation) * 256 / 100;
  const int64_t lightnessStep = int64_t(lightness) * 256 / 100;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint8_t* row = bitmap->Row8(y);
    for (int32_t x = area.left; x < area.right; ++x) {
      uint8_t* p = row + size_t(x) * 4;
      int32_t h, s, l;
      // Pixels are stored blue, green, red, alpha, so p[2] is red; p[3] is never read or written.
      RGBToHSL(p[2], p[1], p[0], h, s, l);
      int64_t nh = h + hueStep;
      // hueStep lies in -256..256 and h in 0..255, so one wrap of 256 brings nh back into 0..255:
      // -256 gives 0 and 511 gives 255.
      if (nh < 0) nh += 256;
      if (nh > 255) nh -= 256;
      const int64_t ns = std::clamp<int64_t>(s + saturationStep, 0, 255);
      const int64_t nl = std::clamp<int64_t>(l + lightnessStep, 0, 255);
      int32_t r, g, b;
      HSLToRGB(int32_t(nh), int32_t(ns), int32_t(nl), r, g, b);
      p[0] = uint8_t(std::clamp(b, 0, 255));
      p[1] = uint8_t(std::clamp(g, 0, 255));
      p[2] = uint8_t(std::clamp(r, 0, 255));
    }
    // A false answer stops after a finished row: rows above keep their new colours and the rest
    // stay as they were.
    if (!LoadCallback(yieldArgument)) return;
  }
}
