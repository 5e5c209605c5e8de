/*
 * Tests for the UTF-8 conversions. WideToUtf8 encodes each UTF-16 unit on its own, so a surrogate
 * pair becomes two 3-byte sequences. Utf8ToWide accepts that form as well as 4-byte sequences,
 * replaces malformed bytes with U+FFFD and writes one debug line per call. CodePointToUtf16 aborts
 * above U+10FFFF.
 */
#include "RoViz/oxUTF8.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

TEST(Utf8, RoundTripsEveryUnitLength) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"A~", "A~"},
      {u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      // U+1F600 as its pair: two 3-byte sequences, never one 4-byte sequence.
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      // A lone surrogate is encoded and decoded as it is.
      {u"\xDC00x", "\xED\xB0\x80x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(Utf8, DecodesFourByteSequencesToPairs) {
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80!"), u"\U0001F600!");
  // Four bytes in, one pair, six bytes back out.
  EXPECT_EQ(WideToUtf8(Utf8ToWide("\xF0\x9F\x98\x80")).size(), 6u);
}

TEST(Utf8, RangesAreClamped) {
  // WideToUtf8Range takes a 1-based start (3 selects 'c'), while Utf8BytesToWide takes a 0-based
  // byte offset (1 selects 'b'); both clamp.
  EXPECT_EQ(WideToUtf8Range(u"abc\u00E9", 0, 2), "ab");
  EXPECT_EQ(WideToUtf8Range(u"abc\u00E9", 3, 99), "c\xC3\xA9");
  EXPECT_EQ(WideToUtf8Range(u"abc", 4, 1), "");
  EXPECT_EQ(Utf8BytesToWide("abc", -3, 2), u"ab");
  EXPECT_EQ(Utf8BytesToWide("abc", 1, 99), u"bc");
}

TEST(Utf8, MalformedInputIsReplacedAndReportedOnce) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"a\x80z", u"a\uFFFDz"},                      // stray continuation byte
      {"a\xF8\xFF", u"a\uFFFD\uFFFD"},                // lead bytes that start nothing
      {"ab\xE2\x82", u"ab\uFFFD"},                    // cut by the end
      {"\xF4\x90\x80\x80z", u"\uFFFDz"},              // above U+10FFFF
  };
  for (const auto& c : cases) {
    DebugCapture debug;
    EXPECT_EQ(Utf8ToWide(c.bytes), c.wide);
    // One line per call, even when a call meets two bad bytes.
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_NE(debug.Lines()[0].find("Invalid UTF8 Char"), std::string::npos);
  }
  DebugCapture quiet;
  // A pair encoded as two 3-byte sequences is valid input and logs nothing.
  Utf8ToWide("\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_TRUE(quiet.Lines().empty());
}

TEST(Utf8, CodePointToUtf16) {
  char16_t first, second;
  // Returns 0 when one unit suffices and 1 when a pair was written.
  EXPECT_EQ(CodePointToUtf16(0xE9, first, second), 0);
  EXPECT_EQ(first, 0xE9);
  EXPECT_EQ(CodePointToUtf16(0x10FFFF, first, second), 1);
  EXPECT_EQ(first, 0xDBFF);
  EXPECT_EQ(second, 0xDFFF);
  DebugCapture debug;
  EXPECT_THROW(CodePointToUtf16(0x110000, first, second), EAbort);
  EXPECT_TRUE(debug.Contains("Invalud Unicode Range"));
}
