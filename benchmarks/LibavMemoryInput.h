// Bytes in memory read by libavformat through an AVIO context of their own: the plain libav
// references of the decoding benchmarks demux from memory as the program's sources do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace kavbench {

struct MemoryInput {
  const std::vector<uint8_t>* bytes;
  int64_t at = 0;
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryInput*>(opaque);
    const int64_t left = static_cast<int64_t>(self->bytes->size()) - self->at;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buffer, self->bytes->data() + self->at, n);
    self->at += n;
    return n;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryInput*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(self->bytes->size());
    whence &= ~AVSEEK_FORCE;
    self->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->at + offset : self->bytes->size() + offset;
    return self->at;
  }
};

// A reading AVIO context over the input with a 64 KiB buffer; FreeMemoryIo frees both once the
// format context using it is closed.
inline AVIOContext* NewMemoryIo(MemoryInput& input) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(65536));
  return avio_alloc_context(buffer, 65536, 0, &input, &MemoryInput::Read, nullptr, &MemoryInput::Seek);
}

inline void FreeMemoryIo(AVIOContext*& io) {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace kavbench
