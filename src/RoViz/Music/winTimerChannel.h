// TwinTimerChannel: the play clock. A looping two-second buffer of silence plays in the mixer's
// format; its play cursor is the sound card's clock. The channel's own clock is the millisecond
// clock (win::GetTickCount64) minus a base that a tick every 10 ms moves by 1 ms toward the
// sound clock, so the clock runs smoothly and follows the card without jumps.
//
// GetPosition is 0 from Start until the card has moved the cursor once. Tick is the polling
// thread's step; a device made without notification threads leaves it to the caller. The
// channel's state lives in a core that the polling thread holds by reference (see
// TDSEventThread).
#pragma once

#include "RoViz/Music/oxWaveOut.h"
#include "RoViz/Music/winDSEventThread.h"

class TwinWaveOutDevice;
class TTimerCore;

class TwinTimerChannel : public TTimerChannel {
  using Parent = TTimerChannel;

 public:
  static constexpr win::DWORD kBufferFlags = 0x18008;
  static constexpr uint32_t kBufferBytes = 352800;
  static constexpr uint32_t kTickMs = 10;

  // Raises "WaveOutDevice is not TwinWaveOutDevice" or "SoundBuffer = nil".
  explicit TwinTimerChannel(TWaveOutDevice* device);
  ~TwinTimerChannel() override;

  double GetPosition() override;
  void SetPosition(double ms) override;
  bool IsPlaying() override;
  void Start() override;
  void Stop() override;

  void Tick();
  // The clock read from the cursor.
  double SoundClock();

 protected:
  void Dispose() override;

 private:
  void StopThread();

  TRef<TwinWaveOutDevice> device_;
  TRef<TTimerCore> core_;
  TRef<TDSEventThread> thread_;
};
