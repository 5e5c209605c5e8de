/*
 * Tests a music player driven entirely by hand. A virtual millisecond clock replaces the system
 * clock, and the fixture runs the player's and its loader's work passes on the test thread in a
 * fixed order. With the player factory cleared there is no sound device, and the tests cover
 * several behaviours: the clock running and pausing on a seek, the channel times of sound
 * comments, one log line per comment, sequence starts per show repetition in sync mode, the end
 * limit, and thread start and stop. A parameterized test then plays through a skewed null sound
 * sink for three simulated hours and checks that the show clock follows the frames heard.
 */
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/memory_backend.h"
#include "support/LogCapture.h"

using projecttext::TProjectText;
using sourcetest::MakeSource;
using sourcetest::TSourceScope;

namespace {

// Routes the clock hook to an atomic counter, so time moves only through Advance. The destructor
// removes the hook; the fixture declares the clock before the source and player, so members are
// destroyed player first.
class VirtualClock {
 public:
  VirtualClock() { win::SetClockHook([this] { return now_.load(); }); }
  ~VirtualClock() { win::SetClockHook(nullptr); }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  // Atomic because the hook is read from whichever thread asks for the time, including the
  // player's own threads once Start runs them.
  std::atomic<uint64_t> now_{1000000};
};

// A player without a sound device whose passes, and its loader's, run here: the loader answers
// at once.
class PlayerTest : public ::testing::Test {
 protected:
  // Clearing the factory is what leaves Device() null in these tests; TearDown puts the previous
  // factory back.
  void SetUp() override { previousFactory_ = std::exchange(CreateMusicPlayer, nullptr); }
  void Open(const TProjectText& text) {
    source_ = MakeSource(text.Text());
    player_ = MakeRef<TKavMusicPlayer>(source_.get(), false);
    // Owning both inboxes from the test thread lets Step's Work calls handle the messages here
    // instead of on worker threads.
    player_->Inbox()->SetOwnerThread(std::this_thread::get_id());
    player_->Loader()->Inbox()->SetOwnerThread(std::this_thread::get_id());
    Step();
  }
  void TearDown() override {
    // The player was given source_.get() as a raw pointer, so it is released before the source.
    player_.reset();
    source_.reset();
    CreateMusicPlayer = previousFactory_;
  }
  // A player pass posts its requests, the loader's pass answers them, and the second player pass
  // takes the answers, so one Step completes a full request round trip.
  void Step() {
    player_->Work();
    player_->Loader()->Work();
    player_->Work();
  }
  // Steps the clock by `ms` in passes of 100 ms, noting every sequence start seen.
  void Run(uint64_t ms) {
    // Whole 100 ms passes, rounded up: Run(1000) makes 10 passes and Run(125000) makes 1250. The
    // set keeps each distinct start once.
    for (uint64_t done = 0; done < ms; done += 100) {
      clock_.Advance(100);
      Step();
      for (auto& item : player_->Items())
        if (auto* s = dynamic_cast<TPlaySequence*>(item.get())) sequenceStarts_.insert(s->Start);
    }
  }
  std::vector<TPlayComment*> Comments() {
    std::vector<TPlayComment*> out;
    for (auto& item : player_->Items())
      if (auto* c = dynamic_cast<TPlayComment*>(item.get())) out.push_back(c);
    return out;
  }

  TSourceScope scope_;
  VirtualClock clock_;
  TRef<TKavSource> source_;
  TRef<TKavMusicPlayer> player_;
  std::set<double> sequenceStarts_;
  TMusicPlayerFactory previousFactory_ = nullptr;
};

// Two project lines for one sound comment; for example, Comment(2, 8000) sets FileName=c2.wav and
// Duration=8000 under Slide2/Music:M/TSoundComment:C.
std::string Comment(int slide, int duration) {
  std::string s = "Slide" + std::to_string(slide) + "/Music:M/TSoundComment:C/";
  return s + "FileName=c" + std::to_string(slide) + ".wav\n" + s + "Duration=" + std::to_string(duration) + "\n";
}

}  // namespace

TEST_F(PlayerTest, WithoutDeviceTheClockRunsAndSetTimePauses) {
  Open(TProjectText("Main/opt_repeat=close\n" + Comment(1, 3000)).Times({10000, 20000}));
  EXPECT_EQ(player_->Device(), nullptr);
  EXPECT_EQ(player_->GetTime(), 0);
  player_->SetActive(true);
  Step();
  // No Step runs between these lines, so GetTime reads the virtual clock directly: 1500 ms
  // advanced gives 1500.
  clock_.Advance(1500);
  EXPECT_EQ(player_->GetTime(), 1500);
  Step();
  // Without a device the comment's channel comes back empty; the item still counts as ready.
  auto comments = Comments();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_TRUE(comments[0]->Ready);
  EXPECT_TRUE(comments[0]->Channel->Playing);

  // A seek makes the player not ready and inactive: the 2000 ms advanced afterwards leave the time
  // at 30000 until SetActive resumes it, and then 250 ms gives 30250.
  player_->SetTime(30000, -1);
  EXPECT_FALSE(player_->IsReady());
  Step();
  clock_.Advance(2000);
  EXPECT_EQ(player_->GetTime(), 30000);
  player_->SetActive(true);
  Step();
  clock_.Advance(250);
  EXPECT_EQ(player_->GetTime(), 30250);
}

TEST_F(PlayerTest, SeekIntoAndPastAComment) {
  // Slide 2 runs from 10000 to 20000. A seek to 13000 therefore opens the comment 3000 ms into its
  // file and ends it at 10000 + 8000 = 18000.
  Open(TProjectText("Main/opt_repeat=close\n" + Comment(2, 8000)).Times({10000, 20000, 30000}));
  player_->SetTime(13000, -1);
  Step();
  auto comments = Comments();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0]->Channel->FileOffset, 3000);
  EXPECT_EQ(comments[0]->Channel->StartTime, 13000);
  EXPECT_EQ(comments[0]->Channel->EndTime, 18000);
  // The earlier comment is stopped by the seek; none is made past the end.
  player_->SetTime(18500, -1);
  Step();
  EXPECT_TRUE(Comments().empty());
  // Running to the end of the comment stops it.
  player_->SetTime(17000, -1);
  player_->SetActive(true);
  Step();
  ASSERT_EQ(Comments().size(), 1u);
  Run(1000);
  EXPECT_TRUE(Comments().empty());
}

TEST_F(PlayerTest, EachCommentLogsItsOwnName) {
  // Captured before Open, so lines logged while opening are counted too.
  LogCapture log;
  Open(TProjectText("Main/opt_repeat=close\n" + Comment(1, 3000) + Comment(2, 3000)).Times({5000, 10000}));
  player_->SetActive(true);
  Run(3000);
  std::vector<std::u16string> begins;
  for (const std::u16string& line : log.Lines())
    if (line.find(u"New Comment begin ") != std::u16string::npos) begins.push_back(line);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_NE(begins[0], begins[1]);
  EXPECT_NE(begins[0].find(u"c1.wav"), std::u16string::npos);
  EXPECT_NE(begins[1].find(u"c2.wav"), std::u16string::npos);
}

TEST_F(PlayerTest, SyncModeMakesOneSequencePerShowRepetition) {
  for (const char* repeat : {"repeat", "close"}) {
    sequenceStarts_.clear();
    // Times make a 60000 ms show, and the 50000 ms item is shorter. Over 125000 ms, repeat
    // therefore passes 60000 and 120000, while close keeps the single start at 0.
    Open(TProjectText(std::string("Main/opt_syncmode=1\nMain/opt_repeat=") + repeat +
                      "\nMusic/TMusicTrack:T/TMusicItem:A/FileName=a\n"
                      "Music/TMusicTrack:T/TMusicItem:A/Duration=50000")
             .Times({30000, 60000}));
    // Created and sought to 0: one sequence for repetition 0.
    ASSERT_EQ(player_->Items().size(), 1u);
    player_->SetActive(true);
    Run(125000);
    if (std::string(repeat) == "repeat")
      EXPECT_EQ(sequenceStarts_, (std::set<double>{0, 60000, 120000}));
    else
      EXPECT_EQ(sequenceStarts_, (std::set<double>{0}));
    // Released here because the next Open replaces source_ before player_, and the old player
    // still points at the old source.
    player_.reset();
  }
}

TEST_F(PlayerTest, WithoutSlidesSyncModeStopsAtRepetitionZero) {
  // No Times, so the show has no slides; even with repeat set, only the start at 0 is seen over
  // 20000 ms.
  Open(TProjectText("Main/opt_syncmode=1\nMain/opt_repeat=repeat\n"
                    "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=500"));
  player_->SetActive(true);
  Run(20000);
  EXPECT_EQ(sequenceStarts_, (std::set<double>{0}));
}

TEST_F(PlayerTest, TheClockNeverPassesTheEndLimit) {
  Open(TProjectText("Main/opt_repeat=close").Times({10000}));
  // 10000 ms advanced against a 4000 ms limit: the time stops at 4000.
  player_->SetEndLimit(4000);
  player_->SetActive(true);
  Step();
  clock_.Advance(10000);
  EXPECT_EQ(player_->GetTime(), 4000);
}

TEST_F(PlayerTest, ThreadsStartAndStop) {
  // Unlike Open, this leaves the inboxes unowned, so Start's own threads do the work. The local
  // player is destroyed at the end of the body, before TearDown releases source_.
  source_ = MakeSource(TProjectText("Main/opt_repeat=close\n" + Comment(1, 3000)).Times({10000}).Text());
  auto player = MakeRef<TKavMusicPlayer>(source_.get(), false);
  ASSERT_TRUE(player->Start());
  player->SetActive(true);
  player->Stop();
  EXPECT_FALSE(player->Running());
}

// ---- with a sound device on the null sink ------------------------------------------------------

namespace {

TRef<TWaveOutDevice> SteppedDevice() { return MakeRef<TwinWaveOutDevice>(false); }

}  // namespace

// The sink heard at 0 and at 0.5 % fast and slow against the millisecond clock: the show clock
// keeps to what is heard within one cursor step (10 ms) plus 2 ms, and the error does not grow
// over three hours.
class PlayerClock : public ::testing::TestWithParam<int32_t> {};

// Setup runs in dependency order: window layer and backend, window API, sound over the null sink
// with the parameter as a skew in parts per million, music classes, the device hook, the player
// factory and the channel killer. The teardown at the end undoes these steps in reverse.
TEST_P(PlayerClock, FollowsTheSoundHeardForHours) {
  TSourceScope scope;
  VirtualClock clock;
  win::ResetWindowLayer();
  win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
  InitGlobalWndAPI();
  win::InstallDirectSound();
  win::SelectSoundSink("null");
  ASSERT_TRUE(win::SetSoundSinkRateSkew(GetParam()));
  InitMusicClasses();
  const TSoundDeviceFactory previousDevice = std::exchange(SoundDeviceFactoryHook, &SteppedDevice);
  InstallMusicPlayerFactory();
  SetChannelKiller(MakeRef<TChannelKiller>(false));
  {
    constexpr int kHours = 3;
    // (3 + 1) × 3600000 ms, so the show outlasts the three hours played.
    auto source = MakeSource(TProjectText("Main/opt_repeat=close").Times({(kHours + 1) * 3600000}).Text());
    auto player = MakeRef<TKavMusicPlayer>(source.get(), false);
    player->Inbox()->SetOwnerThread(std::this_thread::get_id());
    auto* device = dynamic_cast<TMusicPlayerClass*>(player->Device());
    ASSERT_NE(device, nullptr);
    auto* sound = static_cast<TwinWaveOutDevice*>(device->Device())->DirectSound();
    player->SetActive(true);
    player->Work();
    auto* timer = static_cast<TwinTimerChannel*>(device->TimerChannel());
    ASSERT_NE(timer, nullptr);
    // Frames are divided by 44.1 to give milliseconds at 44100 frames per second. Frames produced
    // before the loop are subtracted from every reading.
    const double heardAtStart = win::SoundDeviceFrames(sound) / 44.1;
    double worst = 0, worstLate = 0, lastHeard = 0;
    // 3 × 3600 × 100 = 1,080,000 steps of 10 ms, which is three hours.
    const int kSteps = kHours * 3600 * 100;
    for (int i = 1; i <= kSteps; ++i) {
      clock.Advance(10);
      win::PumpSoundDevice(sound);
      timer->Tick();
      player->Work();
      // The first nine steps are skipped while the device's cursor settles.
      if (i < 10) continue;
      lastHeard = win::SoundDeviceFrames(sound) / 44.1 - heardAtStart;
      const double error = std::abs(player->GetTime() - lastHeard);
      worst = std::max(worst, error);
      // The last 1000 steps (10 s) show whether the error has grown by the end.
      if (i > kSteps - 1000) worstLate = std::max(worstLate, error);
    }
    // A 10 ms cursor step plus 2 ms.
    EXPECT_LE(worst, 12.0);
    EXPECT_LE(worstLate, 12.0);
    // The sink really ran at its skewed rate: the clock followed it, not the millisecond clock.
    const double expected = kSteps * 10.0 * (1 + GetParam() / 1e6);
    EXPECT_NEAR(lastHeard, expected, 20.0);
  }
  win::SetSoundSinkRateSkew(0);
  SetChannelKiller(nullptr);
  DoneMusicPlayerFactory();
  SoundDeviceFactoryHook = previousDevice;
  DoneMusicClasses();
  DoneGlobalWndAPI();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(SinkRate, PlayerClock, ::testing::Values(0, 5000, -5000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("Exact")
                                                  : info.param > 0 ? std::string("Fast") : std::string("Slow");
                         });
