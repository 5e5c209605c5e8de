/*
 * Checks the pure helpers behind video frames: picking a plane layout, padding a plane's side,
 * sizing the visible chroma planes, and filling padding by repeating edge pixels.
 */
#include "KavLib2/3DEngine/oxVideoPlanes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(VideoPlanes, LayoutByShaderLevelL8AndAlpha) {
  struct Case {
    int32_t level;
    bool renderer, l8, alpha;
    TVideoPlaneLayout want;
  };
  // In these cases Planes needs shader level 1 or more, a renderer and L8 without alpha. Alpha
  // gives Rgba even at level 0 without L8, and the rest give Rgb16.
  const Case cases[] = {
      {2, true, true, false, TVideoPlaneLayout::Planes}, {1, true, true, false, TVideoPlaneLayout::Planes},
      {0, true, true, false, TVideoPlaneLayout::Rgb16},  {2, false, true, false, TVideoPlaneLayout::Rgb16},
      {2, true, false, false, TVideoPlaneLayout::Rgb16}, {2, true, true, true, TVideoPlaneLayout::Rgba},
      {0, true, false, true, TVideoPlaneLayout::Rgba},   {0, false, false, false, TVideoPlaneLayout::Rgb16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseVideoLayout(c.level, c.renderer, c.l8, c.alpha), c.want)
        << c.level << c.renderer << c.l8 << c.alpha;
}

TEST(VideoPlanes, PaddedAndChromaSides) {
  // Sides 100 and 65 gain 8 and 3 becomes 4, while 64, 1, 0 and INT32_MAX stay as they are.
  EXPECT_EQ(PaddedVideoSide(100), 108);
  EXPECT_EQ(PaddedVideoSide(64), 64);
  EXPECT_EQ(PaddedVideoSide(65), 73);
  EXPECT_EQ(PaddedVideoSide(3), 4);
  EXPECT_EQ(PaddedVideoSide(1), 1);
  EXPECT_EQ(PaddedVideoSide(0), 0);
  EXPECT_EQ(PaddedVideoSide(2147483647), 2147483647);
  int32_t w = 0, h = 0;
  // Chroma planes halve each side rounding down (101 to 50, 57 to 28) but keep a 1 x 1 frame at 1
  // x 1; plane 0 keeps the full size.
  VisiblePlaneSize(1, 101, 57, w, h);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 28);
  VisiblePlaneSize(2, 1, 1, w, h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  VisiblePlaneSize(0, 101, 57, w, h);
  EXPECT_EQ(w, 101);
  EXPECT_EQ(h, 57);
}

TEST(VideoPlanes, PaddingRepeatsTheLastColumnAndRow) {
  // A 3 x 2 plane in a 5 x 4 lock with a pitch of 8.
  std::vector<uint8_t> bits(8 * 4, 0xEE);
  const uint8_t written[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bits[size_t(y * 8 + x)] = written[y][x];
  // Columns 3 and 4 repeat column 2, and rows 2 and 3 repeat row 1. Bytes past the lock width of 5
  // in each pitch-8 row keep 0xEE.
  PadVideoPlane(bits.data(), 8, 5, 4, 3, 2);
  const uint8_t want[4][8] = {{1, 2, 3, 3, 3, 0xEE, 0xEE, 0xEE},
                              {4, 5, 6, 6, 6, 0xEE, 0xEE, 0xEE},
                              {4, 5, 6, 6, 6, 0xEE, 0xEE, 0xEE},
                              {4, 5, 6, 6, 6, 0xEE, 0xEE, 0xEE}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bits[size_t(y * 8 + x)], want[y][x]) << x << "," << y;
  // A plane larger than its lock is cut to it; an empty one is left alone.
  std::vector<uint8_t> small(4, 9);
  // A 5 x 5 plane in a 2 x 2 lock is cut to the lock, and a zero-width plane is left alone, so the
  // buffer of 9s stays unchanged.
  PadVideoPlane(small.data(), 2, 2, 2, 5, 5);
  PadVideoPlane(small.data(), 2, 2, 2, 0, 2);
  EXPECT_EQ(small, std::vector<uint8_t>(4, 9));
}

}  // namespace
