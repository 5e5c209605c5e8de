#include "RoViz/Music/MpegConverter.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cmath>

// ---- the mpglib-shaped calls over libmpg123 in feed mode --------------------------------------

bool InitMP3(TMpStr& mp, uint32_t rate, uint16_t channels) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  ExitMP3(mp);
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) return false;
  // As the mpglib core: every frame decoded (the Xing/Info frame too), no gapless trimming, no
  // look-ahead for the next header before a frame is decoded.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(h, MPG123_ADD_FLAGS,
               MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD | MPG123_NO_FRANKENSTEIN, 0);
  mpg123_format_none(h);
  if (mpg123_format(h, static_cast<long>(rate), channels == 1 ? MPG123_MONO : MPG123_STEREO,
                    MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return false;
  }
  mp.handle = h;
  return true;
}

TMp3Result decodeMP3(TMpStr& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done) {
  *done = 0;
  if (!mp.handle || outSize < kMinDecodeRoom) return MP3_ERR;
  size_t produced = 0;
  int result = mpg123_decode(mp.handle, inSize > 0 ? in : nullptr, inSize > 0 ? static_cast<size_t>(inSize) : 0, out,
                             static_cast<size_t>(outSize), &produced);
  *done = static_cast<int>(produced);
  switch (result) {
    case MPG123_OK:
    case MPG123_NEW_FORMAT: return MP3_OK;
    case MPG123_NEED_MORE: return MP3_NEED_MORE;
    default: return MP3_ERR;
  }
}

void ExitMP3(TMpStr& mp) {
  if (mp.handle) mpg123_delete(mp.handle);
  mp.handle = nullptr;
}

// ---- the guard ------------------------------------------------------------------------------

namespace {
std::mutex gGuardLock;
TMpg123* gGuard = nullptr;
}  // namespace

std::atomic<int> TMpg123::inCore_{0};
std::atomic<int> TMpg123::maxInCore_{0};

class TMpg123::TCoreEntry {
 public:
  explicit TCoreEntry(TMpg123& guard) : lock_(guard.lock_) {
    int now = ++inCore_;
    int seen = maxInCore_.load();
    while (now > seen && !maxInCore_.compare_exchange_weak(seen, now)) {
    }
  }
  ~TCoreEntry() { --inCore_; }

 private:
  std::lock_guard<std::mutex> lock_;
};

TMpg123* TMpg123::AddUse() {
  std::lock_guard<std::mutex> guard(gGuardLock);
  if (!gGuard) gGuard = new TMpg123();
  ++gGuard->uses_;
  return gGuard;
}

void TMpg123::ReleaseUse() {
  std::lock_guard<std::mutex> guard(gGuardLock);
  if (gGuard && --gGuard->uses_ == 0) {
    delete gGuard;
    gGuard = nullptr;
  }
}

TMpg123* TMpg123::Current() {
  std::lock_guard<std::mutex> guard(gGuardLock);
  return gGuard;
}

bool TMpg123::Init(TMpStr& mp, uint32_t rate, uint16_t channels) {
  TCoreEntry entry(*this);
  return InitMP3(mp, rate, channels);
}

void TMpg123::Exit(TMpStr& mp) {
  TCoreEntry entry(*this);
  ExitMP3(mp);
}

TMp3Result TMpg123::Decode(TMpStr& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done) {
  TCoreEntry entry(*this);
  return decodeMP3(mp, in, inSize, out, outSize, done);
}

// ---- the converter ----------------------------------------------------------------------------

TMpegConverter::TMpegConverter() : decoded_(MakeRef<TLocalBuffer>()), core_(TMpg123::AddUse()) {}

void TMpegConverter::Dispose() {
  if (core_) {
    core_->Exit(state_);
    core_ = nullptr;
    TMpg123::ReleaseUse();
  }
  decoded_.reset();
  Parent::Dispose();
}

win::WAVEFORMATEX TMpegConverter::DecodedFormat(const TMediaInfo& info) const { return Pcm16FormatOf(info.Format()); }

bool TMpegConverter::Open(const TMediaInfo& info) {
  win::WAVEFORMATEX f = info.Format();
  if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec == 0) return false;
  blockSize_ = kBlockSize;
  if (!info.Vbr() && info.MaxFrameLength() > 0) blockSize_ = std::min<uint32_t>(6 * info.MaxFrameLength(), kBlockSize);
  decoded_->Format = DecodedFormat(info);
  decoded_->Grow(blockSize_);
  opened_ = true;
  return Parent::Open(info) && state_.handle;
}

uint32_t TMpegConverter::FilterFrames(int64_t start, uint32_t count) {
  uint8_t* d = input_->Data();
  int64_t n = count;
  int64_t pos = carry_;
  if (pos >= n) {
    carry_ = pos - n;
    return count;
  }
  int64_t shift = 0;  // stream position of byte i (from pos on) = start + shift + i
  while (pos + 4 <= n) {
    TMpegHeader h;
    if (ParseMpegHeader(d + pos, h)) {
      uint32_t length = h.FrameLength();
      if (length >= 4 && length <= kBlockSize) {
        pos += length;
        continue;
      }
    }
    int64_t next = -1;
    for (int64_t q = pos + 1; q + 4 <= n; ++q) {
      if (ParseMpegHeader(d + q, h)) {
        next = q;
        break;
      }
    }
    if (next < 0) {
      // No header in the rest of the block: it is dropped, but its last three bytes are read
      // again with the next refill, since a header may begin there.
      StreamSeek(Stream, 0, start + shift + std::max(pos, n - 3));
      carry_ = 0;
      return static_cast<uint32_t>(pos);
    }
    // The bytes from the header on are read again over the bad ones.
    shift += next - pos;
    StreamSeek(Stream, 0, start + shift + pos);
    int32_t got = StreamRead(Stream, d + pos, static_cast<int32_t>(n - pos));
    if (got < n - pos) n = pos + std::max(got, 0);  // a short read-back ends the block there
  }
  int64_t carry = pos - n;
  if (carry < 0) {
    // A header straddles the end of the block: its frame reaches into the next one.
    uint8_t b[4];
    int64_t saved = StreamGetPosition(Stream);
    StreamSeek(Stream, 0, start + shift + pos);
    TMpegHeader h;
    if (StreamRead(Stream, b, 4) == 4 && ParseMpegHeader(b, h)) carry += h.FrameLength();
    StreamSeek(Stream, 0, saved);
    if (carry < 0) carry = 0;
  }
  carry_ = carry;
  return static_cast<uint32_t>(n);
}

bool TMpegConverter::ReadInput() {
  if (!Stream) return false;
  for (;;) {
    input_->Clear();
    int64_t start = StreamGetPosition(Stream);
    if (!Parent::ReadInput()) return false;
    uint32_t kept = FilterFrames(start, input_->Used());
    input_->Clear();
    input_->Commit(kept);
    if (kept > 0) return true;
  }
}

bool TMpegConverter::ProcessBuffer(TLocalBuffer& source) {
  if (&source == decoded_.get()) return Parent::ProcessBuffer(source);
  auto room = [&] {
    if (decoded_->FreeSpace() < kDecodeRoom) decoded_->Grow(kDecodeRoom);
    return static_cast<int>(std::min<uint32_t>(decoded_->FreeSpace(), INT_MAX));
  };
  int done = 0;
  int space = room();
  TMp3Result result = core_->Decode(state_, source.Data(), static_cast<int>(source.Used()), decoded_->WritePos(), space, &done);
  source.Clear();
  if (result != MP3_ERR) decoded_->Commit(static_cast<uint32_t>(done));
  while (result == MP3_OK) {
    space = room();
    result = core_->Decode(state_, nullptr, 0, decoded_->WritePos(), space, &done);
    if (result != MP3_ERR) decoded_->Commit(static_cast<uint32_t>(done));
  }
  // A block that completes no frame is no failure: the decoder waits for more input.
  if (decoded_->Used() == 0) return result != MP3_ERR;
  return Parent::ProcessBuffer(*decoded_);
}

void TMpegConverter::SetPosition(double ms) {
  input_->Clear();
  output_->Clear();
  decoded_->Clear();
  carry_ = 0;
  if (resampler_) resampler_->Reset();
  win::WAVEFORMATEX f = info_.Format();
  if (!opened_ || !Stream || f.nAvgBytesPerSec == 0) return;
  ms = std::max(ms, 0.0);
  core_->Exit(state_);
  double preRoll = std::min(ms, kPreRollMs);
  int32_t difference = reader_.Seek(Stream, ms - preRoll, info_);
  core_->Init(state_, f.nSamplesPerSec, f.nChannels);
  // The pre-roll is dropped from the output, so it is counted in the output's format (the
  // decoded one, or the resampler's when one stands between).
  auto frames = static_cast<uint32_t>(outputFormat_.nSamplesPerSec * preRoll / 1000);
  uint32_t bytes = frames * outputFormat_.nBlockAlign;
  if (bytes > 0) ReadData(bytes);
  output_->Consume(bytes);
  position_ = ms - difference;
}
