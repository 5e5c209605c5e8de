/*
 * Draws nine-patch records into 32-bit bitmaps. SetNinePatch copies part of a source into the
 * record's own bitmap, stores the insets and notes whether the centre is one colour. DrawNinePatch
 * splits both the destination and the patch rectangle into nine zones through NinePatchZoneRect
 * and ZoneEdges. Each zone is then filled, copied pixel for pixel, or stretched bilinearly through
 * precomputed column and row taps, always clipped to the clip rectangle and the target. The
 * process-wide gPlainPath flag picks the SSE2 or the plain mixing routine for every stretch.
 */
#include "KavLib2/NavPanel/oxNinePatchUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxColorTypes.h"

namespace {

// Empty holds for zero and inverted sizes alike, so callers can test the result of Intersect
// directly.
int32_t Width(const TRect& r) { return r.right - r.left; }
int32_t Height(const TRect& r) { return r.bottom - r.top; }
bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The result may be inverted when a and b do not overlap; callers check it with Empty or with the
// width and height tests.
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// The four zone edges of a span (see the header); 64 bits so that no inset overflows.
void ZoneEdges(int32_t lo, int32_t hi, int32_t a, int32_t b, int32_t edges[4]) {
  // Example: lo 0, hi 10, a 4, b 8 gives m = (0 + 4 + 2) / 2 = 3 and edges 0, 3, 3, 10, so the
  // fixed zones meet at 3 and the middle is empty.
  int64_t m = (int64_t(lo) + a + (int64_t(hi) - b)) / 2;
  // The upper bound max(lo, hi) keeps the clamp valid for an inverted span where hi < lo.
  m = std::clamp<int64_t>(m, lo, std::max(lo, hi));
  edges[0] = lo;
  edges[1] = int32_t(std::min<int64_t>(int64_t(lo) + a, m));
  edges[2] = int32_t(std::max<int64_t>(int64_t(hi) - b, m));
  edges[3] = hi;
}

// One tap per destination column or row: both source indexes to read and how much of I1 to mix in.
struct TStretchTap {
  int32_t I0, I1, Weight;  // source indexes and the 16.16 weight of I1
};

// The taps of dn destination positions [first, last) over sn source positions from start,
// kept below limit.
void MakeTaps(std::vector<TStretchTap>& taps, int32_t sn, int32_t dn, int32_t start, int32_t limit, int32_t first,
              int32_t last) {
  // A reversed or empty range (last <= first) yields no taps, so nothing is drawn for it.
  taps.resize(size_t(std::max(0, last - first)));
  const int32_t maxIndex = limit - 1;
  for (int32_t k = first; k < last; ++k) {
    // Taps are made only for destination positions first..last-1, so pixels clipped away cost
    // nothing, but p is still taken from the zone's full width and clipping does not shift the
    // sampling.
    const double p = dn - 1 < 1 ? 0.0 : double(k) * double(sn - 1) / double(dn - 1);
    const double whole = std::floor(p);
    // The sum is formed in 64 bits before the clamp, and both indexes stay below limit, so reads
    // never pass the zone's source or the bitmap; at the last column i1 equals i0.
    int32_t i0 = std::clamp<int64_t>(int64_t(start) + int64_t(whole), 0, maxIndex);
    int32_t i1 = std::min(i0 + 1, maxIndex);
    // frac(p) < 1 keeps the weight below 65536: it fits the 16 bits the fast path multiplies by.
    const int32_t weight = std::min(int32_t(std::nearbyint((p - whole) * 65536.0 - 0.5)), 65535);
    taps[size_t(k - first)] = {i0, i1, weight};
  }
}

// Read with relaxed order once per StretchZone call; changing it only affects later draws.
std::atomic<bool> gPlainPath{false};

// c0 + (c1 - c0) w div 65536 per channel, the division toward zero; the weight is below 65536.
inline uint32_t MixPlain(uint32_t c0, uint32_t c1, int32_t weight) {
  // (b - a) times weight is at most 255 x 65535 and fits in 32 bits; with weight below 65536 each
  // channel stays within 0..255.
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t a = int32_t((c0 >> shift) & 255), b = int32_t((c1 >> shift) & 255);
    out |= uint32_t(a + (b - a) * weight / 65536) << shift;
  }
  return out;
}

#if defined(__SSE2__)
// The same four channels at once: |c1 - c0| w div 65536 is the high half of a 16 x 16-bit
// product (exact, as the weight fits 16 bits), negated where c1 < c0 (truncation toward zero).
inline uint32_t MixSse2(uint32_t c0, uint32_t c1, int32_t weight) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c0)), zero);
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c1)), zero);
  // All ones in each 16-bit lane where c0 > c1, used below to negate the step in those lanes.
  const __m128i negative = _mm_cmpgt_epi16(a, b);
  const __m128i distance = _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
  // The distance is at most 255, so the unsigned high half of the product is exact and matches the
  // plain routine's truncated division.
  __m128i step = _mm_mulhi_epu16(distance, _mm_set1_epi16(short(uint16_t(weight))));
  // XOR with the mask and then subtracting it negates only the masked lanes (two's complement).
  step = _mm_sub_epi16(_mm_xor_si128(step, negative), negative);
  // Only the low four bytes hold the four channels; the saturating pack cannot clip, as every sum
  // is already within 0..255.
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(a, step), zero)));
}
#endif

// Opaque pixels are stored directly and fully transparent ones skipped, so BlendColor32Over runs
// only for partial alpha.
inline void Put(uint32_t& target, uint32_t colour) {
  const uint32_t alpha = colour >> 24;
  if (alpha == 255) {
    target = colour;
  } else if (alpha != 0) {
    BlendColor32Over(target, colour);
  }
}

void FillZone(TSysBitmap* target, const TRect& area, uint32_t colour) {
  if ((colour >> 24) == 0) return;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* row = target->Row32(y);
    for (int32_t x = area.left; x < area.right; ++x) Put(row[x], colour);
  }
}

// The source zone's pixels one for one onto the destination zone's part inside area.
void CopyZone(TSysBitmap* target, const TRect& dz, const TRect& area, TSysBitmap* source, const TRect& sz) {
  // Source coordinates follow the destination's offset inside its zone; rows and columns that fall
  // outside the source bitmap are left untouched.
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const int32_t sy = sz.top + (y - dz.top);
    if (sy < 0 || sy >= source->Height) continue;
    const uint32_t* from = source->Row32(sy);
    uint32_t* row = target->Row32(y);
    for (int32_t x = area.left; x < area.right; ++x) {
      const int32_t sx = sz.left + (x - dz.left);
      if (sx >= 0 && sx < source->Width) Put(row[x], from[sx]);
    }
  }
}

template <uint32_t (*Mix)(uint32_t, uint32_t, int32_t)>
void StretchRows(TSysBitmap* target, const TRect& area, TSysBitmap* source, const std::vector<TStretchTap>& columns,
                 const std::vector<TStretchTap>& rows) {
  // Row j of the taps maps to target row area.top + j, and column i to area.left + i, because the
  // taps were built from the area's offsets within the zone.
  for (size_t j = 0; j < rows.size(); ++j) {
    const TStretchTap& ty = rows[j];
    const uint32_t* r0 = source->Row32(ty.I0);
    const uint32_t* r1 = source->Row32(ty.I1);
    uint32_t* row = target->Row32(area.top + int32_t(j)) + area.left;
    // With a row weight of 0 only row I0 contributes, so the second row and the vertical mix are
    // skipped.
    if (ty.Weight == 0) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const TStretchTap& tx = columns[i];
        Put(row[i], tx.Weight == 0 ? r0[tx.I0] : Mix(r0[tx.I0], r0[tx.I1], tx.Weight));
      }
      continue;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const TStretchTap& tx = columns[i];
      const uint32_t top = tx.Weight == 0 ? r0[tx.I0] : Mix(r0[tx.I0], r0[tx.I1], tx.Weight);
      const uint32_t bottom = tx.Weight == 0 ? r1[tx.I0] : Mix(r1[tx.I0], r1[tx.I1], tx.Weight);
      Put(row[i], Mix(top, bottom, ty.Weight));
    }
  }
}

void StretchZone(TSysBitmap* target, const TRect& dz, const TRect& area, TSysBitmap* source, const TRect& sz) {
  // The source limits are the zone's right and bottom edges cut to the bitmap, so a zone reaching
  // past the bitmap samples its last real pixel.
  std::vector<TStretchTap> columns, rows;
  MakeTaps(columns, Width(sz), Width(dz), sz.left, std::min(sz.right, source->Width), area.left - dz.left,
           area.right - dz.left);
  MakeTaps(rows, Height(sz), Height(dz), sz.top, std::min(sz.bottom, source->Height), area.top - dz.top,
           area.bottom - dz.top);
#if defined(__SSE2__)
  if (!gPlainPath.load(std::memory_order_relaxed)) {
    StretchRows<MixSse2>(target, area, source, columns, rows);
    return;
  }
#endif
  StretchRows<MixPlain>(target, area, source, columns, rows);
}

bool Is32(TSysBitmap* bitmap) { return bitmap->PixelFormat && bitmap->PixelFormat->BitsPerPixel == 32; }

}  // namespace

void ClearNinePatch(TNinePatch& patch) {
  patch.Bitmap.reset();
  patch.Rect = TRect{};
  patch.Insets = TRect{};
  patch.Flags = 0;
}

void SetNinePatch(TNinePatch& patch, TSysBitmap* source, const TRect& rect, int32_t left, int32_t top,
                  int32_t right, int32_t bottom) {
  // Clearing first means every early return below leaves an empty record, not stale pixels.
  ClearNinePatch(patch);
  if (!source) return;
  TRect part = rect;
  if (!ClipRectToSize(part, source->Width, source->Height)) return;
  const int32_t w = Width(part), h = Height(part);
  patch.Bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
  patch.Bitmap->CopyPixels(TRect{0, 0, w, h}, source, TPoint{part.left, part.top});
  patch.Rect = TRect{0, 0, w, h};
  // Negative insets are stored as 0, so zone maths never has to handle them.
  patch.Insets = TRect{std::max(0, left), std::max(0, top), std::max(0, right), std::max(0, bottom)};
  const TRect centre = NinePatchZoneRect(1, 1, patch.Rect, patch.Insets);
  if (Empty(centre)) return;
  // The flag is set only when every centre pixel equals the first one; a single difference returns
  // and leaves the flag clear.
  const uint32_t first = patch.Bitmap->Row32(centre.top)[centre.left];
  for (int32_t y = centre.top; y < centre.bottom; ++y) {
    const uint32_t* row = patch.Bitmap->Row32(y);
    for (int32_t x = centre.left; x < centre.right; ++x)
      if (row[x] != first) return;
  }
  patch.Flags |= kNinePatchOneColourCentre;
}

void SetNinePatch(TNinePatch& patch, TSysBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const TRect whole = source ? TRect{0, 0, source->Width, source->Height} : TRect{};
  SetNinePatch(patch, source, whole, left, top, right, bottom);
}

TRect NinePatchZoneRect(int32_t column, int32_t row, const TRect& rect, const TRect& insets) {
  KAV_ASSERT(column >= 0 && column <= 2 && row >= 0 && row <= 2, "NinePatchZoneRect: zone out of range");
  int32_t xs[4], ys[4];
  ZoneEdges(rect.left, rect.right, insets.left, insets.right, xs);
  ZoneEdges(rect.top, rect.bottom, insets.top, insets.bottom, ys);
  return TRect{xs[column], ys[row], xs[column + 1], ys[row + 1]};
}

void DrawNinePatch(TSysBitmap* target, const TRect& dest, const TRect& clip, const TNinePatch& patch) {
  KAV_ASSERT(target && Is32(target), "DrawNinePatch: the target is not 32-bit");
  if (!patch.Bitmap) return;
  KAV_ASSERT(Is32(patch.Bitmap.get()), "DrawNinePatch: the patch is not 32-bit");
  // All writes are bounded by the clip rectangle cut to the target; if the destination misses it
  // entirely, nothing is drawn.
  TRect bounds = Intersect(clip, TRect{0, 0, target->Width, target->Height});
  if (Empty(bounds) || Empty(Intersect(dest, bounds))) return;
  TSysBitmap* source = patch.Bitmap.get();
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      const TRect dz = NinePatchZoneRect(c, r, dest, patch.Insets);
      // Zone rectangles are recomputed from the stored insets, so the source zones always line up
      // with the destination zones.
      const TRect sz = Intersect(NinePatchZoneRect(c, r, patch.Rect, patch.Insets),
                                 TRect{0, 0, source->Width, source->Height});
      // Skips zones that ZoneEdges collapsed to nothing, for example the empty middle when the
      // destination is shorter than the two insets.
      if (Width(dz) < 1 || Height(dz) < 1 || Width(sz) < 1 || Height(sz) < 1) continue;
      const TRect area = Intersect(dz, bounds);
      if (Empty(area)) continue;
      if (c == 1 && r == 1 && (patch.Flags & kNinePatchOneColourCentre)) {
        FillZone(target, area, source->Row32(sz.top)[sz.left]);
      } else if (Width(dz) == Width(sz) && Height(dz) == Height(sz)) {
        CopyZone(target, dz, area, source, sz);
      } else {
        StretchZone(target, dz, area, source, sz);
      }
    }
  }
}

// The exchange hands back the previous setting, so a caller can restore it later.
bool SetNinePatchPlainPath(bool plain) { return gPlainPath.exchange(plain); }
