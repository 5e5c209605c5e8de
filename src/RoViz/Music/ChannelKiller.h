// TChannelKiller: the channel reaper. Playing instances whose last data was written come here
// (AddChannel, event 1026 into the reaper's inbox); once an instance's end time has passed on
// the kernel clock, the reaper hands it back to its channel, which frees it. Instances whose
// channel went before them (detached; the channel hands them over as it goes) are simply
// released once expired.
//
// A pass is split into its work (Work: drain the inbox, stopping early after event 1025; hand
// back expired instances) and its wait (10 ms with work, up to 100 ms on the wake event when
// idle). The thread runs both; a reaper made without a thread leaves the passes to its caller,
// who then owns the inbox (tests and the offline mixer step the clock between passes).
//
// Stopping: the last release posts 1025, sets the wake event and stops the thread as any
// TThread does (3000 ms of the kernel clock, then logged and detached, never killed). Instances
// still listed at the end are released; when a channel still waits for one of them, that is
// reported ("Assertion failure", not raised).
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "RoViz/Music/oxThreadEvents.h"
#include "RoViz/Win32/oqThreads2.h"

class TMusicChannel;
void AddChannel(TMusicChannel* channel);

// The reaper's inbox: a drain ends early when the handler set StopDrain.
class TMusicEventList : public TThreadEventList {
  using Parent = TThreadEventList;

 public:
  static constexpr uint32_t kStop = 1025;
  static constexpr uint32_t kAddChannel = 1026;

  // Pops and handles events, oldest first, until the queue is empty or a handler set
  // StopDrain; every popped event is answered.
  void Drain(const std::function<void(uint32_t id, TRefObject* data)>& handler);
  bool StopDrain = false;
};

class TAddChannelData : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TAddChannelData(TMusicChannel* channel);
  TRef<TMusicChannel> Channel;

 protected:
  void Dispose() override;
};

class TChannelKiller : public TThread {
  using Parent = TThread;

 public:
  static constexpr uint32_t kBusyWaitMs = 10;
  static constexpr uint32_t kIdleWaitMs = 100;

  // With a thread: starts it and returns once it runs. Without: the caller runs Work.
  explicit TChannelKiller(bool ownThread = true);

  void AddChannel(TMusicChannel* channel);
  // One pass's work; false once the stop event arrived. Owner's thread only.
  bool Work();
  // Instances waiting (the reaper's thread or a manual reaper's caller only).
  size_t Pending() const { return list_.size(); }
  bool HasThread() const { return ownThread_; }
  void Terminate() override;
  // Puts killer in place of the program's reaper (after shut-down: none starts again until the
  // next start-up) and answers the one it replaced once no hand-over to it is under way.
  static TRef<TChannelKiller> Replace(TRef<TChannelKiller> killer, bool shutDown);

 protected:
  void Execute() override;
  void Dispose() override;

 private:
  void Wait(uint32_t ms, bool onWakeEvent);
  void ReleaseAll();

  friend void ::AddChannel(TMusicChannel* channel);
  int handOvers_ = 0;  // hand-overs to it as the program's reaper under way (under its global lock)

  TRef<TMusicEventList> inbox_ = MakeRef<TMusicEventList>();
  bool ownThread_;
  bool stop_ = false;
  std::vector<TRef<TMusicChannel>> list_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
};

// The program's reaper, made (with its thread) on first use under a global lock; none after
// shut-down (null), until the next start-up.
TRef<TChannelKiller> ChannelKiller();
// Puts a reaper in place of the program's (a manual one for tests and offline mixing; none
// frees the current one).
void SetChannelKiller(TRef<TChannelKiller> killer);
// Start-up: a reaper may be made again. Shut-down frees the reaper, and none is made after it:
// a sound handed over then is not taken, so whoever holds it last (its channel, or the reaper
// that went) frees it at once, and no thread outlives the sound units.
void InitChannelKiller();
void DoneChannelKiller();
// Hands an instance whose last data was written to the reaper (after shut-down: to nobody).
void AddChannel(TMusicChannel* channel);
