// Jumps in a show whose music plays in sync: the next slide, a loop's turn, a resume and closing,
// through the engine's own passes, the music player and the WAV sink, stepped on one hooked
// clock by this thread. The mixer's reaper runs on its own thread, as it does in the player; a
// wait on this thread takes hooked time, so a jump that waited for sound to play out would
// show as that much time of standing picture and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/SteppedPlayerSupport.h"
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "KavLib2/support/ProjectText.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxIni.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/kernel.h"
#include "platform/user/memory_backend.h"

namespace musicjumptest {

constexpr uint64_t kStepMs = 5;     // one pass of the player thread
constexpr double kSinkRate = 44.1;  // sink frames per ms
// From a jump to the new slide moving and its music heard: as without music (a few passes).
constexpr double kAnswerMs = 150;

// The music: 20 s whose samples tell where they lie, 1000 + the position in tens of ms.
constexpr int kMusicMs = 20000;
int SampleAt(double ms) { return 1000 + static_cast<int>(ms / 10); }
double PositionOf(int sample) { return (sample - 1000) * 10.0; }

audio_fixtures::Bytes Music() {
  std::vector<int16_t> samples;
  const int frames = kMusicMs * 441 / 10;
  samples.reserve(2 * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const auto v = static_cast<int16_t>(SampleAt(f / kSinkRate));
    samples.push_back(v);
    samples.push_back(v);
  }
  return audio_fixtures::Wave(audio_fixtures::Format(win::WAVE_FORMAT_PCM, 2, 44100, 16),
                              audio_fixtures::ToBytes(samples));
}

// Four slides of 5 s, the second turning in a loop; the music in sync over the whole show.
std::string Show() {
  const std::string music = projecttext::TProjectText("Main/opt_syncmode=1\n"
                                                      "Music/TMusicTrack:T/TMusicItem:A/FileName=m.wav\n"
                                                      "Music/TMusicTrack:T/TMusicItem:A/Duration=" +
                                                      std::to_string(kMusicMs))
                                .Text();
  std::string text = "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\n"
                     "opt_pausewheninactive=0\r\nopt_scr_full=0\r\n[Times]\r\nopt_slidescount=4\r\n"
                     "opt_synchpos1=5000\r\nopt_synchpos2=10000\r\nopt_synchpos3=15000\r\nopt_synchpos4=20000\r\n";
  for (int k = 1; k <= 4; ++k) {
    text += "[Slide" + std::to_string(k) + "]\r\n";
    if (k == 2) text += "Pers_EndAction=loop\r\n";
    text += "object Container:Root\r\nend\r\n";
  }
  // The music's sections after the slides; its Main key joins the Main section above.
  return text + music;
}

using enginetest::MakeDrawer;
using enginetest::TPostSink;
using enginetest::TSteppedPlayer;
using enginetest::TTestDevice;

// The left samples of a 44100 Hz stereo 16-bit WAV file.
std::vector<int16_t> SinkSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> out;
  for (size_t at = 44; at + 4 <= d.size(); at += 4) {
    int16_t v;
    std::memcpy(&v, d.data() + at, 2);
    out.push_back(v);
  }
  return out;
}

class MusicJump : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    wav_ = std::filesystem::temp_directory_path() / ("kav-music-jump-" + std::to_string(::getpid()) + ".wav");
    testThread_ = std::this_thread::get_id();
    enginetest::HookClock(now_);
    previousDevice_ = enginetest::OpenSteppedSound(wav_);
    SetChannelKiller(nullptr);  // the program's own, with its thread
    SetSlideDrawerFactory(&MakeDrawer);
    device_ = MakeRef<TTestDevice>();
    device_->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
  }
  void TearDown() override {
    if (engine_) engine_->Stop();
    engine_.reset();
    device_.reset();
    SetSlideDrawerFactory(nullptr);
    DoneChannelKiller();
    InitChannelKiller();  // a reaper may start again, as in a fresh process
    enginetest::CloseSteppedSound(previousDevice_);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    std::filesystem::remove(wav_);
    SlideTest::TearDown();
  }

  void Open() {
    const audio_fixtures::Bytes music = Music();
    Memory()->Files[u"m.wav"] = std::string(music.begin(), music.end());
    engine_ = MakeRef<TKavEngine>(&poster_, device_.get(), false, true, false);
    engine_->MusicFactory = [this](TKavSource* source) {
      auto made = MakeRef<TSteppedPlayer>(source, true);  // the reaper runs on its own thread
      player_ = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine_->Inbox()->SetOwnerThread(testThread_);
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(Show()));
    engine_->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), 0);
    // The slide loader builds on its own thread: give it real time (a loaded machine is slow).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!engine_->FirstFramePosted && std::chrono::steady_clock::now() < deadline) {
      engine_->Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(engine_->FirstFramePosted);
    ASSERT_NE(player_, nullptr);
  }
  double Time() { return engine_->Loader->Timing->GetTime(); }
  double Now() const { return static_cast<double>(now_.load()); }
  double SinkMs() { return player_ ? player_->SinkFrames() / kSinkRate : 0; }
  void Step() {
    now_ += kStepMs;
    if (player_) player_->Step();
    engine_->Pass();
  }
  // Steps until the condition holds; false when it did not within `ms` of hooked time.
  template <class F>
  bool StepUntil(F condition, double ms) {
    const double end = Now() + ms;
    while (!condition()) {
      if (Now() > end) return false;
      Step();
    }
    return true;
  }
  void PostPause(bool paused) { enginetest::PostPause(engine_.get(), paused); }
  void PostPosition(int32_t position) { enginetest::PostPosition(engine_.get(), position); }

  // A jump: where the show goes, when (hooked and sink ms), and how long the picture stood.
  struct Jump {
    const char* name;
    double to;
    double sinkAt;
    double pictureMs;
  };
  // Steps from a jump to `to` made at hooked time `at` until the show moves past it.
  Jump Follow(const char* name, double to, double at, double sinkAt) {
    Jump jump{name, to, sinkAt, -1};
    if (StepUntil([&] { return engine_->Active && Time() > to; }, 10000)) jump.pictureMs = Now() - at;
    return jump;
  }
  // Sink ms from the jump to the first sound of the music at the jump's place.
  double Heard(const std::vector<int16_t>& samples, const Jump& jump) {
    for (size_t f = static_cast<size_t>(jump.sinkAt * kSinkRate); f < samples.size(); ++f) {
      const double at = PositionOf(samples[f]);
      if (samples[f] >= 1000 && at >= jump.to - 20 && at <= jump.to + 500) return f / kSinkRate - jump.sinkAt;
    }
    return -1;
  }

  std::filesystem::path wav_;
  TRef<TKavEngine> engine_;
  TSteppedPlayer* player_ = nullptr;
  std::atomic<uint64_t> now_{100000};

 private:
  std::thread::id testThread_;
  TPostSink poster_;
  TRef<TTestDevice> device_;
  TSoundDeviceFactory previousDevice_ = nullptr;
};

TEST_F(MusicJump, PictureAndMusicAnswerAJumpAtOnceAndTheWindowGoesAtOnce) {
  Open();
  PostPause(false);
  ASSERT_TRUE(StepUntil([&] { return Time() >= 2000; }, 10000));
  std::vector<Jump> jumps;

  // Right, 2 s into slide 1: slide 2 from 1 ms past its start.
  double at = Now(), sinkAt = SinkMs();
  PostPosition(5001);
  jumps.push_back(Follow("next slide", 5001, at, sinkAt));

  // The loop's turn at the end of slide 2: back to its start.
  double last = Time();
  ASSERT_TRUE(StepUntil(
      [&] {
        const double t = Time();
        const bool turned = t < last;
        last = t;
        if (!turned) {
          at = Now();
          sinkAt = SinkMs();
        }
        return turned;
      },
      10000));
  jumps.push_back(Follow("loop turn", 5000, at, sinkAt));

  // A pause of half a second, then play again.
  ASSERT_TRUE(StepUntil([&] { return Time() >= 6000; }, 10000));
  PostPause(true);
  ASSERT_TRUE(StepUntil([&] { return !engine_->Active; }, 1000));
  StepUntil([] { return false; }, 500);
  const double stood = Time();
  at = Now();
  sinkAt = SinkMs();
  PostPause(false);
  jumps.push_back(Follow("resume", stood, at, sinkAt));
  StepUntil([] { return false; }, 500);

  // Closing: the engine lets the music go as it stops (its own stopping, the slide loader's
  // thread's, is not the music's).
  at = Now();
  engine_->MusicPlayer->Stop();
  engine_->MusicPlayer.reset();
  const double closeMs = Now() - at;
  player_ = nullptr;
  engine_->Stop();
  engine_.reset();

  const std::vector<int16_t> samples = SinkSamples(wav_);
  for (const Jump& jump : jumps) {
    SCOPED_TRACE(jump.name);
    EXPECT_GE(jump.pictureMs, 0) << "the show never moved on";
    EXPECT_LE(jump.pictureMs, kAnswerMs);
    const double heard = Heard(samples, jump);
    EXPECT_GE(heard, 0) << "the music at the jump's place never came";
    EXPECT_LE(heard, kAnswerMs);
    std::printf("%s: picture %.0f ms, music %.0f ms\n", jump.name, jump.pictureMs, heard);
  }
  EXPECT_LE(closeMs, 500);
  std::printf("close: %.0f ms\n", closeMs);
}

}  // namespace musicjumptest
