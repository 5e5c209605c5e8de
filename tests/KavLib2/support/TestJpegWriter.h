// Builds small JPEG byte streams with EXIF (APP1) and Adobe IPTC (APP13) segments for the
// metadata tests. Only the marker structure is real; the scan data is filler.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testjpeg {

struct TIfdEntry {
  uint16_t Tag;
  uint16_t Type;  // 1 byte, 2 ASCII, 3 short, 4 long, 5 rational, 7 undefined, 10 signed rational
  uint32_t Count;
  std::string Data;  // the value bytes in the file's byte order (already encoded)
};

class TTiffWriter {
 public:
  explicit TTiffWriter(bool bigEndian) : big_(bigEndian) {}

  std::string U16(uint16_t v) const {
    return big_ ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  std::string U32(uint32_t v) const {
    return big_ ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
                : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }
  TIfdEntry Ascii(uint16_t tag, const std::string& text) const {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0')};
  }
  TIfdEntry Short(uint16_t tag, uint16_t value) const { return {tag, 3, 1, U16(value)}; }
  TIfdEntry Long(uint16_t tag, uint32_t value) const { return {tag, 4, 1, U32(value)}; }
  TIfdEntry Rational(uint16_t tag, uint32_t n, uint32_t d, bool isSigned = false) const {
    return {tag, static_cast<uint16_t>(isSigned ? 10 : 5), 1, U32(n) + U32(d)};
  }
  TIfdEntry Undefined(uint16_t tag, const std::string& bytes) const {
    return {tag, 7, static_cast<uint32_t>(bytes.size()), bytes};
  }

  // The TIFF block: header, the first IFD (with a 0x8769 entry added when exifIfd is not
  // empty), the EXIF IFD, then the value data.
  std::string Build(std::vector<TIfdEntry> first, const std::vector<TIfdEntry>& exifIfd) const {
    const uint32_t firstSize = 2 + 12 * static_cast<uint32_t>(first.size() + (exifIfd.empty() ? 0 : 1)) + 4;
    const uint32_t exifAt = 8 + firstSize;
    const uint32_t exifSize = exifIfd.empty() ? 0 : 2 + 12 * static_cast<uint32_t>(exifIfd.size()) + 4;
    if (!exifIfd.empty()) first.push_back(Long(0x8769, exifAt));
    uint32_t dataAt = exifAt + exifSize;
    std::string data;
    auto ifd = [&](const std::vector<TIfdEntry>& entries) {
      std::string out = U16(static_cast<uint16_t>(entries.size()));
      for (const auto& e : entries) {
        out += U16(e.Tag) + U16(e.Type) + U32(e.Count);
        if (e.Data.size() <= 4) {
          out += e.Data + std::string(4 - e.Data.size(), '\0');
        } else {
          out += U32(dataAt + static_cast<uint32_t>(data.size()));
          data += e.Data;
        }
      }
      return out + U32(0);
    };
    std::string tiff = (big_ ? "MM" : "II") + U16(42) + U32(8);
    tiff += ifd(first);
    if (!exifIfd.empty()) tiff += ifd(exifIfd);
    return tiff + data;
  }

 private:
  bool big_;
};

inline std::string BE16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
inline std::string BE32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A marker segment: FF marker, length BE16 (counting itself), data.
inline std::string Segment(uint8_t marker, const std::string& data) {
  return std::string{char(0xFF), char(marker)} + BE16(static_cast<uint32_t>(data.size() + 2)) + data;
}

// The standard 16-byte JFIF APP0 segment (18 bytes with its marker).
inline std::string JfifApp0() {
  return Segment(0xE0, std::string("JFIF\0", 5) + std::string("\x01\x01\x00\x00\x01\x00\x01\x00\x00", 9));
}

inline std::string ExifApp1(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

// One IPTC dataset: 1C, record, dataset, size (standard or extended with 4 size bytes).
inline std::string IptcRecord(uint8_t record, uint8_t dataset, const std::string& data, bool extended = false) {
  std::string head{char(0x1C), char(record), char(dataset)};
  if (extended) return head + BE16(0x8004) + BE32(static_cast<uint32_t>(data.size())) + data;
  return head + BE16(static_cast<uint32_t>(data.size())) + data;
}

// An Adobe resource block: 8BIM, id, padded name, size, padded data.
inline std::string AdobeBlock(uint16_t id, const std::string& name, const std::string& data) {
  std::string block = "8BIM" + BE16(id) + std::string(1, char(name.size())) + name;
  if (name.size() % 2 == 0) block += '\0';
  block += BE32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() % 2) block += '\0';
  return block;
}

inline std::string Photoshop3App13(const std::string& blocks) {
  return Segment(0xED, std::string("Photoshop 3.0\0", 14) + blocks);
}

// SOI + segments + a short scan + EOI.
inline std::string Jpeg(const std::vector<std::string>& segments) {
  std::string out{char(0xFF), char(0xD8)};
  for (const auto& s : segments) out += s;
  out += Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  out += std::string("\x12\x34\xFF\x00\x56", 5);
  out += std::string{char(0xFF), char(0xD9)};
  return out;
}

}  // namespace testjpeg
