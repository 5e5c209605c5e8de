#include "platform/kernel/largeblocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace win;

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// Whether every page of [block, block + bytes) is mapped, and how many of them are resident.
bool Mapped(const void* block, size_t bytes, size_t* resident = nullptr) {
  std::vector<unsigned char> pages((bytes + kPage - 1) / kPage);
  if (mincore(const_cast<void*>(block), bytes, pages.data()) != 0) return false;
  if (resident) *resident = size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
  return true;
}

bool AllZero(const void* block, size_t bytes) {
  const auto* b = static_cast<const uint8_t*>(block);
  return std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
}

// Blocks freed beyond the kept bound leave the process, oldest first, and a block larger than the
// bound leaves at once; a kept block serves the next block of about its size with its pages still
// in place, cleared when asked.
TEST(LargeBlocks, FreedBeyondTheBoundLeaveTheProcessAndKeptOnesServeWithTheirPages) {
  constexpr size_t kBytes = size_t{6} << 20;
  const size_t count = kKeptBlockBytes / BlockCapacity(kBytes) + 2;
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i) {
    void* block = TakeBlock(kBytes);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(AllZero(block, kBytes));
    std::memset(block, int(i + 1), kBytes);
    blocks.push_back(block);
  }
  for (void* block : blocks) GiveBlock(block);
  EXPECT_LE(KeptBlockBytes(), kKeptBlockBytes);
  EXPECT_FALSE(Mapped(blocks[0], kBytes)) << "the first block given back is still mapped";
  EXPECT_FALSE(Mapped(blocks[1], kBytes));
  size_t resident = 0;
  ASSERT_TRUE(Mapped(blocks.back(), kBytes, &resident)) << "the last block given back is not kept";
  EXPECT_EQ(resident, kBytes / kPage);

  // A little smaller, not cleared: one of the kept blocks, as it was left.
  void* again = TakeBlock(kBytes - kPage, false);
  ASSERT_TRUE(std::find(blocks.begin() + 2, blocks.end(), again) != blocks.end());
  ASSERT_TRUE(Mapped(again, kBytes, &resident));
  EXPECT_EQ(resident, kBytes / kPage) << "the reused block's pages are not all there";
  EXPECT_NE(static_cast<uint8_t*>(again)[0], 0);
  GiveBlock(again);
  // Cleared.
  again = TakeBlock(kBytes);
  ASSERT_TRUE(std::find(blocks.begin() + 2, blocks.end(), again) != blocks.end());
  EXPECT_TRUE(AllZero(again, kBytes));
  GiveBlock(again);

  // Far larger than any kept block: fresh, and gone once given back.
  const size_t huge = kKeptBlockBytes + (size_t{3} << 20);
  void* large = TakeBlock(huge);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), large) == blocks.end());
  EXPECT_TRUE(AllZero(large, huge));
  // Mapped at a huge-page boundary, so that the system can give it huge pages.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % (size_t{2} << 20), 0u);
  std::memset(large, 7, huge);
  GiveBlock(large);
  EXPECT_FALSE(Mapped(large, huge));
}

// A block given back while a thread holds an unkept scope leaves the process at once; the scope
// ends with its thread's block and does not reach other threads' blocks.
TEST(LargeBlocks, BlocksGivenBackUnderAnUnkeptScopeLeaveTheProcessAtOnce) {
  constexpr size_t kBytes = size_t{3} << 20;
  GiveBackKeptBlocks();
  void* unkept = TakeBlock(kBytes);
  void* kept = TakeBlock(kBytes);
  ASSERT_TRUE(unkept && kept);
  std::memset(unkept, 1, kBytes);
  std::memset(kept, 2, kBytes);
  {
    TUnkeptBlocksScope scope;
    GiveBlock(unkept);
  }
  EXPECT_EQ(KeptBlockBytes(), 0u);
  EXPECT_FALSE(Mapped(unkept, kBytes));
  GiveBlock(kept);
  EXPECT_GE(KeptBlockBytes(), kBytes) << "a block given back after the scope was not kept";
  EXPECT_TRUE(Mapped(kept, kBytes));
  GiveBackKeptBlocks();
}

// Kept blocks given back leave the process, and the next block is fresh.
TEST(LargeBlocks, KeptBlocksGivenBackLeaveTheProcess) {
  constexpr size_t kBytes = size_t{3} << 20;
  void* first = TakeBlock(kBytes);
  void* second = TakeBlock(kBytes);
  ASSERT_TRUE(first && second);
  std::memset(first, 1, kBytes);
  std::memset(second, 2, kBytes);
  GiveBlock(first);
  GiveBlock(second);
  ASSERT_GE(KeptBlockBytes(), 2 * kBytes);
  ASSERT_TRUE(Mapped(first, kBytes) && Mapped(second, kBytes));
  GiveBackKeptBlocks();
  EXPECT_EQ(KeptBlockBytes(), 0u);
  EXPECT_FALSE(Mapped(first, kBytes));
  EXPECT_FALSE(Mapped(second, kBytes));
  void* next = TakeBlock(kBytes);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(AllZero(next, kBytes));
  GiveBlock(next);
}

}  // namespace
