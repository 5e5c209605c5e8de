// Inflating a 64 MB deflated record: through the container's stream chain (window, raw
// inflating stream, whole copy into memory: OpenRecord mode 1) against zlib's own inflate loop
// writing into a new buffer of the known size. Both allocate the record's memory anew, as
// opening a record does. The chain should run at 0.9 x zlib or better.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"

namespace {

constexpr size_t kRecordSize = 64 << 20;

// Text-like bytes (deflate to about half) made once.
const std::string& Plain() {
  static const std::string plain = [] {
    std::string bytes(kRecordSize, ' ');
    uint32_t x = 2024;
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = "etaoin shrdlu cmfwyp vbgkqj xz ETAOIN 0123456789,.\r\n"[(x >> 16) % 52];
    }
    return bytes;
  }();
  return plain;
}

const std::string& Packed() {
  static const std::string packed = DeflateRaw(Plain());
  return packed;
}

void BM_InflateRecordThroughStreamChain(benchmark::State& state) {
  auto parent = MakeRef<TStringStream>(Packed());
  for (auto _ : state) {
    TRef<TStream> record = OpenRecord(parent.get(), kPackDeflated, false, kKavScrambleKey, 0, parent->GetSize());
    if (record->GetSize() != static_cast<int64_t>(kRecordSize)) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(record.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordSize));
}
BENCHMARK(BM_InflateRecordThroughStreamChain)->Unit(benchmark::kMillisecond);

void BM_InflateRecordZlibLoop(benchmark::State& state) {
  const std::string& packed = Packed();
  constexpr size_t kChunk = 65536;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kRecordSize]);
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kRecordSize);
    size_t at = 0;
    int result = Z_OK;
    while (result == Z_OK) {
      if (z.avail_in == 0) {
        size_t n = std::min(kChunk, packed.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + at));
        z.avail_in = static_cast<uInt>(n);
        at += n;
      }
      result = inflate(&z, Z_NO_FLUSH);
    }
    if (result != Z_STREAM_END || z.total_out != kRecordSize) state.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordSize));
}
BENCHMARK(BM_InflateRecordZlibLoop)->Unit(benchmark::kMillisecond);

}  // namespace
