/*
 * Checks the MPEG converter end to end. Files come either from an external encoder (those tests
 * are skipped when it is missing) or are built frame by frame, and each is opened through
 * GetMediaInfo and ConverterFactory. The output is then checked for length, pitch and seek
 * accuracy, along with frame filtering, damaged input, MPEG inside WAVE, and exclusive use of the
 * mpg123 core across threads. OpenBytes sets the converter's Stream before calling Open, and Drain
 * pulls samples with ReadData and empties the output buffer after each call.
 */
#include "RoViz/Music/MpegConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/MediaInfoExtractor.h"

using namespace audio_fixtures;

namespace {

// The converter receives only a raw stream pointer, so the stream must be kept here for as long as
// the converter lives.
struct Opened {
  TRef<TMemoryStream> stream;
  TMediaInfo info;
  TRef<TWavConverter> converter;
};

Opened OpenBytes(const Bytes& file, const std::u16string& name = u"t.mp3") {
  Opened o;
  o.stream = MemoryStream(file);
  // If either GetMediaInfo or Open fails, the converter comes back empty, and callers test it
  // before use.
  if (!TMediaInfoExtractor::GetMediaInfo(o.stream.get(), name, o.info)) return o;
  o.converter = ConverterFactory(name, o.info);
  o.converter->Stream = o.stream.get();
  if (!o.converter->Open(o.info)) o.converter.reset();
  return o;
}

// All real output, one ReadData of a sample at a time (see the ADPCM tests).
std::vector<int16_t> Drain(TWavConverter& converter, size_t limit = SIZE_MAX) {
  std::vector<int16_t> out;
  TLocalBuffer& b = converter.OutputBuffer();
  // The loop ends when ReadData returns false or the limit is reached; Consume then drops
  // everything in the buffer, including samples beyond the limit.
  while (out.size() < limit && converter.ReadData(2)) {
    size_t take = std::min<size_t>(b.Used() / 2, limit - out.size());
    size_t at = out.size();
    out.resize(at + take);
    if (take > 0) std::memcpy(out.data() + at, b.Data(), take * 2);
    b.Consume(b.Used());
  }
  return out;
}

double ZeroCrossingHz(const std::vector<int16_t>& samples, int channels, int rate, size_t from, size_t count) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count; ++i)
    if ((samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0)) ++crossings;
  // Counts sign changes on the first channel only (index * channels); each cycle crosses zero
  // twice. For example, 880 crossings over 44100 samples at 44100 Hz gives 440 Hz.
  return crossings / 2.0 / (static_cast<double>(count) / rate);
}

struct MpegCase {
  const char* name;
  const char* encoder;
  const char* muxer;
  int rate;
  int channels;
  // A bit rate of 0 goes with vbr true, for the variable-bit-rate case.
  int64_t bitRate;
  bool vbr;
};

const MpegCase kCases[] = {
    {"mp3 cbr stereo", "libmp3lame", "mp3", 44100, 2, 128000, false},
    {"mp3 vbr stereo", "libmp3lame", "mp3", 44100, 2, 0, true},
    {"mp3 mono 22050", "libmp3lame", "mp3", 22050, 1, 64000, false},
    {"mp2 stereo 48000", "mp2", "mp2", 48000, 2, 192000, false},
};

// A tone, or (rich) a tone with a second one and noise, which keeps variable-bit-rate frames
// large enough that the 100 ms pre-roll covers the decoder's bit reservoir.
Bytes EncodeCase(const MpegCase& c, double seconds = 2.0, bool rich = false) {
  auto samples = Tone(c.rate, c.channels, 440, seconds);
  if (rich) {
    auto second = Tone(c.rate, c.channels, 3150, seconds, 5000);
    uint32_t noise = 1;
    for (size_t i = 0; i < samples.size(); ++i) {
      // A linear congruential step; (noise >> 16) % 4001 - 2000 lies in -2000..2000.
      noise = noise * 1103515245 + 12345;
      samples[i] = static_cast<int16_t>(samples[i] + second[i] + static_cast<int>((noise >> 16) % 4001) - 2000);
    }
  }
  return av_fixtures::EncodeFile(c.encoder, c.muxer, samples, c.rate, c.channels, c.bitRate, c.vbr);
}

}  // namespace

TEST(MpegConverter, DecodesTonesToTheirLength) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!av_fixtures::HasEncoder(c.encoder)) GTEST_SKIP() << c.encoder << " missing";
    Bytes file = EncodeCase(c);
    ASSERT_FALSE(file.empty());
    // The mp2 case gets a .mp2 name so that the file extension matches its content.
    Opened o = OpenBytes(file, c.muxer == std::string("mp2") ? u"t.mp2" : u"t.mp3");
    ASSERT_TRUE(o.converter);
    EXPECT_EQ(o.info.Vbr(), c.vbr);
    EXPECT_EQ(o.converter->OutputFormat(), Format(win::WAVE_FORMAT_PCM, c.channels, c.rate, 16));
    auto pcm = Drain(*o.converter);
    size_t frames = pcm.size() / c.channels;
    // The expected frame count is the reported duration in ms times the rate, e.g. 2000 ms at
    // 44100 Hz gives 88200 frames.
    size_t expected = static_cast<size_t>(o.info.Duration()) * c.rate / 1000;
    size_t frameSamples = 1152;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(expected), frameSamples);
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * c.rate, 3 * frameSamples);  // encoder delay and padding
    // Measures the pitch over one second that starts half a second in, clear of the encoder delay
    // at the start.
    EXPECT_NEAR(ZeroCrossingHz(pcm, c.channels, c.rate, c.rate / 2, c.rate), 440.0, 5.0);
  }
}

TEST(MpegConverter, SeekEqualsFullDecodeFromTheReportedPosition) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!av_fixtures::HasEncoder(c.encoder)) GTEST_SKIP();
    Bytes file = EncodeCase(c, 2.0, true);
    Opened o = OpenBytes(file, c.muxer == std::string("mp2") ? u"t.mp2" : u"t.mp3");
    ASSERT_TRUE(o.converter);
    auto full = Drain(*o.converter);

    // Seeking to 0 decodes no pre-roll and starts at the first frame.
    o.converter->SetPosition(0);
    EXPECT_EQ(o.converter->Position(), 0.0);
    auto start = Drain(*o.converter, 4000);
    // The first 4000 samples after seeking to 0 must match the full decode exactly.
    EXPECT_TRUE(std::equal(start.begin(), start.end(), full.begin()));

    for (double t : {50.0, 333.0, 1000.0, 1500.0}) {
      SCOPED_TRACE(t);
      o.converter->SetPosition(t);
      double reported = o.converter->Position();
      // The reported position may differ from the target by up to 30 ms, since a seek lands on
      // frame boundaries.
      EXPECT_LE(std::abs(reported - t), 30.0);
      auto part = Drain(*o.converter, 2048 * c.channels);
      ASSERT_EQ(part.size(), 2048u * c.channels);
      // The best match lies within 1 ms of the reported position.
      auto at = static_cast<long>(std::nearbyint(reported * c.rate / 1000));
      long window = c.rate / 1000;
      double best = 1e30;
      long bestShift = 0;
      // Searches ±3 ms of the full decode around the reported position for the offset with the
      // least absolute difference; window is one millisecond in samples, e.g. 44 at 44100 Hz.
      for (long shift = -3 * window; shift <= 3 * window; ++shift) {
        long from = at + shift;
        // Offsets whose 2048 frames would fall outside the full decode are skipped.
        if (from < 0 || (from + 2048) * c.channels > static_cast<long>(full.size())) continue;
        double error = 0;
        for (size_t i = 0; i < part.size(); ++i) error += std::abs(part[i] - full[from * c.channels + i]);
        if (error < best) best = error, bestShift = shift;
      }
      EXPECT_LE(std::abs(bestShift), window);
      EXPECT_LT(best / part.size(), 4.0);  // the same samples, up to the decoder's rounding
    }
  }
}

TEST(MpegConverter, FrameFilterDropsTagsAndJunk) {
  // MPEG 1 Layer III 128 kbit/s frames whose payload names the frame.
  auto frames = [](int from, int count) {
    Bytes out;
    for (int i = from; i < from + count; ++i) {
      Bytes f = MpegFrame(3, 1, 9, 0, 0, 0, 417);
      // Byte 10 carries the frame's index, so each frame can be told apart in the comparison.
      f[10] = static_cast<uint8_t>(i);
      Append(out, f);
    }
    return out;
  };
  Bytes tag = Id3v2(50);
  Bytes junk(123, 0x5A);
  struct {
    const char* name;
    Bytes file;
    Bytes expectedFirstBlock;
  } rows[] = {
      {"tag between frames", [&] { Bytes b = frames(0, 2); Append(b, tag); Append(b, frames(2, 8)); return b; }(), frames(0, 6)},
      {"junk between frames", [&] { Bytes b = frames(0, 3); Append(b, junk); Append(b, frames(3, 7)); return b; }(), frames(0, 6)},
      // Near the end the read-back is short: the block ends there, nothing is made up.
      {"short read-back", [&] { Bytes b = frames(0, 2); Append(b, junk); Append(b, frames(2, 1)); return b; }(), frames(0, 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Opened o = OpenBytes(row.file);
    ASSERT_TRUE(o.converter);
    // One input block is six 417-byte frames.
    ASSERT_EQ(o.converter->BlockSize(), 6u * 417);
    // The buffer is cleared first so that after ReadInput it holds only the first block.
    o.converter->InputBuffer().Clear();
    ASSERT_TRUE(o.converter->ReadInput());
    TLocalBuffer& in = o.converter->InputBuffer();
    EXPECT_EQ(Bytes(in.Data(), in.Data() + in.Used()), row.expectedFirstBlock);
  }

  // A header straddling the block end: the next block starts inside that frame, which is kept.
  Bytes shifted = Bytes(2, 0x00);  // two junk bytes move the frame grid against the blocks
  // Collecting every block must give the 12 frames once each: none dropped at a block edge and
  // none repeated.
  Append(shifted, frames(0, 12));
  Opened o = OpenBytes(shifted);
  ASSERT_TRUE(o.converter);
  TLocalBuffer& in = o.converter->InputBuffer();
  Bytes kept;
  while (o.converter->ReadInput()) {
    kept.insert(kept.end(), in.Data(), in.Data() + in.Used());
    in.Clear();
  }
  EXPECT_EQ(kept, frames(0, 12));
}

TEST(MpegConverter, SilentLayerIFramesAndDamagedFiles) {
  // MPEG 1 Layer I, 192 kbit/s, 44100 Hz: 100 frames of silence (no bits allocated).
  Bytes mp1;
  for (int i = 0; i < 100; ++i) Append(mp1, MpegFrame(3, 3, 6, 0, 0, 0, 208));
  Opened o = OpenBytes(mp1, u"s.mp1");
  ASSERT_TRUE(o.converter);
  // 100 frames * 208 bytes * 8 / 192 kbit/s = 866 ms, using integer division.
  EXPECT_EQ(o.info.Duration(), 100u * 208 * 8 / 192);
  auto pcm = Drain(*o.converter);
  EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 100 * 384, 384);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 0; }));

  if (!av_fixtures::HasEncoder("libmp3lame")) return;
  Bytes good = EncodeCase(kCases[0], 1.0);
  struct {
    const char* name;
    Bytes file;
  } damaged[] = {
      {"cut mid-frame", Bytes(good.begin(), good.begin() + good.size() / 2 + 77)},
      {"garbage in the middle", [&] {
         Bytes b = good;
         for (size_t i = b.size() / 3; i < b.size() / 3 + 3000; ++i) b[i] = static_cast<uint8_t>(i * 131);
         return b;
       }()},
      {"zeroed middle", [&] {
         Bytes b = good;
         std::fill(b.begin() + b.size() / 2, b.begin() + b.size() / 2 + 5000, 0);
         return b;
       }()},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    Opened c = OpenBytes(d.file);
    ASSERT_TRUE(c.converter);
    auto out = Drain(*c.converter);
    // Counts are in interleaved stereo samples: more than 11025 (a quarter of a second of one
    // channel's worth), and fewer than 2 s of stereo from a 1-second file.
    EXPECT_GT(out.size(), 44100u / 4);  // the frames before the damage play
    EXPECT_LT(out.size(), 2u * 44100 * 2);
  }
  // Frames cut to a header and nothing more fail the media info or decode to nothing.
  Bytes tiny(good.begin(), good.begin() + 300);
  Opened t = OpenBytes(tiny);
  if (t.converter) {
    EXPECT_LT(Drain(*t.converter).size(), 5000u);
  }
}

TEST(MpegConverter, MpegInsideWave) {
  if (!av_fixtures::HasEncoder("libmp3lame")) GTEST_SKIP();
  Bytes file = av_fixtures::EncodeFile("libmp3lame", "wav", Tone(44100, 2, 440, 1.0), 44100, 2, 128000);
  ASSERT_FALSE(file.empty());
  Opened o = OpenBytes(file, u"t.wav");
  ASSERT_TRUE(o.converter);
  EXPECT_TRUE(o.info.MpegInWave());
  // Duration comes from the WAVE wrapper and may differ from 1000 ms by up to 60 ms.
  EXPECT_NEAR(static_cast<double>(o.info.Duration()), 1000.0, 60.0);
  auto pcm = Drain(*o.converter);
  EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 44100.0, 3 * 1152);
}

TEST(MpegConverter, TwoConvertersOnTwoThreadsNeverShareTheCore) {
  if (!av_fixtures::HasEncoder("libmp3lame")) GTEST_SKIP();
  // No converter is open yet, so no core is current. While a converter lives it holds the core,
  // and once it goes out of scope Current is null again.
  EXPECT_EQ(TMpg123::Current(), nullptr);
  Bytes file = EncodeCase(kCases[0], 3.0);
  std::vector<int16_t> reference;
  {
    Opened o = OpenBytes(file);
    EXPECT_NE(TMpg123::Current(), nullptr);
    reference = Drain(*o.converter);
  }
  EXPECT_EQ(TMpg123::Current(), nullptr);  // the last converter took the guard with it
  std::vector<int16_t> results[2];
  std::thread threads[2];
  // Each thread opens and drains three converters in a row, so the two threads compete for the
  // core.
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      for (int round = 0; round < 3; ++round) {
        Opened o = OpenBytes(file);
        results[i] = Drain(*o.converter);
      }
    });
  for (auto& t : threads) t.join();
  // MaxInCore reporting 1 shows that the two threads never held the core at once; each thread's
  // output must still match the single-threaded reference.
  EXPECT_EQ(TMpg123::MaxInCore(), 1);
  EXPECT_EQ(results[0], reference);
  EXPECT_EQ(results[1], reference);
  EXPECT_EQ(TMpg123::Current(), nullptr);
}
