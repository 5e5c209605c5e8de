/*
 * Tests the preset mask generator: its name format and parsing, its pixels against a
 * double-precision reference, edge cases, progress stopping and refused sizes. Each generated
 * image is read back as grey bytes in row-major order and compared pixel by pixel with
 * ReferencePixel, which mirrors the two shapes: kind 0 is a rounded rectangle, kind 1 an ellipse.
 * ASSERT_NEAR allows one grey level of difference from the generator's own rounding.
 */
#include <limits>
#include "KavLib2/MaskGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "support/LogCapture.h"

namespace {

class Masks : public ::testing::Test {
 protected:
  // Bitmap units and the system image support are set up before every test, since GenerateMask and
  // Greys both need them.
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
  }
};

TPresetMaskParams Mask(int32_t w, int32_t h, uint8_t kind, float softness, float border) {
  TPresetMaskParams p;
  p.Width = w, p.Height = h, p.Kind = kind, p.Softness = softness, p.Border = border;
  return p;
}

std::vector<uint8_t> Greys(TImage* image) {
  // Level 0 is requested as 24-bit RGB, so every pixel is three bytes and the expectation below
  // checks they are equal.
  auto* b = dynamic_cast<TSysBitmap*>(image->Store()->GetMipLevel(0, PixelFormatR8G8B8(), &TSysBitmap::Class));
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      const uint8_t* p = b->Row8(y) + x * 3;
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
      out.push_back(p[0]);
    }
  return out;
}

// The grey of the formulas in double precision.
int ReferenceGrey(double s, double r, double d) {
  // A distance inside r - s is white, past r is black, and in between follows a quadratic
  // ease-in-out ramp; the result is inverted at the end.
  double v;
  if (d < r - s) v = 0;
  else if (d > r) v = 255;
  else if (s == 0) v = 0;
  else {
    // Example: s = 2, r = 10, d = 9 gives t = 0.5, ramp 0.5, 127.5 rounds to 128, and the grey is
    // 127.
    const double t = (d - r + s) / s;
    v = std::nearbyint((t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t)) * 255);
  }
  return 255 - int(v);
}

int ReferencePixel(const TPresetMaskParams& p, int x, int y) {
  // H is half the shorter side in integer division, so a 37 x 20 mask has H = 10.
  const int W = p.Width, Ht = p.Height, H = std::min(W / 2, Ht / 2);
  const double cx = (W - 1) / 2.0, cy = (Ht - 1) / 2.0;
  if (p.Kind == 1) {
    // The y offset is stretched by the aspect ratio, so the ellipse becomes a circle of radius cx.
    const double a = double(W) / Ht;
    return ReferenceGrey(H * double(p.Softness) / 100, cx, std::hypot(x - cx, (y - cy) * a));
  }
  // For Mask(40, 30, 0, 50, 40): H = 15, R = trunc(6) = 6 and s = 6 * 0.5 + 1 = 4, so the ramp
  // never has zero width here.
  const int R = int(std::trunc(H * double(p.Border) / 100));
  const double s = R * double(p.Softness) / 100 + 1;
  // Rows within R of the top or bottom form the bands and columns within R of the left or right
  // form the sides; where both hold, the distance is measured from the nearest corner circle's
  // centre.
  const bool band = y < R || y > Ht - R - 1, side = x < R || x > W - R - 1;
  if (band && side)
    return ReferenceGrey(s, R, std::hypot(x - (x < R ? R : W - R - 1), y - (y < R ? R : Ht - R - 1)));
  if (band) return ReferenceGrey(s, cy, std::fabs(y - cy));
  if (side) return ReferenceGrey(s, cx, std::fabs(x - cx));
  return 255;
}

TEST_F(Masks, NamesAndParsing) {
  EXPECT_EQ(MakePresetMaskName(Mask(640, 480, 0, 50, 10)), u"PresetedMask:640:480:0:50:10");
  EXPECT_EQ(MakePresetMaskName(Mask(3, 4, 1, 0.5f, 0)), u"PresetedMask:3:4:1:0.5:0");
  struct Case {
    std::u16string name;
    int32_t w, h;
    int kind;
    float softness, border;
  } cases[] = {
      {u"PresetedMask:", 7, 8, 1, 9, 10},                // nothing to parse
      {u"Presete", 7, 8, 1, 9, 10},                      // too short
      {u"PresetedMask:  300:200", 300, 200, 1, 9, 10},   // blanks skipped, the rest kept
      {u"PresetedMask:abc:100:7:x:y", 512, 100, 0, 0, 0},
      {u"PresetedMask:640:480:0:50:10", 640, 480, 0, 50, 10},
      {u"PresetedMask:1:2:1:2.5:3.25:99:junk", 1, 2, 1, 2.5f, 3.25f},
      {u"PresetedMask::", 512, 8, 1, 9, 10},
  };
  for (const Case& c : cases) {
    // Every row starts from Mask(7, 8, 1, 9, 10), so an expected value equal to one of these shows
    // that field was left as it was.
    TPresetMaskParams p = Mask(7, 8, 1, 9, 10);
    ParsePresetMaskName(c.name, p);
    EXPECT_EQ(p.Width, c.w) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(p.Height, c.h);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Softness, c.softness);
    EXPECT_EQ(p.Border, c.border);
  }
  TPresetMaskParams back;
  // The round trip must reproduce the name exactly, fractional softness and border included.
  ParsePresetMaskName(MakePresetMaskName(Mask(33, 21, 1, 12.5f, 7.25f)), back);
  EXPECT_EQ(MakePresetMaskName(back), u"PresetedMask:33:21:1:12.5:7.25");
}

TEST_F(Masks, PixelsFollowTheFormulas) {
  TRef<TMaskGenerator> generator = MakeRef<TMaskGenerator>();
  for (const TPresetMaskParams& p : {Mask(40, 30, 0, 50, 40), Mask(31, 31, 0, 100, 100), Mask(37, 20, 1, 30, 0),
                                     Mask(25, 25, 1, 0, 0), Mask(20, 12, 0, 0, 20)}) {
    TRef<TImage> image = generator->GenerateMask(p);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.Name, MakePresetMaskName(p));
    const std::vector<uint8_t> greys = Greys(image.get());
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        ASSERT_NEAR(greys[size_t(y * p.Width + x)], ReferencePixel(p, x, y), 1)
            << MakePresetMaskName(p).size() << " kind " << int(p.Kind) << " at " << x << "," << y;
  }
}

TEST_F(Masks, EdgeCases) {
  TRef<TMaskGenerator> generator = MakeRef<TMaskGenerator>();
  // Border 0: white all over.
  EXPECT_EQ(Greys(generator->GenerateMask(Mask(9, 5, 0, 80, 0)).get()), std::vector<uint8_t>(45, 255));
  // A rounded rectangle's very corner is black.
  EXPECT_EQ(Greys(generator->GenerateMask(Mask(20, 20, 0, 0, 50)).get())[0], 0);
  // Border 100 on a square: a disc, white in the middle, black in the corners.
  const std::vector<uint8_t> disc = Greys(generator->GenerateMask(Mask(30, 30, 0, 20, 100)).get());
  EXPECT_EQ(disc[15 * 30 + 15], 255);
  EXPECT_EQ(disc[29 * 30 + 29], 0);
  // Ellipse, softness 0: a hard edge; (0, 2) of a 5 x 5 lies exactly on the limit and is white.
  const std::vector<uint8_t> hard = Greys(generator->GenerateMask(Mask(5, 5, 1, 0, 0)).get());
  // At (0, 2) the distance is exactly the radius 2; with softness 0 this case falls to the s == 0
  // branch, which gives white.
  EXPECT_EQ(hard[2 * 5 + 0], 255);
  EXPECT_EQ(hard[0], 0);
  for (uint8_t g : hard) EXPECT_TRUE(g == 0 || g == 255);
  // Kind 2 is neither shape and must raise an assertion.
  EXPECT_FALSE(AssertionMessageOf([&] { generator->GenerateMask(Mask(4, 4, 2, 0, 0)); }).empty());
}

TEST(MaskGreyTest, HugeAndNanSizesStayInTheirRange) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // An infinite or NaN softness makes the ramp's position NaN: the edge's own value, no overflow.
  EXPECT_EQ(MaskGrey(inf, 10, 5), 255);
  EXPECT_EQ(MaskGrey(nan, 10, 5), 255);
  EXPECT_EQ(MaskGrey(2, 10, 9), 127);  // the ramp's middle
}

TEST_F(Masks, StopLeavesTheRestBlack) {
  TRef<TMaskGenerator> generator = MakeRef<TMaskGenerator>();
  int rows = 0;
  generator->OnProgress = [&](TMaskGenerator* sender, bool& stop) {
    EXPECT_EQ(sender, generator.get());
    // Stopping at the second progress call leaves the first 12 pixels, two rows of six, white and
    // the rest black.
    stop = ++rows == 2;
  };
  const std::vector<uint8_t> greys = Greys(generator->GenerateMask(Mask(6, 5, 0, 0, 0)).get());
  EXPECT_EQ(rows, 2);
  for (size_t i = 0; i < greys.size(); ++i) EXPECT_EQ(greys[i], i < 12 ? 255 : 0) << i;
}

TEST_F(Masks, RefusedSizesGiveNoMask) {
  LogCapture log;
  TRef<TMaskGenerator> generator = MakeRef<TMaskGenerator>();
  TPresetMaskParams p;
  // Parsing sets only the width and height, so the refusal comes from the bitmap size alone, as
  // the logged text confirms.
  ParsePresetMaskName(u"PresetedMask:100000:100000", p);
  EXPECT_FALSE(generator->GenerateMask(p));
  EXPECT_FALSE(generator->GenerateMask(Mask(-5, 10, 0, 0, 0)));
  EXPECT_FALSE(generator->GenerateMask(Mask(0, 10, 1, 0, 0)));
  EXPECT_TRUE(log.Contains(u"Preset mask: no bitmap of 100000 x 100000"));
}

}  // namespace
