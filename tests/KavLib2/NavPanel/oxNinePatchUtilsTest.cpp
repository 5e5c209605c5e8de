/*
 * Tests the nine-patch helpers: how NinePatchZoneRect splits a rectangle into three columns and
 * rows by four insets, how DrawNinePatch copies or stretches a patch into a bitmap, the rounding
 * of the half-way weight, that the fast and plain drawing paths give the same bytes, and the
 * one-colour-centre flag with clipping. Each test builds A8R8G8B8 bitmaps with Picture or Flat,
 * makes a patch through SetNinePatch, draws it, and reads pixels back with Row32.
 * SetNinePatchPlainPath chooses the path and returns the former choice, so the tests that change
 * it set it back after drawing.
 */
#include "KavLib2/NavPanel/oxNinePatchUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"

namespace {

TCommonPixelFormat* Argb() { return Fmt(u"A8R8G8B8"); }

// An "A8R8G8B8" bitmap whose pixel (x, y) is colour(x, y).
template <class F>
TRef<TSysBitmap> Picture(int32_t width, int32_t height, F colour) {
  // Called before every creation, so no test relies on another having readied the bitmap units
  // first.
  InitBitmapUnits();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, Argb());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap->Row32(y)[x] = colour(x, y);
  return bitmap;
}

TRef<TSysBitmap> Flat(int32_t width, int32_t height, uint32_t colour) {
  return Picture(width, height, [&](int32_t, int32_t) { return colour; });
}

// A grey with the same value in every channel and full alpha, so a whole pixel can be compared in
// one EXPECT.
uint32_t Opaque(uint8_t value) { return MakeColor32(value, value, value, 255); }

TNinePatch PatchOf(TSysBitmap* source, int32_t l, int32_t t, int32_t r, int32_t b) {
  TNinePatch patch;
  SetNinePatch(patch, source, l, t, r, b);
  return patch;
}

}  // namespace

TEST(NinePatch, ZoneTable) {
  struct Case {
    TRect rect, insets;
    int32_t column, row;
    TRect zone;
  };
  // For example, rect 0..6 with 4-pixel side insets: the edges would overlap, so both stop at the
  // midpoint 3 and the middle column is 3..3. Rect 10..30 with insets {2, 3, 4, 5} gives column 1
  // = 12..26 and row 2 = 40 - 5 .. 40 = 35..40.
  const Case cases[] = {
      {{0, 0, 100, 10}, {4, 0, 4, 0}, 0, 1, {0, 0, 4, 10}},
      {{0, 0, 100, 10}, {4, 0, 4, 0}, 1, 1, {4, 0, 96, 10}},
      {{0, 0, 100, 10}, {4, 0, 4, 0}, 2, 1, {96, 0, 100, 10}},
      {{0, 0, 100, 10}, {4, 0, 4, 0}, 1, 0, {4, 0, 96, 0}},  // no top inset: an empty row,
      {{0, 0, 6, 10}, {4, 0, 4, 0}, 0, 1, {0, 0, 3, 10}},  // too short: the edges meet at 3
      {{0, 0, 6, 10}, {4, 0, 4, 0}, 1, 1, {3, 0, 3, 10}},
      {{0, 0, 6, 10}, {4, 0, 4, 0}, 2, 1, {3, 0, 6, 10}},
      {{10, 20, 30, 40}, {2, 3, 4, 5}, 1, 2, {12, 35, 26, 40}},
      {{-7, -7, -1, -1}, {2, 2, 2, 2}, 2, 2, {-3, -3, -1, -1}},
      {{0, 0, 10, 10}, {0x7fffffff, 0, 0x7fffffff, 0}, 0, 1, {0, 0, 5, 10}},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(NinePatchZoneRect(c.column, c.row, c.rect, c.insets), c.zone)
        << c.rect.left << "," << c.rect.right << " zone " << c.column << "," << c.row;
}

TEST(NinePatch, DrawingTable) {
  // Source 10 x 2 with distinct opaque columns; target transparent, so every pixel is a copy.
  TRef<TSysBitmap> columns = Picture(10, 2, [](int32_t x, int32_t) { return Opaque(uint8_t(x * 20)); });
  // Left and right insets of 4 on a 10-wide source leave source columns 4 and 5 (greys 80 and 100)
  // as the middle to stretch.
  const TNinePatch edged = PatchOf(columns.get(), 4, 0, 4, 0);

  // 100 wide: 4-pixel edges copied, the 92-pixel middle stretched from source columns 4..5.
  TRef<TSysBitmap> wide = Flat(100, 2, 0);
  DrawNinePatch(wide.get(), TRect{0, 0, 100, 2}, TRect{0, 0, 100, 2}, edged);
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(wide->Row32(1)[x], Opaque(uint8_t(x * 20))) << x;
  // Target columns 96..99 take source columns 6..9, so the grey is (x - 90) * 20.
  for (int32_t x = 96; x < 100; ++x) EXPECT_EQ(wide->Row32(1)[x], Opaque(uint8_t((x - 90) * 20))) << x;
  EXPECT_EQ(wide->Row32(0)[4], Opaque(80));
  EXPECT_EQ(wide->Row32(0)[95], Opaque(100));
  // A stretch between greys 80 and 100 stays within them and never decreases from left to right.
  for (int32_t x = 5; x < 95; ++x) {
    const uint32_t grey = wide->Row32(0)[x] & 255;
    EXPECT_GE(grey, 80u);
    EXPECT_LE(grey, 100u);
    EXPECT_GE(grey, wide->Row32(0)[x - 1] & 255) << x;
  }

  // 6 wide: both edges 3 pixels, stretched from their 4 source columns; the middle empty.
  TRef<TSysBitmap> narrow = Flat(6, 2, 0);
  // The 6-wide target leaves each edge 3 pixels, so 4 source columns shrink into 3. Pixel 2 takes
  // source column 3 (grey 60) and pixel 3 takes column 6 (grey 120).
  DrawNinePatch(narrow.get(), TRect{0, 0, 6, 2}, TRect{0, 0, 6, 2}, edged);
  EXPECT_EQ(narrow->Row32(0)[0], Opaque(0));
  EXPECT_EQ(narrow->Row32(0)[2], Opaque(60));
  EXPECT_EQ(narrow->Row32(0)[3], Opaque(120));
  EXPECT_EQ(narrow->Row32(0)[5], Opaque(180));

  // Own size: copied without resampling, translucent pixels included.
  TRef<TSysBitmap> mixed = Picture(5, 4, [](int32_t x, int32_t y) {
    // Alpha is x * 60 + y + 1, at least 1, so every pixel differs from the transparent target and
    // each must come across unchanged.
    return MakeColor32(uint8_t(x * 50), uint8_t(y * 60), 7, uint8_t(x * 60 + y + 1));
  });
  TRef<TSysBitmap> same = Flat(5, 4, 0);
  DrawNinePatch(same.get(), TRect{0, 0, 5, 4}, TRect{0, 0, 5, 4}, PatchOf(mixed.get(), 1, 1, 1, 1));
  EXPECT_EQ(BytesOf(same.get()), BytesOf(mixed.get()));

  // One pixel high, stretched to 10 rows: 10 equal rows.
  TRef<TSysBitmap> line = Picture(3, 1, [](int32_t x, int32_t) { return Opaque(uint8_t(10 + x * 100)); });
  TRef<TSysBitmap> rows = Flat(7, 10, 0);
  // Zero insets make the whole source the centre, stretched 3 to 7 wide and 1 to 10 high. The end
  // pixels keep the source's ends, 10 and 210.
  DrawNinePatch(rows.get(), TRect{0, 0, 7, 10}, TRect{0, 0, 7, 10}, PatchOf(line.get(), 0, 0, 0, 0));
  for (int32_t y = 1; y < 10; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(rows->Row32(y)[x], rows->Row32(0)[x]) << x << "," << y;
  EXPECT_EQ(rows->Row32(0)[0], Opaque(10));
  EXPECT_EQ(rows->Row32(0)[6], Opaque(210));
}

TEST(NinePatch, PinnedHalfWayWeight) {
  // Two pixels stretched to three: the middle column lies half-way (weight 32768).
  struct Case {
    uint8_t left, right, middle;
  };
  // Both middles lie half-way, at 127.5. 0 to 255 gives 127 and 255 to 0 gives 128, so a tie lands
  // on the left pixel's side, as 10/11 and 11/10 also show.
  const Case cases[] = {{0, 255, 127}, {255, 0, 128}, {10, 11, 10}, {11, 10, 11}};
  // The same rounding is required of both drawing paths.
  for (bool plain : {false, true})
  for (const Case& c : cases) {
    const bool saved = SetNinePatchPlainPath(plain);
    TRef<TSysBitmap> two = Picture(2, 1, [&](int32_t x, int32_t) { return Opaque(x == 0 ? c.left : c.right); });
    TRef<TSysBitmap> three = Flat(3, 1, 0);
    DrawNinePatch(three.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 3, 1}, PatchOf(two.get(), 0, 0, 0, 0));
    EXPECT_EQ(three->Row32(0)[0], Opaque(c.left));
    EXPECT_EQ(three->Row32(0)[1], Opaque(c.middle)) << int(c.left) << "->" << int(c.right);
    EXPECT_EQ(three->Row32(0)[2], Opaque(c.right));
    SetNinePatchPlainPath(saved);
  }
}

TEST(NinePatch, FastPathMatchesThePlainOne) {
  // Random translucent patches stretched both ways, drawn over a random backdrop.
  uint32_t seed = 7;
  // A linear congruential step. next() returns the seed's top 24 bits, and a second call shifted
  // by 24 fills the alpha byte, so pixels vary in translucency.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  TRef<TSysBitmap> source = Picture(13, 9, [&](int32_t, int32_t) { return uint32_t(next()) | (next() << 24); });
  // One destination starts left of the target and one is taller than it, so clipping and
  // stretching in both directions are compared.
  for (const TRect& dest : {TRect{0, 0, 57, 31}, TRect{-3, 2, 40, 7}, TRect{1, 1, 8, 60}}) {
    std::vector<uint8_t> results[2];
    for (int plain = 0; plain < 2; ++plain) {
      // Resetting the seed gives both paths the same random backdrop, so any byte difference comes
      // from the drawing.
      seed = 99;
      TRef<TSysBitmap> target = Picture(50, 40, [&](int32_t, int32_t) { return uint32_t(next()) | (next() << 24); });
      const bool saved = SetNinePatchPlainPath(plain == 1);
      DrawNinePatch(target.get(), dest, TRect{0, 0, 50, 40}, PatchOf(source.get(), 3, 2, 4, 1));
      SetNinePatchPlainPath(saved);
      results[plain] = BytesOf(target.get());
    }
    EXPECT_EQ(results[0], results[1]) << dest.left << "," << dest.top << "," << dest.right << "," << dest.bottom;
  }
}

TEST(NinePatch, OneColourCentreAndClipping) {
  // A 6 x 6 frame of 2-pixel edges around a centre of one colour.
  const uint32_t edge = MakeColor32(200, 0, 0, 255), backdrop = MakeColor32(0, 0, 90, 255);
  auto framed = [&](uint32_t centre) {
    return Picture(6, 6, [=](int32_t x, int32_t y) { return x >= 2 && x < 4 && y >= 2 && y < 4 ? centre : edge; });
  };
  struct Case {
    uint32_t centre;
    uint32_t expected;  // at the centre of the drawing
  };
  const Case cases[] = {
      {MakeColor32(0, 255, 0, 255), MakeColor32(0, 255, 0, 255)},
      {MakeColor32(0, 255, 0, 0), backdrop},  // transparent: nothing drawn
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> source = framed(c.centre);
    TNinePatch patch = PatchOf(source.get(), 2, 2, 2, 2);
    EXPECT_TRUE(patch.Flags & kNinePatchOneColourCentre);
    TRef<TSysBitmap> target = Flat(40, 30, backdrop);
    DrawNinePatch(target.get(), TRect{0, 0, 40, 30}, TRect{0, 0, 40, 30}, patch);
    EXPECT_EQ(target->Row32(15)[20], c.expected);
    EXPECT_EQ(target->Row32(0)[0], edge);
    EXPECT_EQ(target->Row32(29)[39], edge);
  }
  TRef<TSysBitmap> varied = Picture(6, 6, [](int32_t x, int32_t y) { return Opaque(uint8_t(x + y)); });
  EXPECT_FALSE(PatchOf(varied.get(), 2, 2, 2, 2).Flags & kNinePatchOneColourCentre);

  // A destination partly outside the target, and a clip inside it: only their overlap changes.
  TRef<TSysBitmap> source = framed(MakeColor32(0, 255, 0, 255));
  TNinePatch patch = PatchOf(source.get(), 2, 2, 2, 2);
  TRef<TSysBitmap> target = Flat(10, 10, backdrop);
  // Only target pixels 0..4 lie inside the first destination. The second draw is limited by its
  // clip to columns 6 and 7, from row 6 down.
  DrawNinePatch(target.get(), TRect{-50, -50, 5, 5}, TRect{-100, -100, 100, 100}, patch);
  DrawNinePatch(target.get(), TRect{6, 6, 60, 60}, TRect{0, 0, 8, 100}, patch);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool drawn = (x < 5 && y < 5) || (x >= 6 && x < 8 && y >= 6);
      EXPECT_EQ(target->Row32(y)[x] != backdrop, drawn) << x << "," << y;
    }

  // Out-of-range cut-outs are clipped to the source; nothing left clears the patch.
  TNinePatch cut;
  // The cut-out is clipped to the 6 x 6 source, leaving 2 x 2, which the patch records as {0, 0,
  // 2, 2}.
  SetNinePatch(cut, source.get(), TRect{4, 4, 100, 100}, 0, 0, 0, 0);
  EXPECT_EQ(cut.Rect, (TRect{0, 0, 2, 2}));
  // Column 7 lies wholly outside the 6-wide source, so nothing remains and the patch's bitmap is
  // cleared.
  SetNinePatch(cut, source.get(), TRect{7, 0, 9, 3}, 0, 0, 0, 0);
  EXPECT_FALSE(cut.Bitmap);
  DrawNinePatch(target.get(), TRect{0, 0, 10, 10}, TRect{0, 0, 10, 10}, cut);  // draws nothing
}
