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

void TMusicChannel::Detach() {
  std::lock_guard<std::mutex> guard(ownerLock_);
  owner_ = nullptr;
}

uint32_t TMusicChannel::FadeFrames(double ms) const {
  double frames = ms * format_.nSamplesPerSec / 1000.0;
  return frames >= 1 ? static_cast<uint32_t>(std::min(frames, 4.0e9)) : 1;
}

void TMusicChannel::Prepare(double startMs) {
  if (State() != msPrepared) AssertionFailed("Assertion failure", "MusicChannel", 384);
  start_ = startMs;
  converter_->SetPosition(startMs);
  const uint32_t block = buffer_->GetBlockSize();
  const bool more = converter_->ReadData(block);
  TLocalBuffer& out = converter_->OutputBuffer();
  // Written once: the converted sound, then silence behind it when there was less.
  firstBlock_.assign(out.Data(), out.Data() + std::min(block, out.Used()));
  firstBlock_.resize(block, format_.wBitsPerSample == 8 ? 128 : 0);
  out.Consume(block);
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

void TMusicChannel::Fade(const uint8_t* source, uint8_t* target, uint32_t count) {
  if (!fadingIn_ && !fadingOut_) {
    if (source != target) std::memmove(target, source, count);
    return;
  }
  if (fadingOut_) fadingIn_ = false;
  const uint32_t frames = count / frameSize_;
  const uint32_t samples = frameSize_ / (format_.wBitsPerSample / 8);
  uint32_t f = 0;
  for (; f < frames && (fadingIn_ || fadingOut_); ++f) {
    const uint32_t at = f * frameSize_;
    if (format_.wBitsPerSample == 16) {
      for (uint32_t s = 0; s < samples; ++s) {
        int16_t v;
        std::memcpy(&v, source + at + 2 * s, 2);
        v = static_cast<int16_t>(std::nearbyint(v * static_cast<double>(gain_)));
        std::memcpy(target + at + 2 * s, &v, 2);
      }
    } else if (format_.wBitsPerSample == 8) {
      for (uint32_t s = 0; s < samples; ++s) {
        const int v = source[at + s];
        const double g = gain_;
        target[at + s] = static_cast<uint8_t>(v > 128 ? static_cast<int>(std::nearbyint((v - 128) * g)) + 128
                                                      : 128 - static_cast<int>(std::nearbyint((128 - v) * g)));
      }
    } else {
      AssertionFailed("Assertion failure", "MusicChannel", 0);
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
  // A completed fade-in leaves the rest unchanged; a completed fade-out keeps scaling by 0.
  const uint32_t rest = f * frameSize_;
  if (rest < count && source != target) std::memmove(target + rest, source + rest, count - rest);
}

void TMusicChannel::FirstBlock(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data) {
  bool handOver = false;
  {
    std::lock_guard<std::mutex> guard(state_);
    const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(firstBlock_.size()));
    Fade(firstBlock_.data(), data, n);
    if (n < bytes) std::memset(data + n, format_.wBitsPerSample == 8 ? 128 : 0, bytes - n);
    if (fadeOutDone_ || endOfData_) handOver = NoteEndTime(buffer, 0);
  }
  std::vector<uint8_t>().swap(firstBlock_);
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
  const bool more = converter_->ReadData(bytes);
  TLocalBuffer& out = converter_->OutputBuffer();
  const uint32_t n = std::min(bytes, out.Used());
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
    if (endOfData_ || fadeOutDone_) handOver = NoteEndTime(buffer, bytes);
  }
  out.Consume(bytes);
  if (handOver) HandOver();
}
