// The controls of dialogs built in memory, drawn through the GDI layer in the colours of the
// classic scheme (sysparams.h).
//
// Painting: a control draws its whole client area into the DC that WM_PRINTCLIENT hands it
// (wParam). A dialog paints by composing: its button face, then every child with WS_VISIBLE
// drawn by WM_PRINTCLIENT into a picture of its size and copied to its place. WM_PAINT of a
// dialog composes into its backing image (paint.h); WM_PRINTCLIENT into the DC given. A control
// whose look changes invalidates itself; its WM_PAINT draws it into its visible dialog's
// backing image at its place (a hidden dialog is drawn as a whole when shown). Text uses the
// dialog's font (WM_GETFONT).
//
// - Push button: the face, a frame of one pixel (button shadow), of two (window frame colour)
//   for the default button; pressed, a darker face and the caption one pixel down and right;
//   the caption centred; with the focus, a highlight rectangle inside the frame.
// - Auto check box: a white box with a shadow frame at the left, vertically centred, a check
//   mark in the window text colour when checked, the caption to its right; with the focus, a
//   highlight rectangle round the caption.
// - Static: the text in the button text colour, left aligned or centred (SS_CENTER), one line
//   per "\n".
// - Edit (one line): a white field framed in button shadow (highlight with the focus), the text
//   in the window text colour scrolled so that the caret stays inside, the caret a line of one
//   pixel while the control has the focus. WM_CHAR inserts a character at the caret (not the
//   controls below 32 nor 127; digits only with ES_NUMBER); WM_KEYDOWN takes Backspace, Delete,
//   Left, Right, Home and End; a left press takes the focus and puts the caret at the nearest
//   character boundary; WM_SETTEXT puts the caret at the end.
// Buttons: a left press takes the mouse capture (and the focus, for a tab stop); Space down on
// the button shows it pressed, Space up clicks it.
#pragma once

#include "platform/gdi/handles.h"
#include "platform/user/window.h"

namespace win {

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog's client area and its visible children drawn into dc (at the client origin).
void PaintDialog(HWND dialog, HDC dc);
// WM_PAINT of a dialog: composes into the backing image.
void PaintDialogWindow(HWND dialog);
// WM_PAINT of a control: draws it into its visible dialog's backing image.
void PaintControlWindow(HWND control);
// Draws the dialog into its backing image now (without WM_PAINT).
void DrawDialog(HWND dialog);

}  // namespace win
