/*
 * Implements two filter streams over a parent stream. TPartialStream exposes the window [Start,
 * Start + Size) of its parent: it translates positions, splits each transfer into chunks of at
 * most ChunkSize, and calls OnRead after every call to the parent. TCryptStream XORs bytes with a
 * repeating key whose index follows the parent's position. Both keep a raw Parent pointer and,
 * when asked to own the parent, also hold it in owned_, which Dispose resets. TPartialStream keeps
 * no position of its own: it reads the parent's and subtracts Start, so moving the parent moves
 * the window's position too.
 */
#include "RoViz/oxStreamUtils.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"

namespace {

int32_t Room(size_t bufferSize, int32_t count, int32_t offset) {
  // The same rule as in oxStream.cpp: the count is cut to the room left after offset.
  if (count <= 0 || offset < 0 || static_cast<size_t>(offset) >= bufferSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferSize - offset)));
}

// Whether [start, start + size) is a window of a parent of parentSize bytes.
bool FitsParent(int64_t start, int64_t size, int64_t parentSize) {
  int64_t end;
  // Example: start 10, size 20 and a parent of 25 bytes give end 30 > 25, so false. A sum past the
  // int64 range is also false.
  if (start < 0 || size < 0 || __builtin_add_overflow(start, size, &end)) return false;
  return end <= parentSize;
}

}  // namespace

// ---- TPartialStream --------------------------------------------------------------------------

TPartialStream::TPartialStream(TStream* parent, int64_t start, int64_t size, bool ownsParent)
    : Parent(parent), OwnsParent(ownsParent), Start(start), Size(size) {
  // Taken before the check, so when the constructor raises, owned_ is destroyed along with the
  // partly built object.
  if (ownsParent) owned_ = TRef<TStream>(parent);
  if (!parent || !FitsParent(start, size, parent->GetSize())) throw EStreamError("Insufficient Source Size");
  SetReadCallback(0, nullptr);
  // Construction moves the parent to Start.
  SetPosition(0);
}

void TPartialStream::Dispose() {
  owned_.reset();
  Parent = nullptr;
  TStream::Dispose();
}

void TPartialStream::SetReadCallback(int32_t chunkSize, TReadCallback callback) {
  if (callback) {
    OnRead = std::move(callback);
    // A callback's chunk size is clamped to [1, kCallbackChunk], so 0 becomes 1. Without a
    // callback a no-op is installed, and OnRead never needs a null test.
    ChunkSize = std::clamp(chunkSize, 1, kCallbackChunk);
  } else {
    OnRead = [](TStream*) {};
    ChunkSize = kPlainChunk;
  }
  // The buffer is only reallocated here if it already exists; CopyFrom allocates it lazily.
  if (!Chunk.empty()) Chunk.assign(static_cast<size_t>(ChunkSize), 0);
}

int64_t TPartialStream::GetPosition() { return Parent->GetPosition() - Start; }

int64_t TPartialStream::SetPosition(int64_t position) {
  // Unlike a memory stream, which clamps, an out-of-range position raises. Size itself is allowed.
  if (position < 0 || position > Size) throw EStreamError("Incorrect Position");
  Parent->SetPosition(Start + position);
  return position;
}

void TPartialStream::SetSize(int64_t) { throw EStreamError("Stream Cannot be resized"); }

int32_t TPartialStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  int32_t request = Room(buffer.size(), count, offset);
  const int32_t asked = request;
  int64_t p = GetPosition();
  while (request > 0 && p < Size) {
    // Example: request 5000, 3000 bytes left in the window and ChunkSize 1024 give 1024, 1024 and
    // 952, and the loop then stops at the window's end.
    int32_t n = static_cast<int32_t>(std::min<int64_t>({request, Size - p, ChunkSize}));
    // The parent fills the same span at an advancing offset, so the chunks land back to back.
    int32_t got = Parent->Read(buffer, n, offset);
    // The callback runs even after a parent call that moved nothing.
    OnRead(this);
    if (got <= 0) break;
    offset += got;
    request -= got;
    p += got;
  }
  return asked - request;
}

int32_t TPartialStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  int32_t request = Room(buffer.size(), count, offset);
  const int32_t asked = request;
  int64_t p = GetPosition();
  while (request > 0 && p < Size) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>({request, Size - p, ChunkSize}));
    int32_t done = Parent->Write(buffer, n, offset);
    OnRead(this);
    if (done <= 0) break;
    offset += done;
    request -= done;
    p += done;
  }
  return asked - request;
}

int64_t TPartialStream::CopyFrom(TStream* source, int64_t count) {
  // A window never writes past its end into the rest of the parent.
  count = std::min(count, Size - GetPosition());
  if (count <= 0) return 0;
  if (Chunk.size() != static_cast<size_t>(ChunkSize)) Chunk.assign(static_cast<size_t>(ChunkSize), 0);
  int64_t written = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, ChunkSize));
    int32_t got = source->Read(Chunk, want, 0);
    if (got <= 0) break;
    OnRead(this);
    // A short write to the parent raises; the callback runs once after the source read and once
    // after the parent write.
    if (Parent->Write(Chunk, got, 0) != got) throw EStreamWriteError();
    OnRead(this);
    written += got;
    count -= got;
  }
  return written;
}

// ---- TCryptStream ----------------------------------------------------------------------------

void ApplyKeyStream(uint8_t* bytes, size_t count, const std::string& key, int64_t position) {
  const size_t length = key.size();
  if (length == 0 || count == 0) return;
  // The key index is the absolute parent position modulo the key length, so encoding and decoding
  // agree wherever they start. Length 3 and position 7 give 1; position -1 gives ((-1 % 3) + 3) %
  // 3 = 2.
  size_t i = static_cast<size_t>(((position % static_cast<int64_t>(length)) + static_cast<int64_t>(length)) %
                                 static_cast<int64_t>(length));
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  for (size_t n = 0; n < count; ++n) {
    bytes[n] ^= k[i];
    if (++i == length) i = 0;
  }
}

TCryptStream::TCryptStream(TStream* parent, std::string key, bool ownsParent)
    : Parent(parent), OwnsParent(ownsParent), Key(std::move(key)) {
  if (ownsParent) owned_ = TRef<TStream>(parent);
  KAV_ASSERT(parent != nullptr, "Parent stream is not assigned");
  KAV_ASSERT(!Key.empty(), "Crypt key is empty");
}

void TCryptStream::Dispose() {
  owned_.reset();
  Parent = nullptr;
  TStream::Dispose();
}

int32_t TCryptStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  KAV_ASSERT(offset >= 0 && static_cast<size_t>(offset) <= buffer.size(), "Offset out of buffer");
  // Captured before reading, because Read moves the parent's position.
  int64_t position = Parent->GetPosition();
  int32_t got = Parent->Read(buffer, count, offset);
  // Only the bytes that came are decoded, in place in the caller's buffer.
  if (got > 0) ApplyKeyStream(buffer.data() + offset, static_cast<size_t>(got), Key, position);
  return got;
}

int32_t TCryptStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  KAV_ASSERT(offset >= 0 && static_cast<size_t>(offset) <= buffer.size(), "Offset out of buffer");
  int32_t n = Room(buffer.size(), count, offset);
  if (n <= 0) return 0;
  // The caller's const bytes are copied, encoded in the copy and then written. The parent's own
  // count is answered.
  std::vector<uint8_t> copy(buffer.begin() + offset, buffer.begin() + offset + n);
  ApplyKeyStream(copy.data(), copy.size(), Key, Parent->GetPosition());
  return Parent->Write(copy, n, 0);
}
