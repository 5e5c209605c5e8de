/*
 * Tests `TByteString`. It checks that case-insensitive name hashes agree between UTF-8 and UTF-16
 * forms, that malformed bytes are skipped, and how comparisons, clamped ranges, copies,
 * conversions and number parsing behave. It also covers `TByteStringBuilder` insertion and growth,
 * its writers, and GUID text.
 */
#include "RoViz/oxByteString.h"

#include <gtest/gtest.h>

#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxUTF8.h"
#include "support/Capture.h"

namespace {
// The comparison results are character differences, so only their sign is checked.
int Sign(int64_t v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(NameHash, WideAndUtf8HashesAgree) {
  const std::u16string texts[] = {
      u"", u"Name", u"NAME_2", u"stra\u00DFe", u"STRA\u1E9EE", u"\u0391\u03B2\u0393",
      u"x\U00010400y", u"\U00010428", u"lone\xD800high", u"\xDC00low",
  };
  for (const auto& text : texts) {
    const TByteString bytes = TByteString::FromWide(text);
    EXPECT_EQ(bytes.HashNoCase(), HashNameW(text)) << bytes.Str();
  }
  EXPECT_EQ(HashNameW(u"MixedCase"), HashNameW(u"mIXEDcASE"));
  EXPECT_EQ(HashNameW(u"\U00010400"), HashNameW(u"\U00010428"));
  EXPECT_EQ(HashNameW(u"\u1E9E"), HashNameW(u"\u00DF"));
  EXPECT_NE(HashNameW(u"ab"), HashNameW(u"ba"));
  // The mixing step itself: h := (h + b) - rotl(h + b, 13).
  EXPECT_EQ(HashNameW(u"a"), 97u - (97u << 13));
  // Hash keeps case and is HashAddCodePoint applied to each character starting from 0.
  EXPECT_EQ(TByteString("Ab").Hash(), HashAddCodePoint(HashAddCodePoint(0, 'A'), 'b'));
  EXPECT_NE(TByteString("Ab").Hash(), TByteString("ab").Hash());
}

TEST(NameHash, MalformedBytesAreIgnoredNotFatal) {
  // A 4-byte sequence decodes to the same code point as its pair.
  EXPECT_EQ(TByteString("x\xF0\x90\x90\x80").HashNoCase(), HashNameW(u"x\U00010428"));
  // Stray continuation bytes, 5- and 6-byte sequences (values above U+10FFFF) and a cut
  // sequence are skipped by the hash.
  const std::string junk[] = {"a\x80\x80" "b", "a\xFD\xBF\xBF\xBF\xBF\xBF" "b", "a\xF8\x88\x80\x80\x80" "b", "ab\xE2\x82"};
  for (const auto& bytes : junk) {
    EXPECT_EQ(TByteString(bytes).HashNoCase(), HashNameW(u"ab")) << bytes.size();
    EXPECT_EQ(TByteString(bytes).Hash(), TByteString("ab").Hash());
  }
}

TEST(ByteString, ComparisonsWithMalformedAndLargeValues) {
  struct Case {
    std::string bytes;
    std::u16string wide;
    int sign;
  };
  const Case cases[] = {
      {"Hello", u"hELLO", 0},
      {"abc", u"abd", -1},
      {"abcd", u"abc", 1},
      {"ab", u"abc", -1},
      {"\xC3\x89t\xC3\xA9", u"\u00E9T\u00C9", 0},
      {"\xED\xA0\x81\xED\xB0\x80", u"\U00010428", 0},  // pair encoded as two 3-byte sequences
      {"\xF0\x90\x90\x80", u"\U00010428", 0},
      // 6-byte sequence of 0x7FFFFFFF: its difference from a BMP character must not wrap.
      {"\xFD\xBF\xBF\xBF\xBF\xBF", u"\x0001", 1},
      // A stray byte decodes as -1 and orders before everything.
      {"\x80", u"\x0001", -1},
  };
  for (const auto& c : cases) {
    const TByteString s(c.bytes);
    // The wide start is 1-based here (the whole of c.wide from 1), while the byte range starts at
    // 0.
    EXPECT_EQ(Sign(s.CompareTextW(c.wide, 1, static_cast<int32_t>(c.wide.size()))), c.sign) << c.bytes;
    EXPECT_EQ(Sign(s.CompareTextRange(TByteString::FromWide(c.wide), 0, INT32_MAX)), c.sign) << c.bytes;
  }
  // The result is the difference between the first pair of characters that differ: 'c' - 'C' = 32.
  EXPECT_EQ(TByteString("abc").CompareW(u"abC", 1, 3), 'c' - 'C');
  EXPECT_EQ(TByteString("abc").CompareRange(TByteString("xabcx"), 1, 3), 0);
  // "xABCx" from byte 1 and "--abc" from wide position 3 both cover three characters that match
  // without case.
  EXPECT_EQ(TByteString("xABCx").CompareTextRangeW(1, 3, u"--abc", 3, 3), 0);
}

TEST(ByteString, RangesCopiesAndEquality) {
  const TByteString s("hello world");
  // On 11 bytes: a negative start keeps count 3, start 8 leaves only 3, start 20 leaves 0, and a
  // negative count gives 0.
  EXPECT_EQ(s.ClampCount(-5, 3), 3);
  EXPECT_EQ(s.ClampCount(8, 10), 3);
  EXPECT_EQ(s.ClampCount(20, 1), 0);
  EXPECT_EQ(s.ClampCount(0, -1), 0);
  TByteString copy;
  s.Copy(0, 99, copy);
  // Without the fourth argument the copy shares storage with s; with true it gets its own bytes.
  EXPECT_TRUE(copy.SharesWith(s));
  s.Copy(0, 99, copy, true);
  EXPECT_FALSE(copy.SharesWith(s));
  EXPECT_EQ(copy, s);
  // Start -2 clamps to 0 and keeps the count of 5, giving "hello".
  s.Copy(-2, 5, copy);
  EXPECT_EQ(copy.Str(), "hello");
  s.Copy(3, 0, copy);
  EXPECT_TRUE(copy.IsEmpty());

  uint8_t buffer[8] = {};
  // Only 3 of "world" fit in the buffer from offset 5; an offset of 8 leaves no room, so nothing
  // is copied.
  EXPECT_EQ(s.CopyTo(6, 99, buffer, 5, 7), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 5, 3), "wor");
  EXPECT_EQ(s.CopyTo(0, 5, buffer, 8, 7), 0);

  EXPECT_TRUE(TByteString("world").EqualsRange(s, 6, 5));
  EXPECT_FALSE(TByteString("world").EqualsRange(s, 6, 4));
  // Start -1 with count 99 clamps to the whole string; start 1 does not.
  EXPECT_TRUE(s.EqualsRange(s, -1, 99));
  EXPECT_FALSE(s.EqualsRange(s, 1, 99));
  EXPECT_TRUE(TByteString().EqualsBytes(s.Bytes(), s.Length() - 1, -3, 2));
  EXPECT_TRUE(TByteString("ld").EqualsBytes(s.Bytes(), s.Length() - 1, 5, 9));

  TByteSet blanks;
  blanks.set(' ');
  // ScanToSet returns the index of the first byte in the set, SkipSet the first byte not in it,
  // and Length when no such byte exists.
  EXPECT_EQ(s.ScanToSet(0, blanks), 5);
  EXPECT_EQ(s.SkipSet(5, blanks), 6);
  EXPECT_EQ(s.ScanToSet(6, blanks), s.Length());

  auto shared = std::make_shared<const std::string>("bytes");
  const TByteString fromBytes = TByteString::FromBytes(shared);
  EXPECT_EQ(fromBytes.Bytes(), reinterpret_cast<const uint8_t*>(shared->data()));
  // FromBytes points at the shared string's own data and holds a reference, so the use count is 2.
  EXPECT_EQ(shared.use_count(), 2);
}

TEST(ByteString, WideConversions) {
  // Start 2 and count 3 are in UTF-16 units, so the surrogate pair counts as two of the three.
  const TByteString s = TByteString::FromWide(u"x\u00E9\U0001F600y", 2, 3);
  EXPECT_EQ(s.Str(), "\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(s.ToWide(), u"\u00E9\U0001F600");
  EXPECT_EQ(s.ToWide(2, 3), u"\xD83D");
  DebugCapture debug;
  // The invalid byte becomes U+FFFD and is reported to the debug output.
  EXPECT_EQ(TByteString("a\xFF").ToWide(), u"a\uFFFD");
  EXPECT_TRUE(debug.Contains("Invalid UTF8 Char"));
}

TEST(ByteString, NumberParsersWorkOnRanges) {
  const TByteString s("x=  +12;y=ff;z=-2.5e-3;b=1;c=01");
  // Byte ranges start at 0 here: bytes 2..6 are "  +12", so leading blanks and a sign are
  // accepted.
  EXPECT_EQ(s.ToIntDef(-1, 2, 5), 12);
  EXPECT_EQ(s.ToInt(0, 1), 0);
  EXPECT_EQ(s.HexToIntDef(7, 10, 2), 255u);
  // An empty range gives 0, not the default 7.
  EXPECT_EQ(s.HexToIntDef(7, 10, 0), 0u);
  EXPECT_DOUBLE_EQ(s.ToFloatDef(1.0, 15, 7), -0.0025);
  EXPECT_EQ(s.ToInt64Def(-9, 2, 5), 12);
  EXPECT_TRUE(s.ToBool(25, 1));
  EXPECT_FALSE(s.ToBool(29, 2));
  // Of the texts tried, only "1" reads as true.
  EXPECT_FALSE(TByteString("true").ToBool());
}

TEST(ByteStringBuilder, GrowthAndInsertion) {
  TByteStringBuilder builder;
  EXPECT_EQ(builder.Length(), 0);
  // Position 5 on an empty builder clamps to 0, and the first allocation is 16 bytes.
  EXPECT_EQ(builder.InsertGap(5, 3, 'a'), 0);
  EXPECT_EQ(builder.Capacity(), 16);
  EXPECT_EQ(builder.InsertGap(1, 13, 'b'), 1);
  EXPECT_EQ(builder.Capacity(), 16);
  // -1 appends at 16; the length grows to 56 and the capacity rises to 64.
  EXPECT_EQ(builder.InsertGap(-1, 40, 'c'), 16);
  EXPECT_EQ(builder.Capacity(), 64);
  // A count of 0 inserts nothing but still returns the clamped position, 2.
  EXPECT_EQ(builder.InsertGap(2, 0, 'x'), 2);
  EXPECT_EQ(builder.Length(), 56);
  const TByteString built = builder.ToByteString();
  EXPECT_EQ(built.Str(), std::string("a").append(13, 'b').append("aa").append(40, 'c'));
  // ToByteString hands over the contents and leaves the builder empty.
  EXPECT_EQ(builder.Length(), 0);
  EXPECT_TRUE(builder.ToByteString().IsEmpty());
}

TEST(ByteStringBuilder, Writers) {
  TByteStringBuilder builder;
  // The first argument is the insert position: 0 puts "-42", then "xy]", at the front, while -1
  // and 99 append.
  builder.AddInt(0, -42);
  builder.AddBytes(0, TByteString("[xy]"), 99, 1);
  builder.AddWide(-1, u"_\u00E9\U0001F600", 2, 0);
  builder.AddInt64(99, INT64_MIN);
  builder.AddFloat(-1, 16, 2.5);
  builder.AddFloat(-1, 6, -0.25);
  const uint8_t raw[] = {'A', 'B', 'C'};
  builder.AddBuffer(-1, raw, 5, 1, 2);
  EXPECT_EQ(builder.ToByteString().Str(), "xy]-42_\xC3\xA9-92233720368547758082.5-0.25BC");
  TGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // The builder was emptied by ToByteString above, so it holds only the GUID text.
  builder.AddGuid(0, guid);
  EXPECT_EQ(builder.ToByteString(), TByteString::GuidToByteString(guid));
  EXPECT_EQ(TByteString::GuidToByteString(guid).Str(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}
