/*
 * Resizes, reduces, turns, greys, blends, composites and tiles 24- and 32-bit system bitmaps row
 * by row through Row8. Each public routine first asserts the byte counts it needs, then runs a
 * template specialised on bytes per pixel or a per-row lambda. Clipped two-bitmap operations share
 * ForClippedRows, and tiling shares ForEachTile. Long loops report a fraction through the
 * destination's Progress and stop when it returns false. DrawImageTiled picks copy, blend or
 * composite from the image's and the destination's alpha and works on a temporary copy when the
 * destination's format differs.
 */
#include "RoViz/Graphics/SysBitmapUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

void AssertBits(TSysBitmap* bitmap, int32_t bytes, const char* routine) {
  KAV_ASSERT(bitmap && bitmap->BytesPerPixel() == bytes, std::string(routine) + " - Invalid Bitmap Format");
}

void AssertSameBits(TSysBitmap* a, TSysBitmap* b, const char* routine) {
  KAV_ASSERT(a && b && a->BytesPerPixel() == b->BytesPerPixel() &&
                 (a->BytesPerPixel() == 3 || a->BytesPerPixel() == 4),
             std::string(routine) + " - Invalid Bitmap Format");
}

// The fraction is rows done over total rows, so the first call always reports 0.
bool RowProgress(TBitmap* bitmap, int32_t row, int32_t rows) {
  return bitmap->Progress(static_cast<float>(row) / static_cast<float>(rows));
}

// ---- bilinear resize -------------------------------------------------------------------------

template <int C>
bool Resize(TSysBitmap* source, TSysBitmap* dest) {
  const int32_t sw = source->Width, sh = source->Height, dw = dest->Width, dh = dest->Height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return dest->Progress(1.0f);
  // Steps are 16.16 fixed point over size - 1, so the last source position is approached but never
  // reached. For example, sw 3 and dw 4 give sx 32768 (0.5), and starting at half a step the
  // positions are 0.25, 0.75, 1.25 and 1.75.
  const uint32_t sx = static_cast<uint32_t>((static_cast<int64_t>(sw - 1) << 16) / dw);
  const uint32_t sy = static_cast<uint32_t>((static_cast<int64_t>(sh - 1) << 16) / dh);
  // Per destination column: the two source byte offsets and the fraction.
  std::vector<int32_t> x0(static_cast<size_t>(dw)), x1(static_cast<size_t>(dw));
  std::vector<uint32_t> fx(static_cast<size_t>(dw));
  uint32_t pos = sx / 2;
  for (int32_t i = 0; i < dw; ++i, pos += sx) {
    const int32_t c0 = static_cast<int32_t>(pos >> 16);
    x0[static_cast<size_t>(i)] = c0 * C;
    // The right neighbour is clamped at the last column, so x1 never points past the row.
    x1[static_cast<size_t>(i)] = (c0 < sw - 1 ? c0 + 1 : c0) * C;
    fx[static_cast<size_t>(i)] = pos & 65535;
  }
  uint32_t ypos = sy / 2;
  for (int32_t y = 0; y < dh; ++y, ypos += sy) {
    if (!RowProgress(dest, y, dh)) return false;
    const int32_t r0 = static_cast<int32_t>(ypos >> 16);
    const uint8_t* p0 = source->Row8(r0);
    const uint8_t* p1 = source->Row8(r0 < sh - 1 ? r0 + 1 : r0);
    const uint32_t fy = ypos & 65535;
    const uint32_t wy0 = 65536 - fy, wy1 = fy + 1;
    uint8_t* d = dest->Row8(y);
    for (int32_t x = 0; x < dw; ++x, d += C) {
      const uint32_t f = fx[static_cast<size_t>(x)];
      // The horizontal fraction splits each row weight between the left and right pixel, which
      // gives four bilinear weights whose products are summed and shifted back by 16.
      const uint32_t w01 = wy0 * f >> 16, w00 = wy0 - w01;
      const uint32_t w11 = wy1 * f >> 16, w10 = wy1 - w11;
      const uint8_t* a = p0 + x0[static_cast<size_t>(x)];
      const uint8_t* b = p0 + x1[static_cast<size_t>(x)];
      const uint8_t* c = p1 + x0[static_cast<size_t>(x)];
      const uint8_t* e = p1 + x1[static_cast<size_t>(x)];
      for (int k = 0; k < C; ++k) d[k] = static_cast<uint8_t>((a[k] * w00 + b[k] * w01 + c[k] * w10 + e[k] * w11) >> 16);
    }
  }
  return dest->Progress(1.0f);
}

// ---- 2:1 reduction ---------------------------------------------------------------------------

// Horizontal 1 2 1 sums of one source row at the destination columns (edges clamped).
template <int C>
void HorizontalSums(const uint8_t* row, int32_t sw, int32_t dw, uint16_t* out) {
  int32_t x = 0;
  // Inner columns have both neighbours inside the row: 2x + 1 <= sw - 1.
  const int32_t innerEnd = std::min(dw, (sw - 2) / 2 + 1);
  auto border = [&](int32_t dx) {
    const int32_t m = 2 * dx, l = std::max(m - 1, 0), r = std::min(m + 1, sw - 1);
    for (int k = 0; k < C; ++k)
      out[dx * C + k] = static_cast<uint16_t>(row[l * C + k] + 2 * row[m * C + k] + row[r * C + k]);
  };
  border(0);
  for (x = 1; x < innerEnd; ++x) {
    const uint8_t* p = row + (2 * x - 1) * C;
    uint16_t* o = out + x * C;
    for (int k = 0; k < C; ++k) o[k] = static_cast<uint16_t>(p[k] + 2 * p[C + k] + p[2 * C + k]);
  }
  for (x = std::max(innerEnd, 1); x < dw; ++x) border(x);
}

template <int C>
bool Reduce(TSysBitmap* source, TSysBitmap* dest) {
  const int32_t sw = source->Width, sh = source->Height;
  // The destination is never written beyond half the source, rounded up, even when it is larger.
  const int32_t dw = std::min(dest->Width, (sw + 1) / 2), dh = std::min(dest->Height, (sh + 1) / 2);
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return dest->Progress(1.0f);
  // Three rows of horizontal sums stay in use at once. Each sum is at most 4 x 255, and the 1 2 1
  // vertical total of 16 x 255 = 4080 still fits 16 bits before shr 4 divides by 16.
  std::vector<uint16_t> sums(static_cast<size_t>(dw) * C * 3);
  uint16_t* top = sums.data();
  uint16_t* mid = top + dw * C;
  uint16_t* bottom = mid + dw * C;
  int32_t topRow = -1;  // the source row whose sums are in top
  for (int32_t y = 0; y < dh; ++y) {
    if (!RowProgress(dest, y, dh)) return false;
    const int32_t m = 2 * y, t = std::max(m - 1, 0), b = std::min(m + 1, sh - 1);
    // The row below the previous centre is this row's top: reuse its sums.
    if (topRow != t) HorizontalSums<C>(source->Row8(t), sw, dw, top);
    HorizontalSums<C>(source->Row8(m), sw, dw, mid);
    HorizontalSums<C>(source->Row8(b), sw, dw, bottom);
    uint8_t* d = dest->Row8(y);
    for (int32_t i = 0; i < dw * C; ++i) d[i] = static_cast<uint8_t>((top[i] + 2 * mid[i] + bottom[i]) >> 4);
    std::swap(top, bottom);
    topRow = b;
  }
  return dest->Progress(1.0f);
}

// ---- turning ---------------------------------------------------------------------------------

template <int C>
void Turn180(TSysBitmap* bitmap) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  uint8_t tmp[C];
  for (int32_t y = 0; y < (h + 1) / 2; ++y) {
    uint8_t* a = bitmap->Row8(y);
    uint8_t* b = bitmap->Row8(h - 1 - y);
    // The middle row of an odd height swaps only half way.
    const int32_t count = (a == b) ? w / 2 : w;
    for (int32_t x = 0; x < count; ++x) {
      uint8_t* p = a + x * C;
      uint8_t* q = b + (w - 1 - x) * C;
      std::memcpy(tmp, p, C);
      std::memcpy(p, q, C);
      std::memcpy(q, tmp, C);
    }
  }
}

// dest (x, y) = source (sx(x, y), sy(x, y)), walked in 64 x 64 blocks so both bitmaps stay in
// cache.
template <int C, bool Clockwise>
void Turn90(TSysBitmap* source, TSysBitmap* dest) {
  const int32_t w = source->Width, h = source->Height;
  constexpr int32_t kBlock = 64;
  // Blocks walk destination rows (source width) by destination columns (source height), so the
  // destination is written row by row while source reads stay within a 64-row band.
  for (int32_t by = 0; by < w; by += kBlock)
    for (int32_t bx = 0; bx < h; bx += kBlock) {
      const int32_t ey = std::min(by + kBlock, w), ex = std::min(bx + kBlock, h);
      for (int32_t y = by; y < ey; ++y) {
        uint8_t* d = dest->Row8(y) + bx * C;
        for (int32_t x = bx; x < ex; ++x, d += C) {
          // Clockwise reads source row h - 1 - x at column y; counter-clockwise reads row x at
          // column w - 1 - y.
          const uint8_t* s = Clockwise ? source->Row8(h - 1 - x) + y * C : source->Row8(x) + (w - 1 - y) * C;
          std::memcpy(d, s, C);
        }
      }
    }
}

bool Grayscale(TSysBitmap* bitmap, bool fade) {
  // A null or non-32-bit bitmap returns true without any Progress call.
  if (!bitmap || bitmap->BytesPerPixel() != 4) return true;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (!RowProgress(bitmap, y, bitmap->Height)) return false;
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      // The sum is at most 765, so the average always fits a byte.
      p[0] = p[1] = p[2] = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
      if (fade) p[3] = static_cast<uint8_t>(p[3] / 4);
    }
  }
  return bitmap->Progress(1.0f);
}

// Clips a block of the rectangle's size at its corner from the source point; calls body(d, s,
// count) per row with the destination and source addresses.
template <class F>
bool ForClippedRows(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint, F body) {
  int32_t x = rect.left, y = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
  int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  // ClipCopyRect shrinks the block and moves the source point together, so x, y, w, h, sx and sy
  // all describe the clipped part afterwards.
  if (!ClipCopyRect(x, y, w, h, sx, sy, dest->Width, dest->Height, source->Width, source->Height)) return false;
  const int32_t db = dest->BytesPerPixel(), sb = source->BytesPerPixel();
  for (int32_t row = 0; row < h; ++row) body(dest->Row8(y + row) + x * db, source->Row8(sy + row) + sx * sb, w);
  return true;
}


}  // namespace

bool ResizeBilinear24(TSysBitmap* source, TSysBitmap* dest) {
  AssertBits(source, 3, "ResizeBilinear24");
  AssertBits(dest, 3, "ResizeBilinear24");
  return Resize<3>(source, dest);
}

bool ResizeBilinear32(TSysBitmap* source, TSysBitmap* dest) {
  AssertBits(source, 4, "ResizeBilinear32");
  AssertBits(dest, 4, "ResizeBilinear32");
  return Resize<4>(source, dest);
}

bool SetBitmapAlpha(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha) {
  AssertBits(bitmap, 4, "SetBitmapAlpha");
  TRect r = rect;
  // An empty clipped rectangle still reports completion and returns the callback's answer;
  // progress fractions are counted over the clipped rows.
  if (!ClipRectToSize(r, bitmap->Width, bitmap->Height)) return bitmap->Progress(1.0f);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    if (!RowProgress(bitmap, y - r.top, r.bottom - r.top)) return false;
    uint8_t* p = bitmap->Row8(y) + r.left * 4 + 3;
    for (int32_t x = r.left; x < r.right; ++x, p += 4) *p = alpha;
  }
  return bitmap->Progress(1.0f);
}

bool MipReduce24(TSysBitmap* source, TSysBitmap* dest) {
  AssertBits(source, 3, "MipReduce24");
  AssertBits(dest, 3, "MipReduce24");
  return Reduce<3>(source, dest);
}

bool MipReduce32(TSysBitmap* source, TSysBitmap* dest) {
  AssertBits(source, 4, "MipReduce32");
  AssertBits(dest, 4, "MipReduce32");
  return Reduce<4>(source, dest);
}

void AlphaBlend32To24(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint) {
  AssertBits(dest, 3, "AlphaBlend32To24");
  AssertBits(source, 4, "AlphaBlend32To24");
  ForClippedRows(dest, source, rect, sourcePoint, [](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 3, s += 4) {
      const int32_t a = s[3];
      // The division truncates toward zero, so alpha 255 stops just short of the source: s 200
      // over d 0 gives 199.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(d[k] + (s[k] - d[k]) * a / 256);
    }
  });
}

void AlphaBlendPremul32To24(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint) {
  AssertBits(dest, 3, "AlphaBlendPremul32To24");
  AssertBits(source, 4, "AlphaBlendPremul32To24");
  ForClippedRows(dest, source, rect, sourcePoint, [](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 3, s += 4) {
      const int32_t a = s[3];
      if (a == 0) continue;
      if (a == 255) {
        std::memcpy(d, s, 3);
        continue;
      }
      // The min saturates colours that exceed what their alpha allows instead of letting them
      // wrap.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255, s[k] + d[k] * (255 - a) / 256));
    }
  });
}

void AlphaCompositePixel(uint8_t* d, const uint8_t* s) {
  const int32_t sa = s[3], da = d[3];
  if (sa == 0) return;
  if (sa == 255 || da == 0) {
    std::memcpy(d, s, 4);
    return;
  }
  if (da == 255) {
    // An opaque destination stays opaque, so its alpha byte is not rewritten.
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(d[k] + ((s[k] - d[k]) * sa >> 8));
    return;
  }
  // Out alpha reaches 256 for some pairs (d 129, s 254): clamped, as is each channel.
  const int32_t A = std::min(255, sa + da - (sa * da >> 8));
  // 65536 / A is a 16.16 reciprocal that turns the premultiplied sum back into a straight colour.
  // For example, d 100 at 128 and s 200 at 128 give A 192, k 341, cd 12800, and (12800 + 150 x
  // 128) x 341 shr 16 = 166.
  const int32_t k = 65536 / A;
  for (int c = 0; c < 3; ++c) {
    const int32_t cd = d[c] * da;
    const int64_t v = (static_cast<int64_t>(cd) + (s[c] - (cd >> 8)) * sa) * k >> 16;
    d[c] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  }
  d[3] = static_cast<uint8_t>(A);
}

void AlphaComposite32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePoint) {
  AssertBits(dest, 4, "AlphaComposite32");
  AssertBits(source, 4, "AlphaComposite32");
  ForClippedRows(dest, source, rect, sourcePoint, [](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 4) AlphaCompositePixel(d, s);
  });
}

bool AlphaFromMaxChannel(TSysBitmap* bitmap, bool fill) {
  KAV_ASSERT(bitmap && bitmap->PixelFormat == PixelFormatA8R8G8B8(), "AlphaFromMaxChannel - Invalid Bitmap Format");
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (!RowProgress(bitmap, y, bitmap->Height)) return false;
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      // The floor of 1 keeps black pixels from dividing by zero; they get alpha 1.
      const int32_t a = std::max<int32_t>({p[0], p[1], p[2], 1});
      // Dividing by the largest channel scales that channel to 255. For example, (50, 100, 0)
      // becomes (127, 255, 0) with alpha 100.
      for (int k = 0; k < 3; ++k) p[k] = fill ? 255 : static_cast<uint8_t>(p[k] * 255 / a);
      p[3] = static_cast<uint8_t>(a);
    }
  }
  return bitmap->Progress(1.0f);
}

bool TurnBitmap180(TSysBitmap* bitmap) {
  KAV_ASSERT(bitmap && (bitmap->BytesPerPixel() == 3 || bitmap->BytesPerPixel() == 4),
             "TurnBitmap180 - Invalid Bitmap Format");
  if (bitmap->BytesPerPixel() == 3)
    Turn180<3>(bitmap);
  else
    Turn180<4>(bitmap);
  return bitmap->Progress(1.0f);
}

bool TurnBitmap90CW(TSysBitmap* source, TSysBitmap* dest) {
  AssertSameBits(source, dest, "TurnBitmap90CW");
  KAV_ASSERT(dest->Width == source->Height && dest->Height == source->Width, "TurnBitmap90CW - Invalid Size");
  if (source->BytesPerPixel() == 3)
    Turn90<3, true>(source, dest);
  else
    Turn90<4, true>(source, dest);
  return dest->Progress(1.0f);
}

bool TurnBitmap90CCW(TSysBitmap* source, TSysBitmap* dest) {
  AssertSameBits(source, dest, "TurnBitmap90CCW");
  KAV_ASSERT(dest->Width == source->Height && dest->Height == source->Width, "TurnBitmap90CCW - Invalid Size");
  if (source->BytesPerPixel() == 3)
    Turn90<3, false>(source, dest);
  else
    Turn90<4, false>(source, dest);
  return dest->Progress(1.0f);
}

bool GrayscaleBitmap32(TSysBitmap* bitmap) { return Grayscale(bitmap, false); }
bool GrayscaleFadeBitmap32(TSysBitmap* bitmap) { return Grayscale(bitmap, true); }


void TileBitmap32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint origin, const TRect& sourceRect) {
  TRect area = rect;
  TRect tile = sourceRect;
  // A source rectangle below 1 x 1 (skin data may hold one) draws nothing.
  if (!dest || !source || tile.right - tile.left < 1 || tile.bottom - tile.top < 1) return;
  if (!ClipRectToSize(tile, source->Width, source->Height)) return;
  if (!ClipRectToSize(area, dest->Width, dest->Height)) return;
  ForEachTile(area, origin, tile.right - tile.left, tile.bottom - tile.top, [&](const TRect& cell, TPoint at) {
    dest->CopyPixels(cell, source, TPoint{tile.left + at.x, tile.top + at.y});
  });
}

void TileBitmapClipped32(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, const TRect& clip,
                         const TRect& sourceRect) {
  // The pattern stays anchored at rect's corner rather than at the clipped area's corner, so
  // clipping never shifts the tiles.
  const TRect area{std::max(rect.left, clip.left), std::max(rect.top, clip.top), std::min(rect.right, clip.right),
                   std::min(rect.bottom, clip.bottom)};
  if (area.right <= area.left || area.bottom <= area.top) return;
  TileBitmap32(dest, source, area, TPoint{rect.left, rect.top}, sourceRect);
}

const TCompositeEntry& CompositeEntry(uint8_t destAlpha, uint8_t sourceAlpha) {
  // The static local is built once, with thread-safe initialisation. Its 65536 entries are indexed
  // by destination alpha x 256 + source alpha.
  static const std::vector<TCompositeEntry> table = [] {
    std::vector<TCompositeEntry> t(256 * 256);
    for (int32_t d = 0; d < 256; ++d)
      for (int32_t s = 0; s < 256; ++s) {
        TCompositeEntry& e = t[static_cast<size_t>(d * 256 + s)];
        e.A = 255 - (255 - d) * (255 - s) / 255;
        e.W = (255 - s) * d / 255;
        if (e.A > 0) {
          e.Inverse = 1.0f / static_cast<float>(e.A);
          e.R = static_cast<int32_t>(std::nearbyint(1048576.0 / e.A));
          // Only A = 255 rounds to 4112. Then 255 x 255 x 4112 shr 20 would give 254, while 4113
          // makes a full channel give 255.
          if (e.R == 4112) e.R = 4113;
        }
      }
    return t;
  }();
  return table[static_cast<size_t>(destAlpha) * 256 + sourceAlpha];
}

bool AlphaCompositeRect32(TSysBitmap* dest, TPoint destPoint, TPoint sourcePoint, TSysBitmap* source, TSize size) {
  AssertBits(dest, 4, "AlphaCompositeRect32");
  AssertBits(source, 4, "AlphaCompositeRect32");
  const TRect rect{destPoint.x, destPoint.y, destPoint.x + size.cx, destPoint.y + size.cy};
  return ForClippedRows(dest, source, rect, sourcePoint, [](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 4) {
      const int32_t sa = s[3];
      if (sa == 0) continue;
      if (sa == 255 || d[3] == 0) {
        std::memcpy(d, s, 4);
        continue;
      }
      const TCompositeEntry& e = CompositeEntry(d[3], static_cast<uint8_t>(sa));
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>(std::min<int64_t>(255, int64_t(d[k] * e.W + s[k] * sa) * e.R >> 20));
      d[3] = static_cast<uint8_t>(e.A);
    }
  });
}

// ---- images ------------------------------------------------------------------------------------

void DrawImageTiled(TSysBitmap* dest, const TRect& rect, TImage* image, bool forceCopy, TPoint origin) {
  if (!dest || !image) return;
  TRect area = rect;
  if (!ClipRectToSize(area, dest->Width, dest->Height)) return;
  TBitmapStore* store = image->Store();
  TCommonPixelFormat* imageFormat = image->Params.PixelFormat;
  // Without usable alpha, level 0 is fetched directly in the destination's pixel format and copied
  // tile by tile.
  if (forceCopy || !imageFormat || !imageFormat->HasAlpha) {
    auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(0, dest->PixelFormat, &TSysBitmap::Class));
    TileBitmap32(dest, level, area, origin, TRect{0, 0, level->Width, level->Height});
    return;
  }
  auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class));
  const bool withAlpha = dest->PixelFormat->HasAlpha;
  // AlphaComposite32 asserts 4 bytes and AlphaBlend32To24 asserts 3, so the work is done in
  // whichever format the chosen routine accepts.
  TCommonPixelFormat* working = withAlpha ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
  TRef<TSysBitmap> copy;
  TSysBitmap* target = dest;
  // A destination in another format is composited into a working copy, and only the clipped area
  // is copied back afterwards.
  if (dest->PixelFormat != working) {
    copy = CreateSysBitmap(dest->Width, dest->Height, working);
    copy->CopyFrom(dest);
    target = copy.get();
  }
  // Each cell receives the part of the tile that starts at offset at, so the tiles stay aligned
  // with origin.
  ForEachTile(area, origin, level->Width, level->Height, [&](const TRect& cell, TPoint at) {
    if (withAlpha)
      AlphaComposite32(target, level, cell, at);
    else
      AlphaBlend32To24(target, level, cell, at);
  });
  if (copy) dest->CopyPixels(area, copy.get(), TPoint{area.left, area.top});
}

void DrawImageFrame(TSysBitmap* dest, const TRect& rect, TImage* image, const TRect& clip) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  // The left and right columns cover the full height, so the bottom row stops one pixel short at
  // each end. Every edge is anchored at the rectangle's corner, so the pattern lines up across all
  // four.
  const TRect edges[4] = {
      {rect.left, rect.top, rect.right, rect.top + 1},                   // top row
      {rect.left, rect.top, rect.left + 1, rect.bottom},                 // left column
      {rect.right - 1, rect.top, rect.right, rect.bottom},               // right column
      {rect.left + 1, rect.bottom - 1, rect.right - 1, rect.bottom},     // bottom row between the corners
  };
  for (const TRect& edge : edges) {
    const TRect part{std::max(edge.left, clip.left), std::max(edge.top, clip.top), std::min(edge.right, clip.right),
                     std::min(edge.bottom, clip.bottom)};
    if (part.right > part.left && part.bottom > part.top)
      DrawImageTiled(dest, part, image, false, TPoint{rect.left, rect.top});
  }
}
