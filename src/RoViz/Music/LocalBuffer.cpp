#include "RoViz/Music/LocalBuffer.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Win32/SysAssert.h"

void TLocalBuffer::Grow(uint32_t n) {
  if (n > kMaxCapacity - Capacity()) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  data_.resize(data_.size() + n);
}

void TLocalBuffer::EnsureFree(uint32_t n) {
  if (FreeSpace() < n) Grow(n - FreeSpace());
}

void TLocalBuffer::Commit(uint32_t n) {
  if (n > FreeSpace()) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  used_ += n;
}

void TLocalBuffer::Consume(uint32_t n) {
  n = std::min(n, used_);
  if (n == 0) return;
  std::memmove(data_.data(), data_.data() + n, used_ - n);
  used_ -= n;
}

void TLocalBuffer::Append(TLocalBuffer& source) {
  if (FreeSpace() < source.used_) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  if (source.used_ > 0) std::memcpy(WritePos(), source.data_.data(), source.used_);
  used_ += source.used_;
  source.used_ = 0;
}

void TLocalBuffer::Pad(uint32_t count, uint8_t value) {
  if (count == 0) return;
  EnsureFree(count);
  std::memset(WritePos(), value, count);
  used_ += count;
}

bool TLocalBuffer::FillFromStream(TStream* stream, int64_t end) {
  int64_t room = std::min<int64_t>(FreeSpace(), end - StreamGetPosition(stream));
  if (room <= 0) return false;
  int32_t got = StreamRead(stream, WritePos(), static_cast<int32_t>(room));
  if (got <= 0) return false;
  used_ += static_cast<uint32_t>(got);
  return true;
}
