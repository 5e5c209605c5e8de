// TCompositeConverter: the mixer's converter for a composite descriptor (oxKavCompositeParams.h),
// and the three hooks that let a mixer channel play a descriptor as if it were a file.
#pragma once

#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "RoViz/Music/MusicClasses.h"

class TCompositeConverter : public TWavConverter {
  using Parent = TWavConverter;

 public:
  static constexpr uint32_t kBlockBytes = 10000;
  static constexpr uint32_t kBlockFrames = kBlockBytes / 4;
  static constexpr int32_t kPrepareAheadMs = 5000;
  static constexpr int32_t kOpenEndSlackMs = 10000;

  TCompositeConverter(const std::u16string& text, TStreamOpenCallback open, TStreamCloseCallback close);

  void SetPosition(double ms) override;
  bool ProcessBuffer(TLocalBuffer& source) override;
  bool ReadInput() override { return true; }
  bool Open(const TMediaInfo& info) override;

  const TCompositeParams& Params() const { return params_; }
  // Items by state (tests).
  size_t Count(TCompositeItem2::TState state) const;

 protected:
  void Dispose() override;
  win::WAVEFORMATEX DecodedFormat(const TMediaInfo&) const override { return MixerFormat(); }

 private:
  int64_t BytesOf(int64_t ms) const { return ms * MixerFormat().nAvgBytesPerSec / 4000 * 4; }
  bool OpenDecoder(TCompositeItem2& item, int32_t offsetMs);
  void CloseDecoder(TCompositeItem2& item);
  std::vector<TCompositeItem2*> InState(TCompositeItem2::TState state) const;
  void MixItem(TCompositeItem2& item);

  std::u16string text_;
  TStreamOpenCallback open_;
  TStreamCloseCallback close_;
  TCompositeParams params_;
  std::vector<TCompositeItem2*> order_;  // items by time line position
  std::vector<int32_t> mix_;
  std::vector<int16_t> pcm_;     // an item's frames of the block
  std::vector<double> gains_;    // per frame of the block
  int64_t blockPosition_ = 0;
  bool seeked_ = false;
};

// The two loops of a block, over decoded stereo 16-bit PCM. MixFramesAtGains adds each frame
// times its gain, rounded half to even, into mix; FinishFrames writes the mix times its gain
// (gains null: as it is), rounded and clipped to 16 bits. ItemGain and MainGain turn an
// envelope's gain into the one these loops take: exactly 1 near unity, 0 near silence.
void MixFramesAtGains(const int16_t* pcm, const double* gains, uint32_t frames, int32_t* mix);
void FinishFrames(const int32_t* mix, const double* gains, uint32_t frames, int16_t* out);
inline double ItemGain(double g) { return g >= 0.99 && g < 1.01 ? 1.0 : g <= 0.00001 ? 0.0 : g; }
inline double MainGain(double g) { return g >= 1.01 || g < 0.99 ? (g < 0.001 ? 0.0 : g) : 1.0; }

bool GetCompositeInfo(const std::u16string& text, TMediaInfo& info);
TRef<TWavConverter> CreateCompositeConverter(const std::u16string& text, const TMediaInfo& info,
                                             TStreamOpenCallback open, TStreamCloseCallback close);
// Start-up: the three composite hooks of the mixer.
// Counted: the first call installs the three hooks, later ones only count; Done clears them at
// the last count.
void InstallCompositeAudio();
void DoneCompositeAudio();
