/*
 * Tests TPartialStream, a window with a fixed start and size onto a parent stream, and
 * TCryptStream, which applies ApplyKeyStream by parent position. The window checks its bounds
 * against the parent when it is created and moves the parent to its start. It keeps reads, writes
 * and positions inside itself, can read in small pieces with a callback after each, and disposes
 * an owned parent even when creation fails. The crypt stream must give the same plain bytes
 * whatever the piece size or seek order. Writing through it leaves the caller's buffer unchanged.
 */
#include "RoViz/oxStreamUtils.h"

#include <gtest/gtest.h>

#include <limits>

#include "RoViz/support/TestStreams.h"

namespace {

constexpr const char* kKey = "3D1F29E11AC3A0463A9A6E6181F8C5A5";

TRef<TMemoryStream> MemoryOf(const std::vector<uint8_t>& bytes) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A memory stream that tells when it is disposed.
class TWatchedStream : public TMemoryStream {
 public:
  explicit TWatchedStream(bool* disposed) : disposed_(disposed) {}

 protected:
  void Dispose() override {
    *disposed_ = true;
    TMemoryStream::Dispose();
  }

 private:
  bool* disposed_;
};

// Reads piece-sized blocks until a read returns 0, so the end of a window shows as a short read
// followed by an empty one.
std::vector<uint8_t> ReadAll(TStream* stream, int32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  for (int32_t got; (got = stream->Read(buffer, piece, 0)) > 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  return out;
}

// Turns an EStreamError into its message, so bound checks compare as text. Other exception types
// pass through.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EStreamError& e) {
    return e.Message;
  }
  return "no exception";
}

}  // namespace

TEST(PartialStream, WindowMustLieInsideTheParent) {
  auto parent = MemoryOf(PatternBytes(100));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case { int64_t start, size; bool accepted; };
  // A window needs start >= 0, size >= 0 and start + size <= 100. The cases with the int64 maximum
  // would overflow that sum and must still be refused.
  const Case cases[] = {
      {0, 100, true}, {100, 0, true}, {40, 60, true},
      {0, 101, false}, {41, 60, false}, {-1, 10, false}, {10, -1, false},
      {kMax, 1, false}, {1, kMax, false}, {kMax, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.size);
    std::string message = MessageOf([&] { MakeRef<TPartialStream>(parent.get(), c.start, c.size, false); });
    EXPECT_EQ(message, c.accepted ? "no exception" : "Insufficient Source Size");
  }
}

TEST(PartialStream, ReadsOnlyItsWindowAndRefusesPositionsOutside) {
  auto bytes = PatternBytes(100);
  auto parent = MemoryOf(bytes);
  auto window = MakeRef<TPartialStream>(parent.get(), 30, 50, false);
  // Creating the window seeks the parent to the window's start.
  EXPECT_EQ(parent->GetPosition(), 30);
  EXPECT_EQ(window->GetSize(), 50);
  EXPECT_EQ(ReadAll(window.get(), 7), std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 80));
  EXPECT_EQ(window->GetPosition(), 50);
  // After seeking to 45 only 5 bytes remain, parent bytes 75 to 79, even though 100 were asked
  // for.
  EXPECT_EQ(window->SetPosition(45), 45);
  EXPECT_EQ(ReadAll(window.get(), 100), std::vector<uint8_t>(bytes.begin() + 75, bytes.begin() + 80));
  EXPECT_EQ(MessageOf([&] { window->SetPosition(51); }), "Incorrect Position");
  EXPECT_EQ(MessageOf([&] { window->SetPosition(-1); }), "Incorrect Position");
  EXPECT_EQ(MessageOf([&] { window->SetSize(10); }), "Stream Cannot be resized");

  auto empty = MakeRef<TPartialStream>(parent.get(), 100, 0, false);
  uint8_t buffer[4];
  EXPECT_EQ(empty->Read(buffer, 4, 0), 0);
  EXPECT_EQ(empty->GetPosition(), 0);
}

TEST(PartialStream, CallbackRunsForEveryPieceOfAtMost256Bytes) {
  auto bytes = PatternBytes(5000);
  auto parent = MakeRef<TScriptedStream>(bytes, 100000);
  auto window = MakeRef<TPartialStream>(parent.get(), 0, 5000, false);
  int calls = 0;
  window->SetReadCallback(32768, [&](TStream* sender) {
    EXPECT_EQ(sender, window.get());
    ++calls;
  });
  // With a callback set, the chunk size is held at 256 whatever was asked. 1000 bytes therefore
  // come as 256, 256, 256 and 232: four parent reads and four calls.
  EXPECT_EQ(window->ChunkSize, 256);
  std::vector<uint8_t> buffer(1000);
  EXPECT_EQ(window->Read(buffer, 1000, 0), 1000);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(parent->Reads(), 4);
  EXPECT_EQ(buffer, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));

  window->SetReadCallback(0, nullptr);
  // Clearing the callback with size 0 sets the chunk size to 32768, so 4000 bytes take a single
  // parent read.
  EXPECT_EQ(window->ChunkSize, 32768);
  std::vector<uint8_t> rest(4000);
  EXPECT_EQ(window->Read(rest, 4000, 0), 4000);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(parent->Reads(), 5);
}

TEST(PartialStream, WritesAndCopiesStayInsideTheWindow) {
  auto parent = MemoryOf(std::vector<uint8_t>(100, 0));
  auto window = MakeRef<TPartialStream>(parent.get(), 10, 20, false);
  auto source = MemoryOf(std::vector<uint8_t>(50, 0xAA));
  // The copy stops at the window's 20 bytes even though the source has 50. The later write of 10
  // bytes at 15 stores only 5. Parent bytes 10 to 24 become 0xAA, 25 to 29 become 1, and the rest
  // stay 0.
  EXPECT_EQ(window->CopyFrom(source.get(), 50), 20);
  window->SetPosition(15);
  std::vector<uint8_t> ones(10, 1);
  EXPECT_EQ(window->Write(ones, 10, 0), 5);
  auto content = Content(*parent);
  std::vector<uint8_t> expected(100, 0);
  std::fill(expected.begin() + 10, expected.begin() + 25, 0xAA);
  std::fill(expected.begin() + 25, expected.begin() + 30, 1);
  EXPECT_EQ(content, expected);
}

TEST(PartialStream, AnOwnedParentGoesWithTheWindowAlsoWhenCreationFails) {
  bool disposed = false;
  auto parent = MakeRef<TWatchedStream>(&disposed);
  parent->WriteBuf("abcdef", 6);
  // Detaching hands the parent over to the window, which disposes it when the window goes.
  MakeRef<TPartialStream>(parent.detach(), 1, 3, true).reset();
  EXPECT_TRUE(disposed);

  disposed = false;
  auto refused = MakeRef<TWatchedStream>(&disposed);
  // A 30-byte window on a 6-byte parent is refused, and the owned parent is still disposed.
  EXPECT_THROW(MakeRef<TPartialStream>(refused.detach(), 1, 30, true), EStreamError);
  EXPECT_TRUE(disposed);
}

TEST(CryptStream, KeyStreamFollowsTheParentPositionWhateverThePieces) {
  auto plain = PatternBytes(3000);
  std::vector<uint8_t> scrambled = plain;
  ApplyKeyStream(scrambled.data(), scrambled.size(), kKey, 0);
  // Index 33 is checked against the key's second character, so the key repeats every 32 bytes from
  // parent position 0.
  EXPECT_EQ(scrambled[0], plain[0] ^ '3');
  EXPECT_EQ(scrambled[33], plain[33] ^ 'D');

  for (int32_t piece : {1, 7, 1000, 5000}) {
    SCOPED_TRACE(piece);
    auto crypt = MakeRef<TCryptStream>(MemoryOf(scrambled).detach(), kKey, true);
    EXPECT_EQ(ReadAll(crypt.get(), piece), plain);
  }
  auto crypt = MakeRef<TCryptStream>(MemoryOf(scrambled).detach(), kKey, true);
  // Seeks that cross the 32-byte boundary or go backwards still decrypt, because each byte's key
  // follows its parent position.
  for (int64_t at : {int64_t(2999), int64_t(31), int64_t(64), int64_t(1)}) {
    crypt->SetPosition(at);
    EXPECT_EQ(crypt->ReadByte(), plain[static_cast<size_t>(at)]) << at;
  }
}

TEST(CryptStream, WritingScramblesACopyAndTwiceGivesTheBytesBack) {
  auto plain = PatternBytes(100);
  auto target = MakeRef<TMemoryStream>();
  auto crypt = MakeRef<TCryptStream>(target.get(), kKey, false);
  std::vector<uint8_t> source = plain;
  EXPECT_EQ(crypt->Write(source, 60, 0), 60);
  // The second write starts at offset 60 of a 100-byte source, so the count of 1000 is cut to 40.
  EXPECT_EQ(crypt->Write(source, 1000, 60), 40);
  EXPECT_EQ(source, plain);
  auto scrambled = Content(*target);
  EXPECT_NE(scrambled, plain);
  // Applying the key stream a second time from position 0 restores the plain bytes.
  ApplyKeyStream(scrambled.data(), scrambled.size(), kKey, 0);
  EXPECT_EQ(scrambled, plain);
}
