/*
 * Recovers straight colour and alpha from renderings and undoes premultiplication on 32-bit rows.
 * A shared reciprocal table turns each per-channel division into a multiply and a shift.
 * RecoverAlphaRect derives alpha from a 32-bit black-background picture and a 24-bit
 * white-background one. UnpremultiplyOrFill first scans with AnalyzeAlpha32, then unpremultiplies,
 * fills or leaves the bitmap alone. RowBlend mixes two byte rows by a 0..256 weight.
 */
#include "RoViz/Graphics/SysBitmapAlphaUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"

// 65280 is 255 * 256, so entry a holds 255 / a in 8.8 fixed point. Entry 0 stays 0, and every
// caller handles alpha 0 before asking.
uint32_t AlphaReciprocal(uint8_t alpha) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 1; a < 256; ++a) t[a] = 65280 / a;
    return t;
  }();
  return table[alpha];
}

namespace {

// c * reciprocal >> 8 approximates c * 255 / a; alpha 128 gives reciprocal 510, which turns c =
// 100 into 199. A colour above its alpha clamps to 255.
inline uint8_t Divide(uint32_t c, uint32_t reciprocal) { return static_cast<uint8_t>(std::min<uint32_t>(255, c * reciprocal >> 8)); }

void SetColor(uint8_t* p, TColor32 color) { std::memcpy(p, &color, 4); }

void AssertFormat(TSysBitmap* bitmap, TCommonPixelFormat* format, const char* routine) {
  KAV_ASSERT(bitmap && bitmap->PixelFormat == format, std::string(routine) + " - Invalid Bitmap Format");
}

}  // namespace

void RecoverAlphaRect(TSysBitmap* black, TSysBitmap* white, int32_t width, TColor32 color, int32_t height) {
  AssertFormat(black, PixelFormatA8R8G8B8(), "RecoverAlphaRect");
  AssertFormat(white, PixelFormatR8G8B8(), "RecoverAlphaRect");
  width = std::min({width, black->Width, white->Width});
  height = std::min({height, black->Height, white->Height});
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* b = black->Row8(y);
    const uint8_t* w = white->Row8(y);
    for (int32_t x = 0; x < width; ++x, b += 4, w += 3) {
      // Alpha is 255 minus the smallest white-minus-black difference over the channels. Black 50
      // with white 178 gives 127, and colour 50 then becomes 50 * 514 >> 8 = 100.
      const int32_t alpha = std::min(255, std::max({b[0] + 255 - w[0], b[1] + 255 - w[1], b[2] + 255 - w[2]}));
      if (alpha > 254) {
        b[3] = 255;
      } else if (alpha == 0) {
        // A fully transparent pixel takes all four bytes of color, alpha included.
        SetColor(b, color);
      } else {
        const uint32_t r = AlphaReciprocal(static_cast<uint8_t>(alpha));
        b[0] = Divide(b[0], r), b[1] = Divide(b[1], r), b[2] = Divide(b[2], r);
        b[3] = static_cast<uint8_t>(alpha);
      }
    }
  }
}

void RecoverAlpha(TSysBitmap* black, TSysBitmap* white, TColor32 color) {
  RecoverAlphaRect(black, white, black->Width, color, black->Height);
}

void UnpremultiplyBitmap32(TSysBitmap* bitmap, TColor32 color) {
  AssertFormat(bitmap, PixelFormatA8R8G8B8(), "UnpremultiplyBitmap32");
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      const uint8_t a = p[3];
      if (a == 255) continue;
      if (a == 0) {
        SetColor(p, color);
        continue;
      }
      const uint32_t r = AlphaReciprocal(a);
      p[0] = Divide(p[0], r), p[1] = Divide(p[1], r), p[2] = Divide(p[2], r);
    }
  }
}

bool AnalyzeAlpha32(TSysBitmap* bitmap, bool& allZero) {
  KAV_ASSERT(bitmap && (bitmap->PixelFormat == PixelFormatA8R8G8B8() || bitmap->PixelFormat == PixelFormatA8r8g8b8()),
             "AnalyzeAlpha32 - Invalid Bitmap Format");
  allZero = true;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      // The scan stops at the first non-zero alpha, so allZero then reflects only the pixels
      // before it; UnpremultiplyOrFill reads it only when false comes back.
      if (p[3] != 0) return true;
      if (p[0] | p[1] | p[2]) allZero = false;
    }
  }
  return false;
}

bool UnpremultiplyOrFill(TSysBitmap* bitmap, TColor32 color) {
  bool allZero = false;
  if (AnalyzeAlpha32(bitmap, allZero)) {
    UnpremultiplyBitmap32(bitmap, color);
    return true;
  }
  // When every alpha is 0 but some colour byte is set, the alpha byte carries no information, so
  // the bitmap is left untouched and false tells the caller.
  if (!allZero) return false;
  bitmap->FillRect(TRect{0, 0, bitmap->Width, bitmap->Height}, color);
  return true;
}

void RowBlend(uint8_t* dest, const uint8_t* first, const uint8_t* second, int32_t weight, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t b = second[i];
    // Weight 256 gives first and 0 gives second; first 200, second 100 and weight 128 give 150.
    // The blend is per byte, so count is in bytes.
    dest[i] = static_cast<uint8_t>((((first[i] - b) * weight) >> 8) + b);
  }
}

// One portable RowBlend serves every processor, so there is no routine to pick: start-up only
// counts.
namespace {
int32_t gAlphaUtilsInit = 0;
}  // namespace

// These counters only pair Init with Done; a Done at zero is ignored.
void InitBitmapAlphaUtils() { ++gAlphaUtilsInit; }
void DoneBitmapAlphaUtils() {
  if (gAlphaUtilsInit > 0) --gAlphaUtilsInit;
}
