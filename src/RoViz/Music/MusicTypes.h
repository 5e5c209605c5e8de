// What every sound decoder shares: the media-info record, the mixer's format, and the music
// stream access layer with its table of C routines for external decoders.
//
// TMediaInfo is a fixed 96-byte record (it is handed to external decoders):
//
//   offset size field
//        0    4 data start (first audio byte in the stream)
//        4    4 data size (bytes)
//        8    4 duration (ms)
//       12    4 MPEG: whole-stream duration (ms; the bit rate slot of older readers)
//       16    4 MPEG: largest frame length met (bytes)
//       24    8 MPEG: ms per frame (double; 26.0 when unknown)
//       32    1 1 when the MPEG stream is wrapped in a WAVE file
//       36    1 source type (TSourceType)
//       37   18 the source's wave format, packed WAVEFORMATEX layout (unaligned)
//       55   32 extra format bytes (ADPCM coefficients; extra size 32)
//       56    4 MPEG: variable-bit-rate flag, all bits set when a Xing or VBRI header was found
//                (shares bytes with the extra format bytes, which only WAVE sources use)
//
// All integers are little-endian. Bytes no field covers stay zero.
//
// Stream access: every operation on a music stream, by any converter, plug-in or bridge, runs
// under the one lock of the stream wrapper, so external decoders may read from their own
// threads. Streams are TStream objects; the C routines take them as pointer-sized handles.
// The routines never raise: a failure (a read above kMaxRead64, an unknown seek origin, an
// exception of the stream) answers -1.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/mmsystem.h"

enum TSourceType : uint8_t {
  stPcm = 1,
  stAdpcm = 2,
  stFloat = 3,
  stMpeg = 4,
  stWma = 5,
  stOgg = 6,
  stApe = 7,
  stAac = 8,
  stComposite = 9,
  stBridge = 10,
};

class TMediaInfo {
 public:
  static constexpr int kSize = 96;
  static constexpr int kExtraBytes = 32;

  TMediaInfo() { Clear(); }
  void Clear() { bytes_.fill(0); }

  uint32_t DataStart() const { return Get32(0); }
  void SetDataStart(uint32_t v) { Put32(0, v); }
  uint32_t DataSize() const { return Get32(4); }
  void SetDataSize(uint32_t v) { Put32(4, v); }
  uint32_t Duration() const { return Get32(8); }
  void SetDuration(uint32_t v) { Put32(8, v); }
  uint32_t StreamDuration() const { return Get32(12); }
  void SetStreamDuration(uint32_t v) { Put32(12, v); }
  uint32_t MaxFrameLength() const { return Get32(16); }
  void SetMaxFrameLength(uint32_t v) { Put32(16, v); }
  double MsPerFrame() const {
    double v;
    std::memcpy(&v, bytes_.data() + 24, 8);
    return v;
  }
  void SetMsPerFrame(double v) { std::memcpy(bytes_.data() + 24, &v, 8); }
  bool MpegInWave() const { return bytes_[32] != 0; }
  void SetMpegInWave(bool v) { bytes_[32] = v ? 1 : 0; }
  uint8_t SourceType() const { return bytes_[36]; }
  void SetSourceType(uint8_t v) { bytes_[36] = v; }
  win::WAVEFORMATEX Format() const { return win::WaveFormatFromBytes(bytes_.data() + 37); }
  void SetFormat(const win::WAVEFORMATEX& f) { win::WaveFormatToBytes(f, bytes_.data() + 37); }
  // The wave format followed by the extra bytes (18 + 32), as a codec takes it.
  const uint8_t* FormatBytes() const { return bytes_.data() + 37; }
  uint8_t* Extra() { return bytes_.data() + 55; }
  const uint8_t* Extra() const { return bytes_.data() + 55; }
  bool Vbr() const { return Get32(56) != 0; }
  void SetVbr(bool v) { Put32(56, v ? 0xFFFFFFFFu : 0); }

  const uint8_t* Bytes() const { return bytes_.data(); }
  uint8_t* Bytes() { return bytes_.data(); }

 private:
  uint32_t Get32(int at) const {
    return bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16) | (static_cast<uint32_t>(bytes_[at + 3]) << 24);
  }
  void Put32(int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::array<uint8_t, kSize> bytes_;
};

// PCM, 2 channels, 44100 Hz, 176400 bytes per second, block align 4, 16 bits.
const win::WAVEFORMATEX& MixerFormat();
// 16-bit PCM of the source format's channels and rate: what the decoders yield.
win::WAVEFORMATEX Pcm16FormatOf(const win::WAVEFORMATEX& source);

// ---- stream access -------------------------------------------------------------------------

// The one lock of all music stream operations. Re-entrant.
class TStreamWrapperClass : public TRefObject {
 public:
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};
// The program's instance, made on first use.
TStreamWrapperClass& StreamWrapper();

// (callback data, context, name) -> a new stream (the caller owns it) or null.
using TOpenStreamCallback = TStream* (*)(void* data, void* context, const std::u16string& name);
// (callback data, context, stream): the callback takes the stream over.
using TCloseStreamCallback = void (*)(void* data, void* context, TStream* stream);
// True for a name that is a composite description rather than a file; such a name opens no
// stream by default.
using TCompositeNameTest = bool (*)(const std::u16string& name);
extern TCompositeNameTest CompositeNameHook;

// The name up to its last "?" (all of it when there is none).
std::u16string StripQuestionSuffix(const std::u16string& name);
// The decimal number after the last "?", 0 when there is none or it is not a number.
int32_t QuestionSuffixNumber(const std::u16string& name);

// Null when the stream cannot be opened. The default open reads the stripped name from the
// disk (read-only, shared for readers).
TStream* OpenStream(void* context, const std::u16string& name, TOpenStreamCallback open, void* data);
// The same stream seen from byte `shift` on (MPEG audio inside a WAVE file).
TStream* OpenShiftedStream(void* context, const std::u16string& name, int64_t shift,
                           TOpenStreamCallback open, void* data);
void CloseStream(void* context, TStream* stream, TCloseStreamCallback close, void* data);

int64_t StreamGetPosition(TStream* stream);
int64_t StreamGetSize(TStream* stream);
// Origins 0 start, 1 current, 2 end (size - offset). -1 for another origin.
int64_t StreamSeek(TStream* stream, int32_t origin, int64_t offset);
int32_t StreamRead(TStream* stream, void* buffer, int32_t count);

// A view of another stream (not owned) from `shift` bytes on.
class TMp3ShiftStream : public TStream {
 public:
  TMp3ShiftStream(TStream* inner, int64_t shift);
  int64_t GetPosition() override;
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Reports the assertion "Assertion failure".
  void SetSize(int64_t size) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  TStream* Inner() const { return inner_; }

 private:
  TStream* inner_;
  int64_t shift_;
};

// ---- the routine table ----------------------------------------------------------------------

constexpr int64_t kMaxRead64 = 104857600;

extern "C" {
struct TStreamRoutines {
  int32_t (*read)(intptr_t stream, void* buffer, int32_t count);
  int32_t (*tell)(intptr_t stream);
  int32_t (*seek)(intptr_t stream, int32_t offset, int32_t origin);
  int32_t (*size)(intptr_t stream);
  int64_t (*read64)(intptr_t stream, void* buffer, int64_t count);
  int64_t (*tell64)(intptr_t stream);
  int64_t (*seek64)(intptr_t stream, int64_t offset, int32_t origin);
  int64_t (*size64)(intptr_t stream);
};
}

const TStreamRoutines& StreamRoutines();
inline intptr_t StreamHandle(TStream* stream) { return reinterpret_cast<intptr_t>(stream); }

// The unit's start-up: makes the stream wrapper now, on the main thread, rather than on a
// decoder's first use (the entry points are a constant table). The wrapper lives for the
// program, so shutdown only counts.
void InitMusicTypes();
void DoneMusicTypes();
