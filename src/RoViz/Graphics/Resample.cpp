#include "RoViz/Graphics/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>

#include "RoViz/Graphics/SysCpuClones.h"
#include "RoViz/Win32/SysAssert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

double BoxKernel(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

double TriangleKernel(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double HermiteKernel(double x) {
  x = std::fabs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

double BellKernel(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}

double BSplineKernel(double x) {
  x = std::fabs(x);
  if (x < 1) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6.0;
  return 0;
}

double Sinc(double v) {
  if (v == 0) return 1;
  v *= std::numbers::pi;
  return std::sin(v) / v;
}

double Lanczos3Kernel(double x) {
  x = std::fabs(x);
  return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

double MitchellKernel(double x) {
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6.0;
  if (x < 2) return (-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6.0;
  return 0;
}

const TResampleFilterInfo kFilters[] = {
    {"Box", BoxKernel, 0.5},           {"Triangle", TriangleKernel, 1.0}, {"Hermite", HermiteKernel, 1.0},
    {"Bell", BellKernel, 1.5},         {"B-Spline", BSplineKernel, 2.0},  {"Lanczos3", Lanczos3Kernel, 3.0},
    {"Mitchell", MitchellKernel, 2.0},
};

// Windows wider than this many source positions are refused (a scale near 0).
constexpr double kMaxWindow = 1 << 24;

// The half width of the kernel's window; raises for a scale that is not positive and finite
// or a window past kMaxWindow.
double WindowWidth(double scale, double support) {
  if (!(scale > 0) || !std::isfinite(scale)) throw EResampleError("Invalid scale factor");
  const double width = scale < 1 ? support / scale : support;
  if (!(width >= 0) || width > kMaxWindow) throw EResampleError("Invalid scale factor");
  return width;
}

int32_t Mirror(int64_t j, int32_t size) {
  if (j < 0) j = -j;
  if (j >= size) j = 2 * int64_t(size) - j - 1;
  return int32_t(std::clamp<int64_t>(j, 0, size - 1));
}

// The contributor windows of one axis, unmirrored: position i sums Taps weights (zeros where
// the kernel is 0) over the padded indexes Start[i] .. Start[i] + Taps - 1, where padded index
// p holds source index Mirror(p - Pad). Summing the zeros changes no sum, so the result is the
// contributor lists' own. The weights are fixed point with kWeightBits fraction bits, rounded
// along each window's running sum so that a window's weights add up to its float sum rounded:
// flat areas stay flat.
constexpr int32_t kWeightBits = 14;
constexpr float kWeightUnit = float(1 << kWeightBits);

struct TWindows {
  int32_t Taps = 0;
  int32_t Pad = 0;      // padding before source index 0
  int32_t Padded = 0;   // padded length
  std::vector<int32_t> Start;
  std::vector<int16_t> Weight;
  double MaxAbsSum = 0;  // the largest sum of |weight| of a window (fixed point)
};

TWindows MakeWindows(int32_t destSize, int32_t sourceSize, double scale, TResampleFilter filter, double support,
                     int32_t tapMultiple) {
  const TResampleFilterInfo& f = ResampleFilterInfo(filter);
  const bool shrink = scale < 1;
  const double width = WindowWidth(scale, support);
  TWindows t;
  std::vector<int64_t> left(static_cast<size_t>(destSize)), right(static_cast<size_t>(destSize));
  int64_t lo = 0, hi = sourceSize - 1;
  for (int32_t i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    left[size_t(i)] = int64_t(std::ceil(centre - width));
    right[size_t(i)] = std::max(left[size_t(i)], int64_t(std::floor(centre + width)));
    t.Taps = std::max<int32_t>(t.Taps, int32_t(right[size_t(i)] - left[size_t(i)] + 1));
    lo = std::min(lo, left[size_t(i)]);
    hi = std::max(hi, left[size_t(i)] + t.Taps - 1);
  }
  t.Taps = (t.Taps + tapMultiple - 1) / tapMultiple * tapMultiple;
  for (int32_t i = 0; i < destSize; ++i) hi = std::max(hi, left[size_t(i)] + t.Taps - 1);
  t.Pad = int32_t(-lo);
  t.Padded = int32_t(hi - lo + 1);
  CheckBitmapBytes(int64_t(destSize) * 2, t.Taps);  // the weight table
  t.Start.resize(size_t(destSize));
  t.Weight.assign(size_t(destSize) * size_t(t.Taps), 0);
  for (int32_t i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    t.Start[size_t(i)] = int32_t(left[size_t(i)] + t.Pad);
    double sum = 0, absSum = 0;
    int64_t done = 0;
    for (int64_t j = left[size_t(i)]; j <= right[size_t(i)]; ++j) {
      const double w = shrink ? f.Kernel((centre - double(j)) * scale) * scale : f.Kernel(centre - double(j));
      sum += double(float(w));
      const int64_t upTo = std::llround(sum * kWeightUnit);
      const int64_t q = std::clamp<int64_t>(upTo - done, INT16_MIN, INT16_MAX);
      done += q;
      absSum += double(std::abs(q));
      t.Weight[size_t(i) * size_t(t.Taps) + size_t(j - left[size_t(i)])] = int16_t(q);
    }
    t.MaxAbsSum = std::max(t.MaxAbsSum, absSum);
  }
  return t;
}

// Round half to even for |v| < 2^22, in any vector width.
inline float RoundEven(float v) { return (v + 12582912.0f) - 12582912.0f; }

// Clamping after rounding gives what rounding the clamped value gives (both are monotonic),
// and integer clamps vectorise where float ones do not.
inline int32_t ClampRounded(float v, int32_t hi) {
  const int32_t q = int32_t(RoundEven(v));
  return q < 0 ? 0 : q > hi ? hi : q;
}

// The horizontal taps are padded to whole 8-lane multiply-adds of 16-bit values.
constexpr int32_t kTapMultiple = 8;

inline int32_t Dot(const int16_t* w, const int16_t* p, int32_t taps) {
  int32_t sum = 0;
  for (int32_t k = 0; k < taps; ++k) sum += int32_t(w[k]) * int32_t(p[k]);
  return sum;
}

// A first-pass sum (fixed point, source values 0..255) stored as round(clamp(sum, 0, 255) x
// 256.9607849): 255 gives 65525.
inline uint16_t StoreFirst(int32_t sum) {
  const int32_t v = std::clamp(sum, 0, 255 << kWeightBits);
  return uint16_t(RoundEven(float(v) * (256.9607849f / kWeightUnit)));
}

std::atomic<bool> gPlainOnly{false};

// First pass of one row held as 16-bit values in padded coordinates, one window at a time.
void HorizontalRowPlain(const int16_t* row, const TWindows& w, int32_t dw, uint16_t* out) {
  for (int32_t i = 0; i < dw; ++i)
    out[i] = StoreFirst(Dot(w.Weight.data() + size_t(i) * size_t(w.Taps), row + w.Start[size_t(i)], w.Taps));
}

#if defined(__SSE2__)
// The same sums four windows at a time: 16-bit multiply-adds over 8 taps, the four windows'
// lanes added across, and the four stores rounded together. Integer sums are exact, so the
// bytes equal the plain path's.
// Fixed is the tap count when known at compile time (the loops unroll), else 0.
template <int32_t Fixed>
void HorizontalRowSse2(const int16_t* row, const TWindows& w, int32_t dw, uint16_t* out) {
  const int32_t taps = Fixed ? Fixed : w.Taps;
  const int16_t* weight = w.Weight.data();
  const int32_t* start = w.Start.data();
  const __m128 scale = _mm_set1_ps(256.9607849f / kWeightUnit);
  const __m128 shift = _mm_set1_ps(12582912.0f);
  const __m128 top = _mm_set1_ps(float(255 << kWeightBits));
  int32_t i = 0;
  for (; i + 4 <= dw; i += 4) {
    __m128i acc[4];
    for (int32_t o = 0; o < 4; ++o) {
      const int16_t* wo = weight + size_t(i + o) * size_t(taps);
      const int16_t* po = row + start[i + o];
      __m128i a = _mm_setzero_si128();
      for (int32_t k = 0; k < taps; k += 8)
        a = _mm_add_epi32(a, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wo + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(po + k))));
      acc[o] = a;
    }
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    __m128 v = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(sums), _mm_setzero_ps()), top);
    v = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(v, scale), shift), shift);
    alignas(16) int32_t q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_cvttps_epi32(v));
    for (int32_t o = 0; o < 4; ++o) out[i + o] = uint16_t(q[o]);
  }
  for (; i < dw; ++i) out[i] = StoreFirst(Dot(weight + size_t(i) * size_t(taps), row + start[i], taps));
}
#endif

void HorizontalRow(const int16_t* row, const TWindows& w, int32_t dw, uint16_t* out) {
#if defined(__SSE2__)
  if (!gPlainOnly.load(std::memory_order_relaxed)) {
    switch (w.Taps) {
      case 8: return HorizontalRowSse2<8>(row, w, dw, out);
      case 16: return HorizontalRowSse2<16>(row, w, dw, out);
      case 24: return HorizontalRowSse2<24>(row, w, dw, out);
      case 32: return HorizontalRowSse2<32>(row, w, dw, out);
      case 40: return HorizontalRowSse2<40>(row, w, dw, out);
      default: return HorizontalRowSse2<0>(row, w, dw, out);
    }
  }
#endif
  HorizontalRowPlain(row, w, dw, out);
}

KAV_CPU_CLONES void BytesToShorts(const uint8_t* s, int16_t* d, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = int16_t(s[x]);
}

// Second pass: whole rows of the intermediate (0..65525) times fixed-point weights, summed in
// 32 bits (the caller checks that no window can overflow them).
// The second pass multiplies 16-bit by 16-bit: an intermediate value v is taken as v - 32768
// (its bits with the top one flipped, as a signed 16-bit value), and 32768 x the weights' sum
// is added back once per row. The sums are the same integers, in half the multiply width.
inline int32_t Centred(uint16_t v) { return int16_t(uint16_t(v ^ 0x8000u)); }

// Four rows at once: the sums pass through the accumulator once per four taps, not per tap.
KAV_CPU_CLONES void AddRows4(int32_t* acc, const uint16_t* const* in,
                                                                const int32_t* w, int32_t n, bool first) {
  const uint16_t *r0 = in[0], *r1 = in[1], *r2 = in[2], *r3 = in[3];
  const int16_t w0 = int16_t(w[0]), w1 = int16_t(w[1]), w2 = int16_t(w[2]), w3 = int16_t(w[3]);
  const int32_t bias = 32768 * (w[0] + w[1] + w[2] + w[3]);
  if (first) {
    for (int32_t x = 0; x < n; ++x)
      acc[x] = bias + w0 * Centred(r0[x]) + w1 * Centred(r1[x]) + w2 * Centred(r2[x]) + w3 * Centred(r3[x]);
  } else {
    for (int32_t x = 0; x < n; ++x)
      acc[x] += bias + w0 * Centred(r0[x]) + w1 * Centred(r1[x]) + w2 * Centred(r2[x]) + w3 * Centred(r3[x]);
  }
}

// The last four taps of a row (weights of 0 where fewer) added to the accumulator (none: 0) and
// stored, in one pass over the row.
KAV_CPU_CLONES void FinishRow(uint8_t* d, const int32_t* acc,
                                                                 const uint16_t* const* in, const int32_t* w,
                                                                 int32_t n, const uint8_t* tone) {
  const uint16_t *r0 = in[0], *r1 = in[1], *r2 = in[2], *r3 = in[3];
  const int16_t w0 = int16_t(w[0]), w1 = int16_t(w[1]), w2 = int16_t(w[2]), w3 = int16_t(w[3]);
  const int32_t bias = 32768 * (w[0] + w[1] + w[2] + w[3]);
  constexpr float kPlain = 0.0038910506f / kWeightUnit, kTone = (4095.0f / 65535.0f) / kWeightUnit;
  if (!tone) {
    if (acc) {
      for (int32_t x = 0; x < n; ++x) {
        const int32_t sum = acc[x] + bias + w0 * Centred(r0[x]) + w1 * Centred(r1[x]) + w2 * Centred(r2[x]) +
                            w3 * Centred(r3[x]);
        d[x] = uint8_t(ClampRounded(float(sum) * kPlain, 255));
      }
    } else {
      for (int32_t x = 0; x < n; ++x) {
        const int32_t sum =
            bias + w0 * Centred(r0[x]) + w1 * Centred(r1[x]) + w2 * Centred(r2[x]) + w3 * Centred(r3[x]);
        d[x] = uint8_t(ClampRounded(float(sum) * kPlain, 255));
      }
    }
    return;
  }
  for (int32_t x = 0; x < n; ++x) {
    const int32_t sum = (acc ? acc[x] : 0) + bias + w0 * Centred(r0[x]) + w1 * Centred(r1[x]) +
                        w2 * Centred(r2[x]) + w3 * Centred(r3[x]);
    d[x] = tone[ClampRounded(float(sum) * kTone, 4095)];
  }
}

bool Cancelled(const TResampleProgress& progress) {
  if (!progress) return false;
  bool cancel = false;
  progress(cancel);
  return cancel;
}

}  // namespace

void ForcePlainResample(bool plain) { gPlainOnly = plain; }

const TResampleFilterInfo& ResampleFilterInfo(TResampleFilter filter) {
  const auto i = static_cast<size_t>(filter);
  KAV_ASSERT(i < std::size(kFilters), "Resample - Invalid Filter");
  return kFilters[i];
}

std::vector<TContributorList> MakeContributors(int32_t destSize, int32_t sourceSize, double scale,
                                               TResampleFilter filter, double support) {
  const TResampleFilterInfo& f = ResampleFilterInfo(filter);
  const bool shrink = scale < 1;
  const double width = WindowWidth(scale, support);
  std::vector<TContributorList> lists(size_t(std::max(destSize, 0)));
  for (int32_t i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    const double left = std::ceil(centre - width), right = std::floor(centre + width);
    TContributorList& list = lists[size_t(i)];
    for (double j = left; j <= right; ++j) {
      const double w = shrink ? f.Kernel((centre - j) * scale) * scale : f.Kernel(centre - j);
      if (w == 0) continue;
      list.push_back({Mirror(int64_t(j), sourceSize), float(w)});
    }
  }
  return lists;
}

void Resample(TSysBitmap* source, TSysBitmap* dest, TResampleFilter filter, const TResampleProgress& progress,
              const std::vector<uint8_t>& toneTable, double scale, double support) {
  KAV_ASSERT(source && dest && source->BytesPerPixel() == 1 && dest->BytesPerPixel() == 1,
             "Resample - Invalid Pixel Format");
  KAV_ASSERT(toneTable.empty() || toneTable.size() == kToneTableSize, "Resample - Invalid Tone Table");
  if (source->Width < 2 || source->Height < 2) throw EResampleError("Source bitmap too small");
  if (!(scale > 0) || !std::isfinite(scale)) throw EResampleError("Invalid scale factor");
  const int32_t sw = source->Width, sh = source->Height, dw = dest->Width, dh = dest->Height;
  if (dw < 1 || dh < 1) return;
  const TWindows columns = MakeWindows(dw, sw, scale, filter, support, kTapMultiple);
  const TWindows rows = MakeWindows(dh, sh, scale, filter, support, 1);
  // 32-bit sums of the second pass: 65525 times a window's absolute weight sum stays below 2^31
  // (the seven kernels keep it below 1.5 in fixed point's 2^14 units, the limit being 2).
  KAV_ASSERT(rows.MaxAbsSum * 65525.0 < 2147483647.0, "Resample - Weights Out Of Range");

  // First pass, row by row: each source row is widened (with its mirrored edges) once.
  CheckBitmapBytes(int64_t(dw) * 2, sh);
  std::unique_ptr<uint16_t[]> work(new uint16_t[size_t(dw) * size_t(sh)]);  // every entry is written
  std::vector<int16_t> row(size_t(columns.Padded));
  const int32_t inner0 = columns.Pad, inner1 = columns.Pad + sw;
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* s = source->Row8(y);
    for (int32_t p = 0; p < inner0; ++p) row[size_t(p)] = int16_t(s[Mirror(int64_t(p) - columns.Pad, sw)]);
    BytesToShorts(s, row.data() + inner0, sw);
    for (int32_t p = inner1; p < columns.Padded; ++p) row[size_t(p)] = int16_t(s[Mirror(int64_t(p) - columns.Pad, sw)]);
    HorizontalRow(row.data(), columns, dw, work.get() + size_t(y) * size_t(dw));
  }
  for (int32_t i = 0; i < dw; ++i)
    if (Cancelled(progress)) return;

  // Second pass, row by row over whole intermediate rows.
  std::vector<int32_t> acc(static_cast<size_t>(dw));
  std::vector<const uint16_t*> tapRows(size_t(rows.Taps) + 4);
  std::vector<int32_t> tapWeights(size_t(rows.Taps) + 4);
  for (int32_t y = 0; y < dh; ++y) {
    size_t count = 0;
    for (int32_t k = 0; k < rows.Taps; ++k) {
      const int32_t w = rows.Weight[size_t(y) * size_t(rows.Taps) + size_t(k)];
      if (w == 0) continue;
      const int32_t j = Mirror(int64_t(rows.Start[size_t(y)]) + k - rows.Pad, sh);
      tapRows[count] = work.get() + size_t(j) * size_t(dw);
      tapWeights[count++] = w;
    }
    // All but the last four taps through the accumulator, the last four with the store.
    while (count % 4) {
      tapRows[count] = tapRows[0];
      tapWeights[count++] = 0;
    }
    for (; count < 4; ++count) {  // no weight at all: zeros
      tapRows[count] = work.get();
      tapWeights[count] = 0;
    }
    for (size_t k = 0; k + 4 < count; k += 4) AddRows4(acc.data(), tapRows.data() + k, tapWeights.data() + k, dw, k == 0);
    FinishRow(dest->Row8(y), count > 4 ? acc.data() : nullptr, tapRows.data() + count - 4,
              tapWeights.data() + count - 4, dw, toneTable.empty() ? nullptr : toneTable.data());
    if (Cancelled(progress)) return;
  }
}
