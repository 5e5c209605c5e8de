// The inbox of a worker thread: numbered events that any thread puts in and that the owning
// thread handles, one at a time and oldest first, when it drains the inbox with
// ProcessMessages.
//
// Post hands the event's data object to the inbox and returns at once; the inbox frees it
// after the event was handled, or at once when the inbox is closed. Send queues the event and
// waits, without a time limit, until it was handled or the inbox was closed; the sender keeps
// its data object. Posted and sent events share one queue: a sent event never overtakes.
//
// Delivery: the owner's handler hook (OnMessage) sees every event first; an event it does not
// mark handled goes to the subscribers of its id, as on any event list. An exception raised
// by the hook is logged and dropped. One raised by a subscriber leaves ProcessMessages, but
// only after the event was answered, so its sender always resumes.
//
// The owning thread: a Send from the thread that owns the inbox cannot wait (only it would
// drain the queue), so it drains the queue at once, its own event included, and returns. When
// that drain raises (a subscriber of an earlier event), the Send takes its own event back out
// of the queue before the exception goes on: it is never handled later, without its data. A
// new inbox has no owner, so every Send waits, until the draining thread names itself with
// SetOwnerThread (a worker does so when its thread starts).
//
// Closing (ClearQueue) is for good: every waiting sender resumes as if its event had been
// handled, queued events are dropped, later posts free their data at once and later sends
// return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/oxEvents.h"

// One queued event. The queue holds one reference; a waiting sender holds another.
class TMessageItem : public TRefObject {
  using Parent = TRefObject;

 public:
  // A sent item gets its reply event (manual-reset, unsignalled).
  TMessageItem(uint32_t eventId, TRefObject* data, bool sent);

  // Signals the reply event when there is one, then releases the caller's reference. Every
  // item taken off the queue is answered once.
  void Reply();

  TRef<TEvent> ReplyEvent;
  uint32_t EventID;
  // Freed with the item unless taken back (set to nil) first.
  TRefObject* Data;

 protected:
  void Dispose() override;
};

// OnMessage(sender, event id, handled, data).
using TMessageHandler = TMethod<void(TRefObject* sender, uint32_t eventId, bool& handled, TRefObject* data)>;

class TThreadEventList : public TPostEventList {
  using Parent = TPostEventList;

 public:
  TThreadEventList();

  // Offers the event to OnMessage, then, unless handled, to the id's subscribers.
  void Fire(TRefObject* sender, uint32_t id, intptr_t parameter) override;      // 4
  void Post(uint32_t id, TRefObject* data) override;                            // 9
  void Send(uint32_t id, TRefObject* data) override;                            // 10
  // Called under the lock right after an event joined the queue.
  virtual void Queued(bool sent);                                               // 11

  // Owner's thread only: handles queued events, oldest first, until the queue is empty.
  void ProcessMessages();
  // Takes the first item off the queue; false (item nil) when empty or closed. The caller
  // answers the item with Reply.
  bool PopMessage(TMessageItem*& item);
  void ClearQueue();
  bool IsClosed() const { return closed_.load(); }

  // The thread that drains the inbox; none (a default id) until set.
  void SetOwnerThread(std::thread::id thread) { owner_.store(thread); }
  std::thread::id OwnerThread() const { return owner_.load(); }

  // Set by the owner before other threads use the inbox.
  TMessageHandler OnMessage;

 protected:
  void Dispose() override;

 private:
  // Takes a queued item back out of the queue; false when it is no longer there.
  bool Unqueue(TMessageItem* item);

  TRef<TSafeCriticalSection> lock_;
  std::deque<TMessageItem*> queue_;  // guarded by lock_; each entry holds the queue's reference
  std::atomic<bool> closed_{false};
  std::atomic<std::thread::id> owner_{std::thread::id()};
};
