#include "RoViz/Graphics/oxJpegSplit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "RoViz/Win32/oqLoadCallBack.h"

namespace {

// The zig-zag order of a block's coefficients in the file, as natural (row-major) indexes.
constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int32_t kFastBits = 11;
// The run of the end of a block in the AC look-ahead (TJpegSplitHuffman::FastAc).
constexpr int32_t kFastEnd = 127;
// Zero bytes after the codes: a block read past the end of the data (at most 64 codes of 16 bits
// and 16 bits of value each) and the reader's look-ahead stay inside the buffer.
constexpr size_t kCodePadding = 512;

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Shares of one block's 8 samples along one axis in n level samples: the average of the 1-D
// inverse transform's basis over the pixels each level sample covers.
double AxisShare(int32_t frequency, int32_t sample, int32_t n) {
  const int32_t span = 8 / n;
  const double c = frequency == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
  double sum = 0;
  for (int32_t m = sample * span; m < (sample + 1) * span; ++m)
    sum += c / 2 * std::cos((2 * m + 1) * frequency * M_PI / 16);
  return sum / span;
}

bool BuildHuffman(const uint8_t* counts, const uint8_t* values, size_t total, TJpegSplitHuffman& t) {
  t = TJpegSplitHuffman{};
  std::memcpy(t.Values, values, total);
  int32_t code = 0;
  size_t k = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    const int32_t count = counts[length - 1];
    // A table whose codes do not fit their lengths is not a Huffman table.
    if (code + count > (1 << length)) return false;
    t.ValueOffset[length] = int32_t(k) - code;
    for (int32_t i = 0; i < count; ++i, ++code, ++k) {
      if (length <= kFastBits) {
        const int32_t shift = kFastBits - length;
        for (int32_t fill = 0; fill < (1 << shift); ++fill)
          t.Fast[(code << shift) | fill] = uint16_t(length << 8 | values[k]);
      }
    }
    t.MaxCode[length] = count ? code - 1 : -1;
    code <<= 1;
  }
  // Short AC codes whose value bits also fit in the look-ahead: run, value and both lengths. A run
  // of sixteen zeros is a zero after fifteen; the end of the block is a run of kFastEnd, which
  // takes the decode past the block's last coefficient.
  for (int32_t peek = 0; peek < (1 << kFastBits); ++peek) {
    const uint32_t fast = t.Fast[peek];
    if (!fast) continue;
    const int32_t length = int32_t(fast >> 8), run = int32_t(fast >> 4 & 15), size = int32_t(fast & 15);
    if (size == 0) {
      t.FastAc[peek] = (run == 15 ? 15 : kFastEnd) << 8 | length;
      continue;
    }
    if (length + size > kFastBits) continue;
    int32_t v = peek >> (kFastBits - length - size) & ((1 << size) - 1);
    if (v < (1 << (size - 1))) v -= (1 << size) - 1;
    t.FastAc[peek] = v * 65536 + (run << 8 | (length + size));
  }
  t.Defined = true;
  return true;
}

// A code longer than the look-ahead at the top of bits: (length << 8) | symbol, 0 for none.
__attribute__((noinline)) uint32_t DecodeLong(uint64_t bits, const TJpegSplitHuffman& t) {
  for (int32_t length = kFastBits + 1; length <= 16; ++length) {
    const auto code = int32_t(bits >> (64 - length));
    if (code <= t.MaxCode[length]) {
      const int32_t index = t.ValueOffset[length] + code;
      if (index < 0 || index > 255) return 0;
      return uint32_t(length) << 8 | t.Values[index];
    }
  }
  return 0;
}

// A vector of L floats (GCC and Clang vectors).
template <int L>
struct TLanes;
template <>
struct TLanes<2> {
  typedef float Type __attribute__((vector_size(8)));
};
template <>
struct TLanes<4> {
  typedef float Type __attribute__((vector_size(16)));
};
template <>
struct TLanes<8> {
  typedef float Type __attribute__((vector_size(32)));
};
template <>
struct TLanes<16> {
  typedef float Type __attribute__((vector_size(64)));
};
template <>
struct TLanes<32> {
  typedef float Type __attribute__((vector_size(128)));
};
template <>
struct TLanes<64> {
  typedef float Type __attribute__((vector_size(256)));
};

// The run of codes, read most significant bit first; past the end of its bytes it reads zeros
// from the padding.
struct TBitReader {
  const uint8_t* Base;
  const uint8_t* Next;
  uint64_t Bits = 0;
  int32_t Count = 0;

  TBitReader(const uint8_t* base, uint64_t bit) : Base(base), Next(base + bit / 8) {
    Fill();
    Fill();
    Skip(int32_t(bit % 8));
  }
  uint64_t Position() const { return uint64_t(Next - Base) * 8 - uint64_t(Count); }
  // Keeps at least 49 bits ready: a code and its value.
  void Fill() {
    if (Count > 48) return;
    uint64_t word;
    std::memcpy(&word, Next, sizeof word);
    // The bits below Count are the stream's next ones too, so the next fill's OR leaves them.
    Bits |= __builtin_bswap64(word) >> Count;
    const int32_t bytes = (63 - Count) >> 3;
    Next += bytes;
    Count += bytes * 8;
  }
  void Skip(int32_t n) {
    Bits <<= n;
    Count -= n;
  }
  // -1: no code of the table starts here.
  __attribute__((always_inline)) int32_t Decode(const TJpegSplitHuffman& t) {
    uint32_t code = t.Fast[Bits >> (64 - kFastBits)];
    if (__builtin_expect(code == 0, 0)) {
      code = DecodeLong(Bits, t);  // a free function: the reader's state stays in registers
      if (code == 0) return -1;
    }
    Skip(int32_t(code >> 8));
    return int32_t(code & 0xFF);
  }
  // A value of s bits (1 to 16), sign-extended as the format does.
  int32_t Value(int32_t s) {
    const auto v = int32_t(Bits >> (64 - s));
    Skip(s);
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
  }
};

// The blocks one decode went through: where each started, its place in the MCU, its DC
// difference and where its samples (without the DC term) are kept; kFlat for a block without AC
// terms, whose samples are all its DC term.
constexpr uint32_t kFlat = UINT32_MAX;

struct TBlock {
  uint64_t Start;
  uint32_t SampleAt;
  int16_t Dc;
  uint8_t Place;
};

// A buffer of the decode's own, from the heap, its bytes not cleared. Not a large block of the
// platform's (largeblocks.h): those are marked for huge pages, and several threads writing their
// first bytes into one huge page at once, on a busy machine, wait on each other for its fault.
template <class T>
class TBuffer {
 public:
  TBuffer() = default;
  explicit TBuffer(size_t count) : items_(static_cast<T*>(std::malloc(std::max<size_t>(count, 1) * sizeof(T)))) {
    if (!items_) throw std::bad_alloc();
  }
  ~TBuffer() { std::free(items_); }
  TBuffer(TBuffer&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
  TBuffer& operator=(TBuffer&& other) noexcept {
    std::swap(items_, other.items_);
    return *this;
  }
  T* Get() const { return items_; }

 private:
  T* items_ = nullptr;
};

// Grows by doubling; the hot path is a store and an increment.
template <class T>
class TGrowing {
 public:
  void Reserve(size_t count) {
    own_ = TBuffer<T>(std::max<size_t>(count, 16));
    Use(own_.Get(), std::max<size_t>(count, 16));
  }
  T* Take(size_t count) {
    if (size_ + count > capacity_) Grow(size_ + count);
    T* at = items_ + size_;
    size_ += count;
    return at;
  }
  size_t Size() const { return size_; }
  const T& operator[](size_t i) const { return items_[i]; }
  const T* Data() const { return items_; }

 private:
  void Grow(size_t least) {
    const size_t capacity = std::max(least, capacity_ * 2);
    TBuffer<T> items(capacity);
    if (size_) std::memcpy(items.Get(), items_, size_ * sizeof(T));
    own_ = std::move(items);
    Use(own_.Get(), capacity);
  }
  void Use(T* items, size_t capacity) {
    items_ = items;
    capacity_ = capacity;
  }
  TBuffer<T> own_;
  T* items_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

constexpr size_t kMaxComponents = 3;
// Blocks in an MCU at most (the format's limit).
constexpr size_t kMaxBlocksPerMcu = 10;

struct TBlockRecords {
  TGrowing<TBlock> Blocks;
  TGrowing<int16_t> Samples;
  // Blocks at which a part began again after a code that was no code (its first block is one).
  std::vector<size_t> Fresh;
  // The sum of the DC differences of each component over all the blocks.
  int64_t DcSum[kMaxComponents] = {};
  size_t Count() const { return Blocks.Size(); }
};

struct TPart {
  uint64_t Cut = 0;   // where its own decode starts
  uint64_t Next = 0;  // the next part's cut, or the end of the codes
  TBlockRecords Own;  // from the cut to the first block start at or past Next
  // The decode on from Own's end until it meets the next part; what it decoded.
  TBlockRecords Tail;
  bool TailMet = false;       // it met the next part
  size_t NextFirst = 0;       // the next part's first true block (its index in that part's Own)
  bool TailFailed = false;    // a code that was no code in the tail
  uint64_t OwnEnd = 0;        // the bit where Own's decode ended, at a block start
  uint8_t OwnEndPlace = 0;
  bool OwnFailed = false;     // the first part only: a bad code on the true decode
  // Set at step 3.
  size_t First = 0;           // first true block of Own
  uint64_t Global = 0;        // the global index of that block
  bool Used = false;          // it holds blocks of the picture
};

struct TShared {
  std::atomic<bool> Stopped{false};
};

class TPartDecoder {
 public:
  TPartDecoder(const std::vector<TJpegSplitComponent>& components, const TJpegSplitHuffman* dc,
               const TJpegSplitHuffman* ac, const uint8_t* places, size_t blocksPerMcu, TShared& shared)
      : components_(components), dc_(dc), ac_(ac), places_(places), blocksPerMcu_(blocksPerMcu), shared_(shared) {}

  // Decodes one block at the reader into the records; false on a code that is no code or a
  // block past 64 coefficients.
  // Inlined into the loops that call it, so that the reader stays in registers across blocks.
  __attribute__((always_inline)) bool Block(TBitReader& reader, uint64_t start, uint8_t place, TBlockRecords& out) {
    const TJpegSplitComponent& c = components_[places_[place]];
    switch (c.SamplesX * c.SamplesY) {
      case 1: return BlockOf<1>(reader, start, place, c, out);
      case 2: return BlockOf<2>(reader, start, place, c, out);
      case 4: return BlockOf<4>(reader, start, place, c, out);
      case 8: return BlockOf<8>(reader, start, place, c, out);
      case 16: return BlockOf<16>(reader, start, place, c, out);
      case 32: return BlockOf<32>(reader, start, place, c, out);
      case 64: return BlockOf<64>(reader, start, place, c, out);
      default: return false;  // Open takes no other sizes
    }
  }

  // One block of a component with N level samples a block.
  template <int N>
  __attribute__((always_inline)) bool BlockOf(TBitReader& reader, uint64_t start, uint8_t place, const TJpegSplitComponent& c, TBlockRecords& out) {
    TBitReader bits = reader;  // kept in registers, apart from the records written
    // The sums as one vector value, so that they stay in registers too (two lanes at least: a
    // vector of one is a scalar).
    constexpr int32_t kLanes = N < 2 ? 2 : N;
    using TSums = typename TLanes<kLanes>::Type;
    TSums sums = {};
    bits.Fill();
    const int32_t s = bits.Decode(dc_[c.Dc]);
    if (s < 0 || s > 11) return false;
    int32_t dc = 0;
    if (s) dc = bits.Value(s);
    const TJpegSplitHuffman& table = ac_[c.Ac];
    const float* shares = c.Shares.data();
    bool flat = true;
    for (int32_t k = 1; k < 64; ++k) {
      bits.Fill();
      int32_t v;
      if (const int32_t fast = table.FastAc[bits.Bits >> (64 - kFastBits)]) {
        bits.Skip(fast & 255);
        k += fast >> 8 & 127;
        v = fast >> 16;
        if (k > 63) {
          if ((fast >> 8 & 127) == kFastEnd) break;
          return false;
        }
      } else {
        const int32_t rs = bits.Decode(table);
        if (rs < 0) return false;
        const int32_t run = rs >> 4, size = rs & 15;
        if (size == 0) {
          if (run != 15) break;
          k += 15;
          continue;
        }
        k += run;
        v = bits.Value(size);
      }
      if (k > 63) return false;
      // Every coefficient adds its shares, zero or not: a test of which are zero costs more in
      // mispredicted branches than the few multiplications it saves.
      TSums share;
      std::memcpy(&share, shares + size_t(kNatural[k]) * kLanes, sizeof share);
      sums += float(v) * share;
      flat = false;
    }
    out.DcSum[places_[place]] += dc;
    reader = bits;
    if (flat) {
      *out.Blocks.Take(1) = {start, kFlat, int16_t(dc), place};
      return true;
    }
    *out.Blocks.Take(1) = {start, uint32_t(out.Samples.Size()), int16_t(dc), place};
    int16_t* kept = out.Samples.Take(N);
    // Rounded to the nearest eighth: the bias keeps the truncation a floor.
    for (int32_t i = 0; i < N; ++i)
      kept[i] = int16_t(int32_t(std::clamp(sums[i], -16000.0f, 16000.0f) + 16384.5f) - 16384);
    return true;
  }

  // The part's own decode (step 1). The first part's starts true; the others start again a
  // bit on after a bad code.
  void Own(TPart& part, bool first) {
    uint64_t start = part.Cut;
    uint8_t place = 0;
    TBitReader bits(code_, start);
    part.Own.Fresh.push_back(0);
    for (uint32_t n = 0;; ++n) {
      const uint64_t at = bits.Position();
      if (at >= part.Next) {
        part.OwnEnd = at;
        part.OwnEndPlace = place;
        return;
      }
      if (n % kJpegSplitStopBlocks == 0 && Stop()) return;
      if (Block(bits, at, place, part.Own)) {
        if (++place == blocksPerMcu_) place = 0;
        continue;
      }
      if (first) {
        part.OwnFailed = true;
        part.OwnEnd = at;
        part.OwnEndPlace = place;
        return;
      }
      start = at + 1;
      place = 0;
      bits = TBitReader(code_, start);
      part.Own.Fresh.push_back(part.Own.Count());
    }
  }

  // Step 2: on from the part's end until a block starts where the next part started one at the
  // same place in the MCU, or the next part's own decode is passed.
  void Tail(TPart& part, const TPart& next, uint64_t codeBits) {
    TBitReader bits(code_, part.OwnEnd);
    uint8_t place = part.OwnEndPlace;
    size_t j = 0;
    const TBlockRecords& theirs = next.Own;
    for (uint32_t n = 0;; ++n) {
      const uint64_t at = bits.Position();
      while (j < theirs.Count() && theirs.Blocks[j].Start < at) ++j;
      if (j < theirs.Count() && theirs.Blocks[j].Start == at && theirs.Blocks[j].Place == place) {
        part.TailMet = true;
        part.NextFirst = j;
        return;
      }
      if (j == theirs.Count() || at >= codeBits) return;  // never met
      if (n % kJpegSplitStopBlocks == 0 && Stop()) return;
      if (!Block(bits, at, place, part.Tail)) {
        part.TailFailed = true;
        return;
      }
      if (++place == blocksPerMcu_) place = 0;
    }
  }

  void SetCode(const uint8_t* code) { code_ = code; }

 private:
  bool Stop() {
    if (shared_.Stopped.load(std::memory_order_relaxed)) return true;
    if (!LoadStopAsked()) return false;
    shared_.Stopped.store(true);
    return true;
  }

  const std::vector<TJpegSplitComponent>& components_;
  const TJpegSplitHuffman* dc_;
  const TJpegSplitHuffman* ac_;
  const uint8_t* places_;
  size_t blocksPerMcu_;
  TShared& shared_;
  const uint8_t* code_ = nullptr;
};

// The helper threads of the split decodes, kept from one decode to the next. A thread made for
// the call waits its turn behind the busy machine's other work before it first runs; a kept one
// that sleeps until it is woken runs at once. One decode uses them at a time; another decode
// running then makes threads of its own for the call.
class TSplitHelpers {
 public:
  static TSplitHelpers& Get() {
    static TSplitHelpers helpers;
    return helpers;
  }

  // Runs job on up to `count` helpers beside the calling thread, which runs it too; returns when
  // each helper that took it up has returned from it. False (nothing run) when another decode has
  // the helpers.
  bool Run(int32_t count, const std::function<void()>& job) {
    std::unique_lock<std::mutex> busy(runLock_, std::try_to_lock);
    if (!busy) return false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      try {
        while (int32_t(threads_.size()) < count) threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        // the threads there take it
      }
      job_ = &job;
      wanted_ = std::min(count, int32_t(threads_.size()));
    }
    wake_.notify_all();
    job();
    // Every piece is taken now: a helper that has not started yet need not.
    std::unique_lock<std::mutex> guard(lock_);
    wanted_ = 0;
    done_.wait(guard, [this] { return running_ == 0; });
    job_ = nullptr;
    return true;
  }

  ~TSplitHelpers() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  TSplitHelpers() = default;

  void Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return quit_ || wanted_ > 0; });
      if (quit_) return;
      --wanted_;
      ++running_;
      const std::function<void()>* job = job_;
      guard.unlock();
      (*job)();
      guard.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex runLock_;  // held by the decode that has the helpers; taken before lock_
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  int32_t wanted_ = 0;   // helpers still to take up the job
  int32_t running_ = 0;  // helpers in it
  bool quit_ = false;
};

// Runs work(i) for every i in [0, count) on this thread and up to threads - 1 helpers that take
// this thread's stop test, each taking the next i when it is done: a thread the system holds off
// for a while (a busy machine) delays only the piece it has. An exception on any is raised here
// once all have ended.
template <class Work>
void RunPieces(int32_t threads, int32_t count, Work work) {
  if (count <= 0) return;
  const TLoadStop stop = CurrentLoadStop();
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  std::atomic<int32_t> next{0};
  auto take = [&] {
    for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        work(i);
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
      }
    }
  };
  const int32_t helpers = std::min(threads, count) - 1;
  const std::function<void()> helped = [&take, stop] {
    TLoadStopScope scope(stop);
    take();
  };
  // The caller's own turn runs in Run too, under its own stop test (which helped installs again).
  if (helpers <= 0 || !TSplitHelpers::Get().Run(helpers, helped)) {
    std::vector<std::thread> made;
    for (int32_t i = 0; i < helpers; ++i) {
      try {
        made.emplace_back(helped);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there take the rest
      }
    }
    take();
    for (std::thread& helper : made) helper.join();
  }
  if (failure) std::rethrow_exception(failure);
}

uint8_t Clamp8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

// ---- the markers ---------------------------------------------------------------------------------

bool TJpegSplitDecoder::ReadQuantTables(const uint8_t* p, size_t length) {
  size_t i = 0;
  while (i < length) {
    const int32_t precision = p[i] >> 4, table = p[i] & 15;
    ++i;
    if (table > 3 || precision > 1) return false;
    const size_t bytes = precision ? 128 : 64;
    if (length - i < bytes) return false;
    for (int32_t k = 0; k < 64; ++k)
      quant_[table][kNatural[k]] = uint16_t(precision ? Be16(p + i + 2 * k) : p[i + k]);
    quantDefined_[table] = true;
    i += bytes;
  }
  return true;
}

bool TJpegSplitDecoder::ReadHuffmanTables(const uint8_t* p, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (length - i < 17) return false;
    const int32_t cls = p[i] >> 4, table = p[i] & 15;
    if (cls > 1 || table > 3) return false;
    const uint8_t* counts = p + i + 1;
    size_t total = 0;
    for (int32_t k = 0; k < 16; ++k) total += counts[k];
    i += 17;
    if (total > 256 || length - i < total) return false;
    if (!BuildHuffman(counts, p + i, total, cls ? ac_[table] : dc_[table])) return false;
    i += total;
  }
  return true;
}

bool TJpegSplitDecoder::ReadFrame(const uint8_t* p, size_t length) {
  if (sawFrame_ || length < 6 || p[0] != 8) return false;
  height_ = int32_t(Be16(p + 1));
  width_ = int32_t(Be16(p + 3));
  const int32_t count = p[5];
  if (height_ == 0 || width_ == 0 || count != 3 || length < 6 + size_t(count) * 3) return false;
  components_.assign(size_t(count), TJpegSplitComponent{});
  for (int32_t c = 0; c < count; ++c) {
    TJpegSplitComponent& comp = components_[size_t(c)];
    comp.Id = p[6 + c * 3];
    comp.H = p[7 + c * 3] >> 4;
    comp.V = p[7 + c * 3] & 15;
    comp.Quant = p[8 + c * 3];
    if (comp.H < 1 || comp.H > 4 || comp.V < 1 || comp.V > 4 || comp.Quant > 3) return false;
    for (int32_t d = 0; d < c; ++d)
      if (components_[size_t(d)].Id == comp.Id) return false;
    maxH_ = std::max(maxH_, comp.H);
    maxV_ = std::max(maxV_, comp.V);
  }
  sawFrame_ = true;
  return true;
}

bool TJpegSplitDecoder::ReadScan(const uint8_t* p, size_t length) {
  if (!sawFrame_ || length < 1) return false;
  const size_t count = p[0];
  if (count != components_.size() || length != 4 + count * 2) return false;
  std::vector<bool> seen(components_.size());
  mcu_.clear();
  for (size_t s = 0; s < count; ++s) {
    const int32_t id = p[1 + s * 2];
    size_t c = 0;
    while (c < components_.size() && components_[c].Id != id) ++c;
    if (c == components_.size() || seen[c]) return false;
    seen[c] = true;
    TJpegSplitComponent& comp = components_[c];
    comp.Dc = p[2 + s * 2] >> 4;
    comp.Ac = p[2 + s * 2] & 15;
    if (comp.Dc > 3 || comp.Ac > 3 || !dc_[comp.Dc].Defined || !ac_[comp.Ac].Defined) return false;
    for (int32_t y = 0; y < comp.V; ++y)
      for (int32_t x = 0; x < comp.H; ++x) mcu_.push_back({uint8_t(c), uint8_t(x), uint8_t(y)});
  }
  const uint8_t* tail = p + 1 + count * 2;
  // Sequential: the whole band of coefficients at full precision.
  return tail[0] == 0 && tail[1] == 63 && tail[2] == 0 && mcu_.size() <= kMaxBlocksPerMcu;
}

bool TJpegSplitDecoder::Open(const uint8_t* bytes, size_t size, int32_t scale) {
  *this = TJpegSplitDecoder{};
  bytes_ = bytes;
  size_ = size;
  if (scale < 1 || scale > 3 || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  size_t i = 2;
  for (;;) {
    while (i < size && bytes[i] != 0xFF) ++i;  // libjpeg skips stray bytes between markers too
    while (i < size && bytes[i] == 0xFF) ++i;
    if (i >= size) return false;
    const uint8_t marker = bytes[i++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9) return false;                   // no scan
    if (size - i < 2) return false;
    const size_t length = Be16(bytes + i);
    if (length < 2 || size - i < length) return false;
    const uint8_t* p = bytes + i + 2;
    const size_t n = length - 2;
    i += length;
    bool ok = true;
    switch (marker) {
      case 0xDB: ok = ReadQuantTables(p, n); break;
      case 0xC4: ok = ReadHuffmanTables(p, n); break;
      case 0xC0:
      case 0xC1: ok = ReadFrame(p, n); break;
      case 0xDD: ok = n >= 2 && Be16(p) == 0; break;  // restart markers: libjpeg's
      case 0xE0: sawJfif_ = sawJfif_ || (n >= 5 && std::memcmp(p, "JFIF", 5) == 0); break;
      case 0xEE:
        if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
          sawAdobe_ = true;
          adobeTransform_ = p[11];
        }
        break;
      case 0xDA:
        if (!ReadScan(p, n)) return false;
        codeStart_ = i;
        codeEnd_ = size;
        return Prepare(scale);
      default:
        // Every other frame type (progressive, lossless, arithmetic) and arithmetic tables.
        if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8) || marker == 0xCC) return false;
        break;
    }
    if (!ok) return false;
  }
}

bool TJpegSplitDecoder::Prepare(int32_t scale) {
  // YCbCr as libjpeg guesses it: a JFIF file, an Adobe one that says so, or neither and not
  // components named R, G and B.
  if (sawAdobe_ && !sawJfif_ && adobeTransform_ != 1) return false;
  if (!sawJfif_ && !sawAdobe_ && components_[0].Id == 'R' && components_[1].Id == 'G' && components_[2].Id == 'B')
    return false;
  const int32_t n = 8 >> scale;
  for (TJpegSplitComponent& c : components_) {
    if (maxH_ % c.H || maxV_ % c.V || !quantDefined_[c.Quant]) return false;
    c.SamplesX = n * maxH_ / c.H;
    c.SamplesY = n * maxV_ / c.V;
    // Powers of two up to 8 a side: a sampling of three (allowed, and rare) gives others.
    auto fits = [](int32_t n) { return n <= 8 && (n & (n - 1)) == 0; };
    if (!fits(c.SamplesX) || !fits(c.SamplesY)) return false;
  }
  mcusAcross_ = (width_ + 8 * maxH_ - 1) / (8 * maxH_);
  mcusDown_ = (height_ + 8 * maxV_ - 1) / (8 * maxV_);
  // The records of a picture past this would take more memory than its decode is worth keeping.
  if (uint64_t(mcusAcross_) * uint64_t(mcusDown_) * mcu_.size() > kJpegSplitMaxBlocks) return false;
  outputWidth_ = (width_ + (1 << scale) - 1) >> scale;
  outputHeight_ = (height_ + (1 << scale) - 1) >> scale;
  for (TJpegSplitComponent& c : components_) {
    c.PlaneWidth = mcusAcross_ * c.H * c.SamplesX;
    c.PlaneHeight = mcusDown_ * c.V * c.SamplesY;
    const size_t samples = size_t(c.SamplesX) * size_t(c.SamplesY);
    const size_t stride = std::max<size_t>(samples, 2);  // as the decode reads them
    c.Shares.assign(64 * stride, 0.0f);
    const uint16_t* q = quant_[c.Quant];
    c.DcQuant = q[0];
    for (int32_t v = 0; v < 8; ++v) {
      for (int32_t u = 0; u < 8; ++u) {
        const int32_t z = v * 8 + u;
        for (int32_t y = 0; y < c.SamplesY; ++y) {
          for (int32_t x = 0; x < c.SamplesX; ++x) {
            const double share = 8.0 * q[z] * AxisShare(v, y, c.SamplesY) * AxisShare(u, x, c.SamplesX);
            c.Shares[size_t(z) * stride + size_t(y * c.SamplesX + x)] = float(share);
          }
        }
      }
    }
  }
  return true;
}

// ---- the decode ----------------------------------------------------------------------------------

bool TJpegSplitDecoder::Decode(uint8_t* const* rows, int32_t threads, size_t minPartBytes) {
  // The codes without their stuffed zero bytes, up to the first marker.
  TBuffer<uint8_t> codeBuffer(CodeBytes() + kCodePadding);
  uint8_t* const code = codeBuffer.Get();
  size_t kept = 0;
  for (size_t i = codeStart_; i < codeEnd_;) {
    const auto* mark = static_cast<const uint8_t*>(std::memchr(bytes_ + i, 0xFF, codeEnd_ - i));
    const size_t run = (mark ? size_t(mark - bytes_) : codeEnd_) - i;
    std::memcpy(code + kept, bytes_ + i, run);
    kept += run;
    i += run;
    if (!mark) break;
    if (i + 1 >= codeEnd_ || bytes_[i + 1] != 0x00) break;  // a marker: the codes end
    code[kept++] = 0xFF;
    i += 2;
  }
  const uint64_t codeBits = uint64_t(kept) * 8;
  std::memset(code + kept, 0, kCodePadding);

  const size_t blocksPerMcu = mcu_.size();
  const uint64_t total = uint64_t(mcusAcross_) * uint64_t(mcusDown_) * blocksPerMcu;
  const size_t codeBytes = kept;
  // A block takes two bits at least (a DC code and the end of the block): codes too short for
  // the picture's blocks are cut short, and nothing is made for them.
  if (total > codeBits / 2) return false;
  threads = std::max(threads, 1);
  const auto parts = int32_t(std::clamp<size_t>(codeBytes / std::max<size_t>(minPartBytes, 1), 1,
                                                size_t(threads) * kJpegSplitPartsPerThread));

  size_t samplesPerBlock = 0;
  for (const TBlockPlace& b : mcu_)
    samplesPerBlock += size_t(components_[b.Component].SamplesX * components_[b.Component].SamplesY);
  samplesPerBlock = samplesPerBlock / blocksPerMcu + 1;
  std::vector<uint8_t> places(blocksPerMcu);
  for (size_t b = 0; b < blocksPerMcu; ++b) places[b] = mcu_[b].Component;
  TShared shared;
  std::vector<TPart> cut(static_cast<size_t>(parts));
  for (int32_t i = 0; i < parts; ++i) {
    cut[size_t(i)].Cut = uint64_t(codeBytes) * size_t(i) / size_t(parts) * 8;
    cut[size_t(i)].Next = i + 1 < parts ? uint64_t(codeBytes) * size_t(i + 1) / size_t(parts) * 8 : codeBits;
  }
  // About what each part holds: its share of the picture's blocks and an eighth over, and a few
  // hundred blocks for its tail. A part past that moves its records to a larger buffer.
  for (TPart& part : cut) {
    const uint64_t share = total / uint64_t(parts) + total / uint64_t(parts) / 8;
    const size_t own = size_t(std::min(share, (part.Next - part.Cut) / 2) + 64), tail = 256;
    part.Own.Blocks.Reserve(own);
    part.Own.Samples.Reserve(own * samplesPerBlock);
    part.Tail.Blocks.Reserve(tail);
    part.Tail.Samples.Reserve(tail * samplesPerBlock);
  }
  auto decoder = [&] {
    TPartDecoder d(components_, dc_, ac_, places.data(), blocksPerMcu, shared);
    d.SetCode(code);
    return d;
  };

  // Steps 1 and 2.
  RunPieces(threads, parts, [&](int32_t i) { decoder().Own(cut[size_t(i)], i == 0); });
  if (shared.Stopped) throw ELoadStopped("JPEG decode stopped");
  if (cut[0].OwnFailed && parts == 1) return false;
  RunPieces(threads, parts - 1, [&](int32_t i) {
    if (!cut[size_t(i)].OwnFailed) decoder().Tail(cut[size_t(i)], cut[size_t(i) + 1], codeBits);
  });
  if (shared.Stopped) throw ELoadStopped("JPEG decode stopped");

  // Which blocks are the picture's, in order: each part from where the one before met it.
  uint64_t global = 0;
  for (size_t i = 0; i < cut.size() && global < total; ++i) {
    TPart& part = cut[i];
    if (i > 0) {
      const TPart& before = cut[i - 1];
      if (!before.TailMet) return false;  // the decode failed or ended before this part
      part.First = before.NextFirst;
      // A fresh start after the meeting point means a bad code on the true decode.
      for (size_t fresh : part.Own.Fresh)
        if (fresh > part.First && global + (fresh - part.First) < total) return false;
    }
    part.Used = true;
    part.Global = global;
    global += part.Own.Count() - part.First;
    if (part.OwnFailed && global < total) return false;
    if (i + 1 == cut.size()) break;
    global += part.Tail.Count();
    if (!part.TailMet && global < total) return false;  // a bad code, or the codes ended
  }
  if (global < total) return false;

  // Step 3: the DC predictors at each part's first block, then the samples in place.
  const size_t componentCount = components_.size();
  std::vector<int64_t> predictors(cut.size() * componentCount, 0);
  {
    std::vector<int64_t> running(componentCount, 0);
    for (size_t i = 0; i < cut.size() && cut[i].Used; ++i) {
      for (size_t c = 0; c < componentCount; ++c) predictors[i * componentCount + c] = running[c];
      // The part's own blocks but those before the meeting point, and its tail.
      for (size_t c = 0; c < componentCount; ++c) running[c] += cut[i].Own.DcSum[c] + cut[i].Tail.DcSum[c];
      for (size_t b = 0; b < cut[i].First; ++b) running[places[cut[i].Own.Blocks[b].Place]] -= cut[i].Own.Blocks[b].Dc;
    }
  }
  std::vector<TBuffer<uint8_t>> planes(componentCount);
  for (size_t c = 0; c < componentCount; ++c)
    planes[c] = TBuffer<uint8_t>(size_t(components_[c].PlaneWidth) * size_t(components_[c].PlaneHeight));

  // How far each block of the MCU moves in its plane from one MCU to the next across.
  size_t advance[kMaxBlocksPerMcu] = {};
  for (size_t b = 0; b < blocksPerMcu; ++b) {
    const TJpegSplitComponent& c = components_[mcu_[b].Component];
    advance[b] = size_t(c.H * c.SamplesX);
  }
  RunPieces(threads, parts, [&](int32_t i) {
    const TPart& part = cut[size_t(i)];
    if (!part.Used) return;
    std::vector<int64_t> dc(predictors.begin() + std::ptrdiff_t(size_t(i) * componentCount),
                            predictors.begin() + std::ptrdiff_t(size_t(i + 1) * componentCount));
    uint64_t g = part.Global;
    // The MCU of block g and its column and row, kept as the blocks go by, and where each of its
    // blocks starts in its plane.
    const uint64_t mcu = g / blocksPerMcu;
    int32_t mcuX = int32_t(mcu % uint64_t(mcusAcross_)), mcuY = int32_t(mcu / uint64_t(mcusAcross_));
    uint8_t* starts[kMaxBlocksPerMcu];
    auto startsOf = [&] {
      for (size_t b = 0; b < blocksPerMcu; ++b) {
        const TBlockPlace& where = mcu_[b];
        const TJpegSplitComponent& c = components_[where.Component];
        const int32_t x0 = (mcuX * c.H + where.X) * c.SamplesX, y0 = (mcuY * c.V + where.Y) * c.SamplesY;
        starts[b] = planes[where.Component].Get() + size_t(y0) * size_t(c.PlaneWidth) + size_t(x0);
      }
    };
    startsOf();
    auto place = [&](const TBlockRecords& r, size_t from) {
      for (size_t b = from; b < r.Count() && g < total; ++b, ++g) {
        const TBlock& block = r.Blocks[b];
        const uint8_t component = places[block.Place];
        const TJpegSplitComponent& c = components_[component];
        dc[component] += block.Dc;
        // The DC term as libjpeg keeps it, in a 16-bit coefficient.
        const int32_t base = int32_t(int16_t(dc[component])) * c.DcQuant + 1024 + 4;
        uint8_t* out = starts[block.Place];
        if (block.SampleAt == kFlat) {
          const uint8_t level = Clamp8(base >> 3);
          for (int32_t y = 0; y < c.SamplesY; ++y, out += c.PlaneWidth)
            for (int32_t x = 0; x < c.SamplesX; ++x) out[x] = level;
        } else {
          const int16_t* s = r.Samples.Data() + block.SampleAt;
          for (int32_t y = 0; y < c.SamplesY; ++y, out += c.PlaneWidth, s += c.SamplesX)
            for (int32_t x = 0; x < c.SamplesX; ++x) out[x] = Clamp8((s[x] + base) >> 3);
        }
        if (size_t(block.Place) + 1 == blocksPerMcu) {
          if (++mcuX == mcusAcross_) {
            mcuX = 0;
            ++mcuY;
            startsOf();
          } else {
            for (size_t k = 0; k < blocksPerMcu; ++k) starts[k] += advance[k];
          }
        }
      }
    };
    place(part.Own, part.First);
    place(part.Tail, 0);
  });

  // Step 4: YCbCr to blue, green, red, in libjpeg's fixed point.
  int32_t crR[256], cbB[256], crG[256], cbG[256];
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t x = v - 128;
    constexpr int32_t kHalf = 1 << 15;
    crR[v] = (int32_t(1.40200 * 65536 + 0.5) * x + kHalf) >> 16;
    cbB[v] = (int32_t(1.77200 * 65536 + 0.5) * x + kHalf) >> 16;
    crG[v] = -int32_t(0.71414 * 65536 + 0.5) * x;
    cbG[v] = -int32_t(0.34414 * 65536 + 0.5) * x + kHalf;
  }
  const int32_t bands = std::min(outputHeight_, threads * kJpegSplitPartsPerThread);
  RunPieces(threads, bands, [&](int32_t band) {
    const int32_t from = int32_t(int64_t(outputHeight_) * band / bands);
    const int32_t to = int32_t(int64_t(outputHeight_) * (band + 1) / bands);
    for (int32_t y = from; y < to; ++y) {
      const uint8_t* py = planes[0].Get() + size_t(y) * size_t(components_[0].PlaneWidth);
      const uint8_t* pb = planes[1].Get() + size_t(y) * size_t(components_[1].PlaneWidth);
      const uint8_t* pr = planes[2].Get() + size_t(y) * size_t(components_[2].PlaneWidth);
      uint8_t* out = rows[y];
      for (int32_t x = 0; x < outputWidth_; ++x, out += 3) {
        const int32_t l = py[x], cb = pb[x], cr = pr[x];
        out[0] = Clamp8(l + cbB[cb]);
        out[1] = Clamp8(l + ((cbG[cb] + crG[cr]) >> 16));
        out[2] = Clamp8(l + crR[cr]);
      }
    }
  });
  return true;
}
