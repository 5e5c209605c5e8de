// Separable bilinear scaling of 32-bit pictures over plain row tables, with 8-bit weights.
//
// TBitmapParams describes any picture whose rows the caller hands over (a system bitmap's,
// a locked texture's, a buffer of AllocBitmapParams); the rows must stay valid during a call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"

struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  std::vector<uint8_t*> Rows;  // top row first
};

// One destination position: the source index and the weight (0..256) of the next one.
struct TStretchIndex {
  int32_t Index = 0;
  int32_t Weight = 0;
};

void GetBitmapParams(TSysBitmap* bitmap, TBitmapParams& params);
// One zeroed buffer of width x height x ((bits - 1) div 8 + 1) bytes (negative sizes taken as
// 0, bits at least 1) and its row table; raises EOutOfMemory past the bitmap byte limit.
void AllocBitmapParams(int32_t width, int32_t height, int32_t bits, TBitmapParams& params,
                       std::unique_ptr<uint8_t[]>& buffer);
// n entries over m source positions: step (m - 1) / (n - 1) (0 when n < 2), entry i =
// (trunc(i step), round(frac(i step) x 256)); with m > 1 the last entry is (m - 2, 256).
std::vector<TStretchIndex> MakeStretchIndex(int32_t n, int32_t m);
// Scales the whole source into the whole destination; both 25 to 32 bits per pixel (asserted).
void BilinearStretch32(const TBitmapParams& source, const TBitmapParams& dest);
