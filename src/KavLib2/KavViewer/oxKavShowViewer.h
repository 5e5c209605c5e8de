// The show viewer binds the show engine to the main form's window on the application thread.
// It makes the window's draw device (TSysDevice) and the engine on the first open, turns the
// form's requests (open, position, pause, mouse, help, close dialog, picture) into engine
// events, and takes the engine's events back: the window is shown at the first frame, time
// reports are recorded and handed on, the window is placed and sized for the window set-up
// event (17), actions (12) and pictures (14) go to the main form.
//
// Every operation runs on the application thread; after the engine started it is reached
// only through its inbox. Requests other than Open are dropped while there is no running
// engine (a negative position always).
//
// The operations are virtual so that the main form's tests run over a fake viewer.
#pragma once

#include <cstdint>
#include <string>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "RoViz/Application2/oxForms.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/oxCommandLine.h"
#include "RoViz/oxGeometry.h"

class TFileAccessor;
class TIniFile;
class TImage;

// The draw device of the show window: the player's own class, by which other parts recognise
// the show window's device.
class TSysDevice : public TOxFormDevice {
 public:
  using TOxFormDevice::TOxFormDevice;
};

using TViewerTimeHandler = TMethod<void(TRefObject* sender, bool atEnd)>;
using TViewerActionHandler = TMethod<void(TRefObject* sender, const TKavActionInfo& action)>;
using TViewerImageHandler = TMethod<void(TRefObject* sender, TImage* image)>;
using TViewerFailureHandler = TMethod<void(TRefObject* sender, const std::u16string& text)>;

// ---- window set-up (event 17) ---------------------------------------------------------------

// What the placement needs of the system: the area's rectangle and, for a bordered window,
// the frame (window size minus client size).
struct TWindowPlacementInput {
  int32_t Width = 0, Height = 0;  // the show's size (W, H)
  int32_t Mode = 1;               // 0 full screen, 1 bordered window, 2 borderless window
  bool Resizable = false;         // the "resize" switch
  TRect Area{};                   // the desktop or the chosen monitor
  TSize Frame{};                  // the form's frame size (used with mode 1 only)
};

struct TWindowPlacement {
  uint8_t BorderStyle = 0;  // 0 none, 1 sizing, 5 fixed caption
  TRect Window{};           // the form's bounds
  TSize Client{};           // the drawing size (window minus frame)
  bool Exclusive = false;   // full screen
};

// Steps 1 and 3-6 of the window set-up: size, scaling into the area, centring. A size below 1
// is taken as 1 (no division by zero when scaling).
TWindowPlacement PlaceShowWindow(const TWindowPlacementInput& input);

// ---- the viewer -----------------------------------------------------------------------------

class TKavShowViewer : public TRefObject {
  using Parent = TRefObject;

 public:
  // Asserts the form ("Assertion failure"); the viewer starts paused.
  explicit TKavShowViewer(TOxForm* form);

  // Called with the copy of the project before it goes to the engine; nothing here.
  virtual void DocumentLoaded(TIniFile* document);                                   // 2

  // Opens the show: makes the engine on the first call, hands it a copy of the document and
  // the accessor (a new disk accessor in place of the global one, else the accessor's clone).
  // Raises when the engine cannot be made.
  virtual void Open(TFileAccessor* project, TIniFile* document, int32_t position);
  virtual void SetPosition(int32_t position);
  virtual void SetPaused(bool paused);
  void SetPositionAndPause(int32_t position, bool paused) {
    SetPosition(position);
    SetPaused(paused);
  }
  virtual void SetSync(bool enabled);
  virtual void SetColour(uint32_t colour);
  // The "cover" switch: slides cover the window instead of fitting inside it. Handed to the
  // engine when it is made, before its first open (the engine's thread reads it at every open,
  // so it is not changed under a running engine).
  void SetCover(bool cover);
  virtual void MouseEvent(uint8_t kind, int32_t x, int32_t y, int32_t button, uint8_t shift);
  virtual void MouseEventWithAction(uint8_t kind, int32_t x, int32_t y, int32_t button, uint8_t shift,
                                    const TKavActionInfo& action);
  virtual void ShowHelp();
  virtual void CloseDialog();
  virtual void RequestPicture();

  // What the main form asks of the engine's state (answered from values the engine publishes
  // atomically; false without an engine).
  virtual bool StoppedAtBarrier();
  virtual void ClearBarrier();
  virtual bool DialogShown();
  // What lies under the pointer by the engine's last hit test: a link other than a push
  // button, and the engine's cursor name ("NavPanel" over the navigation panel).
  virtual bool CursorOnLink();
  virtual std::u16string CursorName();
  // The show window was activated or deactivated: handed to the engine's draw controller,
  // whose state tells the engine whether a show that pauses when inactive may run.
  virtual void SetWindowActive(bool active);
  // Stops the engine thread (the main form's last close step).
  virtual void StopEngine();

  bool Paused() const { return paused_; }
  int32_t Time() const { return time_; }
  int32_t Duration() const { return duration_; }
  bool SyncEnabled() const { return sync_; }
  uint32_t Colour() const { return colour_; }
  bool Cover() const { return cover_; }
  TOxForm* Form() const { return form_; }

  TViewerTimeHandler OnTime;
  TViewerActionHandler OnAction;
  TViewerImageHandler OnImage;
  // The engine's loop (or its loader's) ended by an exception: the show stands from then on.
  TViewerFailureHandler OnFailure;

  TKavEngine* Engine() const { return engine_.get(); }

  // The window set-up for [W, H, M] on Form (event 17's handling); the switches "resize",
  // "desktopalign" and "display" are read from switches.
  TWindowPlacement SetupWindow(int32_t width, int32_t height, int32_t mode,
                               TCommandsStorage* switches = CommandSwitches());

 protected:
  void Dispose() override;

  // The engine's handlers (application thread).
  void FirstFrame(TRefObject* sender);
  void ShowTime(TRefObject* sender, int32_t timeMs, int32_t durationMs, bool atEnd);
  void EngineEvent(TRefObject* sender, TKavEventData* event);
  void CreateEngine(TIniFile* document);
  bool EngineRunning() const;

  TRef<TKavEngine> engine_;
  TOxForm* form_;
  bool paused_ = true;
  int32_t time_ = 0, duration_ = 0;
  bool sync_ = false;
  uint32_t colour_ = 0;
  bool hasColour_ = false;
  bool cover_ = false;
};
