// Numbered events of the frame toolkit: an events object (TEvents) keeps, per event id, a
// chain of subscribed handlers (TFrameEventHandler); firing an id calls each handler's
// HandleEvent (owner, tag, parameter).
//
// Order: handlers of one id run last-subscribed first. A handler subscribed twice runs twice.
//
// Re-entrancy: handlers may add, remove and fire freely while a fire runs. Every running fire
// (nested ones included) keeps its own cursor on the next entry it will visit; removing an entry
// moves every cursor that points at it to the entry behind it, so an outer fire neither stops
// early nor visits an entry that a later Add reused. Entries added during a fire sit at the
// head of the chain and are not visited by that fire.
//
// Lifetimes: a handler unsubscribes everywhere when it is disposed (with notification of each
// events object); an events object unlinks its entries from their handlers when it is disposed
// (without notification). Either may go first.
//
// Broken invariants (firing without owner, adding without handler, inconsistent links) raise
// the assertion "Assertion failure". Application thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TEvents;

// Anything that receives events of TEvents objects; it may be subscribed in many of them.
class TFrameEventHandler : public TRefObject {
  friend class TEvents;

 public:
  // Slot 1; empty in the base.
  virtual void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter);

  // How many subscriptions the handler holds (all events objects together).
  int32_t SubscriptionCount() const;

 protected:
  // Removes every subscription, each with notification of its events object.
  void Dispose() override;

 private:
  TEvents* firstEvents_ = nullptr;  // head of the subscription list
  int32_t firstIndex_ = -1;
};

class TEvents : public TRefObject {
  friend class TFrameEventHandler;

 public:
  // An owner of nil means the events object itself; the owner is not referenced.
  explicit TEvents(TRefObject* owner = nullptr, int32_t bucketCount = 16);

  // Slot 1: called after an entry was added or removed with notification; empty here.
  virtual void Changed();

  // Adds an entry whose tag is the id; answers the entry index.
  int32_t Add(int32_t id, TFrameEventHandler* handler);
  // Asserts a handler; links the entry at the head of the id's chain and the handler's list,
  // then calls Changed.
  int32_t AddTagged(int32_t id, int32_t tag, TFrameEventHandler* handler);
  void AddIds(std::initializer_list<int32_t> ids, TFrameEventHandler* handler);
  // Removes the first entry of the id with this handler, with notification; false with none.
  bool Remove(int32_t id, TFrameEventHandler* handler);
  bool Find(int32_t id);
  // Calls each handler of the id; false when the id had no entry.
  bool Fire(int32_t id, intptr_t parameter);

  TRefObject* Owner() const { return owner_; }
  // Entries in use (for tests and diagnostics).
  int32_t EntryCount() const;
  // Capacity of the entry pool.
  int32_t PoolSize() const { return static_cast<int32_t>(entries_.size()); }

 protected:
  // Unlinks every entry without notification.
  void Dispose() override;

 private:
  static constexpr int32_t kFreeMarker = INT32_MIN;

  struct Entry {
    int32_t id = kFreeMarker;
    int32_t tag = 0;
    TFrameEventHandler* handler = nullptr;
    int32_t next = -1;  // bucket chain; in a free entry the next free entry
    int32_t prev = -1;  // -1: chain head
    TEvents* subNextEvents = nullptr;
    int32_t subNextIndex = -1;
    TEvents* subPrevEvents = nullptr;  // nil: the handler's first subscription
    int32_t subPrevIndex = -1;
  };

  int32_t Bucket(int32_t id) const;
  int32_t Allocate();
  void Grow();
  // First entry of the id (index), -1 for none.
  int32_t FindFirst(int32_t id);
  // The next entry of the same id along the chain after index, -1 for none.
  int32_t NextOfId(int32_t index) const;
  void RemoveEntry(int32_t index, bool notify);
  void UnlinkFromHandler(int32_t index);

  TRefObject* owner_;
  std::vector<Entry> entries_;
  int32_t freeHead_ = -1;
  std::vector<int32_t> buckets_;  // index + 1 of the chain head, 0 = empty
  std::vector<int32_t*> cursors_;  // cursors (entry index or -1) of the running fires, innermost last
  int32_t cacheId_ = kFreeMarker;
  int32_t cacheIndex_ = 0;  // index + 1, 0 = none
};
