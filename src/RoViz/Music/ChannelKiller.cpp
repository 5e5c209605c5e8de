#include "RoViz/Music/ChannelKiller.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Win32/SysAssert.h"

void TMusicEventList::Drain(const std::function<void(uint32_t id, TRefObject* data)>& handler) {
  StopDrain = false;
  TMessageItem* item;
  while (!StopDrain && PopMessage(item)) {
    try {
      handler(item->EventID, item->Data);
    } catch (...) {
      item->Reply();
      throw;
    }
    item->Reply();
  }
}

// An instance handed over from its buffer's last callback while its last reference is being
// dropped (Dispose closing the buffer) is not taken: the reaper would hold a freed instance.
TAddChannelData::TAddChannelData(TMusicChannel* channel)
    : Channel(channel && channel->TryAddRef() ? TRef<TMusicChannel>(channel) : TRef<TMusicChannel>()) {}

void TAddChannelData::Dispose() {
  Channel.reset();
  Parent::Dispose();
}

TChannelKiller::TChannelKiller(bool ownThread) : ownThread_(ownThread) {
  if (!ownThread_) inbox_->SetOwnerThread(std::this_thread::get_id());
}

void TChannelKiller::AddChannel(TMusicChannel* channel) {
  inbox_->Post(TMusicEventList::kAddChannel, MakeRef<TAddChannelData>(channel).detach());
  std::lock_guard<std::mutex> guard(wakeLock_);
  woken_ = true;
  wake_.notify_all();
}

bool TChannelKiller::Work() {
  inbox_->Drain([this](uint32_t id, TRefObject* data) {
    if (id == TMusicEventList::kStop) {
      stop_ = true;
      inbox_->StopDrain = true;
    } else if (id == TMusicEventList::kAddChannel) {
      // An instance comes twice when its channel handed it over on leaving after the instance
      // had gone to the reaper itself, or before it does.
      if (auto* add = dynamic_cast<TAddChannelData*>(data);
          add && add->Channel && std::find(list_.begin(), list_.end(), add->Channel) == list_.end())
        list_.push_back(add->Channel);
    }
  });
  if (stop_) return false;
  for (size_t i = list_.size(); i-- > 0;) {
    TRef<TMusicChannel> instance = list_[i];
    if (!instance->Expired()) continue;
    list_.erase(list_.begin() + static_cast<ptrdiff_t>(i));
    // The channel is held while it takes the instance back: it does not wait for the reaper
    // when it goes, so it may be going meanwhile (then it hands the instance over itself).
    if (TRef<TChannelMusic> owner = instance->HoldOwner()) owner->InstanceFinished(instance.get());
  }
  return true;
}

void TChannelKiller::Wait(uint32_t ms, bool onWakeEvent) {
  std::unique_lock<std::mutex> guard(wakeLock_);
  if (onWakeEvent) {
    wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return woken_ || Terminated(); });
    woken_ = false;
  } else {
    wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Terminated(); });
  }
}

void TChannelKiller::Execute() {
  inbox_->SetOwnerThread(std::this_thread::get_id());
  while (!Terminated() && Work()) Wait(list_.empty() ? kIdleWaitMs : kBusyWaitMs, list_.empty());
  ReleaseAll();
}

void TChannelKiller::Terminate() {
  Parent::Terminate();
  std::lock_guard<std::mutex> guard(wakeLock_);
  wake_.notify_all();
}

void TChannelKiller::ReleaseAll() {
  // An instance whose channel still waits for it is a broken promise (the channel outlived the
  // reaper); one whose channel let go (a channel freed beside a stepped reaper, or one that
  // gave up waiting and said so) is no longer anyone's. All are released without calling back
  // into a channel that may be gone.
  bool awaited = false;
  for (auto& instance : list_) awaited = awaited || instance->Owner() != nullptr;
  if (awaited) ReportAssertion("Assertion failure", "ChannelKiller", 161, false);
  for (auto& instance : list_) instance->Detach();
  list_.clear();
}

void TChannelKiller::Dispose() {
  inbox_->Post(TMusicEventList::kStop, nullptr);
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    woken_ = true;
    wake_.notify_all();
  }
  if (!ownThread_) {
    inbox_->SetOwnerThread(std::this_thread::get_id());
    Work();
    ReleaseAll();
  }
  Parent::Dispose();  // a thread that ran stops as any TThread does
  inbox_->ClearQueue();
  inbox_.reset();
}

// ---- the program's reaper -----------------------------------------------------------------

namespace {

std::mutex gKillerLock;
std::condition_variable gHandOverEnded;
TRef<TChannelKiller> gKiller;
bool gShutDown = false;  // from DoneChannelKiller to the next InitChannelKiller

TRef<TChannelKiller> StartKiller() {
  auto killer = MakeRef<TChannelKiller>(true);
  killer->Start();
  return killer;
}

}  // namespace

// Puts killer in place of the program's reaper and answers the one it replaced once no
// hand-over to it is under way: a hand-over never drops the last reference to a reaper, since
// freeing one on an instance's own buffer thread would free the instance (and its buffer) under
// the callback that is handing it over.
TRef<TChannelKiller> TChannelKiller::Replace(TRef<TChannelKiller> killer, bool shutDown) {
  std::unique_lock<std::mutex> guard(gKillerLock);
  if (shutDown) gShutDown = true;
  TRef<TChannelKiller> old = std::exchange(gKiller, std::move(killer));
  if (old) gHandOverEnded.wait(guard, [&] { return old->handOvers_ == 0; });
  return old;
}

TRef<TChannelKiller> ChannelKiller() {
  std::lock_guard<std::mutex> guard(gKillerLock);
  if (!gKiller && !gShutDown) gKiller = StartKiller();
  return gKiller;
}

void SetChannelKiller(TRef<TChannelKiller> killer) {
  // Freed (or left to its other holders) outside the lock.
  TRef<TChannelKiller> old = TChannelKiller::Replace(std::move(killer), false);
}

void InitChannelKiller() {
  std::lock_guard<std::mutex> guard(gKillerLock);
  gShutDown = false;
}

void DoneChannelKiller() {
  // Freed outside the lock: the instances it releases close their buffers, whose last callbacks
  // may be handing them over right now.
  TRef<TChannelKiller> old = TChannelKiller::Replace(nullptr, true);
}

void AddChannel(TMusicChannel* channel) {
  TChannelKiller* killer;
  {
    std::lock_guard<std::mutex> guard(gKillerLock);
    if (!gKiller && !gShutDown) gKiller = StartKiller();
    killer = gKiller.get();
    if (!killer) return;  // after shut-down: its last holder frees it
    ++killer->handOvers_;
  }
  killer->AddChannel(channel);
  std::lock_guard<std::mutex> guard(gKillerLock);
  if (--killer->handOvers_ == 0) gHandOverEnded.notify_all();
}
