// The draw controller's state flags over a recording drawer, and the frame interpolator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxFrameInterpolator.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "support/LogCapture.h"

namespace {

// ---- interpolator ---------------------------------------------------------------------------

// Raw times from 1000 ms on with the given steps, repeated.
std::vector<double> RawTimes(int count, std::vector<double> steps) {
  // Times start at 1000 ms and step through `steps` in turn: {8, 12} gives 1000, 1008, 1020, 1028.
  std::vector<double> out;
  double t = 1000;
  for (int k = 0; k < count; ++k) {
    out.push_back(t);
    t += steps[static_cast<size_t>(k) % steps.size()];
  }
  return out;
}

TEST(FrameInterpolator, RawFor48StepsThenSmoothed) {
  struct Case {
    const char* name;
    std::vector<double> steps;
  } cases[] = {{"constant 10", {10}}, {"jitter 8/12", {8, 12}}, {"uneven 3/17/10", {3, 17, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto interpolator = MakeRef<TFrameInterpolator>();
    std::vector<double> raw = RawTimes(200, c.steps);
    std::vector<double> out;
    for (double t : raw) out.push_back(interpolator->Step(t));
    // The first 48 answers are the raw times.
    for (int k = 0; k < 48; ++k) EXPECT_EQ(out[k], raw[k]) << "step " << k + 1;
    if (c.steps.size() == 1) {
      // Steady steps stay raw after the first 48 as well.
      for (size_t k = 48; k < raw.size(); ++k) EXPECT_EQ(out[k], raw[k]) << "step " << k + 1;
    } else {
      // The raw steps swing by several ms; the smoothed ones stay near their mean and near the
      // raw time.
      double widestRaw = 0, widestOut = 0;
      // Judged from step 60 on, leaving room after smoothing begins; every step set here averages
      // 10 ms.
      for (size_t k = 60; k < raw.size(); ++k) {
        widestRaw = std::max(widestRaw, std::abs(raw[k] - raw[k - 1] - 10));
        widestOut = std::max(widestOut, std::abs(out[k] - out[k - 1] - 10));
        EXPECT_LT(std::abs(out[k] - raw[k]), 5.0) << "step " << k + 1;
      }
      EXPECT_GE(widestRaw, 2.0);
      EXPECT_LT(widestOut, widestRaw / 2);
    }
  }
}

TEST(FrameInterpolator, PauseAnswersRawAndResumeTakesEffectAfterOneStep) {
  auto interpolator = MakeRef<TFrameInterpolator>();
  std::vector<double> raw = RawTimes(120, {8, 12});
  // 80 steps take the interpolator past its raw start, so smoothing is on.
  for (int k = 0; k < 80; ++k) interpolator->Step(raw[k]);
  EXPECT_NE(interpolator->Step(raw[80]), raw[80]);  // smoothing
  interpolator->Pause(true);
  // While paused, every step answers raw, even a 5000 ms jump.
  for (int k = 81; k < 90; ++k) EXPECT_EQ(interpolator->Step(raw[k] + 5000), raw[k] + 5000);
  interpolator->Pause(false);
  // The resume takes effect only after this step, which still answers raw.
  EXPECT_EQ(interpolator->Step(raw[90]), raw[90]);  // still paused for this step
  EXPECT_FALSE(interpolator->Paused);
  EXPECT_NE(interpolator->Step(raw[91]), raw[91]);
  interpolator->Pause(false);  // not paused: nothing pending
  EXPECT_FALSE(interpolator->ResumePending);
  // Reset starts over: the next 48 steps are raw again.
  interpolator->Reset();
  for (int k = 92; k < 92 + 48; k++) {
    const double t = 3000.0 + k * 9;
    EXPECT_EQ(interpolator->Step(t), t);
  }
}

// ---- draw controller ------------------------------------------------------------------------

class TTestDevice : public TDrawDevice {
 public:
  // freed_ is set when the device disposes, so tests can see when its last reference went.
  explicit TTestDevice(bool* freed) : TDrawDevice(1), freed_(freed) {}
  bool IsActive() override { return true; }

 protected:
  void Dispose() override {
    if (freed_) *freed_ = true;
    TDrawDevice::Dispose();
  }

 private:
  bool* freed_;
};

// The drawer the factory made last. The controller holds it and this pointer only looks at it;
// TearDown clears it.
drawertest::RecordingDrawer* gMadeDrawer = nullptr;

bool AcceptStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

TRef<TDeviceDrawer> MakeRecordingDrawer(TDrawDevice* device) {
  auto drawer = MakeRef<drawertest::RecordingDrawer>();
  // The drawer starts with the device's client rectangle, so the sizes agree and no change is
  // reported at first.
  drawer->DeviceRect = device->ClientRect();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  gMadeDrawer = drawer.get();
  return drawer;
}

class DrawControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is set before the device and controller exist, so PrepareDrawer uses it;
    // TearDown sets it back.
    SetSlideDrawerFactory(&MakeRecordingDrawer);
    device = MakeRef<TTestDevice>(&deviceFreed);
    device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
  }
  void TearDown() override {
    SetSlideDrawerFactory(nullptr);
    gMadeDrawer = nullptr;
  }
  bool deviceFreed = false;
  TRef<TTestDevice> device;
};

TEST_F(DrawControllerTest, StateFlagsFollowTheNotifications) {
  LogCapture log;
  auto controller = MakeRef<TKavDrawController>(device.get(), false);
  // Without a drawer, only the window-active flag is reported.
  EXPECT_EQ(controller->GetState(), kDrawWindowActive);  // no drawer yet: nothing else
  ASSERT_TRUE(controller->PrepareDrawer());
  ASSERT_TRUE(gMadeDrawer);
  drawertest::RecordingDrawer* drawer = gMadeDrawer;
  EXPECT_EQ(drawer->Log, std::vector<std::string>{"SetupShaders"});
  // The window is marked inactive, so the steps below see that flag only once the last step sets
  // it again.
  controller->SetWindowActive(false);

  struct Step {
    const char* what;
    void (*act)(TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*);
    uint32_t flags;
  } steps[] = {
      {"quiet", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*) {}, kDrawReady},
      {"refresh", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice* d) { d->NotifyRefresh(); },
       kDrawReady | kDrawChanged},
      {"after refresh", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*) {}, kDrawReady},
      {"lost, not ready",
       [](TKavDrawController* c, drawertest::RecordingDrawer* r, TDrawDevice*) {
         c->RndLost();
         r->Ready = false;
       },
       kDrawLost},
      {"still not ready", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*) {}, kDrawLost},
      {"ready again", [](TKavDrawController*, drawertest::RecordingDrawer* r, TDrawDevice*) { r->Ready = true; },
       kDrawLost | kDrawReady},
      {"after return", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*) {}, kDrawReady},
      {"device resized",
       [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice* d) {
         d->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, false);
       },
       kDrawReady | kDrawChanged},
      {"sizes still differ", [](TKavDrawController*, drawertest::RecordingDrawer*, TDrawDevice*) {},
       kDrawReady | kDrawChanged},
      {"renderer follows",
       [](TKavDrawController*, drawertest::RecordingDrawer* r, TDrawDevice*) { r->DeviceRect = TRect{0, 0, 800, 600}; },
       kDrawReady},
      {"both empty, unlike",
       [](TKavDrawController*, drawertest::RecordingDrawer* r, TDrawDevice* d) {
         d->SetBounds(TRect{0, 0, 0, 0}, TPoint{0, 0}, false);
         r->DeviceRect = TRect{5, 5, 5, 9};
       },
       kDrawReady},
      {"window active", [](TKavDrawController* c, drawertest::RecordingDrawer*, TDrawDevice*) { c->SetWindowActive(true); },
       kDrawReady | kDrawWindowActive},
  };
  // GetState is read once per step. One-shot flags (changed after a refresh, lost once the drawer
  // is ready again) are gone at the next read. Changed stays as long as the device and drawer
  // rectangles differ, and two empty rectangles count as alike.
  for (const Step& s : steps) {
    s.act(controller.get(), drawer, device.get());
    EXPECT_EQ(controller->GetState(), s.flags) << s.what;
  }
  EXPECT_TRUE(log.Contains(u"TKavDrawController.DeviceRefresh: DrawDevice Refresh!"));
  EXPECT_TRUE(log.Contains(u"TKavDrawController.RndLost"));
  EXPECT_TRUE(log.Contains(u"TKavDrawController.GetState: Inited, not Reinited"));
}

TEST_F(DrawControllerTest, ADestroyedDeviceIsNoLongerTouched) {
  InitDrawManager2();
  auto controller = MakeRef<TKavDrawController>(device.get(), false);
  ASSERT_TRUE(controller->PrepareDrawer());
  // PrepareDrawer attaches a messenger to the device that tells the controller when the device
  // dies.
  ASSERT_NE(device->Attached<TDeviceKilledMessenger2>(), nullptr);
  // The controller does not own the device, so this drops its last reference.
  device.reset();
  EXPECT_TRUE(deviceFreed);
  EXPECT_EQ(controller->Device, nullptr);
  EXPECT_EQ(controller->Messenger, nullptr);
  // Without a device, only the drawer's readiness is reported, the sizes are 0, and drawing still
  // reaches the item.
  EXPECT_EQ(controller->GetState(), kDrawReady);  // no device flags, the drawer still answers
  int32_t w = -1, h = -1;
  controller->GetSize(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  class TItem : public TDrawItem {
   public:
    int drawn = 0;
    void Draw(TDeviceDrawer*) override { ++drawn; }
  };
  auto item = MakeRef<TItem>();
  EXPECT_TRUE(controller->Draw(item.get()));
  EXPECT_EQ(item->drawn, 1);
  DoneDrawManager2();
}

TEST_F(DrawControllerTest, DisposeFreesAnOwnedDeviceAndLeavesAnotherOneClean) {
  {
    auto controller = MakeRef<TKavDrawController>(device.get(), false);
    // Constructing the controller hooks the device's refresh callback.
    EXPECT_TRUE(device->OnRefresh);
  }
  EXPECT_FALSE(deviceFreed);
  // A controller that does not own the device clears the refresh hook and detaches its messenger,
  // leaving the device alive.
  EXPECT_FALSE(device->OnRefresh);
  EXPECT_EQ(device->Attached<TDeviceKilledMessenger2>(), nullptr);
  {
    auto controller = MakeRef<TKavDrawController>(device.get(), true);
    // When it owns the device (true), the controller's own reference keeps the device alive until
    // the controller goes.
    device.reset();  // the controller keeps a reference of its own
    EXPECT_FALSE(deviceFreed);
  }
  EXPECT_TRUE(deviceFreed);
}

TEST_F(DrawControllerTest, NoFactoryNoDrawer) {
  SetSlideDrawerFactory(nullptr);
  auto controller = MakeRef<TKavDrawController>(device.get(), false);
  // With no factory no drawer is made: PrepareDrawer and Draw fail, and Ready is never set.
  EXPECT_FALSE(controller->PrepareDrawer());
  EXPECT_FALSE(controller->Draw(nullptr));
  EXPECT_EQ(controller->GetState() & kDrawReady, 0u);
}

}  // namespace
