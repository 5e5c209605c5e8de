#include "RoViz/Music/MusicClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "AudioFixtures.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/kernel/sanitizers.h"
#include "platform/user/memory_backend.h"

using namespace win;
using namespace audio_fixtures;

namespace {

// A stream buffer driven by the test: Play hands out the first block, Fill and FadeQueued call
// the fill and fade-in-place callbacks, and every byte handed out is kept in Written.
class FakeBuffer : public TWaveOutBuffer {
 public:
  explicit FakeBuffer(const WAVEFORMATEX& f) : Format(f) {}
  float GetVolume() override { return Volume; }
  void SetVolume(float v) override { Volume = v; }
  void Play() override {
    Playing = true;
    Written.resize(BlockBytes());
    OnFirstBlock(this, BlockBytes(), Written.data());
  }
  void FadeOutNow() override { FadeRequested = true; }
  uint32_t GetBlockSize() override { return BlockBytes(); }
  uint32_t GetQueuedBytes() override { return Queued; }
  double GetPosition() override { return PositionMs; }

  void Fill(uint32_t bytes) {
    size_t at = Written.size();
    Written.resize(at + bytes);
    OnFill(this, bytes, Written.data() + at);
  }
  // Fades the last `bytes` written, as the output does with sound still queued.
  void FadeQueued(uint32_t bytes) {
    FadeRequested = false;
    OnFadeInPlace(this, bytes, Written.data() + Written.size() - bytes);
  }
  uint32_t BlockBytes() const { return kBlockFrames * Format.nBlockAlign; }
  int Sample(size_t frame, int channel = 0) const {
    size_t at = frame * Format.nBlockAlign;
    if (Format.wBitsPerSample == 8) return Written[at + channel];
    int16_t v;
    std::memcpy(&v, Written.data() + at + 2 * channel, 2);
    return v;
  }

  static constexpr uint32_t kBlockFrames = 64;
  WAVEFORMATEX Format;
  std::vector<uint8_t> Written;
  float Volume = 1.0f;
  bool Playing = false;
  bool FadeRequested = false;
  uint32_t Queued = 0;
  double PositionMs = 0;
};

class FakeTimer : public TTimerChannel {
 public:
  double GetPosition() override { return 1234; }
  void SetPosition(double) override {}
  bool IsPlaying() override { return playing; }
  void Start() override { playing = true; }
  void Stop() override { playing = false; }
  bool playing = false;
};

class FakeDevice : public TWaveOutDevice {
 public:
  bool IsReady() override { return Ready; }
  TRef<TWaveOutBuffer> CreateBuffer(const WAVEFORMATEX& format) override {
    auto buffer = MakeRef<FakeBuffer>(format);
    Buffers.push_back(buffer);
    return buffer;
  }
  TRef<TTimerChannel> CreateTimerChannel() override {
    if (FailTimer) throw Exception("SoundBuffer = nil");
    return MakeRef<FakeTimer>();
  }
  bool Ready = true;
  bool FailTimer = false;
  std::vector<TRef<FakeBuffer>> Buffers;
};

FakeDevice* gDevice = nullptr;
TRef<TWaveOutDevice> MakeFakeDevice() { return TRef<TWaveOutDevice>::Share(gDevice); }

// Sound files served from memory by name.
std::map<std::u16string, Bytes> gFiles;
TStream* OpenFile(void*, void*, const std::u16string& name) {
  auto it = gFiles.find(StripQuestionSuffix(name));
  return it == gFiles.end() ? nullptr : MemoryStream(it->second).detach();
}
void CloseFile(void*, void*, TStream* stream) { stream->Free(); }

Bytes Constant16(uint32_t frames, int16_t value) {
  return ToBytes(std::vector<int16_t>(2 * frames, value));
}

class VirtualClock {
 public:
  VirtualClock() { SetClockHook([this] { return now_.load(); }); }
  ~VirtualClock() { SetClockHook(nullptr); }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_{1000000};
};

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = MakeRef<FakeDevice>();
    gDevice = device_.get();
    previousDevice_ = std::exchange(SoundDeviceFactoryHook, &MakeFakeDevice);
    InstallConverterFactory();
    killer_ = MakeRef<TChannelKiller>(false);
    SetChannelKiller(killer_);
    gFiles[u"tone16"] = Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), Constant16(44100, 10000));
    gFiles[u"tone8"] = Wave(Format(WAVE_FORMAT_PCM, 1, 44100, 8), Bytes(44100, 228));
    gFiles[u"short"] = Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), Bytes());
    player_ = MakeRef<TMusicPlayerClass>();
    player_->SetOpenCallback({&OpenFile, nullptr});
    player_->SetCloseCallback({&CloseFile, nullptr});
  }
  void TearDown() override {
    player_.reset();
    SetChannelKiller(nullptr);
    killer_.reset();
    DoneConverterFactory();
    SoundDeviceFactoryHook = previousDevice_;
    gDevice = nullptr;
    gFiles.clear();
  }
  TRef<TChannelMusic> Channel(const char16_t* name, double start = -1) {
    TRef<TChannel> channel = player_->CreateChannel(name, start);
    return TRef<TChannelMusic>(static_cast<TChannelMusic*>(channel.detach()));
  }
  FakeBuffer* Buffer(TMusicChannel* instance) { return static_cast<FakeBuffer*>(instance->Buffer()); }
  FakeBuffer* Current(TChannelMusic* channel) { return Buffer(channel->Instances().back().get()); }

  VirtualClock clock_;
  TRef<FakeDevice> device_;
  TRef<TChannelKiller> killer_;
  TRef<TMusicPlayerClass> player_;
  TSoundDeviceFactory previousDevice_ = nullptr;
};

// Expected samples of a fade: the gain moves by 1/frames after each frame, as a float.
std::vector<int> FadeIn(int value, int center, uint32_t frames, size_t count) {
  std::vector<int> out;
  float gain = 0, step = 1.0f / static_cast<float>(frames);
  bool fading = true;
  for (size_t k = 0; k < count; ++k) {
    if (!fading) {
      out.push_back(value);
      continue;
    }
    double g = gain;
    out.push_back(value > center ? static_cast<int>(std::nearbyint((value - center) * g)) + center
                                 : center - static_cast<int>(std::nearbyint((center - value) * g)));
    gain += step;
    if (gain >= 1.0f) fading = false;
  }
  return out;
}

}  // namespace

TEST_F(MixerTest, FadeInPerFrameFor16And8Bits) {
  struct Row {
    const char16_t* name;
    double fadeMs;
    int value, center;
    uint32_t frames;
  } rows[] = {{u"tone16", 0, 10000, 0, 1},     {u"tone16", 1, 10000, 0, 44},
              {u"tone16", 10, 10000, 0, 441},  {u"tone8", 0, 228, 128, 1},
              {u"tone8", 1, 228, 128, 44},     {u"tone8", 10, 228, 128, 441}};
  for (const Row& row : rows) {
    auto channel = Channel(row.name);
    ASSERT_TRUE(channel) << row.frames;
    ASSERT_TRUE(channel->Play(row.fadeMs));
    FakeBuffer* buffer = Current(channel.get());
    for (int i = 0; i < 10; ++i) buffer->Fill(buffer->BlockBytes());
    size_t frames = buffer->Written.size() / buffer->Format.nBlockAlign;
    auto expected = FadeIn(row.value, row.center, row.frames, frames);
    for (size_t k = 0; k < frames; ++k) {
      ASSERT_EQ(buffer->Sample(k), expected[k]) << "frame " << k << " fade " << row.fadeMs;
      if (buffer->Format.nChannels == 2) {
        ASSERT_EQ(buffer->Sample(k, 1), expected[k]);
      }
    }
    // Nothing was queued when playback began: no fill left the ramp unfinished.
    EXPECT_EQ(buffer->Sample(frames - 1), row.value);
    channel->Stop(0);
    buffer->Fill(buffer->BlockBytes());
  }
}

TEST_F(MixerTest, FadeOutTakesOverAFadeInAndSilenceFollows) {
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel->Play(10));  // 441 frames; the first block holds 64 of them
  FakeBuffer* buffer = Current(channel.get());
  TMusicChannel* instance = channel->Instances().back().get();
  float gain = instance->Gain();
  ASSERT_GT(gain, 0.1f);
  ASSERT_LT(gain, 0.2f);
  EXPECT_TRUE(channel->Stop(1));  // 44 frames
  EXPECT_TRUE(buffer->FadeRequested);
  EXPECT_FALSE(channel->Stop(1));
  size_t from = buffer->Written.size() / 4;
  buffer->Fill(buffer->BlockBytes());
  float step = 1.0f / 44;
  for (size_t k = 0; k < FakeBuffer::kBlockFrames; ++k) {
    ASSERT_EQ(buffer->Sample(from + k), static_cast<int>(std::nearbyint(10000 * static_cast<double>(gain))))
        << k;
    gain = std::max(0.0f, gain - step);
  }
  EXPECT_EQ(buffer->Sample(from + FakeBuffer::kBlockFrames - 1), 0);
  // The fade-out's end handed the instance to the reaper.
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);
}

TEST_F(MixerTest, FadeInPlaceScalesTheQueuedSound) {
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel->Play(0));
  FakeBuffer* buffer = Current(channel.get());
  buffer->Fill(buffer->BlockBytes());
  channel->Stop(2);  // 88 frames
  size_t from = buffer->Written.size() / 4 - 32;
  buffer->FadeQueued(32 * 4);
  float gain = 1.0f;
  for (size_t k = 0; k < 32; ++k) {
    ASSERT_EQ(buffer->Sample(from + k), static_cast<int>(std::nearbyint(10000 * static_cast<double>(gain)))) << k;
    gain -= 1.0f / 88;
  }
  EXPECT_GT(buffer->Sample(from + 31), 0);
}

TEST_F(MixerTest, ChannelStateTable) {
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetDuration(), 1000);
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->Stop(10));
  // Prepared: prepared again in place.
  channel->SetPosition(250);
  ASSERT_EQ(channel->Instances().size(), 1u);
  EXPECT_EQ(channel->Instances().back()->StartPosition(), 250);
  EXPECT_TRUE(channel->Play(0));
  EXPECT_FALSE(channel->Play(0));
  EXPECT_EQ(channel->Instances().size(), 1u);
  EXPECT_TRUE(channel->IsPlaying());
  Current(channel.get())->PositionMs = 100;
  EXPECT_EQ(channel->GetPosition(), 350);
  EXPECT_TRUE(channel->Stop(10));
  EXPECT_FALSE(channel->IsPlaying());
  // Stopping: a new instance, prepared where the old one stopped.
  EXPECT_TRUE(channel->Play(0));
  auto instances = channel->Instances();
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances[0]->State(), TMusicChannel::msStopping);
  EXPECT_EQ(instances[1]->State(), TMusicChannel::msPlaying);
  EXPECT_EQ(instances[1]->StartPosition(), 350);
  // Playing: cross-fade to a new instance.
  channel->SetPosition(800);
  instances = channel->Instances();
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[1]->State(), TMusicChannel::msStopping);
  EXPECT_EQ(instances[2]->State(), TMusicChannel::msPlaying);
  EXPECT_EQ(instances[2]->StartPosition(), 800);
}

TEST_F(MixerTest, SeekWhilePlayingCrossFadesOver10Ms) {
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel->Play(0));
  FakeBuffer* old = Current(channel.get());
  old->Fill(old->BlockBytes());
  channel->SetPosition(500);
  FakeBuffer* next = Current(channel.get());
  ASSERT_NE(old, next);
  for (int i = 0; i < 8; ++i) old->Fill(old->BlockBytes());
  for (int i = 0; i < 7; ++i) next->Fill(next->BlockBytes());
  size_t from = 2 * FakeBuffer::kBlockFrames;
  // The old instance falls and the new one rises by 1/441 per frame.
  float out = 1.0f, in = 0.0f, step = 1.0f / 441;
  for (size_t k = 0; k < 441 + 64; ++k) {
    ASSERT_EQ(old->Sample(from + k), static_cast<int>(std::nearbyint(10000 * static_cast<double>(out)))) << k;
    ASSERT_EQ(next->Sample(k), static_cast<int>(std::nearbyint(10000 * static_cast<double>(in)))) << k;
    out = std::max(0.0f, out - step);
    if (in < 1.0f) in = std::min(1.0f, in + step);
  }
}

TEST_F(MixerTest, InstanceWithNothingQueuedGoesAbout2020MsLaterAndCallsTheEndOnce) {
  auto channel = Channel(u"short");
  ASSERT_TRUE(channel);
  int ends = 0;
  struct Counter {
    int* count;
    void End(TChannel*) { ++*count; }
  } counter{&ends};
  channel->SetEndCallback(TChannelEndCallback::Of<&Counter::End>(&counter));
  ASSERT_TRUE(channel->Play(0));
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);
  clock_.Advance(2020);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);
  clock_.Advance(1);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 0u);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(channel->Instances().empty());
  clock_.Advance(10000);
  killer_->Work();
  EXPECT_EQ(ends, 1);
  // The saved position is where the instance ended.
  EXPECT_FALSE(channel->IsPlaying());
}

TEST_F(MixerTest, StoppedInstanceEndsAfterItsQueuedSoundWithoutTheEndCallback) {
  auto channel = Channel(u"tone16");
  int ends = 0;
  struct Counter {
    int* count;
    void End(TChannel*) { ++*count; }
  } counter{&ends};
  channel->SetEndCallback(TChannelEndCallback::Of<&Counter::End>(&counter));
  ASSERT_TRUE(channel->Play(0));
  FakeBuffer* buffer = Current(channel.get());
  channel->Stop(0);
  buffer->Queued = 17640;  // 100 ms
  buffer->Fill(4410 * 4);  // 100 ms just written
  killer_->Work();
  clock_.Advance(220);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);
  clock_.Advance(1);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 0u);
  EXPECT_EQ(ends, 0);
}

TEST_F(MixerTest, MasterVolumeReachesEveryBuffer) {
  auto a = Channel(u"tone16");
  a->SetVolume(0.8f);
  player_->SetVolume(0.5f);
  EXPECT_FLOAT_EQ(Current(a.get())->Volume, 0.4f);
  auto b = Channel(u"tone8");
  EXPECT_FLOAT_EQ(b->GetMasterVolume(), 0.5f);
  EXPECT_FLOAT_EQ(Current(b.get())->Volume, 0.5f);
  EXPECT_EQ(player_->ChannelCount(), 2);
  b.reset();
  EXPECT_EQ(player_->ChannelCount(), 1);
}

TEST_F(MixerTest, PlayerFactoryNeedsATimerChannel) {
  EXPECT_TRUE(CreateMusicPlayerClass());
  device_->FailTimer = true;
  EXPECT_FALSE(CreateMusicPlayerClass());
  device_->FailTimer = false;
  device_->Ready = false;
  auto player = MakeRef<TMusicPlayerClass>();
  EXPECT_EQ(player->GetPosition(), 0);
  EXPECT_FALSE(player->CreateChannel(u"tone16", -1));
  device_->Ready = true;
  EXPECT_EQ(player->GetPosition(), 1234);
  SoundDeviceFactoryHook = nullptr;
  EXPECT_FALSE(CreateMusicPlayerClass());
}

TEST_F(MixerTest, UnreadableSourcesGiveNoChannel) {
  gFiles[u"junk"] = Bytes(100, 7);
  EXPECT_FALSE(player_->CreateChannel(u"junk", -1));
  EXPECT_FALSE(player_->CreateChannel(u"missing", -1));
  EXPECT_EQ(player_->ChannelCount(), 0);
}

TEST_F(MixerTest, BufferTakesTheConvertersRealFormat) {
  // 22050 Hz mono 24 bits and 48 kHz float come out in the mixer's format; the buffer must play
  // them at that rate.
  struct Row {
    WAVEFORMATEX format;
    uint32_t frames;
  } rows[] = {{Format(WAVE_FORMAT_PCM, 1, 22050, 24), 2205}, {Format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), 4800}};
  for (const Row& row : rows) {
    gFiles[u"odd"] = Wave(row.format, Bytes(row.frames * row.format.nBlockAlign, 0));
    auto channel = Channel(u"odd");
    ASSERT_TRUE(channel);
    WAVEFORMATEX f = Current(channel.get())->Format;
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  }
  // 8- and 16-bit PCM keep their own format.
  auto channel = Channel(u"tone8");
  EXPECT_EQ(Current(channel.get())->Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(Current(channel.get())->Format.wBitsPerSample, 8);
}

TEST_F(MixerTest, PlayerGoingFirstLeavesChannelsUsable) {
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel->Play(0));
  player_.reset();
  EXPECT_EQ(channel->GetPlayer(), nullptr);
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->Play(0));  // no device any more
  channel.reset();                 // no assertion: it left no list
}

TEST_F(MixerTest, DisposeWithAStepperReaperDetachesWhatIsLeft) {
  std::mutex assertsLock;  // reports come from the channels' and the reaper's threads
  std::vector<std::string> asserts;
  SetAssertionCallback([&](const std::string& m, const std::string& f, int32_t l) {
    std::lock_guard<std::mutex> guard(assertsLock);
    asserts.push_back(m + f + std::to_string(l));
  });
  auto channel = Channel(u"short");
  ASSERT_TRUE(channel->Play(0));
  killer_->Work();
  ASSERT_EQ(killer_->Pending(), 1u);
  channel.reset();
  clock_.Advance(5000);
  killer_->Work();  // releases the detached instance without calling back
  EXPECT_EQ(killer_->Pending(), 0u);
  SetAssertionCallback(nullptr);
  EXPECT_TRUE(asserts.empty());
}

// Freeing the reaper with instances still listed: those whose channel let go are released
// quietly (the usual end beside a stepped reaper: the player goes first); one whose channel still
// waits for it is reported, and released all the same.
TEST_F(MixerTest, ReaperEndReportsOnlyInstancesAChannelStillAwaits) {
  std::vector<std::string> asserts;
  SetAssertionCallback([&](const std::string& m, const std::string& f, int32_t l) {
    asserts.push_back(m + f + std::to_string(l));
  });
  for (bool channelLetGo : {true, false}) {
    SCOPED_TRACE(channelLetGo);
    asserts.clear();
    auto channel = Channel(u"tone16");
    ASSERT_TRUE(channel->Play(0));
    FakeBuffer* buffer = Current(channel.get());
    TRef<TMusicChannel> instance = channel->Instances().back();
    channel->Stop(0);
    buffer->Queued = 17640;  // 100 ms
    buffer->Fill(4410 * 4);  // the faded end: the instance goes to the reaper
    killer_->Work();
    ASSERT_EQ(killer_->Pending(), 1u);
    if (channelLetGo) channel.reset();
    EXPECT_EQ(instance->Owner() != nullptr, !channelLetGo);
    // The reaper goes while the instance's end time is still ahead.
    auto next = MakeRef<TChannelKiller>(false);
    SetChannelKiller(next);
    killer_.reset();
    EXPECT_EQ(asserts, channelLetGo ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Assertion failureChannelKiller161"});
    EXPECT_EQ(instance->Owner(), nullptr);  // released without calling back
    killer_ = next;
    channel.reset();
    instance.reset();
  }
  SetAssertionCallback(nullptr);
}

// ---- releasing a channel that sounds ----------------------------------------------------------

namespace {

// Streams served from memory, counted: an instance closes its stream only when it is freed.
struct TStreamCount {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};
TStream* OpenCounted(void* data, void*, const std::u16string& name) {
  TStream* stream = OpenFile(nullptr, nullptr, name);
  if (stream) ++static_cast<TStreamCount*>(data)->opened;
  return stream;
}
void CloseCounted(void* data, void*, TStream* stream) {
  ++static_cast<TStreamCount*>(data)->closed;
  stream->Free();
}

constexpr uint32_t kTwoSecondsOfTone16 = 2 * 176400;

}  // namespace

// A channel released while it sounds does not take its sound with it at once, nor keep its
// releaser waiting: the sound fades out over 10 ms, silence follows without another read of the
// file, and the reaper alone frees the instance once its queued sound has played.
TEST_F(MixerTest, AReleasedChannelFadesOutAndTheReaperFreesItsSound) {
  std::vector<std::string> asserts;
  SetAssertionCallback([&](const std::string& m, const std::string& f, int32_t l) {
    asserts.push_back(m + f + std::to_string(l));
  });
  struct Unhook {
    ~Unhook() { SetAssertionCallback(nullptr); }
  } unhook;
  TStreamCount streams;
  player_->SetOpenCallback({&OpenCounted, &streams});
  player_->SetCloseCallback({&CloseCounted, &streams});
  auto channel = Channel(u"tone16");
  ASSERT_TRUE(channel->Play(0));
  FakeBuffer* buffer = Current(channel.get());
  for (int i = 0; i < 8; ++i) buffer->Fill(buffer->BlockBytes());  // 576 frames queued
  channel.reset();
  EXPECT_TRUE(buffer->FadeRequested);
  killer_->Work();
  ASSERT_EQ(killer_->Pending(), 1u);  // the reaper holds the instance,
  EXPECT_LT(streams.closed.load(), streams.opened.load());  // which still has its stream

  // The output fades what it still has queued: 2 s, the last 512 frames of it ahead.
  buffer->Queued = kTwoSecondsOfTone16;
  const size_t from = buffer->Written.size() / 4 - 512;
  buffer->FadeQueued(512 * 4);
  float gain = 1.0f;
  for (size_t k = 0; k < 512; ++k) {
    ASSERT_EQ(buffer->Sample(from + k), static_cast<int>(std::nearbyint(10000 * static_cast<double>(gain)))) << k;
    gain = std::max(0.0f, gain - 1.0f / 441);
  }
  buffer->Fill(buffer->BlockBytes());
  for (size_t k = 0; k < FakeBuffer::kBlockFrames; ++k) ASSERT_EQ(buffer->Sample(from + 512 + k), 0) << k;
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);  // handed over by the channel and by its fade: listed once

  // Freed 20 ms after the queued 2 s, not before.
  clock_.Advance(2020);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 1u);
  EXPECT_LT(streams.closed.load(), streams.opened.load());
  clock_.Advance(1);
  killer_->Work();
  EXPECT_EQ(killer_->Pending(), 0u);
  EXPECT_EQ(streams.closed.load(), streams.opened.load());
  EXPECT_TRUE(asserts.empty()) << asserts.front();
}

// With the reaper's own thread running and the clock standing, no queued sound can ever play
// out: a release that waited for it would never return.
TEST_F(MixerTest, ReleasingASoundingChannelNeverWaitsForItsSoundToPlayOut) {
  auto reaper = MakeRef<TChannelKiller>(true);
  reaper->Start();
  SetChannelKiller(reaper);
  for (bool stoppedFirst : {false, true}) {
    SCOPED_TRACE(stoppedFirst);
    auto channel = Channel(u"tone16");
    ASSERT_TRUE(channel->Play(0));
    FakeBuffer* buffer = Current(channel.get());
    buffer->Fill(buffer->BlockBytes());
    buffer->Queued = kTwoSecondsOfTone16;
    if (stoppedFirst) {
      channel->Stop(1);  // 44 frames
      buffer->FadeQueued(buffer->BlockBytes());  // the fade-out's end: the instance goes to the reaper
    }
    std::promise<void> released;
    std::future<void> done = released.get_future();
    std::thread releaser([&] {
      channel.reset();
      released.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) clock_.Advance(10000);  // lets a waiting release give up, so the test ends
    releaser.join();
    EXPECT_TRUE(returned);
  }
  SetChannelKiller(killer_);
  reaper.reset();  // releases what it still holds: no channel waits for it
}

namespace {

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

}  // namespace

// After shut-down no reaper starts again: a sound handed over then, by its fade's end while the
// reaper that went still held it, or by its channel released after shut-down, is freed by its
// last holder at once. A reaper started then would keep it (buffer, converter, stream) until
// the program's static objects go.
TEST_F(MixerTest, AfterShutDownNoReaperStartsAndHandedOverSoundIsFreed) {
  struct Reopen {
    ~Reopen() { InitChannelKiller(); }
  } reopen;
  // Outlives the test: a reaper started by mistake closes its streams when the fixture goes.
  static TStreamCount streams;
  streams.opened = 0;
  streams.closed = 0;
  player_->SetOpenCallback({&OpenCounted, &streams});
  player_->SetCloseCallback({&CloseCounted, &streams});
  const size_t threads = ThreadCount();

  // Released before shut-down: the channel hands its sound to the reaper, which still lists it
  // when shut-down lets go of the reaper.
  auto early = Channel(u"tone16");
  ASSERT_TRUE(early->Play(0));
  FakeBuffer* buffer = Current(early.get());
  for (int i = 0; i < 8; ++i) buffer->Fill(buffer->BlockBytes());
  early.reset();
  killer_->Work();
  ASSERT_EQ(killer_->Pending(), 1u);
  DoneChannelKiller();
  buffer->Queued = kTwoSecondsOfTone16;
  buffer->FadeQueued(512 * 4);  // the fade's end (10 ms): the sound hands itself over again
  killer_.reset();              // the reaper that went lets go of it
  EXPECT_EQ(streams.closed.load(), streams.opened.load());

  // Released after shut-down, still sounding.
  auto late = Channel(u"tone16");
  ASSERT_TRUE(late->Play(0));
  Current(late.get())->Fill(FakeBuffer::kBlockFrames * 4);
  late.reset();
  EXPECT_EQ(streams.closed.load(), streams.opened.load());

  EXPECT_FALSE(ChannelKiller());  // none was started, nor is one now
  EXPECT_LE(ThreadCount(), threads);
}

// ---- over the DirectSound layer, with threads --------------------------------------------

class ThreadedMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    SetWindowBackend(std::make_shared<MemoryWindowBackend>());
    InitGlobalWndAPI();
    InstallDirectSound();
    SelectSoundSink("null");
    InitMusicClasses();
    InstallConverterFactory();
    SetChannelKiller(nullptr);
    gFiles[u"tone16"] = Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), Constant16(44100, 10000));
    gFiles[u"short"] = Wave(Format(WAVE_FORMAT_PCM, 2, 44100, 16), Constant16(4410, 10000));
  }
  void TearDown() override {
    DoneChannelKiller();  // frees what still fades; nothing starts a reaper after it
    DoneConverterFactory();
    DoneMusicClasses();
    DoneGlobalWndAPI();
    ResetWindowLayer();
    SetWindowBackend(nullptr);
    gFiles.clear();
    InitChannelKiller();  // as in a fresh process, for the suites after this one
  }
};

TEST_F(ThreadedMixerTest, DisposeUnderLoadNeverDeadlocks) {
  std::mutex assertsLock;  // reports come from the channels' and the reaper's threads
  std::vector<std::string> asserts;
  SetAssertionCallback([&](const std::string& m, const std::string& f, int32_t l) {
    std::lock_guard<std::mutex> guard(assertsLock);
    asserts.push_back(m + f + std::to_string(l));
  });
  InstallMusicPlayerFactory();
  TRef<TMusicPlayer> player = CreateMusicPlayer();
  ASSERT_TRUE(player);
  player->SetOpenCallback({&OpenFile, nullptr});
  player->SetCloseCallback({&CloseFile, nullptr});
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&player, t] {
      for (int i = 0; i < 3; ++i) {
        TRef<TChannel> channel = player->CreateChannel(t % 2 ? u"tone16" : u"short", -1);
        if (!channel) continue;
        channel->Play(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * t));
        channel->SetPosition(300);
        channel->SetVolume(0.5f);
        // Dropped while playing: it stops and goes; the reaper frees what still sounds.
      }
    });
  }
  for (auto& thread : threads) thread.join();
  player.reset();
  SetAssertionCallback(nullptr);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // A deadlock never ends; the limit only has to stand clear of a slow run (the thread sanitizer
  // on a loaded machine is far slower).
  EXPECT_LT(seconds, KAV_THREAD_SANITIZER ? 150.0 : 30.0);
  EXPECT_TRUE(asserts.empty()) << asserts.front();
  DoneMusicPlayerFactory();
}
