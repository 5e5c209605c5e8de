/*
 * Pulls compressed bytes from the source into InBuffer in 64 KB pieces and runs inflate straight
 * into the caller's buffer; the count of produced bytes serves as the position. SourcePos is
 * restored before each read, so the source may be moved by others between reads. Seeking either
 * restarts zlib from StartPos or inflates forward and discards. TInflateStream only changes the
 * window bits and the reported size. InflateToMemory drains any such stream into memory under a
 * byte limit.
 */
#include "RoViz/oqZLib.h"

#include <algorithm>

#include "RoViz/oxLog.h"

namespace {

constexpr int32_t kDiscardPiece = 8192;
constexpr int32_t kCopyPiece = 65536;
constexpr const char* kInvalidOperation = "Invalid ZStream operation!";
constexpr const char* kTruncated = "Compressed data is truncated";

// Gives how much of count fits in the buffer from offset, and 0 for a non-positive count or an
// offset outside the buffer. Example: a 10-byte buffer with count 8 and offset 6 gives 4.
int32_t Room(size_t bufferSize, int32_t count, int32_t offset) {
  if (count <= 0 || offset < 0 || static_cast<size_t>(offset) >= bufferSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferSize - offset)));
}

// zlib's data_type flag: inflate stopped right after a block ended (or after the header).
constexpr int kAtBlockBoundary = 128;

}  // namespace

TCustomZStream::TCustomZStream(TStream* source)
    : Source(source), InBuffer(static_cast<size_t>(kInBufferSize)) {
  // The compressed data starts wherever the source stands now; Restart rewinds to this place.
  SourcePos = source->GetPosition();
  StartPos = SourcePos;
}

// ---- TZDecompressionStream ---------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* source) : TCustomZStream(source) {
  // Called qualified, since during construction only this class's version can run. Descendants
  // that need other window bits take the Deferred constructor.
  TZDecompressionStream::InitInflate();
}

TZDecompressionStream::TZDecompressionStream(TStream* source, Deferred) : TCustomZStream(source) {}

void TZDecompressionStream::InitInflate() { StartZLib(MAX_WBITS); }

void TZDecompressionStream::StartZLib(int windowBits) {
  ZRec = z_stream{};
  ZRec.next_in = InBuffer.data();
  ZRec.avail_in = 0;
  int result = inflateInit2(&ZRec, windowBits);
  if (result != Z_OK) throw EZLibError(zError(result));
  started_ = true;
}

void TZDecompressionStream::Dispose() {
  // Ends zlib only if StartZLib succeeded, and clears the flag so a second Dispose does not end it
  // twice.
  if (started_) inflateEnd(&ZRec);
  started_ = false;
  TCustomZStream::Dispose();
}

void TZDecompressionStream::Restart() {
  // Keeps zlib's allocated state but resets it, drops unread input and rewinds the source, so the
  // next Read decodes from the first compressed byte again.
  inflateReset(&ZRec);
  ZRec.next_in = InBuffer.data();
  ZRec.avail_in = 0;
  Source->SetPosition(StartPos);
  SourcePos = StartPos;
  produced_ = 0;
  ZRec.data_type = 0;
  finished_ = false;
  sourceDry_ = false;
}

void TZDecompressionStream::EndOfInput() {
  // Running dry is accepted only when inflate stopped at a block boundary, on this call or the one
  // before; anything else means the data ended inside a block.
  if (!boundaryBefore_ && !(ZRec.data_type & kAtBlockBoundary)) throw EZDecompressionError(kTruncated);
  finished_ = true;
  WriteToGlobalLog(u"Compressed data ends between two blocks without a final block; taken as complete");
}

int32_t TZDecompressionStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  int32_t n = Room(buffer.size(), count, offset);
  if (n == 0 || finished_) return 0;
  ZRec.next_out = buffer.data() + offset;
  ZRec.avail_out = static_cast<uInt>(n);
  // Another user of the shared source may have moved it since the last read.
  if (Source->GetPosition() != SourcePos) Source->SetPosition(SourcePos);
  while (ZRec.avail_out > 0) {
    // Refills only after zlib has consumed every byte. Once the source returns nothing it is not
    // asked again until Restart.
    if (ZRec.avail_in == 0 && !sourceDry_) {
      int32_t got = Source->Read(InBuffer, kInBufferSize, 0);
      if (got > 0) {
        SourcePos = Source->GetPosition();
        ZRec.next_in = InBuffer.data();
        ZRec.avail_in = static_cast<uInt>(got);
        if (OnProgress) OnProgress(this);
      } else {
        sourceDry_ = true;
      }
    }
    uInt before = ZRec.avail_out;
    // zlib turns a pending block boundary into "reading the next block header" on entry, so
    // the flag of the call before counts too.
    boundaryBefore_ = (ZRec.data_type & kAtBlockBoundary) != 0;
    int result = inflate(&ZRec, Z_NO_FLUSH);
    produced_ += before - ZRec.avail_out;
    // The final block is done; later reads return 0 at once through finished_.
    if (result == Z_STREAM_END) {
      finished_ = true;
      ZRec.avail_in = 0;  // whatever follows the data is not ours
      break;
    }
    if (result == Z_BUF_ERROR && sourceDry_ && ZRec.avail_in == 0) {
      // zlib can make no progress and no input will come.
      EndOfInput();
      break;
    }
    // Z_NEED_DICT counts as corrupt data: no dictionary is ever supplied.
    if (result != Z_OK && result != Z_BUF_ERROR)
      throw EZDecompressionError(ZRec.msg ? ZRec.msg : zError(result));
  }
  // Fewer than n bytes come back only when the data ended during this call.
  return n - static_cast<int32_t>(ZRec.avail_out);
}

int32_t TZDecompressionStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
  throw EZDecompressionError(kInvalidOperation);
}

void TZDecompressionStream::Discard(int64_t count) {
  uint8_t piece[kDiscardPiece];
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, kDiscardPiece));
    // A short read means the data ended before the requested position.
    if (Read(piece, want, 0) != want) throw EStreamReadError();
    count -= want;
  }
}

int64_t TZDecompressionStream::SetPosition(int64_t position) {
  // Position 0 is always reachable by restarting, and an earlier position is refused. A later one
  // is reached by inflating and throwing the bytes away. Example: at 100, SetPosition(250)
  // discards 150 bytes.
  if (position == 0) {
    Restart();
    return 0;
  }
  if (position < produced_) throw EZDecompressionError(kInvalidOperation);
  Discard(position - produced_);
  return produced_;
}

// ---- TInflateStream ------------------------------------------------------------------------------

TInflateStream::TInflateStream(TStream* source, int64_t size)
    : TZDecompressionStream(source, Deferred{}), StreamSize(size) {
  TInflateStream::InitInflate();
}

void TInflateStream::InitInflate() { StartZLib(-MAX_WBITS); }

int64_t TInflateStream::SetPosition(int64_t position) {
  if (position == GetPosition()) return position;
  return TZDecompressionStream::SetPosition(position);
}

void TInflateStream::SetSize(int64_t) { throw EZDecompressionError(kInvalidOperation); }

// ---- whole inflation ---------------------------------------------------------------------------

TRef<TMemoryStream> InflateToMemory(TStream* inflating, int64_t limit) {
  auto out = MakeRef<TMemoryStream>();
  std::vector<uint8_t> piece(static_cast<size_t>(kCopyPiece));
  int64_t total = 0;
  for (;;) {
    int32_t got = inflating->Read(piece, kCopyPiece, 0);
    // A return of 0 or less ends the copy; errors of the inflating stream propagate unchanged.
    if (got <= 0) break;
    total += got;
    // Checked before writing, so the memory stream never holds more than limit bytes.
    if (total > limit) throw EZDecompressionError("Inflated data too large");
    if (out->Write(piece, got, 0) != got) throw EStreamWriteError();
  }
  return out;
}
