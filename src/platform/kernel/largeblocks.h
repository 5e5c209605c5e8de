// Large blocks of memory (decoded pictures, file copies, texture copies): each mapped from the
// system on its own, a large one aligned to and marked for huge pages where the system offers
// them, so that it is made with a fault per 2 MB rather than per 4 KB page and leaves the process
// when it is freed. A heap would keep a freed picture resident wherever smaller blocks made after
// it hold the heap, in every thread's arena, and keep it long after its slide is gone. The last
// few blocks freed, kKeptBlockBytes in all, are kept and serve the next blocks of about their size,
// so that the blocks a slide needs again and again are not faulted in fresh each time.
#pragma once

#include <cstddef>

namespace win {

// Blocks of this size and more are mapped; smaller ones come from the heap.
constexpr size_t kLargeBlockFrom = size_t{1} << 20;
// Mapped blocks from this size up are aligned to and marked for huge pages.
constexpr size_t kHugePageBlockFrom = size_t{4} << 20;
// At most this much of freed blocks is kept for reuse.
constexpr size_t kKeptBlockBytes = size_t{16} << 20;

// At least `bytes` bytes (zero-filled when `zeroed`), or null when memory runs out (or bytes is 0).
void* TakeBlock(size_t bytes, bool zeroed = true);
// Gives back a block of TakeBlock (null does nothing): kept or unmapped when it is large, freed
// when it is small.
void GiveBlock(void* block) noexcept;
// The bytes a block of TakeBlock(bytes) holds for reuse at least: its mapping's size, or bytes
// when it comes from the heap.
size_t BlockCapacity(size_t bytes);
// Bytes of freed blocks kept now.
size_t KeptBlockBytes();
// Unmaps every kept block: for a moment when the blocks freed lately will not be asked for
// again soon (the pictures of a window size left behind).
void GiveBackKeptBlocks() noexcept;

// While one lives on a thread, the large blocks that thread gives back leave the process at once
// rather than being kept: for blocks whose like is not asked for again soon (a picture's pixels
// let go once its texture holds them).
class TUnkeptBlocksScope {
 public:
  TUnkeptBlocksScope() noexcept;
  ~TUnkeptBlocksScope();
  TUnkeptBlocksScope(const TUnkeptBlocksScope&) = delete;
  TUnkeptBlocksScope& operator=(const TUnkeptBlocksScope&) = delete;
};

// std::free's shape, for owners that hold a deleter.
inline void GiveBlockDeleter(void* block) { GiveBlock(block); }

}  // namespace win
