// The start of a show with music: its first picture, its clock and its music begin together. The
// engine's own passes, the music player and the WAV sink, stepped on one hooked clock by this
// thread; the slide loader runs on its own thread. The device's first frame takes time (its
// programs and uploads are made then), and so does readying the second slide on the engine's
// thread, which the loader hands over some time after the first one: a start that let the clock
// or the music run through either would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/KavViewer/SteppedShowSupport.h"
#include "RoViz/oxIni.h"

namespace showstarttest {

constexpr uint64_t kStepMs = 5;      // one pass of the player thread
constexpr uint64_t kFirstFrameMs = 200;   // the device's first frame
constexpr uint64_t kReadySlideMs = 150;   // readying the second slide on the engine's thread
constexpr uint64_t kShowWindowMs = 50;    // the application shows the window after the first frame
constexpr uint64_t kSecondSlideAfterMs = 300;  // the loader makes the second slide that long after the first
// The music's first sound after the first picture, at most.
constexpr double kSoundAfterPictureMs = 50;
// A picture's show time against the music's time when it is presented, at most: a pass, a sink
// period and the clock's smoothing.
constexpr double kTrackMs = 30;

// The music: 12 s whose samples tell where they lie.
constexpr int kMusicMs = 12000;

// Three slides of 4 s, the music in sync over the show; each slide holds an object of its own
// ({S1}, {S2}, {S3}) and a box that crosses it.
std::string Show() {
  std::string text = "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\n"
                     "opt_pausewheninactive=0\r\nopt_scr_full=0\r\n[Times]\r\nopt_slidescount=3\r\n"
                     "opt_synchpos1=4000\r\nopt_synchpos2=8000\r\nopt_synchpos3=12000\r\n";
  for (int k = 1; k <= 3; ++k)
    text += "[Slide" + std::to_string(k) + "]\r\nobject Container:Root\r\nobject V:Video\r\nGUID={S" +
            std::to_string(k) +
            "}\r\nend\r\nobject Mover:Box\r\nGUID={B}\r\nSize=120,120\r\nobject K:KeyPoint\r\nTime=0\r\n"
            "Position=-45,0\r\nend\r\nobject K:KeyPoint\r\nTime=4000\r\nPosition=45,0\r\nend\r\nend\r\nend\r\n";
  return text + enginetest::SyncedMusic(kMusicMs);
}

// The test's clock, thread and switches, for the objects and the drawer. Busy(ms): the engine's
// thread works for that long while the music's goes on.
std::atomic<std::atomic<uint64_t>*> gClock{nullptr};
std::function<void(uint64_t)> gBusy;
std::thread::id gEngineThread;
std::atomic<bool> gSecondSlideFree{false};
// The show window is shown (as the application does when the engine's first frame came).
bool gWindowShown = false;
TSlideObjectCreator gNextCreator = nullptr;

// The slides' object: readying the second slide's on the engine's thread takes kReadySlideMs.
class TSlideObject : public TKavObject {
 public:
  TSlideObject(TKavObject* parent, TKavObjectProps* props, bool slow) : TKavObject(parent, props), slow_(slow) {}
  void PrepareResources(TDeviceDrawer* drawer) override {
    if (slow_ && std::this_thread::get_id() == gEngineThread && gBusy) gBusy(kReadySlideMs);
    TKavObject::PrepareResources(drawer);
  }

 private:
  const bool slow_;
};

// Makes the slides' objects; the second slide's waits (on the loader's thread) until the test
// lets it be made.
TKavObject* CreateObject(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  if (code != kKavKindVideo) return gNextCreator ? gNextCreator(code, parent, props) : nullptr;
  const bool second = props && props->GUID == u"{S2}";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (second && !gSecondSlideFree && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TRef<TSlideObject> object = MakeRef<TSlideObject>(parent, props, second);
  return parent ? object.get() : object.detach();
}

// A frame as it reached the screen: when (hooked ms), the show time it shows and whether the
// window was shown (a frame presented into a hidden window is never seen).
struct TFrame {
  double PresentedAt;
  double Shown;
  bool Seen;
};

// Records each frame as it is presented; the device's first one takes kFirstFrameMs.
class TTimedDrawer : public drawertest::RecordingDrawer {
 public:
  std::function<double()> ShowTime;
  std::vector<TFrame> Frames;
  bool Present() override {
    auto* clock = gClock.load();
    if (Frames.empty() && gBusy) gBusy(kFirstFrameMs);
    Frames.push_back({clock ? double(clock->load()) : 0, ShowTime ? ShowTime() : 0, gWindowShown});
    return RecordingDrawer::Present();
  }
};

TTimedDrawer* gDrawer = nullptr;
TRef<TDeviceDrawer> MakeTimedDrawer(TDrawDevice* device) {
  auto drawer = enginetest::NewDrawer<TTimedDrawer>(device);
  gDrawer = drawer.get();
  return drawer;
}

class ShowStart : public enginetest::TSteppedShowTest {
 protected:
  ShowStart() : TSteppedShowTest("kav-show-start-", &MakeTimedDrawer) {}
  void SetUp() override {
    TSteppedShowTest::SetUp();
    gEngineThread = std::this_thread::get_id();
    gClock = &now_;
    gSecondSlideFree = false;
    gWindowShown = false;
    gDrawer = nullptr;
    gBusy = [this](uint64_t ms) {
      for (uint64_t spent = 0; spent < ms; spent += kStepMs) {
        now_ += kStepMs;
        if (player_) player_->Step();
      }
    };
    gNextCreator = SetSlideObjectCreator(&CreateObject);
  }
  void TearDown() override {
    gSecondSlideFree = true;  // a loader waiting there ends
    if (engine_) engine_->Stop();
    engine_.reset();
    SetSlideObjectCreator(gNextCreator);
    gNextCreator = nullptr;
    gDrawer = nullptr;
    gClock = nullptr;
    gBusy = nullptr;
    TSteppedShowTest::TearDown();
  }

  void Open() {
    MakeEngine(&poster_, kMusicMs);
    engine_->WindowHidden = true;  // shown when the first frame came
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(Show()));
    sinkFrom_ = Now();  // the sink's first frame: its device is made with the music player
    engine_->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), 0);
    ASSERT_EQ(Now(), sinkFrom_);
    ASSERT_NE(player_, nullptr);
  }
  double Time() { return engine_->Loader->Timing->GetTime(); }
  void Step() {
    now_ += kStepMs;
    player_->Step();
    engine_->Pass();
    // The application shows the window a while after the first frame came, and tells the
    // engine, as the viewer does.
    if (firstFrameAt_ < 0 && !poster_.Events(kEvFirstFrame).empty()) firstFrameAt_ = Now();
    if (!gWindowShown && firstFrameAt_ >= 0 && Now() >= firstFrameAt_ + kShowWindowMs) {
      gWindowShown = true;
      engine_->WindowHidden = false;
    }
  }
  // Steps until the condition holds; false when it did not within a minute (the slide loader
  // builds on its own thread, which a loaded machine gives little time).
  template <class F>
  bool StepUntil(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; !condition(); ++k) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
      if (k % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Hooked ms of the music's first sound the sink took; -1 when none.
  double FirstSound() {
    const std::vector<int16_t> samples = enginetest::SinkSamples(wav_);
    for (size_t f = 0; f < samples.size(); ++f)
      if (samples[f] >= 1000) return sinkFrom_ + f / enginetest::kSinkRate;
    return -1;
  }

  double sinkFrom_ = 0;
  double firstFrameAt_ = -1;

 private:
  enginetest::TRecordingPoster poster_;
};

TEST_F(ShowStart, TheMusicBeginsWithTheFirstPictureAndTheClockFromTheFirstKeyFrame) {
  Open();
  gDrawer->ShowTime = [this] { return Time(); };
  enginetest::PostPause(engine_.get(), false);
  const double unpaused = Now();
  double firstHeld = -1;  // when the first slide was handed over
  ASSERT_TRUE(StepUntil([&] {
    if (firstHeld < 0 && engine_->HeldCount > 0) firstHeld = Now();
    if (firstHeld >= 0 && Now() >= firstHeld + kSecondSlideAfterMs) gSecondSlideFree = true;
    return engine_->Active && Time() >= 3000;
  }));
  const std::vector<TFrame> frames = gDrawer->Frames;
  engine_->MusicPlayer->Stop();  // the sink's file is complete
  engine_->MusicPlayer.reset();
  player_ = nullptr;

  const double sound = FirstSound();
  ASSERT_GE(sound, 0) << "the music was never heard";
  const auto seen = std::find_if(frames.begin(), frames.end(), [](const TFrame& f) { return f.Seen; });
  ASSERT_NE(seen, frames.end());
  const TFrame& first = *seen;
  std::printf("first picture at %.0f ms showing %.0f ms; music's first sound %.0f ms after it\n",
              first.PresentedAt - unpaused, first.Shown, sound - first.PresentedAt);
  EXPECT_EQ(first.Shown, 0) << "the first picture shows the show's start";
  EXPECT_GE(sound, first.PresentedAt) << "the music came before the first picture";
  EXPECT_LE(sound, first.PresentedAt + kSoundAfterPictureMs);
  // Until the music sounds the pictures stand at the start; from then on each shows the music's
  // time as it is presented: the clock never ran while a picture stood.
  for (auto frame = seen; frame != frames.end(); ++frame) {
    if (frame->PresentedAt > sound + 2500) break;
    SCOPED_TRACE("frame presented " + std::to_string(frame->PresentedAt - sound) + " ms after the first sound");
    if (frame->PresentedAt < sound)
      EXPECT_EQ(frame->Shown, 0);
    else
      EXPECT_NEAR(frame->Shown, frame->PresentedAt - sound, kTrackMs);
  }
}

}  // namespace showstarttest
