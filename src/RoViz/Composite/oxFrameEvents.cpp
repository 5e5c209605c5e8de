/*
 * Implements a pooled map from event id to handlers: entries live in one vector and are chained
 * per hash bucket through index links, with freed slots threaded into a free list. Each entry is
 * also a node of its handler's doubly linked subscription list, which can cross several events
 * objects, so either side can unlink it. Fire walks the id's chain with a cursor registered in
 * cursors_, and RemoveEntry moves any registered cursor that points at the removed entry. A
 * one-entry cache keeps the first entry of the last looked-up id and is cleared wherever it could
 * go stale.
 */
#include "RoViz/Composite/oxFrameEvents.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"

// ---- TFrameEventHandler ------------------------------------------------------------------------

void TFrameEventHandler::HandleEvent(TRefObject*, int32_t, intptr_t) {}

// Walks the handler's subscription list through the subNext links, which may jump between events
// objects, counting one per entry.
int32_t TFrameEventHandler::SubscriptionCount() const {
  int32_t count = 0;
  TEvents* events = firstEvents_;
  int32_t index = firstIndex_;
  while (events) {
    ++count;
    const auto& entry = events->entries_[static_cast<size_t>(index)];
    events = entry.subNextEvents;
    index = entry.subNextIndex;
  }
  return count;
}

// Each RemoveEntry unlinks the head subscription, so firstEvents_ advances on every pass until it
// becomes nil; each removal calls Changed of the events object it belonged to.
void TFrameEventHandler::Dispose() {
  while (firstEvents_) firstEvents_->RemoveEntry(firstIndex_, true);
  TRefObject::Dispose();
}

// ---- TEvents ---------------------------------------------------------------------------------

TEvents::TEvents(TRefObject* owner, int32_t bucketCount)
    : owner_(owner ? owner : this), buckets_(static_cast<size_t>(std::max(1, bucketCount)), 0) {}

void TEvents::Changed() {}

// The unsigned cast maps negative ids to a valid bucket: with 16 buckets, id -1 becomes 4294967295
// % 16 = 15. The constructor keeps the bucket count at least 1, so the modulo never divides by
// zero.
int32_t TEvents::Bucket(int32_t id) const {
  return static_cast<int32_t>(static_cast<uint32_t>(id) % static_cast<uint32_t>(buckets_.size()));
}

// Doubles the pool (0 to 4, 4 to 8) and chains the new slots in order in front of the old free
// head. For example, growing from 4 links 4→5→6→7→-1 and sets freeHead_ to 4. The resize may move
// the vector, so Entry references must not be held across it.
void TEvents::Grow() {
  const size_t old = entries_.size();
  const size_t size = old == 0 ? 4 : old * 2;
  entries_.resize(size);
  for (size_t i = old; i < size; ++i) entries_[i].next = i + 1 < size ? static_cast<int32_t>(i + 1) : freeHead_;
  freeHead_ = static_cast<int32_t>(old);
}

// Pops the head of the free list, growing first when it is empty.
int32_t TEvents::Allocate() {
  if (freeHead_ < 0) Grow();
  const int32_t index = freeHead_;
  freeHead_ = entries_[static_cast<size_t>(index)].next;
  return index;
}

int32_t TEvents::Add(int32_t id, TFrameEventHandler* handler) { return AddTagged(id, id, handler); }

int32_t TEvents::AddTagged(int32_t id, int32_t tag, TFrameEventHandler* handler) {
  KAV_ASSERT(handler != nullptr, "Assertion failure");
  const int32_t index = Allocate();
  const int32_t bucket = Bucket(id);
  // The reference is taken only after Allocate, because a Grow inside it may have moved entries_.
  Entry& entry = entries_[static_cast<size_t>(index)];
  entry.id = id;
  entry.tag = tag;
  entry.handler = handler;
  entry.prev = -1;
  // buckets_ stores index + 1 so that 0 means an empty chain; subtracting 1 yields -1 as the end
  // marker.
  entry.next = buckets_[static_cast<size_t>(bucket)] - 1;
  if (entry.next >= 0) entries_[static_cast<size_t>(entry.next)].prev = index;
  buckets_[static_cast<size_t>(bucket)] = index + 1;
  // The handler's subscription list, newest first.
  entry.subPrevEvents = nullptr;
  entry.subPrevIndex = -1;
  // The entry is put in front of the handler's list; the old head, possibly in another events
  // object, gets its back link pointed here.
  entry.subNextEvents = handler->firstEvents_;
  entry.subNextIndex = handler->firstIndex_;
  if (handler->firstEvents_) {
    Entry& head = handler->firstEvents_->entries_[static_cast<size_t>(handler->firstIndex_)];
    head.subPrevEvents = this;
    head.subPrevIndex = index;
  }
  handler->firstEvents_ = this;
  handler->firstIndex_ = index;
  // The new entry heads its chain: a cached first entry of the id would hide it.
  cacheId_ = kFreeMarker;
  cacheIndex_ = 0;
  Changed();
  return index;
}

void TEvents::AddIds(std::initializer_list<int32_t> ids, TFrameEventHandler* handler) {
  for (int32_t id : ids) Add(id, handler);
}

// A cache hit needs the id to match and the stored index + 1 to lie inside the pool. A miss is
// stored with cacheIndex_ 0, which never counts as a hit, so the next lookup scans again.
int32_t TEvents::FindFirst(int32_t id) {
  if (id == cacheId_ && cacheIndex_ >= 1 && cacheIndex_ <= static_cast<int32_t>(entries_.size()))
    return cacheIndex_ - 1;
  int32_t index = buckets_[static_cast<size_t>(Bucket(id))] - 1;
  while (index >= 0 && entries_[static_cast<size_t>(index)].id != id) index = entries_[static_cast<size_t>(index)].next;
  cacheId_ = id;
  cacheIndex_ = index + 1;
  return index;
}

// Skips entries of other ids that share the bucket, so only the chain of the same id is followed.
int32_t TEvents::NextOfId(int32_t index) const {
  const int32_t id = entries_[static_cast<size_t>(index)].id;
  int32_t next = entries_[static_cast<size_t>(index)].next;
  while (next >= 0 && entries_[static_cast<size_t>(next)].id != id) next = entries_[static_cast<size_t>(next)].next;
  return next;
}

bool TEvents::Find(int32_t id) { return FindFirst(id) >= 0; }

// Only the newest matching entry of this handler is removed; a handler subscribed twice keeps its
// other entry.
bool TEvents::Remove(int32_t id, TFrameEventHandler* handler) {
  for (int32_t index = FindFirst(id); index >= 0; index = NextOfId(index)) {
    if (entries_[static_cast<size_t>(index)].handler == handler) {
      RemoveEntry(index, true);
      return true;
    }
  }
  return false;
}

// No subPrevEvents means the entry heads the handler's list, so the handler's head moves to the
// next subscription; otherwise the neighbour, possibly in another events object, is relinked.
void TEvents::UnlinkFromHandler(int32_t index) {
  Entry& entry = entries_[static_cast<size_t>(index)];
  TFrameEventHandler* handler = entry.handler;
  if (!entry.subPrevEvents) {
    KAV_ASSERT(handler->firstEvents_ == this && handler->firstIndex_ == index, "Assertion failure");
    handler->firstEvents_ = entry.subNextEvents;
    handler->firstIndex_ = entry.subNextIndex;
  } else {
    Entry& prev = entry.subPrevEvents->entries_[static_cast<size_t>(entry.subPrevIndex)];
    prev.subNextEvents = entry.subNextEvents;
    prev.subNextIndex = entry.subNextIndex;
  }
  if (entry.subNextEvents) {
    Entry& next = entry.subNextEvents->entries_[static_cast<size_t>(entry.subNextIndex)];
    next.subPrevEvents = entry.subPrevEvents;
    next.subPrevIndex = entry.subPrevIndex;
  }
  entry.subNextEvents = entry.subPrevEvents = nullptr;
  entry.subNextIndex = entry.subPrevIndex = -1;
  entry.handler = nullptr;
}

void TEvents::RemoveEntry(int32_t index, bool notify) {
  // The cache is cleared only when it points at this very entry.
  if (cacheIndex_ == index + 1) {
    cacheId_ = kFreeMarker;
    cacheIndex_ = 0;
  }
  // Every running fire that would visit this entry next goes on with the one behind it.
  for (int32_t* cursor : cursors_)
    if (*cursor == index) *cursor = NextOfId(index);
  // The cursors must be moved before the unlinking below, because NextOfId reads this entry's next
  // link, which is then overwritten with the free-list link.
  Entry& entry = entries_[static_cast<size_t>(index)];
  const int32_t bucket = Bucket(entry.id);
  if (entry.prev < 0) {
    KAV_ASSERT(buckets_[static_cast<size_t>(bucket)] == index + 1, "Assertion failure");
    buckets_[static_cast<size_t>(bucket)] = entry.next + 1;
  } else {
    entries_[static_cast<size_t>(entry.prev)].next = entry.next;
  }
  if (entry.next >= 0) entries_[static_cast<size_t>(entry.next)].prev = entry.prev;
  UnlinkFromHandler(index);
  // The free marker makes EntryCount skip the slot.
  entry.id = kFreeMarker;
  entry.prev = -1;
  // The freed slot goes in front of the free list, so the next Allocate reuses it first.
  entry.next = freeHead_;
  freeHead_ = index;
  if (notify) Changed();
}

bool TEvents::Fire(int32_t id, intptr_t parameter) {
  KAV_ASSERT(owner_ != nullptr, "Assertion failure");
  int32_t cursor = FindFirst(id);
  if (cursor < 0) return false;
  // A shared reference is held for the whole loop, since a handler may release this events object.
  TRef<TEvents> hold = TRef<TEvents>::Share(this);
  cursors_.push_back(&cursor);
  // The cursor is popped on every exit from Fire, including an exception thrown by a handler.
  struct Pop {
    std::vector<int32_t*>& cursors;
    ~Pop() { cursors.pop_back(); }
  } pop{cursors_};
  while (cursor >= 0) {
    const int32_t current = cursor;
    // The cursor moves on before the handler runs. If the handler then removes the next entry,
    // RemoveEntry moves the cursor; if Dispose runs, the cursor becomes -1.
    cursor = NextOfId(current);
    const Entry& entry = entries_[static_cast<size_t>(current)];
    if (entry.id == id) entry.handler->HandleEvent(owner_, entry.tag, parameter);
  }
  return true;
}

int32_t TEvents::EntryCount() const {
  return static_cast<int32_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.id != kFreeMarker; }));
}

// Setting every running cursor to -1 ends each active fire after its current handler returns.
// Entries are unlinked from their handlers without calling Changed.
void TEvents::Dispose() {
  for (int32_t* cursor : cursors_) *cursor = -1;
  for (int32_t& head : buckets_) {
    int32_t index = head - 1;
    while (index >= 0) {
      // The chain link is read before the slot is cleared.
      const int32_t next = entries_[static_cast<size_t>(index)].next;
      UnlinkFromHandler(index);
      entries_[static_cast<size_t>(index)].id = kFreeMarker;
      index = next;
    }
    head = 0;
  }
  entries_.clear();
  freeHead_ = -1;
  cacheId_ = kFreeMarker;
  cacheIndex_ = 0;
  TRefObject::Dispose();
}
