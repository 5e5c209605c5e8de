/*
 * Tests TOxApplication on an in-memory window backend. It covers events posted and sent from
 * worker threads, the event list's drain and close, the order of Run, Terminate and Shutdown,
 * waiting on busy objects, TTimer and the multi-timer, and a replacement window API gate. SetUp
 * initialises the global layers in order and creates the single application. TearDown shuts it
 * down if a test has not, then undoes the layers in reverse and clears every hook a test may set.
 * OnEvent records each firing under a mutex, because workers and the main thread both reach it,
 * and throws for ids 98 and 99 to drive the error paths.
 */
#include "RoViz/Application2/winApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/user/memory_backend.h"
#include "support/Capture.h"

namespace {

// A parameter object that counts its own release.
class Payload : public TRefObject {
 public:
  // Counts its own Dispose in an atomic shared with the test, so a test can see when a parameter
  // is released.
  Payload(int32_t value, std::atomic<int>* freed) : Value(value), freed_(freed) {}
  int32_t Value;

 protected:
  void Dispose() override {
    if (freed_) ++*freed_;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* freed_;
};

struct Fired {
  uint32_t id;
  intptr_t parameter;
  win::DWORD thread;
  // -1 when the event had no parameter.
  int32_t value;  // the Payload's, read while the event is handled
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ResetWindowLayer();
    backend = std::make_shared<win::MemoryWindowBackend>();
    win::SetWindowBackend(backend);
    win::UseBackendMessageBoxes();
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    // CreateApplication hands back a base reference; detaching and casting keeps exactly one
    // reference, held as TOxApplication.
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
    // Handlers must run on this thread; tests compare against it.
    mainThread = win::GetCurrentThreadId();
  }
  void TearDown() override {
    // Some tests shut down or free the application themselves.
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    TWinApplication::SetExitHook(nullptr);
    win::SetClockHook(nullptr);
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::SetMessageBoxHook(nullptr);
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }

  void Listen(uint32_t id) { app->Add(id, TEventHandler::Of<&ApplicationTest::OnEvent>(this)); }
  void OnEvent(TRefObject*, uint32_t id, intptr_t parameter) {
    std::lock_guard<std::mutex> guard(lock);
    auto* payload = reinterpret_cast<Payload*>(parameter);
    fired.push_back({id, parameter, win::GetCurrentThreadId(), payload ? payload->Value : -1});
    // EAbort (99) is silent, while Exception (98) ends up in an error message box.
    if (id == 99) throw EAbort("handler gave up");
    if (id == 98) throw Exception("handler failed");
  }
  std::vector<Fired> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return fired;
  }

  std::shared_ptr<win::MemoryWindowBackend> backend;
  TRef<TOxApplication> app;
  win::DWORD mainThread = 0;
  std::mutex lock;
  std::vector<Fired> fired;
};

TEST_F(ApplicationTest, PostsFromThreeWorkersArriveInOrderOnTheMainThread) {
  Listen(7);
  std::atomic<int> freed{0};
  constexpr int kPerWorker = 50;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 3; ++worker)
    workers.emplace_back([&, worker] {
      // Each post takes over the detached Payload. The value worker x 1000 + i keeps its worker
      // and its order.
      for (int i = 0; i < kPerWorker; ++i) app->Post(7, MakeRef<Payload>(worker * 1000 + i, &freed).detach());
    });
  for (auto& t : workers) t.join();
  app->ProcessMessages();
  auto events = Events();
  ASSERT_EQ(events.size(), 3u * kPerWorker);
  std::map<int, int> next;
  for (auto& e : events) {
    EXPECT_EQ(e.thread, mainThread);
    // Within each worker, i must arrive as 0, 1, 2 and so on; the interleaving of workers is free.
    EXPECT_EQ(e.value % 1000, next[e.value / 1000]++);
  }
  // Each posted parameter is released once its event has fired.
  EXPECT_EQ(freed.load(), 3 * kPerWorker);  // posted parameters go with their events
}

TEST_F(ApplicationTest, SendWaitsForTheHandlerAndLeavesTheParameterToTheSender) {
  Listen(8);
  std::atomic<int> freed{0};
  auto payload = MakeRef<Payload>(5, &freed);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    app->Send(8, payload.get());
    returned = true;
  });
  while (app->EventList()->QueuedCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  // The event is queued before its window message is posted: pump until the sender is answered.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Bounded at 30 s so a lost send fails the test instead of hanging it.
  while (!returned.load() && std::chrono::steady_clock::now() < giveUp) {
    app->ProcessMessages();
    std::this_thread::yield();
  }
  if (!returned.load()) {
    ADD_FAILURE() << "the send was never handled";
    app->EventList()->Drain();  // let the worker go so the test ends
  }
  worker.join();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].thread, mainThread);
  // A sent parameter stays the sender's; the application never releases it.
  EXPECT_EQ(freed.load(), 0);
  // A send from the application thread itself fires at once instead of waiting for itself.
  app->Send(8, payload.get());
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(freed.load(), 0);
}

TEST_F(ApplicationTest, ASendOvertakesQueuedPostsInADrain) {
  Listen(1);
  Listen(2);
  Listen(3);
  app->Post(1, nullptr);
  app->Post(2, nullptr);
  std::thread worker([&] { app->Send(3, nullptr); });
  while (app->EventList()->QueuedCount() < 3) std::this_thread::yield();
  app->EventList()->Drain();
  worker.join();
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  // The send was queued last but fires first in the drain, ahead of both posts.
  EXPECT_EQ(events[0].id, 3u);
  EXPECT_EQ(events[1].id, 1u);
  EXPECT_EQ(events[2].id, 2u);
  app->ProcessMessages();  // the window messages of the drained items find nothing to fire
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(ApplicationTest, AfterCloseAPostFreesItsParameterAndQueuedSendsReturn) {
  Listen(4);
  std::atomic<int> freed{0};
  auto kept = MakeRef<Payload>(1, &freed);
  std::thread worker([&] { app->Send(4, kept.get()); });
  while (app->EventList()->QueuedCount() == 0) std::this_thread::yield();
  app->Post(4, MakeRef<Payload>(2, &freed).detach());
  // Closing returns the queued send unfired and releases the queued post's parameter.
  app->EventList()->Close();
  worker.join();  // the queued send returned without being fired
  EXPECT_EQ(freed.load(), 1);  // the queued post's parameter, not the sender's
  // After close, a post releases its parameter at once and a send returns without firing.
  app->Post(4, MakeRef<Payload>(3, &freed).detach());
  EXPECT_EQ(freed.load(), 2);
  app->Send(4, kept.get());
  app->ProcessMessages();
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(app->EventList()->QueuedCount(), 0);
}

TEST_F(ApplicationTest, TerminateFromAWorkerEndsRunAfterTheLoopEndedEvent) {
  Listen(0);
  bool finalizedAtEvent = true;
  struct Probe {
    TOxApplication* app;
    bool* finalized;
    void On(TRefObject*, uint32_t, intptr_t) { *finalized = app->Finalized(); }
  } probe{app.get(), &finalizedAtEvent};
  app->Add(0, TEventHandler::Of<&Probe::On>(&probe));
  // Run returns only after event 0 has fired and shutdown has finished; by then the hidden window
  // handle is cleared.
  std::thread worker([&] { app->Terminate(); });
  app->Run();
  worker.join();
  EXPECT_TRUE(app->Terminated());
  EXPECT_FALSE(finalizedAtEvent);  // event 0 comes before the shutdown
  EXPECT_TRUE(app->Finalized());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, 0u);
  EXPECT_EQ(app->Handle(), nullptr);
}

TEST_F(ApplicationTest, TerminateOnTheApplicationThreadQuitsAfterWhatIsPosted) {
  Listen(21);
  struct Stopper {
    TOxApplication* app;
    // Terminate runs inside event 20's handler, yet event 21, already posted, still fires before
    // Run returns.
    void On(TRefObject*, uint32_t, intptr_t) { app->Terminate(); }
  } stopper{app.get()};
  app->Add(20, TEventHandler::Of<&Stopper::On>(&stopper));
  app->Post(20, nullptr);
  app->Post(21, nullptr);
  app->Run();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, 21u);
  EXPECT_TRUE(app->Finalized());
}

TEST_F(ApplicationTest, AFailingHandlerLeavesTheLoopRunningAndReleasesTheCapture) {
  Listen(98);
  Listen(99);
  // Capture is taken on the application's window; each failing handler releases it, producing one
  // WM_CANCELMODE per failure.
  win::HWND captured = app->Handle();
  win::SetCapture(captured);
  std::vector<win::UINT> seen;
  struct Watch {
    std::vector<win::UINT>* seen;
    void On(win::HWND, TMsgRecord& m, bool&) { seen->push_back(m.Msg); }
  } watch{&seen};
  app->HookMessages({win::WM_CANCELMODE}, TMsgHookHandler::Of<&Watch::On>(&watch));
  app->Post(98, nullptr);
  app->Post(99, nullptr);
  // Terminate is requested before Run starts, yet both queued events are still handled.
  std::thread worker([&] { app->Terminate(); });
  worker.join();
  app->Run();
  app->UnhookMessages({win::WM_CANCELMODE}, TMsgHookHandler::Of<&Watch::On>(&watch));
  EXPECT_EQ(Events().size(), 2u);  // the loop went on after the first failure
  EXPECT_EQ(seen, (std::vector<win::UINT>{win::WM_CANCELMODE, win::WM_CANCELMODE}));
  auto boxes = backend->Boxes();
  ASSERT_EQ(boxes.size(), 1u);  // the silent EAbort shows nothing
  EXPECT_EQ(boxes[0].caption, u"Application Error");
  EXPECT_NE(boxes[0].text.find(u"handler failed"), std::u16string::npos);
}

TEST_F(ApplicationTest, AWorkerSendingDuringShutdownIsServedByTheDrain) {
  Listen(12);
  std::atomic<int> freed{0};
  auto self = MakeRef<Payload>(0, &freed);
  // AddBusy makes Shutdown wait until RemoveBusy. The worker sends only once the hidden window has
  // been destroyed, so the wait's own drain must serve it.
  app->AddBusy(self.get());
  std::atomic<bool> sent{false};
  const win::HWND hidden = app->Handle();
  std::thread worker([&] {
    while (win::IsWindow(hidden)) std::this_thread::yield();
    app->Send(12, self.get());  // the hidden window is gone: only the drain can serve it
    sent = true;
    app->RemoveBusy(self.get());
  });
  app->Shutdown();
  worker.join();
  EXPECT_TRUE(sent.load());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].thread, mainThread);
  EXPECT_TRUE(app->Finalized());
  EXPECT_EQ(app->BusyCount(), 0);
}

TEST_F(ApplicationTest, ShutdownWithoutBusyObjectsDrainsOnceAndReturns) {
  Listen(13);
  uint64_t now = 5000;
  int clockReads = 0;
  win::SetClockHook([&] {
    ++clockReads;
    // With no busy objects, Shutdown needs no waiting loop, so only a few clock reads happen.
    return now;  // time stands still: any waiting would never end
  });
  app->Post(13, nullptr);
  app->Shutdown();
  EXPECT_TRUE(app->Finalized());
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_LE(clockReads, 3);
}

TEST_F(ApplicationTest, BusyObjectsThatNeverFinishEndTheProcessAfter30Seconds) {
  DebugCapture debug;
  std::atomic<int> freed{0};
  auto stuck = MakeRef<Payload>(0, &freed);
  app->AddBusy(stuck.get());
  std::atomic<uint64_t> now{0};
  // Each read moves time 10 s on, so the 30 s limit passes after a handful of reads. The exit hook
  // stands in for ending the process and records the code.
  win::SetClockHook([&] { return now.fetch_add(10000); });  // each look at the clock: 10 s later
  int exitCode = -1;
  TWinApplication::SetExitHook([&](int32_t code) { exitCode = code; });
  SetExitCode(3);  // what the program would end with: the forced end keeps it
  app->Shutdown();
  SetExitCode(0);
  EXPECT_EQ(exitCode, 3);
  EXPECT_TRUE(app->Finalized());
  EXPECT_TRUE(debug.Contains("Busy objects did not finish within 30000 ms"));
  // The first RemoveBusy matches the AddBusy; the second has no match and asserts.
  app->RemoveBusy(stuck.get());
  EXPECT_THROW(app->RemoveBusy(stuck.get()), EAbort);
}

TEST_F(ApplicationTest, TimersTickOnTheApplicationThread) {
  std::atomic<uint64_t> now{1000};
  win::SetClockHook([&] { return now.load(); });
  struct Counter {
    int ticks = 0;
    win::DWORD thread = 0;
    void On(TRefObject*) {
      ++ticks;
      thread = win::GetCurrentThreadId();
    }
  } counter;
  auto timer = MakeRef<TTimer>();
  timer->SetInterval(50);
  timer->SetOnTimer(TTimerMethod::Of<&Counter::On>(&counter));
  EXPECT_FALSE(timer->Running());  // not enabled yet
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Running());
  app->ProcessMessages();
  EXPECT_EQ(counter.ticks, 0);
  // 60 ms have passed, which is at least the 50 ms interval, so exactly one tick fires.
  now = 1060;
  app->ProcessMessages();
  EXPECT_EQ(counter.ticks, 1);
  EXPECT_EQ(counter.thread, mainThread);
  timer->SetEnabled(false);
  now = 2000;
  app->ProcessMessages();
  EXPECT_EQ(counter.ticks, 1);
}

TEST_F(ApplicationTest, ATimerTheSystemRefusesRaises) {
  struct Counter {
    void On(TRefObject*) {}
  } counter;
  auto timer = MakeRef<TTimer>();
  timer->SetOnTimer(TTimerMethod::Of<&Counter::On>(&counter));
  // Destroying the application's window makes the system timer call fail, so enabling raises
  // ETimerError and leaves the timer stopped.
  win::DestroyWindow(app->Handle());  // behind the application's back: SetTimer must fail
  EXPECT_THROW(timer->SetEnabled(true), ETimerError);
  EXPECT_FALSE(timer->Running());
}

TEST_F(ApplicationTest, MultiTimerCatchesUpMissedPeriods) {
  std::atomic<uint64_t> now{0};
  win::SetClockHook([&] { return now.load(); });
  struct Log {
    std::vector<std::pair<int32_t, int32_t>> firings;  // fire count, missed
    void On(TMultiTimerEvent* event) { firings.push_back({event->FireCount, event->Missed}); }
  } fast, slow;
  // An interval of 0 is refused with null.
  EXPECT_EQ(AddTimerEvent(0, TTimerEventMethod::Of<&Log::On>(&fast)), nullptr);
  TMultiTimerEvent* slowEvent = AddTimerEvent(500, TTimerEventMethod::Of<&Log::On>(&slow));
  TMultiTimerEvent* fastEvent = AddTimerEvent(100, TTimerEventMethod::Of<&Log::On>(&fast));
  ASSERT_NE(fastEvent, nullptr);
  // An event due before the timer's next tick sets the timer to its interval.
  EXPECT_EQ(MultiTimer()->Timer()->GetInterval(), 100u);
  now = 450;  // 350 ms late for the 100 ms event
  MultiTimer()->Tick(nullptr);
  // Due at 100, 200, 300 and 400 by t = 450, the event fires once with FireCount 4 and Missed 3.
  // Its next due time is 500, so the timer is set to 50 ms. The slow event is not due until 500.
  EXPECT_EQ(fast.firings, (std::vector<std::pair<int32_t, int32_t>>{{4, 3}}));
  EXPECT_TRUE(slow.firings.empty());
  EXPECT_EQ(MultiTimer()->Timer()->GetInterval(), 50u);  // until the fast one is due again
  RemoveTimerEvent(fastEvent);
  // RemoveTimerEvent takes the pointer by reference and nulls it.
  EXPECT_EQ(fastEvent, nullptr);
  EXPECT_TRUE(MultiTimer()->Timer()->GetEnabled());
  RemoveTimerEvent(slowEvent);
  // Removing the last event disables the shared timer.
  EXPECT_FALSE(MultiTimer()->Timer()->GetEnabled());
  EXPECT_EQ(MultiTimer()->EventCount(), 0);
}

TEST_F(ApplicationTest, OneApplicationAtATimeAndFreeingWithoutShutdownAsserts) {
  // A second application while one exists raises EAbort.
  EXPECT_THROW(CreateApplication(), EAbort);
  DebugCapture debug;
  // Freeing without Shutdown logs the assertion text and still clears both global accessors.
  app.reset();
  EXPECT_TRUE(debug.Contains("Application MUST be finalesed before destroy!"));
  EXPECT_EQ(Application(), nullptr);
  EXPECT_EQ(OxApplication(), nullptr);
}

// A replacement gate sees the window work of the application.
class RecordingGate : public TWndAPI {
 public:
  std::vector<std::string> calls;
  // Each override records the call and then forwards it to the default gate.
  win::HWND CreateWindow(const TWindowCreateRecord& record, void* parameter) override {
    calls.push_back("create " + std::to_string(record.Style) + " " + std::to_string(record.ExStyle));
    return TWndAPI::CreateWindow(record, parameter);
  }
  bool PostMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
    calls.push_back(message == AppEventMessage() ? "post event" : "post");
    return TWndAPI::PostMessage(window, message, wParam, lParam);
  }
  bool DestroyWindow(win::HWND window) override {
    calls.push_back("destroy");
    return TWndAPI::DestroyWindow(window);
  }
};

TEST_F(ApplicationTest, AReplacementGateSeesTheApplicationsWindowWork) {
  // The fixture's application is shut down and freed so a new one can be created through the gate.
  app->Shutdown();
  app.reset();
  auto gate = MakeRef<RecordingGate>();
  TRef<TWndAPI> previous = SetWndAPI(gate);
  {
    auto application = CreateApplication();
    application->Initialize();
    application->Post(1, nullptr);
    application->Shutdown();
  }
  SetWndAPI(previous);
  // Shown in order: one window created with the recorded styles, one event-message post for the
  // Post, and one destroy from Shutdown.
  EXPECT_EQ(gate->calls, (std::vector<std::string>{"create 114229248 128", "post event", "destroy"}));
}

TEST_F(ApplicationTest, TitleGoesToTheHiddenWindow) {
  app->SetTitle(u"Show title");
  std::u16string text;
  WndAPI().GetWindowText(app->Handle(), text);
  EXPECT_EQ(text, u"Show title");
  EXPECT_EQ(app->GetTitle(), u"Show title");
  // SetTitle writes to the hidden window, and that window carries kWindowStyle.
  EXPECT_EQ(static_cast<uint32_t>(WndAPI().GetWindowLong(app->Handle(), win::GWL_STYLE)),
            TOxApplication::kWindowStyle);
}

}  // namespace
