// TKavMusicPlayer: the worker that plays the show's music and sound comments and keeps the
// show's clock. It turns the plan (TKavMusicSource) into play items: sequences of the main music
// and sound comments; asks the loader for mixer channels 5000 ms before they are due, and starts
// and stops them at their times.
//
// Clock: while running, show time = device clock - base; while stopped, base. The device clock
// is the mixer's play position when there is a device, else the kernel's millisecond clock. The
// result never passes the end limit. GetTime, SetActive and SetTime may be called from any
// thread (the engine's); everything else happens on the player's thread through its inbox.
//
// A pass is split into its work (Work) and its wait (5 ms). Tests and the offline mixer run
// Work, and the loader's, on one thread that owns both inboxes, stepping the kernel's clock.
//
// Faults answered soundly: without slides or with a show period of 0 the main music gets
// repetition 0 only and the comments stop at the last slide; sync mode makes one main-music
// sequence for repetition 0 (the first Seek makes it), not two.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavMusicLoader2.h"
#include "KavLib2/KavViewer/oxKavMusicSource2.h"

constexpr uint32_t kEvRun = 10;
constexpr uint32_t kEvPauseMusic = 11;
constexpr uint32_t kEvSetTime = 12;

class TKavMusicPlayer;

class TTimeData : public TRefObject {
 public:
  TTimeData(double position, double endLimit) : Position(position), EndLimit(endLimit) {}
  double Position;  // negative: unchanged
  double EndLimit;  // negative: unchanged
};

class TPlayItem : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TPlayItem(TKavMusicPlayer* player);
  virtual void Stop(bool force);                                 // 1
  virtual void ChannelReady(TKavChannel* channel) = 0;           // 2
  virtual void Update(bool running, double time) = 0;            // 3
  // Clears what the player points at (current sequence or comment).
  virtual void Detach() {}

  TKavMusicPlayer* Player;
  int32_t Id;
  bool Ready = false;
  bool Finished = false;

 protected:
  // Stops what plays, disowns the rest and releases every channel through the loader.
  void ReleaseChannel(TKavChannel* channel, const char16_t* what);
};

class TPlaySequence : public TPlayItem {
  using Parent = TPlayItem;

 public:
  TPlaySequence(TKavMusicPlayer* player, TPlayList* list, double start, double offset, bool freeRunning);
  void Stop(bool force) override;
  void ChannelReady(TKavChannel* channel) override;
  void Update(bool running, double time) override;
  void Detach() override;

  std::vector<TRef<TKavChannel>> Channels;
  TPlayList* List;
  int32_t NextIndex = 0;
  bool Started = false;
  bool FreeRunning;
  double ClockAtStart = 0;
  double Start;
  double Offset;

 private:
  void Fill(double p);
  void Request(const TMusicItemInfo& entry, double offset);
};

class TPlayComment : public TPlayItem {
  using Parent = TPlayItem;

 public:
  // Its channel is requested once, by the player that schedules it.
  explicit TPlayComment(TKavMusicPlayer* player) : Parent(player) {}
  void Stop(bool force) override;
  void ChannelReady(TKavChannel* channel) override;
  void Update(bool running, double time) override;
  void Detach() override;

  TRef<TKavChannel> Channel;
  bool StopOnPause = true;
};

class TKavMusicPlayer : public TKavThread {
  using Parent = TKavThread;

 public:
  static constexpr double kAheadMs = 5000;
  static constexpr double kNoLimit = 2147483647.0;

  // Source must not be null ("No KavSource for KavMusicPlayer").
  TKavMusicPlayer(TKavSource* source, bool ownsSource);

  double GetTime();
  void SetActive(bool run);
  void SetTime(double position, double endLimit);
  void SetEndLimit(double endLimit) { SetTime(-2147483647.0, endLimit); }
  bool IsReady() const { return ready_.load(); }
  float GetVolume();
  void SetVolume(float volume);

  bool Start() override;
  void Stop() override;
  void HandleMessage(TRefObject* sender, uint32_t eventId, bool& handled, TRefObject* data) override;
  void Pass() override;
  // One pass's work (owner's thread).
  void Work();

  // Used by the play items (player's thread).
  double DeviceClock();
  void PostToLoader(uint32_t eventId, TKavChannel* channel);
  TChannelOperator* StartList() const { return startList_.get(); }
  TMusicLoader* Loader() const { return loader_.get(); }
  TMusicPlayer* Device() const { return device_.get(); }
  TKavMusicSource* Plan() const { return plan_.get(); }
  const std::vector<TRef<TPlayItem>>& Items() const { return items_; }
  bool SyncMode() const { return syncMode_; }
  double EndLimit() const { return endLimit_; }

  TPlayItem* CurrentSequence = nullptr;
  TPlayItem* CurrentComment = nullptr;

 protected:
  void Dispose() override;

 private:
  int32_t NextId();
  void SetRunning(bool run);
  void Seek(double position, bool stopItems = true);
  void Schedule(bool seek, double horizon, double from);
  void ScheduleComments(bool seek, double horizon, double from);
  void FreeFinished();
  void FreeItems();

  TKavSource* source_;
  TRef<TKavSource> ownedSource_;  // set when the creator hands the source over
  TRef<TFileAccessor> accessor_;
  TRef<TKavMusicSource> plan_;
  TRef<TMusicPlayer> device_;
  TRef<TMusicLoader> loader_;
  TRef<TChannelOperator> startList_ = MakeRef<TChannelOperator>();
  std::vector<TRef<TPlayItem>> items_;
  int32_t nextId_ = 0;
  int32_t slideIndex_ = 0;
  std::atomic<bool> active_{false};
  std::mutex lock_;
  bool running_ = false;  // guarded by lock_
  double base_ = 0;       // guarded by lock_
  double horizon_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<double> endLimit_{kNoLimit};
  bool syncMode_ = false;
};
