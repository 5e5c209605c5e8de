// TPcmResampler: converts PCM between rates, channel counts and sample formats with
// three-point (quadratic) interpolation, keeping its state from one call to the next so that
// consecutive blocks join without a seam.
//
// Input: 8, 16, 24 or 32 bits (32 bits is IEEE float for format tag 3, else integer), 1, 2 or
// 6 channels (6 only at 16 bits; mixed down as L = c0+c1+c3+c5, R = c1+c2+c4+c5). Every input
// value becomes a 16-bit value first, clamped, never wrapped. Output: 8 or 16 bits, 1 or 2
// channels. Any other pair of formats is refused by SetFormats.
//
// The read position is kept exactly, as a count of 1/(output rate) input frames, so converting
// a signal in one call or split anywhere gives the same bytes, and OutputSize always equals
// what Convert then produces. Only whole input frames are used; a partial frame at the end of
// the input is left to the caller.
#pragma once

#include <cstdint>

#include "platform/kernel/mmsystem.h"

class TPcmResampler {
 public:
  bool SetFormats(const win::WAVEFORMATEX& input, const win::WAVEFORMATEX& output);
  // Back to the state of a fresh resampler (after a seek).
  void Reset();

  uint32_t InputFrameBytes() const { return inAlign_; }
  // Output bytes for the whole frames among bytes of input.
  uint32_t OutputSize(uint32_t bytes) const;
  // Converts the whole frames of input into out (OutputSize(bytes) of room); answers the
  // output bytes.
  uint32_t Convert(const uint8_t* input, uint32_t bytes, uint8_t* out);

 private:
  void ReadFrame(const uint8_t* p, int32_t& left, int32_t& right) const;
  uint8_t* WriteFrame(uint8_t* out, int32_t left, int32_t right) const;

  uint32_t inRate_ = 0, outRate_ = 0;
  uint16_t inChannels_ = 0, inBits_ = 0, outChannels_ = 0, outBits_ = 0;
  uint32_t inAlign_ = 0, outAlign_ = 0;
  bool inFloat_ = false;
  // The last two input frames and the read position (in 1/outRate_ input frames, relative to
  // the frame before the next call's first one).
  double lastL_[2] = {0, 0};
  double lastR_[2] = {0, 0};
  int64_t position_ = 0;
};
