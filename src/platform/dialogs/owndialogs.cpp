/*
 * Built-in Open, Save As, overwrite confirmation and Print dialogs, each laid out with
 * DialogTemplateWriter and run through DialogBoxIndirectParamW via Run. Each dialog's procedure is
 * a lambda that captures locals by reference and stores the user's choice there before calling
 * EndDialog, and the caller copies it out after Run returns. Path helpers turn what was typed into
 * a full path in the file layer's Windows form. An atomic flag records whether these dialogs are
 * to be used.
 */
#include "platform/dialogs/owndialogs.h"

#include <algorithm>
#include <atomic>

#include "platform/dialogs/dialogbox.h"
#include "platform/kernel/files.h"
#include "platform/kernel/textconv.h"
#include "platform/user/monitors.h"

namespace win {
namespace {

constexpr DWORD kOverwritePrompt = 0x2;  // OFN_OVERWRITEPROMPT and FOS_OVERWRITEPROMPT alike
// Visible, so the runner shows it after WM_INITDIALOG; DS_SETFONT matches the template form the
// writer produces.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kControl = WS_CHILD | WS_VISIBLE;

// Written by UseOwnDialogs and read by OwnDialogsInUse.
std::atomic<bool> gOwnDialogs{false};

std::u16string TextOf(HWND window) {
  // One extra character leaves room for the terminator; the string is cut to the count actually
  // copied.
  std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int32_t>(text.size()))));
  return text;
}

// Centres the dialog on its owner, or on the work area without one.
void Place(HWND dialog, HWND owner) {
  RECT area{};
  // The owner counts only when visible and its rectangle can be read; otherwise the work area is
  // used.
  if (!(owner && IsWindowVisible(owner) && GetWindowRect(owner, &area)))
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT own{};
  GetWindowRect(dialog, &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs a template with a procedure; answers the EndDialog result.
INT_PTR Run(const DialogTemplateWriter& writer, HWND owner, FunctionProcedure::Function procedure) {
  // The wrapper lives on this frame, which stays alive because the modal call returns only when
  // the dialog has ended.
  FunctionProcedure wrapped(std::move(procedure));
  const std::vector<uint8_t>& bytes = writer.Bytes();
  return DialogBoxIndirectParamW(ProgramInstance(), bytes.data(), bytes.size(), owner, &wrapped, 0);
}

std::u16string WithDefaultExtension(const std::u16string& path, std::u16string extension) {
  while (!extension.empty() && extension.front() == u'.') extension.erase(0, 1);
  // A path that ends in a separator has an empty name and is left as is.
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string name = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
  // The extension is added only when the last component has no dot: "C:\docs\report" with ".txt"
  // becomes "C:\docs\report.txt", while "notes.v2" stays as it is.
  if (extension.empty() || name.empty() || name.find(u'.') != std::u16string::npos) return path;
  return path + u"." + extension;
}

std::u16string Trimmed(const std::u16string& text) {
  // Only spaces are trimmed, not tabs or line breaks.
  const size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return u"";
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

bool HasFolder(const std::u16string& path) {
  // A separator anywhere, or a drive colon at index 1 such as "C:x", counts as giving a folder.
  return path.find_first_of(u"\\/") != std::u16string::npos || (path.size() > 1 && path[1] == u':');
}

// The folder the dialog shows, ended by a separator: the request's, else the current one, in
// POSIX form when the file layer maps it.
std::u16string ShownFolder(const FileDialogRequest& request) {
  std::u16string folder = request.folder.empty() ? GetCurrentDirectoryW() : request.folder;
  if (folder.empty()) return folder;
  const std::string posix = PosixPathOf(folder);
  if (!posix.empty()) folder = Utf8ToUtf16(posix);
  // The separator matches the form: '/' after a POSIX mapping, '\' otherwise.
  if (folder.back() != u'\\' && folder.back() != u'/') folder += posix.empty() ? u'\\' : u'/';
  return folder;
}

// What the user confirmed: a bare name in the shown folder, the default extension added, a
// POSIX path in the layer's Windows form.
std::u16string ChosenPath(const FileDialogRequest& request, const std::u16string& typed) {
  std::u16string path = Trimmed(typed);
  if (path.empty()) return path;
  // The bare name is joined to the shown folder before the extension is added.
  if (!HasFolder(path)) path = ShownFolder(request) + path;
  path = WithDefaultExtension(path, request.defaultExtension);
  // If the layer has no Windows form for it, the POSIX path is kept.
  if (path.front() == u'/') {
    const std::u16string windows = WindowsPathOf(Utf16ToUtf8(path));
    if (!windows.empty()) path = windows;
  }
  return path;
}

std::u16string TypeLine(const FileDialogRequest& request) {
  if (request.types.empty()) return u"";
  // typeIndex counts from one; zero or out of range shows the first type.
  const size_t index = request.typeIndex >= 1 && request.typeIndex <= request.types.size() ? request.typeIndex - 1 : 0;
  const auto& [description, pattern] = request.types[index];
  // With no description, the pattern is shown in its place when there is one.
  const std::u16string shown = description.empty() && pattern ? *pattern : description;
  return (request.save ? u"Save as type: " : u"Files of type: ") + shown;
}

// "Confirm Save As": true for Yes.
bool ConfirmOverwrite(HWND owner, const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string name = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
  DialogTemplateWriter writer(kDialogStyle, 200, 56, u"Confirm Save As");
  writer.Add(kStaticClass, kControl, 7, 7, 186, 20, 0xFFFF, name + u" already exists.\nDo you want to replace it?");
  writer.Add(kButtonClass, kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 89, 35, 50, 14, IDYES, u"Yes");
  writer.Add(kButtonClass, kControl | WS_TABSTOP, 143, 35, 50, 14, IDNO, u"No");
  const INT_PTR answer = Run(writer, owner, [owner](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == WM_INITDIALOG) Place(dialog, owner);
    if (message != WM_COMMAND) return 0;
    const uint16_t id = LowWord(wParam);
    // Closing or Escape counts as No.
    if (id == IDYES || id == IDNO || id == IDCANCEL) EndDialog(dialog, id == IDYES ? IDYES : IDNO);
    return 1;
  });
  return answer == IDYES;
}

}  // namespace

std::optional<std::vector<std::u16string>> RunOwnFileDialog(const FileDialogRequest& request) {
  // Only the text field is offered; there is no folder browser or type choice.
  DialogTemplateWriter writer(kDialogStyle, 260, 72, request.save ? u"Save As" : u"Open");
  writer.Add(kStaticClass, kControl, 7, 7, 246, 9, 0xFFFF, u"File name:");
  writer.Add(kEditClass, kControl | WS_TABSTOP, 7, 18, 246, 13, kFilePathEdit, u"");
  writer.Add(kStaticClass, kControl, 7, 36, 246, 9, kFileTypeText, TypeLine(request));
  writer.Add(kButtonClass, kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 149, 51, 50, 14, IDOK,
             request.save ? u"Save" : u"Open");
  writer.Add(kButtonClass, kControl | WS_TABSTOP, 203, 51, 50, 14, IDCANCEL, u"Cancel");
  std::optional<std::u16string> chosen;
  const INT_PTR result = Run(writer, request.owner, [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    // A proposed name without a folder is shown joined to the shown folder.
    if (message == WM_INITDIALOG) {
      Place(dialog, request.owner);
      const std::u16string proposed =
          HasFolder(request.fileName) ? request.fileName : ShownFolder(request) + request.fileName;
      SetWindowTextW(GetDlgItem(dialog, kFilePathEdit), proposed.c_str());
      return 0;
    }
    if (message != WM_COMMAND) return 0;
    const uint16_t id = LowWord(wParam);
    if (id == IDCANCEL) {
      EndDialog(dialog, IDCANCEL);
      return 1;
    }
    if (id != IDOK) return 0;
    const std::u16string path = ChosenPath(request, TextOf(GetDlgItem(dialog, kFilePathEdit)));
    // An empty entry, or one naming a folder, keeps the dialog open.
    if (path.empty()) return 1;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 1;
    // The confirmation is owned by the file dialog, so it centres over it; No leaves the file
    // dialog open for another name.
    if (request.save && (request.flags & kOverwritePrompt) && attributes != INVALID_FILE_ATTRIBUTES &&
        !ConfirmOverwrite(dialog, path))
      return 1;
    // Copied out through the reference capture before the dialog ends.
    chosen = path;
    EndDialog(dialog, IDOK);
    return 1;
  });
  if (result != IDOK || !chosen) return std::nullopt;
  return std::vector<std::u16string>{*chosen};
}

bool RunOwnPrintDialog(PrintDialogRequest& request) {
  std::vector<PrinterDestination> printers = CurrentPrinterBackend()->Destinations();
  // Defaults move to the front while the rest keep the backend's order.
  std::stable_partition(printers.begin(), printers.end(), [](const PrinterDestination& p) { return p.isDefault; });
  size_t current = 0;
  // The last printer matching the request's device wins; with no match the first, a default when
  // there is one, is selected.
  for (size_t i = 0; i < printers.size(); ++i)
    if (printers[i].name == request.names.device) current = i;
  auto label = [&]() -> std::u16string {
    if (printers.empty()) return u"(no printer)";
    return printers[current].name + (printers[current].isDefault ? u" (default)" : u"");
  };
  DialogTemplateWriter writer(kDialogStyle, 220, 72, u"Print");
  // The copies come first in the tab order: the focus starts there, so Enter prints at once.
  writer.Add(kStaticClass, kControl, 7, 30, 40, 9, 0xFFFF, u"Copies:");
  writer.Add(kEditClass, kControl | WS_TABSTOP | ES_NUMBER, 50, 28, 36, 13, kCopiesEdit, u"");
  writer.Add(kStaticClass, kControl, 7, 10, 40, 9, 0xFFFF, u"Printer:");
  writer.Add(kButtonClass, kControl | WS_TABSTOP, 50, 7, 163, 14, kPrinterButton, label());
  writer.Add(kButtonClass, kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 109, 51, 50, 14, IDOK, u"Print");
  writer.Add(kButtonClass, kControl | WS_TABSTOP, 163, 51, 50, 14, IDCANCEL, u"Cancel");
  // Set only when Print is pressed; read after Run returns.
  uint16_t copies = 1;
  const INT_PTR result = Run(writer, request.owner, [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == WM_INITDIALOG) {
      Place(dialog, request.owner);
      // A request of zero or less is shown as 1.
      const std::string digits = std::to_string(std::max<int>(request.copies, 1));
      SetWindowTextW(GetDlgItem(dialog, kCopiesEdit), std::u16string(digits.begin(), digits.end()).c_str());
      return 0;
    }
    if (message != WM_COMMAND) return 0;
    switch (LowWord(wParam)) {
      case kPrinterButton:
        if (!printers.empty()) {
          // Each press cycles to the next printer, wrapping round, and relabels the button.
          current = (current + 1) % printers.size();
          SetWindowTextW(GetDlgItem(dialog, kPrinterButton), label().c_str());
        }
        return 1;
      case IDOK: {
        // Non-digits are skipped and the value is capped at 9999, with at least 1: "12a3" gives
        // 123, an empty field gives 1.
        uint32_t count = 0;
        for (char16_t c : TextOf(GetDlgItem(dialog, kCopiesEdit)))
          if (c >= u'0' && c <= u'9') count = std::min<uint32_t>(count * 10 + (c - u'0'), 9999);
        copies = static_cast<uint16_t>(std::max<uint32_t>(count, 1));
        // With no printers Print acts as Cancel.
        EndDialog(dialog, printers.empty() ? IDCANCEL : IDOK);
        return 1;
      }
      case IDCANCEL: EndDialog(dialog, IDCANCEL); return 1;
      default: return 0;
    }
  });
  if (result != IDOK || printers.empty()) return false;
  const PrinterDestination& chosen = printers[current];
  // The device names are replaced only when another printer was chosen, and a mode is created if
  // there was none.
  if (chosen.name != request.names.device) {
    request.names = DEVNAMES{request.names.driver, chosen.name, u"", chosen.isDefault};
    if (!request.mode) request.mode = DEVMODEW{};
    request.mode->dmDeviceName = chosen.name;
  }
  request.copies = copies;
  // The copies go into the mode as well, with DM_COPIES marking the field as set.
  if (request.mode) {
    request.mode->dmCopies = static_cast<int16_t>(copies);
    request.mode->dmFields |= DM_COPIES;
  }
  return true;
}

// Switches on or off whether these dialogs are to be used.
void UseOwnDialogs(bool on) { gOwnDialogs = on; }

bool OwnDialogsInUse() { return gOwnDialogs; }

}  // namespace win
