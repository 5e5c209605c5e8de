/*
 * Tests the WAV-side pieces of the music code. They cover the packed TMediaInfo record,
 * TPcmResampler's conversions and its independence from how input is split, the stream routine
 * table, name suffixes and shifted streams, TLocalBuffer's reuse of freed storage, the WAV
 * converter's reads, silence and seeking, and which source types ConverterFactory accepts. Noise
 * supplies seeded random bytes so that a run can be repeated, and As16 reads the output back as
 * 16-bit samples.
 */
#include "RoViz/Music/winWavConverters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Win32/SysExceptions.h"

using namespace audio_fixtures;
using win::WAVEFORMATEX;
using win::WAVE_FORMAT_IEEE_FLOAT;
using win::WAVE_FORMAT_PCM;

namespace {

// Copies the raw bytes into int16 samples in native byte order.
std::vector<int16_t> As16(const uint8_t* p, uint32_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  if (bytes > 0) std::memcpy(out.data(), p, bytes);
  return out;
}

// The same seed always yields the same bytes; each byte is the low 8 bits of one mt19937 output.
Bytes Noise(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(bytes);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

}  // namespace

// The record is packed. The four-byte data start sits at 0, stored little-endian so b[0]=1 and
// b[3]=4. The duration is at 8, the double at 24 and the one-byte source type at 36. The
// WAVEFORMATEX follows at 37: tag 37, channels 39, rate 41, bits 51, with extra bytes after it
// where the VBR flag sets 56 through 59.
TEST(MediaInfoRecord, FieldsStandAtTheirOffsets) {
  TMediaInfo info;
  info.SetDataStart(0x04030201);
  info.SetDuration(0x0C0B0A09);
  info.SetMsPerFrame(26.0);
  info.SetSourceType(stMpeg);
  info.SetFormat(Format(WAVE_FORMAT_PCM, 2, 44100, 16));
  info.SetVbr(true);
  const uint8_t* b = info.Bytes();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[8], 9);
  double ms;
  std::memcpy(&ms, b + 24, 8);
  EXPECT_EQ(ms, 26.0);
  EXPECT_EQ(b[36], 4);
  EXPECT_EQ(b[37], 1);       // tag
  EXPECT_EQ(b[39], 2);       // channels
  EXPECT_EQ(b[41], 0x44);    // 44100 = 0xAC44
  EXPECT_EQ(b[42], 0xAC);
  EXPECT_EQ(b[51], 16);      // bits
  EXPECT_EQ(b[56], 0xFF);    // the VBR flag, inside the extra bytes
  EXPECT_EQ(b[59], 0xFF);
  EXPECT_EQ(b[60], 0);
  EXPECT_EQ(info.Format().nSamplesPerSec, 44100u);
}

// ---- resampler -----------------------------------------------------------------------------

TEST(PcmResampler, OneCallEqualsTheInputSplitAnywhereAndSizesAgree) {
  // The cases cover upsampling, downsampling, 8-bit mono to 16-bit stereo, the identity, 24-bit to
  // 8-bit mono, float input and six channels.
  struct Case {
    WAVEFORMATEX in;
    WAVEFORMATEX out;
  } cases[] = {
      {Format(WAVE_FORMAT_PCM, 2, 22050, 16), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
      {Format(WAVE_FORMAT_PCM, 2, 48000, 16), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
      {Format(WAVE_FORMAT_PCM, 1, 8000, 8), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
      {Format(WAVE_FORMAT_PCM, 2, 44100, 16), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
      {Format(WAVE_FORMAT_PCM, 2, 96000, 24), Format(WAVE_FORMAT_PCM, 1, 44100, 8)},
      {Format(WAVE_FORMAT_IEEE_FLOAT, 2, 11025, 32), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
      {Format(WAVE_FORMAT_PCM, 6, 32000, 16), Format(WAVE_FORMAT_PCM, 2, 44100, 16)},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.nSamplesPerSec << "/" << c.in.wBitsPerSample << "/" << c.in.nChannels);
    uint32_t frames = 5000;
    // The noise is seeded by the rate, so each case gets different input.
    Bytes input = Noise(frames * c.in.nBlockAlign, c.in.nSamplesPerSec);
    // Float input is replaced by finite multiples of 0.001 from -2 to 2, some of them beyond full
    // scale.
    if (c.in.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      for (uint32_t i = 0; i < frames * c.in.nChannels; ++i) {
        float f = static_cast<float>(static_cast<int>(random() % 4001) - 2000) / 1000.0f;  // up to +-2
        std::memcpy(input.data() + i * 4, &f, 4);
      }
    }
    TPcmResampler whole;
    ASSERT_TRUE(whole.SetFormats(c.in, c.out));
    // OutputSize of the whole input must be exactly the byte count Convert returns.
    Bytes expected(whole.OutputSize(static_cast<uint32_t>(input.size())));
    ASSERT_EQ(whole.Convert(input.data(), static_cast<uint32_t>(input.size()), expected.data()), expected.size());

    // Each trial feeds the same input in random pieces. The joined output must equal the
    // single-call output byte for byte, so Convert must carry its state between calls and
    // OutputSize must be exact per piece.
    for (int trial = 0; trial < 5; ++trial) {
      TPcmResampler split;
      split.SetFormats(c.in, c.out);
      Bytes got;
      uint32_t at = 0;
      while (at < input.size()) {
        // Pieces of 1 to 700 frames, sometimes with a partial frame the caller keeps.
        uint32_t piece = (1 + random() % 700) * c.in.nBlockAlign;
        // Only the last piece is clamped to what remains.
        piece = std::min<uint32_t>(piece, static_cast<uint32_t>(input.size()) - at);
        uint32_t size = split.OutputSize(piece);
        Bytes out(size);
        ASSERT_EQ(split.Convert(input.data() + at, piece, out.data()), size);
        got.insert(got.end(), out.begin(), out.end());
        at += piece;
      }
      ASSERT_EQ(got, expected);
    }
  }
}

TEST(PcmResampler, SampleFormatsAtTheSameRate) {
  // At equal rates every output frame is its input frame, converted.
  auto convert = [](const WAVEFORMATEX& in, const Bytes& bytes, const WAVEFORMATEX& out) {
    TPcmResampler r;
    EXPECT_TRUE(r.SetFormats(in, out));
    Bytes result(r.OutputSize(static_cast<uint32_t>(bytes.size())));
    r.Convert(bytes.data(), static_cast<uint32_t>(bytes.size()), result.data());
    return result;
  };
  const WAVEFORMATEX stereo16 = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  auto floats = [](std::vector<float> v) {
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // Expected values: 8-bit input becomes (b-128)<<8, so 255 gives 32512, and mono is copied to
  // both sides. 24-bit and 32-bit input keep the top 16 bits, so FF 34 12 gives 0x1234 and
  // 0x00100000 gives 16. Floats scale by 32768 and clamp, so 1.5 gives 32767. With six channels,
  // left sums channels 1, 2, 4 and 6 and right sums 2, 3, 5 and 6; 20000+20000 clamps to 32767.
  struct Row {
    const char* name;
    WAVEFORMATEX in;
    Bytes input;
    std::vector<int16_t> output;
  } rows[] = {
      {"8-bit mono", Format(WAVE_FORMAT_PCM, 1, 44100, 8), {0, 128, 255}, {-32768, -32768, 0, 0, 32512, 32512}},
      {"16-bit stereo", stereo16, ToBytes({1, -2, 32767, -32768}), {1, -2, 32767, -32768}},
      {"24-bit", Format(WAVE_FORMAT_PCM, 1, 44100, 24), {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x1234, 0x1234, -32768, -32768}},
      {"32-bit integer", Format(WAVE_FORMAT_PCM, 1, 44100, 32), {0, 0, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {16, 16, -1, -1}},
      {"float clamps", Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), floats({0.5f, -0.5f, 1.5f, -3.0f}),
       {16384, -16384, 32767, -32768}},
      {"6 channels clamp", Format(WAVE_FORMAT_PCM, 6, 44100, 16), ToBytes({1, 2, 3, 4, 5, 6, 20000, 20000, 0, 0, 0, 0}),
       {1 + 2 + 4 + 6, 2 + 3 + 5 + 6, 32767, 20000}},
  };
  for (const auto& row : rows) {
    Bytes out = convert(row.in, row.input, stereo16);
    EXPECT_EQ(As16(out.data(), static_cast<uint32_t>(out.size())), row.output) << row.name;
  }
  // 8-bit and mono output.
  Bytes eight = convert(stereo16, ToBytes({-32768, 32767, 256, 768}), Format(WAVE_FORMAT_PCM, 1, 44100, 8));
  // The first frame sums to -1 and gives 128. The second averages 512, which is 2 in the high
  // byte, so it gives 130.
  EXPECT_EQ(eight, (Bytes{128, 130}));
}

TEST(PcmResampler, ConstantPassesAtUnitGainAndUnknownLayoutsAreRefused) {
  // Each rate gets 0.1 s of a constant; about 4410 stereo frames must come out, give or take 12
  // samples.
  for (uint32_t rate : {8000u, 22050u, 32000u, 48000u, 96000u}) {
    TPcmResampler r;
    ASSERT_TRUE(r.SetFormats(Format(WAVE_FORMAT_PCM, 2, rate, 16), Format(WAVE_FORMAT_PCM, 2, 44100, 16)));
    std::vector<int16_t> dc(2 * rate / 10, 12345);
    Bytes in = ToBytes(dc);
    Bytes out(r.OutputSize(static_cast<uint32_t>(in.size())));
    r.Convert(in.data(), static_cast<uint32_t>(in.size()), out.data());
    // The check skips the start-up output, about three input frames' worth plus six samples. At
    // 8000 Hz it starts at sample 39.
    auto samples = As16(out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_NEAR(samples.size(), 2 * 4410, 12);
    // After the first frames (which start from silence) the constant comes through unchanged.
    for (size_t i = 2 * 3 * 44100 / rate + 6; i < samples.size(); ++i) ASSERT_EQ(samples[i], 12345) << rate << " " << i;
  }
  TPcmResampler r;
  const WAVEFORMATEX out = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  // Only 1, 2 and 6 channels pass, and 6 channels only at 16 bits. A 12-bit depth and a zero rate
  // are refused too.
  for (uint16_t channels : {3, 4, 5, 8}) EXPECT_FALSE(r.SetFormats(Format(WAVE_FORMAT_PCM, channels, 44100, 16), out));
  EXPECT_FALSE(r.SetFormats(Format(WAVE_FORMAT_PCM, 6, 44100, 24), out));
  EXPECT_FALSE(r.SetFormats(Format(WAVE_FORMAT_PCM, 2, 44100, 12), out));
  EXPECT_FALSE(r.SetFormats(Format(WAVE_FORMAT_PCM, 2, 0, 16), out));
}

// ---- stream access --------------------------------------------------------------------------

TEST(StreamRoutines, SeekOriginsAndLimits) {
  auto stream = MemoryStream(Noise(1000, 1));
  const TStreamRoutines& t = StreamRoutines();
  intptr_t h = StreamHandle(stream.get());
  EXPECT_EQ(t.size(h), 1000);
  EXPECT_EQ(t.size64(h), 1000);
  struct {
    int32_t origin;
    int64_t offset;
    int64_t expect;
  } seeks[] = {{0, 100, 100}, {1, 50, 150}, {1, -20, 80}, {2, 10, 990}, {2, 0, 1000}, {3, 5, -1}, {-1, 5, -1}};
  for (auto s : seeks) {
    stream->SetPosition(100);
    EXPECT_EQ(t.seek64(h, s.offset, s.origin), s.expect) << s.origin << " " << s.offset;
    stream->SetPosition(100);
    // The 32-bit seek must agree with seek64 for offsets that fit.
    EXPECT_EQ(t.seek(h, static_cast<int32_t>(s.offset), s.origin), s.expect);
    if (s.expect >= 0) {
      EXPECT_EQ(t.tell(h), s.expect);
      EXPECT_EQ(t.tell64(h), s.expect);
    }
  }
  uint8_t buffer[64];
  t.seek(h, 990, 0);
  // A read at 990 returns only the 10 bytes left.
  EXPECT_EQ(t.read(h, buffer, 64), 10);
  t.seek(h, 0, 0);
  EXPECT_EQ(t.read64(h, buffer, 64), 64);
  // Too large or negative counts return -1, and so does handle 0.
  EXPECT_EQ(t.read64(h, buffer, kMaxRead64 + 1), -1);
  EXPECT_EQ(t.read64(h, buffer, -1), -1);
  EXPECT_EQ(t.read(h, buffer, -1), -1);
  EXPECT_EQ(t.read(0, buffer, 1), -1);
}

TEST(StreamAccess, NamesSuffixesAndShiftedStreams) {
  struct {
    std::u16string name, stripped;
    int32_t number;
  } rows[] = {{u"a.mp4?2", u"a.mp4", 2}, {u"a.mp3", u"a.mp3", 0}, {u"x?y?12", u"x?y", 12}, {u"b?", u"b", 0}, {u"c?1a", u"c", 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(StripQuestionSuffix(r.name), r.stripped);
    EXPECT_EQ(QuestionSuffixNumber(r.name), r.number);
  }

  // The process id keeps parallel runs from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("kav-music-" + std::to_string(getpid()) + ".bin");
  Bytes data = Noise(300, 2);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 300);
  std::u16string name;
  for (char ch : path.string()) name += static_cast<char16_t>(ch);

  // The "?3" suffix is stripped before opening, so the whole 300-byte file is seen.
  TStream* plain = OpenStream(nullptr, name + u"?3", nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(StreamGetSize(plain), 300);
  CloseStream(nullptr, plain, nullptr, nullptr);

  // Shifted by 100, the stream shows 200 bytes starting at file byte 100. Seeking 10 back from the
  // end gives 190, so the byte read is data[290].
  TStream* shifted = OpenShiftedStream(nullptr, name, 100, nullptr, nullptr);
  ASSERT_NE(shifted, nullptr);
  EXPECT_EQ(StreamGetPosition(shifted), 0);
  EXPECT_EQ(StreamGetSize(shifted), 200);
  EXPECT_EQ(StreamSeek(shifted, 2, 10), 190);
  uint8_t byte = 0;
  EXPECT_EQ(StreamRead(shifted, &byte, 1), 1);
  EXPECT_EQ(byte, data[290]);
  // Closing hands the inner stream to the close callback.
  struct Closed {
    TStream* stream = nullptr;
    static void Close(void* data, void*, TStream* s) { static_cast<Closed*>(data)->stream = s; }
  } closed;
  // The callback receives the inner file stream rather than the shifting wrapper, and the callee
  // frees it.
  CloseStream(nullptr, shifted, &Closed::Close, &closed);
  ASSERT_NE(closed.stream, nullptr);
  EXPECT_EQ(dynamic_cast<TMp3ShiftStream*>(closed.stream), nullptr);
  closed.stream->Free();

  // The hook temporarily treats names containing '|' as composite, and OpenStream returns null for
  // them. The previous hook is put back before the next check.
  const TCompositeNameTest previousName =
      std::exchange(CompositeNameHook, [](const std::u16string& n) { return n.find(u'|') != std::u16string::npos; });
  EXPECT_EQ(OpenStream(nullptr, name + u"|x", nullptr, nullptr), nullptr);
  CompositeNameHook = previousName;
  EXPECT_EQ(OpenStream(nullptr, name + u".missing", nullptr, nullptr), nullptr);
  std::filesystem::remove(path);
}

// Kept storage never outnumbers the large buffers alive, however a buffer became large: also by
// small steps, where the vector's own doubling crosses the threshold (the MP3 decoder's output
// grows 8 KB at a time). Otherwise every converter of a looping show left its storage behind.
TEST(LocalBuffer, BuffersGrownInSmallStepsLeaveNoStorageBehind) {
  // Over 50 rounds, each buffer grows in 8192-byte steps past twice kKeptCapacity and is then
  // freed. The count of kept storages must not rise.
  const size_t before = TLocalBuffer::KeptStorages();
  for (int round = 0; round < 50; ++round) {
    auto buffer = MakeRef<TLocalBuffer>();
    buffer->Grow(4096);
    while (buffer->Capacity() < 2 * TLocalBuffer::kKeptCapacity) buffer->Grow(8192);
  }
  EXPECT_LE(TLocalBuffer::KeptStorages(), before);
}

// ---- the converter ---------------------------------------------------------------------------

// Storage of a freed large buffer serves the next one that grows: the grown buffer keeps its
// bytes, and no two live buffers share storage.
TEST(LocalBuffer, GrowingIntoStorageAFreedBufferLeftKeepsTheBytes) {
  const uint32_t large = 4 * TLocalBuffer::kKeptCapacity;
  auto fill = [](TLocalBuffer& b, uint32_t bytes, uint32_t seed) {
    // Writing follows the same order each time: EnsureFree reserves, the bytes go to WritePos, and
    // Commit adds them to Used.
    b.EnsureFree(bytes);
    Bytes noise = Noise(bytes, seed);
    if (bytes) std::memcpy(b.WritePos(), noise.data(), bytes);  // an empty buffer may have no storage
    b.Commit(bytes);
    return noise;
  };
  auto held = MakeRef<TLocalBuffer>();
  const Bytes heldBytes = fill(*held, large, 1);
  // There are two cases: a grown buffer that already holds 1000 bytes when it takes over the freed
  // storage, and one whose first allocation takes it.
  for (uint32_t keptBytes : {1000u, 0u}) {
    auto freed = MakeRef<TLocalBuffer>();
    fill(*freed, large, 2);
    freed.reset();
    auto grown = MakeRef<TLocalBuffer>();
    Bytes expected = fill(*grown, keptBytes, 3);
    const Bytes more = fill(*grown, large / 2, 4);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(Bytes(grown->Data(), grown->Data() + grown->Used()), expected) << keptBytes;
    // The held buffer's bytes are unchanged, so the reused storage was never shared with a live
    // buffer.
    EXPECT_EQ(Bytes(held->Data(), held->Data() + held->Used()), heldBytes) << keptBytes;
  }
}

TEST(WavConverter, ReadDataYieldsTheRestThenSilence) {
  const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 1, 8000, 8);
  Bytes wave = Wave(f, Bytes{10, 20, 30, 40, 50});
  auto stream = MemoryStream(wave);
  TMediaInfo info = PcmInfo(f, 44, 5);
  auto converter = ConverterFactory(u"x.wav", info);
  ASSERT_TRUE(converter);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  EXPECT_EQ(converter->OutputFormat(), f);  // 8-bit PCM keeps its format
  // Five real bytes are followed by three 8-bit silence bytes (128). The call is still true
  // because real data came.
  EXPECT_TRUE(converter->ReadData(8));
  TLocalBuffer& out = converter->OutputBuffer();
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Used()), (Bytes{10, 20, 30, 40, 50, 128, 128, 128}));
  out.Consume(out.Used());
  // Once only silence is left, the call returns false.
  EXPECT_FALSE(converter->ReadData(4));
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Used()), (Bytes{128, 128, 128, 128}));

  // Moving back: whole blocks from the data start; the position is the time asked for.
  converter->SetPosition(0.25);  // 2 bytes, rounded
  // Seeking empties the output buffer. 0.25 ms at 8000 bytes per second is 2 bytes, so reading
  // resumes at 30.
  EXPECT_EQ(converter->OutputBuffer().Used(), 0u);
  EXPECT_TRUE(converter->ReadData(3));
  EXPECT_EQ(Bytes(out.Data(), out.Data() + 3), (Bytes{30, 40, 50}));
}

TEST(WavConverter, FloatSourcesBecomeTheMixerFormat) {
  const WAVEFORMATEX f = Format(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 32);
  std::vector<float> samples(4410, 0.25f);
  Bytes data(samples.size() * 4);
  std::memcpy(data.data(), samples.data(), data.size());
  auto stream = MemoryStream(Wave(f, data));
  TMediaInfo info = PcmInfo(f, 44 + 2, static_cast<uint32_t>(data.size()));  // float fmt has cbSize
  auto converter = ConverterFactory(u"f.wav", info);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  EXPECT_EQ(converter->OutputFormat(), MixerFormat());
  EXPECT_TRUE(converter->ReadData(4410 * 4));
  auto out = As16(converter->OutputBuffer().Data(), 4410 * 4);
  // 0.25 times 32768 gives 8192 in both output channels.
  EXPECT_EQ(out[200], 8192);
  EXPECT_EQ(out[201], 8192);
  // 4410 frames at 44100 Hz is 100 ms.
  EXPECT_NEAR(converter->Position(), 100.0, 1.0);
}

TEST(WavConverter, BlockAlignZeroOnlyEmptiesAndUnplayableLayoutsFailOpen) {
  WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  f.nBlockAlign = 0;
  auto stream = MemoryStream(Noise(100, 3));
  TMediaInfo info = PcmInfo(f, 0, 100);
  auto converter = ConverterFactory(u"x", info);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  // With a zero block align, SetPosition leaves the stream where it was: it stays at 37.
  stream->SetPosition(37);
  converter->SetPosition(500);
  EXPECT_EQ(stream->GetPosition(), 37);

  for (uint16_t channels : {3, 4, 8}) {
    TMediaInfo bad = PcmInfo(Format(WAVE_FORMAT_PCM, channels, 44100, 16), 0, 100);
    auto c = ConverterFactory(u"x", bad);
    c->Stream = stream.get();
    // Open fails for 3, 4 and 8 channels, the layouts the resampler refuses.
    EXPECT_FALSE(c->Open(bad)) << channels;
  }
}

TEST(ConverterFactory, BySourceType) {
  TMediaInfo info = PcmInfo(Format(WAVE_FORMAT_PCM, 2, 44100, 16), 0, 0);
  // Types 1 and 3 always get a converter; types 5 to 8 get none here.
  for (uint8_t type : {1, 3}) {
    info.SetSourceType(type);
    EXPECT_TRUE(ConverterFactory(u"a", info)) << int(type);
  }
  for (uint8_t type : {5, 6, 7, 8}) {  // no plug-in loaded
    info.SetSourceType(type);
    EXPECT_FALSE(ConverterFactory(u"a", info)) << int(type);
  }
  info.SetSourceType(stBridge);  // the bridge's converter takes the library when it opens
  EXPECT_TRUE(ConverterFactory(u"a", info));
  for (uint8_t type : {0, 9, 11}) {
    info.SetSourceType(type);
    // Unknown types throw EAbort instead of returning null.
    EXPECT_THROW(ConverterFactory(u"a", info), EAbort) << int(type);
  }
  // Installing sets the hook to ConverterFactory; Done is called afterwards.
  InstallConverterFactory();
  EXPECT_EQ(ConverterFactoryHook, &ConverterFactory);
  DoneConverterFactory();
}
