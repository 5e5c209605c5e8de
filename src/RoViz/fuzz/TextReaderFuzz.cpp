// Feeds arbitrary bytes to the text readers: the first byte picks the reader kind, the stream's
// piece size and the read size, the rest is the text. The ANSI code page is 932 (double-byte,
// the interesting one; its tables are built once). Bad text may raise
// EInvalidChar; nothing else may escape, and no read may deliver more than asked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RoViz/oxTextReader.h"
#include "platform/kernel/codepage.h"

namespace {

// Hands out at most `piece` bytes per read, as pipes and partial streams do.
class TPieceStream : public TMemoryStream {
 public:
  explicit TPieceStream(int32_t piece) : piece_(piece) {}
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override {
    return TMemoryStream::Read(buffer, count < piece_ ? count : piece_, offset);
  }

 private:
  int32_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool registered = [] {
    win::SetAnsiCodePage(932);
    InitTextReaders();
    InitAnsiReader();
    return true;
  }();
  (void)registered;
  const uint8_t control = data[0];
  auto stream = MakeRef<TPieceStream>(1 + (control & 0x07));
  stream->WriteBuf(data + 1, static_cast<int32_t>(size - 1));
  stream->SetPosition(0);
  TRef<TTextReader> reader;
  switch ((control >> 3) & 0x03) {
    case 0: reader = FindTextReader(stream.get()); break;
    case 1: reader = kUTF8ReaderClass.Create(stream.get()); break;
    case 2: reader = kUnicodeBEReaderClass.Create(stream.get()); break;
    default: reader = kAnsiReaderClass.Create(stream.get()); break;
  }
  const int32_t piece = 1 + ((control >> 5) & 0x03);
  std::u16string text(static_cast<size_t>(piece), u'\0');
  try {
    TRef<TTextPosition> mark;
    for (int round = 0; round < 2; ++round) {
      for (;;) {
        const int32_t n = reader->ReadChars(text, 1, piece);
        if (n < 0 || n > piece) __builtin_trap();
        if (!mark) mark = reader->GetPosition();
        if (n < piece) break;
      }
      if (mark) reader->SetPosition(mark.get());
    }
  } catch (const EInvalidChar&) {
  }
  return 0;
}
