/*
 * Runs many periodic events on one shared timer made by the installed factory and fires them from
 * that timer's tick. AddTimerEvent creates the global TMultiTimer on first use, so SetTimerFactory
 * must be called before it. Each event starts with one hold owned by the list and is freed when
 * Release brings its holds to zero. Tick fires each due event once, recording missed periods, and
 * shortens the shared interval to the nearest due time. An event released during a tick is
 * skipped, not fired.
 */
#include "RoViz/oxTimer2.h"

#include <algorithm>
#include <climits>

#include "RoViz/Win32/SysAssert.h"
#include "platform/kernel/kernel.h"

namespace {
TTimerFactory gTimerFactory = nullptr;
TRef<TMultiTimer> gMultiTimer;

// Signed distance between two wrapping tick counts: due 5 and now 0xFFFFFFFB give 10, so
// comparisons hold across the 32-bit wrap.
int32_t TicksUntil(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }
}  // namespace

void SetTimerFactory(TTimerFactory factory) { gTimerFactory = factory; }
TTimerFactory GetTimerFactory() { return gTimerFactory; }

TMultiTimer::TMultiTimer() : events_(MakeRef<TList>()) {
  KAV_ASSERT(gTimerFactory, "No timer factory installed");
  timer_ = gTimerFactory();
  timer_->SetOnTimer(TTimerMethod::Of<&TMultiTimer::Tick>(this));
}

void TMultiTimer::Dispose() {
  // Whether events remain is read before they are freed, and reported only after the timer is
  // unhooked and both references dropped.
  const bool empty = events_->Count() == 0;
  timer_->SetEnabled(false);
  // The empty method unhooks Tick, so the timer cannot call back into a disposed object.
  timer_->SetOnTimer(TTimerMethod());
  events_->FreeItems();
  timer_.reset();
  events_.reset();
  if (!empty) ReportAssertion("TMultiTimer freed with timer events left", __FILE__, __LINE__, false);
  Parent::Dispose();
}

TMultiTimerEvent* TMultiTimer::Add(int32_t interval, TTimerEventMethod method) {
  auto* event = new TMultiTimerEvent(interval, method, win::GetTickCount());
  event->AfterConstruction();
  // The list's single hold; Release frees the event when holds reach zero.
  event->HoldCount = 1;
  events_->Add(event);
  // Example: with the timer running and nextDue_ 5000, a new event due at 4800 gives -200, so it
  // is not covered; the interval becomes its interval and nextDue_ becomes 4800. An event due at
  // 5200 is covered and changes nothing.
  const bool covered = timer_->GetEnabled() && TicksUntil(event->DueTick, nextDue_) >= 0;
  if (!covered) {
    timer_->SetInterval(static_cast<uint32_t>(interval));
    nextDue_ = event->DueTick;
    timer_->SetEnabled(true);
  }
  return event;
}

void TMultiTimer::Release(TMultiTimerEvent* event) {
  if (--event->HoldCount > 0) return;
  events_->Remove(event);
  event->Free();
  // The timer stops with the last event; the next Add enables it again.
  if (events_->Count() == 0) timer_->SetEnabled(false);
}

void TMultiTimer::Tick(TRefObject*) {
  const uint32_t now = win::GetTickCount();
  int32_t shortest = INT32_MAX;
  // References taken first, so that an event freed by an earlier one's method stays readable.
  std::vector<TRef<TMultiTimerEvent>> events;
  for (int32_t i = 0; i < events_->Count(); ++i)
    events.push_back(TRef<TMultiTimerEvent>::Share(events_->ItemAs<TMultiTimerEvent>(i)));
  for (auto& event : events) {
    if (event->HoldCount <= 0) continue;  // removed during this tick
    // This extra hold keeps the event alive if its method releases it; the Release at the end of
    // the loop gives the hold back.
    ++event->HoldCount;
    if (TicksUntil(event->DueTick, now) < 1) {
      // The periods that passed, counted by division: a clock that jumped far ahead must not
      // make this loop for billions of steps.
      const uint32_t lag = now - event->DueTick;
      // Example: Interval 100, DueTick 1000, now 1350 gives lag 350 and steps 4, so DueTick
      // becomes 1400, Missed 3 and FireCount rises by 4.
      const uint32_t steps = lag / static_cast<uint32_t>(event->Interval) + 1;
      event->DueTick += steps * static_cast<uint32_t>(event->Interval);
      event->Missed = static_cast<int32_t>(steps - 1);
      event->FireCount += static_cast<int32_t>(steps);
      event->Method(event.get());
    }
    // Measured after any firing, so it is the time to each event's next due tick; only a positive
    // minimum can shorten the interval.
    shortest = std::min(shortest, TicksUntil(event->DueTick, now));
    Release(event.get());
  }
  // timer_ is checked because Dispose clears it.
  if (timer_ && shortest > 0 && timer_->GetInterval() > static_cast<uint32_t>(shortest))
    timer_->SetInterval(static_cast<uint32_t>(shortest));
}

TMultiTimerEvent* AddTimerEvent(int32_t interval, TTimerEventMethod method) {
  // A null code address and any other address up to 65535 both count as a method without code.
  if (interval < 1 || reinterpret_cast<uintptr_t>(method.code) <= 65535) return nullptr;
  if (!gMultiTimer) gMultiTimer = MakeRef<TMultiTimer>();
  return gMultiTimer->Add(interval, method);
}

void RemoveTimerEvent(TMultiTimerEvent*& event) {
  KAV_ASSERT(gMultiTimer, "RemoveTimerEvent without a multi-timer");
  // The caller's pointer is cleared before the release, and a null pointer releases nothing.
  if (TMultiTimerEvent* old = std::exchange(event, nullptr)) gMultiTimer->Release(old);
}

TMultiTimer* MultiTimer() { return gMultiTimer.get(); }

// Drops the global reference; MultiTimer then answers null and the next AddTimerEvent makes a new
// multi-timer.
void DoneMultiTimer() { gMultiTimer.reset(); }
