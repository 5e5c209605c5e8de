/*
 * Tests TMouseMonitor and ApplyHideCursorOption against a window-less form whose client area maps
 * onto its bounds on the screen. SetUp replaces three global sources: the cursor position comes
 * from gCursor, the clock from now_, and timers from a factory that makes ManualTimer objects.
 * Because of that, no time passes and no poll happens unless a test calls Advance or Tick. Firing
 * form events drives the monitor, which reports through the enter, leave and hidden-changed
 * callbacks that append to log_. TearDown frees the monitor and form before restoring the hooks,
 * since both may still use them.
 */
#include "RoViz/Application2/oxFormUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "RoViz/Application2/oxForms.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxTimer2.h"
#include "platform/kernel/kernel.h"
#include "support/WindowlessController.h"

namespace {

// A global, because the position source takes a plain function pointer; tests set it before firing
// an event or ticking.
TPoint gCursor{0, 0};
TPoint TestCursor() { return gCursor; }

// A window-less form whose client area is its bounds rectangle on the screen.
class ScreenController : public TWindowlessController {
 public:
  using TWindowlessController::TWindowlessController;
  void GetWorkArea(TRect& out) override { out = TRect{0, 0, 1920, 1080}; }
  // Adds the bounds origin, so client (0, 0) of a form at (100,100,500,400) is screen (100, 100).
  void ClientToScreen(TPoint& p) override {
    p.x += form_->BoundsRect().left;
    p.y += form_->BoundsRect().top;
  }
  void GetClientRect(TRect& out) override {
    const TRect& b = form_->BoundsRect();
    // No frame, so the client is the full bounds size: 400 x 300 here.
    out = TRect{0, 0, b.right - b.left, b.bottom - b.top};
  }
};

TRef<TFormController> MakeScreenController(TOxForm* form) { return MakeRef<ScreenController>(form); }

class ManualTimer : public TCustomTimer {
 public:
  // Points at the most recently made timer, which gives tests access to the monitor's poll timer.
  // Dispose clears it only while this timer is still the latest.
  static inline ManualTimer* Last = nullptr;
  ManualTimer() { Last = this; }
  bool enabled = false;
  uint32_t interval = 0;
  TTimerMethod onTimer;
  bool GetEnabled() override { return enabled; }
  uint32_t GetInterval() override { return interval; }
  TTimerMethod GetOnTimer() override { return onTimer; }
  void SetEnabled(bool value) override { enabled = value; }
  void SetInterval(uint32_t value) override { interval = value; }
  void SetOnTimer(TTimerMethod value) override { onTimer = value; }
  void UpdateTimer() override {}
  // Stands in for the system timer and calls the handler only while enabled, so ticking a stopped
  // poll timer does nothing.
  void Tick() {
    if (enabled && onTimer) onTimer(this);
  }

 protected:
  void Dispose() override {
    if (Last == this) Last = nullptr;
    TCustomTimer::Dispose();
  }
};

TRef<TCustomTimer> MakeManualTimer() { return MakeRef<ManualTimer>(); }

class MouseMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFactory_ = GetTimerFactory();
    SetTimerFactory(&MakeManualTimer);
    SetCursorPositionSource(&TestCursor);
    now_ = 10000;
    // The hook reads now_ on each call, so Advance moves the monitor's clock.
    win::SetClockHook([this] { return now_.load(); });
    form_ = MakeRef<TOxForm>(&MakeScreenController);
    // The client covers screen x 100..499 and y 100..399.
    form_->SetBoundsRect(TRect{100, 100, 500, 400});
    form_->SetVisible(true);
    gCursor = {0, 0};
  }
  void TearDown() override {
    monitor_.reset();
    form_.reset();
    win::SetClockHook(nullptr);
    SetCursorPositionSource(nullptr);
    SetTimerFactory(previousFactory_);
  }
  void Make() {
    monitor_ = MakeRef<TMouseMonitor>(form_.get(), false);
    // The hidden-changed callback is a plain field, while enter and leave go through setters.
    monitor_->OnHiddenChanged = TMonitorNotify::Of<&MouseMonitorTest::Changed>(this);
    monitor_->SetOnEnter(TMonitorNotify::Of<&MouseMonitorTest::Entered>(this));
    monitor_->SetOnLeave(TMonitorNotify::Of<&MouseMonitorTest::Left>(this));
  }
  // The pointer moves to (x, y) and the form reports a mouse event.
  void MoveTo(int32_t x, int32_t y) {
    gCursor = {x, y};
    // The monitor reads the new position through the position source when this form event arrives.
    form_->Events()->Fire(form_.get(), 21, 0);
  }
  // Logs the state after the change, so each entry says which way it went.
  void Changed(TRefObject*) { log_.push_back(monitor_->Hidden() ? "hidden" : "shown"); }
  void Entered(TRefObject*) { log_.push_back("enter"); }
  void Left(TRefObject*) { log_.push_back("leave"); }
  void Advance(uint64_t ms) { now_ += ms; }

  std::atomic<uint64_t> now_{0};
  TRef<TOxForm> form_;
  TRef<TMouseMonitor> monitor_;
  std::vector<std::string> log_;
  TTimerFactory previousFactory_ = nullptr;
};

TEST_F(MouseMonitorTest, EnterPollAndLeave) {
  Make();
  EXPECT_TRUE(log_.empty());
  MoveTo(100, 100);  // the client's top-left pixel is inside
  EXPECT_EQ(log_, (std::vector<std::string>{"enter"}));
  ASSERT_NE(ManualTimer::Last, nullptr);
  EXPECT_TRUE(monitor_->PollTimerRunning());
  // While the pointer is inside, the poll timer runs every 20 ms.
  EXPECT_EQ(ManualTimer::Last->interval, 20u);
  // x = 500 is the bounds' right edge, one past the last client column, so the pointer is outside.
  gCursor = {500, 200};  // right edge excluded
  ManualTimer::Last->Tick();
  EXPECT_EQ(log_, (std::vector<std::string>{"enter", "leave"}));
  EXPECT_FALSE(monitor_->PollTimerRunning());
  // The poll timer has stopped, so this tick and the next form event must not report the leave
  // again.
  ManualTimer::Last->Tick();
  form_->Events()->Fire(form_.get(), 6, 0);
  EXPECT_EQ(log_.size(), 2u) << "the leave is reported once";
  // A hidden form has the pointer outside.
  MoveTo(200, 200);
  // Once the form is invisible, the pointer counts as outside even though (200, 200) lies within
  // the bounds, so the next event reports a leave.
  form_->SetVisible(false);
  form_->Events()->Fire(form_.get(), 6, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
}

TEST_F(MouseMonitorTest, CursorHiding) {
  struct Step {
    uint64_t advance;
    int32_t x, y;  // moved there (a mouse event) when not (-1, -1); else a poll
    bool hidden;
  };
  // An interval of 3000 ms: hidden 3 s after the last move of 5 pixels or more.
  const Step steps[] = {
      {0, 200, 200, false},   {2999, -1, -1, false}, {1, -1, -1, false},  {1, -1, -1, true},
      {10, 204, 204, true},   {10, 205, 200, false}, {3001, -1, -1, true}, {0, 205, 195, false},
      {3000, 209, 199, false}, {1, -1, -1, true},
  };
  // Traced: the move at t = 10000 shows the cursor. It is still shown at +3000 and hidden at
  // +3001, so hiding needs more than the interval. (204, 204) is under 5 pixels on both axes from
  // (200, 200): no move, still hidden. (205, 200) is 5 away in x, so it shows. (205, 195) is 5
  // away in y from (205, 200) and shows again. (209, 199) is under 5 on both axes, so it does not
  // restart the wait, and the cursor hides 3001 ms after (205, 195).
  Make();
  monitor_->SetHideInterval(3000);
  int i = 0;
  for (const Step& s : steps) {
    Advance(s.advance);
    if (s.x >= 0)
      MoveTo(s.x, s.y);
    else
      ManualTimer::Last->Tick();
    EXPECT_EQ(monitor_->Hidden(), s.hidden) << "step " << i;
    ++i;
  }
}

TEST_F(MouseMonitorTest, IntervalZeroKeepsTheCursorHidden) {
  Make();
  // A negative interval is stored as 0, and with 0 a hidden cursor stays hidden however the
  // pointer moves.
  monitor_->SetHideInterval(-5);
  EXPECT_EQ(monitor_->HideInterval(), 0);
  monitor_->SetHidden(true);
  for (int32_t x : {200, 300, 120}) {
    Advance(5000);
    MoveTo(x, 200);
    EXPECT_TRUE(monitor_->Hidden());
  }
  // "hidden" comes from SetHidden and "enter" from the first move. Later moves inside neither show
  // the cursor nor enter again.
  EXPECT_EQ(log_, (std::vector<std::string>{"hidden", "enter"}));
  monitor_->SetHidden(false);  // the form shows it over the navigation panel
  EXPECT_FALSE(monitor_->Hidden());
}

TEST_F(MouseMonitorTest, HideCursorOption) {
  struct Case {
    int32_t option, seconds;
    int32_t interval;
    bool hidden;
    bool hiddenAfterMoveAndWait;
  };
  // Option 0 (and 3 here) gives interval 0 and a shown cursor; option 1 hides it for good. Option
  // 2 uses seconds x 1000, so 3 becomes 3000, and 4 s after the move it is hidden again. Zero or
  // negative seconds give interval 0 with the cursor hidden. 3000000 s is 3e9 ms, past int32, so
  // the interval is held at INT32_MAX and the 4 s wait leaves the cursor shown.
  const Case cases[] = {{0, 5, 0, false, false},        {1, 5, 0, true, true},  {2, 3, 3000, true, true},
                        {2, 0, 0, true, true},          {2, -4, 0, true, true}, {3, 3, 0, false, false},
                        {2, 3000000, INT32_MAX, true, false}};
  for (const Case& c : cases) {
    // Starting at (150, 200) makes the move to (250, 200) a real move of 100 pixels, which
    // restarts the hiding wait.
    gCursor = {150, 200};
    Make();
    ApplyHideCursorOption(monitor_.get(), c.option, c.seconds);
    EXPECT_EQ(monitor_->HideInterval(), c.interval) << c.option << " " << c.seconds;
    EXPECT_EQ(monitor_->Hidden(), c.hidden) << c.option << " " << c.seconds;
    MoveTo(250, 200);
    Advance(4000);
    ASSERT_NE(ManualTimer::Last, nullptr);
    ManualTimer::Last->Tick();
    EXPECT_EQ(monitor_->Hidden(), c.hiddenAfterMoveAndWait) << c.option << " " << c.seconds;
    monitor_.reset();
  }
}

TEST_F(MouseMonitorTest, ActivityUnknownEventsAndTheFormGoing) {
  Make();
  int activity = 0;
  // From binds a free function to a context pointer, here the counter on the stack.
  monitor_->OnActivity = TMonitorNotify::From([](void* count, TRefObject*) { ++*static_cast<int*>(count); }, &activity);
  form_->Events()->Fire(form_.get(), 4, 0);
  // With FormClosing set, the same event no longer counts as activity.
  monitor_->FormClosing = true;
  form_->Events()->Fire(form_.get(), 4, 0);
  EXPECT_EQ(activity, 1);
  // A monitor owned by the form frees itself with it.
  TRef<TMouseMonitor> owned = MakeRef<TMouseMonitor>(form_.get(), true);
  // After detach, only the form holds this monitor, so freeing the form frees it.
  TMouseMonitor* raw = owned.detach();
  MoveTo(200, 200);
  form_.reset();
  // The unowned monitor loses its form and reports a leave. Its log shows the enter from the move
  // to (200, 200), then that leave.
  EXPECT_EQ(monitor_->Form(), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"enter", "leave"}));
  (void)raw;
  // A monitor needs a form; null raises EAbort.
  EXPECT_THROW(MakeRef<TMouseMonitor>(nullptr, false), EAbort);
}

}  // namespace
