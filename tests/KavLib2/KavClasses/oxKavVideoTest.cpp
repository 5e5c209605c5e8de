// Video objects on fake frame sources (the luma of a frame is its index): the clip position, the
// frame drawn and its field, the clamps of the keys, the extractor shared by key and repetition
// and the placeholders of clips that do not play.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/ImageTaskList.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "KavLib2/support/VideoTestSupport.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/oxIni.h"

namespace {

using videotest::OpenLevelSource;
using videotest::TVideoDrawer;

struct ErrorPicture {
  std::u16string Line1, Line2;
};
std::vector<ErrorPicture> gErrorPictures;
TRef<TImage> RecordErrorPicture(const std::u16string& line1, const std::u16string& line2, TColor32 text, TColor32 back,
                                double weight) {
  gErrorPictures.push_back({line1, line2});
  return PlainErrorImage(line1, line2, text, back, weight);
}

std::string Video(const std::string& name, const std::string& keys) {
  return "object " + name + ":Video\r\nGUID={" + name + "}\r\n" + keys + "end\r\n";
}

// Three slides starting at 0, 5000 and 9000 ms, each holding its objects; a clip list.
std::string Show(const std::string& slide1, const std::string& slide2 = "", const std::string& slide3 = "",
                 const std::string& tracks = "") {
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\nopt_repeat=repeat\r\n"
         "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\nopt_synchpos2=9000\r\nopt_synchpos3=12000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + slide1 + "end\r\n"
         "[Slide2]\r\nobject Container:Root\r\n" + slide2 + "end\r\n"
         "[Slide3]\r\nobject Container:Root\r\n" + slide3 + "end\r\n"
         "[Tracks]\r\n" + tracks;
}

std::string ClipNode(const std::string& guid, const std::string& keys) {
  return "object C:VideoClip\r\nClipGUID=" + guid + "\r\n" + keys + "end\r\n";
}

template <class T>
T* FirstOf(TKavObject* root) {
  if (auto* hit = dynamic_cast<T*>(root)) return hit;
  for (TKavObject* child : root->Children)
    if (T* hit = FirstOf<T>(child)) return hit;
  return nullptr;
}
TKavVideo* FirstVideo(TKavObject* root) { return FirstOf<TKavVideo>(root); }

// A picture record of the clip's frame size (16 x 8).
std::string Picture(const std::string& keys) {
  return "object P:Image\r\nGUID={P}\r\nImageName=frame.raw\r\n" + keys + "end\r\n";
}

class VideoObjectTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    InitKavVideoObject();
    previousFactory_ = SetVideoSourceFactory(&OpenLevelSource);
    previousErrorHook_ = SetErrorImageHook(&RecordErrorPicture);
    gErrorPictures.clear();
    for (const char16_t* name : {u"a.avi", u"b.avi", u"interlaced.ts", u"interlaced-bff.ts", u"short.avi", u"broken.avi", u"zero.avi",
                                u"locked.avi"})
      Memory()->Files[name] = "clip";
    Videos.OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
  }
  void TearDown() override {
    cache_.reset();
    producer_.reset();
    source_.reset();
    SetErrorImageHook(previousErrorHook_);
    SetVideoSourceFactory(previousFactory_);
    DoneKavVideoObject();
    SlideTest::TearDown();
  }
  // The slide at a show position (0, 1, 2 the first repetition, 3 .. the next).
  TKavSlide* Build(const std::string& text, int32_t position = 0) {
    source_ = MakeMemorySource(text);
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    return Produce(position);
  }
  TKavSlide* Produce(int32_t position) {
    containers_.push_back(producer_->CreateContainer(position));
    return containers_.back()->Slide.get();
  }
  // Sets the slide-relative time, prepares, draws (Broadcast included) and answers the last
  // video call (nil when none was drawn).
  const TVideoDrawer::VideoCall* DrawAt(TKavSlide* slide, double t) {
    slide->Update(true, slide->Start + t);
    slide->PrepareResources(&Videos);
    const size_t before = Videos.Videos.size();
    Videos.DrawItem(slide);
    return Videos.Videos.size() > before ? &Videos.Videos.back() : nullptr;
  }
  void DropSlides() { containers_.clear(); }
  // Asks done() until it holds (the clip's worker runs on its own thread), for a minute at most.
  template <class Done>
  static bool Until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // One pass of the show engine over a slide alone on the screen: the slide takes the time and,
  // when it asks for a draw (or force), is drawn under the device lock as the player draws.
  struct PassResult {
    bool Asked = false;  // the slide said something in it changed
    int Level = -1;      // the luma of the video frame drawn, -1 without one
  };
  PassResult Pass(TKavSlide* slide, double t, bool force = false) {
    PassResult result;
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    slide->Update(true, slide->Start + t);
    result.Asked = slide->HasContent();
    if (!result.Asked && !force) return result;
    const size_t before = Videos.Videos.size();
    Videos.DrawItem(slide);
    if (Videos.Videos.size() > before) result.Level = Videos.Videos.back().Level;
    return result;
  }

  // The engine's passes after a jump: the first forced, then those the slide asks for, each
  // noted in the trace (" -" for one without a video frame) and handed to drawn(level, trace)
  // until it says enough, for a minute at most. Answers the trace.
  template <class Drawn>
  std::string PassesUntil(TKavSlide* slide, double t, Drawn drawn) {
    std::string shown;
    bool force = true;
    Until([&] {
      const PassResult pass = Pass(slide, t, force);
      const bool counted = force || pass.Asked;
      force = false;
      if (!counted) return false;
      shown += pass.Level < 0 ? " -" : " " + std::to_string(pass.Level);
      return drawn(pass.Level, shown);
    });
    return shown;
  }

  TVideoDrawer Videos;
  TRef<TKavSource> source_;
  TRef<TSlideProducer> producer_;
  TRef<TSlideCache> cache_;
  std::vector<TRef<TDrawContainer>> containers_;

 private:
  TVideoSourceFactory previousFactory_ = nullptr;
  TErrorImageHook previousErrorHook_ = nullptr;
};

TEST_F(VideoObjectTest, VideoPositionTable) {
  // Keys, slide index, slide-relative time and the clip position (ms). The clip lasts 10 s; the
  // clip record "K" starts on slide index 1 (5000 ms), slide index 2 starts at 9000 ms.
  const std::string clip = ClipNode("K", "FileName=a.avi\r\nDuration=6000\r\nStartVideoTime=1000\r\nStartSlideIdx=1\r\n");
  struct Case {
    const char* name;
    std::string keys;
    int32_t slide;
    double t, position;
  } cases[] = {
      {"before the start", "FileName=a.avi\r\nStartKAVTime=1000\r\nStartVideoTime=2000\r\n", 0, 500, 2000},
      {"after the start", "FileName=a.avi\r\nStartKAVTime=1000\r\nStartVideoTime=2000\r\n", 0, 1600, 2600},
      {"after the duration", "FileName=a.avi\r\nDuration=3000\r\n", 0, 4500, 3000},
      {"appearance delay", "FileName=a.avi\r\nDeltaTime1=800\r\n", 0, 500, 0},
      {"multiplier 2", "FileName=a.avi\r\nFPSMultiplier=2\r\nStartVideoTime=1000\r\n", 0, 1000, 3000},
      {"multiplier 2 past the duration", "FileName=a.avi\r\nFPSMultiplier=2\r\nDuration=4000\r\n", 0, 3000, 4000},
      {"multiplier 0 counts 1", "FileName=a.avi\r\nFPSMultiplier=0\r\n", 0, 1000, 1000},
      {"NaN multiplier counts 1", "FileName=a.avi\r\nFPSMultiplier=nan\r\n", 0, 1000, 1000},
      {"NaN start and video time", "FileName=a.avi\r\nStartKAVTime=nan\r\nStartVideoTime=nan\r\n", 0, 1000, 1000},
      {"clip on its first slide", "ClipGUID=K\r\n", 1, 1000, 2000},
      {"clip continued later", "ClipGUID=K\r\n", 2, 1000, 6000},
      {"continued past its end", "ClipGUID=K\r\n", 2, 3000, 7000},
  };
  for (const Case& k : cases) {
    std::string slides[3];
    slides[k.slide] = Video("V", k.keys);
    TKavSlide* slide = Build(Show(slides[0], slides[1], slides[2], clip), k.slide);
    TKavVideo* video = slide ? FirstVideo(slide) : nullptr;
    ASSERT_NE(video, nullptr) << k.name;
    EXPECT_NEAR(video->PositionAt(k.t), k.position, 1e-6) << k.name;
    // The frame drawn is the one of that position (the object shows from its appearance on).
    const TVideoDrawer::VideoCall* call = DrawAt(slide, k.t);
    if (video->Props->DeltaTime1 > k.t) {
      EXPECT_EQ(call, nullptr) << k.name;
      DropSlides();
      continue;
    }
    ASSERT_NE(call, nullptr) << k.name;
    EXPECT_EQ(call->Level, std::lround(k.position * 25 / 1000)) << k.name;
    DropSlides();
  }
}

TEST_F(VideoObjectTest, FramesFollowTheTimeAndSeeksAndACutClipKeepsItsLastFrame) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=short.avi\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  struct Step {
    double t;
    int level;
  } steps[] = {{0, 0}, {40, 1}, {80, 2}, {2000, 50}, {400, 10}, {3960, 99},
               // frames 100 on do not decode: the frame last drawn stays
               {4500, 99}, {4900, 99}, {1000, 25}};
  for (const Step& s : steps) {
    const TVideoDrawer::VideoCall* call = DrawAt(slide, s.t);
    ASSERT_NE(call, nullptr) << s.t;
    EXPECT_EQ(call->Level, s.level) << s.t;
    EXPECT_EQ(video->Wrapper->UseCount, 0) << "Broadcast gives the frame back";
  }
  // The frame fills the object's quad: 16 x 8 frame pixels placed into the 800 x 600 slide.
  const TVideoDrawer::VideoCall& call = Videos.Videos.back();
  EXPECT_EQ(call.Record.SourceRect.right, 16.0f);
  EXPECT_EQ(call.Record.SourceRect.bottom, 8.0f);
  EXPECT_FLOAT_EQ(call.First.x * 16, 800.0f);
  EXPECT_FLOAT_EQ(call.Second.y * 8, 400.0f);
  EXPECT_FLOAT_EQ(call.Origin.x, -400.0f);
  EXPECT_FLOAT_EQ(call.Origin.y, -200.0f);

  // Drawn under the device lock, a jump into the cut part cannot wait for the worker: the
  // object asks for a draw once the worker gave up on the frame, and the frame last drawn
  // shows.
  ASSERT_NE(DrawAt(slide, 3960), nullptr);
  int level = Pass(slide, 4600, true).Level;
  EXPECT_TRUE(level == -1 || level == 99) << level;
  Until([&] { return level >= 0 || (level = Pass(slide, 4600).Level) >= 0; });
  EXPECT_EQ(level, 99);
}

// Readying a slide from a time sends its clips there ahead of the first frame; the first such
// seek stands (a later one, or the draw's own time, does not move the extractor again).
TEST_F(VideoObjectTest, BroadcastReachesTheVideosThroughTheirParentsOnly) {
  // One video on the slide, one inside a picture; the second slide has none.
  const std::string nested = "object P:Image\r\nGUID={P}\r\n" + Video("W", "FileName=b.avi\r\n") + "end\r\n";
  TKavSlide* withVideos = Build(Show(Video("V", "FileName=a.avi\r\n") + nested));
  TKavSlide* without = Produce(1);
  ASSERT_NE(withVideos, nullptr);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(withVideos->ChildCount(), 2);
  TKavObject* picture = withVideos->Child(1);
  ASSERT_EQ(picture->ChildCount(), 1);
  EXPECT_EQ(withVideos->BroadcastListeners(), 2);
  EXPECT_EQ(picture->BroadcastListeners(), 1);
  EXPECT_EQ(without->BroadcastListeners(), 0);
  // Children built again from their records leave and rejoin the tree: counted once.
  withVideos->BuildChildren();
  EXPECT_EQ(withVideos->BroadcastListeners(), 2);
  picture = withVideos->Child(1);
  picture->BuildChildren();
  EXPECT_EQ(picture->BroadcastListeners(), 1);
  EXPECT_EQ(withVideos->BroadcastListeners(), 2);
  // The nested video hears the end of the frame: it gives its frame back.
  auto* video = dynamic_cast<TKavVideo*>(picture->Child(0));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(DrawAt(withVideos, 400), nullptr);
  ASSERT_TRUE(video->Wrapper);
  EXPECT_EQ(video->Wrapper->UseCount, 0) << "Broadcast gives the frame back";
  DropSlides();
}

TEST_F(VideoObjectTest, ReadyingFromATimeSeeksTheClipOnce) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\nStartVideoTime=1000\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  slide->PrepareResources(&Videos);
  slide->RefreshResources(&Videos, 1000);  // clip position 2000 ms: frame 50
  ASSERT_TRUE(video->Playable());
  TKavVideoExtractor* extractor = video->Wrapper->Extractor.get();
  auto holds = [&](int64_t frame) {
    const std::vector<int64_t> queued = extractor->QueuedFrames();
    return std::find(queued.begin(), queued.end(), frame) != queued.end();
  };
  ASSERT_TRUE(Until([&] { return holds(50); })) << "the extractor decodes from 2000 ms";
  slide->RefreshResources(&Videos, 0);  // would be frame 25
  // Once the worker has nothing left to do, a seek to frame 25 would show as that frame decoded.
  ASSERT_TRUE(Until([&] { return extractor->NextFrame() < 0; })) << "the worker is still busy a minute later";
  for (int64_t frame : extractor->QueuedFrames()) EXPECT_TRUE(frame < 0 || frame >= 50) << frame;
  const TVideoDrawer::VideoCall* call = DrawAt(slide, 1000);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Level, 50);
}

// A clip is readied with its slide's pictures, on the thread that builds the slide: its frame
// buffers are made and its first frame decoded there, so the engine's pass that first readies
// and draws the slide (under the device lock, which the worker writing a frame needs) makes no
// buffers and shows the slide's first frame at once.
TEST_F(VideoObjectTest, AClipIsReadiedWithItsSlidesPictures) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\nStartVideoTime=400\r\n")));  // from frame 10
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->Playable());
  std::thread::id ahead;
  std::thread([&] {
    ahead = std::this_thread::get_id();
    slide->PreparePictures(&Videos);
  }).join();
  ASSERT_EQ(Videos.VideoTexturesMadeBy(), (std::vector<std::thread::id>{ahead, ahead}))
      << "the frame buffers are made with the slide's pictures";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!video->Wrapper->IsDecoded(10) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(video->Wrapper->IsDecoded(10)) << "the first frame is decoded ahead of the slide";
  {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    slide->PrepareResources(&Videos);
    slide->RefreshResources(&Videos, 0);
  }
  EXPECT_EQ(Pass(slide, 0, true).Level, 10) << "the first frame is drawn at once";
  EXPECT_EQ(Videos.VideoTexturesMadeBy().size(), 2u) << "the pass made no frame buffers";
  DropSlides();
}

// The pass at a cut may come a few frames into the new slide (a frame takes the drawing thread
// 50-100 ms). The clip readied from the slide's start shows the frame decoded for it at once,
// never an empty area, until the position's own comes; a draw far into the slide (a jump) shows
// nothing from before it.
TEST_F(VideoObjectTest, AClipsFirstDrawAFewFramesInShowsItsReadiedFirstFrame) {
  struct Case {
    double t;
    int first;  // the frame of the first draw, -1 none
  } cases[] = {{40, 0}, {120, 0}, {400, 0}, {2000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\n")));
    TKavVideo* video = FirstVideo(slide);
    ASSERT_NE(video, nullptr);
    slide->PreparePictures(&Videos);
    slide->PrepareResources(&Videos);
    slide->RefreshResources(&Videos, 0);  // as the engine readies a slide coming
    ASSERT_TRUE(Until([&] { return video->Wrapper->IsDecoded(0) && video->Wrapper->Extractor->NextFrame() < 0; }));
    // Under the device lock the worker cannot write the position's frame before the draw.
    EXPECT_EQ(Pass(slide, c.t, true).Level, c.first);
    const int own = static_cast<int>(std::lround(c.t * 25 / 1000));
    EXPECT_TRUE(Until([&] { return Pass(slide, c.t, true).Level == own; })) << "the position's frame never came";
    DropSlides();
  }
}

// A slide drawn under the device lock cannot wait for the worker, which needs that lock to
// write a frame: the draw goes on without the frame, and the next draw after the lock was
// given up shows it.
TEST_F(VideoObjectTest, ADrawUnderTheDeviceLockDoesNotWaitForTheWorker) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\n")));
  ASSERT_NE(FirstVideo(slide), nullptr);
  std::future<bool> drawn = std::async(std::launch::async, [&] {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    return DrawAt(slide, 0) != nullptr;
  });
  if (drawn.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the draw under the device lock waits for the worker forever";
    std::_Exit(1);  // the deadlocked threads cannot be ended
  }
  EXPECT_FALSE(drawn.get()) << "no frame could be decoded while the lock was held";
  const TVideoDrawer::VideoCall* call = DrawAt(slide, 40);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Level, 1);
}

// The engine draws a slide only while something in it changed: a playing clip must say so
// whenever the show clock moves its position off the frame drawn last, and only then.
TEST_F(VideoObjectTest, APlayingClipAsksForADrawWhenANewerFrameIsDue) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(DrawAt(slide, 1000), nullptr);  // frame 25: 980 to 1020 ms
  struct Step {
    double t;
    bool due;
  } steps[] = {{1010, false}, {1019, false}, {1020, true}, {979, true}, {1500, true}};
  for (const Step& s : steps) {
    video->MarkDrawn(false);
    slide->Update(true, slide->Start + s.t);
    EXPECT_EQ(video->ContentChanged, s.due) << s.t;
  }
}

// The engine skips a pass when nothing on the screen changed. A clip alone on its slide whose
// first frame is not decoded at its first draw (the player draws under the device lock, so the
// draw does not wait for it) must still appear once the frame comes, whether the show stands
// (paused on its first slide) or runs.
TEST_F(VideoObjectTest, AClipAloneOnItsSlideAppearsOnceItsFirstFrameIsDecoded) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "standing");
    TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\n")));
    ASSERT_NE(FirstVideo(slide), nullptr);
    slide->PrepareResources(&Videos);
    double t = 0;
    EXPECT_EQ(Pass(slide, t, true).Level, -1) << "the worker cannot decode while the draw holds the device lock";
    int level = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (level < 0 && std::chrono::steady_clock::now() < deadline) {
      if (running) t += 16;
      level = Pass(slide, t).Level;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the engine's pacing
    }
    EXPECT_GE(level, 0) << "the clip never appeared";
    DropSlides();
  }
  // A clip whose source is not open yet at its first draw asks for a draw once it is.
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  slide->PrepareResources(&Videos);
  video->Wrapper->Status = kVideoNotOpened;
  EXPECT_EQ(Pass(slide, 0, true).Level, -1);
  EXPECT_FALSE(Pass(slide, 0).Asked);
  video->Wrapper->Status = kVideoOpen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int level = -1;
  while (level < 0 && std::chrono::steady_clock::now() < deadline) {
    level = Pass(slide, 0).Level;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(level, 0) << "the clip never appeared once its source opened";
  DropSlides();
}

// A clip that stands (the show paused inside it, or past the clip's end on a longer slide)
// shows the one frame of its position and stops asking for draws, also after the extractor
// decoded ahead of it.
TEST_F(VideoObjectTest, AStandingClipKeepsItsFrameAndStopsAskingForDraws) {
  struct Case {
    const char* name;
    std::string keys;
    double t;
    int frame;
  } cases[] = {
      {"paused", "FileName=a.avi\r\n", 1570, 39},
      {"after the clip's end", "FileName=a.avi\r\nDuration=3000\r\n", 4000, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKavSlide* slide = Build(Show(Video("V", c.keys)));
    TKavVideo* video = FirstVideo(slide);
    ASSERT_NE(video, nullptr);
    slide->PrepareResources(&Videos);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int level = -1;
    while (level != c.frame && std::chrono::steady_clock::now() < deadline) {
      level = Pass(slide, c.t, true).Level;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(level, c.frame);
    TKavVideoExtractor* extractor = video->Wrapper->Extractor.get();
    // The extractor decodes the next frame ahead of the one drawn.
    auto idle = [&] {
      while (extractor->NextFrame() >= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return extractor->NextFrame() < 0;
    };
    ASSERT_TRUE(idle());
    const std::vector<int64_t> ahead = extractor->QueuedFrames();
    EXPECT_NE(std::find(ahead.begin(), ahead.end(), c.frame + 1), ahead.end());
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      EXPECT_FALSE(Pass(slide, c.t).Asked);
      EXPECT_EQ(Pass(slide, c.t, true).Level, c.frame);
      ASSERT_TRUE(idle());
    }
    DropSlides();
  }
}

// A clip played by the engine's passes under the device lock keeps following the show clock
// to its end, each frame drawn no earlier than the one before.
TEST_F(VideoObjectTest, APlayingClipDrawnUnderTheDeviceLockFollowsTheClock) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\nDuration=3000\r\n")));
  ASSERT_NE(FirstVideo(slide), nullptr);
  slide->PrepareResources(&Videos);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(60);
  int last = -1;
  double t = 0;
  // The show clock runs on real time, as the player's does.
  while (last < 75 && std::chrono::steady_clock::now() < deadline) {
    t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int level = Pass(slide, t).Level;
    if (level >= 0) {
      EXPECT_GE(level, last) << t;
      last = level;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the engine's pacing
  }
  EXPECT_EQ(last, 75) << "the clip stopped at " << last << " at " << t << " ms";
  DropSlides();
}

// A jump onto a clip's slide, or within it, forward or back: the clip shows the frame of the
// position it jumped to, never a frame decoded for the time before the jump and never one after
// the position (which would step back once the position's own came). A running show readies
// its slides from the new time before its clock runs (as the engine does), and then the first
// draw has that frame; a paused one draws under the device lock, which the worker needs, so it
// may show nothing until the frame comes, but nothing else. The clip is "locked.avi", whose
// frames are written under the device lock as a device's are.
TEST_F(VideoObjectTest, AJumpShowsTheFrameOfItsPositionFirst) {
  struct Case {
    const char* name;
    double from;  // the clip played here before the jump; < 0: readied from the start only
    double to;
    bool running;
  } cases[] = {
      {"onto the slide, running", -1, 2000, true},  {"onto the slide, paused", -1, 2000, false},
      {"forward within, running", 400, 3000, true}, {"forward within, paused", 400, 3000, false},
      {"back within, running", 3000, 400, true},    {"back within, paused", 3000, 400, false},
  };
  const auto frameAt = [](double t) { return static_cast<int>(std::lround(t * 25 / 1000)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\n")));
    TKavVideo* video = FirstVideo(slide);
    ASSERT_NE(video, nullptr);
    slide->PrepareResources(&Videos);
    ASSERT_TRUE(video->Playable());
    TKavVideoExtractor* extractor = video->Wrapper->Extractor.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The extractor has decoded ahead of what was shown before the jump.
    const auto idle = [&] {
      while (extractor->NextFrame() >= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return extractor->NextFrame() < 0;
    };
    if (c.from < 0) {
      slide->RefreshResources(&Videos, 0);  // a slide coming is readied from its start
    } else {
      int level = -1;
      while (level != frameAt(c.from) && std::chrono::steady_clock::now() < deadline) {
        level = Pass(slide, c.from, true).Level;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(level, frameAt(c.from));
    }
    ASSERT_TRUE(idle());

    if (c.running) slide->RefreshResources(&Videos, c.to);  // before the clock runs
    const int first = frameAt(c.to);
    std::string shown;  // the frame of every draw, "-" when the clip was not drawn
    int last = -1, draws = 0;
    double t = c.to;
    bool force = true;
    while (last < first + 2 && std::chrono::steady_clock::now() < deadline) {
      const PassResult pass = Pass(slide, t, force);
      if (force || pass.Asked) {
        ++draws;
        shown += pass.Level < 0 ? " -" : " " + std::to_string(pass.Level);
        if (pass.Level >= 0) {
          EXPECT_GE(pass.Level, first) << "a frame from before the jump:" << shown;
          EXPECT_LE(pass.Level, frameAt(t)) << "a frame after the position:" << shown;
          EXPECT_GE(pass.Level, last) << "a step back:" << shown;
          last = pass.Level;
        }
        if (draws == 1 && c.running) {
          EXPECT_EQ(pass.Level, first) << "the first draw";
        }
      }
      force = false;
      // A paused show runs on once its frame is seen. The clock steps 16 ms a pass, many times
      // faster than real time, so on a starved machine it would leave behind every frame the
      // worker can decode: it runs at most two frames past the last one seen.
      if (c.running || last >= first) t = std::min(t + 16, (std::max(last, first) + 2) * 40.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the engine's pacing
    }
    EXPECT_GE(last, first + 2) << shown;
    RecordProperty(c.name, shown);
    DropSlides();
  }
}

// Objects sharing one clip's extractor (the same clip record, or the same object name) show
// each the frame of its own position: two drawn in one pass at different positions (two on a
// slide, or the two slides of a transition) never show each other's frame; one at the same
// position shares the frame.
TEST_F(VideoObjectTest, ObjectsSharingAClipDrawnInOnePassShowOnlyTheirOwnFrames) {
  struct Case {
    const char* name;
    std::string slide1, slide2;
    double t1, t2;            // slide-relative times of the pass (slide 2 drawn when t2 >= 0)
    std::vector<int> frames;  // the frame of each object's position, in drawing order
  } cases[] = {
      {"one clip record, two start times on a slide",
       Video("A", "ClipGUID=K\r\n") + Video("B", "ClipGUID=K\r\nStartKAVTime=1000\r\n"), "", 2000, -1, {50, 25}},
      {"one object name on two slides, a transition",
       Video("V", "FileName=a.avi\r\n"), Video("V", "FileName=a.avi\r\nStartVideoTime=4000\r\n"), 1000, 0, {25, 100}},
      {"one object name on two slides at one position", Video("V", "FileName=a.avi\r\n"),
       Video("V", "FileName=a.avi\r\nStartVideoTime=1000\r\n"), 1000, 0, {25, 25}},
  };
  struct TwoSlides : TDrawItem {
    TKavSlide* Slides[2] = {nullptr, nullptr};
    void Draw(TDeviceDrawer* drawer) override {
      for (TKavSlide* slide : Slides)
        if (slide) drawer->DrawItem(slide);
    }
    void Broadcast(TDeviceDrawer* drawer) override {
      for (TKavSlide* slide : Slides)
        if (slide) slide->Broadcast(drawer);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKavSlide* first = Build(Show(c.slide1, c.slide2, "", ClipNode("K", "FileName=a.avi\r\n")), 0);
    TKavSlide* second = c.t2 >= 0 ? Produce(1) : nullptr;
    auto pass = MakeRef<TwoSlides>();
    pass->Slides[0] = first;
    pass->Slides[1] = second;
    for (int k = 0; k < 4; ++k) {
      first->Update(true, first->Start + c.t1);
      first->PrepareResources(&Videos);
      if (second) {
        second->Update(true, second->Start + c.t2);
        second->PrepareResources(&Videos);
      }
      const size_t before = Videos.Videos.size();
      Videos.DrawItem(pass.get());
      std::vector<int> drawn;
      for (size_t i = before; i < Videos.Videos.size(); ++i) drawn.push_back(Videos.Videos[i].Level);
      std::string shown;
      for (int level : drawn) shown += " " + std::to_string(level);
      ASSERT_FALSE(drawn.empty()) << "nothing drawn";
      EXPECT_EQ(drawn[0], c.frames[0]) << "the first object drew:" << shown;
      if (c.frames[0] == c.frames[1]) {
        EXPECT_EQ(drawn, c.frames) << "the second object shares the frame:" << shown;
      } else {
        // The second object has no frame of its own while the first holds the clip's.
        EXPECT_TRUE(drawn.size() == 1 || (drawn.size() == 2 && drawn[1] == c.frames[1])) << shown;
      }
    }
    DropSlides();
  }
}

// A jump from a slide onto another whose object shares the clip's extractor (its name or clip
// record), landing near the frame drawn before it: no frame from before the jump stands in for
// the new position while its frame is decoded. A paused show draws under the device lock (which
// the worker writing a frame needs), so it may show nothing until the frame comes.
TEST_F(VideoObjectTest, AJumpOntoASlideSharingTheClipShowsNoFrameFromBeforeIt) {
  struct Case {
    const char* name;
    const char* startVideoTime;  // slide 2's object; slide 1's starts at 0 and is left at 1000 ms
    int first;                   // the frame slide 2 shows first
  } cases[] = {
      {"ahead", "1300", 32},
      {"a little back", "950", 24},
      {"far ahead", "5000", 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("FileName=locked.avi\r\nStartVideoTime=") + c.startVideoTime + "\r\n";
    TKavSlide* from = Build(Show(Video("V", "FileName=locked.avi\r\n"), Video("V", target)), 0);
    TKavSlide* to = Produce(1);
    ASSERT_TRUE(FirstVideo(from) && FirstVideo(to));
    ASSERT_EQ(FirstVideo(from)->Wrapper, FirstVideo(to)->Wrapper);
    from->PrepareResources(&Videos);
    to->PrepareResources(&Videos);
    ASSERT_TRUE(Until([&] { return Pass(from, 1000, true).Level == 25; })) << "slide 1 never showed frame 25";
    int last = -1;
    const std::string shown = PassesUntil(to, 0, [&](int level, const std::string& trace) {
      if (level >= 0) {
        EXPECT_EQ(level, c.first) << trace;
        last = level;
      }
      return last >= c.first;
    });
    EXPECT_EQ(last, c.first) << shown;
    DropSlides();
  }
}

// The worker may decode over the frame a jump asked for before it is drawn: with two frame
// buffers, one holding the frame drawn last, a take that sends the worker on to the next frame
// leaves it the buffer holding the position's own. The frame is asked for again, never taken
// as lost: a frame drawn before the jump does not stand in for it.
TEST_F(VideoObjectTest, AJumpsFrameDecodedOverIsAskedForAgain) {
  TKavSlide* slide = Build(Show(Video("V", "FileName=locked.avi\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  slide->PrepareResources(&Videos);
  ASSERT_TRUE(Until([&] { return Pass(slide, 3000, true).Level == 75; })) << "frame 75 never showed";
  TKavVideoExtractor* extractor = video->Wrapper->Extractor.get();
  // The jump back: under the device lock the worker cannot write frame 10 yet.
  EXPECT_EQ(Pass(slide, 400, true).Level, -1);
  ASSERT_TRUE(Until([&] { return extractor->IsQueued(10) && extractor->NextFrame() < 0; }));
  // A take sends the worker on to frame 11; its one free buffer holds frame 10.
  TVideoFrameEntry entry;
  ASSERT_TRUE(extractor->TakeFrame(400, entry));
  ASSERT_EQ(entry.Frame, 10);
  extractor->PutFrame(entry);
  ASSERT_TRUE(Until([&] { return extractor->IsQueued(11) && !extractor->IsQueued(10) && extractor->NextFrame() < 0; }))
      << "frame 10 decoded over";
  int level = -1;
  const std::string shown = PassesUntil(slide, 400, [&](int drawn, const std::string&) {
    level = drawn;
    return level >= 0;
  });
  EXPECT_EQ(level, 10) << shown;
  DropSlides();
}

// A clip source whose decodes wait while its gate is closed (the luma of a frame is its index).
class TGatedSource : public TFrameSource {
 public:
  TGatedSource() {
    VideoParams.Width = 16;
    VideoParams.Height = 8;
    VideoParams.FrameRate = 25;
    VideoParams.FrameCount = videotest::kFrames;
  }
  bool GetFrame(int64_t frame, TYUVImage* image) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    static_cast<TMemoryYUVImage*>(image)->Plane(0)->Row(0)[0] = static_cast<uint8_t>(frame);
    return true;
  }
  bool GetFrame24(int64_t, TBitmap*) override { return false; }
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

// An extractor whose worker, while gEager is set, is let in whenever the drawing thread (gDrawing)
// comes for the monitor while the worker has a frame to decode and an image to decode it into:
// the worker takes its image first, as a scheduler may let it do between any two of the drawing
// thread's calls. The switches live outside the object: its worker starts in the base's
// constructor and takes the monitor at once, before this class's constructor has run.
std::atomic<bool> gEager{false};
std::atomic<std::thread::id> gDrawing{};
class TEagerWorkerExtractor : public TKavVideoExtractor {
 public:
  // Until gEager is set the override only forwards, so either table serves the worker's first
  // calls, and the table's store is left out of the thread checker's view.
#if defined(__clang__) || defined(__GNUC__)
  __attribute__((no_sanitize("thread")))
#endif
  explicit TEagerWorkerExtractor(TFrameSource* source) : TKavVideoExtractor(source, false) {}
  void Lock() override {
    if (!gEager.load() || HeldByCurrentThread() || std::this_thread::get_id() != gDrawing.load()) {
      TKavVideoExtractor::Lock();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      TKavVideoExtractor::Lock();
      if (NextFrame() < 0 || QueuedCount() == 0 || std::chrono::steady_clock::now() >= deadline) return;
      Unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// The clip plays on under the device lock (as the engine draws) with the worker a frame behind:
// the frame it decoded since the last draw, newer than the one drawn, stands in for the
// position's own until that one comes. The worker is sent on meanwhile and must not decode over
// it first: with its one free image it would, and the frame drawn before would stand again.
TEST(ExtractorWrapper, AFrameDecodedSinceTheLastDrawStandsInWhileTheWorkerIsSentOn) {
  auto source = MakeRef<TGatedSource>();
  auto wrapper = MakeRef<TExtractorWrapper>();
  struct Open {  // before the wrapper goes (it waits for the worker's decode)
    TGatedSource* source;
    ~Open() { source->SetOpen(true); }
  } open{source.get()};
  wrapper->Source = source;
  auto extractor = MakeRef<TEagerWorkerExtractor>(source.get());
  wrapper->Extractor = extractor;
  wrapper->Status = kVideoOpen;
  for (TRef<TYUVImage>& buffer : wrapper->Buffers) {
    buffer = MakeRef<TMemoryYUVImage>(16, 8);
    extractor->RecycleImage(buffer.get());
  }
  wrapper->BuffersGiven = true;
  const auto idleWith = [&](int64_t frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(extractor->IsQueued(frame) && extractor->NextFrame() < 0)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  const auto luma = [&] { return static_cast<TMemoryYUVImage*>(wrapper->Frame.Image.get())->Plane(0)->Row(0)[0]; };
  const double frameMs = 40;
  wrapper->Seek(true, 47 * frameMs);
  ASSERT_TRUE(idleWith(47));
  {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    ASSERT_TRUE(wrapper->AcquireFrame(47 * frameMs, wrapper.get()));
    EXPECT_EQ(luma(), 47);
    wrapper->ReleaseFrame();
  }
  ASSERT_TRUE(idleWith(48)) << "the take sends the worker on to the next frame";
  // The draw comes at frame 50's time; the worker cannot finish frame 50 before it ends.
  source->SetOpen(false);
  gDrawing = std::this_thread::get_id();
  gEager = true;
  {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    ASSERT_TRUE(wrapper->AcquireFrame(50 * frameMs, wrapper.get()));
    EXPECT_EQ(wrapper->Frame.Frame, 48) << "the frame drawn before stood again";
    EXPECT_EQ(luma(), 48);
    wrapper->ReleaseFrame();
  }
  gEager = false;
  source->SetOpen(true);
  ASSERT_TRUE(idleWith(50)) << "the worker was not sent to the position's frame";
  {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    ASSERT_TRUE(wrapper->AcquireFrame(50 * frameMs, wrapper.get()));
    EXPECT_EQ(luma(), 50);
    wrapper->ReleaseFrame();
  }
}

TEST_F(VideoObjectTest, FieldChoicePerTypeAndHalf) {
  // Frame 25 covers 980 .. 1020 ms: 990 lies in its first half, 1010 in its second.
  struct Case {
    const char* file;
    const char* type;
    double t;
    uint8_t field;
  } cases[] = {
      {"a.avi", "Auto", 990, 0},         {"interlaced.ts", "Auto", 990, 2}, {"interlaced.ts", "Auto", 1010, 1},
      {"interlaced.ts", "Wave", 990, 0}, {"interlaced.ts", "BobEven", 990, 2},
      {"interlaced.ts", "BobEven", 1010, 1}, {"interlaced.ts", "BobOdd", 990, 1},
      {"interlaced.ts", "BobOdd", 1010, 2},  {"a.avi", "BobOdd", 990, 1},
      // Bottom field first: Auto shows the other field in each half; Bob keeps its own order.
      {"interlaced-bff.ts", "Auto", 990, 1}, {"interlaced-bff.ts", "Auto", 1010, 2},
      {"interlaced-bff.ts", "BobEven", 990, 2}, {"interlaced-bff.ts", "Wave", 990, 0},
  };
  for (const Case& k : cases) {
    TKavSlide* slide =
        Build(Show(Video("V", std::string("FileName=") + k.file + "\r\nDeinterlaceType=" + k.type + "\r\n")));
    const TVideoDrawer::VideoCall* call = DrawAt(slide, k.t);
    ASSERT_NE(call, nullptr) << k.file << " " << k.type;
    EXPECT_EQ(call->Level, 25);
    EXPECT_EQ(call->Record.Deinterlace, k.field) << k.file << " " << k.type << " " << k.t;
    DropSlides();
  }
}

TEST_F(VideoObjectTest, SetterClampsAndChromaKey) {
  struct Case {
    std::string keys;
    double duration, start;
  } cases[] = {
      {"", 10000, 0},
      {"Duration=4000\r\nStartVideoTime=2500\r\n", 4000, 2500},
      {"Duration=-5\r\nStartVideoTime=-1\r\n", 10000, 0},
      {"Duration=20000\r\nStartVideoTime=10001\r\n", 10000, 0},
      {"Duration=nan\r\nStartVideoTime=inf\r\n", 10000, 0},
  };
  for (const Case& k : cases) {
    TKavVideo* video = FirstVideo(Build(Show(Video("V", "FileName=a.avi\r\n" + k.keys))));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Duration, k.duration) << k.keys;
    EXPECT_EQ(video->StartVideoTime, k.start) << k.keys;
    DropSlides();
  }
  // The key colour reaches the drawer as its U and V.
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\nChromaEnable=1\r\nChromakey=$0000FF00\r\nChromaDelta=51\r\n")));
  const TVideoDrawer::VideoCall* call = DrawAt(slide, 0);
  ASSERT_NE(call, nullptr);
  const TChromaKeyUV green = ChromaKeyUV(0, 255, 0, 51);
  EXPECT_EQ(call->Record.ChromaKey, 1);
  EXPECT_FLOAT_EQ(call->Record.KeyValue1, green.U);
  EXPECT_FLOAT_EQ(call->Record.KeyValue2, green.V);
  EXPECT_FLOAT_EQ(call->Record.Tolerance, 0.2f);
}

TEST_F(VideoObjectTest, ExtractorSharedByKeyAndRepetitionFreedWithItsLastUser) {
  const std::string clip = ClipNode("K", "FileName=a.avi\r\n");
  // Two objects of clip K on slide 1, one on slide 2 (the same repetition), the object V on
  // slide 3.
  const std::string text = Show(Video("A", "ClipGUID=K\r\n") + Video("B", "ClipGUID=k\r\n"), Video("C", "ClipGUID=K\r\n"),
                                Video("V", "FileName=a.avi\r\n"), clip);
  TKavSlide* first = Build(text, 0);
  TKavSlide* second = Produce(1);
  TKavSlide* third = Produce(2);
  TKavSlide* again = Produce(3);  // slide 1 in the next repetition
  TKavSlideHost* host = producer_->Host.get();
  auto* a = dynamic_cast<TKavVideo*>(first->Child(0));
  auto* b = dynamic_cast<TKavVideo*>(first->Child(1));
  auto* c = dynamic_cast<TKavVideo*>(second->Child(0));
  TKavVideo* v = FirstVideo(third);
  TKavVideo* next = FirstVideo(again);
  ASSERT_TRUE(a && b && c && v && next);
  EXPECT_EQ(a->Wrapper, b->Wrapper);
  EXPECT_EQ(a->Wrapper, c->Wrapper);
  EXPECT_EQ(a->Clip, c->Clip) << "one clip record per wrapper";
  EXPECT_NE(a->Wrapper, v->Wrapper);
  EXPECT_NE(a->Wrapper, next->Wrapper) << "another repetition, another extractor";
  EXPECT_EQ(host->Extractors.size(), 3u);
  EXPECT_EQ(a->Wrapper->RefCount(), 4) << "held by the three objects and the clip record";
  EXPECT_EQ(v->Wrapper->RefCount(), 1);
  // Two objects draw from the shared frame at once.
  DrawAt(first, 1000);
  ASSERT_EQ(Videos.Videos.size(), 2u);
  EXPECT_EQ(Videos.Videos[0].Level, 25);
  EXPECT_EQ(Videos.Videos[1].Level, 25);
  EXPECT_EQ(a->Wrapper->UseCount, 0);
  // The wrapper leaves the list with its last user.
  containers_.erase(containers_.begin());  // the first slide
  EXPECT_EQ(host->Extractors.size(), 3u) << "slide 2 still shows clip K";
  containers_.erase(containers_.begin());
  EXPECT_EQ(host->Extractors.size(), 2u);
  DropSlides();
  EXPECT_TRUE(host->Extractors.empty());
}

TEST_F(VideoObjectTest, ClipEditsAreWrittenBackToItsNode) {
  TKavSlide* slide = Build(Show(Video("V", "ClipGUID=K\r\n"), "", "",
                                ClipNode("K", "FileName=a.avi\r\nClipCaption=Intro\r\nFPSMultiplier=2\r\n")));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_TRUE(video && video->Clip);
  TVideoClip2* clip = video->Clip.get();
  EXPECT_EQ(clip->FpsMultiplier, 2.0);
  TIniObject* node = clip->Node;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->FindBytes("Duration"), nullptr) << "nothing is written while nothing changes";
  clip->SetDuration(clip->Duration);
  EXPECT_EQ(node->FindBytes("Duration"), nullptr);
  clip->SetDuration(3000);
  clip->SetStartVideoTime(500);
  clip->SetFileName(u"b.avi");
  EXPECT_EQ(TIniItem::GetFloat(node->FindBytes("Duration"), 0), 3000.0);
  EXPECT_EQ(TIniItem::GetFloat(node->FindBytes("StartVideoTime"), 0), 500.0);
  EXPECT_EQ(TIniItem::GetString(node->FindBytes("FileName")), u"b.avi");
  EXPECT_EQ(TIniItem::GetString(node->FindBytes("ClipCaption")), u"Intro");
  EXPECT_EQ(TIniItem::GetFloat(node->FindBytes("FPSMultiplier"), 0), 2.0);
}

TEST_F(VideoObjectTest, PlaceholdersNameTheFileAndTheReason) {
  struct Case {
    const char* file;
    bool refuseTextures;
    int32_t status;
    const char16_t* reason;
  } cases[] = {
      {"missing.avi", false, kVideoNotOpened, u" Video not found "},
      {"broken.avi", false, kVideoNoSource, u" Video load error: "},
      {"zero.avi", false, kVideoNoSource, u" Video load error: "},
      {"a.avi", true, kVideoNoSource, u" Video load error: "},  // the device refuses the frame buffers
  };
  for (const Case& k : cases) {
    gErrorPictures.clear();
    Videos.RefuseTextures = k.refuseTextures;
    TKavSlide* slide = Build(Show(Video("V", std::string("FileName=") + k.file + "\r\n")));
    TKavVideo* video = FirstVideo(slide);
    ASSERT_NE(video, nullptr) << k.file;
    Videos.Images.clear();
    EXPECT_EQ(DrawAt(slide, 1000), nullptr) << k.file;
    EXPECT_EQ(video->Wrapper->Status, k.status) << k.file;
    ASSERT_EQ(gErrorPictures.size(), 1u) << k.file;
    EXPECT_EQ(gErrorPictures[0].Line1, k.reason);
    EXPECT_EQ(gErrorPictures[0].Line2, u" " + std::u16string(k.file, k.file + std::string(k.file).size()) + u" ");
    EXPECT_EQ(video->Width, 256.0f) << "the placeholder's size";
    ASSERT_EQ(Videos.Images.size(), 1u) << k.file;
    EXPECT_EQ(Videos.Images[0].Image, video->Placeholder.get());
    EXPECT_EQ(video->GetResource(), GetIdentityLUTBitmap()) << "the placeholder is not graded: " << k.file;
    DropSlides();
  }
  // A playing clip has no lookup of its own.
  Videos.RefuseTextures = false;
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\n")));
  ASSERT_NE(DrawAt(slide, 1000), nullptr);
  EXPECT_EQ(FirstVideo(slide)->GetResource(), nullptr);
  DropSlides();
}

TEST_F(VideoObjectTest, CreatorAndMainImageFinder) {
  for (int32_t code : {7, 3, 8}) {
    TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
    TKavObject* object = CreateSlideObject(code, nullptr, props.get());
    ASSERT_NE(object, nullptr) << code;
    EXPECT_EQ(dynamic_cast<TKavVideo*>(object) != nullptr, code == 7) << code;
    object->Free();
  }
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\nImageIndex=0\r\n")));
  std::u16string path;
  TSize size{};
  EXPECT_EQ(FindMainImage(slide, path, size), FirstVideo(slide));
  EXPECT_EQ(path, u"a.avi");
  EXPECT_EQ(size.cx, 16);
  EXPECT_EQ(size.cy, 8);
  DropSlides();
  EXPECT_EQ(FindMainImage(Build(Show(Video("V", "FileName=a.avi\r\n"))), path, size), nullptr);
}


// The picture and the video drawn from the same keys: the picture's draw call and the video's.
struct PictureAndVideo {
  TKavImage* image = nullptr;
  TKavVideo* video = nullptr;
  const slidetest::TImageDrawer::ImageCall* imageCall = nullptr;
  const TVideoDrawer::VideoCall* videoCall = nullptr;
};

TEST_F(VideoObjectTest, CropMarginsAreFourDecimalNumbersForPicturesAndVideosAlike) {
  Memory()->Files[u"frame.raw"] = accessortest::RawPicture(16, 8, 1);
  // The frame is 16 x 8: a left margin of 10 % is 1.6 pixels, of 10.5 % 1.68. Any other count
  // of numbers, or a number written other than in decimals, is no crop.
  struct Case {
    const char* crop;
    float left;
  } cases[] = {{"10,0,0,0", 1.6f}, {"10.5,0,0,0", 1.68f}, {" 10.5 , 0,0,0", 1.68f}, {"1,2,3", 0.0f},
               {"1,2,3,4,5", 0.0f}, {"0x10,0,0,0", 0.0f}};
  for (const Case& c : cases) {
    for (bool video : {false, true}) {
      SCOPED_TRACE(std::string(c.crop) + (video ? " video" : " picture"));
      const std::string keys = std::string("FitMode=None\r\nEnableCrop=1\r\nCropRect=") + c.crop + "\r\n";
      TKavSlide* slide = Build(Show(video ? Video("V", "FileName=a.avi\r\n" + keys) : Picture(keys)));
      ASSERT_NE(slide, nullptr);
      const TVideoDrawer::VideoCall* call = DrawAt(slide, 0);
      TKavObject* object = video ? static_cast<TKavObject*>(FirstVideo(slide)) : FirstOf<TKavImage>(slide);
      ASSERT_NE(object, nullptr);
      // The size kvpack slides lists.
      EXPECT_NEAR(object->Width, 16 - c.left, 1e-4);
      EXPECT_FLOAT_EQ(object->Height, 8);
      TFloatRect drawn{};
      if (video) {
        ASSERT_NE(call, nullptr);
        drawn = call->Record.SourceRect;
      } else {
        ASSERT_EQ(Videos.Images.size(), 1u);
        drawn = Videos.Images.back().Record.Rect;
      }
      EXPECT_NEAR(drawn.left, c.left, 1e-4);
      EXPECT_FLOAT_EQ(drawn.top, 0);
      EXPECT_FLOAT_EQ(drawn.right, 16);
      EXPECT_FLOAT_EQ(drawn.bottom, 8);
      Videos.Images.clear();
      DropSlides();
    }
  }
}

TEST_F(VideoObjectTest, FrameZoomAndPanShowThePartAPictureOfTheFrameSizeShows) {
  Memory()->Files[u"frame.raw"] = accessortest::RawPicture(16, 8, 1);
  // Key frames and the part of the 16 x 8 frame drawn; the object keeps its size.
  struct Case {
    const char* keys;
    TFloatRect part;
  } cases[] = {
      {"Zoom=200\r\n", {4, 2, 12, 6}},
      {"Zoom=200\r\nOffsX=100\r\n", {8, 2, 16, 6}},
      {"Zoom=200\r\nOffsX=-50\r\nOffsY=100\r\n", {2, 4, 10, 8}},
      {"Zoom=400\r\nOffsY=-100\r\n", {6, 0, 10, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string keys = std::string("FitMode=None\r\nobject K:KeyPoint\r\nTime=0\r\n") + c.keys + "end\r\n";
    TFloatRect drawn[2];
    for (bool video : {false, true}) {
      TKavSlide* slide = Build(Show(video ? Video("V", "FileName=a.avi\r\n" + keys) : Picture(keys)));
      ASSERT_NE(slide, nullptr);
      Videos.Images.clear();
      const TVideoDrawer::VideoCall* call = DrawAt(slide, 0);
      TKavObject* object = video ? static_cast<TKavObject*>(FirstVideo(slide)) : FirstOf<TKavImage>(slide);
      ASSERT_NE(object, nullptr);
      EXPECT_FLOAT_EQ(object->Width, 16);
      EXPECT_FLOAT_EQ(object->Height, 8);
      if (video) {
        ASSERT_NE(call, nullptr);
        drawn[1] = call->Record.SourceRect;
        // The part fills the object's quad: its far corner lands where the quad's does.
        TPoint3D quad[4];
        object->Corners(quad);
        const TPoint3D far = PlacePoint(call->Origin, {0, 0}, call->Anchor, call->First, call->Second, c.part.right,
                                        c.part.bottom);
        EXPECT_NEAR(far.x, quad[2].x, 1e-3);
        EXPECT_NEAR(far.y, quad[2].y, 1e-3);
      } else {
        ASSERT_EQ(Videos.Images.size(), 1u);
        drawn[0] = Videos.Images.back().Record.Rect;
      }
      DropSlides();
    }
    for (const TFloatRect& r : drawn) {
      EXPECT_NEAR(r.left, c.part.left, 1e-4);
      EXPECT_NEAR(r.top, c.part.top, 1e-4);
      EXPECT_NEAR(r.right, c.part.right, 1e-4);
      EXPECT_NEAR(r.bottom, c.part.bottom, 1e-4);
    }
  }
}

TEST_F(VideoObjectTest, KeyFrameFiltersGradeTheClip) {
  // Black and white on the second key frame: at 500 ms a quarter of the way there.
  const std::string keys = "object K:KeyPoint\r\nTime=0\r\nend\r\n"
                           "object L:KeyPoint\r\nTime=2000\r\nobject HSL:Filter\r\nSaturation=-100\r\nend\r\nend\r\n";
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device: textures stay unfilled
  Videos.Screen = screen.get();
  TKavSlide* slide = Build(Show(Video("V", "FileName=a.avi\r\n" + keys)));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  const TVideoDrawer::VideoCall* call = DrawAt(slide, 500);
  ASSERT_NE(call, nullptr);
  EXPECT_FLOAT_EQ(call->Record.GradeAmount, 0.25f);
  for (int side = 0; side < 2; ++side) {
    auto* texture = static_cast<TCustomColorGradeTexture*>(call->Record.GradeTextures[side]);
    ASSERT_NE(texture, nullptr) << side;
    EXPECT_TRUE(texture->Volume()) << "the frame's shaders read volumes";
    EXPECT_EQ(texture->Grade(), video->Props->KeyFrames[size_t(side)]->Filters) << side;
  }
  EXPECT_NE(call->Record.GradeTextures[1], nullptr);
  EXPECT_EQ(video->GetResource(), nullptr) << "a playing clip has no lookup";
  DropSlides();

  // Without filters nothing is graded; a clip without a source grades its placeholder through
  // the identity lookup.
  slide = Build(Show(Video("V", "FileName=a.avi\r\n")));
  call = DrawAt(slide, 500);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Record.GradeTextures[0], nullptr);
  EXPECT_EQ(call->Record.GradeAmount, 0.0f);
  DropSlides();
  slide = Build(Show(Video("V", "FileName=broken.avi\r\n" + keys)));
  video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetResource(), GetIdentityLUTBitmap());
  Videos.Images.clear();
  EXPECT_EQ(DrawAt(slide, 500), nullptr);
  ASSERT_EQ(Videos.Images.size(), 1u);
  EXPECT_NE(Videos.Images[0].Record.GradeTextures[0], nullptr);
  auto* placeholder = static_cast<TCustomColorGradeTexture*>(Videos.Images[0].Record.GradeTextures[0]);
  EXPECT_EQ(placeholder->LUTSource(), GetIdentityLUTBitmap());
  DropSlides();
  Videos.Screen = nullptr;
}

TEST_F(VideoObjectTest, ShadowIsDrawnFirstUnderTheClip) {
  const std::string keys = "FileName=a.avi\r\nFitMode=None\r\nShadowEnable=1\r\nShadowDistance=10\r\n"
                           "ShadowAngle=90\r\nShadowSize=20\r\nShadowOpacity=50\r\n";
  TKavSlide* slide = Build(Show(Video("V", keys)));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  Videos.Log.clear();
  Videos.Images.clear();
  ASSERT_NE(DrawAt(slide, 0), nullptr);
  ASSERT_TRUE(video->Shadow && video->Shadow->Image);
  const auto first = std::find_if(Videos.Log.begin(), Videos.Log.end(),
                                  [](const std::string& call) { return call == "DrawImage" || call == "DrawVideo"; });
  ASSERT_NE(first, Videos.Log.end());
  EXPECT_EQ(*first, "DrawImage") << "the shadow comes first";
  ASSERT_EQ(Videos.Images.size(), 1u);
  const auto& shadow = Videos.Images[0];
  EXPECT_EQ(shadow.Image, video->Shadow->Image.get());
  EXPECT_FLOAT_EQ(shadow.Record.Opacity, 50);
  TShadowParams made;
  ParseShadowCacheKey(shadow.Image->Store()->ImageParams().Name, made);
  EXPECT_EQ(made.FillAlpha, 255) << "the clip's rectangle casts it";
  EXPECT_FLOAT_EQ(made.Crop.right - made.Crop.left, 16);
  EXPECT_NEAR(made.Blur, 20 * std::sqrt(16.0 * 8.0) / 400, 1e-4);
  // The clip's top-left corner (-8, -4), moved down by 10 % of sqrt(16 x 8).
  EXPECT_NEAR(shadow.Origin.x, -8, 1e-3);
  EXPECT_NEAR(shadow.Origin.y, -4 + 0.1 * std::sqrt(16.0 * 8.0), 1e-3);
  DropSlides();

  // No shadow without the key, nor for a clip without a source.
  for (const char* other : {"FileName=a.avi\r\n", "FileName=broken.avi\r\nShadowEnable=1\r\n"}) {
    slide = Build(Show(Video("V", other)));
    Videos.Images.clear();
    DrawAt(slide, 0);
    EXPECT_FALSE(FirstVideo(slide)->Shadow) << other;
    DropSlides();
  }
}

// A clip whose zoom is key-framed casts a changed shadow at every frame: the new one is made by
// the host's picture job (stepped here), never on the drawing thread, and the old one is drawn
// meanwhile; a finished job asks for a draw. One job runs at a time, so the shadow follows the
// zoom at the worker's pace.
TEST_F(VideoObjectTest, AChangedShadowIsMadeByAPictureJobWhileTheOldOneIsDrawn) {
  const std::string keys =
      "FileName=a.avi\r\nFitMode=None\r\nShadowEnable=1\r\nShadowSize=20\r\nShadowOpacity=50\r\n"
      "object K1:KeyPoint\r\nTime=0\r\nZoom=100\r\nend\r\nobject K2:KeyPoint\r\nTime=1000\r\nZoom=200\r\nend\r\n";
  TKavSlide* slide = Build(Show(Video("V", keys)));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  TRef<TImageTaskList> tasks = MakeRef<TImageTaskList>();
  tasks->WaitStep = [](TMonitor*, uint32_t) {};  // no worker to wait for when the host stops the list
  producer_->Host->ImageTasks = tasks;
  ASSERT_NE(DrawAt(slide, 0), nullptr);
  TShadow* first = video->Shadow.get();
  ASSERT_TRUE(first) << "the first shadow is made at once";
  for (double t : {100, 200, 300}) {
    SCOPED_TRACE(t);
    Videos.Images.clear();
    ASSERT_NE(DrawAt(slide, t), nullptr);
    EXPECT_EQ(video->Shadow.get(), first) << "the old shadow is shown while the job waits";
    ASSERT_EQ(Videos.Images.size(), 1u);
    EXPECT_EQ(Videos.Images[0].Image, first->Image.get());
  }
  ASSERT_EQ(tasks->Tasks.size(), 1u) << "one job, not one per frame";
  auto width = [](TShadow* shadow) {
    TShadowParams made;
    ParseShadowCacheKey(shadow->Image->Store()->ImageParams().Name, made);
    return made.Crop.right - made.Crop.left;
  };
  // The job's shadow is shown, and the next job is for the part drawn now.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    TShadow* before = video->Shadow.get();
    slide->Update(true, slide->Start + 300);
    EXPECT_FALSE(slide->HasContent());
    ASSERT_TRUE(RunImageTask(tasks.get()));
    slide->Update(true, slide->Start + 300);
    EXPECT_TRUE(slide->HasContent()) << "a finished job asks for a draw";
    Videos.Images.clear();
    ASSERT_NE(DrawAt(slide, 300), nullptr);
    ASSERT_NE(video->Shadow.get(), before);
    ASSERT_EQ(Videos.Images.size(), 1u);
    EXPECT_EQ(Videos.Images[0].Image, video->Shadow->Image.get()) << "the new shadow is drawn";
    EXPECT_LT(width(video->Shadow.get()), 16.0f);
  }
  EXPECT_NEAR(width(video->Shadow.get()), video->FrameRect.right - video->FrameRect.left, 0.05)
      << "made for the part drawn at 300 ms (the name keeps a tenth of a pixel)";
  EXPECT_TRUE(tasks->Tasks.empty());
  DropSlides();
}

// No shadow texture is filled by the pass that first draws it: the first shadow's with the slide's
// pictures, on the thread that readies them ahead; a changed shadow's by the picture job that
// makes it (here on a thread of its own), for the drawer the clip is drawn on.
TEST_F(VideoObjectTest, ShadowTexturesAreFilledOffTheDrawingThread) {
  const std::string keys =
      "FileName=a.avi\r\nFitMode=None\r\nShadowEnable=1\r\nShadowSize=20\r\nShadowOpacity=50\r\n"
      "object K1:KeyPoint\r\nTime=0\r\nZoom=100\r\nend\r\nobject K2:KeyPoint\r\nTime=1000\r\nZoom=200\r\nend\r\n";
  TKavSlide* slide = Build(Show(Video("V", keys)));
  TKavVideo* video = FirstVideo(slide);
  ASSERT_NE(video, nullptr);
  TRef<TImageTaskList> tasks = MakeRef<TImageTaskList>();
  tasks->WaitStep = [](TMonitor*, uint32_t) {};  // no worker to wait for when the host stops the list
  producer_->Host->ImageTasks = tasks;
  std::thread::id ahead;
  std::thread([&] {
    ahead = std::this_thread::get_id();
    slide->PreparePictures(&Videos);
  }).join();
  ASSERT_TRUE(video->Shadow && video->Shadow->Image);
  EXPECT_EQ(Videos.PreparedBy(video->Shadow->Image.get()), std::vector<std::thread::id>{ahead})
      << "the first shadow is readied with the slide's pictures";
  ASSERT_NE(DrawAt(slide, 0), nullptr);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    TShadow* before = video->Shadow.get();
    ASSERT_TRUE(Pass(slide, 300 + 100 * k, true).Level >= 0);
    ASSERT_EQ(tasks->Tasks.size(), 1u);
    std::thread::id worker;
    std::thread([&] {
      worker = std::this_thread::get_id();
      RunImageTask(tasks.get());
    }).join();
    Videos.Images.clear();
    ASSERT_TRUE(Pass(slide, 300 + 100 * k).Asked) << "a finished job asks for a draw";
    ASSERT_NE(video->Shadow.get(), before);
    ASSERT_EQ(Videos.Images.size(), 1u);
    ASSERT_EQ(Videos.Images[0].Image, video->Shadow->Image.get()) << "the new shadow is drawn";
    EXPECT_EQ(Videos.PreparedBy(video->Shadow->Image.get()), std::vector<std::thread::id>{worker})
        << "its texture was filled by the job, before the pass that shows it";
  }
  DropSlides();
}

// The task list takes out a waiting task of the same record name when another is queued, and the
// copies of a clip on two slides share that name: the clip whose job was taken out asks again
// instead of waiting for a shadow that cannot come.
TEST_F(VideoObjectTest, AShadowJobTakenOutOfTheListIsAskedAgain) {
  const std::string keys =
      "FileName=a.avi\r\nFitMode=None\r\nShadowEnable=1\r\nShadowSize=20\r\nShadowOpacity=50\r\n"
      "object K1:KeyPoint\r\nTime=0\r\nZoom=100\r\nend\r\nobject K2:KeyPoint\r\nTime=1000\r\nZoom=200\r\nend\r\n";
  TKavSlide* first = Build(Show(Video("V", keys)));
  TKavSlide* second = Produce(0);
  ASSERT_NE(first, second);
  TRef<TImageTaskList> tasks = MakeRef<TImageTaskList>();
  tasks->WaitStep = [](TMonitor*, uint32_t) {};  // no worker to wait for when the host stops the list
  producer_->Host->ImageTasks = tasks;
  ASSERT_NE(DrawAt(first, 0), nullptr);
  ASSERT_NE(DrawAt(second, 0), nullptr);
  TKavVideo* video = FirstVideo(first);
  TShadow* before = video->Shadow.get();
  EXPECT_TRUE(before);
  // The frame of 300 ms is decoded first: each pass below draws the clip.
  video->Wrapper->Ready(300);
  Pass(first, 300, true);
  Pass(second, 300, true);  // its job takes the first one's out of the list
  // The clip plays on (its zoom moving); the worker runs whatever is queued.
  for (double t : {310, 320, 330}) {
    while (RunImageTask(tasks.get())) {
    }
    Pass(first, t, true);
  }
  while (RunImageTask(tasks.get())) {
  }
  Pass(first, 330, true);
  EXPECT_NE(video->Shadow.get(), before) << "the first clip's shadow follows its zoom";
  if (video->Shadow && video->Shadow.get() != before) {
    TShadowParams made;
    ParseShadowCacheKey(video->Shadow->Image->Store()->ImageParams().Name, made);
    EXPECT_NEAR(made.Crop.right - made.Crop.left, video->FrameRect.right - video->FrameRect.left, 0.05)
        << "made for the part drawn now";
  }
  DropSlides();
}

}  // namespace
