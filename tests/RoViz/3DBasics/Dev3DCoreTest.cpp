/*
 * Exercises TDrawDevice through renderers and attached objects that record what they are told.
 * SetBounds returns true and notifies every registered CountingRenderer only when the rectangle,
 * origin or full-screen flag differs from before. Renderers join the device's list when
 * constructed and leave it when freed, and a device freed first clears their Device pointer.
 * Objects passed to Attach are held by the device until Detach or until the device itself is
 * released.
 */
#include "RoViz/3DBasics/Dev3DCore.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/support/CountingRenderer.h"

namespace {


// Each step is compared with the one before it. Two empty rectangles count as equal wherever they
// sit: {5,5,5,90} has zero width and {30,30,10,40} has right < left. A new origin still counts as
// a change.
TEST(DrawDeviceTest, BoundsNotifyRenderersOnlyWhenSomethingChanged) {
  struct Step {
    TRect rect;
    TPoint origin;
    bool fullScreen;
    bool changed;
  };
  const Step steps[] = {
      {{0, 0, 640, 480}, {10, 20}, false, true},
      {{0, 0, 640, 480}, {10, 20}, false, false},   // the same bounds again
      {{0, 0, 640, 480}, {11, 20}, false, true},    // origin alone
      {{0, 0, 640, 480}, {11, 20}, true, true},     // full-screen byte alone
      {{5, 5, 5, 90}, {11, 20}, true, true},        // to an empty rectangle
      {{30, 30, 10, 40}, {11, 20}, true, false},    // one empty rectangle for another
      {{30, 30, 10, 40}, {0, 0}, true, true},       // empty, but moved
  };
  auto device = MakeRef<TDrawDevice>(0x1234);
  auto first = MakeRef<CountingRenderer>(device.get());
  auto second = MakeRef<CountingRenderer>(device.get());
  size_t expected = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(device->SetBounds(step.rect, step.origin, step.fullScreen), step.changed);
    // Both renderers must be told exactly once per changing call, so their counts follow the
    // number of true returns.
    if (step.changed) ++expected;
    ASSERT_EQ(first->told.size(), expected);
    ASSERT_EQ(second->told.size(), expected);
    if (step.changed) {
      EXPECT_EQ(first->told.back(), step.rect);
    }
  }
  EXPECT_TRUE(device->FullScreen());
  EXPECT_EQ(device->Owner(), 0x1234);
}

TEST(DrawDeviceTest, BoundsRectIsTheOriginPlusTheClientSize) {
  auto device = MakeRef<TDrawDevice>(0);
  device->SetBounds(TRect{4, 6, 104, 56}, TPoint{-50, 30}, false);
  TRect bounds;
  device->GetBoundsRect(bounds);
  // The client size is 104-4 = 100 by 56-6 = 50, placed at origin (-50, 30), which gives (-50, 30,
  // 50, 80). The rectangle's own left and top are not used.
  EXPECT_EQ(bounds, (TRect{-50, 30, 50, 80}));
}

TEST(DrawDeviceTest, RenderersLeaveTheirDeviceAndOutliveIt) {
  auto device = MakeRef<TDrawDevice>(0);
  auto kept = MakeRef<CountingRenderer>(device.get());
  {
    auto gone = MakeRef<CountingRenderer>(device.get());
    EXPECT_EQ(device->Renderers()->Count(), 2);
  }
  EXPECT_EQ(device->Renderers()->Count(), 1);
  device.reset();
  EXPECT_EQ(kept->Device(), nullptr);
  kept.reset();  // freeing after the device is safe
}

// An attached object that reports its own clean-up, and what it sees of the device then.
class Watched : public TRefObject {
 public:
  Watched(TDrawDevice* device, std::vector<int32_t>* seen) : device_(device), seen_(seen) {}

 protected:
  void Dispose() override {
    // Reads the device's listener count at the moment of clean-up, or -1 when there is no list.
    seen_->push_back(device_->Listeners() ? device_->Listeners()->Count() : -1);
    TRefObject::Dispose();
  }

 private:
  TDrawDevice* device_;
  std::vector<int32_t>* seen_;
};

TEST(DrawDeviceTest, AttachedObjectsAreHeldAndReleasedWithTheDevice) {
  std::vector<int32_t> seen;
  auto device = MakeRef<TDrawDevice>(0);
  auto first = MakeRef<Watched>(device.get(), &seen);
  auto second = MakeRef<Watched>(device.get(), &seen);
  device->Attach(first.get());
  device->Attach(second.get());
  EXPECT_EQ(device->Attached<Watched>(), first.get());
  first.reset();
  second.reset();
  // The test's references are gone, but the device's list still holds both objects, so neither has
  // been disposed.
  EXPECT_TRUE(seen.empty());  // the device's list keeps them
  device->Detach(device->Attached<Watched>());
  // Detaching first drops its last reference while second is still listed, so the count it sees is
  // 1.
  EXPECT_EQ(seen, std::vector<int32_t>{1});
  device->Detach(nullptr);
  device.reset();
  // Detach(nullptr) released nothing. second is disposed during the device's release, after the
  // list was emptied, so it sees 0.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 0}));  // released with an empty list
}

}  // namespace
