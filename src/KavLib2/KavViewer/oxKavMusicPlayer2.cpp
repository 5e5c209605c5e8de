/*
 * Schedules a show's music against a clock and drives its playback. TKavMusicPlayer keeps a list
 * of play items: a TPlaySequence plays a play list as a series of channels, and a TPlayComment
 * plays one slide's sound. Schedule and ScheduleComments add items up to kAheadMs ahead of show
 * time, and each item posts kEvCreateChannel to the TMusicLoader. The answer, kEvChannelReady,
 * finds its item again by ItemId. Each Work pass drains the inbox, schedules, updates the live
 * items, starts the channels queued in that pass together, and frees finished items. Show time
 * comes from base_ and the device clock under lock_.
 */
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

namespace {

// Caps the requests one Fill makes. A repeating list has no end index, so without the cap one pass
// could request without end.
constexpr int kMaxRequestsPerFill = 256;
constexpr int64_t kMaxSequencesPerSchedule = 64;
constexpr int64_t kMaxSlidesPerSchedule = 4096;

void Log(const std::u16string& text) { WriteToGlobalLog(text); }
// Truncates toward zero: 1234.9 becomes "1234".
std::u16string Ms(double v) { return Utf8ToWide(std::to_string(static_cast<int64_t>(std::trunc(v)))); }

// Logs a step's time when it took more than 1 ms.
class TStepTimer {
 public:
  explicit TStepTimer(const char16_t* text) : text_(text), start_(win::GetTickCount64()) {}
  ~TStepTimer() {
    uint64_t spent = win::GetTickCount64() - start_;
    if (spent > 1) Log(std::u16string(text_) + Utf8ToWide(std::to_string(spent)));
  }

 private:
  const char16_t* text_;
  uint64_t start_;
};

}  // namespace

// ---- play items --------------------------------------------------------------------------------

TPlayItem::TPlayItem(TKavMusicPlayer* player) : Player(player), Id(0) {}

// The item only becomes finished. FreeFinished removes it on the next pass.
void TPlayItem::Stop(bool) { Finished = true; }

void TPlayItem::ReleaseChannel(TKavChannel* channel, const char16_t* what) {
  // A playing channel is ramped down. One not yet playing gets ItemId -1, so HandleMessage drops a
  // late kEvChannelReady for it. In both cases the loader frees the mixer channel.
  if (channel->Playing) {
    Log(std::u16string(what) + channel->FileName + u"   IntTime: " + Ms(Player->GetTime()));
    channel->Stop();
  } else {
    channel->ItemId = -1;
  }
  Player->PostToLoader(kEvReleaseChannel, channel);
}

TPlaySequence::TPlaySequence(TKavMusicPlayer* player, TPlayList* list, double start, double offset, bool freeRunning)
    : Parent(player), List(list), FreeRunning(freeRunning), Start(start), Offset(offset) {}

void TPlaySequence::Request(const TMusicItemInfo& entry, double offset) {
  if (offset > entry.Duration) return;
  // For example, FileOffset 1000 with offset 250.7 gives 1250, clamped to the int32 range.
  const double fileOffset = std::clamp(std::trunc(entry.FileOffset + offset), 0.0, 2147483647.0);
  auto channel = MakeRef<TKavChannel>(Player->StartList(), Id, entry.FileName, static_cast<int32_t>(fileOffset),
                                      entry.Start + offset, entry.Start + entry.Duration);
  Channels.push_back(channel);
  // The sequence is not ready again until every channel, this one included, has been answered.
  Ready = false;
  Player->PostToLoader(kEvCreateChannel, channel.get());
}

void TPlaySequence::Fill(double p) {
  int32_t limit;
  // A non-repeating list stops the sequence once p passes its Total.
  if (List->Repeat) {
    if (List->Count() == 0) return;
    limit = std::numeric_limits<int32_t>::max();
  } else {
    if (p > List->Total) {
      Stop(true);
      return;
    }
    limit = List->Count();
  }
  for (int requests = 0; NextIndex < limit && requests < kMaxRequestsPerFill; ++requests) {
    TMusicItemInfo entry = List->GetItem(NextIndex);
    // Entries are taken in order, and an entry is requested only once p comes within kAheadMs of
    // its start.
    if (p + TKavMusicPlayer::kAheadMs <= entry.Start) break;
    // An entry that is already over is skipped, but NextIndex still moves past it.
    if (entry.Start + entry.Duration > p) {
      Log(u"Preload " + entry.FileName);
      Log(u"Preload to time start " + Ms(entry.Start));
      // The request starts at the point in the entry that p has reached, or at 0 if the entry lies
      // ahead.
      Request(entry, std::max(p - entry.Start, 0.0));
    }
    ++NextIndex;
  }
  // Before the sequence has started, Fill only preloads.
  if (!Started) return;
  TStepTimer timer(u"|||||||||||||||||||||||||| Watch Synch Time ");
  std::vector<TRef<TKavChannel>> kept;
  for (auto& channel : Channels) {
    // A channel past its end is released and leaves the list.
    if (channel->EndTime <= p) {
      ReleaseChannel(channel.get(), u"Stop Channel: ");
      Log(u"Release Channel Time " + Ms(p));
      continue;
    }
    if (channel->Ready && !channel->Playing && channel->StartTime <= p) {
      Log(u"Start Channel: " + channel->FileName + u"   IntTime: " + Ms(p));
      channel->Start();
    }
    kept.push_back(channel);
  }
  Channels.swap(kept);
}

void TPlaySequence::Update(bool running, double t) {
  if (Finished) return;
  if (Started) {
    // When paused, a sequence that follows the show clock stops its channels and becomes not
    // started. A free-running one keeps playing.
    if (!running && !FreeRunning) {
      for (auto& channel : Channels)
        if (channel->Playing) channel->Stop();
      Started = false;
    }
    // For example, Start 5000, Offset 0 and t 7500 give p 2500. A free-running sequence counts
    // from the device clock reading taken when it started.
    if (Started) Fill(FreeRunning ? Player->DeviceClock() - ClockAtStart + Offset : t - Start + Offset);
    return;
  }
  if (t >= Start) {
    if (running) {
      Started = true;
      if (FreeRunning) {
        ClockAtStart = Player->DeviceClock();
        Log(u"Sequence started at abs Time " + Ms(ClockAtStart));
      }
    }
    Fill(FreeRunning ? Offset : t - Start + Offset);
    // The sequence becomes current and force-stops the previous one, so a newer sequence replaces
    // the one that played before.
    if ((running || !FreeRunning) && !Finished && Player->CurrentSequence != this) {
      TPlayItem* previous = Player->CurrentSequence;
      Player->CurrentSequence = this;
      if (previous) previous->Stop(true);
    }
  } else {
    // Before its start time, the sequence preloads from Offset.
    Fill(Offset);
  }
}

void TPlaySequence::ChannelReady(TKavChannel* channel) {
  bool mine = std::any_of(Channels.begin(), Channels.end(),
                          [channel](const TRef<TKavChannel>& c) { return c.get() == channel; });
  if (!mine) {
    ReportAssertion("Assertion failure", __FILE__, __LINE__, false);
    return;
  }
  channel->Ready = true;
  Ready = std::all_of(Channels.begin(), Channels.end(), [](const TRef<TKavChannel>& c) { return c->Ready; });
}

void TPlaySequence::Stop(bool force) {
  // A free-running sequence ignores a stop that is not forced, so Seek's Stop(false) leaves it
  // playing. FreeFinished and FreeItems pass true.
  if (Finished || (FreeRunning && !force)) return;
  Finished = true;
  Log(u"Finally sequence stop " + Ms(Player->GetTime() - Start));
  for (auto& channel : Channels) ReleaseChannel(channel.get(), u"Stop Channel: ");
  Channels.clear();
}

void TPlaySequence::Detach() {
  // Clears the player's pointer to this sequence.
  if (Player->CurrentSequence == this) {
    Player->CurrentSequence = nullptr;
    Log(u"Clear CurSequence");
  }
  Log(u"TPlaySequence.Disposed");
}

void TPlayComment::ChannelReady(TKavChannel* channel) {
  if (channel != Channel.get()) {
    ReportAssertion("Assertion failure", __FILE__, __LINE__, false);
    return;
  }
  channel->Ready = true;
  Ready = true;
}

void TPlayComment::Update(bool running, double t) {
  if (Finished || !Channel || !Channel->Ready) return;
  // The comment finishes once t is within 10 ms of EndTime. For example, EndTime 8000 ends at t
  // 7990.
  if (t >= Channel->EndTime - 10) {
    Stop(true);
  } else if (Channel->Playing) {
    if (!running && StopOnPause) Channel->Stop();
  } else if (running && t >= Channel->StartTime) {
    // Queued to start, and recorded as the player's current comment.
    Channel->Start();
    Player->CurrentComment = this;
  }
}

void TPlayComment::Stop(bool) {
  if (Finished) return;
  Finished = true;
  if (Channel) ReleaseChannel(Channel.get(), u"Stop Channel: ");
}

void TPlayComment::Detach() {
  if (Player->CurrentComment == this) {
    Player->CurrentComment = nullptr;
    Log(u"Clear CurComment !!!!!!!!!!!");
  } else {
    Log(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
}

// ---- the player --------------------------------------------------------------------------------

TKavMusicPlayer::TKavMusicPlayer(TKavSource* source, bool ownsSource) : source_(source) {
  if (!source) AssertionFailed("No KavSource for KavMusicPlayer", __FILE__, __LINE__);
  // Only an owned source is held in ownedSource_, which Dispose releases last.
  if (ownsSource) ownedSource_ = TRef<TKavSource>(source);
  accessor_ = TRef<TFileAccessor>::Share(source->Accessor);
  plan_ = MakeRef<TKavMusicSource>(source);
  syncMode_ = plan_->SyncMode;
  InstallDecoderPlugins(source->MainSection);
  if (CreateMusicPlayer) {
    device_ = CreateMusicPlayer();
    // A device that is not ready is dropped. The loader and the player then run without sound.
    if (device_ && !device_->IsReady()) device_.reset();
  }
  // The loader posts its answers into this player's inbox.
  loader_ = MakeRef<TMusicLoader>(accessor_.get(), device_.get(), Inbox());
  // Sync mode: the first Seek makes the sequence of repetition 0.
  if (plan_->Enabled && plan_->MainPlayList()->Count() > 0 && !syncMode_)
    items_.push_back(MakeRef<TPlaySequence>(this, plan_->MainPlayList(), 0, 0, true));
  for (auto& item : items_) item->Id = NextId();
  // Show time starts paused at 0, and items are scheduled up to kAheadMs.
  Seek(0, false);
}

int32_t TKavMusicPlayer::NextId() {
  int32_t id = nextId_++;
  // After the largest id, numbering restarts at 0. An ItemId below 0 means the channel has no
  // owner.
  if (nextId_ < 0) nextId_ = 0;
  return id;
}

double TKavMusicPlayer::DeviceClock() {
  if (device_) return device_->GetPosition();
  // Without a device, the kernel tick count is the clock.
  return static_cast<double>(win::GetTickCount64());
}

double TKavMusicPlayer::GetTime() {
  double t;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // While running, base_ is the clock reading at show time 0. While paused, base_ is the show
    // time itself.
    t = running_ ? DeviceClock() - base_ : base_;
  }
  // Show time is capped at endLimit_.
  return std::min(t, endLimit_.load());
}

void TKavMusicPlayer::SetRunning(bool run) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_ == run) return;
  // Converts base_ between the two meanings. Pausing at clock 12000 with base_ 2000 gives 10000;
  // resuming at clock 15000 then gives 5000.
  base_ = DeviceClock() - base_;
  running_ = run;
}

void TKavMusicPlayer::SetActive(bool run) {
  // Only a change posts an event.
  if (active_.exchange(run) == run) return;
  Inbox()->Post(run ? kEvRun : kEvPauseMusic, nullptr);
}

void TKavMusicPlayer::SetTime(double position, double endLimit) {
  Inbox()->Post(kEvSetTime, MakeRef<TTimeData>(position, endLimit).detach());
  // A seek pauses the clock, so active_ is cleared and a later SetActive(true) posts kEvRun again.
  if (position >= 0) active_ = false;
  ready_ = false;
}

float TKavMusicPlayer::GetVolume() { return device_ ? device_->GetVolume() : 0.0f; }

void TKavMusicPlayer::SetVolume(float volume) {
  if (device_) device_->SetVolume(volume);
}

void TKavMusicPlayer::PostToLoader(uint32_t eventId, TKavChannel* channel) {
  if (loader_) loader_->Inbox()->Post(eventId, MakeRef<TChannelContainer>(channel).detach());
}

void TKavMusicPlayer::HandleMessage(TRefObject*, uint32_t eventId, bool& handled, TRefObject* data) {
  handled = true;
  switch (eventId) {
    case kEvChannelReady: {
      auto* container = dynamic_cast<TChannelContainer*>(data);
      if (!container || !container->Channel) return;
      TKavChannel* channel = container->Channel.get();
      Log(u"Receive Channel: " + channel->FileName);
      const int32_t id = channel->ItemId;
      // A channel the player dropped is ignored.
      if (id < 0) return;
      for (auto& item : items_)
        if (item->Id == id && !item->Finished) {
          item->ChannelReady(channel);
          break;
        }
      return;
    }
    case kEvRun: SetRunning(true); return;
    case kEvPauseMusic: SetRunning(false); return;
    case kEvSetTime: {
      auto* time = dynamic_cast<TTimeData*>(data);
      if (!time) return;
      Log(u"Set Time " + Ms(time->Position));
      // A negative value leaves the end limit, or the position, unchanged.
      if (time->EndLimit >= 0) endLimit_ = time->EndLimit;
      if (time->Position >= 0) Seek(time->Position);
      return;
    }
    default: ReportAssertion("Unknown EventID", __FILE__, __LINE__, false);
  }
}

void TKavMusicPlayer::Seek(double position, bool stopItems) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    base_ = position;
  }
  if (stopItems)
    for (auto& item : std::vector<TRef<TPlayItem>>(items_)) item->Stop(false);
  horizon_ = position + kAheadMs;
  Schedule(true, horizon_, position);
}

void TKavMusicPlayer::Schedule(bool seek, double horizon, double from) {
  if (!plan_->Enabled) return;
  TPlayList* main = plan_->MainPlayList();
  const double period = plan_->ShowPeriod();
  // Any RepeatMode other than 0 means the show does not repeat.
  const bool noRepeat = source_->RepeatMode != 0;
  if (syncMode_ && main->Count() > 0) {
    int64_t first, last;
    if (period <= 0 || plan_->SlideCount() == 0) {
      // Without a period the show has one repetition.
      first = seek ? 0 : 1;
      last = 0;
    } else {
      // With period 60000, from 50000 and horizon 65000, a running pass gives first 1 and last 1,
      // since repetition 0 was scheduled before. A seek to 50000 gives first 0.
      first = static_cast<int64_t>(std::trunc(from / period)) + (seek ? 0 : 1);
      last = static_cast<int64_t>(std::trunc(horizon / period));
      // A show that does not repeat schedules repetition 0 at most.
      if (noRepeat) last = std::min<int64_t>(last, 0);
    }
    last = std::min(last, first + kMaxSequencesPerSchedule - 1);
    for (int64_t k = std::max<int64_t>(first, 0); k <= last; ++k) {
      double start = static_cast<double>(k) * period, offset = 0;
      // A repetition already under way starts at from, with an offset into it. For k 0 and from
      // 50000, start and offset are both 50000.
      if (start <= from) {
        offset = from - start;
        start = from;
      }
      auto sequence = MakeRef<TPlaySequence>(this, main, start, offset, false);
      sequence->Id = NextId();
      items_.push_back(sequence);
    }
  }
  ScheduleComments(seek, horizon, from);
}

void TKavMusicPlayer::ScheduleComments(bool seek, double horizon, double from) {
  const int64_t n = plan_->SlideCount();
  if (n == 0) return;
  const double period = plan_->ShowPeriod();
  // Without a period, or when the show does not repeat, there is no slide past the last.
  const int64_t lastSlide = period <= 0 ? n - 1 : std::numeric_limits<int32_t>::max();
  // Slide j is slide j%n in repetition j/n. With n 4 and j 6, that is slide 2 started one period
  // later.
  auto start = [&](int64_t j) { return static_cast<double>(j / n) * period + plan_->SlideInfo(j % n)->Times.Start; };
  auto end = [&](int64_t j) { return static_cast<double>(j / n) * period + plan_->SlideInfo(j % n)->Times.Stop; };
  // Walks j to the slide whose time span holds t, taking at most kMaxSlidesPerSchedule steps.
  auto holder = [&](int64_t j, double t) {
    for (int64_t steps = 0; steps < kMaxSlidesPerSchedule; ++steps) {
      if (j > 0 && t < start(j)) --j;
      else if (j < lastSlide && t >= end(j)) ++j;
      else break;
    }
    return j;
  };
  // The walk begins at the remembered slideIndex_, so it stays short from one pass to the next.
  const int64_t index = holder(std::clamp<int64_t>(slideIndex_, 0, lastSlide), from);
  slideIndex_ = static_cast<int32_t>(std::min<int64_t>(index, std::numeric_limits<int32_t>::max()));
  // A seek goes back up to one repetition, since a slide that began earlier may still be sounding.
  // A running pass starts after the slide holding the previous horizon, which was already
  // scheduled.
  const int64_t first = seek ? std::max<int64_t>(index - n, 0) : index + 1;
  const int64_t last = std::min(holder(index, horizon), first + kMaxSlidesPerSchedule);
  for (int64_t j = first; j <= last && j <= lastSlide; ++j) {
    TSlideMusicInfo* info = plan_->SlideInfo(static_cast<int32_t>(j % n));
    if (info->Music.empty()) continue;
    const double slideStart = start(j);
    Log(u"New Comment begin " + info->Music);
    const double offset = slideStart < from ? from - slideStart : 0;
    // A comment that is already over at from is skipped.
    if (offset >= info->Length) continue;
    const double channelStart = std::max(slideStart, from);
    // Rounded to the nearest millisecond, where Request truncates.
    const double fileOffset = std::clamp(std::nearbyint(info->FileOffset + offset), 0.0, 2147483647.0);
    auto comment = MakeRef<TPlayComment>(this);
    comment->Id = NextId();
    comment->Channel = MakeRef<TKavChannel>(startList_.get(), comment->Id, info->Music,
                                            static_cast<int32_t>(fileOffset), channelStart, slideStart + info->Length);
    items_.push_back(comment);
    Log(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Ms(channelStart) + u" " + Ms(fileOffset));
    PostToLoader(kEvCreateChannel, comment->Channel.get());
  }
}

void TKavMusicPlayer::Work() {
  Inbox()->ProcessMessages();
  // t is kept at least 1 ms below endLimit_.
  const double t = std::min(GetTime(), endLimit_.load() - 1);
  bool running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    running = running_;
  }
  if (running) {
    TStepTimer timer(u"+++++++++++++++++++ Main Synch Time ");
    const double horizon = t + kAheadMs;
    // Scheduling covers the span from the last horizon to the new one, so each span is scheduled
    // once.
    Schedule(false, horizon, horizon_);
    horizon_ = horizon;
  }
  {
    TStepTimer timer(u"+++++++++++++++++++ Total Synch Time ");
    for (auto& item : std::vector<TRef<TPlayItem>>(items_))
      if (!item->Finished) item->Update(running, t);
  }
  // Every channel queued by Update starts here, together.
  startList_->StartAll();
  TStepTimer timer(u"+++++++++++++++++++ Total Free and Pack Time ");
  FreeFinished();
  // A running player counts as ready. A paused one is ready only once every item has all its
  // channels.
  ready_ = running || std::all_of(items_.begin(), items_.end(), [](const TRef<TPlayItem>& i) { return i->Ready; });
}

void TKavMusicPlayer::Pass() {
  Work();
  win::Sleep(5);
}

void TKavMusicPlayer::FreeFinished() {
  std::vector<TRef<TPlayItem>> kept;
  for (auto& item : items_) {
    if (item->Finished) {
      item->Stop(true);
      // Detach clears the player's current pointer before the item's last list reference goes.
      item->Detach();
    } else {
      kept.push_back(item);
    }
  }
  items_.swap(kept);
}

void TKavMusicPlayer::FreeItems() {
  std::vector<TRef<TPlayItem>> items;
  items.swap(items_);
  for (auto& item : items) {
    // Every item is stopped and detached, finished or not.
    item->Stop(true);
    item->Detach();
  }
  // Empties the start list. Channels just stopped are no longer Playing, so StartAll skips them.
  startList_->StartAll();
}

bool TKavMusicPlayer::Start() {
  loader_->Start();
  return Parent::Start();
}

void TKavMusicPlayer::Stop() {
  loader_->Stop();
  Parent::Stop();
  // Items are freed only after the loader and the player thread have stopped.
  FreeItems();
  win::Sleep(15);
  device_.reset();
  win::Sleep(15);
}

void TKavMusicPlayer::Dispose() {
  // The loader answers into this player's inbox: it stops first.
  if (loader_) loader_->Stop();
  Parent::Dispose();
  // Items go before the loader and device. The owned source goes last, after the plan and accessor
  // taken from it.
  FreeItems();
  loader_.reset();
  device_.reset();
  plan_.reset();
  accessor_.reset();
  ownedSource_.reset();
}
