// The file and print dialogs a person at the display answers: modal dialogs of our own, run by
// the in-memory dialog runner (dialogbox.h) with its controls (controls.h). They answer the
// common dialog calls (commdlg.h) while UseOwnDialogs is on and no provider is installed; the
// player turns them on when it shows on a real display.
//
// File dialog ("Save As" or "Open"): "File name:" over an edit holding the proposed path (the
// request's folder, else the current folder, in POSIX form when the file layer maps it, joined
// with the proposed name), the chosen file type's description, the Save (or Open) button as
// the default and Cancel. Confirming puts a bare name into that folder, adds "." and the
// default extension to a name without an extension and answers a POSIX path in the layer's
// Windows form (files.h); an empty name keeps the dialog open. Saving over an existing file
// with the overwrite-prompt flag (0x2 in both the old-style and the COM flags) first asks
// "Confirm Save As" (Yes, the default, or No); No keeps the dialog open. A path that names a
// folder keeps it open too. The answer is the one path.
//
// Print dialog ("Print"): an edit takes the copies (digits; empty or 0 is 1, at most 9999) and
// has the focus first; the printer button shows the chosen printer (the request's printer when
// the back end lists it, else the back end's default, else its first) and a click moves to the
// next one, round the end; Print (the default) and Cancel. Print fills the request as a
// provider does: the names (and the device mode's name) of the chosen printer, and its copies
// both in the count and in the device mode (so that one copy chosen is one copy printed).
// Without any printer Print cancels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/commdlg.h"

namespace win {

// Control ids of the dialogs (a script finds the controls by them).
constexpr int32_t kFilePathEdit = 1152;
constexpr int32_t kFileTypeText = 1089;
constexpr int32_t kPrinterButton = 1139;
constexpr int32_t kCopiesEdit = 1154;

std::optional<std::vector<std::u16string>> RunOwnFileDialog(const FileDialogRequest& request);
bool RunOwnPrintDialog(PrintDialogRequest& request);

// On: dialogs without a provider are answered by the dialogs above; off (the default): they
// are cancelled.
void UseOwnDialogs(bool on);
bool OwnDialogsInUse();

}  // namespace win
