#include "KavLib2/TileBitmap.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "support/Capture.h"

namespace {

// A 32-bit source whose pixel (x, y) is (x, y, 7, 200).
TRef<TSysBitmap> Numbered(int32_t w, int32_t h) {
  return PatternBitmap(w, h, PixelFormatA8R8G8B8(), [](int x, int y, int c) {
    return c == 0 ? x : c == 1 ? y : c == 2 ? 7 : 200;
  });
}

std::vector<uint32_t> Row32(TBitmap* b, int32_t y) {
  std::vector<uint32_t> row(static_cast<size_t>(b->Width));
  b->GetPixels32(row.data(), b->Width - 1, b->Width, y, 0, 0);
  return row;
}

uint32_t Pixel(int x, int y, int a) { return uint32_t(x) | uint32_t(y) << 8 | 7u << 16 | uint32_t(a) << 24; }

TEST(TileBitmap, CellsAreFramedByTransparentCopiesOfTheirEdges) {
  // 6 x 4 in 2 x 2 cells of 3 x 2: the bitmap is 10 x 8.
  TRef<TSysBitmap> source = Numbered(6, 4);
  TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), 2, 2, false);
  EXPECT_EQ(tiles->Width, 10);
  EXPECT_EQ(tiles->Height, 8);
  EXPECT_EQ(tiles->TileWidth(), 3);
  // Source columns of the ten positions, and which are borders.
  const int sx[] = {0, 0, 1, 2, 2, 3, 3, 4, 5, 5};
  const bool border[] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 1};
  // Row 0 is the top border of the first cell row (source row 0); row 5 the inner row 1 of the
  // second cell row (source row 3); row 7 its bottom border (source row 3).
  struct RowCase {
    int y, sy;
    bool borderRow;
  } rows[] = {{0, 0, true}, {1, 0, false}, {2, 1, false}, {3, 1, true}, {4, 2, true}, {6, 3, false}, {7, 3, true}};
  for (const RowCase& r : rows) {
    const std::vector<uint32_t> row = Row32(tiles.get(), r.y);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(tiles->IsBorderColumn(x), border[x]) << x;
      EXPECT_EQ(row[x], Pixel(sx[x], r.sy, border[x] || r.borderRow ? 0 : 200)) << "x " << x << " y " << r.y;
    }
  }
  // Through the any-depth slot at a byte offset, and through a copy into a system bitmap.
  std::vector<uint32_t> two(3);
  EXPECT_EQ(tiles->GetPixels(two.data(), 11, 2, 1, 3, 4), 8);
  EXPECT_EQ(two[1], Pixel(2, 0, 200));
  EXPECT_EQ(two[2], Pixel(2, 0, 0));
  TRef<TSysBitmap> copy = CreateSysBitmap(10, 8, PixelFormatA8R8G8B8());
  copy->CopyFrom(tiles.get());
  EXPECT_EQ(copy->Row32(1)[5], Pixel(3, 0, 0));
  EXPECT_EQ(copy->Row32(2)[6], Pixel(3, 1, 200));
}

TEST(TileBitmap, OtherDepthsCopyTheEdgeAsItIs) {
  TRef<TSysBitmap> source = PatternBitmap(4, 1, PixelFormatB8G8R8(), [](int x, int, int c) { return x * 10 + c; });
  TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), 2, 1, false);
  std::vector<RGBTriple> row(8);
  tiles->GetPixels24(row.data(), 7, 8, 0, 0, 0);
  const int sx[] = {0, 0, 1, 1, 2, 2, 3, 3};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x].b, sx[x] * 10) << x;
}

TEST(TileBitmap, BadGridsAreOneCell) {
  TRef<TSysBitmap> source = Numbered(5, 3);
  struct Case {
    int cols, rows, width, height;
  } cases[] = {{0, 1, 7, 5}, {6, 1, 7, 5}, {-2, 4, 7, 5}, {5, 3, 15, 9}};
  for (const Case& c : cases) {
    TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), c.cols, c.rows, false);
    EXPECT_EQ(tiles->Width, c.width) << c.cols;
    EXPECT_EQ(tiles->Height, c.height) << c.cols;
    // The last position reads the source's last pixel.
    EXPECT_EQ(Row32(tiles.get(), c.height - 1).back(), Pixel(4, 2, 0)) << c.cols;
  }
}

TEST(TileBitmap, RemainderColumnsReadTheSourceRemainder) {
  // 7 wide in 2 cells of 3: positions 10 and 11 lie past the last tile.
  TRef<TSysBitmap> source = Numbered(7, 1);
  TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), 2, 1, false);
  ASSERT_EQ(tiles->Width, 11);
  const std::vector<uint32_t> row = Row32(tiles.get(), 0);
  EXPECT_EQ(row[9], Pixel(5, 0, 0));  // the second cell's right border
  EXPECT_EQ(row[10], Pixel(6, 0, 0));  // in the top border row, so transparent
  EXPECT_FALSE(tiles->IsBorderColumn(10));
}

TEST(TileBitmap, ArgumentChecks) {
  TRef<TSysBitmap> source = Numbered(4, 4);
  TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), 1, 1, false);
  DebugCapture debug;
  std::vector<uint32_t> buffer(6);
  struct Case {
    int high, count, y, x, offset;
    const char* text;
  } cases[] = {
      {23, 3, 0, 4, 0, "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {23, 1, 6, 0, 0, "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {23, 1, 0, -1, 0, "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {23, 1, 0, 0, 24, "TTileBitmap.GetPixels - Offset out of Bounds"},
      {23, 1, 0, 0, -4, "TTileBitmap.GetPixels - Offset out of Bounds"},
      {23, 6, 0, 0, 4, "TTileBitmap.GetPixels - Not Enought Pixel Buffer Space"},
  };
  for (const Case& c : cases)
    EXPECT_NE(AssertionMessageOf([&] { tiles->GetPixels(buffer.data(), c.high, c.count, c.y, c.x, c.offset); })
                  .find(c.text),
              std::string::npos)
        << c.text << " x " << c.x;
  EXPECT_NE(AssertionMessageOf([&] { tiles->GetPixels8(nullptr, 0, 1, 0, 0, 0); }).find("Invalid Pixel Format"),
            std::string::npos);
}

TEST(TileBitmap, OwnedSourceLivesWithIt) {
  TRef<TSysBitmap> source = Numbered(4, 4);
  source->_AddRef();
  TRef<TTileBitmap> tiles = MakeRef<TTileBitmap>(source.get(), 2, 2, true);
  EXPECT_EQ(source->RefCount(), 2);
  tiles.reset();
  EXPECT_EQ(source->RefCount(), 1);
}

}  // namespace
