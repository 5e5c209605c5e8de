/*
 * Checks the image animator and the direct-bitmap drawing helpers. Each test builds tiny bitmaps
 * whose bytes are computed from x, y and channel, wraps them as images, and compares the output
 * byte by byte. Expected values come from hand-traced tables, or, for tiling, from a reference
 * that the test computes with Mod and the same blend formula.
 */
#include "RoViz/Graphics/oxImageAnimator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

class ImageAnimator : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
  }
};

// A direct bitmap whose every byte is byteAt(x, y, channel).
template <class F>
TRef<TDirectBitmap> DirectOf(int32_t w, int32_t h, TCommonPixelFormat* format, F byteAt) {
  // Bytes per pixel come from the format, so one byteAt lambda serves both 3-byte and 4-byte
  // formats. With A8R8G8B8, channel 3 is the byte these tests treat as alpha.
  auto bitmap = MakeRef<TDirectBitmap>(w, h, format);
  const int bpp = format->BytesPerPixel;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) bitmap->Row(y)[x * bpp + c] = static_cast<uint8_t>(byteAt(x, y, c));
  return bitmap;
}

// detach hands this reference over, and with true the image keeps it, so the helper leaves no
// extra reference behind.
TRef<TImage> ImageOf(TRef<TDirectBitmap> bitmap) { return ImageFromBitmap(bitmap.detach(), true, u"test"); }

// Every byte, alpha included, equals value, so channel 0 of Flat(10, 10, 200) reads 200
// everywhere.
TRef<TImage> Flat(int32_t w, int32_t h, uint8_t value) {
  return ImageOf(DirectOf(w, h, PixelFormatA8R8G8B8(), [&](int, int, int) { return value; }));
}

// C++ % keeps the sign of a, so the second % folds negatives into 0..m-1: Mod(-7, 3) is (-1 + 3) %
// 3 = 2.
int Mod(int a, int m) { return ((a % m) + m) % m; }

}  // namespace

TEST_F(ImageAnimator, PhasesAreShapedByTheTwoFlags) {
  // Non-finite phases are in the table. Plain shaping clamps inf to 1 and NaN to 0, while
  // back-and-forth maps both to 0.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    bool backAndForth, eased;
    float phase, shaped;
  } cases[] = {
      {false, false, 0, 0},       {false, false, 1, 1},        {false, false, 0.5f, 0.5f},
      {false, false, -1, 0},      {false, false, 3, 1},        {false, false, inf, 1},
      {false, false, nan, 0},     {true, false, 0.25f, 0.5f},  {true, false, 0.75f, 0.5f},
      {true, false, 1.25f, 0.5f}, {true, false, 0.5f, 1},      {true, false, inf, 0},
      {true, false, nan, 0},      {false, true, 0.25f, 0.125f}, {false, true, 0.75f, 0.875f},
      {false, true, 0.5f, 0.5f},
  };
  auto animator = MakeRef<TImageAnimator>();
  for (const Case& c : cases) {
    animator->BackAndForth = c.backAndForth;
    animator->Eased = c.eased;
    // The table expects clamping to 0..1 when plain. Back-and-forth gives a triangle that peaks at
    // 1 for phase 0.5 and repeats every 1, so 0.25, 0.75 and 1.25 all give 0.5. Eased gives 2t²
    // below a half and 1 - 2(1 - t)² above it.
    EXPECT_FLOAT_EQ(animator->ShapePhase(c.phase), c.shaped) << c.phase << " bf " << c.backAndForth;
  }
}

TEST_F(ImageAnimator, CrossFadeCoversBothImagesAndAddsWeightedHalves) {
  auto animator = MakeRef<TImageAnimator>();
  TRef<TImage> first = Flat(10, 10, 200), second = Flat(10, 10, 100);
  // The second 10 x 10 square sits at (5, 5), so the union is 15 x 15 and the squares overlap on
  // 5..9 in both axes.
  animator->SetImage(0, first.get(), false, TPoint{0, 0});
  animator->SetImage(1, second.get(), true, TPoint{5, 5});
  first.reset();  // the borrowed level stays alive with the animator
  // The values fit (1 - phase) x first + phase x second, with a missing image counting as 0: at
  // 0.5 the overlap is 100 + 50 = 150.
  struct Case {
    float phase;
    uint8_t onlyFirst, overlap, onlySecond;
  } cases[] = {{0, 200, 200, 0}, {1, 0, 100, 100}, {0.5f, 100, 150, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    animator->SetPhase(c.phase);
    TDirectBitmap* result = animator->ResultBitmap();
    ASSERT_EQ(result->Width, 15);
    ASSERT_EQ(result->Height, 15);
    EXPECT_EQ(animator->ResultOrigin, (TPoint{0, 0}));
    auto at = [&](int x, int y) { return result->Row(y)[x * 4]; };
    EXPECT_EQ(at(2, 2), c.onlyFirst);
    EXPECT_EQ(at(7, 7), c.overlap);
    EXPECT_EQ(at(12, 12), c.onlySecond);
    for (auto [x, y] : {std::pair{14, 0}, std::pair{0, 14}, std::pair{10, 3}}) {
      const uint8_t* p = result->Row(y) + x * 4;
      EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;  // outside both: transparent
    }
    EXPECT_NE(animator->ResultImage(), nullptr);
  }
  // The handed-out image is a copy: a later phase leaves it alone.
  TRef<TImage> copy = animator->GetResultImage();
  // The copy was taken after the last case, at phase 0.5. Phase 0 would make the overlap 200, yet
  // the copy must still read 150.
  animator->SetPhase(0);
  auto* bytes = static_cast<TSysBitmap*>(copy->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr));
  EXPECT_EQ(bytes->Row8(7)[7 * 4], 150);
}

TEST_F(ImageAnimator, ImagesWithoutAlphaAreOpaqueCopiesAndMisuseIsAnAssertion) {
  auto animator = MakeRef<TImageAnimator>();
  TRef<TImage> rgb = ImageOf(DirectOf(2, 1, PixelFormatR8G8B8(), [](int x, int, int c) { return 10 * x + c; }));
  EXPECT_THAT(AssertionMessageOf([&] { animator->SetPhase(0); }),
              ::testing::HasSubstr("'TImageAnimator.SetPhase: Images not Set'"));
  EXPECT_THAT(AssertionMessageOf([&] { animator->SetImage(2, rgb.get(), false, TPoint{}); }),
              ::testing::HasSubstr("'TImageAnimator.SetImage: Index must be in [0,1]'"));
  animator->SetImage(0, rgb.get(), false, TPoint{-3, 4});
  // An empty image takes no room.
  TRef<TImage> empty = Flat(1, 1, 9);
  // With width 0 the image adds nothing to the union despite its (100, 100) position, so the
  // result keeps the first image's 2 x 1 size and its origin.
  empty->Params.Width = 0;
  animator->SetImage(1, empty.get(), false, TPoint{100, 100});
  animator->SetPhase(0);
  EXPECT_EQ(animator->ResultOrigin, (TPoint{-3, 4}));
  TDirectBitmap* result = animator->ResultBitmap();
  ASSERT_EQ(result->Width, 2);
  ASSERT_EQ(result->Height, 1);
  // At phase 0 the result is the first image alone: its R8G8B8 bytes copied into 4-byte pixels
  // with alpha 255 added.
  EXPECT_EQ((std::vector<uint8_t>(result->Row(0), result->Row(0) + 8)),
            (std::vector<uint8_t>{0, 1, 2, 255, 10, 11, 12, 255}));
}

TEST_F(ImageAnimator, HitTestFollowsAlpha) {
  // Alpha is x * 100, so column 0 is fully transparent. The R8G8B8 image has no alpha and hits
  // wherever the point lies inside it.
  TRef<TImage> holes = ImageOf(DirectOf(3, 2, PixelFormatA8R8G8B8(), [](int x, int, int c) { return c == 3 ? x * 100 : 50; }));
  TRef<TImage> solid = ImageOf(DirectOf(3, 2, PixelFormatR8G8B8(), [](int, int, int) { return 0; }));
  struct Case {
    TImage* image;
    int x, y;
    bool hit;
  } cases[] = {{holes.get(), 0, 0, false}, {holes.get(), 1, 1, true},  {holes.get(), 3, 0, false},
               {solid.get(), 0, 0, true},  {solid.get(), 2, 1, true},  {solid.get(), 3, 0, false},
               {solid.get(), -1, 0, false}, {solid.get(), 0, 2, false}, {nullptr, 0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(ImageHitTest(c.image, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(ImageAnimator, TilingOffTheGridMatchesAReference) {
  const int tw = 3, th = 2;
  auto tileByte = [](int x, int y, int c) { return 1 + x * 40 + y * 90 + c; };
  const TPoint origin{-4, 7};
  const TRect rect{1, 1, 9, 6};
  for (TCommonPixelFormat* imageFormat : {PixelFormatR8G8B8(), PixelFormatA8R8G8B8()}) {
    SCOPED_TRACE(imageFormat->BytesPerPixel);
    TRef<TImage> tile = ImageOf(DirectOf(tw, th, imageFormat, [&](int x, int y, int c) {
      return c == 3 ? 64 * (x + 1) - 1 : tileByte(x, y, c);
    }));
    auto dest = DirectOf(10, 7, PixelFormatR8G8B8(), [](int, int, int) { return 200; });
    DrawImageTiledDirect(dest.get(), rect, tile.get(), origin);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 10; ++x)
        for (int c = 0; c < 3; ++c) {
          const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
          // The tile pixel under (x, y): for x = 1, y = 1, tx = Mod(5, 3) = 2 and ty = Mod(-6, 2)
          // = 0.
          const int tx = Mod(x - origin.x, tw), ty = Mod(y - origin.y, th);
          int expected = 200;
          if (inside && imageFormat->BytesPerPixel == 3) expected = tileByte(tx, ty, c);
          // Blends onto the 200 background with integer division, which truncates toward zero.
          // Byte 81 at alpha 191 gives 200 + (-119 * 191) / 256 = 200 - 88 = 112.
          if (inside && imageFormat->BytesPerPixel == 4) expected = 200 + (tileByte(tx, ty, c) - 200) * (64 * (tx + 1) - 1) / 256;
          ASSERT_EQ(dest->Row(y)[x * 3 + c], expected) << x << "," << y << " channel " << c;
        }
  }
  // An image of zero size tiles and frames nothing.
  TRef<TImage> empty = Flat(2, 2, 7);
  // Height 0 makes the image empty, so the 4 x 4 destination, 16 bytes per row, must stay all 1
  // after both calls.
  empty->Params.Height = 0;
  auto dest = DirectOf(4, 4, PixelFormatA8R8G8B8(), [](int, int, int) { return 1; });
  DrawImageTiledDirect(dest.get(), TRect{0, 0, 4, 4}, empty.get(), TPoint{});
  DrawImageFrameDirect(dest.get(), TRect{0, 0, 4, 4}, empty.get(), TRect{0, 0, 4, 4});
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dest->Row(y)[i], 1);
}

TEST_F(ImageAnimator, FramesAndFillsStayInsideTheClip) {
  auto bitmap = DirectOf(5, 4, PixelFormatA8R8G8B8(), [](int, int, int) { return 0; });
  const TRect clip{0, 0, 4, 4};  // the right column is outside
  // The table expects the first colour on the top row and left column, and the second on the
  // bottom row including its left corner. Column 4 stays 0 because it lies outside the clip.
  DrawFrame3D(bitmap.get(), TRect{0, 0, 5, 4}, 0x11111111, clip, 0x22222222);
  auto pixel = [&](int x, int y) { return bitmap->Row(y)[x * 4]; };
  const char* expected[] = {"\x11\x11\x11\x11\x00", "\x11\x00\x00\x00\x00", "\x11\x00\x00\x00\x00",
                            "\x22\x22\x22\x22\x00"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pixel(x, y), static_cast<uint8_t>(expected[y][x])) << x << "," << y;
  // Only pixel (2, 1) may change; its neighbours to the right and below stay 0.
  FillRectClipped(bitmap.get(), 2, 1, TRect{0, 0, 3, 2}, 0x33333333, 3, 5);
  EXPECT_EQ(pixel(2, 1), 0x33);
  EXPECT_EQ(pixel(3, 1), 0);
  EXPECT_EQ(pixel(2, 2), 0);
  FillRectClipped(bitmap.get(), 2, 1, TRect{3, 3, 3, 3}, 0x44444444, 3, 5);  // empty: nothing

  // A frame of an image: the one-pixel edges only.
  TRef<TImage> dot = Flat(1, 1, 9);
  auto frame = DirectOf(4, 3, PixelFormatA8R8G8B8(), [](int, int, int) { return 0; });
  // A 1 x 1 image of 9s framed over the 4 x 3 bitmap marks only the border pixels, and the two
  // inner pixels stay 0.
  DrawImageFrameDirect(frame.get(), TRect{0, 0, 4, 3}, dot.get(), TRect{0, 0, 4, 3});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(frame->Row(y)[x * 4] == 9, x == 0 || y == 0 || x == 3 || y == 2) << x << "," << y;
}
