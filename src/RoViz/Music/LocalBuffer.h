// TLocalBuffer: a growable byte buffer with a wave format. The used bytes are at the front;
// the free space follows them. Growth is bounded by kMaxCapacity: a request past it reports the
// assertion "Buffer overrun", as an Append into a buffer without room does.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/mmsystem.h"

class TLocalBuffer : public TRefObject {
 public:
  static constexpr uint32_t kMaxCapacity = 64u << 20;
  // Storage of at least this many bytes is kept when its buffer goes and serves the next buffer
  // that grows: players replace their converters on every seek, and fresh memory costs a page
  // fault per page. At most as many are kept as large buffers remain.
  static constexpr uint32_t kKeptCapacity = 64u << 10;
  // The storages kept now (for tests: they never outnumber the large buffers alive).
  static size_t KeptStorages();

  TLocalBuffer() = default;
  ~TLocalBuffer() override;

  // Enlarges the capacity by n bytes.
  void Grow(uint32_t n);
  // Grows so that at least n bytes are free.
  void EnsureFree(uint32_t n);
  uint32_t FreeSpace() const { return Capacity() - used_; }
  uint32_t Capacity() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t Used() const { return used_; }
  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  uint8_t* WritePos() { return data_.data() + used_; }
  // Counts n more bytes as used (written at WritePos); at most the free space.
  void Commit(uint32_t n);
  // Drops the first min(n, used) bytes; the rest moves to the front.
  void Consume(uint32_t n);
  void Clear() { used_ = 0; }
  // Moves all used bytes of source behind its own and empties source.
  void Append(TLocalBuffer& source);
  // Appends count bytes of value ("silence").
  void Pad(uint32_t count, uint8_t value);
  // Reads into the free space at most min(free space, end - the stream's position) bytes
  // through the stream access layer; true when at least one byte came.
  bool FillFromStream(TStream* stream, int64_t end);

  win::WAVEFORMATEX Format;

 private:
  std::vector<uint8_t> data_;
  uint32_t used_ = 0;
  bool counted_ = false;  // counted among the large buffers (its storage may be kept)
};
