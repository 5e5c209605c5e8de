/*
 * Walks JPEG marker segments on a TStream and splits Adobe APP13 segments into resource blocks.
 * The parser keeps nextPosition_, the offset just past the last reported segment, and seeks there
 * before each step, so the stream may be moved between calls. Segments whose marker is in the set
 * are copied into current_.Data, and the others are skipped by seeking over their length. The
 * APP13 enumerator works on a segment that has already been copied, so a damaged block only stops
 * the enumeration and never touches the stream.
 */
#include "KavLib2/Qdm.Exif/QdmExifJpegUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// The scan for FF D9 after SOS reads the stream in steps of this size.
constexpr int32_t kEOIScanStep = 65536;

// Markers 0 and 1 and D0..D9 (restarts, SOI, EOI) have no length field; every other marker is
// followed by a two-byte length.
bool HasNoLength(uint8_t marker) { return marker < 2 || (marker >= 0xD0 && marker <= kJpegMarkerEOI); }

// A short read counts as failure, which is how a truncated stream ends the walk instead of reading
// past its end.
bool ReadExact(TStream& stream, void* buffer, int32_t count) { return stream.ReadBuf(buffer, count) == count; }

}  // namespace

TJPEGHeaderParser::TJPEGHeaderParser(TRef<TStream> stream, bool ownsStream, const TJPEGMarkerSet& markers)
    : stream_(std::move(stream)), ownsStream_(ownsStream), markers_(markers) {
  startPosition_ = stream_->GetPosition();
  uint8_t soi[2] = {0, 0};
  if (!ReadExact(*stream_, soi, 2) || soi[0] != 0xFF || soi[1] != kJpegMarkerSOI)
    throw EInvalidJPEGHeader("The stream is not a JPEG image (no start-of-image marker)");
  // nextPosition_ starts just after FF D8, so the first MoveNext reads the first marker.
  nextPosition_ = stream_->GetPosition();
}

void TJPEGHeaderParser::EndWalk() {
  // Only an owned stream is released; an empty stream_ makes every later MoveNext return false at
  // its first check.
  if (ownsStream_) stream_.reset();
}

bool TJPEGHeaderParser::MoveNext() {
  if (!stream_ || (started_ && current_.Marker == kJpegMarkerEOI)) {
    EndWalk();
    return false;
  }
  started_ = true;
  TStream& stream = *stream_;
  // Once SOS has been reported, the bytes that follow are entropy-coded data, not segments, so
  // with EOI in the set the data is scanned for FF D9 instead of being walked.
  if (current_.Marker == kJpegMarkerSOS && markers_[kJpegMarkerEOI] && nextPosition_ >= 0) {
    if (ReportEOIAfterScan()) return true;
    EndWalk();
    return false;
  }
  stream.SetPosition(nextPosition_);
  for (;;) {
    uint8_t byte = 0;
    // Any byte other than FF where a marker should begin ends the walk.
    if (!ReadExact(stream, &byte, 1) || byte != 0xFF) break;
    // Extra FF fill bytes before a marker are skipped.
    do {
      if (!ReadExact(stream, &byte, 1)) {
        EndWalk();
        return false;
      }
    } while (byte == 0xFF);
    const uint8_t marker = byte;
    const int64_t markerOffset = stream.GetPosition() - 2;
    int32_t dataLength = 0;
    if (!HasNoLength(marker)) {
      uint8_t length[2];
      if (!ReadExact(stream, length, 2)) break;
      // The length counts its own two bytes: 00 10 gives 14 data bytes, and a length below 2 ends
      // the walk.
      dataLength = ((length[0] << 8) | length[1]) - 2;
      if (dataLength < 0) break;
    }
    const int64_t dataStart = stream.GetPosition();
    if (markers_[marker]) {
      current_ = TFoundJPEGSegment();
      current_.Marker = marker;
      current_.Offset = markerOffset;
      if (dataLength > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(dataLength));
        if (!ReadExact(stream, bytes.data(), dataLength)) break;
        current_.Data->WriteBuf(bytes.data(), dataLength);
        current_.Data->SetPosition(0);
      }
      // The next call resumes right after this segment's data.
      nextPosition_ = dataStart + dataLength;
      return true;
    }
    // An EOI that is not in the set still ends the walk.
    if (marker == kJpegMarkerEOI) break;
    stream.SetPosition(dataStart + dataLength);
  }
  EndWalk();
  return false;
}

bool TJPEGHeaderParser::ReportEOIAfterScan() {
  TStream& stream = *stream_;
  stream.SetPosition(nextPosition_);
  std::vector<uint8_t> buffer(kEOIScanStep + 1);
  bool lastWasFF = false;
  for (;;) {
    const int64_t chunkStart = stream.GetPosition();
    // The stream is read in 64 KiB chunks; lastWasFF carries across chunk edges, so an FF at the
    // end of one chunk and a D9 at the start of the next still match.
    const int32_t got = stream.ReadBuf(buffer.data(), kEOIScanStep);
    // End of stream without FF D9 gives false, and the walk ends.
    if (got <= 0) return false;
    for (int32_t i = 0; i < got; ++i) {
      if (lastWasFF && buffer[i] == kJpegMarkerEOI) {
        current_ = TFoundJPEGSegment();
        current_.Marker = kJpegMarkerEOI;
        // Offset points at the FF, one byte before the D9; when i is 0, that FF ended the previous
        // chunk, at chunkStart - 1.
        current_.Offset = chunkStart + i - 1;
        return true;
      }
      lastWasFF = buffer[i] == 0xFF;
    }
  }
}

bool IsAdobeApp13(const TFoundJPEGSegment& segment, int32_t& headerLength) {
  static constexpr char kPhotoshop3[] = "Photoshop 3.0";  // with its zero: 14 bytes
  static constexpr char kPhotoshop25[] = "Adobe_Photoshop2.5:";
  headerLength = 0;
  // At least 20 bytes, so both header comparisons below stay in bounds.
  if (segment.Marker != kJpegMarkerAPP13 || segment.Data->GetSize() < 20) return false;
  const uint8_t* data = segment.Data->Memory();
  if (std::memcmp(data, kPhotoshop3, 14) == 0) {
    headerLength = 14;
  } else if (std::memcmp(data, kPhotoshop25, 19) == 0) {
    headerLength = 19;
  }
  return headerLength != 0;
}

bool TAdobeBlock::IsIPTCBlock() const {
  return ResourceId == 0x0404 && Data->GetSize() >= 5 && Data->Memory()[0] == 0x1C;
}

TAdobeApp13Enumerator::TAdobeApp13Enumerator(const TFoundJPEGSegment& segment) {
  int32_t header = 0;
  if (!IsAdobeApp13(segment, header)) return;
  data_ = segment.Data;
  // Blocks start right after the Adobe header; without a header, valid_ stays false and MoveNext
  // returns false at once.
  position_ = header;
  valid_ = true;
}

bool TAdobeApp13Enumerator::MoveNext() {
  if (!valid_) return false;
  const int64_t size = data_->GetSize();
  const uint8_t* data = data_->Memory();
  // fail clears valid_, so every later MoveNext returns false too.
  auto fail = [this] {
    valid_ = false;
    return false;
  };
  // Twelve or fewer bytes left ends the enumeration; this also keeps the fixed reads up to the
  // name length in bounds.
  if (size - position_ <= 12) return fail();
  int64_t p = position_;
  TAdobeBlock block;
  block.Signature.assign(reinterpret_cast<const char*>(data + p), 4);
  block.ResourceId = static_cast<uint16_t>((data[p + 4] << 8) | data[p + 5]);
  p += 6;
  const uint8_t nameLength = data[p++];
  if (p + nameLength > size) return fail();
  block.Name.assign(reinterpret_cast<const char*>(data + p), nameLength);
  p += nameLength;
  if (nameLength % 2 == 0) ++p;  // length byte and name fill an even count
  if (p + 4 > size) return fail();
  // The size is read as a signed 32-bit value; a negative size is treated as 0.
  int64_t dataSize = static_cast<int32_t>((uint32_t(data[p]) << 24) | (uint32_t(data[p + 1]) << 16) |
                                          (uint32_t(data[p + 2]) << 8) | data[p + 3]);
  p += 4;
  if (dataSize < 0) dataSize = 0;
  // A size that reaches past the segment is a damaged block: the enumeration ends.
  if (dataSize > size - p) return fail();
  block.Data->WriteBuf(data + p, static_cast<int32_t>(dataSize));
  block.Data->SetPosition(0);
  // Data is padded to an even count: a 5-byte block advances 6.
  p += dataSize + (dataSize % 2);
  position_ = p;
  current_ = std::move(block);
  return true;
}
