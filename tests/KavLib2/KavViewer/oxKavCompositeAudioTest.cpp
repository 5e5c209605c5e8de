/*
 * Exercises composite audio: a descriptor of timed file items with volume envelopes is saved to
 * one line of text, loaded back, and mixed by TCompositeConverter into 44100 Hz stereo 16-bit
 * output. Item files are WAV images kept in gFiles and reach the converter through OpenFile and
 * CloseFile, so each test fills gFiles, builds a TCompositeParams and reads frames back through
 * Mix. The fixture installs the converter factory before each test and removes it, with the files,
 * afterwards. The last two tests drive the block loops and envelope gains directly and check them
 * against per-sample and per-frame arithmetic.
 */
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>

#include <unistd.h>

#include "KavLib2/KavViewer/ClickSources.h"
#include "RoViz/Music/AudioFixtures.h"

using namespace win;
using namespace audio_fixtures;

namespace {

// Item files by name. OpenFile looks items up here, so a name left out plays as a missing file;
// TearDown empties it so no test sees another's files.
std::map<std::u16string, Bytes> gFiles;
// An unknown name gives nullptr; otherwise a memory stream over the stored bytes, detached so the
// stream lives until CloseFile frees it.
TStream* OpenFile(void*, void*, const std::u16string& name) {
  auto it = gFiles.find(name);
  return it == gFiles.end() ? nullptr : MemoryStream(it->second).detach();
}
void CloseFile(void*, void*, TStream* stream) { stream->Free(); }

// Stereo 16-bit at 44100 Hz: every frame (left, right).
Bytes Constant(uint32_t frames, int16_t left, int16_t right) {
  // Interleaved left then right: 4 bytes per frame, the unit Mix reads by.
  std::vector<int16_t> s;
  for (uint32_t i = 0; i < frames; ++i) {
    s.push_back(left);
    s.push_back(right);
  }
  return Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), ToBytes(s));
}

// Frame f holds (f / 4, -(f / 4)).
Bytes Ramp(uint32_t frames) {
  std::vector<int16_t> s;
  for (uint32_t i = 0; i < frames; ++i) {
    // Each value repeats over four frames, so frame 26460 reads 6615; the value read back shows
    // where a seek landed.
    s.push_back(static_cast<int16_t>(i / 4));
    s.push_back(static_cast<int16_t>(-static_cast<int>(i / 4)));
  }
  return Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), ToBytes(s));
}

// The returned reference stays valid as more items are added, since the vector holds unique_ptrs
// whose items never move.
TCompositeItem2& AddItem(TCompositeParams& p, const char16_t* name, int32_t timeLine, int32_t begin, int32_t duration) {
  auto item = std::make_unique<TCompositeItem2>();
  item->FileName = name;
  item->TimeLine = timeLine;
  item->BeginTime = begin;
  item->Duration = duration;
  p.Items.push_back(std::move(item));
  return *p.Items.back();
}

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallConverterFactory(); }
  void TearDown() override {
    DoneConverterFactory();
    // Files are cleared after the factory is gone, so no later test finds them.
    gFiles.clear();
  }

  // Mixes `ms` of the descriptor from `from` ms on; (left, right) per frame.
  std::vector<std::pair<int, int>> Mix(const std::u16string& text, uint32_t frames, double from = 0) {
    // Builds a converter over the descriptor, opens it with the descriptor's media info,
    // optionally seeks to `from` ms, then reads `frames` frames in one ReadData call (4 bytes
    // each) and splits the output into signed pairs.
    auto converter = MakeRef<TCompositeConverter>(text, TStreamOpenCallback{&OpenFile, nullptr},
                                                  TStreamCloseCallback{&CloseFile, nullptr});
    TMediaInfo info;
    EXPECT_TRUE(GetCompositeInfo(text, info));
    EXPECT_TRUE(converter->Open(info));
    // A start at 0 needs no seek, so the first block comes from the descriptor's start.
    if (from > 0) converter->SetPosition(from);
    converter->ReadData(frames * 4);
    std::vector<std::pair<int, int>> out;
    const uint8_t* d = converter->OutputBuffer().Data();
    for (uint32_t k = 0; k < frames; ++k) {
      int16_t l, r;
      // memcpy reads the 16-bit samples without assuming the output buffer's alignment.
      std::memcpy(&l, d + 4 * k, 2);
      std::memcpy(&r, d + 4 * k + 2, 2);
      out.emplace_back(l, r);
    }
    return out;
  }
};

// The automatic 10 ms edge fades of an item of `frames` frames, at frame j of the item.
double Edge(int64_t j, int64_t frames) {
  // Outside the item the gain is 0.
  if (j < 0 || j >= frames) return 0;
  // Ramps over 441 frames (10 ms at 44100 Hz) at each end: in a 13230-frame item, frame 220 gives
  // 220/441, about 0.499, and frame 13000 gives 230/441.
  return std::min({1.0, j / 441.0, (frames - j) / 441.0});
}

}  // namespace

TEST_F(CompositeTest, SaveLoadRoundTripAndMerging) {
  TCompositeParams p;
  p.Duration = 30000;
  TCompositeItem2& a = AddItem(p, u"a.wav", 0, 100, 20000);
  a.Volume.Envelopes.emplace_back();
  a.Volume.Envelopes.back().Points = {{0, 500}, {1000, 1000}};
  // A file name holding '=' and ';' has to survive Save's escaping unchanged.
  AddItem(p, u"LoadFromDisk:/x/b=c;d.wav", 5000, 0, 0);
  p.MainVolume = std::make_unique<TVolumeParamsList>(false);
  p.MainVolume->Envelopes.emplace_back();
  p.MainVolume->Envelopes.back().Points = {{0, 800}};
  std::u16string text = p.Save();
  ASSERT_TRUE(IsComposite(text));
  // The saved descriptor is a single line.
  EXPECT_EQ(text.find(u'\n'), std::u16string::npos);

  TCompositeParams q;
  ASSERT_TRUE(q.Load(text + text));
  EXPECT_EQ(q.Duration, 60000);
  ASSERT_EQ(q.Items.size(), 4u);
  const int32_t timeLines[] = {0, 5000, 30000, 35000};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(q.Items[i]->TimeLine, timeLines[i]) << i;
  EXPECT_EQ(q.Items[1]->FileName, u"LoadFromDisk:/x/b=c;d.wav");
  EXPECT_EQ(q.Items[2]->BeginTime, 100);
  EXPECT_EQ(q.Items[2]->Duration, 20000);
  ASSERT_EQ(q.Items[0]->Volume.Envelopes.size(), 1u);
  EXPECT_EQ(q.Items[0]->Volume.Envelopes[0].Points.size(), 2u);
  EXPECT_EQ(q.Items[0]->Volume.Envelopes[0].Points[0].Volume, 500);
  ASSERT_TRUE(q.MainVolume);
  EXPECT_EQ(q.MainVolume->Envelopes[0].Points[0].Volume, 800);

  // Failing descriptors.
  TCompositeParams empty;
  empty.Duration = 1000;
  EXPECT_FALSE(q.Load(empty.Save()));  // no item
  p.Duration = 0;
  EXPECT_FALSE(q.Load(p.Save()));  // no duration
  EXPECT_FALSE(q.Load(u"plain.wav"));
  EXPECT_FALSE(IsComposite(u""));
  // The marker cut to 35 characters is not recognised.
  EXPECT_FALSE(IsComposite(std::u16string(kCompositeMarker).substr(0, 35)));
  // A backslash followed by q is not a known escape, so the load fails.
  EXPECT_FALSE(q.Load(std::u16string(kCompositeMarker) + u"[Main]\\q"));  // bad escape
}

TEST_F(CompositeTest, EnvelopeCompileTable) {
  struct Row {
    std::vector<TVolumeItem> points;
    int64_t length;
    std::vector<std::pair<int64_t, double>> compiled;  // position, volume
  } rows[] = {
      {{}, 1000, {{176400, 1.0}}},                                            // empty: unity
      {{{500, 0}, {0, 1000}}, 1000, {{0, 1.0}, {88200, 0.0}, {176400, 0.0}}},  // sorted
      {{{0, 200}, {0, 400}, {100, 400}}, 100, {{0, 0.4}, {17640, 0.4}}},       // equal times: the later
  };
  for (const Row& row : rows) {
    TVolumeParams e;
    e.Points = row.points;
    // Compile takes the length in ms and 176400 bytes per second (44100 frames of 4 bytes): 500 ms
    // becomes position 88200 and 1000 ms 176400, while volumes in thousandths become factors, 1000
    // giving 1.0.
    e.Compile(row.length, 176400);
    ASSERT_EQ(e.Compiled.size(), row.compiled.size());
    for (size_t i = 0; i < row.compiled.size(); ++i) {
      EXPECT_EQ(e.Compiled[i].Position, row.compiled[i].first) << i;
      EXPECT_DOUBLE_EQ(e.Compiled[i].Volume, row.compiled[i].second) << i;
    }
    // Every compiled list ends in a point flagged Last.
    EXPECT_TRUE(e.Compiled.back().Last);
  }
  // Slope per frame and seeking by interpolation.
  TVolumeParams e;
  e.Points = {{0, 0}, {1000, 1000}};
  e.Compile(1000, 176400);
  // A rise from 0 to 1.0 over 1000 ms is 1/44100 per frame, even though positions are kept in
  // bytes.
  EXPECT_DOUBLE_EQ(e.Compiled[1].Slope, 1.0 / 44100);
  // Byte 44100 is frame 11025, a quarter of the way, so Seek interpolates 0.25.
  e.Seek(4 * 11025);
  EXPECT_NEAR(e.Value, 0.25, 1e-12);
  // Each Advance moves the value by one frame's slope: 100 calls from 0.25 reach 11125/44100.
  for (int k = 0; k < 100; ++k) e.Advance(4 * (11025 + k));
  EXPECT_NEAR(e.Value, (11025 + 100) / 44100.0, 1e-9);
}

TEST_F(CompositeTest, VolumeParamsText) {
  struct Row {
    const char16_t* text;
    int32_t begin;
    bool ok;
    std::vector<std::pair<int32_t, int32_t>> points;
  } rows[] = {
      {u"0:65536,44100:32768", 0, true, {{0, 1000}, {1000, 500}}},
      {u"0:65536,0:0", 0, true, {{0, 1000}, {1, 0}}},                     // times must increase
      {u"0:0,44100:65536", 500, true, {{0, 500}, {500, 1000}}},           // before begin: interpolated
      {u"0:0,22050:65536,44100:0", 500, true, {{0, 1000}, {500, 0}}},    // a point at begin
      {u"", 0, true, {}},
      {u"12", 0, false, {}},
      {u"1:x", 0, false, {}},
      {u"99999999999999999999:1", 0, false, {}},
  };
  for (const Row& row : rows) {
    TVolumeParams e;
    // Pairs are frame:level at 44100 frames per second, with levels out of 65536 becoming
    // thousandths, so 44100:32768 is 1000 ms at 500. Points before `begin` ms are dropped, the
    // value at begin is interpolated into a point at 0, and later times are shifted back by begin;
    // a repeated time becomes 1 ms after the one before. A pair without a colon, a non-number or
    // an overflowing time fails.
    EXPECT_EQ(ParseVolumeParams(row.text, 44100, row.begin, e), row.ok) << std::string(row.text, row.text + 3);
    if (!row.ok) continue;
    ASSERT_EQ(e.Points.size(), row.points.size());
    for (size_t i = 0; i < row.points.size(); ++i) {
      EXPECT_EQ(e.Points[i].Time, row.points[i].first);
      EXPECT_EQ(e.Points[i].Volume, row.points[i].second);
    }
  }
}

TEST_F(CompositeTest, ItemStartingMidBlockIsMixedFromItsFirstFrame) {
  gFiles[u"a"] = Constant(44100, 1000, -2000);
  gFiles[u"b"] = Constant(44100, 3000, 500);
  TCompositeParams p;
  p.Duration = 400;
  AddItem(p, u"a", 0, 0, 300);
  AddItem(p, u"b", 30, 0, 100);  // byte 5292: frame 1323 of the first block
  auto out = Mix(p.Save(), 17640);
  // 300 ms is 13230 frames and 100 ms is 4410; b's start at 30 ms is frame 1323.
  const int64_t aFrames = 300 * 441 / 10, bStart = 1323, bFrames = 100 * 441 / 10;
  for (int64_t k = 0; k < 17640; ++k) {
    double ga = Edge(k, aFrames), gb = Edge(k - bStart, bFrames);
    // The converter's gain rule: gains in [0.99, 1.01) leave the sample as it is, gains up to
    // 0.00001 silence it, and others round half to even as nearbyint does.
    auto value = [](int s, double g) {
      if (g >= 0.99 && g < 1.01) return s;
      return g <= 0.00001 ? 0 : static_cast<int>(std::nearbyint(s * g));
    };
    ASSERT_EQ(out[k].first, value(1000, ga) + value(3000, gb)) << k;
    ASSERT_EQ(out[k].second, value(-2000, ga) + value(500, gb)) << k;
  }
  // After the last item: silence up to the duration.
  EXPECT_EQ(out[300 * 441 / 10 + 5], std::make_pair(0, 0));
}

TEST_F(CompositeTest, MainVolumeAndClipping) {
  gFiles[u"loud"] = Constant(44100, 30000, -30000);
  TCompositeParams p;
  p.Duration = 500;
  AddItem(p, u"loud", 0, 0, 500);
  AddItem(p, u"loud", 0, 0, 500);
  auto out = Mix(p.Save(), 10000);
  // Two items at 30000 sum to 60000 and -60000, which are clipped to the 16-bit range.
  EXPECT_EQ(out[5000], std::make_pair(32767, -32768));
  p.MainVolume = std::make_unique<TVolumeParamsList>(false);
  p.MainVolume->Envelopes.emplace_back();
  p.MainVolume->Envelopes.back().Points = {{0, 250}};
  out = Mix(p.Save(), 10000);
  // A main volume of 250 scales the unclipped sum, 60000 × 0.25 = 15000, so clipping comes after
  // the main gain.
  EXPECT_EQ(out[5000], std::make_pair(15000, -15000));
  p.MainVolume->Envelopes.back().Points = {{0, 0}};
  out = Mix(p.Save(), 10000);
  EXPECT_EQ(out[5000], std::make_pair(0, 0));
}

TEST_F(CompositeTest, SeekPositionsTheDecoderAtBeginPlusOffset) {
  gFiles[u"ramp"] = Ramp(88200);
  TCompositeParams p;
  p.Duration = 1500;
  AddItem(p, u"ramp", 200, 100, 0);
  auto out = Mix(p.Save(), 100, 700);
  // 700 ms on the time line is 500 ms into the item, 600 ms into the file: frame 26460.
  EXPECT_EQ(out[0], std::make_pair(26460 / 4, -(26460 / 4)));
  // 26559 / 4 = 6639: the frames after the seek point follow one by one.
  EXPECT_EQ(out[99], std::make_pair((26460 + 99) / 4, -((26460 + 99) / 4)));
}

// An item begun 80 ms into its file, mixed from the start and after a seek, sounds where the
// file's own decode from the same point puts it, whatever the source's encoding and format.
TEST_F(CompositeTest, SeekLandsEachEncodingWhereItsDecodeDoes) {
  namespace cs = click_sources;
  // A folder per process id, so runs at the same time do not share files.
  auto folder = std::filesystem::temp_directory_path() / ("kav-composite-clicks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const cs::Source& source : cs::kSources) {
    SCOPED_TRACE(source.name);
    Bytes file = cs::Encode(source);
    // Encode gives no bytes when its encoder is not available, and that source is skipped.
    if (file.empty()) {
      std::cout << "skipped (no " << source.encoder << "): " << source.name << "\n";
      continue;
    }
    // The mixer sees .mp3 or .wav by the extension's first letter; the file on disk keeps the
    // source's own extension for DecodedOnsets.
    const std::u16string name = std::u16string(u"click.") + (source.extension[0] == 'm' ? u"mp3" : u"wav");
    gFiles[name] = file;
    const auto path = folder / (std::string("click.") + source.extension);
    cs::Write(path, file);
    TCompositeParams p;
    p.Duration = 3000;
    AddItem(p, name.c_str(), 0, 80, 0);
    // Mixed once from the start and once after a 2000 ms seek, and each time compared with the
    // file decoded from 80 ms plus the seek.
    for (double from : {0.0, 2000.0}) {
      auto mixed = Mix(p.Save(), 44100, from);
      std::vector<int16_t> pcm;
      for (auto [l, r] : mixed) {
        pcm.push_back(static_cast<int16_t>(l));
        pcm.push_back(static_cast<int16_t>(r));
      }
      // pcm.size() * 2 bytes of 16-bit samples over 2 channels.
      auto heard = cs::Onsets(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 44100, 2);
      auto decoded = cs::DecodedOnsets(path, 80 + from);
      ASSERT_FALSE(decoded.empty()) << from;
      ASSERT_FALSE(heard.empty()) << from;
      EXPECT_NEAR(heard[0], decoded[0], 15) << from;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_F(CompositeTest, ItemsOfOtherRatesKeepLengthAndPitch) {
  struct Row {
    WAVEFORMATEX format;
  } rows[] = {{Format(WAVE_FORMAT_PCM, 1, 22050, 16)}, {Format(WAVE_FORMAT_PCM, 2, 48000, 16)}};
  for (const Row& row : rows) {
    // 200 ms of a 441 Hz sine.
    const uint32_t frames = row.format.nSamplesPerSec / 5;
    std::vector<int16_t> s;
    for (uint32_t i = 0; i < frames; ++i)
      for (int c = 0; c < row.format.nChannels; ++c)
        s.push_back(static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 441.0 * i / row.format.nSamplesPerSec))));
    // Both formats hold 200 ms of a 441 Hz sine: 4410 frames at 22050 Hz mono, or 9600 frames at
    // 48000 Hz stereo.
    gFiles[u"odd"] = Wave(row.format, ToBytes(s));
    TCompositeParams p;
    p.Duration = 400;
    AddItem(p, u"odd", 0, 0, 0);
    auto out = Mix(p.Save(), 17640);
    int last = -1, crossings = 0;
    // Scans the left channel for the last nonzero frame and for upward zero crossings.
    for (int k = 1; k < 17640; ++k) {
      if (out[k].first != 0) last = k;
      if (out[k - 1].first < 0 && out[k].first >= 0) ++crossings;
    }
    // Length kept: 200 ms at 44100 Hz ends near frame 8820.
    EXPECT_NEAR(last, 8820, 3) << row.format.nSamplesPerSec;
    // Pitch kept: 441 Hz over 200 ms gives about 88 upward crossings.
    EXPECT_NEAR(crossings, 88, 1) << row.format.nSamplesPerSec;
  }
}

TEST_F(CompositeTest, MissingFilesPlayWithoutThem) {
  gFiles[u"a"] = Constant(44100, 1000, 1000);
  TCompositeParams p;
  p.Duration = 200;
  // The missing file plays as silence, and the item after it is still mixed.
  AddItem(p, u"missing", 0, 0, 100);
  AddItem(p, u"a", 50, 0, 100);
  auto out = Mix(p.Save(), 8820);
  EXPECT_EQ(out[100], std::make_pair(0, 0));
  // a starts at 50 ms, which is frame 2205; 1000 frames in, past its 441-frame fade, the sample
  // comes through unchanged.
  EXPECT_EQ(out[2205 + 1000], std::make_pair(1000, 1000));
}

TEST_F(CompositeTest, ChannelOverADescriptorThroughTheHooks) {
  InstallCompositeAudio();
  gFiles[u"a"] = Constant(44100, 1000, 1000);
  TCompositeParams p;
  p.Duration = 2500;
  AddItem(p, u"a", 0, 0, 0);
  TMediaInfo info;
  // The info hook reports the composite source type and the descriptor's 2500 ms.
  ASSERT_TRUE(CompositeInfoHook(p.Save(), info));
  EXPECT_EQ(info.SourceType(), stComposite);
  EXPECT_EQ(info.Duration(), 2500u);
  auto converter = CompositeConverterHook(p.Save(), info, {&OpenFile, nullptr}, {&CloseFile, nullptr});
  ASSERT_TRUE(converter);
  EXPECT_TRUE(converter->Open(info));
  // A plain file name is not a descriptor, so the hook makes no converter.
  EXPECT_FALSE(CompositeConverterHook(u"a", info, {}, {}));
  DoneCompositeAudio();
}

// The block loops round as std::nearbyint would, halves to even, at every gain the envelopes give.
TEST(CompositeLoops, RoundAndClipAsPerSampleArithmetic) {
  // The samples include odd values whose products land on .5, plus the 16-bit extremes.
  const std::vector<int16_t> samples = {0, 1, -1, 3, -3, 5, -5, 32767, -32768, 12345, -12345, 7, -7, 9, 1001};
  // The gains include 0.995 inside the unity band, 1e-6 below the silence cutoff, and 0.5, 1.5 and
  // 2.5, which put products on .5 (0.5 × 5 = 2.5 rounds to 2).
  const std::vector<double> gains = {0.5, 1.5, 2.5, 0.25, 0.75, 0.3, 1.0, 0.0, 0.995, 1e-6, 9.99, 0.1, 0.333};
  std::vector<int16_t> pcm;
  std::vector<double> frameGains;
  for (double g : gains)
    for (int16_t s : samples) {
      // The right channel is -s/2.
      pcm.insert(pcm.end(), {s, static_cast<int16_t>(-s / 2)});
      // All frames of one group share a gain, so frame k has gains[k / samples.size()].
      frameGains.push_back(ItemGain(g));
    }
  const auto frames = static_cast<uint32_t>(frameGains.size());
  // The accumulator starts at 3, so every mixed value shows that MixFramesAtGains adds into it.
  std::vector<int32_t> mix(2 * frames, 3);
  MixFramesAtGains(pcm.data(), frameGains.data(), frames, mix.data());
  std::vector<int16_t> out(2 * frames);
  std::vector<double> mainGains(frames);
  // Main gains step through the list by 7, so they vary apart from the item gains.
  for (uint32_t k = 0; k < frames; ++k) mainGains[k] = MainGain(gains[(k * 7) % gains.size()]);
  FinishFrames(mix.data(), mainGains.data(), frames, out.data());
  for (uint32_t k = 0; k < 2 * frames; ++k) {
    const double g = gains[k / 2 / samples.size()];
    const int32_t item = g >= 0.99 && g < 1.01 ? pcm[k] : g <= 0.00001 ? 0 : static_cast<int32_t>(std::nearbyint(pcm[k] * g));
    ASSERT_EQ(mix[k], 3 + item) << k;
    const double m = gains[((k / 2) * 7) % gains.size()];
    int64_t v = mix[k];
    // Main gain rule: inside [0.99, 1.01) the value is unchanged, below 0.001 it becomes zero,
    // otherwise it is rounded half to even; the result is then clamped to 16 bits.
    if (m >= 1.01 || m < 0.99) v = m < 0.001 ? 0 : static_cast<int64_t>(std::nearbyint(v * m));
    ASSERT_EQ(out[k], std::clamp<int64_t>(v, -32768, 32767)) << k;
  }
  // Without a main volume the mix is only clipped.
  FinishFrames(mix.data(), nullptr, frames, out.data());
  // With null main gains the sum is only clamped.
  for (uint32_t k = 0; k < 2 * frames; ++k) ASSERT_EQ(out[k], std::clamp(mix[k], -32768, 32767)) << k;
}

// A block's gains, taken at once across points, unity stretches and the end, agree with the
// frame-by-frame evaluation, and leave the envelopes where the next block goes on.
TEST(CompositeLoops, BlockGainsFollowTheEnvelopesFrameByFrame) {
  // Two lists built alike: batch is asked for whole blocks, single frame by frame.
  TVolumeParamsList batch(true), single(true);
  for (TVolumeParamsList* list : {&batch, &single}) {
    list->Envelopes.emplace_back();
    // The points at 1005 lie near unity, and the drop from 3000 to 500 at 190 ms is steep.
    list->Envelopes.back().Points = {{0, 200}, {30, 1000}, {100, 1005}, {190, 3000}, {200, 500}};
    list->Envelopes.emplace_back();
    list->Envelopes.back().Points = {{0, 1000}, {150, 4000}};
    // 250 ms is 44100 bytes, or 11025 frames, and each edge fade spans 441 frames.
    list->Compile(250, 176400);  // edge fades over the first and last 10 ms
  }
  single.Seek(0);
  std::vector<double> gains(3000);
  // Blocks of 1000 frames start at frames 0, 1000, 4000 and 8000: the first two run on from each
  // other, and the others follow gaps.
  for (int64_t p : {int64_t{0}, int64_t{4 * 1000}, int64_t{4 * 4000}, int64_t{4 * 8000}}) {
    batch.Gains(p, 1000, gains.data());
    for (uint32_t k = 0; k < 1000; ++k) {
      bool flat;
      const double expected = single.Gain(p + 4 * k, flat);
      // The tolerance scales with the gain, so large gains compare relatively.
      ASSERT_NEAR(gains[k], expected, 1e-9 * std::max(1.0, expected)) << p << " " << k;
      if (flat) {
        // Where single reports a flat stretch, the batch gain is exactly 1.0.
        ASSERT_EQ(gains[k], 1.0);
      }
    }
    // single is seeked over each gap to where the next block starts, while batch takes the
    // position from Gains itself.
    if (p == 4 * 1000) single.Seek(4 * 4000);  // a gap: both seek over it
    if (p == 4 * 4000) single.Seek(4 * 8000);
  }
  // Past the last point every envelope holds: its end volume, and the edge fade's 0.
  batch.Gains(4 * 12000, 10, gains.data());
  // Frame 12000 is past the 11025-frame length, where the edge fade is 0.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(gains[k], 0.0);
}
