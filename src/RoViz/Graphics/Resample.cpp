#include "RoViz/Graphics/Resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "RoViz/Win32/SysAssert.h"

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
// contributor lists' own.
struct TWindows {
  int32_t Taps = 0;
  int32_t Pad = 0;      // padding before source index 0
  int32_t Padded = 0;   // padded length
  std::vector<int32_t> Start;
  std::vector<float> Weight;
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
  CheckBitmapBytes(int64_t(destSize) * 4, t.Taps);  // the weight table
  t.Start.resize(size_t(destSize));
  t.Weight.assign(size_t(destSize) * size_t(t.Taps), 0.0f);
  for (int32_t i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    t.Start[size_t(i)] = int32_t(left[size_t(i)] + t.Pad);
    for (int64_t j = left[size_t(i)]; j <= right[size_t(i)]; ++j) {
      const double w = shrink ? f.Kernel((centre - double(j)) * scale) * scale : f.Kernel(centre - double(j));
      t.Weight[size_t(i) * size_t(t.Taps) + size_t(j - left[size_t(i)])] = float(w);
    }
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

constexpr int32_t kLanes = 8;
constexpr int32_t kColumnBlock = 256;

// First pass over one row converted to floats in padded coordinates (buffer index 0 is padded
// index `first`): each window is summed in kLanes partial sums, then those in a fixed order.
__attribute__((target_clones("avx2", "default"))) void HorizontalRow(const float* row, const TWindows& w, int32_t i0,
                                                                     int32_t i1, int32_t first, uint16_t* out) {
  for (int32_t i = i0; i < i1; ++i) {
    const float* weight = w.Weight.data() + size_t(i) * size_t(w.Taps);
    const float* p = row + (w.Start[size_t(i)] - first);
    float acc[kLanes] = {};
    for (int32_t k = 0; k < w.Taps; k += kLanes)
      for (int32_t r = 0; r < kLanes; ++r) acc[r] += weight[k + r] * p[k + r];
    const float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    // round(clamp(sum, 0, 255) x 256.9607849): 255 gives 65525.
    out[i] = uint16_t(ClampRounded(sum * 256.9607849f, 65525));
  }
}

__attribute__((target_clones("avx2", "default"))) void BytesToFloats(const uint8_t* s, float* d, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = float(s[x]);
}

__attribute__((target_clones("avx2", "default"))) void AddRow(float* acc, const uint16_t* in, float w, int32_t n) {
  for (int32_t x = 0; x < n; ++x) acc[x] += w * float(in[x]);
}

__attribute__((target_clones("avx2", "default"))) void StoreRow(uint8_t* d, const float* acc, int32_t n,
                                                                const uint8_t* tone) {
  if (!tone) {
    for (int32_t x = 0; x < n; ++x) d[x] = uint8_t(ClampRounded(acc[x] * 0.0038910506f, 255));
  } else {
    for (int32_t x = 0; x < n; ++x) d[x] = tone[ClampRounded(acc[x] * (4095.0f / 65535.0f), 4095)];
  }
}

bool Cancelled(const TResampleProgress& progress) {
  if (!progress) return false;
  bool cancel = false;
  progress(cancel);
  return cancel;
}

}  // namespace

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
  const TWindows columns = MakeWindows(dw, sw, scale, filter, support, kLanes);
  const TWindows rows = MakeWindows(dh, sh, scale, filter, support, 1);

  // First pass: blocks of destination columns; each source row is converted once per block.
  CheckBitmapBytes(int64_t(dw) * 2, sh);
  std::unique_ptr<uint16_t[]> work(new uint16_t[size_t(dw) * size_t(sh)]);  // every entry is written
  std::vector<float> row;
  for (int32_t i0 = 0; i0 < dw; i0 += kColumnBlock) {
    const int32_t i1 = std::min(i0 + kColumnBlock, dw);
    int32_t first = INT32_MAX, last = 0;
    for (int32_t i = i0; i < i1; ++i) {
      first = std::min(first, columns.Start[size_t(i)]);
      last = std::max(last, columns.Start[size_t(i)] + columns.Taps);
    }
    row.resize(size_t(last - first));
    // Padded indexes [inner0, inner1) hold source columns in order; the rest are mirrored.
    const int32_t inner0 = std::clamp(columns.Pad, first, last), inner1 = std::clamp(columns.Pad + sw, first, last);
    for (int32_t y = 0; y < sh; ++y) {
      const uint8_t* s = source->Row8(y);
      for (int32_t p = first; p < inner0; ++p) row[size_t(p - first)] = float(s[Mirror(int64_t(p) - columns.Pad, sw)]);
      if (inner1 > inner0) BytesToFloats(s + (inner0 - columns.Pad), row.data() + (inner0 - first), inner1 - inner0);
      for (int32_t p = std::max(inner1, first); p < last; ++p)
        row[size_t(p - first)] = float(s[Mirror(int64_t(p) - columns.Pad, sw)]);
      HorizontalRow(row.data(), columns, i0, i1, first, work.get() + size_t(y) * size_t(dw));
    }
    for (int32_t i = i0; i < i1; ++i)
      if (Cancelled(progress)) return;
  }

  // Second pass, row by row.
  std::vector<float> acc(static_cast<size_t>(dw));
  for (int32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int32_t k = 0; k < rows.Taps; ++k) {
      const float w = rows.Weight[size_t(y) * size_t(rows.Taps) + size_t(k)];
      if (w == 0) continue;
      const int32_t j = Mirror(int64_t(rows.Start[size_t(y)]) + k - rows.Pad, sh);
      AddRow(acc.data(), work.get() + size_t(j) * size_t(dw), w, dw);
    }
    StoreRow(dest->Row8(y), acc.data(), dw, toneTable.empty() ? nullptr : toneTable.data());
    if (Cancelled(progress)) return;
  }
}
