// The effecter over the recording Direct3D 9 backend: what the device is asked to do.
#include "KavLib2/3DEngine/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <functional>

#include "KavLib2/3DEngine/EffTileTestSupport.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

// Runs the app on an in-memory window backend and the recording Direct3D 9 backend, so each test
// can read the device calls from the recording's log.
class EffecterTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
    pool = MakeRef<TRenderTargetManager>(false);
    pool->SetSize(1000, 500);
    // The test below expects the first buffer drawn from this 1000 x 500 pool to be 1024 texels
    // wide.
    effecter = MakeRef<TCustomD3DEffecter>(screen.get(), nullptr, pool.get());
  }
  // Releases in reverse order of creation: the effecter before the pool it takes buffers from, and
  // the device only after the fixture's own teardown.
  void TearDown() override {
    effecter.reset();
    pool.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TRenderTargetManager> pool;
  TRef<TCustomD3DEffecter> effecter;
};

TEST_F(EffecterTest, A600x300CopyGoesThroughTheScratchInFourBatches) {
  effecter->AcquireBuffers(false);
  TCustomTexture* buffer = effecter->GetEffectBuffer(0);
  ASSERT_NE(buffer, nullptr);
  const TRef<T3DSurface> surface = buffer->CreateDeviceTexture()->GetSurface(0);
  // Clearing the log here leaves only the copy's calls to count.
  recording->ClearLog();
  // The source (0, 0, 600, 300) and its destination at (390, 190) overlap.
  effecter->CopyWithinSurface(surface.get(), {{0, 0, 600, 300}, {390, 190}});
  // Pieces per batch 1, 1, 1, 3: each goes to the scratch and back, one device copy a rectangle.
  EXPECT_EQ(recording->Calls("StretchRect").size(), 12u);
  ASSERT_NE(effecter->Scratch, nullptr);
  // The scratch texture is created by the copy and is kScratchSide texels wide.
  EXPECT_EQ(effecter->Scratch->TexWidth, kScratchSide);
}

TEST_F(EffecterTest, BuffersComeFromThePoolAndGoBack) {
  effecter->AcquireBuffers(false);
  TCustomTexture* first = effecter->GetEffectBuffer(0);
  EXPECT_EQ(first->TexWidth, 1024);
  // Asking for two buffers adds a second one and keeps the first.
  effecter->AcquireBuffers(true);
  EXPECT_EQ(effecter->GetEffectBuffer(0), first);  // the first is kept
  EXPECT_NE(effecter->GetEffectBuffer(1), nullptr);
  effecter->ToggleBuffer();
  EXPECT_EQ(effecter->ActiveBuffer(), effecter->GetEffectBuffer(1));
  effecter->ReleaseBuffers();
  // Both buffers go back to the pool, and none is active afterwards.
  EXPECT_EQ(pool->FreeCount(), 2);
  EXPECT_EQ(effecter->ActiveBuffer(), nullptr);
  // A non-empty message from EffAssertionOf means an assertion fired.
  EXPECT_NE(EffAssertionOf([&] { effecter->GetEffectBuffer(-1); }), "");
  // An empty view draws nothing into the buffer.
  effecter->AcquireBuffers(false);
  // A zero-size view is the case in which the draw callback must not run.
  effecter->SetViewRect({0, 0, 0, 0});
  bool called = false;
  effecter->DrawIntoBuffer([&] { called = true; }, false);
  EXPECT_FALSE(called);
}

// Each misuse the effecter guards against fails its assertion; the effecter stays usable.
TEST_F(EffecterTest, MisuseFailsItsAssertion) {
  // With a 200 x 100 view, the tile grid has no column 1, which the "a tile outside the grid" case
  // relies on.
  effecter->SetViewRect({0, 0, 200, 100});
  effecter->AcquireBuffers(true);
  TEffTile* tile = effecter->TileController->GetTile(0, 0);
  // Each case pairs a misuse with an optional step that closes whatever the misuse left open, so
  // the next case starts from a normal state.
  const struct {
    const char* name;
    std::function<void()> misuse;
    std::function<void()> after;
  } cases[] = {
      {"a tile ended without a batch", [&] { tile->End(); }, {}},
      {"a tile begun twice", [&] {
         tile->Begin(true);
         tile->Begin(false);
       }, [&] { tile->End(); }},
      {"buffer index 2", [&] { effecter->GetEffectBuffer(2); }, {}},
      {"buffer index -1", [&] { effecter->GetEffectBuffer(-1); }, {}},
      {"a tile outside the grid", [&] { effecter->TileController->GetTile(1, 0); }, {}},
      {"an effecter without a screen", [&] { MakeRef<TCustomD3DEffecter>(nullptr, nullptr, pool.get()); }, {}},
  };
  // Tile batches are opened inside this scene, which stays open until all cases have run.
  screen->BeginScene();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(EffAssertionOf(c.misuse), "");
    // This closes the batch that the first Begin of "a tile begun twice" left open.
    if (c.after) c.after();
  }
  // Still usable: a batch opens and closes, both buffers are there.
  tile->Begin(true);
  tile->End();
  screen->EndScene(false);
  EXPECT_NE(effecter->GetEffectBuffer(0), nullptr);
  EXPECT_NE(effecter->GetEffectBuffer(1), nullptr);
  effecter->ReleaseBuffers();
}

}  // namespace
