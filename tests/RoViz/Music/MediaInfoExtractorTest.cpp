/*
 * Checks the media-info readers against files built in memory: MPEG header parsing and frame
 * lengths, and the MPEG reader's handling of ID3 tags, frame sync, Xing and VBRI headers and
 * seeking. It also covers the RIFF WAVE chunk walk with its format checks, and how
 * TMediaInfoExtractor::GetMediaInfo chooses between the built-in readers and the decoder-opener
 * hook. Each case wraps its bytes in a MemoryStream, runs a reader and compares the TMediaInfo
 * fields. The last test replaces the global DecoderOpenerHook and restores the previous value
 * before it ends.
 */
#include "RoViz/Music/MediaInfoExtractor.h"

#include <gtest/gtest.h>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/MpegInfo.h"

using namespace audio_fixtures;
using win::WAVE_FORMAT_PCM;

namespace {

// MPEG 1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes, 418 padded.
Bytes Frames128(int count, int mode = 0) {
  Bytes out;
  // Padding follows i % 2, so frame lengths run 417, 418, 417, ... and an even count n takes n / 2
  // * 835 bytes; the length argument is kept in step with the padding flag.
  for (int i = 0; i < count; ++i) Append(out, MpegFrame(3, 1, 9, 0, i % 2, mode, 417 + i % 2));
  return out;
}

// A fresh TMpegInfo is used for each call, so no state carries over between reads; the hint is
// passed through unchanged, and the tests below use it as a bit rate.
bool ReadMpeg(const Bytes& bytes, TMediaInfo& info, uint32_t hint = 0) {
  auto stream = MemoryStream(bytes);
  return TMpegInfo().Read(stream.get(), info, hint);
}

}  // namespace

// The expected lengths follow the MPEG formula, e.g. Layer III 144 * 128000 / 44100 = 417.96,
// which gives 417; padding adds one byte for Layers II and III and four for Layer I (484 to 488).
TEST(MpegHeader, ValidityAndFrameLengths) {
  struct {
    const char* name;
    Bytes bytes;
    uint32_t length;  // 0: invalid
  } rows[] = {
      {"MPEG1 L3 128k 44.1k", MpegFrame(3, 1, 9, 0, 0), 417},
      {"MPEG1 L3 128k 44.1k padded", MpegFrame(3, 1, 9, 0, 1), 418},
      {"MPEG2 L3 64k 22.05k", MpegFrame(2, 1, 8, 0, 0), 208},
      {"MPEG2.5 L3 8k 8k", MpegFrame(0, 1, 1, 2, 0), 72},
      {"MPEG1 L2 384k 32k", MpegFrame(3, 2, 14, 2, 0), 1728},
      {"MPEG1 L2 384k 32k padded", MpegFrame(3, 2, 14, 2, 1), 1729},
      {"MPEG1 L1 448k 44.1k", MpegFrame(3, 3, 14, 0, 0), 484},
      {"MPEG1 L1 448k 44.1k padded", MpegFrame(3, 3, 14, 0, 1), 488},
      {"MPEG2 L1 32k 22.05k", MpegFrame(2, 3, 1, 0, 0), 68},
      {"reserved version", MpegFrame(1, 1, 9, 0, 0), 0},
      {"layer 0", MpegFrame(3, 0, 9, 0, 0), 0},
      {"free bit rate", MpegFrame(3, 1, 0, 0, 0), 0},
      {"bad bit rate", MpegFrame(3, 1, 15, 0, 0), 0},
      {"rate index 3", MpegFrame(3, 1, 9, 3, 0), 0},
      {"emphasis 2", Bytes{0xFF, 0xFB, 0x90, 0x02}, 0},
      {"no sync", Bytes{0xFE, 0xFB, 0x90, 0x00}, 0},
      {"short sync", Bytes{0xFF, 0xDB, 0x90, 0x00}, 0},
  };
  for (const auto& row : rows) {
    TMpegHeader h;
    bool valid = ParseMpegHeader(row.bytes.data(), h);
    // A length of 0 in the table marks a header the parser must refuse; the length is only
    // compared for headers it accepts.
    EXPECT_EQ(valid, row.length != 0) << row.name;
    if (valid) {
      EXPECT_EQ(h.FrameLength(), row.length) << row.name;
    }
  }
}

TEST(MpegInfo, TagsSyncAndConstantBitRate) {
  TMediaInfo info;
  // A 4096-byte ID3v2 tag, then frames, then an ID3v1 trailer.
  Bytes file = Id3v2(4096);
  Append(file, Frames128(10));
  Bytes trailer(128, 0);
  trailer[0] = 'T', trailer[1] = 'A', trailer[2] = 'G';
  Append(file, trailer);
  ASSERT_TRUE(ReadMpeg(file, info));
  // 4106 is the 10-byte ID3v2 header plus its 4096-byte body, and the data size leaves out both
  // the tag and the 128-byte trailer that starts with TAG.
  EXPECT_EQ(info.DataStart(), 4106u);
  EXPECT_EQ(info.DataSize(), file.size() - 4106 - 128);
  EXPECT_EQ(info.SourceType(), stMpeg);
  // The format reported is the decoded output: 16-bit PCM, 2 channels at 44100 Hz, so 176400
  // bytes/s and a block align of 4.
  EXPECT_EQ(info.Format(), (win::WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}));
  EXPECT_EQ(info.MaxFrameLength(), 418u);
  EXPECT_FALSE(info.Vbr());

  // A size byte with its top bit set leaves the start at 10; sync then finds the frames.
  Bytes odd = Id3v2(100);
  // ID3v2 size bytes keep their top bit clear, so a set bit makes the reader ignore the size; the
  // forward scan still reaches the first frame at 10 + 100.
  odd[6] = 0x80;
  Append(odd, Frames128(3));
  ASSERT_TRUE(ReadMpeg(odd, info));
  EXPECT_EQ(info.DataStart(), 110u);

  // A lone header with no second one a frame later is passed over.
  Bytes lone = MpegFrame(3, 1, 9, 0, 0, 0, 417);
  // The header at 0 claims 417 bytes, but offset 417 holds filler rather than a second header, so
  // the first confirmed frame is the one at 500.
  lone.resize(500, 0x11);
  Append(lone, Frames128(3));
  ASSERT_TRUE(ReadMpeg(lone, info));
  EXPECT_EQ(info.DataStart(), 500u);

  // 1,600,000 data bytes at 128 kbit/s last 100 s.
  Bytes big = Frames128(3836);
  // 3836 frames come to 1,601,530 bytes, and the resize cuts them to exactly 1,600,000; at 16000
  // bytes/s that is 100 s.
  big.resize(1600000, 0);
  ASSERT_TRUE(ReadMpeg(big, info));
  EXPECT_EQ(info.Duration(), 100000u);
  EXPECT_EQ(info.StreamDuration(), 100000u);
  // With a constant bit rate, ms per frame comes from the longest frame: 418 * 100000 ms / 1600000
  // bytes = 26.125.
  EXPECT_NEAR(info.MsPerFrame(), 418 * 100000.0 / 1600000, 1e-9);
  // A WAVE header's byte rate is the hint: 16000 B/s = 128000 bit/s.
  ASSERT_TRUE(ReadMpeg(big, info, 128000));
  EXPECT_EQ(info.Duration(), 100000u);

  // No frame at all, or a stream too short.
  EXPECT_FALSE(ReadMpeg(Bytes(5000, 0), info));
  EXPECT_FALSE(ReadMpeg(Bytes{0xFF, 0xFB}, info));
  EXPECT_FALSE(ReadMpeg(Id3v2(50), info));
}

TEST(MpegInfo, XingAndVbriFrameCounts) {
  TMediaInfo info;
  // Xing in an MPEG 1 stereo frame at 36, with frames and bytes.
  Bytes file = Frames128(20);
  // Offset 36 is the 4-byte header plus 32 bytes of MPEG 1 stereo side information; flags 3
  // declare both the frame count (1000) and the byte count that follow.
  std::memcpy(file.data() + 36, "Xing", 4);
  PutBE32(file.data() + 40, 3);
  PutBE32(file.data() + 44, 1000);
  PutBE32(file.data() + 48, 417000);
  ASSERT_TRUE(ReadMpeg(file, info));
  EXPECT_TRUE(info.Vbr());
  // The frame count sets the duration: 1152 samples * 1000 frames / 44100 Hz = 26.122 s, and
  // MsPerFrame is 26122 / 1000.
  EXPECT_EQ(info.Duration(), 26122u);  // 1152 x 1000 / 44100 s
  EXPECT_EQ(info.StreamDuration(), 26122u);
  EXPECT_NEAR(info.MsPerFrame(), 26.122, 1e-9);

  // Xing flags: no frame count means no frame timing; the byte count moves up.
  PutBE32(file.data() + 40, 2);
  ASSERT_TRUE(ReadMpeg(file, info));
  EXPECT_TRUE(info.Vbr());
  // Once the frame-count flag is cleared, the duration falls back to the data size at 128 kbit/s.
  EXPECT_EQ(info.Duration(), info.DataSize() * 8 / 128);
  EXPECT_EQ(info.MsPerFrame(), 26.0);

  // Mono MPEG 1: Xing at 21.
  Bytes mono = Frames128(5, 3);
  // Mono MPEG 1 has 17 bytes of side information, so the Xing tag sits at 4 + 17; flags 1 mean
  // only a frame count (100) follows it.
  std::memcpy(mono.data() + 21, "Xing", 4);
  PutBE32(mono.data() + 25, 1);
  PutBE32(mono.data() + 29, 100);
  ASSERT_TRUE(ReadMpeg(mono, info));
  EXPECT_EQ(info.Duration(), 2612u);
  EXPECT_EQ(info.Format().nChannels, 1);

  // VBRI stands 36 bytes after the header whatever the version: MPEG 2 stereo Layer III.
  Bytes v2;
  for (int i = 0; i < 5; ++i) Append(v2, MpegFrame(2, 1, 8, 0, 0, 0, 208));
  std::memcpy(v2.data() + 36, "VBRI", 4);
  // The value at 50, 14 bytes past the VBRI tag, is the frame count that sets the duration; 576
  // samples per MPEG 2 Layer III frame.
  PutBE32(v2.data() + 46, 99999);
  PutBE32(v2.data() + 50, 500);
  ASSERT_TRUE(ReadMpeg(v2, info));
  EXPECT_TRUE(info.Vbr());
  EXPECT_EQ(info.Duration(), 13061u);  // 500 x 576 / 22050 s
}

TEST(MpegInfo, SeekLandsOnFrames) {
  TMediaInfo info;
  // A 90-byte tag plus its 10-byte header puts the data start at 100.
  Bytes cbr = Id3v2(90);
  Append(cbr, Frames128(100));
  auto stream = MemoryStream(cbr);
  TMpegInfo reader;
  ASSERT_TRUE(reader.Read(stream.get(), info, 0));
  // Constant bit rate: forward from the proportional position to the next header.
  int32_t diff = reader.Seek(stream.get(), 1000, info);
  int64_t at = stream->GetPosition();
  uint8_t b[4];
  stream->ReadBuf(b, 4);
  TMpegHeader h;
  EXPECT_TRUE(ParseMpegHeader(b, h));
  // The expected landing spot is the data start plus the byte rate times 1000 ms; the reader then
  // moves forward to the next header, which lies less than one 418-byte frame further on.
  int64_t jump = 100 + static_cast<int64_t>(std::nearbyint(info.DataSize() / double(info.Duration()) * 1000));
  EXPECT_GE(at, jump);
  EXPECT_LT(at, jump + 418);
  // The returned difference is negative: the bytes skipped past the target, taken as a fraction of
  // 418 bytes and converted with MsPerFrame, then rounded.
  EXPECT_EQ(diff, -std::nearbyint((at - jump) / 418.0 * info.MsPerFrame()));
  // Seeking to 0 lands exactly on the data start and reports no difference.
  EXPECT_EQ(reader.Seek(stream.get(), 0, info), 0);
  EXPECT_EQ(stream->GetPosition(), 100);

  // Variable bit rate: whole frames before the target; the remainder is the difference.
  Bytes vbr = Frames128(100);
  std::memcpy(vbr.data() + 36, "Xing", 4);
  PutBE32(vbr.data() + 40, 1);
  PutBE32(vbr.data() + 44, 100);
  auto vstream = MemoryStream(vbr);
  ASSERT_TRUE(reader.Read(vstream.get(), info, 0));
  double mpf = info.MsPerFrame();
  // 10 ms is shorter than one frame (about 26 ms), so no frame is skipped and all 10 ms come back
  // as the difference.
  EXPECT_EQ(reader.Seek(vstream.get(), 10, info), 10);  // below one frame: the data start
  EXPECT_EQ(vstream->GetPosition(), 0);
  // Five whole frames are skipped and the 3 ms that remain are returned; the position is the sum
  // of the first five frame lengths.
  EXPECT_EQ(reader.Seek(vstream.get(), 5 * mpf + 3, info), 3);
  EXPECT_EQ(vstream->GetPosition(), 3 * 417 + 2 * 418);  // frames 0..4: 417, 418, 417, 418, 417
}

TEST(RiffInfo, ChunkWalksAndFormats) {
  // 16-bit stereo at 22050 Hz is 88200 bytes/s, so the 8820 data bytes last 100 ms.
  const auto pcm = Format(WAVE_FORMAT_PCM, 2, 22050, 16);
  Bytes data(8820, 1);
  Bytes adpcmExtra(32);
  for (int i = 0; i < 32; ++i) adpcmExtra[i] = static_cast<uint8_t>(i + 1);
  win::WAVEFORMATEX adpcm{win::WAVE_FORMAT_ADPCM, 1, 22050, 11155, 512, 4, 32};
  win::WAVEFORMATEX mp3Wave{win::WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12};
  Bytes mp3Frames = Frames128(20);

  struct Row {
    const char* name;
    Bytes file;
    bool ok;
    uint8_t type;
    uint32_t dataStart, dataSize, duration;
  } rows[] = {
      {"plain", Wave(pcm, data), true, stPcm, 44, 8820, 100},
      {"chunk before fmt", Riff({{"junk", Bytes(20, 7)}, {"fmt ", FmtPayload(pcm)}, {"data", data}}), true, stPcm, 72, 8820, 100},
      {"odd chunks keep their pad", Riff({{"LIST", Bytes(3, 7)}, {"fmt ", FmtPayload(pcm)}, {"id3 ", Bytes(5, 9)}, {"data", data}}),
       true, stPcm, 44 + 12 + 14, 8820, 100},
      {"data size past the end", Riff({{"fmt ", FmtPayload(pcm)}, {"data", data, 0xFFFFFFFF}}), true, stPcm, 44, 8820, 100},
      {"adpcm", Riff({{"fmt ", FmtPayload(adpcm, adpcmExtra)}, {"data", Bytes(1024, 0)}}), true, stAdpcm, 20 + 50 + 8, 1024, 92},
      {"float", Riff({{"fmt ", FmtPayload(Format(3, 1, 44100, 32))}, {"data", Bytes(17640, 0)}}), true, stFloat, 46, 17640, 100},
      {"mpeg in wave", Riff({{"fmt ", FmtPayload(mp3Wave, Bytes(12, 0))}, {"data", mp3Frames}}), true, stMpeg, 20 + 30 + 8,
       static_cast<uint32_t>(mp3Frames.size()), static_cast<uint32_t>(mp3Frames.size() * 8 / 128)},
      {"no data", Riff({{"fmt ", FmtPayload(pcm)}, {"junk", data}}), false, 0, 0, 0, 0},
      {"no fmt", Riff({{"data", data}}), false, 0, 0, 0, 0},
      {"huge chunk size", Riff({{"junk", Bytes(4, 0), 0xFFFFFFF0}, {"fmt ", FmtPayload(pcm)}, {"data", data}}), false, 0, 0, 0, 0},
      {"imaadpcm", Riff({{"fmt ", FmtPayload(Format(0x11, 1, 22050, 4), Bytes(2, 0))}, {"data", data}}), false, 0, 0, 0, 0},
      {"rate 0", Wave(Format(WAVE_FORMAT_PCM, 2, 0, 16), data), false, 0, 0, 0, 0},
      {"3 channels", Wave(Format(WAVE_FORMAT_PCM, 3, 22050, 16), data), false, 0, 0, 0, 0},
      {"12 bits", Wave(Format(WAVE_FORMAT_PCM, 1, 22050, 12), data), false, 0, 0, 0, 0},
      {"64-bit float", Wave(Format(3, 2, 22050, 64), data), false, 0, 0, 0, 0},
      {"truncated fmt", Riff({{"fmt ", Bytes(10, 1)}}), false, 0, 0, 0, 0},
      {"adpcm without extra", Riff({{"fmt ", FmtPayload(adpcm, Bytes(2, 0))}, {"data", data}}), false, 0, 0, 0, 0},
      {"not wave", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, false, 0, 0, 0, 0},
  };
  // Block align and byte rate are made to disagree with the rest of the format here; both files
  // must be refused.
  auto lying = pcm;
  lying.nAvgBytesPerSec = 0;
  Bytes zeroRate = Wave(lying, data);
  auto lyingAlign = pcm;
  lyingAlign.nBlockAlign = 1;
  Bytes badAlign = Wave(lyingAlign, data);
  for (const auto& row : rows) {
    TMediaInfo info;
    auto stream = MemoryStream(row.file);
    bool ok = TMediaInfoExtractor::GetMediaInfo(stream.get(), u"x.wav", info);
    ASSERT_EQ(ok, row.ok) << row.name;
    if (!ok) continue;
    EXPECT_EQ(info.SourceType(), row.type) << row.name;
    EXPECT_EQ(info.DataStart(), row.dataStart) << row.name;
    EXPECT_EQ(info.DataSize(), row.dataSize) << row.name;
    EXPECT_EQ(info.Duration(), row.duration) << row.name;
  }
  for (const Bytes* bad : {&zeroRate, &badAlign}) {
    TMediaInfo info;
    auto stream = MemoryStream(*bad);
    EXPECT_FALSE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"x.wav", info));
  }
  TMediaInfo info;
  // rows[4] is the ADPCM row: its 32 extra fmt bytes must come through both in cbSize and in
  // Extra().
  auto stream = MemoryStream(rows[4].file);
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"x.wav", info));
  EXPECT_EQ(info.Format().cbSize, 32);
  EXPECT_EQ(Bytes(info.Extra(), info.Extra() + 32), adpcmExtra);
  // rows[6] is the MPEG-in-WAVE row, which must be flagged as such.
  auto mpegStream = MemoryStream(rows[6].file);
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(mpegStream.get(), u"x.wav", info));
  EXPECT_TRUE(info.MpegInWave());
}

TEST(MediaInfoExtractor, RoutesByContentAndName) {
  // These are static so that the capture-free lambdas below can reach them.
  static int opened = 0;
  static std::u16string seenExt;
  Bytes mp3 = Frames128(5);
  const TDecoderOpener previousOpener = DecoderOpenerHook;
  struct {
    std::u16string name;
    bool hook;
    bool ok;
    int opened;
  } rows[] = {
      {u"x.MP3", false, true, 0},  {u"a/b.mp2", false, true, 0}, {u"x.mp3?1", false, false, 0},
      {u"x.mp3?1", true, true, 1}, {u"x.ogg", true, true, 1},    {u"x.ogg", false, false, 0},
  };
  // Without the hook, only the built-in MPEG reader answers: it matches .MP3 in any case and .mp2
  // inside a path, but not a name with a ?1 suffix, and it never matches .ogg. With the hook set,
  // each of those unmatched names goes to the opener exactly once.
  for (const auto& row : rows) {
    opened = 0;
    TDecoderOpener opener = [](TStream*, const std::u16string& ext, TMediaInfo& info) {
      ++opened;
      seenExt = ext;
      info.SetSourceType(stBridge);
      return true;
    };
    DecoderOpenerHook = row.hook ? opener : nullptr;
    TMediaInfo info;
    auto stream = MemoryStream(mp3);
    EXPECT_EQ(TMediaInfoExtractor::GetMediaInfo(stream.get(), row.name, info), row.ok);
    EXPECT_EQ(opened, row.opened);
  }
  // The opener receives the extension with its leading dot.
  EXPECT_EQ(seenExt, u".ogg");
  // A RIFF file the WAVE reader refuses goes to the opener.
  opened = 0;
  DecoderOpenerHook = [](TStream*, const std::u16string&, TMediaInfo&) { return ++opened > 0; };
  TMediaInfo info;
  // The WAVE reader refuses this format tag, so the file falls through to the opener.
  auto avi = MemoryStream(Riff({{"fmt ", FmtPayload(Format(0x161, 2, 44100, 16))}, {"data", Bytes(10, 0)}}));
  EXPECT_TRUE(TMediaInfoExtractor::GetMediaInfo(avi.get(), u"x.wma", info));
  EXPECT_EQ(opened, 1);
  // Restores the hook that was in place before the test began, so later tests see it unchanged.
  DecoderOpenerHook = previousOpener;
}
