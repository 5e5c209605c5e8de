// The mixer and composite audio against plain references in the same run:
//   - MixerChannels/N: N channels of the music player (converter, fade and fill of each stream
//     buffer, the null sink's mix) for 100 ms of sound per iteration, with a cross-fading seek
//     every 20 iterations, timed after three seeks (the steady state); the time per channel at 32
//     should be at most 1.2 x that at 1;
//   - a 10000-byte block of a composite of four items with envelopes, mixed from decoded PCM
//     (CompositeMixingOnly), against a plain gain-and-sum loop over the same PCM: at most 1.5 x;
//     CompositeFourEnvelopedItems adds the reading of the items from memory streams.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <map>
#include <sys/resource.h>

#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxStreamUtils.h"
#include "platform/user/memory_backend.h"

using namespace audio_fixtures;

namespace {

// Each file is one memory stream; an open is a window over it, so opening copies nothing.
std::map<std::u16string, TRef<TMemoryStream>> gFiles;
TStream* OpenFile(void*, void*, const std::u16string& name) {
  auto it = gFiles.find(name);
  if (it == gFiles.end()) return nullptr;
  return MakeRef<TPartialStream>(it->second.get(), 0, it->second->GetSize(), false).detach();
}
void CloseFile(void*, void*, TStream* stream) { stream->Free(); }

Bytes Noise(uint32_t frames, uint32_t seed) {
  std::vector<int16_t> s(frames * 2);
  for (auto& v : s) {
    seed = seed * 1103515245 + 12345;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) / 4);
  }
  return Wave(Format(win::WAVE_FORMAT_PCM, 2, 44100, 16), ToBytes(s));
}

TRef<TWaveOutDevice> ManualDevice() { return MakeRef<TwinWaveOutDevice>(false); }

constexpr int kSeekEvery = 20;  // iterations of 100 ms between cross-fading seeks
constexpr int kWarmUpSeeks = 3;

void MixerChannels(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::atomic<uint64_t> now{1000};
  win::SetClockHook([&] { return now.load(); });
  win::ResetWindowLayer();
  win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
  InitGlobalWndAPI();
  win::InstallDirectSound();
  win::SelectSoundSink("null");
  InitMusicClasses();
  SoundDeviceFactoryHook = &ManualDevice;
  InstallConverterFactory();
  SetChannelKiller(MakeRef<TChannelKiller>(false));
  gFiles[u"noise"] = MemoryStream(Noise(44100 * 60, 3));
  {
    auto player = MakeRef<TMusicPlayerClass>();
    player->SetOpenCallback({&OpenFile, nullptr});
    player->SetCloseCallback({&CloseFile, nullptr});
    auto* device = static_cast<TwinWaveOutDevice*>(player->Device());
    std::vector<TRef<TChannelMusic>> channels;
    for (int i = 0; i < n; ++i) {
      TRef<TChannel> c = player->CreateChannel(u"noise", 1000.0 * i);
      channels.emplace_back(static_cast<TChannelMusic*>(c.detach()));
      channels.back()->SetVolume(0.5f);
      channels.back()->Play(10);
    }
    int iteration = 0;
    auto step = [&] {
      now += 100;
      if (++iteration % kSeekEvery == 0)
        for (auto& c : channels) c->SetPosition(1000.0 * (iteration % (2 * kSeekEvery)));
      for (auto& c : channels)
        for (auto& instance : c->Instances()) static_cast<TwinWaveOutBuffer*>(instance->Buffer())->Fill();
      win::PumpSoundDevice(device->DirectSound());
      ChannelKiller()->Work();
    };
    // Steady state: seeks replace instances while older ones still wait for the reaper, so the
    // device and the converters reuse memory only from the third seek on.
    for (int i = 0; i < kWarmUpSeeks * kSeekEvery; ++i) step();
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) step();
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    // Page faults per iteration: fresh memory in the timed loop, which makes the figure unsteady.
    state.counters["faults"] = benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["per_channel"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    channels.clear();
    now += 10000;
    ChannelKiller()->Work();
  }
  SetChannelKiller(nullptr);
  DoneConverterFactory();
  DoneMusicClasses();
  DoneGlobalWndAPI();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
  win::SetClockHook(nullptr);
  gFiles.clear();
}
BENCHMARK(MixerChannels)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kFrames = TCompositeConverter::kBlockFrames;
constexpr int kItems = 4;

// 100 blocks of each item's decoded PCM; both loops below read the same.
std::vector<std::vector<int16_t>> DecodedItems() {
  std::vector<std::vector<int16_t>> pcm(kItems, std::vector<int16_t>(kFrames * 2 * 100));
  uint32_t seed = 5;
  for (auto& a : pcm)
    for (auto& s : a) s = static_cast<int16_t>((seed = seed * 1103515245 + 12345) >> 18);
  return pcm;
}

void PlainGainAndSum(benchmark::State& state) {
  const auto pcm = DecodedItems();
  std::vector<int32_t> mix(kFrames * 2);
  std::vector<int16_t> out(kFrames * 2);
  uint32_t at = 0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0);
    for (int i = 0; i < kItems; ++i) {
      const int16_t* s = pcm[i].data() + at;
      const double g = 0.5 + 0.1 * i;
      for (uint32_t k = 0; k < kFrames * 2; ++k) mix[k] += static_cast<int32_t>(std::nearbyint(s[k] * g));
    }
    for (uint32_t k = 0; k < kFrames * 2; ++k) out[k] = static_cast<int16_t>(std::clamp(mix[k], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
    at = (at + kFrames * 2) % (kFrames * 2 * 99);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TCompositeConverter::kBlockBytes);
}
BENCHMARK(PlainGainAndSum)->Unit(benchmark::kMicrosecond);

// The composite's mixing alone: the four items' envelopes (as CompositeFourEnvelopedItems
// compiles them) applied to the same decoded PCM as PlainGainAndSum, summed and clipped.
void CompositeMixingOnly(benchmark::State& state) {
  const auto pcm = DecodedItems();
  std::vector<TVolumeParamsList> volumes(kItems, TVolumeParamsList(true));
  for (auto& v : volumes) {
    v.Envelopes.emplace_back();
    v.Envelopes.back().Points = {{0, 200}, {30000, 900}, {60000, 300}};
    v.Compile(60000, 44100 * 4);
  }
  std::vector<int32_t> mix(kFrames * 2);
  std::vector<int16_t> out(kFrames * 2);
  std::vector<double> gains(kFrames);
  uint32_t at = 0;
  int64_t position = 0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0);
    for (int i = 0; i < kItems; ++i) {
      volumes[i].Seek(position);
      volumes[i].Gains(position, kFrames, gains.data());
      for (auto& g : gains) g = ItemGain(g);
      MixFramesAtGains(pcm[i].data() + at, gains.data(), kFrames, mix.data());
    }
    FinishFrames(mix.data(), nullptr, kFrames, out.data());
    benchmark::DoNotOptimize(out.data());
    at = (at + kFrames * 2) % (kFrames * 2 * 99);
    position = (position + TCompositeConverter::kBlockBytes) % (TCompositeConverter::kBlockBytes * 1000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TCompositeConverter::kBlockBytes);
}
BENCHMARK(CompositeMixingOnly)->Unit(benchmark::kMicrosecond);

void CompositeFourEnvelopedItems(benchmark::State& state) {
  InstallConverterFactory();
  TCompositeParams p;
  p.Duration = 60000;
  for (int i = 0; i < kItems; ++i) {
    std::u16string name = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    gFiles[name] = MemoryStream(Noise(44100 * 61, 11 + i));
    auto item = std::make_unique<TCompositeItem2>();
    item->FileName = name;
    item->Duration = 60000;
    item->Volume.Envelopes.emplace_back();
    item->Volume.Envelopes.back().Points = {{0, 200}, {30000, 900}, {60000, 300}};
    p.Items.push_back(std::move(item));
  }
  auto converter = MakeRef<TCompositeConverter>(p.Save(), TStreamOpenCallback{&OpenFile, nullptr},
                                                TStreamCloseCallback{&CloseFile, nullptr});
  TMediaInfo info;
  GetCompositeInfo(p.Save(), info);
  converter->Open(info);
  for (auto _ : state) {
    if (!converter->ReadData(TCompositeConverter::kBlockBytes)) converter->SetPosition(0);
    benchmark::DoNotOptimize(converter->OutputBuffer().Data());
    converter->OutputBuffer().Consume(TCompositeConverter::kBlockBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TCompositeConverter::kBlockBytes);
  converter.reset();
  gFiles.clear();
  DoneConverterFactory();
}
BENCHMARK(CompositeFourEnvelopedItems)->Unit(benchmark::kMicrosecond);

}  // namespace
