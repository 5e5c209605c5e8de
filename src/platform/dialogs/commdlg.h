// Common dialogs: the old-style save and open calls, the print dialog call, and the newer COM
// file dialog with its shell items, all answered by a provider.
//
// What the user is asked goes to the provider in force as a FileDialogRequest (file dialogs)
// or a PrintDialogRequest; the provider answers the chosen paths or the chosen printer
// settings, or cancels. Tests and headless runs install a scripted provider; without one every
// dialog is cancelled (nothing is chosen for the user), unless our own dialogs are on
// (owndialogs.h): then a person at the display answers them.
//
// COM here: CoCreateInstance knows the file save dialog class only; an object is an
// IFileSaveDialog that also answers IFileOpenDialog's GetResults (QueryInterface of either id
// gives the same object). Shell items come from SHCreateItemFromParsingName, which
// RegisterCommonDialogEntries makes "shell32.dll" answer: a path that names an existing file or
// folder gives an item; any other gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). Text handed
// out by GetDisplayName is freed with CoTaskMemFree.
//
// Hooks: an old-style dialog with OFN_ENABLEHOOK and a hook, or a print dialog with a print
// hook, gets a dialog window (class "#32770", hidden, kFileDialogSize or kPrintDialogSize
// pixels at the origin of the screen) while the provider answers. The hook is called once
// with WM_INITDIALOG (lParam: the record); it may subclass the window. The provider sees the
// window in its request and may send it what the user's actions would (WM_NOTIFY with the
// CDN_ codes); the window is destroyed before the call returns. SelectDialogFile does what a
// click on a file does: the dialog answers CDM_GETFILEPATH with that path from then on and
// gets CDN_SELCHANGE. With OFN_ENABLETEMPLATE the template name must be one registered with
// RegisterFileDialogTemplate (else the call fails with CDERR_FINDRESFAILURE): its controls
// are made as "STATIC" children with their ids.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/combase.h"
#include "platform/print/print.h"
#include "platform/user/window.h"

namespace win {

// ---- old style ----

constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
constexpr DWORD OFN_EXPLORER = 0x80000;
constexpr DWORD OFN_ENABLEHOOK = 0x20;
constexpr DWORD OFN_ENABLETEMPLATE = 0x40;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
constexpr UINT CDM_GETFILEPATH = WM_USER + 101;
constexpr UINT CDN_TYPECHANGE = static_cast<UINT>(-601);
constexpr UINT CDN_SELCHANGE = static_cast<UINT>(-602);
constexpr UINT CDN_FOLDERCHANGE = static_cast<UINT>(-603);
constexpr SIZE kFileDialogSize{600, 420};
constexpr SIZE kPrintDialogSize{460, 360};

// The header of a WM_NOTIFY message (lParam points at it).
struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

struct OPENFILENAMEW {
  DWORD lStructSize = 88;
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  const char16_t* lpstrFilter = nullptr;  // pairs of zero-terminated texts, ended by a zero
  DWORD nFilterIndex = 0;
  char16_t* lpstrFile = nullptr;          // in: the proposed name; out: the result
  DWORD nMaxFile = 0;
  const char16_t* lpstrInitialDir = nullptr;
  const char16_t* lpstrTitle = nullptr;
  DWORD Flags = 0;
  const char16_t* lpstrDefExt = nullptr;
  WNDPROC lpfnHook = nullptr;
  const char16_t* lpTemplateName = nullptr;
  LPARAM lCustData = 0;
};

// A control of a file dialog's template: its id and rectangle in the dialog's client area.
struct FileDialogControl {
  int32_t id = 0;
  RECT rect{};
};
void RegisterFileDialogTemplate(const std::u16string& name, std::vector<FileDialogControl> controls);
// The user selects path in a hooked dialog (see the file comment).
void SelectDialogFile(HWND dialog, const std::u16string& path);

BOOL GetSaveFileNameW(OPENFILENAMEW* record);
BOOL GetOpenFileNameW(OPENFILENAMEW* record);
// The reason of the last failed dialog call (0 after a cancel).
DWORD CommDlgExtendedError();

// ---- print dialog ----

constexpr DWORD PD_SELECTION = 0x1;
constexpr DWORD PD_PAGENUMS = 0x2;
constexpr DWORD PD_NOSELECTION = 0x4;
constexpr DWORD PD_NOPAGENUMS = 0x8;
constexpr DWORD PD_COLLATE = 0x10;
constexpr DWORD PD_PRINTTOFILE = 0x20;
constexpr DWORD PD_NOWARNING = 0x80;
constexpr DWORD PD_SHOWHELP = 0x800;
constexpr DWORD PD_ENABLEPRINTHOOK = 0x1000;
constexpr DWORD PD_ENABLESETUPHOOK = 0x2000;
constexpr DWORD PD_ENABLEPRINTTEMPLATE = 0x4000;
constexpr DWORD PD_DISABLEPRINTTOFILE = 0x80000;
constexpr DWORD PD_HIDEPRINTTOFILE = 0x100000;

// The device names block: driver, device and port.
struct DEVNAMES {
  std::u16string driver, device, port;
  bool isDefault = false;
};

struct PRINTDLGW {
  DWORD lStructSize = 66;
  HWND hwndOwner = nullptr;
  std::shared_ptr<DEVMODEW> hDevMode;
  std::shared_ptr<DEVNAMES> hDevNames;
  DWORD Flags = 0;
  uint16_t nFromPage = 0, nToPage = 0, nMinPage = 0, nMaxPage = 0, nCopies = 1;
  HINSTANCE hInstance = nullptr;
  WNDPROC lpfnPrintHook = nullptr;
  WNDPROC lpfnSetupHook = nullptr;
  const char16_t* lpPrintTemplateName = nullptr;
};

BOOL PrintDlgW(PRINTDLGW* record);

// ---- COM file dialog ----

constexpr HRESULT E_NOINTERFACE_HR = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_CANCELLED_HR = static_cast<HRESULT>(0x800704C7u);  // HRESULT_FROM_WIN32(ERROR_CANCELLED)
constexpr HRESULT E_FILE_NOT_FOUND_HR = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT E_UNEXPECTED_HR = static_cast<HRESULT>(0x8000FFFFu);
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD SIGDN_NORMALDISPLAY = 0;
constexpr DWORD SIGDN_FILESYSPATH = 0x80058000u;

inline constexpr GUID CLSID_FileSaveDialog{0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
inline constexpr GUID IID_IFileSaveDialog{0x84BCCD23, 0x5FDE, 0x4CDB, {0xAE, 0xA4, 0xAF, 0x64, 0xB8, 0x3D, 0x78, 0xAB}};
inline constexpr GUID IID_IFileOpenDialog{0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
inline constexpr GUID IID_IShellItem{0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

bool SameGuid(const GUID& a, const GUID& b);

class IUnknownBase {
 public:
  virtual ~IUnknownBase() = default;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

class IShellItem : public IUnknownBase {
 public:
  virtual HRESULT GetDisplayName(DWORD sigdn, char16_t** name) = 0;
};

class IEnumShellItems : public IUnknownBase {
 public:
  virtual HRESULT Next(uint32_t count, IShellItem** items, uint32_t* fetched) = 0;
};

class IShellItemArray : public IUnknownBase {
 public:
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT EnumItems(IEnumShellItems** items) = 0;
};

struct COMDLG_FILTERSPEC {
  const char16_t* pszName;
  const char16_t* pszSpec;  // null: a type without a pattern
};

class IFileDialog : public IUnknownBase {
 public:
  virtual HRESULT QueryInterface(const GUID& id, void** object) = 0;
  virtual HRESULT SetFileTypes(uint32_t count, const COMDLG_FILTERSPEC* types) = 0;
  virtual HRESULT SetFileTypeIndex(uint32_t index) = 0;
  virtual HRESULT SetOptions(DWORD options) = 0;
  virtual HRESULT SetFolder(IShellItem* folder) = 0;
  virtual HRESULT SetDefaultExtension(const char16_t* extension) = 0;
  virtual HRESULT SetFileName(const char16_t* name) = 0;
  virtual HRESULT Show(HWND owner) = 0;
  virtual HRESULT GetResult(IShellItem** item) = 0;
};

using IFileSaveDialog = IFileDialog;

class IFileOpenDialog : public IFileDialog {
 public:
  virtual HRESULT GetResults(IShellItemArray** items) = 0;
};

HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD context, const GUID& interfaceId, void** object);
void CoTaskMemFree(void* memory);
HRESULT SHCreateItemFromParsingNameW(const char16_t* path, void* bindContext, const GUID* interfaceId, void** item);

// ---- providers ----

struct FileDialogRequest {
  bool save = true;
  bool comDialog = false;
  HWND owner = nullptr;
  HWND dialog = nullptr;     // the hooked dialog's window, else null
  std::vector<std::pair<std::u16string, std::optional<std::u16string>>> types;  // description, pattern
  uint32_t typeIndex = 0;
  DWORD flags = 0;           // OFN_* for the old style, FOS_* for the COM dialog
  std::u16string folder;     // the initial folder, empty for the dialog's own
  std::u16string fileName;   // the proposed name
  std::u16string defaultExtension;
  std::u16string templateName;
};

// Answers the chosen paths (one, or several with multi-selection), or nothing to cancel.
using FileDialogProvider = std::function<std::optional<std::vector<std::u16string>>(const FileDialogRequest&)>;
void SetFileDialogProvider(FileDialogProvider provider);

struct PrintDialogRequest {
  HWND owner = nullptr;
  HWND dialog = nullptr;  // the hooked dialog's window, else null
  DWORD flags = 0;
  DEVNAMES names;
  std::optional<DEVMODEW> mode;
  uint16_t fromPage = 0, toPage = 0, minPage = 0, maxPage = 0, copies = 1;
};

// Changes the request into the confirmed settings and answers true, or answers false to cancel.
using PrintDialogProvider = std::function<bool(PrintDialogRequest&)>;
void SetPrintDialogProvider(PrintDialogProvider provider);

// "shell32.dll" answers SHCreateItemFromParsingName; calling it again changes nothing.
void RegisterCommonDialogEntries();

}  // namespace win
