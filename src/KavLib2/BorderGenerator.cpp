/*
 * Computes where a picture's frame, border and crop lie from a TBorderParams record, and reads and
 * prepares such records. CalcBorderGeometry fits the aspect box into the picture, then applies
 * zoom and offset to it. It takes the border width from the box's measure and the crop from
 * percent margins of the box. It then widens a crop side thinner than 0.001 to one unit and falls
 * back to the frame when the crop misses it. ZoomedBorder turns a key frame's scale and offset
 * into the Zoom, OffsetX and OffsetY that CalcBorderGeometry reads.
 */
#include "KavLib2/BorderGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "RoViz/oxNumbers.h"

namespace {
constexpr double kEpsilon = 0.001;

// A finite value or the fallback.
double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Widens a side of at most kEpsilon to 1 unit, towards the far end while 1.01 units of the
// frame remain there, else towards the near end.
void WidenSide(float& low, float& high, float frameHigh) {
  // Example: low 5, high 5, frameHigh 10 gives high 6; low 9.5, high 9.5 gives low 8.5, because
  // only 0.5 of the frame remains past low.
  if (high - low > kEpsilon) return;
  if (frameHigh - low >= 1.01f)
    high = low + 1.0f;
  else
    low = high - 1.0f;
}
}  // namespace

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
  // Floats compare with ==, so a NaN field makes two records differ even from themselves.
  return a.BorderEnabled == b.BorderEnabled && a.CropEnabled == b.CropEnabled && a.AspectEnabled == b.AspectEnabled &&
         a.BorderWidth == b.BorderWidth && std::equal(a.Crop, a.Crop + 4, b.Crop) && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && a.OffsetX == b.OffsetX && a.OffsetY == b.OffsetY && SameColor32(a.Color, b.Color, false);
}

bool CalcBorderGeometry(const TBorderParams& p, double width, double height, double scale, TBorderGeometry& out) {
  out = {};
  // A NaN, infinite, zero or negative scale counts as 1.
  const double s = Finite(scale, 0.0) > kEpsilon ? scale : 1.0;
  // Only the width is scaled; H stays in picture rows.
  const double W = std::max(Finite(width, 0.0), 0.0) * s, H = std::max(Finite(height, 0.0), 0.0);
  double left = 0, top = 0, right = W, bottom = H;
  double zoomedWidth = W, zoomedHeight = H;
  if (p.AspectEnabled && W > 0 && H > 0) {
    const double own = W / H;
    const double target = Finite(p.Aspect, 0.0) > kEpsilon ? double(p.Aspect) : own;
    double fw = W, fh = H;
    // Example: W 200, H 100, aspect 1 gives own 2, so fw 100 and fh 100, a square as tall as the
    // picture.
    if (target <= own)
      fw = H * target;
    else
      fh = W / target;
    // NaN, 0.001 or less, and anything above 100 all give 100; 50 halves both sides of the box.
    const double zoom = !(p.Zoom > kEpsilon) || !(p.Zoom <= 100.0f) ? 100.0 : double(p.Zoom);
    zoomedWidth = fw * zoom / 100.0;
    zoomedHeight = fh * zoom / 100.0;
    const double ox = std::clamp(Finite(p.OffsetX, 0.0), -100.0, 100.0);
    const double oy = std::clamp(Finite(p.OffsetY, 0.0), -100.0, 100.0);
    // Centred in the picture, then moved across the free room.
    left = (W - zoomedWidth) * 0.5 + (W - zoomedWidth) * 0.5 * ox / 100.0;
    top = (H - zoomedHeight) * 0.5 + (H - zoomedHeight) * 0.5 * oy / 100.0;
    right = left + zoomedWidth;
    bottom = top + zoomedHeight;
  }
  out.Frame = {float(left), float(top), float(right), float(bottom)};
  if (p.BorderEnabled) {
    // Example: a 100 x 100 box with BorderWidth 3.4 gives a border of 3.4; a negative width gives
    // 0.
    const double measure = std::sqrt(zoomedWidth * zoomedHeight);
    const double border = measure * Finite(p.BorderWidth, 0.0) / 100.0;
    out.Border = border > 0 ? float(border) : 0.0f;
  }
  TFloatRect crop = out.Frame;
  if (p.CropEnabled) {
    // Margins are fractions of the zoomed box, so a left margin of 25 on a box 100 wide moves left
    // in by 25.
    auto margin = [&](int i) { return std::clamp(Finite(p.Crop[i], 0.0), -1e6, 1e6) / 100.0; };
    crop = {float(left + zoomedWidth * margin(0)), float(top + zoomedHeight * margin(1)),
            float(right - zoomedWidth * margin(2)), float(bottom - zoomedHeight * margin(3))};
  }
  // Only the horizontal sides are divided back by s, for the crop and the local frame copy;
  // out.Frame keeps the scaled values.
  crop.left = float(crop.left / s);
  crop.right = float(crop.right / s);
  TFloatRect frame = out.Frame;
  frame.left = float(frame.left / s);
  frame.right = float(frame.right / s);
  WidenSide(crop.left, crop.right, frame.right);
  WidenSide(crop.top, crop.bottom, frame.bottom);
  // Example on a frame 0..100: margins of 60 left and 60 right give 60..40, which WidenSide turns
  // into 60..61, so meets holds; a left margin of 150 gives 150..-50, widened to -51..-50, which
  // lies left of the frame, so the frame is used.
  const bool meets = crop.left < crop.right && crop.top < crop.bottom && crop.left < frame.right &&
                     crop.right > frame.left && crop.top < frame.bottom && crop.bottom > frame.top;
  out.Crop = meets ? crop : frame;
  return meets;
}

bool ReadCropMargins(std::u16string_view text, float crop[4]) {
  float values[4];
  size_t count = 0, start = 0;
  while (true) {
    const size_t comma = text.find(u',', start);
    const std::u16string_view field = text.substr(start, comma == std::u16string_view::npos ? text.npos : comma - start);
    // Checked before the field is read, so a trailing comma ("1,2,3,4,") fails as well.
    if (count == 4) return false;  // a fifth field
    size_t first = 0, last = field.size();
    while (first < last && (field[first] == u' ' || field[first] == u'\t')) ++first;
    while (last > first && (field[last - 1] == u' ' || field[last - 1] == u'\t')) --last;
    if (first == last) return false;
    std::string bytes;
    for (char16_t c : field.substr(first, last - first)) {
      if (c >= 0x80) return false;
      bytes.push_back(static_cast<char>(c));
    }
    // The whole field is one decimal number ("1 0", "10px", "0x10" and "inf" are none), read
    // like every other number of a record; a field without a digit ("." or "-") is none either.
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const double v = ParseFloat(bytes.data(), bytes.size(), std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(v)) return false;
    // Values are clamped, not refused: 2e6 is stored as kMaxCropMargin.
    values[count++] = static_cast<float>(std::clamp(v, double(-kMaxCropMargin), double(kMaxCropMargin)));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  if (count != 4) return false;
  // crop is written only here, so every failing path leaves it untouched.
  std::copy(values, values + 4, crop);
  return true;
}

TBorderParams ZoomedBorder(const TBorderParams& border, float frameScale, float offsetX, float offsetY) {
  TBorderParams work = border;
  if (!work.AspectEnabled) work.Aspect = 0.0f;
  const double scale = frameScale * 0.01;
  // Example: frameScale 200 gives Zoom 50; frameScale 100 gives 100; frameScale 0 gives 0, which
  // CalcBorderGeometry treats as 100.
  work.Zoom = static_cast<float>(scale != 0 ? 100.0 / scale : 0.0);
  work.OffsetX = offsetX;
  work.OffsetY = offsetY;
  // Turns the aspect box on when zoom or offset would change anything; with Aspect 0 the box then
  // takes the picture's own aspect.
  work.AspectEnabled = border.AspectEnabled || work.Zoom != 100.0f || work.OffsetX != 0.0f || work.OffsetY != 0.0f;
  return work;
}
