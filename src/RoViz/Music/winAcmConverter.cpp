/*
 * Decodes MS and IMA ADPCM to 16-bit PCM through the audio compression manager. ReadInput fills
 * the input buffer with whole blocks, up to the end of the data. ProcessBuffer passes raw input
 * through Decode into decoded_, then hands decoded_ to the parent converter. SetPosition seeks to
 * the block that holds the target sample, then decodes and discards the samples that come before
 * it in that block.
 */
#include "RoViz/Music/winAcmConverter.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "platform/acm/acm.h"

namespace {

// Codecs may change the floating-point environment; it is put back after every conversion.
class TFloatEnvironmentGuard {
 public:
  TFloatEnvironmentGuard() { std::fegetenv(&saved_); }
  ~TFloatEnvironmentGuard() {
    // Pending flags are cleared before the saved environment is restored.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved_);
  }

 private:
  std::fenv_t saved_;
};

}  // namespace

TAdpcmConverter::TAdpcmConverter() : decoded_(MakeRef<TLocalBuffer>()) { blockSize_ = kAdpcmBlockSize; }

void TAdpcmConverter::Dispose() {
  decoded_.reset();
  Parent::Dispose();
}

win::WAVEFORMATEX TAdpcmConverter::DecodedFormat(const TMediaInfo& info) const { return Pcm16FormatOf(info.Format()); }

bool TAdpcmConverter::Open(const TMediaInfo& info) {
  win::WAVEFORMATEX f = info.Format();
  // Rejects anything other than mono or stereo, and block aligns smaller than 7 bytes per channel.
  if (f.nChannels < 1 || f.nChannels > 2 || f.nBlockAlign < 7 * f.nChannels) return false;
  decoded_->Format = DecodedFormat(info);
  decoded_->Grow(blockSize_);
  opened_ = true;
  return Parent::Open(info);
}

uint32_t TAdpcmConverter::SamplesPerBlock() const {
  win::WAVEFORMATEX f = info_.Format();
  // For example, a 512-byte mono block gives (512 − 7) × 2 / 1 + 2 = 1012 samples; a 1024-byte
  // stereo block also gives 1012.
  return (f.nBlockAlign - 7u * f.nChannels) * 2 / f.nChannels + 2;
}

void TAdpcmConverter::SetPosition(double ms) {
  Parent::SetPosition(0);  // empties the buffers, moves to the data start
  decoded_->Clear();
  if (!opened_ || !Stream || ms <= 0) return;
  win::WAVEFORMATEX f = info_.Format();
  // Example: 1000 ms at 22050 Hz is sample 22050, in block 21, with 798 samples into that block.
  // With 44100 Hz 16-bit stereo output, that drops 1596 frames, or 6384 bytes.
  auto sample = static_cast<uint64_t>(std::nearbyint(ms / 1000.0 * f.nSamplesPerSec));
  uint64_t block = sample / SamplesPerBlock();
  StreamSeek(Stream, 0, static_cast<int64_t>(info_.DataStart() + block * f.nBlockAlign));
  // The samples of the block before the position are dropped from the output: counted as a
  // duration in the output's format, which a resampler may have made differ from the decoded one.
  const uint64_t inBlock = sample - block * SamplesPerBlock();
  const uint64_t outFrames = f.nSamplesPerSec ? inBlock * outputFormat_.nSamplesPerSec / f.nSamplesPerSec : 0;
  auto drop = static_cast<uint32_t>(outFrames * outputFormat_.nBlockAlign);
  if (drop > 0) {
    ReadData(drop);
    output_->Consume(drop);
  }
  position_ = ms;
}

bool TAdpcmConverter::ReadInput() {
  if (!Stream) return false;
  uint32_t align = info_.Format().nBlockAlign;
  // The largest multiple of the block align that fits in kAdpcmBlockSize, and at least one block
  // when a block is larger than that.
  uint32_t refill = std::max<uint32_t>(1, kAdpcmBlockSize / align) * align;
  if (input_->Capacity() < refill) input_->Grow(refill - input_->Capacity());
  return input_->FillFromStream(Stream, static_cast<int64_t>(info_.DataStart()) + info_.DataSize());
}

bool TAdpcmConverter::Decode(TLocalBuffer& source) {
  uint32_t align = info_.Format().nBlockAlign;
  // Only whole blocks are converted; any partial tail stays in source for the next call.
  uint32_t whole = source.Used() / align * align;
  if (whole == 0) return true;  // waits for the rest of the block

  win::WAVEFORMATEXTRA format{};
  format.format = info_.Format();
  format.format.cbSize = TMediaInfo::kExtraBytes;
  std::memcpy(format.extra, info_.Extra(), TMediaInfo::kExtraBytes);
  win::WAVEFORMATEX target = decoded_->Format;
  win::HACMSTREAM stream = nullptr;
  // A stream is opened and closed on every call, so no codec state carries over between calls.
  if (win::acmStreamOpen(&stream, nullptr, &format.format, &target, nullptr, 0, 0, 0) != win::MMSYSERR_NOERROR)
    return false;
  bool ok = false;
  win::DWORD size = 0;
  if (win::acmStreamSize(stream, whole, &size, win::ACM_STREAMSIZEF_SOURCE) == win::MMSYSERR_NOERROR && size > 0) {
    decoded_->EnsureFree(size);
    win::ACMSTREAMHEADER header;
    header.pbSrc = source.Data();
    header.cbSrcLength = whole;
    header.pbDst = decoded_->WritePos();
    header.cbDstLength = decoded_->FreeSpace();
    win::acmStreamPrepareHeader(stream, &header, 0);
    {
      TFloatEnvironmentGuard guard;
      ok = win::acmStreamConvert(stream, &header, win::ACM_STREAMCONVERTF_BLOCKALIGN) == win::MMSYSERR_NOERROR;
    }
    win::acmStreamUnprepareHeader(stream, &header, 0);
    // On failure nothing is committed or consumed, so the input remains for the caller to handle.
    if (ok) {
      decoded_->Commit(header.cbDstLengthUsed);
      source.Consume(header.cbSrcLengthUsed);
    }
  }
  win::acmStreamClose(stream, 0);
  return ok;
}

bool TAdpcmConverter::ProcessBuffer(TLocalBuffer& source) {
  // decoded_ itself goes straight to the parent, so PCM is never sent through Decode a second
  // time.
  if (&source != decoded_.get()) {
    if (!Decode(source)) return false;
    return Parent::ProcessBuffer(*decoded_);
  }
  return Parent::ProcessBuffer(source);
}
