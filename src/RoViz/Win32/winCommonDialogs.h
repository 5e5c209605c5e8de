// The common dialogs of the player: saving a file (old style before major version 6, the COM
// file dialog from 6 on), printing, and printing a device-independent bitmap on a page.
//
// Filters are descriptions and patterns alternating, separated by "|". File options are a set
// of 21 bits, mapped to the old-style flags or to the COM dialog's flags by one table (bits the
// COM dialog has no flag for map to 0).
//
// The COM dialog opens in the initial folder, or in the folder of the proposed file name when
// there is none; a folder the shell cannot find leaves the dialog's own folder. The proposed
// name is the last component of the file name.
//
// The old-style dialog is hooked: on WM_INITDIALOG the hook subclasses the dialog window with
// the dialog object's window procedure, which turns the selection, folder and type change
// notifications into the virtual calls below and calls DialogDestroyed on WM_DESTROY. The
// print dialog's hook centres it over an owner that is not the application's main window
// (horizontally in the middle, vertically at a third of the free height).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "platform/dialogs/commdlg.h"
#include "platform/gdi/dib.h"

class TCommonDialog : public TRefObject {
 public:
  // The owner window; when none is given, the application's window.
  win::HWND Owner = nullptr;
  virtual bool Execute() = 0;  // 1

 protected:
  win::HWND OwnerWindow() const;
};

// Option bits.
constexpr uint32_t kOptReadOnly = 1u << 0;
constexpr uint32_t kOptOverwritePrompt = 1u << 1;
constexpr uint32_t kOptHideReadOnly = 1u << 2;
constexpr uint32_t kOptAllowMultiSelect = 1u << 6;
constexpr uint32_t kOptEnableSizing = 1u << 18;
constexpr uint32_t kDefaultSaveOptions = 0x40004;

// The old-style (false) or COM (true) flags of the option set.
uint32_t FileDialogFlags(uint32_t options, bool comDialog);
// "|" becomes a zero and a final zero is added.
std::u16string OldStyleFilter(const std::u16string& filter);
// The file types of a filter: (description, pattern); a description without a pattern gives none.
std::vector<std::pair<std::u16string, std::optional<std::u16string>>> SplitFileTypes(const std::u16string& filter);
// The old-style result: the folder, a zero, each name and a zero, a final zero -> each name
// joined with the folder; without a zero after the first text, that text whole.
std::vector<std::u16string> SplitMultiSelection(const std::u16string& buffer);
// The COM dialog's starting folder and proposed name for an initial folder and file name.
void FolderAndName(const std::u16string& initialDir, const std::u16string& fileName, std::u16string& folder,
                   std::u16string& name);

class TSaveDialog : public TCommonDialog {
 public:
  bool Execute() override;

  uint32_t Options = kDefaultSaveOptions;
  std::u16string InitialDir;
  std::u16string FileName;
  std::u16string DefaultExt;
  int32_t FilterIndex = 1;
  std::u16string Filter;
  std::vector<std::u16string> Files;  // the confirmed names
  std::u16string Title;

 protected:
  bool ExecuteOldStyle();
  bool ExecuteCom();
  // Called while the old-style dialog runs; nothing here.
  virtual void SelectionChanged(win::HWND /*dialog*/) {}  // 1
  virtual void FolderChanged(win::HWND /*dialog*/) {}     // 2
  virtual void TypeChanged(win::HWND /*dialog*/) {}       // 3
  virtual void DialogDestroyed(win::HWND /*dialog*/) {}   // 4
  // The subclass procedure of the dialog window.
  virtual win::LRESULT DialogWndProc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
  // The template of the old-style dialog (empty: none) and the record's extra flags.
  std::u16string DialogTemplate;

 private:
  friend class TSaveDialogHook;
  void Subclass(win::HWND dialog);
  win::FunctionProcedure windowProc_{[this](win::HWND window, win::UINT message, win::WPARAM wParam,
                                            win::LPARAM lParam) { return DialogWndProc(window, message, wParam, lParam); }};
  win::WNDPROC previousProc_ = nullptr;
};

class TPrintDialog : public TCommonDialog {
 public:
  static constexpr uint8_t kPrintToFileAllowed = 1;
  static constexpr uint8_t kPageNumbersAllowed = 2;
  static constexpr uint8_t kSelectionAllowed = 4;
  static constexpr uint8_t kWarnings = 8;
  static constexpr uint8_t kHelp = 16;
  static constexpr uint8_t kPrintToFileDisabled = 32;

  bool Execute() override;
  // The flags of the print-dialog record for the current settings.
  uint32_t DialogFlags() const;

  bool Collate = false;
  bool PrintToFile = false;
  uint16_t FromPage = 0, ToPage = 0, MinPage = 0, MaxPage = 0;
  uint8_t Options = 0;
  uint8_t PrintRange = 0;  // 0 all, 1 selection, 2 pages
  std::u16string TemplateName;
  int32_t Copies = 1;
};

// A device-independent bitmap: its header and rows as GDI keeps them.
struct TDibRecord {
  win::BITMAPINFO Info{};
  const void* Bits = nullptr;
};

// Fits the picture into the page (to the height; to the width when that would be too wide),
// centred; false when the picture is empty or the printer refuses it.
bool DrawDibOnPage(const TDibRecord& dib);
// One page with the picture; the job ends, or is aborted when the picture could not be drawn.
bool PrintDibPage(const TDibRecord& dib, const std::string& title);

// Start-up of the unit: "shell32.dll" answers for shell items.
void InitCommonDialogs();
