/*
 * Runs the player process from its arguments to its exit status. RunKavViewer answers help first,
 * then takes over SIGTERM and SIGINT, opens an SDL window backend and refuses a screenless driver
 * unless SDL_VIDEODRIVER names it. Only then are the units started. RunPlayer works between the
 * units' start and their shutdown: it starts the image library, log, application and main form,
 * and runs the message loop only when the form opened a show. Teardown undoes each setting in the
 * reverse order of its start, with the close signals restored last.
 */
#include "Kav/KavViewer/KavViewer.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Kav/KavViewer/KavCloseSignals.h"
#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/KavViewer/KavUnits.h"
#include "Kav/KavViewer/MainUnit.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxCommandLine.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"
#include "platform/dialogs/owndialogs.h"
#include "platform/kernel/files.h"
#include "platform/user/backend.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/window.h"

namespace {

constexpr const char kUsage[] =
    "Usage: kavviewer [SWITCH...] [SHOW]\n"
    "Plays a packed slideshow in a window of its own; the show closes itself at its end, or by\n"
    "Escape, its close button, SIGTERM or SIGINT.\n"
    "\n"
    "Where the show comes from:\n"
    "  kavviewer                  the show packed inside the program file itself (kvpack pack\n"
    "                             --prefix kavviewer), else the show beside it: the program's\n"
    "                             own name with .kvshow (kavviewer.kvshow in its folder)\n"
    "  -exename SHOW              a packed show, or a player file with a show packed inside\n"
    "  -filename PROJECT.kav      an unpacked project; its files are read from its folder\n"
    "                             (a relative SHOW or PROJECT.kav after -exename or -filename\n"
    "                             is found from the program's folder, not the current one)\n"
    "  SHOW                       as -exename SHOW, or as -filename for a .kav file or a\n"
    "                             project's folder (its Project.kav); found from the current\n"
    "                             folder; -exename and -filename win over it\n"
    "\n"
    "Where it starts:\n"
    "  -slide N                   at slide N (1 is the first)\n"
    "  -time MS                   MS milliseconds into the show\n"
    "\n"
    "How it is shown:\n"
    "  -cover                     the slides fill the window, their edges cut, rather than fit\n"
    "  -display N                 on monitor N (1 is the first)\n"
    "  -resize                    in a window that can be resized\n"
    "  -desktopalign              placed on the whole desktop rather than on one monitor\n"
    "  -noicc                     without colour profiles\n"
    "\n"
    "Screen saver:\n"
    "  /s                         play as a screen saver: a player file named NAME.scr plays its\n"
    "                             show only with /s (or /S), and one instance at a time\n"
    "  -startup HANDLE            stay on top; Enter closes the show; the window HANDLE comes to\n"
    "                             the front afterwards\n"
    "\n"
    "Log:\n"
    "  -log                       the log on standard error\n"
    "  -filelog                   the log in a file beside the program (its name with .log)\n"
    "\n"
    "  -h, --help                 this text\n"
    "\n"
    "Exit status: 0 when the show ended or was closed, 1 when no show could be played or there\n"
    "is no display, 130 when SIGINT closed it, 143 when SIGTERM closed a message box.\n";

// "--help" or "-h" among the program's arguments.
bool HelpAsked() {
  const std::vector<std::u16string> words = win::GetCommandLineArgs();
  // Word 0 is skipped, so only the arguments count; a help switch anywhere among them wins, before
  // any display is opened.
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i] == u"--help" || words[i] == u"-h") return true;
  return false;
}

// False, not a crash, when no switches were parsed at all.
bool HasSwitch(const char16_t* name) { return CommandSwitches() && CommandSwitches()->Find(name); }

void StartLog() {
  // -filelog wins when both -filelog and -log are given. A file that cannot be opened leaves the
  // log as it was and only writes a line to standard error.
  if (HasSwitch(u"filelog")) {
    try {
      SetLog(MakeRef<TFileLog>(ChangeFileExt(ProgramPath(), u".log"), false));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kavviewer: the log file cannot be opened: %s\n", e.what());
    }
  } else if (HasSwitch(u"log")) {
    SetLog(MakeRef<TStdLog>());
  }
  // The banner goes to whatever log is in force, switch or not, and pairs with WriteFooter at the
  // end of RunPlayer.
  GetLog()->WriteBanner();
}

// Steps 2-15 of the start-up, between the units' start and their shutdown.
void RunPlayer(const std::shared_ptr<win::SdlWindowBackend>& backend) {
  win::SetErrorMode(0x8001);
  InitImageLib();
  // Below 16 bits the start-up stops before the log and the application exist, so only the image
  // library needs undoing here.
  if (GetDisplayBitDepth() < 16) {
    ReportPlayerError(nullptr, u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.");
    SetExitCode(1);
    DoneImageLib();
    return;
  }
  StartLog();
  SetColorProfilesOff(HasSwitch(u"noicc"));
  TRef<TApplication> application = CreateApplication();
  application->Initialize();
  TRef<TMainForm> form;
  // If the form's constructor throws, form is still null and the error box has no owner. Resetting
  // the form keeps the message loop from running.
  try {
    form = MakeRef<TMainForm>();
    form->Start();
  } catch (const std::exception& e) {
    SetExitCode(1);
    ReportPlayerError(form.get(), Utf8ToWide(e.what()));
    form.reset();
  }
  TRef<TTestInput> testInput;
  TRef<TCloseOnSignal> closeOnSignal;
  // Start sets StartFailed when no show opens, so the loop runs only with a playing show. The test
  // input and the signal closer live only around Run.
  if (form && !form->StartFailed) {
    testInput = TTestInput::StartFromEnvironment(backend, form.get());
    closeOnSignal = MakeRef<TCloseOnSignal>(form.get());
    application->Run();
  }
  // Both hold the form's pointer, so they are released before the form.
  closeOnSignal.reset();
  testInput.reset();
  // GetStartupWindow returns 0 when there are fewer than three command words.
  if (form && form->StartupMode)
    win::SetForegroundWindow(reinterpret_cast<win::HWND>(GetStartupWindow(CommandWords())));
  // A throw while the form is freed is only logged, so the application's shutdown, the footer and
  // DoneImageLib still run.
  try {
    form.reset();
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"Exception at MainForm.Free (" + Utf8ToWide(e.what()) + u")");
  }
  application->Shutdown();
  application.reset();
  GetLog()->WriteFooter();
  DoneImageLib();
}

}  // namespace

int RunKavViewer() {
  if (HelpAsked()) {
    std::fputs(kUsage, stdout);
    // Help exits with 1 when stdout cannot be flushed, for example into a closed pipe.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // SIGTERM and SIGINT close the show (KavCloseSignals.h); SDL's own handlers would swallow them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Installed before SDL starts, so the hint above has already kept SDL's handlers out.
  InstallCloseSignals();
  std::string error;
  std::shared_ptr<win::SdlWindowBackend> backend = win::SdlWindowBackend::Create(&error);
  if (!backend) {
    std::fprintf(stderr, "kavviewer: no display to show the slideshow on (%s)\n", error.c_str());
    return 1;
  }
  // SDL falls back to its screenless drivers when no display answers: the show would play
  // where nobody sees it. They serve only when asked for by name (the tests' offscreen runs).
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  const bool screenless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  // With driver "dummy" and SDL_VIDEODRIVER=dummy the run goes on. With driver "offscreen" and the
  // variable unset it ends with 1.
  if (screenless && !(wanted && std::strcmp(wanted, driver) == 0)) {
    std::fprintf(stderr, "kavviewer: no display to show the slideshow on (set DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }
  win::SetWindowBackend(backend);
  win::UseSdlDisplayMonitors();
  win::UseBackendMessageBoxes();
  // Someone at the display answers the file and print dialogs.
  win::UseOwnDialogs(!screenless);
  // A failed start has already shut down the units it started, so here only the window layer's
  // settings are undone.
  if (!StartPlayerUnits()) {
    win::UseOwnDialogs(false);
    win::SetWindowBackend(nullptr);
    return 1;
  }
  // A throw out of RunPlayer becomes status 1 with its text reported, and the shutdown below still
  // runs.
  try {
    RunPlayer(backend);
  } catch (const std::exception& e) {
    SetExitCode(1);
    ReportPlayerError(nullptr, Utf8ToWide(e.what()));
  }
  // The status is fixed from the exit code before any teardown.
  const int status = StatusAfterSignal(ExitCode());
  // The current show holds the last pictures of the image cache; once it goes, nothing may.
  SetCurrentShowLocator(nullptr);
  // The count is only logged; a nonzero count does not change the status.
  if (const int32_t live = LiveImageHandles(); live != 0)
    WriteToGlobalLog(u"Pictures still held at shutdown: " + Utf8ToWide(std::to_string(live)));
  // The units shut down while the window backend still exists, and it is cleared only after them.
  DonePlayerUnits();
  win::UseOwnDialogs(false);
  win::SetWindowBackend(nullptr);
  RestoreCloseSignals();
  return status;
}
