// Where a dialog of the show lives: the project section the slide producer builds a dialog
// from, by the name the engine asks for.
//
// Sections are named "dialog_" + n + "_" (n = 1, 2, ...). "help" is the first of the unbroken
// run dialog_1_, dialog_2_, ... whose "help" key is true. Any other name is looked up in
// [Main]'s custom_dialog1 .. custom_dialog<opt_customdialogscount> (a missing key reads
// "NotFound"); the first exact match n gives "dialog_" + n + "_", no match "dialog_" + name.
#pragma once

#include <string>

class TIniFile;
class TIniSection;

// The section of the dialog; null when there is none.
TIniSection* FindDialogSection(const TIniFile& project, const std::u16string& name);
// The name of the section asked for ("dialog_2_", "dialog_Info"); empty for "help" without one.
std::u16string DialogSectionName(const TIniFile& project, const std::u16string& name);
// "DialogPause" of the dialog's section: the show pauses while the dialog is open (default).
bool DialogPause(const TIniSection* section);
