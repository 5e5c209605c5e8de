#include "KavLib2/KavViewer/oxKavEngineTypes.h"

#include <string>
#include <thread>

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

void TKavThread::Dispose() {
  Parent::Dispose();  // Terminate, wait, or log and detach a thread that did not end
  // A thread that still runs (detached, or releasing its own object) keeps its inbox: it goes
  // with the object's memory, once the thread procedure has returned.
  if (!ProcRunning()) inbox_.reset();
}

void TKavThread::Terminate() {
  if (inbox_) inbox_->ClearQueue();
  Parent::Terminate();
}

void TKavThread::HandleMessage(TRefObject*, uint32_t, bool&, TRefObject*) {}
void TKavThread::BeforeLoop() {}
void TKavThread::AfterLoop() { running_ = false; }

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

void TKavThread::Execute() {
  inbox_->SetOwnerThread(std::this_thread::get_id());
  BeforeLoop();
  try {
    while (!Terminated()) Pass();
  } catch (...) {
    WriteToGlobalLog(Wide(ClassName()) + u": loop ended by " + Wide(CurrentExceptionText()));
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
  Poster->Post(ListenerID, MakeRef<TKavEventData>(eventId, std::move(params), data, ownsData).detach());
}

int32_t TCustomKavEngine::NewGeneration() { return ++Generation; }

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

// ---- switch readers -----------------------------------------------------------------------

bool IsDesktopAlign(TCommandsStorage* switches) { return switches && switches->Exists(u"desktopalign"); }

bool IsResizable(TCommandsStorage* switches) { return switches && switches->Exists(u"resize"); }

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
