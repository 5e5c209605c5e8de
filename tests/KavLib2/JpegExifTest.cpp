/*
 * Tests Exif reading from JPEG bytes built in memory by the test writer: both TIFF byte orders,
 * how far into the file the Exif segment is looked for, offsets and texts that run past their
 * limits, the value-to-text tables, and the caching stream the reader sits on. Load wraps the
 * bytes in a string stream and returns the parsed TExif. TCountingStream stands in as the source
 * where a test needs to know how many bytes the reader pulled.
 */
#include "KavLib2/JpegExif.h"

#include <gtest/gtest.h>

#include "KavLib2/CacheStream.h"
#include "KavLib2/support/TestJpegWriter.h"

using namespace testjpeg;

namespace {

// A source that counts the bytes read from it.
class TCountingStream : public TStringStream {
 public:
  using TStringStream::TStringStream;
  // Adds what the base read actually returned, so a short read at the end of the data counts only
  // the bytes delivered.
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override {
    const int32_t got = TStringStream::Read(buffer, count, offset);
    BytesRead += got;
    return got;
  }
  int64_t BytesRead = 0;
};

TExif Load(const std::string& bytes) {
  TExif exif;
  auto stream = MakeRef<TStringStream>(bytes);
  exif.LoadFromStream(stream.get());
  return exif;
}

// The expected texts in ReadsBothByteOrders come from these values: FNumber 28/10 reads "2.8", the
// signed 8/1 shutter value reads "1/256 seconds" (2 to the 8th), and the user comment is 27 bytes,
// an 8-byte "ASCII" header and then the 19-byte text that is kept.
std::string CameraTiff(bool bigEndian) {
  TTiffWriter w(bigEndian);
  return w.Build({w.Ascii(0x010E, "A lake"), w.Ascii(0x010F, "Maker"), w.Ascii(0x0110, "M1"), w.Short(0x0112, 6),
                  w.Rational(0x011A, 72, 1), w.Rational(0x011B, 300, 1), w.Ascii(0x0131, "Ed"),
                  w.Ascii(0x0132, "2009:07:14 18:30:05"), w.Ascii(0x013B, "Ann"), w.Ascii(0x8298, "(c) Ann")},
                 {w.Rational(0x829A, 1, 250), w.Rational(0x829D, 28, 10), w.Short(0x8822, 3), w.Short(0x8827, 400),
                  w.Ascii(0x9003, "2009:07:14 18:30:05"), w.Rational(0x9102, 2, 1), w.Rational(0x9201, 8, 1, true),
                  w.Rational(0x9202, 297, 100), w.Rational(0x9205, 3, 1), w.Short(0x9207, 5), w.Short(0x9208, 21),
                  w.Short(0x9209, 25), w.Rational(0x920A, 35, 1),
                  w.Undefined(0x9286, std::string("ASCII\0\0\0Sunset at the pier", 27)), w.Long(0xA002, 4000),
                  w.Short(0xA003, 3000)});
}

}  // namespace

// SCOPED_TRACE tags each failure with the TIFF byte-order mark, II for little-endian and MM for
// big-endian.
TEST(Exif, ReadsBothByteOrders) {
  for (bool big : {false, true}) {
    const TExif exif = Load(Jpeg({ExifApp1(CameraTiff(big))}));
    SCOPED_TRACE(big ? "MM" : "II");
    EXPECT_TRUE(exif.HasExif);
    EXPECT_EQ(exif.BigEndian, big);
    EXPECT_EQ(exif.ImageDesc, "A lake");
    EXPECT_EQ(exif.Make, "Maker");
    EXPECT_EQ(exif.Model, "M1");
    EXPECT_EQ(exif.Orientation, 6);
    EXPECT_EQ(exif.OrientationDesc, "Rotated 90 right");
    EXPECT_EQ(exif.XResolution, 72u);
    EXPECT_EQ(exif.YResolution, 300u);
    EXPECT_EQ(exif.Software, "Ed");
    EXPECT_EQ(exif.DateTime, "2009:07:14 18:30:05");
    EXPECT_EQ(exif.Artist, "Ann");
    EXPECT_EQ(exif.Copyright, "(c) Ann");
    EXPECT_EQ(exif.ExposureTime, "1/250");
    EXPECT_EQ(exif.FNumber, "2.8");
    EXPECT_EQ(exif.ExposureProgramDesc, "Aperture Priority");
    EXPECT_EQ(exif.ISOSpeed, 400);
    EXPECT_EQ(exif.DateTimeOriginal, "2009:07:14 18:30:05");
    EXPECT_EQ(exif.CompressedBPP, "2");
    EXPECT_EQ(exif.ShutterSpeed, "1/256 seconds");
    EXPECT_EQ(exif.Aperture, "2.97");
    EXPECT_EQ(exif.MaxAperture, "3");
    EXPECT_EQ(exif.MeteringModeDesc, "Pattern");
    EXPECT_EQ(exif.LightSourceDesc, "D65");
    EXPECT_EQ(exif.FlashDesc, "Flash (Auto)");
    EXPECT_EQ(exif.FocalLength, "35 mm");
    EXPECT_EQ(exif.UserComment, "Sunset at the pier");
    EXPECT_EQ(exif.ExifImageWidth, 4000u);
    EXPECT_EQ(exif.ExifImageHeight, 3000u);
  }
}

// A 1500-byte comment segment before the Exif segment still lets it be found, but 2100 bytes puts
// it out of the reader's reach.
TEST(Exif, FindsTheSegmentAfterJfifOrByScanWithinReach) {
  TTiffWriter w(false);
  const std::string app1 = ExifApp1(w.Build({w.Ascii(0x010F, "Maker")}, {}));
  EXPECT_EQ(Load(Jpeg({JfifApp0(), app1})).Make, "Maker");
  EXPECT_EQ(Load(Jpeg({Segment(0xFE, std::string(1500, 'x')), app1})).Make, "Maker");
  const TExif far = Load(Jpeg({Segment(0xFE, std::string(2100, 'x')), app1}));
  EXPECT_FALSE(far.HasExif);
  EXPECT_EQ(far.Make, "");
  EXPECT_FALSE(Load("not a jpeg").HasExif);
  EXPECT_FALSE(Load("").HasExif);
}

// Each bad value clears only its own field, so the entries after it are still read.
TEST(Exif, ValuesOutOfReachStayCleared) {
  TTiffWriter w(false);
  // A text whose offset points past the stream, one above the text limit, and a sub-IFD
  // offset past the end.
  std::string tiff = w.Build({w.Ascii(0x010F, "Maker"), w.Ascii(0x0110, std::string(10001, 'm')), w.Ascii(0x0131, "Editor")}, {});
  // Entry 0 (Make) value offset at 8 + 2 + 8: point it far away.
  tiff.replace(8 + 2 + 8, 4, w.U32(0x7FFFFFF0));
  const TExif exif = Load(Jpeg({ExifApp1(tiff)}));
  EXPECT_TRUE(exif.HasExif);
  EXPECT_EQ(exif.Make, "");
  EXPECT_EQ(exif.Model, "");
  EXPECT_EQ(exif.Software, "Editor");
  // A sub-directory pointer past the end leaves the sub-directory's values empty, while the main
  // directory's entries are still read.
  const TExif sub = Load(Jpeg({ExifApp1(w.Build({w.Long(0x8769, 0xFFFFFF00), w.Ascii(0x010F, "Maker")}, {}))}));
  EXPECT_EQ(sub.Make, "Maker");
  EXPECT_EQ(sub.ExposureTime, "");
  // A truncated file: the segment head is there, the IFD is not.
  const std::string whole = Jpeg({ExifApp1(CameraTiff(true))});
  // Forty bytes keep the segment head but cut off the directory, so nothing is read from it.
  EXPECT_EQ(Load(whole.substr(0, 40)).Make, "");
}

TEST(Exif, ValueTextsAndShutterSpeed) {
  struct Case {
    std::string (*text)(uint8_t);
    uint8_t value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {ExifOrientationText, 0, "Unknown"},       {ExifOrientationText, 5, "Rotated 90 left, mirrored"},
      {ExifOrientationText, 9, "Unknown"},       {ExifExposureProgramText, 8, "Landscape Mode"},
      {ExifMeteringModeText, 255, "Other"},      {ExifMeteringModeText, 7, "Unknown"},
      {ExifLightSourceText, 2, "Flourescent"},   {ExifLightSourceText, 17, "Standard Light A"},
      {ExifLightSourceText, 4, "Unknown"},       {ExifFlashText, 0, "No Flash"},
      {ExifFlashText, 7, "Flash Strobe"},        {ExifFlashText, 9, "No Flash"},
  };
  // The value is streamed with each failure so that a wrong table entry can be found.
  for (const auto& c : cases) EXPECT_EQ(c.text(c.value), c.expected) << int(c.value);
  // Where the value works as a power of two, 6 gives 1/64 and 62 gives 1/2^62; 15000 and 16001
  // give no text, and 65535 gives "1 seconds".
  EXPECT_EQ(ExifShutterSpeedText(6.0), "1/64 seconds");
  EXPECT_EQ(ExifShutterSpeedText(16001.0), "");
  EXPECT_EQ(ExifShutterSpeedText(62.0), "1/4611686018427387904 seconds");
  EXPECT_EQ(ExifShutterSpeedText(15000.0), "");
  EXPECT_EQ(ExifShutterSpeedText(65535.0), "1 seconds");
}

// The 10 MiB of filler after the segment show that parsing stays within three cache steps and
// never reads the whole source.
TEST(CacheStream, ReadsOnlyAsFarAsAsked) {
  TTiffWriter w(false);
  std::string bytes = Jpeg({ExifApp1(w.Build({w.Ascii(0x010F, std::string(19, 'k'))}, {}))});
  bytes.resize(10 * 1024 * 1024, '\x5A');
  auto source = MakeRef<TCountingStream>(bytes);
  TExif exif;
  exif.LoadFromStream(source.get());
  EXPECT_EQ(exif.Make, std::string(19, 'k'));
  EXPECT_LE(source->BytesRead, 3 * TCacheStream::kCacheStep);

  // The cache shares the counting source, so both refer to the same data.
  auto cache = MakeRef<TCacheStream>(TRef<TStream>::Share(source.get()));
  EXPECT_EQ(cache->GetSize(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(cache->CachedCount(), 0);
  // Moving to 5000 fills the cache to 8192 bytes. Going back to 0 afterwards is served from that
  // cache, and the count does not grow.
  cache->SetPosition(5000);
  EXPECT_EQ(cache->CachedCount(), 8192);
  uint8_t buffer[16];
  EXPECT_EQ(cache->ReadBuf(buffer, 16), 16);
  EXPECT_EQ(buffer[0], 0x5A);
  cache->SetPosition(0);
  EXPECT_EQ(cache->ReadBuf(buffer, 2), 2);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xD8);
  EXPECT_EQ(cache->CachedCount(), 8192);
  // A read of 16 bytes four bytes before the end returns 4, and the cache then covers the whole
  // source.
  cache->SetPosition(cache->GetSize() - 4);
  EXPECT_EQ(cache->ReadBuf(buffer, 16), 4);
  EXPECT_EQ(cache->CachedCount(), cache->GetSize());
  // The cache stream accepts no writes and reports 0 bytes written.
  EXPECT_EQ(cache->WriteBuf(buffer, 4), 0);
}
