// TMusicChannel: one playing instance of a channel's sound file. A converter (winWavConverters)
// feeds a stream buffer of the output (oxWaveOut.h); the instance scales samples for fades.
//
// States: 0 prepared -> 1 playing (Start) -> 2 stopping (StopWithFade). Prepare decodes one
// block ahead so that starting costs only starting the buffer. Once its last data has been
// written (end of data, or the end of a fade-out) the instance notes an end time and goes to the
// reaper, which hands it back to its channel when that time has passed. An instance whose
// channel went before it (Orphan) is freed by the reaper alone (after shut-down, when there is
// no reaper, by its channel as it goes).
//
// Format: the stream buffer is made in the converter's own output format after the converter
// opened, so sources the converter resamples (float, 24/32 bits, 6 channels) play at their
// speed. Fades work on 8- and 16-bit frames.
//
// Threads: Prepare, Start and StopWithFade run under the channel's lock on the player's or the
// loader's thread; the buffer callbacks run on the buffer's notification thread; Expired runs on
// the reaper's thread. One lock (state_) guards the fade and end-time state they share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "RoViz/Music/MusicClasses.h"
#include "RoViz/Music/winWavConverters.h"

class TMusicChannel : public TRefObject {
  using Parent = TRefObject;

 public:
  enum TState : int { msPrepared = 0, msPlaying = 1, msStopping = 2 };
  static constexpr int64_t kEndTimeAddWhenEmpty = 2000;
  static constexpr int64_t kEndTimeAdd = 20;

  // Opens the stream and the converter and makes the stream buffer; Valid tells whether all
  // of that succeeded.
  TMusicChannel(TChannelMusic* owner, TWaveOutDevice* device, const std::u16string& name,
                const TMediaInfo& info, TStreamOpenCallback open, TStreamCloseCallback close);

  bool Valid() const { return valid_; }
  TState State();
  TWaveOutBuffer* Buffer() const { return buffer_.get(); }
  TWavConverter* Converter() const { return converter_.get(); }
  const win::WAVEFORMATEX& OutputFormat() const { return format_; }
  double StartPosition() const { return start_; }
  // The play position in the file (ms).
  double Position();
  bool EndOfData();

  // Reports the assertion "Assertion failure" unless prepared.
  void Prepare(double startMs);
  void Start(double fadeMs);
  void StopWithFade(double fadeMs);

  // Reaper side: whether the end time is known and has passed (kernel clock).
  bool Expired();
  // The channel it belongs to; cleared when the channel let it go.
  TChannelMusic* Owner();
  // The channel, held for the caller; none once it let go of the instance or is going.
  TRef<TChannelMusic> HoldOwner();
  void Detach();
  // The channel goes while this instance still sounds: it is detached and reads no more from
  // its converter (whose stream callbacks may belong to objects that go with the channel). The
  // fade-out finishes over what was decoded already, then silence plays out the buffer. Returns
  // once no fill is reading the converter.
  void Orphan();

  // The buffer callbacks (public for tests that drive a buffer by hand).
  void FirstBlock(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data);
  void FadeInPlace(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data);
  void FillBlock(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data);

  // The fade: copies count bytes of frames from source to target (they may be the same),
  // scaling by the gain and moving it per frame. Under state_.
  void Fade(const uint8_t* source, uint8_t* target, uint32_t count);

  // For tests of the fade arithmetic.
  float Gain();

 protected:
  void Dispose() override;

 private:
  // Sets (or recomputes) the end time from what is queued in `buffer` (the callback's) plus
  // `written`; true when the instance must now go to the reaper. Under state_.
  bool NoteEndTime(TWaveOutBuffer* buffer, uint32_t written);
  void HandOver();
  uint32_t FadeFrames(double ms) const;

  std::mutex ownerLock_;
  TChannelMusic* owner_;
  std::mutex readLock_;    // held while a fill reads the converter
  bool orphaned_ = false;  // guarded by readLock_
  TRef<TWaveOutBuffer> buffer_;
  bool valid_ = false;
  TStream* stream_ = nullptr;
  TStreamCloseCallback close_;
  TRef<TWavConverter> converter_;
  TMediaInfo info_;
  win::WAVEFORMATEX format_{};
  uint32_t frameSize_ = 0;
  double start_ = 0;
  uint32_t firstBlock_ = 0;  // bytes of the block decoded ahead, at the converter's output
  bool haveFirstBlock_ = false;

  std::mutex state_;  // guards everything below
  TState stateValue_ = msPrepared;
  uint32_t fadeOutFrames_ = 0;
  uint32_t fadeInFrames_ = 0;
  int64_t endTime_ = -1;
  uint64_t notedTick_ = 0;
  bool recompute_ = false;
  bool endOfData_ = false;
  float gain_ = 1.0f;
  float step_ = 0;
  bool fadingOut_ = false;
  bool fadingIn_ = false;
  bool fadeOutDone_ = false;
};
