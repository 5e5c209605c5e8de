/*
 * Each handle is a heap Block whose zero-filled bytes are reached by locking it; the lock count
 * only shapes GlobalUnlock's answer, and GlobalFree deletes the block whatever the count.
 */
#include "platform/kernel/globalmem.h"

#include <new>
#include <vector>

namespace win {

namespace {
struct Block {
  std::vector<uint8_t> bytes;
  int32_t locks = 0;
};
}  // namespace

// The flags are not read, so every block is zero-filled.
HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  auto* block = new (std::nothrow) Block();
  if (!block) return nullptr;
  try {
    // A failed allocation throws here; catching it keeps the null-on-failure answer and frees the
    // block.
    block->bytes.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    delete block;
    return nullptr;
  }
  return block;
}

void* GlobalLock(HGLOBAL handle) {
  if (!handle) return nullptr;
  auto* block = static_cast<Block*>(handle);
  ++block->locks;
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  if (!handle) return 0;
  auto* block = static_cast<Block*>(handle);
  if (block->locks > 0) --block->locks;
  // TRUE while other locks remain; an unlock at zero stays at zero and answers FALSE.
  return block->locks > 0;
}

size_t GlobalSize(HGLOBAL handle) { return handle ? static_cast<Block*>(handle)->bytes.size() : 0; }

HGLOBAL GlobalFree(HGLOBAL handle) {
  delete static_cast<Block*>(handle);
  return nullptr;
}

}  // namespace win
