/*
 * Tests the draw manager. DrawItem wraps the outermost item in a frame: BeginDraw, stage
 * callbacks, EndDraw, Present, then Broadcast, all under a process-wide draw lock. Nested items
 * only get their own stage 1 and 2 callbacks, one depth deeper. LogItem and the fixture's Stage
 * handler write into RecordingDrawer's Log, so the tests compare exact sequences, and every
 * fixture test runs between InitDrawManager2 and DoneDrawManager2. The DeviceDrawer tests cover
 * the packed box record, offset and rectangle fallbacks, bands outside the view, colour boxes and
 * grabbing an image.
 */
#include "KavLib2/3DEngine/oxDrawManager2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

using drawertest::RecordingDrawer;

namespace {

// An item that logs its slots into the drawer's log; it can draw children or raise.
class LogItem : public TDrawItem {
 public:
  explicit LogItem(std::string name) : Name(std::move(name)) {}
  void Draw(TDeviceDrawer* drawer) override {
    auto* d = static_cast<RecordingDrawer*>(drawer);
    d->Log.push_back("Draw " + Name + " depth " + std::to_string(drawer->Depth));
    if (Raise) throw std::runtime_error("draw failed");
    // Children are drawn through DrawItem, so they take the nested path, and their results are
    // kept for the checks.
    for (TDrawItem* child : Children) ChildResults.push_back(drawer->DrawItem(child));
  }
  void Broadcast(TDeviceDrawer* drawer) override {
    static_cast<RecordingDrawer*>(drawer)->Log.push_back("Broadcast " + Name);
  }
  std::string Name;
  bool Raise = false;
  std::vector<TDrawItem*> Children;
  std::vector<bool> ChildResults;
};

class DrawItems : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDrawManager2();
    drawer_.OnDraw = TDrawStageHandler::From(&DrawItems::Stage, this);
  }
  void TearDown() override { DoneDrawManager2(); }

  // This is the OnDraw handler, with the fixture passed as data. Stages 0 and 3 arrive with no
  // item and are logged without a name. It returns stageResult_.
  static bool Stage(void* data, TDeviceDrawer* drawer, TDrawItem* item, int32_t stage) {
    auto* self = static_cast<DrawItems*>(data);
    std::string text = "Stage " + std::to_string(stage);
    if (item) text += " " + static_cast<LogItem*>(item)->Name;
    static_cast<RecordingDrawer*>(drawer)->Log.push_back(text);
    return self->stageResult_;
  }

  // Whether another thread can take the draw lock now.
  static bool LockFreeForOtherThread() {
    // took is set only after EnterDrawLock returns, so a lock still held elsewhere makes join
    // block instead of returning false.
    std::atomic<bool> took{false};
    std::thread other([&] {
      EnterDrawLock();
      took = true;
      LeaveDrawLock();
    });
    other.join();
    return took;
  }

  RecordingDrawer drawer_;
  bool stageResult_ = true;
};

using Log = std::vector<std::string>;

// One full frame: stage 1, Draw and stage 2 for root at depth 1, then the same for child at depth
// 2. EndDraw, stage 3 and Present close the frame, and root is broadcast last. Depth returns to 0.
TEST_F(DrawItems, OutermostBracketsTheFrameNestedDoesNot) {
  LogItem child("child"), root("root");
  root.Children = {&child};
  drawer_.PresentResult = true;
  EXPECT_TRUE(drawer_.DrawItem(&root));
  EXPECT_EQ(drawer_.Log, (Log{"BeginDraw", "Stage 0", "Stage 1 root", "Draw root depth 1", "Stage 1 child",
                              "Draw child depth 2", "Stage 2 child", "Stage 2 root", "EndDraw", "Stage 3",
                              "Present", "Broadcast root"}));
  EXPECT_EQ(root.ChildResults, std::vector<bool>{true});
  EXPECT_EQ(drawer_.Depth, 0);

  // The outermost result is Present's, whatever the item did.
  drawer_.Log.clear();
  drawer_.PresentResult = false;
  // This time child is the outermost item and opens its own frame.
  EXPECT_FALSE(drawer_.DrawItem(&child));
  EXPECT_EQ(drawer_.Log.back(), "Broadcast child");
}

TEST_F(DrawItems, NestedItemWhileNotReadyIsSkippedAndAnswersFalse) {
  // Draws the child directly at depth 1 as if inside a frame.
  LogItem child("child");
  // At depth 1 with Ready cleared, DrawItem returns false, logs nothing and leaves Depth as it is.
  drawer_.Depth = 1;
  drawer_.Ready = false;
  EXPECT_FALSE(drawer_.DrawItem(&child));
  EXPECT_TRUE(drawer_.Log.empty());
  EXPECT_EQ(drawer_.Depth, 1);
}

// Even when the drawer is not ready, the outermost frame still runs BeginDraw through Present and
// the broadcast; only the item's stages and Draw are skipped. The lock must be released
// afterwards.
TEST_F(DrawItems, NotReadySkipsTheItemButEndsThePresentsAndBroadcasts) {
  LogItem root("root");
  drawer_.Ready = false;
  EXPECT_TRUE(drawer_.DrawItem(&root));
  EXPECT_EQ(drawer_.Log, (Log{"BeginDraw", "Stage 0", "EndDraw", "Stage 3", "Present", "Broadcast root"}));
  EXPECT_TRUE(LockFreeForOtherThread());
}

// The exception is raised first from the outermost item, then from a nested child. Either way it
// propagates, Depth goes back to 0, the item that opened the frame is still broadcast, and the
// lock is released.
TEST_F(DrawItems, RaisingItemLeavesTheLockFreeAndDepthZero) {
  LogItem failing("bad"), root("root");
  failing.Raise = true;
  for (LogItem* start : {&failing, &root}) {
    if (start == &root) root.Children = {&failing};  // raised from a nested item
    drawer_.Log.clear();
    EXPECT_THROW(drawer_.DrawItem(start), std::runtime_error);
    EXPECT_EQ(drawer_.Depth, 0);
    EXPECT_EQ(drawer_.Log.back(), "Broadcast " + start->Name) << start->Name;
    EXPECT_TRUE(LockFreeForOtherThread()) << start->Name;
  }
}

TEST_F(DrawItems, OtherThreadWaitsForTheFrame) {
  // A frame drawn on another thread waits while this one holds the lock.
  LogItem root("root");
  RecordingDrawer other;
  other.OnDraw = drawer_.OnDraw;
  EnterDrawLock();
  std::atomic<bool> done{false};
  std::thread t([&] {
    other.DrawItem(&root);
    done = true;
  });
  // The 50 ms pause only shows that the other frame is still blocked at that moment; release and
  // join then let it finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  LeaveDrawLock();
  t.join();
  EXPECT_TRUE(done.load());
}

// With no OnDraw assigned, the assertion callback receives the unit's path and EAbort is thrown.
// Depth stays 0 and nothing is logged.
TEST_F(DrawItems, UnassignedOnDrawIsAnAssertionNamingTheUnit) {
  RecordingDrawer bare;
  LogItem root("root");
  std::string file;
  SetAssertionCallback([&](const std::string&, const std::string& f, int32_t) { file = f; });
  DebugCapture debug;
  EXPECT_THROW(bare.DrawItem(&root), EAbort);
  SetAssertionCallback(nullptr);
  EXPECT_EQ(file, "KavLib2/3DEngine/oxDrawManager2");
  EXPECT_EQ(bare.Depth, 0);
  EXPECT_TRUE(bare.Log.empty());
}

// A copy of a field of the packed box record: gtest binds references, which a packed field
// cannot take.
template <class T>
T Value(T value) {
  return value;
}

TEST(DeviceDrawer, BoxRecordLayoutAndDefaults) {
  // Gradient at 4 and Color1 at 5 show there is no padding, so the record is packed. Reserved
  // takes bytes 13 to 15.
  static_assert(offsetof(TBoxRecord, Gradient) == 4 && offsetof(TBoxRecord, Color1) == 5 &&
                offsetof(TBoxRecord, Color2) == 9 && offsetof(TBoxRecord, Reserved) == 13 &&
                offsetof(TBoxRecord, Scale1) == 16 && offsetof(TBoxRecord, Scale2) == 20 &&
                offsetof(TBoxRecord, Opacity) == 24);
  TBoxRecord box;
  // Default values: zero edges, gradient 8, both colours opaque black, both scales 1 and opacity
  // 100.
  EXPECT_EQ(Value(box.EdgeLeft + box.EdgeTop + box.EdgeRight + box.EdgeBottom), 0);
  EXPECT_EQ(Value(box.Gradient), 8);
  EXPECT_EQ(Value(box.Color1), 0xFF000000u);
  EXPECT_EQ(Value(box.Color2), 0xFF000000u);
  EXPECT_EQ(Value(box.Scale1), 1.0f);
  EXPECT_EQ(Value(box.Scale2), 1.0f);
  EXPECT_EQ(Value(box.Opacity), 100.0f);
}

TEST(DeviceDrawer, OffsetAndRectangleFallbacks) {
  RecordingDrawer d;
  // Any nonzero component sets HasOffset, including a negative fraction; only (0, 0) clears it.
  d.SetOffset({0, 1});
  EXPECT_TRUE(d.HasOffset);
  d.SetOffset({0, 0});
  EXPECT_FALSE(d.HasOffset);
  d.SetOffset({-0.5f, 0});
  EXPECT_TRUE(d.HasOffset);

  d.DeviceRect = {0, 0, 640, 480};
  EXPECT_EQ(d.GetViewRect().right, 640);
  // Both empty view rectangles and empty source mappings fall back to the device rectangle. A zero
  // height in the size falls back to the device's 640 width, but the origin is still stored.
  d.SetViewRect({10, 20, 10, 400});  // empty: the device
  EXPECT_EQ(d.GetViewRect().left, 0);
  d.SetViewRect({10, 20, 630, 400});
  EXPECT_EQ(d.GetViewRect().left, 10);
  EXPECT_EQ(d.GetViewRect().bottom, 400);

  EXPECT_EQ(d.GetSourceRect().right, 640.0f);
  EXPECT_EQ(d.GetSourceSize().height, 480.0f);
  d.SetSourceMapping({5, 5, 5, 100}, {800, 0}, {1, 2, 3}, 1);  // empty rectangle, half a size
  EXPECT_EQ(d.GetSourceRect().left, 0.0f);
  EXPECT_EQ(d.GetSourceSize().width, 640.0f);
  EXPECT_EQ(d.Origin.z, 3.0f);
  // A mapping with area and a full size is used as given.
  d.SetSourceMapping({5, 6, 105, 206}, {800, 600}, {}, 0);
  EXPECT_EQ(d.GetSourceRect().bottom, 206.0f);
  EXPECT_EQ(d.GetSourceSize().width, 800.0f);
}

// Bands fill the ring from one pixel outside the device (-1 to 101 by -1 to 51) to the view, in
// the order top, left, right, bottom. A band with no area is left out.
TEST(DeviceDrawer, FillOutsideViewBands) {
  struct Case {
    TRect view;
    std::vector<TRect> bands;
  } cases[] = {
      // The view equals the device: the one-pixel ring.
      {{0, 0, 100, 50}, {{-1, -1, 101, 0}, {-1, 0, 0, 50}, {100, 0, 101, 50}, {-1, 50, 101, 51}}},
      // Letter-boxed left and right: top and bottom bands are one pixel.
      {{10, 0, 90, 50}, {{-1, -1, 101, 0}, {-1, 0, 10, 50}, {90, 0, 101, 50}, {-1, 50, 101, 51}}},
      // A view past the device's top and bottom: those bands have no area.
      {{10, -1, 90, 51}, {{-1, -1, 10, 51}, {90, -1, 101, 51}}},
  };
  for (const Case& c : cases) {
    RecordingDrawer d;
    d.DeviceRect = {0, 0, 100, 50};
    d.ViewRect = c.view;
    // The colour is given with alpha 0 and each fill is expected at alpha 0xFF.
    d.FillOutsideView(0x00123456);
    ASSERT_EQ(d.Fills.size(), c.bands.size()) << c.view.left;
    for (size_t i = 0; i < c.bands.size(); ++i) {
      const TRect& r = d.Fills[i].Rect;
      EXPECT_EQ(d.Fills[i].Colour, 0xFF123456u);
      EXPECT_TRUE(r.left == c.bands[i].left && r.top == c.bands[i].top && r.right == c.bands[i].right &&
                  r.bottom == c.bands[i].bottom)
          << "band " << i << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
  }
}

TEST(DeviceDrawer, ColorBoxSpansItsCorners) {
  RecordingDrawer d;
  // The box spans from (10, 20) to (110, 20) and (10, 70), giving edges (100, 0) and (0, 50).
  // Alpha 0x80 goes into Opacity as 128 / 255 * 100 ≈ 50.2 and Color1 is stored opaque;
  // BoxCornerColours puts the alpha back.
  d.DrawColorBox({10, 20}, {110, 20}, 0x80FF0000, {10, 70});
  ASSERT_EQ(d.Boxes.size(), 1u);
  const auto& b = d.Boxes[0];
  EXPECT_EQ(b.Origin, (TPoint3D{10, 20, 0}));
  EXPECT_EQ(b.Anchor, (TFloatPoint{0, 0}));
  EXPECT_EQ(b.First, (TVector3{100, 0, 0}));
  EXPECT_EQ(b.Second, (TVector3{0, 50, 0}));
  // The alpha goes through the opacity alone: the corner colour comes out at alpha 0x80.
  EXPECT_EQ(Value(b.Box.Color1), 0xFFFF0000u);
  EXPECT_NEAR(b.Box.Opacity, 128 / 255.0 * 100, 1e-4);
  TColor32 corners[4];
  const TBoxRecord record = b.Box;
  BoxCornerColours(record, corners);
  for (TColor32 c : corners) EXPECT_EQ(c, 0x80FF0000u);
  EXPECT_EQ(Value(b.Box.Gradient), 8);
  EXPECT_EQ(Value(b.Box.Scale1), 1.0f);
}

TEST(DeviceDrawer, GrabImage) {
  // Bitmap support is set up before any image is created.
  InitBitmaps();
  InitSysBitmap();
  InitSysImage();
  RecordingDrawer d;
  // With an empty device rectangle, GrabImage returns null without logging any request. A failed
  // copy also returns null. Otherwise the image matches the device, 64 x 32.
  EXPECT_EQ(d.GrabImage(), nullptr);  // no device area: nothing is asked
  EXPECT_TRUE(d.Log.empty());
  d.DeviceRect = {0, 0, 64, 32};
  d.CopyResult = false;
  EXPECT_EQ(d.GrabImage(), nullptr);
  d.CopyResult = true;
  TRef<TImage> image = d.GrabImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Width, 64);
  EXPECT_EQ(image->Params.Height, 32);
}

}  // namespace
