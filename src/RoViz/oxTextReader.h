// Text readers: a byte stream turned into wide characters, whatever its encoding.
//
//   kind       marked by     reader
//   UTF-16LE   FF FE         TUnicodeReader
//   UTF-16BE   FE FF         TUnicodeBEReader
//   UTF-8      EF BB BF      TUTF8Reader
//   ANSI       (anything)    TAnsiReader, through the system ANSI code page (double-byte too)
//
// FindTextReader asks the marked kinds first, then the readers that accept anything. A
// detector that accepts leaves the stream after the mark; one that refuses leaves it where it
// was. The stream is never owned and may hand out fewer bytes per read than asked.
//
// Decoding never reads past what the stream gave: a UTF-16 odd byte, a cut UTF-8 sequence or a
// lead byte without its trail waits for the next read of the stream, and at the end of the
// stream stays undelivered (the read returns what came before it). Bad UTF-8 (a byte that
// cannot start a sequence, a continuation byte that is not 10xxxxxx, a code point above
// U+10FFFF) raises EInvalidChar and leaves the read point at the bad sequence.
//
// Positions: GetPosition saves the stream position of the next undelivered byte and, for UTF-8,
// the low half of a surrogate pair of which only the high half was delivered. SetPosition of a
// position of another reader or kind raises EIncorrectPositionValue; a stream that cannot be put
// back exactly raises EStreamSeekError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxCodePages.h"
#include "RoViz/oxStream.h"

KAV_DECLARE_COMMON_EXCEPTION(EInvalidChar, TCommonException);
KAV_DECLARE_COMMON_EXCEPTION(EIncorrectPositionValue, TCommonException);

class TTextReader;

class TTextPosition : public TRefObject {
 public:
  TTextPosition(TTextReader* reader, int64_t streamPosition) : Reader(reader), StreamPosition(streamPosition) {}
  TTextReader* Reader;  // not held: compared only
  int64_t StreamPosition;
};

class TUnicodeTextPosition : public TTextPosition {
 public:
  using TTextPosition::TTextPosition;
  char16_t PendingLow = 0;  // UTF-8: the half of a pair still to deliver
};

class TAnsiPosition : public TTextPosition {
 public:
  using TTextPosition::TTextPosition;
};

class TTextReader : public TRefObject {
 public:
  explicit TTextReader(TStream* stream) : Stream(stream) {}

  // Slot 3: stores up to count characters into text from the 1-based start on (never growing
  // it); answers how many. Fewer than count only at the end of the stream.
  virtual int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) = 0;
  // Slot 4: reads and discards up to count characters in pieces of at most 2048.
  virtual int32_t Skip(int32_t count);
  // Slots 5 and 6.
  virtual TRef<TTextPosition> GetPosition() = 0;
  virtual void SetPosition(TTextPosition* position) = 0;

  TStream* Stream;
  int64_t CharsRead = 0;

 protected:
  // Puts the stream at the position; raises EStreamSeekError when it lands elsewhere.
  void SeekExactly(int64_t position);
};

// UTF-16 little-endian, and the base of the buffered readers.
class TUnicodeReader : public TTextReader {
 public:
  static constexpr int32_t kBufferSize = 32768;

  explicit TUnicodeReader(TStream* stream);
  static bool Detect(TStream* stream);

  int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) override;
  TRef<TTextPosition> GetPosition() override;
  void SetPosition(TTextPosition* position) override;

  int64_t BufferStart;  // stream position of buffer[0]
  int32_t BufPos = 0;
  int32_t BufLen = 0;

 protected:
  // Slot 7: decodes from the buffer only; answers the characters stored at out.
  virtual int32_t DecodeBuffer(char16_t* out, int32_t count);
  virtual bool BigEndian() const { return false; }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);

 private:
  // Moves the unread bytes to the front, reads the stream once; answers the bytes read.
  int32_t Refill();
};

class TUnicodeBEReader : public TUnicodeReader {
 public:
  using TUnicodeReader::TUnicodeReader;
  static bool Detect(TStream* stream);

 protected:
  bool BigEndian() const override { return true; }
};

class TUTF8Reader : public TUnicodeReader {
 public:
  using TUnicodeReader::TUnicodeReader;
  static bool Detect(TStream* stream);

  TRef<TTextPosition> GetPosition() override;
  void SetPosition(TTextPosition* position) override;
  // True while the low half of a surrogate pair waits for the next read.
  bool InsidePair() const { return pendingLow_ != 0; }

 protected:
  int32_t DecodeBuffer(char16_t* out, int32_t count) override;

 private:
  char16_t pendingLow_ = 0;
};

class TAnsiReader : public TTextReader {
 public:
  explicit TAnsiReader(TStream* stream);
  static bool Detect(TStream*) { return true; }

  int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) override;
  TRef<TTextPosition> GetPosition() override;
  void SetPosition(TTextPosition* position) override;

 protected:
  void Dispose() override;

 private:
  TCharConverter* converter_;  // owned
};

// A reader class: its detector and its virtual constructor.
struct TTextReaderClass {
  const char* Name;
  bool (*Detect)(TStream* stream);
  TRef<TTextReader> (*Create)(TStream* stream);
  bool AcceptsAnything;  // asked only after every marked kind refused
};

// One entry of the chain of registered reader classes (latest registration first).
class TReaderInfo : public TRefObject {
 public:
  TReaderInfo(const TTextReaderClass& readerClass, TReaderInfo* next) : ReaderClass(readerClass), Next(next) {}
  TTextReaderClass ReaderClass;
  TReaderInfo* Next;  // owned
};

void RegisterTextReader(const TTextReaderClass& readerClass);
// Start-up: registers TUnicodeReader, TUnicodeBEReader and TUTF8Reader. Counted.
void InitTextReaders();
// The ANSI reader unit's start-up, after InitTextReaders: registers TAnsiReader, the reader of
// text without a mark. Its shutdown takes it out of the chain. Counted.
void InitAnsiReader();
void DoneAnsiReader();
// Finalisation (the last count, or without a start-up): frees the chain and the ANSI code page.
void DoneTextReaders();
// The reader for the stream at its current position, null when no class accepts it.
TRef<TTextReader> FindTextReader(TStream* stream);

extern const TTextReaderClass kUnicodeReaderClass;
extern const TTextReaderClass kUnicodeBEReaderClass;
extern const TTextReaderClass kUTF8ReaderClass;
extern const TTextReaderClass kAnsiReaderClass;
