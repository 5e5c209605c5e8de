// A clip's picture and sound together through the show engine. The click clip (a click at the
// start of every fifth frame, which flashes white) plays on two slides; the engine's passes
// draw it on a recording drawer while the music player mixes the clip's sound into the WAV
// sink, everything stepped on one hooked clock by this thread (the slide loader and the frame
// extractor run on their own threads). Each click must be heard while its flash is on the
// screen: after a slide change, a pause and a seek too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/SteppedPlayerSupport.h"
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Graphics/Video/MemoryYUVImage.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxMonitors.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/kernel.h"
#include "platform/user/memory_backend.h"

namespace {

constexpr uint64_t kStepMs = 5;      // one pass of the player thread
constexpr int kClickEvery = 5;       // a flash and a click every 200 ms at 25 fps
constexpr double kToleranceMs = 15;
constexpr double kSinkRate = 44.1;   // sink frames per ms
// Between the highest level of a plain frame (LevelOf(49) = 220) and a flash's.
constexpr double kFlashThreshold = (220 + av_fixtures::kFlashLevel) / 2.0;

using enginetest::TPostSink;
using enginetest::TSteppedPlayer;
using enginetest::TTestDevice;

// A frame whose planes are reached through the device lock, as a device texture's are.
class TDeviceYUV : public TMemoryYUVImage {
 public:
  using TMemoryYUVImage::TMemoryYUVImage;
  TBitmap* LockPlane(int32_t plane) override {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    return TMemoryYUVImage::LockPlane(plane);
  }
};
bool gAsDevice = false;  // frames and drawing take the device lock as the device's do

// Records the mean luma of the last video frame drawn, and the video frames each frame drew.
class TLumaDrawer : public drawertest::RecordingDrawer {
 public:
  TRef<TYUVImage> CreateVideoTexture(int32_t width, int32_t height, uint8_t) override {
    if (gAsDevice) return MakeRef<TDeviceYUV>(width, height);
    return MakeRef<TMemoryYUVImage>(width, height);
  }
  bool DrawItem(TDrawItem* item) override {
    if (Depth == 0) {
      ++Frames;
      FrameLumas.clear();
    }
    if (!gAsDevice || Depth > 0) return RecordingDrawer::DrawItem(item);
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    return RecordingDrawer::DrawItem(item);
  }
  void DrawVideo(TYUVImage* video, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TVideoDrawRecord& record) override {
    RecordingDrawer::DrawVideo(video, origin, anchor, first, second, record);
    TDirectBitmap* luma = static_cast<TMemoryYUVImage*>(video)->Plane(0);
    double sum = 0;
    for (int32_t y = 0; y < luma->Height; ++y)
      for (int32_t x = 0; x < luma->Width; ++x) sum += luma->Row(y)[x];
    Shown = sum / (double(luma->Width) * luma->Height);
    FrameLumas.push_back(Shown);
  }
  double Shown = -1;
  int Frames = 0;                  // frames drawn
  std::vector<double> FrameLumas;  // the video frames the last frame drew
};

TLumaDrawer* gDrawer = nullptr;

TRef<TDeviceDrawer> MakeDrawer(TDrawDevice* device) {
  auto drawer = enginetest::NewDrawer<TLumaDrawer>(device);
  gDrawer = drawer.get();
  return drawer;
}

// Onsets (sink ms) of the clicks in a 44100 Hz stereo 16-bit WAV file.
std::vector<double> Onsets(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> out;
  size_t last = 0;
  for (size_t at = 44; at + 4 <= d.size(); at += 4) {
    int16_t v;
    std::memcpy(&v, d.data() + at, 2);
    const size_t frame = (at - 44) / 4;
    if (std::abs(v) > 5000) {
      if (out.empty() || frame - last > 441) out.push_back(frame / kSinkRate);
      last = frame;
    }
  }
  return out;
}

// Two slides of 3000 ms; the clip runs over both (a clip listed under "Tracks").
std::string Show() {
  std::string video = "object V:Video\r\nClipGUID={CLIP}\r\nSize=64,48\r\nend\r\n";
  return "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n"
         "opt_scr_full=0\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=6000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + video + "end\r\n"
         "[Slide2]\r\nobject Container:Root\r\n" + video + "end\r\n"
         "[Tracks]\r\nobject C:VideoClip\r\nClipGUID={CLIP}\r\nFileName=C:\\Show\\clicks.avi\r\nDuration=6000\r\n"
         "StartVideoTime=0\r\nStartKAVTime=0\r\nend\r\n";
}

class VideoSoundSync : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    InitKavVideoObject();
    InitFFMpegVideoSource();
    InstallDecoderOpener();
    ASSERT_TRUE(InitFFMpegDecoder());
    wav_ = std::filesystem::temp_directory_path() / ("kav-av-sync-" + std::to_string(::getpid()) + ".wav");
    testThread_ = std::this_thread::get_id();
    win::SetClockHook([this] { return now_.load(); });
    // The engine's waits take no time on this thread; other threads wait a little for real.
    win::SetSleepHook([this](win::DWORD) {
      if (std::this_thread::get_id() != testThread_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    previousDevice_ = enginetest::OpenSteppedSound(wav_);
    SetChannelKiller(MakeRef<TChannelKiller>(false));
    SetSlideDrawerFactory(&MakeDrawer);
    device_ = MakeRef<TTestDevice>();
    device_->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
  }
  void TearDown() override {
    if (engine_) engine_->Stop();
    engine_.reset();
    // A clip's decoding job lets go of its source (and through it the media bridge) on its own
    // thread once it sees the stop: the bridge and the decoders go only after it has.
    EXPECT_EQ(WaitForActiveThreads(60000), 0) << "a clip's decoding job outlived the show";
    device_.reset();
    gDrawer = nullptr;
    gAsDevice = false;
    SetSlideDrawerFactory(nullptr);
    // The stopped player's channels wait in the reaper: let it take them (on the stepped clock).
    for (int k = 0; k < 200; ++k) {
      now_ += kStepMs;
      ChannelKiller()->Work();
    }
    SetChannelKiller(nullptr);
    enginetest::CloseSteppedSound(previousDevice_);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    UnloadDecoders();  // the decoder's use of the bridge, then the bridge's own
    ShutdownBridge();
    DoneDecoderOpener();
    DoneFFMpegVideoSource();
    DoneKavVideoObject();
    std::filesystem::remove(wav_);
    SlideTest::TearDown();
  }

  void Open(const std::string& text) {
    engine_ = MakeRef<TKavEngine>(&poster_, device_.get(), false, true, false);
    engine_->MusicFactory = [this](TKavSource* source) {
      auto made = MakeRef<TSteppedPlayer>(source);
      player_ = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine_->Inbox()->SetOwnerThread(testThread_);
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    ASSERT_TRUE(ini->LoadFromText(text));
    engine_->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), ini.detach(), 0);
  }
  // A pass of the engine after the sound's step; notes what is heard and shown.
  void Step() {
    now_ += kStepMs;
    if (player_) {
      player_->Step();
      ChannelKiller()->Work();  // the reaper
    }
    const int frames = gDrawer ? gDrawer->Frames : 0;
    engine_->Pass();
    StepNote note{player_ ? player_->SinkFrames() / kSinkRate : 0, gDrawer ? gDrawer->Shown : -1, {}};
    if (gDrawer && gDrawer->Frames != frames) note.drawn = gDrawer->FrameLumas;
    steps_.push_back(std::move(note));
  }
  void Run(double ms) {
    for (double done = 0; done < ms; done += kStepMs) Step();
  }
  void PostPause(bool paused) { enginetest::PostPause(engine_.get(), paused); }
  void PostPosition(int32_t position) { enginetest::PostPosition(engine_.get(), position); }

  struct StepNote {
    double heard;  // sink ms taken by the end of the step
    double shown;  // mean luma of the frame on the screen
    std::vector<double> drawn;  // mean luma of each video frame the step drew (none when it drew nothing)
  };
  std::vector<StepNote> steps_;
  std::filesystem::path wav_;
  TRef<TKavEngine> engine_;
  TSteppedPlayer* player_ = nullptr;

 private:
  std::atomic<uint64_t> now_{100000};
  std::thread::id testThread_;
  TPostSink poster_;
  TRef<TTestDevice> device_;
  TSoundDeviceFactory previousDevice_ = nullptr;
};

TEST_F(VideoSoundSync, EachClickIsHeardWhileItsFlashIsShown) {
  av_fixtures::VideoClip clip;
  clip.frames = 150;  // 6 s
  clip.clickEvery = kClickEvery;
  const std::vector<uint8_t> bytes = av_fixtures::EncodeVideoClip(clip);
  ASSERT_FALSE(bytes.empty());
  Memory()->Files[u"C:\\Show\\clicks.avi"] = std::string(bytes.begin(), bytes.end());

  Open(Show());
  // The slide loader builds on its own thread: give it real time (a loaded machine is slow).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!engine_->FirstFramePosted && std::chrono::steady_clock::now() < deadline) {
    engine_->Pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(engine_->FirstFramePosted);
  ASSERT_NE(player_, nullptr);
  PostPause(false);
  Run(3800);          // across the slide change at 3000 ms
  PostPause(true);    // at about 3800 ms, between two flashes
  Run(500);
  PostPause(false);
  Run(700);
  PostPosition(1000);  // a flash and a click at the new position
  PostPause(false);
  Run(900);
  engine_->Stop();  // frees the player, which closes the sink's file
  player_ = nullptr;

  const std::vector<double> heard = Onsets(wav_);
  ASSERT_GE(heard.size(), 20u) << "about one click per 200 ms of play";
  auto flash = [&](size_t i) { return steps_[i].shown >= kFlashThreshold; };
  // Every click is heard while a flash is on the screen.
  for (double h : heard) {
    bool seen = false;
    for (size_t i = 0; i < steps_.size() && !seen; ++i) seen = std::fabs(steps_[i].heard - h) <= kToleranceMs && flash(i);
    EXPECT_TRUE(seen) << "the click at sink ms " << h;
  }
  // Every flash shown while the sound plays is heard, the one of the show's first frame too.
  std::vector<std::pair<double, double>> runs;  // sink ms of the first and last step showing a flash
  for (size_t i = 0; i < steps_.size(); ++i)
    if (flash(i)) {
      if (i > 0 && flash(i - 1))
        runs.back().second = steps_[i].heard;
      else
        runs.push_back({steps_[i].heard, steps_[i].heard});
    }
  ASSERT_FALSE(runs.empty());
  // A flash shown as the recording ends may be heard after it.
  while (!runs.empty() && runs.back().second + kToleranceMs >= steps_.back().heard) runs.pop_back();
  for (const auto& [first, last] : runs) {
    bool clicked = false;
    for (double h : heard) clicked = clicked || (h >= first - kToleranceMs && h <= last + kToleranceMs);
    EXPECT_TRUE(clicked) << "the flash shown from sink ms " << first << " to " << last;
  }
}

// Jumps within the clip and onto the other slide it plays on (the two slides' objects share
// the clip's decoder), forward and back, one onto slide 2 landing a little ahead of the frames
// slide 1 showed (the frames decoded ahead of them must not stand in), with frames written and
// drawn under the device lock as the device's are: the first frame drawn after the jump is the
// one of its position (never one from before it), and the clip runs on from there without a
// step back.
TEST_F(VideoSoundSync, AfterAJumpTheClipRunsOnFromTheFrameOfItsPosition) {
  gAsDevice = true;
  av_fixtures::VideoClip clip;
  clip.frames = 150;  // 6 s; the level repeats every 50 frames (2 s)
  const std::vector<uint8_t> bytes = av_fixtures::EncodeVideoClip(clip);
  ASSERT_FALSE(bytes.empty());
  Memory()->Files[u"C:\\Show\\clicks.avi"] = std::string(bytes.begin(), bytes.end());
  Open(Show());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!engine_->FirstFramePosted && std::chrono::steady_clock::now() < deadline) {
    engine_->Pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(engine_->FirstFramePosted);
  PostPause(false);
  // The clock in step with real time, which the decoder takes.
  const auto run = [&](double ms) {
    for (double done = 0; done < ms; done += kStepMs) {
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
  };
  run(1200);
  struct Jump {
    const char* name;
    int32_t to;
    int32_t lead = -1;  // gone to first, 250 ms before the jump: it lands near the frames shown
  } jumps[] = {{"forward within", 2400},
               {"onto slide 2", 4200},
               {"back onto slide 1", 400},
               {"back within", 3200},
               {"a little ahead onto slide 2", 3150, 2600}};
  for (const Jump& jump : jumps) {
    SCOPED_TRACE(jump.name);
    const int first = static_cast<int>(std::lround(jump.to * 25.0 / 1000)) % 50;
    if (jump.lead >= 0) {
      PostPosition(jump.lead);
      run(250);
    }
    const size_t from = steps_.size();
    PostPosition(jump.to);
    // The frames shown from the first draw after the jump on, with the ms they came at; the
    // clock runs on until the clip has shown five frames past the jump's (a starved decoder
    // takes longer, never a different course).
    std::string shown;
    int last = -1;
    const auto runOn = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool once = true; once || (last < first + 5 && std::chrono::steady_clock::now() < runOn); once = false) {
      run(400);
      shown.clear();
      last = -1;
      for (size_t i = from; i < steps_.size(); ++i) {
        if (steps_[i].drawn.empty()) continue;  // the clip was not drawn: the screen keeps its frame
        const int frame = av_fixtures::FrameOfLevel(steps_[i].drawn.back());
        if (frame == last) continue;
        shown += " " + std::to_string((i - from) * kStepMs) + ":" + std::to_string(frame);
        if (last >= 0 && frame < last) break;  // judged below
        last = frame;
      }
    }
    // Judged once, over every frame seen.
    last = -1;
    for (size_t i = from; i < steps_.size(); ++i) {
      if (steps_[i].drawn.empty()) continue;
      const int frame = av_fixtures::FrameOfLevel(steps_[i].drawn.back());
      if (frame == last) continue;
      if (last < 0) {
        EXPECT_EQ(frame, first) << "the first frame after the jump:" << shown;
      }
      EXPECT_GE(frame, last) << "a step back:" << shown;
      last = frame;
    }
    EXPECT_GE(last, first + 5) << "the clip did not run on:" << shown;
    RecordProperty(jump.name, shown);
    run(600);
  }
  engine_->Stop();
  player_ = nullptr;
}

}  // namespace
