// Jumps in a show whose music plays in sync: the next slide, a loop's turn, a resume and closing,
// through the engine's own passes, the music player and the WAV sink, stepped on one hooked
// clock by this thread. The mixer's reaper runs on its own thread, as it does in the player; a
// wait on this thread takes hooked time, so a jump that waited for sound to play out would
// show as that much time of standing picture and silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/KavViewer/SteppedShowSupport.h"
#include "RoViz/oxIni.h"

namespace musicjumptest {

constexpr uint64_t kStepMs = 5;     // one pass of the player thread
// From a jump to the new slide moving and its music heard: as without music (a few passes).
constexpr double kAnswerMs = 150;

// The music: 20 s whose samples tell where they lie.
constexpr int kMusicMs = 20000;

// Four slides of 5 s, the second turning in a loop; the music in sync over the whole show.
std::string Show() {
  std::string text = "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\n"
                     "opt_pausewheninactive=0\r\nopt_scr_full=0\r\n[Times]\r\nopt_slidescount=4\r\n"
                     "opt_synchpos1=5000\r\nopt_synchpos2=10000\r\nopt_synchpos3=15000\r\nopt_synchpos4=20000\r\n";
  for (int k = 1; k <= 4; ++k) {
    text += "[Slide" + std::to_string(k) + "]\r\n";
    if (k == 2) text += "Pers_EndAction=loop\r\n";
    text += "object Container:Root\r\nend\r\n";
  }
  return text + enginetest::SyncedMusic(kMusicMs);
}

using enginetest::kSinkRate;
using enginetest::PositionOf;
using enginetest::SinkSamples;

class MusicJump : public enginetest::TSteppedShowTest {
 protected:
  MusicJump() : TSteppedShowTest("kav-music-jump-", &enginetest::MakeDrawer) {}

  void Open() {
    MakeEngine(&poster_, kMusicMs);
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

 private:
  enginetest::TPostSink poster_;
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
