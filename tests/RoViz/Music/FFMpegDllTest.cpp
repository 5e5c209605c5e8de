// The player's side of the media bridge on a fake library that records its calls.
#include <gtest/gtest.h>

#include <cfenv>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Win32/SysExceptions.h"

namespace {

// ---- the fake ---------------------------------------------------------------------------------

struct Fake {
  // Each entry point called, as text with its arguments, in order.
  std::vector<std::string> calls;
  TMediaFile record{};
  const char* format = "matroska,webm";
  // SeekFile answers taken front first; once empty, seeks answer 0.
  std::deque<int32_t> seekResults;      // then 0
  std::deque<int64_t> pts;              // GetCurrentPts answers, then the last one again
  // INT64_MIN until the first queued pts is taken.
  int64_t lastPts = INT64_MIN;
  std::deque<int64_t> videoPts;         // GetNextVideoFrame answers, then 0
  int32_t interlaced = 0;
  int32_t topFieldFirst = 1;
  // -1 until Open records the rounding mode it ran under.
  int roundingInCall = -1;
};
// The entry points are plain functions with no context, so they reach the fake through this
// global, set in SetUp.
Fake* gFake = nullptr;

void Record(std::string call) { gFake->calls.push_back(std::move(call)); }

TMediaFile* FOpen(const char*, intptr_t, const KavStreamRoutines*) {
  // Records the rounding mode seen inside the library call.
  gFake->roundingInCall = std::fegetround();
  Record("Open");
  return &gFake->record;
}
TMediaFile* FOpen2(const char*, intptr_t, const KavStreamRoutines*, int32_t) { return nullptr; }
void FClose(TMediaFile*) { Record("Close"); }
void* FAlloc(TMediaFile*) {
  Record("AllocBuffer");
  // Hands out the fake itself as the frame buffer, matching the tests that pass &fake as the
  // buffer.
  return gFake;
}
void* FAllocData(TMediaFile*, const void*, int32_t) { return nullptr; }
void FFree(void*) { Record("FreeBuffer"); }
int32_t FConvert(TMediaFile*, void*, void*, int32_t) { return -1; }
int64_t FNextVideo(TMediaFile*, void*) {
  Record("GetNextVideoFrame");
  // An empty queue answers 0 for the next frame.
  if (gFake->videoPts.empty()) return 0;
  int64_t pts = gFake->videoPts.front();
  gFake->videoPts.pop_front();
  return pts;
}
int32_t FSeek(TMediaFile*, int32_t stream, int64_t ts, int32_t flags) {
  Record("SeekFile(" + std::to_string(stream) + "," + std::to_string(ts) + "," + std::to_string(flags) + ")");
  if (gFake->seekResults.empty()) return 0;
  int32_t r = gFake->seekResults.front();
  gFake->seekResults.pop_front();
  return r;
}
const char* FFormat(TMediaFile*) { return gFake->format; }
void FFlush(TMediaFile*) { Record("Flush"); }
void FFlushVideo(TMediaFile*) { Record("FlushVideo"); }
int32_t FFrameInfo(TMediaFile*, void*, TFrameInfo* info) {
  Record("GetFrameInfo");
  // The interlace flags come from the fake, so tests can set what the probe sees.
  info->Interlaced = gFake->interlaced;
  info->TopFieldFirst = gFake->topFieldFirst;
  return 1;
}
int64_t FDtsPts(TMediaFile*, void*) { return INT64_MIN; }
int64_t FDtsPts2(TMediaFile*, void*, int64_t*) { return INT64_MIN; }
int32_t FAudioInfo(TMediaFile*, int32_t, TAudioInfo* info) {
  info->SampleRate = 44100;
  info->Channels = 2;
  info->BitsPerSample = 0;
  return 1;
}
int32_t FOpenAudio(TMediaFile*, int32_t) { return 1; }
void FCloseAudio(TMediaFile*) {}
int32_t FNextAudio(TMediaFile*, void*, int32_t* bytes) {
  *bytes = 0;
  return 0;
}
int32_t FAfter(TMediaFile*, int32_t mode) {
  Record("AfterAudioSeek(" + std::to_string(mode) + ")");
  return 1;
}
int64_t FPts(TMediaFile*, int32_t stream) {
  Record("GetCurrentPts(" + std::to_string(stream) + ")");
  // Takes the next queued pts; once the queue is empty, the last one is answered again.
  if (!gFake->pts.empty()) {
    gFake->lastPts = gFake->pts.front();
    gFake->pts.pop_front();
  }
  return gFake->lastPts;
}
void* FCreateVideo(const char*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void* FCreateAudio(const char*, int32_t, int32_t) { return nullptr; }
void* FCreateBoth(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return nullptr; }

// Aggregate initialisation, so the order must follow the members of TBridgeEntries.
TBridgeEntries FakeEntries() {
  return TBridgeEntries{FOpen,     FOpen2,      FClose,      FAlloc,      FAllocData, FFree,
                        FConvert,  FNextVideo,  FSeek,       FFormat,     FFlush,     FFlushVideo,
                        FFrameInfo, FDtsPts,    FDtsPts2,    FAudioInfo,  FOpenAudio, FCloseAudio,
                        FNextAudio, FAfter,     FPts,        FCreateVideo, FCreateAudio, FCreateBoth};
}

class FFMpegDllFake : public ::testing::Test {
 protected:
  // Video is stream 0 in 1/90000 at 25 fps, and audio is stream 1 in 1/1000. The seek numbers
  // below come from these: frame 50 is 2 s, or 180000 ticks.
  void SetUp() override {
    gFake = &fake;
    fake.record.VideoStream = 0;
    fake.record.AudioStream = 1;
    fake.record.AudioStreams = 1;
    fake.record.AudioTimeBaseNum = 1;
    fake.record.AudioTimeBaseDen = 1000;
    fake.record.VideoTimeBaseNum = 1;
    fake.record.VideoTimeBaseDen = 90000;
    fake.record.FrameRateNum = 25;
    fake.record.FrameRateDen = 1;
  }
  void TearDown() override { gFake = nullptr; }

  // Opens the fake record as a file of the given container.
  TMediaFile* OpenAs(const char* format) {
    fake.format = format;
    TMediaFile* file = bridge.Open(u"qwe.x", stream.get());
    // Clears the calls made while opening, so each test sees only its own.
    fake.calls.clear();
    return file;
  }

  Fake fake;
  TFFMpegDll bridge{FakeEntries()};
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
};

// ---- record post-processing -------------------------------------------------------------------

TEST(FFMpegDll, PostProcessing) {
  // wantFrames is the rounded frame count of the 10 s duration. For example, 23.9761 fps × 10 =
  // 239.761 gives 240, and 30000/1001 × 10 = 299.7 gives 300.
  struct Case {
    const char* what;
    const char* format;
    int32_t codec, rateNum, rateDen, streamNum, streamDen, height;
    int64_t start;
    bool unreliable;
    int32_t wantNum, wantDen, wantHeight;
    int64_t wantFrames;  // of 10 s
  } cases[] = {
      {"1088 lines", "avi", 28, 25, 1, 25, 1, 1088, 0, false, 25, 1, 1080, 250},
      {"23.9761 is exact", "mov,mp4,m4a,3gp,3g2,mj2", 28, 239761, 10000, 24, 1, 720, 0, false, 239761, 10000, 720, 240},
      {"stream rate 29.97", "mpegts", 2, 50, 1, 2997, 100, 576, 0, false, 30000, 1001, 576, 300},
      {"stream rate adopted", "mpeg", 2, 3, 1, 25, 1, 576, 0, false, 25, 1, 576, 250},
      {"stream rate not in mkv", "matroska,webm", 2, 3, 1, 25, 1, 576, 0, false, 3, 1, 576, 30},
      {"over 100 fps", "matroska,webm", 28, 120, 1, 120, 1, 576, 0, true, 120, 1, 576, 1200},
      {"MPEG-2 exempt", "matroska,webm", 2, 120, 1, 120, 1, 576, 0, false, 120, 1, 576, 1200},
      {"MS MPEG-4 v3", "asf", 17, 25, 1, 25, 1, 576, 0, true, 25, 1, 576, 250},
      {"MPEG-4 in avi", "avi", 13, 25, 1, 25, 1, 576, 0, true, 25, 1, 576, 250},
      {"H.264 50 fps ts", "mpegts", 28, 25, 1, 50, 1, 576, 0, true, 25, 1, 576, 250},
      {"negative start", "flv", 28, 25, 1, 25, 1, 576, -4000, false, 25, 1, 576, 250},
  };
  for (const Case& c : cases) {
    TMediaFile f{};
    TVideoDataEx data;
    f.ProgramData = &data;
    f.VideoStream = 0;
    f.AudioStream = -1;
    f.CodecId = c.codec;
    f.FrameRateNum = c.rateNum;
    f.FrameRateDen = c.rateDen;
    f.StreamFrameRateNum = c.streamNum;
    f.StreamFrameRateDen = c.streamDen;
    f.Height = c.height;
    f.StartTime = c.start;
    f.Duration = 10000000;
    ASSERT_TRUE(TFFMpegDll::PostProcess(f, c.format)) << c.what;
    EXPECT_EQ(data.RateUnreliable, c.unreliable) << c.what;
    EXPECT_EQ(f.FrameRateNum, c.wantNum) << c.what;
    EXPECT_EQ(f.FrameRateDen, c.wantDen) << c.what;
    EXPECT_EQ(f.Height, c.wantHeight) << c.what;
    EXPECT_EQ(f.FrameCount, c.wantFrames) << c.what;
    // Every case, the negative start of -4000 included, ends with StartTime 0.
    EXPECT_EQ(f.StartTime, 0) << c.what;
  }
  // A record without a video stream is refused.
  TMediaFile none{};
  TVideoDataEx data;
  none.ProgramData = &data;
  none.VideoStream = -1;
  EXPECT_FALSE(TFFMpegDll::PostProcess(none, "avi"));
}

TEST(FFMpegDll, ContainerKinds) {
  // Unlisted names and nullptr give kind 0.
  EXPECT_EQ(TFFMpegDll::ContainerKind("avi"), 1);
  EXPECT_EQ(TFFMpegDll::ContainerKind("matroska,webm"), 2);
  EXPECT_EQ(TFFMpegDll::ContainerKind("mov,mp4,m4a,3gp,3g2,mj2"), 3);
  EXPECT_EQ(TFFMpegDll::ContainerKind("mpegvideo"), 4);
  EXPECT_EQ(TFFMpegDll::ContainerKind("mpegts"), 6);
  EXPECT_EQ(TFFMpegDll::ContainerKind("asf"), 7);
  EXPECT_EQ(TFFMpegDll::ContainerKind("ogg"), 0);
  EXPECT_EQ(TFFMpegDll::ContainerKind(nullptr), 0);
}

TEST(FFMpegDll, AspectRatio) {
  struct Case {
    int32_t w, h, sn, sd;
    bool ok;
    int32_t num, den;
  } cases[] = {
      {1440, 1080, 0, 1, true, 16, 9},  {720, 576, 4, 3, true, 5, 3},       {1920, 1080, 1, 1, true, 16, 9},
      {720, 576, 0, 1, false, 0, 0},    {720, 576, -4, 3, false, 0, 0},     {720, 576, 4, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    TMediaFile f{};
    f.Width = c.w;
    f.Height = c.h;
    f.SampleAspectNum = c.sn;
    f.SampleAspectDen = c.sd;
    int32_t num, den;
    EXPECT_EQ(TFFMpegDll::AspectRatio(f, num, den), c.ok) << c.w << "x" << c.h;
    if (!c.ok) continue;
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
  // 3000017:1000003 has no equal within the bound: the best approximation stands in.
  TMediaFile big{};
  big.Width = 3000017;
  big.Height = 1000003;
  big.SampleAspectNum = 1;
  big.SampleAspectDen = 1;
  int32_t num, den;
  ASSERT_TRUE(TFFMpegDll::AspectRatio(big, num, den));
  EXPECT_LE(num, TFFMpegDll::kAspectBound);
  EXPECT_LE(den, TFFMpegDll::kAspectBound);
  // Both terms stay within kAspectBound, and the ratio matches to 1e-11.
  EXPECT_NEAR(static_cast<double>(num) / den, 3000017.0 / 1000003.0, 1e-11);
}

TEST(FFMpegDll, TimeStampsRoundHalvesToEven) {
  // Microseconds into the stream's time base: 2 s in 1/90000 gives 180000. Halves go to the even
  // neighbour, so 12.5 becomes 12, 13.5 becomes 14 and -2.5 becomes -2.
  EXPECT_EQ(TFFMpegDll::StreamTimeStamp(2000000, 1, 90000), 180000);
  EXPECT_EQ(TFFMpegDll::StreamTimeStamp(12500, 1, 1000), 12);
  EXPECT_EQ(TFFMpegDll::StreamTimeStamp(13500, 1, 1000), 14);
  EXPECT_EQ(TFFMpegDll::StreamTimeStamp(-2500, 1, 1000), -2);
}

// ---- seeking ----------------------------------------------------------------------------------

TEST_F(FFMpegDllFake, FrameSeekAddsTheStartTimeExceptInMpegTs) {
  TMediaFile* file = OpenAs("matroska,webm");
  EXPECT_EQ(bridge.FrameSeek(file, 50, true), 0);
  file->StartTime = 1000000;
  bridge.FrameSeek(file, 50, false);
  TFFMpegDll::Data(file)->ContainerKind = ckMpegTs;
  bridge.FrameSeek(file, 50, true);
  // Frame 50 at 25 fps is 2 s, or 180000 ticks. The start time of 1 s adds 90000 to give 270000,
  // and flags are 9 for the first argument true and 4 for false. In mpegts the start time is not
  // added.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SeekFile(0,180000,9)", "SeekFile(0,270000,4)",
                                                  "SeekFile(0,180000,9)"}));
  file->FrameRateNum = 0;
  // Without a frame rate the seek answers -1.
  EXPECT_EQ(bridge.FrameSeek(file, 50, true), -1);
  bridge.Close(file);
}

TEST_F(FFMpegDllFake, TimeSeekMethodByContainer) {
  // Matroska: method 2 at once; the landing is read on the audio stream (index 1).
  TMediaFile* mkv = OpenAs("matroska,webm");
  fake.pts = {400, 500};
  bridge.TimeSeek(mkv, 500);
  // The target 500 ms goes to SeekFile as 500000 on stream -1. The landing 400 is early, so
  // AfterAudioSeek(0) reads on, and 500 ends the walk.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SeekFile(-1,500000,0)", "GetCurrentPts(1)", "AfterAudioSeek(0)",
                                                  "GetCurrentPts(1)"}));
  EXPECT_EQ(TFFMpegDll::Data(mkv)->SeekMethod, 2);
  bridge.Close(mkv);

  // ASF: method 3.
  TMediaFile* asf = OpenAs("asf");
  fake.pts = {480, 490, 500};
  bridge.TimeSeek(asf, 500);
  // Here the seek runs on the audio stream in its own time base 1/1000. The landings 480 and 490
  // are early, and each further read is an AfterAudioSeek(1) until 500.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SeekFile(1,500,8)", "AfterAudioSeek(0)", "GetCurrentPts(1)",
                                                  "AfterAudioSeek(1)", "GetCurrentPts(1)", "AfterAudioSeek(1)",
                                                  "GetCurrentPts(1)"}));
  bridge.Close(asf);
}

TEST_F(FFMpegDllFake, TrialSeekDecidesTheMethodOnce) {
  TMediaFile* ok = OpenAs("mov,mp4,m4a,3gp,3g2,mj2");
  bridge.TimeSeek(ok, 250);
  bridge.TimeSeek(ok, 750);
  // The first seek makes a trial seek to 0 before the real one; the second seek skips the trial.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SeekFile(1,0,8)", "SeekFile(1,250,8)", "SeekFile(1,750,8)"}));
  bridge.Close(ok);

  TMediaFile* failing = OpenAs("mov,mp4,m4a,3gp,3g2,mj2");
  fake.seekResults = {-1};
  fake.pts = {250};
  bridge.TimeSeek(failing, 250);
  // A failed trial seek switches the file to method 2 before the real seek runs.
  EXPECT_EQ(TFFMpegDll::Data(failing)->SeekMethod, 2);
  EXPECT_EQ(fake.calls.front(), "SeekFile(1,0,8)");
  EXPECT_EQ(fake.calls[1], "SeekFile(-1,250000,0)");
  bridge.Close(failing);
}

TEST_F(FFMpegDllFake, MethodTwoStepsBackWhileTheLandingIsLate) {
  TMediaFile* file = OpenAs("matroska,webm");
  fake.pts = {1100, 990, 999};  // late, then early, then close enough
  EXPECT_EQ(bridge.TimeSeek(file, 1000), 0);
  // The landing 1100 is past 1000, so the seek is repeated at 990000. The landing 990 is early,
  // and reading on reaches 999, which ends the walk.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SeekFile(-1,1000000,0)", "GetCurrentPts(1)", "SeekFile(-1,990000,0)",
                                                  "GetCurrentPts(1)", "AfterAudioSeek(0)", "GetCurrentPts(1)"}));
  // A reader that never moves ends the walk after 100 unchanged steps.
  fake.calls.clear();
  fake.pts = {10};
  bridge.TimeSeek(file, 1000);
  // With pts stuck at 10, the walk makes 101 AfterAudioSeek(0) calls.
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "AfterAudioSeek(0)"), 101);
  bridge.Close(file);
}

TEST_F(FFMpegDllFake, NoAudioTimeBaseNoSeek) {
  TMediaFile* file = OpenAs("mov,mp4,m4a,3gp,3g2,mj2");
  file->AudioTimeBaseNum = 0;
  // A zero audio time base answers -1 with no call into the library.
  EXPECT_EQ(bridge.TimeSeek(file, 100), -1);
  EXPECT_TRUE(fake.calls.empty());
  bridge.Close(file);
}

TEST_F(FFMpegDllFake, VideoPositioning) {
  TMediaFile* file = OpenAs("matroska,webm");
  auto frames = [&](std::initializer_list<int64_t> indexes) {
    // Frame i ends at i × 3600 ticks.
    for (int64_t i : indexes) fake.videoPts.push_back(i * 3600);  // 25 fps in 1/90000
  };
  auto decodes = [&] { return std::count(fake.calls.begin(), fake.calls.end(), "GetNextVideoFrame"); };
  // The steps run in order on one file, and each starts from where the previous one left the
  // decoder.
  struct Step {
    int64_t n;
    std::initializer_list<int64_t> frames;
    int64_t result;
    long decodes;
    bool seeks;
    bool flushes;
  } steps[] = {
      // Nothing read yet: seek back (nothing to flush), decode past n.
      {10, {8, 9, 10, 11}, 11, 4, true, false},
      {10, {}, 11, 0, false, false},      // between the requested and the decoded frame
      {11, {12}, 12, 1, false, false},    // the decoded frame: the next one
      {20, {13, 14, 15, 16, 17, 18, 19, 20, 21}, 21, 9, false, false},  // near: forward
      {100, {98, 98}, 98, 2, true, true},  // far: flush, seek, until the index stops changing
  };
  for (const Step& step : steps) {
    fake.calls.clear();
    frames(step.frames);
    EXPECT_EQ(bridge.PositionVideo(file, &fake, step.n), step.result) << step.n;
    EXPECT_EQ(decodes(), step.decodes) << step.n;
    const bool flushed = !fake.calls.empty() && fake.calls[0] == "FlushVideo";
    EXPECT_EQ(flushed, step.flushes) << step.n;
    const std::string seek = "SeekFile(0," + std::to_string(step.n * 3600) + ",9)";
    // The seek is the first call, or the second when a flush comes before it.
    const bool seeked = fake.calls.size() > size_t(flushed) && fake.calls[flushed] == seek;
    EXPECT_EQ(seeked, step.seeks) << step.n;
  }
  bridge.Close(file);
}

TEST_F(FFMpegDllFake, InterlaceProbe) {
  TMediaFile* file = OpenAs("mov,mp4,m4a,3gp,3g2,mj2");
  file->MarkerText = "Ostrel_ITFA";
  // The first marker text answers interlaced, and the second answers progressive. Neither decodes
  // a frame, even with the fake reporting interlaced frames.
  EXPECT_EQ(bridge.InterlaceProbe(file), 1);
  file->MarkerText = "Ostrel_ITFB";
  fake.interlaced = 1;
  EXPECT_EQ(bridge.InterlaceProbe(file), 0);
  EXPECT_TRUE(fake.calls.empty());
  file->MarkerText = nullptr;
  EXPECT_EQ(bridge.InterlaceProbe(file), 1);
  // Without a marker text, the probe decodes the first frame into a buffer of its own and reads
  // its frame info.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"AllocBuffer", "SeekFile(0,0,9)", "GetNextVideoFrame",
                                                  "GetFrameInfo", "FreeBuffer"}));
  // The field order comes with the decoded frame; a marker text or a container that is not
  // probed leaves top field first.
  for (int32_t order : {0, 1}) {
    fake.topFieldFirst = order;
    bool top = order == 0;
    EXPECT_EQ(bridge.InterlaceProbe(file, &top), 1);
    EXPECT_EQ(top, order == 1) << order;
  }
  file->MarkerText = "Ostrel_ITFA";
  bool top = false;
  EXPECT_EQ(bridge.InterlaceProbe(file, &top), 1);
  EXPECT_TRUE(top);
  file->MarkerText = nullptr;
  TFFMpegDll::Data(file)->ContainerKind = ckAvi;
  top = false;
  // In avi the probe answers 0 and leaves top field first.
  EXPECT_EQ(bridge.InterlaceProbe(file, &top), 0);
  EXPECT_TRUE(top);
  bridge.Close(file);
}

// The probe's frame, decoded into the caller's buffer, is frame 0 for the positioning that
// follows only when it is what that positioning would have decoded: the first frame after the
// seek, ending past frame 0. Otherwise positioning seeks as it would after any other read.
TEST_F(FFMpegDllFake, TheProbesFrameServesAsFrameZeroOnlyWhenItIsFrameZero) {
  struct Case {
    const char* what;
    bool ownBuffer;
    std::initializer_list<int64_t> probed;  // the probe's decodes
    bool kept;
  } cases[] = {
      {"first frame", true, {3600}, true},
      {"no buffer given", false, {3600}, false},
      {"first decode failed", true, {INT64_MIN, 3600}, false},
      {"ends at frame 0", true, {0}, false},
  };
  TMediaFile* file = OpenAs("mov,mp4,m4a,3gp,3g2,mj2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.videoPts = c.probed;
    // Leaves the file past frame 7, so positioning to frame 0 would otherwise need a seek.
    bridge.PositionVideo(file, &fake, 7);  // a frame read before the probe
    fake.videoPts = c.probed;
    EXPECT_EQ(bridge.InterlaceProbe(file, nullptr, c.ownBuffer ? &fake : nullptr), 0);
    fake.calls.clear();
    fake.videoPts = {3600, 7200};
    // The frame ending at 3600 ticks has index 1. When the probe's frame is kept, it is returned
    // with no decode; otherwise a flush, a seek and one decode produce it.
    EXPECT_EQ(bridge.PositionVideo(file, &fake, 0), 1);
    const bool seeked = !fake.calls.empty() && fake.calls[0] == "FlushVideo";
    EXPECT_EQ(seeked, !c.kept);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "GetNextVideoFrame"), c.kept ? 0 : 1);
    fake.videoPts.clear();
  }
  bridge.Close(file);
}

TEST_F(FFMpegDllFake, CallsRunInTheDefaultFloatingPointEnvironment) {
  std::fesetround(FE_UPWARD);
  // Open is called with rounding set upward. The fake sees round-to-nearest inside the call, and
  // the caller's mode is back afterwards.
  TMediaFile* file = bridge.Open(u"qwe.mkv", stream.get());
  int after = std::fegetround();
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(fake.roundingInCall, FE_TONEAREST);
  EXPECT_EQ(after, FE_UPWARD);
  bridge.Close(file);
}

// ---- calls on different files -----------------------------------------------------------------

// Two files on a fake library whose calls on the second file (its opening, a frame decoded in
// it) wait until the test lets them go.
struct TTwoFiles {
  // Guards inside and released, and changed signals both ways.
  std::mutex lock;
  std::condition_variable changed;
  // The records handed out by the fake opens, the first one to the first open.
  TMediaFile records[2]{};
  int64_t pts[2] = {0, 0};
  int opened = 0;
  bool inside = false;   // a call on the second file is waiting
  bool released = false;
  // Only calls on the second record block. Each sets inside, wakes the test, then waits until
  // released.
  void Hold(const TMediaFile* file) {
    if (file != &records[1]) return;
    std::unique_lock<std::mutex> guard(lock);
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  }
};
TTwoFiles* gTwo = nullptr;

TBridgeEntries TwoFileEntries() {
  TBridgeEntries e = FakeEntries();
  e.OpenMediaFile = [](const char*, intptr_t, const KavStreamRoutines*) -> TMediaFile* {
    // Records are handed out in opening order, so the second Open blocks in Hold.
    TMediaFile* file = &gTwo->records[gTwo->opened++];
    gTwo->Hold(file);
    return file;
  };
  e.CloseMediaFile = [](TMediaFile*) {};
  e.AllocBuffer = [](TMediaFile*) -> void* { return gTwo; };
  e.FreeBuffer = [](void*) {};
  e.FlushVideo = [](TMediaFile*) {};
  e.Flush = [](TMediaFile*) {};
  e.SeekFile = [](TMediaFile*, int32_t, int64_t, int32_t) { return 0; };
  e.GetFormatName = [](TMediaFile*) { return "mov,mp4,m4a,3gp,3g2,mj2"; };
  e.GetFrameInfo = [](TMediaFile*, void*, TFrameInfo* info) {
    info->Interlaced = 0;
    info->TopFieldFirst = 1;
    return 1;
  };
  e.GetNextVideoFrame = [](TMediaFile* file, void*) -> int64_t {
    gTwo->Hold(file);
    // The bool indexes the file's own clock, 0 or 1. Each decode advances it by 3600 ticks, one
    // frame at 25 fps.
    return (gTwo->pts[file == &gTwo->records[1]] += 3600);  // 25 fps in 1/90000
  };
  e.GetNextAudioFrame = [](TMediaFile* file, void*, int32_t* bytes) {
    gTwo->Hold(file);
    *bytes = 4;
    return 1;
  };
  e.GetCurrentPts = [](TMediaFile*, int32_t) -> int64_t { return 0; };
  return e;
}

// The calls on one file never wait for a call on another: a clip being opened, probed or
// sought and decoded holds up neither the picture nor the sound of a clip playing meanwhile.
TEST(FFMpegDllFiles, ALongCallOnOneFileLeavesTheOthersFree) {
  struct Case {
    const char* name;
    bool opening;  // the second file's long call is its opening; else a call on it once open
    std::function<void(TFFMpegDll&, TMediaFile*)> call;
  } cases[] = {
      {"opening", true, nullptr},
      {"probing", false, [](TFFMpegDll& b, TMediaFile* f) { b.InterlaceProbe(f); }},
      {"decoding", false, [](TFFMpegDll& b, TMediaFile* f) { b.PositionVideo(f, gTwo, 50); }},
      {"sound", false, [](TFFMpegDll& b, TMediaFile* f) {
         int32_t bytes = 0;
         b.GetNextAudioFrame(f, bytes);
       }},
  };
  // One limit for the whole table: a generous one for calls that take no time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTwoFiles two;
    for (TMediaFile& r : two.records) {
      r.VideoStream = 0;
      r.AudioStream = 1;
      r.AudioStreams = 1;
      r.AudioTimeBaseNum = 1;
      r.AudioTimeBaseDen = 1000;
      r.VideoTimeBaseNum = 1;
      r.VideoTimeBaseDen = 90000;
      r.FrameRateNum = 25;
      r.FrameRateDen = 1;
    }
    gTwo = &two;
    TFFMpegDll bridge{TwoFileEntries()};
    TRef<TMemoryStream> streams[2] = {MakeRef<TMemoryStream>(), MakeRef<TMemoryStream>()};
    TMediaFile* playing = bridge.Open(u"a.mp4", streams[0].get());
    ASSERT_EQ(playing, &two.records[0]);
    ASSERT_TRUE(bridge.OpenAudioStream(playing, 0));
    TMediaFile* other = nullptr;
    if (!c.opening) {
      // Lets the second file open and set up its audio without blocking; both flags are then reset
      // for the call under test.
      two.released = true;  // opened at once
      other = bridge.Open(u"b.mp4", streams[1].get());
      ASSERT_EQ(other, &two.records[1]);
      ASSERT_TRUE(bridge.OpenAudioStream(other, 0));
      std::lock_guard<std::mutex> guard(two.lock);
      two.released = false;
      two.inside = false;
    }
    std::thread slow([&] {
      if (c.opening)
        other = bridge.Open(u"b.mp4", streams[1].get());
      else
        c.call(bridge, other);
    });
    {
      std::unique_lock<std::mutex> guard(two.lock);
      // A limit for the slow call to reach Hold, distinct from the table-wide deadline.
      const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      EXPECT_TRUE(two.changed.wait_until(guard, started, [&] { return two.inside; })) << "the call did not start";
    }
    // The playing clip's next frame and sound, while the other file's call waits.
    std::future<bool> played = std::async(std::launch::async, [&] {
      int32_t bytes = 0;
      return bridge.PositionVideo(playing, gTwo, 3) >= 3 && bridge.GetNextAudioFrame(playing, bytes);
    });
    // Checked against the shared deadline; the slow call is released only after this, so it is
    // still blocked while the playing file works.
    const bool free = played.wait_until(deadline) == std::future_status::ready;
    EXPECT_TRUE(free) << "the playing file waited for the other file's call";
    {
      std::lock_guard<std::mutex> guard(two.lock);
      two.released = true;
      two.changed.notify_all();
    }
    slow.join();
    EXPECT_TRUE(played.get());
    bridge.CloseAudioStream(playing);
    bridge.Close(playing);
    // The opening case never set up audio on the second file, so only an open audio stream is
    // closed.
    if (other && other->AudioFrameBuffer) bridge.CloseAudioStream(other);
    bridge.Close(other);
    gTwo = nullptr;
  }
}

// ---- loading and sharing -------------------------------------------------------------------------

TEST(FFMpegDll, IncompleteEntriesRaise) {
  TBridgeEntries entries = FakeEntries();
  entries.GetCurrentPts = nullptr;
  // A null entry point makes the constructor throw EBridgeLoad.
  EXPECT_THROW(TFFMpegDll{entries}, EBridgeLoad);
}

TEST(FFMpegDll, SharingCountsUsesAndChecksThePointer) {
  ASSERT_EQ(CurrentBridge(), nullptr);
  // A library without the entry points: no bridge, and the decoders go without it.
  SetBridgePath(u"..\\Common\\kavogg.dll");
  // A library without the entry points throws EBridgeLoad, and InitFFMpegDecoder then reports
  // false.
  EXPECT_THROW(GetBridge(), EBridgeLoad);
  EXPECT_FALSE(InitFFMpegDecoder());
  SetBridgePath(u"..\\Common\\FFmpeg.dll");
  TFFMpegDll* a = GetBridge();
  TFFMpegDll* b = GetBridge();
  EXPECT_EQ(a, b);
  // Two GetBridge calls return one shared bridge whose count reads 3.
  EXPECT_EQ(a->Uses(), 3);
  TFFMpegDll other{FakeEntries()};
  TFFMpegDll* wrong = &other;
  // Releasing a pointer that is not the shared bridge throws EAbort.
  EXPECT_THROW(ReleaseBridge(wrong), EAbort);
  ReleaseBridge(b);
  // A release clears the caller's pointer.
  EXPECT_EQ(b, nullptr);
  ReleaseBridge(a);
  EXPECT_EQ(CurrentBridge()->Uses(), 1);
  ShutdownBridge();
  EXPECT_EQ(CurrentBridge(), nullptr);
  // After ShutdownBridge no bridge remains and the library is no longer loaded.
  EXPECT_EQ(win::GetModuleHandleW(u"FFmpeg.dll"), nullptr);
}

}  // namespace
