/*
 * Tests 32-bit colours packed with alpha in the top byte, then red, green and blue. It covers
 * parsing text into colours, per-channel interpolation and averaging, and conversion to and from
 * colour references (red in the low byte) and RGB triples. It also covers blending one colour over
 * another, and how font parameter records compare, copy selected parts and switch transparency.
 */
#include "RoViz/oxColorTypes.h"

#include <gtest/gtest.h>

TEST(Colors, TextsParseIntoColours) {
  const TColor32 def = 0x12345678;
  struct Case { const char16_t* text; TColor32 expected; };
  // A single number is read as a colour reference, so 255 is red and 65280 green. Three or four
  // numbers are red, green, blue and optional alpha; with two, the second is alpha. Values above
  // 255 clamp to 255 ("300,0,0" is red 0xFF), and text that fits no form yields def.
  const Case cases[] = {
      {u"#FF8000", 0xFFFF8000},       {u"#ff8000,300", 0xFFFF8000},  {u"#FF8000, 128", 0x80FF8000},
      {u"255", 0xFFFF0000},           {u"65280,7", 0x0700FF00},      {u"10, 20 ,30", 0xFF0A141E},
      {u"1,2,3,4", 0x04010203},       {u"300,0,0", 0xFFFF0000},      {u"#12345", def},
      {u"#GG0000", def},              {u"red", def},                 {u"1,2", 0x02010000},
      {u"1,2,x", def},                {u"1,2,3,4,5", def},           {u"", def},
  };
  for (const Case& c : cases) {
    std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(StrToColor32(c.text, def), c.expected) << label;
  }
  // ValueToColor32 has no default argument and falls back to kDefaultColor32.
  EXPECT_EQ(ValueToColor32(u"nonsense"), kDefaultColor32);
}

TEST(Colors, ArithmeticPerChannel) {
  // The weight runs from 0 (first colour) to 256 (second). At 128 the per-channel step is
  // truncated toward zero: 0x00 to 0xFF gives 0x7F, and 0xFF to 0x00 gives 0xFF - 127 = 0x80.
  EXPECT_EQ(LerpColor32(0x10203040, 0x90A0B0C0, 0), 0x10203040u);
  EXPECT_EQ(LerpColor32(0x10203040, 0x90A0B0C0, 256), 0x90A0B0C0u);
  EXPECT_EQ(LerpColor32(0x00FF0000, 0xFF00FF00, 128), 0x7F807F00u);  // truncation toward zero
  // Each channel is halved rounding down: (0xFF + 0x01) / 2 = 0x80, (0x00 + 0xFF) / 2 = 0x7F,
  // (0x01 + 0x03) / 2 = 0x02.
  EXPECT_EQ(AverageColor32(0xFF00FF01, 0x01FF0003), 0x807F7F02u);
  // Reference 0x00332211 holds red 0x11 and blue 0x33; the colour swaps them and takes alpha from
  // the second argument.
  EXPECT_EQ(ColorRefToColor32(0x00332211, 0x80), 0x80112233u);
  RGBTriple t = ColorRefToRGBTriple(0x00332211);
  EXPECT_EQ(t.r, 0x11);
  EXPECT_EQ(t.b, 0x33);
  EXPECT_EQ(RGBTripleToColorRef(t), 0x00332211u);
  EXPECT_EQ(TripleToColor32(t, 7), 0x07112233u);
  EXPECT_EQ(ClearAlpha32(0xFF123456), 0x00123456u);
  // With the flag set, these two colours, both with alpha 0, count as the same despite different
  // RGB; without it they differ.
  EXPECT_TRUE(SameColor32(0x00123456, 0x00FFFFFF, true));
  EXPECT_FALSE(SameColor32(0x00123456, 0x00FFFFFF, false));
}

TEST(Colors, BlendingOver) {
  struct Case { TColor32 target, source, expected; };
  const Case cases[] = {
      {0xFF102030, 0x00FFFFFF, 0xFF102030},  // transparent source
      {0x80102030, 0xFF405060, 0xFF405060},  // opaque source
      {0x00102030, 0x40405060, 0x40405060},  // empty target
      {0xFF000000, 0x80FF00FF, 0xFF800080},  // opaque target: mix by source alpha
  };
  for (const Case& c : cases) {
    TColor32 target = c.target;
    BlendColor32Over(target, c.source);
    EXPECT_EQ(target, c.expected) << std::hex << c.target << " " << c.source;
  }
  // Both half transparent: alpha 128 + 128 - 64, colours stay within a byte.
  TColor32 target = 0x80FF0000;
  BlendColor32Over(target, 0x800000FF);
  EXPECT_EQ(target >> 24, 192u);
  EXPECT_GT(target & 0xFF, (target >> 16) & 0xFF);
  TColor32 nearlyOpaque = 0xFEFFFFFF;
  // Two alphas of 0xFE combine to exactly 0xFF; the result does not stay below it.
  BlendColor32Over(nearlyOpaque, 0xFEFFFFFF);
  EXPECT_EQ(nearlyOpaque, 0xFFFFFFFFu);
}

TEST(FontParams, AssignCompareAndTransparency) {
  TFontParams a = MakeFontParams(u"Arial", 12, kFontStyleBold, MakeRGBTriple(1, 2, 3), MakeRGBTriple(4, 5, 6), true);
  EXPECT_EQ(a.BackMode, 1);
  // a was made with BackMode 1, and setting it transparent leaves that mode. b was made with mode
  // 0 and becomes 2.
  SetFontParamsTransparent(a, true);
  EXPECT_EQ(a.BackMode, 1);
  TFontParams b = MakeFontParams(u"Tahoma", 10, 0, MakeRGBTriple(1, 2, 3), MakeRGBTriple(9, 9, 9), false);
  SetFontParamsTransparent(b, true);
  EXPECT_EQ(b.BackMode, 2);
  // Mode 2 ignores the background colour; mode 1 does not.
  TFontParams c = b;
  c.BackColor = MakeRGBTriple(0, 0, 0);
  EXPECT_TRUE(SameFontColors(b, c));
  TFontParams d = a;
  d.BackColor = MakeRGBTriple(0, 0, 0);
  EXPECT_FALSE(SameFontColors(a, d));
  SetFontParamsTransparent(b, false);
  EXPECT_FALSE(FontParamsTransparent(b));

  TFontParams target = a;
  // AssignFontParams returns whether anything changed: copying every part of a onto its equal
  // changes nothing, while kFontSize alone changes only Size.
  EXPECT_FALSE(AssignFontParams(target, a, kFontName | kFontSize | kFontStyle | kFontColors));
  EXPECT_TRUE(AssignFontParams(target, b, kFontSize));
  EXPECT_EQ(target.Size, 10);
  EXPECT_EQ(target.Name, u"Arial");
  EXPECT_TRUE(AssignFontParams(target, b, kFontColors));
  // The colours copied from b include its BackMode, which turning transparency off has set to 0.
  EXPECT_EQ(target.BackMode, 0);
  EXPECT_FALSE(SameFontFace(target, b));
  EXPECT_TRUE(AssignFontParams(target, b, kFontName | kFontStyle));
  EXPECT_TRUE(SameFontFace(target, b));
}
