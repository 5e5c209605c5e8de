/*
 * Plays a composite descriptor as one converter. Open loads the text, compiles each item's
 * envelope for its playable length and orders the items by TimeLine. Each ProcessBuffer mixes one
 * block: preparing items that start inside the block get a byte offset, playing items are decoded
 * and added at per-frame gains into a 32-bit mix, and the main volume is applied with clamping to
 * 16 bits. Waiting items that start within kPrepareAheadMs are opened after the block. SetPosition
 * closes every decoder and sorts the items into finished, playing, preparing and waiting.
 */
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "RoViz/Music/MediaInfoExtractor.h"

namespace {

// Rounds half to even, as std::nearbyint does in the default rounding mode, for |x| below 2^51:
// adding and taking away 1.5 * 2^52 leaves no fraction bits. Plain arithmetic, so loops of it
// vectorise where a call per sample would not.
inline double RoundHalfEven(double x) {
  constexpr double kShift = 6755399441055744.0;
  // Example: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  return (x + kShift) - kShift;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- the converter -------------------------------------------------------------------------

TCompositeConverter::TCompositeConverter(const std::u16string& text, TStreamOpenCallback open,
                                         TStreamCloseCallback close)
    : text_(text), open_(open), close_(close), mix_(2 * kBlockFrames), pcm_(2 * kBlockFrames), gains_(kBlockFrames) {}

void TCompositeConverter::Dispose() {
  for (auto& item : params_.Items) CloseDecoder(*item);
  params_.Clear();
  Parent::Dispose();
}

bool TCompositeConverter::Open(const TMediaInfo& info) {
  if (!params_.Load(text_)) return false;
  const uint32_t bps = MixerFormat().nAvgBytesPerSec;
  order_.clear();
  for (auto& item : params_.Items) {
    int64_t rest = static_cast<int64_t>(params_.Duration) - item->TimeLine;
    // The playable length is the item's Duration capped by what remains after its TimeLine, and
    // Duration 0 plays to the end. Example: composite 60000, TimeLine 50000 and Duration 20000
    // give 10000. A negative remainder compiles as 0.
    int64_t length = item->Duration > 0 ? std::min<int64_t>(item->Duration, rest) : rest;
    item->Volume.Compile(std::max<int64_t>(length, 0), bps);
    order_.push_back(item.get());
  }
  if (params_.MainVolume) params_.MainVolume->Compile(params_.Duration, bps);
  // The stable sort keeps descriptor order among equal TimeLines. The early breaks in SetPosition
  // and ProcessBuffer rely on the ascending order.
  std::stable_sort(order_.begin(), order_.end(),
                   [](const TCompositeItem2* a, const TCompositeItem2* b) { return a->TimeLine < b->TimeLine; });
  TMediaInfo own = info;
  own.SetFormat(MixerFormat());
  return Parent::Open(own);
}

size_t TCompositeConverter::Count(TCompositeItem2::TState state) const { return InState(state).size(); }

std::vector<TCompositeItem2*> TCompositeConverter::InState(TCompositeItem2::TState state) const {
  std::vector<TCompositeItem2*> out;
  for (TCompositeItem2* item : order_)
    if (item->State == state) out.push_back(item);
  return out;
}

void TCompositeConverter::CloseDecoder(TCompositeItem2& item) {
  item.Decoder.reset();
  if (item.Stream) CloseStream(nullptr, item.Stream, close_.code, close_.data);
  item.Stream = nullptr;
}

bool TCompositeConverter::OpenDecoder(TCompositeItem2& item, int32_t offsetMs) {
  CloseDecoder(item);
  TMediaInfo info;
  TStream* stream = OpenStream(nullptr, item.FileName, open_.code, open_.data);
  if (!stream) return false;
  bool ok = false;
  try {
    ok = TMediaInfoExtractor::GetMediaInfo(stream, item.FileName, info);
  } catch (...) {
    ok = false;
  }
  // A composite inside a composite is not played.
  if (!ok || info.SourceType() == stComposite || !ConverterFactoryHook) {
    CloseStream(nullptr, stream, close_.code, close_.data);
    return false;
  }
  // An MPEG stream inside a wave file is reopened shifted past its header, so the decoder sees the
  // data at offset 0.
  if (info.MpegInWave() && info.DataStart() != 0) {
    CloseStream(nullptr, stream, close_.code, close_.data);
    stream = OpenShiftedStream(nullptr, item.FileName, info.DataStart(), open_.code, open_.data);
    info.SetDataStart(0);
    if (!stream) return false;
  }
  item.Stream = stream;
  item.FileLength = info.Duration();
  try {
    item.Decoder = ConverterFactoryHook(item.FileName, info);
  } catch (...) {
    item.Decoder.reset();
  }
  if (item.Decoder) {
    item.Decoder->Stream = stream;
    // The decoder must open and accept the mixer format, and it then starts offsetMs into the
    // file. On any failure both the decoder and the stream are closed.
    if (item.Decoder->Open(info) && item.Decoder->SetOutputFormat(MixerFormat())) {
      item.Decoder->SetPosition(offsetMs);
      return true;
    }
  }
  CloseDecoder(item);
  return false;
}

void TCompositeConverter::SetPosition(double ms) {
  // The output buffer is emptied so that no audio from the old position is played.
  output_->Clear();
  const int64_t t = static_cast<int64_t>(std::max(0.0, std::min(ms, 2.0e9)));
  for (TCompositeItem2* item : order_) {
    CloseDecoder(*item);
    item->State = TCompositeItem2::csWaiting;
    item->StartOffset = -1;
  }
  blockPosition_ = BytesOf(t);
  for (TCompositeItem2* item : order_) {
    const int64_t start = item->TimeLine;
    // An item ends after its Duration, otherwise after its file length plus slack. An item with
    // neither runs without end.
    const int64_t end = item->Duration > 0 ? start + item->Duration
                        : item->FileLength > 0 ? start + item->FileLength + kOpenEndSlackMs
                                               : std::numeric_limits<int64_t>::max();
    if (end <= t) {
      item->State = TCompositeItem2::csFinished;
      continue;
    }
    // Items are sorted, so everything after this one stays waiting.
    if (start > t + kPrepareAheadMs) break;
    if (t > start) {
      item->Volume.Seek(BytesOf(t) - BytesOf(start));
      // Example: TimeLine 3000, BeginTime 1000 and t 5000 open the file at 3000 ms. On failure the
      // item stays waiting, and ProcessBuffer skips waiting items whose start has passed.
      if (OpenDecoder(*item, Clamp32(item->BeginTime + (t - start)))) item->State = TCompositeItem2::csPlaying;
    } else if (OpenDecoder(*item, item->BeginTime)) {
      item->State = TCompositeItem2::csPreparing;
    }
  }
  if (params_.MainVolume) params_.MainVolume->Seek(blockPosition_);
  position_ = static_cast<double>(t);
  // Marks the position as set so the first ProcessBuffer does not seek to 0.
  seeked_ = true;
}

void TCompositeConverter::MixItem(TCompositeItem2& item) {
  const uint32_t offset = item.StartOffset >= 0 ? static_cast<uint32_t>(item.StartOffset) : 0;
  // StartOffset is the byte offset in the block where an item begins, and each stereo 16-bit frame
  // takes 4 bytes. The mix holds one int32 per sample, so offset 400 bytes is frame 100, which is
  // mix index 200.
  const uint32_t frames = (kBlockBytes - offset) / 4;
  const bool more = item.Decoder->ReadData(frames * 4);
  const int64_t relative = blockPosition_ + offset - BytesOf(item.TimeLine);
  item.Volume.Seek(relative);
  TLocalBuffer& source = item.Decoder->OutputBuffer();
  std::memcpy(pcm_.data(), source.Data(), frames * 4);
  item.Volume.Gains(relative, frames, gains_.data());
  // The envelope gives a gain per frame, and ItemGain maps each one before mixing.
  for (uint32_t k = 0; k < frames; ++k) gains_[k] = ItemGain(gains_[k]);
  MixFramesAtGains(pcm_.data(), gains_.data(), frames, mix_.data() + offset / 2);
  source.Consume(frames * 4);
  item.StartOffset = -1;
  // The item finishes when the decoder has no more data or its envelope has ended past this block.
  if (!more || item.Volume.Ended(relative + 4 * static_cast<int64_t>(frames))) {
    item.State = TCompositeItem2::csFinished;
    CloseDecoder(item);
  }
}

bool TCompositeConverter::ProcessBuffer(TLocalBuffer&) {
  if (!seeked_) SetPosition(0);
  // The mix is rebuilt from zero for each block.
  std::fill(mix_.begin(), mix_.end(), 0);
  for (TCompositeItem2* item : InState(TCompositeItem2::csPreparing)) {
    const int64_t start = BytesOf(item->TimeLine);
    if (start >= blockPosition_ && start < blockPosition_ + kBlockBytes) {
      item->StartOffset = static_cast<int32_t>(start - blockPosition_);
      item->State = TCompositeItem2::csPlaying;
    }
  }
  // InState returns a copy, so MixItem's state changes do not disturb this loop.
  for (TCompositeItem2* item : InState(TCompositeItem2::csPlaying)) MixItem(*item);

  output_->EnsureFree(kBlockBytes);
  const double* gains = nullptr;
  if (TVolumeParamsList* main = params_.MainVolume.get()) {
    // Main gains are taken at the block position and mapped through MainGain. Without a main
    // volume, FinishFrames only clamps.
    main->Gains(blockPosition_, kBlockFrames, gains_.data());
    for (uint32_t k = 0; k < kBlockFrames; ++k) gains_[k] = MainGain(gains_[k]);
    gains = gains_.data();
  }
  FinishFrames(mix_.data(), gains, kBlockFrames, pcm_.data());
  std::memcpy(output_->WritePos(), pcm_.data(), kBlockBytes);
  output_->Commit(kBlockBytes);
  blockPosition_ += kBlockBytes;
  // The position in ms is bytes times 1000 over the bytes per second.
  position_ = static_cast<double>(blockPosition_) * 1000.0 / MixerFormat().nAvgBytesPerSec;

  // Open what starts within the next 5000 ms. Items whose start has passed while they could not
  // be opened are skipped rather than holding back every item behind them.
  const int64_t ahead = blockPosition_ + BytesOf(kPrepareAheadMs);
  for (TCompositeItem2* item : InState(TCompositeItem2::csWaiting)) {
    const int64_t start = BytesOf(item->TimeLine);
    if (start < blockPosition_) continue;
    // Items are sorted, so none after this one starts sooner.
    if (start > ahead) break;
    if (OpenDecoder(*item, item->BeginTime)) item->State = TCompositeItem2::csPreparing;
  }
  // Returns false once the block position reaches the composite's length.
  return BytesOf(params_.Duration) > blockPosition_;
}

// ---- hooks ---------------------------------------------------------------------------------

void MixFramesAtGains(const int16_t* __restrict pcm, const double* __restrict gains, uint32_t frames,
                      int32_t* __restrict mix) {
  for (uint32_t k = 0; k < frames; ++k) {
    const double g = gains[k];
    mix[2 * k] += static_cast<int32_t>(RoundHalfEven(pcm[2 * k] * g));
    mix[2 * k + 1] += static_cast<int32_t>(RoundHalfEven(pcm[2 * k + 1] * g));
  }
}

void FinishFrames(const int32_t* __restrict mix, const double* __restrict gains, uint32_t frames,
                  int16_t* __restrict out) {
  if (!gains) {
    for (uint32_t k = 0; k < 2 * frames; ++k) out[k] = static_cast<int16_t>(std::clamp(mix[k], -32768, 32767));
    return;
  }
  for (uint32_t k = 0; k < frames; ++k) {
    const double g = gains[k];
    for (uint32_t c = 0; c < 2; ++c) {
      // The mix of at most 4096 items times a gain below 10 stays far inside 2^51.
      const double v = std::clamp(RoundHalfEven(mix[2 * k + c] * g), -32768.0, 32767.0);
      out[2 * k + c] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
  }
}

bool GetCompositeInfo(const std::u16string& text, TMediaInfo& info) {
  if (!IsComposite(text)) return false;
  TCompositeParams params;
  if (!params.Load(text)) return false;
  info.Clear();
  info.SetSourceType(stComposite);
  info.SetDuration(static_cast<uint32_t>(params.Duration));
  info.SetFormat(MixerFormat());
  // Rounds down to whole 4-byte frames: at 176400 bytes per second, 1001 ms gives 44144 frames,
  // which is 176576 bytes.
  const int64_t bytes = static_cast<int64_t>(params.Duration) * MixerFormat().nAvgBytesPerSec / 4000 * 4;
  info.SetDataSize(static_cast<uint32_t>(std::min<int64_t>(bytes, std::numeric_limits<uint32_t>::max())));
  return true;
}

TRef<TWavConverter> CreateCompositeConverter(const std::u16string& text, const TMediaInfo&, TStreamOpenCallback open,
                                             TStreamCloseCallback close) {
  if (!IsComposite(text)) return nullptr;
  return MakeRef<TCompositeConverter>(text, open, close);
}

namespace {
int32_t gCompositeInit = 0;
}  // namespace

void InstallCompositeAudio() {
  // Only the first install sets the hooks.
  if (gCompositeInit++ != 0) return;
  CompositeInfoHook = &GetCompositeInfo;
  CompositeNameHook = &IsComposite;
  CompositeConverterHook = &CreateCompositeConverter;
}

void DoneCompositeAudio() {
  // Only the last matching Done clears them; surplus calls do nothing.
  if (gCompositeInit <= 0 || --gCompositeInit != 0) return;
  CompositeInfoHook = nullptr;
  CompositeNameHook = nullptr;
  CompositeConverterHook = nullptr;
}
