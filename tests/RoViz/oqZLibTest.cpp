/*
 * Tests the zlib-backed streams: `TInflateStream` over raw deflate data, `TZDecompressionStream`
 * over zlib-wrapped data, `InflateToMemory` with a size limit, and `TInflator` copying from one
 * stream to another. The helpers build repeatable text-like bytes, compress them with zlib in
 * flushed parts, wrap the bytes in a rewound memory stream and read a stream back in fixed-size
 * pieces. `ZMessage` turns an `EZDecompressionError` into its message, so each error is compared
 * as a string. `LogCapture` collects the global log's lines, so the tests can count warnings for
 * inputs that end without a final block.
 */
#include "RoViz/oqZLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "RoViz/oqZlibUnpack.h"
#include "RoViz/oxLog.h"
#include "RoViz/support/TestStreams.h"

namespace {

// Text-like bytes that deflate into several blocks.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The fixed seed makes every call with the same n return the same bytes.
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The upper 16 bits of the LCG state, taken modulo 52, index the 52 characters of the phrase,
    // so the terminating zero is never picked.
    bytes[i] = static_cast<uint8_t>("the quick brown fox jumps over a lazy dog 0123456789"[(x >> 16) % 52]);
  }
  return bytes;
}

// Deflates the parts one after another; each part but the last ends with a full flush (an
// empty stored block, so the data between parts ends on a block boundary). windowBits -15 is
// raw deflate, 15 the zlib wrapper. With finish false the final block is never written.
std::vector<uint8_t> Deflate(const std::vector<std::vector<uint8_t>>& parts, int windowBits, bool finish = true) {
  z_stream z{};
  // Compression level 6 and memLevel 8; the sign of windowBits selects raw or wrapped output.
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out;
  for (size_t p = 0; p < parts.size(); ++p) {
    bool last = p + 1 == parts.size();
    int flush = last && finish ? Z_FINISH : Z_FULL_FLUSH;
    z.next_in = const_cast<uint8_t*>(parts[p].data());
    z.avail_in = static_cast<uInt>(parts[p].size());
    uint8_t buffer[16384];
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      // Only the bytes deflate actually produced are appended: the buffer size minus what is left
      // in avail_out.
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TRef<TMemoryStream> MemoryOf(const std::vector<uint8_t>& bytes) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Rewound so readers start at the first compressed byte.
  stream->SetPosition(0);
  return stream;
}

std::vector<uint8_t> ReadAll(TStream* stream, int32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  // Reads into the buffer at offset 0 and stops at the first read returning 0 or less.
  for (int32_t got; (got = stream->Read(buffer, piece, 0)) > 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  return out;
}

// Only EZDecompressionError is caught; other exceptions such as EStreamReadError pass through to
// the caller.
std::string ZMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EZDecompressionError& e) {
    return e.Message;
  }
  return "no exception";
}

// Captures the global log's lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    // Installs a fresh global log whose output goes into `lines`; the destructor clears the global
    // log with SetLog(nullptr).
    SetLog(MakeRef<TLog>());
    GetLog()->OutputHandler = [this](const std::u16string& line) { lines.push_back(line); };
  }
  ~LogCapture() { SetLog(nullptr); }
  std::vector<std::u16string> lines;
};

}  // namespace

TEST(InflateStream, InflatesRawAndWrappedDataInAnyPieces) {
  auto plain = Sample(300000);
  // -15 exercises TInflateStream on raw deflate, 15 exercises TZDecompressionStream on the zlib
  // wrapper.
  for (int windowBits : {-15, 15}) {
    auto packed = Deflate({plain}, windowBits);
    // Pieces of one byte, an odd 4093 bytes, and 1 MiB, which is larger than the whole output.
    for (int32_t piece : {1, 4093, 1 << 20}) {
      SCOPED_TRACE(testing::Message() << windowBits << " " << piece);
      auto source = MakeRef<TScriptedStream>(packed, 1000);
      TRef<TStream> stream;
      if (windowBits < 0)
        stream = MakeRef<TInflateStream>(source.get(), -1);
      else
        stream = MakeRef<TZDecompressionStream>(source.get());
      // A single byte at a time would take long on 300 KB: the first pieces are enough there.
      if (piece == 1) {
        std::vector<uint8_t> head(5000);
        for (size_t i = 0; i < head.size(); ++i) head[i] = stream->ReadByte();
        EXPECT_EQ(head, std::vector<uint8_t>(plain.begin(), plain.begin() + 5000));
        continue;
      }
      EXPECT_EQ(ReadAll(stream.get(), piece), plain);
      // After reading everything, the position equals the number of inflated bytes, 300000.
      EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(plain.size()));
    }
  }
}

TEST(InflateStream, SeeksForwardRestartsAtZeroAndRefusesGoingBack) {
  auto plain = Sample(100000);
  auto source = MakeRef<TScriptedStream>(Deflate({plain}, -15), 100000);
  source->SetPosition(0);
  // Given the inflated length here, GetSize reports it; the other tests pass -1 and never query
  // the size.
  auto stream = MakeRef<TInflateStream>(source.get(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(stream->GetSize(), 100000);

  // Asking for the place it is at does not restart zlib: nothing is read again.
  stream->SetPosition(0);
  // Reads() counts reads from the source; 0 shows that seeking to the current place did not
  // restart inflation.
  EXPECT_EQ(source->Reads(), 0);
  // A forward seek inflates and discards bytes until position 70000, so the next byte read is
  // plain[70000].
  EXPECT_EQ(stream->SetPosition(70000), 70000);
  EXPECT_EQ(stream->ReadByte(), plain[70000]);
  // Any backward seek to a place other than 0 raises a decompression error.
  EXPECT_EQ(ZMessage([&] { stream->SetPosition(100); }), "Invalid ZStream operation!");
  // Seeking to 0 restarts inflation from the first compressed byte, so ReadAll returns the whole
  // text again.
  EXPECT_EQ(stream->SetPosition(0), 0);
  EXPECT_EQ(ReadAll(stream.get(), 30000), plain);
  // Seeking past the inflated end raises EStreamReadError instead, so it is checked with
  // EXPECT_THROW.
  EXPECT_THROW(stream->SetPosition(200000), EStreamReadError);
  // The stream is read-only: SetSize and Write both raise the same error.
  EXPECT_EQ(ZMessage([&] { stream->SetSize(1); }), "Invalid ZStream operation!");
  uint8_t byte = 0;
  EXPECT_EQ(ZMessage([&] { stream->Write(std::span<const uint8_t>(&byte, 1), 1, 0); }), "Invalid ZStream operation!");
}

TEST(InflateStream, BadOrCutDataFailsAndABlockBoundaryEndIsAccepted) {
  auto first = Sample(70000);
  auto second = Sample(50000);
  auto whole = Deflate({first, second}, -15);
  auto boundary = Deflate({first, second}, -15, false);  // ends after a full flush, no final block
  // firstOnly ends after the first part's flush; its length also marks where the second part
  // begins inside `whole`.
  auto firstOnly = Deflate({first, {}}, -15, false);
  size_t cut = firstOnly.size() + 200;                   // inside a block of the second part
  std::vector<uint8_t> corrupt = whole;
  corrupt[0] |= 0x06;                                    // block type 3 does not exist
  std::vector<uint8_t> wrappedWithDictionary = {0x78, 0xBB, 0, 0, 0, 1};

  struct Case {
    const char* name;
    std::vector<uint8_t> packed;
    bool raw;
    std::string error;      // empty: reads without error
    size_t expectedLength;
  };
  const Case cases[] = {
      {"whole", whole, true, "", first.size() + second.size()},
      {"block boundary", boundary, true, "", first.size() + second.size()},
      {"boundary after the first part", firstOnly, true, "", first.size()},
      {"cut inside a block", std::vector<uint8_t>(whole.begin(), whole.begin() + cut), true,
       "Compressed data is truncated", 0},
      {"final block cut", std::vector<uint8_t>(whole.begin(), whole.end() - 3), true, "Compressed data is truncated", 0},
      {"empty", {}, true, "Compressed data is truncated", 0},
      {"corrupt", corrupt, true, "invalid block type", 0},
      {"needs a dictionary", wrappedWithDictionary, false, "need dictionary", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so `lines` counts only that case's log output.
    LogCapture log;
    auto source = MemoryOf(c.packed);
    TRef<TStream> stream;
    if (c.raw)
      stream = MakeRef<TInflateStream>(source.get(), -1);
    else
      stream = MakeRef<TZDecompressionStream>(source.get());
    if (c.error.empty()) {
      std::vector<uint8_t> got;
      EXPECT_EQ(ZMessage([&] { got = ReadAll(stream.get(), 65536); }), "no exception");
      EXPECT_EQ(got.size(), c.expectedLength);
      // Every successful case begins with the first part's bytes.
      EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
      // Only "whole" has a final block; streams that stop on a block boundary still read fully but
      // log one line.
      EXPECT_EQ(log.lines.size(), std::string(c.name) == "whole" ? 0u : 1u);
    } else {
      EXPECT_EQ(ZMessage([&] { ReadAll(stream.get(), 65536); }), c.error);
    }
  }
}

TEST(InflateStream, WholeInflationStopsAtTheLimit) {
  auto plain = Sample(200000);
  auto source = MemoryOf(Deflate({plain}, -15));
  auto stream = MakeRef<TInflateStream>(source.get(), -1);
  // A limit one byte below the 200000 inflated bytes fails, while a limit exactly equal succeeds.
  EXPECT_EQ(ZMessage([&] { InflateToMemory(stream.get(), 199999); }), "Inflated data too large");
  // Rewinding to 0 restarts the stream, so the second InflateToMemory starts from the beginning.
  stream->SetPosition(0);
  auto memory = InflateToMemory(stream.get(), 200000);
  // The returned memory stream is left positioned at its end, after all 200000 bytes.
  EXPECT_EQ(memory->GetPosition(), 200000);
  EXPECT_EQ(Content(*memory), plain);
}

TEST(Inflator, InflatesWholeAndFailsOnBadCutOrRefusedOutput) {
  auto plain = Sample(150000);
  auto packed = Deflate({plain}, -15);
  {
    auto source = MemoryOf(packed);
    auto dest = MakeRef<TMemoryStream>();
    auto inflator = MakeRef<TInflator>();
    int progress = 0;
    inflator->OnProgress = [&](TRefObject*) { ++progress; };
    inflator->Inflate(source.get(), dest.get());
    EXPECT_EQ(Content(*dest), plain);
    // More than one progress call shows OnProgress fires repeatedly while the 150000 bytes are
    // inflated.
    EXPECT_GT(progress, 1);
  }
  std::vector<uint8_t> corrupt = packed;
  corrupt[0] |= 0x06;
  struct Case { const char* name; std::vector<uint8_t> packed; int32_t room; std::string error; };
  const Case cases[] = {
      {"corrupt", corrupt, 1 << 20, "invalid block type"},
      {"cut", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2), 1 << 20,
       "Compressed data is truncated"},
      {"destination full", packed, 1000, "Inflated data could not be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MemoryOf(c.packed);
    // A destination with room for only c.room bytes; 1000 is far below 150000, so writing fails.
    auto dest = MakeRef<TFullStream>(c.room);
    EXPECT_EQ(ZMessage([&] { MakeRef<TInflator>()->Inflate(source.get(), dest.get()); }), c.error);
  }
}
