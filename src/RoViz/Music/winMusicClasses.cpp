/*
 * Drives DirectSound output through a device object, looping stream buffers and the process-wide
 * start-up. The stream buffers keep their fill state in a reference-counted core, and start-up
 * loads the library and installs the device factory. Play hands the first three quarters of the
 * buffer to the owner and starts looping playback; the notification thread, or the caller of Fill,
 * then tops up the space the play cursor has left behind. The core's recursive lock serialises
 * fills, fades and Close, so no callback reaches the owner after Close; a second lock guards only
 * the play clock that GetPosition reads. The device constructor uses the entry point that
 * InitDirectSound looked up and falls back to DirectSoundCreate when it is absent.
 */
#include "RoViz/Music/winMusicClasses.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Win32/winDumbWindow.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/modules.h"

TSoundDeviceFactory SoundDeviceFactoryHook = nullptr;

namespace {

win::HMODULE gLibrary = nullptr;
win::LPDIRECTSOUNDCREATE8 gCreate8 = nullptr;
TDumbWindow* gWindow = nullptr;

// The window is made on first use and kept for the process. The detached reference belongs to
// gWindow until DoneMusicClasses frees it.
win::HWND HiddenWindow() {
  if (!gWindow) {
    gWindow = MakeRef<TDumbWindow>().detach();
    gWindow->SetBounds(TRect{-16, -16, 12, 12});
  }
  return gWindow->GetHandle();
}

// Once a process: a machine without a sound card plays the shows silently.
std::atomic<bool> gSoundOffSaid{false};

// The exchange lets only the first caller write the line, even when devices fail on several
// threads at once.
void SaySoundOff() {
  if (gSoundOffSaid.exchange(true)) return;
  const std::string reason = win::SoundSinkFailure();
  WriteToGlobalLog(u"Sound is off: no sound device" + (reason.empty() ? u"" : u" (" + Utf8ToWide(reason) + u")") +
                   u"; the show plays silently");
}

}  // namespace

// Each byte becomes one UTF-16 code unit, so bytes above 127 come out as Latin-1 characters rather
// than decoded UTF-8.
void MusicLog(const char* text) {
  std::u16string line;
  for (const char* p = text; *p; ++p) line += static_cast<char16_t>(static_cast<unsigned char>(*p));
  WriteToGlobalLog(line);
}

// ---- the stream buffer's core ---------------------------------------------------------------

// Everything the notification thread touches. Guarded by lock (fill state, closed flag) and
// positionLock (the play clock).
class TStreamBufferCore : public TRefObject {
 public:
  // Takes over the caller's reference to buffer and adds one to sound; Dispose releases both. The
  // block is three quarters of the buffer and the refill limit half a second, each rounded down to
  // whole frames. At 176400 bytes a second, 4-byte frames and a 352800-byte buffer, that gives
  // 264600 and 88200 bytes.
  TStreamBufferCore(TWaveOutBuffer* owner, win::IDirectSound8* sound, win::IDirectSoundBuffer* buffer,
                    uint32_t size, const win::WAVEFORMATEX& format)
      : owner_(owner), sound_(sound), buffer_(buffer), size_(size), format_(format) {
    sound_->AddRef();
    uint32_t align = format.nBlockAlign;
    blockSize_ = size * 3 / 4 / align * align;
    refillLimit_ = format.nAvgBytesPerSec / 2 / align * align;
  }

  void StartRoutine();
  void FillRoutine();
  void Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    buffer_->Stop();
    closed_ = true;
  }
  void RequestFadeOut() { fadeOut_ = true; }
  uint32_t BlockSize() const { return blockSize_; }
  // Counts bytes from the play cursor to the end of the last write, across the wrap. When the two
  // are equal, the whole buffer counts as queued.
  uint32_t QueuedBytes() {
    win::DWORD play = 0;
    buffer_->GetCurrentPosition(&play, nullptr);
    uint32_t end = writtenEnd_.load();
    return end > play ? end - play : end + size_ - play;
  }
  // Adds three parts: the wraps counted so far, the ticks since the last clock update, and the
  // cursor converted with perMs (bytes per 10 ms). At 176400 bytes a second, a cursor of 17640
  // adds 17640 * 10 / 1764 = 100 ms. Before the first update only the wraps count.
  double Position() {
    std::lock_guard<std::mutex> guard(positionLock_);
    double ms = wrappedMs_;
    uint32_t perMs = format_.nAvgBytesPerSec / 100;
    if (lastCursor_ >= 0 && perMs > 0) {
      ms += static_cast<double>(win::GetTickCount64() - lastTick_);
      ms += static_cast<double>(lastCursor_) * 10.0 / perMs;
    }
    return ms;
  }
  win::IDirectSoundBuffer* Buffer() const { return buffer_; }

 protected:
  void Dispose() override {
    buffer_->Release();
    sound_->Release();
    TRefObject::Dispose();
  }

 private:
  using Callback = TWaveOutCallback TWaveOutBuffer::*;
  // Locks [offset, offset + bytes) (wrapping) and hands each part to the callback.
  void HandOut(uint32_t offset, uint32_t bytes, Callback callback);
  void UpdateClock();
  // Bytes going forward from from to to around the ring; 0 when they are equal.
  uint32_t Distance(uint32_t from, uint32_t to) const { return (to + size_ - from) % size_; }

  TWaveOutBuffer* owner_;  // valid while not closed
  win::IDirectSound8* sound_;
  win::IDirectSoundBuffer* buffer_;
  uint32_t size_;
  win::WAVEFORMATEX format_;
  uint32_t blockSize_;
  uint32_t refillLimit_;
  std::recursive_mutex lock_;
  bool closed_ = false;
  std::atomic<bool> fadeOut_{false};
  uint32_t fillPos_ = 0;
  // Ring offset just past the last byte handed out. It is atomic because QueuedBytes reads it
  // without the lock.
  std::atomic<uint32_t> writtenEnd_{0};
  std::mutex positionLock_;
  double wrappedMs_ = 0;
  // -1 until the first clock update; after that, a cursor smaller than this one marks a wrap.
  int64_t lastCursor_ = -1;
  uint64_t lastTick_ = 0;
};

void TStreamBufferCore::HandOut(uint32_t offset, uint32_t bytes, Callback callback) {
  void* part[2] = {nullptr, nullptr};
  win::DWORD count[2] = {0, 0};
  // Lock can return the range in two parts when it runs past the end of the ring; the second part
  // starts at offset 0. When Lock fails, nothing is handed out or recorded.
  if (buffer_->Lock(offset, bytes, &part[0], &count[0], &part[1], &count[1], 0) != win::DS_OK) return;
  // callback names a member of the owner that holds the function, so one routine serves the first
  // block, the fills and the fades.
  const TWaveOutCallback& call = owner_->*callback;
  for (int i = 0; i < 2; ++i) {
    if (!part[i] || count[i] == 0) continue;
    if (call) call(owner_, count[i], static_cast<uint8_t*>(part[i]));
    uint32_t start = i == 0 ? offset : 0;
    // After both parts, writtenEnd_ ends just past the range, reduced modulo the ring size.
    writtenEnd_ = (start + count[i]) % size_;
  }
  buffer_->Unlock(part[0], count[0], part[1], count[1]);
}

void TStreamBufferCore::StartRoutine() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (closed_) return;
    // The first block covers the ring from 0 to three quarters, so the fills carry on from there.
    fillPos_ = blockSize_;
    HandOut(0, blockSize_, &TWaveOutBuffer::OnFirstBlock);
  }
  // Play is retried while the buffer is reported lost. Each try restores it under the lock, then
  // sleeps 10 ms outside the lock so Close can get in. After kMaxRestores + 1 restores the attempt
  // is logged and abandoned.
  for (int tries = 0;; ++tries) {
    win::HRESULT result;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      if (closed_) return;
      result = buffer_->Play(0, 0, win::DSBPLAY_LOOPING);
      if (result != win::DSERR_BUFFERLOST) break;
      buffer_->Restore();
    }
    if (tries == TwinWaveOutBuffer::kMaxRestores) {
      MusicLog("!!! SoundBuffer lost [MusicClasses]");
      return;
    }
    win::Sleep(10);
  }
}

void TStreamBufferCore::FillRoutine() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (closed_) return;
  win::DWORD play = 0, write = 0;
  // exchange clears the request, so one FadeOutNow fades once.
  if (fadeOut_.exchange(false)) {
    buffer_->GetCurrentPosition(&play, &write);
    // The lead is 25 ms of whole frames: at 44100 Hz with 4-byte frames, 44100 / 40 = 1102 frames,
    // or 4408 bytes.
    uint32_t lead = format_.nSamplesPerSec / 40 * format_.nBlockAlign;
    uint32_t fadeStart = (write + lead) % size_;
    // Only queued sound is faded: when less than 25 ms lie ahead of the write cursor, the
    // region up to the fill position is already played (or playing) and stays as it is.
    if (fadeStart != fillPos_ && Distance(write, fadeStart) < Distance(write, fillPos_))
      HandOut(fadeStart, Distance(fadeStart, fillPos_), &TWaveOutBuffer::OnFadeInPlace);
  }
  // The cursor is read again after the fade. The free space runs from the fill position up to the
  // cursor, capped at refillLimit_ and cut to whole frames. With fillPos_ 264600, play 100000 and
  // a 352800-byte ring, Distance gives 188200 and the cap leaves 88200.
  buffer_->GetCurrentPosition(&play, nullptr);
  // A fill position equal to the cursor counts as nothing to fill.
  if (fillPos_ != play) {
    uint32_t free = std::min(Distance(fillPos_, play), refillLimit_);
    free -= free % format_.nBlockAlign;
    if (free > 0) {
      HandOut(fillPos_, free, &TWaveOutBuffer::OnFill);
      fillPos_ = (fillPos_ + free) % size_;
    }
  }
  UpdateClock();
}

// A cursor behind the last one means the ring wrapped. Each wrap adds 2000 ms, the length of the
// two-second buffer that CreateBuffer makes. Only one wrap can be seen per update.
void TStreamBufferCore::UpdateClock() {
  win::DWORD play = 0;
  buffer_->GetCurrentPosition(&play, nullptr);
  std::lock_guard<std::mutex> guard(positionLock_);
  lastTick_ = win::GetTickCount64();
  if (lastCursor_ >= 0 && lastCursor_ > static_cast<int64_t>(play)) wrappedMs_ += 2000;
  lastCursor_ = play;
}

// ---- the device ------------------------------------------------------------------------------

TwinWaveOutDevice::TwinWaveOutDevice(bool notificationThreads) : threads_(notificationThreads) {
  // COM is initialised on the creating thread before any DirectSound object is made.
  win::CoInitialize(nullptr);
  // The window is made first because the cooperative level is set on it.
  win::HWND window = HiddenWindow();
  if (gCreate8) {
    MusicLog("-> DirectSoundCreate8 [MusicClasses, 158]");
    gCreate8(nullptr, &sound_, nullptr);
    MusicLog("<- DirectSoundCreate8 [MusicClasses, 160]");
  }
  // Without the newer entry point the older creation call is tried as well.
  if (sound_) {
    MusicLog("DirectSound8 <> nil [MusicClasses, 163]");
  } else {
    MusicLog("-> DirectSoundCreate [MusicClasses, 167]");
    win::DirectSoundCreate(nullptr, &sound_, nullptr);
    MusicLog("<- DirectSoundCreate [MusicClasses, 169]");
  }
  // With no device at all, construction ends here: ready_ stays false and the reason is logged
  // once per process.
  if (!sound_) {
    MusicLog("!!! FDirectSound = nil [MusicClasses, 173]");
    SaySoundOff();
    return;
  }
  MusicLog("-> FDirectSound.SetCooperativeLevel [MusicClasses, 184]");
  // When the cooperative level is refused, sound_ is kept (Dispose releases it) but the device
  // stays not ready.
  if (sound_->SetCooperativeLevel(window, win::DSSCL_PRIORITY) != win::DS_OK) {
    MusicLog("<- !!! FDirectSound.SetCooperativeLevel [MusicClasses, 186]");
    return;
  }
  MusicLog("<- FDirectSound.SetCooperativeLevel [MusicClasses, 189]");
  ready_ = true;
}

void TwinWaveOutDevice::Dispose() {
  if (sound_) {
    MusicLog("-> FDirectSound := nil [MusicClasses, 216]");
    sound_->Release();
    sound_ = nullptr;
    MusicLog("<- FDirectSound := nil [MusicClasses, 218]");
  }
  Parent::Dispose();
}

TRef<TWaveOutBuffer> TwinWaveOutDevice::CreateBuffer(const win::WAVEFORMATEX& format) {
  // Two seconds of the given format. If the DirectSound buffer could not be made, the object is
  // dropped and null returned.
  auto buffer = MakeRef<TwinWaveOutBuffer>(this, 2 * format.nAvgBytesPerSec, format);
  if (!buffer->IsOpen()) return nullptr;
  return buffer;
}

TRef<TTimerChannel> TwinWaveOutDevice::CreateTimerChannel() {
  return MakeRef<TwinTimerChannel>(this);
}

// ---- the stream buffer ------------------------------------------------------------------------

TwinWaveOutBuffer::TwinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const win::WAVEFORMATEX& format) {
  // The device reference keeps the device, and with it the DirectSound object, alive while the
  // buffer exists. Without DirectSound, or when CreateSoundBuffer fails, core_ stays empty and
  // IsOpen reports false.
  auto* own = dynamic_cast<TwinWaveOutDevice*>(device);
  if (!own) throw Exception("WaveOutDevice is not TwinWaveOutDevice");
  device_ = TRef<TwinWaveOutDevice>::Share(own);
  if (!own->DirectSound()) return;
  win::DSBUFFERDESC desc;
  desc.dwFlags = kBufferFlags;
  desc.dwBufferBytes = size;
  desc.lpwfxFormat = &format;
  win::IDirectSoundBuffer* buffer = nullptr;
  if (own->DirectSound()->CreateSoundBuffer(&desc, &buffer, nullptr) != win::DS_OK || !buffer) return;
  // The core gets this object as its owner. Close in Dispose ends that use before this object
  // goes.
  core_ = MakeRef<TStreamBufferCore>(this, own->DirectSound(), buffer, size, format);
}

TwinWaveOutBuffer::~TwinWaveOutBuffer() = default;

bool TwinWaveOutBuffer::IsOpen() const { return static_cast<bool>(core_); }
win::IDirectSoundBuffer* TwinWaveOutBuffer::SoundBuffer() const { return core_ ? core_->Buffer() : nullptr; }

void TwinWaveOutBuffer::Dispose() {
  // Close comes first: it takes the core's lock, so it waits out a running fill and stops all
  // later callbacks to this object.
  if (core_) core_->Close();
  thread_.reset();  // stops the notification thread (or detaches it; it holds the core)
  core_.reset();
  device_.reset();
  Parent::Dispose();
}

// Each halving of the volume is -600 hundredths (-6 dB), so 0.5 gives -600 and 0.25 gives -1200.
// Zero or below gives the minimum, and values above 1 are clamped to 0.
win::LONG TwinWaveOutBuffer::VolumeToHundredthsDb(float volume) {
  if (volume <= 0) return win::DSBVOLUME_MIN;
  double value = std::nearbyint(-600.0 * std::log(1.0 / volume) / std::log(2.0));
  if (value < win::DSBVOLUME_MIN) return win::DSBVOLUME_MIN;
  if (value > 0) return 0;
  return static_cast<win::LONG>(value);
}

// Inverse of the conversion above: 2^(value / 600), so -600 gives 0.5.
float TwinWaveOutBuffer::HundredthsDbToVolume(win::LONG value) {
  if (value == 0) return 1.0f;
  if (value <= win::DSBVOLUME_MIN) return 0.0f;
  return static_cast<float>(1.0 / std::pow(2.0, -value / 600.0));
}

float TwinWaveOutBuffer::GetVolume() {
  // volume_ starts below 0, meaning never set. Once it is set, the stored value is returned rather
  // than the rounded one the buffer would report.
  if (volume_ >= 0) return volume_;
  win::LONG value = 0;
  if (!core_ || core_->Buffer()->GetVolume(&value) != win::DS_OK) return 1.0f;
  return HundredthsDbToVolume(value);
}

void TwinWaveOutBuffer::SetVolume(float volume) {
  volume_ = volume;
  if (core_) core_->Buffer()->SetVolume(VolumeToHundredthsDb(volume));
}

void TwinWaveOutBuffer::Play() {
  // A second Play while a thread exists does nothing.
  if (!core_ || thread_) return;
  // The lambdas copy this reference, so the thread keeps the core alive even if it is detached
  // after this buffer is freed.
  TRef<TStreamBufferCore> core = core_;
  if (!device_->NotificationThreads()) {
    // Without notification threads, the first block and playback start on the caller's thread, and
    // refills happen only through Fill.
    core->StartRoutine();
    return;
  }
  thread_ = MakeRef<TDSEventThread>([core] { core->StartRoutine(); }, [core] { core->FillRoutine(); },
                                    kFillIntervalMs);
  thread_->Start();
}

void TwinWaveOutBuffer::Fill() {
  if (core_) core_->FillRoutine();
}

void TwinWaveOutBuffer::FadeOutNow() {
  if (!core_) return;
  core_->RequestFadeOut();
  // Wake makes the next fill run at once rather than up to kFillIntervalMs later.
  if (thread_) thread_->Wake();
}

uint32_t TwinWaveOutBuffer::GetBlockSize() { return core_ ? core_->BlockSize() : 0; }
uint32_t TwinWaveOutBuffer::GetQueuedBytes() { return core_ ? core_->QueuedBytes() : 0; }
double TwinWaveOutBuffer::GetPosition() { return core_ ? core_->Position() : 0; }

// ---- unit start-up -----------------------------------------------------------------------------

TRef<TWaveOutDevice> CreateSoundDevice() { return MakeRef<TwinWaveOutDevice>(); }

namespace {
int32_t gDirectSoundInit = 0;
int32_t gMusicClassesInit = 0;
}  // namespace

void InitDirectSound() {
  // Only the first call loads. gCreate8 stays null when the library or the export is missing.
  if (gDirectSoundInit++ != 0) return;
  gLibrary = win::LoadLibraryW(u"dsound.dll");
  if (gLibrary)
    gCreate8 = reinterpret_cast<win::LPDIRECTSOUNDCREATE8>(win::GetProcAddress(gLibrary, "DirectSoundCreate8"));
}

void DoneDirectSound() {
  // Calls beyond the number of Init calls are ignored; only the last balancing call unloads.
  if (gDirectSoundInit <= 0 || --gDirectSoundInit != 0) return;
  gCreate8 = nullptr;
  if (gLibrary) win::FreeLibrary(gLibrary);
  gLibrary = nullptr;
}

void InitMusicClasses() {
  if (gMusicClassesInit++ != 0) return;
  InitDirectSound();
  SoundDeviceFactoryHook = &CreateSoundDevice;
}

void DoneMusicClasses() {
  if (gMusicClassesInit <= 0 || --gMusicClassesInit != 0) return;
  SoundDeviceFactoryHook = nullptr;
  // The window is freed at the last count; a device made afterwards creates a new one.
  FreeAndNil(gWindow);
  DoneDirectSound();
}
