#include "RoViz/Win32/oqFileStream.h"

#include <gtest/gtest.h>

#include "RoViz/support/TestStreams.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/resources.h"

namespace {
// Checks that written matches the start of bytes. It compares a prefix, so bytes must be at least
// as long.
bool SameBytes(const std::string& written, const std::vector<uint8_t>& bytes) {
  return std::equal(written.begin(), written.end(), bytes.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}
}  // namespace

TEST(FileStream, ReadsWritesAndSizes) {
  TempTree tree;
  auto stream = MakeRef<TFileStream>(u"T:\\s.bin", win::CREATE_ALWAYS, win::FILE_SHARE_READ,
                                     win::GENERIC_READ | win::GENERIC_WRITE);
  stream->WriteInteger(0x01020304);
  stream->WriteWideString(u"ok");
  // Four integer bytes plus two UTF-16 units, with no length or terminator, make 8.
  EXPECT_EQ(stream->GetSize(), 8);
  EXPECT_EQ(stream->GetPosition(), 8);
  EXPECT_EQ(stream->SetPosition(2), 2);
  // Little-endian: bytes 2 and 3 of 0x01020304 are 02 01, read back as 0x0102.
  EXPECT_EQ(stream->ReadWord(), 0x0102);
  stream->SetSize(5);
  EXPECT_EQ(stream->GetSize(), 5);
  EXPECT_EQ(stream->GetPosition(), 4);
  // Byte 4 is the low byte of u'o'. A size of 5 ends the data there, so the next read throws.
  EXPECT_EQ(stream->ReadByte(), 'o');
  EXPECT_THROW(stream->ReadByte(), EStreamReadError);
  stream->Clear();
  EXPECT_EQ(stream->GetSize(), 0);
  stream.reset();
  EXPECT_EQ(tree.Read("s.bin"), "");
}

// Reads from the block read ahead, across its ends, straight to the caller, back into an earlier
// block and past the end of the file all answer the file's bytes at the stream's position.
TEST(FileStream, AReadAheadStreamAnswersTheFilesBytesWhereverItIsRead) {
  TempTree tree;
  constexpr int32_t kBlock = TReadAheadFileStream::kReadAheadBytes;
  std::string content(size_t(3 * kBlock + 1000), '\0');
  // Values also shift every 512 bytes, so data from a wrong offset or block shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13 + (i >> 9));
  tree.MakeFile("r.bin", content);
  auto stream = MakeRef<TReadAheadFileStream>(u"T:\\r.bin", win::FILE_SHARE_READ);
  EXPECT_EQ(stream->GetSize(), int64_t(content.size()));
  struct Case { int64_t at; int32_t count; };  // at -1: where the last read ended
  const Case cases[] = {
      {0, 1}, {-1, 255}, {-1, kBlock - 300},      // within the first block
      {-1, 600},                                   // across its end
      {-1, kBlock + 5},                            // over two blocks
      {0, 2 * kBlock},                             // a block or more: straight from the file
      {-1, 10},                                    // after that read
      {100, 50},                                   // back where a block was read before
      {2 * kBlock - 1, 2},                         // a seek forward
      {int64_t(content.size()) - 10, 100},         // over the end: what there is
      {int64_t(content.size()) + 5, 10},           // past it: nothing
  };
  int64_t position = 0;
  for (const Case& c : cases) {
    if (c.at >= 0) {
      EXPECT_EQ(stream->SetPosition(c.at), c.at);
      position = c.at;
    }
    SCOPED_TRACE(testing::Message() << "at " << position << ", " << c.count << " bytes");
    // Three guard bytes precede the data, matching offset 3 passed to Read.
    std::vector<uint8_t> bytes(size_t(c.count) + 3, 0xEE);
    const int64_t left = std::max<int64_t>(int64_t(content.size()) - position, 0);
    const int32_t expected = int32_t(std::min<int64_t>(c.count, left));
    ASSERT_EQ(stream->Read(bytes, c.count, 3), expected);
    // The start is clamped to the content size, so substr does not throw on the read past the end.
    EXPECT_TRUE(SameBytes(content.substr(size_t(std::min<int64_t>(position, int64_t(content.size()))), size_t(expected)),
                          std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 3 + expected)));
    position += expected;
    EXPECT_EQ(stream->GetPosition(), position);
  }
  // A negative position is refused with -1 and the position stays where it was.
  EXPECT_EQ(stream->SetPosition(-1), -1);
  EXPECT_EQ(stream->GetPosition(), position);
  // The stream is read-only: writes and size changes throw, and the file keeps its bytes.
  EXPECT_THROW(stream->WriteByte(1), EStreamWriteError);
  EXPECT_THROW(stream->SetSize(0), EStreamWriteError);
  stream.reset();
  EXPECT_EQ(tree.Read("r.bin"), content);
}

TEST(FileStream, GateErrorsSurfaceAsStreamErrorsWithTheSystemText) {
  TempTree tree;
  tree.MakeFile("w.bin", "abc");
  auto writeOnly = MakeRef<TFileStream>(u"T:\\w.bin", win::OPEN_EXISTING, 0, win::GENERIC_WRITE);
  uint8_t buffer[4];
  try {
    writeOnly->Read(buffer, 4, 0);
    FAIL();
  } catch (const EStreamReadError& e) {
    // Reading through a write-only handle raises a read error carrying the system text.
    EXPECT_EQ(e.Message, "The handle is invalid");
  }
}

TEST(FileStream, CopyFromStopsAtTheCountOrTheSourcesEnd) {
  TempTree tree;
  auto bytes = PatternBytes(3 << 20);
  // Claimed -2 gives a source of known size, -1 one of unknown size. The copy stops at the count
  // or the source's end, whichever comes first.
  struct Case { int64_t claimed; int64_t count; int64_t expected; };
  const Case cases[] = {
      {-2, 10, 10},                        // known size, partial count
      {-2, int64_t(1) << 40, 3 << 20},     // known size, large buffer
      {-1, 70000, 70000},                  // unknown size, count reached first
      {-1, int64_t(1) << 40, 3 << 20},     // unknown size, until exhausted
      {-2, 0, 0},
  };
  for (const Case& c : cases) {
    auto source = MakeRef<TScriptedStream>(bytes, 100000, c.claimed);
    // CREATE_ALWAYS replaces the previous case's file, and reset closes it before the tree reads
    // it.
    auto file = MakeRef<TFileStream>(u"T:\\c.bin", win::CREATE_ALWAYS, 0, win::GENERIC_READ | win::GENERIC_WRITE);
    EXPECT_EQ(file->CopyFrom(source.get(), c.count), c.expected) << c.count;
    file.reset();
    std::string written = tree.Read("c.bin");
    EXPECT_EQ(static_cast<int64_t>(written.size()), c.expected);
    EXPECT_TRUE(SameBytes(written, bytes)) << c.count;
  }
}

TEST(FileStream, SaveStreamToFileCopiesASourceOfUnknownSize) {
  TempTree tree;
  auto bytes = PatternBytes((1 << 20) + 12345);
  auto source = MakeRef<TScriptedStream>(bytes, 4096, -1);
  EXPECT_TRUE(SaveStreamToFile(source.get(), u"T:\\saved.bin"));
  std::string written = tree.Read("saved.bin");
  ASSERT_EQ(written.size(), bytes.size());
  EXPECT_TRUE(SameBytes(written, bytes));
  // A missing folder gives false, not an exception.
  EXPECT_FALSE(SaveStreamToFile(source.get(), u"T:\\missing\\saved.bin"));
}

TEST(FileStream, HooksOpenFilesAndResources) {
  TempTree tree;
  static const uint8_t kData[] = {'d', 'a', 't', 'a'};
  win::RegisterResource(win::RT_RCDATA, u"SAMPLEDATA", kData, sizeof kData);
  InitFileStream();
  // 'res:SampleData.bin' reaches the resource registered as SAMPLEDATA despite the case and the
  // .bin ending.
  auto resource = ReadFile(u"res:SampleData.bin");
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->GetSize(), 4);
  EXPECT_EQ(resource->ReadDWord(), 0x61746164u);
  // A missing file gives an empty reference, not an exception.
  EXPECT_FALSE(ReadFile(u"T:\\missing.ini"));

  auto out = WriteFile(u"T:\\doc.ini", true);
  out->WriteBytes("[Main]", 1, 6);
  out.reset();
  // A path of other case opens the same file, and false keeps its 6 bytes.
  auto again = WriteFile(u"t:\\DOC.ini", false);
  EXPECT_EQ(again->GetSize(), 6);
  again.reset();
  auto in = ReadFile(u"T:\\Doc.ini");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetSize(), 6);
  DoneFileStream();
  win::ClearResources();
}
