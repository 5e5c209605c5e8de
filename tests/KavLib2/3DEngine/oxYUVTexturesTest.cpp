// YUV frames on the recording Direct3D 9 backend: the layout a device gets, plane sizes and
// padding, the lock count across threads, binding around a locked plane, device loss.
#include "KavLib2/3DEngine/oxYUVTextures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include <sys/resource.h>

#include "../../support/LogCapture.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/kernel/largeblocks.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

class YUVTexturesTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override { Begin(RecordingD3D9Backend::DefaultAdapter()); }
  void Begin(const RecordingD3D9Backend::Adapter& adapter) {
    recording->SetAdapter(0, adapter);
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    // One frame makes the renderer; it is closed again so that the graphics lock, which a
    // frame holds, is free for the decoder threads of the tests.
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    screen->EndScene(false);
  }
  void TearDown() override {
    list.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  TRef<T3DYUV> Make(int32_t w, int32_t h, bool alpha = false) {
    return CreateVideoTexture(screen.get(), list.get(), w, h, alpha);
  }

  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TList> list = MakeRef<TList>();
};

TEST_F(YUVTexturesTest, LayoutByShaderLevelL8AndAlphaWithItsTextureKinds) {
  struct Case {
    uint32_t pixelShaders;
    bool rejectL8, alpha;
    int32_t plane;  // the first plane the frame has
    uint8_t rgbMode;
  };
  const Case cases[] = {
      {MakeShaderVersion(3, 0), false, false, 0, 0},
      {MakeShaderVersion(3, 0), true, false, 3, 1},
      {MakeShaderVersion(3, 0), false, true, 4, 0},
      {MakeShaderVersion(1, 4), false, false, 3, 1},  // shader level 0
      {MakeShaderVersion(1, 4), false, true, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pixelShaders << std::dec << " reject L8 " << c.rejectL8
                                    << " alpha " << c.alpha);
    TearDown();
    recording = std::make_shared<RecordingD3D9Backend>();
    list = MakeRef<TList>();
    if (c.rejectL8) recording->RejectFormat(50);
    RecordingD3D9Backend::Adapter adapter = RecordingD3D9Backend::DefaultAdapter();
    adapter.caps.PixelShaderVersion = c.pixelShaders;
    Begin(adapter);
    // The layer answers the L8 question (format 50) as the backend does.
    EXPECT_EQ(static_cast<T3DRenderer9*>(screen->Renderer())->L8Supported, !c.rejectL8);
    TRef<T3DYUV> yuv = Make(64, 48, c.alpha);
    ASSERT_TRUE(yuv);
    EXPECT_EQ(yuv->RgbMode, c.rgbMode);
    EXPECT_EQ(yuv->HasAlpha, c.alpha ? 1 : 0);
    EXPECT_EQ(list->IndexOf(yuv.get()), 0);
    for (int32_t plane = 0; plane < T3DYUV::kPlaneCount; ++plane) {
      const bool wanted = c.plane == 0 ? plane <= 2 : plane == c.plane;
      TVideoPlaneTexture* texture = yuv->Texture(plane);
      ASSERT_EQ(texture != nullptr, wanted) << plane;
      if (!texture) {
        EXPECT_EQ(yuv->LockPlane(plane), nullptr);
        continue;
      }
      EXPECT_EQ(texture->Owner, yuv.get());
      EXPECT_TRUE(texture->DeviceTexture) << "made on the device at once";
      EXPECT_EQ(texture->Kind, plane <= 2 ? 3 : plane == 3 ? 4 : 0);
      EXPECT_EQ(texture->Width, plane == 0 || plane > 2 ? 64 : 32);
      EXPECT_EQ(texture->Height, plane == 0 || plane > 2 ? 48 : 24);
    }
    yuv->ReleaseTextures();
  }
}

TEST_F(YUVTexturesTest, PlaneSizesPaddedSidesAndRefusedSizes) {
  LogCapture log;
  TRef<T3DYUV> odd = Make(101, 57);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Texture(1)->Width, 50);
  EXPECT_EQ(odd->Texture(2)->Height, 28);
  EXPECT_EQ(odd->PaddedWidth, 109);
  EXPECT_EQ(Make(100, 64)->PaddedWidth, 108);
  EXPECT_EQ(Make(100, 64)->PaddedHeight, 64);
  TRef<T3DYUV> thin = Make(1, 1);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->Texture(1)->Width, 1);
  EXPECT_EQ(thin->Texture(1)->Height, 1);
  EXPECT_FALSE(Make(0, 10));
  EXPECT_FALSE(Make(10, -1));
  EXPECT_FALSE(Make(20000, 10));  // beyond the device's largest texture
  EXPECT_TRUE(log.Contains(u"CreateVideoTexture"));
  EXPECT_EQ(list->Count(), 2);  // the frames kept: odd and thin
  odd.reset();  // leaves the list
  EXPECT_EQ(list->Count(), 1);
}

TEST_F(YUVTexturesTest, UnlockPadsThePlaneToTheEdgesOfItsPaddedLock) {
  // A luma plane is locked with a margin of 8 for its padding: 3 x 2 as 11 x 10.
  struct Case {
    int32_t w, h, lockW, lockH;
  };
  for (const Case& c : {Case{3, 2, 11, 10}, Case{5, 3, 13, 11}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    TRef<T3DYUV> yuv = Make(c.w, c.h);
    ASSERT_TRUE(yuv);
    auto* bitmap = dynamic_cast<TSysBitmap*>(yuv->LockPlane(0));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width, c.lockW);
    EXPECT_EQ(bitmap->Height, c.lockH);
    EXPECT_EQ(yuv->PlaneLockCount, 1);
    EXPECT_EQ(yuv->LockPlane(0), nullptr) << "a plane is locked once";
    auto written = [](int32_t x, int32_t y) { return uint8_t(10 + x + 20 * y); };
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) bitmap->Row8(y)[x] = written(x, y);
    yuv->UnlockPlane(0, bitmap);
    EXPECT_EQ(yuv->PlaneLockCount, 0);
    auto* again = dynamic_cast<TSysBitmap*>(yuv->LockPlane(0));
    ASSERT_NE(again, nullptr);
    for (int32_t y = 0; y < c.lockH; ++y)
      for (int32_t x = 0; x < c.lockW; ++x)
        EXPECT_EQ(again->Row8(y)[x], written(std::min(x, c.w - 1), std::min(y, c.h - 1))) << x << "," << y;
    yuv->UnlockPlane(0, again);
  }
}

TEST_F(YUVTexturesTest, ReleaseWaitsForAPlaneLockedOnAnotherThreadLeavesTheListThenLockIsNil) {
  TRef<T3DYUV> yuv = Make(32, 32);
  ASSERT_TRUE(yuv);
  std::atomic<bool> locked{false}, unlock{false};
  std::thread decoder([&] {
    TBitmap* bitmap = yuv->LockPlane(1);
    locked = bitmap != nullptr;
    while (!unlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    yuv->UnlockPlane(1, bitmap);
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> released{false};
  std::thread drawer([&] {
    yuv->ReleaseTextures();
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load()) << "released while a plane was locked";
  unlock = true;
  decoder.join();
  drawer.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(list->IndexOf(yuv.get()), -1) << "the released frame left the drawer's list";
  EXPECT_EQ(yuv->Texture(0), nullptr);
  for (int32_t plane = 0; plane < T3DYUV::kPlaneCount; ++plane) EXPECT_EQ(yuv->LockPlane(plane), nullptr);
}

TEST_F(YUVTexturesTest, BindLeavesALockedPlaneAndAFailedUnlockStillCounts) {
  TRef<T3DYUV> yuv = Make(32, 32);
  ASSERT_TRUE(yuv);
  recording->ClearLog();
  yuv->Bind();
  EXPECT_EQ(recording->Calls("PreLoad").size(), 3u);
  TBitmap* chroma = yuv->LockPlane(1);
  ASSERT_NE(chroma, nullptr);
  recording->ClearLog();
  yuv->Bind();
  EXPECT_EQ(recording->Calls("PreLoad").size(), 2u) << "the locked plane keeps its last upload";
  recording->FailCall("UnlockRect", D3DERR_INVALIDCALL);
  yuv->UnlockPlane(1, chroma);
  EXPECT_EQ(yuv->PlaneLockCount, 0);
  recording->ClearLog();
  yuv->Bind();
  EXPECT_EQ(recording->Calls("PreLoad").size(), 3u);
  yuv->ReleaseTextures();  // returns: nothing counts as locked
}

// Bind runs under the device lock, which a decoder holding the frame's monitor may be waiting
// for: it only tries the monitor, and while another thread holds it the frame keeps its last
// upload. (The holder lets go after a minute at the latest, so a Bind that waits shows as a
// late upload rather than a hang.)
TEST_F(YUVTexturesTest, BindOnlyTriesTheMonitor) {
  TRef<T3DYUV> yuv = Make(32, 32);
  ASSERT_TRUE(yuv);
  std::atomic<int> phase{0};
  std::thread decoder([&] {
    yuv->Lock();
    phase = 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (phase.load() != 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    yuv->Unlock();
  });
  while (phase.load() != 1) std::this_thread::yield();
  recording->ClearLog();
  yuv->Bind();
  EXPECT_EQ(recording->Calls("PreLoad").size(), 0u) << "bound while another thread held the monitor";
  phase = 2;
  decoder.join();
  recording->ClearLog();
  yuv->Bind();
  EXPECT_EQ(recording->Calls("PreLoad").size(), 3u);
}

// A decoder's first frame is often written beside a frame being drawn (the device lock held):
// it goes into the frame's own copy, which the next Bind, under the device lock, copies into the
// planes' levels. Written for the first time there, the levels' fresh memory took a page fault a
// page inside the drawing thread's frame; touched where the frame is made, it takes none there.
TEST_F(YUVTexturesTest, TouchedPlanesTakeTheFirstStagedFrameWithoutPageFaultsInTheDrawingThread) {
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return int64_t(usage.ru_minflt);
  };
  int64_t faultsIn[2] = {0, 0};  // in the drawing thread's Bind: not touched, touched
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "touched" : "not touched");
    GiveBackKeptBlocks();  // the levels come from fresh memory, as a player's first clips do
    TRef<T3DYUV> yuv = Make(1920, 1080);
    ASSERT_TRUE(yuv);
    if (touched) yuv->TouchPlanes();
    {
      std::lock_guard<GraphicsLock> drawing(DeviceLock());
      std::thread decoder([&] {
        for (int32_t plane = 0; plane < 3; ++plane) {
          TBitmap* bitmap = yuv->LockPlane(plane);
          ASSERT_NE(bitmap, nullptr);
          for (uint8_t* row : dynamic_cast<TSysBitmap*>(bitmap)->Rows()) std::memset(row, 0x50, 16);
          yuv->UnlockPlane(plane, bitmap);
        }
      });
      decoder.join();
      const int64_t before = faults();
      yuv->Bind();
      faultsIn[touched] = faults() - before;
    }
    auto* luma = dynamic_cast<TSysBitmap*>(yuv->LockPlane(0));
    ASSERT_NE(luma, nullptr);
    EXPECT_EQ(luma->Row8(1000)[3], 0x50) << "the staged frame reached the level";
    yuv->UnlockPlane(0, luma);
  }
  // Untouched, the copy faults over 250 times (the chroma levels may come from the heap); a
  // sanitizer's own bookkeeping may fault a little in either case.
  EXPECT_GT(faultsIn[0], 100) << "the copy into fresh levels faults (else this test shows nothing)";
  EXPECT_LT(faultsIn[1] * 4, faultsIn[0]);
}

TEST_F(YUVTexturesTest, DeviceLossMarksTheFrameLostAndLocksAnswerNil) {
  TRef<T3DYUV> yuv = Make(32, 32);
  ASSERT_TRUE(yuv);
  EXPECT_EQ(yuv->TexturesLost.load(), 0);
  // A plane locked across the loss stays writable and unlocks.
  auto* locked = dynamic_cast<TSysBitmap*>(yuv->LockPlane(0));
  ASSERT_NE(locked, nullptr);
  D3D9LoseDevices();
  screen->BeginScene();
  screen->Renderer() ? (void)screen->Renderer()->Clear(nullptr, 0, 0, 0, 1) : (void)0;
  EXPECT_EQ(yuv->TexturesLost.load(), 1);
  EXPECT_EQ(yuv->Stale.load(), 0) << "a lost frame is not one marked by a seek";
  for (int32_t y = 0; y < locked->Height; ++y) std::memset(locked->Row8(y), 0x80, size_t(locked->Width));
  yuv->UnlockPlane(0, locked);
  EXPECT_EQ(yuv->LockPlane(0), nullptr);
  EXPECT_EQ(yuv->PlaneLockCount, 0);
  D3D9AllowDeviceReset();
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  TBitmap* luma = yuv->LockPlane(0);
  EXPECT_NE(luma, nullptr);
  if (luma) yuv->UnlockPlane(0, luma);
}

}  // namespace
