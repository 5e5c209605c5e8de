/*
 * Binds the shared media bridge library's 24 entry points and opens media files through it over
 * kernel streams. On top of that it cleans up frame rates, seeks audio and video, and places
 * decoded video frames. One process-wide TFFMpegDll is shared through GetBridge and ReleaseBridge,
 * with a use count under gShareLock. Each open file carries a TVideoDataEx in ProgramData with the
 * container kind, the seek method chosen on first seek, the frame-placing state and a recursive
 * lock that Call and the seek methods take. TFFMpegConverter takes a bridge use in Open and opens
 * the file and one audio stream. Each ProcessBuffer then pulls one frame and either copies it or
 * resamples it to the mixer format.
 */
#include "RoViz/Music/FFMpegDll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/oxLog.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/textconv.h"

// Routines reinterprets the kernel table as the plug-in ABI's table, so the two must match in
// size.
static_assert(sizeof(KavStreamRoutines) == sizeof(TStreamRoutines), "one routine table for both sides");

// Must match EntrySlots index for index: entry i is looked up by name i and stored in slot i.
const char* const kBridgeEntryNames[24] = {
    "OpenMediaFile",  "OpenMediaFile2",    "CloseMediaFile",   "AllocBuffer",       "AllocBufferWithData",
    "FreeBuffer",     "ConvertFrame",      "GetNextVideoFrame", "SeekFile",         "GetFormatName",
    "Flush",          "FlushVideo",        "GetFrameInfo",     "GetDtsPts",         "GetDtsPts2",
    "GetAudioInfo",   "OpenAudioStream",   "CloseAudioStream", "GetNextAudioFrame", "AfterAudioSeek",
    "GetCurrentPts",  "CreateVideoFile",   "CreateAudioFile",  "CreateVideoAudioFile"};

namespace {

// The entries in look-up order, as a table of slots.
void** EntrySlots(TBridgeEntries& e, int i) {
  // The table is built on each call and only the address at index i is used; i must be 0 to 23.
  void** slots[24] = {
      reinterpret_cast<void**>(&e.OpenMediaFile),     reinterpret_cast<void**>(&e.OpenMediaFile2),
      reinterpret_cast<void**>(&e.CloseMediaFile),    reinterpret_cast<void**>(&e.AllocBuffer),
      reinterpret_cast<void**>(&e.AllocBufferWithData), reinterpret_cast<void**>(&e.FreeBuffer),
      reinterpret_cast<void**>(&e.ConvertFrame),      reinterpret_cast<void**>(&e.GetNextVideoFrame),
      reinterpret_cast<void**>(&e.SeekFile),          reinterpret_cast<void**>(&e.GetFormatName),
      reinterpret_cast<void**>(&e.Flush),             reinterpret_cast<void**>(&e.FlushVideo),
      reinterpret_cast<void**>(&e.GetFrameInfo),      reinterpret_cast<void**>(&e.GetDtsPts),
      reinterpret_cast<void**>(&e.GetDtsPts2),        reinterpret_cast<void**>(&e.GetAudioInfo),
      reinterpret_cast<void**>(&e.OpenAudioStream),   reinterpret_cast<void**>(&e.CloseAudioStream),
      reinterpret_cast<void**>(&e.GetNextAudioFrame), reinterpret_cast<void**>(&e.AfterAudioSeek),
      reinterpret_cast<void**>(&e.GetCurrentPts),     reinterpret_cast<void**>(&e.CreateVideoFile),
      reinterpret_cast<void**>(&e.CreateAudioFile),   reinterpret_cast<void**>(&e.CreateVideoAudioFile)};
  return slots[i];
}

const KavStreamRoutines* Routines() { return reinterpret_cast<const KavStreamRoutines*>(&StreamRoutines()); }

// Guards gBridge, its use count and gBridgePath.
std::mutex gShareLock;
TFFMpegDll* gBridge = nullptr;
std::u16string gBridgePath = u"..\\Common\\FFmpeg.dll";

// The two 1001-denominator rates, about 23.976 and 29.970 frames per second. A rate within
// kRateTolerance of either counts as that rate.
constexpr double kRate24 = 24000.0 / 1001.0;
constexpr double kRate30 = 30000.0 / 1001.0;
constexpr double kRateTolerance = 0.001;

// Says in the log, once per library name, why the bridge could not be had: clips then show
// their error box and are silent.
void LogNotLoaded(const std::u16string& path, const std::string& why) {
  // Function-local statics, so logging works before any start-up. Each path is reported once,
  // however many clips fail on it.
  static std::mutex lock;
  static std::set<std::u16string> said;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.insert(path).second) return;
  }
  // An empty reason from the module loader is logged as "not found".
  WriteToGlobalLog(u"Media bridge library not loaded: " + path + u": " + win::Utf8ToUtf16(why.empty() ? "not found" : why));
}

bool Near(double rate, double exact) { return std::fabs(rate - exact) <= kRateTolerance; }

// The best approximation of num/den with both parts at most bound (continued fractions).
void Reduce(int64_t num, int64_t den, int64_t bound, int64_t& outNum, int64_t& outDen) {
  // Reduced by the gcd first. Example: 7680/3240 becomes 64/27 and is returned as is if both parts
  // fit the bound.
  int64_t g = std::gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  if (num <= bound && den <= bound) {
    outNum = num;
    outDen = den;
    return;
  }
  // Convergent recurrence h(n) = a*h(n-1) + h(n-2), seeded so the first convergent is a/1.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;  // convergents h/k
  int64_t n = num, d = den;
  while (d != 0) {
    int64_t a = n / d;
    int64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
    // Stops at the first convergent with a part past the bound. The previous convergent is kept
    // unless a semiconvergent lies closer to num/den.
    if (h2 > bound || k2 > bound) {
      // The best semiconvergent within the bound, when it beats the last convergent.
      int64_t x = h1 ? (bound - h0) / h1 : a;
      if (k1) x = std::min(x, (bound - k0) / k1);
      // Semiconvergents with x under half of a are never closer than the last convergent, so only
      // x from a/2 up is compared.
      if (2 * x >= a && x > 0) {
        double target = static_cast<double>(num) / static_cast<double>(den);
        int64_t hs = x * h1 + h0, ks = x * k1 + k0;
        if (std::fabs(static_cast<double>(hs) / ks - target) < std::fabs(static_cast<double>(h1) / k1 - target)) {
          h1 = hs;
          k1 = ks;
        }
      }
      break;
    }
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    int64_t r = n - a * d;
    n = d;
    d = r;
  }
  outNum = h1;
  outDen = k1;
}

}  // namespace

TFFMpegDll::TFFMpegDll(const std::u16string& path) {
  // An empty path takes the configured one. A missing library, or any missing entry, is logged and
  // thrown as EBridgeLoad after the library is freed, so a built bridge has every entry.
  const std::u16string use = path.empty() ? BridgePath() : path;
  win::HMODULE module = LoadLibraryInAppDirW(use);
  if (!module) {
    LogNotLoaded(use, win::LastModuleError());
    throw EBridgeLoad();
  }
  library_ = module;
  for (int i = 0; i < 24; ++i) {
    *EntrySlots(entries_, i) = win::GetProcAddress(module, kBridgeEntryNames[i]);
    if (!*EntrySlots(entries_, i)) {
      LogNotLoaded(use, win::LastModuleError());
      win::FreeLibrary(module);
      throw EBridgeLoad();
    }
  }
}

TFFMpegDll::TFFMpegDll(const TBridgeEntries& entries) : entries_(entries) {
  // Takes a ready entry table instead of loading a library; any null entry throws EBridgeLoad.
  for (int i = 0; i < 24; ++i)
    if (!*EntrySlots(entries_, i)) throw EBridgeLoad();
}

TFFMpegDll::~TFFMpegDll() {
  if (library_) win::FreeLibrary(library_);
}

uint8_t TFFMpegDll::ContainerKind(const char* name) {
  static const struct {
    const char* name;
    TContainerKind kind;
  } kKinds[] = {{"avi", ckAvi},         {"matroska,webm", ckMatroska}, {"mov,mp4,m4a,3gp,3g2,mj2", ckMp4},
                {"mpeg", ckMpeg},       {"mpegvideo", ckMpeg},         {"flv", ckFlv},
                {"mpegts", ckMpegTs},   {"asf", ckAsf}};
  // The bridge's format name must match exactly; a null or unknown name gives ckOther.
  if (!name) return ckOther;
  for (const auto& k : kKinds)
    if (std::strcmp(name, k.name) == 0) return k.kind;
  return ckOther;
}

bool TFFMpegDll::PostProcess(TMediaFile& f, const char* formatName) {
  // A file with neither video nor audio is refused, and Open then closes it.
  if (f.VideoStream < 0 && f.AudioStreams <= 0) return false;
  // A height of 1088 is reported as 1080.
  if (f.Height == 1088) f.Height = 1080;
  TVideoDataEx& data = *Data(&f);
  data.ContainerKind = ContainerKind(formatName);
  double rate = f.FrameRateDen > 0 ? static_cast<double>(f.FrameRateNum) / f.FrameRateDen : 0;
  double streamRate = f.StreamFrameRateDen > 0 ? static_cast<double>(f.StreamFrameRateNum) / f.StreamFrameRateDen : 0;
  bool unreliable = false;
  // The container rate is judged unreliable in these cases: for codec ids other than 2, when it is
  // above 100 or the codec id is one of those listed; for any codec, in the two container cases
  // after this block.
  if (f.CodecId != 2) {
    if (rate > 100)
      unreliable = true;
    else if (f.CodecId == 15 || f.CodecId == 16 || f.CodecId == 17 || f.CodecId == 47)
      unreliable = true;
  }
  if (data.ContainerKind == ckAvi && f.CodecId == 13) unreliable = true;
  if (data.ContainerKind == ckMpegTs && f.CodecId == 28 && streamRate >= 50) unreliable = true;
  data.RateUnreliable = unreliable;
  // The stream rate divided by ticks per frame is tried only when the container rate is trusted
  // and is not one of the two 1001 rates. Example: 60000/1001 with 2 ticks gives about 29.97, so
  // the file gets 30000/1001.
  if (!unreliable && !Near(rate, kRate24) && !Near(rate, kRate30)) {
    int32_t ticks = f.TicksPerFrame > 0 ? f.TicksPerFrame : 1;
    double perFrame = streamRate / ticks;
    if (Near(perFrame, kRate24)) {
      f.FrameRateNum = 24000;
      f.FrameRateDen = 1001;
    } else if (Near(perFrame, kRate30)) {
      f.FrameRateNum = 30000;
      f.FrameRateDen = 1001;
    } else if ((data.ContainerKind == ckMpeg || data.ContainerKind == ckFlv || data.ContainerKind == ckMpegTs) &&
               f.StreamFrameRateDen != 0 && perFrame <= 130) {
      // Only for MPEG, FLV and MPEG-TS, any other stream rate of at most 130 per frame is taken,
      // with the ticks folded into the denominator: 50/1 with 2 ticks becomes 50/2.
      f.FrameRateNum = f.StreamFrameRateNum;
      f.FrameRateDen = f.StreamFrameRateDen * ticks;
    }
  }
  // Microsecond duration times the rate: 10,000,000 us at 25/1 gives 250 frames. Skipped when the
  // rate or duration is unknown.
  if (f.FrameRateDen > 0 && f.Duration > 0)
    f.FrameCount = static_cast<int64_t>(
        std::nearbyint(static_cast<double>(f.Duration) / 1e6 * f.FrameRateNum / f.FrameRateDen));
  // A negative start time counts as 0.
  if (f.StartTime < 0) f.StartTime = 0;
  return true;
}

bool TFFMpegDll::AspectRatio(const TMediaFile& f, int32_t& num, int32_t& den) {
  num = den = 0;
  // A 1440x1080 frame with sample aspect 0/1 is taken as 16:9.
  if (f.Width == 1440 && f.Height == 1080 && f.SampleAspectNum == 0 && f.SampleAspectDen == 1) {
    num = 16;
    den = 9;
  } else if (f.SampleAspectNum > 0) {
    // Display aspect is width*SAR num over height*SAR den, reduced within kAspectBound. Example:
    // 720x576 with SAR 64/45 gives 46080/25920, which is 16/9.
    int64_t n = static_cast<int64_t>(f.Width) * f.SampleAspectNum;
    int64_t d = static_cast<int64_t>(f.Height) * f.SampleAspectDen;
    if (n <= 0 || d <= 0) return false;
    int64_t rn, rd;
    Reduce(n, d, kAspectBound, rn, rd);
    num = static_cast<int32_t>(rn);
    den = static_cast<int32_t>(rd);
  }
  // Both parts stay 0 on false, including when no sample aspect is set.
  return num > 0 && den > 0;
}

int64_t TFFMpegDll::StreamTimeStamp(double tUs, int32_t num, int32_t den) {
  // Microseconds to ticks of a num/den time base: 2,000,000 us in 1/90000 gives 180000.
  double v = std::nearbyint(tUs / 1e6 / num * den);
  // Values out of int64 range, and NaN, saturate. The low end is INT64_MIN + 1, so INT64_MIN,
  // which this file treats as no timestamp, never comes out.
  if (!(v > -9.2e18 && v < 9.2e18)) return v > 0 ? INT64_MAX : INT64_MIN + 1;
  return static_cast<int64_t>(v);
}

int64_t TFFMpegDll::AdjustedTime(const TMediaFile& f, double tUs) const {
  const TVideoDataEx* data = Data(&f);
  // Adds the file's start time, except in MPEG-TS files, whose times are used as given.
  if (f.StartTime != INT64_MIN && !(data && data->ContainerKind == ckMpegTs)) tUs += static_cast<double>(f.StartTime);
  return static_cast<int64_t>(tUs);
}

TMediaFile* TFFMpegDll::Open(const std::u16string& name, TStream* stream) {
  if (!stream) return nullptr;
  // Rewound so the library reads from byte 0, whatever was read before.
  StreamSeek(stream, 0, 0);
  std::string bytes = win::Utf16ToUtf8(name);
  // Nobody else knows the file before it is returned: no lock.
  return Call(nullptr, [&](const TBridgeEntries& e) -> TMediaFile* {
    TMediaFile* file = e.OpenMediaFile(bytes.c_str(), StreamHandle(stream), Routines());
    if (!file) return nullptr;
    // ProgramData must exist before PostProcess writes the container kind into it. A refused file
    // goes through Close, which frees both the file and the data.
    file->ProgramData = new TVideoDataEx();
    if (!PostProcess(*file, e.GetFormatName(file))) {
      Close(file);
      return nullptr;
    }
    return file;
  });
}

void TFFMpegDll::Close(TMediaFile* file) {
  if (!file) return;
  // The data holds the lock the call takes: it goes once the call has let go of it.
  TVideoDataEx* data = Data(file);
  Call(file, [&](const TBridgeEntries& e) {
    // ProgramData is cleared inside the call, so nothing reaches the data through the file once
    // the library closes it. The data itself is deleted only after Call has returned.
    file->ProgramData = nullptr;
    // Allocated with malloc in OpenAudioStream, hence free.
    std::free(file->AudioFrameBuffer);
    file->AudioFrameBuffer = nullptr;
    e.CloseMediaFile(file);
  });
  delete data;
}

bool TFFMpegDll::GetAudioInfo(TMediaFile* file, int32_t number, TAudioInfo& info) {
  info = TAudioInfo{};
  bool ok = Call(file, [&](const TBridgeEntries& e) { return e.GetAudioInfo(file, number, &info) > 0; });
  // A zero bit depth is reported as 16, whether or not the call succeeded.
  if (info.BitsPerSample == 0) info.BitsPerSample = 16;
  return ok;
}

bool TFFMpegDll::OpenAudioStream(TMediaFile* file, int32_t number) {
  // Holds the file lock across open, rewind and allocation, so no read sees the stream half set
  // up. The lock is recursive, so SeekAudio and Call can take it again.
  std::lock_guard<std::recursive_mutex> guard(Data(file)->Lock);
  if (Call(file, [&](const TBridgeEntries& e) { return e.OpenAudioStream(file, number); }) < 1) return false;
  // Places the new stream at 0 ms; on a file's first seek this also picks its seek method.
  SeekAudio(file, 0);
  std::free(file->AudioFrameBuffer);
  // The buffer is sized to KAV_AUDIO_FRAME_BYTES, the largest frame GetNextAudioFrame accepts.
  file->AudioFrameBuffer = std::malloc(KAV_AUDIO_FRAME_BYTES);
  return file->AudioFrameBuffer != nullptr;
}

void TFFMpegDll::CloseAudioStream(TMediaFile* file) {
  Call(file, [&](const TBridgeEntries& e) { e.CloseAudioStream(file); });
  std::free(file->AudioFrameBuffer);
  file->AudioFrameBuffer = nullptr;
}

bool TFFMpegDll::GetNextAudioFrame(TMediaFile* file, int32_t& bytes) {
  bytes = 0;
  // No frame buffer means no open audio stream, so nothing is read.
  if (!file->AudioFrameBuffer) return false;
  int32_t r = Call(file, [&](const TBridgeEntries& e) { return e.GetNextAudioFrame(file, file->AudioFrameBuffer, &bytes); });
  // Never more than the buffer holds, whatever the library says.
  if (r <= 0 || bytes <= 0 || bytes > KAV_AUDIO_FRAME_BYTES) {
    bytes = 0;
    return false;
  }
  return true;
}

int32_t TFFMpegDll::SeekAudio(TMediaFile* file, double ms) {
  std::lock_guard<std::recursive_mutex> guard(Data(file)->Lock);
  // Flushed first, so no frame from the old position is returned after the seek.
  Call(file, [&](const TBridgeEntries& e) { e.Flush(file); });
  return TimeSeek(file, ms);
}

int32_t TFFMpegDll::FrameSeek(TMediaFile* file, int64_t n, bool backward) {
  if (file->FrameRateNum == 0 || file->VideoTimeBaseNum == 0) return -1;
  // Frame n in microseconds is n * den / num * 1e6; frame 48 at 24/1 is 2,000,000 us. That time is
  // shifted by the start time and put in the video time base.
  double t = static_cast<double>(n) * file->FrameRateDen / file->FrameRateNum * 1e6;
  int64_t stamp = StreamTimeStamp(static_cast<double>(AdjustedTime(*file, t)), file->VideoTimeBaseNum,
                                  file->VideoTimeBaseDen);
  return Call(file, [&](const TBridgeEntries& e) { return e.SeekFile(file, file->VideoStream, stamp, backward ? 9 : 4); });
}

int32_t TFFMpegDll::TimeSeek(TMediaFile* file, double ms) {
  std::lock_guard<std::recursive_mutex> guard(Data(file)->Lock);
  TVideoDataEx* data = Data(file);
  // Picked once per file and kept: Matroska uses 2 and ASF uses 3. Other containers use 1 when a
  // trial seek to 0 succeeds, otherwise 2. The trial seek itself moves the file to its start.
  if (data->SeekMethod == 0) {
    if (data->ContainerKind == ckMatroska)
      data->SeekMethod = 2;
    else if (data->ContainerKind == ckAsf)
      data->SeekMethod = 3;
    else
      data->SeekMethod = TimeSeekMethod(file, 1, 0) >= 0 ? 1 : 2;
  }
  return TimeSeekMethod(file, data->SeekMethod, ms * 1000.0);
}

int32_t TFFMpegDll::TimeSeekMethod(TMediaFile* file, int method, double tUs) {
  // Without an audio time base no target can be formed, so -1 is returned.
  if (file->AudioTimeBaseNum == 0) return -1;
  return Call(file, [&](const TBridgeEntries& e) -> int32_t {
    double t = static_cast<double>(AdjustedTime(*file, tUs));
    const int32_t audio = file->AudioStream;
    const int64_t target = StreamTimeStamp(t, file->AudioTimeBaseNum, file->AudioTimeBaseDen);
    // Method 1: a single seek in the audio stream.
    if (method == 1) return e.SeekFile(file, audio, target, 8);
    // Method 3: seek, then step the audio forward until its pts reaches the target or stops
    // moving.
    if (method == 3) {
      int32_t result = e.SeekFile(file, audio, target, 8);
      e.AfterAudioSeek(file, 0);
      int64_t p = e.GetCurrentPts(file, audio);
      while (p < target) {
        e.AfterAudioSeek(file, 1);
        int64_t next = e.GetCurrentPts(file, audio);
        if (next == p) break;
        p = next;
      }
      return result;
    }
    // Method 2: step back until the landing lies at or before the target, then read on to it.
    // The landing is read on the audio stream, in the target's own time base.
    int32_t result = e.SeekFile(file, -1, static_cast<int64_t>(std::nearbyint(t)), 0);
    int64_t p = e.GetCurrentPts(file, audio);
    // INT64_MIN means there is no current pts, and the seek's result is returned as it stands.
    if (p == INT64_MIN) return result;
    // Each retry aims 1% earlier: a 100 s target tries 99 s, then 98.01 s, for at most
    // kMaxStepBackSeeks seeks in all.
    for (int seeks = 1; p > target && seeks < kMaxStepBackSeeks; ++seeks) {
      t *= 0.99;
      result = e.SeekFile(file, -1, static_cast<int64_t>(std::nearbyint(t)), 0);
      p = e.GetCurrentPts(file, audio);
      if (p == INT64_MIN) return result;
    }
    // Reads forward until within one tick of the target. More than kMaxUnchangedSteps reads in a
    // row with the same pts end the loop.
    for (int unchanged = 0; p < target - 1;) {
      e.AfterAudioSeek(file, 0);
      int64_t next = e.GetCurrentPts(file, audio);
      if (next == p) {
        if (++unchanged > kMaxUnchangedSteps) break;
      } else {
        unchanged = 0;
      }
      p = next;
    }
    return result;
  });
}

int64_t TFFMpegDll::FrameIndex(const TMediaFile& f, int64_t pts) const {
  // Returns -1 for no pts or for any zero rate or time-base part, so nothing below divides by
  // zero.
  if (pts == INT64_MIN || f.VideoTimeBaseNum == 0 || f.VideoTimeBaseDen == 0 || f.FrameRateNum == 0 ||
      f.FrameRateDen == 0)
    return -1;
  // Ticks to microseconds, less the start shift, then to a frame index. Example: pts 180000 in
  // 1/90000 with start 0 at 25/1 is 2 s, which is frame 50.
  double us = static_cast<double>(pts) * f.VideoTimeBaseNum / f.VideoTimeBaseDen * 1e6;
  us -= static_cast<double>(AdjustedTime(f, 0));
  double index = std::nearbyint(us / 1e6 * f.FrameRateNum / f.FrameRateDen);
  // Negative indices, and ones too large for int64, give -1.
  return index >= 0 && index < 9e18 ? static_cast<int64_t>(index) : -1;
}

int64_t TFFMpegDll::PositionVideo(TMediaFile* file, void* buffer, int64_t n) {
  std::lock_guard<std::recursive_mutex> guard(Data(file)->Lock);
  TVideoDataEx& d = *Data(file);
  // Each decode marks the file as read and records the index of the frame now in the buffer, or -1
  // when none came.
  auto decode = [&] {
    d.VideoRead = true;
    int64_t pts = Call(file, [&](const TBridgeEntries& e) { return e.GetNextVideoFrame(file, buffer); });
    d.DecodedFrame = pts == INT64_MIN ? -1 : FrameIndex(*file, pts);
    return pts != INT64_MIN;
  };
  // When the last decode overshot, frames from RequestedFrame up to DecodedFrame share the
  // buffered frame. Example: requested 10 and decoded 12, so 10 and 11 reuse it without decoding.
  if (d.RequestedFrame >= 0 && d.RequestedFrame <= n && n < d.DecodedFrame) {
    // The frame in the buffer still stands for n.
  } else if (n == d.DecodedFrame) {
    decode();
  } else if (d.DecodedFrame >= 0 && n > d.DecodedFrame && n - d.DecodedFrame < kForwardDecodeFrames) {
    for (int i = 0; i <= kForwardDecodeFrames && d.DecodedFrame <= n; ++i)
      if (!decode()) break;
  } else {
    // A file nothing was read from has nothing to flush: the library may hold what its opening
    // decoded for the first read (a flush of a threaded decoder waits for each thread).
    if (d.VideoRead) Call(file, [&](const TBridgeEntries& e) { e.FlushVideo(file); });
    // Otherwise the file seeks backward to n, then decodes until past n, until a frame index
    // repeats, or until kMaxFramesAfterSeek frames have been read.
    FrameSeek(file, n, true);
    int64_t last = INT64_MIN;
    for (int i = 0; i < kMaxFramesAfterSeek; ++i) {
      if (!decode() || d.DecodedFrame > n || d.DecodedFrame == last) break;
      last = d.DecodedFrame;
    }
  }
  // Remembered so the next call can tell whether the buffered frame still covers the frame asked
  // for.
  d.RequestedFrame = n;
  return d.DecodedFrame;
}

int64_t TFFMpegDll::InterlaceProbe(TMediaFile* file, bool* topFieldFirst, void* frameBuffer) {
  if (topFieldFirst) *topFieldFirst = true;
  // A marker text in the file decides interlacing outright, without decoding.
  if (file->MarkerText && std::strcmp(file->MarkerText, "Ostrel_ITFA") == 0) return 1;
  if (file->MarkerText && std::strcmp(file->MarkerText, "Ostrel_ITFB") == 0) return 0;
  uint8_t kind = Data(file)->ContainerKind;
  // AVI and Matroska files are reported progressive without a probe.
  if (kind == ckAvi || kind == ckMatroska) return 0;
  std::lock_guard<std::recursive_mutex> guard(Data(file)->Lock);
  TVideoDataEx& d = *Data(file);
  // Uses the caller's buffer when one is given. Otherwise a buffer is allocated from the library
  // and freed at the end of the probe.
  void* buffer = frameBuffer ? frameBuffer : Call(file, [&](const TBridgeEntries& e) { return e.AllocBuffer(file); });
  if (!buffer) return 0;
  FrameSeek(file, 0, true);
  // The file is read from elsewhere now: the next positioning seeks, unless the frame decoded
  // here is the one it would decode first (below).
  d.RequestedFrame = d.DecodedFrame = -1;
  int64_t flag = 0;
  d.VideoRead = true;
  Call(file, [&](const TBridgeEntries& e) {
    // Reads up to three frames and skips those without a pts; the first frame with frame info
    // decides.
    for (int i = 0; i < 3; ++i) {
      const int64_t pts = e.GetNextVideoFrame(file, buffer);
      if (pts == INT64_MIN) continue;
      TFrameInfo info{};
      if (e.GetFrameInfo(file, buffer, &info) > 0) {
        flag = info.Interlaced ? 1 : 0;
        if (topFieldFirst) *topFieldFirst = info.TopFieldFirst != 0;
        // The first frame after the seek, and one that ends past frame 0: what positioning
        // at frame 0 would decode and stop at. It stays in the caller's buffer as frame 0.
        const int64_t index = FrameIndex(*file, pts);
        if (frameBuffer && i == 0 && index > 0) {
          d.DecodedFrame = index;
          d.RequestedFrame = 0;
        }
        break;
      }
    }
    if (!frameBuffer) e.FreeBuffer(buffer);
  });
  // 1 for interlaced, 0 for progressive. It is also 0 when no frame gave info or no buffer could
  // be had.
  return flag;
}

// ---- sharing --------------------------------------------------------------------------------

void SetBridgePath(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(gShareLock);
  gBridgePath = path;
}

std::u16string BridgePath() {
  std::lock_guard<std::mutex> guard(gShareLock);
  return gBridgePath;
}

TFFMpegDll* GetBridge(const std::u16string& path) {
  std::u16string use = path.empty() ? BridgePath() : path;
  std::lock_guard<std::mutex> guard(gShareLock);
  // The path counts only for the first use; later calls get the existing library whatever path
  // they pass. A failed load throws out with gBridge still null.
  if (!gBridge) {
    gBridge = new TFFMpegDll(use);
    // Count 2 on creation: one use for the caller and one held by the sharing itself, which
    // ShutdownBridge gives back.
    gBridge->uses_ = 2;
  } else {
    gBridge->uses_++;
  }
  return gBridge;
}

void ReleaseBridge(TFFMpegDll*& bridge) {
  TFFMpegDll* gone = nullptr;
  bool shared;
  {
    std::lock_guard<std::mutex> guard(gShareLock);
    // Only the current shared bridge can be released. For any other pointer an assertion failure
    // is reported, but the caller's pointer is still cleared.
    shared = bridge && bridge == gBridge;
    if (shared && --gBridge->uses_ == 0) {
      gone = gBridge;
      gBridge = nullptr;
    }
  }
  if (!shared) AssertionFailed("Assertion failure", "FFMpegDll", 365);
  bridge = nullptr;
  // Deleted outside the lock, so freeing the library never holds gShareLock.
  delete gone;
}

void ShutdownBridge() {
  TFFMpegDll* own;
  {
    std::lock_guard<std::mutex> guard(gShareLock);
    own = gBridge;
  }
  // Gives back the sharing's own use; the library goes only if no other use remains.
  if (own) ReleaseBridge(own);
}

TFFMpegDll* CurrentBridge() {
  std::lock_guard<std::mutex> guard(gShareLock);
  return gBridge;
}

// ---- the converter ------------------------------------------------------------------------------

TFFMpegConverter::TFFMpegConverter(const std::u16string& name)
    : name_(name), number_(QuestionSuffixNumber(name)), decoded_(MakeRef<TLocalBuffer>()) {}

void TFFMpegConverter::Dispose() {
  // The file is closed before the bridge is given back, since closing calls into the library.
  CloseFile();
  if (ownsBridge_ && bridge_) ReleaseBridge(bridge_);
  bridge_ = nullptr;
  frameResampler_.reset();
  decoded_.reset();
  Parent::Dispose();
}

void TFFMpegConverter::CloseFile() {
  if (!bridge_ || !file_) return;
  // The audio stream is closed before its file.
  if (audioOpen_) bridge_->CloseAudioStream(file_);
  audioOpen_ = false;
  bridge_->Close(file_);
  file_ = nullptr;
}

bool TFFMpegConverter::Open(const TMediaInfo& info) {
  if (!Parent::Open(info)) return false;
  // A bridge already present is used without taking a use; only a bridge taken here is released in
  // Dispose.
  if (!bridge_) {
    try {
      bridge_ = GetBridge();
      ownsBridge_ = true;
    } catch (const EBridgeLoad&) {
      return false;
    }
  }
  // Opened under the name without its "?N" suffix; number_ holds N for the audio stream.
  file_ = bridge_->Open(StripQuestionSuffix(name_), Stream);
  if (!file_ || file_->AudioStreams <= 0) {
    CloseFile();
    return false;
  }
  TAudioInfo audio;
  if (!bridge_->GetAudioInfo(file_, number_, audio) || !bridge_->OpenAudioStream(file_, number_)) {
    CloseFile();
    return false;
  }
  audioOpen_ = true;
  decoded_->Format = info.Format();
  decoded_->Grow(blockSize_);
  sourceFormat_ = win::WAVEFORMATEX{};
  sourceFormat_.wFormatTag = 1;
  // The source format comes from the stream's audio info, clamped into the WAVEFORMATEX field
  // ranges. Two channels of 16 bits give a block align of 4.
  sourceFormat_.nChannels = static_cast<uint16_t>(std::clamp(audio.Channels, 0, 0xFFFF));
  sourceFormat_.nSamplesPerSec = static_cast<uint32_t>(std::max(audio.SampleRate, 0));
  sourceFormat_.wBitsPerSample = static_cast<uint16_t>(std::clamp(audio.BitsPerSample, 0, 0xFFFF));
  sourceFormat_.nBlockAlign = static_cast<uint16_t>(sourceFormat_.wBitsPerSample / 8 * sourceFormat_.nChannels);
  sourceFormat_.nAvgBytesPerSec = sourceFormat_.nBlockAlign * sourceFormat_.nSamplesPerSec;
  const win::WAVEFORMATEX& mixer = info.Format();
  // When rate, channels and bits already match the mixer, frames are copied straight out.
  // Otherwise a resampler is set up, and Open fails on a zero block align or on formats the
  // resampler refuses.
  if (sourceFormat_.nSamplesPerSec == mixer.nSamplesPerSec && sourceFormat_.nChannels == mixer.nChannels &&
      sourceFormat_.wBitsPerSample == mixer.wBitsPerSample) {
    frameResampler_.reset();
  } else {
    frameResampler_ = std::make_unique<TPcmResampler>();
    if (sourceFormat_.nBlockAlign == 0 || !frameResampler_->SetFormats(sourceFormat_, mixer)) {
      CloseFile();
      return false;
    }
  }
  position_ = 0;
  return true;
}

void TFFMpegConverter::SetPosition(double ms) {
  input_->Clear();
  output_->Clear();
  if (decoded_) decoded_->Clear();
  if (frameResampler_) frameResampler_->Reset();
  // Negative positions seek to 0.
  if (bridge_ && file_ && audioOpen_) bridge_->SeekAudio(file_, std::max(ms, 0.0));
  position_ = ms;
}

bool TFFMpegConverter::ReadInput() { return true; }

bool TFFMpegConverter::ProcessBuffer(TLocalBuffer&) {
  if (!bridge_ || !file_ || !audioOpen_) return false;
  int32_t bytes = 0;
  // One audio frame per call; false ends the data for the base converter.
  if (!bridge_->GetNextAudioFrame(file_, bytes)) return false;
  const auto* data = static_cast<const uint8_t*>(file_->AudioFrameBuffer);
  uint32_t count = static_cast<uint32_t>(bytes);
  if (!frameResampler_) {
    // Already the mixer's format: straight to the output.
    output_->EnsureFree(count);
    std::memcpy(output_->WritePos(), data, count);
    output_->Commit(count);
    // The position advances by the bytes' play time: 17640 bytes at 176400 bytes per second adds
    // 100 ms.
    if (outputFormat_.nAvgBytesPerSec != 0) position_ += count * 1000.0 / outputFormat_.nAvgBytesPerSec;
    return true;
  }
  // Only whole input frames are converted. Example: 4099 bytes with 4-byte frames converts 4096,
  // and the last 3 bytes are dropped.
  uint32_t whole = count - count % frameResampler_->InputFrameBytes();
  uint32_t size = frameResampler_->OutputSize(whole);
  decoded_->EnsureFree(size);
  frameResampler_->Convert(data, whole, decoded_->WritePos());
  decoded_->Commit(size);
  return Parent::ProcessBuffer(*decoded_);
}

// The locks exist before start-up: start-up only counts.
namespace {
int32_t gFFMpegDllInit = 0;
}  // namespace

void InitFFMpegDll() { ++gFFMpegDllInit; }
void DoneFFMpegDll() {
  // Never goes below zero.
  if (gFFMpegDllInit > 0) --gFFMpegDllInit;
}
