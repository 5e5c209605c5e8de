// TMpegConverter: the converter for MPEG audio (source type 4: MP3, MP2, MP1, and MPEG audio in
// a WAVE file) over the mpg123 decoder core, reached through three mpglib-shaped calls.
//
// The core is set up as the classic mpglib core decodes: every frame is decoded, the Xing/Info
// frame included, with no gapless trimming, so the decoded time is what the media info's byte
// arithmetic says. Output is 16-bit PCM at the media info's rate and channels.
//
// Before raw bytes reach the core they pass the frame filter: within each refill, whole frames
// are stepped over; bytes between frames that are no frame (tags, junk) are dropped by reading
// the stream again from the next header over them. A read-back that comes short ends the block
// there (nothing is made up). A refill in which nothing survives the filter reads on, so junk
// never ends the data before the stream ends.
//
// Seeking lands on a frame through TMpegInfo up to 100 ms before the time asked for, decodes
// that pre-roll (filling the decoder's bit reservoir) and drops it.
//
// Concurrency: the core's calls go through the one shared guard TMpg123, whatever converter
// and thread makes them. The guard lives while a converter lives.
#pragma once

#include <atomic>
#include <mutex>

#include "RoViz/Music/MpegInfo.h"
#include "RoViz/Music/winWavConverters.h"

struct mpg123_handle_struct;

// The decoder core's per-stream state (mpglib form).
struct TMpStr {
  mpg123_handle_struct* handle = nullptr;
};

enum TMp3Result { MP3_OK = 0, MP3_NEED_MORE = 1, MP3_ERR = -1 };

// out must hold at least kMinDecodeRoom bytes; done receives the bytes written.
constexpr int kMinDecodeRoom = 4608;
bool InitMP3(TMpStr& mp, uint32_t rate, uint16_t channels);
TMp3Result decodeMP3(TMpStr& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done);
void ExitMP3(TMpStr& mp);

// The shared guard of the decoder core.
class TMpg123 {
 public:
  // The guard, made on first use; every AddUse is matched by a ReleaseUse, the last of which
  // frees it. Safe from any thread.
  static TMpg123* AddUse();
  static void ReleaseUse();
  // The guard now, or null (tests).
  static TMpg123* Current();

  bool Init(TMpStr& mp, uint32_t rate, uint16_t channels);
  void Exit(TMpStr& mp);
  TMp3Result Decode(TMpStr& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done);

  // The most calls that were ever inside the core at once (1 when the guard does its job).
  static int MaxInCore() { return maxInCore_.load(); }

 private:
  class TCoreEntry;
  std::mutex lock_;
  int uses_ = 0;
  static std::atomic<int> inCore_;
  static std::atomic<int> maxInCore_;
};

class TMpegConverter : public TWavConverter {
  using Parent = TWavConverter;

 public:
  static constexpr uint32_t kDecodeRoom = 8192;
  static constexpr double kPreRollMs = 100;

  TMpegConverter();

  void SetPosition(double ms) override;
  bool ProcessBuffer(TLocalBuffer& source) override;
  bool ReadInput() override;
  bool Open(const TMediaInfo& info) override;

 protected:
  void Dispose() override;
  win::WAVEFORMATEX DecodedFormat(const TMediaInfo& info) const override;

 private:
  // Filters the n bytes read at stream position start; answers the bytes kept.
  uint32_t FilterFrames(int64_t start, uint32_t n);

  TRef<TLocalBuffer> decoded_;
  TMpStr state_;
  TMpegInfo reader_;
  TMpg123* core_ = nullptr;
  int64_t carry_ = 0;
  bool opened_ = false;
};
