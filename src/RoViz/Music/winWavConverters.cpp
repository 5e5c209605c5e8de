/*
 * Turns WAVE data into PCM blocks for the mixer. The base converter reads raw bytes from the data
 * chunk into an input buffer. It then moves them into an output buffer, either unchanged or
 * through a resampler to the mixer format, and pads with silence at the end. Open sets the
 * formats, the buffers and the resampler and seeks to the start, so it must run before reading.
 * Derived converters change the decoded format and the refill and conversion steps, and the
 * factory picks one by source type.
 */
#include "RoViz/Music/winWavConverters.h"

#include <cmath>

#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/MpegConverter.h"
#include "RoViz/Music/winAcmConverter.h"
#include "RoViz/Win32/SysAssert.h"

TWavConverter::TWavConverter() : input_(MakeRef<TLocalBuffer>()), output_(MakeRef<TLocalBuffer>()) {}

void TWavConverter::Dispose() {
  resampler_.reset();
  input_.reset();
  output_.reset();
  Parent::Dispose();
}

win::WAVEFORMATEX TWavConverter::DecodedFormat(const TMediaInfo& info) const { return info.Format(); }

bool TWavConverter::NeedsResampler(uint8_t sourceType, const win::WAVEFORMATEX& f) {
  return sourceType == stFloat || f.wBitsPerSample == 24 || f.wBitsPerSample == 32 || f.nChannels > 2;
}

bool TWavConverter::Open(const TMediaInfo& info) {
  win::WAVEFORMATEX source = info.Format();
  win::WAVEFORMATEX decoded = DecodedFormat(info);
  if (source.wBitsPerSample == 24) blockSize_ = kBlockSize24;
  input_->Format = source;
  input_->Grow(blockSize_);
  output_->Grow(blockSize_);
  info_ = info;
  outputFormat_ = decoded;
  // Float, 24- or 32-bit and more-than-stereo data go through a resampler into the mixer format.
  // Anything else must be 8- or 16-bit mono or stereo and passes through unchanged.
  if (NeedsResampler(info.SourceType(), decoded)) {
    outputFormat_ = MixerFormat();
    resampler_ = std::make_unique<TPcmResampler>();
    if (!resampler_->SetFormats(decoded, outputFormat_)) return false;
  } else if (decoded.nChannels < 1 || decoded.nChannels > 2 ||
             (decoded.wBitsPerSample != 8 && decoded.wBitsPerSample != 16)) {
    return false;
  }
  output_->Format = outputFormat_;
  SetPosition(0);
  return true;
}

bool TWavConverter::SetOutputFormat(const win::WAVEFORMATEX& format) {
  if (format == outputFormat_) return true;
  win::WAVEFORMATEX decoded = DecodedFormat(info_);
  // The new resampler is made first, so a refused format leaves the converter as it was. The
  // output is cleared because its bytes are in the old format.
  auto resampler = std::make_unique<TPcmResampler>();
  if (!resampler->SetFormats(decoded, format)) return false;
  resampler_ = std::move(resampler);
  outputFormat_ = format;
  output_->Clear();
  output_->Format = format;
  return true;
}

void TWavConverter::SetPosition(double ms) {
  input_->Clear();
  output_->Clear();
  if (resampler_) resampler_->Reset();
  win::WAVEFORMATEX f = info_.Format();
  // Without a stream, or with a zero block size or rate, nothing is seeked and the position stays
  // as it was.
  if (f.nBlockAlign != 0 && f.nAvgBytesPerSec != 0 && Stream) {
    // The time becomes a byte offset, clamped to be non-negative and within int64, then cut to a
    // whole block. For example, 1500 ms at 176400 bytes a second is 264600 bytes.
    double bytes = std::nearbyint(std::max(ms, 0.0) / 1000.0 * f.nAvgBytesPerSec);
    int64_t offset = static_cast<int64_t>(std::min(bytes, 4e18));
    offset -= offset % f.nBlockAlign;
    StreamSeek(Stream, 0, static_cast<int64_t>(info_.DataStart()) + offset);
    position_ = ms;
  }
}

bool TWavConverter::ReadInput() {
  if (!Stream) return false;
  // Reads stop at the data start plus the data size; without a stream the result is false.
  return input_->FillFromStream(Stream, static_cast<int64_t>(info_.DataStart()) + info_.DataSize());
}

bool TWavConverter::ProcessBuffer(TLocalBuffer& source) {
  uint32_t produced;
  // The resampler runs only when the source format differs from the output. It takes whole input
  // frames and leaves the remainder in source for the next call.
  if (resampler_ && !(source.Format == outputFormat_)) {
    uint32_t whole = source.Used() - source.Used() % resampler_->InputFrameBytes();
    produced = resampler_->OutputSize(whole);
    output_->EnsureFree(produced);
    resampler_->Convert(source.Data(), whole, output_->WritePos());
    output_->Commit(produced);
    source.Consume(whole);
  } else {
    produced = source.Used();
    output_->EnsureFree(produced);
    output_->Append(source);
  }
  uint32_t bps = output_->Format.nAvgBytesPerSec;
  // The position advances by the duration of what was produced: 17640 bytes at 176400 bytes a
  // second add 100 ms.
  if (bps != 0) position_ += produced * 1000.0 / bps;
  return true;
}

bool TWavConverter::ReadData(uint32_t bytes) {
  // 8-bit PCM is unsigned, with its midpoint at 128; 16-bit silence is 0.
  uint8_t silence = outputFormat_.wBitsPerSample == 8 ? 128 : 0;
  bool result = true;
  // Room for the whole request at once, rather than growing (and copying) step by step.
  if (output_->Used() < bytes) output_->EnsureFree(bytes - output_->Used());
  while (output_->Used() < bytes) {
    if (ReadInput()) {
      if (!ProcessBuffer(*input_)) {
        // A last step may still have delivered more than was asked for.
        result = false;
        if (output_->Used() < bytes) output_->Pad(bytes - output_->Used(), silence);
        break;
      }
    } else {
      // At the end of the input the request is still filled with silence. The result is true only
      // when some real output was there.
      result = output_->Used() > 0;
      output_->Pad(bytes - output_->Used(), silence);
      break;
    }
  }
  return result;
}

// ---- the factory ----------------------------------------------------------------------------

TConverterFactory ConverterFactoryHook = nullptr;

namespace {

TRef<TWavConverter> PluginConverter(TDecoderSlot slot) {
  TRef<TDllDec> plugin = DecoderPlugin(slot);
  return plugin ? MakeRef<TDllConverter>(plugin) : nullptr;
}

}  // namespace

TRef<TWavConverter> ConverterFactory(const std::u16string& name, const TMediaInfo& info) {
  switch (info.SourceType()) {
    case stPcm:
    case stFloat: return MakeRef<TWavConverter>();
    case stAdpcm: return MakeRef<TAdpcmConverter>();
    case stMpeg: return MakeRef<TMpegConverter>();
    // Plug-in types return null when no plugin is available for the slot.
    case stWma: return PluginConverter(dsWma);
    case stOgg: return PluginConverter(dsOgg);
    case stApe: return PluginConverter(dsApe);
    case stAac: return PluginConverter(dsAac);
    case stBridge: return MakeRef<TFFMpegConverter>(name);
    default: AssertionFailed("Assertion failure", __FILE__, __LINE__);
  }
}

namespace {
int32_t gConverterFactoryInit = 0;
}  // namespace

void InstallConverterFactory() {
  // The first call installs the factory; only the last balancing Done removes it.
  if (gConverterFactoryInit++ != 0) return;
  ConverterFactoryHook = &ConverterFactory;
}

void DoneConverterFactory() {
  if (gConverterFactoryInit <= 0 || --gConverterFactoryInit != 0) return;
  ConverterFactoryHook = nullptr;
}
