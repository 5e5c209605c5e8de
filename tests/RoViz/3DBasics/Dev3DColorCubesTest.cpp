#include "RoViz/3DBasics/Dev3DColorCubes.h"

#include <gtest/gtest.h>

#include <array>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

class ColorCubes : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmaps();
    InitSysBitmap();
  }
  void TearDown() override { DoneColorCubes(); }

  // The four bytes of cell (i, j, k) in memory order.
  static std::array<int, 4> Cell(TSysBitmap* cube, int i, int j, int k) {
    const uint8_t* p = cube->Row8(i * 32 + j) + k * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ColorCubes, CoordinateValues) {
  const int expected[][2] = {{0, 0}, {1, 8}, {15, 123}, {16, 132}, {30, 247}, {31, 255}};
  for (const auto& e : expected) EXPECT_EQ(ColorCubeValue(e[0]), e[1]) << e[0];
}

TEST_F(ColorCubes, YuvToRgbCells) {
  TSysBitmap* cube = GetYuvToRgbLUTBitmap();
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->Width, 32);
  EXPECT_EQ(cube->Height, 1024);
  EXPECT_EQ(cube->PixelFormat, PixelFormatA8R8G8B8());
  // Cells worked out by hand from Y' = (Y - 16) x 255 / 219, R = Y' + 1.596 V,
  // G = Y' - 0.813 V - 0.391 U, B = Y' + 2.018 U; bytes blue, green, red, alpha.
  struct Case {
    int i, j, k;
    std::array<int, 4> bgra;
  } cases[] = {
      {31, 0, 31, {20, 225, 255, 255}},    // Y 255, U -128, V 127: red clamped, blue rounds up
      {16, 16, 16, {143, 130, 141, 255}},  // Y 132, U = V = 4
      {0, 31, 0, {238, 36, 0, 255}},       // Y 0, U 127, V -128
      {0, 16, 16, {0, 0, 0, 255}},         // below black: clamped
  };
  for (const Case& c : cases) EXPECT_EQ(Cell(cube, c.i, c.j, c.k), c.bgra) << c.i << "," << c.j << "," << c.k;
  EXPECT_EQ(GetYuvToRgbLUTBitmap(), cube);  // shared
}

TEST_F(ColorCubes, IdentityCubeHoldsItsCoordinatesAndIsMadeAgainAfterDone) {
  TSysBitmap* cube = GetIdentityLUTBitmap();
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->PixelFormat, PixelFormatA8R8G8B8());
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      for (int k = 0; k < 32; ++k)
        ASSERT_EQ(Cell(cube, i, j, k),
                  (std::array<int, 4>{ColorCubeValue(i), ColorCubeValue(j), ColorCubeValue(k), 255}))
            << i << "," << j << "," << k;
  // The identity's red byte runs along x, green along the rows, blue along the slices.
  EXPECT_EQ(Cell(cube, 0, 0, 31)[2], 255);
  DoneColorCubes();
  TSysBitmap* again = GetIdentityLUTBitmap();
  ASSERT_TRUE(again);
  EXPECT_EQ(Cell(again, 31, 31, 31), (std::array<int, 4>{255, 255, 255, 255}));
}

}  // namespace
