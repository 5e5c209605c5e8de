// A read-through cache over a source stream: a memory stream that pulls the source in
// 4096-byte steps only as far as the reader has asked, so that reading the head of a large
// picture in a packed show does not read the whole picture.
//
// Contract: the size is the source's; setting the position caches up to it, reading caches up
// to position + count (capped at the size). Caching past the source size is an assertion
// failure, so readers check offsets against GetSize first. The cache is read-only: Write
// answers 0 and SetSize raises EStreamWriteError. The source is read at the cache's end and
// must not be read by anyone else meanwhile.
#pragma once

#include <cstdint>

#include "RoViz/oxStream.h"

class TCacheStream : public TMemoryStream {
 public:
  static constexpr int32_t kCacheStep = 4096;

  explicit TCacheStream(TRef<TStream> source);

  int64_t GetPosition() override { return position64_; }
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override { return sourceSize_; }
  void SetSize(int64_t size) override;
  // Offset 0 only (asserted).
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

  // How many bytes of the source are held so far.
  int64_t CachedCount() const { return cached_; }

 protected:
  void Dispose() override;

 private:
  void CacheTo(int64_t position);

  TRef<TStream> source_;
  int64_t cached_ = 0;
  int64_t sourceSize_ = 0;
  int64_t position64_ = 0;
};
