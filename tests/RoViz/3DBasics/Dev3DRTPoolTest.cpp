// The render-target pool over the recording Direct3D 9 backend.
#include "RoViz/3DBasics/Dev3DRTPool.h"

#include <gtest/gtest.h>

#include "Dev3DApp2Fixture.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"
#include "support/Capture.h"

using namespace win;

namespace {

class RTPool : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    pool = MakeRef<TRenderTargetManager>(true);
    pool->SetSize(800, 600);
  }
  void TearDown() override {
    pool.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  int32_t Resources() const { return screen->Resources()->Count(); }

  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TRenderTargetManager> pool;
};

TEST_F(RTPool, SizesRoundUpAndAnEqualRoundingKeepsThePool) {
  EXPECT_EQ(pool->Width(), 1024);
  EXPECT_EQ(pool->Height(), 1024);
  TRef<TRenderTargetTexture> t = pool->Acquire(screen.get());
  EXPECT_EQ(t->Width, 1024);
  EXPECT_EQ(t->Kind, kTextureKindTargetAlpha);
  EXPECT_TRUE(t->DeviceFlag);
  EXPECT_TRUE(t->DeviceTexture);
  EXPECT_EQ(t->Manager, pool.get());
  pool->GiveBack(t.get());
  EXPECT_EQ(t->Manager, nullptr);
  pool->SetSize(1000, 1000);
  EXPECT_EQ(pool->FreeCount(), 1);
  pool->SetSize(1100, 600);
  EXPECT_EQ(pool->Width(), 2048);
  EXPECT_EQ(pool->FreeCount(), 0);
  // Only the user holds it now; dropping it frees it.
  const int32_t before = Resources();
  t.reset();
  EXPECT_EQ(Resources(), before - 1);

  TRef<TRenderTargetManager> plain = MakeRef<TRenderTargetManager>(false);
  plain->SetSize(64, 64);
  TRef<TRenderTargetTexture> p = plain->Acquire(screen.get());
  EXPECT_EQ(p->Kind, kTextureKindTarget);
  EXPECT_FALSE(p->DeviceFlag);
}

TEST_F(RTPool, GivenBackOrDroppedTexturesComeAgain) {
  TRef<TRenderTargetTexture> first = pool->Acquire(screen.get());
  TRenderTargetTexture* const object = first.get();
  pool->GiveBack(first.get());
  first.reset();
  TRef<TRenderTargetTexture> again = pool->Acquire(screen.get());
  EXPECT_EQ(again.get(), object);
  EXPECT_EQ(again->Manager, pool.get());
  // A second user gets another texture while the first is in use.
  TRef<TRenderTargetTexture> other = pool->Acquire(screen.get());
  EXPECT_NE(other.get(), object);
  // Dropping the user's reference gives it back as well.
  const int32_t resources = Resources();
  again.reset();
  EXPECT_EQ(Resources(), resources);  // not freed
  TRef<TRenderTargetTexture> third = pool->Acquire(screen.get());
  EXPECT_EQ(third.get(), object);
  EXPECT_EQ(recording->Calls("CreateTexture").size(), 2u);  // two textures made in all
}

TEST_F(RTPool, GivingBackAnotherSizeIsAnAssertion) {
  TRef<TRenderTargetTexture> wrong = MakeRef<TRenderTargetTexture>(screen.get(), true, 512, 512);
  TRef<TRenderTargetTexture> plain = MakeRef<TRenderTargetTexture>(screen.get(), false, 1024, 1024);
  DebugCapture debug;
  EXPECT_THROW(pool->GiveBack(wrong.get()), EAbort);
  EXPECT_THROW(pool->GiveBack(plain.get()), EAbort);
  EXPECT_EQ(pool->FreeCount(), 0);
}

TEST_F(RTPool, DeviceLossDropsPooledAndUsedDeviceTexturesUntilNextUse) {
  TRef<TRenderTargetTexture> used = pool->Acquire(screen.get());
  TRef<TRenderTargetTexture> pooled = pool->Acquire(screen.get());
  pool->GiveBack(pooled.get());
  ASSERT_TRUE(used->DeviceTexture && pooled->DeviceTexture);
  screen->EndScene(true);
  D3D9LoseDevices();
  screen->BeginScene();  // finds the loss
  EXPECT_FALSE(used->DeviceTexture);
  EXPECT_FALSE(pooled->DeviceTexture);
  D3D9AllowDeviceReset();
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  TRef<TRenderTargetTexture> back = pool->Acquire(screen.get());
  EXPECT_EQ(back.get(), pooled.get());
  EXPECT_TRUE(back->DeviceTexture);
  EXPECT_TRUE(used->CreateDeviceTexture());  // on use
}

// Prepare readies the textures the next Acquire calls hand out, one device texture per call
// (answering ready only once a call found nothing to make), leaves every texture in the pool,
// and those Acquire calls then make nothing. Textures in use do not count; pooled ones that lost
// their device textures are made again.
TEST_F(RTPool, PrepareReadiesWhatAcquireHandsOutOneTexturePerCall) {
  const struct Case {
    const char* label;
    int32_t used, pooled;  // acquired before and kept, acquired before and given back
    bool lost;             // the device was lost and reset after that
    int32_t count, calls;  // asked for, calls until one answers ready
  } cases[] = {
      {"an empty pool, one", 0, 0, false, 1, 2},
      {"an empty pool, two", 0, 0, false, 2, 3},
      {"one in use", 1, 0, false, 1, 2},
      {"two pooled", 0, 2, false, 2, 1},
      {"two pooled after a loss", 0, 2, true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pool = MakeRef<TRenderTargetManager>(true);
    pool->SetSize(800, 600);
    std::vector<TRef<TRenderTargetTexture>> used;
    for (int32_t i = 0; i < c.used + c.pooled; ++i) used.push_back(pool->Acquire(screen.get()));
    for (int32_t i = c.used; i < c.used + c.pooled; ++i) pool->GiveBack(used[size_t(i)].get());
    used.resize(size_t(c.used));
    if (c.lost) {
      screen->EndScene(true);
      D3D9LoseDevices();
      screen->BeginScene();
      D3D9AllowDeviceReset();
      screen->BeginScene();
      ASSERT_TRUE(screen->IsReady());
    }
    int32_t calls = 0;
    for (bool ready = false; !ready && calls < 8; ++calls) {
      const size_t made = recording->Calls("CreateTexture").size();
      ready = pool->Prepare(screen.get(), c.count);
      EXPECT_LE(recording->Calls("CreateTexture").size(), made + 1);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(pool->FreeCount(), std::max(c.count, c.pooled));
    const size_t made = recording->Calls("CreateTexture").size();
    std::vector<TRef<TRenderTargetTexture>> taken;
    for (int32_t i = 0; i < c.count; ++i) {
      taken.push_back(pool->Acquire(screen.get()));
      EXPECT_TRUE(taken.back()->DeviceTexture);
    }
    EXPECT_EQ(recording->Calls("CreateTexture").size(), made);
  }
}

TEST_F(RTPool, TexturesOutlivingTheirPoolAreFreedNotGivenBack) {
  TRef<TRenderTargetTexture> kept = pool->Acquire(screen.get());
  TRef<TRenderTargetTexture> resized = pool->Acquire(screen.get());
  pool->SetSize(2000, 2000);
  EXPECT_EQ(resized->Manager, nullptr);
  const int32_t resources = Resources();
  resized.reset();
  EXPECT_EQ(Resources(), resources - 1);
  EXPECT_EQ(pool->FreeCount(), 0);
  // The pool freed first: the texture no longer points at it.
  pool.reset();
  EXPECT_EQ(kept->Manager, nullptr);
  kept.reset();
  EXPECT_EQ(Resources(), resources - 2);
}

}  // namespace
