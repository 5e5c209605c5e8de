#include "KavLib2/KavViewer/oxKavEngine2.h"

#include <algorithm>
#include <cmath>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavButtons.h"
#include "KavLib2/KavClasses/oxKavDialog.h"
#include "KavLib2/KavClasses/oxKavSlideEffect.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/largeblocks.h"

namespace {

constexpr const char kEngineSource[] = "KavLib2/KavViewer/oxKavEngine2";
// The drawer readies what a transition draws through one step a pass, from the pass after its
// first frame: the pool's buffers (two for a slide effect), the work surface and each buffer's
// first drawing.
constexpr int32_t kTransitionSteps = 5;
// The memory of slides let go at a resize goes back to the system once the window has kept its
// size this long (a drag's steps come faster).
constexpr uint32_t kTrimQuietMs = 1000;

void Log(const std::u16string& text) { WriteToGlobalLog(text); }
std::u16string Num(double value) { return Utf8ToWide(std::to_string(static_cast<int64_t>(value))); }
std::u16string Flag(bool value) { return value ? u"True" : u"False"; }

// A link the hand cursor shows over: an object whose action text is a command, unless it is a
// push button (buttons show their own hover state instead).
bool IsHandLink(TKavObject* object) {
  if (!object || object->Action.empty() || dynamic_cast<TKavButton*>(object)) return false;
  std::u16string argument;
  return ParseActionCommand(object->Action, argument) != 0;
}

// The player's adapter: the end limit it was given last is remembered here, since the player
// answers it only once its thread took the request.
class TPlayerMusic : public TEngineMusic {
 public:
  explicit TPlayerMusic(TKavSource* source) : player_(MakeRef<TKavMusicPlayer>(source, false)) {}
  bool Start() override { return player_->Start(); }
  void Stop() override { player_->Stop(); }
  double GetTime() override { return player_->GetTime(); }
  void SetActive(bool run) override { player_->SetActive(run); }
  void SetTime(double position, double endLimit) override {
    if (endLimit >= 0) limit_ = endLimit;
    player_->SetTime(position, endLimit);
  }
  double EndLimit() override { return limit_; }
  bool IsReady() override { return player_->IsReady(); }
  float GetVolume() override { return player_->GetVolume(); }
  void SetVolume(float volume) override { player_->SetVolume(volume); }

 protected:
  void Dispose() override {
    player_.reset();
    TEngineMusic::Dispose();
  }

 private:
  TRef<TKavMusicPlayer> player_;
  double limit_ = TKavMusicPlayer::kNoLimit;
};

}  // namespace

TRef<TEngineMusic> MakePlayerMusic(TKavSource* source) { return MakeRef<TPlayerMusic>(source); }

// ---- requests -----------------------------------------------------------------------------

void TOpenParams::CopyTo(TOpenParams& target) {
  target.Generation = Generation;
  target.Position = Position;
  if (target.Project) target.Project->Free();
  if (target.Document) target.Document->Free();
  target.Project = std::exchange(Project, nullptr);
  target.Document = std::exchange(Document, nullptr);
}

void TOpenParams::Dispose() {
  if (Project) std::exchange(Project, nullptr)->Free();
  if (Document) std::exchange(Document, nullptr)->Free();
  Parent::Dispose();
}

// ---- engine -------------------------------------------------------------------------------

TKavEngine::TKavEngine(TPostEventList* poster, TDrawDevice* device, bool ownsDevice, bool paused, bool overlayFlag)
    : Parent(poster), Paused(paused), OverlayFlag(overlayFlag) {
  Interpolator = MakeRef<TFrameInterpolator>();
  Controller = MakeRef<TKavDrawController>(device, ownsDevice);
  Root = MakeRef<TRootItem>(true);
}

void TKavEngine::Dispose() {
  Stop();
  Parent::Dispose();
  if (ProcRunning()) return;  // a detached loop keeps what it uses
  Source.reset();
  Root.reset();
  retiredLoaders_.clear();  // their slides went with the root item
  Controller.reset();
  Interpolator.reset();
}

void TKavEngine::BeforeLoop() {}  // the timer resolution is 1 ms here already

void TKavEngine::AfterLoop() {
  // Running stays set: the viewer keeps talking to a stopped engine through its closed inbox.
}

void TKavEngine::LoopFailed(const std::u16string& text) {
  Parent::LoopFailed(text);
  PostEvent(kEvEngineFailed, {}, MakeRef<TStrValue>(text).detach(), true);
}

void TKavEngine::Stop() {
  Parent::Stop();
  StopLoader();
  CollectStoppedLoaders(true);
  StopMusic();
  FreeOverlay();
}

std::u16string TKavEngine::CursorName() const {
  std::lock_guard<std::mutex> guard(cursorLock_);
  return cursorName_;
}

void TKavEngine::SetOverlayVolume(double value) { SetVolume(static_cast<float>(value)); }

void TKavEngine::OpenDialog(const std::u16string& name) {
  if (!Overlay || !Loader) return;
  if (TRef<TKavDialog> dialog = Loader->Producer->CreateDialog(name)) Overlay->OpenDialog(std::move(dialog));
}

void TKavEngine::SetVolume(float value) {
  Volume = value;
  if (MusicPlayer) MusicPlayer->SetVolume(value);
}

void TKavEngine::SeekToTime(double time) {
  TKavActionInfo action;
  action.Kind = kActionSeek;
  action.Value = static_cast<int32_t>(std::nearbyint(time));
  RouteAction(action);
}

double TKavEngine::LoaderTime() const { return Loader ? Loader->Timing->GetTime() : TimeBase; }

void TKavEngine::SetLoaderTime(double t) {
  if (Loader) Loader->Timing->Time = t;
  // The slides of the size before, on screen until those of the new size are made, take their
  // time from the loader that made them: they run on with the show meanwhile.
  if (KeptLoader) KeptLoader->Timing->Time = t;
}

// ---- opening ------------------------------------------------------------------------------

void TKavEngine::OpenShow(TFileAccessor* project, TIniFile* document, int32_t position) {
  if (!document) AssertionFailed("Assertion failure", kEngineSource, __LINE__);
  // The source adopts the document and the accessor.
  TRef<TKavSource> source = MakeRef<TKavSource>(project, document, true);
  source->Accessor = project;
  source->OwnsAccessor = project != nullptr;
  OpenFromPosition(std::move(source), position, false);
}

void TKavEngine::ReleaseHeld() {
  for (auto& holder : Held) holder.reset();
  HeldCount = 0;
  for (auto& holder : Incoming) holder.reset();
  IncomingCount = 0;
  incomingSince_ = 0;
  // After the slides it made; the root item may still draw them once (see TakeIncoming).
  if (KeptLoader) {
    retiredLoaders_.push_back(std::move(KeptLoader));
    trimFrames_ = 2;
  }
}

void TKavEngine::StopLoader(bool wait) {
  if (!Loader) return;
  // Lists still on their way name a loader that is no longer current and are ignored.
  ReleaseHeld();
  TRef<TKavSlideLoader> old = std::move(Loader);
  old->Terminate();
  if (!wait && old->Running()) {
    // It ends by itself once the slide it builds is made (its lists are ignored meanwhile):
    // collected in a later pass, and it keeps the drawer it readies pictures for until then.
    stoppingLoaders_.push_back(std::move(old));
    return;
  }
  WaitForLoader(*old);
  old.reset();
  if (stoppingLoaders_.empty()) loaderDrawer_.reset();
}

void TKavEngine::WaitForLoader(TKavSlideLoader& loader) {
  const bool owner = Inbox() && Inbox()->OwnerThread() == std::this_thread::get_id();
  while (loader.Running()) {
    if (owner) Inbox()->ProcessMessages();  // the loader may wait in Send for us
    win::Sleep(3);
  }
  loader.Cache->OnAdded = {};
}

void TKavEngine::CollectStoppedLoaders(bool wait) {
  for (auto it = stoppingLoaders_.begin(); it != stoppingLoaders_.end();) {
    if (!wait && (*it)->Running()) {
      ++it;
      continue;
    }
    WaitForLoader(**it);
    it = stoppingLoaders_.erase(it);
  }
  if (stoppingLoaders_.empty() && !Loader) loaderDrawer_.reset();
}

void TKavEngine::PrepareProduced(TSlideCache*, TDrawContainer* container) {
  // The slide is the loader's alone until its list is handed over: its pictures are decoded and
  // their textures filled here, so that the pass that first draws it only finds them made.
  if (loaderDrawer_ && container && container->Slide) container->Slide->PreparePictures(loaderDrawer_.get());
}

void TKavEngine::FreeOverlay() {
  Overlay.reset();
  DialogOpen = false;
}

void TKavEngine::StopMusic() {
  if (!MusicPlayer) return;
  MusicPlayer->Stop();
  MusicPlayer.reset();
}

void TKavEngine::OpenFromPosition(TRef<TKavSource> source, int32_t position, bool reopen, int32_t width,
                                  int32_t height, bool waitForLoader) {
  EndPosted = false;
  if (!reopen) {
    // A show opened while another runs goes on running; else it starts anew.
    Starting = !Active;
    startDrawn_ = false;
    startPasses_ = 0;
  }
  Log((reopen ? u"Reopen from new position>>>>>>>> " : u"Open from new position>>>>>>>> ") + Num(position));
  if (Paused) SetActive(false);
  StopLoader(waitForLoader);
  FreeOverlay();
  if (Paused) {
    StopMusic();
  } else if (MusicPlayer && Source && Source != source) {
    MusicPlayer->KeptSource = Source;  // the running player keeps the previous show
  }
  Source = std::move(source);
  loaderFailureReported_ = false;

  Loader = MakeRef<TKavSlideLoader>(Source.get(), kCacheDepth, nullptr, nullptr, false);
  Loader->Cache->OnAdded = TContainerAddedHook::Of<&TKavEngine::PrepareProduced>(this);
  Loader->Target = TRef<TThreadEventList>::Share(Inbox());
  Loader->TargetEventID = kEvSlideList;

  if (Paused && MusicFactory) {
    MusicPlayer = MusicFactory(Source.get());
    if (MusicPlayer) {
      MusicPlayer->Start();
      MusicPlayer->SetActive(false);
    }
  }
  if (!reopen) {
    PostEvent(kEvWindowParams, {Loader->Width, Loader->Height, Loader->WindowMode()}, nullptr, false);
    Controller->PrepareDrawer();
  }
  int32_t w = width, h = height;
  if (w < 0 || h < 0) Controller->GetSize(w, h);
  Loader->Width = std::max(w, 10);
  Loader->Height = std::max(h, 10);
  Loader->SetupOutput(Cover);

  if (TOverlayFactory factory = GetOverlayFactory()) {
    TOverlayParams params;
    params.FileAccessor = Source->Accessor;
    params.Document = Source->Project;
    params.ViewRect = Loader->GetVisibleRect();
    params.Duration = Source->TotalTime;
    params.Volume = MusicPlayer ? MusicPlayer->GetVolume() : 0.0f;
    params.ViewSize = TSize{Loader->Producer->SlideWidth, Loader->Producer->SlideHeight};
    params.OutputSize = TSize{Loader->Width, Loader->Height};
    params.IsPlaying = TIsPlayingMethod::Of<&TKavEngine::IsPlaying>(this);
    params.SeekToTime = TSeekToTimeMethod::Of<&TKavEngine::SeekToTime>(this);
    params.SetVolume = TSetVolumeMethod::Of<&TKavEngine::SetOverlayVolume>(this);
    params.OverlayFlag = OverlayFlag;
    params.FillBackground = TBackgroundFillMethod::Of<&TRootItem::FillBackground>(Root.get());
    Overlay = factory(params);
  }
  // A reopen stands where the show stood (at a pausing end too); an opening goes where it is sent.
  if (Paused) SetPositionNow(reopen ? position : ReachableTime(position));
  Log(u"Loader Inited To Time : " + Num(LoaderTime()));
}

double TKavEngine::ReachableTime(double position) const {
  // Going to a slide that comes in by a cut lands 1 ms past its start: at its very start the
  // slide before still stands (as a pausing end there must keep it). The last slide of a show
  // that ends is gone to at its very start; it is moved on by that 1 ms here, so that it shows.
  if (!Source || Source->RepeatMode == 0 || Source->SlideCount < 2) return position;
  const TSlideTiming& last = Source->SlideTimes[static_cast<size_t>(Source->SlideCount - 1)];
  if (position != last.Start || last.TransIn > 0 || last.Start + 1 >= last.Stop) return position;
  return position + 1;
}

void TKavEngine::SetPositionNow(double position) {
  TimeBase = position;
  SetLoaderTime(position);
  LastReportedTime = kNoTime;
  RecomputeRunApp(position);
  RecomputeBarrier(position);
  StoppedAtBarrier = false;
}

// ---- requests -----------------------------------------------------------------------------

void TKavEngine::HandleOpenRequest(TOpenParams* request) {
  const bool keep = Pending ? Pending->Paused : Paused;
  if (request->Document) {
    Log(u"TKavEngine: OpenShow Async");
    Pending = MakeRef<TOpenParams>();
    request->CopyTo(*Pending);
  } else {
    Log(u"TKavEngine: SetPosition Async");
    if (Pending) {
      Pending->Generation = request->Generation;
      Pending->Position = request->Position;
    } else {
      Pending = MakeRef<TOpenParams>();
      request->CopyTo(*Pending);
    }
  }
  Pending->Paused = keep;
  Log(u"TKavEngine: Current Pause Status: " + Flag(Paused));
  Log(u"TKavEngine: Async Pause Status: " + Flag(keep));
}

void TKavEngine::HandlePause(bool paused) {
  if (!Pending && !InProcess) {
    Log(u"TKavEngine: Before Pause Status: " + Flag(Paused));
    Paused = paused;
    Log(u"TKavEngine: SetPauseEvent Direct: " + Flag(Paused));
  } else {
    (Pending ? Pending : InProcess)->Paused = paused;
    Log(u"TKavEngine: SetPauseEvent Async: " + Flag(paused));
  }
}

void TKavEngine::HandleMessage(TRefObject*, uint32_t eventId, bool& handled, TRefObject* data) {
  handled = true;
  switch (eventId) {
    case kEvMouse:
      if (auto* mouse = dynamic_cast<TMouseData*>(data)) {
        MouseState = mouse->Mouse;
        if (!HitTest(mouse->Mouse, true) && mouse->HasAction) RouteAction(mouse->Action);
      }
      return;
    case kEvPictureRequest: RenderPicture(); return;
    case kEvCloseDialog:
      if (Overlay) Overlay->CloseDialog(-1);
      return;
    case kEvHelp: OpenDialog(u"help"); return;
    case kEvSlideList:
      if (auto* list = dynamic_cast<TSlideData*>(data)) {
        if (!Loader || list->Loader != Loader.get()) return;  // from a loader no longer used
        std::u16string times;
        // While the slides of an older size stay on screen, the list waits until it can show the
        // current time by itself (TakeIncoming).
        TRef<TDrawContainer>* to = KeptLoader ? Incoming : Held;
        for (int32_t k = 0; k < 3; ++k) to[k] = k < list->Count ? list->Holders[k] : nullptr;
        (KeptLoader ? IncomingCount : HeldCount) = list->Count;
        for (int32_t k = 0; k < list->Count; ++k) times += u" " + Num(to[k]->Timing.Start);
        Log((KeptLoader ? u">>>>>>>>>>>>> slide list incoming : " : u">>>>>>>>>>>>> slide list synched : ") + times);
        // Prepared in this pass after the inbox was drained (DrawFrame), not here: the loader
        // waits in its Send until this handler returns.
      }
      return;
    case kEvOpen:
      if (auto* request = dynamic_cast<TOpenParams*>(data)) HandleOpenRequest(request);
      return;
    case kEvPause:
      if (auto* mode = dynamic_cast<TModeData*>(data)) HandlePause(mode->Paused);
      return;
    default: AssertionFailed("Assertion failure", kEngineSource, __LINE__);
  }
}

void TKavEngine::CarryOutPending() {
  InProcess = std::move(Pending);
  Log(u"TKavEngine: Begin ProcessAsyncOpen");
  if (InProcess->Document) {
    Log(u"TKavEngine: Process AsyncEvent Open");
    TFileAccessor* project = std::exchange(InProcess->Project, nullptr);
    TIniFile* document = std::exchange(InProcess->Document, nullptr);
    OpenShow(project, document, InProcess->Position);
  } else {
    Log(u"TKavEngine: Process AsyncEvent SetPosition");
    SetActive(false);
    SetPositionNow(ReachableTime(InProcess->Position));
  }
  CurrentGeneration = InProcess->Generation;
  Log(u"TKavEngine: Process AsyncEvent Curren Pause Status: " + Flag(Paused));
  Paused = InProcess->Paused;
  Log(u"TKavEngine: Process AsyncEvent New Pause Status: " + Flag(Paused));
  InProcess.reset();
}

// ---- running and standing -----------------------------------------------------------------

void TKavEngine::ReadyToRun() {
  // Before the music runs: the time preparing takes (decoding, textures) must not come
  // between the music's clock and the show time, or the show would never reach its end.
  PrepareHeld(true);
  PreloadHeld();
}

void TKavEngine::Run() {
  // The music's position is read while it stands: once it runs, its clock may move a step
  // before it is read, and that step, counted into the base, would keep the show short of
  // its end when the music's clock stops at the end limit.
  double musicAt = 0;
  if (MusicPlayer) {
    if (MusicPlayer->EndLimit() != Barrier.Time) MusicPlayer->SetTime(-1, Barrier.Time);
    musicAt = MusicPlayer->GetTime();
    MusicPlayer->SetActive(true);
  }
  Active = true;
  Starting = false;
  const double stopped = Interpolator->Step(TimeBase);  // still paused: unsmoothed
  TimeBase = musicAt - stopped;
  SetLoadCallbackMode(kLoadModeYieldMore);
  Interpolator->Pause(false);
}

void TKavEngine::SetActive(bool active) {
  if (active == Active) return;
  if (active) {
    ReadyToRun();
    Run();
  } else {
    Interpolator->Pause(true);
    Active = false;
    if (MusicPlayer) MusicPlayer->SetActive(false);
    TimeBase = LoaderTime();
    SetLoadCallbackMode(kLoadModeRun);
    if (MusicPlayer && MusicPlayer->KeptSource && Source && MusicFactory) {
      StopMusic();
      MusicPlayer = MusicFactory(Source.get());
      if (MusicPlayer) {
        MusicPlayer->Start();
        MusicPlayer->SetActive(false);
      }
    }
  }
}

double TKavEngine::ShowTime() {
  if (!Active) return TimeBase;
  return Interpolator->Step((MusicPlayer ? MusicPlayer->GetTime() : 0) - TimeBase);
}

bool TKavEngine::MusicReady() {
  if (!MusicPlayer) return false;
  if (!Active) {
    const double t = LoaderTime();
    if (MusicPlayer->GetTime() != t || MusicPlayer->EndLimit() != Barrier.Time) MusicPlayer->SetTime(t, Barrier.Time);
  }
  const bool ready = MusicPlayer->IsReady();
  if (Active && !ready) Log(u"TKavEngine.IsMusicReady: False");
  return ready;
}

namespace {
// From when the first held slide can be shown without the slide before it: once its transition
// in is over. While the show's first slide comes in, the pre-show slide it comes in from is held
// before it.
double StandsAloneFrom(const TDrawContainer& holder) { return holder.Timing.Start + holder.Timing.TransIn; }
}  // namespace

bool TKavEngine::LoaderReady() {
  if (Active) return true;
  if (!Loader || HeldCount == 0) return false;
  const double t = LoaderTime();
  const TSlideTiming& last = Held[HeldCount - 1]->Timing;
  // Past the last held slide's end its transition into the next one runs: that slide is needed
  // too, or the show would start on the outgoing slide alone.
  return Loader->ListCount.load() <= HeldCount && StandsAloneFrom(*Held[0]) <= t && t <= last.Stop;
}

bool TKavEngine::StartSlidesHeld() {
  if (!Loader) return false;
  if (!Loader->FailureText().empty()) return true;  // no more are coming
  return HeldCount >= kCacheDepth && Loader->ListCount.load() <= HeldCount;
}

bool TKavEngine::StartPrepared() {
  if (!StartSlidesHeld()) return false;
  if (!Controller->Drawer()) return true;  // nothing is drawn: nothing to wait for
  if (!startDrawn_) return false;
  // The held transitions get what they draw through made over the passes after the first frame
  // (the drawer makes it only once it drew a frame).
  bool transitions = false;
  for (int32_t k = 0; k < HeldCount; ++k)
    transitions = transitions || (Held[k]->Filter && Held[k]->Filter->DrawFilter);
  return !transitions || startPasses_ >= kTransitionSteps;
}

bool TKavEngine::StartReady() {
  if (!StartPrepared()) return false;
  return !Controller->Drawer() || (FirstFramePosted && !WindowHidden.load());
}

bool TKavEngine::CanDraw() {
  if (Active) return true;
  const double t = LoaderTime();
  switch (HeldCount) {
    case 1: return StandsAloneFrom(*Held[0]) <= t && t <= Held[0]->Timing.Stop;
    case 2: {
      const TSlideTiming& a = Held[0]->Timing;
      const TSlideTiming& b = Held[1]->Timing;
      return StandsAloneFrom(*Held[0]) <= t && t <= a.OutEnd && b.Start <= t && t <= b.Stop;
    }
    case 3: return LoaderReady();
    default: return false;
  }
}

// ---- barriers and programs ----------------------------------------------------------------

// Positions count slides along the repeated show: position p is slide p mod n, shifted by
// p div n show durations.
int32_t TKavEngine::PositionAtTime(double t) const {
  const int32_t count = Source->SlideCount;
  const double total = Source->TotalTime;
  const bool hasEnd = Source->RepeatMode != 0;
  double repeat = !hasEnd && total > 0 && t > total ? std::floor(t / total) : 0;
  repeat = std::min(repeat, double(kNoIndex / count - 1));
  const int32_t inRepeat = std::max(Source->SlideIndexAtTime(t - repeat * total), 0);
  return static_cast<int32_t>(repeat) * count + inRepeat;
}

double TKavEngine::PositionShift(int32_t position) const {
  return double(position / Source->SlideCount) * Source->TotalTime;
}

void TKavEngine::RecomputeBarrier(double t) {
  const bool hasEnd = Source && Source->RepeatMode != 0;
  const int32_t count = Source ? Source->SlideCount : 0;
  const int32_t limit = hasEnd ? count - 1 : kNoIndex;
  const double fallback = hasEnd ? Source->TotalTime : kNoLimit;
  TBarrier found{false, limit, fallback, 0};
  if (SyncEnabled && count > 0 && std::isfinite(t)) {
    int32_t p = t < Barrier.Time ? PositionAtTime(t) : Barrier.Index;
    p = std::clamp(p, 0, limit);
    for (int32_t step = 0; step <= count && p <= limit; ++step, ++p) {
      const int32_t slide = p % count;
      const double stop = Source->SlideTimes[static_cast<size_t>(slide)].Stop + PositionShift(p);
      double loop = 0;
      // Strictly after t: a show standing at a barrier goes on to the next one.
      if (stop > t && Source->GetSlideEndAction(slide, loop)) {
        found = TBarrier{true, p, stop, loop};
        break;
      }
      if (p == limit) break;
    }
  }
  Barrier = found;
}

void TKavEngine::RecomputeRunApp(double t) {
  TRunApp none;
  const int32_t count = Source ? Source->SlideCount : 0;
  if (!SyncEnabled || count <= 0 || !std::isfinite(t)) {
    NextRunApp = none;
    return;
  }
  int32_t p = t < NextRunApp.Time ? PositionAtTime(t) : NextRunApp.Index + 1;
  p = std::clamp(p, 0, kNoIndex - count - 1);
  for (int32_t step = 0; step < count; ++step, ++p) {
    const int32_t slide = p % count;
    std::u16string program;
    const double end = Source->SlideTimes[static_cast<size_t>(slide)].Stop + PositionShift(p) + 1;
    if (end >= t && Source->GetSlideRunApp(slide, program)) {
      NextRunApp = TRunApp{p, end, program};
      return;
    }
  }
  NextRunApp = none;
}

// ---- the pass -----------------------------------------------------------------------------

void TKavEngine::ReportLoaderFailure() {
  if (!Loader || loaderFailureReported_ || Loader->Running()) return;
  const std::u16string text = Loader->FailureText();
  if (text.empty()) return;
  loaderFailureReported_ = true;
  PostEvent(kEvEngineFailed, {}, MakeRef<TStrValue>(u"Slide loader: " + text).detach(), true);
}

void TKavEngine::Pass() {
  if (MusicPlayer && MusicPlayer->GetVolume() != Volume) MusicPlayer->SetVolume(Volume);
  if (!Inbox() || Inbox()->IsClosed()) return;
  Inbox()->ProcessMessages();
  if (Pending) CarryOutPending();
  CollectStoppedLoaders(false);
  if (Loader && !Loader->Running() && Loader->FailureText().empty() && !Loader->Terminated()) {
    // The drawer the loader readies its slides' pictures for: written only while no loader runs
    // (a loader let go at a resize still reads it: the drawer stays the same then).
    if (loaderDrawer_.get() != Controller->Drawer()) {
      CollectStoppedLoaders(true);
      loaderDrawer_ = TRef<TDeviceDrawer>::Share(Controller->Drawer());
    }
    Loader->Start();
  }
  ReportLoaderFailure();

  uint32_t state = Controller->GetState();
  // A window just shown shows nothing yet: it gets a frame again.
  const bool hidden = WindowHidden.load();
  if (windowWasHidden_ && !hidden) state |= kDrawChanged;
  windowWasHidden_ = hidden;
  bool want = false;
  bool waiting = false;  // the show would run but for its slides or its music
  if (!Paused && !StoppedAtBarrier) {
    if (Overlay && Overlay->HasPausingDialog()) {
      want = false;
    } else {
      want = LoaderReady() && MusicReady();
      waiting = !want;
    }
  }
  if (!Source) want = false;
  if (Source && Source->PauseWhenInactive && !(state & kDrawWindowActive)) want = false;
  const bool hasEnd = Source && Source->RepeatMode != 0;
  // At the end of a show that ends the engine stands until it is moved (not only while it runs:
  // else it would start and stop again in every pass).
  if (hasEnd && LoaderTime() >= Source->TotalTime) want = false;

  if (!want) {
    if (Active) {
      Log(u"TKavEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= kDrawChanged;
    }
    SetActive(false);
  }
  if ((state & kDrawLost) && (state & kDrawReady)) {
    FirstFramePosted = false;
    startDrawn_ = false;
    startPasses_ = 0;
    want = false;
    if (Active) Log(u"TKavEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    ReleaseHeldResources();
    int32_t w = 0, h = 0;
    Controller->GetSize(w, h);
    if (Loader && Source && (std::max(w, 10) != Loader->Width || std::max(h, 10) != Loader->Height)) {
      Log(u"OpenInt on diff size: " + Num(w) + u"x" + Num(h) + u" " + Num(Loader->Width) + u"x" +
          Num(Loader->Height));
      OpenFromPosition(Source, static_cast<int32_t>(std::nearbyint(ShowTime())), true, w, h);
    }
    PrepareHeld(true);
    Log(u"DrawDevice Reinited (Slides:" + Num(HeldCount) + u")");
  } else if (state & kDrawReady) {
    int32_t w = 0, h = 0;
    Controller->GetSize(w, h);
    FollowOutputSize(w, h);
  }
  // The start of an open: the show's clock and music begin with its first picture on screen,
  // the slides it runs from readied before: they run after this pass's frame.
  bool startNow = false;
  if (want && !Active && Starting) {
    startNow = StartReady();
    want = startNow;
  }
  if (want && !Active) {
    Log(u"TKavEngine.MainLoop: SetActive(True) - Start by NewActive");
    if (startNow)
      ReadyToRun();  // it runs once this pass's frame is on screen
    else
      SetActive(true);
  }
  if (Terminated()) return;

  const double t = ShowTime();
  if (Overlay) Overlay->Update(t);
  DialogOpen = Overlay && Overlay->TopDialog() != nullptr;
  if (Loader) Loader->Timing->DrawnTime = t;
  if (KeptLoader) KeptLoader->Timing->DrawnTime = t;
  if (Active && Barrier.Found && t >= Barrier.Time) {
    Log(u"TKavEngine.MainLoop: SetActive(False) - Stop by Barrier");
    SetActive(false);
    const double length = Barrier.LoopLength;
    if (!(length > 0) || !std::isfinite(length)) {
      // A pause, and a loop without a usable length.
      StoppedAtBarrier = true;
      SetLoaderTime(Barrier.Time);
      RecomputeBarrier(Barrier.Time);
    } else {
      // Back by whole loop lengths until before the barrier.
      const double over = t - Barrier.Time;
      SetLoaderTime(Barrier.Time - length + std::fmod(over, length));
    }
    TimeBase = LoaderTime();
    if (MusicPlayer) MusicPlayer->SetTime(LoaderTime(), Barrier.Time);
  } else {
    SetLoaderTime(t);
  }

  if (hasEnd && LoaderTime() >= Source->TotalTime) {
    SetLoaderTime(Source->TotalTime);
    if (!EndPosted) {
      EndPosted = true;
      const int32_t duration = static_cast<int32_t>(std::min(Source->TotalTime, 2147483647.0));
      PostEvent(kEvShowTime, {CurrentGeneration, duration, duration, 1}, nullptr, false);
    }
  }

  if (Active && LoaderTime() >= NextRunApp.Time) {
    const std::u16string program = NextRunApp.Program;
    RecomputeRunApp(NextRunApp.Time);
    if (!program.empty()) {
      TKavActionInfo action;
      action.Kind = kActionRunApp;
      action.Text = program;
      RouteAction(action);
    }
  }

  TakeIncoming(LoaderTime());
  // The screen follows the window here, once a pass, right before the frame (not inside it): the
  // frame is laid out for the size it is drawn at, however the window moves meanwhile. Until now
  // the window kept the last frame presented.
  if (TDeviceDrawer* drawer = Controller->Drawer(); drawer && drawer->Screen) {
    T3DScreen* screen = drawer->Screen;
    const TRect before = screen->OutputRect;
    screen->FollowsDeviceInScene = false;
    screen->FollowDevice();
    if (screen->OutputRect != before) {
      state |= kDrawChanged;  // the back buffer's picture is gone: a frame is drawn
      int32_t w = 0, h = 0;
      OutputSize(w, h);
      if ((state & kDrawReady) && !(state & kDrawLost)) FollowOutputSize(w, h);
    }
  }
  const bool force = (state & (kDrawChanged | kDrawLost)) != 0;
  if (startNow) {
    DrawFrame(true, true);
    Run();
  } else if (Starting && !Active) {
    // Nothing before the slides the show starts from are held and it could run; then those
    // slides at the time it starts from, while the held transitions get ready; the frame drawn
    // once they are tells the viewer (event 1), which shows the window.
    if (StartSlidesHeld() && !waiting) {
      const bool drawnBefore = startDrawn_;
      DrawFrame(true, force || !startDrawn_ || (!FirstFramePosted && StartPrepared()));
      if (drawnBefore) ++startPasses_;
    }
  } else if (HeldCount > 0) {
    bool drawn = false;
    if (CanDraw())
      drawn = DrawFrame(true, force);
    else if (state & kDrawChanged)
      drawn = DrawFrame(false, true);
    // The frame before this one held the slides let go too (the root item keeps both).
    if (drawn && trimFrames_ > 0 && --trimFrames_ == 0) {
      // A step of a drag before the new size's slides came keeps the same slides on screen.
      const bool gone = std::any_of(retiredLoaders_.begin(), retiredLoaders_.end(),
                                    [this](const TRef<TKavSlideLoader>& loader) { return loader != KeptLoader; });
      retiredLoaders_.clear();
      if (gone) {
        trimDue_ = true;
        Log(u"Slides of another size let go");
      }
    }
  }
  // Given back to the system between two steps of a drag, the memory would be taken again at
  // the next step a page at a time (the new size's back buffer, kept frame and targets), which
  // costs the first frame of every step tens of milliseconds.
  if (trimDue_ && !KeptLoader && win::GetTickCount() - sizeChangedAt_ >= kTrimQuietMs) {
    trimDue_ = false;
    // The large blocks kept for reuse are mostly those slides' pictures (of a level the new
    // size may never ask for): they go too.
    win::GiveBackKeptBlocks();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    Log(u"Memory of the slides of another size given back");
  }

  const uint32_t now = win::GetTickCount();
  win::Sleep(now - LastPassTick > 16 ? 1 : 3);
  LastPassTick = win::GetTickCount();

  const double current = LoaderTime();
  if (std::abs(current - LastReportedTime) >= 20) {
    LastReportedTime = static_cast<int32_t>(std::clamp(current, -2147483647.0, 2147483647.0));
    const int32_t duration = Source ? static_cast<int32_t>(std::min(Source->TotalTime, 2147483647.0)) : 0;
    PostEvent(kEvShowTime, {CurrentGeneration, LastReportedTime, duration, 0}, nullptr, false);
  }
}

// ---- drawing ------------------------------------------------------------------------------

void TKavEngine::PrepareHolder(TDrawContainer* holder, TDeviceDrawer* drawer, bool resources) {
  if (!holder || !drawer) return;
  // A slide prepares once per drawer (it remembers the drawer it prepared for). One that came
  // while the show runs is still ahead: it is readied from its start.
  if (resources && holder->Slide && holder->Slide->ResourcesDevice != drawer) {
    TKavSlide* slide = holder->Slide.get();
    slide->PrepareResources(drawer);
    if (Active && slide->ResourcesDevice == drawer) {
      Log(u"preload from callback.............");
      slide->RefreshResources(drawer, 0);
    }
  }
  TKavFilter* transition = holder->Filter.get();
  if (!transition || !transition->Effect) return;
  if (!transition->DrawFilter) {
    const TRect rect = Loader ? Loader->GetVisibleRect() : drawer->GetViewRect();
    transition->DrawFilter = CreateTransitionFilter(rect, transition->Effect.get(), holder->Slide.get(),
                                                    transition->Time, double(transition->Smooth), drawer->HasViewSize);
    // A slide effect's uploads are made now, not on the transition's first frame.
    if (auto* slideEffect = dynamic_cast<TSlideEffFilter*>(transition->DrawFilter.get()))
      slideEffect->PrepareResources(drawer);
  }
  // A catalogue transition's own slide lies over the slides' size in pixels: after a resize it is
  // made again over the new size (the slides of the size before, kept meanwhile, are drawn scaled
  // into the new view; the slide's buffer pictures hold that view).
  if (auto* real = dynamic_cast<TRealSlideFilter*>(transition->DrawFilter.get()); real && Loader)
    if (real->FitSlideSize(Loader->Producer->SlideWidth, Loader->Producer->SlideHeight, Loader->Producer->Host.get())) {
      Log(u"Transition slide laid out again: " + Num(Loader->Producer->SlideWidth) + u"x" +
          Num(Loader->Producer->SlideHeight));
      real->PrepareResources(drawer);
    }
  // So are the off-screen buffers it draws through, over the passes before it.
  if (resources) drawer->PrepareTransition(transition->DrawFilter.get());
}

void TKavEngine::PrepareHeld(bool resources) {
  TDeviceDrawer* drawer = Controller ? Controller->Drawer() : nullptr;
  for (int32_t k = 0; k < HeldCount; ++k) PrepareHolder(Held[k].get(), drawer, resources);
  // The overlay's new pictures (the panel's, hidden or not) are readied before any frame shows
  // them: a panel that fades in later only draws.
  if (resources && Overlay && drawer) Overlay->PrepareResources(drawer);
}

void TKavEngine::PreloadHeld() {
  TDeviceDrawer* drawer = Controller ? Controller->Drawer() : nullptr;
  if (!drawer) return;
  for (int32_t k = 0; k < HeldCount; ++k) {
    TKavSlide* slide = Held[k] ? Held[k]->Slide.get() : nullptr;
    if (!slide) continue;
    const double offset = TimeBase - slide->Start;
    Log(u"PreloadEx Time: " + Num(offset));
    slide->RefreshResources(drawer, offset);
  }
}

void TKavEngine::ReleaseHeldResources() {
  TDeviceDrawer* drawer = Controller ? Controller->Drawer() : nullptr;
  if (!drawer) return;
  for (int32_t k = 0; k < HeldCount; ++k)
    if (Held[k] && Held[k]->Slide) Held[k]->Slide->ReleaseResources(drawer);
}

TFloatPoint TKavEngine::SlideCentre() const {
  if (!Loader) return TFloatPoint{};
  const TSlideProducer& p = *Loader->Producer;
  // The slide rectangle's corner as the producer's visible rectangle rounds it.
  const double left = std::nearbyint(p.OutputWidth * 0.5 - p.SlideWidth / 2.0);
  const double top = std::nearbyint(p.OutputHeight * 0.5 - p.SlideHeight / 2.0);
  return TFloatPoint{static_cast<float>(left + p.SlideWidth / 2.0), static_cast<float>(top + p.SlideHeight / 2.0)};
}

void TKavEngine::LoaderMapping(TFloatRect& source, TFloatSize& slideSize) const {
  const TRect visible = Loader->GetVisibleRect();
  const TSlideProducer& p = *Loader->Producer;
  const TFloatPoint c = SlideCentre();
  source = TFloatRect{visible.left - c.x, visible.top - c.y, visible.right - c.x, visible.bottom - c.y};
  slideSize = TFloatSize{static_cast<float>(p.SlideWidth), static_cast<float>(p.SlideHeight)};
}

void TKavEngine::OutputSize(int32_t& width, int32_t& height) const {
  TDeviceDrawer* drawer = Controller ? Controller->Drawer() : nullptr;
  if (drawer && drawer->Screen && drawer->Screen->IsReady()) {
    width = drawer->Screen->OutputWidth();
    height = drawer->Screen->OutputHeight();
    return;
  }
  Controller->GetSize(width, height);
}

namespace {
// A clip of the new size's slides that has no frame for the clock within this time is shown
// anyway (a clip that cannot decode must not keep the size before on screen).
constexpr uint32_t kIncomingClipWaitMs = 3000;
constexpr double kFirstClipLeadMs = 100, kLastClipLeadMs = 1600;

template <class F>
void ForEachVideo(TKavObject* object, const F& visit) {
  if (!object) return;
  if (auto* video = dynamic_cast<TKavVideo*>(object)) visit(video);
  for (TKavObject* child : object->Children) ForEachVideo(child, visit);
}
}  // namespace

bool TKavEngine::IncomingClipsReady(double t) {
  bool ready = true, behind = false;
  for (int32_t k = 0; k < IncomingCount; ++k) {
    TDrawContainer* holder = Incoming[k].get();
    if (!holder->Slide || t < holder->Timing.Start || t > holder->Timing.OutEnd) continue;
    ForEachVideo(holder->Slide.get(), [&](TKavVideo* video) {
      const int32_t state = video->FrameStateAt(t);
      if (state > 0) return;
      ready = false;
      if (state < 0) {
        // Sent where the clock will be once the frame is decoded: no further than that, so the
        // frame is there when the clock reaches it.
        behind = true;
        video->Wrapper->Seek(true, video->PositionAt(t + incomingLead_ - video->GetSlideValue(0)));
      }
    });
  }
  if (behind) incomingLead_ = incomingLead_ > 0 ? std::min(2 * incomingLead_, kLastClipLeadMs) : kFirstClipLeadMs;
  return ready;
}

void TKavEngine::TakeIncoming(double t) {
  if (!KeptLoader || IncomingCount == 0) return;
  if (!(StandsAloneFrom(*Incoming[0]) <= t && t <= Incoming[IncomingCount - 1]->Timing.Stop)) return;
  TDeviceDrawer* drawer = Controller ? Controller->Drawer() : nullptr;
  // Readied while the kept slides stay on screen. Their clips are sent to the moment they show
  // (IncomingClipsReady), not from their start as slides still ahead, and without waiting for a
  // frame: the kept slides' frames go on meanwhile.
  for (int32_t k = 0; k < IncomingCount; ++k) {
    TKavSlide* slide = Incoming[k]->Slide.get();
    if (drawer && slide && slide->ResourcesDevice != drawer) slide->PrepareResources(drawer);
  }
  if (incomingSince_ == 0) {
    incomingSince_ = std::max<uint32_t>(win::GetTickCount(), 1);
    incomingLead_ = 0;
  }
  // A clip of the new slides without its frame would leave its place empty: the kept slides,
  // which run on with the clock, are drawn until the frame is there (while they still reach the
  // time: past the last of them they show nothing).
  const bool keptReach = HeldCount > 0 && t <= Held[HeldCount - 1]->Timing.OutEnd;
  if (!IncomingClipsReady(t) && keptReach && win::GetTickCount() - incomingSince_ < kIncomingClipWaitMs) return;
  if (win::GetTickCount() - incomingSince_ >= kIncomingClipWaitMs) Log(u"Slides of the new size taken without their clips' frames");
  incomingSince_ = 0;
  // The transitions of the kept slides go first: what they hold of the old size (a catalogue
  // transition's pictures standing for its buffers, found by name) must not serve the new ones.
  DropTransitionFilters();
  for (int32_t k = 0; k < IncomingCount; ++k) PrepareHolder(Incoming[k].get(), drawer, true);
  for (int32_t k = 0; k < 3; ++k) Held[k] = std::move(Incoming[k]);
  HeldCount = std::exchange(IncomingCount, 0);
  // The root item keeps the slides of the frame before for one more frame, and they reach their
  // producer (the kept loader's) while they draw: the loader goes with the trim, two frames on.
  retiredLoaders_.push_back(std::move(KeptLoader));
  trimFrames_ = 2;
  Log(u">>>>>>>>>>>>> slide list of the new size synched");
}

void TKavEngine::DropTransitionFilters() {
  for (int32_t k = 0; k < HeldCount; ++k)
    if (Held[k] && Held[k]->Filter) Held[k]->Filter->DrawFilter.reset();
}

void TKavEngine::FollowOutputSize(int32_t w, int32_t h) {
  if (!Loader || !Source) return;
  // A minimised window keeps its layout.
  if (w < 1 || h < 1 || (std::max(w, 10) == Loader->Width && std::max(h, 10) == Loader->Height)) return;
  Log(u"Output size: " + Num(w) + u"x" + Num(h) + u" " + Num(Loader->Width) + u"x" + Num(Loader->Height));
  sizeChangedAt_ = win::GetTickCount();
  // The slides on screen, with the loader that made them, stay across the reopen; over several
  // steps they are those of the first.
  TRef<TKavSlideLoader> kept = KeptLoader;
  if (!kept && HeldCount > 0) {
    kept = Loader;
    TFloatRect source;
    LoaderMapping(source, KeptSlideSize);
  }
  const TRef<TDrawContainer> holders[3] = {Held[0], Held[1], Held[2]};
  const int32_t count = HeldCount;
  // The loader of the size before may be building a slide (a large photo decoding): it is let go
  // without waiting, so that the drag's next frame comes at once.
  OpenFromPosition(Source, static_cast<int32_t>(std::nearbyint(LoaderTime())), true, w, h, false);
  if (!kept) return;
  for (int32_t k = 0; k < 3; ++k) Held[k] = holders[k];
  HeldCount = count;
  KeptLoader = std::move(kept);
}

bool TKavEngine::DrawFrame(bool withSlides, bool force) {
  // A paused show standing inside a transition shows it too. A slide that came while the
  // show runs is prepared here, on this thread, before its first frame.
  if (withSlides) PrepareHeld(true);
  TDrawContainer* list[3] = {Held[0].get(), Held[1].get(), Held[2].get()};
  const bool slides = Root->SetSlides(list, Overlay.get(), withSlides ? HeldCount : 0);
  if (!slides && !force) return false;
  if (!Root->HasContent() && !force) return false;
  // The pointer's place again, for the cursor over links: as a move, so that a click is never
  // handed over a second time.
  TOverlayMouse hover = MouseState;
  hover.Kind = 0;
  HitTest(hover, false);
  if (TDeviceDrawer* drawer = Controller->Drawer()) {
    // The slides' pixels map one to one onto the visible part of the output. A slide's
    // objects lie around its centre: the visible rectangle in slide coordinates is centred on
    // it ({-640, -360, 640, 360} for a whole 1280 x 720 slide).
    const TRect visible = Loader ? Loader->GetVisibleRect() : TRect{};
    drawer->SetViewRect(visible);
    if (Loader) {
      TFloatRect source;
      TFloatSize size;
      LoaderMapping(source, size);
      if (KeptLoader && size.width > 0 && size.height > 0) {
        // The part the new layout shows, in the kept slides' own coordinates.
        const float sx = KeptSlideSize.width / size.width, sy = KeptSlideSize.height / size.height;
        source = TFloatRect{source.left * sx, source.top * sy, source.right * sx, source.bottom * sy};
        size = KeptSlideSize;
      }
      drawer->SetSourceMapping(source, size, TPoint3D{}, 1);
    }
  }
  Root->BackgroundColour = HasColourOverride ? ColourOverride.load() : (Source ? (uint32_t{Source->HiderColor.r} << 16 | uint32_t{Source->HiderColor.g} << 8 | Source->HiderColor.b) : 0u);
  Root->UnsharpAmount = HasUnsharpOverride ? UnsharpOverride : (Source ? Source->UnsharpAmount : 0);
  // Until a frame of a new window size is drawn, the window shows the last one scaled into it,
  // the bars' colour beside it.
  if (TDeviceDrawer* drawer = Controller->Drawer(); drawer && drawer->Screen && drawer->Screen->Renderer())
    drawer->Screen->Renderer()->SetFrameFill(Root->BackgroundColour);
  const bool drawn = Controller->Draw(Root.get());
  if (drawn && Starting) startDrawn_ = true;
  if (drawn && !FirstFramePosted && (!Starting || StartPrepared())) {
    FirstFramePosted = true;
    PostEvent(kEvFirstFrame, {}, nullptr, false);
  }
  return drawn;
}

void TKavEngine::RenderPicture() {
  TDeviceDrawer* drawer = Controller->Drawer();
  TRef<TImage> image;
  if (drawer) {
    if (Overlay) Overlay->HidePanel = true;
    TDrawContainer* list[3] = {Held[0].get(), Held[1].get(), Held[2].get()};
    Root->SetSlides(list, Overlay.get(), HeldCount);
    const uint8_t offscreen = drawer->Offscreen;
    drawer->Offscreen = 1;
    if (drawer->DrawItem(Root.get())) image = drawer->GrabImage();
    drawer->Offscreen = offscreen;
    if (Overlay) Overlay->HidePanel = false;
  }
  if (image) {
    Log(u"********************* Image ");
    PostEvent(kEvPicture, {}, image.detach(), true);
  } else {
    Log(u"********************* Image not Assigned");
  }
}

// ---- mouse and actions --------------------------------------------------------------------

bool TKavEngine::HitTest(const TOverlayMouse& mouse, bool route) {
  TKavActionInfo action;
  bool taken = false;
  // What lies under the pointer, for the main form's cursor: a link (an object whose action
  // text is a command) other than a push button, and the navigation panel.
  bool onLink = false;
  bool onPanel = false;
  if (Overlay) {
    TKavObject* hit = nullptr;
    Overlay->ProcessMouse(static_cast<uint8_t>(mouse.Flags), mouse.X, mouse.Y, mouse.Button, mouse.Kind, action, hit,
                          taken);
    onLink = IsHandLink(hit);
    onPanel = !onLink && Overlay->PanelHitState() == 2;
  }
  if (!taken) {
    const double t = LoaderTime();
    bool found = false;
    const TFloatPoint centre = SlideCentre();  // window pixels to slide coordinates
    for (int32_t k = HeldCount - 1; k >= 0 && action.Kind == 0; --k) {
      TDrawContainer* holder = Held[k].get();
      // Only a slide on screen: at a cut's instant that is the slide before, not the next one.
      if (!holder->Slide || !SlideHasCome(holder, k > 0) || t > holder->Timing.OutEnd) continue;
      TKavObject* hit = ProcessMouse(holder->Slide.get(), mouse.Flags, static_cast<float>(mouse.X) - centre.x,
                                     static_cast<float>(mouse.Y) - centre.y, true, mouse.Kind, mouse.Button, action);
      // The topmost slide with an object under the pointer decides the cursor.
      if (hit && !found) {
        found = true;
        onLink = IsHandLink(hit);
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(cursorLock_);
    cursorName_ = onPanel ? u"NavPanel" : u"";
  }
  CursorOnLink = onLink;
  if (action.Kind == 0) return false;
  if (route) RouteAction(action);
  return true;
}

void TKavEngine::RouteAction(const TKavActionInfo& action) {
  switch (action.Kind) {
    case 0: return;
    case kActionPrevious:
    case kActionNext:
    case kActionGoToSlide:
    case kActionRunShow:
      if (Overlay) Overlay->ClosePausingDialogs();
      break;
    case kActionHelp: OpenDialog(u"help"); return;
    case kActionOpenDialog: OpenDialog(action.Text); return;
    case kActionCloseDialog:
      if (Overlay && Overlay->TopDialog()) {
        Overlay->CloseDialog(-1);
        return;
      }
      break;
    default: break;
  }
  PostEvent(kEvAction, {action.Kind, action.Value},
            action.Text.empty() ? nullptr : MakeRef<TStrValue>(action.Text).detach(), !action.Text.empty());
}

