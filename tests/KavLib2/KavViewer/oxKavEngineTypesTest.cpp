/*
 * Tests the viewer engine's worker-thread base, the delivery of engine event records to the
 * application thread, and the command-line switch readers. Worker subclasses override Pass,
 * AfterLoop or HandleMessage to exercise how a loop ends: by an exception, by Terminate and Stop,
 * or by a detach on a hooked clock when the thread ignores Terminate. The EngineEvents fixture
 * installs an in-memory window backend and an application. Its handlers record each call as text
 * and check the sender and the thread. Payload counts its own disposals in a counter the test
 * owns, so each test can check when posted data is released.
 */
#include "KavLib2/KavViewer/oxKavEngineTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxTimer2.h"
#include "platform/user/memory_backend.h"
#include "support/Capture.h"
#include "support/LogCapture.h"

namespace {

// Reports disposal by incrementing a counter owned by the test, which must outlive every Payload
// pointing at it.
class Payload : public TRefObject {
 public:
  explicit Payload(std::atomic<int>* freed) : freed_(freed) {}

 protected:
  // Counts before delegating, so the increment happens even though the base disposal ends the
  // object.
  void Dispose() override {
    ++*freed_;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* freed_;
};

// Raises in its third pass.
class TRaisingWorker : public TKavThread {
 public:
  std::atomic<int> passes{0};
  std::atomic<bool> afterLoop{false};

 protected:
  // The first two passes return normally and the third throws, so a loop ended by the exception
  // leaves passes at exactly 3.
  void Pass() override {
    if (++passes == 3) throw Exception("decoder lost its stream");
  }
  void AfterLoop() override {
    afterLoop = true;
    TKavThread::AfterLoop();
  }
};

// Drains its inbox every millisecond until told to stop.
class TIdleWorker : public TKavThread {
 public:
  std::atomic<int> handled{0};
  // Setting done marks the message as handled; handled counts calls so tests can see the delivery.
  void HandleMessage(TRefObject*, uint32_t, bool& done, TRefObject*) override {
    ++handled;
    done = true;
  }

 protected:
  // Drains pending messages, which is what releases a blocked Send; the 1 ms sleep keeps the loop
  // from spinning.
  void Pass() override {
    Inbox()->ProcessMessages();
    win::Sleep(1);
  }
};

// Sends to its own inbox in its first pass, then ends its loop.
class TSelfSendingWorker : public TKavThread {
 public:
  std::atomic<int> handled{0};
  void HandleMessage(TRefObject*, uint32_t, bool& done, TRefObject*) override {
    ++handled;
    done = true;
  }

 protected:
  // Terminate comes after the send, so the loop runs a single pass and handled ends at 1.
  void Pass() override {
    Inbox()->Send(4, nullptr);  // waiting would never end: the thread drains it itself
    Terminate();
  }
};

// Its first pass ignores Terminate until the test opens the gate; then it drains and posts to
// its inbox, after its object was disposed.
class TStubbornWorker : public TKavThread {
 public:
  TStubbornWorker(TRef<TEvent> gate, std::atomic<int>* freed) : gate_(std::move(gate)), freed_(freed) {}
  std::atomic<bool> inPass{false};

 protected:
  // inPass tells the test the thread is inside the pass before it frees the object. The gate
  // blocks whatever Terminate did, and the post hands a new Payload's only reference to the inbox.
  void Pass() override {
    inPass = true;
    gate_->WaitForever();
    Inbox()->ProcessMessages();
    Inbox()->Post(1, MakeRef<Payload>(freed_).detach());
  }

 private:
  TRef<TEvent> gate_;
  std::atomic<int>* freed_;
};

class TTestEngine : public TCustomKavEngine {
 public:
  using TCustomKavEngine::TCustomKavEngine;

 protected:
  void Pass() override { win::Sleep(1); }
};

// Polls every 10 ms for up to 60 s of real time and returns at the deadline without failing;
// callers assert the count themselves.
void WaitForNoThreads() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (win::RunningThreadCount() != 0 && std::chrono::steady_clock::now() < deadline) win::Sleep(10);
}

}  // namespace

// The logged line is the class name, then "loop ended by Exception:", then the exception's
// message; AfterLoop must still run.
TEST(KavThread, PassThatRaisesEndsTheLoopAndIsLogged) {
  LogCapture log;
  auto worker = MakeRef<TRaisingWorker>();
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->WaitFor(60000));
  EXPECT_EQ(worker->passes.load(), 3);
  EXPECT_TRUE(worker->afterLoop.load());
  EXPECT_FALSE(worker->Running());
  EXPECT_TRUE(log.Contains(u"TRaisingWorker: loop ended by Exception: decoder lost its stream"));
}

TEST(KavThread, TheRunningThreadOwnsItsInbox) {
  auto worker = MakeRef<TSelfSendingWorker>();
  // Before Start the inbox has no owner thread, and after the loop ends it has none again.
  EXPECT_EQ(worker->Inbox()->OwnerThread(), std::thread::id());
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->WaitFor(60000));
  EXPECT_EQ(worker->handled.load(), 1);
  EXPECT_EQ(worker->Inbox()->OwnerThread(), std::thread::id());  // nobody drains it now
}

// The first send blocks before Start; the 20 ms sleep gives the sender time to reach its wait, so
// returned must still be false.
TEST(KavThread, TerminateReleasesAWaitingSenderAndStopEndsTheThread) {
  auto worker = MakeRef<TIdleWorker>();
  // Before the thread runs nobody drains the inbox, so this send waits too.
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    worker->Inbox()->Send(5, nullptr);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->Running());
  sender.join();
  EXPECT_EQ(worker->handled.load(), 1);  // handled on the worker's thread
  // A sender waiting when the inbox closes resumes without its event being handled.
  worker->Inbox()->OnMessage = TMessageHandler();
  std::thread second([&] { worker->Inbox()->Send(6, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  worker->Stop();
  second.join();
  EXPECT_FALSE(worker->Running());
  EXPECT_TRUE(worker->Inbox()->IsClosed());
}

// The fake clock moves 250 ms per read, so the 3000 ms stop timeout runs out after about twelve
// reads, while Free must return within 2 s of real time.
TEST(KavThread, ThreadIgnoringTerminateIsDetachedOnTheClockAndKeepsItsInbox) {
  LogCapture log;
  DebugCapture debug;
  MessageBoxCapture boxes;
  std::atomic<uint64_t> now{0};
  win::SetClockHook([&now] { return now += 250; });  // each look at the clock moves it on
  TRef<TEvent> gate = MakeRef<TEvent>();
  std::atomic<int> freed{0};
  // The test drops its reference with detach, so Free releases the only reference while the thread
  // is still blocked in its pass.
  auto* worker = MakeRef<TStubbornWorker>(gate, &freed).detach();
  ASSERT_TRUE(worker->Start());
  while (!worker->inPass.load()) std::this_thread::yield();
  auto started = std::chrono::steady_clock::now();
  worker->Free();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  EXPECT_TRUE(log.Contains(u"TStubbornWorker: thread did not stop in time (3000 ms) and was left to finish"));
  // The hook is removed before the gate opens, so the detached thread sees the real clock again.
  win::SetClockHook(nullptr);
  // The detached thread now uses its inbox: closed, so the post frees its data at once.
  gate->SetEvent();
  WaitForNoThreads();
  EXPECT_EQ(win::RunningThreadCount(), 0);
  EXPECT_EQ(freed.load(), 1);
}

// ---- the engine's events on the application thread ----------------------------------------

namespace {

class EngineEvents : public ::testing::Test {
 protected:
  // The window backend is installed before the window API and application are initialised. The
  // engine is built with the application as its poster, and each handler is bound to a fixture
  // method.
  void SetUp() override {
    win::ResetWindowLayer();
    backend = std::make_shared<win::MemoryWindowBackend>();
    win::SetWindowBackend(backend);
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
    engine = MakeRef<TTestEngine>(app.get());
    engine->OnFirstFrame = TFirstFrameHandler::Of<&EngineEvents::FirstFrame>(this);
    engine->OnShowTime = TShowTimeHandler::Of<&EngineEvents::ShowTime>(this);
    engine->OnEngineEvent = TEngineEventHandler::Of<&EngineEvents::EngineEvent>(this);
  }
  // Teardown runs in reverse order: the engine is released before the application shuts down, and
  // the backend is removed last.
  void TearDown() override {
    engine.reset();
    app->Shutdown();
    app.reset();
    DoneMultiTimer();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }

  // Every handler must receive the engine as sender and run on appThread, the test thread that
  // calls ProcessMessages.
  void Record(const std::string& text, TRefObject* sender) {
    EXPECT_EQ(sender, engine.get());
    EXPECT_EQ(win::GetCurrentThreadId(), appThread);
    calls.push_back(text);
  }
  void FirstFrame(TRefObject* sender) { Record("first", sender); }
  void ShowTime(TRefObject* sender, int32_t time, int32_t duration, bool atEnd) {
    Record("time " + std::to_string(time) + "/" + std::to_string(duration) + (atEnd ? " end" : ""), sender);
  }
  void EngineEvent(TRefObject* sender, TKavEventData* event) {
    std::string text = "event " + std::to_string(event->EventID) + " [";
    for (int32_t p : event->Params) text += std::to_string(p) + ";";
    Record(text + "]", sender);
  }

  std::shared_ptr<win::MemoryWindowBackend> backend;
  TRef<TOxApplication> app;
  TRef<TTestEngine> engine;
  // Captured when the fixture is constructed, on the thread that later pumps the application's
  // messages.
  win::DWORD appThread = win::GetCurrentThreadId();
  std::vector<std::string> calls;
};

}  // namespace

TEST_F(EngineEvents, RecordsReachTheHandlersOnTheApplicationThread) {
  engine->NewGeneration();
  int32_t current = engine->NewGeneration();
  // Two calls leave the current generation at 2, so current - 1 names the previous open.
  EXPECT_EQ(current, 2);
  std::atomic<int> freed{0};
  struct Posted {
    int32_t id;
    std::vector<int32_t> params;
  };
  // Show-time params are generation, time, duration and an end flag. A stale generation or fewer
  // than four params produce no call, and the first-frame record reaches both its own handler and
  // the generic one.
  const std::vector<Posted> posted = {
      {kEvFirstFrame, {}},
      {kEvShowTime, {current, 100, 5000, 0}},
      {kEvShowTime, {current - 1, 200, 5000, 0}},  // an older open's report
      {kEvShowTime, {current, 5000, 5000, 1}},
      {kEvShowTime, {current}},                    // too short to be a report
      {kEvAction, {3, 7}},
      {kEvWindowParams, {}},
  };
  std::thread worker([&] {
    // Posting from another thread with true hands each Payload to its record, so freed must equal
    // the number of posts, dropped ones included.
    for (const auto& p : posted) engine->PostEvent(p.id, p.params, MakeRef<Payload>(&freed).detach(), true);
  });
  worker.join();
  app->ProcessMessages();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "event 1 []", "time 100/5000", "time 5000/5000 end",
                                             "event 12 [3;7;]", "event 17 []"}));
  EXPECT_EQ(freed.load(), static_cast<int>(posted.size()));  // owned data goes with its record
}

TEST_F(EngineEvents, ForeignDataIsLoggedAndIgnored) {
  LogCapture log;
  std::atomic<int> freed{0};
  // A bare Payload under the engine's listener id is not an event record; it is logged by class
  // name, disposed, and must not throw.
  app->Post(engine->ListenerID, MakeRef<Payload>(&freed).detach());
  EXPECT_NO_THROW(app->ProcessMessages());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.Contains(u"TTestEngine: ignored an event of class Payload"));
  // No data, or another listener's id: nothing happens.
  auto record = MakeRef<TKavEventData>(kEvFirstFrame, std::vector<int32_t>{}, nullptr, false);
  // Zero data, or a record under another listener's id, must produce no handler call.
  engine->AppCallback(app.get(), engine->ListenerID, 0);
  engine->AppCallback(app.get(), engine->ListenerID + 1, reinterpret_cast<intptr_t>(record.get()));
  EXPECT_TRUE(calls.empty());
  // Data a record does not own stays with its owner.
  auto kept = MakeRef<Payload>(&freed);
  // false keeps ownership with kept, so freed stays 1, which counts only the foreign payload
  // above.
  engine->PostEvent(kEvAction, {}, kept.get(), false);
  app->ProcessMessages();
  EXPECT_EQ(freed.load(), 1);
}

// After the engine is released its old listener id gets no handler call, but the owned payload is
// still disposed.
TEST_F(EngineEvents, FreedEngineNoLongerListens) {
  uint32_t listener = engine->ListenerID;
  engine.reset();
  std::atomic<int> freed{0};
  app->Post(listener, MakeRef<TKavEventData>(kEvFirstFrame, std::vector<int32_t>{}, MakeRef<Payload>(&freed).detach(), true).detach());
  app->ProcessMessages();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(freed.load(), 1);
}

TEST(KavEngine, CreationWithoutPosterIsAnAssertion) {
  std::string message;
  // The callback captures the assertion text, and DebugCapture absorbs the debug output while
  // construction with a null poster throws EAbort.
  SetAssertionCallback([&](const std::string& text, const std::string&, int32_t) { message = text; });
  DebugCapture debug;
  EXPECT_THROW(MakeRef<TTestEngine>(nullptr), EAbort);
  SetAssertionCallback(nullptr);
  EXPECT_EQ(message, "Assertion failure");
}

// ---- switch readers -----------------------------------------------------------------------

namespace {

// A 1920x1080 monitor whose left edge is left, with its work area equal to its bounds.
win::DisplayMonitorConfig Monitor(int32_t left, bool primary) {
  win::DisplayMonitorConfig config;
  config.bounds = {left, 0, left + 1920, 1080};
  config.workArea = config.bounds;
  config.primary = primary;
  return config;
}

// Parses line into words and switch storage; the switch readers consume the storage.
struct Switches {
  explicit Switches(const std::u16string& line) { ParseCommandLine(line, words.get(), storage.get()); }
  TRef<TStringList> words = MakeRef<TStringList>();
  TRef<TCommandsStorage> storage = MakeRef<TCommandsStorage>();
};

}  // namespace

TEST(EngineSwitches, DisplayIndexNamesAMonitorOrFallsBackToThePrimary) {
  const auto P = Monitor(0, true);
  const auto S = Monitor(1920, false);
  struct Case {
    std::vector<win::DisplayMonitorConfig> monitors;
    std::u16string line;
    int32_t expected;
  };
  // The value is a 1-based monitor position: "-display 2" on {P, S} gives 1. A value of zero, out
  // of range, negative, non-numeric or missing falls back to the primary's index. The switch name
  // matches regardless of case.
  const std::vector<Case> cases = {
      {{P, S}, u"show.exe -display 2", 1},
      {{S, P}, u"show.exe -display 1", 0},
      {{S, P}, u"show.exe -display 0", 1},
      {{S, P}, u"show.exe -display 5", 1},
      {{S, P}, u"show.exe -display abc", 1},
      {{S, P}, u"show.exe -display", 1},
      {{S, P}, u"show.exe", 1},
      {{P, S}, u"show.exe -display abc", 0},
      {{S, S, P}, u"show.exe -Display -1", 2},
      {{P}, u"show.exe -display 2", 0},
  };
  for (const auto& c : cases) {
    win::SetDisplayMonitors(c.monitors);
    // Called after each monitor change so each case starts without the screen built for the
    // previous monitor list.
    FreeScreen();
    Switches switches(c.line);
    EXPECT_EQ(GetDisplayIndex(switches.storage.get()), c.expected)
        << std::string(c.line.begin(), c.line.end()) << " on " << c.monitors.size() << " monitors";
  }
  win::ResetDisplayMonitors();
  FreeScreen();
}

// Only dash-prefixed names count, in any case. A bare word or a slash prefix is not a switch, a
// trailing value still counts as present, and a null storage reads as absent.
TEST(EngineSwitches, PlacementSwitchesArePresentOrNot) {
  Switches both(u"show.exe -DesktopAlign -resize 1");
  Switches none(u"show.exe desktopalign /resize");
  EXPECT_TRUE(IsDesktopAlign(both.storage.get()));
  EXPECT_TRUE(IsResizable(both.storage.get()));
  EXPECT_FALSE(IsDesktopAlign(none.storage.get()));
  EXPECT_FALSE(IsResizable(none.storage.get()));
  EXPECT_FALSE(IsDesktopAlign(nullptr));
}
