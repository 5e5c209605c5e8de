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
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KAV_RESAMPLE_AVX2 1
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
  auto weightAt = [&](double centre, int64_t j) {
    return shrink ? f.Kernel((centre - double(j)) * scale) * scale : f.Kernel(centre - double(j));
  };
  std::vector<int64_t> left(static_cast<size_t>(destSize)), right(static_cast<size_t>(destSize));
  int64_t lo = 0, hi = sourceSize - 1;
  for (int32_t i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    int64_t l = int64_t(std::ceil(centre - width)), r = std::max(l, int64_t(std::floor(centre + width)));
    // Taps of weight 0 at the window's ends add nothing to any sum (nor to the running sum the
    // weights are rounded along): they are left out.
    while (l < r && float(weightAt(centre, l)) == 0) ++l;
    while (r > l && float(weightAt(centre, r)) == 0) --r;
    left[size_t(i)] = l;
    right[size_t(i)] = r;
    t.Taps = std::max<int32_t>(t.Taps, int32_t(right[size_t(i)] - left[size_t(i)] + 1));
    lo = std::min(lo, left[size_t(i)]);
    hi = std::max(hi, left[size_t(i)] + t.Taps - 1);
  }
  if (t.Taps > 4 || tapMultiple < 4) t.Taps = (t.Taps + tapMultiple - 1) / tapMultiple * tapMultiple;
  else t.Taps = 4;  // short windows (an enlargement's) are padded to 4 only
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
      sum += double(float(weightAt(centre, j)));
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

// The horizontal taps are padded to whole 8-lane multiply-adds of 16-bit values, or to 4 when
// no window has more.
constexpr int32_t kTapMultiple = 8;

inline int32_t Dot(const int16_t* w, const int16_t* p, int32_t taps) {
  int32_t sum = 0;
  for (int32_t k = 0; k < taps; ++k) sum += int32_t(w[k]) * int32_t(p[k]);
  return sum;
}

// A first-pass sum (fixed point, source values 0..255) stored as round(clamp(sum, 0, 255) x
// 256.9607849) (255 gives 65525), kept centred: minus 32768, as a signed 16-bit value. The
// second pass multiplies signed 16-bit values, and adds 32768 x the weights' sum back once.
inline int16_t StoreFirst(int32_t sum) {
  const int32_t v = std::clamp(sum, 0, 255 << kWeightBits);
  return int16_t(int32_t(RoundEven(float(v) * (256.9607849f / kWeightUnit))) - 32768);
}

std::atomic<TResampleCode> gCode{TResampleCode::Fastest};

// First pass of one row held as 16-bit values in padded coordinates, one window at a time.
void HorizontalRowPlain(const int16_t* row, const TWindows& w, int32_t dw, int16_t* out) {
  for (int32_t i = 0; i < dw; ++i)
    out[i] = StoreFirst(Dot(w.Weight.data() + size_t(i) * size_t(w.Taps), row + w.Start[size_t(i)], w.Taps));
}

#if defined(__SSE2__)
// The same sums four windows at a time: 16-bit multiply-adds over 8 taps, the four windows'
// lanes added across, and the four stores rounded together. Integer sums are exact, so the
// bytes equal the plain path's.
// Fixed is the tap count when known at compile time (the loops unroll), else 0.
template <int32_t Fixed>
void HorizontalRowSse2(const int16_t* row, const TWindows& w, int32_t dw, int16_t* out) {
  const int32_t taps = Fixed ? Fixed : w.Taps;
  const int16_t* weight = w.Weight.data();
  const int32_t* start = w.Start.data();
  const __m128 scale = _mm_set1_ps(256.9607849f / kWeightUnit);
  const __m128 shift = _mm_set1_ps(12582912.0f);
  const __m128 top = _mm_set1_ps(float(255 << kWeightBits));
  const __m128i centre = _mm_set1_epi32(32768);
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
    const __m128i q = _mm_sub_epi32(_mm_cvttps_epi32(v), centre);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(q, q));
  }
  for (; i < dw; ++i) out[i] = StoreFirst(Dot(weight + size_t(i) * size_t(taps), row + start[i], taps));
}
#endif

#if defined(KAV_RESAMPLE_AVX2)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The four-window sums with 16 taps per multiply-add in AVX2 (a last 8 in SSE), each window's
// two halves added before the four are added across as above.
template <int32_t Fixed>
__attribute__((target("avx2"))) void HorizontalRowAvx2(const int16_t* row, const TWindows& w, int32_t dw,
                                                       int16_t* out) {
  const int32_t taps = Fixed ? Fixed : w.Taps;
  const int32_t wide = taps & ~15;
  const int16_t* weight = w.Weight.data();
  const int32_t* start = w.Start.data();
  const __m128 scale = _mm_set1_ps(256.9607849f / kWeightUnit);
  const __m128 top = _mm_set1_ps(float(255 << kWeightBits));
  const __m128i centre = _mm_set1_epi32(32768);
  int32_t i = 0;
  for (; i + 4 <= dw; i += 4) {
    __m128i acc[4];
    for (int32_t o = 0; o < 4; ++o) {
      const int16_t* wo = weight + size_t(i + o) * size_t(taps);
      const int16_t* po = row + start[i + o];
      __m256i a = _mm256_setzero_si256();
      for (int32_t k = 0; k < wide; k += 16)
        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wo + k)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(po + k))));
      __m128i h = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
      if (wide < taps)
        h = _mm_add_epi32(h, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wo + wide)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(po + wide))));
      acc[o] = h;
    }
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(sums), _mm_setzero_ps()), top);
    const __m128i q = _mm_sub_epi32(_mm_cvtps_epi32(_mm_mul_ps(v, scale)), centre);  // to nearest, ties to even
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(q, q));
  }
  for (; i < dw; ++i) out[i] = StoreFirst(Dot(weight + size_t(i) * size_t(taps), row + start[i], taps));
}
#endif

#if defined(__SSE2__)
// Windows of 4 taps, two to a multiply-add: the weights of four windows lie in a row, each
// window's pixels are one 64-bit load, and the pairs of partial sums are added across.
void HorizontalRow4Sse2(const int16_t* row, const TWindows& w, int32_t dw, int16_t* out) {
  const int16_t* weight = w.Weight.data();
  const int32_t* start = w.Start.data();
  const __m128 scale = _mm_set1_ps(256.9607849f / kWeightUnit);
  const __m128 shift = _mm_set1_ps(12582912.0f);
  const __m128 top = _mm_set1_ps(float(255 << kWeightBits));
  const __m128i centre = _mm_set1_epi32(32768);
  auto pixels = [&](int32_t i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + start[i])); };
  int32_t i = 0;
  for (; i + 4 <= dw; i += 4) {
    const __m128i* wi = reinterpret_cast<const __m128i*>(weight + size_t(i) * 4);
    const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(_mm_loadu_si128(wi), _mm_unpacklo_epi64(pixels(i), pixels(i + 1))));
    const __m128 m1 =
        _mm_castsi128_ps(_mm_madd_epi16(_mm_loadu_si128(wi + 1), _mm_unpacklo_epi64(pixels(i + 2), pixels(i + 3))));
    const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0))),
                                       _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1))));
    __m128 v = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(sums), _mm_setzero_ps()), top);
    v = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(v, scale), shift), shift);
    const __m128i q = _mm_sub_epi32(_mm_cvttps_epi32(v), centre);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(q, q));
  }
  for (; i < dw; ++i) out[i] = StoreFirst(Dot(weight + size_t(i) * 4, row + start[i], 4));
}
#endif

void HorizontalRow(const int16_t* row, const TWindows& w, int32_t dw, int16_t* out) {
#if defined(__SSE2__)
  if (w.Taps == 4 && gCode.load(std::memory_order_relaxed) != TResampleCode::Plain)
    return HorizontalRow4Sse2(row, w, dw, out);
#endif
#if defined(KAV_RESAMPLE_AVX2)
  if (gCode.load(std::memory_order_relaxed) == TResampleCode::Fastest && HasAvx2()) {
    switch (w.Taps) {
      case 8: return HorizontalRowAvx2<8>(row, w, dw, out);
      case 16: return HorizontalRowAvx2<16>(row, w, dw, out);
      case 24: return HorizontalRowAvx2<24>(row, w, dw, out);
      case 32: return HorizontalRowAvx2<32>(row, w, dw, out);
      case 40: return HorizontalRowAvx2<40>(row, w, dw, out);
      default: return HorizontalRowAvx2<0>(row, w, dw, out);
    }
  }
#endif
#if defined(__SSE2__)
  if (gCode.load(std::memory_order_relaxed) != TResampleCode::Plain) {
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

// The first pass's rows, made when the second pass first asks for them and kept in a ring of
// slots: row j in slot j mod Slots. The rows one destination row reads (mirrored and clamped)
// lie within Slots consecutive indexes, so they never share a slot.
class TFirstPass {
 public:
  TFirstPass(TSysBitmap* source, const TWindows& columns, int32_t dw, int32_t slots)
      : Source(source), Columns(columns), Width(dw), Slots(slots) {
    CheckBitmapBytes(int64_t(dw) * 2, slots);
    Ring.reset(new int16_t[size_t(dw) * size_t(slots)]);  // every row is written before it is read
    Held.assign(size_t(slots), -1);
    Widened.resize(size_t(columns.Padded));
  }

  const int16_t* Row(int32_t j) {
    const size_t slot = size_t(j % Slots);
    int16_t* out = Ring.get() + slot * size_t(Width);
    if (Held[slot] != j) {
      Make(j, out);
      Held[slot] = j;
    }
    return out;
  }

 private:
  // Source row j widened (with its mirrored edges) to 16 bits, then summed across.
  void Make(int32_t j, int16_t* out) {
    const uint8_t* s = Source->Row8(j);
    const int32_t sw = Source->Width, pad = Columns.Pad, inner1 = pad + sw;
    int16_t* row = Widened.data();
    for (int32_t p = 0; p < pad; ++p) row[p] = int16_t(s[Mirror(int64_t(p) - pad, sw)]);
    BytesToShorts(s, row + pad, sw);
    for (int32_t p = inner1; p < Columns.Padded; ++p) row[p] = int16_t(s[Mirror(int64_t(p) - pad, sw)]);
    HorizontalRow(row, Columns, Width, out);
  }

  TSysBitmap* Source;
  const TWindows& Columns;
  int32_t Width, Slots;
  std::unique_ptr<int16_t[]> Ring;
  std::vector<int32_t> Held;  // the row each slot holds, -1 for none
  std::vector<int16_t> Widened;
};

// Second pass: whole intermediate rows (centred 16-bit values) times fixed-point weights,
// summed in 32 bits (the caller checks that no window can overflow them), with the bias 32768 x
// the weights' sum. The sum's byte is round(sum x 0.0038910506 / 2^14) clamped to 0..255, or
// the tone table's entry at round(sum x 4095 / 65535 / 2^14) clamped to 0..4095.
constexpr float kPlainStore = 0.0038910506f / kWeightUnit, kToneStore = (4095.0f / 65535.0f) / kWeightUnit;

// Four rows at once: the sums pass through the accumulator once per four taps, not per tap.
KAV_CPU_CLONES void AddRows4(int32_t* acc, const int16_t* const* in, const int32_t* w, int32_t n, bool first) {
  const int16_t *r0 = in[0], *r1 = in[1], *r2 = in[2], *r3 = in[3];
  const int16_t w0 = int16_t(w[0]), w1 = int16_t(w[1]), w2 = int16_t(w[2]), w3 = int16_t(w[3]);
  if (first) {
    for (int32_t x = 0; x < n; ++x) acc[x] = w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
  } else {
    for (int32_t x = 0; x < n; ++x) acc[x] += w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
  }
}

// The last four taps of a row (weights of 0 where fewer) added to the accumulator (none: 0) and
// the bias, and stored, in one pass over the row.
KAV_CPU_CLONES void FinishRow(uint8_t* d, const int32_t* acc, const int16_t* const* in, const int32_t* w,
                              int32_t bias, int32_t n, const uint8_t* tone) {
  const int16_t *r0 = in[0], *r1 = in[1], *r2 = in[2], *r3 = in[3];
  const int16_t w0 = int16_t(w[0]), w1 = int16_t(w[1]), w2 = int16_t(w[2]), w3 = int16_t(w[3]);
  if (!tone) {
    if (acc) {
      for (int32_t x = 0; x < n; ++x) {
        const int32_t sum = acc[x] + bias + w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
        d[x] = uint8_t(ClampRounded(float(sum) * kPlainStore, 255));
      }
    } else {
      for (int32_t x = 0; x < n; ++x) {
        const int32_t sum = bias + w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
        d[x] = uint8_t(ClampRounded(float(sum) * kPlainStore, 255));
      }
    }
    return;
  }
  for (int32_t x = 0; x < n; ++x) {
    const int32_t sum = (acc ? acc[x] : 0) + bias + w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
    d[x] = tone[ClampRounded(float(sum) * kToneStore, 4095)];
  }
}

// A destination row from count taps (a multiple of 4, at least 4): all but the last four
// through the accumulator, the last four with the store.
void VerticalRowPlain(uint8_t* d, const int16_t* const* in, const int32_t* w, size_t count, int32_t bias,
                      int32_t n, int32_t* acc, const uint8_t* tone) {
  for (size_t k = 0; k + 4 < count; k += 4) AddRows4(acc, in + k, w + k, n, k == 0);
  FinishRow(d, count > 4 ? acc : nullptr, in + count - 4, w + count - 4, bias, n, tone);
}

#if defined(KAV_RESAMPLE_AVX2)

// The same sums sixteen pixels at a time in AVX2, all taps of a pixel block in registers: two
// rows' values interleaved and multiplied-added with their two weights. The stores round as the
// plain path does (to nearest, ties to even) and saturate where it clamps, so the bytes are equal.
// Fixed is the tap count when known at compile time (the taps' rows and weights then stay in
// registers), else 0; with Around the bytes are stored past the caches (see kStreamBytes).
template <int32_t Fixed, bool Around>
__attribute__((target("avx2"))) void VerticalRowAvx2(uint8_t* d, const int16_t* const* in, const int32_t* w,
                                                     size_t count, int32_t bias, int32_t n, const uint8_t* tone) {
  const size_t taps = Fixed ? size_t(Fixed) : count;
  auto pairAt = [w](size_t k) { return int32_t(uint32_t(uint16_t(w[k])) | (uint32_t(w[k + 1]) << 16)); };
  __m256i fixedPairs[Fixed ? Fixed / 2 : 1];
  const int16_t* fixedRows[Fixed ? Fixed : 1];
  for (int32_t k = 0; k < Fixed; k += 2) {
    fixedPairs[k / 2] = _mm256_set1_epi32(pairAt(size_t(k)));
    fixedRows[k] = in[k];
    fixedRows[k + 1] = in[k + 1];
  }
  const __m256 scale = _mm256_set1_ps(tone ? kToneStore : kPlainStore);
  const __m256i start = _mm256_set1_epi32(bias);
  auto one = [&](int32_t x) {
    int32_t sum = bias;
    for (size_t k = 0; k < taps; ++k) sum += w[k] * in[k][x];
    d[x] = tone ? tone[ClampRounded(float(sum) * kToneStore, 4095)] : uint8_t(ClampRounded(float(sum) * kPlainStore, 255));
  };
  int32_t x = 0;
  if (Around)  // streamed stores are aligned
    for (; x < n && (reinterpret_cast<uintptr_t>(d + x) & 15); ++x) one(x);
  for (; x + 16 <= n; x += 16) {
    __m256i lo = start, hi = start;
    for (size_t k = 0; k < taps; k += 2) {
      const __m256i pair = Fixed ? fixedPairs[k / 2] : _mm256_set1_epi32(pairAt(k));
      const int16_t* r0 = Fixed ? fixedRows[k] : in[k];
      const int16_t* r1 = Fixed ? fixedRows[k + 1] : in[k + 1];
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
    }
    // Within each 128-bit lane lo holds pixels 0-3 and hi 4-7: packing them restores the order.
    const __m256i qlo = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale));
    const __m256i qhi = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale));
    const __m256i q = _mm256_packs_epi32(qlo, qhi);
    if (!tone) {
      const __m128i bytes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0xD8));
      if (Around)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), bytes);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), bytes);
    } else {
      alignas(32) int16_t index[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                         _mm256_min_epi16(_mm256_max_epi16(q, _mm256_setzero_si256()), _mm256_set1_epi16(4095)));
      for (int32_t i = 0; i < 16; ++i) d[x + i] = tone[index[i]];
    }
  }
  for (; x < n; ++x) one(x);
}

template <bool Around>
void VerticalRowAvx2Taps(uint8_t* d, const int16_t* const* in, const int32_t* w, size_t count, int32_t bias,
                         int32_t n, const uint8_t* tone) {
  switch (count) {
    case 4: return VerticalRowAvx2<4, Around>(d, in, w, count, bias, n, tone);
    case 8: return VerticalRowAvx2<8, Around>(d, in, w, count, bias, n, tone);
    default: return VerticalRowAvx2<0, Around>(d, in, w, count, bias, n, tone);
  }
}
#endif

// A destination larger than this is written around the caches: it would only push out the rows
// the passes read, and it is not read again soon (the next use of a picture this large reads it
// from memory anyway).
constexpr int64_t kStreamBytes = int64_t(8) << 20;

void VerticalRow(uint8_t* d, const int16_t* const* in, const int32_t* w, size_t count, int32_t bias, int32_t n,
                 int32_t* acc, const uint8_t* tone, bool around) {
#if defined(KAV_RESAMPLE_AVX2)
  if (gCode.load(std::memory_order_relaxed) == TResampleCode::Fastest && HasAvx2())
    return around ? VerticalRowAvx2Taps<true>(d, in, w, count, bias, n, tone)
                  : VerticalRowAvx2Taps<false>(d, in, w, count, bias, n, tone);
#endif
  (void)around;
  VerticalRowPlain(d, in, w, count, bias, n, acc, tone);
}

// Orders streamed stores before what follows (the progress callback may hand the rows on).
void StoreFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

bool Cancelled(const TResampleProgress& progress) {
  if (!progress) return false;
  bool cancel = false;
  progress(cancel);
  return cancel;
}

}  // namespace

void ForceResampleCode(TResampleCode code) { gCode = code; }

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

  // The first pass's calls come first: its rows are made as the second pass needs them.
  for (int32_t i = 0; i < dw; ++i)
    if (Cancelled(progress)) return;
  TFirstPass first(source, columns, dw, std::min(rows.Taps, sh));

  std::vector<int32_t> acc(static_cast<size_t>(dw));
  std::vector<const int16_t*> tapRows(size_t(rows.Taps) + 4);
  std::vector<int32_t> tapWeights(size_t(rows.Taps) + 4);
  const uint8_t* tone = toneTable.empty() ? nullptr : toneTable.data();
  const bool around = !tone && int64_t(dw) * dh > kStreamBytes;
  for (int32_t y = 0; y < dh; ++y) {
    size_t count = 0;
    int32_t weightSum = 0;
    for (int32_t k = 0; k < rows.Taps; ++k) {
      const int32_t w = rows.Weight[size_t(y) * size_t(rows.Taps) + size_t(k)];
      if (w == 0) continue;
      tapRows[count] = first.Row(Mirror(int64_t(rows.Start[size_t(y)]) + k - rows.Pad, sh));
      tapWeights[count++] = w;
      weightSum += w;
    }
    // Padded with weights of 0 to a multiple of 4, and to 4 where there is no weight at all.
    if (count == 0) tapRows[count++] = first.Row(0), tapWeights[0] = 0;
    while (count % 4) {
      tapRows[count] = tapRows[0];
      tapWeights[count++] = 0;
    }
    VerticalRow(dest->Row8(y), tapRows.data(), tapWeights.data(), count, 32768 * weightSum, dw, acc.data(), tone,
                around);
    if (around) StoreFence();
    if (Cancelled(progress)) return;
  }
}
