/*
 * Checks the ACM decoders for the two ADPCM formats against libavcodec, and checks the converter
 * built on them when it decodes, seeks and reaches the end of its data. AcmDecode runs raw encoded
 * blocks through one ACM stream. OpenFile and Drain instead go the player's way: they extract
 * media info, ask the factory for a converter, attach the stream, open it and then pull real
 * output until silence starts.
 */
#include "RoViz/Music/winAcmConverter.h"

#include <gtest/gtest.h>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "platform/acm/acm.h"

using namespace audio_fixtures;

namespace {

// Copies the source format and its extra bytes into one WAVEFORMATEXTRA, with cbSize set to the
// extra count. It opens a stream to 16-bit PCM at the same channels and rate, and sizes the output
// with acmStreamSize from the source byte count. It then converts everything in one block-aligned
// call. If the open fails, the result is empty.
std::vector<int16_t> AcmDecode(const win::WAVEFORMATEX& source, const std::vector<uint8_t>& extra,
                               const std::vector<uint8_t>& data) {
  win::WAVEFORMATEXTRA f{};
  f.format = source;
  f.format.cbSize = static_cast<uint16_t>(extra.size());
  if (!extra.empty()) std::memcpy(f.extra, extra.data(), extra.size());
  win::WAVEFORMATEX pcm = Format(win::WAVE_FORMAT_PCM, source.nChannels, source.nSamplesPerSec, 16);
  win::HACMSTREAM stream = nullptr;
  EXPECT_EQ(win::acmStreamOpen(&stream, nullptr, &f.format, &pcm, nullptr, 0, 0, 0), win::MMSYSERR_NOERROR);
  if (!stream) return {};
  win::DWORD size = 0;
  win::acmStreamSize(stream, static_cast<win::DWORD>(data.size()), &size, win::ACM_STREAMSIZEF_SOURCE);
  std::vector<uint8_t> in(data), out(size);
  win::ACMSTREAMHEADER h;
  h.pbSrc = in.data();
  h.cbSrcLength = static_cast<win::DWORD>(in.size());
  h.pbDst = out.data();
  h.cbDstLength = size;
  win::acmStreamPrepareHeader(stream, &h, 0);
  EXPECT_EQ(win::acmStreamConvert(stream, &h, win::ACM_STREAMCONVERTF_BLOCKALIGN), win::MMSYSERR_NOERROR);
  win::acmStreamUnprepareHeader(stream, &h, 0);
  win::acmStreamClose(stream, 0);
  // The count comes from cbDstLengthUsed, not from the estimated size, so unused estimate space
  // never shows up as samples.
  std::vector<int16_t> samples(h.cbDstLengthUsed / 2);
  if (!samples.empty()) std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

// The converter is declared after the stream, so it is destroyed first; its Stream field holds the
// raw pointer from stream.get().
struct Opened {
  TRef<TMemoryStream> stream;
  TMediaInfo info;
  TRef<TWavConverter> converter;
};

Opened OpenFile(const Bytes& file) {
  Opened o;
  o.stream = MemoryStream(file);
  EXPECT_TRUE(TMediaInfoExtractor::GetMediaInfo(o.stream.get(), u"t.wav", o.info));
  o.converter = ConverterFactory(u"t.wav", o.info);
  if (o.converter) {
    o.converter->Stream = o.stream.get();
    EXPECT_TRUE(o.converter->Open(o.info));
  }
  return o;
}

// Up to `bytes` of real output (no silence): ReadData of one sample at a time is true while
// real data comes.
std::vector<int16_t> Drain(TWavConverter& converter, uint32_t bytes) {
  std::vector<int16_t> out;
  TLocalBuffer& b = converter.OutputBuffer();
  // Each pass asks for one sample and then takes everything the buffer holds, up to the limit, and
  // consumes all of it. The loop ends at the byte limit or when ReadData reports silence. For
  // example, a limit of 4000 bytes yields at most 2000 samples.
  while (out.size() * 2 < bytes && converter.ReadData(2)) {
    uint32_t take = std::min<uint32_t>(b.Used(), bytes - static_cast<uint32_t>(out.size() * 2));
    size_t at = out.size();
    out.resize(at + take / 2);
    if (take > 0) std::memcpy(out.data() + at, b.Data(), take);
    b.Consume(b.Used());
  }
  return out;
}

}  // namespace

// Our decoders give libavcodec's samples, one for one.
TEST(AdpcmDecoders, EqualLibavcodecSampleForSample) {
  struct {
    const char* encoder;
    uint16_t tag;
    int channels;
    int rate;
  } cases[] = {{"adpcm_ms", win::WAVE_FORMAT_ADPCM, 1, 22050}, {"adpcm_ms", win::WAVE_FORMAT_ADPCM, 2, 44100},
               {"adpcm_ima_wav", win::WAVE_FORMAT_IMA_ADPCM, 1, 22050}, {"adpcm_ima_wav", win::WAVE_FORMAT_IMA_ADPCM, 2, 32000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoder << " " << c.channels);
    auto tone = Tone(c.rate, c.channels, 440, 0.5, 20000);
    // Every seventh sample from index 1 becomes a third of itself plus (i*37)%9000. For i=1 that
    // is tone[1]/3+37.
    for (size_t i = 1; i < tone.size(); i += 7) tone[i] = static_cast<int16_t>(tone[i] / 3 + (i * 37) % 9000);
    av_fixtures::Encoded e = av_fixtures::Encode(c.encoder, tone, c.rate, c.channels);
    ASSERT_TRUE(e.ok);
    Bytes data;
    for (const auto& p : e.packets) data.insert(data.end(), p.begin(), p.end());
    // The data must be whole blocks, because AcmDecode converts with block alignment.
    ASSERT_EQ(data.size() % e.blockAlign, 0u);
    // The fields are tag, channels, rate, average bytes (0), block align, 4 bits and cbSize;
    // AcmDecode replaces cbSize with the extradata size.
    win::WAVEFORMATEX source{c.tag, static_cast<uint16_t>(c.channels), static_cast<uint32_t>(c.rate), 0,
                             static_cast<uint16_t>(e.blockAlign), 4, 0};
    auto ours = AcmDecode(source, e.extradata, data);
    auto theirs = av_fixtures::Decode(c.encoder, e, c.rate, c.channels);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours, theirs);
  }
}

TEST(AdpcmConverter, DecodesSeeksAndEndsCleanly) {
  auto tone = Tone(22050, 1, 440, 1.0, 16000);
  Bytes file = av_fixtures::EncodeFile("adpcm_ms", "wav", tone, 22050, 1);
  ASSERT_FALSE(file.empty());
  Opened o = OpenFile(file);
  ASSERT_EQ(o.info.SourceType(), stAdpcm);
  ASSERT_TRUE(o.converter);
  // Mono 22050 Hz becomes 16-bit mono PCM, 44100 bytes per second.
  EXPECT_EQ(o.converter->OutputFormat(), Format(win::WAVE_FORMAT_PCM, 1, 22050, 16));
  auto full = Drain(*o.converter, 1 << 30);
  // Whole blocks of the encoder's packets: the tone and its length within a block.
  ASSERT_GE(full.size(), tone.size());
  EXPECT_LT(full.size(), tone.size() + 2048);
  double error = 0, energy = 0;
  for (size_t i = 0; i < tone.size(); ++i) {
    error += std::pow(full[i] - tone[i], 2);
    energy += std::pow(tone[i], 2);
  }
  // The error must stay at least 20 dB below the tone's energy.
  EXPECT_GT(10 * std::log10(energy / error), 20.0);

  // A seek gives what a full decode has from the reported position, to the sample.
  for (double ms : {0.0, 10.0, 123.4, 500.0, 900.0}) {
    o.converter->SetPosition(ms);
    // The reported position in milliseconds becomes a sample index; 500 ms gives 11025.
    auto from = static_cast<size_t>(std::nearbyint(o.converter->Position() / 1000 * 22050));
    auto part = Drain(*o.converter, 4000);
    ASSERT_EQ(part.size(), 2000u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin() + from)) << ms;
  }
}

TEST(AdpcmConverter, PartialLastBlockAndBadBlocks) {
  auto tone = Tone(8000, 1, 300, 2.0, 16000);
  av_fixtures::Encoded e = av_fixtures::Encode("adpcm_ms", tone, 8000, 1);
  ASSERT_TRUE(e.ok);
  Bytes data;
  for (const auto& p : e.packets) data.insert(data.end(), p.begin(), p.end());
  uint32_t align = e.blockAlign;
  // A mono block has a 7-byte header carrying two samples, and every other byte holds two. An
  // align of 256 would give 249*2+2 = 500.
  uint32_t perBlock = (align - 7) * 2 + 2;
  win::WAVEFORMATEX f{win::WAVE_FORMAT_ADPCM, 1, 8000, 4096, static_cast<uint16_t>(align), 4, 32};

  // Three whole blocks and half of one: the half is never decoded.
  ASSERT_GE(data.size(), 4u * align);
  Bytes partial(data.begin(), data.begin() + 3 * align + align / 2);
  Opened o = OpenFile(Riff({{"fmt ", FmtPayload(f, e.extradata)}, {"data", partial}}));
  ASSERT_TRUE(o.converter);
  auto got = Drain(*o.converter, 1 << 30);
  EXPECT_EQ(got.size(), 3 * perBlock);
  o.converter->OutputBuffer().Clear();
  // Past the last whole block, ReadData returns false but still fills the request with silence.
  EXPECT_FALSE(o.converter->ReadData(100));
  EXPECT_EQ(o.converter->OutputBuffer().Used(), 100u);  // silence

  // A bad predictor in the third block: two blocks, then silence, and the data ends.
  Bytes bad(data.begin(), data.begin() + 4 * align);
  // The first byte of the third block is overwritten; decoding keeps the two blocks before it.
  bad[2 * align] = 9;
  Opened b = OpenFile(Riff({{"fmt ", FmtPayload(f, e.extradata)}, {"data", bad}}));
  auto before = Drain(*b.converter, 1 << 30);
  EXPECT_EQ(before.size(), 2 * perBlock);
  b.converter->OutputBuffer().Clear();
  EXPECT_FALSE(b.converter->ReadData(10));
}
