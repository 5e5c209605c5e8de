// The show's music player for engine tests that step it on the test thread instead of its own
// thread, over a stream device whose buffers the test fills.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/dsound/dsound.h"
#include "platform/user/memory_backend.h"

namespace enginetest {

// Its stream buffers are filled here as their notification threads would fill them. With
// `keepReleased`, also those of channels the player let go of (they fade out and play silence
// until the reaper frees them): for a test whose reaper runs on its own thread.
class TSteppedPlayer : public TEngineMusic {
 public:
  explicit TSteppedPlayer(TKavSource* source, bool keepReleased = false)
      : Player(MakeRef<TKavMusicPlayer>(source, false)), keepReleased_(keepReleased) {
    Player->Inbox()->SetOwnerThread(std::this_thread::get_id());
    Player->Loader()->Inbox()->SetOwnerThread(std::this_thread::get_id());
  }
  bool Start() override { return true; }
  void Stop() override {}
  double GetTime() override { return Player->GetTime(); }
  void SetActive(bool run) override { Player->SetActive(run); }
  void SetTime(double position, double endLimit) override {
    if (endLimit >= 0) limit_ = endLimit;
    Player->SetTime(position, endLimit);
  }
  double EndLimit() override { return limit_; }
  bool IsReady() override { return Player->IsReady(); }
  float GetVolume() override { return Player->GetVolume(); }
  void SetVolume(float volume) override { Player->SetVolume(volume); }

  // One pass of the player and its loader, the stream buffers' fills, the play clock's tick and
  // the sink's mix.
  void Step() {
    Player->Work();
    Player->Loader()->Work();
    Player->Work();
    std::vector<TRef<TMusicChannel>> playing;
    for (auto& item : Player->Items()) {
      std::vector<TKavChannel*> channels;
      if (auto* s = dynamic_cast<TPlaySequence*>(item.get()))
        for (auto& c : s->Channels) channels.push_back(c.get());
      if (auto* c = dynamic_cast<TPlayComment*>(item.get()); c && c->Channel) channels.push_back(c->Channel.get());
      for (TKavChannel* channel : channels)
        if (auto* music = dynamic_cast<TChannelMusic*>(channel->Channel.get()))
          for (auto& instance : music->Instances()) playing.push_back(instance);
    }
    if (keepReleased_) {
      for (auto& instance : playing)
        if (std::find(seen_.begin(), seen_.end(), instance) == seen_.end()) seen_.push_back(instance);
    }
    for (auto& instance : keepReleased_ ? seen_ : playing)
      if (auto* buffer = dynamic_cast<TwinWaveOutBuffer*>(instance->Buffer())) buffer->Fill();
    if (auto* device = dynamic_cast<TMusicPlayerClass*>(Player->Device())) {
      if (auto* timer = dynamic_cast<TwinTimerChannel*>(device->TimerChannel())) timer->Tick();
      if (auto* output = dynamic_cast<TwinWaveOutDevice*>(device->Device())) win::PumpSoundDevice(output->DirectSound());
    }
  }
  // The frames the sink has taken.
  uint64_t SinkFrames() {
    auto* device = dynamic_cast<TMusicPlayerClass*>(Player->Device());
    auto* output = device ? dynamic_cast<TwinWaveOutDevice*>(device->Device()) : nullptr;
    return output ? win::SoundDeviceFrames(output->DirectSound()) : 0;
  }

  TRef<TKavMusicPlayer> Player;

 protected:
  void Dispose() override {
    Player.reset();
    seen_.clear();
    TEngineMusic::Dispose();
  }

 private:
  double limit_ = TKavMusicPlayer::kNoLimit;
  bool keepReleased_;
  std::vector<TRef<TMusicChannel>> seen_;
};

// The sound device factory that makes a device whose buffers TSteppedPlayer fills.
inline TRef<TWaveOutDevice> SteppedDevice() { return MakeRef<TwinWaveOutDevice>(false); }

// What a stepped player plays through: the window layer in memory, the sound sink writing the
// WAV file `wav`, the music classes with the stepped device, the converters, the composite
// audio and the show's music player. Answers the sound device factory it replaced.
inline TSoundDeviceFactory OpenSteppedSound(const std::filesystem::path& wav) {
  win::ResetWindowLayer();
  win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
  InitGlobalWndAPI();
  win::InstallDirectSound();
  win::SelectSoundSink("wav:" + wav.string());
  InitMusicClasses();
  const TSoundDeviceFactory previous = std::exchange(SoundDeviceFactoryHook, &SteppedDevice);
  InstallConverterFactory();
  InstallCompositeAudio();
  InstallMusicPlayerFactory();
  return previous;
}

// Undoes OpenSteppedSound (the channel killer is the caller's).
inline void CloseSteppedSound(TSoundDeviceFactory previous) {
  DoneMusicPlayerFactory();
  DoneCompositeAudio();
  DoneConverterFactory();
  SoundDeviceFactoryHook = previous;
  DoneMusicClasses();
  DoneGlobalWndAPI();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
}

}  // namespace enginetest
