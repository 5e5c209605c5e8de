// The mixer's view of the sound output: a device that makes streaming buffers and a timer
// channel. The DirectSound output (winMusicClasses) is the implementation; the mixer reaches
// it only through these bases and the device factory hook.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/mmsystem.h"

class TWaveOutBuffer;

// Called with the buffer, a byte count and a pointer into the locked sound buffer; the callee
// writes (or, for fade in place, rewrites) that many bytes there.
using TWaveOutCallback = TMethod<void(TWaveOutBuffer* buffer, uint32_t bytes, uint8_t* data)>;

// One playing sound: a looping buffer kept filled through the callbacks. The owner sets the
// callbacks before Play; they run on the buffer's notification thread.
class TWaveOutBuffer : public TRefObject {
 public:
  virtual float GetVolume() = 0;            // 1
  virtual void SetVolume(float volume) = 0;  // 2
  virtual void Play() = 0;                   // 3
  virtual void FadeOutNow() = 0;             // 4
  virtual uint32_t GetBlockSize() = 0;       // 5
  virtual uint32_t GetQueuedBytes() = 0;     // 6
  // Milliseconds played.
  virtual double GetPosition() = 0;          // 7

  TWaveOutCallback OnFirstBlock;
  TWaveOutCallback OnFadeInPlace;
  TWaveOutCallback OnFill;
};

// The play clock: milliseconds that follow the sound card.
class TTimerChannel : public TRefObject {
 public:
  virtual double GetPosition() = 0;             // 1
  virtual void SetPosition(double ms) = 0;      // 2
  virtual bool IsPlaying() = 0;                 // 3
  virtual void Start() = 0;                     // 4
  virtual void Stop() = 0;                      // 5
};

class TWaveOutDevice : public TRefObject {
 public:
  virtual bool IsReady() = 0;                                                 // 1
  // None when the format cannot be played.
  virtual TRef<TWaveOutBuffer> CreateBuffer(const win::WAVEFORMATEX& format) = 0;  // 2
  // Raises when the channel cannot get its buffer.
  virtual TRef<TTimerChannel> CreateTimerChannel() = 0;                        // 3
};

// The device factory the mixer calls; the output unit installs it at start-up.
using TSoundDeviceFactory = TRef<TWaveOutDevice> (*)();
extern TSoundDeviceFactory SoundDeviceFactoryHook;
