// Closing on a signal. SIGTERM (a session manager logging out, kill) and SIGINT (Ctrl+C in the
// terminal the player was started from) close the show as closing its window does: the main
// form's close runs on the application thread, the engine stops, the units shut down.
//
// - The handler only records which signal came (a lock-free atomic): nothing else is safe in
//   it. A timer on the application thread (TCloseOnSignal) sees the record and closes the form.
// - A dialog running over the form (the print dialog) would refuse the close: it is cancelled
//   first, and the form is closed on the first poll after the dialog's loop has returned.
// - Each handler is installed for one delivery (SA_RESETHAND): when the close did not end the
//   player (the form refused it, or it hangs), the same signal again ends the process the
//   default way.
// - Message boxes: the handler closes the box that is up (its process is killed, the box
//   answers as escaped) and every later one (platform/user/messagebox.h), so the player ends
//   also when the signal comes while it waits for an answer, before or during the show.
// - Exit status: SIGTERM leaves it as the close gives it (0 for a show that played); SIGINT
//   gives 130 (128 + SIGINT), the shell's convention for an interrupted program, unless a
//   failure already set one. A signal that closed a message box gives 128 + its number
//   unless a failure already set one: the question the box asked went unanswered.
// - SDL installs handlers of its own for both signals (they queue a quit event nobody here
//   asks for) unless told not to: the caller sets SDL_HINT_NO_SIGNAL_HANDLERS before SDL starts.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysObj2.h"

class TOxForm;
class TCustomTimer;

// Installs the handlers of both signals and forgets a signal recorded before.
void InstallCloseSignals();
// The default dispositions again; forgets a recorded signal.
void RestoreCloseSignals();
// The signal recorded and not yet taken (0: none); TakeCloseSignal also forgets it.
int PendingCloseSignal();
int TakeCloseSignal();
// The program's exit status given the status of its run: 128 + the signal when a signal
// closed or refused a message box and the run's status is 0.
int StatusAfterSignal(int status);

// Closes the form when a signal was recorded; polls every kPollMs on the application thread
// from its making to its freeing.
class TCloseOnSignal : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr uint32_t kPollMs = 50;

  explicit TCloseOnSignal(TOxForm* form);
  // The poll's work: takes a recorded signal, sets the status it gives and closes the form,
  // after cancelling the dialogs that run; false when no close is due.
  bool CloseIfSignalled();

 protected:
  void Dispose() override;

 private:
  void Poll(TRefObject* sender);

  TOxForm* form_;
  TRef<TCustomTimer> timer_;
  bool closing_ = false;  // a signal came; the close waits for the dialogs to end
};
