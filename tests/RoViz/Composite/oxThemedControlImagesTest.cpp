/*
 * Tests TImageCache and TThemedControlImages. TThemedControlImages fetches each state's picture
 * through a callback, caches it even when the picture is absent, and cross-fades between pictures
 * as a hookable clock advances. While doing so, it reports start, stop and completion of the ticks
 * through further callbacks. The ThemedImages fixture wires those callbacks to a log and a map of
 * solid pictures, so each test can check the order of calls and the pixels shown. A final test
 * runs TThemedControlAnimatedPart, which ties the same fades to its root's timer ticks, updates
 * and painting.
 */
#include "RoViz/Composite/oxThemedControlImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/kernel.h"

namespace {

// Fake clock time, returned through the clock hook. Tests advance it by hand before each Tick.
uint64_t gNow = 0;

// An opaque w x h picture of one 0xAARRGGBB colour.
TRef<TImage> Solid(int32_t w, int32_t h, uint32_t color) {
  auto bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, w, h}, color);
  // The bitmap is detached so the image owns it.
  return ImageFromBitmap(bitmap.detach(), true, u"test");
}

uint32_t PixelOf(TImage* image, int32_t x, int32_t y) {
  // Reads level 0 as A8R8G8B8 and copies the four bytes of the pixel at column x.
  auto* bitmap = static_cast<TDirectBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
  uint32_t value;
  std::memcpy(&value, bitmap->Row(y) + 4 * x, 4);
  return value;
}

class ThemedImages : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    gNow = 0x1000;
    win::SetClockHook([] { return gNow; });
    images = MakeRef<TThemedControlImages>();
    // An unknown key leaves the image untouched and the offset as it was passed in, which is how
    // the tests produce absent pictures. offsets[key] inserts {0, 0} for keys that were never set.
    images->GetStateImage = [this](const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
      log.push_back("get " + std::string(key.begin(), key.end()));
      auto it = pictures.find(key);
      if (it == pictures.end()) return;
      image = it->second;
      offset = offsets[key];
    };
    images->StartTicks = [this] { log.push_back("start"); };
    images->StopTicks = [this] { log.push_back("stop"); };
    images->AnimationDone = [this] { log.push_back("done"); };
    pictures[u"red"] = Solid(4, 2, 0xFFFF0000);
    pictures[u"blue"] = Solid(4, 2, 0xFF0000FF);
    pictures[u"green"] = Solid(4, 2, 0xFF00FF00);
  }
  void TearDown() override {
    images.reset();
    win::SetClockHook(nullptr);
  }
  // The coordinates are in control space, so the current offset is subtracted before reading the
  // picture. 0xDEADBEEF marks that nothing is current.
  uint32_t Shown(int32_t x = 0, int32_t y = 0) {
    TImage* image = nullptr;
    TPoint offset{};
    if (!images->GetCurrent(image, offset)) return 0xDEADBEEF;
    return PixelOf(image, x - offset.x, y - offset.y);
  }

  TRef<TThemedControlImages> images;
  std::map<std::u16string, TRef<TImage>> pictures;
  std::map<std::u16string, TPoint> offsets;
  std::vector<std::string> log;
};

}  // namespace

// Putting "a" again replaces its entry in place, so there are still 2 entries, and "a" and "A"
// differ. A miss sets both the image and the offset to zero.
TEST(ImageCache, KeysAreUniqueExactAndSearchedFromTheEnd) {
  InitBitmapUnits();
  InitSysImage();
  TImageCache cache;
  cache.Put(u"a", nullptr, TPoint{1, 1});
  cache.Put(u"A", Solid(1, 1, 0xFF000000), TPoint{2, 2});
  auto replacement = Solid(2, 2, 0xFFFFFFFF);
  cache.Put(u"a", replacement, TPoint{3, 4});
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Find(u"a"), 0);
  EXPECT_EQ(cache.Find(u"A"), 1);
  EXPECT_EQ(cache.Find(u"b"), -1);
  TImage* image = nullptr;
  TPoint offset{9, 9};
  ASSERT_TRUE(cache.Get(u"a", image, offset));
  EXPECT_EQ(image, replacement.get());
  EXPECT_EQ(offset.x, 3);
  EXPECT_EQ(offset.y, 4);
  EXPECT_FALSE(cache.Get(u"b", image, offset));
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(offset.x, 0);
  EXPECT_EQ(offset.y, 0);
}

TEST_F(ThemedImages, PicturesAreAskedForOnceAndAbsentOnesAreCachedToo) {
  TImage* image = nullptr;
  TPoint offset{};
  offsets[u"red"] = TPoint{-2, 3};
  for (int i = 0; i < 2; ++i) {
    images->GetImage(u"red", offset, image);
    EXPECT_EQ(image, pictures[u"red"].get());
    EXPECT_EQ(offset.x, -2);
    EXPECT_EQ(offset.y, 3);
    images->GetImage(u"none", offset, image);
    EXPECT_EQ(image, nullptr);
  }
  // The second round asks the callback nothing, including for "none", which has no picture.
  EXPECT_EQ(log, (std::vector<std::string>{"get red", "get none"}));
  // After Reset the cache is empty, so "red" is fetched again.
  images->Reset();
  images->GetImage(u"red", offset, image);
  EXPECT_EQ(log.back(), "get red");
}

TEST_F(ThemedImages, SwitchingWithoutAFadeStillReportsTheEnd) {
  images->SetState(u"red", 0, false);
  EXPECT_EQ(Shown(), 0xFFFF0000u);
  // No source yet: a fade request switches at once.
  images->SetState(u"blue", 0, false);
  log.clear();
  images->SetState(u"none", 100, false);  // no target picture
  // With no target picture there is nothing to fade, so the control stops, fetches and reports
  // done at once, without starting ticks.
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "get none", "done"}));
  EXPECT_FALSE(images->Animating());
  TImage* image = nullptr;
  TPoint offset{};
  EXPECT_FALSE(images->GetCurrent(image, offset));
}

TEST_F(ThemedImages, AZeroSizeTargetSwitchesWithoutAFade) {
  // Bitmaps cannot be empty; an image can report no width.
  pictures[u"flat"] = Solid(1, 3, 0xFF000000);
  // A bitmap cannot be empty, so the picture is made 1 wide and then reports width 0. A zero width
  // counts as no target and switches without a fade.
  pictures[u"flat"]->Params.Width = 0;
  images->SetState(u"red", 0, false);
  log.clear();
  images->SetState(u"flat", 200, false);
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "get flat", "done"}));
  TImage* image = nullptr;
  TPoint offset{};
  ASSERT_TRUE(images->GetCurrent(image, offset));
  EXPECT_EQ(image, pictures[u"flat"].get());
}

TEST_F(ThemedImages, CrossFadeFollowsTheClockAndEnds) {
  images->SetState(u"red", 0, false);
  log.clear();
  images->SetState(u"blue", 100, false);
  // A real fade stops any earlier ticks, fetches the target and then starts ticks.
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "get blue", "start"}));
  EXPECT_EQ(Shown(), 0xFFFF0000u);  // no tick yet
  // The first tick fixes the start time, so the source still shows in full.
  images->Tick();
  EXPECT_TRUE(images->Animating());
  EXPECT_EQ(Shown(), 0xFFFF0000u);
  gNow += 50;
  images->Tick();
  // Halfway through, each opaque channel contributes 0xFF / 2 = 0x7F: red 7F, blue 7F, and alpha
  // 7F + 7F = FE.
  EXPECT_EQ(Shown(), 0xFE7F007Fu);
  log.clear();
  gNow += 50;
  images->Tick();
  EXPECT_EQ(Shown(), 0xFF0000FFu);
  // At the full duration the target shows alone, and the ticks stop before done is reported.
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "done"}));
}

TEST_F(ThemedImages, ARestartFadesFromThePictureShownMidFade) {
  offsets[u"blue"] = TPoint{1, 0};
  images->SetState(u"red", 0, false);
  images->SetState(u"blue", 100, false);
  gNow += 50;
  images->Tick();
  // Half red on (0..4), half blue on (1..5).
  const uint32_t mid[5] = {0x7F7F0000u, 0xFE7F007Fu, 0xFE7F007Fu, 0xFE7F007Fu, 0x7F00007Fu};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Shown(x, 0), mid[x]) << x;
  images->SetState(u"green", 100, false);
  images->Tick();
  // The mixed picture becomes the new source, so the first tick of the new fade shows it
  // unchanged.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Shown(x, 0), mid[x]) << x;
  gNow += 100;
  images->Tick();
  EXPECT_EQ(Shown(4, 0), 0u);  // outside green: nothing left of the source
  EXPECT_EQ(Shown(0, 1), 0xFF00FF00u);
}

TEST_F(ThemedImages, AFadeAcrossTheClockWrapEnds) {
  gNow = 0xFFFFFFF0;
  images->SetState(u"red", 0, false);
  images->SetState(u"blue", 0x20, false);
  // The fade is half done here and complete after another 0x10, so the elapsed time counts across
  // the clock's wrap.
  gNow += 0x10;  // the 32-bit clock reads 0 here
  images->Tick();
  EXPECT_EQ(Shown(), 0xFE7F007Fu);
  log.clear();
  gNow += 0x10;
  images->Tick();
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "done"}));
  EXPECT_EQ(Shown(), 0xFF0000FFu);
}

TEST_F(ThemedImages, AContinuousFadeRunsPastItsEnd) {
  images->SetState(u"red", 0, false);
  images->SetState(u"blue", 100, true);
  log.clear();
  gNow += 125;  // phase 1.25, shaped back and forth to 0.5
  images->Tick();
  EXPECT_EQ(Shown(), 0xFE7F007Fu);
  gNow += 25;
  images->Tick();
  // At phase 1.5 the fade shows pure blue, and a continuous fade neither stops nor reports done.
  EXPECT_EQ(Shown(), 0xFF0000FFu);
  EXPECT_TRUE(log.empty());
}

TEST_F(ThemedImages, MissingCallbacksAreAssertions) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] {
         images->GetStateImage = nullptr;
         TImage* image;
         TPoint offset;
         images->GetImage(u"red", offset, image);
       },
       "GetStateImage"},
      {[&] {
         images->StopTicks = nullptr;
         images->Reset();
       },
       "StopTicks"},
      {[&] {
         images->AnimationDone = nullptr;
         images->SetState(u"red", 0, false);
       },
       "AnimationDone"},
      {[&] {
         images->StartTicks = nullptr;
         images->SetState(u"red", 0, false);
         // StartTicks is needed only once a real fade begins, which takes a second picture and a
         // nonzero duration.
         images->SetState(u"blue", 10, false);
       },
       "StartTicks"},
  };
  for (const auto& [call, text] : cases) {
    // SetUp runs again for each case, giving every case a fresh object with all callbacks set.
    SetUp();
    try {
      call();
      ADD_FAILURE() << text << ": no assertion";
    } catch (const std::exception& e) {
      // Each message must name both the file and the missing callback.
      EXPECT_NE(std::string(e.what()).find("oxThemedControlImages"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

namespace {

// Records the overridden calls and serves red and blue at offset (3, 5) for any key.
class TestPart : public TThemedControlAnimatedPart {
 public:
  using TThemedControlAnimatedPart::TThemedControlAnimatedPart;
  void PrepareImages() override { log.push_back("prepare"); }
  void UpdateState() override { log.push_back("update"); }
  void GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image) override {
    if (key == u"red") image = Solid(4, 2, 0xFFFF0000);
    if (key == u"blue") image = Solid(4, 2, 0xFF0000FF);
    offset = TPoint{3, 5};
  }
  void AnimationDone() override { log.push_back("done"); }
  TRect TakeUpdate() {
    TRect rect{};
    TakeUpdateRect(rect);
    return rect;
  }
  std::vector<std::string> log;
};

// Keeps the position of each image draw and the first pixel of the last image drawn.
class DrawLog : public TDrawSurface {
 public:
  void FillRect(const TRect&, TFrameColor) override {}
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) override {
    uint32_t pixel[1] = {0};
    bitmap->GetPixels32(pixel, 0, 1, 0, 0, 0);
    firstPixel = pixel[0];
    // Each entry holds the draw position with the clip's right and bottom.
    draws.push_back(TRect{x, y, clip.right, clip.bottom});
  }
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  std::vector<TRect> draws;
  uint32_t firstPixel = 0;
};

}  // namespace

TEST_F(ThemedImages, AnAnimatedPartFadesOnItsRootsTicks) {
  const TTimerFactory oldFactory = GetTimerFactory();
  SetTimerFactory([] { return TRef<TCustomTimer>(MakeRef<ManualTimer>()); });
  // A refresh rate of 50 gives 20 ms ticks, so a 40 ms fade ends after two ticks.
  SetRefreshRateHook([] { return 50; });  // 20 ms ticks
  InitFrameControls();
  TTestRoot* root = MakeTestRoot(40, 40);
  auto* part = new TestPart(root->CreateChildFrame());
  part->AfterConstruction();
  part->AdjustSize(20, 20);
  // Sizing the part calls only UpdateState; no picture is fetched yet.
  EXPECT_EQ(part->log, (std::vector<std::string>{"update"}));
  part->TakeUpdate();

  part->SetImageState(u"red", 0);
  // The update covers the picture: offset (3, 5) plus 4 x 2 gives (3, 5, 7, 7).
  const TRect shown = part->TakeUpdate();
  EXPECT_EQ(shown.left, 3);
  EXPECT_EQ(shown.top, 5);
  EXPECT_EQ(shown.right, 7);
  EXPECT_EQ(shown.bottom, 7);
  const int32_t idle = part->SubscriptionCount();
  part->SetImageState(u"blue", 40);
  // A fade subscribes to the root's ticks once, and the subscription is dropped when the fade
  // ends.
  EXPECT_EQ(part->SubscriptionCount(), idle + 1);
  gNow += 20;
  MultiTimer()->Tick(nullptr);
  DrawLog surface;
  part->Paint(&surface);
  ASSERT_EQ(surface.draws.size(), 1u);
  EXPECT_EQ(surface.draws[0].left, 3);
  EXPECT_EQ(surface.draws[0].top, 5);
  EXPECT_EQ(surface.firstPixel, 0xFE7F007Fu);
  gNow += 20;
  MultiTimer()->Tick(nullptr);
  EXPECT_EQ(part->SubscriptionCount(), idle);
  part->Paint(&surface);
  EXPECT_EQ(surface.firstPixel, 0xFF0000FFu);

  part->log.clear();
  part->ThemeChanged();
  // A theme change prepares images and updates the state, and resets the cache and the current
  // picture.
  EXPECT_EQ(part->log, (std::vector<std::string>{"prepare", "update"}));
  surface.draws.clear();
  part->Paint(&surface);  // the reset forgot the picture
  EXPECT_TRUE(surface.draws.empty());

  // Frees the root and the deferred controls, then restores the refresh hook and timer factory the
  // test replaced.
  root->Free();
  FreeDeferredControls();
  DoneFrameControls();
  SetRefreshRateHook(nullptr);
  DoneMultiTimer();
  SetTimerFactory(oldFactory);
}
