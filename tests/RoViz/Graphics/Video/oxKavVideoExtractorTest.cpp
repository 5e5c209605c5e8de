// The frame extractor on a fake source whose decodes the test can hold and fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "RoViz/Graphics/Video/MemoryYUVImage.h"
#include "RoViz/Graphics/Video/oxKavVideoExtractor.h"
#include "RoViz/Win32/SysExceptions.h"

namespace {

constexpr double kFps = 25;
constexpr double kFrameMs = 1000 / kFps;

// Writes the frame index into the first luma byte. Decodes wait while the gate is closed;
// frames in failing raise, frames in refused answer false.
class TFakeSource : public TFrameSource {
 public:
  TFakeSource(double fps, int64_t count) {
    VideoParams.Width = 8;
    VideoParams.Height = 8;
    VideoParams.FrameRate = fps;
    VideoParams.FrameCount = count;
  }
  bool GetFrame(int64_t frame, TYUVImage* image) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    decoded.push_back(frame);
    if (failing.count(frame)) throw Exception("GetFrame " + std::to_string(frame) + " failed");
    if (refused.count(frame)) return false;
    auto* memory = static_cast<TMemoryYUVImage*>(image);
    memory->Plane(0)->Row(0)[0] = static_cast<uint8_t>(frame);
    return true;
  }
  bool GetFrame24(int64_t, TBitmap*) override { return false; }

  void SetOpen(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    open = value;
    changed.notify_all();
  }
  // Waits until count decodes have started.
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= count; });
  }
  std::vector<int64_t> Decoded() {
    std::lock_guard<std::mutex> lock(mutex);
    return decoded;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int entered = 0;
  std::vector<int64_t> decoded;
  std::set<int64_t> failing, refused;
};

TRef<TMemoryYUVImage> Image() { return MakeRef<TMemoryYUVImage>(8, 8); }

// Polls (the job runs on its own thread) until the condition holds; false after a minute.
template <class F>
bool Eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Rig {
  explicit Rig(double fps = kFps, int64_t count = 100)
      : source(MakeRef<TFakeSource>(fps, count)), extractor(MakeRef<TKavVideoExtractor>(source.get(), false)) {}
  ~Rig() {
    source->SetOpen(true);
    extractor->StopAndClear();
  }
  // A finished frame put straight into the queue.
  void Queue(int64_t frame, TRef<TMemoryYUVImage> image = Image()) {
    image->Plane(0)->Row(0)[0] = static_cast<uint8_t>(frame);
    TVideoFrameEntry entry{image, frame * kFrameMs, frame};
    images.push_back(image);
    extractor->PutFrame(entry);
  }
  TRef<TFakeSource> source;
  TRef<TKavVideoExtractor> extractor;
  std::vector<TRef<TMemoryYUVImage>> images;  // the images' owner (the device's list in the player)
};

TEST(KavVideoExtractor, FrameIndexAndTimeRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct {
    double fps;
    int64_t count;
    bool looping;
    double time;
    int64_t frame;
  } cases[] = {
      {25, 100, false, 0, 0},        {25, 100, false, 59, 1},      {25, 100, false, 61, 2},
      {25, 100, false, 20, 0},       // half a frame: round half to even
      {25, 100, false, -500, 0},     {25, 100, false, 3960, 99},   {25, 100, false, 9000, 99},
      {25, 100, true, 4000, 0},      {25, 100, true, 4040, 1},     {25, 100, true, 9000, 25},
      {25, 0, true, 9000, 225},      // no frame count: neither wraps nor clamps
      {25, 100, false, nan, 0},      {25, 100, false, inf, 99},    {25, 100, true, -inf, 0},
      {0, 100, false, 5000, 0},      {-25, 100, false, 5000, 0},   {nan, 100, false, 5000, 0},
      {inf, 100, false, 5000, 0},
  };
  for (const auto& c : cases) {
    Rig rig(c.fps, c.count);
    rig.extractor->Looping = c.looping;
    EXPECT_EQ(rig.extractor->FrameIndexAtTime(c.time), c.frame) << c.fps << " " << c.time;
  }
  Rig rig;
  double start = 0, end = 0;
  rig.extractor->FrameTimeRange(10, start, end);
  EXPECT_DOUBLE_EQ(start, 380);
  EXPECT_DOUBLE_EQ(end, 420);
  Rig still(0, 1);
  still.extractor->FrameTimeRange(10, start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
}

// Holds the extractor's monitor for the test's thread (the extractor's calls re-enter it), so
// that the job, which takes its entries under the monitor, waits meanwhile.
class TJobHold {
 public:
  explicit TJobHold(TKavVideoExtractor* extractor) : extractor_(extractor) { extractor_->Lock(); }
  ~TJobHold() { extractor_->Unlock(); }
  TJobHold(const TJobHold&) = delete;
  TJobHold& operator=(const TJobHold&) = delete;

 private:
  TKavVideoExtractor* extractor_;
};

TEST(KavVideoExtractor, TakeFrameNearestEarlierOnTiesThenSchedulesTheNext) {
  Rig rig;
  rig.source->SetOpen(false);  // nothing decodes: only the queue's own choices show
  TJobHold hold(rig.extractor.get());
  TVideoFrameEntry entry;
  EXPECT_FALSE(rig.extractor->TakeFrame(4 * kFrameMs, entry));  // empty: none, and the time's own is next
  EXPECT_EQ(entry.Image, nullptr);
  EXPECT_EQ(rig.extractor->NextFrame(), 4);
  rig.Queue(3);
  rig.Queue(5);
  rig.Queue(6);
  ASSERT_TRUE(rig.extractor->TakeFrame(4 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 3);
  EXPECT_DOUBLE_EQ(entry.Time, 3 * kFrameMs);
  EXPECT_EQ(static_cast<TMemoryYUVImage*>(entry.Image.get())->Plane(0)->Row(0)[0], 3);
  // 3 stands in behind the time: its own frame (4) is asked for.
  EXPECT_EQ(rig.extractor->NextFrame(), 4);
  rig.extractor->PutFrame(entry);
  // At frame 5 the next (6) is queued already: nothing is asked for, and the request for 4,
  // behind it now, is dropped (it would send the job backwards).
  ASSERT_TRUE(rig.extractor->TakeFrame(5 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 5);
  EXPECT_EQ(rig.extractor->NextFrame(), -2);
  EXPECT_TRUE(rig.source->Decoded().empty());
  rig.extractor->PutFrame(entry);
  EXPECT_EQ(entry.Image, nullptr);
  EXPECT_EQ(entry.Frame, -2);
  EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{6, 3, 5}));
  // At frame 6 the next is 7.
  ASSERT_TRUE(rig.extractor->TakeFrame(6 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 6);
  EXPECT_EQ(rig.extractor->NextFrame(), 7);
  rig.extractor->PutFrame(entry);
  EXPECT_TRUE(rig.source->Decoded().empty());
}

// A frame queued before a seek still holds its frame: a seek to it asks for no decode, and it
// is handed out, as is its neighbour after it.
TEST(KavVideoExtractor, ASeekToAQueuedFrameDecodesNothingAndTakesThatFrame) {
  Rig rig;
  rig.source->SetOpen(false);
  TJobHold hold(rig.extractor.get());
  rig.Queue(3);
  rig.Queue(4);
  rig.Queue(5);
  rig.extractor->SeekTo(4 * kFrameMs, false);
  EXPECT_EQ(rig.extractor->NextFrame(), -2) << "a queued frame was asked for again";
  TVideoFrameEntry entry;
  ASSERT_TRUE(rig.extractor->TakeFrame(4 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 4);
  EXPECT_EQ(static_cast<TMemoryYUVImage*>(entry.Image.get())->Plane(0)->Row(0)[0], 4);
  EXPECT_EQ(rig.extractor->NextFrame(), -2) << "frame 5 is queued";
  rig.extractor->PutFrame(entry);
  ASSERT_TRUE(rig.extractor->TakeFrame(5 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 5);
  rig.extractor->PutFrame(entry);
  EXPECT_TRUE(rig.source->Decoded().empty());
}

// A seek with wait to a frame the queue holds returns at once, and the caller takes the frame
// next: the seek sends the job nowhere else, or a next frame asked for before it (a take that
// found nothing sends the job on) would be decoded into the image holding the frame sought.
TEST(KavVideoExtractor, ASeekToAQueuedFrameLeavesItForTheTake) {
  Rig rig;
  {
    TJobHold hold(rig.extractor.get());
    TVideoFrameEntry nothing;
    ASSERT_FALSE(rig.extractor->TakeFrame(3 * kFrameMs, nothing));  // sends the job on to frame 3
    ASSERT_EQ(rig.extractor->NextFrame(), 3);
    rig.Queue(1);  // frame 1 comes, in the only image the job could decode into
    rig.extractor->SeekTo(1 * kFrameMs, true);
    EXPECT_EQ(rig.extractor->NextFrame(), -2) << "the job is still sent past the frame sought";
  }
  // The job may run from here on.
  TVideoFrameEntry entry;
  ASSERT_TRUE(rig.extractor->TakeFrame(1 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 1);
  EXPECT_EQ(static_cast<TMemoryYUVImage*>(entry.Image.get())->Plane(0)->Row(0)[0], 1);
  rig.extractor->PutFrame(entry);
}

TEST(KavVideoExtractor, DecodesAheadAndGivesTheEndMarkerWhenOnlyFreeImagesWait) {
  Rig rig;
  rig.source->SetOpen(false);
  auto image = Image();
  rig.extractor->RecycleImage(image.get());
  rig.extractor->SeekTo(0, false);
  ASSERT_TRUE(rig.source->WaitEntered(1));
  TVideoFrameEntry entry;
  EXPECT_FALSE(rig.extractor->TakeFrame(0, entry)) << "the only image is being decoded";
  EXPECT_EQ(rig.extractor->NextFrame(), 1);
  rig.source->SetOpen(true);
  // Frame 0 comes, then the job goes on to the next one asked for, in the only image.
  ASSERT_TRUE(Eventually([&] { return rig.extractor->QueuedFrames() == std::vector<int64_t>{1}; }));
  EXPECT_EQ(rig.source->Decoded(), (std::vector<int64_t>{0, 1}));

  rig.source->SetOpen(false);
  rig.extractor->SeekTo(200, false);  // frame 1 goes stale; the job takes its image for 5
  ASSERT_TRUE(rig.source->WaitEntered(3));
  auto spare = Image();
  rig.extractor->RecycleImage(spare.get());
  ASSERT_TRUE(rig.extractor->TakeFrame(200, entry));
  EXPECT_TRUE(entry.IsEndMarker());
  EXPECT_EQ(entry.Image.get(), spare.get());
  rig.extractor->PutFrame(entry);
  EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{-2}));
  rig.source->SetOpen(true);
  // 5, and the next one asked for (6) in the free image.
  ASSERT_TRUE(Eventually([&] { return rig.extractor->QueuedFrames() == std::vector<int64_t>{5, 6}; }));
  ASSERT_TRUE(rig.extractor->TakeFrame(200, entry));
  EXPECT_EQ(entry.Frame, 5);
  EXPECT_EQ(entry.Image.get(), image.get());
}

// A take that finds only a frame behind the time's own (a clip starting late, a worker that fell
// behind) sends the job to the time's own frame, not past it: the caller puts the stand-in back
// and seeks to its time right after, and a job sent past it would decode that frame after the
// one following it, which costs a decoder a seek back to the key frame before it.
TEST(KavVideoExtractor, ATakeBehindTheTimeSendsTheJobToTheTimesOwnFrameNotPastIt) {
  struct {
    int64_t queued, at;
  } cases[] = {{0, 1}, {10, 16}};  // a clip's first frame at the second's time; a worker behind
  for (const auto& c : cases) {
    Rig rig;
    rig.source->SetOpen(false);
    rig.Queue(c.queued);
    TVideoFrameEntry entry;
    {
      TJobHold hold(rig.extractor.get());
      ASSERT_TRUE(rig.extractor->TakeFrame(c.at * kFrameMs, entry));
      EXPECT_EQ(entry.Frame, c.queued);
      EXPECT_EQ(rig.extractor->NextFrame(), c.at) << "sent past the frame of the time";
    }
    rig.extractor->PutFrame(entry);  // the stand-in back: the job has an image to decode into
    ASSERT_TRUE(rig.source->WaitEntered(1));
    rig.extractor->SeekTo(c.at * kFrameMs, false);
    rig.source->SetOpen(true);
    ASSERT_TRUE(Eventually([&] { return rig.extractor->IsQueued(c.at) && rig.extractor->NextFrame() == -2; }));
    EXPECT_EQ(rig.source->Decoded(), (std::vector<int64_t>{c.at})) << "queued " << c.queued << " at " << c.at;
  }
}

TEST(KavVideoExtractor, TheJobReusesFreeEntriesFirstThenTheFarthestFrame) {
  Rig rig;
  rig.Queue(1);
  rig.Queue(2);
  rig.Queue(9);
  TVideoFrameEntry entry;
  ASSERT_TRUE(rig.extractor->TakeFrame(2 * kFrameMs, entry));  // next: 3
  ASSERT_TRUE(Eventually([&] { return rig.extractor->NextFrame() == -2; }));
  EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{1, 3})) << "9 was the farthest from 3";
  auto free = Image();
  rig.extractor->RecycleImage(free.get());
  rig.extractor->PutFrame(entry);  // 2 back
  ASSERT_TRUE(rig.extractor->TakeFrame(3 * kFrameMs, entry));  // next: 4
  EXPECT_EQ(entry.Frame, 3);
  ASSERT_TRUE(Eventually([&] { return rig.extractor->NextFrame() == -2; }));
  EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{1, 2, 4})) << "the free image was used";
  EXPECT_EQ(rig.source->Decoded(), (std::vector<int64_t>{3, 4}));
}

TEST(KavVideoExtractor, SeekToWaitsForTheFrameAndEndsWithTheJob) {
  Rig rig;
  auto a = Image(), b = Image();
  rig.extractor->RecycleImage(a.get());
  rig.extractor->RecycleImage(b.get());
  rig.source->SetOpen(false);
  std::atomic<bool> returned{false};
  std::thread seeker([&] {
    rig.extractor->SeekTo(40 * kFrameMs, true);
    returned = true;
  });
  ASSERT_TRUE(rig.source->WaitEntered(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load()) << "returned before the frame was there";
  rig.source->SetOpen(true);
  seeker.join();
  const auto queued = rig.extractor->QueuedFrames();
  EXPECT_NE(std::find(queued.begin(), queued.end(), 40), queued.end());
  TVideoFrameEntry entry;
  ASSERT_TRUE(rig.extractor->TakeFrame(40 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 40);
  EXPECT_EQ(a->Stale.load() + b->Stale.load(), 0);
  rig.extractor->PutFrame(entry);
  ASSERT_TRUE(Eventually([&] {
    auto frames = rig.extractor->QueuedFrames();
    std::sort(frames.begin(), frames.end());
    return frames == std::vector<int64_t>{40, 41};
  }));

  // A wait also ends when the extractor stops meanwhile.
  rig.source->SetOpen(false);
  returned = false;
  std::thread second([&] {
    rig.extractor->SeekTo(80 * kFrameMs, true);
    returned = true;
  });
  ASSERT_TRUE(rig.source->WaitEntered(3));
  rig.extractor->StopAndClear();
  second.join();
  EXPECT_TRUE(returned.load());
  rig.source->SetOpen(true);
  EXPECT_TRUE(Eventually([&] { return rig.extractor->Finished(); }));
}

TEST(KavVideoExtractor, AFailedFrameIsLoggedSkippedAndTriedAgainAfterASeek) {
  for (bool raises : {true, false}) {
    SCOPED_TRACE(raises ? "exception" : "false");
    Rig rig;
    (raises ? rig.source->failing : rig.source->refused).insert(7);
    auto image = Image();
    rig.extractor->RecycleImage(image.get());
    rig.extractor->SeekTo(7 * kFrameMs, true);  // the wait ends although the frame failed
    EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{-2})) << "the image is free again";
    EXPECT_EQ(rig.extractor->NextFrame(), -2);
    TVideoFrameEntry entry;
    ASSERT_TRUE(rig.extractor->TakeFrame(7 * kFrameMs, entry));  // end marker; next: 7, skipped
    EXPECT_TRUE(entry.IsEndMarker());
    rig.extractor->PutFrame(entry);
    ASSERT_TRUE(Eventually([&] { return rig.extractor->NextFrame() == -2; }));
    EXPECT_EQ(rig.source->Decoded(), (std::vector<int64_t>{7}));
    // After a seek the frame is tried again; the job lives on and decodes others.
    rig.source->failing.clear();
    rig.source->refused.clear();
    rig.extractor->SeekTo(7 * kFrameMs, true);
    EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{7}));
    EXPECT_FALSE(rig.extractor->Finished());
  }
}

// A seek only marks the frames queued then: they are still handed out and not decoded again.
// A frame whose textures the device dropped has no picture left: it holds nothing for a seek or
// for TakeFrame, and the job decodes into its image first.
TEST(KavVideoExtractor, AFrameWhoseTexturesWereLostIsDecodedAgainUnlikeOneMarkedByASeek) {
  Rig rig;
  rig.source->SetOpen(false);
  {
    TJobHold hold(rig.extractor.get());
    rig.Queue(3);
    rig.Queue(4);
    rig.Queue(5);
    rig.images[1]->TexturesLost = 1;  // frame 4
    rig.extractor->SeekTo(5 * kFrameMs, false);
    EXPECT_EQ(rig.images[2]->Stale.load(), 1);
    EXPECT_EQ(rig.extractor->NextFrame(), -2) << "frame 5, marked by the seek, is still there";
    TVideoFrameEntry entry;
    ASSERT_TRUE(rig.extractor->TakeFrame(5 * kFrameMs, entry));
    EXPECT_EQ(entry.Frame, 5);
    rig.extractor->PutFrame(entry);
    ASSERT_TRUE(rig.extractor->TakeFrame(4 * kFrameMs, entry));
    EXPECT_EQ(entry.Frame, 3) << "the lost frame 4 is passed over (3 and 5 are as near; the earlier wins)";
    rig.extractor->PutFrame(entry);
    rig.extractor->SeekTo(4 * kFrameMs, false);
    EXPECT_EQ(rig.extractor->NextFrame(), 4) << "a seek to the lost frame decodes it again";
  }
  rig.source->SetOpen(true);
  ASSERT_TRUE(Eventually([&] { return rig.extractor->NextFrame() == -2 && rig.images[1]->TexturesLost.load() == 0; }));
  EXPECT_EQ(rig.source->Decoded(), (std::vector<int64_t>{4}));
  auto frames = rig.extractor->QueuedFrames();
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<int64_t>{3, 4, 5})) << "frame 4 was decoded into the lost frame's image";
  TVideoFrameEntry entry;
  ASSERT_TRUE(rig.extractor->TakeFrame(4 * kFrameMs, entry));
  EXPECT_EQ(entry.Frame, 4);
  EXPECT_EQ(entry.Image.get(), rig.images[1].get());
  EXPECT_EQ(static_cast<TMemoryYUVImage*>(entry.Image.get())->Plane(0)->Row(0)[0], 4);
  rig.extractor->PutFrame(entry);
}

TEST(KavVideoExtractor, AnImageFreedWhileQueuedLeavesTheQueue) {
  Rig rig;
  rig.source->SetOpen(false);
  auto kept = Image();
  rig.extractor->RecycleImage(kept.get());
  {
    auto gone = Image();
    rig.extractor->RecycleImage(gone.get());
    EXPECT_EQ(rig.extractor->QueuedCount(), 2);
  }
  EXPECT_EQ(rig.extractor->QueuedCount(), 1);
  rig.Queue(3);
  rig.images.clear();
  EXPECT_EQ(rig.extractor->QueuedFrames(), (std::vector<int64_t>{-2}));
}

TEST(KavVideoExtractor, StopAndClearInADecodeUnhooksEveryImage) {
  auto rig = std::make_unique<Rig>();
  auto decoding = Image(), queued = Image();
  rig->extractor->RecycleImage(decoding.get());
  rig->source->SetOpen(false);
  rig->extractor->SeekTo(0, false);
  ASSERT_TRUE(rig->source->WaitEntered(1));
  rig->extractor->RecycleImage(queued.get());
  TVideoFrameEntry taken;
  // Hold an image outside the extractor too.
  rig->Queue(9);
  ASSERT_TRUE(rig->extractor->TakeFrame(9 * kFrameMs, taken));
  rig->images.clear();
  rig->extractor->StopAndClear();  // returns while the decode is held
  EXPECT_EQ(rig->extractor->QueuedCount(), 0);
  EXPECT_EQ(decoding->ReleaseOwner(), nullptr);
  EXPECT_EQ(queued->ReleaseOwner(), nullptr);
  EXPECT_EQ(taken.Image->ReleaseOwner(), nullptr);
  rig->source->SetOpen(true);
  ASSERT_TRUE(Eventually([&] { return rig->extractor->Finished(); }));
  rig.reset();  // the extractor goes
  // Freeing the images now calls nothing (the sanitizers watch).
  decoding.reset();
  queued.reset();
  taken.Image.reset();
  // Nothing is queued after the stop.
  Rig other;
  other.extractor->StopAndClear();
  auto late = Image();
  other.extractor->RecycleImage(late.get());
  EXPECT_EQ(other.extractor->QueuedCount(), 0);
  EXPECT_EQ(late->ReleaseOwner(), nullptr);
}

TEST(KavVideoExtractor, TheWorkerStartsAStepLowerUntilItsFirstFrame) {
  Rig rig;
  rig.source->SetOpen(false);
  TActiveThread* worker = rig.extractor->Worker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->GetPriority(), -1);
  auto image = Image();
  rig.extractor->RecycleImage(image.get());
  rig.extractor->SeekTo(0, false);
  ASSERT_TRUE(rig.source->WaitEntered(1));
  EXPECT_EQ(worker->GetPriority(), -1);
  rig.source->SetOpen(true);
  EXPECT_TRUE(Eventually([&] { return worker->GetPriority() == 0; }));
}

}  // namespace
