// The byte-stream family: TStream with 64-bit positions and sizes, the growable memory stream,
// the stream over a byte string and the stream over an embedded program resource, the typed
// little- and big-endian readers and writers, the stream-text reader and the two file hooks
// through which documents open files without knowing the file layer.
//
// Raw transfers (Read, Write, ReadBuf, WriteBuf, ReadWideChars, ReadBytes) report counts and
// never raise; the typed readers and writers raise the named stream exception on a short count.
// Read and Write address the caller's buffer as a span: an offset at or past its end moves
// nothing, and no transfer ever touches bytes outside the span.
//
// Memory and byte-string streams hold at most kMaxMemoryStreamSize - 1 bytes; a size they
// cannot take raises EStreamWriteError from SetSize and CopyFrom and makes Write answer 0.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"

KAV_DECLARE_COMMON_EXCEPTION(EStreamError, TCommonException);
KAV_DECLARE_COMMON_EXCEPTION(EStreamReadError, EStreamError);
KAV_DECLARE_COMMON_EXCEPTION(EStreamWriteError, EStreamError);
KAV_DECLARE_COMMON_EXCEPTION(EStreamSeekError, EStreamError);

class TStream : public TRefObject {
 public:
  // Slots 1-10 in the order of the system's stream interface.
  virtual int64_t GetPosition() = 0;
  // Moves and answers the new position.
  virtual int64_t SetPosition(int64_t position) = 0;
  // The size, -1 when the stream does not know it.
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t Remaining();
  // Replaces the whole content by the source's; the source keeps its position.
  virtual void LoadFromStream(TStream* source);
  virtual void Clear();
  // Appends up to count bytes read from the source at the current position; answers the
  // number written. Stops early when the source is exhausted.
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  // Moves min(count, room after offset) bytes at most; answers the number moved.
  virtual int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) = 0;
  virtual int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) = 0;

  // Raw transfers into and out of plain memory of count bytes.
  int32_t ReadBuf(void* buffer, int32_t count);
  int32_t WriteBuf(const void* buffer, int32_t count);

  // Typed readers: little-endian unless named BE; a short read raises EStreamReadError.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadDWord();
  int32_t ReadInteger();
  uint32_t ReadDWordBE();
  int64_t ReadInt64();
  float ReadSingle();

  // Typed writers, little-endian; a short write raises EStreamWriteError.
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  void WriteSmallInt(int16_t value);
  void WriteInteger(int32_t value);
  void WriteSingle(float value);
  // count bytes of the text from a 1-based start (cut to the text).
  void WriteBytes(const std::string& bytes, int32_t start, int32_t count);
  // UTF-16LE code units, no length and no terminator.
  void WriteWideString(const std::u16string& text, int32_t start, int32_t count);
  void WriteWideString(const std::u16string& text);

  // Fill an existing string from a 1-based start without growing it; answer the characters
  // (bytes) read and stop early at the end of the stream.
  int32_t ReadWideChars(std::u16string& text, int32_t start, int32_t count);
  int32_t ReadBytes(std::string& bytes, int32_t start, int32_t count);

 protected:
  // The generic copy through a 32768-byte buffer.
  int64_t CopyThroughBuffer(TStream* source, int64_t count);

 private:
  void ReadExact(void* buffer, int32_t count);
  void WriteExact(const void* buffer, int32_t count);
};

// Memory streams hold fewer bytes than this; larger sizes are refused.
constexpr int64_t kMaxMemoryStreamSize = 0x1FFFFFFF;

// The capacity after growing capacity c to hold n bytes; -1 when n is refused.
int64_t NextMemoryStreamCapacity(int64_t capacity, int64_t n);

// A stream over a growable byte buffer whose length is the capacity. Buffer is TByteBuffer
// (TMemoryStream) or std::string (TStringStream).
template <class Buffer>
class TBufferStream : public TStream {
 public:
  int64_t GetPosition() override { return position_; }
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

  int32_t Capacity() const { return static_cast<int32_t>(data_.size()); }
  // The first Size bytes are the content.
  const uint8_t* Memory() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
  uint8_t* Memory() { return reinterpret_cast<uint8_t*>(data_.data()); }

 protected:
  void Dispose() override;
  // Makes room for n bytes; false when n is refused.
  bool Grow(int64_t n);

  Buffer data_;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

// The array of a memory stream: it grows in place where the allocator can (large blocks are
// remapped, never copied), and new bytes are not cleared, since a memory stream only exposes
// bytes it wrote or zeroed itself. Raises std::bad_alloc when memory runs out.
class TByteBuffer {
 public:
  TByteBuffer() = default;
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  ~TByteBuffer();

  size_t size() const { return size_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  void resize(size_t size);
  void swap(TByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class TMemoryStream : public TBufferStream<TByteBuffer> {
 public:
  TMemoryStream() = default;
};

class TResourceStream : public TMemoryStream {};

// A stream over a byte string; DataString is the content.
class TStringStream : public TBufferStream<std::string> {
 public:
  TStringStream() = default;
  explicit TStringStream(const std::string& bytes);
  std::string DataString() const { return data_.substr(0, static_cast<size_t>(size_)); }
};

// ---- stream text --------------------------------------------------------------------------

// Streams of this many bytes or more are not read as text.
constexpr int64_t kMaxStreamTextSize = 0x8000000;

// What ReadStreamText found: 0 nothing usable (too large, unknown size, or short with a UTF-8
// mark), 1 UTF-8 after its mark, 2 UTF-16LE after its mark, 3 text in the ANSI code page.
enum TStreamTextKind : int32_t { kStreamTextNone = 0, kStreamTextUtf8 = 1, kStreamTextUtf16 = 2, kStreamTextAnsi = 3 };

// Reads the whole stream from its start as UTF-8 bytes: after EF BB BF as it is, after FF FE
// as UTF-16LE converted, else as text in codePage converted. A conversion that did not get all
// the bytes the size promised answers kind 0 with what came.
TStreamTextKind ReadStreamText(TStream* stream, std::string& bytes, uint32_t codePage);

// ---- file hooks ---------------------------------------------------------------------------

using TReadFileHook = std::function<TRef<TStream>(const std::u16string& name)>;
using TWriteFileHook = std::function<TRef<TStream>(const std::u16string& name, bool truncate)>;

// Installed by the file-stream unit's start-up; empty hooks uninstall.
void SetFileHooks(TReadFileHook read, TWriteFileHook write);
// The unit's start-up installs hooks that raise the assertion of a missing file routine (as
// empty hooks do); the file-stream unit, started later, replaces them. Counted.
void InitStreamHooks();
void DoneStreamHooks();
// A stream opened for reading, or null; an assertion failure while no hook is installed.
TRef<TStream> ReadFile(const std::u16string& name);
// A stream opened for writing; an assertion failure while no hook is installed.
TRef<TStream> WriteFile(const std::u16string& name, bool truncate);

// ---- resources ----------------------------------------------------------------------------

// A copy of the program's resource (name, type) in a resource stream; null when it is missing
// or empty.
TRef<TResourceStream> CreateResourceStream(const std::u16string& name, const std::u16string& type);
