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
// TKavDrawController stands between the engine and the show window's draw device: it owns the
// slide drawer, watches the device for loss, refresh and size changes and answers the engine's
// per-pass question with state flags (kDrawReady, kDrawLost, kDrawChanged, kDrawWindowActive).
// TDeviceKilledMessenger2 sits in the device's attached objects and clears the controller's
// device when the device goes, so the controller never touches a destroyed device.
//
// The switch readers tell where and how the show window goes ("desktopalign", "resize",
// "display"); without an argument they read the program's command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "RoViz/3DBasics/Dev3DCore.h"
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
// To the application: the engine's loop (or its slide loader's) ended by an exception; the data
// is a TStrValue with the exception's text. The show stands from then on.
constexpr int32_t kEvEngineFailed = 18;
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
  // The text of the exception that ended the loop; empty while none did. Any thread.
  std::u16string FailureText() const;

 protected:
  void Dispose() override;
  void Execute() override;
  // On the thread, after an exception ended the loop (it was logged), before AfterLoop. The
  // base keeps the text for FailureText.
  virtual void LoopFailed(const std::u16string& text);

 private:
  TRef<TThreadEventList> inbox_;
  std::atomic<bool> running_{false};
  mutable std::mutex failureLock_;
  std::u16string failureText_;  // guarded by failureLock_
};

// One wide string as event data (an action's text, a failure's text).
class TStrValue : public TRefObject {
 public:
  explicit TStrValue(std::u16string value) : Value(std::move(value)) {}
  std::u16string Value;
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

// ---- draw controller -----------------------------------------------------------------------

// State flags of TKavDrawController::GetState.
constexpr uint32_t kDrawReady = 1;         // the drawer's renderer can draw
constexpr uint32_t kDrawLost = 2;          // the renderer was lost since the last call
constexpr uint32_t kDrawChanged = 4;       // refreshed, or the device's size differs from the renderer's
constexpr uint32_t kDrawWindowActive = 8;  // the show window is the active one

// Makes the slide drawer of a device. The player installs the 3D slide drawer's; tests install
// recording drawers. Without a factory no drawer is made.
using TSlideDrawerFactory = TRef<TDeviceDrawer> (*)(TDrawDevice* device);
void SetSlideDrawerFactory(TSlideDrawerFactory factory);
TSlideDrawerFactory GetSlideDrawerFactory();

class TKavDrawController;

// Lives in the device's attached objects (the device's list holds its only reference).
class TDeviceKilledMessenger2 : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TDeviceKilledMessenger2(TKavDrawController* controller) : Controller(controller) {}
  TKavDrawController* Controller;

 protected:
  // Clears the controller's Device and Messenger.
  void Dispose() override;
};

class TKavDrawController : public TRefObject {
  using Parent = TRefObject;

 public:
  // Created on the application thread: takes the window's active state from the device.
  TKavDrawController(TDrawDevice* device, bool ownsDevice);

  // Makes the drawer when missing and sets up its shaders for the device; answers whether the
  // drawer is ready to draw.
  bool PrepareDrawer();
  // The device's client size; (0, 0) without a device.
  void GetSize(int32_t& width, int32_t& height) const;
  uint32_t GetState();
  // Draws the item (the root of a frame) with the drawer; false without one.
  bool Draw(TDrawItem* item);

  // Notifications; any thread.
  void RndLost();
  void DeviceRefresh(TRefObject* sender);
  // The show window's active state, handed over by the viewer (the window's state is read on
  // the application thread only). Any thread.
  void SetWindowActive(bool active) { windowActive_.store(active); }

  TDeviceDrawer* Drawer() const { return drawer_.get(); }
  TDrawDevice* Device = nullptr;  // nil once the device was destroyed
  TDeviceKilledMessenger2* Messenger = nullptr;  // held by the device's list
  const bool OwnsDevice;

 protected:
  void Dispose() override;

 private:
  void ScreenReleased(T3DScreen* screen);

  TRef<TDeviceDrawer> drawer_;
  std::atomic<bool> refreshed_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> windowActive_{false};
};

// The "desktopalign" and "resize" switches are present.
bool IsDesktopAlign(TCommandsStorage* switches = CommandSwitches());
bool IsResizable(TCommandsStorage* switches = CommandSwitches());
// The zero-based monitor for the show window: "display" (1-based) when it names a monitor,
// else the primary one.
int32_t GetDisplayIndex(TCommandsStorage* switches = CommandSwitches());
