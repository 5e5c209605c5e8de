// The video source over the real bridge library on clips encoded here: parameters, frames read
// in every order, the plane layouts, odd sizes and the failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/Video/MemoryYUVImage.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "support/ScopedUnit.h"
#include "RoViz/Win32/SysExceptions.h"

using namespace audio_fixtures;
using av_fixtures::FrameOfLevel;
using av_fixtures::MeanLevel;
using av_fixtures::VideoClip;

namespace {

struct ClipCase {
  const char* name;
  VideoClip clip;
  int32_t height;  // reported
  double fps;
  const char16_t* codec;
  uint8_t aspect;
  uint8_t interlaced;
};

VideoClip Clip(const char* encoder, const char* muxer, int w, int h, int num, int den, int frames) {
  VideoClip c;
  c.encoder = encoder;
  c.muxer = muxer;
  c.width = w;
  c.height = h;
  c.rateNum = num;
  c.rateDen = den;
  c.frames = frames;
  return c;
}

std::vector<ClipCase> Cases() {
  std::vector<ClipCase> cases = {
      {"mpeg4.avi", Clip("mpeg4", "avi", 64, 48, 25, 1, 30), 48, 25, u"MPEG4", 0, 0},
      {"mpeg2.mkv", Clip("mpeg2video", "matroska", 64, 48, 25, 1, 30), 48, 25, u"MPEG2", 0, 0},
      {"mpeg4.mp4", Clip("mpeg4", "mp4", 64, 48, 24000, 1001, 30), 48, 24000.0 / 1001, u"MPEG4", 0, 0},
      {"mpeg2i.ts", Clip("mpeg2video", "mpegts", 720, 576, 25, 1, 30), 576, 25, u"MPEG2", 0, 1},
      {"hd.mp4", Clip("mpeg4", "mp4", 1920, 1088, 25, 1, 12), 1080, 25, u"MPEG4", 2, 0},
      {"ffv1.mkv", Clip("ffv1", "matroska", 101, 57, 25, 1, 30), 57, 25, u"OTHER", 0, 0},
  };
  cases[3].clip.interlaced = true;
  cases[3].clip.sarNum = 4;  // 720 x 576 at 4:3 displays at 5:3
  cases[3].clip.sarDen = 3;
  cases[4].clip.sarNum = 1;  // 1920 x 1080 shown: 16:9
  cases[4].clip.sarDen = 1;
  return cases;
}

class VideoSource : public ::testing::Test {
 protected:
  void TearDown() override { ShutdownBridge(); }

  static TRef<TWinVideoSource> Open(const Bytes& bytes, const std::u16string& name) {
    auto stream = MemoryStream(bytes);
    auto source = MakeRef<TWinVideoSource>(name, stream.detach(), true);
    return source;
  }
};

// The level of the frame in the image's luma plane (centre block).
int FrameIn(TMemoryYUVImage& image) {
  TDirectBitmap* y = image.Plane(0);
  const int w = std::min(16, y->Width), h = std::min(16, y->Height);
  return FrameOfLevel(MeanLevel(y->Row(0), y->RowBytes(), (y->Width - w) / 2, (y->Height - h) / 2, w, h));
}

TEST_F(VideoSource, DescribesAndReadsEveryClipInAnyOrder) {
  for (const ClipCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = av_fixtures::EncodeVideoClip(c.clip);
    ASSERT_FALSE(bytes.empty());
    auto source = Open(bytes, u"clip");
    ASSERT_TRUE(source->Opened());
    const TVideoParams& p = source->VideoParams;
    EXPECT_EQ(p.Width, c.clip.width);
    EXPECT_EQ(p.Height, c.height);
    EXPECT_NEAR(p.FrameRate, c.fps, 1e-9);
    EXPECT_NEAR(double(p.FrameCount), c.clip.frames, 1);
    EXPECT_EQ(p.CodecName, c.codec);
    EXPECT_EQ(p.AspectKind, c.aspect);
    EXPECT_EQ(p.Interlaced, c.interlaced);
    EXPECT_EQ(p.Progressive, 1 - c.interlaced);
    EXPECT_EQ(p.FormatFlag, 0);

    TMemoryYUVImage image(p.Width, p.Height);
    const int n = c.clip.frames;
    std::vector<int> order;
    for (int k = 0; k < n; ++k) order.push_back(k);          // in order
    for (int k = n - 1; k >= 0; k -= 3) order.push_back(k);  // backwards
    std::mt19937 random(7);
    for (int i = 0; i < 12; ++i) order.push_back(int(random() % n));  // at random
    for (int k : order) {
      ASSERT_TRUE(source->GetFrame(k, &image)) << k;
      EXPECT_EQ(FrameIn(image), k) << k;
    }
    EXPECT_EQ(image.locked.load(), 0);
  }
}

TEST_F(VideoSource, TallFramesAreCutToTheReportedRowsAndOddChromaToItsPlane) {
  for (const ClipCase& c : Cases()) {
    if (std::string(c.name) != "hd.mp4" && std::string(c.name) != "ffv1.mkv") continue;
    SCOPED_TRACE(c.name);
    auto source = Open(av_fixtures::EncodeVideoClip(c.clip), u"clip");
    ASSERT_TRUE(source->Opened());
    TMemoryYUVImage image(source->VideoParams.Width, source->VideoParams.Height);
    image.Plane(0)->FillRect(TRect{0, 0, image.Width, image.Height}, 0);
    image.Stale = 1;
    image.TexturesLost = 1;
    ASSERT_TRUE(source->GetFrame(3, &image));
    EXPECT_EQ(image.Stale.load(), 0);
    EXPECT_EQ(image.TexturesLost.load(), 0);
    TDirectBitmap* y = image.Plane(0);
    // The last row and column are the frame's, not left empty.
    EXPECT_NEAR(MeanLevel(y->Row(0), y->RowBytes(), 0, y->Height - 1, y->Width, 1), av_fixtures::LevelOf(3), 3);
    EXPECT_NEAR(MeanLevel(y->Row(0), y->RowBytes(), y->Width - 2, 0, 2, y->Height), av_fixtures::LevelOf(3), 3);
    TDirectBitmap* u = image.Plane(1);
    EXPECT_NEAR(MeanLevel(u->Row(0), u->RowBytes(), 0, 0, u->Width, u->Height), 128, 2);
  }
}

TEST_F(VideoSource, GetFrame24AndTheOtherLayoutsShowTheSameFrame) {
  auto source = Open(av_fixtures::EncodeVideoClip(Clip("mpeg4", "matroska", 64, 48, 25, 1, 20)), u"clip");
  ASSERT_TRUE(source->Opened());
  for (int k : {5, 2, 17}) {
    auto picture = MakeRef<TDirectBitmap>(64, 48, PixelFormatR8G8B8());
    ASSERT_TRUE(source->GetFrame24(k, picture.get()));
    // Studio-range luma to full-range grey.
    const double grey = (av_fixtures::LevelOf(k) - 16) * 255.0 / 219.0;
    EXPECT_NEAR(MeanLevel(picture->Row(20), picture->RowBytes(), 0, 0, 48, 8), grey, 4) << k;

    TMemoryYUVImage rgba(64, 48, TTestYUVLayout::Rgba);
    ASSERT_TRUE(source->GetFrame(k, &rgba));
    const uint32_t pixel = reinterpret_cast<uint32_t*>(rgba.Plane(4)->Row(24))[32];
    EXPECT_NEAR(double(pixel & 0xFF), grey, 6) << k;
    EXPECT_EQ(pixel >> 24, 0xFFu);

    TMemoryYUVImage grey16(64, 48, TTestYUVLayout::Rgb16);
    ASSERT_TRUE(source->GetFrame(k, &grey16));
    const uint16_t value = reinterpret_cast<uint16_t*>(grey16.Plane(3)->Row(24))[32];
    const uint16_t expectedNear = source->ColorTable()[av_fixtures::LevelOf(k)];
    EXPECT_NEAR(double(value >> 5 & 63), double(expectedNear >> 5 & 63), 1) << k;
  }
}

TEST_F(VideoSource, FailuresRaiseTheirTextsAndTheSourceGoesOn) {
  auto source = Open(av_fixtures::EncodeVideoClip(Clip("mpeg4", "avi", 64, 48, 25, 1, 10)), u"clip.avi");
  ASSERT_TRUE(source->Opened());
  TMemoryYUVImage image(64, 48);
  try {
    source->GetFrame(500, &image);
    FAIL() << "no exception past the end";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("GetFrame 500 of file clip.avi Error= ", 0), 0u) << e.what();
  }
  EXPECT_EQ(image.locked.load(), 0);
  ASSERT_TRUE(source->GetFrame(4, &image));
  EXPECT_EQ(FrameIn(image), 4);
  // An image without planes to write is refused without decoding into nothing.
  struct TNoPlanes : TMemoryYUVImage {
    TNoPlanes() : TMemoryYUVImage(64, 48) { planes[0] = planes[1] = planes[2] = nullptr; }
  };
  auto none = MakeRef<TNoPlanes>();
  EXPECT_FALSE(source->GetFrame(5, none.get()));
}

// Taking a plane of a frame on the device waits for the device, which a frame being drawn holds
// for its whole length: the three planes are taken one right after another, before any is
// written, so a decoded frame waits for the device once rather than once per plane. A plane
// missing from the layout ends the chroma as before, and the planes go back on a failure too.
TEST_F(VideoSource, ThePlanesAreAllTakenBeforeAnyIsWritten) {
  constexpr uint8_t kMark = 3;  // no frame of the clip has this level
  struct TWatchedPlanes : TMemoryYUVImage {
    TWatchedPlanes() : TMemoryYUVImage(64, 48) {}
    TBitmap* LockPlane(int32_t plane) override {
      TBitmap* bitmap = TMemoryYUVImage::LockPlane(plane);
      // Every plane taken before this one still holds the mark: nothing was written yet.
      for (int32_t k = 0; k < plane && k < 3; ++k)
        if (planes[k] && Marked(k) != 1.0) ++writtenBeforeATake;
      ++takes;
      return bitmap;
    }
    double Marked(int32_t plane) {
      TDirectBitmap* b = planes[plane].get();
      int marked = 0;
      for (int32_t y = 0; y < b->Height; ++y)
        for (int32_t x = 0; x < b->Width; ++x) marked += b->Row(y)[x] == kMark;
      return double(marked) / (b->Width * b->Height);
    }
    void MarkAll() {
      for (int32_t k = 0; k < 3; ++k)
        for (int32_t y = 0; planes[k] && y < planes[k]->Height; ++y) std::memset(planes[k]->Row(y), kMark, size_t(planes[k]->Width));
    }
    int takes = 0, writtenBeforeATake = 0;
  };
  auto source = Open(av_fixtures::EncodeVideoClip(Clip("mpeg4", "matroska", 64, 48, 25, 1, 10)), u"clip");
  ASSERT_TRUE(source->Opened());
  for (int k : {0, 1, 6, 2}) {
    TWatchedPlanes image;
    image.MarkAll();
    ASSERT_TRUE(source->GetFrame(k, &image)) << k;
    EXPECT_EQ(image.takes, 3) << k;
    EXPECT_EQ(image.writtenBeforeATake, 0) << k;
    EXPECT_EQ(FrameIn(image), k);
    EXPECT_LT(image.Marked(1), 0.5) << k;  // the chroma was written after all
    EXPECT_LT(image.Marked(2), 0.5) << k;
    EXPECT_EQ(image.locked.load(), 0) << k;
  }
  // Without a second chroma plane, the first is still written and both taken ones go back.
  TWatchedPlanes noV;
  noV.planes[2] = nullptr;
  noV.MarkAll();
  ASSERT_TRUE(source->GetFrame(3, &noV));
  EXPECT_EQ(FrameIn(noV), 3);
  EXPECT_LT(noV.Marked(1), 0.5);
  EXPECT_EQ(noV.locked.load(), 0);
  // A frame past the end raises before any plane is taken.
  TWatchedPlanes failing;
  EXPECT_THROW(source->GetFrame(500, &failing), Exception);
  EXPECT_EQ(failing.locked.load(), 0);
}

// The real library's entries with the video decodes and flushes logged.
TBridgeEntries gRealEntries;
std::vector<std::string> gVideoCalls;

TBridgeEntries LoggedEntries(const TBridgeEntries& real) {
  gRealEntries = real;
  TBridgeEntries e = real;
  e.GetNextVideoFrame = [](TMediaFile* file, void* buffer) {
    gVideoCalls.push_back("decode");
    return gRealEntries.GetNextVideoFrame(file, buffer);
  };
  e.FlushVideo = [](TMediaFile* file) {
    gVideoCalls.push_back("flush");
    gRealEntries.FlushVideo(file);
  };
  return e;
}

// A clip opened and then read from its start decodes each frame once: the frame the opening
// decodes (to learn whether the clip is interlaced) is the one the first read shows, not thrown
// away and decoded again after a flush and a seek (a flush of a frame-threaded decoder waits for
// each of its threads); and a clip not probed is not flushed before its first read either (the
// library keeps the frame its opening decoded for that read).
TEST_F(VideoSource, TheFrameDecodedAtTheOpeningIsTheFirstOneShown) {
  TFFMpegDll* real = GetBridge();
  TFFMpegDll logged{LoggedEntries(real->Entries())};
  struct Case {
    const char* name;
    VideoClip clip;
  } cases[] = {
      {"mp4", Clip("mpeg4", "mp4", 64, 48, 25, 1, 12)},
      {"interlaced ts", Clip("mpeg2video", "mpegts", 64, 48, 25, 1, 12)},
      {"avi", Clip("mpeg4", "avi", 64, 48, 25, 1, 12)},
      {"mkv", Clip("mpeg4", "matroska", 64, 48, 25, 1, 12)},
  };
  cases[1].clip.interlaced = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = av_fixtures::EncodeVideoClip(c.clip);
    if (bytes.empty()) continue;  // no such encoder here
    gVideoCalls.clear();
    auto source = MakeRef<TWinVideoSource>(u"clip", MemoryStream(bytes).detach(), true, &logged);
    ASSERT_TRUE(source->Opened());
    EXPECT_EQ(source->VideoParams.Interlaced, c.clip.interlaced ? 1 : 0);
    TMemoryYUVImage image(c.clip.width, c.clip.height);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(source->GetFrame(k, &image)) << k;
      EXPECT_EQ(FrameIn(image), k);
    }
    // Three frames shown, three read, and nothing flushed on the way.
    EXPECT_EQ(gVideoCalls, (std::vector<std::string>{"decode", "decode", "decode"}));
    // A jump back still seeks and shows its frame.
    ASSERT_TRUE(source->GetFrame(0, &image));
    EXPECT_EQ(FrameIn(image), 0);
    source.reset();
  }
  ReleaseBridge(real);
}

// The threads of the process (their kernel ids).
std::set<pid_t> ProcessThreads() {
  std::set<pid_t> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return tids;
}

// A frame-threaded decoder's threads were made with the nice value of the thread that opened
// the clip; they take up that of the thread that feeds them now, so a clip whose worker decodes
// its first frame a step below normal (readied ahead of its slide) does not decode it at the
// playing clip's expense, and decodes at full pace again once its worker is back to normal.
TEST_F(VideoSource, TheDecodersThreadsTakeUpTheNiceValueOfTheThreadThatFeedsThem) {
  bool mayComeBack = false;
  std::thread([&] {
    const int start = getpriority(PRIO_PROCESS, 0);
    mayComeBack = start <= 14 && setpriority(PRIO_PROCESS, 0, start + 1) == 0 && setpriority(PRIO_PROCESS, 0, start) == 0;
  }).join();
  if (!mayComeBack) GTEST_SKIP() << "this process cannot take a nice value back down";
  VideoClip clip = Clip("mpeg4", "matroska", 640, 480, 25, 1, 80);  // large enough for decoding threads
  const Bytes bytes = av_fixtures::EncodeVideoClip(clip);
  bool threaded = true;
  std::thread feeder([&] {
    const int start = getpriority(PRIO_PROCESS, 0);
    const std::set<pid_t> before = ProcessThreads();
    auto source = Open(bytes, u"clip");
    ASSERT_TRUE(source->Opened());
    std::vector<pid_t> decoders;
    for (pid_t tid : ProcessThreads())
      if (!before.count(tid)) decoders.push_back(tid);
    if (decoders.empty()) {
      threaded = false;
      return;
    }
    TMemoryYUVImage image(640, 480);
    int frame = 0;
    // Enough frames in order for every thread to get several: each takes up the value as it
    // gets a frame's buffer.
    const int round = 3 * int(decoders.size()) + 3;
    auto decode = [&] {
      for (int k = 0; k < round && frame < clip.frames; ++k, ++frame) {
        ASSERT_TRUE(source->GetFrame(frame, &image)) << frame;
      }
    };
    auto nicest = [&] {
      int low = 40, high = -40;
      for (pid_t tid : decoders) {
        const int nice = getpriority(PRIO_PROCESS, tid);
        low = std::min(low, nice);
        high = std::max(high, nice);
      }
      return std::make_pair(low, high);
    };
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, start + 5), 0);
    decode();
    EXPECT_EQ(nicest(), std::make_pair(start + 5, start + 5)) << decoders.size() << " threads";
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, start), 0);
    decode();
    EXPECT_EQ(nicest(), std::make_pair(start, start)) << decoders.size() << " threads";
  });
  feeder.join();
  if (!threaded) GTEST_SKIP() << "the decoder made no threads here (one core)";
}

TEST_F(VideoSource, FactoryGivesNoneForWhatIsNoVideo) {
  TScopedUnit videoSource(&InitFFMpegVideoSource, &DoneFFMpegVideoSource);
  const Bytes sound = Wave(Format(1, 2, 44100, 16), ToBytes(Tone(44100, 2, 440, 0.2)));
  for (const Bytes& bytes : {Bytes{}, Bytes(1000, 0x47), sound}) {
    EXPECT_FALSE(OpenVideoSource(MemoryStream(bytes).detach(), true, u"x.avi"));
  }
  const Bytes clip = av_fixtures::EncodeVideoClip(Clip("mpeg4", "avi", 32, 32, 25, 1, 5));
  TRef<TFrameSource> source = OpenVideoSource(MemoryStream(clip).detach(), true, u"y.avi");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->VideoParams.Width, 32);
}

TEST(VideoSourceTables, AspectCodecAndGreyTable) {
  struct {
    bool known;
    int32_t num, den, sample;
    uint8_t kind;
  } aspects[] = {{true, 16, 9, 0, 2}, {true, 4, 3, 0, 1}, {true, 5, 3, 1, 0}, {true, 1778, 1000, 0, 2},
                 {false, 0, 0, 32, 2}, {false, 0, 0, 118, 2}, {false, 0, 0, 10, 1}, {false, 0, 0, 256, 1},
                 {false, 0, 0, 1, 0}};
  for (const auto& a : aspects) EXPECT_EQ(TWinVideoSource::AspectKind(a.known, a.num, a.den, a.sample), a.kind) << a.num;
  EXPECT_EQ(TWinVideoSource::CodecName(2), u"MPEG2");
  EXPECT_EQ(TWinVideoSource::CodecName(13), u"MPEG4");
  EXPECT_EQ(TWinVideoSource::CodecName(28), u"H264");
  EXPECT_EQ(TWinVideoSource::CodecName(63), u"XVID");
  EXPECT_EQ(TWinVideoSource::CodecName(12), u"OTHER");
  uint16_t table[256];
  TWinVideoSource::FillColorTable(table);
  // 0 -> 16: red/blue 2, green 4; 255 -> 235: red/blue 29, green 58.
  EXPECT_EQ(table[0], uint16_t(2 << 11 | 4 << 5 | 2));
  EXPECT_EQ(table[255], uint16_t(29 << 11 | 58 << 5 | 29));
}

}  // namespace
