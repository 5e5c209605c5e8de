/*
 * Tests the geometry that places a picture's frame, crop and border, the reading of crop margin
 * text, the comparison of border parameter sets, and the parsing of image animation intervals and
 * cell rectangles. CalcBorderGeometry takes a parameter set, a picture size and a horizontal
 * scale, fills a TBorderGeometry with Frame, Crop and Border, and returns false when the crop
 * check fails or the size is empty or not finite. Params and ExpectRect build the inputs and
 * compare each edge within 1e-3.
 */
#include "KavLib2/BorderGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KavLib2/ImageAnimation.h"

namespace {

// Sets only the aspect, zoom and offsets; the border and crop keep the defaults of a fresh
// TBorderParams.
TBorderParams Params(uint8_t aspect, float ratio, float zoom = 100, float ox = 0, float oy = 0) {
  TBorderParams p;
  p.AspectEnabled = aspect;
  p.Aspect = ratio;
  p.Zoom = zoom;
  p.OffsetX = ox;
  p.OffsetY = oy;
  return p;
}

void ExpectRect(const TFloatRect& r, float l, float t, float rt, float b) {
  EXPECT_NEAR(r.left, l, 1e-3);
  EXPECT_NEAR(r.top, t, 1e-3);
  EXPECT_NEAR(r.right, rt, 1e-3);
  EXPECT_NEAR(r.bottom, b, 1e-3);
}

// Worked cases on 200 x 100: ratio 1 gives a 100 wide frame centred at 50..150; ratio 4 gives a 50
// high frame at 25..75; zoom 50 gives 100 x 50 centred at 50,25; with zoom 50 the offset 100 moves
// that frame onto the right edge at 100..200, and -150 is held at -100, the top left corner.
TEST(BorderGeometryTest, AspectZoomAndOffsetTable) {
  // A 200 x 100 picture at scale 1.
  struct Case {
    const char* name;
    TBorderParams p;
    TFloatRect frame;
  } cases[] = {
      {"no aspect fit", Params(0, 1), {0, 0, 200, 100}},
      {"no aspect fit ignores the zoom", Params(0, 1, 50), {0, 0, 200, 100}},
      {"narrower: full height, centred", Params(1, 1), {50, 0, 150, 100}},
      {"wider: full width, centred", Params(1, 4), {0, 25, 200, 75}},
      {"own ratio when at most 0.001", Params(1, 0.0005f), {0, 0, 200, 100}},
      {"zoom 50 centred", Params(1, 0, 50), {50, 25, 150, 75}},
      {"zoom 0 counts 100", Params(1, 0, 0), {0, 0, 200, 100}},
      {"zoom above 100 counts 100", Params(1, 0, 250), {0, 0, 200, 100}},
      {"offset right edge", Params(1, 0, 50, 100, 0), {100, 25, 200, 75}},
      {"offset -150 counts -100", Params(1, 0, 50, -150, -150), {0, 0, 100, 50}},
      {"NaN zoom counts 100", Params(1, 0, std::numeric_limits<float>::quiet_NaN()), {0, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBorderGeometry g;
    // With no crop enabled the crop equals the frame, and with no border enabled the border is 0.
    EXPECT_TRUE(CalcBorderGeometry(c.p, 200, 100, 1.0, g));
    ExpectRect(g.Frame, c.frame.left, c.frame.top, c.frame.right, c.frame.bottom);
    ExpectRect(g.Crop, c.frame.left, c.frame.top, c.frame.right, c.frame.bottom);
    EXPECT_EQ(g.Border, 0.0f);
  }
}

TEST(BorderGeometryTest, BorderCropAndScale) {
  TBorderParams p;
  p.BorderEnabled = 1;
  p.BorderWidth = 10;
  p.CropEnabled = 1;
  p.Crop[0] = 10, p.Crop[1] = 20, p.Crop[2] = 30, p.Crop[3] = 0;
  TBorderGeometry g;
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 1.0, g));
  // The border is the square root of the picture's area (200 * 100) times 0.1 for a border width
  // of 10: about 14.14.
  EXPECT_FLOAT_EQ(g.Border, static_cast<float>(std::sqrt(20000.0) * 0.1));
  // The four margins (left, top, right, bottom) are percentages of the side: 10% of 200 is 20, 20%
  // of 100 is 20, and 30% of 200 leaves a right edge of 140.
  ExpectRect(g.Crop, 20, 20, 140, 100);
  // At a horizontal scale of 2 the frame is 400 wide; the crop comes back in picture units.
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 2.0, g));
  ExpectRect(g.Frame, 0, 0, 400, 100);
  ExpectRect(g.Crop, 20, 20, 140, 100);
  // A scale at most 0.001 counts 1.
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 0.0, g));
  ExpectRect(g.Frame, 0, 0, 200, 100);
}

TEST(BorderGeometryTest, CropCheck) {
  TBorderParams p;
  p.CropEnabled = 1;
  TBorderGeometry g;
  // A crop that leaves no width is widened to 1 unit, to the right while there is room...
  p.Crop[0] = 50, p.Crop[2] = 50;
  // 50% from each side meet at x = 100, so the crop becomes 100..101.
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 1.0, g));
  ExpectRect(g.Crop, 100, 0, 101, 100);
  // ... else to the left.
  p.Crop[0] = 100, p.Crop[2] = 0;
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 1.0, g));
  ExpectRect(g.Crop, 199, 0, 200, 100);
  // Crossing margins count as no width and are widened the same way.
  p.Crop[0] = 70, p.Crop[2] = 70;
  ASSERT_TRUE(CalcBorderGeometry(p, 200, 100, 1.0, g));
  ExpectRect(g.Crop, 140, 0, 141, 100);
  // A crop outside the frame fails the check and shows the frame uncropped.
  p.Crop[0] = 150, p.Crop[2] = -200;
  // The right margin of -200 puts the crop outside the frame, so the call fails and Crop is the
  // whole 200 x 100 frame.
  EXPECT_FALSE(CalcBorderGeometry(p, 200, 100, 1.0, g));
  ExpectRect(g.Crop, 0, 0, 200, 100);
  // Zero and non-finite sizes give empty rectangles, never NaN.
  for (double side : {0.0, -5.0, std::nan("")}) {
    TBorderParams q = Params(1, 2, 50, 10, 10);
    q.BorderEnabled = 1;
    EXPECT_FALSE(CalcBorderGeometry(q, side, side, 1.0, g));
    ExpectRect(g.Crop, 0, 0, 0, 0);
    EXPECT_EQ(g.Border, 0.0f);
  }
}

// Crop margins are four decimal numbers; a field in any other notation refuses the whole text
// and leaves the margins as they were.
TEST(BorderGeometryTest, CropMarginsAreDecimalNumbersOnly) {
  struct Case {
    const char* text;
    bool read;
    float left;
  } cases[] = {
      {"10,0,0,0", true, 10.0f},     {"10.5, 0,0,0", true, 10.5f},   {" -2.25 ,0,0,0", true, -2.25f},
      {"1e1,0,0,0", true, 10.0f},    {"10.,0,0,0", true, 10.0f},     {".5,0,0,0", true, 0.5f},
      {"0x10,0,0,0", false, 0.0f},   {"0X1p4,0,0,0", false, 0.0f},   {"inf,0,0,0", false, 0.0f},
      {"nan,0,0,0", false, 0.0f},    {"infinity,0,0,0", false, 0.0f}, {"1e999,0,0,0", false, 0.0f},
      {".,0,0,0", false, 0.0f},      {"-,0,0,0", false, 0.0f},       {"1e,0,0,0", false, 0.0f},
      {"10px,0,0,0", false, 0.0f},   {"1 0,0,0,0", false, 0.0f},     {"1,2,3", false, 0.0f},
      {"1,2,3,4,5", false, 0.0f},    {"1,,3,4", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float crop[4] = {0, 0, 0, 0};
    const std::string bytes = c.text;
    // Each byte of the case text is widened into one UTF-16 unit, which fits the ASCII cases.
    EXPECT_EQ(ReadCropMargins(std::u16string(bytes.begin(), bytes.end()), crop), c.read);
    EXPECT_FLOAT_EQ(crop[0], c.left);
  }
}

TEST(BorderGeometryTest, SameParamsComparesEveryField) {
  const TBorderParams base;
  EXPECT_TRUE(SameBorderParams(base, base));
  auto changed = [&](auto edit) {
    TBorderParams p = base;
    edit(p);
    return !SameBorderParams(base, p);
  };
  EXPECT_TRUE(changed([](TBorderParams& p) { p.BorderEnabled = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.CropEnabled = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.AspectEnabled = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.BorderWidth = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.Crop[3] = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.Aspect = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.Zoom = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.OffsetY = 1; }));
  EXPECT_TRUE(changed([](TBorderParams& p) { p.Color = 0xFF000000; }));
}

TEST(ImageAnimationKeysTest, Table) {
  struct Case {
    std::u16string text;
    int32_t count;
    std::vector<int32_t> keys;
  } cases[] = {
      {u"10,20", 4, {10, 20, 20, 20}},
      {u"", 4, {100, 100, 100, 100}},
      {u"5, 6 ,7,8,9", 3, {5, 6, 7}},
      {u"x,30", 2, {30, 30}},
      {u"10", 0, {}},
      {u"10", -3, {}},
  };
  for (const Case& c : cases) {
    TImageAnimationParams p;
    // Worked cases: "10,20" with 4 keys repeats the last value into 10,20,20,20; empty text gives
    // 100 for each key; extra values past the count are dropped; the non-number field in "x,30" is
    // passed over, so 30 fills both keys; a count of 0 or less gives no keys.
    ParseImageAnimationKeys(c.text, c.count, p);
    EXPECT_EQ(p.Intervals, c.keys) << std::string(c.text.begin(), c.text.end()) << " " << c.count;
  }
}

TEST(ImageAnimationKeysTest, CellsAndComparison) {
  TImageAnimationParams p;
  p.Columns = 4;
  p.Rows = 2;
  // A 4 x 2 grid gives cells a quarter wide and half high, so cell (1,1) spans 0.25..0.5 across
  // and 0.5..1 down.
  ExpectRect(ImageAnimationCellRect(p, 1, 1), 0.25f, 0.5f, 0.5f, 1.0f);
  p.Columns = 0;  // counts 1
  ExpectRect(ImageAnimationCellRect(p, 0, 0), 0, 0, 1, 0.5f);
  TImageAnimationParams a, b;
  EXPECT_TRUE(SameImageAnimationParams(a, b));
  b.Intervals = {100};
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b = a;
  b.Offset = 1;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
}

}  // namespace
