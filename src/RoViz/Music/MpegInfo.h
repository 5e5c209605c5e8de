// TMpegInfo: the MPEG audio reader (Layer I, II and III; MPEG 1, 2 and 2.5). It finds the first
// frame, reads the Xing and VBRI headers, works out the duration and fills the media info; it
// also moves a stream to the frame for a time, for the MP3 converter.
//
// Frame header (4 bytes, big-endian bits): sync 11, version 2 (0 MPEG 2.5, 1 reserved, 2 MPEG 2,
// 3 MPEG 1), layer 2 (1 III, 2 II, 3 I), protection 1, bit-rate index 4, sample-rate index 2,
// padding 1, private 1, channel mode 2 (3 mono), mode extension 2, copyright 1, original 1,
// emphasis 2. Valid: first byte 0xFF, top three bits of the second set, version not reserved,
// layer not 0, bit-rate index neither 0 nor 15, sample-rate index not 3, emphasis not 2.
// Frame length: Layer I 4 x (12 x bit rate / rate + padding); otherwise coefficient x bit rate
// / rate + padding, the coefficient 144 (72 for MPEG 2 and 2.5 Layer III).
//
// Reading: an ID3v2 tag at the start is skipped (syncsafe size; a size byte with its top bit
// set leaves the start at 10); the first header counts only when another valid header stands
// one frame later; a "TAG" trailer shortens the data by 128 bytes. A Xing header (at the
// side-information offset, its flags honoured) or a VBRI header (36 bytes after the header)
// makes the stream variable-bit-rate, timed by its frame count; otherwise the duration is data
// bytes x 8 / bit rate. Every scan reads the stream in blocks and stops at its end: no input
// makes the reader loop or allocate more than kScanBlock bytes.
#pragma once

#include <cstdint>

#include "RoViz/Music/MusicTypes.h"

struct TMpegHeader {
  uint8_t version = 0;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  uint8_t layer = 0;    // 1 III, 2 II, 3 I
  uint8_t bitRateIndex = 0;
  uint8_t sampleRateIndex = 0;
  uint8_t padding = 0;
  uint8_t channelMode = 0;

  bool Mono() const { return channelMode == 3; }
  uint32_t BitRate() const;     // kbit/s
  uint32_t SampleRate() const;  // Hz
  // Samples per frame / 8: 48 (Layer I), 144, or 72 (MPEG 2 and 2.5 Layer III).
  uint32_t Coefficient() const;
  uint32_t FrameLength() const;
  // Where a Xing header stands: 4 + the side-information size.
  uint32_t XingOffset() const;
};

// False when the 4 bytes are no valid header.
bool ParseMpegHeader(const uint8_t* bytes, TMpegHeader& header);

class TMpegInfo {
 public:
  static constexpr uint32_t kScanBlock = 65536;
  static constexpr uint32_t kVbrBlock = 1729;

  // Fills the media info; false when no frame is found. bitRateHint is in bits per second (0:
  // none), the rate a WAVE header states.
  bool Read(TStream* stream, TMediaInfo& info, uint32_t bitRateHint);
  // Moves the stream to the frame for target ms and answers target minus that frame's time
  // (rounded ms: negative when the frame lies after the target). Constant bit rate: the frame
  // found forward from the proportional byte position; variable: the last frame starting at or
  // before the target, walked from the data start.
  int32_t Seek(TStream* stream, double target, const TMediaInfo& info);

  bool Vbr() const { return vbr_; }
  uint32_t VbrFrames() const { return vbrFrames_; }
  uint32_t VbrBytes() const { return vbrBytes_; }
  const TMpegHeader& Header() const { return header_; }

  // The position of the first valid header at or after from, below end; -1 when none.
  static int64_t FindHeader(TStream* stream, int64_t from, int64_t end);

 private:
  void ReadVbrHeader(TStream* stream, int64_t at);

  TMpegHeader header_;
  bool vbr_ = false;
  uint32_t vbrFrames_ = 0;
  uint32_t vbrBytes_ = 0;
};

// Unit start-up and shutdown, counted.
void InitMpegInfo();
void DoneMpegInfo();
