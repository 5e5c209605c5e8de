// JPEG marker segments and Adobe resource blocks.
//
// TJPEGHeaderParser walks the marker segments of a JPEG stream (FF D8, then FF <marker>
// [length BE16 counting itself] [length - 2 data bytes] ...) and stops at each segment whose
// marker is in its set. Restart markers, SOI and EOI (D0..D9) and markers 0 and 1 carry no
// length. When the walk stops at SOS and the set holds EOI, the entropy-coded data is scanned
// for FF D9 and an EOI segment is reported there.
//
// An Adobe APP13 segment ("Photoshop 3.0\0" or "Adobe_Photoshop2.5:" header) holds resource
// blocks: "8BIM" signature (4), id BE16, Pascal name padded to an even count, size BE32, data
// padded to an even count. A block whose size reaches past the segment ends the enumeration.
//
// Failures: a stream that does not start with FF D8 raises EInvalidJPEGHeader at creation; a
// truncated segment ends the walk (never a read past the stream).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxStream.h"

KAV_DECLARE_COMMON_EXCEPTION(EInvalidJPEGHeader, TCommonException);

using TJPEGMarkerSet = std::bitset<256>;

constexpr uint8_t kJpegMarkerSOI = 0xD8;
constexpr uint8_t kJpegMarkerEOI = 0xD9;
constexpr uint8_t kJpegMarkerSOS = 0xDA;
constexpr uint8_t kJpegMarkerAPP0 = 0xE0;
constexpr uint8_t kJpegMarkerAPP1 = 0xE1;
constexpr uint8_t kJpegMarkerAPP13 = 0xED;

// A segment found in a stream: its marker, the position of its FF in the stream and its data
// (the bytes after the length field).
class TFoundJPEGSegment {
 public:
  uint8_t Marker = 0;
  int64_t Offset = 0;
  TRef<TMemoryStream> Data = MakeRef<TMemoryStream>();
};

// The same shape for segments the program builds.
class TUserJPEGSegment : public TFoundJPEGSegment {};

class TJPEGHeaderParser {
 public:
  // Remembers the stream position; raises EInvalidJPEGHeader when the next two bytes are not
  // FF D8. A parser that owns its stream releases it when the walk is over.
  TJPEGHeaderParser(TRef<TStream> stream, bool ownsStream, const TJPEGMarkerSet& markers);
  TJPEGHeaderParser(const TJPEGHeaderParser&) = delete;
  TJPEGHeaderParser& operator=(const TJPEGHeaderParser&) = delete;

  // Steps to the next segment whose marker is in the set; false when the walk is over.
  bool MoveNext();
  // The segment MoveNext stopped at; valid until the next call.
  const TFoundJPEGSegment& Current() const { return current_; }
  uint8_t CurrentMarker() const { return current_.Marker; }

 private:
  void EndWalk();
  bool ReportEOIAfterScan();

  TRef<TStream> stream_;
  bool ownsStream_;
  int64_t startPosition_;
  TJPEGMarkerSet markers_;
  TFoundJPEGSegment current_;
  bool started_ = false;
  int64_t nextPosition_;
};

// True for an APP13 segment with an Adobe header; headerLength is set to the header's size.
bool IsAdobeApp13(const TFoundJPEGSegment& segment, int32_t& headerLength);

class TAdobeBlock {
 public:
  std::string Signature;
  uint16_t ResourceId = 0;
  std::string Name;
  TRef<TMemoryStream> Data = MakeRef<TMemoryStream>();

  // Resource 1028 with at least 5 data bytes starting with 0x1C.
  bool IsIPTCBlock() const;
};

// Enumerates the resource blocks of an Adobe APP13 segment (nothing for any other segment).
class TAdobeApp13Enumerator {
 public:
  explicit TAdobeApp13Enumerator(const TFoundJPEGSegment& segment);
  bool MoveNext();
  const TAdobeBlock& Current() const { return current_; }

 private:
  TRef<TMemoryStream> data_;
  int64_t position_ = 0;
  bool valid_ = false;
  TAdobeBlock current_;
};
