#include "KavLib2/3DEngine/Dev3DTiling.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"

namespace {

struct Placed {
  TPoint origin;
  TSize used;
};

// Lays tiles out with the standard sizes minus the dropped ones.
std::vector<Placed> Layout(int32_t w, int32_t h, std::vector<TSize> sizes = {std::begin(kTileSizes),
                                                                               std::end(kTileSizes)}) {
  std::vector<Placed> placed;
  LayoutTiles(w, h, [&](int32_t pw, int32_t ph, TPoint origin) {
    const int32_t i = ChooseTileSize(sizes, pw, ph);
    EXPECT_GE(i, 0);
    const TSize used{std::min(pw, sizes[i].cx), std::min(ph, sizes[i].cy)};
    placed.push_back({origin, used});
    return used;
  });
  return placed;
}

TEST(TileLayout, TileChoiceAndLayout) {
  struct Case {
    int w, h;
    std::vector<Placed> tiles;  // the first and last, and the count
    size_t count;
  } cases[] = {
      // Two across: inner 510 + 490, one row.
      {1000, 300, {{{-1, -1}, {512, 302}}, {{509, -1}, {492, 302}}}, 2},
      // One pixel: the least wasteful tile that covers it.
      {1, 1, {{{-1, -1}, {3, 3}}, {{-1, -1}, {3, 3}}}, 1},
      // 4 x 4 tiles of inner 510, 510, 510, 470.
      {2000, 2000, {{{-1, -1}, {512, 512}}, {{1529, 1529}, {472, 472}}}, 16},
      // A narrow strip is served by tall tiles.
      {100, 1000, {{{-1, -1}, {102, 512}}, {{-1, 509}, {102, 492}}}, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Placed> tiles = Layout(c.w, c.h);
    ASSERT_EQ(tiles.size(), c.count) << c.w << "x" << c.h;
    for (const Placed* p : {&tiles.front(), &tiles.back()}) {
      const Placed& e = p == &tiles.front() ? c.tiles[0] : c.tiles[1];
      EXPECT_EQ(p->origin.x, e.origin.x) << c.w;
      EXPECT_EQ(p->origin.y, e.origin.y) << c.w;
      EXPECT_EQ(p->used.cx, e.used.cx) << c.w;
      EXPECT_EQ(p->used.cy, e.used.cy) << c.w;
    }
    // The inner areas cover the picture exactly once.
    int64_t area = 0;
    for (const Placed& p : tiles) area += int64_t(p.used.cx - 2) * (p.used.cy - 2);
    EXPECT_EQ(area, int64_t(c.w) * c.h) << c.w;
  }
}

TEST(TileLayout, ChoiceBreaksTiesByWasteThenOrder) {
  const std::vector<TSize> sizes(std::begin(kTileSizes), std::end(kTileSizes));
  EXPECT_EQ(ChooseTileSize(sizes, 300, 300), 0);   // 512 x 512 covers most
  EXPECT_EQ(ChooseTileSize(sizes, 200, 600), 2);   // 256 x 512: covers as 512 x 512, less waste
  EXPECT_EQ(ChooseTileSize(sizes, 60, 60), 8);     // 64 x 64
  EXPECT_EQ(ChooseTileSize(sizes, 0, 60), -1);     // nothing to cover
  EXPECT_EQ(ChooseTileSize({{64, 64}, {64, 64}}, 10, 10), 0);  // equal: the first
  EXPECT_EQ(ChooseTileSize({}, 10, 10), -1);
}

TEST(TileEdges, TwoByTwoTilingMarksOuterEdgesOnly) {
  const std::vector<Placed> tiles = Layout(1000, 1000);
  ASSERT_EQ(tiles.size(), 4u);
  const uint8_t expected[] = {kTileEdgeLeft | kTileEdgeTop, kTileEdgeTop | kTileEdgeRight,
                              kTileEdgeLeft | kTileEdgeBottom, kTileEdgeRight | kTileEdgeBottom};
  for (size_t i = 0; i < 4; ++i) {
    const TTileDraw d = TileDrawRect({0, 0, 1000, 1000}, tiles[i].origin, tiles[i].used);
    EXPECT_TRUE(d.Visible);
    EXPECT_EQ(TileEdgeFlags(d.InTile, tiles[i].used), expected[i]) << i;
  }
  // A draw of the middle of the picture has no outer edge in any tile; one that misses a tile
  // leaves it out.
  const TTileDraw middle = TileDrawRect({400, 400, 600, 600}, tiles[0].origin, tiles[0].used);
  EXPECT_EQ(TileEdgeFlags(middle.InTile, tiles[0].used), kTileEdgeLeft | kTileEdgeTop);
  EXPECT_EQ(middle.Clipped.right, 511.0f);
  EXPECT_FALSE(TileDrawRect({600, 0, 700, 100}, tiles[0].origin, tiles[0].used).Visible);
}

TEST(TileContent, PastTheRightEdgeRepeatsTheLastColumn) {
  // A 100 x 20 picture; a 22 x 22 tile at (89, -1) reaches 10 columns past its right edge and a
  // row past its top and bottom.
  TRef<TSysBitmap> source = PatternBitmap(100, 20, PixelFormatA8R8G8B8(), [](int x, int y, int c) {
    return c == 0 ? x : c == 1 ? y : c == 2 ? 1 : 255;
  });
  TRef<TSysBitmap> level = CreateSysBitmap(32, 32, PixelFormatA8R8G8B8());
  SetLoadCallbackMode(kLoadModeRun);
  ASSERT_TRUE(FillTileLevel(level.get(), source.get(), {89, -1}, {22, 22}, 0));
  for (int y = 0; y < 22; ++y) {
    const int sy = std::clamp(y - 1, 0, 19);
    for (int x = 0; x < 22; ++x) {
      const int sx = std::min(89 + x, 99);
      ASSERT_EQ(level->Row32(y)[x], uint32_t(sx) | uint32_t(sy) << 8 | 1u << 16 | 0xFF000000u) << x << "," << y;
    }
    EXPECT_EQ(level->Row32(y)[22], 0u);  // beyond the used size: untouched
  }
}

TEST(TileContent, StopsWhenTheLoadCallbackOrTheThreadsStopTestSaysSo) {
  TRef<TSysBitmap> source = PatternBitmap(8, 8, PixelFormatA8R8G8B8(), [](int, int, int) { return 9; });
  for (bool byStopTest : {false, true}) {
    SCOPED_TRACE(byStopTest ? "the thread's stop test" : "the load callback's mode");
    TRef<TSysBitmap> level = CreateSysBitmap(32, 32, PixelFormatA8R8G8B8());
    TLoadStopScope stop(byStopTest ? TLoadStop{[](void*) { return true; }, nullptr} : TLoadStop{});
    SetLoadCallbackMode(byStopTest ? kLoadModeRun : kLoadModeAbort);
    EXPECT_FALSE(FillTileLevel(level.get(), source.get(), {-1, -1}, {10, 10}, 0));
    SetLoadCallbackMode(kLoadModeRun);
    EXPECT_EQ(level->Row32(1)[1], 0u);
  }
}

TEST(TileContent, ExtendEdgesStopsOnProgressAndWantsThirtyTwoBits) {
  TRef<TSysBitmap> level = PatternBitmap(4, 4, PixelFormatA8R8G8B8(), [](int x, int y, int) { return x + 4 * y; });
  int rows = 0;
  level->OnProgress = [&](float) { return ++rows < 2; };
  ExtendEdges(level.get(), {1, 1, 3, 3});
  EXPECT_EQ(level->Row8(1)[0], 5);   // row 1 done
  EXPECT_EQ(level->Row8(2)[0], 8);   // row 2 not
  TRef<TSysBitmap> rgb = CreateSysBitmap(4, 4, PixelFormatB8G8R8());
  EXPECT_NE(AssertionMessageOf([&] { ExtendEdges(rgb.get(), {1, 1, 3, 3}); }).find("32 bit"), std::string::npos);
}

}  // namespace
