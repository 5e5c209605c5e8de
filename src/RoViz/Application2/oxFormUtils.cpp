/*
 * Implements the mouse monitor. It subscribes to four form events, and each event or timer tick
 * leads into Poll, which reports entering and leaving, runs the poll timer only while the pointer
 * is inside, and hides the cursor once the hide interval passes without activity. SetHidden
 * records each activity, and CheckMovement shows the cursor again on a large enough move. Detach
 * unsubscribes, stops the timer and may free the monitor.
 */
#include "RoViz/Application2/oxFormUtils.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "RoViz/Application2/oxForms.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/oxTimer2.h"

namespace {

constexpr char kAssertion[] = "Assertion failure";
constexpr uint32_t kEventFreed = 0, kEventActivity = 4, kEventPoll = 6, kEventMouse = 21;
const std::vector<uint32_t> kEvents = {kEventFreed, kEventActivity, kEventMouse, kEventPoll};

TPoint SystemCursorPosition() { return GetCursorPosition(); }

TCursorPositionSource gCursorSource = &SystemCursorPosition;

TPoint CursorPosition() { return gCursorSource(); }

}  // namespace

void SetCursorPositionSource(TCursorPositionSource source) {
  gCursorSource = source ? source : &SystemCursorPosition;
}

void ApplyHideCursorOption(TMouseMonitor* monitor, int32_t option, int32_t seconds) {
  // The 64-bit product is clamped: 30 seconds give 30000 ms, and 3,000,000 seconds saturate at
  // INT32_MAX. Options other than 2 turn timed hiding off.
  int64_t ms = option == 2 ? std::clamp<int64_t>(int64_t(seconds) * 1000, 0, INT32_MAX) : 0;
  monitor->SetHideInterval(int32_t(ms));
  monitor->SetHidden(option == 1 || option == 2);
}

TMouseMonitor::TMouseMonitor(TOxForm* form, bool ownedByForm) : form_(form), ownedByForm_(ownedByForm) {
  KAV_ASSERT(form != nullptr, kAssertion);
  form_->Events()->AddMany(kEvents, TEventHandler::Of<&TMouseMonitor::FormEvent>(this));
}

void TMouseMonitor::Dispose() {
  // Cleared first so Detach does not Free a monitor that is already being disposed.
  ownedByForm_ = false;
  Detach();
  Parent::Dispose();
}

void TMouseMonitor::SetOnEnter(TMonitorNotify handler) { onEnter_ = handler; }

void TMouseMonitor::SetOnLeave(TMonitorNotify handler) {
  onLeave_ = handler;
  // Marked inside without calling onEnter; the poll then starts the timer.
  if (form_ && IsCursorInside()) {
    inside_ = true;
    Poll();
  }
}

bool TMouseMonitor::IsCursorInside() {
  if (!form_ || !form_->Visible()) return false;
  TRect client = form_->GetClientRect();
  TPoint origin = form_->ClientToScreen(TPoint{client.left, client.top});
  // With client origin (100, 100) and size 200 x 150, cursor (299, 249) is inside and (300, 249)
  // is not.
  int64_t width = int64_t(client.right) - client.left, height = int64_t(client.bottom) - client.top;
  TPoint cursor = CursorPosition();
  int64_t x = int64_t(cursor.x) - origin.x, y = int64_t(cursor.y) - origin.y;
  return x >= 0 && y >= 0 && x < width && y < height;
}

void TMouseMonitor::SetHidden(bool flag) {
  lastActivity_ = GetRunTimeMs();
  lastPosition_ = CursorPosition();
  if (flag == hidden_) return;
  hidden_ = flag;
  if (OnHiddenChanged) OnHiddenChanged(this);
}

void TMouseMonitor::SetHideInterval(int32_t ms) {
  if (ms < 0) ms = 0;
  if (ms == hideInterval_) return;
  hideInterval_ = ms;
  // Called with the unchanged flag only to record a fresh activity time.
  SetHidden(hidden_);
}

bool TMouseMonitor::PollTimerRunning() const { return pollTimer_ && pollTimer_->GetEnabled(); }

void TMouseMonitor::Poll() {
  // Handlers may free the monitor (a form closed from a handler): keep it alive meanwhile.
  TRef<TMouseMonitor> self = TRef<TMouseMonitor>::Share(this);
  if (OnPoll) OnPoll(this);
  if (onEnter_ || onLeave_) {
    bool now = IsCursorInside();
    if (now != inside_) {
      inside_ = now;
      if (now && onEnter_) onEnter_(this);
      if (!now && onLeave_) onLeave_(this);
    }
  }
  if (!inside_) {
    if (pollTimer_) pollTimer_->SetEnabled(false);
  } else if (form_) {
    if (!pollTimer_) {
      TTimerFactory factory = GetTimerFactory();
      KAV_ASSERT(factory != nullptr, kAssertion);
      pollTimer_ = factory();
      pollTimer_->SetInterval(kPollInterval);
      pollTimer_->SetOnTimer(TTimerMethod::Of<&TMouseMonitor::TimerTick>(this));
    }
    pollTimer_->SetEnabled(true);
  }
  // With an interval of 3000 and the last activity at 10000, the cursor is hidden at 13001.
  if (hideInterval_ >= 1 && GetRunTimeMs() - lastActivity_ > uint32_t(hideInterval_)) SetHidden(true);
}

void TMouseMonitor::TimerTick(TRefObject*) { Poll(); }

void TMouseMonitor::CheckMovement() {
  if (hideInterval_ < 1) return;
  TPoint cursor = CursorPosition();
  // The differences are taken in 64 bits. From (100, 100), a move to (104, 96) keeps the cursor
  // hidden and a move to (105, 100) shows it.
  if (std::llabs(int64_t(cursor.x) - lastPosition_.x) >= kMoveThreshold ||
      std::llabs(int64_t(cursor.y) - lastPosition_.y) >= kMoveThreshold)
    SetHidden(false);
}

void TMouseMonitor::FormEvent(TRefObject*, uint32_t id, intptr_t) {
  switch (id) {
    case kEventFreed:
      Detach();
      break;
    case kEventActivity:
      if (!FormClosing && OnActivity) OnActivity(this);
      break;
    case kEventPoll:
      Poll();
      break;
    case kEventMouse:
      Poll();
      CheckMovement();
      break;
    default:
      // Only the four subscribed ids are expected here.
      AssertionFailed(kAssertion, __FILE__, __LINE__);
  }
}

void TMouseMonitor::Detach() {
  if (!form_) return;
  form_->Events()->RemoveMany(kEvents, TEventHandler::Of<&TMouseMonitor::FormEvent>(this));
  form_ = nullptr;
  if (pollTimer_) {
    // Stopped and unhooked from TimerTick before the reference is dropped.
    pollTimer_->SetEnabled(false);
    pollTimer_->SetOnTimer(TTimerMethod{});
    pollTimer_.reset();
  }
  // The form is gone: a last poll reports the pointer outside.
  if ((onEnter_ || onLeave_) && inside_) {
    inside_ = false;
    if (onLeave_) onLeave_(this);
  }
  // Free comes last because it may end the monitor; nothing after it touches the members.
  if (ownedByForm_) {
    ownedByForm_ = false;
    Free();
  }
}
