// Filtered scaling of single-channel 8-bit bitmaps by a factor, in two separable passes.
//
// Contributor lists give, per destination column (then row), the source indexes and float
// weights of a reconstruction kernel centred at i / scale; when shrinking the kernel is widened
// by 1 / scale. Indexes outside the source are mirrored at its edges and then clamped, so a
// window wider than the picture never reads outside it. The passes sum with the weights in
// fixed point (14 fraction bits, each window rounded along its running sum): the first makes
// intermediate rows of 16-bit values (the 0..255 sum x 256.9607849); the second sums whole
// intermediate rows and stores sum / 257 or, with a tone table, the table's entry at
// round(sum x 4095 / 65535). Results are within 1 of the float sums. The passes run together:
// an intermediate row is made when the first destination row needing it is, and kept in a ring
// as long as a window holds, so the intermediate never exists whole.
//
// Failures: a source narrower or lower than 2 pixels, or a scale that is not positive and
// finite (or so close to 0 that a window spans more than 2^24 pixels), raises EResampleError;
// bitmaps without one byte per pixel are an assertion. The weight tables and the ring of
// intermediate rows are checked against the bitmap byte limit (EOutOfMemory).
//
// Progress: the callback is called once for each destination column of the first pass (all
// before the first row is made, as that pass has no columns of its own here) and after each
// destination row; it may set its cancel flag, and the work then stops with the destination
// keeping the rows made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/SysExceptions.h"

KAV_DECLARE_EXCEPTION(EResampleError, Exception);

enum class TResampleFilter : int32_t { Box, Triangle, Hermite, Bell, BSpline, Lanczos3, Mitchell };

struct TResampleFilterInfo {
  const char* Name;
  double (*Kernel)(double x);
  double Support;  // the recommended support radius
};

// The seven filters in the order of TResampleFilter.
const TResampleFilterInfo& ResampleFilterInfo(TResampleFilter filter);

struct TContributor {
  int32_t Index;
  float Weight;
};
using TContributorList = std::vector<TContributor>;

// One list per destination position (destSize of them) over sourceSize source positions.
std::vector<TContributorList> MakeContributors(int32_t destSize, int32_t sourceSize, double scale,
                                               TResampleFilter filter, double support);

// Called with the sender's cancel flag, which it may set.
using TResampleProgress = std::function<void(bool& cancel)>;

constexpr size_t kToneTableSize = 4096;

// The passes run in AVX2 where the processor has it, the first pass in SSE2 where the build has
// it; a code below Fastest keeps the passes from the faster ones (tests compare all three: the
// sums are exact integers and the stores round alike, so the bytes are equal).
enum class TResampleCode : int32_t { Fastest, NoAvx2, Plain };
void ForceResampleCode(TResampleCode code);

// Fills the whole destination with the source scaled by the factor; toneTable is empty or
// kToneTableSize entries (asserted).
void Resample(TSysBitmap* source, TSysBitmap* dest, TResampleFilter filter, const TResampleProgress& progress,
              const std::vector<uint8_t>& toneTable, double scale, double support);
