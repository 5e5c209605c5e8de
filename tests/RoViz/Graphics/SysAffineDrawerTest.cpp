/*
 * Tests the tiled affine drawer. TBilinearDrawer takes a source through SetImage, and Prepare
 * splits the clip rectangle into bands of tiles and gives each tile a class. Draw then renders
 * each tile with the routine of its class. Setting every tile to class 1 selects the checked
 * routine, which the tiled output is compared against, along with exact copies and mirrors.
 * FitSize and RenderImageToDIB, which fit an image into a window and render it into a DIB, are
 * checked on fixed cases.
 */
#include "RoViz/Graphics/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxImage.h"

namespace {

TRef<TSysBitmap> Noise(int32_t w, int32_t h, TCommonPixelFormat* format, uint32_t seed) {
  return PatternBitmap(w, h, format,
                       [seed](int x, int y, int c) { return (x * 37 + y * 91 + c * 53 + seed) * 2654435761u >> 24; });
}

TRef<TBilinearDrawer> DrawerFor(TSysBitmap* source) {
  TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>(8, 8);
  drawer->SetImage(source, false);
  return drawer;
}

// Lists the class of each tile in one band, in tile order.
std::vector<int32_t> Classes(const TAffineDrawer& d, int32_t band) {
  std::vector<int32_t> out;
  for (int32_t t = 0; t < d.Bands[size_t(band)].Count; ++t) out.push_back(d.Bands[size_t(band)].Tiles[size_t(t)].Class);
  return out;
}

TEST(AffineDrawer, RefusesOtherFormats) {
  InitBitmapUnits();
  TRef<TSysBitmap> bgr = CreateSysBitmap(2, 2, PixelFormatB8G8R8());
  TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>(8, 8);
  // SetImage on a B8G8R8 bitmap must raise an assertion whose message contains 'Unsupported
  // PixelFormat'.
  EXPECT_NE(AssertionMessageOf([&] { drawer->SetImage(bgr.get(), false); }).find("'Unsupported PixelFormat'"),
            std::string::npos);
}

TEST(AffineDrawer, HundredSquareTiles) {
  TRef<TSysBitmap> source = Noise(100, 100, PixelFormatR8G8B8(), 0);
  TRef<TBilinearDrawer> drawer = DrawerFor(source.get());
  drawer->Prepare(TRect{0, 0, 100, 100}, FloatPoint(0, 0), Vector2(1, 0), Vector2(0, 1));
  ASSERT_TRUE(drawer->Prepared);
  // 13 tiles per side, the last 4 pixels wide (checked below), fit tiles of 8 pixels: 12 x 8 + 4 =
  // 100.
  ASSERT_EQ(drawer->BandCount, 13);
  for (int32_t b = 0; b < 13; ++b) {
    ASSERT_EQ(drawer->Bands[size_t(b)].Count, 13) << b;
    std::vector<int32_t> want(13, 1);
    // Under the identity the outer ring of tiles is class 1 and the 11 x 11 interior class 3.
    if (b >= 1 && b <= 11)
      for (int c = 1; c <= 11; ++c) want[size_t(c)] = 3;
    EXPECT_EQ(Classes(*drawer, b), want) << "band " << b;
  }
  const TDrawTile& last = drawer->Bands[12].Tiles[12];
  EXPECT_EQ(last.Rect.right - last.Rect.left, 4);
  EXPECT_EQ(last.Rect.bottom - last.Rect.top, 4);
  // The identity draws an exact copy.
  TRef<TSysBitmap> dest = CreateSysBitmap(100, 100, PixelFormatR8G8B8());
  drawer->Draw(dest.get());
  EXPECT_EQ(BytesOf(dest.get()), BytesOf(source.get()));
}

TEST(AffineDrawer, MirroringMapChecksEveryTile) {
  TRef<TSysBitmap> source = Noise(64, 64, PixelFormatR8G8B8(), 1);
  TRef<TBilinearDrawer> drawer = DrawerFor(source.get());
  // Origin (64, 0) with an x step of (-1, 0) mirrors left to right, so destination x reads source
  // 63 - x, and every tile is class 1 under this map.
  drawer->Prepare(TRect{0, 0, 64, 64}, FloatPoint(64, 0), Vector2(-1, 0), Vector2(0, 1));
  ASSERT_TRUE(drawer->Prepared);
  for (int32_t b = 0; b < drawer->BandCount; ++b)
    for (int32_t c : Classes(*drawer, b)) EXPECT_EQ(c, 1);
  TRef<TSysBitmap> dest = CreateSysBitmap(64, 64, PixelFormatR8G8B8());
  drawer->Draw(dest.get());
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dest->Row8(y)[x * 3 + c], source->Row8(y)[(63 - x) * 3 + c]);
}

TEST(AffineDrawer, NothingBeforePrepareAndSameMapKeepsSteps) {
  TRef<TSysBitmap> source = Noise(10, 10, PixelFormatR8G8B8(), 2);
  TRef<TBilinearDrawer> drawer = DrawerFor(source.get());
  TRef<TSysBitmap> dest = SysBitmapOf(10, 10, PixelFormatR8G8B8(), std::vector<uint8_t>(300, 4));
  // Before any Prepare, Draw must leave the destination untouched.
  drawer->Draw(dest.get());
  EXPECT_EQ(BytesOf(dest.get()), std::vector<uint8_t>(300, 4));
  drawer->Prepare(TRect{0, 0, 10, 10}, FloatPoint(1, 2), Vector2(0.7f, 0.2f), Vector2(-0.3f, 0.9f));
  const TFixedPoint column = drawer->ColumnStep, row = drawer->RowStep;
  drawer->ColumnStep.x += 1;  // an unchanged map must not recompute the steps
  drawer->Prepare(TRect{0, 0, 10, 10}, FloatPoint(1, 2), Vector2(0.7f, 0.2f), Vector2(-0.3f, 0.9f));
  EXPECT_EQ(drawer->ColumnStep.x, column.x + 1);
  EXPECT_EQ(drawer->RowStep.y, row.y);
  // A singular map leaves it unprepared.
  drawer->Prepare(TRect{0, 0, 10, 10}, FloatPoint(1, 2), Vector2(1, 1), Vector2(2, 2));
  EXPECT_FALSE(drawer->Prepared);
}

// Every tile drawn by its class routine equals every tile drawn by the checked routine.
TEST(AffineDrawer, TiledDrawingEqualsCheckedSamplingOnRandomMaps) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(0, 1);
  int inner = 0;
  // Sixty seeded rounds vary format (odd rounds 32-bit), source size, opacity up to 300, rotation,
  // scale 0.3..3.3, shear, a y flip every fifth round, the clip and the origin.
  for (int round = 0; round < 60; ++round) {
    TCommonPixelFormat* format = round % 2 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
    TRef<TSysBitmap> source = Noise(5 + round % 37, 3 + round % 29, format, uint32_t(round));
    TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>(8, 8);
    drawer->Opacity = round % 3 == 0 ? 255 : int32_t(unit(random) * 300);
    drawer->SetImage(source.get(), false);
    const float angle = unit(random) * 6.3f, scale = 0.3f + unit(random) * 3, shear = unit(random) - 0.5f;
    const TVector2 x = Vector2(std::cos(angle) * scale, std::sin(angle) * scale);
    const TVector2 y = Vector2(-std::sin(angle) * scale + shear, std::cos(angle) * scale * (round % 5 == 4 ? -1 : 1));
    const TRect clip{int32_t(unit(random) * 10), int32_t(unit(random) * 10), 90 + int32_t(unit(random) * 30), 100};
    drawer->Prepare(clip, FloatPoint(unit(random) * 120 - 10, unit(random) * 120 - 10), x, y);
    // A map Prepare refuses leaves the drawer unprepared, and the round is skipped.
    if (!drawer->Prepared) continue;
    // Both destinations start from the same noise, so pixels outside the drawn area compare equal
    // as well.
    TRef<TSysBitmap> tiled = Noise(120, 100, PixelFormatR8G8B8(), 7);
    TRef<TSysBitmap> checked = Noise(120, 100, PixelFormatR8G8B8(), 7);
    drawer->Draw(tiled.get());
    for (int32_t b = 0; b < drawer->BandCount; ++b)
      for (TDrawTile& t : drawer->Bands[size_t(b)].Tiles) {
        inner += t.Class > 1;
        // Class 1 on every tile makes the second Draw use the checked routine throughout.
        t.Class = 1;
      }
    drawer->Draw(checked.get());
    ASSERT_EQ(BytesOf(tiled.get()), BytesOf(checked.get())) << "round " << round;
  }
  EXPECT_GT(inner, 100);  // the inner routines really ran
}

TEST(AffineDrawer, FitSize) {
  struct Case {
    int32_t sw, sh, ww, wh, w, h;
  } cases[] = {{400, 200, 100, 100, 100, 50}, {200, 400, 100, 100, 50, 100}, {100, 100, 30, 60, 30, 30},
               {0, 50, 100, 100, 0, 0},       {50, 0, 100, 100, 0, 0}};
  // Fits the source into the window keeping its proportions: 400 x 200 into 100 x 100 gives 100 x
  // 50, and a zero side gives 0 x 0.
  for (const Case& c : cases) {
    const TSize s = FitSize(c.sw, c.sh, c.ww, c.wh);
    EXPECT_EQ(s.cx, c.w) << c.sw << "x" << c.sh;
    EXPECT_EQ(s.cy, c.h) << c.sw << "x" << c.sh;
  }
}

TEST(AffineDrawer, RenderImageToDIB) {
  InitSysImage();
  TRef<TSysBitmap> small = Noise(50, 50, PixelFormatR8G8B8(), 3);
  TRef<TImage> image = ImageFromBitmap(small.get(), false, u"small");
  // With the last boolean true the 50 x 50 image keeps its size in a 200 x 200 window; the 200 x
  // 100 call below, with it false, grows the image to 100 x 100.
  TRef<TFastDIB> kept = RenderImageToDIB(image.get(), 200, 200, true, true, 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Width, 50);
  EXPECT_EQ(kept->AbsHeight, 50);
  TRef<TFastDIB> same = RenderImageToDIB(image.get(), 50, 80, true, false, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Bpp, 24);
  // A 50 x 80 window fits 50 x 50, so the 24-bit result must hold the source bytes unchanged.
  EXPECT_EQ(BytesOf(DibBitmapFromFastDIB(same.get(), false).get()), BytesOf(small.get()));
  TRef<TFastDIB> grown = RenderImageToDIB(image.get(), 200, 100, true, false, 0);
  EXPECT_EQ(grown->Width, 100);
  EXPECT_EQ(grown->AbsHeight, 100);
  // With alpha and the opaque flag clear: 32 bits, transparent pixels take the background.
  TRef<TSysBitmap> clear = CreateSysBitmap(8, 4, PixelFormatA8R8G8B8());
  TRef<TImage> clearImage = ImageFromBitmap(clear.get(), false, u"clear");
  // The 8 x 4 picture fits the 16 x 8 window at twice its size; pixel (5, 3) must take the
  // background 0xFF102030 with its top byte cleared.
  TRef<TFastDIB> dib = RenderImageToDIB(clearImage.get(), 16, 8, false, false, 0xFF102030);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->Bpp, 32);
  EXPECT_EQ(DibBitmapFromFastDIB(dib.get(), false)->Row32(3)[5], 0x00102030u);
  EXPECT_FALSE(RenderImageToDIB(nullptr, 10, 10, true, false, 0));
}

}  // namespace
