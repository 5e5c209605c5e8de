/*
 * Resamples with a quadratic fit through the last three input frames. ReadFrame turns each input
 * frame into a 16-bit left/right pair, Convert evaluates the fit at every output position between
 * the previous frame and the current one, and WriteFrame stores the result in the output format.
 * Until SetFormats succeeds, inAlign_ is 0, so OutputSize and Convert return 0. The history and
 * the exact position carry across calls.
 */
#include "RoViz/Music/PcmResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A NaN float sample becomes silence rather than an undefined cast.
int32_t Clamp16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

int32_t Clamp16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool TPcmResampler::SetFormats(const win::WAVEFORMATEX& in, const win::WAVEFORMATEX& out) {
  bool bitsOk = in.wBitsPerSample == 8 || in.wBitsPerSample == 16 || in.wBitsPerSample == 24 ||
                in.wBitsPerSample == 32;
  // Six channels are allowed only at 16 bits, and ReadFrame's buffer holds six values.
  bool channelsOk = in.nChannels == 1 || in.nChannels == 2 || (in.nChannels == 6 && in.wBitsPerSample == 16);
  bool outOk = (out.wBitsPerSample == 8 || out.wBitsPerSample == 16) && (out.nChannels == 1 || out.nChannels == 2);
  // On refusal, the previous formats and state stay as they were.
  if (!bitsOk || !channelsOk || !outOk || in.nSamplesPerSec == 0 || out.nSamplesPerSec == 0) return false;
  inRate_ = in.nSamplesPerSec;
  outRate_ = out.nSamplesPerSec;
  inChannels_ = in.nChannels;
  inBits_ = in.wBitsPerSample;
  outChannels_ = out.nChannels;
  outBits_ = out.wBitsPerSample;
  // For example, 16-bit stereo gives 4 bytes per frame and 16-bit six-channel gives 12.
  inAlign_ = inChannels_ * inBits_ / 8u;
  outAlign_ = outChannels_ * outBits_ / 8u;
  inFloat_ = in.wFormatTag == win::WAVE_FORMAT_IEEE_FLOAT && inBits_ == 32;
  Reset();
  return true;
}

void TPcmResampler::Reset() {
  lastL_[0] = lastL_[1] = lastR_[0] = lastR_[1] = 0;
  // Convert's first frame has here = outRate_, so this position emits one sample exactly at it;
  // the zeroed history stands for silence before the input.
  position_ = outRate_;  // the first output frame is the first input frame
}

void TPcmResampler::ReadFrame(const uint8_t* p, int32_t& left, int32_t& right) const {
  int32_t v[6] = {0, 0, 0, 0, 0, 0};
  uint32_t step = inBits_ / 8u;
  for (int c = 0; c < inChannels_; ++c, p += step) {
    switch (inBits_) {
      // Unsigned 8-bit samples are centered: 128 becomes 0 and 255 becomes 32512.
      case 8: v[c] = (p[0] - 128) * 256; break;
      case 16: v[c] = Load16(p); break;
      // 24-bit and 32-bit integer samples keep only their top two bytes, dropping the low bits.
      case 24: v[c] = Load16(p + 1); break;
      default:
        if (inFloat_) {
          float f;
          std::memcpy(&f, p, 4);
          v[c] = Clamp16(std::nearbyint(static_cast<double>(f) * 32767.0));
        } else {
          v[c] = Load16(p + 2);
        }
    }
  }
  if (inChannels_ == 1) {
    left = right = v[0];
  } else if (inChannels_ == 2) {
    left = v[0];
    right = v[1];
  } else {
    // Summed in 64 bits and clamped, so loud channels saturate instead of wrapping.
    left = Clamp16(static_cast<int64_t>(v[0]) + v[1] + v[3] + v[5]);
    right = Clamp16(static_cast<int64_t>(v[1]) + v[2] + v[4] + v[5]);
  }
}

uint8_t* TPcmResampler::WriteFrame(uint8_t* out, int32_t left, int32_t right) const {
  auto put = [&](int32_t value) {
    // 16-bit output is stored little-endian; 8-bit output maps -32768 to 0 and 0 to 128.
    if (outBits_ == 16) {
      auto u = static_cast<uint16_t>(static_cast<int16_t>(value));
      *out++ = static_cast<uint8_t>(u);
      *out++ = static_cast<uint8_t>(u >> 8);
    } else {
      *out++ = static_cast<uint8_t>(value / 256 + 128);
    }
  };
  if (outChannels_ == 1) {
    // Mono output averages the left and right values.
    put((left + right) / 2);
  } else {
    put(left);
    put(right);
  }
  return out;
}

uint32_t TPcmResampler::OutputSize(uint32_t bytes) const {
  if (inAlign_ == 0) return 0;
  int64_t frames = bytes / inAlign_;
  int64_t end = frames * outRate_;  // the last input frame, in position units
  // When position_ lies past the last input frame, there is no output.
  if (position_ > end) return 0;
  // For example, a fresh 22050 to 44100 Hz conversion of 2 frames gives end 88200 and position_
  // 44100, so (88200 - 44100) / 22050 + 1 = 3 frames, the same count Convert emits.
  int64_t count = (end - position_) / inRate_ + 1;
  return static_cast<uint32_t>(count * outAlign_);
}

uint32_t TPcmResampler::Convert(const uint8_t* input, uint32_t bytes, uint8_t* out) {
  if (inAlign_ == 0) return 0;
  uint32_t frames = bytes / inAlign_;
  uint8_t* start = out;
  double s0l, s1l = lastL_[0], s2l = lastL_[1];
  double s0r, s1r = lastR_[0], s2r = lastR_[1];
  for (uint32_t n = 1; n <= frames; ++n, input += inAlign_) {
    int32_t l, r;
    ReadFrame(input, l, r);
    s0l = s1l, s1l = s2l, s2l = l;
    s0r = s1r, s1r = s2r, s2r = r;
    // Each output falls in (here - outRate_, here], so x runs over (1, 2], between s1 and s2.
    int64_t here = static_cast<int64_t>(n) * outRate_;
    for (; position_ <= here; position_ += inRate_) {
      double x = 2.0 + static_cast<double>(position_ - here) / outRate_;
      // These are twice the Lagrange weights for points at x = 0, 1 and 2, and the halving below
      // restores the scale; at x = 2, a = 0, b = 0 and c = 2, which yields the newest frame
      // unchanged.
      double a = (x - 1) * (x - 2), b = 2 * x * (2 - x), c = x * (x - 1);
      // Rounded, then halved toward zero.
      int64_t vl = static_cast<int64_t>(std::nearbyint(s0l * a + s1l * b + s2l * c)) / 2;
      int64_t vr = static_cast<int64_t>(std::nearbyint(s0r * a + s1r * b + s2r * c)) / 2;
      out = WriteFrame(out, Clamp16(vl), Clamp16(vr));
    }
  }
  // Rebases position_ to just before the next call's first frame: in the 3-frame example, 110250 -
  // 88200 = 22050.
  position_ -= static_cast<int64_t>(frames) * outRate_;
  // Keeps the last two frames as history, so the next block joins without a seam.
  lastL_[0] = s1l, lastL_[1] = s2l;
  lastR_[0] = s1r, lastR_[1] = s2r;
  return static_cast<uint32_t>(out - start);
}
