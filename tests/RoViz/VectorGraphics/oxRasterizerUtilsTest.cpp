/*
 * Exercises TRasterHelper, whose painting happens in a session opened by BeginPaint or
 * BeginPaintDefault and closed by EndPaint, which returns the bitmap. Fills, paths, strokes,
 * transforms and gradients are drawn in between. The fixture's Draw parses SVG path data, sets
 * fill colour and pen on the shared helper, paints a 16 x 16 bitmap and keeps the DrawPath result
 * in drawn. Calls out of session order and malformed paths are checked for their abort messages or
 * false results.
 */
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/VectorGraphics/oxPathData.h"
#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

namespace {

// Colours are 32-bit with alpha in the top byte, which is what the >> 24 checks read.
constexpr TColor32 kRed = 0xFFFF0000u;

class RasterHelperTest : public ::testing::Test {
 protected:
  // The bitmap subsystems are initialised before any test creates a bitmap.
  void SetUp() override {
    InitBitmaps();
    InitSysBitmap();
    InitSysImage();
  }

  static TColor32 Pixel(TDirectBitmap* bitmap, int32_t x, int32_t y) {
    // Reads the row as packed 32-bit pixels; x is not bounds checked.
    return reinterpret_cast<TColor32*>(bitmap->Row(y))[x];
  }
  static int32_t OpaqueCount(TDirectBitmap* bitmap) {
    int32_t count = 0;
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x) count += (Pixel(bitmap, x, y) >> 24) == 255;
    return count;
  }
  // Settings not made here, such as the matrix and Gradient, carry over from earlier calls on the
  // helper; MatrixAndGradient relies on this.
  TRef<TDirectBitmap> Draw(const char16_t* pathData, int32_t penMode = 0, float penWidth = 1) {
    TPath path;
    EXPECT_EQ(ParseSvgPathData(pathData, path), 0);
    helper->FillColor = kRed;
    helper->PenMode = penMode;
    helper->PenWidth = penWidth;
    helper->BeginPaintDefault(16, 16);
    drawn = helper->DrawPath(path, false);
    return helper->EndPaint();
  }

  TRef<TRasterHelper> helper = MakeRef<TRasterHelper>();
  bool drawn = false;
};

}  // namespace

TEST_F(RasterHelperTest, PaintingStatesAreChecked) {
  DebugCapture debug;
  EXPECT_THROW(helper->EndPaint(), EAbort);
  EXPECT_TRUE(debug.Contains("No Previous Call of TRasterHelper.BeginPaint"));
  // A zero width or height aborts before any session opens, so the BeginPaint below still
  // succeeds.
  EXPECT_THROW(helper->BeginPaint(0, 5, 0), EAbort);
  EXPECT_TRUE(debug.Contains("TRasterHelper.BeginPaint: W or H = 0"));
  // The third argument fills the whole bitmap, as pixel (3, 2) shows after EndPaint.
  helper->BeginPaint(4, 3, 0x80112233u);
  EXPECT_THROW(helper->BeginPaint(4, 3, 0), EAbort);
  EXPECT_TRUE(debug.Contains("Previous TRasterHelper.BeginPaint not Closed"));
  TRef<TDirectBitmap> bitmap = helper->EndPaint();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width, 4);
  EXPECT_EQ(Pixel(bitmap.get(), 3, 2), 0x80112233u);
  EXPECT_FALSE(helper->Painting());
}

TEST_F(RasterHelperTest, FillsWithCoverageScaledAlpha) {
  helper->FillColor = kRed;
  helper->BeginPaint(8, 8, 0xFF0000FFu);
  const TFloatPoint square[] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  // FillColor is read at each fill, so changing it before the second polygon affects only that
  // polygon.
  helper->FillPolygon(square, false, 4);
  const TFloatPoint half[] = {{5, 5}, {5.5f, 5}, {5.5f, 6}, {5, 6}};
  helper->FillColor = 0xFFFFFFFFu;
  helper->FillPolygon(half, false, 4);
  TRef<TDirectBitmap> bitmap = helper->EndPaint();
  EXPECT_EQ(Pixel(bitmap.get(), 2, 2), kRed);
  EXPECT_EQ(Pixel(bitmap.get(), 0, 0), 0xFF0000FFu);
  // Half coverage: white at alpha 127 over opaque blue.
  TColor32 expected = 0xFF0000FFu;
  // Half coverage of the second square scales white's alpha from 255 to 127 before it is blended
  // over the blue background.
  BlendColor32Over(expected, 0x7FFFFFFFu);
  EXPECT_EQ(Pixel(bitmap.get(), 5, 5), expected);
}

// Each malformed path makes DrawPath return false and leaves no opaque pixel, so not even the
// valid prefix is drawn.
TEST_F(RasterHelperTest, PathsFailWholeAndDrawNothing) {
  struct Case {
    const char* name;
    std::vector<TPathPoint> points;
  } cases[] = {
      {"no move first", {{1, 1, kPathLine}, {8, 1, kPathLine}, {8, 8, kPathLine}}},
      {"line after a close", {{1, 1, kPathMove}, {8, 1, kPathLine}, {8, 8, kPathLine}, {0, 0, kPathClose},
                              {1, 8, kPathLine}}},
      {"quadratic cut short", {{1, 1, kPathMove}, {8, 1, kPathLine}, {8, 8, kPathQuadratic}}},
      {"cubic cut short", {{1, 1, kPathMove}, {8, 1, kPathLine}, {8, 8, kPathCubic}, {1, 8, kPathQuadratic}}},
      {"NaN coordinate", {{1, 1, kPathMove}, {8, 1, kPathLine}, {std::nanf(""), 8, kPathLine}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPath path;
    for (const TPathPoint& p : c.points) path.Add(p);
    helper->BeginPaintDefault(16, 16);
    EXPECT_FALSE(helper->DrawPath(path, false));
    TRef<TDirectBitmap> bitmap = helper->EndPaint();
    EXPECT_EQ(OpaqueCount(bitmap.get()), 0);
  }
  TPath unknown;
  unknown.Add({1, 1, kPathMove});
  // 5 is not one of the path command values; unlike the cases above, it aborts instead of
  // returning false.
  unknown.Add({8, 1, 5});
  helper->BeginPaintDefault(4, 4);
  DebugCapture debug;
  EXPECT_THROW(helper->DrawPath(unknown, false), EAbort);
  EXPECT_TRUE(debug.Contains("Unknown Path Command"));
  // Closes the session opened above so the helper is not left painting.
  helper->EndPaint();
}

TEST_F(RasterHelperTest, CurvesAndTheDeviceClamp) {
  // At t = 0.5 the curve is at x = 8 with y = (8 + 3*0 + 3*0 + 8)/8 = 2. Row 5 is therefore
  // inside, row 1 above the arch and row 10 below the chord.
  TRef<TDirectBitmap> bitmap = Draw(u"M 2 8 C 2 0 14 0 14 8 Z");  // an arch closed by its chord
  EXPECT_TRUE(drawn);
  EXPECT_EQ(Pixel(bitmap.get(), 8, 5), kRed);
  EXPECT_EQ(Pixel(bitmap.get(), 8, 1) >> 24, 0u);  // the arch peaks at y 2
  EXPECT_EQ(Pixel(bitmap.get(), 8, 10) >> 24, 0u);

  // Coordinates far past the fixed-point range are clamped and still fill the whole area.
  bitmap = Draw(u"M -1e12 -1e12 L 1e12 -1e12 L 1e12 1e12 L -1e12 1e12 Z");
  EXPECT_TRUE(drawn);
  EXPECT_EQ(OpaqueCount(bitmap.get()), 16 * 16);
}

TEST_F(RasterHelperTest, StrokesRingsAndBands) {
  const char16_t* square = u"M 3 3 L 13 3 L 13 13 L 3 13 L 3 3";
  // Pen mode 1 with width 2 strokes the square's outline into a ring.
  TRef<TDirectBitmap> ring = Draw(square, 1, 2);
  EXPECT_EQ(Pixel(ring.get(), 8, 3) >> 24, 255u);  // on the outline
  EXPECT_EQ(Pixel(ring.get(), 8, 8) >> 24, 0u);    // the centre stays empty
  EXPECT_EQ(Pixel(ring.get(), 0, 0) >> 24, 0u);

  // The band spans y 6..10 around the line at y 8, so rows 7 and 9 are full and row 11 is empty.
  // Column 1 lies before the line's start, which shows that no cap extends the band.
  TRef<TDirectBitmap> band = Draw(u"M 2 8 L 14 8", 2, 4);  // a band 4 wide, no caps
  EXPECT_EQ(Pixel(band.get(), 8, 7) >> 24, 255u);
  EXPECT_EQ(Pixel(band.get(), 8, 9) >> 24, 255u);
  EXPECT_EQ(Pixel(band.get(), 8, 11) >> 24, 0u);
  EXPECT_EQ(Pixel(band.get(), 1, 8) >> 24, 0u);

  // A tiny pen still counts as drawn but brings no pixel to full alpha.
  TRef<TDirectBitmap> none = Draw(square, 1, 0.0001f);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(OpaqueCount(none.get()), 0);
}

TEST_F(RasterHelperTest, MatrixAndGradient) {
  // The translation is applied after the scaling: the square 0..2 scales to 0..4 and then moves 4
  // to the right.
  helper->SetMatrix(ScalingMatrix(2, 2));
  helper->ApplyMatrix(TranslationMatrix(4, 0));
  TRef<TDirectBitmap> bitmap = Draw(u"M 0 0 L 2 0 L 2 2 L 0 2 Z");  // becomes 4..8 x 0..4
  EXPECT_EQ(Pixel(bitmap.get(), 5, 1), kRed);
  EXPECT_EQ(Pixel(bitmap.get(), 2, 1) >> 24, 0u);
  EXPECT_EQ(Pixel(bitmap.get(), 9, 1) >> 24, 0u);
  // Restores the identity so later draws on this helper are untransformed.
  helper->ResetTransform();

  TRasterGradient gradient;
  gradient.Direction = {0, 1};  // along x
  gradient.Scale = 100;
  // Each value i / 5 is shared by five neighbouring entries.
  for (size_t i = 0; i < gradient.Table.size(); ++i) gradient.Table[i] = 0xFF000000u | uint32_t(i / 5);
  // The lookup index is x times Scale, clamped to the table: -3 gives entry 0, 4 gives 400, and 50
  // (that is, 5000) gives the last entry, 1024.
  EXPECT_EQ(gradient.ColorAt(-3, 0), gradient.Table[0]);
  EXPECT_EQ(gradient.ColorAt(4, 0), gradient.Table[400]);
  EXPECT_EQ(gradient.ColorAt(50, 0), gradient.Table[1024]);
  helper->Gradient = &gradient;
  bitmap = Draw(u"M 0 0 L 16 0 L 16 16 L 0 16 Z");
  EXPECT_EQ(Pixel(bitmap.get(), 3, 3), gradient.Table[300]);
  // Cleared before the local gradient goes out of scope.
  helper->Gradient = nullptr;
}
