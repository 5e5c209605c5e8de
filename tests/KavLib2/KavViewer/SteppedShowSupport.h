// A show whose music plays in sync, run by the engine's own passes, the music player and the WAV
// sink, stepped on one hooked clock by the test thread; the mixer's reaper runs on its own
// thread, as it does in the player. The music's samples tell where they lie, so the sink's file
// says which part of the music was heard when.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/SteppedPlayerSupport.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/support/ProjectText.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/ChannelKiller.h"
#include "platform/kernel/kernel.h"

namespace enginetest {

constexpr double kSinkRate = 44.1;  // sink frames per ms

// The sample at a music position (ms): 1000 + the position in tens of ms.
inline int SampleAt(double ms) { return 1000 + static_cast<int>(ms / 10); }
inline double PositionOf(int sample) { return (sample - 1000) * 10.0; }

// `ms` of 44100 Hz stereo 16-bit music whose samples tell where they lie.
inline audio_fixtures::Bytes PositionMusic(int ms) {
  std::vector<int16_t> samples;
  const int frames = ms * 441 / 10;
  samples.reserve(2 * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const auto v = static_cast<int16_t>(SampleAt(f / kSinkRate));
    samples.push_back(v);
    samples.push_back(v);
  }
  return audio_fixtures::Wave(audio_fixtures::Format(win::WAVE_FORMAT_PCM, 2, 44100, 16),
                              audio_fixtures::ToBytes(samples));
}

// The project's music records for m.wav of `ms`, in sync over the show; its Main key joins the
// show's Main section.
inline std::string SyncedMusic(int ms) {
  return projecttext::TProjectText("Main/opt_syncmode=1\n"
                                   "Music/TMusicTrack:T/TMusicItem:A/FileName=m.wav\n"
                                   "Music/TMusicTrack:T/TMusicItem:A/Duration=" +
                                   std::to_string(ms))
      .Text();
}

// The left samples of a 44100 Hz stereo 16-bit WAV file.
inline std::vector<int16_t> SinkSamples(const std::filesystem::path& path) {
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

// The fixture: the hooked clock, the sink's file (named after the test and the process), the
// program's own reaper, the engine's drawers made by `drawers`, a 640 x 480 device.
class TSteppedShowTest : public slidetest::SlideTest {
 protected:
  TSteppedShowTest(std::string name, TSlideDrawerFactory drawers) : name_(std::move(name)), drawers_(drawers) {}
  void SetUp() override {
    SlideTest::SetUp();
    wav_ = std::filesystem::temp_directory_path() / (name_ + std::to_string(::getpid()) + ".wav");
    testThread_ = std::this_thread::get_id();
    HookClock(now_);
    previousDevice_ = OpenSteppedSound(wav_);
    SetChannelKiller(nullptr);  // the program's own, with its thread
    SetSlideDrawerFactory(drawers_);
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
    CloseSteppedSound(previousDevice_);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    std::filesystem::remove(wav_);
    SlideTest::TearDown();
  }

  // Puts the music of `musicMs` in the show's files as m.wav and makes the engine over the
  // device, its music played by a stepped player.
  void MakeEngine(TPostEventList* poster, int musicMs) {
    const audio_fixtures::Bytes music = PositionMusic(musicMs);
    Memory()->Files[u"m.wav"] = std::string(music.begin(), music.end());
    engine_ = MakeRef<TKavEngine>(poster, device_.get(), false, true, false);
    engine_->MusicFactory = [this](TKavSource* source) {
      auto made = MakeRef<TSteppedPlayer>(source, true);  // the reaper runs on its own thread
      player_ = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine_->Inbox()->SetOwnerThread(testThread_);
  }
  double Now() const { return static_cast<double>(now_.load()); }

  std::filesystem::path wav_;
  std::atomic<uint64_t> now_{100000};
  std::thread::id testThread_;
  TRef<TTestDevice> device_;
  TRef<TKavEngine> engine_;
  TSteppedPlayer* player_ = nullptr;

 private:
  std::string name_;
  TSlideDrawerFactory drawers_;
  TSoundDeviceFactory previousDevice_ = nullptr;
};

}  // namespace enginetest
