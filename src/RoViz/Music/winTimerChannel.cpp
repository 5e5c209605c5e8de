/*
 * Keeps a smooth play clock steered by the sound card. A silent looping 44100 Hz stereo 16-bit
 * buffer gives a cursor-based clock, and a tick every kTickMs nudges the tick-count clock toward
 * it by 1 ms. The channel owns the buffer and the polling thread. The core holds all clock state
 * under one recursive lock that Tick, the reads and the channel's Start, Stop and SetPosition
 * share. Stop records the sound clock as the stopped position before rewinding the buffer, and
 * Start resumes from it.
 */
#include "RoViz/Music/winTimerChannel.h"

#include <cstring>
#include <mutex>

#include "RoViz/Music/winMusicClasses.h"

// Guarded by lock (the tick and the clock reads share it).
class TTimerCore : public TRefObject {
 public:
  TTimerCore(win::IDirectSoundBuffer* buffer) : buffer_(buffer) {}

  win::IDirectSoundBuffer* Buffer() const { return buffer_; }
  std::recursive_mutex& Lock() { return lock_; }

  double Now() const { return static_cast<double>(win::GetTickCount64()); }
  // Reads 0 while waiting for the cursor to move after Start; otherwise it is the tick-count
  // milliseconds since clockBase_.
  double Position() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return waiting_ ? 0.0 : Now() - clockBase_;
  }
  double SoundClock() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!buffer_) return 0;
    if (!playing_) return stopped_;
    double ms = wrapped_;
    // 1764 bytes are 10 ms of the channel's 176400-byte-a-second format, so a cursor of 17640 adds
    // 100 ms. The time since the last cursor read covers the gap between reads.
    if (lastCursor_ >= 0) ms += Now() - lastTick_ + static_cast<double>(lastCursor_) * 10.0 / 1764.0;
    return ms;
  }
  // Called with the lock held, from Tick. A cursor smaller than the last means the two-second
  // buffer wrapped, which adds 2000 ms.
  void ReadCursor() {
    win::DWORD play = 0;
    buffer_->GetCurrentPosition(&play, nullptr);
    lastTick_ = Now();
    if (lastCursor_ >= 0 && static_cast<int64_t>(play) < lastCursor_) wrapped_ += 2000;
    lastCursor_ = play;
  }
  void Tick() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!buffer_) return;
    if (waiting_) {
      win::DWORD play = 0;
      buffer_->GetCurrentPosition(&play, nullptr);
      // A cursor still at 0 means playback has not advanced since Stop rewound it, so the clock
      // stays at 0.
      if (play == 0) return;
      waiting_ = false;
      lastCursor_ = play;
      lastTick_ = Now();
      // The sound before the cursor has been heard already: the clock reads the stopped
      // position plus it, not one cursor step behind the card for the rest of the show.
      const double heard = static_cast<double>(play) * 10.0 / 1764.0;
      clockBase_ = Now() - stopped_ - heard;
      // offset_ makes the steered sound clock read stopped_ + heard, the same as the tick clock,
      // so steering starts with no difference.
      offset_ = SoundClock() - stopped_ - heard;
    }
    double d = SoundClock() - offset_;
    double p = Now() - clockBase_;
    // The base moves by at most 1 ms per tick, which is 100 ms per second at 10 ms ticks, so the
    // clock bends toward the card without jumping.
    if (d > p) clockBase_ -= 1;
    if (p > d) clockBase_ += 1;
    // The cursor is read every tenth tick, 100 ms at kTickMs; between reads SoundClock
    // extrapolates.
    if (++ticks_ % 10 == 0) ReadCursor();
  }

  bool playing_ = false;
  bool waiting_ = false;
  double stopped_ = 0;
  double clockBase_ = 0;
  double offset_ = 0;
  double wrapped_ = 0;
  int64_t lastCursor_ = -1;
  double lastTick_ = 0;
  uint32_t ticks_ = 0;

 protected:
  void Dispose() override {
    buffer_->Release();
    TRefObject::Dispose();
  }

 private:
  win::IDirectSoundBuffer* buffer_;
  std::recursive_mutex lock_;
};

TwinTimerChannel::TwinTimerChannel(TWaveOutDevice* device) {
  auto* own = dynamic_cast<TwinWaveOutDevice*>(device);
  if (!own) throw Exception("WaveOutDevice is not TwinWaveOutDevice");
  device_ = TRef<TwinWaveOutDevice>::Share(own);
  win::WAVEFORMATEX format;
  // 44100 Hz stereo 16-bit gives 4-byte frames and 176400 bytes a second, so kBufferBytes is two
  // seconds.
  format.wFormatTag = win::WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 176400;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  win::DSBUFFERDESC desc;
  desc.dwFlags = kBufferFlags;
  desc.dwBufferBytes = kBufferBytes;
  desc.lpwfxFormat = &format;
  win::IDirectSoundBuffer* buffer = nullptr;
  MusicLog("-> FDirectSound.CreateSoundBuffer [TimerChannel, 129]");
  // Without DirectSound no buffer is made, and the constructor raises.
  if (own->DirectSound()) own->DirectSound()->CreateSoundBuffer(&desc, &buffer, nullptr);
  MusicLog("<- FDirectSound.CreateSoundBuffer [TimerChannel, 131]");
  if (!buffer) {
    MusicLog("!!! SoundBuffer = nil [TimerChannel, 133]");
    throw Exception("SoundBuffer = nil");
  }
  core_ = MakeRef<TTimerCore>(buffer);
  void *p1 = nullptr, *p2 = nullptr;
  win::DWORD n1 = 0, n2 = 0;
  MusicLog("-> FDirectSoundBuffer.Lock [TimerChannel, 137]");
  buffer->Lock(0, kBufferBytes, &p1, &n1, &p2, &n2, 0);
  MusicLog("<- FDirectSoundBuffer.Lock [TimerChannel, 139]");
  // The buffer is zeroed so it plays silence; only its cursor is used.
  if (p1) std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  MusicLog("-> FDirectSoundBuffer.Unlock [TimerChannel, 143]");
  buffer->Unlock(p1, n1, p2, n2);
  MusicLog("<- FDirectSoundBuffer.Unlock [TimerChannel, 145]");
}

TwinTimerChannel::~TwinTimerChannel() = default;

void TwinTimerChannel::Dispose() {
  if (core_) {
    MusicLog("-> FDirectSoundBuffer.Stop [TimerChannel, 153]");
    {
      std::lock_guard<std::recursive_mutex> guard(core_->Lock());
      core_->Buffer()->Stop();
    }
    MusicLog("<- FDirectSoundBuffer.Stop [TimerChannel, 155]");
    // The buffer is stopped before the thread goes and the core reset after, so a detached thread
    // still holds a live core.
    StopThread();
    MusicLog("-> FDirectSoundBuffer := nil [TimerChannel, 161]");
    core_.reset();
    MusicLog("<- FDirectSoundBuffer := nil [TimerChannel, 163]");
  }
  device_.reset();
  Parent::Dispose();
}

void TwinTimerChannel::StopThread() { thread_.reset(); }

void TwinTimerChannel::Start() {
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  // playing_ is set before playback, so SoundClock reads the cursor from here on.
  core_->playing_ = true;
  MusicLog("-> FDirectSoundBuffer.Play [TimerChannel, 177]");
  // A lost buffer is restored and retried every 10 ms. When tries reaches kMaxRestores the loop
  // stops without restoring again.
  for (int tries = 0; core_->Buffer()->Play(0, 0, win::DSBPLAY_LOOPING) == win::DSERR_BUFFERLOST; ++tries) {
    MusicLog("<- FDirectSoundBuffer.Play [TimerChannel, 179]");
    if (tries == TwinWaveOutBuffer::kMaxRestores) break;
    MusicLog("-> FDirectSoundBuffer.Restore [TimerChannel, 181]");
    core_->Buffer()->Restore();
    MusicLog("<- FDirectSoundBuffer.Restore [TimerChannel, 183]");
    win::Sleep(10);
  }
  MusicLog("<- FDirectSoundBuffer.Play [TimerChannel, 186]");
  core_->ticks_ = 0;
  // The base makes the tick clock resume at the stopped position. The Tick below runs before
  // waiting_ is set; waiting_ then holds Position at 0 until the cursor moves.
  core_->clockBase_ = core_->Now() - core_->stopped_;
  core_->Tick();
  core_->waiting_ = true;
  // A thread is made only when none exists. Stop drops the thread, so each Start after a Stop
  // makes a new one.
  if (device_->NotificationThreads() && !thread_) {
    TRef<TTimerCore> core = core_;
    thread_ = MakeRef<TDSEventThread>(nullptr, [core] { core->Tick(); }, kTickMs);
    thread_->Start();
  }
}

void TwinTimerChannel::Stop() {
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    // This is read before playing_ is cleared, because SoundClock returns stopped_ once it is.
    core_->stopped_ = core_->SoundClock();
    core_->playing_ = false;
  }
  // Done outside the lock: the thread's Tick takes the same lock, and releasing the thread waits
  // for the thread to end.
  StopThread();
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  MusicLog("-> FDirectSoundBuffer.Stop [TimerChannel, 326]");
  core_->Buffer()->Stop();
  MusicLog("<- FDirectSoundBuffer.Stop [TimerChannel, 328]");
  MusicLog("-> FDirectSoundBuffer.SetCurrentPosition [TimerChannel, 330]");
  core_->Buffer()->SetCurrentPosition(0);
  MusicLog("<- FDirectSoundBuffer.SetCurrentPosition [TimerChannel, 332]");
  // Set to -1 so the first cursor read after the rewind counts no wrap.
  core_->lastCursor_ = -1;
}

double TwinTimerChannel::GetPosition() { return core_->Position(); }

void TwinTimerChannel::SetPosition(double ms) {
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  // Sets the sound clock's wrap total, the stopped position and the tick clock's base, so every
  // clock reads ms.
  core_->wrapped_ = ms;
  core_->stopped_ = ms;
  core_->clockBase_ = core_->Now() - ms;
}

bool TwinTimerChannel::IsPlaying() {
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  return core_->playing_;
}
void TwinTimerChannel::Tick() { core_->Tick(); }
double TwinTimerChannel::SoundClock() { return core_->SoundClock(); }
