/*
 * Exercises the global hooks that open video sources, a factory and a name filter, along with the
 * cache of video parameters keyed by file name and last-write time text. Opening a source runs the
 * filter, then the factory, then records the source's parameters in a numbered slot. The hooks and
 * the cache are process-wide state, so each test saves and restores the hooks and clears or
 * re-initialises the cache; otherwise the slot numbers it checks would shift.
 */
#include "RoViz/Graphics/Video/oxFrameSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "RoViz/oxUTF8.h"

#include "RoViz/Win32/oqFolderEnum.h"
#include "RoViz/oxDateText.h"
#include "RoViz/oxStream.h"

namespace {

// Sets the caller's flag when it is disposed, so the test can see whether opening released a
// stream it was given ownership of.
class CountedStream : public TStringStream {
 public:
  explicit CountedStream(bool* freed) : TStringStream(std::string("data")), freed_(freed) {}

 protected:
  void Dispose() override {
    *freed_ = true;
    TStringStream::Dispose();
  }

 private:
  bool* freed_;
};

class StillSource : public TFrameSource {
 public:
  explicit StillSource(int32_t width) { VideoParams.Width = width; }
  bool GetFrame(int64_t, TYUVImage*) override { return false; }
  bool GetFrame24(int64_t, TBitmap*) override { return false; }
};

TRef<TFrameSource> MakeStill(TStream*, bool, const std::u16string& name) {
  // The width is the name's length, which marks the cache entry: "/nonexistent/a.mp4" is 13 + 5 =
  // 18 characters, the width checked below.
  return MakeRef<StillSource>(static_cast<int32_t>(name.size()));
}
// Returns false for names ending in ".avi", so "a.avi" is refused and "a.mp4" passes.
bool RefuseAvi(const std::u16string& name) { return !name.ends_with(u".avi"); }

TEST(FrameSources, HooksFilterAndParameterCache) {
  ClearVideoParams();
  bool freed = false;
  // After the detach no reference holds the stream, so the flag can only be set by an open that
  // releases it.
  TStream* stream = MakeRef<CountedStream>(&freed).detach();
  // No factory: nothing, the stream stays the caller's.
  TVideoSourceFactory previousFactory = SetVideoSourceFactory(nullptr);
  TVideoNameFilter previousFilter = SetVideoNameFilter(nullptr);
  EXPECT_FALSE(OpenVideoSource(stream, true, u"a.mp4"));
  EXPECT_FALSE(freed);
  SetVideoSourceFactory(&MakeStill);
  SetVideoNameFilter(&RefuseAvi);
  // A refused name releases an owned stream.
  EXPECT_FALSE(OpenVideoSource(stream, true, u"a.avi"));
  EXPECT_TRUE(freed);
  // Opened sources register their parameters once per name and time stamp.
  auto other = MakeRef<TStringStream>(std::string("x"));
  EXPECT_TRUE(OpenVideoSource(other.get(), false, u"/nonexistent/a.mp4"));
  EXPECT_TRUE(OpenVideoSource(other.get(), false, u"/nonexistent/a.mp4"));
  TVideoParams params;
  // The file does not exist, so its time text is all zeros; both opens above produced this one
  // key.
  ASSERT_TRUE(FindVideoParams("/nonexistent/a.mp4:00.00.0000 00:00:00", params));
  EXPECT_EQ(params.Width, 18);
  // Registering an existing key gives back its slot 0, and a new key takes the next slot, 1.
  EXPECT_EQ(RegisterVideoParams("/nonexistent/a.mp4:00.00.0000 00:00:00", TVideoParams{}), 0);
  EXPECT_EQ(RegisterVideoParams("/nonexistent/a.mp4:01.02.2026 10:00:00", TVideoParams{}), 1);
  SetVideoSourceFactory(previousFactory);
  SetVideoNameFilter(previousFilter);
  ClearVideoParams();
}

TEST(FrameSources, SameFileOnceAnotherDateTwiceKeyedByTheFilesTime) {
  InitFrameSource();
  char pattern[] = "/tmp/framesourceXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  const std::filesystem::path file = folder / "clip.mp4";
  std::ofstream(file) << "x";
  const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40);
  std::filesystem::last_write_time(file, stamp);
  const std::u16string name = Utf8ToWide(file.string());
  TVideoSourceFactory previous = SetVideoSourceFactory(&MakeStill);
  auto stream = MakeRef<TStringStream>(std::string("x"));
  ASSERT_TRUE(OpenVideoSource(stream.get(), false, name));
  ASSERT_TRUE(OpenVideoSource(stream.get(), false, name));
  std::filesystem::last_write_time(file, stamp + std::chrono::hours(1));
  ASSERT_TRUE(OpenVideoSource(stream.get(), false, name));
  SetVideoSourceFactory(previous);
  // Two entries, at slots 0 and 1: the next key gets slot 2.
  EXPECT_EQ(RegisterVideoParams("another", TVideoParams{}), 2);
  // The key's time is the record's last write through the date and time text.
  TFileRecord record;
  ASSERT_TRUE(FindFileRecord(name, record));
  const std::string key = file.string() + ":" +
                          WideToUtf8(SystemTimeToText(record.LastWrite, u"DD.MM.YYYY",
                                                      kTimeHours | kTimeMinutes | kTimeSeconds));
  TVideoParams params;
  EXPECT_TRUE(FindVideoParams(key, params));
  EXPECT_EQ(params.Width, int32_t(name.size()));
  std::filesystem::remove_all(folder);
  DoneFrameSource();
}

// For example, ("k", 12) gives "k12".
std::string Numbered(const char* prefix, int32_t i) {
  std::string text(prefix);
  text += std::to_string(i);
  return text;
}

TEST(FrameSources, SlotsGrowByDoublingFromSixteenAndKeepTheirRecords) {
  InitFrameSource();
  EXPECT_EQ(VideoParamsCapacity(), 0);
  for (int32_t i = 0; i < 33; ++i) {
    TVideoParams params;
    params.Width = i;
    params.CodecName = Utf8ToWide(Numbered("c", i));
    EXPECT_EQ(RegisterVideoParams(Numbered("k", i), params), i);
    // Capacity starts at 0 and is 16 for slots 0 to 15, 32 from slot 16, and 64 at slot 32.
    EXPECT_EQ(VideoParamsCapacity(), i < 16 ? 16 : i < 32 ? 32 : 64) << i;
  }
  for (int32_t i = 0; i < 33; ++i) {
    TVideoParams params;
    ASSERT_TRUE(FindVideoParams(Numbered("k", i), params));
    EXPECT_EQ(params.Width, i);
    EXPECT_EQ(params.CodecName, Utf8ToWide(Numbered("c", i)));
  }
  // Afterwards capacity is back to 0 and no key is found, so every entry is gone.
  DoneFrameSource();
  EXPECT_EQ(VideoParamsCapacity(), 0);
  TVideoParams params;
  EXPECT_FALSE(FindVideoParams("k0", params));
}

}  // namespace
