// Carries events posted or sent from any thread to the application thread: each event is
// queued here and the application's hidden window is told through a private message; the
// hook that receives the message fires the event on the owner list.
//
// Order: sent events go to the front of the queue, so they overtake posted ones. Send waits
// until the event was fired; from the list's own thread it fires at once instead (waiting
// there would wait for itself).
//
// Shutdown: once the hidden window is gone, a queued event is still served by Drain, so a
// failed notification is not an error. Close releases everything still queued (a waiting
// sender resumes, a posted parameter is freed) and from then on posts free their parameter
// at once and sends return at once. The list must be empty when freed (asserted); after Close
// it is.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/oxEvents.h"
#include "RoViz/oxLists.h"

// One posted or sent event.
class TEventItem : public TRefObject {
  using Parent = TRefObject;

 public:
  TEventItem(uint32_t id, TRefObject* parameter, bool sent);
  uint32_t Id;
  TRefObject* Parameter;  // owned: released with the item when still set
  bool Sent;
  TRef<TEvent> Completion;  // manual reset

 protected:
  void Dispose() override;
};

class TWinAppEventList : public TRefObject {
  using Parent = TRefObject;

 public:
  // Hooks the private application message under the owner's key (the owner as TRefObject).
  // wake may be nil.
  TWinAppEventList(TEventList* owner, TEvent* wake);

  void Post(win::HWND window, uint32_t id, TRefObject* parameter);
  void Send(win::HWND window, uint32_t id, TRefObject* parameter);
  // Fires every queued event on the calling thread.
  void Drain();
  void Close();
  bool Closed();
  int32_t QueuedCount();

 protected:
  void Dispose() override;

 private:
  void HandleMessage(win::HWND window, TMsgRecord& message, bool& handled);
  // Fires the item, then signals and releases it, also when a handler raises.
  void Serve(TEventItem* item);

  TEventList* owner_;  // not owned: the owner owns this list
  TRef<TEvent> wake_;
  TRef<TCriticalSection> lock_;
  TRef<TList> queue_;
  bool closed_ = false;
  win::DWORD ownerThread_;
};

// The private message number of application events, taken by InitAppEventList.
win::UINT AppEventMessage();
void InitAppEventList();
