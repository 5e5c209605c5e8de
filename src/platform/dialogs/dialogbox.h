// Dialogs built from an in-memory template, run modally by our own window layer.
//
// Template (little-endian, strings UTF-16 with a zero): the 18-byte header (style, extended
// style, item count, x, y, cx, cy), menu, class, caption, point size and face name (the
// DS_SETFONT form); then each item aligned to 4 bytes: style, extended style, x, y, cx, cy,
// id, the class (0xFFFF and an ordinal, or a name), the caption (0xFFFF and an ordinal, or a
// text), the creation-data size and that many bytes. The predefined classes button (ordinal
// 0x0080: push buttons, default push buttons and auto check boxes), edit (0x0081: one line)
// and static (0x0082: text) are served. A template that runs past its end, has more than
// kMaxDialogItems items or names another class fails with -1 (ERROR_INVALID_PARAMETER).
// Positions are dialog units: a horizontal unit is a quarter and a vertical unit an eighth of
// the base unit (6 x 13 pixels for 8 points at 96 pixels per inch, scaled with the point size
// and the screen's vertical DPI). The controls draw with the installed sans-serif family at
// the template's point size (WM_GETFONT of the dialog answers it); the face name is not used.
//
// The runner creates the dialog (class "#32770") and its controls (classes "BUTTON", "EDIT"
// and "STATIC", id in GWL_ID), sends WM_INITDIALOG to the dialog procedure, gives the focus
// to the first visible WS_TABSTOP control unless the procedure put it on one of the dialog's
// controls, and runs a nested message loop until EndDialog; the focus the dialog took goes
// back where it was. When the dialog is activated again, its control that had the focus last
// takes it back. The procedure answers 0 for messages it leaves to the default handling:
// WM_CLOSE becomes WM_COMMAND IDCANCEL; WM_PAINT and WM_PRINTCLIENT draw the dialog and its
// controls (controls.h).
//
// Keys: key and character messages the display sends to the dialog go to the control with the
// focus. Escape sends IDCANCEL; Enter the focused push button's id, else the default button's
// id (IDOK without one); Tab and Shift+Tab move the focus to the next or previous visible
// WS_TABSTOP control, round the end. A button click (release inside after a press, Space
// released on the focused button, or BM_CLICK) toggles an auto check box and sends WM_COMMAND
// (id, BN_CLICKED) to the dialog. A WM_QUIT met by the loop ends the dialog with IDCANCEL and
// is posted again.
//
// Scripted dialogs (tests, headless runs): a script set with SetDialogScript is called once
// after WM_INITDIALOG with the dialog window; the loop then handles what is queued and, when
// nothing is left and the dialog is still open, ends it with IDCANCEL, so no test can hang.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/user/window.h"

namespace win {

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BN_CLICKED = 0;
constexpr DWORD BS_PUSHBUTTON = 0;
constexpr DWORD BS_DEFPUSHBUTTON = 1;
constexpr DWORD BS_AUTOCHECKBOX = 3;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD SS_CENTER = 0x1;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr int32_t VK_DELETE = 46;
constexpr uint16_t kButtonClass = 0x0080;
constexpr uint16_t kEditClass = 0x0081;
constexpr uint16_t kStaticClass = 0x0082;
constexpr size_t kMaxDialogItems = 256;

using INT_PTR = intptr_t;

// The id of the dialog procedure's caller: returns the EndDialog result, -1 on a bad template.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const uint8_t* dialogTemplate, size_t templateSize, HWND parent,
                                WNDPROC dialogProc, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Ends every dialog whose loop runs and has not been ended yet, as EndDialog with result does
// (each loop returns once control is back in it); answers how many it ended.
int EndAllDialogs(INT_PTR result);
// Dialog units of the dialog to pixels.
BOOL MapDialogRect(HWND dialog, RECT* rect);

// Registers "#32770", "BUTTON", "EDIT" and "STATIC" unless they are known.
void RegisterDialogClasses();

// Writes a template in the form above: the header with its caption and point size (face name
// empty), then each item added, with its class given by ordinal.
class DialogTemplateWriter {
 public:
  DialogTemplateWriter(DWORD style, int16_t cx, int16_t cy, const std::u16string& caption, uint16_t pointSize = 8);
  void Add(uint16_t classOrdinal, DWORD style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id,
           const std::u16string& text);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Word(uint16_t value);
  void Text(const std::u16string& text);
  std::vector<uint8_t> bytes_;
};

using DialogScript = std::function<void(HWND dialog)>;
void SetDialogScript(DialogScript script);

inline WPARAM MakeWParam(uint16_t low, uint16_t high) { return static_cast<WPARAM>(low | (uint32_t(high) << 16)); }
inline uint16_t LowWord(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
inline uint16_t HighWord(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }

}  // namespace win
