/*
 * Runs the engine's base layer. TKavThread calls Pass in a loop on its own thread, and that thread
 * owns the inbox while it runs. If an exception ends the loop, the thread keeps the failure text
 * for other threads to read. TCustomKavEngine wraps events in TKavEventData and posts them to the
 * application through the poster, and AppCallback hands them back on the application side,
 * dropping show-time events of an old generation. TKavDrawController joins a draw device to a
 * slide drawer from the global factory and turns device refreshes, renderer losses and size
 * changes into state flags.
 */
#include "KavLib2/KavViewer/oxKavEngineTypes.h"

#include <string>
#include <thread>

#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

namespace {

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

}  // namespace

// ---- TKavThread ---------------------------------------------------------------------------

TKavThread::TKavThread() : inbox_(MakeRef<TThreadEventList>()) {
  // The inbox has no owner until the thread runs (Execute): a send until then waits for it.
  inbox_->OnMessage = TMessageHandler::Of<&TKavThread::HandleMessage>(this);
}

// The parent ends the thread first. The inbox is freed here only if the thread procedure has
// returned, so a detached thread never drains a freed list.
void TKavThread::Dispose() {
  Parent::Dispose();  // Terminate, wait, or log and detach a thread that did not end
  // A thread that still runs (detached, or releasing its own object) keeps its inbox: it goes
  // with the object's memory, once the thread procedure has returned.
  if (!ProcRunning()) inbox_.reset();
}

// The queued messages are dropped before the thread is asked to end, so the loop does not carry
// them out.
void TKavThread::Terminate() {
  if (inbox_) inbox_->ClearQueue();
  Parent::Terminate();
}

// Held under the lock because FailureText may be read on another thread while the failing thread
// writes.
void TKavThread::LoopFailed(const std::u16string& text) {
  std::lock_guard<std::mutex> guard(failureLock_);
  failureText_ = text;
}

std::u16string TKavThread::FailureText() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failureText_;
}

void TKavThread::HandleMessage(TRefObject*, uint32_t, bool&, TRefObject*) {}
void TKavThread::BeforeLoop() {}
// Clears the flag that Start set, so Start can run the thread again.
void TKavThread::AfterLoop() { running_ = false; }

// Returns false while the thread is alive. If TThread::Start fails, running_ is reset so no loop
// seems to run.
bool TKavThread::Start() {
  // Set before the thread exists: a thread whose loop ends at once clears it in AfterLoop.
  if (IsAlive()) return false;  // the running thread keeps its Running
  running_ = true;
  if (TThread::Start()) return true;
  running_ = false;
  return false;
}

void TKavThread::Stop() {
  Terminate();
  WaitForever();
}

// The inbox gets its owner before BeforeLoop, so sends from this thread are handled directly. An
// exception from Pass ends the loop and LoopFailed gets its text, or "unknown exception" when the
// text is empty. Exceptions from LoopFailed and AfterLoop are only logged, so the inbox owner is
// always cleared at the end.
void TKavThread::Execute() {
  inbox_->SetOwnerThread(std::this_thread::get_id());
  BeforeLoop();
  try {
    while (!Terminated()) Pass();
  } catch (...) {
    const std::u16string text = Wide(CurrentExceptionText());
    WriteToGlobalLog(Wide(ClassName()) + u": loop ended by " + text);
    try {
      LoopFailed(text.empty() ? u"unknown exception" : text);
    } catch (...) {
      WriteToGlobalLog(Wide(ClassName()) + u": LoopFailed raised " + Wide(CurrentExceptionText()));
    }
  }
  try {
    AfterLoop();
  } catch (...) {
    WriteToGlobalLog(Wide(ClassName()) + u": AfterLoop raised " + Wide(CurrentExceptionText()));
  }
  // Nobody drains the inbox any more; a later thread with this id must wait like any other.
  inbox_->SetOwnerThread(std::thread::id());
}

// ---- TKavEventData ------------------------------------------------------------------------

TKavEventData::TKavEventData(int32_t eventId, std::vector<int32_t> params, TRefObject* data,
                             bool ownsData)
    : EventID(eventId), Params(std::move(params)), Data(data), OwnsData(ownsData) {}

// Data is freed only when the event owns it. Otherwise the sender keeps it.
void TKavEventData::Dispose() {
  if (OwnsData) FreeAndNil(Data);
  Parent::Dispose();
}

// ---- TCustomKavEngine ---------------------------------------------------------------------

namespace {

TPostEventList* RequirePoster(TPostEventList* poster) {
  KAV_ASSERT(poster != nullptr, "Assertion failure");
  return poster;
}

}  // namespace

// The poster is checked here because ListenerID calls poster->NewId in the same initializer list.
TCustomKavEngine::TCustomKavEngine(TPostEventList* poster)
    : Poster(RequirePoster(poster)), ListenerID(poster->NewId()) {
  Poster->Add(ListenerID, TEventHandler::Of<&TCustomKavEngine::AppCallback>(this));
}

void TCustomKavEngine::Dispose() {
  Poster->Remove(ListenerID, TEventHandler::Of<&TCustomKavEngine::AppCallback>(this));
  Parent::Dispose();
}

void TCustomKavEngine::PostEvent(int32_t eventId, std::vector<int32_t> params, TRefObject* data,
                                 bool ownsData) {
  // detach hands the new event's reference to the poster's queue.
  Poster->Post(ListenerID, MakeRef<TKavEventData>(eventId, std::move(params), data, ownsData).detach());
}

int32_t TCustomKavEngine::NewGeneration() { return ++Generation; }

// The parameter carries the posted TKavEventData. An unknown class is logged and ignored. A
// first-frame event calls OnFirstFrame and then also goes to OnEngineEvent. A show-time event
// returns early: it needs at least four params, and p[0] must equal the latest generation. For
// example, after NewGeneration made 5, an event tagged 4 is dropped.
void TCustomKavEngine::AppCallback(TRefObject*, uint32_t id, intptr_t parameter) {
  auto* object = reinterpret_cast<TRefObject*>(parameter);
  if (id != ListenerID || !object) return;
  auto* event = dynamic_cast<TKavEventData*>(object);
  if (!event) {
    // Raising here would unwind the application's message loop.
    WriteToGlobalLog(Wide(ClassName()) + u": ignored an event of class " + Wide(object->ClassName()));
    return;
  }
  if (event->EventID == kEvFirstFrame && OnFirstFrame) OnFirstFrame(this);
  if (event->EventID == kEvShowTime) {
    const auto& p = event->Params;
    if (p.size() >= 4 && p[0] == Generation && OnShowTime) OnShowTime(this, p[1], p[2], p[3] != 0);
    return;
  }
  if (OnEngineEvent) OnEngineEvent(this, event);
}

// ---- draw controller -----------------------------------------------------------------------

namespace {

// Atomic, so the factory can be set on one thread and read when any controller makes its drawer.
std::atomic<TSlideDrawerFactory> gDrawerFactory{nullptr};

// A rectangle with zero or negative width or height counts as empty.
bool EmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

void SetSlideDrawerFactory(TSlideDrawerFactory factory) { gDrawerFactory.store(factory); }
TSlideDrawerFactory GetSlideDrawerFactory() { return gDrawerFactory.load(); }

// Unlinks the controller, so it stops using the device and this messenger.
void TDeviceKilledMessenger2::Dispose() {
  if (Controller) {
    Controller->Device = nullptr;
    Controller->Messenger = nullptr;
    Controller = nullptr;
  }
  Parent::Dispose();
}

// An owned device gets an extra reference, which Dispose releases. The messenger's creating
// reference is freed once the device's list holds it.
TKavDrawController::TKavDrawController(TDrawDevice* device, bool ownsDevice)
    : Device(device), OwnsDevice(ownsDevice) {
  if (!Device) return;
  if (OwnsDevice) Device->_AddRef();  // released in Dispose
  windowActive_ = Device->IsActive();
  Device->OnRefresh = TMethod<void(TRefObject*)>::Of<&TKavDrawController::DeviceRefresh>(this);
  Messenger = MakeRef<TDeviceKilledMessenger2>(this).detach();
  Device->Attach(Messenger);
  Messenger->Free();  // the device's list keeps it
}

// The messenger's Controller is cleared before Detach, so its Dispose does not touch this
// half-disposed controller. The screen's callback is cleared before the drawer goes, so a late
// release cannot reach this object.
void TKavDrawController::Dispose() {
  if (Device) {
    Device->OnRefresh = {};
    if (Messenger) {
      TDeviceKilledMessenger2* messenger = std::exchange(Messenger, nullptr);
      messenger->Controller = nullptr;
      Device->Detach(messenger);
    }
    TDrawDevice* device = std::exchange(Device, nullptr);
    if (OwnsDevice) device->Free();
  }
  if (drawer_ && drawer_->Screen) drawer_->Screen->OnRendererReleased = {};
  drawer_.reset();
  Parent::Dispose();
}

// The drawer is made once, and not when there is no factory or device or the factory returns null.
// Shaders are set up on every call, and the result is whether the drawer is ready.
bool TKavDrawController::PrepareDrawer() {
  if (!drawer_) {
    TSlideDrawerFactory factory = GetSlideDrawerFactory();
    if (!factory || !Device) return false;
    drawer_ = factory(Device);
    if (!drawer_) return false;
    if (drawer_->Screen)
      drawer_->Screen->OnRendererReleased =
          T3DScreen::TRendererReleased::Of<&TKavDrawController::ScreenReleased>(this);
  }
  if (Device) drawer_->SetupShaders(Device);
  return drawer_->IsReady();
}

void TKavDrawController::GetSize(int32_t& width, int32_t& height) const {
  width = height = 0;
  if (!Device) return;
  const TRect& r = Device->ClientRect();
  width = r.right - r.left;
  height = r.bottom - r.top;
}

// The Changed flag is set by a refresh, or when the client rect differs from the back buffer; two
// empty rects count as equal. For example, a client of 0,0,800,600 over a 640x480 back buffer sets
// Changed. A loss is reported until the drawer is ready, and then one call reports both Lost and
// Ready before the loss is cleared.
uint32_t TKavDrawController::GetState() {
  uint32_t flags = 0;
  if (Device && windowActive_.load()) flags |= kDrawWindowActive;
  bool changed = refreshed_.exchange(false);
  if (!changed && Device && drawer_) {
    TRect rendered{};
    drawer_->GetBackBufferRect(rendered);
    const TRect& client = Device->ClientRect();
    changed = !(client == rendered || (EmptyRect(client) && EmptyRect(rendered)));
  }
  if (changed) flags |= kDrawChanged;
  if (lost_.load()) flags |= kDrawLost;
  if (drawer_ && drawer_->IsReady()) {
    if (lost_.exchange(false)) WriteToGlobalLog(u"TKavDrawController.GetState: Inited, not Reinited");
    flags |= kDrawReady;
  }
  return flags;
}

bool TKavDrawController::Draw(TDrawItem* item) { return drawer_ ? drawer_->DrawItem(item) : false; }

void TKavDrawController::RndLost() {
  lost_ = true;
  WriteToGlobalLog(u"TKavDrawController.RndLost");
}

void TKavDrawController::DeviceRefresh(TRefObject*) {
  refreshed_ = true;
  WriteToGlobalLog(u"TKavDrawController.DeviceRefresh: DrawDevice Refresh!");
}

void TKavDrawController::ScreenReleased(T3DScreen*) { RndLost(); }

// ---- switch readers -----------------------------------------------------------------------

bool IsDesktopAlign(TCommandsStorage* switches) { return switches && switches->Exists(u"desktopalign"); }

bool IsResizable(TCommandsStorage* switches) { return switches && switches->Exists(u"resize"); }

// The display switch is 1-based: "display 2" with three monitors gives 1, and an unreadable number
// gives -1. An index out of range falls back to the highest-numbered primary monitor from 1 up,
// else 0, which is also the result with no monitors.
int32_t GetDisplayIndex(TCommandsStorage* switches) {
  int32_t index = -1;
  TCommand* display = switches ? switches->Find(u"display") : nullptr;
  if (display && display->ParamCount() > 0) index = display->GetParam(0)->AsIntegerDef(0) - 1;
  TScreen* screen = GetScreen();
  int32_t count = screen->MonitorCount();
  if (index >= 0 && index < count) return index;
  index = count - 1;
  while (index >= 1 && !screen->GetMonitor(index)->IsPrimary()) --index;
  return index < 1 ? 0 : index;
}
