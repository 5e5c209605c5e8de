/*
 * Tests for the text readers: FindTextReader choosing a reader by its byte-order mark, decoding
 * under any mix of read sizes, splitting surrogate pairs, saving and restoring positions, refusing
 * bad input and skipping. The fixture registers the readers before each test and unregisters them
 * afterwards in reverse order. It also puts the ANSI code page back to 1252, so a test that
 * switches to 932 does not affect the next one. Every stream is a TScriptedStream that hands out
 * at most `chunk` bytes per Read, which makes decoders carry half-read sequences from one read to
 * the next.
 */
#include "RoViz/oxTextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/support/TestStreams.h"
#include "platform/kernel/codepage.h"

namespace {

// Copies each char of the string as one byte, since TScriptedStream takes a byte vector.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Registers the readers with an ANSI code page of the test's choice; restores 1252 after.
class TextReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTextReaders();
    // The ANSI reader is registered after the other text readers, and TearDown removes it first.
    InitAnsiReader();
  }
  void TearDown() override {
    DoneAnsiReader();
    DoneTextReaders();
    // Runs after the readers are gone, so each test starts on the Western page whatever
    // UseAnsiCodePage set.
    win::SetAnsiCodePage(1252);
  }
  static void UseAnsiCodePage(uint32_t codePage) {
    // Releases the current ANSI code page before switching, so readers made later in the test
    // decode with codePage (932 in several tests below).
    DoneAnsiCodePage();
    win::SetAnsiCodePage(codePage);
  }
};

// Reads everything in pieces of `piece` characters.
std::u16string ReadAll(TTextReader& reader, int32_t piece) {
  // chunk is sized to piece; ReadChars with start 1 fills it from its first element.
  std::u16string all, chunk(static_cast<size_t>(piece), u'\0');
  for (;;) {
    const int32_t n = reader.ReadChars(chunk, 1, piece);
    all.append(chunk, 0, static_cast<size_t>(n));
    // A short read means the end: six characters in pieces of 3 take reads of 3, 3 and 0.
    if (n < piece) return all;
  }
}

// A text with one-, two-, three- and four-byte UTF-8 characters.
const std::u16string kSample = u"A\u00E9\u20AC\U0001F600z\U00010348!";

std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string out;
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}
// The same seven characters as kSample in UTF-8, 1+2+3+4+1+4+1 = 16 bytes; in UTF-16 they are 9
// code units because two are pairs.
const std::string kSampleUtf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF0\x90\x8D\x88!";

}  // namespace

// A detector that does not find its mark must rewind the stream, so every ANSI case expects
// position 0 and the marked cases expect the mark's length.
TEST_F(TextReaders, TheMarkedKindsAreAskedBeforeAnsi) {
  struct Case {
    std::string bytes;
    const char* reader;
    // Stream position once FindTextReader returns, that is, how many mark bytes were consumed.
    int64_t positionAfter;
  } cases[] = {
      {"\xFF\xFE" "a\0", "TUnicodeReader", 2},
      {"\xFE\xFF\0a", "TUnicodeBEReader", 2},
      {"\xEF\xBB\xBF" "a", "TUTF8Reader", 3},
      {"\xEF\xBB", "TAnsiReader", 0},  // too short for the mark: nothing consumed
      {"\xFF", "TAnsiReader", 0},
      {"plain", "TAnsiReader", 0},
      {"", "TAnsiReader", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    // One byte per read: detectors must gather their mark across reads.
    auto stream = MakeRef<TScriptedStream>(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()), 1);
    TRef<TTextReader> reader = FindTextReader(stream.get());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->ClassName(), c.reader);
    EXPECT_EQ(stream->GetPosition(), c.positionAfter);
  }
}

// 4 encodings × 5 chunk sizes × 4 piece sizes give 80 runs. Chunk 1 splits every multi-byte
// sequence across reads, 4096 hands over the whole stream at once, and piece 1 forces each
// surrogate pair to be split across ReadChars calls.
TEST_F(TextReaders, EveryKindDecodesWhateverTheStreamHandsOutPerRead) {
  // The Shift-JIS case has no mark, so FindTextReader falls back to the ANSI reader, which must
  // now decode code page 932.
  UseAnsiCodePage(932);
  const std::string sjis = "a\x82\xA0\x93\xFA\x96\x7B" "b";  // a, HIRAGANA A, 日本, b
  const std::u16string sjisText = u"a\u3042\u65E5\u672Cb";
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"utf-16le", "\xFF\xFE" + Utf16(kSample, false), kSample},
      {"utf-16be", "\xFE\xFF" + Utf16(kSample, true), kSample},
      {"utf-8", "\xEF\xBB\xBF" + kSampleUtf8, kSample},
      {"cp932", sjis, sjisText},
  };
  for (const Case& c : cases) {
    for (int32_t chunk : {1, 2, 3, 5, 4096}) {
      for (int32_t piece : {1, 2, 3, 64}) {
        SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk) + " piece " + std::to_string(piece));
        auto stream = MakeRef<TScriptedStream>(Bytes(c.bytes), chunk);
        TRef<TTextReader> reader = FindTextReader(stream.get());
        ASSERT_TRUE(reader);
        EXPECT_EQ(ReadAll(*reader, piece), c.expected);
        // CharsRead counts UTF-16 code units: 9 for kSample, 5 for the Shift-JIS text.
        EXPECT_EQ(reader->CharsRead, static_cast<int64_t>(c.expected.size()));
      }
    }
  }
}

// U+1F600 takes four UTF-8 bytes and gives two UTF-16 units; with room for one, the reader hands
// out the high surrogate and keeps the low one for the next call.
TEST_F(TextReaders, APairReadWithRoomForOneCharacterSplitsAndSavesItsHalf) {
  for (int32_t chunk : {1, 2, 4096}) {
    SCOPED_TRACE(chunk);
    auto stream = MakeRef<TScriptedStream>(Bytes("\xF0\x9F\x98\x80z"), chunk);
    auto reader = MakeRef<TUTF8Reader>(stream.get());
    std::u16string one(1, u'\0');
    ASSERT_EQ(reader->ReadChars(one, 1, 1), 1);
    EXPECT_EQ(one[0], 0xD83D);
    EXPECT_TRUE(reader->InsidePair());
    // A position taken between the halves must bring back only the low surrogate when restored.
    TRef<TTextPosition> inside = reader->GetPosition();
    std::u16string rest(4, u'\0');
    // Four slots asked for, two filled: the saved low surrogate and 'z', then the end of the
    // stream.
    ASSERT_EQ(reader->ReadChars(rest, 1, 4), 2);
    EXPECT_EQ(rest.substr(0, 2), u"\xDE00z");
    reader->SetPosition(inside.get());
    ASSERT_EQ(reader->ReadChars(rest, 1, 4), 2);
    EXPECT_EQ(rest.substr(0, 2), u"\xDE00z");
  }
}

// Covers UTF-16LE, UTF-8 and a 932 text without a mark. Reads in 3-byte chunks mean the mark falls
// in the middle of a stream read; the tail read after restoring, in pieces of 5, must equal the
// tail read before, in pieces of 2.
TEST_F(TextReaders, PositionsRestoreEveryKindMidText) {
  UseAnsiCodePage(932);
  for (const std::string& bytes : {"\xFF\xFE" + Utf16(kSample, false), "\xEF\xBB\xBF" + kSampleUtf8,
                                   std::string("ab\x82\xA0\x93\xFA" "cd")}) {
    auto stream = MakeRef<TScriptedStream>(Bytes(bytes), 3);
    TRef<TTextReader> reader = FindTextReader(stream.get());
    std::u16string head(3, u'\0');
    ASSERT_EQ(reader->ReadChars(head, 1, 3), 3);
    TRef<TTextPosition> mark = reader->GetPosition();
    const std::u16string tail = ReadAll(*reader, 2);
    // Without this, two empty tails would pass the comparison below.
    EXPECT_FALSE(tail.empty());
    reader->SetPosition(mark.get());
    EXPECT_EQ(ReadAll(*reader, 5), tail);
  }
}

// A position from a TUnicodeReader is refused by the big-endian and ANSI readers, even though all
// three share one stream.
TEST_F(TextReaders, ForeignPositionsAndStreamsThatCannotSeekBackAreRefused) {
  auto stream = MakeRef<TScriptedStream>(Bytes("abcdef"), 4096);
  auto a = MakeRef<TUnicodeReader>(stream.get());
  auto b = MakeRef<TUnicodeBEReader>(stream.get());
  auto ansi = MakeRef<TAnsiReader>(stream.get());
  TRef<TTextPosition> ofA = a->GetPosition();
  EXPECT_THROW(b->SetPosition(ofA.get()), EIncorrectPositionValue);
  EXPECT_THROW(ansi->SetPosition(ofA.get()), EIncorrectPositionValue);

  // A position past what the stream can reach cannot be restored exactly.
  auto longer = MakeRef<TScriptedStream>(Bytes("abcdefgh"), 4096);
  auto reader = MakeRef<TAnsiReader>(longer.get());
  std::u16string text(8, u'\0');
  // In the default 1252 page each of the 8 bytes is one character, so this reads the whole stream.
  reader->ReadChars(text, 1, 8);
  auto end = reader->GetPosition();
  // TScriptedStream::SetPosition clamps 100 to 8, so the seek lands somewhere other than asked and
  // the reader must raise EStreamSeekError.
  end->StreamPosition = 100;
  EXPECT_THROW(reader->SetPosition(end.get()), EStreamSeekError);
}

// Lead bytes FE and FF, a stray continuation, a lead byte followed by a non-continuation byte at
// the second or third place, a value above U+10FFFF, and the 5- and 6-byte forms must all raise
// EInvalidChar. "ok" comes first and the chunk is 2, so the bad bytes arrive in a later read.
TEST_F(TextReaders, BadUtf8RaisesInvalidChar) {
  for (const std::string& bad : {std::string("\xFE"), std::string("\xFF"), std::string("\x80"),
                                 std::string("\xC3\x41"), std::string("\xE2\x82\x41"),
                                 std::string("\xF4\x90\x80\x80"),  // U+110000
                                 std::string("\xF8\x88\x80\x80\x80"), std::string("\xFD\xBF\xBF\xBF\xBF\xBF")}) {
    SCOPED_TRACE(bad);
    auto stream = MakeRef<TScriptedStream>(Bytes("ok" + bad), 2);
    auto reader = MakeRef<TUTF8Reader>(stream.get());
    std::u16string text(8, u'\0');
    EXPECT_THROW(reader->ReadChars(text, 1, 8), EInvalidChar);
  }
  // The largest code point is still a pair.
  auto stream = MakeRef<TScriptedStream>(Bytes("\xF4\x8F\xBF\xBF"), 1);
  auto reader = MakeRef<TUTF8Reader>(stream.get());
  std::u16string text(2, u'\0');
  ASSERT_EQ(reader->ReadChars(text, 1, 2), 2);
  EXPECT_EQ(text, u"\U0010FFFF");
}

// An incomplete sequence at the end is dropped, what came before it is kept, and later reads
// return 0 instead of throwing.
TEST_F(TextReaders, ACutSequenceAtTheEndLeavesWhatCameBefore) {
  UseAnsiCodePage(932);
  struct Case {
    const char* name;
    std::string bytes;
    // The readers are built straight from their class factories, so no mark is needed; the UTF-16
    // case "a\0b" gives 'a' and drops the lone trailing byte.
    TRef<TTextReader> (*create)(TStream*);
    std::u16string expected;
  } cases[] = {
      {"utf-8", "ab\xE2\x82", kUTF8ReaderClass.Create, u"ab"},
      {"utf-8 pair", "ab\xF0\x9F\x98", kUTF8ReaderClass.Create, u"ab"},
      {"utf-16 odd byte", std::string("a\0b", 3), kUnicodeReaderClass.Create, u"a"},
      {"cp932 lead byte", "ab\x82", kAnsiReaderClass.Create, u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeRef<TScriptedStream>(Bytes(c.bytes), 1);
    TRef<TTextReader> reader = c.create(stream.get());
    EXPECT_EQ(ReadAll(*reader, 16), c.expected);
    std::u16string more(4, u'\0');
    EXPECT_EQ(reader->ReadChars(more, 1, 4), 0);
  }
}

// In 932, 0x81 followed by a space is no valid pair: the lead byte becomes U+FFFD and the space
// survives as its own character. In 1252, the unassigned 0x81 passes through as U+0081.
TEST_F(TextReaders, AnsiPairsWithoutACharacterKeepTheirTrailByte) {
  UseAnsiCodePage(932);
  auto stream = MakeRef<TScriptedStream>(Bytes("\x81 x"), 4096);
  auto reader = MakeRef<TAnsiReader>(stream.get());
  EXPECT_EQ(ReadAll(*reader, 8), u"\uFFFD x");

  UseAnsiCodePage(1252);
  auto western = MakeRef<TScriptedStream>(Bytes("\x80\x81\xE9"), 4096);
  auto reader1252 = MakeRef<TAnsiReader>(western.get());
  EXPECT_EQ(ReadAll(*reader1252, 8), u"\u20AC\u0081\u00E9");
}

TEST_F(TextReaders, SkipReadsInPiecesOf2048AndStopsAtTheEnd) {
  // Counts calls to the virtual ReadChars, which shows how Skip divides its work.
  class CountingReader : public TUnicodeReader {
   public:
    using TUnicodeReader::TUnicodeReader;
    int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) override {
      ++calls;
      return TUnicodeReader::ReadChars(text, start, count);
    }
    int calls = 0;
  };
  // 12000 bytes read as UTF-16LE are 6000 code units.
  auto stream = MakeRef<TScriptedStream>(std::vector<uint8_t>(2 * 6000, 'x'), 4096);
  auto reader = MakeRef<CountingReader>(stream.get());
  EXPECT_EQ(reader->Skip(5000), 5000);
  // 5000 characters take 2048 + 2048 + 904, three reads.
  EXPECT_EQ(reader->calls, 3);
  // Only 1000 units remain, so Skip returns that and stops at the end.
  EXPECT_EQ(reader->Skip(5000), 1000);
  EXPECT_EQ(reader->CharsRead, 6000);
}

TEST_F(TextReaders, StartOutsideTheTargetIsAnAssertion) {
  auto stream = MakeRef<TScriptedStream>(Bytes("ab"), 4096);
  auto reader = MakeRef<TUnicodeReader>(stream.get());
  std::u16string text(2, u'\0');
  // start is 1-based: 0 and 3 both fall outside a 2-element buffer.
  EXPECT_THROW(reader->ReadChars(text, 0, 1), Exception);
  EXPECT_THROW(reader->ReadChars(text, 3, 1), Exception);
}
