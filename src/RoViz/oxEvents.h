// Numbered events with subscribers: a listener registers a method under an event id; firing
// the id calls every method registered under it with (sender, id, parameter).
//
// Order and re-entrancy: handlers run oldest registration first, all of them after the list's
// lock has been left, so a handler may add and remove handlers (and fire) freely. A handler
// removed by an earlier handler of the same firing is skipped. Ids are hashed into up to 4096
// buckets (id mod bucket count); ids that share a bucket do not see each other's firings.
//
// TPostEventList adds Post (asynchronous) and Send (waits until handled); the application
// object and the worker inboxes implement them.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"

// handler(sender, event id, parameter); the parameter is usually an object reference.
using TEventHandler = TMethod<void(TRefObject* sender, uint32_t id, intptr_t parameter)>;

class TEventListItem : public TRefObject {
 public:
  TEventListItem(uint32_t id, TEventHandler handler) : Id(id), Handler(handler) {}
  TEventListItem* Next = nullptr;  // guarded by the list's lock
  uint32_t Id;
  TEventHandler Handler;
};

class TCustomEventList : public TRefObject {
 public:
  virtual uint32_t NewId() = 0;                                                  // 1
  virtual void Add(uint32_t id, TEventHandler handler) = 0;                      // 2
  virtual void Remove(uint32_t id, TEventHandler handler) = 0;                   // 3
  virtual void Fire(TRefObject* sender, uint32_t id, intptr_t parameter) = 0;    // 4
};

class TEventList : public TCustomEventList {
  using Parent = TCustomEventList;

 public:
  static constexpr int32_t kDefaultBuckets = 16;
  static constexpr int32_t kMaxBuckets = 4096;

  TEventList() : TEventList(kDefaultBuckets, 0) {}
  // The bucket count is clamped to 1..4096.
  TEventList(int32_t bucketCount, int32_t counterStart);

  // Atomic; the first id of a new list is counterStart + 1.
  uint32_t NewId() override;
  // Puts the handler at the head of the id's chain.
  void Add(uint32_t id, TEventHandler handler) override;
  // Unlinks and releases the first item with this id and an equal handler, if any.
  void Remove(uint32_t id, TEventHandler handler) override;
  void Fire(TRefObject* sender, uint32_t id, intptr_t parameter) override;

  // Entered with the lock held; leaves it before any handler runs.
  virtual void FireChain(TEventListItem* chain, TRefObject* sender, uint32_t id,
                         intptr_t parameter);                                    // 5
  // The chain of the id's bucket; nil when the array does not reach it.
  virtual TEventListItem* GetBucket(uint32_t id);                                // 6
  virtual void SetBucket(uint32_t id, TEventListItem* item);                     // 7
  virtual void Clear();                                                          // 8

  uint32_t AddWithNewId(TEventHandler handler);
  void AddMany(const std::vector<uint32_t>& ids, TEventHandler handler);
  void RemoveMany(const std::vector<uint32_t>& ids, TEventHandler handler);

  int32_t BucketCount() const { return bucketCount_; }
  // Length of the bucket array (it grows on demand).
  int32_t BucketArrayLength() const { return static_cast<int32_t>(buckets_.size()); }

 protected:
  void Dispose() override;

 private:
  size_t IndexOf(uint32_t id) const { return id % static_cast<uint32_t>(bucketCount_); }

  std::vector<TEventListItem*> buckets_;
  TRef<TCriticalSection> lock_;
  int32_t bucketCount_;
  TRef<TInterlockedCounter> counter_;
};

class TPostEventList : public TEventList {
 public:
  TPostEventList() : TEventList(kMaxBuckets, 0) {}
  // Queues the event for the list's thread. The list owns the parameter object from here on.
  virtual void Post(uint32_t id, TRefObject* parameter) = 0;                     // 9
  // Fires the event on the list's thread and returns when it was handled. The caller keeps
  // the parameter object.
  virtual void Send(uint32_t id, TRefObject* parameter) = 0;                     // 10
};
