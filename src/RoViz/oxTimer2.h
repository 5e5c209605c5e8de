// Timers: TCustomTimer, the interface of a periodic timer whose implementation the window
// layer installs through a factory hook; and TMultiTimer, many periodic timed events on one
// such timer that catch up missed periods.
//
// A timed event fires at most once per tick of the shared timer: when ticks came late it fires
// once and reports how many periods it missed. The shared timer's interval is only ever
// shortened by the ticks (to the time until the next due event); adding an event may set it.
//
// Times are win::GetTickCount (32-bit, wrapping); tests drive them by the kernel's clock hook.
// Main thread only.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxLists.h"

using TTimerMethod = TMethod<void(TRefObject* sender)>;

class TCustomTimer : public TRefObject {
 public:
  virtual bool GetEnabled() = 0;                     // 1
  virtual uint32_t GetInterval() = 0;                // 2
  virtual TTimerMethod GetOnTimer() = 0;             // 3
  virtual void SetEnabled(bool value) = 0;           // 4
  virtual void SetInterval(uint32_t value) = 0;      // 5
  virtual void SetOnTimer(TTimerMethod value) = 0;   // 6
  // Applies enabled, interval and method to the real timer.
  virtual void UpdateTimer() = 0;                    // 7
};

// Makes the timer TMultiTimer runs on; the window layer's application unit installs it.
using TTimerFactory = TRef<TCustomTimer> (*)();
void SetTimerFactory(TTimerFactory factory);
TTimerFactory GetTimerFactory();

class TMultiTimerEvent;
using TTimerEventMethod = TMethod<void(TMultiTimerEvent* event)>;

class TMultiTimerEvent : public TRefObject {
 public:
  TMultiTimerEvent(int32_t interval, TTimerEventMethod method, uint32_t now)
      : Interval(interval), Method(method), StartTick(now), DueTick(now + static_cast<uint32_t>(interval)) {}
  int32_t Interval;
  TTimerEventMethod Method;
  int32_t FireCount = 0;
  int32_t Missed = 0;  // periods missed before the last firing
  int32_t HoldCount = 0;
  uint32_t StartTick;
  uint32_t DueTick;
};
using TTimerEvent = TMultiTimerEvent;

class TMultiTimer : public TRefObject {
  using Parent = TRefObject;

 public:
  // Asserts that a timer factory is installed.
  TMultiTimer();

  TMultiTimerEvent* Add(int32_t interval, TTimerEventMethod method);
  // Gives up one hold; at none the event leaves the list (the timer stops with the last one).
  void Release(TMultiTimerEvent* event);
  // The shared timer's tick.
  void Tick(TRefObject* sender);

  TCustomTimer* Timer() { return timer_.get(); }
  int32_t EventCount() { return events_->Count(); }
  uint32_t NextDue() const { return nextDue_; }

 protected:
  // Asserts that no event is left.
  void Dispose() override;

 private:
  TRef<TCustomTimer> timer_;
  TRef<TList> events_;  // holds one reference per event
  uint32_t nextDue_ = 0xFFFFFFFFu;
};

// An event called every interval ms on the main thread; nil for an interval below 1 or a
// method without code.
TMultiTimerEvent* AddTimerEvent(int32_t interval, TTimerEventMethod method);
// Asserts that the multi-timer exists; gives up the event and clears the reference.
void RemoveTimerEvent(TMultiTimerEvent*& event);
// The global multi-timer, nil before the first AddTimerEvent.
TMultiTimer* MultiTimer();
void DoneMultiTimer();
