/*
 * Implements the byte streams declared in oxStream.h. TStream builds typed little- and big-endian
 * readers and writers, chunked string transfers and whole-stream copies on top of the virtual
 * primitives that each derived stream supplies: position, size, Read and Write. TBufferStream
 * keeps its content in a buffer whose length is the capacity, with separate size_ and position_
 * counters. Grow enlarges that buffer through NextMemoryStreamCapacity, and TByteBuffer chooses
 * between realloc and the large-block allocator. ReadStreamText looks for a byte-order mark and
 * turns the whole stream into UTF-8. File access goes through two hooks guarded by one mutex, and
 * program resources are copied into memory streams.
 */
#include "RoViz/oxStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/largeblocks.h"
#include "platform/kernel/resources.h"

namespace {

// The source name that the missing-hook routines below pass to AssertionFailed.
constexpr const char* kSource = "RoViz/oxStream";
constexpr int32_t kCopyBufferSize = 32768;
// WriteBytes and WriteWideString hand at most this many bytes to each WriteExact call;
// WriteWideString's stack buffer has this size, so it sends 512 code units per chunk.
constexpr int32_t kWriteChunk = 1024;
// The size in bytes of ReadWideChars' stack buffer, so it reads at most 512 code units per ReadBuf
// call.
constexpr int32_t kReadWideChunk = 1024;
// ReadBytes reads straight into the string in pieces of at most this many bytes.
constexpr int32_t kReadBytesChunk = 2048;

// The part of a caller's span that a transfer of count bytes at offset may touch.
int32_t Room(size_t bufferSize, int32_t count, int32_t offset) {
  // Example: bufferSize 10, count 8, offset 6 gives min(8, 4) = 4. A count of 0, a negative offset
  // or an offset of 10 gives 0, so no transfer can reach past the span.
  if (count <= 0 || offset < 0 || static_cast<size_t>(offset) >= bufferSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferSize - offset)));
}

// (start, count) with a 1-based start cut to a text of length, as a 0-based index and count.
bool CutRange(size_t length, int32_t start, int32_t count, size_t& index, int32_t& cut) {
  // A start below 1 counts as 1. Example: length 5, start 3, count 10 gives index 2 and cut 3.
  // Start 6 or count 0 answers false, and the caller then transfers nothing.
  if (start < 1) start = 1;
  if (count <= 0 || static_cast<size_t>(start) > length) return false;
  index = static_cast<size_t>(start - 1);
  cut = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(length - index)));
  return true;
}

}  // namespace

// ---- TStream --------------------------------------------------------------------------------

int64_t TStream::Remaining() { return GetSize() - GetPosition(); }

// Works only through the virtual primitives, so any derived stream empties without overriding
// Clear. TBufferStream overrides it anyway to release its buffer.
void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

void TStream::LoadFromStream(TStream* source) {
  Clear();
  // The source's position is saved so that both the normal path and the exception path can restore
  // it.
  int64_t sourcePosition = source->GetPosition();
  try {
    source->SetPosition(0);
    int64_t size = source->GetSize();
    // A negative size means the size is unknown, so the copy runs until the source is exhausted
    // and a short result is not treated as an error.
    if (size < 0) {
      CopyFrom(source, std::numeric_limits<int64_t>::max());
    } else {
      // Clear has already set the position to 0. SetSize makes room, and CopyFrom then overwrites
      // from the start; a copy that delivers fewer than size bytes raises EStreamError.
      SetSize(size);
      if (CopyFrom(source, size) != size) throw EStreamError();
    }
  } catch (...) {
    source->SetPosition(sourcePosition);
    throw;
  }
  source->SetPosition(sourcePosition);
  // The caller finds the new content rewound to its first byte.
  SetPosition(0);
}

// The base copy goes through a bounce buffer; TBufferStream overrides this to read straight into
// its own array.
int64_t TStream::CopyFrom(TStream* source, int64_t count) { return CopyThroughBuffer(source, count); }

int64_t TStream::CopyThroughBuffer(TStream* source, int64_t count) {
  // The buffer is no larger than the copy needs. A count of 100 allocates 100 bytes, any count
  // above 32768 allocates 32768, and a count of 0 or less allocates nothing and skips the loop.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(count, 0, kCopyBufferSize)));
  int64_t written = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, kCopyBufferSize));
    int32_t got = source->Read(buffer, want, 0);
    // A source answering 0 or less ends the copy. The bytes copied so far are answered, and this
    // is not an error.
    if (got <= 0) break;
    count -= got;
    // Unlike a short read, a short write raises EStreamWriteError.
    if (Write(buffer, got, 0) != got) throw EStreamWriteError();
    written += got;
  }
  return written;
}

int32_t TStream::ReadBuf(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // A count of 0 or less returns before a span is formed. The span covers exactly count bytes, so
  // Read cannot go past them.
  return Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(count)), count, 0);
}

int32_t TStream::WriteBuf(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return Write(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)),
               count, 0);
}

void TStream::ReadExact(void* buffer, int32_t count) {
  // Turns a short raw read into EStreamReadError. Every typed reader below relies on this.
  if (ReadBuf(buffer, count) != count) throw EStreamReadError();
}

void TStream::WriteExact(const void* buffer, int32_t count) {
  if (WriteBuf(buffer, count) != count) throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
  uint8_t b;
  ReadExact(&b, 1);
  return b;
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(b, 2);
  // Little-endian: the bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  // Big-endian: the bytes 12 34 give 0x1234.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Reinterprets the bits, so the bytes FF FE give -2.
int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadDWord() {
  uint8_t b[4];
  ReadExact(b, 4);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

int32_t TStream::ReadInteger() { return static_cast<int32_t>(ReadDWord()); }

uint32_t TStream::ReadDWordBE() {
  uint8_t b[4];
  ReadExact(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExact(b, 8);
  uint64_t v = 0;
  // Walks from b[7] down to b[0], so b[0] ends up as the lowest byte; the layout is little-endian
  // like ReadDWord.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

float TStream::ReadSingle() {
  uint32_t bits = ReadDWord();
  float value;
  // Copies the bit pattern without any numeric conversion; memcpy keeps this free of aliasing
  // casts.
  std::memcpy(&value, &bits, 4);
  return value;
}

void TStream::WriteByte(uint8_t value) { WriteExact(&value, 1); }

void TStream::WriteWord(uint16_t value) {
  uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  WriteExact(b, 2);
}

// Two's complement bits: -2 is written as FE FF.
void TStream::WriteSmallInt(int16_t value) { WriteWord(static_cast<uint16_t>(value)); }

void TStream::WriteInteger(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteSingle(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Written through WriteInteger, so the byte order matches ReadSingle, which reads through
  // ReadDWord.
  WriteInteger(static_cast<int32_t>(bits));
}

// Sends the bytes in chunks: 2500 bytes from start 1 go out as 1024, 1024 and 452. A short chunk
// raises, and the chunks already sent stay written.
void TStream::WriteBytes(const std::string& bytes, int32_t start, int32_t count) {
  size_t index;
  int32_t left;
  if (!CutRange(bytes.size(), start, count, index, left)) return;
  while (left > 0) {
    int32_t chunk = std::min(left, kWriteChunk);
    WriteExact(bytes.data() + index, chunk);
    index += static_cast<size_t>(chunk);
    left -= chunk;
  }
}

void TStream::WriteWideString(const std::u16string& text, int32_t start, int32_t count) {
  size_t index;
  int32_t left;
  if (!CutRange(text.size(), start, count, index, left)) return;
  uint8_t buffer[kWriteChunk];
  while (left > 0) {
    int32_t units = std::min(left, kWriteChunk / 2);
    for (int32_t i = 0; i < units; ++i) {
      char16_t c = text[index + static_cast<size_t>(i)];
      // Each code unit is written low byte first: u'A' (0x0041) becomes 41 00.
      buffer[2 * i] = static_cast<uint8_t>(c);
      buffer[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    WriteExact(buffer, units * 2);
    index += static_cast<size_t>(units);
    left -= units;
  }
}

void TStream::WriteWideString(const std::u16string& text) {
  // The count is capped at INT32_MAX so the cast cannot wrap. An empty text writes nothing,
  // because CutRange refuses start 1 against length 0.
  WriteWideString(text, 1, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

// Overwrites units of text in place and never resizes it, so the caller sizes the string
// beforehand.
int32_t TStream::ReadWideChars(std::u16string& text, int32_t start, int32_t count) {
  size_t index;
  int32_t left;
  if (!CutRange(text.size(), start, count, index, left)) return 0;
  uint8_t buffer[kReadWideChunk];
  int32_t total = 0;
  while (left > 0) {
    int32_t want = std::min(left, kReadWideChunk / 2);
    // Halving drops an odd trailing byte: a read that answers 7 bytes stores 3 units, and the
    // seventh byte has already been taken from the stream.
    int32_t got = ReadBuf(buffer, want * 2) / 2;
    for (int32_t i = 0; i < got; ++i)
      text[index + static_cast<size_t>(i)] = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    total += got;
    index += static_cast<size_t>(got);
    left -= got;
    // A short read means the stream has ended, so the loop stops rather than asking again.
    if (got < want) break;
  }
  return total;
}

int32_t TStream::ReadBytes(std::string& bytes, int32_t start, int32_t count) {
  size_t index;
  int32_t left;
  if (!CutRange(bytes.size(), start, count, index, left)) return 0;
  int32_t total = 0;
  while (left > 0) {
    int32_t want = std::min(left, kReadBytesChunk);
    // The read lands directly in the string's storage at index, with no intermediate buffer.
    int32_t got = ReadBuf(bytes.data() + index, want);
    total += got;
    index += static_cast<size_t>(got);
    left -= got;
    if (got < want) break;
  }
  return total;
}

// ---- memory and byte-string streams --------------------------------------------------------

TByteBuffer::~TByteBuffer() { win::GiveBlock(data_); }

void TByteBuffer::resize(size_t size) {
  // Asking for the current size does nothing, even when the size is 0.
  if (size == size_) return;
  if (size == 0) {
    // A size of 0 releases the block and leaves data_ null, so the next growth starts a fresh
    // allocation.
    win::GiveBlock(data_);
    data_ = nullptr;
    size_ = 0;
    return;
  }
  // While both the old size and the new size stay below the large-block threshold, the array is
  // resized with realloc.
  if (size < win::kLargeBlockFrom && size_ < win::kLargeBlockFrom) {
    void* grown = std::realloc(data_, size);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
  } else if (size_ >= win::kLargeBlockFrom && size >= win::kLargeBlockFrom && size <= win::BlockCapacity(size_)) {
    // Within the block's own mapping.
  } else {
    // A large array is a block of its own (a file's copy, a picture's bytes): moved to a new one.
    void* moved = win::TakeBlock(size, false);
    if (!moved) throw std::bad_alloc();
    // Copies the smaller of the two sizes, so a shrink keeps the prefix; bytes past the old size
    // are left uncleared.
    if (data_) std::memcpy(moved, data_, std::min(size, size_));
    // The old block is released only after its bytes have been copied.
    win::GiveBlock(data_);
    data_ = static_cast<uint8_t*>(moved);
  }
  size_ = size;
}

// Growth steps: up to 32 add 16, up to 256 add 64, beyond that double. Capacity 0 and n 40 go
// through 16 and 32 to 48; capacity 300 and n 1000 give 600, then 1200. Any n at or above the
// limit answers -1.
int64_t NextMemoryStreamCapacity(int64_t capacity, int64_t n) {
  if (n >= kMaxMemoryStreamSize) return -1;
  int64_t c = capacity;
  while (c < n) {
    if (c <= 32) c += 16;
    else if (c <= 256) c += 64;
    else c *= 2;
  }
  return c;
}

template <class Buffer>
bool TBufferStream<Buffer>::Grow(int64_t n) {
  // The buffer's length serves as the capacity, so growth is measured from data_.size().
  int64_t capacity = NextMemoryStreamCapacity(static_cast<int64_t>(data_.size()), n);
  if (capacity < 0) return false;
  // The doubling may step past the limit; the array never holds more than the limit.
  capacity = std::min<int64_t>(capacity, kMaxMemoryStreamSize);
  if (capacity > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(capacity));
  // Grow also extends the content to n bytes. Write and CopyFrom then fill those bytes
  // immediately.
  if (n > size_) size_ = static_cast<int32_t>(n);
  return true;
}

template <class Buffer>
int64_t TBufferStream<Buffer>::SetPosition(int64_t position) {
  // Clamped to [0, size_] and never raises: 50 on 20 bytes of content gives 20, and -5 gives 0.
  position_ = static_cast<int32_t>(std::clamp<int64_t>(position, 0, size_));
  return position_;
}

template <class Buffer>
void TBufferStream<Buffer>::SetSize(int64_t size) {
  // A size of 0 or less releases the buffer instead of only zeroing the size.
  if (size <= 0) {
    Clear();
    return;
  }
  // The size is refused before any resize, so a refused call leaves the stream unchanged.
  if (size >= kMaxMemoryStreamSize) throw EStreamWriteError();
  // SetSize grows to exactly the size asked for; it does not use the stepped growth of Grow.
  if (size > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(size));
  // Bytes that become part of the content are zero, never left-overs of an earlier content.
  if (size > size_) std::fill(Memory() + size_, Memory() + size, uint8_t(0));
  size_ = static_cast<int32_t>(size);
  // When the content shrinks, a position past the new end is pulled back to it.
  position_ = std::min(position_, size_);
}

template <class Buffer>
void TBufferStream<Buffer>::Clear() {
  // Swapping with a fresh buffer releases the memory itself, which resizing to 0 would not do for
  // a std::string's capacity.
  Buffer().swap(data_);
  size_ = 0;
  position_ = 0;
}

template <class Buffer>
void TBufferStream<Buffer>::Dispose() {
  // The buffer is released before the base class's own disposal runs.
  Buffer().swap(data_);
  TStream::Dispose();
}

template <class Buffer>
int32_t TBufferStream<Buffer>::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  // The count is limited both by the room in the span and by the content left after the position,
  // so at the end Read answers 0.
  int32_t n = std::min(Room(buffer.size(), count, offset), size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer.data() + offset, Memory() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

template <class Buffer>
int32_t TBufferStream<Buffer>::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  int32_t n = Room(buffer.size(), count, offset);
  if (n <= 0) return 0;
  // A refused growth answers 0 rather than raising, as the header promises for Write.
  if (!Grow(int64_t(position_) + n)) return 0;
  std::memcpy(Memory() + position_, buffer.data() + offset, static_cast<size_t>(n));
  position_ += n;
  if (position_ > size_) size_ = position_;
  return n;
}

template <class Buffer>
int64_t TBufferStream<Buffer>::CopyFrom(TStream* source, int64_t count) {
  // A source of unknown size cannot be measured in advance, so it goes through the generic bounce
  // buffer.
  if (source->GetSize() < 0) return CopyThroughBuffer(source, count);
  // Limited to what the source has left, so the array grows once, to its final size, before the
  // loop.
  count = std::min(count, source->Remaining());
  if (count <= 0) return 0;
  // The old size is kept so that a short read can shrink the content back.
  int32_t oldSize = size_;
  // Too large a result raises before any byte is read.
  if (!Grow(int64_t(position_) + count)) throw EStreamWriteError();
  // The source may deliver in parts; it reads straight into the array.
  int64_t got = 0;
  while (got < count) {
    int32_t n = source->Read(std::span<uint8_t>(Memory() + position_, static_cast<size_t>(count)),
                             static_cast<int32_t>(count - got), static_cast<int32_t>(got));
    if (n <= 0) break;
    got += n;
  }
  if (got < count) {
    // Keep what came; the part the source did not deliver is not content.
    size_ = std::max<int32_t>(oldSize, static_cast<int32_t>(position_ + got));
    position_ += static_cast<int32_t>(got);
    throw EStreamReadError();
  }
  position_ += static_cast<int32_t>(count);
  return count;
}

// Explicit instantiations compile every member of the template here, once for each of the two
// buffer types.
template class TBufferStream<TByteBuffer>;
template class TBufferStream<std::string>;

TStringStream::TStringStream(const std::string& bytes) {
  // The bytes go in through Write, which grows the string. A string of kMaxMemoryStreamSize bytes
  // or more is refused by Grow and leaves the stream empty.
  if (!bytes.empty()) WriteBuf(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)));
  // Rewinds, so reading starts at the first byte of the copied content.
  position_ = 0;
}

// ---- stream text -----------------------------------------------------------------------------

TStreamTextKind ReadStreamText(TStream* stream, std::string& bytes, uint32_t codePage) {
  // Cleared first, so every refusal answers with empty bytes.
  bytes.clear();
  int64_t size = stream->GetSize();
  // An unknown size or one of 128 MiB or more answers kStreamTextNone without reading anything.
  if (size < 0 || size >= kMaxStreamTextSize) return kStreamTextNone;
  stream->SetPosition(0);
  uint8_t head[3] = {0, 0, 0};
  // A stream shorter than 3 bytes reads fewer bytes, and the tests below compare got against the
  // length of the mark.
  int32_t got = stream->ReadBuf(head, static_cast<int32_t>(std::min<int64_t>(size, 3)));
  if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    bytes.resize(static_cast<size_t>(size - 3));
    int32_t n = stream->ReadBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
    bool all = n == static_cast<int32_t>(bytes.size());
    // Trims the string to what actually came; a negative count becomes 0.
    bytes.resize(static_cast<size_t>(std::max(n, 0)));
    return all ? kStreamTextUtf8 : kStreamTextNone;
  }
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    // Three bytes were read for the test, so the position is set back to just after the two-byte
    // mark.
    stream->SetPosition(2);
    // (size - 2) / 2 units: a 9-byte stream gives 3 units, and an odd trailing byte is ignored.
    std::u16string text(static_cast<size_t>((size - 2) / 2), u'\0');
    int32_t n = stream->ReadWideChars(text, 1, static_cast<int32_t>(text.size()));
    bool all = n == static_cast<int32_t>(text.size());
    text.resize(static_cast<size_t>(n));
    bytes = WideToUtf8(text);
    return all ? kStreamTextUtf16 : kStreamTextNone;
  }
  // Without a mark, the stream is read again from the start as bytes in codePage.
  stream->SetPosition(0);
  std::string raw(static_cast<size_t>(size), '\0');
  int32_t n = stream->ReadBuf(raw.data(), static_cast<int32_t>(raw.size()));
  bool all = n == static_cast<int32_t>(raw.size());
  if (n > 0) {
    bytes = WideToUtf8(AnsiToWide(reinterpret_cast<const uint8_t*>(raw.data()), n - 1, 0, n, codePage));
  }
  // An empty stream reads 0 of 0 bytes, so it answers kStreamTextAnsi with empty bytes.
  return all ? kStreamTextAnsi : kStreamTextNone;
}

// ---- file hooks -------------------------------------------------------------------------------

namespace {
// Guards both hook objects. Readers copy a hook under the lock and call it outside, so a running
// hook holds no lock.
std::mutex gHookLock;
TReadFileHook gReadFile;
TWriteFileHook gWriteFile;
// Counts InitStreamHooks calls not yet matched by DoneStreamHooks; only the first Init and the
// last Done touch the hooks.
int32_t gStreamHooksInit = 0;

// The unit's own hooks: a file routine has to be installed by a later unit.
TRef<TStream> ReadFileNotAssigned(const std::u16string&) {
  // Serves both as the hook installed at start-up and as the fallback that ReadFile uses when its
  // hook is empty.
  AssertionFailed("oxStream.ReadFile not Assigned add oqFileStream to .dpr uses", kSource, 255);
}
TRef<TStream> WriteFileNotAssigned(const std::u16string&, bool) {
  AssertionFailed("oxStream.WriteFile not Assigned add oqFileStream to .dpr uses", kSource, 261);
}
}  // namespace

void InitStreamHooks() {
  // Only the first call installs; later calls only count.
  if (gStreamHooksInit++ != 0) return;
  SetFileHooks(&ReadFileNotAssigned, &WriteFileNotAssigned);
}

void DoneStreamHooks() {
  // A Done without a matching Init does nothing, so the counter never drops below 0. The last Done
  // leaves empty hooks, which ReadFile and WriteFile send to the missing-routine assertion.
  if (gStreamHooksInit <= 0 || --gStreamHooksInit != 0) return;
  SetFileHooks(nullptr, nullptr);
}

void SetFileHooks(TReadFileHook read, TWriteFileHook write) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gReadFile = std::move(read);
  gWriteFile = std::move(write);
}

TRef<TStream> ReadFile(const std::u16string& name) {
  TReadFileHook hook;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    // Copied, so the hook runs after the lock is released.
    hook = gReadFile;
  }
  if (!hook) return ReadFileNotAssigned(name);
  return hook(name);
}

TRef<TStream> WriteFile(const std::u16string& name, bool truncate) {
  TWriteFileHook hook;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    hook = gWriteFile;
  }
  if (!hook) return WriteFileNotAssigned(name, truncate);
  return hook(name, truncate);
}

// ---- resources --------------------------------------------------------------------------------

TRef<TResourceStream> CreateResourceStream(const std::u16string& name, const std::u16string& type) {
  // A null module name selects the running program's own module.
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  win::HRSRC info = win::FindResourceW(module, name, type);
  if (!info) return nullptr;
  win::DWORD size = win::SizeofResource(module, info);
  const void* data = win::LockResource(win::LoadResource(module, info));
  // A resource that cannot be loaded or has 0 bytes answers null, just like a missing one.
  if (!data || size == 0) return nullptr;
  auto stream = MakeRef<TResourceStream>();
  // WriteBuf copies the bytes into the stream's own array. The stream therefore holds its own copy
  // rather than pointing into the loaded resource.
  stream->WriteBuf(data, static_cast<int32_t>(size));
  // Rewound so that the caller reads from the first byte.
  stream->SetPosition(0);
  return stream;
}
