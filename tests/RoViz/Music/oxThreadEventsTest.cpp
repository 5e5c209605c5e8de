#include "RoViz/Music/oxThreadEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "support/LogCapture.h"

namespace {

// A data object that counts its release and that a handler can fill.
class Payload : public TRefObject {
 public:
  explicit Payload(std::atomic<int>* freed = nullptr) : freed_(freed) {}
  std::atomic<int> Filled{0};

 protected:
  void Dispose() override {
    if (freed_) ++*freed_;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* freed_;
};

// Records the order in which events joined the queue.
class TRecordingInbox : public TThreadEventList {
 public:
  // Called on the queuing thread, under the inbox's lock.
  void Queued(bool sent) override {
    std::lock_guard<std::mutex> guard(lock);
    arrivals.push_back(sent);
    arrivalThreads.push_back(std::this_thread::get_id());
  }
  size_t ArrivalCount() {
    std::lock_guard<std::mutex> guard(lock);
    return arrivals.size();
  }
  std::mutex lock;
  std::vector<bool> arrivals;
  std::vector<std::thread::id> arrivalThreads;
};

class Inbox : public ::testing::Test {
 protected:
  void SetUp() override { inbox->OnMessage = TMessageHandler::Of<&Inbox::OnMessage>(this); }

  void OnMessage(TRefObject* sender, uint32_t id, bool& handled, TRefObject* data) {
    EXPECT_EQ(sender, inbox.get());
    handled = id < 900;  // 900 and up go on to the subscribers
    handledIds.push_back(id);
    handledOn.push_back(std::this_thread::get_id());
    if (auto* payload = dynamic_cast<Payload*>(data)) payload->Filled = static_cast<int>(id);
    if (id == 5) inbox->Post(6, nullptr);  // a handler posting to its own inbox
    if (id == 950) throw Exception("hook gave up");
  }
  void OnSubscriber(TRefObject*, uint32_t id, intptr_t) {
    subscriberIds.push_back(id);
    if (id == 990) throw Exception("subscriber failed");
  }
  void Subscribe(uint32_t id) { inbox->Add(id, TEventHandler::Of<&Inbox::OnSubscriber>(this)); }

  // Starts a thread that sends id with the payload and records its return.
  std::thread Sender(uint32_t id, Payload* payload) {
    return std::thread([=, this] {
      inbox->Send(id, payload);
      returned = true;
    });
  }
  void WaitForArrivals(size_t count) {
    while (inbox->ArrivalCount() < count) std::this_thread::yield();
  }

  TRef<TRecordingInbox> inbox = MakeRef<TRecordingInbox>();
  std::vector<uint32_t> handledIds;
  std::vector<std::thread::id> handledOn;
  std::vector<uint32_t> subscriberIds;
  std::atomic<bool> returned{false};
};

}  // namespace

TEST_F(Inbox, EventsFromSeveralThreadsAreHandledInArrivalOrder) {
  // Three threads post and one sends, all at once; the hook records which thread queued what.
  std::mutex lock;
  std::map<std::thread::id, uint32_t> idOfThread;
  std::atomic<int> posted{0};
  auto payload = MakeRef<Payload>();
  std::vector<std::thread> threads;
  for (uint32_t id = 10; id < 14; ++id)
    threads.emplace_back([&, id] {
      {
        std::lock_guard<std::mutex> guard(lock);
        idOfThread[std::this_thread::get_id()] = id;
      }
      if (id == 13) {
        inbox->Send(id, payload.get());
      } else {
        inbox->Post(id, nullptr);
        ++posted;
      }
    });
  WaitForArrivals(4);
  while (posted.load() < 3) std::this_thread::yield();  // posts returned before any handling
  EXPECT_TRUE(handledIds.empty());
  inbox->ProcessMessages();
  for (auto& t : threads) t.join();
  std::vector<uint32_t> arrivalOrder;
  for (auto thread : inbox->arrivalThreads) arrivalOrder.push_back(idOfThread[thread]);
  EXPECT_EQ(handledIds, arrivalOrder);
  EXPECT_EQ(payload->Filled.load(), 13);
}

TEST_F(Inbox, SendWaitsUntilHandledAndLeavesTheDataToTheSender) {
  std::atomic<int> freed{0};
  auto payload = MakeRef<Payload>(&freed);
  std::thread sender = Sender(21, payload.get());
  WaitForArrivals(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  inbox->ProcessMessages();
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(payload->Filled.load(), 21);  // filled by the handler, read by the sender
  EXPECT_EQ(freed.load(), 0);
  payload.reset();
  EXPECT_EQ(freed.load(), 1);
}

TEST_F(Inbox, ANewInboxHasNoOwnerSoItsCreatorsSendWaitsForTheDrain) {
  EXPECT_EQ(inbox->OwnerThread(), std::thread::id());
  auto payload = MakeRef<Payload>();
  std::thread drainer([this] {
    WaitForArrivals(1);
    inbox->ProcessMessages();
  });
  const std::thread::id drainerId = drainer.get_id();
  inbox->Send(2, payload.get());  // the test's thread made the inbox
  drainer.join();
  EXPECT_EQ(handledOn, std::vector<std::thread::id>{drainerId});
  EXPECT_EQ(payload->Filled.load(), 2);
}

TEST_F(Inbox, SendFromTheOwningThreadHandlesTheQueueAndReturns) {
  inbox->SetOwnerThread(std::this_thread::get_id());
  auto payload = MakeRef<Payload>();
  inbox->Post(1, nullptr);
  inbox->Send(2, payload.get());
  EXPECT_EQ(handledIds, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(payload->Filled.load(), 2);
  // Owned by another thread, the same send from here waits for that thread's drain.
  inbox->SetOwnerThread(std::thread::id());
  std::thread sender = Sender(3, payload.get());
  WaitForArrivals(3);
  EXPECT_FALSE(returned.load());
  inbox->ProcessMessages();
  sender.join();
  EXPECT_EQ(handledIds, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Inbox, OwnersSendThatUnwindsTakesItsEventOutOfTheQueue) {
  inbox->SetOwnerThread(std::this_thread::get_id());
  Subscribe(990);
  std::atomic<int> freed{0};
  auto payload = MakeRef<Payload>(&freed);
  inbox->Post(990, nullptr);  // its subscriber raises in the send's drain
  EXPECT_THROW(inbox->Send(2, payload.get()), Exception);
  inbox->Post(3, nullptr);
  inbox->ProcessMessages();
  EXPECT_EQ(handledIds, (std::vector<uint32_t>{990, 3}));  // 2 is gone, not handled without data
  EXPECT_EQ(payload->Filled.load(), 0);
  EXPECT_EQ(freed.load(), 0);  // still the sender's
  payload.reset();
  EXPECT_EQ(freed.load(), 1);
}

TEST_F(Inbox, ClosedInboxDropsEventsAndReleasesSenders) {
  std::atomic<int> freed{0};
  // Queued when the inbox closes: a post's data goes at once, a waiting sender resumes.
  inbox->Post(1, MakeRef<Payload>(&freed).detach());
  auto waiting = MakeRef<Payload>(&freed);
  std::thread sender = Sender(2, waiting.get());
  WaitForArrivals(2);
  inbox->ClearQueue();
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(waiting->Filled.load(), 0);  // never handled, still the sender's
  EXPECT_TRUE(inbox->IsClosed());
  // After closing: a post frees its data, a send returns at once and keeps it.
  inbox->Post(3, MakeRef<Payload>(&freed).detach());
  EXPECT_EQ(freed.load(), 2);
  inbox->Send(4, waiting.get());
  inbox->ProcessMessages();
  EXPECT_TRUE(handledIds.empty());
  EXPECT_EQ(inbox->ArrivalCount(), 2u);
  TMessageItem* item;
  EXPECT_FALSE(inbox->PopMessage(item));
  EXPECT_EQ(item, nullptr);
  inbox->ClearQueue();  // a second close does nothing
  EXPECT_EQ(freed.load(), 2);
}

TEST_F(Inbox, HandlerPostingToItsOwnInboxSeesItHandledInTheSameDrain) {
  std::atomic<int> freed{0};
  inbox->Post(5, MakeRef<Payload>(&freed).detach());
  inbox->ProcessMessages();
  EXPECT_EQ(handledIds, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(freed.load(), 1);  // a posted event's data goes after it was handled
}

TEST_F(Inbox, RaisingHookIsLoggedAndTheEventGoesToTheSubscribers) {
  LogCapture log;
  Subscribe(950);
  Subscribe(7);
  auto payload = MakeRef<Payload>();
  std::thread sender = Sender(950, payload.get());
  WaitForArrivals(1);
  inbox->Post(7, nullptr);  // handled by the hook: the subscriber of 7 never sees it
  EXPECT_NO_THROW(inbox->ProcessMessages());
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(subscriberIds, std::vector<uint32_t>{950});
  EXPECT_TRUE(log.Contains(u"handler of event 950 raised Exception: hook gave up"));
}

TEST_F(Inbox, RaisingSubscriberStillReleasesItsSender) {
  Subscribe(990);
  auto payload = MakeRef<Payload>();
  std::thread sender = Sender(990, payload.get());
  WaitForArrivals(1);
  inbox->Post(991, nullptr);
  EXPECT_THROW(inbox->ProcessMessages(), Exception);
  sender.join();
  EXPECT_TRUE(returned.load());
  inbox->ProcessMessages();  // the rest of the queue is still there
  EXPECT_EQ(handledIds, (std::vector<uint32_t>{990, 991}));
}

TEST_F(Inbox, EventNobodyTakesIsAnsweredAndFreed) {
  std::atomic<int> freed{0};
  inbox->OnMessage = TMessageHandler();
  inbox->Post(8, MakeRef<Payload>(&freed).detach());
  auto payload = MakeRef<Payload>(&freed);
  std::thread sender = Sender(9, payload.get());
  WaitForArrivals(2);
  inbox->ProcessMessages();
  sender.join();
  EXPECT_EQ(freed.load(), 1);
  EXPECT_TRUE(handledIds.empty());
}
