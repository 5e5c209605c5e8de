#include "RoViz/Music/oxThreadEvents.h"

#include <algorithm>
#include <string>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

// ---- TMessageItem -------------------------------------------------------------------------

TMessageItem::TMessageItem(uint32_t eventId, TRefObject* data, bool sent)
    : ReplyEvent(sent ? MakeRef<TEvent>() : nullptr), EventID(eventId), Data(data) {}

void TMessageItem::Reply() {
  if (ReplyEvent) ReplyEvent->SetEvent();
  Free();
}

void TMessageItem::Dispose() {
  FreeAndNil(Data);
  ReplyEvent.reset();
  Parent::Dispose();
}

// ---- TThreadEventList ---------------------------------------------------------------------

TThreadEventList::TThreadEventList() : lock_(MakeRef<TSafeCriticalSection>()) {}

void TThreadEventList::Dispose() {
  ClearQueue();
  lock_.reset();
  Parent::Dispose();
}

void TThreadEventList::Queued(bool) {}

void TThreadEventList::Post(uint32_t id, TRefObject* data) {
  if (IsClosed()) {
    FreeAndNil(data);
    return;
  }
  auto* item = MakeRef<TMessageItem>(id, data, false).detach();
  lock_->Enter();
  bool queued = !IsClosed();
  if (queued) {
    queue_.push_back(item);
    Queued(false);
  }
  lock_->Leave();
  if (!queued) item->Free();  // frees the data with it
}

void TThreadEventList::Send(uint32_t id, TRefObject* data) {
  if (IsClosed()) return;
  auto* item = MakeRef<TMessageItem>(id, data, true).detach();
  item->_AddRef();  // the sender's reference
  lock_->Enter();
  if (!IsClosed()) {
    queue_.push_back(item);
    Queued(true);
  } else {
    item->ReplyEvent.reset();
    item->Free();  // the reference the queue would have held
  }
  lock_->Leave();
  auto letGo = [item] {
    item->Data = nullptr;  // the sender's data is never freed by the item
    item->Free();
  };
  if (item->ReplyEvent) {
    if (std::this_thread::get_id() == OwnerThread()) {
      // Only this thread drains the queue: waiting would never end.
      try {
        ProcessMessages();
      } catch (...) {
        // Left in the queue, the event would be handled later with its data gone.
        if (Unqueue(item)) {
          item->Data = nullptr;
          item->Free();  // the queue's reference
        }
        letGo();
        throw;
      }
    }
    item->ReplyEvent->WaitForever();
  }
  letGo();
}

bool TThreadEventList::PopMessage(TMessageItem*& item) {
  item = nullptr;
  lock_->Enter();
  if (!queue_.empty()) {
    item = queue_.front();
    queue_.pop_front();
  }
  lock_->Leave();
  return item != nullptr;
}

bool TThreadEventList::Unqueue(TMessageItem* item) {
  lock_->Enter();
  auto it = std::find(queue_.begin(), queue_.end(), item);
  const bool found = it != queue_.end();
  if (found) queue_.erase(it);
  lock_->Leave();
  return found;
}

void TThreadEventList::ProcessMessages() {
  TMessageItem* item;
  while (PopMessage(item)) {
    try {
      Fire(this, item->EventID, reinterpret_cast<intptr_t>(item->Data));
    } catch (...) {
      item->Reply();  // a waiting sender resumes before the exception goes on
      throw;
    }
    item->Reply();
  }
}

void TThreadEventList::Fire(TRefObject*, uint32_t id, intptr_t parameter) {
  bool handled = false;
  if (OnMessage) {
    try {
      OnMessage(this, id, handled, reinterpret_cast<TRefObject*>(parameter));
    } catch (...) {
      WriteToGlobalLog(u"TThreadEventList: handler of event " + Utf8ToWide(std::to_string(id)) + u" raised " +
                       Utf8ToWide(CurrentExceptionText()));
    }
  }
  if (!handled) Parent::Fire(this, id, parameter);
}

void TThreadEventList::ClearQueue() {
  if (!lock_) return;
  std::deque<TMessageItem*> dropped;
  lock_->Enter();
  if (!IsClosed()) {
    closed_ = true;
    for (TMessageItem* item : queue_)
      if (item->ReplyEvent) item->ReplyEvent->SetEvent();
    dropped.swap(queue_);
  }
  lock_->Leave();
  // Freed outside the lock: an event's data may be the last hold on an object whose freeing
  // takes locks that a poster holds while it posts here (a sound buffer's, for the reaper).
  for (TMessageItem* item : dropped) item->Free();
}
