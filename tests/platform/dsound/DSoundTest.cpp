/*
 * Tests a DirectSound layer whose buffer cursors are driven by the kernel clock, which most tests
 * step by hand through a clock hook, so every expected position can be computed exactly from
 * elapsed milliseconds. DeviceHolder selects a sink by name ("null", "wav:<path>" or "sdl"),
 * creates the device and later releases its buffers before the device. It then puts the sink back
 * to "null" so the next test does not inherit it. The null sink is used to check cursor
 * arithmetic. With the WAV sink, each clock step is followed by PumpSoundDevice, and the file it
 * leaves behind is read back and compared with the expected mix. The SDL sink is checked against
 * real time, since it pulls on its own thread.
 */
#include "platform/dsound/dsound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/modules.h"

using namespace win;

namespace {

// The kernel clock, stepped by the test.
class VirtualClock {
 public:
  // Installs a hook that returns now_, and the destructor removes it. Each test declares the clock
  // before its DeviceHolder, so the clock is destroyed after the device and the hook is still in
  // place while buffers are released.
  VirtualClock() {
    SetClockHook([this] { return now_.load(); });
  }
  ~VirtualClock() { SetClockHook(nullptr); }
  void Advance(uint64_t ms) { now_ += ms; }
  uint64_t Now() const { return now_.load(); }

 private:
  // Starts at a nonzero time; the tests only use differences from a reading taken after Play.
  std::atomic<uint64_t> now_{1000000};
};

// Derives the frame size and byte rate from the other fields, e.g. 2 channels × 16 bits / 8 = 4
// bytes per frame, and 44100 × 4 = 176400 bytes a second.
WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

struct DeviceHolder {
  explicit DeviceHolder(const std::string& sink) {
    EXPECT_TRUE(SelectSoundSink(sink));
    EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
  }
  ~DeviceHolder() {
    // Buffers are released before the device that made them. The sink goes back to "null" so a WAV
    // or SDL sink does not leak into the next test.
    for (auto* b : buffers) b->Release();
    if (device) device->Release();
    SelectSoundSink("null");
  }
  // Every buffer gets GETCURRENTPOSITION2. The default flags ask for volume control; passing 0
  // makes a buffer without it, which the Lock test uses to see SetVolume refused.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = DSBCAPS_CTRLVOLUME) {
    DSBUFFERDESC desc;
    desc.dwFlags = flags | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    buffers.push_back(buffer);
    return buffer;
  }
  void Fill(IDirectSoundBuffer* buffer, const std::vector<uint8_t>& bytes) {
    void *p1, *p2;
    DWORD n1, n2;
    // The lock starts at offset 0 and is no larger than the buffer in these tests, so it never
    // wraps and the first region n1 holds all the bytes.
    ASSERT_EQ(buffer->Lock(0, static_cast<DWORD>(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, bytes.data(), n1);
    buffer->Unlock(p1, n1, p2, n2);
  }
  IDirectSound8* device = nullptr;
  std::vector<IDirectSoundBuffer*> buffers;
};

}  // namespace

// DSOUND.DLL is resolved through the module layer. Its exported DirectSoundCreate8 must be the
// very function linked here, and DirectSoundEnumerateW must not be exported.
TEST(DSound, CreateFunctionIsFoundThroughTheModuleLayer) {
  InstallDirectSound();
  HMODULE module = LoadLibraryW(u"DSOUND.DLL");
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<LPDIRECTSOUNDCREATE8>(GetProcAddress(module, "DirectSoundCreate8"));
  ASSERT_EQ(create, &DirectSoundCreate8);
  EXPECT_EQ(GetProcAddress(module, "DirectSoundEnumerateW"), nullptr);
  SelectSoundSink("null");
  IDirectSound8* device = nullptr;
  ASSERT_EQ(create(nullptr, &device, nullptr), DS_OK);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  device->Release();
  FreeLibrary(module);
}

TEST(DSound, SinkSelectionRejectsUnknownNames) {
  // An unknown sink name is refused, and so is "wav:" with an empty path.
  EXPECT_FALSE(SelectSoundSink("alsa"));
  EXPECT_FALSE(SelectSoundSink("wav:"));
  EXPECT_TRUE(SelectSoundSink("null"));
  EXPECT_EQ(SelectedSoundSink(), "null");
  // A WAV file that cannot be made gives no device.
  ASSERT_TRUE(SelectSoundSink("wav:/nonexistent-folder/x.wav"));
  IDirectSound8* device = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
  SelectSoundSink("null");
}

// The sink moves in whole periods of 441 frames (10 ms at 44100 Hz), and each buffer's cursor is
// that count scaled to its own rate, modulo its two-second length. The write cursor leads the play
// cursor by one period, rounded up to the buffer's rate.
TEST(DSound, CursorsFollowTheSteppedClockOverHours) {
  VirtualClock clock;
  DeviceHolder holder("null");
  struct Case {
    WAVEFORMATEX format;
    IDirectSoundBuffer* buffer;
  };
  std::vector<Case> cases = {{Pcm(44100, 2, 16), nullptr}, {Pcm(22050, 1, 8), nullptr},
                             {Pcm(48000, 2, 16), nullptr}, {Pcm(11025, 2, 8), nullptr}};
  for (auto& c : cases) {
    c.buffer = holder.Make(c.format, 2 * c.format.nAvgBytesPerSec);
    ASSERT_EQ(c.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  }
  uint64_t start = clock.Now();
  // Nothing moves before a whole period has passed.
  clock.Advance(9);
  DWORD play = 1, write = 0;
  cases[0].buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  // After 9 ms no period is complete, so play stays at 0 while write is already one period ahead:
  // 441 frames × 4 bytes.
  EXPECT_EQ(write, 441u * 4);

  const uint64_t steps[] = {1, 7, 13, 250, 3, 3600000, 999, 10, 7200000 + 17, 5};
  for (int round = 0; round < 3; ++round) {
    for (uint64_t step : steps) {
      clock.Advance(step);
      // Computed in 64 bits because over three rounds the clock moves about 32.4 million ms, and
      // ms × 44100 is far beyond 32 bits. After the first step, 10 ms gives 441 frames, a whole
      // period.
      uint64_t sinkFrames = (clock.Now() - start) * 44100 / 1000;
      sinkFrames -= sinkFrames % 441;
      for (auto& c : cases) {
        uint64_t frames = 2 * c.format.nSamplesPerSec;
        // Example at 22050 Hz with 441 sink frames: 441 × 22050 / 44100 = 220 (220.5 truncated).
        // The lead is (441 × 22050 + 44099) / 44100 = 221, which rounds up.
        uint64_t expectFrame = sinkFrames * c.format.nSamplesPerSec / 44100 % frames;
        uint64_t lead = (441ull * c.format.nSamplesPerSec + 44099) / 44100;
        ASSERT_EQ(c.buffer->GetCurrentPosition(&play, &write), DS_OK);
        ASSERT_EQ(play, expectFrame * c.format.nBlockAlign) << c.format.nSamplesPerSec << " at " << clock.Now();
        ASSERT_EQ(write, (expectFrame + lead) % frames * c.format.nBlockAlign);
      }
      ASSERT_EQ(SoundDeviceFrames(holder.device), sinkFrames);
    }
  }
}

TEST(DSound, SkewedSinkRunsFastOrSlowAgainstTheClockWithoutDrift) {
  // A skew beyond ±kMaxSinkSkewPpm is refused, and the skew stays 0.
  EXPECT_FALSE(SetSoundSinkRateSkew(kMaxSinkSkewPpm + 1));
  EXPECT_FALSE(SetSoundSinkRateSkew(-kMaxSinkSkewPpm - 1));
  EXPECT_EQ(SoundSinkRateSkew(), 0);
  for (int32_t ppm : {5000, -5000, kMaxSinkSkewPpm, -kMaxSinkSkewPpm}) {
    SCOPED_TRACE(ppm);
    VirtualClock clock;
    ASSERT_TRUE(SetSoundSinkRateSkew(ppm));
    DeviceHolder holder("null");
    ASSERT_TRUE(SetSoundSinkRateSkew(0));  // the device keeps the rate it was made with
    IDirectSoundBuffer* buffer = holder.Make(Pcm(44100, 2, 16), 2 * 44100 * 4);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const uint64_t start = clock.Now();
    // Uneven steps up to ten hours; exact frame counts at every one (no rounding carried).
    for (uint64_t step : {3ull, 10ull, 997ull, 3600000ull, 1ull, 36000000ull - 3601011ull}) {
      clock.Advance(step);
      const long double ms = static_cast<long double>(clock.Now() - start);
      // ms × 44100 × (1000000 + ppm) / 1e9 is frames at the skewed rate, rounded down and then cut
      // to whole periods. Example at +5000 ppm after 1000 ms: 44100 × 1.005 = 44320.5, giving
      // 44320, and 44320 − 44320 % 441 = 44100.
      auto frames = static_cast<uint64_t>(ms * 44100 * (1000000 + ppm) / 1e9L);
      frames -= frames % 441;
      ASSERT_EQ(SoundDeviceFrames(holder.device), frames) << "at " << clock.Now() - start;
      DWORD play = 0;
      ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
      // The 88200-frame buffer wraps, so play is the sink frame count modulo 88200, times 4 bytes.
      EXPECT_EQ(play, frames % (2 * 44100) * 4);
    }
  }
}

// 100 ms at 44100 Hz is 4410 frames, or 17640 bytes. Stop must hold the cursor through the next
// 500 ms and clear the status.
TEST(DSound, StopKeepsTheCursorAndSetPositionMovesIt) {
  VirtualClock clock;
  DeviceHolder holder("null");
  auto* buffer = holder.Make(Pcm(44100, 2, 16), 176400);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  clock.Advance(100);
  DWORD play = 0;
  buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4410u * 4);
  buffer->Stop();
  clock.Advance(500);
  buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4410u * 4);
  DWORD status = 1;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  // 4000 bytes is 1000 whole frames. The next 20 ms adds two periods, 882 frames.
  buffer->SetCurrentPosition(4000);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  clock.Advance(20);
  buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4000u + 882 * 4);
  buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST(DSound, LockSplitsAtTheEndAndRejectsBadRanges) {
  DeviceHolder holder("null");
  // A 1000-byte mono 16-bit buffer with flags 0, so it has no volume control.
  auto* buffer = holder.Make(Pcm(8000, 1, 16), 1000, 0);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Locking 300 bytes from 900 splits at the end: 100 bytes to the end, then 200 from the start.
  // p2 is therefore the buffer start and lies 900 bytes before p1.
  ASSERT_EQ(buffer->Lock(900, 300, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 100u);
  EXPECT_EQ(n2, 200u);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 900);
  // DSBLOCK_ENTIREBUFFER ignores the offset and size and gives one region of the whole buffer.
  ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(p2, nullptr);
  // An offset equal to the size, or a size past the buffer, is refused.
  EXPECT_EQ(buffer->Lock(1000, 10, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  LONG volume;
  EXPECT_EQ(buffer->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->GetVolume(&volume), DSERR_CONTROLUNAVAIL);

  // Formats and sizes the mixer cannot play.
  DSBUFFERDESC desc;
  // Three channels, 24 bits, 50 Hz and 300000 Hz are each refused as formats.
  WAVEFORMATEX bad[] = {Pcm(44100, 3, 16), Pcm(44100, 2, 24), Pcm(50, 1, 16), Pcm(300000, 1, 8)};
  IDirectSoundBuffer* made = nullptr;
  for (auto& f : bad) {
    desc.lpwfxFormat = &f;
    desc.dwBufferBytes = 4000;
    EXPECT_EQ(holder.device->CreateSoundBuffer(&desc, &made, nullptr), DSERR_BADFORMAT);
  }
  WAVEFORMATEX lying = Pcm(44100, 2, 16);
  // A block align of 3 disagrees with 2 × 16 / 8 = 4, so the format is refused even though every
  // other field is valid.
  lying.nBlockAlign = 3;
  desc.lpwfxFormat = &lying;
  EXPECT_EQ(holder.device->CreateSoundBuffer(&desc, &made, nullptr), DSERR_BADFORMAT);
  WAVEFORMATEX good = Pcm(44100, 2, 16);
  desc.lpwfxFormat = &good;
  desc.dwBufferBytes = 4002;  // not whole frames
  EXPECT_EQ(holder.device->CreateSoundBuffer(&desc, &made, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(made, nullptr);
}

TEST(DSound, VolumeToGain) {
  // Volume is in hundredths of a decibel: −600 gives 10^(−0.3) ≈ 0.5012, and −2000 gives exactly
  // 0.1. −10000 must map to exactly 0 rather than 10^−5.
  EXPECT_EQ(VolumeToGain(0), 1.0f);
  EXPECT_EQ(VolumeToGain(-10000), 0.0f);
  EXPECT_NEAR(VolumeToGain(-600), 0.5012, 1e-4);
  EXPECT_NEAR(VolumeToGain(-2000), 0.1, 1e-6);
}

TEST(DSound, WavSinkHoldsTheClippedSumOfTheBuffers) {
  // The process id in the name keeps parallel test runs from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("kav-dsound-" + std::to_string(getpid()) + ".wav");
  VirtualClock clock;
  constexpr int kFrames = 44100;  // one second per buffer
  std::vector<int16_t> a(kFrames * 2), b(kFrames * 2);
  for (int i = 0; i < kFrames * 2; ++i) {
    a[i] = static_cast<int16_t>(20000 * std::sin(i * 0.01));
    // Values run from −25000 to 24999. Added to the sine of amplitude 20000, many sums pass 32767
    // or −32768, so the clipping path is exercised.
    b[i] = static_cast<int16_t>((i * 7919) % 50000 - 25000);
  }
  {
    DeviceHolder holder("wav:" + path.string());
    auto* ba = holder.Make(Pcm(44100, 2, 16), kFrames * 4);
    auto* bb = holder.Make(Pcm(44100, 2, 16), kFrames * 4);
    // A constant 8-bit mono buffer at another rate resamples to the same constant.
    auto* bc = holder.Make(Pcm(22050, 1, 8), 22050);
    holder.Fill(ba, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(a.data()),
                                         reinterpret_cast<uint8_t*>(a.data() + a.size())));
    holder.Fill(bb, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(b.data()),
                                         reinterpret_cast<uint8_t*>(b.data() + b.size())));
    holder.Fill(bc, std::vector<uint8_t>(22050, 128 + 4));  // (132 - 128) * 256 = 1024
    ASSERT_EQ(bb->SetVolume(-600), DS_OK);
    LONG volume = 0;
    bb->GetVolume(&volume);
    EXPECT_EQ(volume, -600);
    ba->Play(0, 0, DSBPLAY_LOOPING);
    bb->Play(0, 0, DSBPLAY_LOOPING);
    bc->Play(0, 0, DSBPLAY_LOOPING);
    for (int i = 0; i < 150; ++i) {  // 1.5 s: the buffers wrap once
      clock.Advance(10);
      PumpSoundDevice(holder.device);
    }
  }
  // The holder's scope has closed, so the device is gone before the file is read.
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  // 150 steps of 10 ms is 1.5 s, or 66150 frames of 4 bytes, after a 44-byte header whose data
  // size sits at byte 40.
  ASSERT_EQ(bytes.size(), 44u + 66150 * 4);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  uint32_t dataSize;
  std::memcpy(&dataSize, bytes.data() + 40, 4);
  EXPECT_EQ(dataSize, 66150u * 4);
  const auto* out = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  float gb = VolumeToGain(-600);
  int clipped = 0;
  for (int i = 0; i < 66150 * 2; ++i) {
    // The one-second buffers loop, so output sample i plays source sample i modulo 88200.
    int j = i % (kFrames * 2);
    float sum = static_cast<float>(a[j]) + static_cast<float>(b[j]) * gb + 1024.0f;
    long expect = std::clamp(std::lround(sum), -32768L, 32767L);
    if (expect == 32767 || expect == -32768) ++clipped;
    // A tolerance of 1 covers rounding differences between the float mix here and the mixer's.
    ASSERT_NEAR(out[i], expect, 1) << i;
  }
  // At least 100 samples must hit the limits, so the clamping was really used.
  EXPECT_GT(clipped, 100);
}

// A device made with KAV_SOUND_LATE_RECORD set writes there, when it goes, the sink frames it
// mixed before the player had written what they play: a buffer the player writes while it
// plays, reached by the cursor where nothing new was written since the last lap. A looping
// buffer written once and played for ever, as a timer is, is never late.
TEST(DSound, WavSinkRecordsWhereThePlayerWroteTooLate) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("kav-dsound-late-" + std::to_string(getpid()) + ".wav");
  // The record file is named after the WAV file with ".late" added.
  const fs::path record = path.string() + ".late";
  auto readRecord = [&] {
    std::ifstream in(record);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  constexpr DWORD kSecond = 44100 * 4;
  // The stream starves between 1 s and 2 s: the lap from 1.5 s to 2 s plays what it played a
  // second before.
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "recorded" : "no record asked for");
    fs::remove(record);
    if (recorded) setenv("KAV_SOUND_LATE_RECORD", record.c_str(), 1);
    VirtualClock clock;
    {
      DeviceHolder holder("wav:" + path.string());
      // The variable is unset right after the device is made, so only that device reads it.
      unsetenv("KAV_SOUND_LATE_RECORD");
      auto* timer = holder.Make(Pcm(44100, 2, 16), kSecond);
      holder.Fill(timer, std::vector<uint8_t>(kSecond, 0));
      auto* stream = holder.Make(Pcm(44100, 2, 16), kSecond);
      holder.Fill(stream, std::vector<uint8_t>(kSecond / 2, 1));
      timer->Play(0, 0, DSBPLAY_LOOPING);
      stream->Play(0, 0, DSBPLAY_LOOPING);
      for (int ms = 10; ms <= 3000; ms += 10) {
        clock.Advance(10);
        PumpSoundDevice(holder.device);
        // The stream is refilled every 100 ms, except in the starved window between 1000 ms and
        // 2000 ms. The write at 1000 ms, with play at 0, covers the buffer up to half a second,
        // i.e. up to 1.5 s on the sink timeline.
        if (ms % 100 != 0 || (ms > 1000 && ms < 2000)) continue;
        // Half a second ahead of the cursor.
        DWORD play = 0;
        ASSERT_EQ(stream->GetCurrentPosition(&play, nullptr), DS_OK);
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(stream->Lock(play, kSecond / 2, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memset(p1, 1, n1);
        if (p2) std::memset(p2, 1, n2);
        stream->Unlock(p1, n1, p2, n2);
      }
    }
    // With a record asked for, the stale lap is sink frames 66150 (1.5 s × 44100) to 88200 (2 s).
    // Without one, no file is made.
    EXPECT_EQ(readRecord(), recorded ? "66150 88200\n" : "");
    EXPECT_EQ(fs::exists(record), recorded);
  }
  fs::remove(record);
  fs::remove(path);
}

// A 100 ms buffer played without looping is still playing at 50 ms and stopped at 110 ms.
TEST(DSound, NonLoopingBufferStopsAtItsEnd) {
  VirtualClock clock;
  DeviceHolder holder("null");
  auto* buffer = holder.Make(Pcm(44100, 2, 16), 4410 * 4);  // 100 ms
  buffer->Play(0, 0, 0);
  clock.Advance(50);
  DWORD status = 0;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  clock.Advance(60);
  buffer->GetStatus(&status);
  EXPECT_EQ(status, 0u);
}

// A released buffer's memory serves the next buffer of its size; the new buffer still starts
// silent, and a buffer of another size gets memory of its own.
TEST(DSound, NewBufferIsSilentWhereAReleasedOneWasWritten) {
  VirtualClock clock;
  DeviceHolder holder("null");
  holder.Make(Pcm(44100, 2, 16), 4410 * 4);  // keeps the device's other buffer alive
  IDirectSoundBuffer* loud = holder.Make(Pcm(44100, 2, 16), 8820 * 4);
  holder.Fill(loud, std::vector<uint8_t>(8820 * 4, 0x7f));
  void *p1, *p2;
  DWORD n1, n2;
  // Locks again only to learn the address of the memory that Fill wrote.
  ASSERT_EQ(loud->Lock(0, 8820 * 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  loud->Unlock(p1, n1, p2, n2);
  const void* loudMemory = p1;
  // Taken out of the holder's list so the holder does not release it a second time.
  holder.buffers.pop_back();
  loud->Release();
  for (DWORD bytes : {8820u * 4, 8821u * 4}) {
    IDirectSoundBuffer* next = holder.Make(Pcm(44100, 2, 16), bytes);
    ASSERT_EQ(next->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    const auto* data = static_cast<const uint8_t*>(p1);
    // Both sizes must read as all zeros. Only the same size must also reuse the released memory.
    EXPECT_EQ(std::count(data, data + n1, 0), static_cast<long>(bytes)) << bytes;
    if (bytes == 8820 * 4) {
      EXPECT_EQ(p1, loudMemory);
    }
    next->Unlock(p1, n1, p2, n2);
  }
}

// The SDL sink pulls on SDL's own thread (the dummy driver in tests): cursors move with it.
TEST(DSound, SdlSinkConsumesOnItsOwnThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a real sound card in tests
  DeviceHolder holder("sdl");
  ASSERT_NE(holder.device, nullptr);
  // The SDL sink reports a latency above one sink period.
  EXPECT_GT(SoundDeviceLatencyFrames(holder.device), kSinkPeriodFrames);
  auto* buffer = holder.Make(Pcm(44100, 2, 16), 176400);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  DWORD play = 0;
  // No VirtualClock is installed, so the loop waits in real time for the SDL thread to move the
  // cursor, up to a 60-second deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (play == 0 && std::chrono::steady_clock::now() < deadline) {
    Sleep(10);
    buffer->GetCurrentPosition(&play, nullptr);
  }
  EXPECT_GT(play, 0u);
}
