#include "RoViz/Graphics/Video/oxFrameSource.h"

#include <gtest/gtest.h>

#include "RoViz/oxStream.h"

namespace {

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
  return MakeRef<StillSource>(static_cast<int32_t>(name.size()));
}
bool RefuseAvi(const std::u16string& name) { return !name.ends_with(u".avi"); }

TEST(FrameSources, HooksFilterAndParameterCache) {
  ClearVideoParams();
  bool freed = false;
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
  ASSERT_TRUE(FindVideoParams("/nonexistent/a.mp4:00.00.0000 00:00:00", params));
  EXPECT_EQ(params.Width, 18);
  EXPECT_EQ(RegisterVideoParams("/nonexistent/a.mp4:00.00.0000 00:00:00", TVideoParams{}), 0);
  EXPECT_EQ(RegisterVideoParams("/nonexistent/a.mp4:01.02.2026 10:00:00", TVideoParams{}), 1);
  SetVideoSourceFactory(previousFactory);
  SetVideoNameFilter(previousFilter);
  ClearVideoParams();
}

}  // namespace
