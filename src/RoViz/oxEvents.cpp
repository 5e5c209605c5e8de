/*
 * Implements the hashed event list: Add links a handler at the head of its bucket chain, Remove
 * unlinks it, and Fire walks the chain recursively under a critical section, leaving the lock
 * before the first handler runs. Items are reference-counted, so a firing keeps each matching item
 * alive and skips any item whose list reference is gone.
 */
#include "RoViz/oxEvents.h"

#include <algorithm>

TEventList::TEventList(int32_t bucketCount, int32_t counterStart)
    : lock_(MakeRef<TCriticalSection>()),
      bucketCount_(std::clamp(bucketCount, 1, kMaxBuckets)),
      counter_(MakeRef<TInterlockedCounter>(counterStart)) {}

void TEventList::Dispose() {
  // Clear takes the lock, so it must run before the lock is released.
  Clear();
  lock_.reset();
  counter_.reset();
  Parent::Dispose();
}

uint32_t TEventList::NewId() { return static_cast<uint32_t>(counter_->Increment()); }

void TEventList::Add(uint32_t id, TEventHandler handler) {
  auto* item = new TEventListItem(id, handler);
  item->AfterConstruction();
  lock_->Enter();
  item->Next = GetBucket(id);
  SetBucket(id, item);
  lock_->Leave();
}

void TEventList::Remove(uint32_t id, TEventHandler handler) {
  lock_->Enter();
  TEventListItem* previous = nullptr;
  TEventListItem* item = GetBucket(id);
  while (item && !(item->Id == id && item->Handler == handler)) {
    previous = item;
    item = item->Next;
  }
  if (item) {
    if (previous) {
      previous->Next = item->Next;
    } else if (!item->Next && IndexOf(id) + 1 == buckets_.size()) {
      buckets_.pop_back();
    } else {
      SetBucket(id, item->Next);
    }
    item->Next = nullptr;
  }
  lock_->Leave();
  // The item is freed after the lock is left; a firing that still holds it sees its count drop and
  // skips it.
  if (item) item->Free();
}

void TEventList::Fire(TRefObject* sender, uint32_t id, intptr_t parameter) {
  lock_->Enter();
  FireChain(GetBucket(id), sender, id, parameter);
}

void TEventList::FireChain(TEventListItem* chain, TRefObject* sender, uint32_t id,
                           intptr_t parameter) {
  while (chain && chain->Id != id) chain = chain->Next;
  // No further matching item remains: this is the innermost call, so it is the one that leaves the
  // lock.
  if (!chain) {
    lock_->Leave();
    return;
  }
  // Held from here so that a removal during the firing cannot free it under us.
  TRef<TEventListItem> held = TRef<TEventListItem>::Share(chain);
  if (chain->Next)
    FireChain(chain->Next, sender, id, parameter);  // the innermost call leaves the lock
  else
    lock_->Leave();
  // Still registered when the list holds its reference besides ours.
  if (held->RefCount() >= 2) held->Handler(sender, id, parameter);
}

TEventListItem* TEventList::GetBucket(uint32_t id) {
  size_t index = IndexOf(id);
  return index < buckets_.size() ? buckets_[index] : nullptr;
}

void TEventList::SetBucket(uint32_t id, TEventListItem* item) {
  size_t index = IndexOf(id);
  if (index >= buckets_.size()) buckets_.resize(index + 1, nullptr);
  buckets_[index] = item;
}

void TEventList::Clear() {
  std::vector<TEventListItem*> chains;
  lock_->Enter();
  // Swapping empties the list under the lock; the items are freed after the lock is left.
  chains.swap(buckets_);
  lock_->Leave();
  for (TEventListItem* item : chains) {
    while (item) {
      TEventListItem* next = item->Next;
      item->Next = nullptr;
      item->Free();
      item = next;
    }
  }
}

uint32_t TEventList::AddWithNewId(TEventHandler handler) {
  uint32_t id = NewId();
  Add(id, handler);
  return id;
}

void TEventList::AddMany(const std::vector<uint32_t>& ids, TEventHandler handler) {
  // Each id takes the lock on its own, so the group is not added atomically.
  for (uint32_t id : ids) Add(id, handler);
}

void TEventList::RemoveMany(const std::vector<uint32_t>& ids, TEventHandler handler) {
  for (uint32_t id : ids) Remove(id, handler);
}
