/*
 * Builds a blurred single-channel shadow mask from an image's alpha. Generate checks both bitmap
 * sizes with GeneratedBitmapSize before creating any bitmap. It copies the alpha into the centre
 * of a padded mask, shrinks it by 1 / Radius, then enlarges it by Radius with the B-spline kernel.
 * When a contour is set, the enlargement passes a tone table from MakeToneTable.
 */
#include "RoViz/Graphics/DropShadow2.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxTextUtils.h"

bool GeneratedBitmapSize(double width, double height, int32_t bytesPerPixel, const std::u16string& what,
                         TSize& size) {
  // Sides are rounded before the checks, so 0.4 becomes 0 and is refused; the log line shows the
  // unrounded values.
  const double w = std::nearbyint(width), h = std::nearbyint(height);
  // Both sides below 2^31 keep the product exact in doubles and the sides in 32 bits.
  const bool ok = std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w < 2147483648.0 &&
                  h < 2147483648.0 && w * h * bytesPerPixel <= double(MaxBitmapBytes());
  if (!ok) {
    WriteToGlobalLog(what + u": no bitmap of " + FloatToStrTrimmed(width, 2) + u" x " + FloatToStrTrimmed(height, 2));
    return false;
  }
  size = {int32_t(w), int32_t(h)};
  return true;
}

std::vector<uint8_t> MakeToneTable(const std::array<uint8_t, 256>& c) {
  constexpr float kToByte = 0.0622710622f, kToEntry = 16.0588226f;
  std::vector<uint8_t> table(kToneTableSize);
  for (int32_t i = 0; i < int32_t(kToneTableSize); ++i) {
    // Entry i lies at curve position i x about 255 / 4095; i = 2048 gives k = 127 and k1 = 128.
    // The two weights sum to one step of about 16.06, which kToByte scales back to 1.
    const int32_t k = std::min(int32_t(float(i) * kToByte), 255), k1 = std::min(k + 1, 255);
    const float x0 = float(k) * kToEntry, x1 = float(k1) * kToEntry;
    const float v = (float(c[size_t(k)]) * (x1 - float(i)) + float(c[size_t(k1)]) * (float(i) - x0)) * kToByte;
    table[size_t(i)] = uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
  }
  // Pins the last entry to c[255], whatever the float product gives for i = 4095.
  table[kToneTableSize - 1] = c[255];
  return table;
}

TDropShadow::TDropShadow(TResampleProgress progress) : OnProgress(std::move(progress)) { SetBlur(2.0); }

void TDropShadow::SetBlur(double value) { Radius = value + 1.0; }

bool TDropShadow::Generate(TSysBitmap* source) {
  KAV_ASSERT(source && (source->BytesPerPixel() == 1 || source->BytesPerPixel() == 4),
             "TDropShadow.Generate - Invalid Pixel Format");
  Small.reset();
  Output.reset();
  // A radius that is not positive, or NaN, falls back to 1. With r = 3 the margin is 8, so a 100 x
  // 50 source gives a 116 x 66 mask and a 40 x 23 small bitmap.
  const double r = Radius > 0 ? Radius : 1.0;
  const double margin = std::ceil(r * 2.5);
  TSize padded, small;
  if (!GeneratedBitmapSize(source->Width + 2 * margin, source->Height + 2 * margin, 1, u"Drop shadow mask", padded) ||
      !GeneratedBitmapSize(std::nearbyint(padded.cx / r) + 1, std::nearbyint(padded.cy / r) + 1, 1,
                           u"Drop shadow small mask", small))
    return false;
  const int32_t m = int32_t(margin);
  TRef<TSysBitmap> mask = CreateSysBitmap(padded.cx, padded.cy, PixelFormatA8());
  const int32_t bpp = source->BytesPerPixel();
  for (int32_t y = 0; y < source->Height; ++y) {
    const uint8_t* s = source->Row8(y);
    uint8_t* d = mask->Row8(y + m) + m;
    if (bpp == 1) {
      std::copy(s, s + source->Width, d);
    } else {
      // Byte 3 of each 4-byte pixel is taken as alpha.
      for (int32_t x = 0; x < source->Width; ++x) d[x] = s[x * 4 + 3];
    }
    bool cancel = false;
    if (OnProgress) OnProgress(cancel);
    if (cancel) break;
  }
  Small = CreateSysBitmap(small.cx, small.cy, PixelFormatA8());
  Output = CreateSysBitmap(padded.cx, padded.cy, PixelFormatA8());
  Resample(mask.get(), Small.get(), TResampleFilter::BSpline, OnProgress, {}, 1.0 / r, 2.0);
  mask.reset();
  std::vector<uint8_t> tone;
  // Preset 0 resamples without a tone table. Otherwise BuildTable refreshes Table from the current
  // points before the tone table is made.
  if (Contour.PresetIndex != 0) {
    Contour.BuildTable();
    tone = MakeToneTable(Contour.Table);
  }
  Resample(Small.get(), Output.get(), TResampleFilter::BSpline, OnProgress, tone, r, 2.0);
  return true;
}
