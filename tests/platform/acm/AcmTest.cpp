/*
 * Tests the ACM layer that decodes MS ADPCM and IMA ADPCM into 16-bit PCM. Blocks are built by
 * hand so each expected sample can be traced. Convert runs the whole call order on a fresh stream:
 * open, size, prepare, convert, unprepare, close. Open must refuse any target that is not 16-bit
 * PCM with the source's channels and rate.
 */
#include "platform/acm/acm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace win;

namespace {

// The seven predictor pairs; MsAdpcm copies them into the format after the samples-per-block and
// count fields.
const int16_t kStandardCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

WAVEFORMATEXTRA MsAdpcm(uint16_t channels, uint16_t blockAlign) {
  WAVEFORMATEXTRA f{};
  f.format = {WAVE_FORMAT_ADPCM, channels, 8000, 4000, blockAlign, 4, 32};
  // Each channel's 7-byte header holds two samples, and every other byte holds two nibbles: mono 9
  // gives (9−7)·2+2 = 6, stereo 15 gives (15−14)·2/2+2 = 3, and mono 256 gives 500.
  uint16_t samples = static_cast<uint16_t>((blockAlign - 7 * channels) * 2 / channels + 2);
  std::memcpy(f.extra, &samples, 2);
  uint16_t count = 7;
  std::memcpy(f.extra + 2, &count, 2);
  std::memcpy(f.extra + 4, kStandardCoefficients, sizeof kStandardCoefficients);
  return f;
}

WAVEFORMATEX Pcm16(uint16_t channels, uint32_t rate = 8000) {
  // The byte rate is rate × 2 bytes × channels; the block align is 2 × channels.
  return {WAVE_FORMAT_PCM, channels, rate, rate * 2u * channels, static_cast<uint16_t>(2 * channels), 16, 0};
}

// Converts with a fresh stream; empty with the result code on failure.
std::vector<int16_t> Convert(const WAVEFORMATEX* source, std::vector<uint8_t> input, MMRESULT& result,
                             DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN, DWORD* used = nullptr) {
  HACMSTREAM stream = nullptr;
  WAVEFORMATEX target = Pcm16(source->nChannels, source->nSamplesPerSec);
  result = acmStreamOpen(&stream, nullptr, source, &target, nullptr, 0, 0, 0);
  if (result != MMSYSERR_NOERROR) return {};
  DWORD size = 0;
  // Sizes the output from the source length.
  acmStreamSize(stream, static_cast<DWORD>(input.size()), &size, ACM_STREAMSIZEF_SOURCE);
  std::vector<uint8_t> out(size);
  ACMSTREAMHEADER header;
  header.pbSrc = input.data();
  header.cbSrcLength = static_cast<DWORD>(input.size());
  header.pbDst = out.data();
  header.cbDstLength = size;
  acmStreamPrepareHeader(stream, &header, 0);
  result = acmStreamConvert(stream, &header, flags);
  acmStreamUnprepareHeader(stream, &header, 0);
  acmStreamClose(stream, 0);
  // Reports how many source bytes were consumed, which shows whether a partial block was skipped.
  if (used) *used = header.cbSrcLengthUsed;
  std::vector<int16_t> samples(header.cbDstLengthUsed / 2);
  if (!samples.empty()) std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

}  // namespace

TEST(Acm, MsAdpcmBlocksByHand) {
  MMRESULT result;
  // Mono, predictor 0 (256, 0), delta 16, sample1 100, sample2 50; nibbles 1, -1, 7, 0.
  auto mono = MsAdpcm(1, 9);
  std::vector<uint8_t> block = {0, 16, 0, 100, 0, 50, 0, 0x1F, 0x70};
  // Output starts with sample2 then sample1. Coefficients (256, 0) predict the previous sample,
  // and delta stays 16: 100+16 = 116, 116−16 = 100, 100+7·16 = 212, 212+0 = 212.
  EXPECT_EQ(Convert(&mono.format, block, result), (std::vector<int16_t>{50, 100, 116, 100, 212, 212}));
  EXPECT_EQ(result, MMSYSERR_NOERROR);

  // Stereo: high nibble left, low nibble right; values clamp to 16 bits.
  auto stereo = MsAdpcm(2, 15);
  std::vector<uint8_t> both = {0,    0,    0xE8, 0x03, 16, 0,  // predictors 0, 0; deltas 1000, 16
                               0x00, 0x7D, 0,    0,            // sample1: 32000, 0
                               0,    0,    0,    0,            // sample2: 0, 0
                               0x71};
  // The high nibble 7 drives left: 32000 + 7·1000 = 39000, clamped to 32767. The low nibble 1
  // drives right: 0 + 16.
  EXPECT_EQ(Convert(&stereo.format, both, result), (std::vector<int16_t>{0, 0, 32000, 0, 32767, 16}));

  // A predictor index outside the seven coefficients fails the block.
  block[0] = 7;
  // Predictor 7 is past the last of the seven entries.
  EXPECT_TRUE(Convert(&mono.format, block, result).empty());
  EXPECT_EQ(result, ACMERR_NOTPOSSIBLE);

  // Whole blocks only with the block-align flag: a partial second block stays unconverted.
  block[0] = 0;
  std::vector<uint8_t> twoAndHalf = block;
  twoAndHalf.insert(twoAndHalf.end(), block.begin(), block.end());
  twoAndHalf.insert(twoAndHalf.end(), block.begin(), block.begin() + 8);
  DWORD used = 0;
  // Two whole 9-byte blocks give 12 samples from 18 bytes; the trailing 8 bytes are left.
  EXPECT_EQ(Convert(&mono.format, twoAndHalf, result, ACM_STREAMCONVERTF_BLOCKALIGN, &used).size(), 12u);
  EXPECT_EQ(used, 18u);
  // A bad block after good ones: the good ones stand.
  twoAndHalf[9] = 9;
  EXPECT_EQ(Convert(&mono.format, twoAndHalf, result, ACM_STREAMCONVERTF_BLOCKALIGN, &used).size(), 6u);
  EXPECT_EQ(used, 9u);
}

TEST(Acm, ImaAdpcmBlockByHand) {
  MMRESULT result;
  WAVEFORMATEX ima{WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4000, 8, 4, 2};
  std::vector<uint8_t> block = {0, 0, 0, 0, 0x70, 0, 0, 0};
  // The header gives the first sample, 0, and step index 0. Nibbles are taken low first: 0x70
  // yields 0 then 13, and the zero nibbles after it move the value up in small steps, giving 9
  // samples in all.
  EXPECT_EQ(Convert(&ima, block, result), (std::vector<int16_t>{0, 0, 13, 15, 16, 17, 18, 19, 20}));
  // The IMA step table has indices 0 to 88.
  block[2] = 89;  // step index above the table
  EXPECT_TRUE(Convert(&ima, block, result).empty());
  EXPECT_EQ(result, ACMERR_NOTPOSSIBLE);
}

TEST(Acm, OpenRefusesWhatItCannotConvert) {
  auto ms = MsAdpcm(1, 256);
  HACMSTREAM stream = nullptr;
  WAVEFORMATEX pcm = Pcm16(1);
  struct {
    const char* name;
    WAVEFORMATEX target;
  } targets[] = {{"8 bits", {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0}},
                 {"other channels", Pcm16(2)},
                 {"other rate", Pcm16(1, 11025)}};
  for (auto& t : targets) EXPECT_EQ(acmStreamOpen(&stream, nullptr, &ms.format, &t.target, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE) << t.name;
  auto noTable = ms;
  noTable.format.cbSize = 2;
  // cbSize 2 leaves room for samples-per-block but no coefficient table.
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &noTable.format, &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  auto tiny = MsAdpcm(1, 6);
  // A 6-byte block cannot hold even a mono 7-byte header.
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &tiny.format, &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  WAVEFORMATEX mp3{WAVE_FORMAT_MPEGLAYER3, 1, 8000, 1000, 1, 0, 0};
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &mp3, &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  // Any nonzero open flag is refused.
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &ms.format, &pcm, nullptr, 0, 0, 1), MMSYSERR_INVALFLAG);

  ASSERT_EQ(acmStreamOpen(&stream, nullptr, &ms.format, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  DWORD size = 0;
  EXPECT_EQ(acmStreamSize(stream, 256, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  // 256 bytes are one block of 500 samples, or 1000 bytes; 257 bytes round up to two blocks.
  EXPECT_EQ(size, 500u * 2);
  EXPECT_EQ(acmStreamSize(stream, 257, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(size, 2 * 500u * 2);
  EXPECT_EQ(acmStreamSize(stream, 2500, &size, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
  // 2500 destination bytes are 1250 samples, which is 2.5 blocks rounded down to two, so 512
  // source bytes.
  EXPECT_EQ(size, 512u);
  ACMSTREAMHEADER header;
  // Converting with a header that was never prepared fails before any data is read.
  EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_UNPREPARED);
  acmStreamClose(stream, 0);
}
