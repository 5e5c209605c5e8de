// TAdpcmConverter: the converter for MS ADPCM WAVE data (source type 2). Each refill reads
// whole ADPCM blocks (at least one, about 2048 bytes); the blocks are decoded to 16-bit PCM of
// the source's rate and channels through a conversion stream of the compression manager, one
// stream per refill. Bytes short of a whole block stay in the input buffer for the next refill
// (at the end of the data they are left undecoded). The output grows by what the conversion
// wrote. A block that cannot be decoded (a bad predictor index) fails the step: the data ends
// with silence.
//
// Seeking goes to the block holding the time and decodes and drops the samples before it, so
// the position is the time asked for, to the sample.
#pragma once

#include "RoViz/Music/winWavConverters.h"

class TAdpcmConverter : public TWavConverter {
  using Parent = TWavConverter;

 public:
  static constexpr uint32_t kAdpcmBlockSize = 2048;

  TAdpcmConverter();

  void SetPosition(double ms) override;
  bool ProcessBuffer(TLocalBuffer& source) override;
  bool ReadInput() override;
  bool Open(const TMediaInfo& info) override;

 protected:
  void Dispose() override;
  win::WAVEFORMATEX DecodedFormat(const TMediaInfo& info) const override;

 private:
  uint32_t SamplesPerBlock() const;
  bool Decode(TLocalBuffer& source);

  TRef<TLocalBuffer> decoded_;
  bool opened_ = false;
};
