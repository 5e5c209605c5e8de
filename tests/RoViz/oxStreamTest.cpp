/*
 * Exercises TMemoryStream, TStringStream and the shared TStream helpers. The tests cover typed
 * little- and big-endian readers and writers, chunked text and byte transfers, capacity growth and
 * its limit, clamping of position and size, copies from sources whose reported size is wrong, the
 * file hooks, program resources and text decoding chosen by a leading mark. TFullStream takes only
 * a fixed number of bytes. TScriptedStream serves given bytes in chunks of a chosen length and
 * reports a chosen size, with -1 for unknown. Each test builds its own streams, and the resource
 * test clears what it registers.
 */
#include "RoViz/oxStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/support/TestStreams.h"
#include "platform/kernel/resources.h"
#include "support/Capture.h"

namespace {

// Writing leaves the position at the end, so it goes back to 0 before a reader gets the stream.
TRef<TMemoryStream> StreamOf(std::vector<uint8_t> bytes) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

}  // namespace

TEST(Stream, TypedReadersDecodeTheirByteOrder) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  struct Case {
    const char* name;
    int size;
    std::function<int64_t(TStream&)> read;
    int64_t expected;
  };
  // Every reader runs on the same eight bytes. The plain forms read the low byte first, so 12 34
  // gives 0x3412, while the BE forms give 0x1234. The position must then advance by exactly the
  // reader's width.
  const Case cases[] = {
      {"ReadByte", 1, [](TStream& s) { return s.ReadByte(); }, 0x12},
      {"ReadWord", 2, [](TStream& s) { return s.ReadWord(); }, 0x3412},
      {"ReadWordBE", 2, [](TStream& s) { return s.ReadWordBE(); }, 0x1234},
      {"ReadDWord", 4, [](TStream& s) { return s.ReadDWord(); }, 0x78563412},
      {"ReadInteger", 4, [](TStream& s) { return s.ReadInteger(); }, 0x78563412},
      {"ReadDWordBE", 4, [](TStream& s) { return s.ReadDWordBE(); }, 0x12345678},
      {"ReadInt64", 8, [](TStream& s) { return s.ReadInt64(); }, int64_t(0xF0DEBC9A78563412ull)},
  };
  for (const Case& c : cases) {
    auto stream = StreamOf(bytes);
    EXPECT_EQ(c.read(*stream), c.expected) << c.name;
    EXPECT_EQ(stream->GetPosition(), c.size) << c.name;
    // One byte short of what the reader needs raises its exception.
    auto shortStream = StreamOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.size - 1));
    EXPECT_THROW(c.read(*shortStream), EStreamReadError) << c.name;
  }
  // FF FE read big-endian as a signed 16-bit value is -2. Three bytes of a four-byte single raise
  // instead of returning part of a float.
  EXPECT_EQ(StreamOf({0xFF, 0xFE})->ReadSmallIntBE(), -2);
  EXPECT_EQ(StreamOf({0x00, 0x00, 0xC0, 0x3F})->ReadSingle(), 1.5f);
  EXPECT_THROW(StreamOf({0x00, 0x00, 0xC0})->ReadSingle(), EStreamReadError);
}

TEST(Stream, TypedWritersAreLittleEndianAndRaiseWhenFull) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteByte(0x01);
  stream->WriteWord(0x0302);
  stream->WriteSmallInt(-2);
  stream->WriteInteger(0x07060504);
  stream->WriteSingle(1.5f);
  stream->WriteWideString(u"A\u0416");
  // WriteBytes takes a 1-based start and a count that is clamped to the text, so start 2 and count
  // 5 on "xyz" write just "yz". The wide string goes out as UTF-16 little-endian with no length
  // prefix.
  stream->WriteBytes("xyz", 2, 5);
  EXPECT_EQ(Content(*stream),
            (std::vector<uint8_t>{0x01, 0x02, 0x03, 0xFE, 0xFF, 0x04, 0x05, 0x06, 0x07, 0x00, 0x00, 0xC0,
                                  0x3F, 'A', 0x00, 0x16, 0x04, 'y', 'z'}));

  // Each typed writer raises when the target takes fewer bytes than the value needs. A one-byte
  // target has room for none of these values.
  const std::vector<std::function<void(TStream&)>> writers = {
      [](TStream& s) { s.WriteWord(1); }, [](TStream& s) { s.WriteInteger(1); },
      [](TStream& s) { s.WriteSingle(1); }, [](TStream& s) { s.WriteWideString(u"ab"); },
      [](TStream& s) { s.WriteBytes("abc", 1, 3); }};
  for (size_t i = 0; i < writers.size(); ++i) {
    auto full = MakeRef<TFullStream>(1);
    EXPECT_THROW(writers[i](*full), EStreamWriteError) << i;
  }
  // The raw form reports the short count instead.
  auto full = MakeRef<TFullStream>(3);
  EXPECT_EQ(full->WriteBuf("abcdef", 6), 3);
}

TEST(Stream, LongTextsGoThroughInChunks) {
  // 1500 characters starting at 0x400 give 3000 bytes, so the size check also confirms two bytes
  // per character.
  std::u16string text(1500, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(0x400 + i);
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteWideString(text);
  EXPECT_EQ(stream->GetSize(), 3000);
  stream->SetPosition(0);
  std::u16string back(1600, u'-');
  // Fills from position 101 on and stops at the end of the stream without growing the text.
  EXPECT_EQ(stream->ReadWideChars(back, 101, 2000), 1500);
  EXPECT_EQ(back.size(), 1600u);
  EXPECT_EQ(back.substr(100), text);
  EXPECT_EQ(back.substr(0, 100), std::u16string(100, u'-'));

  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  stream->Clear();
  stream->WriteBytes(bytes, 1, 5000);
  stream->SetPosition(10);
  std::string into(3000, '.');
  // Start index 2 in a 3000-byte string leaves room for 2999 bytes. The stream still holds 4990
  // bytes after position 10, so the room sets the count, and the string keeps its length.
  EXPECT_EQ(stream->ReadBytes(into, 2, 99999), 2999);
  EXPECT_EQ(into.size(), 3000u);
  EXPECT_EQ(into.substr(1), bytes.substr(10, 2999));
}

TEST(MemoryStream, GrowsInTheSystemSteps) {
  auto stream = MakeRef<TMemoryStream>();
  std::vector<int32_t> capacities;
  // A capacity is recorded only when it changes, so each growth step appears in the list once.
  for (int i = 0; i < 400; ++i) {
    stream->WriteByte(static_cast<uint8_t>(i));
    if (capacities.empty() || capacities.back() != stream->Capacity()) capacities.push_back(stream->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 112, 176, 240, 304, 608}));
  // Just below kMaxMemoryStreamSize the next capacity is 304 << 21. At the limit the answer is -1,
  // meaning no growth.
  EXPECT_EQ(NextMemoryStreamCapacity(0, kMaxMemoryStreamSize - 1), int64_t(304) << 21);
  EXPECT_EQ(NextMemoryStreamCapacity(0, kMaxMemoryStreamSize), -1);
}

TEST(MemoryStream, PositionAndSizeAreClamped) {
  auto stream = StreamOf(PatternBytes(10));
  // Positions are clamped into [0, size]: -5 lands at 0, while 11 and 2^40 land at 10.
  struct Case { int64_t asked, landed; };
  for (Case c : {Case{-5, 0}, Case{4, 4}, Case{10, 10}, Case{11, 10}, Case{int64_t(1) << 40, 10}})
    EXPECT_EQ(stream->SetPosition(c.asked), c.landed) << c.asked;
  // Shrinking below the position pulls the position back to the new end.
  stream->SetSize(4);
  EXPECT_EQ(stream->GetPosition(), 4);
  // Growing again shows zeros, not the bytes that were cut off.
  stream->SetSize(8);
  EXPECT_EQ(Content(*stream), (std::vector<uint8_t>{7, 138, 18, 149, 0, 0, 0, 0}));
  // A negative size empties the stream and frees its buffer. A size at the limit raises and leaves
  // the capacity as it was.
  stream->SetSize(-1);
  EXPECT_EQ(stream->GetSize(), 0);
  EXPECT_EQ(stream->Capacity(), 0);
  EXPECT_THROW(stream->SetSize(kMaxMemoryStreamSize), EStreamWriteError);
  EXPECT_EQ(stream->Capacity(), 0);
}

TEST(MemoryStream, TransfersStayInsideTheCallersBuffer) {
  auto stream = MakeRef<TMemoryStream>();
  uint8_t source[4] = {1, 2, 3, 4};
  // The count asks for more than the span holds after the offset: only the span is read.
  EXPECT_EQ(stream->Write(source, 100, 2), 2);
  // An offset at or past the end of the buffer, or a negative one, moves nothing.
  EXPECT_EQ(stream->Write(source, 1, 4), 0);
  EXPECT_EQ(stream->Write(source, 1, -1), 0);
  EXPECT_EQ(Content(*stream), (std::vector<uint8_t>{3, 4}));
  stream->SetPosition(0);
  uint8_t target[3] = {9, 9, 9};
  // The three-byte target leaves one byte after offset 2, so one byte is read. Offset 3 reads
  // nothing, and byte 0 is never touched.
  EXPECT_EQ(stream->Read(target, 100, 2), 1);
  EXPECT_EQ(stream->Read(target, 100, 3), 0);
  EXPECT_EQ(target[2], 3);
  EXPECT_EQ(target[0], 9);
}

TEST(MemoryStream, CopyFromTakesWhatTheSourceHas) {
  auto bytes = PatternBytes(100000);
  // Known size, delivered in small parts.
  auto chunked = MakeRef<TScriptedStream>(bytes, 777);
  auto target = MakeRef<TMemoryStream>();
  target->WriteBuf("ab", 2);
  // The target already holds "ab" with its position after it, so the copy lands at offset 2. The
  // large count is cut down to the source's 100000 bytes.
  EXPECT_EQ(target->CopyFrom(chunked.get(), 1 << 30), 100000);
  EXPECT_EQ(target->GetSize(), 100002);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), target->Memory() + 2));
  // Unknown size: the generic copy, up to the count.
  auto unknown = MakeRef<TScriptedStream>(bytes, 5000, -1);
  auto second = MakeRef<TMemoryStream>();
  // With no known size the copy runs through 5000-byte chunks until the count of 70000 is reached.
  EXPECT_EQ(second->CopyFrom(unknown.get(), 70000), 70000);
  EXPECT_EQ(Content(*second), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 70000));
}

TEST(MemoryStream, CopyFromALyingSourceRaisesAndWritesNothingPastTheArray) {
  auto bytes = PatternBytes(16);
  auto target = StreamOf({1, 2, 3});
  target->SetPosition(3);
  auto huge = MakeRef<TScriptedStream>(bytes, 16, 0x20000000);
  // The reported size is refused before any read or allocation. The target keeps its three bytes
  // and a small buffer, and the source sees no read.
  EXPECT_THROW(target->CopyFrom(huge.get(), 0x20000000), EStreamWriteError);
  EXPECT_EQ(target->GetSize(), 3);
  EXPECT_LT(target->Capacity(), 1024);
  EXPECT_EQ(huge->Reads(), 0);

  // A size within the limit that the source cannot fill: what came is kept, then it raises.
  auto liar = MakeRef<TScriptedStream>(bytes, 16, 5000);
  EXPECT_THROW(target->CopyFrom(liar.get(), 5000), EStreamReadError);
  // The 16 bytes that did arrive are kept after the first three, giving 19, and the position sits
  // at the new end.
  EXPECT_EQ(target->GetSize(), 19);
  EXPECT_EQ(target->GetPosition(), 19);
}

TEST(Stream, LoadFromStreamRestoresTheSourcePosition) {
  auto bytes = PatternBytes(50000);
  auto source = MakeRef<TScriptedStream>(bytes, 1000);
  source->SetPosition(123);
  auto target = StreamOf({9, 9, 9});
  // The whole source is copied regardless of its position 123. The target's old content is
  // replaced and its position set to 0, and the source goes back to 123.
  target->LoadFromStream(source.get());
  EXPECT_EQ(Content(*target), bytes);
  EXPECT_EQ(target->GetPosition(), 0);
  EXPECT_EQ(source->GetPosition(), 123);

  // The generic copy of a stream that claims more than it holds comes up short.
  auto liar = MakeRef<TScriptedStream>(bytes, 1000, 60000);
  liar->SetPosition(77);
  auto full = MakeRef<TFullStream>(1 << 20);
  // The target takes up to 1 MiB, so the short source is what fails. The error carries the generic
  // EStreamError text.
  try {
    full->LoadFromStream(liar.get());
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message, "Ostrel Exception: \"EStreamError\"");
  }
  // The source position is restored even when the load raises.
  EXPECT_EQ(liar->GetPosition(), 77);
}

TEST(StringStream, HoldsItsBytesAsAString) {
  auto stream = MakeRef<TStringStream>(std::string("hello"));
  EXPECT_EQ(stream->GetPosition(), 0);
  stream->SetPosition(3);
  // Writing at position 3 overwrites past "hel" and extends the string. The position ends after
  // "PING", so there is no byte left to read.
  stream->WriteBytes("PING", 1, 4);
  EXPECT_EQ(stream->DataString(), "helPING");
  EXPECT_THROW(stream->ReadByte(), EStreamReadError);
}

TEST(StreamHooks, UnassignedHooksAreAssertionFailures) {
  // With both hooks cleared, each call aborts and leaves an assertion text in the debug output.
  SetFileHooks(nullptr, nullptr);
  DebugCapture debug;
  EXPECT_THROW(ReadFile(u"x"), EAbort);
  EXPECT_THROW(WriteFile(u"x", true), EAbort);
  EXPECT_TRUE(debug.Contains("oxStream.ReadFile not Assigned add oqFileStream to .dpr uses' (RoViz/oxStream, line: 255)"));
  EXPECT_TRUE(debug.Contains("oxStream.WriteFile not Assigned add oqFileStream to .dpr uses' (RoViz/oxStream, line: 261)"));
}

TEST(StreamResources, CopiesTheProgramsResource) {
  static const uint8_t kData[] = {'r', 'e', 's', 0, 1};
  win::ClearResources();
  win::RegisterResource(win::RT_RCDATA, u"SAMPLE", kData, sizeof kData);
  win::RegisterResource(win::RT_RCDATA, u"EMPTY", kData, 0);
  // The name lookup ignores case, and the new stream starts at position 0.
  auto stream = CreateResourceStream(u"sample", win::RT_RCDATA);
  ASSERT_TRUE(stream);
  EXPECT_EQ(Content(*stream), std::vector<uint8_t>(kData, kData + 5));
  EXPECT_EQ(stream->GetPosition(), 0);
  // A zero-length resource, an unknown name and a wrong type each give no stream.
  EXPECT_FALSE(CreateResourceStream(u"EMPTY", win::RT_RCDATA));
  EXPECT_FALSE(CreateResourceStream(u"MISSING", win::RT_RCDATA));
  EXPECT_FALSE(CreateResourceStream(u"SAMPLE", u"#3"));
  win::ClearResources();
}

TEST(StreamText, EachMarkChoosesTheDecoding) {
  struct Case {
    std::vector<uint8_t> bytes;
    TStreamTextKind kind;
    std::string text;
  };
  // Unmarked bytes are decoded with the code page given to the call and come back as UTF-8. An
  // empty stream counts as that kind, with empty text.
  const Case cases[] = {
      {{0xEF, 0xBB, 0xBF}, kStreamTextUtf8, ""},
      {{0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9}, kStreamTextUtf8, "a\xC3\xA9"},
      {{0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}, kStreamTextUtf16, "h\xC3\xA9\xED\xA0\xBD\xED\xB8\x80"},
      {{0xFF, 0xFE}, kStreamTextUtf16, ""},
      {{'c', 'a', 'f', 0xE9}, kStreamTextAnsi, "caf\xC3\xA9"},
      {{0x80, 'x'}, kStreamTextAnsi, "\xE2\x82\xAC" "x"},
      {{}, kStreamTextAnsi, ""},
  };
  for (const Case& c : cases) {
    auto stream = StreamOf(c.bytes);
    // Moving to the end first shows that the text is read from the start of the stream whatever
    // its position. The "junk" value shows that the output is replaced, not appended to.
    stream->SetPosition(stream->GetSize());
    std::string text = "junk";
    EXPECT_EQ(ReadStreamText(stream.get(), text, 1252), c.kind) << c.bytes.size();
    EXPECT_EQ(text, c.text) << c.bytes.size();
  }
}

TEST(StreamText, OversizedOrShortStreamsGiveKindZero) {
  std::string text;
  auto huge = MakeRef<TScriptedStream>(PatternBytes(10), 10, kMaxStreamTextSize);
  // A reported size at kMaxStreamTextSize is refused before any read. An unknown size is refused
  // as well.
  EXPECT_EQ(ReadStreamText(huge.get(), text, 1252), kStreamTextNone);
  EXPECT_EQ(huge->Reads(), 0);
  auto unknown = MakeRef<TScriptedStream>(PatternBytes(10), 10, -1);
  EXPECT_EQ(ReadStreamText(unknown.get(), text, 1252), kStreamTextNone);
  // A UTF-8 mark and fewer bytes than the size promised: what came, kind 0.
  auto shortUtf8 = MakeRef<TScriptedStream>(std::vector<uint8_t>{0xEF, 0xBB, 0xBF, 'o', 'k'}, 100, 50);
  EXPECT_EQ(ReadStreamText(shortUtf8.get(), text, 1252), kStreamTextNone);
  EXPECT_EQ(text, "ok");
}
