/*
 * Checks the INI value helpers: boolean and float text conversion, parsing of points, rectangles,
 * vectors, colours and font styles from one stored item, and splitting a size-prefixed text
 * descriptor. Each parse case builds a fresh one-key document through Value, writes the case text
 * into it and hands the item to a reader together with a fallback. The expected results show when
 * a single bad field takes its fallback and when the whole value is rejected. Readers are also
 * given a null item, which yields the fallback, or 0 for font styles.
 */
#include "RoViz/oxIniUtils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "RoViz/oxIni.h"

namespace {

// One key "v" holding the value; the document keeps the item alive.
struct Value {
  explicit Value(std::string_view value) : doc(MakeRef<TIniFile>()) {
    item = doc->FindOrAddBytes("v");
    TIniItem::SetRawValue(item, value);
  }
  TRef<TIniFile> doc;
  TIniItem* item;
};

TEST(IniUtils, BooleansAndFloats) {
  // ConfigIsTrue accepts only the exact text "1". Surrounding spaces, a leading zero, the word
  // true and empty text all read as false.
  for (auto [text, expected] : {std::pair{u"1", true}, {u"1 ", false}, {u" 1", false}, {u"true", false},
                                {u"01", false}, {u"", false}, {u"0", false}}) {
    // Builds a printable narrow string for the failure message by converting each UTF-16 unit of
    // the literal to char.
    EXPECT_EQ(ConfigIsTrue(text), expected) << std::string(text, text + std::char_traits<char16_t>::length(text));
  }
  struct FloatCase {
    double value;
    const char16_t* text;
  };
  // The cases show the format. Up to six decimals are kept and trailing zeros are dropped, so 1/3
  // gives 0.333333 and 100.0 gives 100. A value below that precision prints 0. A very large value
  // switches to an exponent with four digits. NaN and infinities print as Nan and Inf.
  for (const FloatCase& c : {FloatCase{2.5, u"2.5"}, FloatCase{3.0, u"3"}, FloatCase{-0.25, u"-0.25"},
                             FloatCase{1.0 / 3, u"0.333333"}, FloatCase{0.1234567, u"0.123457"},
                             FloatCase{100.0, u"100"}, FloatCase{-1920.000001, u"-1920.000001"},
                             FloatCase{1e-7, u"0"}, FloatCase{1e40, u"1.0E+0040"}, FloatCase{NAN, u"Nan"},
                             FloatCase{-INFINITY, u"-Inf"}}) {
    // Starts with other text so the test fails if the function appends instead of replacing the
    // output.
    std::u16string text = u"stale";
    ConfigFloatToStr(c.value, text);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

TEST(IniUtils, PointsTakeExactlyTwoFields) {
  const TPoint fallback{7, 9};
  struct Case {
    const char* value;
    TPoint expected;
  };
  // Exactly two integer fields are needed. A field that fails on its own, whether it is
  // non-numeric, empty, fractional or too large, takes that coordinate from the fallback, so
  // "10,x" gives {10, 9}. Any other field count rejects the whole value, so "1,2,3" gives {7, 9}.
  const Case cases[] = {
      {"10,20", {10, 20}},   {"-3, 4", {-3, 4}},  {"10,x", {10, 9}},  {"x,20", {7, 20}},
      {"10,", {10, 9}},      {"1,2,3", {7, 9}},   {"5", {7, 9}},      {"", {7, 9}},
      {"1.5,2", {7, 2}},     {"99999999999,1", {7, 1}},
  };
  for (const Case& c : cases) {
    Value v(c.value);
    // Filled with -1 so that a reader that left the output untouched would fail every case.
    TPoint point{-1, -1};
    ConfigReadPoint(v.item, fallback, point);
    EXPECT_EQ(point, c.expected) << c.value;
  }
  TPoint point;
  // With a null item there is nothing to parse, and the whole fallback is written.
  ConfigReadPoint(nullptr, fallback, point);
  EXPECT_EQ(point, fallback);
}

TEST(IniUtils, RectanglesAndVectorsTakeTheirFieldCount) {
  const TFloatRect rectFallback{1, 2, 3, 4};
  struct RectCase {
    const char* value;
    TFloatRect expected;
  };
  // Rectangles follow the same rule with four float fields. A bad field falls back alone, and
  // three or five fields reject the value.
  const RectCase rects[] = {
      {"0.5,-1.25,640,480", {0.5f, -1.25f, 640, 480}},
      {"0,0,x,480", {0, 0, 3, 480}},
      {"0,0,640", {1, 2, 3, 4}},
      {"0,0,640,480,1", {1, 2, 3, 4}},
  };
  for (const RectCase& c : rects) {
    Value v(c.value);
    TFloatRect rect{-1, -1, -1, -1};
    ConfigReadRect(v.item, rectFallback, rect);
    EXPECT_EQ(rect.left, c.expected.left) << c.value;
    EXPECT_EQ(rect.top, c.expected.top) << c.value;
    EXPECT_EQ(rect.right, c.expected.right) << c.value;
    EXPECT_EQ(rect.bottom, c.expected.bottom) << c.value;
  }

  const TVector3 vectorFallback{1, 2, 3};
  struct VectorCase {
    const char* value;
    TVector3 expected;
  };
  // Vectors take three fields and accept exponent notation (1e3 gives 1000). In ",5," both empty
  // fields fall back on their own, to 1 and 3.
  const VectorCase vectors[] = {
      {"0.25,-8,1e3", {0.25f, -8, 1000}},
      {",5,", {1, 5, 3}},
      {"1,2", {1, 2, 3}},
      {"4,5,6,7", {1, 2, 3}},
  };
  for (const VectorCase& c : vectors) {
    Value v(c.value);
    TVector3 vector{-1, -1, -1};
    ConfigReadVector3(v.item, vectorFallback, vector);
    EXPECT_EQ(vector, c.expected) << c.value;
  }
  TVector3 vector;
  ConfigReadVector3(nullptr, vectorFallback, vector);
  EXPECT_EQ(vector, vectorFallback);
}

TEST(IniUtils, ColoursComeInBlueLowAndUnpackRedFirst) {
  const TColor32 fallback = 0x80112233;
  struct Case {
    const char* value;
    TColor32 color;
    std::array<uint8_t, 3> rgb;
  };
  // The packed colour holds blue in the low byte, then green, then red, then the top byte.
  // "#FF8000" gets top byte FF, giving 0xFFFF8000. Four decimal fields give red, green, blue, then
  // the top byte, so 10,20,30,40 packs as 0x28 0A 14 1E. ConfigReadRGB unpacks red first and takes
  // the fallback's colour bytes when the text does not parse.
  const Case cases[] = {
      {"#FF8000", 0xFFFF8000, {0xFF, 0x80, 0x00}},
      {"10,20,30,40", 0x280A141E, {10, 20, 30}},
      {"not a colour", fallback, {0x11, 0x22, 0x33}},
      {"", fallback, {0x11, 0x22, 0x33}},
  };
  for (const Case& c : cases) {
    Value v(c.value);
    EXPECT_EQ(ConfigReadColor(v.item, fallback), c.color) << c.value;
    std::array<uint8_t, 3> rgb{};
    ConfigReadRGB(v.item, rgb, fallback);
    EXPECT_EQ(rgb, c.rgb) << c.value;
  }
  // A null item returns the fallback unchanged.
  EXPECT_EQ(ConfigReadColor(nullptr, fallback), fallback);
  std::array<uint8_t, 3> rgb{};
  // The top byte is dropped, and red comes from bits 16 to 23.
  ColorToRGBBytes(0xAA010203, rgb);
  EXPECT_EQ(rgb, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST(IniUtils, FontStylesMatchExactly) {
  struct Case {
    const char* value;
    uint8_t style;
  };
  // The sums give Bold 1 and Italic 2, and Underline and StrikeOut together add 12. Names match
  // case-sensitively and without trimming. Unknown names are ignored, and a repeated name sets its
  // bit only once.
  const Case cases[] = {
      {"Bold,Italic", 3},
      {"bold", 0},
      {"Underline,StrikeOut,Bold", 13},
      {"Bold, Italic", 1},  // " Italic" is not "Italic"
      {"Heavy,Italic,Italic", 2},
      {"", 0},
  };
  for (const Case& c : cases) {
    Value v(c.value);
    EXPECT_EQ(ConfigReadFontStyle(v.item), c.style) << c.value;
  }
  EXPECT_EQ(ConfigReadFontStyle(nullptr), 0);
}

TEST(IniUtils, TextWithSizeDescriptors) {
  struct Case {
    const char16_t* descriptor;
    TSize size;
    const char16_t* text;
  };
  // After the tag come the width, the height and the text, separated by colons. The text keeps any
  // further colons ("a:b"). Spaces before a number or the text are skipped. A non-numeric number
  // reads as 0, and missing fields give 0 or empty text.
  const Case cases[] = {
      {u"TextWithSize:10: 20:a:b", {10, 20}, u"a:b"},
      {u"TextWithSize:640:480:  Caf\u00E9", {640, 480}, u"Caf\u00E9"},
      {u"TextWithSize:x:20:t", {0, 20}, u"t"},
      {u"TextWithSize:7", {7, 0}, u""},
      {u"TextWithSize:5:6:", {5, 6}, u""},
      {u"TextWithSize:", {-1, -1}, u"unchanged"},  // 13 characters: nothing to read
      {u"short", {-1, -1}, u"unchanged"},
  };
  for (const Case& c : cases) {
    TSize size{-1, -1};
    std::u16string text = u"unchanged";
    ParseTextWithSize(c.descriptor, size, text);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
