/*
 * Decodes a TStream into UTF-16 text. TUnicodeReader keeps raw bytes in buffer_: BufferStart is
 * the stream offset of buffer_[0], BufPos is the first unread byte and BufLen is the number of
 * bytes filled. ReadChars alternates DecodeBuffer, which subclasses override, with Refill until
 * count characters are read or the stream is drained. TAnsiReader hands the same work to a
 * code-page converter. A saved position is tied to the reader that made it and is restored by
 * seeking the stream and dropping buffered bytes. Reader classes sit in a mutex-guarded linked
 * list, which FindTextReader tries with mark-detecting classes first.
 */
#include "RoViz/oxTextReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"

namespace {

// Skip reads through a scratch string of this many characters rather than one sized to count.
constexpr int32_t kSkipPiece = 2048;

// Reads up to count bytes at the current position, however the stream splits them.
int32_t ReadUpTo(TStream* stream, uint8_t* out, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    // The span covers all of out and the offset is got, so each read lands after the bytes already
    // read; a read answering 0 or less ends the loop.
    const int32_t n = stream->Read(std::span<uint8_t>(out, static_cast<size_t>(count)), count - got, got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// True when the stream starts with the mark; the stream stays after it then, else where it was.
bool DetectMark(TStream* stream, const uint8_t* mark, int32_t size) {
  const int64_t start = stream->GetPosition();
  uint8_t bytes[4] = {};
  // bytes has room for 4, which covers the 2- and 3-byte marks. A short read counts as a mismatch
  // and rewinds.
  if (ReadUpTo(stream, bytes, size) == size && std::memcmp(bytes, mark, static_cast<size_t>(size)) == 0) return true;
  stream->SetPosition(start);
  return false;
}

// Checks the 1-based start against the text and cuts count to the room after it.
int32_t RoomFor(const std::u16string& text, int32_t start, int32_t count) {
  // start is 1-based. With a text of 10, start 8 and count 5, the count is cut to 3.
  KAV_ASSERT(start >= 1 && static_cast<size_t>(start) <= text.size(), "Assertion failure");
  return std::min<int64_t>(count, static_cast<int64_t>(text.size()) - start + 1);
}

}  // namespace

// ---- TTextReader ----

int32_t TTextReader::Skip(int32_t count) {
  std::u16string piece(static_cast<size_t>(kSkipPiece), u'\0');
  int32_t skipped = 0;
  while (skipped < count) {
    const int32_t want = std::min(kSkipPiece, count - skipped);
    const int32_t got = ReadChars(piece, 1, want);
    skipped += got;
    // A short piece means the text ended, so Skip answers fewer than count.
    if (got < want) break;
  }
  return skipped;
}

void TTextReader::SeekExactly(int64_t position) {
  // The seek fails when the stream lands anywhere but the requested position.
  if (Stream->SetPosition(position) != position) throw EStreamSeekError();
}

// ---- TUnicodeReader ----

TUnicodeReader::TUnicodeReader(TStream* stream) : TTextReader(stream), BufferStart(stream->GetPosition()) {}

bool TUnicodeReader::Detect(TStream* stream) {
  static const uint8_t mark[] = {0xFF, 0xFE};
  return DetectMark(stream, mark, 2);
}

bool TUnicodeBEReader::Detect(TStream* stream) {
  static const uint8_t mark[] = {0xFE, 0xFF};
  return DetectMark(stream, mark, 2);
}

bool TUTF8Reader::Detect(TStream* stream) {
  static const uint8_t mark[] = {0xEF, 0xBB, 0xBF};
  return DetectMark(stream, mark, 3);
}

// Unread bytes move to the front and BufferStart grows by BufPos, so BufferStart + BufPos stays
// the stream offset of the next byte. Example: BufPos 6 and BufLen 10 move 4 bytes and add 6 to
// BufferStart. The answer is 0 when the buffer is full or the stream gives nothing.
int32_t TUnicodeReader::Refill() {
  if (BufPos > 0) {
    std::memmove(buffer_.data(), buffer_.data() + BufPos, static_cast<size_t>(BufLen - BufPos));
    BufferStart += BufPos;
    BufLen -= BufPos;
    BufPos = 0;
  }
  if (BufLen >= kBufferSize) return 0;
  const int32_t got = Stream->Read(buffer_, kBufferSize - BufLen, BufLen);
  if (got <= 0) return 0;
  BufLen += got;
  return got;
}

int32_t TUnicodeReader::ReadChars(std::u16string& text, int32_t start, int32_t count) {
  count = RoomFor(text, start, count);
  int32_t done = 0;
  while (done < count) {
    // An incomplete unit at the buffer's end (an odd byte, or part of a UTF-8 sequence) stays
    // buffered for the next pass; at the stream's end it is never returned.
    done += DecodeBuffer(text.data() + (start - 1) + done, count - done);
    if (done >= count || Refill() == 0) break;
  }
  CharsRead += done;
  return done;
}

int32_t TUnicodeReader::DecodeBuffer(char16_t* out, int32_t count) {
  const int32_t pairs = std::min(count, (BufLen - BufPos) / 2);  // an odd last byte waits
  const uint8_t* p = buffer_.data() + BufPos;
  const int hi = BigEndian() ? 0 : 1;
  // hi is the index of the high byte: little-endian 41 00 and big-endian 00 41 both give U+0041.
  for (int32_t i = 0; i < pairs; ++i, p += 2) out[i] = static_cast<char16_t>(p[1 - hi] | (p[hi] << 8));
  BufPos += pairs * 2;
  return pairs;
}

TRef<TTextPosition> TUnicodeReader::GetPosition() {
  return MakeRef<TUnicodeTextPosition>(this, BufferStart + BufPos);
}

void TUnicodeReader::SetPosition(TTextPosition* position) {
  auto* saved = dynamic_cast<TUnicodeTextPosition*>(position);
  // Only a TUnicodeTextPosition made by this reader is accepted.
  if (!saved || saved->Reader != this) throw EIncorrectPositionValue();
  SeekExactly(saved->StreamPosition);
  BufferStart = saved->StreamPosition;
  // Buffered bytes are dropped, so the next read refills from the saved offset.
  BufPos = BufLen = 0;
}

// ---- TUTF8Reader ----

int32_t TUTF8Reader::DecodeBuffer(char16_t* out, int32_t count) {
  int32_t done = 0;
  // pendingLow_ is the low surrogate of a pair that did not fit the last call; it goes out first.
  if (pendingLow_ != 0 && count > 0) {
    out[done++] = pendingLow_;
    pendingLow_ = 0;
  }
  while (done < count && BufPos < BufLen) {
    const uint8_t* p = buffer_.data() + BufPos;
    const uint8_t lead = p[0];
    if (lead < 0x80) {
      out[done++] = lead;
      ++BufPos;
      continue;
    }
    int follow;
    uint32_t cp;
    // Lead bytes 0x80-0xBF, 0xFE and 0xFF match no branch and raise EInvalidChar.
    if (lead >= 0xC0 && lead <= 0xDF) follow = 1, cp = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) follow = 2, cp = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF7) follow = 3, cp = lead & 0x07u;
    else if (lead >= 0xF8 && lead <= 0xFB) follow = 4, cp = lead & 0x03u;
    else if (lead >= 0xFC && lead <= 0xFD) follow = 5, cp = lead & 0x01u;
    else throw EInvalidChar();
    if (BufLen - BufPos < follow + 1) break;  // the rest comes with the refill
    for (int i = 1; i <= follow; ++i) {
      if ((p[i] & 0xC0) != 0x80) throw EInvalidChar();
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (cp < 0x10000) {
      out[done++] = static_cast<char16_t>(cp);
    } else {
      // The reported range of a pair ends at U+10FFFF: beyond it the bytes are not text.
      if (cp > 0x10FFFF) throw EInvalidChar();
      // For U+1F600: ((1 - 1) << 6) + (0xF600 >> 10) = 0x3D gives high 0xD83D, and 0xDC00 + 0x200
      // gives low 0xDE00.
      const auto high = static_cast<char16_t>(0xD800 + ((((cp >> 16) - 1) << 6) + ((cp & 0xFFFF) >> 10)));
      const auto low = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      out[done++] = high;
      // BufPos still moves past the whole sequence, so the unsent low half lives only in
      // pendingLow_.
      if (done < count) out[done++] = low;
      else pendingLow_ = low;
    }
    BufPos += follow + 1;
  }
  return done;
}

TRef<TTextPosition> TUTF8Reader::GetPosition() {
  // PendingLow is saved because the bytes of its pair are already behind BufPos.
  auto position = MakeRef<TUnicodeTextPosition>(this, BufferStart + BufPos);
  position->PendingLow = pendingLow_;
  return position;
}

void TUTF8Reader::SetPosition(TTextPosition* position) {
  TUnicodeReader::SetPosition(position);
  // The static_cast is sound here: the base SetPosition has already checked the type with
  // dynamic_cast.
  pendingLow_ = static_cast<TUnicodeTextPosition*>(position)->PendingLow;
}

// ---- TAnsiReader ----

TAnsiReader::TAnsiReader(TStream* stream)
    : TTextReader(stream), converter_(InitAnsiCodePage()->CreateConverter().detach()) {}

void TAnsiReader::Dispose() {
  FreeAndNil(converter_);
  TTextReader::Dispose();
}

int32_t TAnsiReader::ReadChars(std::u16string& text, int32_t start, int32_t count) {
  count = RoomFor(text, start, count);
  int32_t done = 0;
  while (done < count) {
    // Same loop as TUnicodeReader::ReadChars, with the converter buffering bytes and refilling
    // them from Stream.
    done += converter_->Decode(text.data() + (start - 1) + done, count - done);
    if (done >= count || converter_->Refill(Stream) == 0) break;
  }
  CharsRead += done;
  return done;
}

TRef<TTextPosition> TAnsiReader::GetPosition() {
  // Subtracting Pending() takes the position back before the bytes the converter has read ahead.
  return MakeRef<TAnsiPosition>(this, Stream->GetPosition() - converter_->Pending());
}

void TAnsiReader::SetPosition(TTextPosition* position) {
  auto* saved = dynamic_cast<TAnsiPosition*>(position);
  if (!saved || saved->Reader != this) throw EIncorrectPositionValue();
  SeekExactly(saved->StreamPosition);
  // Reset after the seek drops whatever the converter still holds from the old position.
  converter_->Reset();
}

// ---- registry ----

namespace {

template <class Reader>
TRef<TTextReader> CreateReader(TStream* stream) {
  return MakeRef<Reader>(stream);
}

std::mutex gReadersLock;
TReaderInfo* gReaders = nullptr;

}  // namespace

const TTextReaderClass kUnicodeReaderClass{"TUnicodeReader", &TUnicodeReader::Detect, &CreateReader<TUnicodeReader>,
                                           false};
const TTextReaderClass kUnicodeBEReaderClass{"TUnicodeBEReader", &TUnicodeBEReader::Detect,
                                             &CreateReader<TUnicodeBEReader>, false};
const TTextReaderClass kUTF8ReaderClass{"TUTF8Reader", &TUTF8Reader::Detect, &CreateReader<TUTF8Reader>, false};
// Only the ANSI class sets the last field, AcceptsAnything, so FindTextReader tries it after the
// marked kinds.
const TTextReaderClass kAnsiReaderClass{"TAnsiReader", &TAnsiReader::Detect, &CreateReader<TAnsiReader>, true};

void RegisterTextReader(const TTextReaderClass& readerClass) {
  std::lock_guard<std::mutex> guard(gReadersLock);
  // New entries go in front, so within each pass of FindTextReader the class registered last is
  // tried first.
  gReaders = MakeRef<TReaderInfo>(readerClass, gReaders).detach();
}

namespace {
int32_t gTextReadersInit = 0;
int32_t gAnsiReaderInit = 0;
}  // namespace

void InitTextReaders() {
  // Only the first call registers; later calls just count.
  if (gTextReadersInit++ != 0) return;
  RegisterTextReader(kUnicodeReaderClass);
  RegisterTextReader(kUnicodeBEReaderClass);
  RegisterTextReader(kUTF8ReaderClass);
}

void InitAnsiReader() {
  if (gAnsiReaderInit++ != 0) return;
  RegisterTextReader(kAnsiReaderClass);
}

void DoneAnsiReader() {
  // Done without a matching Init does nothing. Only the first entry whose Create matches the ANSI
  // class is unlinked and freed.
  if (gAnsiReaderInit <= 0 || --gAnsiReaderInit != 0) return;
  std::lock_guard<std::mutex> guard(gReadersLock);
  for (TReaderInfo** link = &gReaders; *link; link = &(*link)->Next) {
    TReaderInfo* info = *link;
    if (info->ReaderClass.Create != kAnsiReaderClass.Create) continue;
    *link = info->Next;
    info->Next = nullptr;
    info->Free();
    break;
  }
}

void DoneTextReaders() {
  // With a count of 0, every call still clears the whole list, ANSI entry included, and then calls
  // DoneAnsiCodePage.
  if (gTextReadersInit > 0 && --gTextReadersInit != 0) return;
  {
    std::lock_guard<std::mutex> guard(gReadersLock);
    while (TReaderInfo* info = gReaders) {
      gReaders = info->Next;
      info->Free();
    }
  }
  DoneAnsiCodePage();
}

TRef<TTextReader> FindTextReader(TStream* stream) {
  // The classes are copied under the lock, so Detect and Create run without holding it.
  std::vector<TTextReaderClass> classes;
  {
    std::lock_guard<std::mutex> guard(gReadersLock);
    for (TReaderInfo* info = gReaders; info; info = info->Next) classes.push_back(info->ReaderClass);
  }
  // A reader that accepts anything would hide every marked kind registered before it.
  for (bool fallback : {false, true})
    for (const TTextReaderClass& c : classes)
      if (c.AcceptsAnything == fallback && c.Detect(stream)) return c.Create(stream);
  // No registered class detected the stream; a Detect that fails has put the stream back where it
  // was.
  return nullptr;
}
