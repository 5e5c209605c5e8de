/*
 * Tests for the text helpers: number formatting and parsing, hex ranges, trimming, placeholders,
 * case mapping, ANSI conversions, GUIDs and MulDiv64. SetUseAnsiCaseFunctions sets a switch that
 * stays in force after the call, so CaseMapping turns it off again before it ends.
 */
#include "RoViz/oxTextUtils.h"

#include <gtest/gtest.h>

TEST(TextUtils, NumberTexts) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  // The width is a minimum; longer values keep all their digits.
  EXPECT_EQ(IntToHex(0x12345, 2), u"12345");
  // -1 comes out as 16 digits, the full 64-bit two's-complement form.
  EXPECT_EQ(IntToHex(-1, 1), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(0, 0), u"0");
  EXPECT_EQ(IntToHex(0xAB, 20), u"000000000000000000AB");
  EXPECT_EQ(IntToStrPadded(7, 3, u'0'), u"007");
  EXPECT_EQ(IntToStrPadded(1234, 3, u' '), u"1234");
}

TEST(TextUtils, FloatToStrTrimmed) {
  struct Case {
    double value;
    int32_t decimals;
    std::u16string expected;
  };
  // Trailing zeros and a trailing point are trimmed; 0.001 at 2 decimals rounds to "0", and 1e15
  // switches to exponent form.
  const Case cases[] = {
      {2.50, 3, u"2.5"}, {2.0, 3, u"2"},      {2.0, 0, u"2"},        {-0.126, 2, u"-0.13"},
      {10.0, 2, u"10"},  {0.001, 2, u"0"},    {1e15, 2, u"1.00000000000000E+015"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStrTrimmed(c.value, c.decimals), c.expected) << c.value;
}

TEST(TextUtils, StrToIntRaisesWithTheSystemsMessage) {
  EXPECT_EQ(StrToInt(u" -12"), -12);
  EXPECT_EQ(StrToIntDef(u"12x", 5), 5);
  // A trailing letter, an empty string and a value above 2147483647; each message quotes the
  // input.
  for (const std::u16string bad : {u"12x", u"", u"99999999999"}) {
    try {
      StrToInt(bad);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "\"" + std::string(bad.begin(), bad.end()) + "\" is not a valid integer value");
    }
  }
}

TEST(TextUtils, HexToIntRange) {
  uint32_t value32;
  // start is 1-based: position 2, count 3 picks "1aF", and mixed case is accepted.
  EXPECT_TRUE(HexToIntRange(u"x1aFz", 2, 3, value32));
  EXPECT_EQ(value32, 0x1AFu);
  EXPECT_FALSE(HexToIntRange(u"12g4", 1, 4, value32));
  EXPECT_TRUE(HexToIntRange(u"12", 1, 0, value32));
  EXPECT_EQ(value32, 0u);
  uint16_t value16;
  // The narrower results keep the low digits: ABCDEF gives CDEF in 16 bits. A count of 9 stops at
  // the string's end, so "1FF" gives FF in 8 bits.
  EXPECT_TRUE(HexToIntRange(u"ABCDEF", 1, 6, value16));
  EXPECT_EQ(value16, 0xCDEF);
  uint8_t value8;
  EXPECT_TRUE(HexToIntRange(u"1FF", 1, 9, value8));
  EXPECT_EQ(value8, 0xFF);
}

TEST(TextUtils, TrimmingAndPlaceholders) {
  // Trim removes spaces but keeps the leading tab, while TrimRight also strips the tab, CR and LF.
  EXPECT_EQ(Trim(u"  \ta b  "), u"\ta b");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(TrimRight(u" x\t\r\n "), u" x");
  // %3 has no argument and becomes empty. A % not followed by digits is dropped, an argument
  // containing %2 is not expanded again, and %0 or a huge index yields nothing.
  EXPECT_EQ(FormatPlaceholders(u"%2-%1-%3", {u"a", u"b"}), u"b-a-");
  EXPECT_EQ(FormatPlaceholders(u"100% of %1%", {u"%2", u"x"}), u"100 of %2");
  EXPECT_EQ(FormatPlaceholders(u"%0%99999999999%1", {u"z"}), u"z");
}

TEST(TextUtils, CaseMapping) {
  EXPECT_EQ(UpperCase(u"abc\u00E9\u0101z"), u"ABC\u00C9\u0100Z");
  EXPECT_EQ(LowerCase(u"ABC\u00C9\u0391Z"), u"abc\u00E9\u03B1z");
  EXPECT_EQ(UpperCaseLeft(u"abcdef", 3), u"ABC");
  EXPECT_EQ(UpperCaseRange(u"abcdef", 0, 2), u"AB");
  // Ranges take a 1-based start and clamp: start 0 acts as 1, and a start past the end gives "".
  EXPECT_EQ(LowerCaseRange(u"ABCDEF", 5, 99), u"ef");
  EXPECT_EQ(LowerCaseRange(u"ABC", 4, 1), u"");
  // Characters after 6.1 map to themselves.
  EXPECT_EQ(LowerCase(u"\u037F"), u"\u037F");
  EXPECT_EQ(kUpperTable['q'], u'Q');
  EXPECT_EQ(kLowerTable['['], u'[');
  // The ANSI path maps what the code page holds.
  SetUseAnsiCaseFunctions(true);
  // ā is not in code page 1252, so the ANSI path gives '?'.
  EXPECT_EQ(UpperCase(u"x\u00E9\u0101"), u"X\u00C9?");
  SetUseAnsiCaseFunctions(false);
}

TEST(TextUtils, AnsiConversionsKeepEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  // The second argument is the last byte index (254 for 255 bytes) and the fourth a count, so each
  // byte maps to one character.
  const std::u16string wide = AnsiToWide(bytes, static_cast<int32_t>(all.size()) - 1, 0, 9999, 1252);
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  // The five slots 1252 leaves unassigned come back as the same code value.
  for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[undefined - 1], undefined);
  EXPECT_EQ(AnsiSubString(wide, 1, 9999), all);
  EXPECT_EQ(AnsiToWide(bytes, 9, 7, 9999, 1252), u"\x08\x09\x0A");
  // A negative start is clamped to 0, so two bytes from the start are taken.
  EXPECT_EQ(AnsiToWide(bytes, 9, -4, 2, 1252), u"\x01\x02");
  EXPECT_EQ(AnsiToWide(bytes, 9, 0, 0, 1252), u"");
  EXPECT_EQ(AnsiSubString(u"a\u20ACb\u4E00", 2, 2), "\x80" "b");
  // A CJK character has no 1252 byte and becomes '?'.
  EXPECT_EQ(AnsiSubString(u"a\u4E00", 2, 1), "?");
  // A multi-byte code page through iconv; a broken sequence becomes U+FFFD.
  const std::string sjis = "\x82\xA0x\x82";
  // Last index 3 covers all four bytes; the trailing lead byte 0x82 has no trail, hence U+FFFD.
  EXPECT_EQ(AnsiToWide(reinterpret_cast<const uint8_t*>(sjis.data()), 3, 0, 4, 932), u"\u3042x\uFFFD");
}

TEST(TextUtils, Guids) {
  TGUID guid{};
  // Parsing accepts lower-case hex; GUIDToString writes upper case.
  EXPECT_TRUE(TryStringToGUID(u"{01234567-89ab-CDEF-0123-456789ABCDEF}", guid));
  EXPECT_EQ(guid.Data1, 0x01234567u);
  EXPECT_EQ(guid.Data3, 0xCDEF);
  EXPECT_EQ(guid.Data4[7], 0xEF);
  EXPECT_EQ(GUIDToString(guid), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Rejects a missing brace, a non-hex digit, a wrong separator and trailing text.
  for (const std::u16string bad : {u"01234567-89AB-CDEF-0123-456789ABCDEF", u"{01234567-89AB-CDEF-0123-456789ABCDEG}",
                                   u"{01234567-89AB-CDEF-0123+456789ABCDEF}", u"{01234567-89AB-CDEF-0123-456789ABCDEF}x"})
    EXPECT_FALSE(TryStringToGUID(bad, guid));
  TGUID a, b;
  CreateGUID(a);
  CreateGUID(b);
  EXPECT_FALSE(CompareMem(&a, &b, sizeof a));
  EXPECT_TRUE(TryStringToGUID(GUIDToString(a), b));
  EXPECT_TRUE(CompareMem(&a, &b, sizeof a));
  // A negative size compares as equal even against nullptr.
  EXPECT_TRUE(CompareMem(&a, nullptr, -1));
}

TEST(TextUtils, MulDiv64) {
  EXPECT_EQ(MulDiv64(1 << 30, 8, 16), 1 << 29);
  // -21 / 2 comes out as -10; a zero divisor gives 0.
  EXPECT_EQ(MulDiv64(-7, 3, 2), -10);
  EXPECT_EQ(MulDiv64(5, 5, 0), 0);
}
