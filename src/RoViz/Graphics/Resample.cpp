#include "RoViz/Graphics/Resample.h"

#include <algorithm>
#include <cmath>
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

int32_t Mirror(int64_t j, int32_t size) {
  if (j < 0) j = -j;
  if (j >= size) j = 2 * int64_t(size) - j - 1;
  return int32_t(std::clamp<int64_t>(j, 0, size - 1));
}

// Contributor lists flattened to a fixed number of taps per position (zero weights pad).
struct TTapTable {
  int32_t Taps = 0;
  std::vector<int32_t> Index;
  std::vector<float> Weight;
};

TTapTable Flatten(const std::vector<TContributorList>& lists) {
  TTapTable t;
  for (const TContributorList& l : lists) t.Taps = std::max(t.Taps, int32_t(l.size()));
  t.Index.assign(lists.size() * size_t(t.Taps), 0);
  t.Weight.assign(lists.size() * size_t(t.Taps), 0.0f);
  for (size_t i = 0; i < lists.size(); ++i)
    for (size_t k = 0; k < lists[i].size(); ++k) {
      t.Index[i * size_t(t.Taps) + k] = lists[i][k].Index;
      t.Weight[i * size_t(t.Taps) + k] = lists[i][k].Weight;
    }
  return t;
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
  if (!(scale > 0) || !std::isfinite(scale)) throw EResampleError("Invalid scale factor");
  const TResampleFilterInfo& f = ResampleFilterInfo(filter);
  const bool shrink = scale < 1;
  const double width = shrink ? support / scale : support;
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
  const int32_t sw = source->Width, sh = source->Height, dw = dest->Width, dh = dest->Height;
  const TTapTable columns = Flatten(MakeContributors(dw, sw, scale, filter, support));
  const TTapTable rows = Flatten(MakeContributors(dh, sh, scale, filter, support));
  if (dw < 1 || dh < 1) return;

  // First pass, in blocks of columns so that each source row is read while it is in cache.
  CheckBitmapBytes(int64_t(dw) * 2, sh);
  std::vector<uint16_t> work(size_t(dw) * size_t(sh));
  constexpr int32_t kBlock = 64;
  for (int32_t i0 = 0; i0 < dw; i0 += kBlock) {
    const int32_t i1 = std::min(i0 + kBlock, dw);
    for (int32_t y = 0; y < sh; ++y) {
      const uint8_t* s = source->Row8(y);
      uint16_t* out = work.data() + size_t(y) * size_t(dw);
      for (int32_t i = i0; i < i1; ++i) {
        const int32_t* idx = columns.Index.data() + size_t(i) * size_t(columns.Taps);
        const float* wt = columns.Weight.data() + size_t(i) * size_t(columns.Taps);
        float sum = 0;
        for (int32_t k = 0; k < columns.Taps; ++k) sum += wt[k] * float(s[idx[k]]);
        sum = std::clamp(sum, 0.0f, 255.0f);
        out[i] = uint16_t(std::nearbyint(sum * 256.9607849f));
      }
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
      const uint16_t* in = work.data() + size_t(rows.Index[size_t(y) * size_t(rows.Taps) + size_t(k)]) * size_t(dw);
      for (int32_t x = 0; x < dw; ++x) acc[size_t(x)] += w * float(in[x]);
    }
    uint8_t* d = dest->Row8(y);
    if (toneTable.empty()) {
      for (int32_t x = 0; x < dw; ++x)
        d[x] = uint8_t(std::nearbyint(std::clamp(acc[size_t(x)], 0.0f, 65535.0f) * 0.0038910506f));
    } else {
      for (int32_t x = 0; x < dw; ++x)
        d[x] = toneTable[size_t(std::nearbyint(std::clamp(acc[size_t(x)], 0.0f, 65535.0f) * (4095.0f / 65535.0f)))];
    }
    if (Cancelled(progress)) return;
  }
}
