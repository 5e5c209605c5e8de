// Streams that misbehave on purpose, for the copy and loading paths of the stream family.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "RoViz/oxStream.h"

// Holds bytes, hands out at most chunk bytes per Read, and reports as its size either the
// truth, a made-up size (claimedSize >= 0), or "unknown" (unknownSize).
class TScriptedStream : public TStream {
 public:
  TScriptedStream(std::vector<uint8_t> bytes, int32_t chunk, int64_t claimedSize = -2)
      : bytes_(std::move(bytes)), chunk_(chunk), claimed_(claimedSize) {}

  int64_t GetPosition() override { return position_; }
  int64_t SetPosition(int64_t p) override {
    position_ = std::clamp<int64_t>(p, 0, static_cast<int64_t>(bytes_.size()));
    return position_;
  }
  int64_t GetSize() override { return claimed_ == -2 ? static_cast<int64_t>(bytes_.size()) : claimed_; }
  void SetSize(int64_t) override {}
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override {
    if (offset < 0 || static_cast<size_t>(offset) >= buffer.size()) return 0;
    int64_t n = std::min<int64_t>({count, chunk_, static_cast<int64_t>(buffer.size()) - offset,
                                   static_cast<int64_t>(bytes_.size()) - position_});
    if (n <= 0) return 0;
    std::memcpy(buffer.data() + offset, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    reads_++;
    return static_cast<int32_t>(n);
  }
  int32_t Write(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }
  int Reads() const { return reads_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t chunk_;
  int64_t claimed_;
  int64_t position_ = 0;
  int reads_ = 0;
};

// Accepts at most capacity bytes in total, then writes nothing; copies through the generic
// buffered copy.
class TFullStream : public TMemoryStream {
 public:
  explicit TFullStream(int32_t capacity) : capacity_(capacity) {}
  int64_t CopyFrom(TStream* source, int64_t count) override { return CopyThroughBuffer(source, count); }
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override {
    count = std::min(count, capacity_ - static_cast<int32_t>(GetSize()));
    return count > 0 ? TMemoryStream::Write(buffer, count, offset) : 0;
  }

 private:
  int32_t capacity_;
};

inline std::vector<uint8_t> PatternBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  return bytes;
}

inline std::vector<uint8_t> Content(TMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}
