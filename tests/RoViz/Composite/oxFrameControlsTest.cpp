/*
 * Exercises the frame control tree: key routing and focus navigation, how an enabled change
 * spreads, hit testing, how update rectangles merge, refresh ticks on a virtual clock, and
 * deferred freeing. Each test builds a root from the test support with named TTestControl
 * children, subscribes EventLog handlers to event ids on their event objects, then drives the tree
 * through RouteKeyEvent, DispatchMouse, FindControlAt or the multi-timer and checks the logged ids
 * and the resulting state. The fixture initialises frame controls before each test and frees the
 * roots made through Root before shutting down. Tests that make their own roots free them and call
 * FreeDeferredControls themselves.
 */
#include "RoViz/Composite/oxFrameControls.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/oxTimer2.h"
#include "platform/kernel/kernel.h"

namespace {

// Counts the events of a control by id.
class EventLog : public TFrameEventHandler {
 public:
  // Records the tag first, then runs the optional action, so a test can react in the middle of a
  // dispatch, for example by marking the key record handled or by freeing the control.
  void HandleEvent(TRefObject*, int32_t tag, intptr_t) override {
    ids.push_back(tag);
    if (action) action(tag);
  }
  // Counts every occurrence, so an id delivered twice counts 2.
  int Count(int32_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
  std::vector<int32_t> ids;
  std::function<void(int32_t)> action;
};

// Controls must only be created between SetUp's InitFrameControls and TearDown's
// DoneFrameControls.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitFrameControls(); }
  void TearDown() override {
    // The roots are freed before DoneFrameControls, so their teardown runs while the control
    // subsystem is still set up.
    for (auto* control : roots_) control->Free();
    DoneFrameControls();
  }
  // Roots made here are registered in roots_ and freed by TearDown. The default size is 100 x 100.
  TTestRoot* Root(int32_t w = 100, int32_t h = 100) {
    roots_.push_back(MakeTestRoot(w, h));
    return roots_.back();
  }
  std::vector<TTestRoot*> roots_;
};

// Follows ActiveChild links from the root down to the deepest active control. The answer is "root"
// when the chain ends on something other than a TTestControl, which is the root itself when no
// child is active.
std::string FocusedName(TFrameControl* root) {
  TFrameControl* c = root;
  while (c->ActiveChild()) c = c->ActiveChild();
  auto* test = dynamic_cast<TTestControl*>(c);
  return test ? test->Name : "root";
}

// Sends a key through the tree as the window does; answers whether it was handled.
bool Route(TFrameControl* root, uint8_t kind, uint16_t key, uint8_t shift) {
  // Handled is read only after routing. A nonzero value means some control along the route
  // consumed the key, including the root's own navigation.
  auto record = MakeRef<TTestKey>(kind, key, shift);
  TFrameControl::RouteKeyEvent(root, record.get());
  return record->Handled != 0;
}

// Short aliases for the two key kinds the table uses most.
constexpr uint8_t kChar = TKeyboardData::kChar, kDown = TKeyboardData::kKeyDown;

TEST_F(ControlsTest, FocusNavigationTable) {
  // kind, key and shift describe the routed key. expected is the control focused afterwards, and
  // handled is what Route must answer. The shift values 2, 8 and 4 are the Shift, Ctrl and Alt
  // cases named in the table.
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, TTestControl*>&)> setup;
    std::string start;
    uint8_t kind;
    uint16_t key;
    uint8_t shift;
    std::string expected;
    bool handled;
  };
  // Pre-order: a, b, b1, b2, c.
  const std::vector<Case> cases = {
      {"Tab moves forward", nullptr, "a", kChar, 9, 0, "b", true},
      {"Tab enters a child after its parent", nullptr, "b", kChar, 9, 0, "b1", true},
      {"Tab wraps from the last", nullptr, "c", kChar, 9, 0, "a", true},
      {"Shift+Tab moves back", nullptr, "b1", kChar, 9, 2, "b", true},
      {"Shift+Tab wraps from the first", nullptr, "a", kChar, 9, 2, "c", true},
      {"right arrow forward", nullptr, "a", kDown, 39, 0, "b", true},
      {"down arrow forward", nullptr, "b2", kDown, 40, 0, "c", true},
      {"left arrow back", nullptr, "b", kDown, 37, 0, "a", true},
      {"up arrow back", nullptr, "a", kDown, 38, 0, "c", true},
      {"one candidate keeps the focus",
       [](auto& m) { for (auto n : {"b", "b1", "b2", "c"}) m[n]->SetTabStop(false); },
       "a", kChar, 9, 0, "a", true},
      {"a disabled control is skipped", [](auto& m) { m["b"]->SetEnabled(false); }, "a", kChar, 9, 0, "c", true},
      {"a hidden subtree is skipped", [](auto& m) { m["b"]->GetFrame()->SetVisible(false); }, "a", kChar, 9, 0, "c",
       true},
      {"no tab stop is skipped", [](auto& m) { m["b"]->SetTabStop(false); }, "a", kChar, 9, 0, "b1", true},
      {"arrows skip Tab-only controls", [](auto& m) { m["b"]->Kinds = 1; }, "a", kDown, 39, 0, "b1", true},
      {"Tab skips arrows-only controls", [](auto& m) { m["b"]->Kinds = 2; }, "a", kChar, 9, 0, "b1", true},
      {"Ctrl+Tab is not navigation", nullptr, "a", kChar, 9, 8, "a", false},
      {"Alt+Tab is not navigation", nullptr, "a", kChar, 9, 4, "a", false},
      {"a key-up arrow is not navigation", nullptr, "a", TKeyboardData::kKeyUp, 39, 0, "a", false},
  };
  // Each case builds a fresh tree, so one case's setup, such as a disabled b, cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestRoot* root = MakeTestRoot(100, 100);
    std::map<std::string, TTestControl*> m;
    m["a"] = root->AddChild("a", 0, 0, 10, 10);
    m["b"] = root->AddChild("b", 10, 0, 50, 50);
    m["b1"] = m["b"]->AddChild("b1", 0, 0, 10, 10);
    m["b2"] = m["b"]->AddChild("b2", 10, 0, 10, 10);
    m["c"] = root->AddChild("c", 60, 0, 10, 10);
    // Every control starts as a tab stop, and the setups then take some away. The order of the map
    // (alphabetical) does not matter here.
    for (auto& [name, control] : m) control->SetTabStop(true);
    if (c.setup) c.setup(m);
    root->SetWindowFocused(true);
    m[c.start]->Focus();
    // ASSERT stops the case if the starting focus did not take, so the navigation result is never
    // judged from a wrong start.
    ASSERT_EQ(FocusedName(root), c.start);
    EXPECT_EQ(Route(root, c.kind, c.key, c.shift), c.handled);
    EXPECT_EQ(FocusedName(root), c.expected);
    // Checks the control's own flag as well as the ActiveChild chain that FocusedName walks.
    EXPECT_TRUE(m[c.expected]->Focused());
    // Covers the moves that land on a from elsewhere, "Tab wraps from the last" (c to a) and "left
    // arrow back" (b to a), where the old control must also have lost its focus.
    if (c.expected == "a" && c.start != "a") {
      EXPECT_FALSE(m[c.start]->Focused());
    }
    // These roots are not in roots_, so each case frees its own and then releases the deferred
    // controls.
    root->Free();
    FreeDeferredControls();
  }
}

TEST_F(ControlsTest, AHandledKeyStopsRouting) {
  TTestRoot* root = Root();
  TTestControl* parent = root->AddChild("p", 0, 0, 50, 50);
  TTestControl* leaf = parent->AddChild("l", 0, 0, 10, 10);
  leaf->SetTabStop(true);
  root->SetWindowFocused(true);
  leaf->Focus();
  auto leafLog = MakeRef<EventLog>(), parentLog = MakeRef<EventLog>();
  // The leaf listens to 14 and 15 and the parent only to 15, so the parent's count shows whether
  // routing climbed above the leaf.
  leaf->GetEvents()->AddIds({14, 15}, leafLog.get());
  parent->GetEvents()->Add(15, parentLog.get());
  // Unhandled: the leaf's focused and key events, then its parent's key event.
  Route(root, kDown, 65, 0);
  // Unhandled, 14 arrives before 15 at the leaf.
  EXPECT_EQ(leafLog->ids, (std::vector<int32_t>{14, 15}));
  EXPECT_EQ(parentLog->Count(15), 1);
  // The focused control consumes it: no key event at the leaf or above.
  leafLog->ids.clear();
  leafLog->action = [](int32_t) {};
  auto consume = MakeRef<TTestKey>(kDown, 65, 0);
  // Marking the record handled when 14 arrives stops routing: the leaf's 15 never fires, and the
  // parent's count stays at 1 from the first route.
  leafLog->action = [&](int32_t id) { if (id == 14) consume->Handled = 1; };
  TFrameControl::RouteKeyEvent(root, consume.get());
  EXPECT_EQ(leafLog->ids, (std::vector<int32_t>{14}));
  EXPECT_EQ(parentLog->Count(15), 1);
  // Even a Tab: consumed below, the root does not move the focus.
  leafLog->action = [&](int32_t id) { if (id == 14) consume->Handled = 1; };
  consume = MakeRef<TTestKey>(kChar, 9, 0);
  TFrameControl::RouteKeyEvent(root, consume.get());
  EXPECT_TRUE(leaf->Focused());
}

TEST_F(ControlsTest, EnabledChangeReachesOnlyInheritingChildren) {
  TTestRoot* root = Root();
  TTestControl* parent = root->AddChild("p", 0, 0, 50, 50);
  TTestControl* inherit = parent->AddChild("s0", 0, 0, 5, 5);
  TTestControl* enabled = parent->AddChild("s1", 0, 0, 5, 5);
  TTestControl* disabled = parent->AddChild("s2", 0, 0, 5, 5);
  TTestControl* grandchild = inherit->AddChild("g", 0, 0, 5, 5);
  // s1 is pinned enabled and s2 is disabled on its own, so neither follows the parent. Only p, s0
  // and s0's child g should see event 6.
  enabled->ForceEnabledState(1);
  disabled->SetEnabled(false);
  std::map<TFrameControl*, TRef<EventLog>> logs;
  // The casts give the initializer list a single element type.
  for (TFrameControl* c : {static_cast<TFrameControl*>(parent), static_cast<TFrameControl*>(inherit),
                           static_cast<TFrameControl*>(enabled), static_cast<TFrameControl*>(disabled),
                           static_cast<TFrameControl*>(grandchild)}) {
    logs[c] = MakeRef<EventLog>();
    c->GetEvents()->Add(6, logs[c].get());
  }
  parent->SetEnabled(false);
  EXPECT_EQ(logs[parent]->Count(6), 1);
  EXPECT_EQ(logs[inherit]->Count(6), 1);
  EXPECT_EQ(logs[grandchild]->Count(6), 1);
  EXPECT_EQ(logs[enabled]->Count(6), 0);
  EXPECT_EQ(logs[disabled]->Count(6), 0);
  // g follows the parent through s0, which inherits, so it ends up disabled too.
  EXPECT_FALSE(grandchild->IsEnabled());
  EXPECT_TRUE(enabled->IsEnabled());
  // A second SetEnabled(false) changes nothing, so it must fire no event.
  parent->SetEnabled(false);  // no change, no event
  EXPECT_EQ(logs[parent]->Count(6), 1);
}

TEST_F(ControlsTest, HitTests) {
  TTestRoot* root = Root(100, 80);
  root->GetFrame()->SetPositionXY(5, 5);  // ClientToRoot(0, 0) of the root: its frame position
  TTestControl* under = root->AddChild("under", 10, 10, 40, 40);
  TTestControl* over = root->AddChild("over", 30, 30, 40, 40);
  TTestControl* clipped = root->AddChild("clipped", 0, 60, 50, 20);
  clipped->GetFrame()->SetClipRect(TRect{0, 0, 10, 10});
  clipped->GetFrame()->SetClipped(true);
  under->AddChild("nested", 2, 3, 5, 5);
  struct Case {
    int32_t x, y;
    std::string name;
    TPoint local;
  };
  // x and y are the root's frame offset 5 plus root-relative points. For example, nested lies at
  // under (10,10) plus (2,3) = (12,13), so point 18,19 gives local 1,1. For clipped at (0,60),
  // point 20,65 is local (20,5), outside its 10 x 10 clip, so the root is found with local
  // (20,65). x 105 is 5 + 100, the root's right edge, and misses.
  const std::vector<Case> cases = {
      {5 + 35, 5 + 35, "over", {5, 5}},        // both overlap: the later sibling wins
      {5 + 12, 5 + 40, "under", {2, 30}},
      {5 + 13, 5 + 14, "nested", {1, 1}},
      {5 + 5, 5 + 65, "clipped", {5, 5}},
      {5 + 20, 5 + 65, "root", {20, 65}},      // outside the clip rectangle: the root itself
      {4, 4, "", {0, 0}},                       // outside the root
      {5 + 100, 5 + 10, "", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    // Both outputs start as sentinels, so the expectations prove FindControlAt wrote them.
    int32_t hit = -1;
    TPoint local{-1, -1};
    TFrameControl* found = root->FindControlAt(c.x, c.y, hit, local);
    if (c.name.empty()) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    auto* test = dynamic_cast<TTestControl*>(found);
    EXPECT_EQ(test ? test->Name : "root", c.name);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(local.x, c.local.x);
    EXPECT_EQ(local.y, c.local.y);
  }
  // A wheel record misses a control whose wheel flag is off.
  auto mouse = MakeRef<TFrameMouseData>();
  mouse->Action = TFrameMouseData::kWheel;
  mouse->LocalX = mouse->LocalY = 1;
  over->Wheel = 0;
  // With the wheel flag off, an unforced wheel record reports 0. Passing true as the second
  // argument delivers it anyway, and with the flag on it reports 1.
  EXPECT_EQ(over->GetFrame()->DispatchMouse(mouse.get(), false), 0);
  EXPECT_NE(over->GetFrame()->DispatchMouse(mouse.get(), true), -1);  // forced: delivered
  over->Wheel = 1;
  EXPECT_EQ(over->GetFrame()->DispatchMouse(mouse.get(), false), 1);
}

TEST_F(ControlsTest, UpdateRectangleUnion) {
  TTestRoot* root = Root();
  TTestControl* c = root->AddChild("c", 0, 0, 10, 10);
  auto* frame = static_cast<TTestFrame*>(c->GetFrame());
  struct Run {
    const char* name;
    std::vector<TRect> adds;
    TRect expected;
  };
  // Rectangles are left, top, right, bottom. {1,1,3,3} joined with {5,0,6,2} gives {1,0,6,3}.
  // {4,4,4,9} has zero width and is ignored. {4,4,2,9} has right < left and counts as empty, so
  // the next rectangle replaces it. Two empties together leave {0,0,0,0}.
  const std::vector<Run> runs = {
      {"union", {{1, 1, 3, 3}, {5, 0, 6, 2}}, {1, 0, 6, 3}},
      {"an empty one keeps the stored one", {{1, 1, 3, 3}, {4, 4, 4, 9}}, {1, 1, 3, 3}},
      {"a stored empty one is replaced", {{4, 4, 2, 9}, {2, 2, 3, 3}}, {2, 2, 3, 3}},
      {"empty over empty is the canonical empty", {{4, 4, 2, 9}, {7, 7, 7, 7}}, {0, 0, 0, 0}},
      {"the first after a take replaces", {{8, 8, 9, 9}}, {8, 8, 9, 9}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    TRect taken;
    // Taking the pending rectangle clears it, as the last run shows, so each run starts with
    // nothing stored.
    c->GetFrame()->GetUpdateRect(taken);  // count back to 0
    const int before = frame->invalidations;
    for (const TRect& rect : run.adds) c->Invalidate(rect);
    // Every Invalidate call is counted, even one with an empty rectangle.
    EXPECT_EQ(frame->invalidations, before + static_cast<int>(run.adds.size()));
    c->GetFrame()->GetUpdateRect(taken);
    EXPECT_EQ(taken.left, run.expected.left);
    EXPECT_EQ(taken.top, run.expected.top);
    EXPECT_EQ(taken.right, run.expected.right);
    EXPECT_EQ(taken.bottom, run.expected.bottom);
  }
  // A resize invalidates the whole control, before and after.
  TRect taken;
  c->GetFrame()->GetUpdateRect(taken);
  // Resizing from 10 x 10 to 20 x 4 invalidates the old area {0,0,10,10} and the new one
  // {0,0,20,4}, whose union has right 20 and bottom 10.
  c->AdjustSize(20, 4);
  c->GetFrame()->GetUpdateRect(taken);
  EXPECT_EQ(taken.right, 20);
  EXPECT_EQ(taken.bottom, 10);
}

TEST_F(ControlsTest, RefreshClockOnTheVirtualClock) {
  uint64_t now = 1000;
  // The clock hook reads now by reference, so the test moves time by assigning to now.
  win::SetClockHook([&] { return now; });
  const TTimerFactory oldFactory = GetTimerFactory();
  // ManualTimer does nothing on its own. Time only advances through the explicit
  // MultiTimer()->Tick calls below.
  SetTimerFactory([] { return TRef<TCustomTimer>(MakeRef<ManualTimer>()); });
  for (int32_t hz : {60, 2000}) {
    SCOPED_TRACE(hz);
    SetRefreshRateHook([hz] { return hz; });
    // The period the test expects in clock units: 16 at 60 Hz, and 1 at 2000 Hz, where 1000 / 2000
    // would round down to 0.
    const int32_t period = hz == 60 ? 16 : 1;
    TTestRoot* root = MakeTestRoot(10, 10);
    TTestControl* c = root->AddChild("c", 0, 0, 5, 5);
    auto log = MakeRef<EventLog>();
    c->GetEvents()->Add(2, log.get());
    TFrameControl::SubscribeRefresh(c);
    auto* notifier = static_cast<TTimeRefreshNotifier*>(root->RefreshNotifier());
    ASSERT_TRUE(notifier->Running());
    ASSERT_NE(MultiTimer(), nullptr);
    // The running notifier owns exactly one event on the shared multi-timer.
    EXPECT_EQ(MultiTimer()->EventCount(), 1);
    // Each tick advances exactly one period, so event 2 at the subscriber and the root's
    // afterRefresh counter both rise by one per tick.
    for (int tick = 1; tick <= 3; ++tick) {
      now += static_cast<uint64_t>(period);
      MultiTimer()->Tick(nullptr);
      EXPECT_EQ(log->Count(2), tick);
      EXPECT_EQ(root->afterRefresh, tick);
    }
    // Half a period: nothing is due.
    if (period > 1) {
      now += static_cast<uint64_t>(period / 2);
      MultiTimer()->Tick(nullptr);
      EXPECT_EQ(log->Count(2), 3);
      now += static_cast<uint64_t>(period - period / 2);
    }
    // The subscription leaves without an update: the next tick finds nobody and stops the clock.
    root->RefreshNotifier()->Remove(2, c);
    EXPECT_TRUE(notifier->Running());
    now += static_cast<uint64_t>(period);
    MultiTimer()->Tick(nullptr);
    EXPECT_FALSE(notifier->Running());
    EXPECT_EQ(MultiTimer()->EventCount(), 0);
    EXPECT_EQ(root->afterRefresh, 3);
    root->Free();
    FreeDeferredControls();
  }
  // Global hooks and the timer factory are restored so later tests see the normal clock and
  // timers.
  SetRefreshRateHook(nullptr);
  DoneMultiTimer();
  SetTimerFactory(oldFactory);
  win::SetClockHook(nullptr);
}

TEST_F(ControlsTest, AControlFreedInsideAMessageStaysReadableUntilTheRelease) {
  TTestRoot* root = Root();
  TTestControl* victim = root->AddChild("victim", 0, 0, 10, 10);
  TTestControl* sibling = root->AddChild("sibling", 20, 0, 10, 10);
  victim->SetTabStop(true);
  root->SetWindowFocused(true);
  victim->Focus();
  auto log = MakeRef<EventLog>();
  victim->GetEvents()->Add(11, log.get());
  // Event 11 fires during the mouse-down dispatch, and its action frees the victim while that
  // dispatch is still running.
  log->action = [&](int32_t) { victim->Free(); };
  auto mouse = MakeRef<TFrameMouseData>();
  mouse->Action = TFrameMouseData::kDown;
  mouse->LocalX = mouse->LocalY = 2;
  // The dispatch still reports 1 although the control was freed inside it.
  EXPECT_EQ(victim->GetFrame()->DispatchMouse(mouse.get(), false), 1);
  // Cleaned up at once: out of the tree, not the active child any more...
  EXPECT_EQ(root->FirstChild(), sibling);
  EXPECT_EQ(root->ActiveChild(), nullptr);
  // ...but its memory is still the control's.
  EXPECT_TRUE(victim->Freed());
  EXPECT_EQ(victim->Name, "victim");
  EXPECT_EQ(victim->GetFrame(), nullptr);
  // The freed control waits in the deferred list until FreeDeferredControls releases its memory.
  EXPECT_EQ(DeferredCount(), 1);
  FreeDeferredControls();
  EXPECT_EQ(DeferredCount(), 0);
}

TEST_F(ControlsTest, FreeingAParentFreesItsChildrenAndFrames) {
  TTestRoot* root = Root();
  TTestControl* parent = root->AddChild("p", 0, 0, 50, 50);
  parent->AddChild("c1", 0, 0, 5, 5)->AddChild("g", 0, 0, 1, 1);
  auto log = MakeRef<EventLog>();
  // The root listens to 16 and 17, and only 17 is expected once when the child is freed.
  root->GetEvents()->AddIds({16, 17}, log.get());
  parent->Free();
  EXPECT_EQ(root->FirstChild(), nullptr);
  EXPECT_EQ(root->GetFrame()->FirstChild(), nullptr);
  EXPECT_EQ(log->Count(17), 1);
  // The parent, c1 and g each wait in the deferred list, which makes three.
  EXPECT_EQ(DeferredCount(), 3);
  FreeDeferredControls();
}

TEST_F(ControlsTest, ConstructionRules) {
  TTestRoot* root = Root();
  TTestControl* child = root->AddChild("c", 0, 0, 5, 5);
  // A frame that already has a handler.
  EXPECT_ANY_THROW(new TTestControl(child->GetFrame(), "x"));
  // A root under a parent control.
  TDrawFrame* frame = child->CreateChildFrame();
  EXPECT_ANY_THROW(new TTestRoot(frame));
}

}  // namespace
