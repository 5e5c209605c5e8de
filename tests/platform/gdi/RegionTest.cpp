/*
 * Exercises the region functions in two tests. The first combines two overlapping rectangles in
 * each of four modes. It checks that every pixel of a 20 x 20 field is covered exactly once where
 * the mode's rule puts it inside, and not at all elsewhere. The second builds a region from raw
 * data, then checks clipping to the bound, reading the data back and rebuilding from it, refusing
 * an impossible count, and offsetting. It ends by checking that deleting its regions returns
 * RegionCount to its starting value.
 */
#include "platform/gdi/region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace win;

// The pixels of a region inside a 20 x 20 field, each counted once per rectangle covering it.
std::vector<int> Coverage(HRGN region) {
  // Index y * 20 + x; the rectangles in these tests lie within 0..14, so each index stays below
  // 400.
  std::vector<int> cover(400, 0);
  const RECT* rects = RegionRects(region);
  for (int i = 0; i < RegionRectCount(region); ++i)
    for (LONG y = rects[i].top; y < rects[i].bottom; ++y)
      for (LONG x = rects[i].left; x < rects[i].right; ++x) ++cover[static_cast<size_t>(y * 20 + x)];
  return cover;
}

TEST(GdiRegion, CombinationsCoverEachPixelOnce) {
  struct Case {
    int mode;
    bool (*inside)(int x, int y);
  };
  auto inA = [](int x, int y) { return x >= 2 && x < 10 && y >= 2 && y < 10; };
  auto inB = [](int x, int y) { return x >= 6 && x < 14 && y >= 5 && y < 12; };
  // Static copies let the captureless lambdas below call the tests without capturing, as a
  // function-pointer field requires.
  static decltype(inA) sa = inA;
  static decltype(inB) sb = inB;
  const Case cases[] = {
      {RGN_OR, [](int x, int y) { return sa(x, y) || sb(x, y); }},
      {RGN_AND, [](int x, int y) { return sa(x, y) && sb(x, y); }},
      {RGN_DIFF, [](int x, int y) { return sa(x, y) && !sb(x, y); }},
      {RGN_XOR, [](int x, int y) { return sa(x, y) != sb(x, y); }},
  };
  for (const Case& c : cases) {
    HRGN a = CreateRectRgn(2, 2, 10, 10), b = CreateRectRgn(6, 5, 14, 12), out = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(out, a, b, c.mode);
    const std::vector<int> cover = Coverage(out);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(cover[static_cast<size_t>(y * 20 + x)], c.inside(x, y) ? 1 : 0) << c.mode;
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(out);
  }
}

TEST(GdiRegion, DataRoundTripClipAndLyingCounts) {
  const int before = RegionCount();
  std::vector<char> buffer(sizeof(RGNDATAHEADER) + 2 * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  data->rdh = RGNDATAHEADER{};
  data->rdh.nCount = 2;
  data->rdh.rcBound = RECT{0, 0, 8, 8};
  const RECT rects[2] = {{0, 0, 6, 6}, {4, 4, 12, 12}};  // overlapping, and past the bound
  std::memcpy(data->Buffer, rects, sizeof rects);
  // The expected box equals rcBound, so the second rectangle is cut at 8. (7,7) lies in it, while
  // (7,1) lies in neither rectangle.
  HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
  ASSERT_NE(region, nullptr);
  RECT box{};
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box, (RECT{0, 0, 8, 8}));
  EXPECT_TRUE(PtInRegion(region, 7, 7));
  EXPECT_FALSE(PtInRegion(region, 7, 1));
  // Read back and rebuilt: the same region.
  const DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<char> copy(size);
  ASSERT_EQ(GetRegionData(region, size, reinterpret_cast<RGNDATA*>(copy.data())), size);
  HRGN again = ExtCreateRegion(nullptr, size, reinterpret_cast<RGNDATA*>(copy.data()));
  EXPECT_TRUE(EqualRgn(region, again));
  // A count that the size cannot hold is refused.
  data->rdh.nCount = 0x40000000;
  EXPECT_EQ(ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data), nullptr);
  OffsetRgn(again, 100, 0);
  EXPECT_TRUE(PtInRegion(again, 107, 7));
  DeleteObject(region);
  DeleteObject(again);
  EXPECT_EQ(RegionCount(), before);
}

}  // namespace
