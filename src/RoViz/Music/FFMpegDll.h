// The media bridge library: one shared binding (TFFMpegDll) to the run-time library whose 24
// entry points (plugins/media/KavMedia.h) open media files through the stream-routine table,
// decode their sound and video and seek in them; and the sound converter over it
// (TFFMpegConverter, source type 10).
//
// Sharing: GetBridge makes the one instance on first use with a use count of 2 (the program's
// own use, given back by ShutdownBridge, keeps the library loaded until shut-down) and adds a
// use on every later call; ReleaseBridge takes one away and frees the instance at 0. Loading
// fails with EBridgeLoad (an empty message) when the library or any entry point is missing.
//
// Calls: every call into the library runs with the default floating-point environment (all
// exceptions masked), the caller's environment restored afterwards. The calls on one open file
// are serialised by that file's own lock (TVideoDataEx::Lock); calls on different files run side
// by side (the library keeps no state shared between files), so a clip being opened, probed or
// sought never holds up the picture or the sound of another. Lock order: the sharing lock is
// never taken while a file's lock is held, and no file's lock while another's is.
//
// Records: Open post-processes the record the library returns and hangs a TVideoDataEx on
// it (ProgramData), which Close frees.
#pragma once

#include <cfenv>
#include <cstdint>
#include <mutex>
#include <string>

#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Win32/SysExceptions.h"
#include "plugins/media/KavMedia.h"

// The program's data on an open media file.
struct TVideoDataEx {
  uint8_t ContainerKind = 0;   // TContainerKind
  int64_t Interlace = 0;       // the interlace probe's result
  bool RateUnreliable = false;
  uint8_t SeekMethod = 0;      // 0 until the first time seek, then 1, 2 or 3
  // Video positioning: the frame index last asked for and that of the frame last decoded.
  int64_t RequestedFrame = -1;
  int64_t DecodedFrame = -1;
  // A video frame was asked of the library since the opening: its decoder holds state that a
  // seek must flush first.
  bool VideoRead = false;
  // Serialises the calls on the file (see TFFMpegDll's calls).
  std::recursive_mutex Lock;
};

enum TContainerKind : uint8_t {
  ckOther = 0,
  ckAvi = 1,
  ckMatroska = 2,
  ckMp4 = 3,
  ckMpeg = 4,
  ckFlv = 5,
  ckMpegTs = 6,
  ckAsf = 7,
};

class EBridgeLoad : public Exception {
 public:
  EBridgeLoad() : Exception(std::string()) {}
};

// The entry points, in the order they are looked up.
struct TBridgeEntries {
  TOpenMediaFile OpenMediaFile = nullptr;
  TOpenMediaFile2 OpenMediaFile2 = nullptr;
  TCloseMediaFile CloseMediaFile = nullptr;
  TAllocBuffer AllocBuffer = nullptr;
  TAllocBufferWithData AllocBufferWithData = nullptr;
  TFreeBuffer FreeBuffer = nullptr;
  TConvertFrame ConvertFrame = nullptr;
  TGetNextVideoFrame GetNextVideoFrame = nullptr;
  TSeekFile SeekFile = nullptr;
  TGetFormatName GetFormatName = nullptr;
  TFlush Flush = nullptr;
  TFlushVideo FlushVideo = nullptr;
  TGetFrameInfo GetFrameInfo = nullptr;
  TGetDtsPts GetDtsPts = nullptr;
  TGetDtsPts2 GetDtsPts2 = nullptr;
  TGetAudioInfo GetAudioInfo = nullptr;
  TOpenAudioStream OpenAudioStream = nullptr;
  TCloseAudioStream CloseAudioStream = nullptr;
  TGetNextAudioFrame GetNextAudioFrame = nullptr;
  TAfterAudioSeek AfterAudioSeek = nullptr;
  TGetCurrentPts GetCurrentPts = nullptr;
  TCreateVideoFile CreateVideoFile = nullptr;
  TCreateAudioFile CreateAudioFile = nullptr;
  TCreateVideoAudioFile CreateVideoAudioFile = nullptr;
};
// The entry names in look-up order.
extern const char* const kBridgeEntryNames[24];

// The bridge calls' floating-point environment: the default one (all exceptions masked); the
// caller's comes back afterwards, with nothing the call raised left pending.
class TBridgeFpuScope {
 public:
  TBridgeFpuScope() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~TBridgeFpuScope() { std::fesetenv(&saved_); }
  TBridgeFpuScope(const TBridgeFpuScope&) = delete;
  TBridgeFpuScope& operator=(const TBridgeFpuScope&) = delete;

 private:
  std::fenv_t saved_;
};

class TFFMpegDll {
 public:
  static constexpr int kMaxStepBackSeeks = 101;
  static constexpr int kMaxUnchangedSteps = 100;
  static constexpr int kForwardDecodeFrames = 30;
  static constexpr int32_t kAspectBound = 1048576;
  // Frames decoded at most after a seek while looking for a frame.
  static constexpr int kMaxFramesAfterSeek = 100000;

  // Loads the library (an empty path: the bridge path set at start-up) resolved against the
  // program's folder. Raises EBridgeLoad.
  explicit TFFMpegDll(const std::u16string& path);
  // A binding to entry points already at hand (tests); all must be set, else EBridgeLoad.
  explicit TFFMpegDll(const TBridgeEntries& entries);
  ~TFFMpegDll();
  TFFMpegDll(const TFFMpegDll&) = delete;
  TFFMpegDll& operator=(const TFFMpegDll&) = delete;

  const TBridgeEntries& Entries() const { return entries_; }

  // Runs f(entries) with the calls' floating-point environment, under the file's own lock when
  // the file is one Open made (nil: a call on no open file).
  template <class F>
  auto Call(TMediaFile* file, F&& f) {
    std::unique_lock<std::recursive_mutex> guard;
    if (TVideoDataEx* data = file ? Data(file) : nullptr) guard = std::unique_lock<std::recursive_mutex>(data->Lock);
    TBridgeFpuScope fpu;
    return f(entries_);
  }

  // The stream is moved to 0 and opened under the pseudo name; null when it does not open or
  // has neither video nor sound.
  TMediaFile* Open(const std::u16string& name, TStream* stream);
  void Close(TMediaFile* file);

  bool GetAudioInfo(TMediaFile* file, int32_t number, TAudioInfo& info);
  // Opens the sound, seeks it to 0 and gives the record its audio frame buffer.
  bool OpenAudioStream(TMediaFile* file, int32_t number);
  void CloseAudioStream(TMediaFile* file);
  // The next decoded sound in the record's audio frame buffer; false at the end or on failure.
  bool GetNextAudioFrame(TMediaFile* file, int32_t& bytes);
  // "Flush", then a time seek to ms.
  int32_t SeekAudio(TMediaFile* file, double ms);

  // Frame seek to frame n; -1 when the rates do not allow one.
  int32_t FrameSeek(TMediaFile* file, int64_t n, bool backward);
  // Time seek to ms with the file's seek method (chosen on the first one).
  int32_t TimeSeek(TMediaFile* file, double ms);
  // Brings frame n into the video frame buffer (AllocBuffer): nothing is decoded while n lies
  // from the frame last asked for up to (not including) the one decoded; the decoded one asks
  // for the next; up to kForwardDecodeFrames ahead decodes forward; anything else flushes the
  // video (unless no frame was read since the opening), seeks back to n and decodes until the
  // index passes n or stops changing. Answers the index of the frame in the buffer, -1 when none
  // came.
  int64_t PositionVideo(TMediaFile* file, void* buffer, int64_t n);
  // The frame index of a video time stamp, -1 when there is none (the smallest 64-bit value,
  // or no time base or frame rate). The start time a frame seek adds is taken off.
  int64_t FrameIndex(const TMediaFile& file, int64_t pts) const;
  // 1 or 0 (see the marker texts "Ostrel_ITFA" / "Ostrel_ITFB"). topFieldFirst (optional) gets
  // the field order of the first decoded frame that reports one; true when none does. Decodes
  // into frameBuffer when one is given (else a buffer of its own): when the frame decoded there
  // is what PositionVideo(0) would decode, it is left there as frame 0 and PositionVideo(0)
  // answers it without decoding; otherwise the next positioning seeks.
  int64_t InterlaceProbe(TMediaFile* file, bool* topFieldFirst = nullptr, void* frameBuffer = nullptr);

  // Uses: the shared instance's count (GetBridge / ReleaseBridge).
  int Uses() const { return uses_; }

  static TVideoDataEx* Data(const TMediaFile* file) { return static_cast<TVideoDataEx*>(file->ProgramData); }
  static uint8_t ContainerKind(const char* formatName);
  // The post-processing of a freshly opened record (rates, height, frame count, start time);
  // false when it has neither video nor sound. The record's TVideoDataEx must be set.
  static bool PostProcess(TMediaFile& file, const char* formatName);
  // The display aspect; true when both parts are positive.
  static bool AspectRatio(const TMediaFile& file, int32_t& num, int32_t& den);
  // round(t / 1e6 / num * den), halves to even.
  static int64_t StreamTimeStamp(double tUs, int32_t num, int32_t den);

 private:
  friend TFFMpegDll* GetBridge(const std::u16string& path);
  friend void ReleaseBridge(TFFMpegDll*& bridge);
  friend void ShutdownBridge();

  void Bind(void* (*lookup)(void* context, const char* name), void* context);
  int64_t AdjustedTime(const TMediaFile& file, double tUs) const;
  int32_t TimeSeekMethod(TMediaFile* file, int method, double tUs);

  TBridgeEntries entries_;
  void* library_ = nullptr;
  int uses_ = 0;
};

// The path used for an empty one ("..\Common\FFmpeg.dll" until the player sets another).
void SetBridgePath(const std::u16string& path);
std::u16string BridgePath();
// The shared instance; raises EBridgeLoad when it cannot be made.
TFFMpegDll* GetBridge(const std::u16string& path = u"");
// bridge must be the shared instance (else the assertion "Assertion failure"); cleared.
void ReleaseBridge(TFFMpegDll*& bridge);
// Gives back the program's own use (shut-down).
void ShutdownBridge();
// The shared instance now, or null.
TFFMpegDll* CurrentBridge();

// TFFMpegConverter: sound of any container the bridge reads, as the mixer's format.
// Name "x.mkv?1" plays the file's second audio stream.
class TFFMpegConverter : public TWavConverter {
  using Parent = TWavConverter;

 public:
  explicit TFFMpegConverter(const std::u16string& name);

  void SetPosition(double ms) override;
  bool ProcessBuffer(TLocalBuffer& source) override;
  bool ReadInput() override;
  bool Open(const TMediaInfo& info) override;

  // A bridge to use instead of the shared one (tests); not released by the converter.
  void UseBridge(TFFMpegDll* bridge) { bridge_ = bridge; ownsBridge_ = false; }
  int32_t AudioStreamNumber() const { return number_; }

 protected:
  void Dispose() override;

 private:
  void CloseFile();

  std::u16string name_;
  TFFMpegDll* bridge_ = nullptr;
  bool ownsBridge_ = false;
  TMediaFile* file_ = nullptr;
  bool audioOpen_ = false;
  int32_t number_ = 0;
  TRef<TLocalBuffer> decoded_;
  std::unique_ptr<TPcmResampler> frameResampler_;
  win::WAVEFORMATEX sourceFormat_{};
};

// Unit start-up and shutdown, counted. The loader's locks are constant-initialised mutexes;
// the program's use of the bridge is given back by ShutdownBridge.
void InitFFMpegDll();
void DoneFFMpegDll();
