/*
 * Parses MPEG audio frame headers and derives media info for MPEG streams. Read skips an ID3v2 tag
 * and syncs on a header that another header follows one frame later. It then reads a Xing or VBRI
 * header from that frame, trims an ID3v1 trailer, and computes the duration, the largest frame
 * length and the ms per frame. Seek uses those values to land on a frame near a target time: a
 * proportional jump for constant bit rate, a frame walk for variable. TBlockScanner caches a block
 * of the stream so header scans do not read the stream byte by byte.
 */
#include "RoViz/Music/MpegInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Indexed [version group][layer row][bit-rate index]; the values are used as kbit/s by the
// frame-length and duration formulas.
const uint16_t kBitRates[2][3][16] = {
    // MPEG 1: Layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG 2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Indexed [version field][sample-rate index]; the reserved version 1 row is zero, which
// FrameLength answers with a length of 0.
const uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

uint32_t BigEndian32(const uint8_t* p) {
  // Big-endian; the first byte is widened so the shift by 24 stays unsigned.
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int32_t ReadAt(TStream* stream, int64_t position, uint8_t* buffer, int32_t count) {
  if (StreamSeek(stream, 0, position) != position) return 0;
  return StreamRead(stream, buffer, count);
}

// Serves 4-byte reads from a block of the stream; a read outside the block reloads it with a
// margin before the position, so scans that look a frame ahead and come back do not thrash.
class TBlockScanner {
 public:
  TBlockScanner(TStream* stream, int64_t end) : stream_(stream), end_(end) {}

  bool Get4(int64_t position, uint8_t* out) {
    // Reads past end_ fail, so scans stop at the scanner's end and not the stream's.
    if (position < 0 || position + 4 > end_) return false;
    if (position < base_ || position + 4 > base_ + static_cast<int64_t>(data_.size())) {
      // The reload starts up to 4096 bytes before the position (never before 0), so a scan
      // stepping back less than that is served from the cache.
      base_ = std::max<int64_t>(0, position - 4096);
      auto count = static_cast<int32_t>(std::min<int64_t>(TMpegInfo::kScanBlock, end_ - base_));
      data_.resize(count);
      // A short read shrinks the block, and the recheck then fails any position beyond what was
      // read.
      data_.resize(std::max(0, ReadAt(stream_, base_, data_.data(), count)));
      if (position < base_ || position + 4 > base_ + static_cast<int64_t>(data_.size())) return false;
    }
    std::memcpy(out, data_.data() + (position - base_), 4);
    return true;
  }
  bool HeaderAt(int64_t position, TMpegHeader& header) {
    uint8_t b[4];
    return Get4(position, b) && ParseMpegHeader(b, header);
  }
  // The first valid header at or after from; -1 when none.
  int64_t Find(int64_t from) {
    TMpegHeader header;
    uint8_t b[4];
    for (int64_t p = from; Get4(p, b); ++p)
      if (ParseMpegHeader(b, header)) return p;
    return -1;
  }
  // The first header at or after from that another one of the same kind follows a frame
  // later (or that ends the data exactly): bytes inside frames that look like a header are
  // passed over. -1 when none.
  int64_t FindFrame(int64_t from) {
    // After a rejected candidate, ++p resumes the search one byte past it.
    for (int64_t p = from;; ++p) {
      p = Find(p);
      if (p < 0) return -1;
      TMpegHeader h, next;
      // Find has just matched at p, so this read is served from the cache and succeeds.
      HeaderAt(p, h);
      int64_t after = p + h.FrameLength();
      // A frame ending exactly at end_ accepts the last header without a follower.
      if (after == end_) return p;
      // Only version, layer and sample rate must match; the bit rate may differ, as it does in
      // variable-bit-rate streams.
      if (HeaderAt(after, next) && next.version == h.version && next.layer == h.layer &&
          next.sampleRateIndex == h.sampleRateIndex)
        return p;
    }
  }

 private:
  TStream* stream_;
  int64_t end_;
  int64_t base_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace

uint32_t TMpegHeader::BitRate() const {
  // Version field 3 selects group 0, and 3 - layer maps layer field 3 to row 0, the first layer
  // listed.
  return kBitRates[version == 3 ? 0 : 1][3 - layer][bitRateIndex];
}

uint32_t TMpegHeader::SampleRate() const { return kSampleRates[version][sampleRateIndex]; }

uint32_t TMpegHeader::Coefficient() const {
  // Coefficient x 8 is the sample count the duration formula uses per frame: 48 gives 384, 72
  // gives 576, 144 gives 1152.
  if (layer == 3) return 48;
  if (layer == 1 && version != 3) return 72;
  return 144;
}

uint32_t TMpegHeader::FrameLength() const {
  uint32_t rate = SampleRate();
  if (rate == 0) return 0;
  // Counted in 4-byte slots: 128 kbit/s at 44100 Hz gives (12 x 128000 / 44100 + 0) x 4 = 34 x 4 =
  // 136.
  if (layer == 3) return (12 * BitRate() * 1000 / rate + padding) * 4;
  // With coefficient 144, 128 kbit/s and 44100 Hz, no padding: 144 x 128000 / 44100 = 417 bytes.
  return Coefficient() * BitRate() * 1000 / rate + padding;
}

uint32_t TMpegHeader::XingOffset() const {
  // The offset depends only on version and channel mode; the layer is not consulted.
  if (version == 3) return Mono() ? 21 : 36;
  return Mono() ? 13 : 21;
}

bool ParseMpegHeader(const uint8_t* b, TMpegHeader& h) {
  // Needs the frame sync: 0xFF followed by the top three bits of the second byte set.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  h.version = (b[1] >> 3) & 3;
  h.layer = (b[1] >> 1) & 3;
  h.bitRateIndex = b[2] >> 4;
  h.sampleRateIndex = (b[2] >> 2) & 3;
  h.padding = (b[2] >> 1) & 1;
  h.channelMode = b[3] >> 6;
  uint8_t emphasis = b[3] & 3;
  // Rejects version 1, layer 0, bit-rate indexes 0 and 15, sample-rate index 3 and emphasis 2, so
  // SampleRate and BitRate then read nonzero entries.
  return h.version != 1 && h.layer != 0 && h.bitRateIndex != 0 && h.bitRateIndex != 15 && h.sampleRateIndex != 3 &&
         emphasis != 2;
}

int64_t TMpegInfo::FindHeader(TStream* stream, int64_t from, int64_t end) {
  // Builds a fresh scanner on every call, so nothing stays cached between calls.
  TBlockScanner scanner(stream, end);
  return scanner.Find(from);
}

void TMpegInfo::ReadVbrHeader(TStream* stream, int64_t at) {
  // Zero-filled, so bytes past a short read compare as zeros.
  uint8_t block[kVbrBlock] = {};
  int32_t got = ReadAt(stream, at, block, kVbrBlock);
  auto has = [&](uint32_t offset, const char* tag, uint32_t need) {
    // A tag counts only when its offset plus the bytes it needs lie within what was actually read.
    return offset + need <= static_cast<uint32_t>(std::max(got, 0)) && std::memcmp(block + offset, tag, 4) == 0;
  };
  uint32_t x = header_.XingOffset();
  if (has(x, "Xing", 8)) {
    // Flags: bit 0 a frame count follows, bit 1 a byte count.
    uint32_t flags = BigEndian32(block + x + 4);
    uint32_t field = x + 8;
    // The fields come in order, so a frame count pushes the byte count 4 bytes further on.
    if ((flags & 1) && field + 4 <= static_cast<uint32_t>(got)) {
      vbrFrames_ = BigEndian32(block + field);
      field += 4;
    }
    if ((flags & 2) && field + 4 <= static_cast<uint32_t>(got)) vbrBytes_ = BigEndian32(block + field);
    // Any Xing tag marks the stream VBR, even with no counts, in which case vbrFrames_ stays 0.
    vbr_ = true;
  } else if (has(36, "VBRI", 18)) {
    // A VBRI header sits at a fixed offset of 36, with the byte count at +10 and the frame count
    // at +14.
    vbrBytes_ = BigEndian32(block + 36 + 10);
    vbrFrames_ = BigEndian32(block + 36 + 14);
    vbr_ = true;
  }
}

bool TMpegInfo::Read(TStream* stream, TMediaInfo& info, uint32_t bitRateHint) {
  vbr_ = false;
  // Reset so a reused instance carries nothing over from an earlier stream.
  vbrFrames_ = vbrBytes_ = 0;
  int64_t size = StreamGetSize(stream);
  if (size < 4) return false;
  uint8_t tag[10] = {};
  int64_t start = 0;
  if (ReadAt(stream, 0, tag, 10) == 10 && std::memcmp(tag, "ID3", 3) == 0) {
    // The ID3v2 size is four 7-bit bytes: size bytes 0 0 2 1 give 10 + 2 x 128 + 1 = 267.
    bool sizeOk = tag[6] < 0x80 && tag[7] < 0x80 && tag[8] < 0x80 && tag[9] < 0x80;
    // A sound size with neither version byte 0xFF skips the whole tag; a bad size skips only the
    // 10-byte header; a sound size with a 0xFF version byte skips nothing.
    if (tag[3] != 0xFF && tag[4] != 0xFF && sizeOk)
      start = 10 + (static_cast<int64_t>(tag[6]) << 21) + (tag[7] << 14) + (tag[8] << 7) + tag[9];
    else if (!sizeOk)
      start = 10;
  }
  // A tag reaching to or past the stream end leaves no audio, so Read fails.
  if (start >= size) return false;

  // Sync: a header counts when another one follows a frame later.
  TBlockScanner scanner(stream, size);
  int64_t at = start;
  for (;;) {
    at = scanner.Find(at);
    if (at < 0) return false;
    TMpegHeader next;
    // A candidate counts only if a second header lies one frame later; otherwise the scan resumes
    // one byte on.
    if (scanner.HeaderAt(at, header_) && scanner.HeaderAt(at + header_.FrameLength(), next)) break;
    ++at;
  }
  // The data runs from the sync to the stream end, less 128 bytes when an ID3v1 trailer starts
  // with "TAG".
  int64_t dataSize = size - at;
  ReadVbrHeader(stream, at);
  uint8_t trailer[3] = {};
  if (size >= 128 && ReadAt(stream, size - 128, trailer, 3) == 3 && std::memcmp(trailer, "TAG", 3) == 0 &&
      dataSize >= 128)
    dataSize -= 128;

  uint32_t rate = header_.SampleRate();
  uint32_t bitRate = header_.BitRate();
  double duration;
  // Frames x samples per frame / rate: 1000 frames x 1152 / 44100 x 1000 gives 26122 ms.
  if (vbr_ && vbrFrames_ >= 1) {
    duration = std::nearbyint(static_cast<double>(header_.Coefficient()) * vbrFrames_ * 8 / rate * 1000);
  } else if (bitRateHint >= 1000) {
    // A hint of at least 1000 bits per second replaces the header's rate, cut to whole kbit/s:
    // 1411200 becomes 1411.
    duration = static_cast<double>(dataSize) * 8 / (bitRateHint / 1000);
  } else {
    // Whole ms from bytes x 8 / kbit/s: 1000000 bytes at 128 gives 62500.
    duration = static_cast<double>(dataSize * 8 / bitRate);
  }
  // Capped so the uint32 casts below stay in range.
  duration = std::min(duration, 4294967295.0);

  // The largest frame among the first three.
  uint32_t largest = header_.FrameLength();
  int64_t walk = at;
  // Walks up to three frames from the sync and stops at the first missing header, so padding or a
  // bit-rate change in those frames raises the largest length.
  for (int i = 0; i < 3; ++i) {
    TMpegHeader h;
    if (!scanner.HeaderAt(walk, h)) break;
    largest = std::max(largest, h.FrameLength());
    walk += h.FrameLength();
  }

  uint16_t channels = header_.Mono() ? 1 : 2;
  // Describes the decoded 16-bit PCM, not the compressed stream: 44100 Hz stereo gives 176400
  // bytes per second and a block align of 4.
  win::WAVEFORMATEX format{win::WAVE_FORMAT_PCM, channels, rate, rate * 2u * channels,
                           static_cast<uint16_t>(channels * 2), 16, 0};
  info.SetSourceType(stMpeg);
  info.SetFormat(format);
  info.SetDataStart(static_cast<uint32_t>(std::min<int64_t>(at, UINT32_MAX)));
  info.SetDataSize(static_cast<uint32_t>(std::min<int64_t>(dataSize, UINT32_MAX)));
  info.SetDuration(static_cast<uint32_t>(duration));
  // VBR reuses the duration, while CBR derives it from the whole stream size, tags included.
  if (vbr_)
    info.SetStreamDuration(static_cast<uint32_t>(duration));
  else
    info.SetStreamDuration(static_cast<uint32_t>(std::min<int64_t>(size * 8 / bitRate, UINT32_MAX)));
  info.SetVbr(vbr_);
  info.SetMaxFrameLength(largest);
  // 26 ms stands when no better figure can be derived.
  double msPerFrame = 26.0;
  if (vbr_) {
    if (vbrFrames_ >= 1) msPerFrame = duration / vbrFrames_;
  } else if (dataSize > 0) {
    // For CBR, the largest frame's share of the duration: 417 x 62500 / 1000000 gives about 26.06
    // ms.
    msPerFrame = largest * duration / static_cast<double>(dataSize);
  }
  info.SetMsPerFrame(msPerFrame);
  return true;
}

int32_t TMpegInfo::Seek(TStream* stream, double target, const TMediaInfo& info) {
  int64_t start = info.DataStart();
  int64_t end = start + info.DataSize();
  // Scans end at the data end, so a trailing tag is never taken as a frame.
  TBlockScanner scanner(stream, end);
  double msPerFrame = info.MsPerFrame();
  if (!info.Vbr()) {
    double duration = info.Duration();
    int64_t jump = start;
    // A proportional byte jump: 1000000 bytes over 62500 ms with a target of 31250 lands at start
    // + 500000.
    if (duration > 0) jump = start + static_cast<int64_t>(std::nearbyint(info.DataSize() / duration * target));
    jump = std::clamp<int64_t>(jump, start, end);
    int64_t found = scanner.FindFrame(jump);
    // With no frame after the jump, the stream is placed at the data end.
    if (found < 0) found = end;
    StreamSeek(stream, 0, found);
    if (info.MaxFrameLength() == 0) return 0;
    // Negative ms: the bytes from jump to the frame found, counted in largest frames; 834 bytes
    // past with 417-byte frames at 26 ms gives -52.
    return static_cast<int32_t>(-std::nearbyint(static_cast<double>(found - jump) / info.MaxFrameLength() * msPerFrame));
  }
  // Variable bit rate: walk whole frames while a whole frame still lies before the target.
  double remaining = target;
  int64_t at = start;
  if (msPerFrame > 0) {
    // Each step passes one whole frame; a 60 ms target at 26 ms per frame takes two steps and
    // returns 8 ms still to decode.
    while (remaining >= msPerFrame) {
      int64_t found = scanner.FindFrame(at);
      TMpegHeader h;
      if (found < 0 || !scanner.HeaderAt(found, h)) break;
      at = found + h.FrameLength();
      remaining -= msPerFrame;
    }
  }
  StreamSeek(stream, 0, at);
  // Rounded ms left before the target, larger than one frame only when the walk ran out of frames.
  return static_cast<int32_t>(std::nearbyint(remaining));
}

// Nothing to set up: start-up only counts.
namespace {
int32_t gMpegInfoInit = 0;
}  // namespace

void InitMpegInfo() { ++gMpegInfoInit; }
void DoneMpegInfo() {
  // A DoneMpegInfo without a matching InitMpegInfo leaves the count at 0.
  if (gMpegInfoInit > 0) --gMpegInfoInit;
}
