// The player's worker threads and the events they exchange.
//
// TKavThread is a thread that repeats Pass until it is told to stop and receives numbered
// events through an inbox of its own (TThreadEventList); each descendant's Pass drains the
// inbox where it wants its events handled. An exception that ends the loop is written to the
// log; AfterLoop runs in any case. Stopping closes the inbox first, so a sender waiting on it
// resumes at once. A thread that does not end within TThread::kStopTimeoutMs is logged and
// detached; it keeps its inbox until its procedure returns, so it never touches a freed inbox.
// A stopped TKavThread is not started again.
//
// TKavEventData is the record a worker sends to the application thread: a number, a list of
// 32-bit parameters and an optional data object.
//
// TCustomKavEngine posts its events through the application object under a listener id of
// its own and gets them back on the application thread in AppCallback, which routes them to
// the viewer's three handlers. A generation number, raised for each open or set-position
// request, tags the time reports (event 2); a report of an older generation is dropped.
//
// The switch readers tell where and how the show window goes ("desktopalign", "resize",
// "display"); without an argument they read the program's command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "RoViz/Music/oxThreadEvents.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/oxCommandLine.h"
#include "RoViz/oxEvents.h"

// Engine event numbers.
constexpr int32_t kEvFirstFrame = 1;      // to the application
constexpr int32_t kEvShowTime = 2;        // to the application: [generation, time, duration, at end]
constexpr int32_t kEvMouse = 11;          // to the engine
constexpr int32_t kEvAction = 12;         // to the application: [action code, parameter]
constexpr int32_t kEvPictureRequest = 13; // to the engine
constexpr int32_t kEvPicture = 14;        // to the application
constexpr int32_t kEvCloseDialog = 15;    // to the engine
constexpr int32_t kEvHelp = 16;           // to the engine
constexpr int32_t kEvWindowParams = 17;   // to the application: [width, height, window mode]
constexpr int32_t kEvSlideList = 101;     // to the engine, sent by the slide loader
constexpr int32_t kEvOpen = 102;          // to the engine
constexpr int32_t kEvPause = 103;         // to the engine

class TKavThread : public TThread {
  using Parent = TThread;

 public:
  TKavThread();

  // Closes the inbox, then sets the terminated flag.
  void Terminate() override;                                                          // 2
  // The inbox's handler hook; nothing here.
  virtual void HandleMessage(TRefObject* sender, uint32_t eventId, bool& handled,
                             TRefObject* data);                                       // 3
  // On the thread, before the first pass; nothing here.
  virtual void BeforeLoop();                                                          // 4
  // On the thread, after the last pass; clears Running.
  virtual void AfterLoop();                                                           // 5
  virtual void Pass() = 0;                                                            // 6
  // Starts the thread; Running tells whether it was started.
  virtual bool Start();                                                               // 7
  // Terminate, then waits for the end without a time limit. Not on the thread itself.
  virtual void Stop();                                                                // 8

  TThreadEventList* Inbox() const { return inbox_.get(); }
  bool Running() const { return running_.load(); }

 protected:
  void Dispose() override;
  void Execute() override;

 private:
  TRef<TThreadEventList> inbox_;
  std::atomic<bool> running_{false};
};

class TKavEventData : public TRefObject {
  using Parent = TRefObject;

 public:
  // With ownsData the record adopts the reference data carries and frees it with itself.
  TKavEventData(int32_t eventId, std::vector<int32_t> params, TRefObject* data, bool ownsData);

  int32_t EventID;
  std::vector<int32_t> Params;
  TRefObject* Data;
  bool OwnsData;

 protected:
  void Dispose() override;
};

using TFirstFrameHandler = TMethod<void(TRefObject* sender)>;
using TShowTimeHandler = TMethod<void(TRefObject* sender, int32_t timeMs, int32_t durationMs, bool atEnd)>;
using TEngineEventHandler = TMethod<void(TRefObject* sender, TKavEventData* event)>;

class TCustomKavEngine : public TKavThread {
  using Parent = TKavThread;

 public:
  // poster must be set (asserted); the engine subscribes to it until it is freed.
  explicit TCustomKavEngine(TPostEventList* poster);

  // Posts a TKavEventData to the application thread. Any thread.
  void PostEvent(int32_t eventId, std::vector<int32_t> params, TRefObject* data, bool ownsData);
  // Application thread: raises Generation and returns it.
  int32_t NewGeneration();
  // Application thread: routes the engine's records to the handlers.
  void AppCallback(TRefObject* sender, uint32_t id, intptr_t parameter);

  TPostEventList* const Poster;  // not owned
  const uint32_t ListenerID;
  // Written and read on the application thread.
  int32_t Generation = 0;
  // Set by the viewer right after it made the engine; each is optional.
  TFirstFrameHandler OnFirstFrame;
  TShowTimeHandler OnShowTime;
  TEngineEventHandler OnEngineEvent;

 protected:
  void Dispose() override;
};

// The "desktopalign" and "resize" switches are present.
bool IsDesktopAlign(TCommandsStorage* switches = CommandSwitches());
bool IsResizable(TCommandsStorage* switches = CommandSwitches());
// The zero-based monitor for the show window: "display" (1-based) when it names a monitor,
// else the primary one.
int32_t GetDisplayIndex(TCommandsStorage* switches = CommandSwitches());
