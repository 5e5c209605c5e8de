// Sound decoding and mixing against plain references in the same run:
//   - a 30 s 128 kbit/s stereo MP3 through the media info and the MPEG converter, against raw
//     libmpg123 (feed mode, 4096-byte blocks) over the same bytes: the converter should reach at
//     least 0.9 x the raw throughput;
//   - 32 looping 16-bit stereo buffers at the sink's rate, each with its own gain, mixed into
//     the null sink on a stepped clock, against a plain gain-and-clip sum of the same 32 arrays:
//     at most 2 x the plain time.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/winWavConverters.h"
#include "platform/dsound/dsound.h"

namespace {

// Built once, on first use, and shared by both decode benchmarks so that they read identical
// bytes; when the result is empty, each caller skips with "no MP3 encoder".
const std::vector<uint8_t>& Mp3() {
  static const std::vector<uint8_t> bytes = [] {
    const int rate = 44100, seconds = 30;
    // Interleaved left/right samples: 44100 x 30 x 2 = 2,646,000 values.
    std::vector<int16_t> samples(static_cast<size_t>(rate) * seconds * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
      // A fixed-seed linear congruential step, so every run encodes the same signal.
      noise = noise * 1103515245 + 12345;
      double t = static_cast<double>(i) / rate;
      // Peaks of 9000 and 4000 plus noise in -1500..1500 keep |v| at most 14500, so the int16
      // casts below never leave range; the right channel is the left at 0.7.
      double v = 9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 1234 * t) +
                 static_cast<int>((noise >> 16) % 3001) - 1500;
      samples[2 * i] = static_cast<int16_t>(v);
      samples[2 * i + 1] = static_cast<int16_t>(v * 0.7);
    }
    return av_fixtures::EncodeFile("libmp3lame", "mp3", samples, rate, 2, 128000);
  }();
  return bytes;
}

void RawLibmpg123(benchmark::State& state) {
  const auto& mp3 = Mp3();
  if (mp3.empty()) return state.SkipWithError("no MP3 encoder");
  // Called once per run, before any handle is made.
  mpg123_init();
  std::vector<uint8_t> out(1 << 16);
  for (auto _ : state) {
    // A new handle every iteration, so the handle's setup and teardown are timed along with the
    // decode.
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // The accepted output formats are cleared, then only 44.1 kHz stereo signed 16-bit is allowed.
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    size_t total = 0;
    // Feeds 4096-byte blocks; min() shortens the last one to the bytes that remain.
    for (size_t at = 0; at < mp3.size(); at += 4096) {
      size_t done = 0;
      int r = mpg123_decode(h, mp3.data() + at, std::min<size_t>(4096, mp3.size() - at), out.data(), out.size(), &done);
      total += done;
      // Drains the decoder with no new input while it returns OK or NEW_FORMAT; any other code
      // (needs more input, or an error) moves on to the next block. `total` sums the output bytes.
      while (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
        r = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &done);
        total += done;
      }
    }
    mpg123_delete(h);
    benchmark::DoNotOptimize(total);
  }
  // Counts input MP3 bytes, as MediaInfoAndMpegConverter does, so the two throughputs compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mp3.size()));
}
BENCHMARK(RawLibmpg123)->Unit(benchmark::kMillisecond);

void MediaInfoAndMpegConverter(benchmark::State& state) {
  const auto& mp3 = Mp3();
  if (mp3.empty()) return state.SkipWithError("no MP3 encoder");
  auto stream = MakeRef<TMemoryStream>();
  // The stream is filled once, outside the timed loop.
  stream->WriteBuf(mp3.data(), static_cast<int32_t>(mp3.size()));
  for (auto _ : state) {
    TMediaInfo info;
    TMediaInfoExtractor::GetMediaInfo(stream.get(), u"bench.mp3", info);
    TRef<TWavConverter> converter = ConverterFactory(u"bench.mp3", info);
    converter->Stream = stream.get();
    converter->Open(info);
    size_t total = 0;
    TLocalBuffer& out = converter->OutputBuffer();
    while (converter->ReadData(88200)) {  // the stream buffer's half-second refill
      total += out.Used();
      // Emptying the output buffer after each read keeps it from growing; `total` counts the
      // decoded bytes.
      out.Consume(out.Used());
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mp3.size()));
}
BENCHMARK(MediaInfoAndMpegConverter)->Unit(benchmark::kMillisecond);

constexpr int kBuffers = 32;
// Two seconds of frames; at 4 bytes per stereo 16-bit frame this is 352,800 bytes per buffer.
constexpr uint32_t kBufferFrames = 2 * 44100;
constexpr uint32_t kStepFrames = 4410;  // 100 ms per iteration

// The fixed seed gives identical contents on every call, so both mix benchmarks mix the same 32
// arrays.
std::vector<std::vector<int16_t>> Arrays() {
  std::vector<std::vector<int16_t>> arrays(kBuffers, std::vector<int16_t>(kBufferFrames * 2));
  uint32_t noise = 7;
  for (auto& a : arrays)
    for (auto& s : a) {
      noise = noise * 1103515245 + 12345;
      // The high 16 bits of the state cover the full int16 range, so 32 summed arrays reach the
      // clip.
      s = static_cast<int16_t>(noise >> 16);
    }
  return arrays;
}

// Volumes run from -100 for buffer 0 to -1960 for buffer 31.
win::LONG VolumeOf(int i) { return -100 - 60 * i; }

void PlainGainAndClipSum(benchmark::State& state) {
  auto arrays = Arrays();
  std::vector<float> gains(kBuffers);
  for (int i = 0; i < kBuffers; ++i) gains[i] = win::VolumeToGain(VolumeOf(i));
  std::vector<float> acc(kStepFrames * 2);
  std::vector<int16_t> out(kStepFrames * 2);
  uint32_t at = 0;
  for (auto _ : state) {
    // Cleared each step, because the loop below only adds.
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int b = 0; b < kBuffers; ++b) {
      // `at` advances 4410 frames modulo 88200; 20 steps fill the buffer exactly, so the last
      // window starts at 83790 and ends at the array's end without overrunning it.
      const int16_t* s = arrays[b].data() + at * 2;
      float g = gains[b];
      for (uint32_t i = 0; i < kStepFrames * 2; ++i) acc[i] += s[i] * g;
    }
    for (uint32_t i = 0; i < kStepFrames * 2; ++i)
      out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(acc[i]), -32768.0f, 32767.0f));
    benchmark::DoNotOptimize(out.data());
    at = (at + kStepFrames) % kBufferFrames;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStepFrames));
}
BENCHMARK(PlainGainAndClipSum)->Unit(benchmark::kMicrosecond);

void NullSinkMix32(benchmark::State& state) {
  std::atomic<uint64_t> now{1000};
  // The hook reads `now` by reference, so it must be cleared before this function returns.
  win::SetClockHook([&] { return now.load(); });
  win::SelectSoundSink("null");
  win::IDirectSound8* device = nullptr;
  win::DirectSoundCreate8(nullptr, &device, nullptr);
  auto arrays = Arrays();
  // PCM, 2 channels, 44100 Hz, 176400 bytes/s (44100 x 4), 4-byte blocks, 16 bits, no extra bytes.
  win::WAVEFORMATEX format{win::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  std::vector<win::IDirectSoundBuffer*> buffers;
  for (int i = 0; i < kBuffers; ++i) {
    win::DSBUFFERDESC desc;
    desc.dwFlags = win::DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = kBufferFrames * 4;
    desc.lpwfxFormat = &format;
    win::IDirectSoundBuffer* buffer = nullptr;
    device->CreateSoundBuffer(&desc, &buffer, nullptr);
    void *p1, *p2;
    win::DWORD n1, n2;
    // ENTIREBUFFER locks the whole buffer, whatever the zero offset and size say.
    buffer->Lock(0, 0, &p1, &n1, &p2, &n2, win::DSBLOCK_ENTIREBUFFER);
    std::memcpy(p1, arrays[i].data(), n1);
    buffer->SetVolume(VolumeOf(i));
    // Looping, so the 2-second buffers wrap while the clock runs on.
    buffer->Play(0, 0, win::DSBPLAY_LOOPING);
    buffers.push_back(buffer);
  }
  for (auto _ : state) {
    // 100 clock units a step, matching the 4410 frames (100 ms at 44.1 kHz) counted as items.
    now += 100;
    win::PumpSoundDevice(device);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStepFrames));
  // The buffers are released before the device that made them.
  for (auto* b : buffers) b->Release();
  device->Release();
  win::SetClockHook(nullptr);
}
BENCHMARK(NullSinkMix32)->Unit(benchmark::kMicrosecond);

}  // namespace
