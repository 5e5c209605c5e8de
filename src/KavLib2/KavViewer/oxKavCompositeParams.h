// Composite audio: many sound files on one time line, with volume envelopes, played as one
// channel. The music plan writes a composite descriptor where a file name is expected; the
// mixer's hooks (installed by InstallCompositeAudio) recognise it, report its media info (source
// type 9, its duration, the mixer's format) and make a TCompositeConverter for it.
//
// Descriptor: the 36-character marker followed at once by an ini document in its escaped
// one-line form (TIniFile::SaveToEscaped). Several descriptors in one text play one after the
// other. The document:
//
//   [Main]            Duration                 whole composite, ms
//   [0], [1], ...     FileName, TimeLine, BeginTime, Duration (0: to the file's end), FadeCount
//   [Vol_<i>_<e>_<p>] 0 = time (ms from the item's start), 1 = volume (thousandths)
//   [MainVolume]      FadeCount                envelopes over the whole mix (only when any)
//   [Vol_MainVolume_<e>_<p>]                   as above, time from the composite's start
//
// Items are read until a section has an empty FileName; points until key 1 is missing or
// negative. Untrusted counts are bounded (kMaxItems, kMaxEnvelopes, kMaxPoints, kMaxAllPoints):
// reading stops at a bound, so a lying FadeCount costs nothing.
//
// Mixing: blocks of 10000 bytes (2500 frames) of 16-bit stereo at 44100 Hz; items are opened at
// most 5000 ms before they start and converted to that format whatever their own; each item
// fades in and out over 10 ms at its edges. Frame k of a block is evaluated at block position +
// 4k (the envelopes' byte unit). Sums are clipped, never wrapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RoViz/Music/winWavConverters.h"

class TIniFile;

extern const char16_t kCompositeMarker[];  // "9213AB40-17BB-458F-9C4C-1806F44BEB65"

constexpr int32_t kMaxItems = 4096;
constexpr int32_t kMaxEnvelopes = 256;
constexpr int32_t kMaxPoints = 65536;
constexpr int64_t kMaxAllPoints = 1000000;

struct TVolumeItem {
  int32_t Time;    // ms
  int32_t Volume;  // thousandths
};

// A compiled point.
struct TVolumeItem2 {
  int64_t Position;  // byte offset on a 4-byte frame
  double Slope;      // change of the volume fraction per frame towards this point
  double Volume;     // fraction
  bool Flat;
  bool Last;
};

// One envelope.
class TVolumeParams {
 public:
  std::vector<TVolumeItem> Points;
  std::vector<TVolumeItem2> Compiled;
  bool Automatic = false;
  double Value = 1.0;
  bool Unity = true;
  size_t Segment = 0;

  // Compiles for a length of L ms at the output's bytes per second.
  void Compile(int64_t lengthMs, uint32_t bytesPerSecond);
  // Sets the value at byte position p (interpolated from the next point backwards).
  void Seek(int64_t p);
  // Moves from the frame at p to the frame at p + 4.
  void Advance(int64_t p);
  // The factors of `frames` frames from p into out: each frame's value interpolated from the
  // next point backwards (as Seek sets it), 1.0 at unity. Leaves the envelope seeked to the
  // frame after them. Each value stands on its own, so no running sum drifts and the loop
  // vectorises.
  void Factors(int64_t p, uint32_t frames, double* out);
  // Past the last point.
  bool Ended(int64_t p) const { return Compiled.empty() || p > Compiled.back().Position; }

 private:
  void SetValue(double v) {
    Value = v;
    Unity = v >= 0.99 && v <= 1.01;
  }
};

class TVolumeParamsList {
 public:
  explicit TVolumeParamsList(bool edgeFades) : EdgeFades(edgeFades) {}
  std::vector<TVolumeParams> Envelopes;
  bool EdgeFades;

  void Compile(int64_t lengthMs, uint32_t bytesPerSecond);
  void Seek(int64_t p);
  // The gain at p (the list was seeked to or advanced to p); flat when every envelope is at
  // unity. Moves on to p + 4 afterwards.
  double Gain(int64_t p, bool& flat);
  // The gains of `frames` frames from p into out: the product of each frame's envelope factors
  // (1.0 where flat). Leaves the envelopes seeked to the frame after them.
  void Gains(int64_t p, uint32_t frames, double* out);
  bool Ended(int64_t p) const;

 private:
  std::vector<double> factors_;
};

struct TCompositeItem {
  std::u16string FileName;
  int32_t TimeLine = 0;
  int32_t BeginTime = 0;
  int32_t Duration = 0;
  TVolumeParamsList Volume{true};
};

class TCompositeItem2 : public TCompositeItem {
 public:
  enum TState { csWaiting, csPreparing, csPlaying, csFinished };
  TRef<TWavConverter> Decoder;
  TStream* Stream = nullptr;
  int32_t StartOffset = -1;
  TState State = csWaiting;
  uint32_t FileLength = 0;  // ms, once opened
};

class TCompositeParams {
 public:
  std::vector<std::unique_ptr<TCompositeItem2>> Items;
  int32_t Duration = 0;
  std::unique_ptr<TVolumeParamsList> MainVolume;

  void Clear();
  // The descriptor text of these parameters; empty when saving fails.
  std::u16string Save() const;
  // Clears, merges the descriptors of the text and reads them; true when the duration is above
  // 0 and there is at least one item.
  bool Load(const std::u16string& text);

 private:
  // Reads one document's items, shifted by `shift` ms; false when a bound was reached.
  void ReadDocument(const TIniFile& ini, int32_t shift, int64_t& points);
};

// Parses the VolumeParams text ("pos:vol,pos:vol", pos in samples at `rate`, vol 16.16 fixed
// point) into points relative to beginMs. False for text that is not such a list (the points
// read so far are kept).
bool ParseVolumeParams(const std::u16string& text, uint32_t rate, int32_t beginMs, TVolumeParams& out);

// The text is a descriptor: not empty, with the marker at its first position.
bool IsComposite(const std::u16string& text);
