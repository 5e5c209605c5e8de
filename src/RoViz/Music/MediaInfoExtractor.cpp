/*
 * Identifies a music stream and fills its TMediaInfo. A RIFF stream is parsed here as WAVE, an
 * MPEG extension goes to TMpegInfo, and any other stream, or a RIFF that fails, is offered to
 * DecoderOpenerHook. The WAVE path walks chunks to "fmt " and checks the format with Playable. It
 * then walks on to "data" and records the start, size and duration; MPEG audio inside WAVE is
 * handed to TMpegInfo. ReadAt seeks before every read, so each read is independent of the stream's
 * previous position.
 */
#include "RoViz/Music/MediaInfoExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Music/MpegInfo.h"

// Null until set; with no hook, every stream the built-in readers do not take fails.
TDecoderOpener DecoderOpenerHook = nullptr;

namespace {

uint32_t Le32(const uint8_t* p) {
  // Little-endian; the top byte is widened first so the shift by 24 does not go through signed
  // int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t ReadAt(TStream* stream, int64_t position, uint8_t* buffer, int32_t count) {
  // A failed seek reads nothing, so the caller sees a short count and fails its check.
  if (StreamSeek(stream, 0, position) != position) return 0;
  return StreamRead(stream, buffer, count);
}

bool Playable(uint8_t type, const win::WAVEFORMATEX& f) {
  if (f.nSamplesPerSec < TRiffInfo::kMinRate || f.nSamplesPerSec > TRiffInfo::kMaxRate) return false;
  uint32_t ch = f.nChannels;
  switch (type) {
    case stPcm:
      // Six-channel 16-bit PCM skips the channel and bit-depth checks but must still meet the
      // block-align and byte-rate equalities at the end.
      if (f.wBitsPerSample == 16 && ch == 6) break;
      if (ch < 1 || ch > 2) return false;
      if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
        return false;
      break;
    case stFloat:
      if (ch < 1 || ch > 2 || f.wBitsPerSample != 32) return false;
      break;
    case stAdpcm:
      // ADPCM returns here, so its block align and byte rate are bounded rather than exact: stereo
      // needs blocks of at least 14 bytes. The product is widened to 64 bits so it cannot
      // overflow.
      return (ch == 1 || ch == 2) && f.wBitsPerSample == 4 && f.nBlockAlign >= 7 * ch && f.nAvgBytesPerSec > 0 &&
             f.nAvgBytesPerSec <= static_cast<uint64_t>(f.nSamplesPerSec) * f.nBlockAlign;
    default: return false;
  }
  // For 16-bit stereo at 44100 Hz the block align must be 2 x 16 / 8 = 4 and the byte rate 44100 x
  // 4 = 176400.
  return f.nBlockAlign == ch * f.wBitsPerSample / 8 && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

}  // namespace

std::u16string MusicFileExt(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  size_t slash = name.find_last_of(u"\\/");
  // A dot before the last separator belongs to a directory: "a.b\c" gives "", while "x.MP3" gives
  // ".MP3" with its case kept.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && slash > dot)) return u"";
  return name.substr(dot);
}

bool TRiffInfo::Read(TStream* stream, TMediaInfo& info) {
  int64_t size = StreamGetSize(stream);
  uint8_t head[12];
  // Only the "WAVE" form at offset 8 is checked here; GetMediaInfo has already matched "RIFF".
  if (ReadAt(stream, 0, head, 12) != 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;

  // Walks to "fmt ".
  int64_t at = 12;
  uint8_t chunk[8];
  uint32_t chunkSize = 0;
  for (;;) {
    if (ReadAt(stream, at, chunk, 8) != 8) return false;
    chunkSize = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) break;
    // Odd chunk sizes carry one pad byte: a 15-byte chunk at 12 puts the next chunk header at 12 +
    // 8 + 15 + 1 = 36.
    at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
    if (at >= size) return false;
  }
  if (chunkSize < 16) return false;
  uint8_t fmt[16 + 2 + TMediaInfo::kExtraBytes] = {};
  // The read is capped at the size of fmt, so a larger chunk cannot overflow it; a chunk shorter
  // than fmt leaves the tail zero.
  int32_t fmtBytes = ReadAt(stream, at + 8, fmt, static_cast<int32_t>(std::min<uint32_t>(chunkSize, sizeof fmt)));
  if (fmtBytes < 16) return false;
  win::WAVEFORMATEX f = win::WaveFormatFromBytes(fmt);
  // cbSize is reset; only ADPCM sets it again, to the extra bytes copied.
  f.cbSize = 0;

  uint8_t type;
  switch (f.wFormatTag) {
    case win::WAVE_FORMAT_PCM: type = stPcm; break;
    case win::WAVE_FORMAT_ADPCM: type = stAdpcm; break;
    case win::WAVE_FORMAT_IEEE_FLOAT: type = stFloat; break;
    case win::WAVE_FORMAT_MPEGLAYER3: {
      TMpegInfo mpeg;
      // The hint is bytes per second x 8, capped at UINT32_MAX; TMpegInfo then reads the stream
      // from its own start.
      if (!mpeg.Read(stream, info, static_cast<uint32_t>(std::min<uint64_t>(f.nAvgBytesPerSec * 8ull, UINT32_MAX))))
        return false;
      info.SetMpegInWave(true);
      return true;
    }
    default: return false;
  }
  if (type == stAdpcm) {
    // ADPCM fails unless its extra bytes, which follow cbSize at offset 18, were read in full.
    if (fmtBytes < 18 + TMediaInfo::kExtraBytes) return false;
    std::memcpy(info.Extra(), fmt + 18, TMediaInfo::kExtraBytes);
    f.cbSize = TMediaInfo::kExtraBytes;
  }
  if (!Playable(type, f)) return false;

  // Walks from the end of "fmt " to "data".
  at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
  for (;;) {
    if (ReadAt(stream, at, chunk, 8) != 8) return false;
    chunkSize = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) break;
    at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
  }
  int64_t dataStart = at + 8;
  // The data start must fit the 32-bit field; the size is cut at the stream end, so a chunk
  // claiming 1000 bytes with 600 left gives 600.
  if (dataStart > size || dataStart > UINT32_MAX) return false;
  int64_t dataSize = std::min<int64_t>(chunkSize, size - dataStart);
  info.SetSourceType(type);
  info.SetFormat(f);
  info.SetDataStart(static_cast<uint32_t>(dataStart));
  info.SetDataSize(static_cast<uint32_t>(dataSize));
  // Duration in ms, with a nonzero byte rate guaranteed by Playable: 176400 bytes at 176400 bytes
  // per second gives 1000.
  info.SetDuration(static_cast<uint32_t>(std::nearbyint(static_cast<double>(dataSize) / f.nAvgBytesPerSec * 1000)));
  return true;
}

bool TMediaInfoExtractor::GetMediaInfo(TStream* stream, const std::u16string& name, TMediaInfo& info) {
  // Cleared first, and again after each failed reader, so no failing path leaves partial fields
  // behind.
  info.Clear();
  uint8_t head[8] = {};
  int32_t got = ReadAt(stream, 0, head, 8);
  std::u16string ext = MusicFileExt(name);
  // RIFF is recognised by content, whatever the name's extension.
  if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) {
    if (TRiffInfo().Read(stream, info)) return true;
    info.Clear();
    return DecoderOpenerHook && DecoderOpenerHook(stream, ext, info);
  }
  std::u16string lower;
  // Lower-cases ASCII letters only, for the comparison; the hook still gets the extension as
  // given.
  for (char16_t c : ext) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (lower == u".mp3" || lower == u".mp2" || lower == u".mp1") {
    // An MPEG extension that TMpegInfo rejects fails outright; the hook is not tried.
    if (TMpegInfo().Read(stream, info, 0)) return true;
    info.Clear();
    return false;
  }
  return DecoderOpenerHook && DecoderOpenerHook(stream, ext, info);
}
