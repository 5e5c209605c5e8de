#include "RoViz/Win32/oqFileStream.h"

#include <gtest/gtest.h>

#include "RoViz/support/TestStreams.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/resources.h"

namespace {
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
  EXPECT_EQ(stream->GetSize(), 8);
  EXPECT_EQ(stream->GetPosition(), 8);
  EXPECT_EQ(stream->SetPosition(2), 2);
  EXPECT_EQ(stream->ReadWord(), 0x0102);
  stream->SetSize(5);
  EXPECT_EQ(stream->GetSize(), 5);
  EXPECT_EQ(stream->GetPosition(), 4);
  EXPECT_EQ(stream->ReadByte(), 'o');
  EXPECT_THROW(stream->ReadByte(), EStreamReadError);
  stream->Clear();
  EXPECT_EQ(stream->GetSize(), 0);
  stream.reset();
  EXPECT_EQ(tree.Read("s.bin"), "");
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
    EXPECT_EQ(e.Message, "The handle is invalid");
  }
}

TEST(FileStream, CopyFromStopsAtTheCountOrTheSourcesEnd) {
  TempTree tree;
  auto bytes = PatternBytes(3 << 20);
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
  EXPECT_FALSE(SaveStreamToFile(source.get(), u"T:\\missing\\saved.bin"));
}

TEST(FileStream, HooksOpenFilesAndResources) {
  TempTree tree;
  static const uint8_t kData[] = {'d', 'a', 't', 'a'};
  win::RegisterResource(win::RT_RCDATA, u"SAMPLEDATA", kData, sizeof kData);
  InitFileStream();
  auto resource = ReadFile(u"res:SampleData.bin");
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->GetSize(), 4);
  EXPECT_EQ(resource->ReadDWord(), 0x61746164u);
  EXPECT_FALSE(ReadFile(u"T:\\missing.ini"));

  auto out = WriteFile(u"T:\\doc.ini", true);
  out->WriteBytes("[Main]", 1, 6);
  out.reset();
  auto again = WriteFile(u"t:\\DOC.ini", false);
  EXPECT_EQ(again->GetSize(), 6);
  again.reset();
  auto in = ReadFile(u"T:\\Doc.ini");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetSize(), 6);
  DoneFileStream();
  win::ClearResources();
}
