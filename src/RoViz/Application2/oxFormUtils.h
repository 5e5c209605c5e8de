// TMouseMonitor watches the mouse over a form: it reports the pointer entering and leaving the
// form's client area, polls every 20 ms while the pointer is inside (a timer from the timer
// factory: the window layer's TTimer in the program), and hides the cursor after HideInterval
// ms without a movement of 5 pixels or more in either direction.
//
// The monitor listens to the form's events 0 (freed: detach), 4 (activity), 6 (poll) and 21
// (mouse: poll, then check for movement). Every other id is a fault ("Assertion failure").
// It only reports; the form decides which cursor to show in OnHiddenChanged and OnPoll.
//
// Main thread only (form events and a window timer).
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"

class TOxForm;
class TCustomTimer;

using TMonitorNotify = TMethod<void(TRefObject* sender)>;
// Where the monitor reads the cursor's screen position; the window layer's by default.
using TCursorPositionSource = TPoint (*)();
void SetCursorPositionSource(TCursorPositionSource source);  // null restores the default

class TMouseMonitor;

// The show's cursor option ("opt_hidecursor"): 1 hides the cursor for good (no timed hiding,
// so movement never shows it), 2 hides it and hides it again seconds after each movement,
// any other value shows it. Huge second counts saturate.
void ApplyHideCursorOption(TMouseMonitor* monitor, int32_t option, int32_t seconds);

class TMouseMonitor : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr uint32_t kPollInterval = 20;  // ms
  static constexpr int32_t kMoveThreshold = 5;   // pixels, in either direction
  static constexpr int32_t kNoPosition = -2147483647;

  // Asserts form. ownedByForm: the monitor frees itself when the form goes away.
  TMouseMonitor(TOxForm* form, bool ownedByForm);

  void SetOnEnter(TMonitorNotify handler);
  // Setting it while the pointer is inside marks Inside and polls at once.
  void SetOnLeave(TMonitorNotify handler);
  // The form is visible and the cursor lies in its client rectangle (right and bottom excluded).
  bool IsCursorInside();
  // Records the activity (now, cursor position); calls OnHiddenChanged when flag changes Hidden.
  void SetHidden(bool flag);
  // Negative values count as 0 (timed hiding off); a change restarts the activity time.
  void SetHideInterval(int32_t ms);
  void Poll();

  TOxForm* Form() const { return form_; }
  bool Hidden() const { return hidden_; }
  bool Inside() const { return inside_; }
  int32_t HideInterval() const { return hideInterval_; }
  bool PollTimerRunning() const;

  TMonitorNotify OnActivity;
  TMonitorNotify OnHiddenChanged;
  TMonitorNotify OnPoll;
  // Set by the form's owner while the form is closing: activity is then not reported.
  bool FormClosing = false;

 protected:
  void Dispose() override;

 private:
  void FormEvent(TRefObject* sender, uint32_t id, intptr_t parameter);
  void TimerTick(TRefObject* sender);
  void CheckMovement();
  void Detach();

  TOxForm* form_;
  bool ownedByForm_;
  TRef<TCustomTimer> pollTimer_;
  bool inside_ = false;
  TMonitorNotify onEnter_, onLeave_;
  int32_t hideInterval_ = 0;
  bool hidden_ = false;
  TPoint lastPosition_{kNoPosition, kNoPosition};
  uint32_t lastActivity_ = 0;
};
