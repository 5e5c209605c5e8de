// The show engine: the thread that plays an opened show.
//
// For one open it owns a show source, a slide loader, a music clock and an overlay; for its
// whole life a draw controller, a frame interpolator and the root item. Each pass takes the
// viewer's queued requests (open, set position, pause, mouse, picture, dialogs), keeps the show
// time (the music clock minus TimeBase, smoothed), decides whether the show runs, stops at
// pausing slide ends or loops back, runs slide-end programs, updates the overlay, draws the
// frame and reports the show time to the application thread (event 2, on changes of 20 ms or
// more, tagged with the generation of the request carried out last).
//
// Threads (see the device layer's rules): the first OpenShow runs on the application thread
// before Start; everything else on the engine's thread. The viewer reaches the engine through
// its inbox and the few atomics below. Tests run Pass themselves on a thread they name the
// inbox's owner, with the kernel's clock and sleep hooked and a music clock of their own.
//
// Sound behaviour: before a slide loader is freed the engine drops the holders it got from it
// and ignores lists from a loader it no longer uses; a loop length that is not positive and
// finite stops like a pause, and a loop wraps by remainder; an exception that ends the loop of
// the engine or of its loader is posted to the application as kEvEngineFailed; at the end of a
// show that ends the engine stands (it does not start and stop again in every pass); the
// per-frame hit test for the cursor runs as a move and routes nothing, so a click is handed
// over once.
//
// The start of an open: the show's clock and music begin with its first picture on screen. The
// engine draws nothing until the loader holds the slides the show starts from and it could run;
// then it draws them at the start time while the held transitions' buffers are made (the drawer
// makes them a step a pass once it drew a frame); only then it tells the viewer of its first
// frame, which shows the window (WindowHidden); in the first pass after the window is shown it
// readies the slides for the run, draws the frame and then starts the music and the clock.
//
// A new window size is not a lost device: the renderer keeps its resources and the show runs on
// (clock and music); a new loader lays the show out for the size, and until its slides can show
// the current time by themselves (and are prepared) the slides on screen are drawn scaled into
// the new visible rectangle (KeptLoader). The screen follows the window once a pass, before the
// frame is laid out, never inside the frame: each frame is drawn at the size it was laid out for.
// Once the kept slides are gone the memory they freed is handed back to the system.
//
// Device resources: the slide loader's produced-slide hook readies each slide's pictures on the
// loader's thread before the slide is handed over (decoded at the level drawn, textures filled
// through the drawer's PrepareImage, which is safe beside frames), also while the show stands.
// The held slides then make the rest of their resources on the engine's thread, when the show
// starts running (before the music clock starts, so that the time this takes is not lost to the
// show time) and before a slide's first frame; a slide whose pictures are not ready by then (no
// drawer when it was made, a device that came back) has them made there at once, as a whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/oxFrameInterpolator.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "KavLib2/KavViewer/oxKavInputMapping.h"
#include "KavLib2/KavViewer/oxKavOverlaySeam.h"
#include "KavLib2/KavViewer/oxKavRootItem.h"
#include "KavLib2/KavViewer/oxKavSlideLoader2.h"

class TFileAccessor;
class TIniFile;

// ---- requests -----------------------------------------------------------------------------

// An open (with Project and Document) or a set-position request (without).
class TOpenParams : public TRefObject {
  using Parent = TRefObject;

 public:
  bool Paused = false;
  int32_t Generation = 0;
  TFileAccessor* Project = nullptr;  // owned
  TIniFile* Document = nullptr;      // owned
  int32_t Position = 0;
  // Moves Generation, Project, Document and Position into target (freeing what it owned).
  void CopyTo(TOpenParams& target);

 protected:
  void Dispose() override;
};

class TModeData : public TRefObject {
 public:
  explicit TModeData(bool paused) : Paused(paused) {}
  bool Paused;
};

// A mouse event of the show window.
struct TOverlayMouse {
  uint8_t Kind = 0;  // phase: 0 move, 1 press, 2 release, 3 double click
  uint8_t Button = 0;
  int32_t X = 0, Y = 0;
  uint32_t Flags = 0;  // the held keys and buttons
};

class TMouseData : public TRefObject {
 public:
  TOverlayMouse Mouse;
  bool HasAction = false;
  TKavActionInfo Action;  // the input mapping's action for the event
};

// Action codes the engine handles itself or makes (Help and GoToSlide come with the input
// mapping).
constexpr uint8_t kActionPrevious = 2;
constexpr uint8_t kActionNext = 3;
constexpr uint8_t kActionRunApp = 10;
constexpr uint8_t kActionRunShow = 12;
constexpr uint8_t kActionOpenDialog = 15;
constexpr uint8_t kActionCloseDialog = 16;
constexpr uint8_t kActionSeek = 19;

// ---- the music clock ----------------------------------------------------------------------

// What the engine uses of a music player. The player's own adapter is the default; tests make
// their own clocks.
class TEngineMusic : public TRefObject {
 public:
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual double GetTime() = 0;
  virtual void SetActive(bool run) = 0;
  // Position and end limit; a negative value leaves that one unchanged.
  virtual void SetTime(double position, double endLimit) = 0;
  virtual double EndLimit() = 0;
  virtual bool IsReady() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  // The source of an earlier show the player kept playing; nil for none.
  TRef<TKavSource> KeptSource;
};

using TEngineMusicFactory = std::function<TRef<TEngineMusic>(TKavSource* source)>;
// The music player of the show (oxKavMusicPlayer2), not owning the source.
TRef<TEngineMusic> MakePlayerMusic(TKavSource* source);

// ---- the engine ---------------------------------------------------------------------------

class TKavEngine : public TCustomKavEngine {
  using Parent = TCustomKavEngine;

 public:
  static constexpr int32_t kNoTime = -2147483647;
  static constexpr int32_t kNoIndex = 2147483646;
  static constexpr double kNoLimit = 3.4e38;
  static constexpr int32_t kCacheDepth = 3;

  // The viewer gives its device (owned), paused true and overlay flag false.
  TKavEngine(TPostEventList* poster, TDrawDevice* device, bool ownsDevice, bool paused, bool overlayFlag);

  // Takes project and document (document required). The first open only; later ones are
  // event 102.
  void OpenShow(TFileAccessor* project, TIniFile* document, int32_t position);
  void SetVolume(float value);
  // The overlay's volume control.
  void SetOverlayVolume(double value);
  bool IsPlaying() const { return !Paused; }
  void SeekToTime(double time);

  void Pass() override;
  void Stop() override;
  void HandleMessage(TRefObject* sender, uint32_t eventId, bool& handled, TRefObject* data) override;

  // ---- set by the viewer (before Start, or any time where atomic) ----
  std::atomic<bool> SyncEnabled{true};
  std::atomic<bool> HasColourOverride{false};
  std::atomic<uint32_t> ColourOverride{0};  // 0x00RRGGBB
  bool HasUnsharpOverride = false;
  float UnsharpOverride = 0;
  bool Cover = false;  // the "cover" switch: slides cover the window
  // Read by the main form (any thread); set by every hit test, the per-frame one included.
  // CursorOnLink: the pointer is over a link other than a push button (the hand cursor);
  // CursorName: "NavPanel" over the navigation panel, else empty.
  std::atomic<bool> CursorOnLink{false};
  std::u16string CursorName() const;
  // A dialog slide is open in the overlay (published once per pass); the main form's keys go
  // to it then.
  std::atomic<bool> DialogOpen{false};
  // The main form clears a stop at a barrier (resume keys).
  std::atomic<bool> StoppedAtBarrier{false};
  // The show window is hidden: the viewer shows it when the first frame came and then clears
  // this. A frame drawn into a hidden window is never seen: the show does not start before the
  // window is shown, and the window gets a frame again then.
  std::atomic<bool> WindowHidden{false};

  // ---- seams (set before the first open) ----
  TEngineMusicFactory MusicFactory = &MakePlayerMusic;

  // ---- state, engine thread ----
  struct TBarrier {
    bool Found = false;
    int32_t Index = kNoIndex;
    double Time = kNoLimit;
    double LoopLength = 0;
  };
  struct TRunApp {
    int32_t Index = kNoIndex;
    double Time = kNoLimit;
    std::u16string Program;
  };
  TRef<TKavSource> Source;
  bool Paused;
  bool Active = false;
  int32_t CurrentGeneration = 0;
  TRef<TOpenParams> Pending, InProcess;
  double TimeBase = 0;
  float Volume = 1.0f;
  TRef<TKavSlideLoader> Loader;
  TRef<TEngineMusic> MusicPlayer;
  TRef<TKavOverlay> Overlay;
  TRef<TDrawContainer> Held[3];
  int32_t HeldCount = 0;
  // After a resize, until the new loader's slides take over: the loader the held slides came
  // from (their producer and host live in it) and their slide size. The frames show the part of
  // them that the new layout shows, scaled into the new visible rectangle.
  TRef<TKavSlideLoader> KeptLoader;
  TFloatSize KeptSlideSize{};
  // Meanwhile the new loader's latest list: it replaces the held slides once it shows the
  // current time by itself.
  TRef<TDrawContainer> Incoming[3];
  int32_t IncomingCount = 0;
  bool FirstFramePosted = false;
  // From an open until the show first runs: the start (see StartReady).
  bool Starting = false;
  int32_t LastReportedTime = kNoTime;
  uint32_t LastPassTick = 0;
  TBarrier Barrier;
  TRunApp NextRunApp;
  TOverlayMouse MouseState;
  bool EndPosted = false;
  const bool OverlayFlag;
  TRef<TKavDrawController> Controller;
  TRef<TFrameInterpolator> Interpolator;
  TRef<TRootItem> Root;

  // The show time of this pass's clock.
  double ShowTime();
  void SetActive(bool active);

 protected:
  void Dispose() override;
  void BeforeLoop() override;
  void AfterLoop() override;
  void LoopFailed(const std::u16string& text) override;

 private:
  // Lays the show out for width x height (the window's client size when not given);
  // waitForLoader as StopLoader's wait.
  void OpenFromPosition(TRef<TKavSource> source, int32_t position, bool reopen, int32_t width = -1,
                        int32_t height = -1, bool waitForLoader = true);
  // Stops the current loader: waits until its thread ended, or (wait false) lets it end by itself
  // and collects it in a later pass (CollectStoppedLoaders).
  void StopLoader(bool wait = true);
  void WaitForLoader(TKavSlideLoader& loader);
  // Drops the loaders let go that ended (wait: waits for each first).
  void CollectStoppedLoaders(bool wait);
  void FreeOverlay();
  void StopMusic();
  void CarryOutPending();
  // A position asked for, moved where the slide it names shows (the last slide's start).
  double ReachableTime(double position) const;
  void SetPositionNow(double position);
  bool MusicReady();
  bool LoaderReady();
  bool CanDraw();
  // The start of an open: the slides it runs from are held (all the loader holds for the time).
  bool StartSlidesHeld();
  // Its first frame drawn and the held transitions readied over the passes since (the drawer
  // readies them only once it drew): the frame drawn now tells the viewer (event 1).
  bool StartPrepared();
  // And the viewer showed the window: the show may run, its music and clock beginning once the
  // frame of this pass is on screen.
  bool StartReady();
  // SetActive(true) in two halves: readying the held slides for the time the show runs from,
  // and running it (music, clock). A start draws its first picture between them.
  void ReadyToRun();
  void Run();
  int32_t PositionAtTime(double t) const;
  double PositionShift(int32_t position) const;
  void RecomputeBarrier(double t);
  void RecomputeRunApp(double t);
  // The slide's centre in window pixels: slide coordinates lie around it.
  TFloatPoint SlideCentre() const;
  // The loader's visible rectangle in slide coordinates, and the slide size.
  void LoaderMapping(TFloatRect& source, TFloatSize& slideSize) const;
  // A size other than the loader's output size (an empty one aside) re-lays the show out at the
  // current time; the show keeps running and the slides on screen stay until the new ones come.
  void FollowOutputSize(int32_t width, int32_t height);
  // The size frames are laid out for: the screen's output once it draws, else the window's.
  void OutputSize(int32_t& width, int32_t& height) const;
  // The new loader's list replaces the kept slides when it shows the time t by itself: its
  // slides prepared for the drawer, at the moment they show.
  void TakeIncoming(double t);
  // Whether every clip of the incoming slides on screen at t has its frame at hand; a clip whose
  // extractor fell behind the clock is sent ahead of it (further at each miss).
  bool IncomingClipsReady(double t);
  // The held slides' transitions let go of their draw filters (made for another size).
  void DropTransitionFilters();
  bool DrawFrame(bool withSlides, bool force);
  // Readies a held slide for the drawer: with resources, the slide's device resources (once
  // per drawer); in any case the draw filter of the transition into it, made once from its
  // description (the root item draws a transition only through a filter that exists). Runs on
  // this thread only, never inside the slide-list handler (the loader waits in its Send there).
  void PrepareHolder(TDrawContainer* holder, TDeviceDrawer* drawer, bool resources);
  // The loader's produced-slide hook (the loader's thread).
  void PrepareProduced(TSlideCache* cache, TDrawContainer* container);
  void PrepareHeld(bool resources);
  // Readies every held slide from the stopped show time on (the time it will run from).
  void PreloadHeld();
  // The device came back: the held slides make their resources again.
  void ReleaseHeldResources();
  void RenderPicture();
  // Asks the overlay, then the held slides; the action found is routed when route is set.
  bool HitTest(const TOverlayMouse& mouse, bool route);
  void RouteAction(const TKavActionInfo& action);
  // Makes the named dialog slide and hands it to the overlay.
  void OpenDialog(const std::u16string& name);
  void ReleaseHeld();
  double LoaderTime() const;
  void SetLoaderTime(double t);
  void HandleOpenRequest(TOpenParams* request);
  void HandlePause(bool paused);
  void ReportLoaderFailure();

  // A frame of the start was drawn, the passes since, and whether the window was hidden in the
  // last pass.
  bool startDrawn_ = false;
  int32_t startPasses_ = 0;
  bool windowWasHidden_ = false;
  mutable std::mutex cursorLock_;
  std::u16string cursorName_;  // guarded by cursorLock_
  bool loaderFailureReported_ = false;
  // Slides of another size were let go: frames to draw until none holds them any more.
  int32_t trimFrames_ = 0;
  // The memory they freed goes back to the system once the window has kept its size for a while
  // (trimDue_): during a drag the next step's window-sized buffers reuse it. The tick of the
  // last new size.
  bool trimDue_ = false;
  uint32_t sizeChangedAt_ = 0;
  // The incoming slides are readied, and their clips decode towards the clock, since this tick
  // (0: not yet); how far ahead of the clock a clip that fell behind is sent next (ms).
  uint32_t incomingSince_ = 0;
  double incomingLead_ = 0;
  // Loaders of slides let go, kept until then: the slides reach their producer while they draw.
  std::vector<TRef<TKavSlideLoader>> retiredLoaders_;
  // Loaders let go at a resize while still building a slide, until their threads ended.
  std::vector<TRef<TKavSlideLoader>> stoppingLoaders_;
  // The drawer the running loaders ready pictures for; set before a loader starts and cleared
  // once none runs, read by the loaders' threads in between.
  TRef<TDeviceDrawer> loaderDrawer_;
};
