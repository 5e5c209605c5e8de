#include "platform/dsound/dsound.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/modules.h"

namespace win {

namespace {

// ---- sinks ----------------------------------------------------------------------------------

class Device;

// Where the mix goes. Clocked sinks are fed by Device::Pump as the kernel clock moves; the SDL
// sink pulls from its own thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Open(Device* device) = 0;
  virtual void Close() {}
  virtual bool Clocked() const { return true; }
  // Whether a long stretch may go unmixed (only the positions move).
  virtual bool MayDrop() const { return false; }
  // Stereo 16-bit frames at kSinkRate.
  virtual void Write(const int16_t* frames, uint32_t count) = 0;
  virtual uint32_t LatencyFrames() const { return kSinkPeriodFrames; }
};

class NullSink : public Sink {
 public:
  bool Open(Device*) override { return true; }
  bool MayDrop() const override { return true; }
  void Write(const int16_t*, uint32_t) override {}
};

class WavSink : public Sink {
 public:
  explicit WavSink(std::string path) : path_(std::move(path)) {}
  ~WavSink() override { Close(); }

  bool Open(Device*) override {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return false;
    uint8_t header[44] = {};
    std::fwrite(header, 1, sizeof header, file_);
    return true;
  }
  void Close() override {
    if (!file_) return;
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }
  void Write(const int16_t* frames, uint32_t count) override {
    if (!file_) return;
    // Samples are written little-endian, as the WAV format stores them.
    std::vector<uint8_t> bytes(count * 4);
    for (uint32_t i = 0; i < count * 2; ++i) {
      auto v = static_cast<uint16_t>(frames[i]);
      bytes[i * 2] = static_cast<uint8_t>(v);
      bytes[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    dataBytes_ += bytes.size();
  }

 private:
  void WriteHeader() {
    // A WAV file holds at most 4 GiB of data; longer recordings keep the first size field
    // saturated, as streaming writers do.
    uint32_t data = dataBytes_ > 0xFFFFFFDBu ? 0xFFFFFFDBu : static_cast<uint32_t>(dataBytes_);
    uint8_t h[44];
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
      h[at] = static_cast<uint8_t>(v);
      h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, WAVE_FORMAT_PCM);
    put16(22, 2);
    put32(24, kSinkRate);
    put32(28, kSinkRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, data);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
};

class SdlSink : public Sink {
 public:
  ~SdlSink() override { Close(); }
  bool Open(Device* device) override;
  void Close() override {
    if (id_ == 0) return;
    SDL_CloseAudioDevice(id_);  // waits for a running callback
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    id_ = 0;
  }
  bool Clocked() const override { return false; }
  void Write(const int16_t*, uint32_t) override {}
  uint32_t LatencyFrames() const override { return kSinkPeriodFrames + deviceFrames_; }

 private:
  static void Callback(void* user, Uint8* stream, int length);

  SDL_AudioDeviceID id_ = 0;
  uint32_t deviceFrames_ = 0;
  Device* device_ = nullptr;
};

std::mutex gSinkLock;
std::string gSinkSpec;
bool gSinkSelected = false;
int32_t gSinkSkewPpm = 0;

std::unique_ptr<Sink> MakeSink(const std::string& spec) {
  if (spec == "null") return std::make_unique<NullSink>();
  if (spec == "sdl") return std::make_unique<SdlSink>();
  if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) return std::make_unique<WavSink>(spec.substr(4));
  return nullptr;
}

// ---- buffers and the device ------------------------------------------------------------------

class Buffer;

class Device final : public IDirectSound8 {
 public:
  Device(std::unique_ptr<Sink> sink, int32_t skewPpm, std::string lateRecord)
      : sink_(std::move(sink)), skewPpm_(skewPpm), lateRecord_(std::move(lateRecord)) {}

  bool Open() {
    baseTick_ = GetTickCount64();
    return sink_->Open(this);
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      Pump();
      sink_->Close();
      WriteLateRecord();
      delete this;
    }
    return left;
  }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override;
  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    cooperativeLevel_ = level;
    return DS_OK;
  }

  // Mixes what the clock says is due (clocked sinks only).
  void Pump() {
    if (!sink_->Clocked()) return;
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t now = GetTickCount64();
    uint64_t elapsed = now > baseTick_ ? now - baseTick_ : 0;
    // 128 bits: hours of milliseconds times the skewed rate in parts per million.
    const auto scaled = static_cast<unsigned __int128>(elapsed) * kSinkRate *
                        static_cast<uint64_t>(1000000 + skewPpm_);
    auto due = static_cast<uint64_t>(scaled / 1000000000u);
    due -= due % kSinkPeriodFrames;
    if (due <= done_) return;
    uint64_t gap = due - done_;
    uint64_t cap = kMaxCatchUpMs * kSinkRate / 1000;
    if (sink_->MayDrop() && gap > cap) {
      // Nothing hears the skipped part: positions follow from the frame count alone.
      SkipLocked(gap - cap);
      gap = cap;
    }
    MixLocked(gap);
  }

  // The SDL callback: mixes count frames into out.
  void MixInto(int16_t* out, uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    MixFrames(out, count);
  }

  uint64_t Frames() {
    Pump();
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
  }
  uint32_t LatencyFrames() const { return sink_->LatencyFrames(); }

  std::mutex& Lock() { return lock_; }
  uint64_t DoneLocked() const { return done_; }
  // Whether the device keeps a record of the periods it mixed before the player had written
  // what they play (clocked sinks only).
  bool TracksLateness() const { return !lateRecord_.empty() && sink_->Clocked(); }
  void Attach(Buffer* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    buffers_.push_back(buffer);
  }
  void Detach(Buffer* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
  }

  // Sample memory of released buffers is kept for new buffers of the same size, as a card
  // reuses its own: a player that replaces its buffers on every seek then touches no fresh
  // pages. At most as many are kept as buffers remain, so memory goes when the buffers do.
  std::vector<uint8_t> TakeMemory(DWORD bytes) {
    std::vector<uint8_t> memory;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = std::find_if(spare_.begin(), spare_.end(), [&](const auto& m) { return m.size() == bytes; });
      if (it != spare_.end()) {
        memory = std::move(*it);
        spare_.erase(it);
      }
    }
    if (memory.empty()) return std::vector<uint8_t>(bytes);
    std::fill(memory.begin(), memory.end(), 0);  // a new buffer starts silent
    return memory;
  }
  void KeepMemory(std::vector<uint8_t> memory) {
    std::lock_guard<std::mutex> guard(lock_);
    if (spare_.size() < buffers_.size()) spare_.push_back(std::move(memory));
  }

 private:
  ~Device() = default;

  void MixLocked(uint64_t frames);
  void SkipLocked(uint64_t frames);
  void MixFrames(int16_t* out, uint32_t count);
  void NoteLateLocked(uint32_t count);
  void WriteLateRecord();

  std::atomic<ULONG> refs_{1};
  std::unique_ptr<Sink> sink_;
  std::mutex lock_;  // buffer list, play state and positions of all buffers
  std::vector<Buffer*> buffers_;
  std::vector<std::vector<uint8_t>> spare_;  // memory of released buffers
  uint64_t baseTick_ = 0;
  int32_t skewPpm_ = 0;  // clocked sinks: rate error against the millisecond clock
  uint64_t done_ = 0;  // sink frames consumed
  DWORD cooperativeLevel_ = 0;
  std::vector<float> accumulator_;
  std::vector<int16_t> mixed_;
  std::string lateRecord_;  // the record's file; empty: none kept
  std::vector<std::pair<uint64_t, uint64_t>> late_;  // [first, end) sink frames, in order
};

class Buffer final : public IDirectSoundBuffer {
 public:
  Buffer(Device* device, const WAVEFORMATEX& format, DWORD bytes, bool volumeControl)
      : device_(device), format_(format), data_(device->TakeMemory(bytes)), volumeControl_(volumeControl) {
    device_->AddRef();
    frames_ = bytes / format.nBlockAlign;
    if (device_->TracksLateness()) written_.assign(frames_, kNeverWritten);
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      device_->Detach(this);
      device_->KeepMemory(std::move(data_));
      device_->Release();
      delete this;
    }
    return left;
  }

  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    device_->Pump();
    std::lock_guard<std::mutex> guard(device_->Lock());
    uint64_t frame = CursorFrameLocked();
    if (play) *play = static_cast<DWORD>(frame * format_.nBlockAlign);
    if (write) {
      uint64_t lead = (static_cast<uint64_t>(device_->LatencyFrames()) * format_.nSamplesPerSec +
                       kSinkRate - 1) / kSinkRate;
      *write = static_cast<DWORD>(((frame + lead) % frames_) * format_.nBlockAlign);
    }
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override {
    if (!volumeControl_) return DSERR_CONTROLUNAVAIL;
    if (!volume) return DSERR_INVALIDPARAM;
    *volume = volume_.load();
    return DS_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    device_->Pump();
    std::lock_guard<std::mutex> guard(device_->Lock());
    *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
  }
  HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
               DWORD flags) override {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    DWORD size = static_cast<DWORD>(data_.size());
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // The memory is handed out without the lock held, as a card's buffer is; taking it here and
    // in Unlock orders the sink's reads before the caller's writes and those before the sink's
    // next mix.
    { std::lock_guard<std::mutex> order(device_->Lock()); }
    DWORD first = std::min(bytes, size - offset);
    *part1 = data_.data() + offset;
    *bytes1 = first;
    if (part2) *part2 = first < bytes ? data_.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    if (first < bytes && !part2) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    device_->Pump();
    std::lock_guard<std::mutex> guard(device_->Lock());
    if (!playing_) {
      startSink_ = device_->DoneLocked();
      playing_ = true;
    }
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD position) override {
    if (position >= data_.size()) return DSERR_INVALIDPARAM;
    device_->Pump();
    std::lock_guard<std::mutex> guard(device_->Lock());
    startSrc_ = position / format_.nBlockAlign;
    startSink_ = device_->DoneLocked();
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    if (!volumeControl_) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    device_->Pump();
    volume_ = volume;
    gain_ = VolumeToGain(volume);
    return DS_OK;
  }
  HRESULT Stop() override {
    device_->Pump();
    std::lock_guard<std::mutex> guard(device_->Lock());
    if (playing_) {
      startSrc_ = CursorFrameLocked();
      playing_ = false;
    }
    return DS_OK;
  }
  HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override {
    std::lock_guard<std::mutex> order(device_->Lock());
    if (!written_.empty()) {
      NoteWrittenLocked(part1, bytes1);
      NoteWrittenLocked(part2, bytes2);
      if (playing_) streamed_ = true;
    }
    return DS_OK;
  }
  HRESULT Restore() override { return DS_OK; }

  // ---- mixing, under the device's lock ----

  // Source frames consumed (unwrapped) at sink frame s.
  uint64_t SourceAt(uint64_t sinkFrame) const {
    return startSrc_ + (sinkFrame - startSink_) * format_.nSamplesPerSec / kSinkRate;
  }
  uint64_t CursorFrameLocked() const {
    return playing_ ? SourceAt(device_->DoneLocked()) % frames_ : startSrc_;
  }
  // A non-looping buffer that reached its end stops there (cursor back at 0).
  void EndIfPlayedOut(uint64_t sinkFrame) {
    if (playing_ && !looping_ && SourceAt(sinkFrame) >= frames_) {
      playing_ = false;
      startSrc_ = 0;
    }
  }
  bool Playing() const { return playing_; }
  bool Looping() const { return looping_; }
  uint64_t FrameCount() const { return frames_; }

  // Whether the sink frames [from, from + count) play something the player had not written in
  // time: frames never written, or, in a buffer the player writes while it plays, frames played
  // before and not written again since. Those frames count as played from now on.
  bool PlaysLateLocked(uint64_t from, uint32_t count) {
    if (written_.empty() || !playing_) return false;
    const uint64_t limit = looping_ ? UINT64_MAX : frames_;
    const uint64_t first = SourceAt(from);
    const uint64_t end = std::min(SourceAt(from + count), limit);
    bool late = false;
    for (uint64_t frame = first; frame < end; ++frame) {
      uint8_t& state = written_[frame % frames_];
      late = late || state == kNeverWritten || (state == kPlayed && streamed_);
      state = kPlayed;
    }
    return late;
  }

  // Adds count frames starting at sink frame `from` into acc (stereo floats).
  void MixInto(float* acc, uint64_t from, uint32_t count) const {
    float gain = volumeControl_ ? gain_.load() : 1.0f;
    if (gain == 0.0f) return;
    uint64_t limit = looping_ ? UINT64_MAX : frames_;
    if (format_.nSamplesPerSec == kSinkRate && format_.wBitsPerSample == 16) {
      MixSameRate16(acc, from, count, gain, limit);
      return;
    }
    for (uint32_t k = 0; k < count; ++k) {
      uint64_t num = (from + k - startSink_) * format_.nSamplesPerSec;
      uint64_t whole = startSrc_ + num / kSinkRate;
      if (whole >= limit) break;
      float frac = static_cast<float>(num % kSinkRate) / static_cast<float>(kSinkRate);
      float l0, r0, l1, r1;
      Sample(whole % frames_, l0, r0);
      if (whole + 1 < limit) {
        Sample((whole + 1) % frames_, l1, r1);
      } else {
        l1 = l0;
        r1 = r0;
      }
      acc[2 * k] += (l0 + (l1 - l0) * frac) * gain;
      acc[2 * k + 1] += (r0 + (r1 - r0) * frac) * gain;
    }
  }

 private:
  ~Buffer() = default;

  void Sample(uint64_t frame, float& left, float& right) const {
    const uint8_t* p = data_.data() + frame * format_.nBlockAlign;
    if (format_.wBitsPerSample == 16) {
      int16_t l, r;
      std::memcpy(&l, p, 2);
      r = l;
      if (format_.nChannels == 2) std::memcpy(&r, p + 2, 2);
      left = l;
      right = r;
    } else {
      left = static_cast<float>((p[0] - 128) * 256);
      right = format_.nChannels == 2 ? static_cast<float>((p[1] - 128) * 256) : left;
    }
  }

  // The common case: 16-bit at the sink's rate, one source frame per sink frame, mixed in
  // runs up to the buffer's end.
  void MixSameRate16(float* acc, uint64_t from, uint32_t count, float gain, uint64_t limit) const {
    uint64_t src = startSrc_ + (from - startSink_);
    uint32_t k = 0;
    while (k < count && src < limit) {
      uint64_t frame = src % frames_;
      uint64_t run = std::min<uint64_t>(count - k, frames_ - frame);
      if (limit != UINT64_MAX) run = std::min<uint64_t>(run, limit - src);
      const auto* s = reinterpret_cast<const int16_t*>(data_.data() + frame * format_.nBlockAlign);
      float* a = acc + 2 * k;
      if (format_.nChannels == 2) {
        for (uint64_t i = 0; i < 2 * run; ++i) a[i] += static_cast<float>(s[i]) * gain;
      } else {
        for (uint64_t i = 0; i < run; ++i) {
          float v = static_cast<float>(s[i]) * gain;
          a[2 * i] += v;
          a[2 * i + 1] += v;
        }
      }
      k += static_cast<uint32_t>(run);
      src += run;
    }
  }

  static constexpr uint8_t kNeverWritten = 0, kWritten = 1, kPlayed = 2;

  void NoteWrittenLocked(void* part, DWORD bytes) {
    if (!part || bytes == 0) return;
    const auto offset = static_cast<uint64_t>(static_cast<uint8_t*>(part) - data_.data());
    const uint64_t first = offset / format_.nBlockAlign;
    const uint64_t end = std::min<uint64_t>((offset + bytes + format_.nBlockAlign - 1) / format_.nBlockAlign, frames_);
    for (uint64_t frame = first; frame < end; ++frame) written_[frame] = kWritten;
  }

  std::atomic<ULONG> refs_{1};
  Device* device_;
  WAVEFORMATEX format_;
  std::vector<uint8_t> data_;
  uint64_t frames_ = 0;
  bool volumeControl_;
  std::atomic<LONG> volume_{0};
  std::atomic<float> gain_{1.0f};
  // Guarded by the device's lock.
  bool playing_ = false;
  bool looping_ = false;
  uint64_t startSink_ = 0;  // sink frame at which startSrc_ was current
  uint64_t startSrc_ = 0;   // buffer frame (below frames_)
  // A device that keeps a lateness record: each frame's state, and whether the player wrote
  // the buffer while it played.
  std::vector<uint8_t> written_;
  bool streamed_ = false;
};

bool ValidFormat(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nSamplesPerSec < kMinRate || f->nSamplesPerSec > kMaxRate) return false;
  return f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void*) {
  if (!desc || !buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_INVALIDCALL;
  if (!ValidFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
  DWORD align = desc->lpwfxFormat->nBlockAlign;
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
      desc->dwBufferBytes % align != 0)
    return DSERR_INVALIDPARAM;
  auto* made = new Buffer(this, *desc->lpwfxFormat, desc->dwBufferBytes,
                          (desc->dwFlags & DSBCAPS_CTRLVOLUME) != 0);
  Attach(made);
  *buffer = made;
  return DS_OK;
}

void Device::SkipLocked(uint64_t frames) {
  for (Buffer* b : buffers_) b->EndIfPlayedOut(done_ + frames);
  done_ += frames;
}

void Device::NoteLateLocked(uint32_t count) {
  // Period by period, as the clocked sinks consume.
  for (uint32_t at = 0; at < count; at += kSinkPeriodFrames) {
    const uint32_t n = std::min(kSinkPeriodFrames, count - at);
    bool late = false;
    for (Buffer* b : buffers_) late = b->PlaysLateLocked(done_ + at, n) || late;
    if (!late) continue;
    if (!late_.empty() && late_.back().second == done_ + at)
      late_.back().second += n;
    else
      late_.emplace_back(done_ + at, done_ + at + n);
  }
}

void Device::WriteLateRecord() {
  if (!TracksLateness()) return;
  std::FILE* file = std::fopen(lateRecord_.c_str(), "w");
  if (!file) return;
  for (const auto& [first, end] : late_)
    std::fprintf(file, "%llu %llu\n", static_cast<unsigned long long>(first), static_cast<unsigned long long>(end));
  std::fclose(file);
}

void Device::MixFrames(int16_t* out, uint32_t count) {
  if (TracksLateness()) NoteLateLocked(count);
  accumulator_.assign(static_cast<size_t>(count) * 2, 0.0f);
  for (Buffer* b : buffers_) {
    if (b->Playing()) b->MixInto(accumulator_.data(), done_, count);
  }
  for (size_t i = 0; i < accumulator_.size(); ++i) {
    float v = std::nearbyint(accumulator_[i]);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
  done_ += count;
  for (Buffer* b : buffers_) b->EndIfPlayedOut(done_);
}

void Device::MixLocked(uint64_t frames) {
  constexpr uint32_t kChunk = 4410;
  while (frames > 0) {
    auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, kChunk));
    mixed_.resize(static_cast<size_t>(n) * 2);
    MixFrames(mixed_.data(), n);
    sink_->Write(mixed_.data(), n);
    frames -= n;
  }
}

// Why the last SDL sink could not open; empty after one that did.
std::mutex gSinkFailureLock;
std::string gSinkFailure;

void SetSinkFailure(const std::string& text) {
  std::lock_guard<std::mutex> guard(gSinkFailureLock);
  gSinkFailure = text;
}

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// The ALSA library prints every failed probe to standard error ("ALSA lib ... cannot find card
// '0'"), a page of them on a machine without a sound card, where the show plays silently anyway.
// SDL loads the library when it tries its ALSA driver; loaded here first, it gets a handler that
// drops those lines, and stays loaded so that SDL's load finds the same library.
void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    using THandler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(THandler)>(dlsym(library, "snd_lib_error_set_handler"));
    if (setHandler) setHandler(&DropAlsaMessage);
  });
}

bool SdlSink::Open(Device* device) {
  device_ = device;
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SetSinkFailure(SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = static_cast<int>(kSinkRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = &SdlSink::Callback;
  want.userdata = this;
  id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id_ == 0) {
    SetSinkFailure(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SetSinkFailure("");
  deviceFrames_ = have.samples;
  SDL_PauseAudioDevice(id_, 0);
  return true;
}

void SdlSink::Callback(void* user, Uint8* stream, int length) {
  auto* sink = static_cast<SdlSink*>(user);
  sink->device_->MixInto(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(length) / 4);
}

Device* AsDevice(IDirectSound8* sound) { return static_cast<Device*>(sound); }

}  // namespace

float VolumeToGain(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  if (volume >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

std::string SoundSinkFailure() {
  std::lock_guard<std::mutex> guard(gSinkFailureLock);
  return gSinkFailure;
}

bool SelectSoundSink(const std::string& spec) {
  if (!MakeSink(spec)) return false;
  std::lock_guard<std::mutex> guard(gSinkLock);
  gSinkSpec = spec;
  gSinkSelected = true;
  return true;
}

bool SetSoundSinkRateSkew(int32_t partsPerMillion) {
  if (partsPerMillion < -kMaxSinkSkewPpm || partsPerMillion > kMaxSinkSkewPpm) return false;
  std::lock_guard<std::mutex> guard(gSinkLock);
  gSinkSkewPpm = partsPerMillion;
  return true;
}

int32_t SoundSinkRateSkew() {
  std::lock_guard<std::mutex> guard(gSinkLock);
  return gSinkSkewPpm;
}

std::string SelectedSoundSink() {
  std::lock_guard<std::mutex> guard(gSinkLock);
  if (gSinkSelected) return gSinkSpec;
  const char* env = std::getenv("KAV_SOUND_SINK");
  return env && *env ? std::string(env) : std::string("sdl");
}

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** sound, void*) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  if (device) return DSERR_NODRIVER;  // only the default device exists
  std::unique_ptr<Sink> sink = MakeSink(SelectedSoundSink());
  if (!sink) return DSERR_NODRIVER;
  const char* record = std::getenv("KAV_SOUND_LATE_RECORD");
  auto* made = new Device(std::move(sink), SoundSinkRateSkew(), record ? record : "");
  if (!made->Open()) {
    made->Release();
    return DSERR_NODRIVER;
  }
  *sound = made;
  return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** sound, void* outer) {
  return DirectSoundCreate8(device, sound, outer);
}

void InstallDirectSound() {
  RegisterSystemEntry(u"dsound.dll", "DirectSoundCreate8", reinterpret_cast<FARPROC>(&DirectSoundCreate8));
  RegisterSystemEntry(u"dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate));
}

void PumpSoundDevice(IDirectSound8* sound) { AsDevice(sound)->Pump(); }
uint64_t SoundDeviceFrames(IDirectSound8* sound) { return AsDevice(sound)->Frames(); }
uint32_t SoundDeviceLatencyFrames(IDirectSound8* sound) { return AsDevice(sound)->LatencyFrames(); }

}  // namespace win
