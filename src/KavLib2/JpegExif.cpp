/*
 * Reads Exif metadata from a JPEG stream into a TExif and turns several coded values into English
 * text. LoadFromStream clears the record, wraps the stream in a cache stream and hands it to
 * TReader. Run finds the APP1 segment, reads the TIFF header's byte order and first IFD offset,
 * and walks the first IFD; when that IFD gave an Exif offset, it then walks the Exif sub-IFD. Each
 * 12-byte entry goes to FirstIFDEntry or ExifIFDEntry, which store strings, rationals and codes in
 * the record. Every read is bounds-checked against the stream size, so a truncated file only
 * leaves fields unset.
 */
#include "KavLib2/JpegExif.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "KavLib2/CacheStream.h"

namespace {

constexpr uint16_t kTagImageDescription = 0x010E, kTagMake = 0x010F, kTagModel = 0x0110, kTagOrientation = 0x0112,
                   kTagXResolution = 0x011A, kTagYResolution = 0x011B, kTagSoftware = 0x0131, kTagDateTime = 0x0132,
                   kTagArtist = 0x013B, kTagCopyright = 0x8298, kTagExifOffset = 0x8769, kTagUserComment = 0x9286;
constexpr uint16_t kTagExposureTime = 0x829A, kTagFNumber = 0x829D, kTagExposureProgram = 0x8822, kTagISO = 0x8827,
                   kTagDateTimeOriginal = 0x9003, kTagDateTimeDigitized = 0x9004, kTagCompressedBPP = 0x9102,
                   kTagShutterSpeed = 0x9201, kTagAperture = 0x9202, kTagMaxAperture = 0x9205,
                   kTagMeteringMode = 0x9207, kTagLightSource = 0x9208, kTagFlash = 0x9209, kTagFocalLength = 0x920A,
                   kTagExifImageWidth = 0xA002, kTagExifImageHeight = 0xA003;
constexpr uint16_t kTypeByte = 1, kTypeShort = 3;
// A first IFD that claims no entries is walked as this many (up to tag 0).
constexpr int32_t kEntriesOfEmptyIFD = 100;
// Shutter-speed denominators from here on do not fit the text's 64-bit integer.
constexpr double kMaxShutterDenominator = 9.0e18;

// A linear search of the table: the first matching code wins, and the fallback text is returned
// when none matches.
std::string Pick(uint8_t value, std::initializer_list<std::pair<int, const char*>> table, const char* otherwise) {
  for (const auto& [code, text] : table)
    if (code == value) return text;
  return otherwise;
}

// A decimal form with at most four decimals, trailing zeros dropped.
std::string DecimalText(double value) {
  char text[64];
  // E.g. 2.8 prints as "2.8000" and becomes "2.8"; 4.0 becomes "4" once the bare point is dropped.
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string ExifOrientationText(uint8_t v) {
  return Pick(v,
              {{1, "Normal"}, {2, "Mirrored"}, {3, "Rotated 180"}, {4, "Rotated 180, mirrored"},
               {5, "Rotated 90 left, mirrored"}, {6, "Rotated 90 right"}, {7, "Rotated 90 right, mirrored"},
               {8, "Rotated 90 left"}},
              "Unknown");
}
std::string ExifExposureProgramText(uint8_t v) {
  return Pick(v,
              {{1, "Manual Control"}, {2, "Normal Program"}, {3, "Aperture Priority"}, {4, "Shutter Priority"},
               {5, "Creative Program"}, {6, "Action Program"}, {7, "Portrait Mode"}, {8, "Landscape Mode"}},
              "Unknown");
}
std::string ExifMeteringModeText(uint8_t v) {
  return Pick(v,
              {{1, "Average"}, {2, "Center Weighted Average"}, {3, "Spot"}, {4, "Multi Spot"}, {5, "Pattern"},
               {6, "Partial"}, {255, "Other"}},
              "Unknown");
}
std::string ExifLightSourceText(uint8_t v) {
  return Pick(v,
              {{1, "Daylight"}, {2, "Flourescent"}, {3, "Tungsten"}, {10, "Flash"}, {17, "Standard Light A"},
               {18, "Standard Light B"}, {19, "Standard Light C"}, {20, "D55"}, {21, "D65"}, {22, "D75"},
               {255, "Other"}},
              "Unknown");
}
std::string ExifFlashText(uint8_t v) {
  return Pick(v, {{1, "Flash"}, {5, "Flash No Strobe"}, {7, "Flash Strobe"}, {25, "Flash (Auto)"}}, "No Flash");
}
std::string ExifShutterSpeedText(double v) {
  if (!std::isfinite(v)) return std::string();
  // Values of 65535 and up read as one second; values between 16000 and 65535 give no text.
  if (v >= 65535) return "1 seconds";
  if (v > 16000) return std::string();
  // 2^v past the 64-bit range (no camera writes such a speed) gives no text either.
  const double denominator = std::nearbyint(std::pow(2.0, v));
  // This also rejects the infinity pow gives for a large v, and the bound stays below INT64_MAX so
  // the cast is defined. E.g. v 7 gives "1/128 seconds".
  if (!(denominator < kMaxShutterDenominator)) return std::string();
  return "1/" + std::to_string(static_cast<int64_t>(denominator)) + " seconds";
}

// Bounds-checked reads of the cache stream in the file's byte order.
class TExif::TReader {
 public:
  TReader(TStream& stream, TExif& exif) : stream_(stream), exif_(exif), size_(stream.GetSize()) {}

  bool Bytes(int64_t position, void* buffer, int64_t count) {
    // Comparing position with size_ - count avoids overflowing position + count.
    if (position < 0 || count < 0 || count > size_ || position > size_ - count) return false;
    stream_.SetPosition(position);
    return stream_.ReadBuf(buffer, static_cast<int32_t>(count)) == count;
  }
  // Byte order follows BigEndian, which Run sets from the TIFF header before any multi-byte value
  // is decoded.
  uint16_t U16(const uint8_t* p) const { return exif_.BigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
  uint32_t U32(const uint8_t* p) const {
    return exif_.BigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                           : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }

  void Run() {
    uint8_t soi[2];
    // The stream must begin with the JPEG start-of-image marker 0xFF 0xD8, or nothing is read.
    if (!Bytes(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return;
    int64_t head = 2;
    uint8_t h[9];
    if (!Bytes(head, h, 9)) return;
    // An APP0 segment at offset 2 moves the search to the fixed offset 20; the segment's length
    // field is not read.
    if (h[0] == 0xFF && h[1] == 0xE0) {
      head = 20;
      if (!Bytes(head, h, 9)) return;
    }
    // Otherwise up to kExifSegmentScan bytes from head are searched for the first 0xFF 0xE1 pair;
    // fewer than two readable bytes end the search.
    if (!(h[0] == 0xFF && h[1] == 0xE1)) {
      std::vector<uint8_t> scan(kExifSegmentScan);
      const int64_t count = std::min<int64_t>(kExifSegmentScan, size_ - head);
      if (count < 2 || !Bytes(head, scan.data(), count)) return;
      int64_t found = -1;
      for (int64_t i = 0; i + 1 < count; ++i)
        if (scan[i] == 0xFF && scan[i + 1] == 0xE1) {
          found = i;
          break;
        }
      if (found < 0) return;
      head += found;
      if (!Bytes(head, h, 9)) return;
    }
    // Set as soon as the marker is found, even if the header reads below fail.
    exif_.HasExif = true;
    // The TIFF header starts 10 bytes past the marker: the marker, the two length bytes and the
    // six-byte Exif identifier, which is not checked.
    tiff_ = head + 10;
    uint8_t t[11];
    // t starts one byte before the TIFF header: t[1..2] is the byte-order mark, t[5..8] the first
    // IFD offset, and t[9..10] the entry count of an IFD at offset 8.
    if (!Bytes(head + 9, t, 11)) return;
    exif_.BigEndian = t[1] == 'M' && t[2] == 'M';
    const uint32_t ifdOffset = U32(t + 5);
    int32_t count = U16(t + 9);
    int64_t entries = tiff_ + 10;
    // Offset 8 puts the IFD right after the header, whose count t already holds; any other offset
    // needs its count read.
    if (ifdOffset != 8) {
      uint8_t c[2];
      if (!Bytes(tiff_ + ifdOffset, c, 2)) return;
      count = U16(c);
      entries = tiff_ + ifdOffset + 2;
    }
    if (count == 0) count = kEntriesOfEmptyIFD;
    WalkIFD(entries, count, true);
    // ExifOffset is set only by the first IFD's kTagExifOffset entry; a sub-IFD count of 0 walks
    // nothing.
    if (exif_.ExifOffset != 0) {
      uint8_t c[2];
      if (!Bytes(tiff_ + exif_.ExifOffset, c, 2)) return;
      WalkIFD(tiff_ + exif_.ExifOffset + 2, U16(c), false);
    }
  }

 private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
    uint8_t Raw[4];
  };

  void WalkIFD(int64_t position, int32_t count, bool first) {
    // Each entry is 12 bytes: tag, type, count, and a four-byte value or offset, all in the file's
    // byte order.
    for (int32_t i = 0; i < count; ++i, position += 12) {
      uint8_t e[12];
      if (!Bytes(position, e, 12)) return;
      TEntry entry{U16(e), U16(e + 2), U32(e + 4), U32(e + 8), {e[8], e[9], e[10], e[11]}};
      // Tag 0 ends the walk, which is what stops the kEntriesOfEmptyIFD fallback.
      if (entry.Tag == 0) return;
      // Byte and short values sit at the start of the value field, in the file's order.
      if (entry.Type == kTypeByte) entry.Value = e[8];
      if (entry.Type == kTypeShort) entry.Value = U16(e + 8);
      if (first)
        FirstIFDEntry(entry);
      else
        ExifIFDEntry(entry);
    }
  }

  std::string Text(const TEntry& entry) {
    // Counts above kMaxExifTextSize give no text, which bounds the allocation.
    if (entry.Count > static_cast<uint32_t>(kMaxExifTextSize)) return std::string();
    std::string text(entry.Count, '\0');
    // Texts of up to four bytes sit in the value field itself; longer texts are read at Value,
    // taken as an offset from the TIFF header.
    if (entry.Count <= 4) {
      std::memcpy(text.data(), entry.Raw, entry.Count);
    } else if (!Bytes(tiff_ + entry.Value, text.data(), entry.Count)) {
      return std::string();
    }
    return text;
  }
  static std::string CutAtZero(std::string text) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
  }
  std::string PlainText(const TEntry& entry) { return CutAtZero(Text(entry)); }
  std::string Comment(const TEntry& entry) {
    std::string text = Text(entry);
    // The comment's first eight bytes name its character code. Only an "ASCII" code is removed, so
    // "ASCII", three zero bytes and "Hi" give "Hi"; other codes are not removed.
    if (text.size() >= 8 && text.compare(0, 5, "ASCII") == 0) text.erase(0, 8);
    return CutAtZero(text);
  }
  bool Rational(const TEntry& entry, int64_t& numerator, int64_t& denominator, bool isSigned) {
    uint8_t r[8];
    if (!Bytes(tiff_ + entry.Value, r, 8)) return false;
    const uint32_t n = U32(r), d = U32(r + 4);
    // Signed reads reinterpret both 32-bit words, so 0xFFFFFFFF becomes -1.
    numerator = isSigned ? static_cast<int32_t>(n) : static_cast<int64_t>(n);
    denominator = isSigned ? static_cast<int32_t>(d) : static_cast<int64_t>(d);
    // A zero denominator counts as unreadable, which guards the divisions in RationalText,
    // RationalValue and the shutter speed.
    return denominator != 0;
  }
  std::string RationalText(const TEntry& entry) {
    int64_t n, d;
    return Rational(entry, n, d, false) ? DecimalText(static_cast<double>(n) / static_cast<double>(d)) : std::string();
  }
  uint32_t RationalValue(const TEntry& entry) {
    int64_t n, d;
    // Integer division truncates: 7199/100 gives 71.
    return Rational(entry, n, d, false) ? static_cast<uint32_t>(n / d) : 0;
  }

  void FirstIFDEntry(const TEntry& e) {
    switch (e.Tag) {
      case kTagImageDescription: exif_.ImageDesc = PlainText(e); break;
      case kTagMake: exif_.Make = PlainText(e); break;
      case kTagModel: exif_.Model = PlainText(e); break;
      case kTagOrientation:
        exif_.Orientation = static_cast<uint8_t>(e.Value);
        exif_.OrientationDesc = ExifOrientationText(exif_.Orientation);
        break;
      case kTagXResolution: exif_.XResolution = RationalValue(e); break;
      case kTagYResolution: exif_.YResolution = RationalValue(e); break;
      case kTagSoftware: exif_.Software = PlainText(e); break;
      case kTagDateTime: exif_.DateTime = PlainText(e); break;
      case kTagArtist: exif_.Artist = PlainText(e); break;
      case kTagCopyright: exif_.Copyright = PlainText(e); break;
      case kTagExifOffset: exif_.ExifOffset = e.Value; break;
      case kTagUserComment: exif_.UserComment = Comment(e); break;
      default: break;
    }
  }

  void ExifIFDEntry(const TEntry& e) {
    switch (e.Tag) {
      case kTagExposureTime: {
        int64_t n, d;
        // Kept as the written fraction, e.g. "1/125", without reducing it.
        if (Rational(e, n, d, false)) exif_.ExposureTime = std::to_string(n) + "/" + std::to_string(d);
        break;
      }
      case kTagFNumber: exif_.FNumber = RationalText(e); break;
      case kTagExposureProgram:
        exif_.ExposureProgram = static_cast<uint8_t>(e.Value);
        exif_.ExposureProgramDesc = ExifExposureProgramText(exif_.ExposureProgram);
        break;
      case kTagISO: exif_.ISOSpeed = static_cast<uint16_t>(e.Value); break;
      case kTagDateTimeOriginal: exif_.DateTimeOriginal = PlainText(e); break;
      case kTagDateTimeDigitized: exif_.DateTimeDigitized = PlainText(e); break;
      case kTagCompressedBPP: exif_.CompressedBPP = RationalText(e); break;
      case kTagShutterSpeed: {
        int64_t n, d;
        if (Rational(e, n, d, true)) exif_.ShutterSpeed = ExifShutterSpeedText(static_cast<double>(n) / d);
        break;
      }
      case kTagAperture: exif_.Aperture = RationalText(e); break;
      case kTagMaxAperture: exif_.MaxAperture = RationalText(e); break;
      case kTagMeteringMode:
        exif_.MeteringMode = static_cast<uint8_t>(e.Value);
        exif_.MeteringModeDesc = ExifMeteringModeText(exif_.MeteringMode);
        break;
      case kTagLightSource:
        exif_.LightSource = static_cast<uint8_t>(e.Value);
        exif_.LightSourceDesc = ExifLightSourceText(exif_.LightSource);
        break;
      case kTagFlash:
        exif_.Flash = static_cast<uint8_t>(e.Value);
        exif_.FlashDesc = ExifFlashText(exif_.Flash);
        break;
      case kTagFocalLength: {
        const std::string text = RationalText(e);
        if (!text.empty()) exif_.FocalLength = text + " mm";
        break;
      }
      // User comments can appear in both IFDs; the Exif IFD is walked second, so its comment
      // replaces the first IFD's.
      case kTagUserComment: exif_.UserComment = Comment(e); break;
      // For a short, Value already holds the value read in file order (see WalkIFD), so both short
      // and long widths land here.
      case kTagExifImageWidth: exif_.ExifImageWidth = e.Value; break;
      case kTagExifImageHeight: exif_.ExifImageHeight = e.Value; break;
      default: break;
    }
  }

  TStream& stream_;
  TExif& exif_;
  int64_t size_;
  int64_t tiff_ = 0;
};

void TExif::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  // Reads go through the cache stream, which holds its own shared reference to the stream.
  auto cache = MakeRef<TCacheStream>(TRef<TStream>::Share(stream));
  TReader(*cache, *this).Run();
}
