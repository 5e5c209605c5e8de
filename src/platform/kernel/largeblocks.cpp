#include "platform/kernel/largeblocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win {

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// The mapping a block of `bytes` (at least kLargeBlockFrom) gets.
size_t MappedSize(size_t bytes) {
  return RoundUp(bytes, bytes >= kHugePageBlockFrom ? kHugePageBytes : size_t(sysconf(_SC_PAGESIZE)));
}

// `size` bytes of fresh memory (a large run at a huge-page boundary), or null.
void* Map(size_t size) {
  if (size < kHugePageBlockFrom) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
  }
  void* raw = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePageBytes);
  // The slack before and after the aligned run goes back at once.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePageBytes;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: refused, small pages serve
  return reinterpret_cast<void*>(aligned);
}

struct TBlocks {
  std::mutex Lock;
  std::unordered_map<void*, size_t> Live;      // mapped blocks handed out, with their mapping's size
  std::vector<std::pair<void*, size_t>> Kept;  // freed and kept, oldest first
  size_t KeptBytes = 0;
};

thread_local int tUnkept = 0;  // live TUnkeptBlocksScopes on this thread

TBlocks& Blocks() {
  static TBlocks* blocks = new TBlocks;  // used until the process ends
  return *blocks;
}

}  // namespace

size_t BlockCapacity(size_t bytes) { return bytes < kLargeBlockFrom ? bytes : MappedSize(bytes); }

void* TakeBlock(size_t bytes, bool zeroed) {
  if (bytes == 0) return nullptr;
  if (bytes < kLargeBlockFrom) return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  const size_t need = MappedSize(bytes);
  TBlocks& blocks = Blocks();
  void* block = nullptr;
  try {
    std::lock_guard<std::mutex> guard(blocks.Lock);
    // The smallest kept block that holds the bytes, if it is at most a quarter larger.
    size_t best = blocks.Kept.size();
    for (size_t i = 0; i < blocks.Kept.size(); ++i) {
      const size_t size = blocks.Kept[i].second;
      if (size >= need && size - need <= need / 4 && (best == blocks.Kept.size() || size < blocks.Kept[best].second))
        best = i;
    }
    if (best < blocks.Kept.size()) {
      const auto [kept, size] = blocks.Kept[best];
      blocks.Live.emplace(kept, size);
      blocks.Kept.erase(blocks.Kept.begin() + std::ptrdiff_t(best));
      blocks.KeptBytes -= size;
      block = kept;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (block) {
    if (zeroed) std::memset(block, 0, bytes);
    return block;
  }
  block = Map(need);  // fresh pages read as zeros
  if (!block) return nullptr;
  try {
    std::lock_guard<std::mutex> guard(blocks.Lock);
    blocks.Live.emplace(block, need);
  } catch (const std::bad_alloc&) {
    munmap(block, need);
    return nullptr;
  }
  return block;
}

void GiveBlock(void* block) noexcept {
  if (!block) return;
  TBlocks& blocks = Blocks();
  std::vector<std::pair<void*, size_t>> unmapped;
  void* unmapNow = nullptr;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> guard(blocks.Lock);
    const auto live = blocks.Live.find(block);
    if (live == blocks.Live.end()) {
      size = 0;
    } else {
      size = live->second;
      blocks.Live.erase(live);
      unmapNow = block;
      if (size <= kKeptBlockBytes && tUnkept == 0) {
        try {
          blocks.Kept.reserve(blocks.Kept.size() + 1);
          while (blocks.KeptBytes + size > kKeptBlockBytes) {
            unmapped.push_back(blocks.Kept.front());
            blocks.KeptBytes -= blocks.Kept.front().second;
            blocks.Kept.erase(blocks.Kept.begin());
          }
          blocks.Kept.emplace_back(block, size);
          blocks.KeptBytes += size;
          unmapNow = nullptr;
        } catch (const std::bad_alloc&) {
          // Not kept: it goes back now.
        }
      }
    }
  }
  if (size == 0) {
    std::free(block);
    return;
  }
  if (unmapNow) munmap(unmapNow, size);
  for (const auto& [bytes, length] : unmapped) munmap(bytes, length);
}

TUnkeptBlocksScope::TUnkeptBlocksScope() noexcept { ++tUnkept; }

TUnkeptBlocksScope::~TUnkeptBlocksScope() { --tUnkept; }

void GiveBackKeptBlocks() noexcept {
  TBlocks& blocks = Blocks();
  std::vector<std::pair<void*, size_t>> kept;
  {
    std::lock_guard<std::mutex> guard(blocks.Lock);
    kept.swap(blocks.Kept);
    blocks.KeptBytes = 0;
  }
  for (const auto& [block, size] : kept) munmap(block, size);
}

size_t KeptBlockBytes() {
  TBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.Lock);
  return blocks.KeptBytes;
}

}  // namespace win
