/*
 * Tests TMTParser, which replaces each "<%name%>" in a text with what a TMacroValueSource answers.
 * TFakeValues answers from a table and counts the requests, so each case can check that no name is
 * asked for twice in one parse. TPictureValues sends picture macros to PictureMacroValue over a
 * JPEG built in memory and sends every other name to the table. The cases cover names in any
 * letter case, path parts and the date and time derived from one value, trimming, values that are
 * not searched again, and damaged or absent metadata.
 */
#include "KavLib2/KavClasses/oxTextMacros.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Answers from a table and counts the requests per name.
class TFakeValues : public TMacroValueSource {
 public:
  // Counts every request, including names it cannot answer; those get an empty string.
  std::u16string MacroValue(const std::u16string& name) override {
    ++Asked[name];
    const auto found = Values.find(name);
    return found == Values.end() ? std::u16string() : found->second;
  }
  // Keys are the whole macro with its delimiters, in the spelling the parser asks for, so
  // "<%slideindex%>" in a text is answered from the "<%SlideIndex%>" key.
  std::map<std::u16string, std::u16string> Values;
  std::map<std::u16string, int> Asked;
};

// A new parser is made for each call, so only the counters in `values` carry over between parses.
std::u16string Parse(TFakeValues& values, const std::u16string& text) {
  auto parser = MakeRef<TMTParser>(&values);
  std::u16string out;
  parser->Parse(text, out);
  return out;
}

}  // namespace

TEST(TextMacros, ExpandsTheTableOfMacros) {
  TFakeValues values;
  values.Values = {
      {u"<%SlideIndex%>", u"3"},
      {u"<%SlidesCount%>", u"10"},
      {u"<%MainImg.Width%>", u"640"},
      {u"<%MainImg.Height%>", u"480"},
      {u"<%MainImg.PathNameExt%>", u"C:\\Photos\\2009\\a.b.jpg"},
      {u"<%MainImg.Exif.Date%>", u"2009:07:14 18:30:05"},
      {u"<%MainImg.Exif.Comment%>", u"  Sunset  "},
      {u"<%MainImg.IPTC.AuthorByline%>", u" Ann "},
      {u"<%MainImg.IPTC.CaptionWriter%>", u"Bob"},
  };
  // An expansion that would come out empty yields a single space, as the City and empty-text cases
  // show. Unknown or unclosed macros stay as written. FileName drops only the last extension
  // ("a.b.jpg" gives "a.b"). Date and Time split the Exif.Date value at its space.
  struct Case {
    std::u16string text, expected;
  } cases[] = {
      {u"Slide <%slideindex%> of <%SlidesCount%>", u"Slide 3 of 10"},
      {u"<%MainImg.Width%>x<%MAINIMG.HEIGHT%>", u"640x480"},
      {u"<%MainImg.FolderName%>", u"2009"},
      {u"<%MainImg.FolderPath%>", u"C:\\Photos\\2009\\"},
      {u"<%MainImg.FileName%>|<%MainImg.FileNameExt%>", u"a.b|a.b.jpg"},
      {u"<%MainImg.PathName%>", u"C:\\Photos\\2009\\a.b"},
      {u"<%MainImg.PathNameExt%>", u"C:\\Photos\\2009\\a.b.jpg"},
      {u"<%MainImg.Exif.Date%> at <%MainImg.Exif.Time%>", u"2009:07:14 at 18:30:05"},
      {u"[<%MainImg.Exif.Comment%>]", u"[Sunset]"},
      {u"by <%MainImg.IPTC.AuthorByline%>, <%MainImg.IPTC.CaptionWriter%>", u"by Ann, Bob"},
      {u"<%Unknown%> <%SlideIndex", u"<%Unknown%> <%SlideIndex"},
      {u"<%MainImg.IPTC.City%>", u" "},
      {u"", u" "},
      {u"<%SlideIndex%><%SlideIndex%><%slideINDEX%>", u"333"},
  };
  // The counters are cleared per case, so the check below covers one parse at a time.
  for (const auto& c : cases) {
    values.Asked.clear();
    EXPECT_EQ(Parse(values, c.text), c.expected) << std::string(c.text.begin(), c.text.end());
    // Only macros present are asked for, each once.
    for (const auto& [name, count] : values.Asked) EXPECT_EQ(count, 1) << std::string(name.begin(), name.end());
  }
}

// A bare name has empty folder parts. "C:\\" is a folder path with no folder name. A dot inside a
// folder name is not taken for an extension.
TEST(TextMacros, PathPartsOfBareNamesAndShortPaths) {
  struct Case {
    std::u16string path, fileName, pathName, fileNameExt, folderPath, folderName;
  } cases[] = {
      {u"a.jpg", u"a", u"a", u"a.jpg", u"", u""},
      {u"C:\\a.jpg", u"a", u"C:\\a", u"a.jpg", u"C:\\", u""},
      {u"\\\\srv\\x\\b", u"b", u"\\\\srv\\x\\b", u"b", u"\\\\srv\\x\\", u"x"},
      {u"C:\\dir.v2\\name", u"name", u"C:\\dir.v2\\name", u"name", u"C:\\dir.v2\\", u"dir.v2"},
      {u"", u"", u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(MacroFileName(c.path), c.fileName);
    EXPECT_EQ(MacroPathName(c.path), c.pathName);
    EXPECT_EQ(MacroFileNameExt(c.path), c.fileNameExt);
    EXPECT_EQ(MacroFolderPath(c.path), c.folderPath);
    EXPECT_EQ(MacroFolderName(c.path), c.folderName);
  }
}

TEST(TextMacros, AValueHoldingMacroNamesIsNotExpandedAgain) {
  TFakeValues values;
  values.Values = {{u"<%SlideIndex%>", u"<%SlideIndex%>!"},
                   {u"<%MainImg.PathNameExt%>", u"D:\\<%SlidesCount%>\\<%MainImg.FileName%>.jpg"},
                   {u"<%SlidesCount%>", u"7"},
                   {u"<%MainImg.Exif.Date%>", u"<%MainImg.Exif.Date%> <%MainImg.Exif.Time%>"}};
  // Each occurrence is replaced once, and the replacement text is not searched again.
  EXPECT_EQ(Parse(values, u"<%SlideIndex%>|<%SlideIndex%>"), u"<%SlideIndex%>!|<%SlideIndex%>!");
  // The count was replaced before the path came in, so the path keeps its name; FileName is
  // replaced after, and its value (the same name again) is not searched.
  EXPECT_EQ(Parse(values, u"<%MainImg.PathNameExt%>"), u"D:\\<%SlidesCount%>\\<%MainImg.FileName%>.jpg");
  // FileName is cut from the PathNameExt value, which gives "<%MainImg.FileName%>", and is written
  // out as it is.
  EXPECT_EQ(Parse(values, u"<%MainImg.FileName%>"), u"<%MainImg.FileName%>");
  // The Date value splits at its first space into "<%MainImg.Exif.Date%>" and
  // "<%MainImg.Exif.Time%>", and neither half is expanded.
  EXPECT_EQ(Parse(values, u"<%MainImg.Exif.Date%>/<%MainImg.Exif.Time%>"), u"<%MainImg.Exif.Date%>/<%MainImg.Exif.Time%>");
}

// ---- EXIF and IPTC macros read from a picture ----------------------------------------------

#include "KavLib2/JpegExif.h"
#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"
#include "KavLib2/support/TestJpegWriter.h"

namespace {

// Answers like a text object: picture names from the JPEG, the rest from a table.
class TPictureValues : public TFakeValues {
 public:
  explicit TPictureValues(std::string jpeg) : jpeg_(std::move(jpeg)) {}
  // Each picture request reads through a new stream over the same bytes, while exif_ and *iptc_
  // are passed in on every request and kept between them.
  std::u16string MacroValue(const std::u16string& name) override {
    if (!IsPictureMacro(name)) return TFakeValues::MacroValue(name);
    auto stream = MakeRef<TStringStream>(jpeg_);
    return PictureMacroValue(name, stream.get(), exif_, *iptc_);
  }

 private:
  std::string jpeg_;
  TExif exif_;
  TRef<TIPTCData> iptc_ = MakeRef<TIPTCData>();
};

// The TIFF holds the standard EXIF ImageDescription, DateTime and UserComment tags. The comment is
// 8 code bytes plus 23 text bytes, which makes 31; the explicit length keeps its NULs. The IPTC
// block goes into Photoshop resource 0x0404 in APP13.
std::string PictureWithMetadata(bool bigEndian, const std::string& iptcBlock) {
  using namespace testjpeg;
  TTiffWriter w(bigEndian);
  const std::string tiff =
      w.Build({w.Ascii(0x010E, "  Lake at dawn  "), w.Ascii(0x0132, "2009:07:14 18:30:05")},
              {w.Undefined(0x9286, std::string("ASCII\0\0\0 Sunset <%SlideIndex%> ", 31))});
  return Jpeg({JfifApp0(), ExifApp1(tiff), Photoshop3App13(AdobeBlock(0x0404, "", iptcBlock))});
}

}  // namespace

// There are two 2:80 records, and only the first ("Ann") is expected. The 40000-byte 2:120 record
// uses the extended-size form, and Headline has no record.
TEST(TextMacros, ExifAndIptcMacrosReadThePicture) {
  using testjpeg::IptcRecord;
  const std::string iptc = IptcRecord(1, 90, "\x1B%G") + IptcRecord(2, 80, "Ann") + IptcRecord(2, 80, "Bob") +
                           IptcRecord(2, 122, " Carl ") + IptcRecord(2, 90, "Z\xC3\xBCrich") +
                           IptcRecord(2, 120, std::string(40000, 'c'), true);
  // Runs once for each TIFF byte order.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    TPictureValues values(PictureWithMetadata(big, iptc));
    values.Values = {{u"<%SlideIndex%>", u"3"}};
    // The picture comment is trimmed, and the macro inside it stays although the table could
    // answer it.
    EXPECT_EQ(Parse(values, u"<%MainImg.Exif.Description%>|<%MainImg.Exif.Comment%>"),
              u"Lake at dawn|Sunset <%SlideIndex%>");
    EXPECT_EQ(Parse(values, u"<%MainImg.Exif.Date%>/<%MainImg.Exif.Time%>"), u"2009:07:14/18:30:05");
    EXPECT_EQ(Parse(values, u"<%MainImg.IPTC.AuthorByline%>, <%MainImg.IPTC.CaptionWriter%> in <%MainImg.IPTC.City%>"),
              u"Ann, Carl in Z\u00FCrich");
    // An extended-size dataset.
    EXPECT_TRUE(Parse(values, u"<%MainImg.IPTC.CaptionDescription%>") == std::u16string(40000, u'c'));
    EXPECT_EQ(Parse(values, u"[<%MainImg.IPTC.Headline%>]"), u"[]");
  }
  // A damaged IPTC block gives no IPTC values; the EXIF values stay.
  TPictureValues damaged(PictureWithMetadata(false, IptcRecord(2, 80, "Ann") + std::string("\x1C\x00\x05\x00\x01T", 6)));
  // Even "Ann", which comes before the bad dataset, is lost.
  EXPECT_EQ(Parse(damaged, u"<%MainImg.IPTC.AuthorByline%>|<%MainImg.Exif.Date%>"), u"|2009:07:14");
  // Not a picture at all.
  TPictureValues none("plain text");
  // Both values are empty, so the whole result is the single space.
  EXPECT_EQ(Parse(none, u"<%MainImg.Exif.Comment%><%MainImg.IPTC.City%>"), u" ");
}
