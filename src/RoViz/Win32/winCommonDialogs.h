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
#include <functional>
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
  // Called by the hook once the dialog window is subclassed; nothing here.
  virtual void DialogCreated(win::HWND /*dialog*/) {}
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

// A child control: its window, subclassed with the object's procedure until the window goes.
class TDialogControl : public TRefObject {
 public:
  ~TDialogControl() override;
  win::HWND Handle() const { return handle_; }

 protected:
  void Create(const char16_t* className, win::HWND parent, int32_t x, int32_t y, int32_t width, int32_t height);
  virtual win::LRESULT WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

 private:
  win::HWND handle_ = nullptr;
  win::WNDPROC previousProc_ = nullptr;
  win::FunctionProcedure proc_{[this](win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return WndProc(window, message, wParam, lParam);
  }};
};

// A "STATIC" window (31 x 13 by default) that erases nothing and calls OnClick when the left
// button is released inside it while it holds the capture (a press inside takes it).
class TWinLabel : public TDialogControl {
 public:
  TWinLabel(win::HWND parent, int32_t x, int32_t y, int32_t width = 31, int32_t height = 13);
  void SetText(const std::u16string& text);
  std::u16string Text() const;
  std::function<void()> OnClick;

 protected:
  win::LRESULT WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
};

// A plain panel of its own class (arrow cursor).
class TDialogPanel : public TDialogControl {
 public:
  TDialogPanel(win::HWND parent, const win::RECT& bounds);
};

// Shows a picture scaled to fit, centred, on the button face; erases nothing.
class TImagePanel : public TDialogControl {
 public:
  TImagePanel(win::HWND parent, int32_t x, int32_t y, int32_t width, int32_t height);
  // Loads the picture through the image loaders; false (and cleared) when none loads it.
  bool LoadFromFile(const std::u16string& path);
  void Clear();
  int32_t PictureWidth() const { return width_; }
  int32_t PictureHeight() const { return height_; }
  // What a paint shows: the client area's pixels (0xAARRGGBB, rows top down), made once per size.
  const std::vector<uint32_t>& View();

 protected:
  win::LRESULT WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  std::vector<uint32_t> picture_;  // 0xAARRGGBB, rows top down
  int32_t width_ = 0, height_ = 0;
  std::vector<uint32_t> view_;
  int32_t viewWidth_ = -1, viewHeight_ = -1;
};

// The old-style save dialog with a picture preview beside the file list: the selected file's
// picture and its size as "(width x height)".
class TXPOpenPictureDialog : public TSaveDialog {
 public:
  static constexpr int32_t kPlaceholderId = 1119;
  TXPOpenPictureDialog();
  TImagePanel* ImagePanel() const { return image_.get(); }
  TWinLabel* SizeLabel() const { return label_.get(); }
  TDialogPanel* PreviewPanel() const { return panel_.get(); }

 protected:
  void DialogCreated(win::HWND dialog) override;
  void SelectionChanged(win::HWND dialog) override;
  void DialogDestroyed(win::HWND dialog) override;
  win::LRESULT DialogWndProc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  TRef<TDialogPanel> panel_;
  TRef<TWinLabel> label_;
  TRef<TImagePanel> image_;
  std::u16string shownPath_;
  int32_t bottomMargin_ = 0;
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
