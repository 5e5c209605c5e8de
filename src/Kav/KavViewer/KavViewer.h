// The player program's body: chooses the window layer's display, starts every unit in order,
// opens the show in the main form, runs the message loop and shuts down. Answers the process's
// exit status: 0 when the show closed itself or was closed (by its window or SIGTERM), 130 when
// SIGINT closed it, 143 when SIGTERM closed a message box, 1 when no show could be played or
// there is no display.
#pragma once

int RunKavViewer();
