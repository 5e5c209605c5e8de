// The media bridge library and the decoder plug-ins as the program loads them from the build's
// Common folder, on sound files encoded here through libavcodec and libavformat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "platform/kernel/textconv.h"

using namespace audio_fixtures;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 2.0;
constexpr int kOneMs = 44;  // frames

struct Fixture {
  const char* name;
  const char* encoder;
  const char* muxer;
  uint8_t sourceType;  // with the Ogg and WMA plug-ins loaded
};

const Fixture kFixtures[] = {
    {"tone.ogg", "libvorbis", "ogg", stOgg},
    {"tone.wma", "wmav2", "asf", stWma},
    {"tone.m4a", "aac", "ipod", stBridge},
    {"tone.mkv", "libvorbis", "matroska", stBridge},
};

Bytes MakeFile(const Fixture& f, std::vector<double> tones = {440}) {
  std::vector<std::vector<int16_t>> streams;
  for (double hz : tones) streams.push_back(Tone(kRate, 2, hz, kSeconds));
  return av_fixtures::EncodeStreams(f.encoder, f.muxer, streams, kRate, 2, 128000);
}

struct Decoded {
  bool ok = false;
  TMediaInfo info;
  double position = 0;
  std::vector<int16_t> samples;  // interleaved stereo
};

// The whole sound of the file as the mixer gets it, optionally from a seek to ms.
Decoded DecodeAll(const Bytes& bytes, const std::u16string& name, double seekMs = -1) {
  Decoded out;
  auto stream = MemoryStream(bytes);
  if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), name, out.info)) return out;
  TRef<TWavConverter> converter = ConverterFactory(name, out.info);
  if (!converter) return out;
  converter->Stream = stream.get();
  if (!converter->Open(out.info)) return out;
  if (seekMs >= 0) converter->SetPosition(seekMs);
  out.position = converter->Position();
  EXPECT_EQ(converter->OutputFormat().nChannels, 2);
  EXPECT_EQ(converter->OutputFormat().nSamplesPerSec, kRate);
  TLocalBuffer& buffer = converter->OutputBuffer();
  // Small requests keep the silence padded behind the last real bytes under 1 ms.
  while (converter->ReadData(128)) {
    auto* p = reinterpret_cast<const int16_t*>(buffer.Data());
    out.samples.insert(out.samples.end(), p, p + buffer.Used() / 2);
    buffer.Consume(buffer.Used());
  }
  out.ok = true;
  return out;
}

// The tone's frequency from the rising zero crossings of the left channel (middle half).
double Frequency(const std::vector<int16_t>& samples) {
  size_t frames = samples.size() / 2;
  size_t from = frames / 4, to = frames * 3 / 4;
  int rising = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) ++rising;
  return rising / (static_cast<double>(to - from) / kRate);
}

class MediaBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDecoderOpener();
    ASSERT_TRUE(InitFFMpegDecoder());
    ASSERT_TRUE(LoadOggDecoder(u"..\\Common\\kavogg.dll"));
    ASSERT_TRUE(LoadWmaDecoder(u"..\\Common\\kavwma.dll"));
  }
  void TearDown() override {
    UnloadDecoders();
    ShutdownBridge();
    DoneDecoderOpener();
  }
};

TEST_F(MediaBridge, EveryFormatDecodesItsToneAtFullLength) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Bytes bytes = MakeFile(f);
    ASSERT_FALSE(bytes.empty());
    Decoded d = DecodeAll(bytes, win::Utf8ToUtf16(f.name));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.SourceType(), f.sourceType);
    EXPECT_NEAR(d.info.Duration(), kSeconds * 1000, 50);
    // Within one codec frame (2048 samples at most here) of the tone's length.
    EXPECT_NEAR(static_cast<double>(d.samples.size() / 2), kSeconds * kRate, 2048);
    EXPECT_NEAR(Frequency(d.samples), 440, 4);
  }
}

TEST_F(MediaBridge, SeekEqualsTheWholeDecodeFromThePositionReached) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Bytes bytes = MakeFile(f);
    std::u16string name = win::Utf8ToUtf16(f.name);
    Decoded whole = DecodeAll(bytes, name);
    Decoded seeked = DecodeAll(bytes, name, 1234);
    ASSERT_TRUE(whole.ok && seeked.ok);
    EXPECT_NEAR(seeked.position, 1234, 1);
    auto start = static_cast<long>(std::lround(seeked.position * kRate / 1000));
    const long compare = 4410;  // frames
    ASSERT_GT(static_cast<long>(seeked.samples.size() / 2), compare);
    ASSERT_GT(static_cast<long>(whole.samples.size() / 2), start + compare + kOneMs);
    // The lag that matches best lies within 1 ms (the time base of Matroska and ASF), and there
    // the sounds agree.
    long bestLag = 0;
    double best = 1e300;
    for (long lag = -kOneMs; lag <= kOneMs; ++lag) {
      double error = 0;
      for (long i = 0; i < compare; ++i)
        error += std::abs(seeked.samples[2 * i] - whole.samples[2 * (start + lag + i)]);
      if (error < best) {
        best = error;
        bestLag = lag;
      }
    }
    EXPECT_LT(std::abs(bestLag), kOneMs) << "lag " << bestLag;
    EXPECT_LT(best / compare, 60) << "mean difference";
  }
}

TEST_F(MediaBridge, QuestionSuffixPicksTheAudioStream) {
  Fixture mkv = kFixtures[3];
  Bytes bytes = MakeFile(mkv, {440, 880});
  ASSERT_FALSE(bytes.empty());
  Decoded first = DecodeAll(bytes, u"x.mkv");
  Decoded second = DecodeAll(bytes, u"x.mkv?1");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NEAR(Frequency(first.samples), 440, 4);
  EXPECT_NEAR(Frequency(second.samples), 880, 8);
  EXPECT_FALSE(DecodeAll(bytes, u"x.mkv?2").ok);
}

TEST_F(MediaBridge, RoutesByExtensionAndFallsThroughToTheBridge) {
  Bytes ogg = MakeFile(kFixtures[0]);
  struct Case {
    const char16_t* name;
    uint8_t type;
  } cases[] = {{u"a.OGG", stOgg}, {u"a.oga", stBridge}, {u"a.ogg?0", stOgg}};
  for (const Case& c : cases) {
    TMediaInfo info;
    auto stream = MemoryStream(ogg);
    ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), c.name, info)) << win::Utf16ToUtf8(c.name);
    EXPECT_EQ(info.SourceType(), c.type) << win::Utf16ToUtf8(c.name);
  }
  // WMA bytes named ".ogg": the Ogg plug-in refuses them, the bridge reads them.
  TMediaInfo info;
  auto stream = MemoryStream(MakeFile(kFixtures[1]));
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"b.ogg", info));
  EXPECT_EQ(info.SourceType(), stBridge);
  EXPECT_EQ(info.Format().nSamplesPerSec, 44100u);
  // Bytes no library reads.
  auto junk = MemoryStream(Bytes(5000, 0x5A));
  EXPECT_FALSE(TMediaInfoExtractor::GetMediaInfo(junk.get(), u"c.ogg", info));
}

TEST_F(MediaBridge, ConverterOutlivesItsPluginSlot) {
  Bytes bytes = MakeFile(kFixtures[0]);
  auto stream = MemoryStream(bytes);
  TMediaInfo info;
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"a.ogg", info));
  TRef<TWavConverter> converter = ConverterFactory(u"a.ogg", info);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  UnloadOggDecoder();
  EXPECT_FALSE(DecoderPlugin(dsOgg));
  size_t total = 0;
  TLocalBuffer& out = converter->OutputBuffer();
  while (converter->ReadData(4096)) {
    total += out.Used();
    out.Consume(out.Used());
  }
  EXPECT_NEAR(static_cast<double>(total / 4), kSeconds * kRate, 4096);
  converter.reset();  // the library goes with it
  EXPECT_EQ(win::GetModuleHandleW(u"kavogg.dll"), nullptr);
}

TEST_F(MediaBridge, LibrariesLoadByTheirWindowsNames) {
  TFFMpegDll* bridge = GetBridge(u"..\\Common\\FFmpeg.dll");
  EXPECT_EQ(bridge, BridgeDecoder());
  EXPECT_EQ(bridge->Uses(), 3);  // the program's, the slot's, ours
  ReleaseBridge(bridge);
  EXPECT_EQ(bridge, nullptr);
  EXPECT_EQ(CurrentBridge()->Uses(), 2);
  EXPECT_TRUE(DecoderPlugin(dsWma) && DecoderPlugin(dsWma)->Loaded());
  EXPECT_NE(win::GetModuleHandleW(u"FFmpeg.dll"), nullptr);
  EXPECT_NE(win::GetModuleHandleW(u"KAVWMA.DLL"), nullptr);
}

}  // namespace

// A clip's sound read from its opening, or from a seek to 0 or into its first 200 ms (a
// pre-roll that reaches back past the start, which AVI refuses), begins where it should: the
// click that starts the sound is heard whole and the next one lies where it belongs.
TEST_F(MediaBridge, ClipSoundFromTheStartOrAnEarlySeekLosesNothing) {
  for (const char* muxer : {"avi", "matroska"}) {
    SCOPED_TRACE(muxer);
    av_fixtures::VideoClip clip;
    clip.muxer = muxer;
    clip.frames = 10;
    clip.clickEvery = 5;  // clicks of 441 frames at 0 and at 200 ms
    const std::vector<uint8_t> encoded = av_fixtures::EncodeVideoClip(clip);
    ASSERT_FALSE(encoded.empty());
    const Bytes bytes(encoded.begin(), encoded.end());
    const std::u16string name = muxer[0] == 'a' ? u"clip.avi" : u"clip.mkv";
    for (double seek : {-1.0, 0.0, 100.0}) {
      SCOPED_TRACE(seek);
      Decoded d = DecodeAll(bytes, name, seek);
      ASSERT_TRUE(d.ok);
      const size_t skipped = seek > 0 ? static_cast<size_t>(seek * kRate / 1000) : 0;
      std::vector<std::pair<size_t, size_t>> clicks;  // first and end frame of each loud run
      for (size_t i = 0; 2 * i < d.samples.size(); ++i)
        if (d.samples[2 * i] != 0) {
          if (!clicks.empty() && clicks.back().second == i)
            clicks.back().second = i + 1;
          else
            clicks.push_back({i, i + 1});
        }
      std::vector<std::pair<size_t, size_t>> expected;
      if (skipped == 0) expected.push_back({0, 441});
      expected.push_back({8820 - skipped, 9261 - skipped});
      EXPECT_EQ(clicks, expected);
    }
  }
}
