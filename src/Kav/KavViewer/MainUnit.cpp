#include "Kav/KavViewer/MainUnit.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/KavDialogs.h"
#include "KavLib2/KavViewer/oxKavShell.h"
#include "RoViz/Application2/oxApplication.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winDwmapi.h"
#include "RoViz/Win32/winInput.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStrings.h"
#include "RoViz/oxTextUtils.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/files.h"
#include "platform/kernel/kernel.h"
#include "platform/user/messagebox.h"

namespace {

std::u16string gStartProgramPath;

constexpr const char16_t* kPlayerErrorCaption = u"Slideshow Error";
constexpr const char16_t* kNoSlidesError = u"No Slides in Presentation";
// The mouse is not heard for this long after the form was made.
constexpr uint32_t kMouseQuietMs = 1000;
// The engine's cursor name over the navigation panel.
constexpr const char16_t* kNavPanelCursor = u"NavPanel";

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// A project file the player could not load, as its message names it: one that is not there,
// in a folder that is, is named as missing from that folder (a folder given for its project
// says so), any other by its path.
std::u16string ProjectNamed(const std::u16string& path) {
  const std::u16string folder = ExtractFilePath(path, false);
  if (FileExists(path) || DirectoryExists(path) || folder.empty() || !DirectoryExists(folder))
    return Quoted(SystemPathOf(path));
  return Quoted(SystemPathOf(folder)) + u" has no " + Quoted(ExtractFileName(path));
}

}  // namespace

void InitMainUnit() { gStartProgramPath = ProgramPath(); }

const std::u16string& StartProgramPath() { return gStartProgramPath; }

// ---- locating the show ----------------------------------------------------------------------

std::u16string LocateShow(const std::u16string& fileName) {
  std::u16string redirected;
  if (RedirectedShow(fileName, redirected)) return fileName;
  std::u16string bundle;
  const std::u16string ext = LowerCase(ExtractFileExt(fileName));
  if (ext == u".exe") {
    const std::u16string app = ChangeFileExt(fileName, u".app");
    if (DirectoryExists(app)) bundle = app;
  } else if (ext == u".app") {
    bundle = fileName;
  }
  if (bundle.empty()) return fileName;
  const std::u16string data = CombinePath(bundle, u"Contents\\Resources\\slideshow.dat");
  return FileExists(data) ? data : ChangeFileExt(fileName, u".kvshow");
}

TStartPosition ReadStartPosition(TCommandsStorage* switches) {
  TStartPosition start;
  auto first = [&](const char16_t* name) -> TCommandItem* {
    TCommand* command = switches ? switches->Find(name) : nullptr;
    return command ? command->GetParam(0) : nullptr;
  };
  if (switches && switches->Find(u"slide")) {
    TCommandItem* item = first(u"slide");
    const int32_t number = item ? item->AsIntegerDef(0) : 0;
    start.Position = number > 0 ? number - 1 : 0;
  } else if (switches && switches->Find(u"time")) {
    TCommandItem* item = first(u"time");
    start.Position = std::max(item ? item->AsIntegerDef(0) : 0, 0);
    start.IsTime = true;
  }
  return start;
}

namespace {

// Switches whose parameter is the word after them; the words after any other switch are
// parameters of nothing the player reads.
constexpr std::u16string_view kValueSwitches[] = {u"exename", u"filename", u"slide", u"time", u"display", u"startup"};

bool TakesValue(const std::u16string& name) {
  return std::find(std::begin(kValueSwitches), std::end(kValueSwitches), name) != std::end(kValueSwitches);
}

// The screen-saver switches the system gives a screen saver: "/s", "/c", "/p", "/a", in either
// case, alone or with ":" and a window handle ("/c:1234"; "/p" gives its handle as the next word).
bool IsScreenSaverSwitch(const std::u16string& word) {
  if (word.size() < 2 || word[0] != u'/') return false;
  const char16_t letter = static_cast<char16_t>(word[1] | 0x20);
  return letter >= u'a' && letter <= u'z' && (word.size() == 2 || word[2] == u':');
}

bool IsNumber(const std::u16string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

std::u16string BareShowPath(TStringList* words) {
  std::u16string current;       // the switch the next word may belong to
  bool screenSaverWord = false;  // the word before was a screen-saver switch
  for (int32_t i = 1; words && i < words->GetCount(); ++i) {
    const std::u16string word = words->Get(i);
    const bool afterScreenSaver = std::exchange(screenSaverWord, false);
    if (word.empty()) continue;
    if (word[0] == u'-') {
      current = LowerCase(word.substr(1));
      continue;
    }
    const bool switchValue = TakesValue(current);
    current.clear();
    if (switchValue) continue;
    if (IsScreenSaverSwitch(word)) {
      screenSaverWord = true;
      continue;
    }
    if (afterScreenSaver && IsNumber(word)) continue;  // the screen saver's window handle
    return word;
  }
  return std::u16string();
}

TShowArgument ReadShowArgument(TStringList* words, TCommandsStorage* switches) {
  auto first = [&](const char16_t* name) -> std::u16string {
    TCommand* command = switches ? switches->Find(name) : nullptr;
    TCommandItem* item = command ? command->GetParam(0) : nullptr;
    return item ? item->Text : u"";
  };
  if (std::u16string file = first(u"filename"); !file.empty()) return TShowArgument{file, true};
  if (std::u16string file = first(u"exename"); !file.empty()) return TShowArgument{file, false};
  std::u16string bare = BareShowPath(words);
  if (bare.empty()) return TShowArgument{};
  // A shell, a file manager and a desktop entry all name files from the current folder. A
  // backslash is a character of a name here: a name that holds one and is there as spelled is
  // that file (the gate gives the absolute path its Windows form).
  if (bare[0] != u'/' && bare.find(u'\\') != std::u16string::npos) {
    const std::u16string spelled = win::WindowsFormOf(SystemPathOf(GetCurrentDir()) + u"/" + bare);
    if (FileExists(spelled) || DirectoryExists(spelled)) bare = spelled;
  }
  std::u16string relative = ShowPathOf(bare);
  if (relative == u".") relative.clear();
  while (relative.compare(0, 2, u".\\") == 0) relative.erase(0, 2);
  const std::u16string path = ExpandPath(relative, false);
  if (DirectoryExists(path)) return TShowArgument{CombinePath(path, u"Project.kav"), true};
  return TShowArgument{path, LowerCase(ExtractFileExt(path)) == u".kav"};
}

intptr_t GetStartupWindow(TStringList* words) {
  if (!words || words->GetCount() < 3) return 0;  // the program's path and two parameters
  const std::u16string last = words->Get(words->GetCount() - 1);
  return TCommandItem(last).AsIntegerDef(0);
}

// ---- slide times ----------------------------------------------------------------------------

namespace {

bool HasEnd(const TKavSource& source) { return source.RepeatMode != 0; }

// The slide index at t across passes (the lead-in counts as the first slide); a show with an
// end stays on its last slide past it.
int64_t ShowIndexAtTime(TKavSource& source, double t) {
  int64_t index = std::max(source.SlideIndexAtTime(t), 0);
  if (HasEnd(source)) index = std::min<int64_t>(index, std::max(source.SlideCount - 1, 0));
  return index;
}

TSlideTiming TimingOf(TKavSource& source, int64_t index) {
  TSlideTiming timing;
  source.GetSlideTiming(static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX)), timing);
  return timing;
}

// Where a jump onto the slide of index lands. Its start; a slide that comes in by a cut 1 ms
// later, since at its very start the slide before still stands (the last slide of a show with
// an end is moved on by the engine instead). Paused, past its transition in, so that the slide
// stands whole rather than the slide before it: inside the slide all the same, 1 ms before its
// end at the latest, since from its end on Next would leave out the following slide, a pausing
// end there would lie behind the show and the end of a show with an end would be reached.
double LandingTime(TKavSource& source, int64_t index, bool paused) {
  const TSlideTiming slide = TimingOf(source, index);
  const double start = std::nearbyint(slide.Start);
  if (slide.TransIn == 0) return HasEnd(source) && index == source.SlideCount - 1 ? start : start + 1;
  if (!paused) return start;
  const double whole = start + std::nearbyint(slide.TransIn);
  return std::max(start + 1, std::min(whole, std::nearbyint(slide.Stop) - 1));
}

}  // namespace

int32_t SlideAtTime(TKavSource& source, double t) {
  if (source.SlideCount <= 0) return 0;
  return static_cast<int32_t>(ShowIndexAtTime(source, t) % source.SlideCount);
}

double SlideStartTime(TKavSource& source, int32_t index, bool paused) {
  if (source.SlideCount <= 0) return 0;
  index = std::max(index, 0);
  if (HasEnd(source)) index = std::min(index, source.SlideCount - 1);
  return LandingTime(source, index, paused);
}

double NextSlideTime(TKavSource& source, double t, bool paused) {
  if (source.SlideCount <= 0) return t;
  const int64_t from = ShowIndexAtTime(source, t);
  // Without an end, one pass and a slide further always starts after t (unless every slide
  // is empty, when nothing moves).
  const int64_t last = HasEnd(source) ? source.SlideCount - 1 : std::min<int64_t>(from + source.SlideCount + 1, INT32_MAX);
  for (int64_t i = from; i <= last; ++i) {
    const TSlideTiming slide = TimingOf(source, i);
    if (slide.Start <= t) continue;
    return LandingTime(source, i, paused);
  }
  return t;  // on the last slide of a show with an end: nowhere further to go
}

double PreviousSlideTime(TKavSource& source, double t, bool paused) {
  if (source.SlideCount <= 0) return 0;
  int64_t index = ShowIndexAtTime(source, t);
  if (t < TimingOf(source, index).Start) --index;
  index = std::max<int64_t>(index, 0);
  const TSlideTiming slide = TimingOf(source, index);
  if (t < slide.Start + slide.TransIn + 500) --index;
  return LandingTime(source, std::max<int64_t>(index, 0), paused);
}

std::u16string ShowPathOf(const std::u16string& text) {
  std::u16string path = !text.empty() && text[0] == u'/' ? win::WindowsFormOf(text) : text;
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

std::u16string SystemPathOf(const std::u16string& path) {
  const std::string posix = win::PosixPathOf(path);
  return posix.empty() ? path : Utf8ToWide(posix);
}

// ---- the program file's hooks ---------------------------------------------------------------

void ProvideBridgeLibrary(TKavShowLocator*) {
  // A library carried inside a show is never loaded (running code from show data is unsafe):
  // the player's own media bridge is used, which the decoders load when they first need it.
}

void DecideExclusiveMode(TKavShowLocator* show) {
  TKavSource* source = show ? show->GetSource() : nullptr;
  const bool noExclusive = source && TIniList::ReadBool(source->MainSection, u"opt_scr_noexclusive", false);
  win::BOOL composition = 0;
  DwmIsCompositionEnabled(composition);
  SetExclusiveOption(ExclusiveOptionFor(composition != 0, noExclusive));
}

// ---- the error box --------------------------------------------------------------------------

void ReportPlayerError(TOxForm* form, const std::u16string& text) {
  // Drivers without a screen show no box: the text goes to standard error instead. A box that
  // the display cannot show puts its text there itself (the window layer does), so the text is
  // said there once either way.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool noBox = !driver || std::string(driver) == "offscreen" || std::string(driver) == "dummy";
  if (noBox) {
    const std::string lines = win::MessageBoxLines(WideToUtf8(text));
    std::fprintf(stderr, "%s: %s\n", WideToUtf8(kPlayerErrorCaption).c_str(), lines.c_str());
    std::fflush(stderr);
  }
  WriteToGlobalLog(std::u16string(kPlayerErrorCaption) + u": " + text);
  if (noBox) return;
  if (form) {
    ShowError(form, text);
  } else {
    WndAPI().MessageBox(nullptr, text, kPlayerErrorCaption, 48);
  }
}

// ---- the form -------------------------------------------------------------------------------

TMainForm::TMainForm(TShowViewerFactory viewerFactory, TFormControllerFactory factory) : TOxForm(factory) {
  TStringList* words = CommandWords();
  for (int32_t i = 1; words && i < words->GetCount(); ++i)
    if (words->Get(i) == u"-startup") StartupMode = true;
  if (StartupMode) {
    SetStayOnTop(true);
    SetBorderIcons(biSystemMenu);
  }
  viewer_ = viewerFactory ? viewerFactory(this) : MakeRef<TKavShowViewer>(this);
  viewer_->SetSync(true);
  viewer_->SetCover(CommandSwitches() && CommandSwitches()->Find(u"cover"));
  viewer_->OnTime = TViewerTimeHandler::Of<&TMainForm::ViewerTime>(this);
  viewer_->OnAction = TViewerActionHandler::Of<&TMainForm::ViewerAction>(this);
  viewer_->OnImage = TViewerImageHandler::Of<&TMainForm::ViewerImage>(this);
  viewer_->OnFailure = TViewerFailureHandler::Of<&TMainForm::ViewerFailure>(this);
}

void TMainForm::MakeMouseMonitor() {
  mouseMonitor_ = MakeRef<TMouseMonitor>(this, false);
  mouseMonitor_->OnHiddenChanged = TMonitorNotify::Of<&TMainForm::MonitorHiddenChanged>(this);
  mouseMonitor_->OnPoll = TMonitorNotify::Of<&TMainForm::MonitorPoll>(this);
  mouseMonitor_->SetOnEnter(TMonitorNotify::Of<&TMainForm::MonitorEnterLeave>(this));
  mouseMonitor_->SetOnLeave(TMonitorNotify::Of<&TMainForm::MonitorEnterLeave>(this));
}

void TMainForm::Start() {
  MakeMouseMonitor();
  TCommandsStorage* switches = CommandSwitches();
  const TShowArgument argument = ReadShowArgument(CommandWords(), switches);
  std::u16string file = argument.File;
  FileGiven = argument.IsProject;
  if (file.empty()) file = StartProgramPath();
  file = ResolveRelativePath(ProgramFolder(), ShowPathOf(file));
  ShowFile = FileGiven ? file : u"";
  const TStartPosition start = ReadStartPosition(switches);
  if (OpenShow(file, !FileGiven, start.IsTime, true, start.Position)) {
    viewer_->SetPaused(false);
  } else {
    StartFailed = true;
    SetExitCode(1);
    Close();
  }
  CreatedTick = win::GetTickCount();
}

TKavSource* TMainForm::Source() { return show_ ? show_->GetSource() : nullptr; }

bool TMainForm::OpenShow(const std::u16string& fileName, bool fromContainer, bool positionIsTime, bool showWindow,
                         int32_t position) {
  const bool wasPlaying = !viewer_->Paused();
  if (wasPlaying) viewer_->SetPaused(true);
  TRef<TKavShowLocator> show;
  if (fromContainer) {
    std::u16string error;
    const std::u16string first = LocateShow(fileName);
    show = OpenExeShow(first, error);
    if (!show) {
      // The show beside a player file; a name that ends in ".kvshow" already was that one.
      const std::u16string second = LocateShow(ChangeFileExt(fileName, u".kvshow"));
      const bool another = SystemPathOf(second) != SystemPathOf(first);
      std::u16string secondError;
      if (another) show = OpenExeShow(second, secondError);
      if (!show) {
        // The opener's last word on the show, else its first.
        if (!secondError.empty()) error = secondError;
        std::u16string tried = Quoted(SystemPathOf(first));
        if (another) tried += u" or " + Quoted(SystemPathOf(second));
        ShowError((error.empty() ? std::u16string(u"Can`t Load Show") : error) + u"\r" + tried);
        return false;
      }
    }
  } else {
    const std::u16string path = ShowPathOf(fileName);
    show = OpenShowFile(path);
    if (!show) {
      ShowError(u"Can`t Load .kav File\r" + ProjectNamed(path));
      return false;
    }
    SetCurrentShowLocator(show.get());
    // The pair that makes the player file named by the show open this project.
    const std::u16string exe = TIniList::ReadString(show->GetSource()->MainSection, u"opt_exefn", u"");
    if (!exe.empty()) SetShowRedirection(exe, path);
  }
  // A show without slides has nothing to play (random bytes or an empty file read as such).
  if (!show->GetSource() || show->GetSource()->SlideCount < 1) {
    SetCurrentShowLocator(show_.get());
    ShowError(std::u16string(kNoSlidesError) + u"\r" +
              Quoted(SystemPathOf(fromContainer ? fileName : ShowPathOf(fileName))));
    return false;
  }
  // Both of the program file's hooks run once the show is open (the bridge needs the show).
  DecideExclusiveMode(show.get());
  ProvideBridgeLibrary(show.get());
  TKavSource* source = show->GetSource();
  KAV_ASSERT(source, "Slideshow not Assigned");
  show_ = show;
  if (showWindow && !ShowInTaskbar()) SetShowInTaskbar(true);
  inputMapping_ = MakeRef<TInputMappingClass>(show->Project);
  WheelEnabled = !TIniList::ReadBool(source->MainSection, u"opt_lockwheel", false);
  SetCaption(TIniList::ReadString(source->MainSection, u"opt_scr_caption", kDefaultCaption));
  if (mouseMonitor_)
    ApplyHideCursorOption(mouseMonitor_.get(), TIniItem::GetInt(source->MainSection->FindBytes("opt_hidecursor"), 0),
                          TIniItem::GetInt(source->MainSection->FindBytes("opt_hc2_hideinterval"), 0));
  TSystemServiceHooks& services = SystemServiceHooks();
  if (!source->ScreenSaver) {
    services.KeepDisplayOn();
  } else {
    bool screenSaverSwitch = false;
    TStringList* words = CommandWords();
    for (int32_t i = 1; words && i < words->GetCount(); ++i)
      if (words->Get(i) == u"/s" || words->Get(i) == u"/S") screenSaverSwitch = true;
    if (services.IsAnotherInstanceRunning() || !screenSaverSwitch) return false;
    services.MarkAsScreenSaver();
  }
  viewer_->Open(show->Accessor, show->Project, 0);
  if (position > 0 || positionIsTime) {
    const int32_t slide = std::min(position, source->SlideCount - 1);
    viewer_->SetPosition(positionIsTime ? position : static_cast<int32_t>(SlideStartTime(*source, slide, false)));
  }
  if (wasPlaying) viewer_->SetPaused(false);
  CurrentFile = fileName;
  ExeFileName = TIniList::ReadString(source->MainSection, u"opt_exefn", u"");
  ShowFolder = fromContainer ? u"" : ExtractFilePath(ShowPathOf(fileName), false);
  return true;
}

bool TMainForm::Dispatch(const TKavActionInfo& action) {
  if (OpenDialogs > 0 || !viewer_) return false;
  TKavSource* source = Source();
  const double now = viewer_->Time();
  switch (action.Kind) {
    case 1:
      CloseOK = true;
      Close();
      return true;
    case 2:
      if (source)
        viewer_->SetPositionAndPause(static_cast<int32_t>(PreviousSlideTime(*source, now, viewer_->Paused())),
                                     viewer_->Paused());
      return true;
    case 3:
      if (viewer_->StoppedAtBarrier()) {
        viewer_->ClearBarrier();
      } else if (source) {
        viewer_->SetPositionAndPause(static_cast<int32_t>(NextSlideTime(*source, now, viewer_->Paused())),
                                     viewer_->Paused());
      }
      return true;
    case 4:
      viewer_->ShowHelp();
      return true;
    case 5:
      if (viewer_->StoppedAtBarrier()) viewer_->ClearBarrier();
      else viewer_->SetPaused(!viewer_->Paused());
      return true;
    case 6:
      viewer_->RequestPicture();
      return true;
    case 7: {
      if (!source) return true;
      int32_t index = action.Value;
      if (index < 0) {
        index = -1;
        for (size_t i = 0; i < source->SlideTimes.size(); ++i)
          if (source->SlideTimes[i].SlideId == action.Text) index = static_cast<int32_t>(i);
        if (index < 0) return true;  // no slide of that name: nothing moves
      }
      // A slide of the first pass; the End key asks for one past the last.
      index = std::min(index, std::max(source->SlideCount - 1, 0));
      viewer_->SetPosition(static_cast<int32_t>(SlideStartTime(*source, index, viewer_->Paused())));
      return true;
    }
    case 8: {
      const std::u16string lower = LowerCase(action.Text);
      const bool hasScheme = lower.rfind(u"http://", 0) == 0 || lower.rfind(u"https://", 0) == 0;
      RunCommand(hasScheme ? action.Text : u"http://" + action.Text);
      return true;
    }
    case 9:
      RunCommand(LowerCase(action.Text).rfind(u"mailto:", 0) == 0 ? action.Text : u"mailto:" + action.Text);
      return true;
    case 10:
      RunCommand(action.Text);
      return true;
    case 11:
      Close();
      RunCommand(action.Text);
      return true;
    case 12:
    case 14:
      OpenAnotherShow(action.Text, action.Kind == 14);
      return true;
    case 13:
      viewer_->SetPaused(true);
      viewer_->SetPosition(0);
      return true;
    case 15:
      return true;  // the engine opens the dialog slide
    case 16:
      CloseOK = true;
      Close();
      return true;
    case 19:
      viewer_->SetPositionAndPause(action.Value, viewer_->Paused());
      return true;
    default:
      return false;
  }
}

bool TMainForm::OpenAnotherShow(const std::u16string& text, bool withReturn) {
  TRef<TStringList> words = MakeRef<TStringList>();
  TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
  // The text has no program path: a placeholder stands where the splitter expects one.
  ParseCommandLine(u"player " + text, words.get(), switches.get());
  TCommand* plain = switches->Find(u"");
  TCommandItem* fileItem = plain ? plain->GetParam(1) : nullptr;
  if (!fileItem) return false;
  std::u16string file = LocateShow(ShowPathOf(fileItem->Text));
  if (!FileExists(file) && !ExeFileName.empty()) {
    for (const std::u16string& base : {ExtractFilePath(CurrentFile, true), ExtractFilePath(ExeFileName, true)}) {
      const std::u16string candidate = ResolveRelativePath(base, ShowPathOf(fileItem->Text));
      if (FileExists(candidate)) {
        file = candidate;
        break;
      }
    }
  }
  const TStartPosition start = ReadStartPosition(switches.get());
  if (file != CurrentFile) {
    // A player file stands for the show OpenShow opens for it: the one packed in it, else the
    // ".kvshow" beside it.
    std::u16string packed = file;
    if (!TKavUnpack(packed).IsOpen()) packed = LocateShow(ChangeFileExt(file, u".kvshow"));
    if (!TKavUnpack(packed).IsOpen()) {
      ShowError((FileExists(file) ? u"Not KavShow Executable File or File Corrupted:\r" : u"KavShow File not Found:\r") +
                SystemPathOf(file));
      return false;
    }
    std::u16string error;
    TRef<TKavShowLocator> probe = OpenExeShow(packed, error);
    const std::u16string exe =
        probe && probe->GetSource() ? TIniList::ReadString(probe->GetSource()->MainSection, u"opt_exefn", u"") : u"";
    // Opening made the probe current: the show playing now stays the current one.
    SetCurrentShowLocator(show_.get());
    if (exe != ExeFileName) {
      ShowError(u"KavShow ExeFile Version Mismatch:\r" + SystemPathOf(file));
      return false;
    }
  }
  WriteToGlobalLog(u"Open show: " + file);
  std::u16string item;
  if (withReturn) {
    const int32_t slide = Source() ? SlideAtTime(*Source(), viewer_->Time()) : 0;
    item = Quoted(CurrentFile) + u" -slide " + IntToStr(slide + 1);
  }
  const bool wasPaused = viewer_->Paused();
  if (OpenShow(file, file != ShowFile, start.IsTime, true, start.Position)) {
    if (withReturn) runStack_.push_back(item);
    viewer_->SetPaused(false);
    return true;
  }
  if (withReturn) {
    viewer_->SetPaused(wasPaused);
  } else {
    CloseOK = true;
    Close();
  }
  return false;
}

void TMainForm::CloseQuery(int32_t& action) {
  if (OpenDialogs > 0) {
    action = caNone;
    return;
  }
  if (Closing) return;
  if (!show_) {
    TerminateApplication();
    return;
  }
  Closing = true;
  TKavSource* source = Source();
  int32_t runApp = TIniItem::GetInt(source->MainSection->FindBytes("opt_runapponexit"), 0);
  if (TIniList::ReadBool(source->MainSection, u"opt_runapponexitiflastslide", true) && !LastSlideReached) runApp = 0;
  if (!CloseOK) runApp = 0;
  const bool closeWasOK = CloseOK;
  LastSlideReached = false;
  CloseOK = false;
  if (runApp > 0) {
    const std::u16string program = TIniList::ReadString(source->MainSection, u"opt_runapponexitfn", u"");
    if (runApp == 2) {
      if (OpenAnotherShow(program, false)) {
        Closing = false;
        action = caNone;
        return;
      }
    } else {
      RunCommand(program);
    }
  } else if (closeWasOK && !runStack_.empty()) {
    const std::u16string entry = runStack_.back();
    runStack_.pop_back();
    if (OpenAnotherShow(entry, false)) {
      Closing = false;
      action = caNone;
      return;
    }
  }
  viewer_->OnTime = {};
  viewer_->OnAction = {};
  viewer_->OnImage = {};
  viewer_->OnFailure = {};
  action = caHide;
  viewer_->StopEngine();
  win::Sleep(300);
  TerminateApplication();
}

bool IsResumeKey(int32_t key) {
  switch (key) {
    case 32: case 34: case 39: case 40: case 176: case 179: return true;
    default: return false;
  }
}

void TMainForm::KeyEvent(uint16_t keyState, char16_t& key, uint8_t action) {
  if (OpenDialogs > 0) return;
  constexpr char16_t kEnter = 13, kEscape = 27, kF1 = 112;
  if (StartupMode && key == kEnter && action == kaDown) {
    TKavActionInfo close;
    MakeActionInfo(16, 0, u"", close);
    Dispatch(close);
    return;
  }
  if (viewer_->DialogShown()) {
    if (key == kEscape && action == kaDown) viewer_->CloseDialog();
    if (key != kF1) return;
  }
  if (inputMapping_ && action == kaDown) {
    if (TKeyMap* binding = inputMapping_->KeyAction(static_cast<uint8_t>(keyState), key, kKeyKindDown)) {
      if (binding->Action.Kind == kActionHelp) viewer_->ShowHelp();
      else Dispatch(binding->Action);
    }
  }
  if (action == kaDown && IsResumeKey(key) && viewer_->StoppedAtBarrier()) viewer_->ClearBarrier();
  Parent::KeyEvent(keyState, key, action);
}

void TMainForm::MouseEvent(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y) {
  if (OpenDialogs > 0 || win::GetTickCount() - CreatedTick < kMouseQuietMs) return;
  UpdateCursor();
  TKavActionInfo mapped;
  if (inputMapping_) {
    // A click is complete at the button's release; a press or a move with a button held is no
    // button event of the mapping, or one click would carry its action more than once.
    const uint8_t kind = action == maUp ? kMouseKindButton : action == maDoubleClick ? kMouseKindDoubleClick : 0;
    inputMapping_->MouseAction(action == maDown || action == maDoubleClick, x, y, kind, button, mapped);
  }
  if (mouseMonitor_ && mouseMonitor_->Hidden() && mapped.Kind != kActionHelp) {
    // A hidden cursor clicks no slide object: the mapped action is carried out here.
    if (mapped.Kind != 0) Dispatch(mapped);
  } else if (mapped.Kind != 0) {
    viewer_->MouseEventWithAction(action, x, y, button, keyState, mapped);
  } else {
    viewer_->MouseEvent(action, x, y, button, keyState);
  }
  Parent::MouseEvent(keyState, x, action, button, y);
}

void TMainForm::WheelEvent(uint8_t keyState, int32_t x, int32_t notches, int32_t y) {
  if (OpenDialogs == 0 && WheelEnabled && show_ && notches != 0) {
    if (keyState == 8) {
      TKavActionInfo move;
      MakeActionInfo(notches < 0 ? 3 : 2, 0, u"", move);
      Dispatch(move);
    } else {
      // Away from the user goes back in the show; 64 bits, then clamped to the show's range.
      const int64_t position = int64_t(viewer_->Time()) - int64_t(notches) * 700;
      viewer_->SetPositionAndPause(int32_t(std::clamp<int64_t>(position, 0, INT32_MAX)), viewer_->Paused());
    }
  }
  Parent::WheelEvent(keyState, x, notches, y);
}

void TMainForm::ShowError(const std::u16string& text) {
  SetExitCode(1);
  ReportPlayerError(this, text);
}

void TMainForm::RunCommand(const std::u16string& text) { RunFromForm(this, text, ShowFolder); }

void TMainForm::TerminateApplication() {
  if (Application()) Application()->Terminate();
}

void TMainForm::ViewerTime(TRefObject*, bool atEnd) {
  if (!atEnd || Closing) return;
  TKavSource* source = Source();
  if (source && source->RepeatMode == 1) {
    LastSlideReached = true;
    CloseOK = true;
    Close();
  }
}

void TMainForm::ViewerAction(TRefObject*, const TKavActionInfo& action) {
  if (InDispatch) return;
  InDispatch = true;
  try {
    Dispatch(action);
  } catch (...) {
    InDispatch = false;
    throw;
  }
  InDispatch = false;
}

void TMainForm::ViewerImage(TRefObject*, TImage* image) {
  // The answer to the print action's picture request: the show stands while the dialog runs,
  // and goes on as it was however the dialog ends.
  if (!image || !show_ || OpenDialogs > 0) return;
  const bool wasPaused = viewer_->Paused();
  viewer_->SetPaused(true);
  TKavSource* source = Source();
  const int32_t slide = source && source->SlideCount > 0 ? SlideAtTime(*source, viewer_->Time()) : -1;
  TRef<TCallBackClass> context = MakeRef<TCallBackClass>(show_.get(), image, slide);
  ++OpenDialogs;
  try {
    RunPrintDialog(context.get());
  } catch (...) {
    --OpenDialogs;
    viewer_->SetPaused(wasPaused);
    throw;
  }
  --OpenDialogs;
  viewer_->SetPaused(wasPaused);
}

void TMainForm::RunPrintDialog(TCallBackClass* context) {
  const intptr_t window = Controller() ? Controller()->GetHandle() : 0;
  TKavPrintDialog::Execute(reinterpret_cast<win::HWND>(window), show_->Project, context->Callback());
}

void TMainForm::FireEvent(uint8_t code) {
  Parent::FireEvent(code);
  if ((code == fcActivated || code == fcDeactivated) && viewer_) viewer_->SetWindowActive(code == fcActivated);
}

// ---- the cursor -----------------------------------------------------------------------------

void TMainForm::UpdateCursor() {
  const bool overPanel = viewer_ && viewer_->CursorName() == kNavPanelCursor;
  int32_t cursor = crDefault;
  if (mouseMonitor_ && mouseMonitor_->Hidden() && !overPanel) {
    cursor = crNone;
  } else if (viewer_ && viewer_->CursorOnLink()) {
    cursor = crHandPoint;
  }
  if (cursor != Cursor()) SetCursor(cursor);
}

void TMainForm::MonitorHiddenChanged(TRefObject* sender) {
  auto* monitor = static_cast<TMouseMonitor*>(sender);
  // Over the navigation panel the cursor stays: the monitor is made to show it again.
  if (monitor->Hidden() && viewer_ && viewer_->CursorName() == kNavPanelCursor) {
    monitor->SetHidden(false);
    return;
  }
  UpdateCursor();
}

void TMainForm::MonitorPoll(TRefObject*) { UpdateCursor(); }

void TMainForm::MonitorEnterLeave(TRefObject* sender) {
  // A pointer outside the window hovers nothing: the engine clears its hover states.
  if (viewer_ && !static_cast<TMouseMonitor*>(sender)->Inside()) viewer_->MouseEvent(maMove, INT32_MAX, INT32_MAX, 0, 0);
}

void TMainForm::ViewerFailure(TRefObject*, const std::u16string& text) {
  // The show stands for good: say why and end with status 1.
  ShowError(text);
  CloseOK = false;
  Close();
}

void TMainForm::Dispose() {
  if (viewer_) {
    viewer_->OnTime = {};
    viewer_->OnAction = {};
    viewer_->OnImage = {};
  }
  if (mouseMonitor_) {
    mouseMonitor_->FormClosing = true;
    mouseMonitor_->OnHiddenChanged = {};
    mouseMonitor_->OnPoll = {};
    mouseMonitor_->SetOnEnter({});
    mouseMonitor_->SetOnLeave({});
  }
  mouseMonitor_.reset();
  inputMapping_.reset();
  viewer_.reset();
  show_.reset();
  runStack_.clear();
  Parent::Dispose();
}
