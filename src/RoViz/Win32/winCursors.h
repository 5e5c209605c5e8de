// The framework's cursor codes (0 to -23) and the cursors they show: system cursors, or the
// program's own cursors 106, 107 and 135. Any other code shows the arrow; -1 shows none.
//
// The program's own cursors stand in for pictures this platform does not have: InitCursors
// registers them as system shapes (106 the hand, 107 the west-east sizer, 135 the north-south
// sizer).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/user/window.h"

// Cursor codes of the framework.
constexpr int32_t crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                  crSizeAll = -5, crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9,
                  crUpArrow = -10, crHourGlass = -11, crNo = -18, crAppStart = -19, crHelp = -20,
                  crHandPoint = -21;

// The cursor of a code (null for crNone).
win::HCURSOR LoadFrameworkCursor(int32_t code);
// Shows the cursor of a code.
void SetFrameworkCursor(int32_t code);
// When the window under the mouse belongs to the calling thread, sends it WM_SETCURSOR with its
// own handle and the hit-test code its WM_NCHITTEST gives for the cursor position.
void RefreshCursor();
win::POINT GetCursorPosition();

void InitCursors();
