#include "RoViz/Music/MusicChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Win32/SysAssert.h"

TMusicChannel::TMusicChannel(TChannelMusic* owner, TWaveOutDevice* device, const std::u16string& name,
                             const TMediaInfo& info, TStreamOpenCallback open, TStreamCloseCallback close)
    : owner_(owner), close_(close), info_(info) {
  const bool composite = CompositeNameHook && CompositeNameHook(name);
  if (!composite) {
    if (info_.MpegInWave() && info_.DataStart() != 0) {
      stream_ = OpenShiftedStream(owner, name, info_.DataStart(), open.code, open.data);
      info_.SetDataStart(0);
    } else {
      stream_ = OpenStream(owner, name, open.code, open.data);
    }
    if (!stream_) return;
  }
  if (!stream_ && CompositeConverterHook)
    converter_ = CompositeConverterHook(name, info_, open, close);
  else if (ConverterFactoryHook)
    converter_ = ConverterFactoryHook(name, info_);
  if (!converter_) return;
  converter_->Stream = stream_;
  if (!converter_->Open(info_)) return;
  // The buffer plays what the converter really yields: for sources it resamples, that is the
  // mixer's format and not the source's.
  format_ = converter_->OutputFormat();
  if (format_.wBitsPerSample != 8 && format_.wBitsPerSample != 16) return;
  frameSize_ = format_.wBitsPerSample * format_.nChannels / 8;
  if (frameSize_ == 0 || format_.nAvgBytesPerSec == 0) return;
  buffer_ = device->CreateBuffer(format_);
  if (!buffer_) return;
  buffer_->OnFirstBlock = TWaveOutCallback::Of<&TMusicChannel::FirstBlock>(this);
  buffer_->OnFadeInPlace = TWaveOutCallback::Of<&TMusicChannel::FadeInPlace>(this);
  buffer_->OnFill = TWaveOutCallback::Of<&TMusicChannel::FillBlock>(this);
  valid_ = true;
}

void TMusicChannel::Dispose() {
  // Closes the buffer: no callback runs after this. The member is empty while the buffer's
  // thread finishes a callback, so callbacks use the buffer they are given.
  buffer_.reset();
  converter_.reset();
  if (stream_) CloseStream(Owner(), stream_, close_.code, close_.data);
  stream_ = nullptr;
  Parent::Dispose();
}

TMusicChannel::TState TMusicChannel::State() {
  std::lock_guard<std::mutex> guard(state_);
  return stateValue_;
}

bool TMusicChannel::EndOfData() {
  std::lock_guard<std::mutex> guard(state_);
  return endOfData_;
}

float TMusicChannel::Gain() {
  std::lock_guard<std::mutex> guard(state_);
  return gain_;
}

double TMusicChannel::Position() { return (buffer_ ? buffer_->GetPosition() : 0) + start_; }

TChannelMusic* TMusicChannel::Owner() {
  std::lock_guard<std::mutex> guard(ownerLock_);
  return owner_;
}

TRef<TChannelMusic> TMusicChannel::HoldOwner() {
  std::lock_guard<std::mutex> guard(ownerLock_);
  if (!owner_ || !owner_->TryAddRef()) return nullptr;
  return TRef<TChannelMusic>(owner_);
}

void TMusicChannel::Detach() {
  std::lock_guard<std::mutex> guard(ownerLock_);
  owner_ = nullptr;
}

void TMusicChannel::Orphan() {
  Detach();
  std::lock_guard<std::mutex> guard(readLock_);
  orphaned_ = true;
}

uint32_t TMusicChannel::FadeFrames(double ms) const {
  double frames = ms * format_.nSamplesPerSec / 1000.0;
  return frames >= 1 ? static_cast<uint32_t>(std::min(frames, 4.0e9)) : 1;
}

void TMusicChannel::Prepare(double startMs) {
  if (State() != msPrepared) AssertionFailed("Assertion failure", "MusicChannel", 384);
  start_ = startMs;
  converter_->SetPosition(startMs);
  // The block stays at the front of the converter's output until the buffer takes it
  // (FirstBlock): decoded once, copied once. ReadData pads what the source lacks with silence.
  firstBlock_ = buffer_->GetBlockSize();
  const bool more = converter_->ReadData(firstBlock_);
  haveFirstBlock_ = true;
  std::lock_guard<std::mutex> guard(state_);
  endOfData_ = !more;
}

void TMusicChannel::Start(double fadeMs) {
  if (!haveFirstBlock_) Prepare(0);
  {
    std::lock_guard<std::mutex> guard(state_);
    stateValue_ = msPlaying;
    fadeInFrames_ = FadeFrames(fadeMs);
    gain_ = 0;
    step_ = 1.0f / static_cast<float>(fadeInFrames_);
    fadingIn_ = true;
  }
  buffer_->Play();
}

void TMusicChannel::StopWithFade(double fadeMs) {
  {
    std::lock_guard<std::mutex> guard(state_);
    fadeOutFrames_ = FadeFrames(fadeMs);
    step_ = 1.0f / static_cast<float>(fadeOutFrames_);
    fadingIn_ = false;
    stateValue_ = msStopping;
    recompute_ = true;
  }
  buffer_->FadeOutNow();
}

bool TMusicChannel::Expired() {
  std::lock_guard<std::mutex> guard(state_);
  if (endTime_ < 0) return false;
  return static_cast<int64_t>(win::GetTickCount64() - notedTick_) > endTime_;
}

bool TMusicChannel::NoteEndTime(TWaveOutBuffer* buffer, uint32_t written) {
  bool handOver = false;
  if (endTime_ < 0 || recompute_) {
    const double queued = buffer->GetQueuedBytes() + static_cast<double>(written);
    int64_t end = static_cast<int64_t>(std::nearbyint(queued / format_.nAvgBytesPerSec * 1000.0));
    if (end < 1) end += kEndTimeAddWhenEmpty;
    handOver = endTime_ < 0;
    endTime_ = end + kEndTimeAdd;
    notedTick_ = win::GetTickCount64();
  }
  recompute_ = false;
  return handOver;
}

void TMusicChannel::HandOver() { AddChannel(this); }

namespace {

// round(x) to the nearest integer, halves to even, as nearbyint does in the default rounding
// mode; exact for |x| < 2^51, which holds for a sample times a gain of at most 1. Inline, with no
// call into the maths library for every sample.
inline int RoundSample(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
  return static_cast<int>((x + kShift) - kShift);
}

}  // namespace

void TMusicChannel::Fade(const uint8_t* source, uint8_t* target, uint32_t count) {
  if (!fadingIn_ && !fadingOut_) {
    if (source != target) std::memmove(target, source, count);
    return;
  }
  if (fadingOut_) fadingIn_ = false;
  const uint32_t bits = format_.wBitsPerSample;
  if (bits != 8 && bits != 16) AssertionFailed("Assertion failure", "MusicChannel", 0);
  const uint8_t silence = bits == 8 ? 128 : 0;
  const uint32_t frames = count / frameSize_;
  const uint32_t samples = frameSize_ / (bits / 8);
  uint32_t f = 0;
  // A finished fade-out scales by 0: silence, written at once rather than sample by sample.
  for (; f < frames && (fadingIn_ || (fadingOut_ && !fadeOutDone_)); ++f) {
    const uint32_t at = f * frameSize_;
    const double g = gain_;
    if (bits == 16) {
      for (uint32_t s = 0; s < samples; ++s) {
        int16_t v;
        std::memcpy(&v, source + at + 2 * s, 2);
        v = static_cast<int16_t>(RoundSample(v * g));
        std::memcpy(target + at + 2 * s, &v, 2);
      }
    } else {
      for (uint32_t s = 0; s < samples; ++s) {
        const int v = source[at + s];
        target[at + s] = static_cast<uint8_t>(v > 128 ? RoundSample((v - 128) * g) + 128
                                                      : 128 - RoundSample((128 - v) * g));
      }
    }
    if (fadingOut_) {
      gain_ = std::max(0.0f, gain_ - step_);
      if (gain_ <= 0.0f) fadeOutDone_ = true;
    } else {
      gain_ += step_;
      if (gain_ >= 1.0f) {
        gain_ = 1.0f;
        fadingIn_ = false;
      }
    }
  }
  const uint32_t rest = f * frameSize_;
  if (rest >= count) return;
  if (fadingOut_) {
    std::memset(target + rest, silence, count - rest);
  } else if (source != target) {
    // A completed fade-in leaves the rest unchanged.
    std::memmove(target + rest, source + rest, count - rest);
  }
}

void TMusicChannel::FirstBlock(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data) {
  bool handOver = false;
  {
    std::lock_guard<std::mutex> guard(state_);
    TLocalBuffer& out = converter_->OutputBuffer();
    const uint32_t n = std::min({bytes, firstBlock_, out.Used()});
    Fade(out.Data(), data, n);
    if (n < bytes) std::memset(data + n, format_.wBitsPerSample == 8 ? 128 : 0, bytes - n);
    if (fadeOutDone_ || endOfData_) handOver = NoteEndTime(buffer, 0);
  }
  converter_->OutputBuffer().Consume(firstBlock_);
  firstBlock_ = 0;
  if (handOver) HandOver();
}

void TMusicChannel::FadeInPlace(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data) {
  bool handOver = false;
  {
    std::lock_guard<std::mutex> guard(state_);
    fadingOut_ = true;
    fadingIn_ = false;
    Fade(data, data, bytes);
    if (fadeOutDone_) handOver = NoteEndTime(buffer, 0);
  }
  if (handOver) HandOver();
}

void TMusicChannel::FillBlock(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data) {
  bool silent;
  {
    std::lock_guard<std::mutex> guard(state_);
    silent = fadeOutDone_;
  }
  std::unique_lock<std::mutex> reading(readLock_);
  // A finished fade-out leaves only silence: nothing more is decoded. An orphan decodes nothing
  // more either; its fade ends with what was decoded.
  const bool orphaned = orphaned_;
  const bool more = silent || orphaned || converter_->ReadData(bytes);
  reading.unlock();
  TLocalBuffer& out = converter_->OutputBuffer();
  const uint32_t n = silent ? 0 : std::min(bytes, out.Used());
  bool handOver = false;
  {
    std::lock_guard<std::mutex> guard(state_);
    // A stop whose queued sound could not be faded in place (nothing lay ahead of the write
    // cursor) fades from the fresh data on.
    if (stateValue_ == msStopping && !fadingOut_) {
      fadingOut_ = true;
      fadingIn_ = false;
    }
    if (!more) endOfData_ = true;
    Fade(out.Data(), data, n);
    if (n < bytes) std::memset(data + n, format_.wBitsPerSample == 8 ? 128 : 0, bytes - n);
    // What an orphan had decoded is written: the rest is silence.
    if (orphaned && n < bytes) fadeOutDone_ = true;
    if (endOfData_ || fadeOutDone_) handOver = NoteEndTime(buffer, bytes);
  }
  out.Consume(bytes);
  if (handOver) HandOver();
}
