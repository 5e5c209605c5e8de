// TKavPrintDialog: the small dialog of the print action. It prints the current frame or the
// slide's main image, or saves either to a file, with the pictures of a callback
// (TCallBackClass). Printing sets the orientation from the picture's shape and prints one page
// titled "Slideshow"; saving asks for the file name with the save dialog.
//
// Main thread; modal.
#pragma once

#include <cstdint>
#include <string>

#include "KavLib2/KavViewer/oxKavShell.h"
#include "RoViz/Win32/winCustomDialog.h"

class TIniFile;

inline constexpr int32_t kCmdChangePrinter = 1000;
inline constexpr int32_t kCmdPrint = 1001;
inline constexpr int32_t kCmdSave = 1002;

class TKavPrintDialog : public TDialog {
  using Parent = TDialog;

 public:
  TKavPrintDialog(TIniFile* project, win::HWND owner, TPictureCallback callback);

  // Asserts the project and an owner window handle (at least 0x10000); runs the dialog
  // modally and frees it.
  static void Execute(win::HWND owner, TIniFile* project, TPictureCallback callback);

  // Command 1000 chooses the printer, 1001 prints (and closes), 1002 saves.
  win::LRESULT HandleMessage(TWndMessage& message) override;
  void Print();
  void Save();
  bool OnlyMainImage();
  bool HasSaveButton() const { return saveButton_ != nullptr; }

 private:
  TIniFile* project_;
  win::HWND owner_;
  TPictureCallback callback_;
  TDialogItem* saveButton_ = nullptr;
  TDialogCheckBox* onlyMain_ = nullptr;
};
