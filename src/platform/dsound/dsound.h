// DirectSound 8 as the player uses it: a device that mixes looping secondary buffers into one
// output, the sink.
//
// What it offers: DirectSoundCreate8 / DirectSoundCreate make a device; CreateSoundBuffer makes
// a secondary buffer of PCM (8 or 16 bits, 1 or 2 channels, any rate from kMinRate to kMaxRate)
// with or without volume control; buffers are locked in one or two regions (the second when the
// range wraps), played looping, stopped, moved, and their volume is set in hundredths of a
// decibel (-10000..0, linear gain 10^(v/2000); -10000 is silence).
//
// The sink: every device mixes its playing buffers, each at its gain and resampled linearly to
// the sink format (PCM 44100 Hz, 2 channels, 16 bits), summed and clipped, into the sink chosen
// by name when the device was made (SelectSoundSink):
//   - "null"  discards the mix;
//   - "wav:PATH" appends it to a WAV file, whose header is completed when the device goes;
//   - "sdl"   plays it through SDL2 audio (the default).
// The null and WAV sinks consume sound as win::GetTickCount64 moves, in whole periods of 10 ms
// (441 frames): every call on the device or its buffers first mixes what the clock says is due
// (PumpSoundDevice does only that), so tests drive them through win::SetClockHook and nothing
// runs on a thread of its own. Their rate can be skewed (SetSoundSinkRateSkew). Frame counts are kept as integers from the device's creation, so
// cursors follow the clock over any length of time without drift. A clock jump of more than
// kMaxCatchUpMs on the null sink mixes only the last kMaxCatchUpMs (positions still move by the
// whole jump). The SDL sink consumes from SDL's audio thread, in its callback periods.
//
// Lateness: a device made while the environment variable KAV_SOUND_LATE_RECORD names a file
// writes there, when it goes, the sink frames ("first end" lines, end exclusive, in periods)
// that a null or WAV sink consumed before the writer of a buffer had written what they play:
// frames never written, or frames of a buffer written while it plays that come round again
// without being written since. A card plays old sound there; the record tells a test which
// stretches of a recording show the machine's pace rather than the writer's sound.
//
// Cursors: the play cursor is the byte offset of the frame the sink has consumed up to; the
// write cursor leads it by the sink's latency (one period for null and WAV; one period plus the
// device buffer for SDL), wrapped into the buffer. Both move only when the sink consumes, so in
// steps of about 10 ms. The play cursor of a buffer that was never played is 0.
//
// Limits: no primary buffer, no 3D, no notifications, no frequency or pan control; buffers are
// never lost (Restore succeeds, DSERR_BUFFERLOST is never returned). Lock hands out the memory
// without holding a lock: writing the region the sink is consuming gives what a sound card
// would give.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/combase.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/user/window.h"

namespace win {

using ULONG = uint32_t;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
  DWORD dwSize = sizeof(DSBUFFERDESC);
  DWORD dwFlags = 0;
  DWORD dwBufferBytes = 0;
  DWORD dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
  GUID guid3DAlgorithm{};
};

// A secondary buffer. Counted like a COM object: the creator holds one reference.
class IDirectSoundBuffer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Either pointer may be null.
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  // bytes from offset (DSBLOCK_FROMWRITECURSOR: from the write cursor; DSBLOCK_ENTIREBUFFER:
  // the whole buffer); the second region is the part past the end, from offset 0, or none.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                       DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSound8 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                    void* outer) = 0;
  // Recorded only: the sink is shared with nobody.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

 protected:
  ~IDirectSound8() = default;
};
using IDirectSound = IDirectSound8;

// The default device (device null) with the sink selected now. DSERR_NODRIVER when the sink
// cannot be opened (no SDL audio, a WAV file that cannot be written).
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** sound, void* outer);
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** sound, void* outer);
using LPDIRECTSOUNDCREATE8 = HRESULT (*)(const GUID*, IDirectSound8**, void*);

// Registers DirectSoundCreate8 and DirectSoundCreate as entries of "dsound.dll" with the module
// layer (RegisterSystemEntry). Start-up calls it once; calling it again changes nothing.
void InstallDirectSound();

// ---- sink control (this layer's own; no Windows counterpart) ------------------------------

constexpr uint32_t kSinkRate = 44100;
constexpr uint32_t kSinkPeriodFrames = 441;  // 10 ms
constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;
constexpr uint64_t kMaxCatchUpMs = 1000;

// "null", "sdl" or "wav:PATH"; false (selection unchanged) for anything else. Devices made
// afterwards use it. Before any selection, the environment variable KAV_SOUND_SINK is used when
// set, else "sdl".
bool SelectSoundSink(const std::string& spec);
std::string SelectedSoundSink();

// Why the SDL sink last failed to open (SDL's reason: no driver, no device); empty when the
// last one opened or none was tried. A machine without a sound card gets no device: the
// caller plays silently.
std::string SoundSinkFailure();

// The null and WAV sinks of devices made afterwards consume 44100 * (1 + ppm / 10^6) frames per
// second of win::GetTickCount64, as a sound card whose crystal runs fast or slow against the
// millisecond clock would (0, the start value: exact). false (unchanged) outside
// +/-kMaxSinkSkewPpm. The SDL sink keeps its own pace.
constexpr int32_t kMaxSinkSkewPpm = 100000;
bool SetSoundSinkRateSkew(int32_t partsPerMillion);
int32_t SoundSinkRateSkew();

// Mixes what the clock says is due into a null or WAV sink; nothing for SDL.
void PumpSoundDevice(IDirectSound8* sound);
// Frames the device's sink has consumed since the device was made.
uint64_t SoundDeviceFrames(IDirectSound8* sound);
// The write cursor's lead over the play cursor, in sink frames.
uint32_t SoundDeviceLatencyFrames(IDirectSound8* sound);

// Linear gain of a volume in hundredths of a decibel, 0 at DSBVOLUME_MIN and below.
float VolumeToGain(LONG volume);

}  // namespace win
