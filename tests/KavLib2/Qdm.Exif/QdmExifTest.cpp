/*
 * Tests the JPEG segment walker, the Photoshop APP13 block enumerator and the IPTC loader on byte
 * streams built in memory by the test JPEG writer helpers. The walker yields only the chosen
 * markers, each with its offset and payload. An APP13 payload is split into 8BIM blocks, and the
 * block whose IsIPTCBlock holds is parsed into records, read back as text, lists, byline pairs,
 * numbers and day-count dates. Damaged input must either end an enumeration quietly or throw, and
 * a failed IPTC load must leave no records behind.
 */
#include <gtest/gtest.h>

#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"
#include "KavLib2/Qdm.Exif/QdmExifJpegUtils.h"
#include "KavLib2/support/TestJpegWriter.h"

using namespace testjpeg;

namespace {

// Wraps a byte string as a readable stream; the length comes from std::string, so embedded NUL
// bytes survive.
TRef<TStream> StreamOf(const std::string& bytes) { return MakeRef<TStringStream>(bytes); }

// Builds the walker's marker filter: segments whose marker is not set, like the COM in the first
// test, are passed over without being reported.
TJPEGMarkerSet Markers(std::initializer_list<uint8_t> markers) {
  TJPEGMarkerSet set;
  for (uint8_t m : markers) set.set(m);
  return set;
}

// Wraps a payload as a found APP13 segment, the input TAdobeApp13Enumerator takes, writing it into
// Data and leaving Offset at its default.
TFoundJPEGSegment App13(const std::string& payload) {
  TFoundJPEGSegment segment;
  segment.Marker = kJpegMarkerAPP13;
  segment.Data->WriteBuf(payload.data(), static_cast<int32_t>(payload.size()));
  return segment;
}

}  // namespace

TEST(JpegSegmentWalker, ReportsChosenSegmentsWithOffsetsAndEOIAfterTheScan) {
  const std::string app0 = JfifApp0();
  const std::string com = Segment(0xFE, "note");
  const std::string app13 = Photoshop3App13(AdobeBlock(0x0404, "", IptcRecord(2, 5, "T")));
  const std::string jpeg = Jpeg({app0, com, app13});
  TJPEGHeaderParser parser(StreamOf(jpeg), true, Markers({kJpegMarkerAPP0, kJpegMarkerAPP13, kJpegMarkerEOI, kJpegMarkerSOS}));
  std::vector<std::pair<int, int64_t>> found;
  std::vector<int64_t> sizes;
  while (parser.MoveNext()) {
    found.emplace_back(parser.CurrentMarker(), parser.Current().Offset);
    sizes.push_back(parser.Current().Data->GetSize());
  }
  // Offsets count from the file start: the 2-byte SOI puts APP0 at 2, and the skipped COM still
  // advances the position, so APP13 starts after both.
  const int64_t app13At = 2 + app0.size() + com.size();
  const int64_t sosAt = app13At + app13.size();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], std::make_pair(0xE0, int64_t{2}));
  EXPECT_EQ(found[1], std::make_pair(0xED, app13At));
  EXPECT_EQ(found[2], std::make_pair(0xDA, sosAt));
  // EOI is reported after the scan, and Jpeg() ends the file with its two bytes, so it sits at the
  // size minus 2.
  EXPECT_EQ(found[3], std::make_pair(0xD9, static_cast<int64_t>(jpeg.size() - 2)));
  // Data excludes the FF, the marker byte and the 2-byte length: the JFIF APP0 payload is 14
  // bytes, and APP13's is its segment size minus 4.
  EXPECT_EQ(sizes[0], 14);
  EXPECT_EQ(sizes[1], static_cast<int64_t>(app13.size() - 4));
}

TEST(JpegSegmentWalker, RefusesNonJpegAndStopsAtDamage) {
  // Input that does not start as a JPEG fails in the constructor, before any MoveNext.
  EXPECT_THROW(TJPEGHeaderParser(StreamOf("GIF89a"), true, Markers({0xE1})), EInvalidJPEGHeader);
  EXPECT_THROW(TJPEGHeaderParser(StreamOf(""), true, Markers({0xE1})), EInvalidJPEGHeader);
  // A segment whose length reaches past the stream, and a segment without its FF.
  for (const std::string& bytes : {std::string("\xFF\xD8\xFF\xE1\x10\x00" "abc", 9), std::string("\xFF\xD8\x00\xE1\x00\x04" "ab", 8),
                                    std::string("\xFF\xD8\xFF\xE1\x00\x01", 6)}) {
    // The literals are split after \x00 so the hex escape cannot swallow the following a, b or c,
    // and explicit lengths keep the NULs. The third case has length 1, below the two bytes the
    // length field itself takes.
    TJPEGHeaderParser parser(StreamOf(bytes), false, Markers({0xE1}));
    // Damage ends the walk with false rather than an exception, unlike a bad start of file.
    EXPECT_FALSE(parser.MoveNext());
  }
}

TEST(AdobeBlocks, HeadersNamePaddingAndDamagedSizes) {
  // The first block has an empty name and 3 data bytes, the second the name "x"; Pascal names are
  // padded to an even length, so both names take two bytes.
  const std::string blocks = AdobeBlock(0x03ED, "", "abc") + AdobeBlock(0x0404, "x", IptcRecord(2, 5, "Title"));
  // The 14-byte Photoshop 3.0 header with its trailing NUL, hence the explicit length, and the
  // Adobe_Photoshop2.5: header must give the same blocks.
  for (const std::string& header : {std::string("Photoshop 3.0\0", 14), std::string("Adobe_Photoshop2.5:")}) {
    TAdobeApp13Enumerator blocksOf(App13(header + blocks));
    ASSERT_TRUE(blocksOf.MoveNext()) << header;
    EXPECT_EQ(blocksOf.Current().Signature, "8BIM");
    EXPECT_EQ(blocksOf.Current().ResourceId, 0x03ED);
    EXPECT_EQ(blocksOf.Current().Name, "");
    EXPECT_EQ(blocksOf.Current().Data->GetSize(), 3);
    // Only the 0x0404 block counts as IPTC here; 0x03ED does not.
    EXPECT_FALSE(blocksOf.Current().IsIPTCBlock());
    ASSERT_TRUE(blocksOf.MoveNext());
    EXPECT_EQ(blocksOf.Current().Name, "x");
    EXPECT_TRUE(blocksOf.Current().IsIPTCBlock());
    EXPECT_FALSE(blocksOf.MoveNext());
  }
  // Another APP13 text, or a non-APP13 segment, yields nothing.
  TAdobeApp13Enumerator other(App13("Photoshop 4.0 and more" + blocks));
  EXPECT_FALSE(other.MoveNext());
  // A block claiming more data than the segment holds ends the enumeration.
  TAdobeApp13Enumerator lying(App13(std::string("Photoshop 3.0\0", 14) + "8BIM" + BE16(0x404) + std::string(2, '\0') +
                                    BE32(0x7FFFFFF0) + "\x1C\x02\x05\x00\x01T"));
  EXPECT_FALSE(lying.MoveNext());
}

TEST(IPTCData, ReadsRecordsListsPairsAndBinaryTags) {
  // Record 2 datasets 25 and 80 are interleaved with others, so lists must keep file order across
  // gaps; dataset 2:120 carries 300 bytes.
  const std::string iptc = IptcRecord(1, 90, "\x1B%G") + IptcRecord(1, 0, std::string("\x00\x04", 2)) +
                           IptcRecord(2, 25, "one") + IptcRecord(2, 80, "Ann") + IptcRecord(2, 25, "two") +
                           IptcRecord(2, 85, "Photographer") + IptcRecord(2, 80, "Bob") + IptcRecord(2, 25, "three") +
                           IptcRecord(2, 120, std::string(300, 'c'), true) + IptcRecord(2, 90, "Z\xC3\xBCrich") +
                           IptcRecord(2, 10, "5") + IptcRecord(2, 42, "120") + IptcRecord(2, 55, "20090714");
  auto data = MakeRef<TIPTCData>();
  data->LoadFromJPEG(StreamOf(Jpeg({JfifApp0(), Photoshop3App13(AdobeBlock(0x03ED, "", "xx") + AdobeBlock(0x0404, "", iptc))})).get());
  // Record 1:90 is what this flag rests on.
  EXPECT_TRUE(data->UTF8Encoded);
  // Repeated datasets come back in the order they appear in the file.
  EXPECT_EQ(data->Texts(2, 25), (std::vector<std::u16string>{u"one", u"two", u"three"}));
  EXPECT_EQ(data->Texts(2, 80), (std::vector<std::u16string>{u"Ann", u"Bob"}));
  const auto bylines = data->Bylines();
  ASSERT_EQ(bylines.size(), 2u);
  // Each 2:80 pairs with the 2:85 that follows it before the next 2:80: Ann gets Photographer, and
  // Bob, with no 85 after him, gets an empty title.
  EXPECT_EQ(bylines[0], std::make_pair(std::u16string(u"Ann"), std::u16string(u"Photographer")));
  EXPECT_EQ(bylines[1], std::make_pair(std::u16string(u"Bob"), std::u16string()));
  // Dataset 1:0 holds two raw bytes and reads back as their hex digits: 00 04 gives "0004".
  EXPECT_EQ(data->Text(1, 0), u"0004");
  EXPECT_EQ(data->Text(2, 120), std::u16string(300, u'c'));
  // The bytes C3 BC decode as UTF-8 to the single UTF-16 unit U+00FC.
  EXPECT_EQ(data->Text(2, 90), u"Z\u00FCrich");
  // An absent dataset gives an empty string, not an error.
  EXPECT_EQ(data->Text(2, 5), u"");
  EXPECT_EQ(data->Number(2, 10), 5);
  EXPECT_EQ(data->Number(2, 42), 0);  // ActionAdvised is 1..99
  ASSERT_TRUE(data->Date(2, 55).has_value());
  // Dates count days from 1899-12-30: 2009-01-01 is day 39814, and 14 July is 194 days later, so
  // 40008.
  EXPECT_DOUBLE_EQ(*data->Date(2, 55), 40008.0);
  EXPECT_FALSE(data->Date(2, 30).has_value());
  // All eleven record-2 occurrences are kept, repeats included, and Sorted stays false after
  // loading.
  EXPECT_EQ(data->Section(2).Count(), 11);
  EXPECT_FALSE(data->Section(2).Sorted);
  // FindProperty maps a property name to its dataset number.
  ASSERT_NE(TIPTCData::FindProperty("CaptionOrAbstract"), nullptr);
  EXPECT_EQ(TIPTCData::FindProperty("CaptionOrAbstract")->Dataset, 120);
}

TEST(IPTCData, DatesAreCheckedAgainstTheCalendar) {
  // Day 0 is 1899-12-30. 1900-03-01 is 61 because 1900 has no 29 February: Dec 31 is 1 and Feb 28
  // is 60. 2000 is a leap year, and year 1 gives a negative count.
  const std::vector<std::pair<std::string, double>> valid = {
      {"18991230", 0}, {"18991231", 1}, {"19000301", 61}, {"20000229", 36585}, {"00010101", -693593}};
  for (const auto& [text, days] : valid) {
    ASSERT_TRUE(IPTCDateToDays(text).has_value()) << text;
    EXPECT_DOUBLE_EQ(*IPTCDateToDays(text), days) << text;
  }
  // Rejected are 29 February in 1900 and in 2001, month 13, 31 April, year 0, and any text that is
  // not exactly eight digits.
  for (const char* text : {"19000229", "20010229", "20091301", "20090431", "00000101", "2009071", "2009-7-1", "200907140"})
    EXPECT_FALSE(IPTCDateToDays(text).has_value()) << text;
}

TEST(IPTCData, MalformedBlocksGiveNoData) {
  struct Case {
    const char* what;
    std::string block;
  };
  // A size byte with its high bit set (0x80) announces a length field whose byte count is in the
  // low bits, here 3, or 4 with a value past the end; 0x7FFF is a plain size larger than the
  // block.
  const std::vector<Case> cases = {
      {"record 0", std::string("\x1C\x00\x05\x00\x01T", 6)},
      {"record 10", std::string("\x1C\x0A\x05\x00\x01T", 6)},
      {"extended size of 3 bytes", IptcRecord(2, 5, "ok") + std::string("\x1C\x02\x05\x80\x03\x00\x00\x01T", 9)},
      {"size past the block", IptcRecord(2, 5, "ok") + std::string("\x1C\x02\x05\x7F\xFFT", 6)},
      {"extended size past the block", std::string("\x1C\x02\x05\x80\x04\xFF\xFF\xFF\xF0T", 10)},
  };
  for (const auto& c : cases) {
    auto data = MakeRef<TIPTCData>();
    EXPECT_THROW(data->LoadFromJPEG(StreamOf(Jpeg({Photoshop3App13(AdobeBlock(0x0404, "", c.block))})).get()),
                 EInvalidIPTCData)
        << c.what;
    // A throw leaves no records, even where a good 2:5 record came before the damage.
    EXPECT_EQ(data->Section(2).Count(), 0) << c.what;
  }
  auto data = MakeRef<TIPTCData>();
  data->LoadFromJPEG(StreamOf(Jpeg({Photoshop3App13(AdobeBlock(0x0404, "", IptcRecord(2, 5, "x")))})).get());
  ASSERT_EQ(data->Text(2, 5), u"x");
  // A stream that is not a JPEG clears the earlier data, and this load does not throw.
  data->LoadFromJPEG(StreamOf("not a jpeg at all").get());
  EXPECT_EQ(data->Section(2).Count(), 0);
  // Records end at a byte that is not 1C; the rest is ignored.
  data->LoadFromBlock(reinterpret_cast<const uint8_t*>("\x1C\x02\x05\x00\x01T\x00\x1C\x02\x05\x00\x01U"), 13);
  EXPECT_EQ(data->Texts(2, 5), (std::vector<std::u16string>{u"T"}));
}
