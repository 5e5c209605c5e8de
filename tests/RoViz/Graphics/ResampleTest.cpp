/*
 * Checks the separable resampler against double-precision models. The filter table's kernels are
 * compared with closed formulas, and the whole two-pass resample with a reference, allowing one
 * grey level. The vector passes must match the plain loops byte for byte, and the edge mirroring,
 * input checks and cancel callback are tested too. ReferenceResample runs a horizontal pass over
 * every source row into a wide intermediate, then a vertical pass that rounds to bytes or looks
 * them up in a tone table. Every picture is one-channel grey from a fixed pattern, so each failure
 * repeats exactly.
 */
#include "RoViz/Graphics/Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "RoViz/Graphics/BitmapTestSupport.h"

namespace {

// The kernels as the filter table writes them, in double precision.
double Reference(TResampleFilter f, double x) {
  const double a = std::fabs(x);
  // sinc is set to 1 at zero to avoid 0 / 0; Lanczos3 multiplies sinc(a) by a copy stretched three
  // times wider and cuts off at a = 3.
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  switch (f) {
    // Box is half-open: x = 0.5 gives 1 and x = -0.5 gives 0, the bool becoming 1.0 or 0.0.
    case TResampleFilter::Box: return x > -0.5 && x <= 0.5;
    case TResampleFilter::Triangle: return a < 1 ? 1 - a : 0;
    case TResampleFilter::Hermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case TResampleFilter::Bell: return a < 0.5 ? 0.75 - a * a : a < 1.5 ? 0.5 * std::pow(a - 1.5, 2) : 0;
    case TResampleFilter::BSpline: return a < 1 ? 0.5 * a * a * a - a * a + 2.0 / 3 : a < 2 ? std::pow(2 - a, 3) / 6 : 0;
    case TResampleFilter::Lanczos3: return a < 3 ? sinc(a) * sinc(a / 3) : 0;
    case TResampleFilter::Mitchell:
      // The two Mitchell pieces meet at a = 1: (7 - 12 + 16/3) / 6 and (-7/3 + 12 - 20 + 32/3) / 6
      // both give 1/18.
      return a < 1 ? (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6
             : a < 2 ? (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6
                     : 0;
  }
  // Reached only if f holds a value outside the listed filters.
  return 0;
}

// Every filter, so the kernel test walks the whole table.
constexpr TResampleFilter kAll[] = {TResampleFilter::Box,      TResampleFilter::Triangle, TResampleFilter::Hermite,
                                    TResampleFilter::Bell,     TResampleFilter::BSpline,  TResampleFilter::Lanczos3,
                                    TResampleFilter::Mitchell};

// A pixel is 255 where the first pattern falls below 40 of 97, otherwise the top byte of a 32-bit
// product, giving flat runs mixed with noise; seed shifts both patterns.
TRef<TSysBitmap> Grey(int32_t w, int32_t h, uint32_t seed) {
  return PatternBitmap(w, h, PixelFormatY8(), [seed](int x, int y, int) {
    return (x * 13 + y * 7 + seed) % 97 < 40 ? 255 : ((x * 37 + y * 91 + seed) * 2654435761u >> 24);
  });
}

// The two passes in double precision: mirrored and clamped indexes, the 16-bit intermediate.
std::vector<uint8_t> ReferenceResample(TSysBitmap* s, int32_t dw, int32_t dh, TResampleFilter f, double scale,
                                       double support, const std::vector<uint8_t>& tone) {
  // For each of n destination positions, lists the source taps and weights along an axis of size
  // pixels. The centre is i / scale with no half-pixel offset; when shrinking, the kernel is
  // stretched by 1 / scale, its reach widened to support / scale, and each weight multiplied by
  // scale so the taps still sum to about one.
  auto lists = [&](int32_t n, int32_t size) {
    std::vector<std::vector<std::pair<int32_t, double>>> out(static_cast<size_t>(n));
    const double width = scale < 1 ? support / scale : support;
    for (int32_t i = 0; i < n; ++i) {
      const double c = i / scale;
      // Example with B-Spline, scale 0.5 and support 2: width is 4, destination 3 centres on 6 and
      // visits j = 2..10; the weights at 2 and 10 are zero and are dropped below.
      for (double j = std::ceil(c - width); j <= std::floor(c + width); ++j) {
        const double w = scale < 1 ? Reference(f, (c - j) * scale) * scale : Reference(f, c - j);
        if (w == 0) continue;
        int64_t k = int64_t(j);
        // Mirroring: -2 becomes 2, and with size 10 index 11 becomes 8; an index far past the
        // edge, such as 25, mirrors to -6, which the clamp raises to 0.
        if (k < 0) k = -k;
        if (k >= size) k = 2 * size - k - 1;
        out[size_t(i)].push_back({int32_t(std::clamp<int64_t>(k, 0, size - 1)), w});
      }
    }
    return out;
  };
  const auto cols = lists(dw, s->Width), rows = lists(dh, s->Height);
  // mid holds the horizontal pass, dw columns for each source row, so the vertical pass reads
  // column x at stride dw.
  std::vector<double> mid(size_t(dw) * size_t(s->Height));
  for (int32_t y = 0; y < s->Height; ++y)
    for (int32_t x = 0; x < dw; ++x) {
      double sum = 0;
      for (auto [j, w] : cols[size_t(x)]) sum += w * s->Row8(y)[j];
      // The sum is clamped to the byte range before scaling, so the negative lobes of Lanczos3 or
      // Mitchell cannot go below zero; the scaled value is rounded to a whole number.
      mid[size_t(y) * size_t(dw) + size_t(x)] = std::nearbyint(std::clamp(sum, 0.0, 255.0) * 256.9607849);
    }
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x) {
      double sum = 0;
      for (auto [j, w] : rows[size_t(y)]) sum += w * mid[size_t(j) * size_t(dw) + size_t(x)];
      // The second pass clamps to 0..65535, then either divides by 257 and rounds (65535 / 257 =
      // 255) or scales 0..65535 onto table indexes 0..4095.
      sum = std::clamp(sum, 0.0, 65535.0);
      out.push_back(tone.empty() ? uint8_t(std::nearbyint(sum / 257)) : tone[size_t(std::nearbyint(sum * 4095 / 65535))]);
    }
  return out;
}

// Samples every kernel at steps of 1/8 over -3.25..3.25, past the widest reach of the formulas
// (3), so the zero tails are checked as well.
TEST(Resample, KernelWeightsMatchTheFormulas) {
  for (TResampleFilter f : kAll) {
    const TResampleFilterInfo& info = ResampleFilterInfo(f);
    for (double x = -3.25; x <= 3.25; x += 0.125)
      EXPECT_NEAR(info.Kernel(x), Reference(f, x), 1e-12) << info.Name << " at " << x;
  }
  EXPECT_STREQ(ResampleFilterInfo(TResampleFilter::BSpline).Name, "B-Spline");
  EXPECT_EQ(ResampleFilterInfo(TResampleFilter::Lanczos3).Support, 3.0);
  EXPECT_EQ(ResampleFilterInfo(TResampleFilter::Box).Support, 0.5);
}

// Each case resizes a Grey picture with one filter and scale, with or without the tone table, and
// Resample's bytes may differ from ReferenceResample's by at most one.
TEST(Resample, MatchesTheDoubleReferenceWithinOne) {
  struct Case {
    TResampleFilter f;
    int32_t sw, sh;
    double scale;
    bool tone;
    double past = 1;  // the destination's size over the scaled source's
  } cases[] = {{TResampleFilter::BSpline, 61, 47, 1.0 / 3, false}, {TResampleFilter::BSpline, 20, 16, 3.0, true},
               {TResampleFilter::Lanczos3, 33, 29, 2.0, false},    {TResampleFilter::Mitchell, 40, 50, 0.5, false},
               {TResampleFilter::Bell, 17, 9, 1.7, true},          {TResampleFilter::Hermite, 30, 30, 0.8, false},
               {TResampleFilter::Box, 12, 12, 0.25, false},
               // Windows past the far edges, mirrored back and then clamped.
               {TResampleFilter::Lanczos3, 20, 16, 2.0, false, 1.8}, {TResampleFilter::BSpline, 40, 36, 0.5, false, 3.5}};
  // A falling tone table: index 0 gives 255 and every 16 indexes lower the output by one.
  std::vector<uint8_t> tone(kToneTableSize);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = uint8_t(255 - i / 16);
  for (const Case& c : cases) {
    TRef<TSysBitmap> source = Grey(c.sw, c.sh, uint32_t(c.sw));
    // Sizes round to nearest: 61 x 1/3 gives 20 and 47 x 1/3 gives 16. With past 1.8, a 20-wide
    // source at scale 2 gives 72 columns, so the last centres, up to 71 / 2 = 35.5, lie beyond the
    // source and are mirrored back.
    const int32_t dw = int32_t(std::nearbyint(c.sw * c.scale * c.past)),
                  dh = int32_t(std::nearbyint(c.sh * c.scale * c.past));
    TRef<TSysBitmap> dest = CreateSysBitmap(dw, dh, PixelFormatY8());
    // An empty table means no tone mapping; both Resample and the reference then divide by 257.
    const std::vector<uint8_t> table = c.tone ? tone : std::vector<uint8_t>{};
    const double support = ResampleFilterInfo(c.f).Support;
    Resample(source.get(), dest.get(), c.f, nullptr, table, c.scale, support);
    const std::vector<uint8_t> want = ReferenceResample(source.get(), dw, dh, c.f, c.scale, support, table);
    const std::vector<uint8_t> got = BytesOf(dest.get());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1) << ResampleFilterInfo(c.f).Name << " pixel " << i;
  }
}

// The AVX2 and SSE2 passes give the plain loops' bytes, for every tap count the fast paths
// unroll and one they do not, with odd widths leaving a tail of windows and of pixels.
TEST(Resample, FastAndPlainPassesAgree) {
  struct Case {
    TResampleFilter f;
    double scale;
    int32_t sw = 67, sh = 41;
    bool toned = true;  // also with the tone table
  } cases[] = {{TResampleFilter::BSpline, 8.0},       {TResampleFilter::Lanczos3, 2.0},  {TResampleFilter::BSpline, 0.25},
               {TResampleFilter::Lanczos3, 1.0 / 3}, {TResampleFilter::Mitchell, 0.2}, {TResampleFilter::BSpline, 0.125},
               {TResampleFilter::Bell, 0.07},      {TResampleFilter::BSpline, 0.5},   {TResampleFilter::Mitchell, 1.0 / 7},
               {TResampleFilter::Hermite, 3.0},
               // A destination past 8 MB, stored around the caches, its rows starting at odd addresses.
               {TResampleFilter::BSpline, 8.0, 421, 323, false}};
  std::vector<uint8_t> tone(kToneTableSize);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = uint8_t(i * 7 / 16);
  for (const Case& c : cases) {
    TRef<TSysBitmap> source = Grey(c.sw, c.sh, 11);
    // Sizes truncate and never fall below 1: Bell at 0.07 gives 67 x 0.07 = 4.69 -> 4 and 41 x
    // 0.07 = 2.87 -> 2.
    const int32_t dw = std::max(1, int32_t(c.sw * c.scale)), dh = std::max(1, int32_t(c.sh * c.scale));
    // results[0], from Plain, is what the other two must match exactly.
    const TResampleCode codes[] = {TResampleCode::Plain, TResampleCode::NoAvx2, TResampleCode::Fastest};
    for (bool toned : {false, true}) {
      if (toned && !c.toned) continue;
      std::vector<uint8_t> results[3];
      for (int k = 0; k < 3; ++k) {
        // ForceResampleCode sets a choice that every later Resample call sees, so it is set before
        // each run and put back to Fastest after the three runs.
        ForceResampleCode(codes[k]);
        // For the last case, 421 x 8 by 323 x 8 gives 3368 x 2584 one-byte pixels, 8,702,912
        // bytes, above 8 MB = 8,388,608.
        TRef<TSysBitmap> dest = CreateSysBitmap(dw, dh, PixelFormatY8());
        Resample(source.get(), dest.get(), c.f, nullptr, toned ? tone : std::vector<uint8_t>{}, c.scale,
                 ResampleFilterInfo(c.f).Support);
        results[k] = BytesOf(dest.get());
      }
      ForceResampleCode(TResampleCode::Fastest);
      EXPECT_EQ(results[1], results[0]) << ResampleFilterInfo(c.f).Name << " x " << c.scale << " tone " << toned;
      EXPECT_EQ(results[2], results[0]) << ResampleFilterInfo(c.f).Name << " x " << c.scale << " tone " << toned;
    }
  }
}

// Triangle with support 1 at scale 1 centres destination i on source i; the taps at i - 1 and i +
// 1 weigh 1 - 1 = 0, leaving weight 1 on the pixel itself, so the bytes must come back unchanged.
TEST(Resample, TriangleAtScaleOneIsTheIdentity) {
  TRef<TSysBitmap> source = Grey(23, 19, 5);
  TRef<TSysBitmap> dest = CreateSysBitmap(23, 19, PixelFormatY8());
  Resample(source.get(), dest.get(), TResampleFilter::Triangle, nullptr, {}, 1.0, 1.0);
  EXPECT_EQ(BytesOf(dest.get()), BytesOf(source.get()));
}

TEST(Resample, EdgesAreMirroredAndClamped) {
  const TContributorList first = MakeContributors(10, 5, 2.0, TResampleFilter::Lanczos3, 3.0)[0];
  std::vector<int32_t> indexes;
  for (const TContributor& c : first) indexes.push_back(c.Index);
  // Destination 0 centres on source 0 and Lanczos3 reaches to 3, but its weight at +-3 is zero,
  // leaving taps -2..2; mirroring turns -2 and -1 into 2 and 1.
  EXPECT_EQ(indexes, (std::vector<int32_t>{2, 1, 0, 1, 2}));
  // A window forty times wider than a two-pixel picture stays inside it.
  for (const TContributorList& list : MakeContributors(3, 2, 0.05, TResampleFilter::BSpline, 2.0))
    for (const TContributor& c : list) EXPECT_TRUE(c.Index == 0 || c.Index == 1);
  // Resampling the same tiny picture with that window only has to complete; its pixel is not
  // checked.
  TRef<TSysBitmap> source = Grey(2, 2, 1);
  TRef<TSysBitmap> dest = CreateSysBitmap(1, 1, PixelFormatY8());
  Resample(source.get(), dest.get(), TResampleFilter::BSpline, nullptr, {}, 0.05, 2.0);
}

// A one-pixel-wide source is refused with its message, and every scale in the list, zero,
// negative, NaN, infinite or 1e-30, throws too.
TEST(Resample, RefusesTinySourcesAndBadScales) {
  TRef<TSysBitmap> thin = Grey(1, 8, 0);
  TRef<TSysBitmap> source = Grey(4, 4, 0);
  TRef<TSysBitmap> dest = CreateSysBitmap(4, 4, PixelFormatY8());
  try {
    Resample(thin.get(), dest.get(), TResampleFilter::Box, nullptr, {}, 1.0, 0.5);
    FAIL() << "no exception";
  } catch (const EResampleError& e) {
    EXPECT_EQ(e.Message, "Source bitmap too small");
  }
  for (double scale : {0.0, -1.0, std::nan(""), double(INFINITY), 1e-30})
    EXPECT_THROW(Resample(source.get(), dest.get(), TResampleFilter::Box, nullptr, {}, scale, 0.5), EResampleError);
}

TEST(Resample, CancelStopsWithWhatWasDone) {
  TRef<TSysBitmap> source = SysBitmapOf(6, 6, PixelFormatY8(), std::vector<uint8_t>(36, 200));
  TRef<TSysBitmap> dest = CreateSysBitmap(6, 6, PixelFormatY8());
  int calls = 0;
  // 6 column calls of the first pass, then one row of the second.
  Resample(source.get(), dest.get(), TResampleFilter::Triangle, [&](bool& cancel) { cancel = ++calls == 7; }, {}, 1.0, 1.0);
  EXPECT_EQ(calls, 7);
  // Row 0 of the second pass was written before the seventh call cancelled, so it holds 200 and
  // every later row keeps the zeros of the new bitmap.
  std::vector<uint8_t> want(36, 0);
  std::fill(want.begin(), want.begin() + 6, 200);
  EXPECT_EQ(BytesOf(dest.get()), want);
  calls = 0;
  TRef<TSysBitmap> untouched = CreateSysBitmap(6, 6, PixelFormatY8());
  // Cancelling on the first call stops before any destination row is written.
  Resample(source.get(), untouched.get(), TResampleFilter::Triangle, [&](bool& cancel) { cancel = ++calls == 1; }, {}, 1.0, 1.0);
  EXPECT_EQ(BytesOf(untouched.get()), std::vector<uint8_t>(36, 0));
}

}  // namespace
