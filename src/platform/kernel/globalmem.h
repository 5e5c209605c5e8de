// Global memory blocks, the containers the clipboard hands around: a handle to a block of bytes
// that is locked to reach its bytes. Blocks are kept in process memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"

namespace win {

using HGLOBAL = void*;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;

// A block of the size (zero-filled); null when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The block's bytes; null for a null handle.
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// Null on success.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace win
