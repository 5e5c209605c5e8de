/*
 * Plans rectangle copies as lists only. PlanScratchCopy tiles the source and keeps a shrinking
 * free region of the scratch square (freeW x freeH, anchored at its top-left), putting each piece
 * at that region's bottom-right. PlanEdgePadding turns PaddingBlocks' doubling runs into column
 * copies, then row copies.
 */
#include "KavLib2/3DEngine/Dev3DEffectCopies.h"

#include <algorithm>

void PlanScratchCopy(const TRectCopy& copy, std::vector<TScratchBatch>& batches) {
  const TRect& s = copy.Source;
  if (s.right <= s.left || s.bottom <= s.top) return;
  int32_t freeW = kScratchSide, freeH = kScratchSide;
  TScratchBatch batch;
  const auto flush = [&] {
    if (!batch.Source.empty()) batches.push_back(std::move(batch));
    batch = {};
    freeW = freeH = kScratchSide;
  };
  for (int32_t y = s.top; y < s.bottom; y += kScratchSide) {
    for (int32_t x = s.left; x < s.right; x += kScratchSide) {
      const int32_t w = std::min(kScratchSide, s.right - x), h = std::min(kScratchSide, s.bottom - y);
      // Full 256-square pieces use up all of freeH, so each such piece gets a batch of its own.
      if (static_cast<int32_t>(batch.Source.size()) == kScratchBatchPieces || w > freeW || h > freeH) flush();
      // For example, a 100 x 40 piece in an empty square goes to (156, 216, 256, 256), and freeH
      // becomes 216.
      const TRect place{freeW - w, freeH - h, freeW, freeH};
      if (w < h)
        freeW -= w;
      else
        freeH -= h;
      const int32_t dx = copy.Destination.x + (x - s.left), dy = copy.Destination.y + (y - s.top);
      batch.Source.push_back({x, y, x + w, y + h});
      batch.Scratch.push_back(place);
      batch.Target.push_back({dx, dy, dx + w, dy + h});
    }
  }
  flush();
}

namespace {

// The lengths of the blocks that pad one side: 1, 2, 4, ... while they fit.
std::vector<int32_t> PaddingBlocks(int32_t free, bool wide) {
  std::vector<int32_t> blocks;
  if (free <= 0) return blocks;
  if (!wide) return {1};
  const int32_t limit = std::min(kWidePaddingLimit, free + 1);
  int32_t padded = 0;
  // For example, free = 10 gives limit 11 and blocks 1, 2, 4 (1 + 7 + 8 = 16 would exceed 11), so
  // 7 lines are padded.
  for (int32_t block = 1; 1 + padded + block <= limit; block *= 2) {
    blocks.push_back(block);
    padded += block;
  }
  return blocks;
}

}  // namespace

std::vector<TRectCopy> PlanEdgePadding(int32_t width, int32_t height, int32_t bufferWidth, int32_t bufferHeight,
                                       bool wide) {
  std::vector<TRectCopy> copies;
  if (width <= 0 || height <= 0) return copies;
  int32_t padded = 0;
  for (const int32_t block : PaddingBlocks(bufferWidth - width, wide)) {
    // Each block is copied from the last drawn column, and it is exactly as wide as the columns
    // already holding copies of that column (plus one). So its source always holds only that
    // column's pixels.
    copies.push_back({{width - 1, 0, width - 1 + block, height}, {width + padded, 0}});
    padded += block;
  }
  const int32_t rowWidth = width + padded;
  padded = 0;
  for (const int32_t block : PaddingBlocks(bufferHeight - height, wide)) {
    // Rows span rowWidth, so the padded columns are padded downward too, which fills the corner.
    copies.push_back({{0, height - 1, rowWidth, height - 1 + block}, {0, height + padded}});
    padded += block;
  }
  return copies;
}
