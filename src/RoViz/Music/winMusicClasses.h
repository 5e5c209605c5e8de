// The sound output over DirectSound: the device, and one streaming buffer per playing sound.
//
// TwinWaveOutDevice makes the DirectSound device (priority level on the program's hidden
// window). TwinWaveOutBuffer is a looping buffer of two seconds: Play fills the first three
// quarters through OnFirstBlock and starts looping playback; its notification thread then
// refills, at least every 100 ms and on every wake, the space the play cursor has freed (at most
// half a second per fill) through OnFill. FadeOutNow hands the queued sound from 25 ms behind
// the write cursor to OnFadeInPlace, so a stop is heard at once and not after the queue.
//
// Threads and ownership: the callbacks run on the notification thread, under the buffer's
// critical section, never after the buffer was closed. The fill state lives in a core object
// that the thread holds by reference, so a thread that outlives its stop time (it is then
// detached, not killed) never touches freed memory. The play clock has a lock of its own so that
// GetPosition never waits for a fill. A device made without notification threads runs the start
// routine inside Play and leaves the fills to whoever calls Fill (tests stepping the clock).
//
// Failure: no DirectSound, or a refused cooperative level, leaves the device not ready; a lost
// buffer is restored and played again up to kMaxRestores times, then given up (logged).
#pragma once

#include <string>

#include "RoViz/Music/oxWaveOut.h"
#include "RoViz/Music/winDSEventThread.h"
#include "platform/dsound/dsound.h"

class TDumbWindow;

class TwinWaveOutDevice : public TWaveOutDevice {
  using Parent = TWaveOutDevice;

 public:
  explicit TwinWaveOutDevice(bool notificationThreads = true);

  bool IsReady() override { return ready_; }
  TRef<TWaveOutBuffer> CreateBuffer(const win::WAVEFORMATEX& format) override;
  TRef<TTimerChannel> CreateTimerChannel() override;

  win::IDirectSound8* DirectSound() const { return sound_; }
  bool NotificationThreads() const { return threads_; }

 protected:
  void Dispose() override;

 private:
  win::IDirectSound8* sound_ = nullptr;
  bool ready_ = false;
  bool threads_;
};

class TStreamBufferCore;

class TwinWaveOutBuffer : public TWaveOutBuffer {
  using Parent = TWaveOutBuffer;

 public:
  static constexpr win::DWORD kBufferFlags = 0x18088;
  static constexpr uint32_t kFillIntervalMs = 100;
  static constexpr int kMaxRestores = 100;

  // Raises "WaveOutDevice is not TwinWaveOutDevice" for any other device.
  TwinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const win::WAVEFORMATEX& format);
  ~TwinWaveOutBuffer() override;

  // Whether the sound buffer was made.
  bool IsOpen() const;

  float GetVolume() override;
  void SetVolume(float volume) override;
  void Play() override;
  void FadeOutNow() override;
  uint32_t GetBlockSize() override;
  uint32_t GetQueuedBytes() override;
  double GetPosition() override;

  // The notification thread's fill routine.
  void Fill();
  // The DirectSound buffer (none when not open).
  win::IDirectSoundBuffer* SoundBuffer() const;

  // Hundredths of a decibel for a linear volume, and back.
  static win::LONG VolumeToHundredthsDb(float volume);
  static float HundredthsDbToVolume(win::LONG value);

 protected:
  void Dispose() override;

 private:
  TRef<TwinWaveOutDevice> device_;
  TRef<TStreamBufferCore> core_;
  TRef<TDSEventThread> thread_;
  float volume_ = -1.0f;
};

// Loads "dsound.dll" and looks up "DirectSoundCreate8" (when absent, devices use
// DirectSoundCreate). The first call loads, later ones only count; Done frees the library at
// the last count.
void InitDirectSound();
void DoneDirectSound();
// Installs CreateSoundDevice as the mixer's device factory (starting the DirectSound binding
// when nothing started it before). Counted like InitDirectSound.
void InitMusicClasses();
// Frees the program's hidden window and the binding this call started.
void DoneMusicClasses();
TRef<TWaveOutDevice> CreateSoundDevice();

// Log lines of the output units.
void MusicLog(const char* text);
