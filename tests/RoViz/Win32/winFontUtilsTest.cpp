/*
 * Tests the Win32 font helpers against the DejaVu fonts. The first group builds logical fonts from
 * TFontParams at the screen's 96 pixels per inch and reads them back, then checks the system
 * message font, text extents and font metrics. Another test checks the inverse blend, which turns
 * a pixel drawn over a known fill back into a colour with alpha, together with the fill colour
 * chosen behind rendered text. The rendering tests compare text bitmaps with a FreeType reference,
 * and the last test checks the optional services bound by InitWinFontUtils. Each test except the
 * blend test first calls KAV_REQUIRE_DEJAVU, so it needs the fonts installed.
 */
#include "RoViz/Win32/winFontUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RoViz/Graphics/SysImage.h"
#include "support/DejaVuFonts.h"
#include "support/FreeTypeReference.h"

namespace {

// Builds a TFontParams with black text on white and BackMode 1 unless the caller overrides them,
// so each test spells out only the fields it checks.
TFontParams Params(const std::u16string& name, float size, uint8_t style = 0, RGBTriple text = MakeRGBTriple(0, 0, 0),
                   RGBTriple back = MakeRGBTriple(255, 255, 255), uint8_t mode = 1) {
  TFontParams p;
  p.Name = name;
  p.Size = size;
  p.Style = style;
  p.TextColor = text;
  p.BackColor = back;
  p.BackMode = mode;
  return p;
}

// Reads a font's LOGFONTW back through GetObjectW, and fails the test when the byte count returned
// is not the size of the structure.
win::LOGFONTW LogFontOf(win::HFONT font) {
  win::LOGFONTW lf;
  EXPECT_EQ(win::GetObjectW(font, sizeof lf, &lf), int(sizeof lf));
  return lf;
}

TEST(WinFontUtils, FontsFromParamsUseTheScreenResolution) {
  KAV_REQUIRE_DEJAVU();
  EXPECT_EQ(GetScreenPixelsPerInch(), (TPoint{96, 96}));
  win::HFONT font = CreateFontFromParams(Params(u"DejaVu Sans", 12, kFontStyleBold | kFontStyleUnderline));
  const win::LOGFONTW lf = LogFontOf(font);
  // 12 points at 96 pixels per inch is 12 × 96 / 72 = 16 pixels, stored negative as a character
  // height.
  EXPECT_EQ(lf.lfHeight, -16);
  EXPECT_EQ(lf.lfWeight, win::FW_BOLD);
  EXPECT_EQ(lf.lfUnderline, 1);
  TFontParams back;
  // Converting at 96 ppi turns the height of 16 pixels back into 16 × 72 / 96 = 12 points, so
  // name, size and style all survive the round trip.
  LogFontToParams(lf, 96, back);
  EXPECT_EQ(back.Name, u"DejaVu Sans");
  EXPECT_FLOAT_EQ(back.Size, 12);
  EXPECT_EQ(back.Style, kFontStyleBold | kFontStyleUnderline);
  win::DeleteObject(font);
  // A name the logical font cannot hold is still matched, by its full name.
  const std::u16string longName = u"DejaVu Sans Mono                 ";
  // The face name field of a LOGFONTW holds 32 characters including the terminator, so this guard
  // keeps the name really too long for it.
  ASSERT_GE(longName.size(), 32u);
  TScreenFontDC dc(Params(longName, 12));
  char16_t face[64] = {};
  win::GetTextFaceW(dc.DC(), 64, face);
  EXPECT_EQ(std::u16string(face), u"DejaVu Sans Mono");
}

TEST(WinFontUtils, MessageFontIsTheSystemsWithButtonColours) {
  KAV_REQUIRE_DEJAVU();
  TFontParams p;
  GetMessageFontParams(p);
  EXPECT_EQ(p.Name, u"DejaVu Sans");
  // The expected values are the system font at 8.25 points, a transparent background mode and a
  // red of 212, which is the 0xD4 red byte of the button face 0xD4D0C8.
  EXPECT_NEAR(p.Size, 8.25f, 0.01f);
  EXPECT_EQ(p.BackMode, 0);
  EXPECT_EQ(p.BackColor.r, 212);
  EXPECT_EQ(p.TextColor.r, 0);
}

TEST(WinFontUtils, ItalicTextMeasuresWiderThanItsAdvance) {
  KAV_REQUIRE_DEJAVU();
  TWinFontUtils utils;
  int32_t first = 0, last = 0;
  // first and last receive the overhangs at the two ends; the upright run leaves last zero or
  // positive.
  const int32_t upright = utils.GetTextExtent(Params(u"DejaVu Sans", 30), u"Hill", 1, 4, first, last);
  EXPECT_GE(last, 0);
  const int32_t slanted = utils.GetTextExtent(Params(u"DejaVu Sans", 30, kFontStyleItalic), u"Hill", 1, 4, first, last);
  EXPECT_LT(last, 0);  // the slanted "l" hangs over its advance
  // A negative last widens the measured extent by its size; for example a last of -3 gives slanted
  // = upright + 3.
  EXPECT_EQ(slanted, upright - last);
  int32_t ascent, descent, height, position, thickness;
  utils.GetFontMetrics(Params(u"DejaVu Sans", 12), ascent, descent, height);
  // A 12-point font is 16 pixels tall at this resolution, so its ascent alone exceeds 12.
  EXPECT_EQ(height, ascent + descent);
  EXPECT_GT(ascent, 12);
  utils.GetUnderlineMetrics(Params(u"DejaVu Sans", 72), position, thickness);
  EXPECT_LT(position, 0);
  EXPECT_GT(thickness, 0);
}

TEST(WinFontUtils, InverseBlendRecoversColourAndAlpha) {
  const RGBTriple white = MakeRGBTriple(255, 255, 255), black = MakeRGBTriple(0, 0, 0);
  struct Case {
    RGBTriple pixel, fill, text;
    TColor32 expected;
  } cases[] = {
      {white, white, black, MakeColor32(255, 255, 255, 0)},
      {MakeRGBTriple(128, 128, 128), white, black, MakeColor32(0, 0, 0, 127)},
      {black, white, black, MakeColor32(0, 0, 0, 255)},
      // Red drawn half over white: the green and blue channels tell the alpha.
      {MakeRGBTriple(255, 127, 127), white, MakeRGBTriple(255, 0, 0), MakeColor32(255, 0, 0, 128)},
      // Light text over a black fill.
      {MakeRGBTriple(125, 125, 125), black, MakeRGBTriple(250, 250, 250), MakeColor32(255, 255, 255, 125)},
      // Halves round to even: (2 - 1) x 255 / 2 = 127.5 -> 128; (102 - 101) x 255 / 102 = 2.5 -> 2.
      {MakeRGBTriple(1, 1, 1), MakeRGBTriple(2, 2, 2), black, MakeColor32(0, 0, 0, 128)},
      {MakeRGBTriple(101, 101, 101), MakeRGBTriple(102, 102, 102), black, MakeColor32(0, 0, 0, 2)},
  };
  // With a white fill and black text, the alpha grows as the pixel darkens: white gives 0, 128
  // grey gives 127 and black gives 255.
  for (const Case& c : cases) {
    const TColor32 got = InverseBlendPixel(c.pixel, c.fill, c.text);
    EXPECT_EQ(got, c.expected) << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b);
  }
  struct Fill {
    RGBTriple text, back;
    uint8_t mode;
    RGBTriple expected;
  } fills[] = {
      {black, white, 1, white},
      {MakeRGBTriple(250, 250, 250), MakeRGBTriple(240, 240, 240), 1, black},  // too close: contrast
      {black, MakeRGBTriple(255, 255, 10), 1, white},                           // one channel too close
      {MakeRGBTriple(200, 10, 200), white, 2, MakeRGBTriple(0, 255, 0)},       // mode 2 always contrasts
      {black, MakeRGBTriple(1, 2, 3), 0, MakeRGBTriple(1, 2, 3)},              // opaque: the background
  };
  for (const Fill& f : fills) {
    // A fill test needs no font, so the name is empty. The cases show the rule: mode 0 returns the
    // background, mode 2 always returns a contrasting colour, and mode 1 contrasts only when some
    // channel of text and background is too close.
    const RGBTriple got = RenderFillColor(Params(u"", 10, 0, f.text, f.back, f.mode));
    EXPECT_EQ(std::memcmp(&got, &f.expected, sizeof got), 0) << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(WinFontUtils, RenderTextClampsItsRange) {
  KAV_REQUIRE_DEJAVU();
  InitSysImage();
  TPoint origin{5, 5};
  // From these calls, the third argument is a count and the fourth a 1-based start. A start of 4
  // lies past "abc", so nothing is drawn and origin is reset to (0, 0).
  EXPECT_FALSE(RenderText(Params(u"DejaVu Sans", 12), u"abc", 2, 4, origin));
  EXPECT_EQ(origin, (TPoint{0, 0}));
  EXPECT_FALSE(RenderText(Params(u"DejaVu Sans", 12), u"", 1, 1, origin));
  TPoint a, b;
  TRef<TDirectBitmap> whole = RenderTextBitmap(Params(u"DejaVu Sans", 12), u"abc", 3, 1, a);
  // A count of 99 and a start of 0 are clamped to the whole string. With a start of 3 only "c"
  // remains, so that bitmap is narrower.
  TRef<TDirectBitmap> clamped = RenderTextBitmap(Params(u"DejaVu Sans", 12), u"abc", 99, 0, b);
  ASSERT_TRUE(whole && clamped);
  EXPECT_EQ(whole->Width, clamped->Width);
  TRef<TDirectBitmap> tail = RenderTextBitmap(Params(u"DejaVu Sans", 12), u"abc", 99, 3, b);
  ASSERT_TRUE(tail);
  EXPECT_LT(tail->Width, whole->Width);
  TRef<TImage> image = RenderText(Params(u"DejaVu Sans", 12), u"abc", 3, 1, a);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->Width, whole->Width);
  // Opaque backgrounds give 24-bit pictures on the background colour.
  TRef<TDirectBitmap> opaque =
      RenderTextBitmap(Params(u"DejaVu Sans", 12, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(9, 8, 7), 0), u"a", 1, 1, a);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->BytesPerPixel(), 3);
  // The first byte of the 24-bit row is 7, the blue of (9, 8, 7), so pixels are stored blue first.
  EXPECT_EQ(opaque->Row(0)[0], 7);
}

TEST(WinFontUtils, RenderTextGivesFreeTypesCoverageAsAlpha) {
  KAV_REQUIRE_DEJAVU();
  const std::u16string text = u"Hamburgefonstiv";
  const TFontParams params = Params(u"DejaVu Sans", 30);  // 40 pixels at 96 ppi
  TPoint origin;
  TRef<TDirectBitmap> bitmap = RenderTextBitmap(params, text, int32_t(text.size()), 1, origin);
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->BytesPerPixel(), 4);
  ftref::Face face(testfonts::DejaVuSansFile(), 40);
  // The screen font's tmAscent gives the baseline row used to place the reference glyphs; the
  // device context lives only inside this block.
  win::TEXTMETRICW tm{};
  {
    TScreenFontDC dc(params);
    win::GetTextMetricsW(dc.DC(), &tm);
  }
  ftref::Coverage expected{bitmap->Width, bitmap->Height, std::vector<int>(size_t(bitmap->Width * bitmap->Height))};
  // Each glyph is drawn at the pen position less the bitmap's origin, and the pen advances by
  // FreeType's own advance, so both images share one layout.
  int pen = -origin.x;
  for (char16_t c : text) {
    const FT_UInt glyph = face.Glyph(c);
    face.Draw(glyph, pen, tm.tmAscent - origin.y, expected);
    pen += face.Advance(glyph);
  }
  int worst = 0, inked = 0;
  for (int y = 0; y < bitmap->Height; ++y)
    for (int x = 0; x < bitmap->Width; ++x) {
      const uint8_t* p = bitmap->Row(y) + x * 4;
      // Alpha may differ from the FreeType coverage by at most 2 levels. More than 500 inked
      // pixels show that the text was really drawn.
      worst = std::max(worst, std::abs(p[3] - expected.At(x, y)));
      if (p[3]) {
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << "black text keeps black colour";
        ++inked;
      }
    }
  EXPECT_LE(worst, 2);
  EXPECT_GT(inked, 500);
}

TEST(WinFontUtils, OptionalServicesAreBoundFromTheGraphicsLibrary) {
  KAV_REQUIRE_DEJAVU();
  TBitSet set;
  // With the services unbound, the bit set still gets 65536 bits but none of them are set, and the
  // glyph width query fails.
  DoneWinFontUtils();
  FontUnicodeRangesToBitSet(Params(u"DejaVu Sans", 10), set);
  EXPECT_EQ(set.Size(), 65536);
  EXPECT_FALSE(set.GetBit(u'A'));
  uint16_t glyph = 36;
  win::ABC abc{};
  TScreenFontDC dc(Params(u"DejaVu Sans", 10));
  EXPECT_FALSE(GetGlyphABCWidths(dc.DC(), &glyph, 1, &abc));

  InitWinFontUtils();
  ASSERT_NE(FontUtils(), nullptr);
  FontUnicodeRangesToBitSet(Params(u"DejaVu Sans", 10), set);
  EXPECT_TRUE(set.GetBit(u'A'));
  EXPECT_TRUE(set.GetBit(0x05D0));
  EXPECT_FALSE(set.GetBit(0x4E00));
  EXPECT_TRUE(GetGlyphABCWidths(dc.DC(), &glyph, 1, &abc));
  EXPECT_GT(abc.abcB, 0u);
  // A glyph count of zero makes the query fail even with the services bound.
  EXPECT_FALSE(GetGlyphABCWidths(dc.DC(), &glyph, 0, &abc));
  // Unbinding again leaves the global state as the first half of the test found it.
  DoneWinFontUtils();
}

}  // namespace
