/*
 * Tests the text descriptor helpers. MarkUpperCaseRuns brackets upper-case runs and doubles
 * literal brackets, and UnmarkUpperCaseRuns undoes this. TextParamsToString writes "Text: "
 * followed by colon-separated fields and the marked, quoted lines. StringToTextParams reads an
 * unmarked descriptor back, keeping defaults for missing or malformed fields. MakeVectTextName
 * reduces a descriptor to font, style and text, and ParseVectTextName reads that name into font
 * parameters.
 */
#include "RoViz/VectorGraphics/oxTextParams.h"

#include <gtest/gtest.h>

#include <clocale>

#include "RoViz/oxUTF8.h"

namespace {

using Lines = std::vector<std::u16string>;

// The cases show a run of upper-case letters in any script being bracketed, a run ending at any
// other character, and each literal bracket being doubled: "A>B" becomes "<A>" + ">>" + "<B>".
TEST(TextMarking, Table) {
  struct Case {
    std::u16string plain, marked;
  } cases[] = {
      {u"Hello", u"<H>ello"},
      {u"hello", u"hello"},
      {u"HELLO world", u"<HELLO> world"},
      {u"a<b", u"a<<b"},
      {u"A<b", u"<A><<b"},
      {u"a>b", u"a>>b"},
      {u"A>B", u"<A>>><B>"},
      {u"Hello<World>", u"<H>ello<<<W>orld>>"},
      {u"<<>>", u"<<<<>>>>"},
      {u"Été à Дом", u"<É>té à <Д>ом"},
      {u"ΣΑΣ", u"<ΣΑΣ>"},
      {u"x: \"Q\"", u"x: \"<Q>\""},
      {u"123 _!", u"123 _!"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.plain));
    const Lines marked = MarkUpperCaseRuns({c.plain});
    ASSERT_EQ(1u, marked.size());
    EXPECT_EQ(c.marked, marked[0]);
    EXPECT_EQ(c.plain, UnmarkUpperCaseRuns(marked[0]));
  }
  // A single unpaired bracket is dropped rather than kept.
  EXPECT_EQ(u"ab", UnmarkUpperCaseRuns(u"<a>b>"));  // lone brackets go
}

TEST(TextDescriptor, WritesTheFieldsInOrderWithPointDecimals) {
  // The string returned by setlocale may be overwritten by later calls, so it is copied before
  // switching.
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string restore = saved ? saved : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where installed: changes nothing
  TTextParams p;
  p.FontName = u"DejaVu Sans";
  p.Scale = 0.5;
  p.OffsetX = -1.25f;
  p.OffsetY = 3;
  p.Style = kFontStyleBold | kFontStyleStrikeOut;
  p.Alignment = 2;
  p.SecondFactor = 1.1234567;
  p.LineSpacing = 50;
  // SecondFactor is written with six decimals, so 1.1234567 becomes 1.123457. Lines are joined by
  // CR LF inside the quotes, and embedded quotes are written as they are.
  EXPECT_EQ(u"Text: DejaVu Sans:0.5:-1.25:3:Bold,StrikeOut:2:1.123457:50:\"<A>b: \"c\"\r\nx<<y\"",
            TextParamsToString(p, {u"Ab: \"c\"", u"x<y"}));
  // Defaults: empty font, scale 1, offsets 0, no style, alignment 1, second factor 1, spacing 0
  // and no text.
  EXPECT_EQ(u"Text: :1:0:0::1:1:0:\"\"", TextParamsToString(TTextParams(), {}));
  std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(TextDescriptor, RoundTrips) {
  struct Case {
    TTextParams params;
    Lines lines;
  };
  TTextParams a;
  a.FontName = u"Font With Spaces";
  a.Scale = 2.375;
  a.OffsetX = 0.5f;
  a.OffsetY = -7;
  a.Style = 15;
  a.Alignment = 0;
  a.SecondFactor = 0.25;
  a.LineSpacing = -30;
  TTextParams b;
  // 123456.125 needs nine significant digits, yet the scale must come back exactly.
  b.Scale = 123456.125;
  const Case cases[] = {
      {a, {u"Time: 12:30", u"say \"hi\"", u"<tag> & >>"}},
      {b, {u"ONE", u"", u"Three"}},
      {TTextParams(), {u"ÄÖÜ straße"}},
  };
  for (const Case& c : cases) {
    const std::u16string descriptor = TextParamsToString(c.params, c.lines);
    SCOPED_TRACE(WideToUtf8(descriptor));
    TTextParams back;
    Lines lines;
    // Descriptors come out marked, so they are unmarked before parsing.
    StringToTextParams(UnmarkUpperCaseRuns(descriptor), lines, back);
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.params.FontName, back.FontName);
    EXPECT_EQ(c.params.Scale, back.Scale);
    EXPECT_EQ(c.params.OffsetX, back.OffsetX);
    EXPECT_EQ(c.params.OffsetY, back.OffsetY);
    EXPECT_EQ(c.params.Style, back.Style);
    EXPECT_EQ(c.params.Alignment, back.Alignment);
    EXPECT_EQ(c.params.SecondFactor, back.SecondFactor);
    EXPECT_EQ(c.params.LineSpacing, back.LineSpacing);
  }
}

// Numbers may carry surrounding spaces and a sign. A comma decimal, nan, inf, an overflow, or an
// alignment out of range such as 300 or -1 keeps the default, and style names not recognised,
// including lower-case "bold", are skipped. Text after the eighth field is taken whole, with or
// without quotes, and split at CR, LF or CR LF.
TEST(TextDescriptor, ShortAndMalformedFieldsTakeDefaults) {
  struct Case {
    std::u16string descriptor;
    double scale;
    float offsetX;
    uint8_t style, alignment;
    double second;
    int32_t spacing;
    Lines lines;
  } cases[] = {
      {u"Text: F", 1, 0, 0, 1, 1, 0, {}},
      {u"Text: F:2:3", 2, 3, 0, 1, 1, 0, {}},
      {u"Text: F:2:3:4:Italic,Bogus,Bold:0:0.5:10", 2, 3, 3, 0, 0.5, 10, {}},
      {u"Text: F:2,5:x:4::7:y:1.5:\"a\"", 1, 0, 0, 7, 1, 0, {u"a"}},
      {u"Text: F:nan:inf:4::-1:1e999:zz:\"a\"", 1, 0, 0, 1, 1, 0, {u"a"}},
      {u"Text: F: +2 :1e-2:4:bold:300:2:99999999999:\"a\"", 2, 0.01f, 0, 1, 2, 0, {u"a"}},
      // Whole numbers only where the field is one: a fraction or an exponent keeps the default.
      {u"Text: F:1:0:0::12.5:1:1e2:\"a\"", 1, 0, 0, 1, 1, 0, {u"a"}},
      {u"Text: F:1:0:0:: +3 :1:-12:\"a\"", 1, 0, 0, 3, 1, -12, {u"a"}},
      {u"Text: F:1:0:0::1:1:0:\"a\rb\nc\r\n\r\nd\"", 1, 0, 0, 1, 1, 0, {u"a", u"b", u"c", u"", u"d"}},
      {u"Text: F:1:0:0::1:1:0:\"", 1, 0, 0, 1, 1, 0, {u"\""}},
      {u"Text: F:1:0:0::1:1:0:no quotes: here", 1, 0, 0, 1, 1, 0, {u"no quotes: here"}},
      {u"", 1, 0, 0, 1, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.descriptor));
    TTextParams p;
    // Alignment and lines start non-default, so each case shows that the parse resets or clears
    // them.
    p.Alignment = 1;
    Lines lines = {u"stale"};
    StringToTextParams(c.descriptor, lines, p);
    EXPECT_EQ(c.scale, p.Scale);
    EXPECT_EQ(c.offsetX, p.OffsetX);
    EXPECT_EQ(c.style, p.Style);
    EXPECT_EQ(c.alignment, p.Alignment);
    EXPECT_EQ(c.second, p.SecondFactor);
    EXPECT_EQ(c.spacing, p.LineSpacing);
    EXPECT_EQ(c.lines, lines);
  }
}

TEST(TextDescriptor, RecordNamesIgnoreSizeAndLayout) {
  TTextParams p;
  p.FontName = u"Serif";
  p.Style = kFontStyleItalic;
  const std::u16string one = TextParamsToString(p, {u"Hi: there"});
  p.Scale = 3;
  p.OffsetX = 9;
  p.Alignment = 2;
  p.LineSpacing = 40;
  const std::u16string two = TextParamsToString(p, {u"Hi: there"});
  EXPECT_NE(one, two);
  // Only the font name, style and text survive, so the scale, offset, alignment and spacing
  // changes give the same name. A descriptor with only a font still yields empty style and text
  // fields.
  EXPECT_EQ(u"VectTxt2: Serif:Italic:\"<H>i: there\"", MakeVectTextName(one));
  EXPECT_EQ(MakeVectTextName(one), MakeVectTextName(two));
  EXPECT_EQ(u"VectTxt2: F::", MakeVectTextName(u"Text: F"));

  // Fields absent from the name, such as the size of 72, keep their values from
  // DefaultVectorFontParams.
  TFontParams font = DefaultVectorFontParams();
  EXPECT_EQ(72.0f, font.Size);
  Lines lines;
  ParseVectTextName(UnmarkUpperCaseRuns(MakeVectTextName(one)), lines, font);
  EXPECT_EQ(u"Serif", font.Name);
  EXPECT_EQ(kFontStyleItalic, font.Style);
  EXPECT_EQ(Lines{u"Hi: there"}, lines);
}

}  // namespace
