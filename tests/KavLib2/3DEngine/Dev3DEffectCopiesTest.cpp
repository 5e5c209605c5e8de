#include "KavLib2/3DEngine/Dev3DEffectCopies.h"

#include <gtest/gtest.h>

namespace {

bool Overlap(const TRect& a, const TRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(ScratchCopy, PacksA600x300CopyIntoFourBatches) {
  std::vector<TScratchBatch> batches;
  PlanScratchCopy({{10, 20, 610, 320}, {700, 5}}, batches);
  // Pieces, rows outer: 256x256, 256x256, 88x256, then 256x44, 256x44, 88x44. Each full square
  // fills the scratch; the 88-wide piece takes a column; the short ones stack from the bottom.
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].Scratch, (std::vector<TRect>{{0, 0, 256, 256}}));
  EXPECT_EQ(batches[1].Source, (std::vector<TRect>{{266, 20, 522, 276}}));
  EXPECT_EQ(batches[2].Scratch, (std::vector<TRect>{{168, 0, 256, 256}}));
  EXPECT_EQ(batches[3].Scratch, (std::vector<TRect>{{0, 212, 256, 256}, {0, 168, 256, 212}, {168, 124, 256, 168}}));
  EXPECT_EQ(batches[3].Target[2], (TRect{1212, 261, 1300, 305}));
  // Every pixel of the source is carried once, to the same place relative to the destination.
  int64_t area = 0;
  for (const auto& b : batches) {
    ASSERT_EQ(b.Source.size(), b.Scratch.size());
    ASSERT_LE(b.Source.size(), static_cast<size_t>(kScratchBatchPieces));
    for (size_t i = 0; i < b.Source.size(); ++i) {
      const TRect &s = b.Source[i], &c = b.Scratch[i], &t = b.Target[i];
      EXPECT_EQ(s.right - s.left, c.right - c.left);
      EXPECT_EQ(s.bottom - s.top, t.bottom - t.top);
      EXPECT_EQ(t.left - s.left, 690);
      EXPECT_EQ(t.top - s.top, -15);
      EXPECT_GE(c.left, 0);
      EXPECT_LE(c.right, kScratchSide);
      EXPECT_GE(c.top, 0);
      EXPECT_LE(c.bottom, kScratchSide);
      for (size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(c, b.Scratch[j]));
      area += static_cast<int64_t>(s.right - s.left) * (s.bottom - s.top);
    }
  }
  EXPECT_EQ(area, 600 * 300);
}

TEST(ScratchCopy, BatchesCloseAtTwentyPieces) {
  std::vector<TScratchBatch> batches;
  PlanScratchCopy({{0, 0, 256 * 25, 3}, {0, 3}}, batches);  // 25 pieces of 256 x 3 would all fit
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].Source.size(), 20u);
  EXPECT_EQ(batches[1].Source.size(), 5u);
  EXPECT_EQ(batches[1].Scratch[0], (TRect{0, 253, 256, 256}));  // a new batch starts at the corner
  batches.clear();
  PlanScratchCopy({{0, 0, 0, 10}, {0, 0}}, batches);
  EXPECT_TRUE(batches.empty());
}

// Applies the padding plan to a picture whose drawn pixels are their own coordinates.
TEST(EdgePadding, PaddedLinesRepeatTheLastDrawnOnes) {
  const struct {
    int32_t w, h, bw, bh;
    bool wide;
    int32_t paddedColumns, paddedRows;
  } cases[] = {{10, 6, 16, 8, false, 1, 1}, {10, 6, 10, 6, false, 0, 0}, {10, 6, 64, 64, true, 31, 31},
               {10, 6, 13, 7, true, 3, 1},  {10, 6, 10, 9, true, 0, 3},  {1, 1, 2, 2, true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh << (c.wide ? " wide" : ""));
    std::vector<int32_t> px(c.bw * c.bh, -1);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) px[y * c.bw + x] = y * 1000 + x;
    for (const TRectCopy& copy : PlanEdgePadding(c.w, c.h, c.bw, c.bh, c.wide)) {
      const TRect& s = copy.Source;
      ASSERT_LE(copy.Destination.x + (s.right - s.left), c.bw);
      ASSERT_LE(copy.Destination.y + (s.bottom - s.top), c.bh);
      std::vector<int32_t> before = px;  // copies go through the scratch: read all, then write
      for (int32_t y = s.top; y < s.bottom; ++y)
        for (int32_t x = s.left; x < s.right; ++x)
          px[(copy.Destination.y + y - s.top) * c.bw + copy.Destination.x + x - s.left] = before[y * c.bw + x];
    }
    for (int32_t y = 0; y < c.bh; ++y)
      for (int32_t x = 0; x < c.bw; ++x) {
        const bool padded = x < c.w + c.paddedColumns && y < c.h + c.paddedRows;
        const int32_t expected = padded ? std::min(y, c.h - 1) * 1000 + std::min(x, c.w - 1) : -1;
        ASSERT_EQ(px[y * c.bw + x], expected) << x << "," << y;
      }
  }
}

}  // namespace
