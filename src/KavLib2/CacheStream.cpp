/*
 * Fills the inherited memory buffer from the source only on demand. SetPosition and Read both call
 * CacheTo, which reads the source in order from the end of what is held, in kCacheStep chunks, and
 * appends each chunk to the memory stream. Reads are then copied out of Memory() at position64_,
 * which is kept apart from the memory stream's own write position.
 */
#include "KavLib2/CacheStream.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"

TCacheStream::TCacheStream(TRef<TStream> source) : source_(std::move(source)) {
  sourceSize_ = std::max<int64_t>(source_->GetSize(), 0);
  // The cache holds at most what a memory stream can hold.
  sourceSize_ = std::min<int64_t>(sourceSize_, kMaxMemoryStreamSize - 1);
}

void TCacheStream::Dispose() {
  source_.reset();
  TMemoryStream::Dispose();
}

void TCacheStream::CacheTo(int64_t position) {
  KAV_ASSERT(position >= 0 && position <= sourceSize_, "Cache position beyond the source size");
  if (position <= cached_) return;
  // The target is rounded up to the next step boundary and capped at the size: asking for byte
  // 5000 of a 10000-byte source caches 8192 bytes.
  const int64_t target = std::min<int64_t>(sourceSize_, (position + kCacheStep - 1) / kCacheStep * kCacheStep);
  std::vector<uint8_t> step(kCacheStep);
  // Both streams are set to the cached end, so each chunk lands right after the bytes already
  // held.
  source_->SetPosition(cached_);
  TMemoryStream::SetPosition(cached_);
  while (cached_ < target) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kCacheStep, target - cached_));
    const int32_t got = source_->ReadBuf(step.data(), want);
    if (got <= 0) {
      // The source gave less than it announced: the size shrinks to what it holds.
      sourceSize_ = cached_;
      break;
    }
    if (TMemoryStream::Write(std::span<const uint8_t>(step.data(), static_cast<size_t>(got)), got) != got)
      throw EStreamReadError("The cache cannot hold the source");
    cached_ += got;
  }
}

int64_t TCacheStream::SetPosition(int64_t position) {
  CacheTo(position);
  position64_ = position;
  return position64_;
}

void TCacheStream::SetSize(int64_t) { throw EStreamWriteError("A cache stream cannot be resized"); }

int32_t TCacheStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  KAV_ASSERT(offset == 0, "Cache stream reads start at offset 0");
  // The count is clamped to the buffer and to what is left before the size, so a negative count or
  // a read at or past the end answers 0 without touching the source.
  count = static_cast<int32_t>(std::min<int64_t>({std::max(count, 0), static_cast<int64_t>(buffer.size()),
                                                  std::max<int64_t>(sourceSize_ - position64_, 0)}));
  if (count <= 0) return 0;
  CacheTo(position64_ + count);
  // Clamped again because CacheTo may have shrunk the size when the source ran short.
  count = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(cached_ - position64_, 0)));
  if (count <= 0) return 0;
  std::memcpy(buffer.data(), Memory() + position64_, static_cast<size_t>(count));
  position64_ += count;
  return count;
}

// Writes are ignored and report that nothing was written.
int32_t TCacheStream::Write(std::span<const uint8_t>, int32_t, int32_t) { return 0; }
