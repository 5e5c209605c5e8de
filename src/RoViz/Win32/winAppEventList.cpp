#include "RoViz/Win32/winAppEventList.h"

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winWndAPI.h"

namespace {
std::atomic<win::UINT> gAppEventMessage{0};
}

win::UINT AppEventMessage() { return gAppEventMessage.load(); }

void InitAppEventList() {
  if (!gAppEventMessage.load()) gAppEventMessage = HookManager().NewMessage();
}

// ---- TEventItem ---------------------------------------------------------------------------

TEventItem::TEventItem(uint32_t id, TRefObject* parameter, bool sent)
    : Id(id), Parameter(parameter), Sent(sent), Completion(MakeRef<TEvent>()) {}

void TEventItem::Dispose() {
  FreeAndNil(Parameter);
  Completion.reset();
  Parent::Dispose();
}

// ---- TWinAppEventList ---------------------------------------------------------------------

TWinAppEventList::TWinAppEventList(TEventList* owner, TEvent* wake)
    : owner_(owner),
      wake_(TRef<TEvent>::Share(wake)),
      lock_(MakeRef<TCriticalSection>()),
      queue_(MakeRef<TList>()),
      ownerThread_(win::GetCurrentThreadId()) {
  HookManager().AddHook(static_cast<const TRefObject*>(owner_), {AppEventMessage()},
                        TMsgHookHandler::Of<&TWinAppEventList::HandleMessage>(this));
}

void TWinAppEventList::Dispose() {
  KAV_ASSERT(QueuedCount() == 0, "TWinAppEventList: events left in the queue");
  HookManager().RemoveHook(static_cast<const TRefObject*>(owner_), {AppEventMessage()},
                           TMsgHookHandler::Of<&TWinAppEventList::HandleMessage>(this));
  queue_.reset();
  lock_.reset();
  wake_.reset();
  Parent::Dispose();
}

void TWinAppEventList::Post(win::HWND window, uint32_t id, TRefObject* parameter) {
  lock_->Enter();
  if (closed_) {
    lock_->Leave();
    FreeAndNil(parameter);
    return;
  }
  auto* item = new TEventItem(id, parameter, false);
  item->AfterConstruction();
  queue_->Add(item);
  lock_->Leave();
  // When the window is already gone the item stays queued and the drain serves it.
  WndAPI().PostMessage(window, AppEventMessage(), reinterpret_cast<win::WPARAM>(item), 0);
  if (wake_) wake_->SetEvent();
}

void TWinAppEventList::Send(win::HWND window, uint32_t id, TRefObject* parameter) {
  if (win::GetCurrentThreadId() == ownerThread_) {
    // The list's own thread would wait for itself: fire here, as the receiver would.
    if (!Closed()) owner_->Fire(this, id, reinterpret_cast<intptr_t>(parameter));
    return;
  }
  lock_->Enter();
  if (closed_) {
    lock_->Leave();
    return;
  }
  auto* item = new TEventItem(id, parameter, true);
  item->AfterConstruction();
  item->_AddRef();  // the sender's own reference
  queue_->Insert(0, item);
  lock_->Leave();
  // A failed notification (the hidden window is destroyed at shutdown) leaves the item queued
  // for the drain.
  WndAPI().SendNotifyMessage(window, AppEventMessage(), reinterpret_cast<win::WPARAM>(item), 0);
  if (wake_) wake_->SetEvent();
  item->Completion->WaitForever();
  item->Completion->ResetEvent();
  item->Parameter = nullptr;  // the sender keeps its parameter
  item->Free();
}

void TWinAppEventList::HandleMessage(win::HWND, TMsgRecord& message, bool& handled) {
  handled = true;
  message.Result = static_cast<win::LRESULT>(message.WParam);
  // The item is found by its address only: one that the drain or Close took already is not
  // looked at.
  TEventItem* item = nullptr;
  lock_->Enter();
  for (int32_t i = 0; i < queue_->Count(); ++i) {
    if (reinterpret_cast<win::WPARAM>(queue_->Get(i)) == message.WParam) {
      item = static_cast<TEventItem*>(queue_->ExtractAt(i));
      break;
    }
  }
  lock_->Leave();
  if (item) Serve(item);
}

void TWinAppEventList::Serve(TEventItem* item) {
  struct Finish {
    TEventItem* item;
    ~Finish() {
      item->Completion->SetEvent();
      item->Free();
    }
  } finish{item};
  owner_->Fire(this, item->Id, reinterpret_cast<intptr_t>(item->Parameter));
}

void TWinAppEventList::Drain() {
  for (;;) {
    lock_->Enter();
    auto* item = static_cast<TEventItem*>(queue_->ExtractAt(0));
    lock_->Leave();
    if (!item) return;
    Serve(item);
  }
}

void TWinAppEventList::Close() {
  lock_->Enter();
  closed_ = true;
  std::vector<TEventItem*> left;
  while (queue_->Count() > 0) left.push_back(static_cast<TEventItem*>(queue_->ExtractAt(0)));
  lock_->Leave();
  for (TEventItem* item : left) {
    if (item->Sent) item->Completion->SetEvent();  // its sender resumes without a firing
    item->Free();
  }
}

bool TWinAppEventList::Closed() {
  lock_->Enter();
  bool closed = closed_;
  lock_->Leave();
  return closed;
}

int32_t TWinAppEventList::QueuedCount() {
  lock_->Enter();
  int32_t count = queue_->Count();
  lock_->Leave();
  return count;
}
