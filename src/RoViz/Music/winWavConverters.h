// TWavConverter: the base of every sound decoder and the converter for PCM and float WAVE data.
// A converter reads its music stream and yields PCM in its output format on request:
//
//   converter->Stream = stream;      // opened by the channel, closed by it after the converter
//   converter->Open(info);           // false: the source cannot be played
//   converter->ReadData(n);          // the output buffer then holds at least n bytes
//   take bytes from OutputBuffer, Consume them; SetPosition(ms) to move.
//
// Output format: the source's for 8- and 16-bit PCM of 1 or 2 channels; the mixer's (44100 Hz,
// stereo, 16 bits) through the resampler for float, 24- and 32-bit and 6-channel sources.
// Descendants (MPEG, ADPCM) decode into a buffer of their own and hand it to the base
// ProcessBuffer; their output format is that of their decoded PCM.
//
// ReadData pads with silence (128 for 8-bit output, else 0) once the source ends or a decoding
// step fails, and then answers false when no real data was left. One converter is used by one
// channel at a time; the stream is touched only through the stream access layer.
#pragma once

#include <cstdint>
#include <memory>

#include "RoViz/Music/LocalBuffer.h"
#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Music/PcmResampler.h"

class TWavConverter : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr uint32_t kBlockSize = 4096;
  static constexpr uint32_t kBlockSize24 = 12288;

  TWavConverter();

  virtual void SetPosition(double ms);                   // 2
  virtual bool ProcessBuffer(TLocalBuffer& source);      // 3
  virtual bool ReadInput();                              // 4
  virtual bool Open(const TMediaInfo& info);             // 5
  bool ReadData(uint32_t bytes);                         // 6 (shared)
  // After Open: yields the given format (8 or 16 bits, 1 or 2 channels) from then on, through
  // the resampler when it differs from what the converter yields now. False when the resampler
  // refuses the pair; the converter then keeps its format.
  bool SetOutputFormat(const win::WAVEFORMATEX& format);

  double Position() const { return position_; }
  const win::WAVEFORMATEX& OutputFormat() const { return outputFormat_; }
  TLocalBuffer& OutputBuffer() { return *output_; }
  TLocalBuffer& InputBuffer() { return *input_; }
  const TMediaInfo& MediaInfo() const { return info_; }
  uint32_t BlockSize() const { return blockSize_; }

  // Set by the channel before Open; not owned.
  TStream* Stream = nullptr;
  uint8_t Volume = 255;

 protected:
  void Dispose() override;  // 1
  // The PCM the converter decodes the source to, before any resampling: the source's own
  // format here; descendants that decode give their decoded format.
  virtual win::WAVEFORMATEX DecodedFormat(const TMediaInfo& info) const;
  // Whether decoded PCM of that format needs the resampler to reach a format the mixer plays.
  static bool NeedsResampler(uint8_t sourceType, const win::WAVEFORMATEX& decoded);

  TMediaInfo info_;
  std::unique_ptr<TPcmResampler> resampler_;
  win::WAVEFORMATEX outputFormat_;
  double position_ = 0;
  TRef<TLocalBuffer> input_;
  TRef<TLocalBuffer> output_;
  uint32_t blockSize_ = kBlockSize;
};

// The converter for a source, chosen by its source type: 1 and 3 PCM and float WAVE, 2 ADPCM,
// 4 MPEG, 5 to 8 the plug-in in the slot of that format (none while the slot is empty), 10 the
// bridge library's converter; any other type reports the assertion "Assertion failure".
using TConverterFactory = TRef<TWavConverter> (*)(const std::u16string& name, const TMediaInfo& info);
TRef<TWavConverter> ConverterFactory(const std::u16string& name, const TMediaInfo& info);
// The mixer's converter hook; InstallConverterFactory sets it to ConverterFactory.
extern TConverterFactory ConverterFactoryHook;
// Counted: the first call installs, later ones only count; Done clears at the last count.
void InstallConverterFactory();
void DoneConverterFactory();
