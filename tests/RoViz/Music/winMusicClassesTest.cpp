#include "RoViz/Music/winMusicClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/memory_backend.h"
#include "support/LogCapture.h"

using namespace win;

namespace {

class VirtualClock {
 public:
  VirtualClock() { SetClockHook([this] { return now_.load(); }); }
  ~VirtualClock() { SetClockHook(nullptr); }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_{5000000};
};

WAVEFORMATEX Stereo16() {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 176400;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  return f;
}

// What the callbacks were handed: which callback, the byte offset in the buffer, the count.
struct Region {
  char kind;
  long offset;
  uint32_t bytes;
  bool operator==(const Region&) const = default;
};

[[maybe_unused]] void PrintTo(const Region& r, std::ostream* out) {
  *out << r.kind << "@" << r.offset << "+" << r.bytes;
}

class Recorder {
 public:
  void Attach(TwinWaveOutBuffer* buffer) {
    buffer_ = buffer;
    buffer->OnFirstBlock = TWaveOutCallback::Of<&Recorder::First>(this);
    buffer->OnFill = TWaveOutCallback::Of<&Recorder::Fill>(this);
    buffer->OnFadeInPlace = TWaveOutCallback::Of<&Recorder::Fade>(this);
  }
  std::vector<Region> Take() { return std::exchange(regions_, {}); }

 private:
  long Offset(uint8_t* data) {
    void *p1, *p2;
    DWORD n1, n2;
    buffer_->SoundBuffer()->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
    return static_cast<long>(data - static_cast<uint8_t*>(p1));
  }
  void First(TWaveOutBuffer*, uint32_t bytes, uint8_t* data) { regions_.push_back({'B', Offset(data), bytes}); }
  void Fill(TWaveOutBuffer*, uint32_t bytes, uint8_t* data) { regions_.push_back({'F', Offset(data), bytes}); }
  void Fade(TWaveOutBuffer*, uint32_t bytes, uint8_t* data) { regions_.push_back({'X', Offset(data), bytes}); }

  TwinWaveOutBuffer* buffer_ = nullptr;
  std::vector<Region> regions_;
};

class SoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    SetWindowBackend(std::make_shared<MemoryWindowBackend>());
    InitGlobalWndAPI();
    InstallDirectSound();
    SelectSoundSink("null");
    InitMusicClasses();
  }
  void TearDown() override {
    DoneMusicClasses();
    DoneGlobalWndAPI();
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }
};

}  // namespace

TEST_F(SoundOutputTest, DeviceComesThroughTheFactoryHookAndLogsItsCalls) {
  LogCapture log;
  ASSERT_NE(SoundDeviceFactoryHook, nullptr);
  TRef<TWaveOutDevice> device = SoundDeviceFactoryHook();
  EXPECT_TRUE(device->IsReady());
  EXPECT_TRUE(log.Contains(u"-> DirectSoundCreate8 [MusicClasses, 158]"));
  EXPECT_TRUE(log.Contains(u"<- FDirectSound.SetCooperativeLevel [MusicClasses, 189]"));
  device.reset();
  EXPECT_TRUE(log.Contains(u"<- FDirectSound := nil [MusicClasses, 218]"));
}

// The creation's log lines, by their line numbers: "DirectSound8 <> nil" (163) when
// DirectSoundCreate8 gave an interface, the older creation call (167, 169) when it gave none.
TEST_F(SoundOutputTest, CreationLogsTheCaseItMet) {
  struct Row {
    const char* sink;
    std::vector<int> lines;
  } rows[] = {
      {"null", {158, 160, 163, 184, 189}},
      {"wav:/nonexistent-folder/out.wav", {158, 160, 167, 169, 173}},
  };
  for (const Row& row : rows) {
    LogCapture log;
    SelectSoundSink(row.sink);
    auto device = MakeRef<TwinWaveOutDevice>(false);
    SelectSoundSink("null");
    std::vector<int> lines;
    for (const std::u16string& line : log.Lines()) {
      const size_t at = line.find(u"[MusicClasses, ");
      if (at == std::u16string::npos) continue;
      int n = 0;
      for (size_t k = at + 15; k < line.size() && line[k] >= u'0' && line[k] <= u'9'; ++k) n = n * 10 + (line[k] - u'0');
      lines.push_back(n);
    }
    EXPECT_EQ(lines, row.lines) << row.sink;
    EXPECT_EQ(log.Contains(u"DirectSound8 <> nil [MusicClasses, 163]"), row.lines[2] == 163) << row.sink;
  }
}

TEST_F(SoundOutputTest, NoSinkLeavesTheDeviceNotReadyAndTheTimerWithoutBuffer) {
  LogCapture log;
  SelectSoundSink("wav:/nonexistent-folder/out.wav");
  auto device = MakeRef<TwinWaveOutDevice>(false);
  SelectSoundSink("null");
  EXPECT_FALSE(device->IsReady());
  EXPECT_TRUE(log.Contains(u"!!! FDirectSound = nil [MusicClasses, 173]"));
  EXPECT_EQ(device->CreateBuffer(Stereo16()), nullptr);
  try {
    device->CreateTimerChannel();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "SoundBuffer = nil");
  }
  EXPECT_TRUE(log.Contains(u"!!! SoundBuffer = nil [TimerChannel, 133]"));
}

TEST_F(SoundOutputTest, VolumeMapsBothWays) {
  struct {
    float volume;
    LONG db;
  } table[] = {{1.0f, 0}, {0.5f, -600}, {0.25f, -1200}, {0.0f, -10000}, {2.0f, 0}, {1e-9f, -10000}, {-1.0f, -10000}};
  for (auto row : table) EXPECT_EQ(TwinWaveOutBuffer::VolumeToHundredthsDb(row.volume), row.db) << row.volume;
  EXPECT_EQ(TwinWaveOutBuffer::HundredthsDbToVolume(0), 1.0f);
  EXPECT_EQ(TwinWaveOutBuffer::HundredthsDbToVolume(-10000), 0.0f);
  EXPECT_FLOAT_EQ(TwinWaveOutBuffer::HundredthsDbToVolume(-1200), 0.25f);

  auto device = MakeRef<TwinWaveOutDevice>(false);
  auto buffer = device->CreateBuffer(Stereo16());
  auto* own = static_cast<TwinWaveOutBuffer*>(buffer.get());
  // Before any SetVolume the device's value is read back.
  own->SoundBuffer()->SetVolume(-1200);
  EXPECT_FLOAT_EQ(buffer->GetVolume(), 0.25f);
  buffer->SetVolume(0.5f);
  LONG value = 0;
  own->SoundBuffer()->GetVolume(&value);
  EXPECT_EQ(value, -600);
  EXPECT_EQ(buffer->GetVolume(), 0.5f);
}

TEST_F(SoundOutputTest, FillAndFadeRegions) {
  VirtualClock clock;
  auto device = MakeRef<TwinWaveOutDevice>(false);
  auto base = device->CreateBuffer(Stereo16());
  auto* buffer = static_cast<TwinWaveOutBuffer*>(base.get());
  Recorder recorder;
  recorder.Attach(buffer);
  ASSERT_EQ(buffer->GetBlockSize(), 264600u);

  buffer->Play();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'B', 0, 264600}}));
  EXPECT_EQ(buffer->GetQueuedBytes(), 264600u);

  // 100 ms played: the free space reaches round the end; half a second at most is filled.
  clock.Advance(100);
  buffer->Fill();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'F', 264600, 88200}}));
  EXPECT_EQ(buffer->GetQueuedBytes(), 352800u - 17640);

  // 300 ms more: the fill wraps from 0 up to the play cursor (400 ms = 70560 bytes).
  clock.Advance(300);
  buffer->Fill();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'F', 0, 70560}}));

  // 1.55 s later the cursor is at 1950 ms (344040); the fill goes from 70560 up to the
  // refill limit.
  clock.Advance(1550);
  buffer->Fill();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'F', 70560, 88200}}));
  // 100 ms more: cursor at 2050 ms (8820, wrapped); fill from 158760 on by half a second.
  clock.Advance(100);
  buffer->Fill();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'F', 158760, 88200}}));
  uint32_t fillPos = 158760 + 88200;  // 246960

  // A fade-out: from write cursor + 25 ms (1102 frames) up to the fill position; the next
  // fill then goes on as usual.
  DWORD play = 0, write = 0;
  buffer->SoundBuffer()->GetCurrentPosition(&play, &write);
  ASSERT_EQ(play, 8820u);
  uint32_t fadeStart = write + 1102 * 4;
  buffer->FadeOutNow();
  buffer->Fill();
  auto regions = recorder.Take();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0], (Region{'X', static_cast<long>(fadeStart), fillPos - fadeStart}));
  EXPECT_EQ(regions[1], (Region{'F', static_cast<long>(fillPos), 88200}));
}

TEST_F(SoundOutputTest, FadeRegionWrapsAndNeedsQueuedSound) {
  VirtualClock clock;
  auto device = MakeRef<TwinWaveOutDevice>(false);
  auto base = device->CreateBuffer(Stereo16());
  auto* buffer = static_cast<TwinWaveOutBuffer*>(base.get());
  Recorder recorder;
  recorder.Attach(buffer);
  buffer->Play();
  clock.Advance(1000);  // cursor 176400: fill 264600 .. end
  buffer->Fill();
  clock.Advance(100);  // cursor 194040: fill 0 .. 88200
  buffer->Fill();
  EXPECT_EQ(recorder.Take(), (std::vector<Region>{{'B', 0, 264600}, {'F', 264600, 88200}, {'F', 0, 88200}}));
  // Write cursor 195804; the fade starts 4408 bytes later and wraps up to the fill position.
  buffer->FadeOutNow();
  buffer->Fill();
  EXPECT_EQ(recorder.Take(),
            (std::vector<Region>{{'X', 200212, 152588}, {'X', 0, 88200}, {'F', 88200, 88200}}));

  // Less than 25 ms queued ahead of the write cursor: nothing is faded.
  auto other = device->CreateBuffer(Stereo16());
  auto* second = static_cast<TwinWaveOutBuffer*>(other.get());
  Recorder secondRecorder;
  secondRecorder.Attach(second);
  second->Play();
  clock.Advance(1490);  // cursor 262836, write cursor 264600 = the fill position
  second->FadeOutNow();
  second->Fill();
  EXPECT_EQ(secondRecorder.Take(), (std::vector<Region>{{'B', 0, 264600}, {'F', 264600, 88200}}));
}

TEST_F(SoundOutputTest, StreamClockAdds2000MsPerWrap) {
  VirtualClock clock;
  auto device = MakeRef<TwinWaveOutDevice>(false);
  auto buffer = device->CreateBuffer(Stereo16());
  buffer->Play();
  EXPECT_EQ(buffer->GetPosition(), 0.0);
  for (int step = 1; step <= 100; ++step) {  // 10 s, five wraps
    clock.Advance(100);
    static_cast<TwinWaveOutBuffer*>(buffer.get())->Fill();
    ASSERT_DOUBLE_EQ(buffer->GetPosition(), step * 100.0) << step;
  }
  // Between cursor reads the clock runs on the millisecond clock.
  clock.Advance(30);
  EXPECT_DOUBLE_EQ(buffer->GetPosition(), 10030.0);
}

TEST_F(SoundOutputTest, TimerChannelWaitsForTheCursorThenFollowsItForHours) {
  VirtualClock clock;
  auto device = MakeRef<TwinWaveOutDevice>(false);
  auto timer = device->CreateTimerChannel();
  auto* own = static_cast<TwinTimerChannel*>(timer.get());
  EXPECT_FALSE(timer->IsPlaying());
  clock.Advance(1000);
  timer->Start();
  EXPECT_TRUE(timer->IsPlaying());
  clock.Advance(5);
  own->Tick();
  EXPECT_EQ(timer->GetPosition(), 0.0);  // the cursor has not moved yet
  clock.Advance(5);
  own->Tick();
  // The first movement: the clock reads the stopped position (0) plus the 10 ms heard.
  EXPECT_NEAR(timer->GetPosition(), 10.0, 1.0);
  double maxError = 0;
  const int kTicks = 2 * 3600 * 100;  // two hours of 10 ms ticks
  for (int i = 1; i <= kTicks; ++i) {
    clock.Advance(10);
    own->Tick();
    if (i % 1000 == 0) maxError = std::max(maxError, std::abs(timer->GetPosition() - (i * 10.0 + 10.0)));
  }
  EXPECT_LE(maxError, 2.0);

  // Stop keeps the position; Start resumes from it once the cursor moves again.
  double stoppedAt = own->SoundClock();
  timer->Stop();
  EXPECT_FALSE(timer->IsPlaying());
  EXPECT_EQ(own->SoundClock(), stoppedAt);
  clock.Advance(5000);
  timer->Start();
  EXPECT_EQ(timer->GetPosition(), 0.0);
  clock.Advance(10);
  own->Tick();
  EXPECT_NEAR(timer->GetPosition(), stoppedAt + 10.0, 1.0);
  for (int i = 1; i <= 1000; ++i) {
    clock.Advance(10);
    own->Tick();
  }
  EXPECT_NEAR(timer->GetPosition(), stoppedAt + 10010, 2.0);
}

// The threads loop over the same steps on real time; freeing the objects ends them.
TEST_F(SoundOutputTest, NotificationAndPollingThreadsRunAndEnd) {
  int before = RunningThreadCount();
  auto device = MakeRef<TwinWaveOutDevice>(true);
  struct Counter {
    std::atomic<int> fills{0};
    void Fill(TWaveOutBuffer*, uint32_t, uint8_t*) { ++fills; }
  } counter;
  auto buffer = device->CreateBuffer(Stereo16());
  buffer->OnFill = TWaveOutCallback::Of<&Counter::Fill>(&counter);
  buffer->Play();
  auto timer = device->CreateTimerChannel();
  timer->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((counter.fills == 0 || timer->GetPosition() == 0) && std::chrono::steady_clock::now() < deadline) Sleep(10);
  EXPECT_GT(counter.fills.load(), 0);
  EXPECT_GT(timer->GetPosition(), 0.0);
  buffer.reset();
  timer.reset();
  device.reset();
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (RunningThreadCount() > before && std::chrono::steady_clock::now() < gone) Sleep(10);
  EXPECT_EQ(RunningThreadCount(), before);
}
