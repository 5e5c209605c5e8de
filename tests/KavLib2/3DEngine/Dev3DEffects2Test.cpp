// The effecter over the recording Direct3D 9 backend: what the device is asked to do.
#include "KavLib2/3DEngine/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include "KavLib2/3DEngine/EffTileTestSupport.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

class TFixedBuffers final : public TEffectBufferSource {
 public:
  TRef<TCustomTexture> Acquire(T3DScreen* screen) override {
    ++Acquired;
    return TRef<TCustomTexture>(MakeRef<TTargetTexture>(screen, 1000, 500));
  }
  void GiveBack(TRef<TCustomTexture>) override { ++GivenBack; }
  int32_t Acquired = 0, GivenBack = 0;
};

class EffecterTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
    effecter = MakeRef<TCustomD3DEffecter>(screen.get(), nullptr, &buffers);
  }
  void TearDown() override {
    effecter.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TFixedBuffers buffers;
  TRef<TCustomD3DEffecter> effecter;
};

TEST_F(EffecterTest, A600x300CopyGoesThroughTheScratchInFourBatches) {
  effecter->AcquireBuffers(false);
  TCustomTexture* buffer = effecter->GetEffectBuffer(0);
  ASSERT_NE(buffer, nullptr);
  const TRef<T3DSurface> surface = buffer->CreateDeviceTexture()->GetSurface(0);
  recording->ClearLog();
  effecter->CopyWithinSurface(surface.get(), {{0, 0, 600, 300}, {390, 190}});
  // Pieces per batch 1, 1, 1, 3: each goes to the scratch and back, one device copy a rectangle.
  EXPECT_EQ(recording->Calls("StretchRect").size(), 12u);
  ASSERT_NE(effecter->Scratch, nullptr);
  EXPECT_EQ(effecter->Scratch->TexWidth, kScratchSide);
}

TEST_F(EffecterTest, BuffersComeFromThePoolAndGoBack) {
  effecter->AcquireBuffers(false);
  EXPECT_EQ(buffers.Acquired, 1);
  effecter->AcquireBuffers(true);
  EXPECT_EQ(buffers.Acquired, 2);  // the first is kept
  effecter->ToggleBuffer();
  EXPECT_EQ(effecter->ActiveBuffer(), effecter->GetEffectBuffer(1));
  effecter->ReleaseBuffers();
  EXPECT_EQ(buffers.GivenBack, 2);
  EXPECT_EQ(effecter->ActiveBuffer(), nullptr);
  EXPECT_NE(EffAssertionOf([&] { effecter->GetEffectBuffer(-1); }), "");
  // An empty view draws nothing into the buffer.
  effecter->AcquireBuffers(false);
  effecter->SetViewRect({0, 0, 0, 0});
  bool called = false;
  effecter->DrawIntoBuffer([&] { called = true; }, false);
  EXPECT_FALSE(called);
}

}  // namespace
