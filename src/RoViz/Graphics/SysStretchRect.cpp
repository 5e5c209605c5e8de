/*
 * Bilinearly scales a pixel rectangle between bitmaps with 3- or 4-byte pixels. SpanMap turns one
 * axis of the two rectangles into a TSpanMap, whose At gives the source index pair and 16-bit
 * weight for a destination offset. Stretch builds the column pairs once. Then, for each clipped
 * destination row, it fetches the row pair, blends each source row horizontally and blends the two
 * results vertically. The public entry points assert the pixel formats and pick the pixel size.
 */
#include "RoViz/Graphics/SysStretchRect.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

#include "RoViz/Win32/SysAssert.h"

// Integer division truncates toward zero for falling channels too: c0 = 20, c1 = 10, Weight =
// 32768 gives 20 + (-10 x 32768) / 65536 = 15.
void LerpPixel24(const RGBTriple* row, const TStretchColumn& column, RGBTriple& out) {
  const uint8_t* c0 = reinterpret_cast<const uint8_t*>(row + column.X0);
  const uint8_t* c1 = reinterpret_cast<const uint8_t*>(row + column.X1);
  uint8_t* o = reinterpret_cast<uint8_t*>(&out);
  for (int c = 0; c < 3; ++c)
    o[c] = static_cast<uint8_t>(c0[c] + (c1[c] - c0[c]) * static_cast<int64_t>(column.Weight) / 65536);
}

namespace {

// Source index pair and weight of position i of a span: see the file comment.
struct TSpanMap {
  float Inverse = 0;  // 1 / destination span, 0 below 1
  float SourceSpan = 0;
  int32_t SourceStart = 0;
  int32_t Last = 0;  // last usable source index

  // Example: a destination 4 wide (dw = 3) over a source 3 wide (SourceSpan 2), i = 1: pos =
  // 0.667, X0 = SourceStart, X1 = X0 + 1, Weight = 43690. X1 is never past Last.
  TStretchColumn At(int32_t i) const {
    const float pos = static_cast<float>(i) * Inverse * SourceSpan;
    const float whole = std::trunc(pos);
    TStretchColumn c;
    c.X0 = std::clamp(static_cast<int32_t>(whole) + SourceStart, 0, Last);
    c.X1 = std::min(c.X0 + 1, Last);
    // Subtracting 0.5 before rounding and clamping to 0..65535 keeps an exact source position at
    // weight 0 and the weight below 65536.
    c.Weight = std::clamp(static_cast<int32_t>(std::nearbyint((pos - whole) * 65536.0f - 0.5f)), 0, 65535);
    return c;
  }
};

TSpanMap SpanMap(int32_t destStart, int32_t destEnd, int32_t sourceStart, int32_t sourceEnd, int32_t sourceSize) {
  TSpanMap m;
  const int32_t dw = destEnd - destStart - 1;
  // With a destination one pixel wide or empty, Inverse is 0 and every position samples
  // SourceStart.
  m.Inverse = dw >= 1 ? 1.0f / static_cast<float>(dw) : 0.0f;
  m.SourceSpan = static_cast<float>(sourceEnd - sourceStart - 1);
  m.SourceStart = sourceStart;
  // Last clips the source rectangle to the bitmap's far edge; At clamps indexes below 0.
  m.Last = std::min(sourceEnd, sourceSize) - 1;
  return m;
}

inline uint8_t Vertical(int32_t c0, int32_t c1, int32_t wy) {
  return static_cast<uint8_t>(c0 + static_cast<int64_t>(c1 - c0) * wy / 65536);
}

template <int Bytes>
void Stretch(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect, TColor32 colour) {
  if (source->Width < 1 || source->Height < 1) return;
  const TSpanMap cols = SpanMap(destRect.left, destRect.right, sourceRect.left, sourceRect.right, source->Width);
  const TSpanMap rows = SpanMap(destRect.top, destRect.bottom, sourceRect.top, sourceRect.bottom, source->Height);
  // Last is negative when the source rectangle ends at or before the bitmap's first pixel; then
  // nothing is drawn.
  if (cols.Last < 0 || rows.Last < 0) return;
  const int32_t x0 = std::max(destRect.left, 0), x1 = std::min(destRect.right, dest->Width);
  const int32_t y0 = std::max(destRect.top, 0), y1 = std::min(destRect.bottom, dest->Height);
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<TStretchColumn> table(static_cast<size_t>(x1 - x0));
  // Offsets are taken from destRect.left, not x0, so clipped columns keep their sampling
  // positions.
  for (int32_t x = x0; x < x1; ++x) table[static_cast<size_t>(x - x0)] = cols.At(x - destRect.left);
  for (int32_t y = y0; y < y1; ++y) {
    const TStretchColumn r = rows.At(y - destRect.top);
    const uint8_t* top = source->Row8(r.X0);
    const uint8_t* bottom = source->Row8(r.X1);
    uint8_t* d = dest->Row8(y) + static_cast<int64_t>(x0) * Bytes;
    for (const TStretchColumn& c : table) {
      uint8_t a[4], b[4];
      const uint8_t* p0 = top + c.X0 * Bytes;
      const uint8_t* p1 = top + c.X1 * Bytes;
      const uint8_t* q0 = bottom + c.X0 * Bytes;
      const uint8_t* q1 = bottom + c.X1 * Bytes;
      for (int k = 0; k < Bytes; ++k) {
        a[k] = static_cast<uint8_t>(p0[k] + (p1[k] - p0[k]) * static_cast<int64_t>(c.Weight) / 65536);
        b[k] = static_cast<uint8_t>(q0[k] + (q1[k] - q0[k]) * static_cast<int64_t>(c.Weight) / 65536);
      }
      uint8_t out[4];
      for (int k = 0; k < Bytes; ++k) out[k] = Vertical(a[k], b[k], r.Weight);
      // Only 4-byte pixels test byte 3, the alpha; a fully transparent blend writes colour
      // instead.
      if (Bytes == 4 && out[3] == 0)
        std::memcpy(d, &colour, 4);
      else
        std::memcpy(d, out, Bytes);
      d += Bytes;
    }
  }
}

}  // namespace

void StretchRectBilinear24(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect) {
  KAV_ASSERT(dest && source && dest->PixelFormat == PixelFormatR8G8B8() && source->PixelFormat == PixelFormatR8G8B8(),
             "StretchRectBilinear24 - Invalid Pixel Format");
  Stretch<3>(dest, source, destRect, sourceRect, 0);
}

void StretchRectBilinear32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TColor32 colour,
                           const TRect& sourceRect) {
  KAV_ASSERT(dest && source && dest->PixelFormat == PixelFormatA8R8G8B8() &&
                 source->PixelFormat == PixelFormatA8R8G8B8(),
             "StretchRectBilinear32 - Invalid Pixel Format");
  Stretch<4>(dest, source, destRect, sourceRect, colour);
}
