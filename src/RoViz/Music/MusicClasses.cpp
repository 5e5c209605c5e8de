/*
 * Implements the channel, the player and the counted installation of the player factory. A player
 * owns the output device, a lazily made play clock and a registry of its channels, guarded by the
 * registry lock; each channel reads its media info once, then plays through TMusicChannel
 * instances that it creates, prepares, starts and fades, keeping a saved position between them.
 * Where both locks are taken, the registry lock comes first and the channel's lock_ second. When
 * the player goes, each channel stops its instances and leaves the registry; when a channel goes,
 * its still-sounding instances are orphaned and handed to the reaper.
 */
#include "RoViz/Music/MusicClasses.h"

#include <algorithm>

#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Win32/SysAssert.h"

TCompositeInfoHook CompositeInfoHook = nullptr;
TCompositeConverterHook CompositeConverterHook = nullptr;
TMusicPlayerFactory CreateMusicPlayer = nullptr;

float TChannel::GetMasterVolume() { return masterVolume_.load(); }

// Reapplying the channel's own volume pushes the new product to the buffer: volume 0.5 with master
// 0.8 sets 0.4.
void TChannel::SetMasterVolume(float volume) {
  masterVolume_ = volume;
  SetVolume(GetVolume());
}

TMusicPlayer* TCustomChannel::GetPlayer() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return player_;
}

// ---- the channel -------------------------------------------------------------------------------

TChannelMusic::TChannelMusic(TMusicPlayerClass* player, const std::u16string& name, TStreamOpenCallback open,
                             TStreamCloseCallback close)
    : open_(open), close_(close) {
  player_ = player;
  registry_ = player->registry_;
  name_ = name;
  ReadMediaInfo();
  // SourceType 0 means no media info could be read: valid_ stays false and no instance is made.
  if (info_.SourceType() == 0) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // NewInstance appends to instances_, so it runs under lock_.
  valid_ = static_cast<bool>(NewInstance());
}

void TChannelMusic::ReadMediaInfo() {
  // A composite hook that accepts the name fills the info itself and no stream is opened.
  if (CompositeInfoHook && CompositeInfoHook(name_, info_)) return;
  TStream* stream = OpenStream(this, StripQuestionSuffix(name_), open_.code, open_.data);
  if (!stream) return;
  bool ok = false;
  // An exception from the extractor counts as failure; the stream is closed either way, and a
  // failed read clears the info.
  try {
    ok = TMediaInfoExtractor::GetMediaInfo(stream, name_, info_);
  } catch (...) {
    ok = false;
  }
  CloseStream(this, stream, close_.code, close_.data);
  if (!ok) info_.Clear();
}

float TChannelMusic::Output() const { return volume_ * masterVolume_.load(); }

TRef<TMusicChannel> TChannelMusic::NewInstance() {
  // Callers hold lock_. No player, or a player without a device, yields no instance.
  if (!player_ || !player_->Device()) return nullptr;
  auto instance = MakeRef<TMusicChannel>(this, player_->Device(), name_, info_, open_, close_);
  if (!instance->Valid()) {
    // A failed instance is detached before its last reference goes, so it keeps no pointer to this
    // channel.
    instance->Detach();
    return nullptr;
  }
  instance->Buffer()->SetVolume(Output());
  instances_.push_back(instance);
  return instance;
}

void TChannelMusic::SetEndCallback(TChannelEndCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  onEnd_ = callback;
}

std::vector<TRef<TMusicChannel>> TChannelMusic::Instances() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return instances_;
}

float TChannelMusic::GetVolume() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return volume_;
}

void TChannelMusic::SetVolume(float volume) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  volume_ = volume;
  // Only the instance Current returns takes the new volume; instances already fading out keep
  // theirs.
  if (TMusicChannel* current = Current()) current->Buffer()->SetVolume(Output());
}

double TChannelMusic::GetDuration() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return info_.Duration();
}

double TChannelMusic::GetPosition() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The saved position keeps the last known place readable once no instance is current.
  if (TMusicChannel* current = Current()) savedPosition_ = current->Position();
  return savedPosition_;
}

void TChannelMusic::SetPosition(double ms) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TMusicChannel* current = Current();
  const int state = current ? current->State() : -1;
  // Prepared: re-prepared at the new place. Playing: a crossfade, the old instance fading out over
  // kSeekFadeMs while a new one starts with a fade-in of the same length. Otherwise: a new
  // prepared instance waits for Play.
  if (state == TMusicChannel::msPrepared) {
    current->Prepare(ms);
  } else if (state == TMusicChannel::msPlaying) {
    current->StopWithFade(kSeekFadeMs);
    if (auto next = NewInstance()) {
      next->Prepare(ms);
      next->Start(kSeekFadeMs);
    }
  } else if (auto next = NewInstance()) {
    next->Prepare(ms);
  }
  savedPosition_ = ms;
}

bool TChannelMusic::Play(double fadeMs) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TMusicChannel* current = Current();
  if (current && current->State() == TMusicChannel::msPlaying) return false;
  // A prepared instance is started as it is; otherwise a new one is prepared at the saved
  // position, so Play after Stop resumes where Stop left off.
  if (!current || current->State() != TMusicChannel::msPrepared) {
    auto next = NewInstance();
    // A file that no longer opens: nothing starts.
    if (!next) return false;
    next->Prepare(savedPosition_);
    current = next.get();
  }
  current->Start(fadeMs);
  return true;
}

bool TChannelMusic::Stop(double fadeMs) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TMusicChannel* current = Current();
  if (!current || current->State() != TMusicChannel::msPlaying) return false;
  // The position is saved as the fade-out begins, so a later Play resumes from there and not after
  // the fade.
  savedPosition_ = current->Position();
  current->StopWithFade(fadeMs);
  return true;
}

bool TChannelMusic::IsPlaying() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TMusicChannel* current = Current();
  return current && current->State() == TMusicChannel::msPlaying;
}

void TChannelMusic::InstanceFinished(TMusicChannel* instance) {
  // The reference keeps the instance alive past its removal from the list until Detach.
  TRef<TMusicChannel> held;
  TChannelEndCallback onEnd;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find_if(instances_.begin(), instances_.end(),
                           [instance](const TRef<TMusicChannel>& i) { return i.get() == instance; });
    if (it == instances_.end()) {
      ReportAssertion("Assertion failure", "MusicClasses", 564, false);
      return;
    }
    held = *it;
    instances_.erase(it);
    savedPosition_ = instance->Position();
    // The end callback fires only for an instance that ran out of data, not for one that was
    // stopped or replaced.
    if (instance->EndOfData()) onEnd = onEnd_;
  }
  // Called outside lock_, so the callback may call back into this channel.
  if (onEnd) onEnd(this);
  held->Detach();
}

// Callers hold lock_. Prepared instances have queued no sound and are dropped; playing or stopping
// ones stay listed until they finish.
void TChannelMusic::StopInstances() {
  std::vector<TRef<TMusicChannel>> kept;
  for (auto& instance : instances_) {
    if (instance->State() == TMusicChannel::msPrepared) {
      instance->Detach();  // freed here, never seen by the reaper
    } else {
      // A second stop of a stopping instance would restart its fade-out: left as it is.
      if (instance->State() == TMusicChannel::msPlaying) instance->StopWithFade(kSeekFadeMs);
      kept.push_back(instance);
    }
  }
  instances_.swap(kept);
}

void TChannelMusic::PlayerGone() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Instances keep fading after the player is gone; the channel just stops counting as registered.
  StopInstances();
  player_ = nullptr;
  registered_ = false;
}

void TChannelMusic::Dispose() {
  if (registry_) {
    // The registry lock is released before lock_ is taken below.
    std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
    if (registered_) {
      auto& list = registry_->Channels;
      auto it = std::find(list.begin(), list.end(), this);
      if (it == list.end())
        ReportAssertion("Assertion failure", "MusicClasses", 203, false);
      else
        list.erase(it);
      registered_ = false;
    }
  }
  // What still sounds fades out and dies on its own: the reaper frees each instance once its
  // queued sound has played. Nobody waits for that, so a channel released during a seek never
  // holds up the channel that replaces it. After shut-down there is no reaper: the instances are
  // freed here, their buffers closed at once.
  std::vector<TRef<TMusicChannel>> left;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    StopInstances();
    left.swap(instances_);
    player_ = nullptr;
  }
  for (auto& instance : left) {
    // Orphaning first makes sure no fill still reads the converter when the reaper takes the
    // instance.
    instance->Orphan();
    AddChannel(instance.get());
  }
  left.clear();
  registry_.reset();
  Parent::Dispose();
}

// ---- the player ------------------------------------------------------------------------------

TMusicPlayerClass::TMusicPlayerClass() {
  if (SoundDeviceFactoryHook) device_ = SoundDeviceFactoryHook();
}

bool TMusicPlayerClass::IsReady() { return device_ && device_->IsReady(); }

void TMusicPlayerClass::SetVolume(float volume) {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  volume_ = volume;
  for (TChannelMusic* channel : registry_->Channels) channel->SetMasterVolume(volume);
}

void TMusicPlayerClass::SetCloseCallback(TStreamCloseCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  close_ = callback;
}

void TMusicPlayerClass::SetOpenCallback(TStreamOpenCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  open_ = callback;
}

TStreamOpenCallback TMusicPlayerClass::GetOpenCallback() {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  return open_;
}

TStreamCloseCallback TMusicPlayerClass::GetCloseCallback() {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  return close_;
}

double TMusicPlayerClass::GetPosition() {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  // The clock is made on the first call and started once, so positions count from the first
  // request.
  if (!timer_ && IsReady()) timer_ = device_->CreateTimerChannel();
  if (!timer_) return 0;
  if (!timer_->IsPlaying()) timer_->Start();
  return timer_->GetPosition();
}

int TMusicPlayerClass::ChannelCount() {
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  return static_cast<int>(registry_->Channels.size());
}

TRef<TChannel> TMusicPlayerClass::CreateChannel(const std::u16string& name, double startMs) {
  // A channel that fails to read its file or make its first instance is never registered.
  if (!IsReady()) return nullptr;
  auto channel = MakeRef<TChannelMusic>(this, name, GetOpenCallback(), GetCloseCallback());
  if (!channel->IsValid()) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
  if (volume_ != 1.0f) channel->SetMasterVolume(volume_);
  // A start of -1 means no seek: the channel starts at 0.
  if (startMs != -1) channel->SetPosition(startMs);
  registry_->Channels.push_back(channel.get());
  channel->registered_ = true;
  return channel;
}

void TMusicPlayerClass::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(registry_->Lock);
    registry_->PlayerGone = true;
    // Moving the list out before PlayerGone clears registered_ means a later channel Dispose never
    // searches a registry the player has already emptied.
    std::vector<TChannelMusic*> channels = std::move(registry_->Channels);
    registry_->Channels.clear();
    for (TChannelMusic* channel : channels) channel->PlayerGone();
  }
  timer_.reset();
  device_.reset();
  Parent::Dispose();
}

TRef<TMusicPlayer> CreateMusicPlayerClass() {
  try {
    auto player = MakeRef<TMusicPlayerClass>();
    if (!player->Device()) return nullptr;
    // The device must be able to keep the play clock.
    TRef<TTimerChannel> probe = player->Device()->CreateTimerChannel();
    if (!probe) return nullptr;
    probe.reset();
    return player;
  } catch (...) {
    return nullptr;
  }
}

namespace {
int32_t gPlayerFactoryInit = 0;
}  // namespace

void InstallMusicPlayerFactory() {
  // Counted: only the first install sets the factory, and only the matching last Done clears it;
  // surplus Done calls are ignored.
  if (gPlayerFactoryInit++ != 0) return;
  CreateMusicPlayer = &CreateMusicPlayerClass;
}

void DoneMusicPlayerFactory() {
  if (gPlayerFactoryInit <= 0 || --gPlayerFactoryInit != 0) return;
  CreateMusicPlayer = nullptr;
}
