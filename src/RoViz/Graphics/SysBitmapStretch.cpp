/*
 * Builds row tables for pictures and scales 32-bit pictures bilinearly in two passes. For each
 * destination row, BilinearStretch32 finds a fractional source row and blends the two neighbouring
 * source rows into a scratch row with RowBlend. StretchRow then widens that scratch row through
 * one MakeStretchIndex table, computed once per call and shared by every row. The scratch buffer
 * is sized for the wider of the two rows, so it can hold either the blended source row or a
 * stretched row.
 */
#include "RoViz/Graphics/SysBitmapStretch.h"

#include <cmath>
#include <cstring>

#include "RoViz/Graphics/SysBitmapAlphaUtils.h"
#include "RoViz/Win32/SysAssert.h"

void GetBitmapParams(TSysBitmap* bitmap, TBitmapParams& params) {
  params.Width = bitmap->Width;
  params.Height = bitmap->Height;
  params.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  params.Rows = bitmap->Rows();
}

void AllocBitmapParams(int32_t width, int32_t height, int32_t bits, TBitmapParams& params,
                       std::unique_ptr<uint8_t[]>& buffer) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  bits = std::max(bits, 1);
  // Bytes per pixel round bits up to whole bytes: 24 gives 3, 32 gives 4 and 1 gives 1. Rows are
  // packed with no padding, and rowBytes is 64-bit so large sizes reach CheckBitmapBytes without
  // wrapping.
  const int64_t rowBytes = static_cast<int64_t>(width) * ((bits - 1) / 8 + 1);
  const int64_t bytes = CheckBitmapBytes(rowBytes, height);
  buffer.reset(new uint8_t[static_cast<size_t>(bytes)]());
  params.Width = width;
  params.Height = height;
  params.BitsPerPixel = bits;
  params.Rows.resize(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) params.Rows[static_cast<size_t>(y)] = buffer.get() + y * rowBytes;
}

std::vector<TStretchIndex> MakeStretchIndex(int32_t n, int32_t m) {
  std::vector<TStretchIndex> table(static_cast<size_t>(std::max(n, 0)));
  // The step maps the first destination position onto source 0 and the last onto source m - 1, so
  // both ends are hit exactly.
  const double step = n < 2 ? 0.0 : static_cast<double>(m - 1) / static_cast<double>(n - 1);
  for (int32_t i = 0; i < n; ++i) {
    const double pos = i * step;
    const double whole = std::trunc(pos);
    table[static_cast<size_t>(i)] = {static_cast<int32_t>(whole),
                                     static_cast<int32_t>(std::nearbyint((pos - whole) * 256.0))};
  }
  // Forcing the last entry to (m - 2, 256) keeps StretchRow's read of the following pixel inside
  // the row while still producing the last source pixel. For example, n 3 and m 5 give step 2 and
  // entries (0, 0), (2, 0), then (3, 256) instead of (4, 0).
  if (m > 1 && n > 0) table.back() = {m - 2, 256};
  return table;
}

namespace {

// Scales one row of sw pixels into dw pixels by the rule chosen for the widths.
void StretchRow(uint32_t* dest, const uint32_t* source, int32_t dw, int32_t sw, const std::vector<TStretchIndex>& index) {
  if (dw == sw) {
    std::memcpy(dest, source, static_cast<size_t>(dw) * 4);
    return;
  }
  // A one-pixel source has no neighbour to blend with, and the index table holds only (0, 0)
  // entries for it.
  if (sw == 1) {
    std::fill(dest, dest + dw, source[0]);
    return;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  auto* d = reinterpret_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < dw; ++i, d += 4) {
    const TStretchIndex e = index[static_cast<size_t>(i)];
    const uint8_t* p = s + e.Index * 4;
    // The difference may be negative, and shr 8 then rounds down. For example, 10 fading toward 0
    // at weight 128 gives 10 + (-1280 shr 8) = 5.
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(p[k] + (((p[4 + k] - p[k]) * e.Weight) >> 8));
  }
}

}  // namespace

void BilinearStretch32(const TBitmapParams& source, const TBitmapParams& dest) {
  KAV_ASSERT(source.BitsPerPixel >= 25 && source.BitsPerPixel <= 32 && dest.BitsPerPixel >= 25 &&
                 dest.BitsPerPixel <= 32,
             "BilinearStretch32 - 32 Bits Only");
  const int32_t sw = source.Width, sh = source.Height, dw = dest.Width, dh = dest.Height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  const std::vector<TStretchIndex> index = MakeStretchIndex(dw, sw);
  std::vector<uint32_t> buffer(static_cast<size_t>(std::max(sw, dw)));
  if (sh == 1) {
    // One source row: scale it once, then spread it over every destination row.
    StretchRow(buffer.data(), reinterpret_cast<const uint32_t*>(source.Rows[0]), dw, sw, index);
    for (int32_t i = 0; i < dh; ++i) std::memcpy(dest.Rows[static_cast<size_t>(i)], buffer.data(), static_cast<size_t>(dw) * 4);
    return;
  }
  for (int32_t i = 0; i < dh; ++i) {
    // The last destination row gets pos = sh - 1, so y0 is the bottom row and w is 0. That case
    // takes the else branch, which never reads a row below it.
    const double pos = dh == 1 ? 0.0 : static_cast<double>(i) * (sh - 1) / (dh - 1);
    const int32_t y0 = static_cast<int32_t>(std::trunc(pos));
    const auto w = static_cast<int32_t>(std::nearbyint((pos - y0) * 256.0));
    auto* out = reinterpret_cast<uint32_t*>(dest.Rows[static_cast<size_t>(i)]);
    const uint8_t* row0 = source.Rows[static_cast<size_t>(y0)];
    if (w > 0) {
      const uint8_t* row1 = source.Rows[static_cast<size_t>(std::min(y0 + 1, sh - 1))];
      // RowBlend weights its first row by w, so row1 counts w / 256 and row0 the rest. The blended
      // row, sw pixels wide, is then stretched horizontally.
      RowBlend(reinterpret_cast<uint8_t*>(buffer.data()), row1, row0, w, sw * 4);
      StretchRow(out, buffer.data(), dw, sw, index);
    } else {
      StretchRow(out, reinterpret_cast<const uint32_t*>(row0), dw, sw, index);
    }
  }
}
