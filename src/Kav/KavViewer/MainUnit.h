// The main form: the player's one window. It finds the show (packed in the program, in a
// ".kvshow" file beside it, in a ".app" bundle, or a show or project the command line names),
// opens it through the show viewer, carries out actions (slides, pause, stop, seek, other
// shows, close) and decides at closing whether to run a program or go back to the show that
// opened this one.
//
// A show that cannot be played never ends in silence: every failure shows the "Slideshow
// Error" box (its text also written once to standard error and to the log) and sets the exit
// status 1.
//
// Threads: everything here runs on the application thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/oxKavInputMapping.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/KavViewer/oxKavShell.h"
#include "KavLib2/KavViewer/oxKavShowViewer.h"
#include "RoViz/Application2/oxFormUtils.h"
#include "RoViz/Application2/oxForms.h"
#include "RoViz/oxCommandLine.h"

inline constexpr const char16_t* kDefaultCaption = u"KavViewer v5.6";

// The unit's start-up: keeps the program's own path (the show file when the command line names
// none).
void InitMainUnit();
const std::u16string& StartProgramPath();

// The show file for a player file: the redirected show, a ".app" bundle's data file, else the
// name itself (see the source for the rules).
std::u16string LocateShow(const std::u16string& fileName);

// Where the show starts: "slide" (1-based) or, when absent, "time" (ms).
struct TStartPosition {
  int32_t Position = 0;
  bool IsTime = false;
};
TStartPosition ReadStartPosition(TCommandsStorage* switches);

// The show the command line names. "filename" names a project and "exename" a packed show or
// a player file; without either, the first bare word (a file manager's or a desktop entry's
// way of naming the file) stands for them: a ".kav" file or a folder (its "Project.kav") is a
// project, anything else a packed show. A bare path is found from the current folder. Bare
// means a parameter of no switch that takes one ("-slide 3 show.kvshow" names show.kvshow),
// neither a screen-saver switch ("/s", "/c:1234", "/p") nor the window handle after one. File
// is empty when the line names no show.
struct TShowArgument {
  std::u16string File;
  bool IsProject = false;
};
TShowArgument ReadShowArgument(TStringList* words, TCommandsStorage* switches);
// The first bare word after the program's path, or empty.
std::u16string BareShowPath(TStringList* words);

// The window to bring to the front after the show: the last program parameter as a number
// when there are at least two, else 0.
intptr_t GetStartupWindow(TStringList* words);

// Slide times over the source's repeat-aware records: an index counts slides across passes
// (index p is slide p mod n of pass p div n), so a repeating show walks on into its next pass
// and back into the previous one; a show with an end ("close" or "stop") keeps to its one pass
// and clamps indexes to its last slide. Callers that name a slide (go to slide, "-slide") clamp
// it to the first pass themselves (the End key asks for one past the last). Each lands on the
// slide's start (a slide coming in by a cut 1 ms into it); paused, past the slide's transition in,
// so that the slide stands whole, and never at its end or later, so that its pausing end stays
// ahead.
double SlideStartTime(TKavSource& source, int32_t index, bool paused);
double NextSlideTime(TKavSource& source, double t, bool paused);
double PreviousSlideTime(TKavSource& source, double t, bool paused);
// The slide shown at t, counted within its pass (0 for an empty show and for the lead-in).
int32_t SlideAtTime(TKavSource& source, double t);

// A path as the file gate takes it: an absolute POSIX path is put into the gate's Windows form
// before "/" becomes "\", so it still names the same file.
std::u16string ShowPathOf(const std::u16string& text);

// A path as the system spells it, for the user's eyes (error boxes): the file the gate's
// Windows form names; a path that names no file of this system stays as it is.
std::u16string SystemPathOf(const std::u16string& path);

// The program file's hooks, called by OpenShow after a show was opened.
void ProvideBridgeLibrary(TKavShowLocator* show);
void DecideExclusiveMode(TKavShowLocator* show);

// The error box: its text to standard error (once), to the log, then the box owned by the
// window (no box on a display that cannot show one: the text already went out).
void ReportPlayerError(TOxForm* form, const std::u16string& text);

// The keys that, pressed while the show stands at a barrier, let it go on: space, page down,
// right, down, the media keys "next track" and "play/pause".
bool IsResumeKey(int32_t key);

// Makes the form's viewer (tests make a fake one).
using TShowViewerFactory = TRef<TKavShowViewer> (*)(TOxForm* form);

class TMainForm : public TOxForm {
  using Parent = TOxForm;

 public:
  // Steps 1-3 of the form's making: switches, run stack, viewer (null factory: the show
  // viewer). Start makes the mouse monitor and opens the start show (steps 4-7).
  explicit TMainForm(TShowViewerFactory viewerFactory = nullptr, TFormControllerFactory factory = nullptr);
  void Start();
  // Makes the mouse monitor with the form's handlers: the cursor (hidden, hand over links),
  // and the engine told when the pointer leaves the window. Start's first step.
  void MakeMouseMonitor();

  bool OpenShow(const std::u16string& fileName, bool fromContainer, bool positionIsTime, bool showWindow,
                int32_t position);
  // Carries out an action; true when handled.
  bool Dispatch(const TKavActionInfo& action);

  // Activation and deactivation of the window also reach the engine (a show that pauses when
  // its window is inactive). The window layer activates the window when it is shown, as the
  // system does for the program in front; the display's focus reports change it afterwards. So
  // on a display without a window manager, where nothing else gives the window the focus, a
  // show plays from its first frame until a real deactivation.
  void FireEvent(uint8_t code) override;
  void CloseQuery(int32_t& action) override;
  void KeyEvent(uint16_t keyState, char16_t& key, uint8_t action) override;
  void MouseEvent(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y) override;
  void WheelEvent(uint8_t keyState, int32_t x, int32_t notches, int32_t y) override;

  // The show's error box; tests record it.
  virtual void ShowError(const std::u16string& text);
  // Runs a program, document or address named by a show (actions 8-11, run at exit).
  virtual void RunCommand(const std::u16string& text);
  // Ends the application (no show, or the last close step).
  virtual void TerminateApplication();
  // Runs the print dialog modally over the form's window with the picture callback's context
  // (the show, the frame picture and its slide).
  virtual void RunPrintDialog(TCallBackClass* context);
  // Shows the cursor the pointer should have: none while the mouse monitor hides it (except
  // over the navigation panel), the hand over a link other than a push button, else the
  // default one.
  void UpdateCursor();

  TKavShowViewer* Viewer() const { return viewer_.get(); }
  TInputMappingClass* InputMapping() const { return inputMapping_.get(); }
  TMouseMonitor* MouseMonitor() const { return mouseMonitor_.get(); }
  TKavSource* Source();
  const std::vector<std::u16string>& RunStack() const { return runStack_; }

  std::u16string ShowFile, CurrentFile, ExeFileName;
  // The folder of an unpacked project (where a show's programs are looked for); empty for a
  // packed show.
  std::u16string ShowFolder;
  bool FileGiven = false;
  bool LastSlideReached = false, CloseOK = false;
  bool InDispatch = false;
  bool StartupMode = false;
  bool Closing = false;
  int32_t OpenDialogs = 0;
  uint32_t CreatedTick = 0;
  bool WheelEnabled = true;
  // Set when the start show could not be opened: the program ends with status 1.
  bool StartFailed = false;

 protected:
  void Dispose() override;

 private:
  void ViewerTime(TRefObject* sender, bool atEnd);
  void ViewerAction(TRefObject* sender, const TKavActionInfo& action);
  void ViewerImage(TRefObject* sender, TImage* image);
  void ViewerFailure(TRefObject* sender, const std::u16string& text);
  void MonitorHiddenChanged(TRefObject* sender);
  void MonitorPoll(TRefObject* sender);
  void MonitorEnterLeave(TRefObject* sender);
  bool OpenAnotherShow(const std::u16string& text, bool withReturn);

  TRef<TKavShowViewer> viewer_;
  TRef<TKavShowLocator> show_;
  TRef<TInputMappingClass> inputMapping_;
  // Made by Start (its poll runs on the application's timer); none in a form never started.
  TRef<TMouseMonitor> mouseMonitor_;
  std::vector<std::u16string> runStack_;
};
