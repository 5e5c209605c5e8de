// What the player engine provides to the libraries below it and they reach through globals:
// the show redirection, the exclusive full-screen option of the Direct3D layer, and the hooks
// through which the engine reaches the screen-saver and single-instance services.
//
// The globals are set on the main thread during start-up and when a show is opened.
#pragma once

#include <string>

// ---- show redirection ---------------------------------------------------------------------
//
// After an unpacked show whose options name a player file ("opt_exefn") was opened, the player
// file name is the first of the pair and the show's own path the second; opening that player
// file then opens the show instead.

void SetShowRedirection(const std::u16string& playerFile, const std::u16string& showFile);
const std::u16string& RedirectPlayerFile();
const std::u16string& RedirectShowFile();
// True when the show file is set and fileName is the player file (compared without regard to
// case); showFile is then the file to open instead.
bool RedirectedShow(const std::u16string& fileName, std::u16string& showFile);

// ---- exclusive full-screen option ---------------------------------------------------------

// On from the start; the player's start-up sets it once (ExclusiveOptionFor).
bool ExclusiveOption();
void SetExclusiveOption(bool exclusive);
// Exclusive full screen only without desktop composition and unless the show's option
// "opt_scr_noexclusive" is set.
bool ExclusiveOptionFor(bool compositionEnabled, bool noExclusiveOption);

// ---- system-service hooks -----------------------------------------------------------------
//
// Nothing calls the services directly: the engine goes through these four. Until the services
// start (InitSysServices), each does nothing and answers false; DonePlayerServices clears them.

struct TSystemServiceHooks {
  bool (*MarkAsScreenSaver)();
  bool (*KeepDisplayOn)();
  bool (*RestoreDisplay)();
  bool (*IsAnotherInstanceRunning)();
};

TSystemServiceHooks& SystemServiceHooks();
// The do-nothing hooks, and back to the start state of the redirection and the option.
void InitPlayerServices();
void DonePlayerServices();
