// Message boxes on the display: their text, and the process a box is shown in.
//
// SDL shows its X11 box in a child process it forks for the box's life and waits for. That
// child is the player's own, so it must end with the player and must not answer the player's
// signals with the player's handlers (it inherits them: a close handler would only record the
// signal in the child's copy of the program and leave the box up).
//
// - While RunMessageBox runs, the forks made by its thread are marked: before anything else
//   runs in such a child, it is set to die with the thread that made it (PR_SET_PDEATHSIG,
//   SIGKILL; it ends at once when that thread is gone already), SIGHUP, SIGINT, SIGQUIT and
//   SIGTERM take their default action there and no signal is blocked, and its process id is
//   handed to the parent. Forks of other threads are left alone.
// - CloseMessageBoxes, safe in a signal handler, kills the child of the box being shown (the
//   box then answers as escaped) and makes every later box answer so at once, unshown. A
//   program that ends on a signal calls it from its handler: a box never keeps it from ending.
// - One box at a time: RunMessageBox holds a lock while its box is up.
// - The child is signalled through a process descriptor where the kernel has them (Linux
//   5.3), so a child already reaped can never be confused with a new process of its id.
#pragma once

#include <functional>
#include <string>

namespace win {

// The box's text with its line breaks ("\r\n", or a lone "\r" or "\n") as "\n", the only
// break the box and a terminal know.
std::string MessageBoxLines(const std::string& text);

// Runs `show`, which shows one box, with the children it forks marked as above. False when
// boxes are closed: then `show` did not run, or its box was cut short and its answer means
// nothing.
bool RunMessageBox(const std::function<void()>& show);

// Async-signal-safe. Ends the box being shown and refuses every later one.
void CloseMessageBoxes();
bool MessageBoxesClosed();
// How many boxes were refused or cut short since boxes were last opened.
int ClosedMessageBoxCount();
// Boxes show again (a program's start; tests).
void ReopenMessageBoxes();

}  // namespace win
