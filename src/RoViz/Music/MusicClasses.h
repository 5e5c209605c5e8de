// The mixer: the music player device and its channels.
//
// The player program sees two abstract classes: TMusicPlayer, the device, and TChannel, one
// playable sound. TMusicPlayerClass is the device over the sound output of oxWaveOut.h (one
// stream buffer per playing instance; the output sums them), TChannelMusic a channel over one
// sound file. A channel plays through TMusicChannel instances (MusicChannel.h): the last one in
// its list is the current one; instances that were stopped fade out and wait for the channel
// reaper (ChannelKiller.h), which hands them back to their channel once their sound has left
// the speakers (or frees them itself when their channel went first).
//
// Ownership: CreateChannel returns the caller's reference. The player lists its channels
// without owning them; a channel leaves the list when it is disposed. When the player goes
// first, it tells every channel so (from a copy of its list) and stops its instances; the
// channel objects stay with their holders and answer as channels without a player.
//
// Locks: the player's lock guards its channel list and master volume; a channel's lock guards
// its instance list and every channel operation. The player's lock may be held while a
// channel's is taken (master volume), never the other way round. A channel's Dispose does not
// wait for the reaper: it stops what plays and hands every instance left to the reaper, which
// frees each once its queued sound has played (a release costs no more than a stop).
//
// Failure: a name whose media info cannot be read, or whose first instance cannot be opened,
// gives an invalid channel and CreateChannel answers none.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Music/oxWaveOut.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"

class TChannel;
class TMusicChannel;
class TWavConverter;

// A stream callback: the code and the object it is called with.
struct TStreamOpenCallback {
  TOpenStreamCallback code = nullptr;
  void* data = nullptr;
};
struct TStreamCloseCallback {
  TCloseStreamCallback code = nullptr;
  void* data = nullptr;
};

// The music player device.
class TMusicPlayer : public TRefObject {
  using Parent = TRefObject;

 public:
  virtual bool IsReady() = 0;                                        // 1
  virtual float GetVolume() { return volume_; }                      // 2
  virtual void SetVolume(float volume) { volume_ = volume; }         // 3
  virtual void SetCloseCallback(TStreamCloseCallback callback) = 0;  // 4
  virtual void SetOpenCallback(TStreamOpenCallback callback) = 0;    // 5
  virtual TStreamOpenCallback GetOpenCallback() = 0;                 // 6
  virtual TStreamCloseCallback GetCloseCallback() = 0;               // 7
  // The play clock (ms).
  virtual double GetPosition() = 0;                                  // 8
  // None when the device is not ready or the name cannot be played. Start -1: the beginning.
  virtual TRef<TChannel> CreateChannel(const std::u16string& name, double startMs) = 0;  // 9

 protected:
  float volume_ = 1.0f;
};

// One playable sound.
class TChannel : public TRefObject {
  using Parent = TRefObject;

 public:
  virtual TMusicPlayer* GetPlayer() = 0;                 // 1
  virtual std::u16string GetName() = 0;                  // 2
  virtual float GetVolume() = 0;                         // 3
  virtual void SetVolume(float volume) = 0;              // 4
  virtual double GetDuration() = 0;                      // 5
  virtual double GetPosition() = 0;                      // 6
  virtual void SetPosition(double ms) = 0;               // 7
  virtual float GetMasterVolume();                       // 8
  // Stores the value and applies the product of both volumes.
  virtual void SetMasterVolume(float volume);            // 9
  // False when already playing.
  virtual bool Play(double fadeMs) = 0;                  // 10
  // False when not playing.
  virtual bool Stop(double fadeMs) = 0;                  // 11
  virtual bool IsPlaying() = 0;                          // 12

 protected:
  std::atomic<float> masterVolume_{1.0f};
};

// (name, info) -> true when the name is a composite description and info was filled.
using TCompositeInfoHook = bool (*)(const std::u16string& name, TMediaInfo& info);
extern TCompositeInfoHook CompositeInfoHook;
// (name, info, the channel's stream callbacks) -> the converter of a composite description,
// which opens its items through the callbacks (none when it cannot be made).
using TCompositeConverterHook = TRef<TWavConverter> (*)(const std::u16string& name, const TMediaInfo& info,
                                                        TStreamOpenCallback open, TStreamCloseCallback close);
extern TCompositeConverterHook CompositeConverterHook;

class TMusicPlayerClass;
class TChannelMusic;

// The player's channel list and its lock, shared with the channels so that a channel leaving
// and the player going never meet on freed memory. Lock order: this lock, then a channel's.
class TChannelRegistry : public TRefObject {
 public:
  std::recursive_mutex Lock;
  std::vector<TChannelMusic*> Channels;  // not owning
  bool PlayerGone = false;
};

class TCustomChannel : public TChannel {
  using Parent = TChannel;

 public:
  TMusicPlayer* GetPlayer() override;
  std::u16string GetName() override { return name_; }
  bool IsValid() const { return valid_; }
  const TMediaInfo& MediaInfo() const { return info_; }

 protected:
  bool valid_ = false;
  TMediaInfo info_;
  std::recursive_mutex lock_;
  TMusicPlayerClass* player_ = nullptr;  // none once the player is gone; guarded by lock_
  TRef<TChannelRegistry> registry_;
  bool registered_ = false;              // guarded by the registry's lock
  std::u16string name_;

  friend class TMusicPlayerClass;
};

// Called with the channel when a playing instance ran out of data.
using TChannelEndCallback = TMethod<void(TChannel* channel)>;

class TChannelMusic : public TCustomChannel {
  using Parent = TCustomChannel;

 public:
  static constexpr double kSeekFadeMs = 10;

  TChannelMusic(TMusicPlayerClass* player, const std::u16string& name, TStreamOpenCallback open,
                TStreamCloseCallback close);

  float GetVolume() override;
  void SetVolume(float volume) override;
  double GetDuration() override;
  double GetPosition() override;
  void SetPosition(double ms) override;
  bool Play(double fadeMs) override;
  bool Stop(double fadeMs) override;
  bool IsPlaying() override;

  // Set before the channel plays; runs on the reaper's thread.
  void SetEndCallback(TChannelEndCallback callback);

  // Called by the reaper: takes the instance out of the list and frees it.
  void InstanceFinished(TMusicChannel* instance);

  // The instances (tests): the current one is the last.
  std::vector<TRef<TMusicChannel>> Instances();

 protected:
  void Dispose() override;

 private:
  friend class TMusicPlayerClass;
  // Under lock_: a new instance, opened and appended, or none.
  TRef<TMusicChannel> NewInstance();
  TMusicChannel* Current() { return instances_.empty() ? nullptr : instances_.back().get(); }
  void ReadMediaInfo();
  // Stops what plays (10 ms fade) and frees what is prepared; the player is gone or the channel
  // goes. Under lock_.
  void StopInstances();
  // Called by the going player under the registry's lock.
  void PlayerGone();
  float Output() const;

  TStreamOpenCallback open_;
  TStreamCloseCallback close_;
  TChannelEndCallback onEnd_;
  std::vector<TRef<TMusicChannel>> instances_;
  double savedPosition_ = 0;
  float volume_ = 1.0f;
};

class TMusicPlayerClass : public TMusicPlayer {
  using Parent = TMusicPlayer;

 public:
  TMusicPlayerClass();

  bool IsReady() override;
  void SetVolume(float volume) override;
  void SetCloseCallback(TStreamCloseCallback callback) override;
  void SetOpenCallback(TStreamOpenCallback callback) override;
  TStreamOpenCallback GetOpenCallback() override;
  TStreamCloseCallback GetCloseCallback() override;
  double GetPosition() override;
  TRef<TChannel> CreateChannel(const std::u16string& name, double startMs) override;

  TWaveOutDevice* Device() const { return device_.get(); }
  int ChannelCount();
  // The timer channel, made on first use (tests step it).
  TTimerChannel* TimerChannel() const { return timer_.get(); }

 protected:
  void Dispose() override;

 private:
  friend class TChannelMusic;

  TRef<TChannelRegistry> registry_ = MakeRef<TChannelRegistry>();
  TRef<TWaveOutDevice> device_;
  TRef<TTimerChannel> timer_;
  TStreamOpenCallback open_;
  TStreamCloseCallback close_;
};

// The player factory: a TMusicPlayerClass whose device could make (and free) a timer channel;
// none otherwise (the show then has no sound).
TRef<TMusicPlayer> CreateMusicPlayerClass();
using TMusicPlayerFactory = TRef<TMusicPlayer> (*)();
extern TMusicPlayerFactory CreateMusicPlayer;
// Start-up: CreateMusicPlayer := CreateMusicPlayerClass.
// Counted: the first call installs, later ones only count; Done clears at the last count.
void InstallMusicPlayerFactory();
void DoneMusicPlayerFactory();
