/*
 * Wraps the platform's file-save and print dialogs and prints a DIB picture on one page.
 * TSaveDialog uses the old hook-based dialog when the Windows major version is below 6, and the
 * COM save dialog otherwise. In the old path, gSaveHook catches WM_INITDIALOG and subclasses the
 * dialog, so DialogWndProc turns selection, folder and type notifications into virtual calls;
 * TXPOpenPictureDialog uses these calls to run a picture preview. The preview controls subclass
 * their own child windows and give the previous procedure back when the window goes. TPrintDialog
 * fills a PRINTDLGW from the current printer and writes the user's choices back.
 */
#include "RoViz/Win32/winCommonDialogs.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winShlObj.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImage.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/gdi/dib.h"
#include "platform/user/paint.h"

namespace {

// One option bit's flags: OldStyle goes into the old-style record's Flags, Com into the COM
// dialog's SetOptions; a Com of 0 means that option sets nothing on the COM dialog.
struct TOptionFlags {
  uint32_t OldStyle;
  uint32_t Com;
};

// Bit i of the option set -> its flags.
constexpr TOptionFlags kOptionFlags[21] = {
    {0x1, 0},                  {0x2, 0x2},
    {0x4, 0},                  {0x8, 0x8},
    {0x10, 0},                 {0x100, 0x100},
    {0x200, 0x200},            {0x400, 0x4},
    {0x800, 0x800},            {0x1000, 0x1000},
    {0x2000, 0x2000},          {0x4000, 0x4000},
    {0x8000, 0x8000},          {0x10000, 0x10000},
    {0x20000, 0},              {0x40000, 0},
    {0x100000, 0x100000},      {0x400000, 0},
    {0x800000, 0},             {0x2000000, 0x2000000},
    {0x10000000, 0x10000000},
};

constexpr uint32_t kOldStyleExtraFlags = 0x88020;  // explorer style, no read-only return, hook
// Minimum buffer sizes in characters for one result and for a multi-selection (a folder plus many
// names); ExecuteOldStyle raises them when the proposed name is longer.
constexpr uint32_t kFileBuffer = 260;
constexpr uint32_t kMultiFileBuffer = 65519;

// a x b / c rounded half away from zero, for sizes (all positive here).
int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  // A zero divisor gives 0 instead of a division fault; the callers in this file already pass c of
  // at least 1.
  if (c == 0) return 0;
  // The product is taken in 64 bits so large sizes such as 60000 x 60000 (3.6e9) don't overflow
  // before the division.
  const int64_t product = int64_t(a) * b;
  // Adding c/2 rounds halves up: MulDivRound(3, 1, 2) = (3 + 1) / 2 = 2 for 1.5.
  return static_cast<int32_t>((product + c / 2) / c);
}

// Returns the item's file-system path, or its normal display name when it has no path; returns
// empty when both calls fail. The shell allocates the string, so it is freed with CoTaskMemFree
// after copying.
std::u16string ItemPath(win::IShellItem* item) {
  char16_t* name = nullptr;
  std::u16string path;
  // A failed call or a null name moves on to the second try; name is reset so a failed call's
  // output is neither copied nor freed.
  if (item->GetDisplayName(win::SIGDN_FILESYSPATH, &name) != win::S_OK || !name) {
    name = nullptr;
    if (item->GetDisplayName(win::SIGDN_NORMALDISPLAY, &name) != win::S_OK) name = nullptr;
  }
  if (name) {
    path = name;
    win::CoTaskMemFree(name);
  }
  return path;
}

constexpr win::UINT kEraseBackground = 0x0014;  // WM_ERASEBKGND

// to_string yields only ASCII digits and '-', so widening each char to char16_t gives the same
// text.
std::u16string Decimal(int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Centres a print dialog over its owner unless that is the application's main window.
win::LRESULT CentrePrintDialog(win::HWND dialog, win::UINT message, win::WPARAM, win::LPARAM lParam) {
  // Only WM_INITDIALOG is handled; returning 0 for all others leaves them to the dialog's default
  // processing.
  if (message != win::WM_INITDIALOG) return 0;
  // For WM_INITDIALOG the lParam is the PRINTDLGW record handed to PrintDlgW; the same hook serves
  // the setup dialog.
  const auto* record = reinterpret_cast<const win::PRINTDLGW*>(lParam);
  if (!record || !record->hwndOwner) return 1;
  TWinApplication* application = WinApplication();
  // Over the main window the dialog keeps its own placement.
  if (application && application->Handle() == record->hwndOwner) return 1;
  win::RECT owner{}, own{};
  if (!win::GetWindowRect(record->hwndOwner, &owner) || !win::GetWindowRect(dialog, &own)) return 1;
  const int32_t width = own.right - own.left, height = own.bottom - own.top;
  // The dialog is centred horizontally and placed at one third vertically: an owner 0..900 high
  // and a dialog 300 high give y = (900 - 300) / 3 = 200.
  const int32_t x = owner.left + (owner.right - owner.left - width) / 2;
  const int32_t y = owner.top + (owner.bottom - owner.top - height) / 3;
  win::SetWindowPos(dialog, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  return 1;
}

// Used both as print hook and as setup hook by TPrintDialog::Execute.
win::FunctionProcedure gPrintHook(&CentrePrintDialog);

}  // namespace

// The old-style dialog's hook: subclasses the dialog with its object's procedure.
class TSaveDialogHook {
 public:
  // lCustData carries the TSaveDialog that ExecuteOldStyle put there. The dialog is subclassed
  // before DialogCreated runs, so later messages, including those raised while DialogCreated
  // builds its controls, pass through DialogWndProc.
  static win::LRESULT Call(win::HWND dialog, win::UINT message, win::WPARAM, win::LPARAM lParam) {
    if (message != win::WM_INITDIALOG) return 0;
    const auto* record = reinterpret_cast<const win::OPENFILENAMEW*>(lParam);
    if (!record || !record->lCustData) return 1;
    auto* owner = reinterpret_cast<TSaveDialog*>(record->lCustData);
    owner->Subclass(dialog);
    owner->DialogCreated(dialog);
    return 1;
  }
};

namespace {
// Procedure object wrapping the static hook; it is stored in record.lpfnHook.
win::FunctionProcedure gSaveHook(&TSaveDialogHook::Call);
}  // namespace

// An explicit Owner wins. Otherwise the application's window is used, or null when Application()
// is not a TWinApplication.
win::HWND TCommonDialog::OwnerWindow() const {
  if (Owner) return Owner;
  auto* application = dynamic_cast<TWinApplication*>(Application());
  return application ? application->Handle() : nullptr;
}

// For each of the 21 low option bits that is set, ORs in the table's column for the chosen dialog
// kind; higher bits are ignored. Example: options 0x3 give 0x1 | 0x2 = 0x3 for the old style but 0
// | 0x2 = 0x2 for COM.
uint32_t FileDialogFlags(uint32_t options, bool comDialog) {
  uint32_t flags = 0;
  for (int bit = 0; bit < 21; ++bit)
    if (options & (1u << bit)) flags |= comDialog ? kOptionFlags[bit].Com : kOptionFlags[bit].OldStyle;
  return flags;
}

// Turns "Text|*.txt|All|*.*" into zero-separated pairs. The appended zero, together with the
// string's own terminator, ends the list with two zeros.
std::u16string OldStyleFilter(const std::u16string& filter) {
  std::u16string out = filter;
  for (char16_t& c : out)
    if (c == u'|') c = 0;
  out += u'\0';
  return out;
}

// Splits a bar-separated filter into description/pattern pairs. For "Text|*.txt|All" this gives
// ("Text", "*.txt") and then ("All", nullopt), because the last piece has no bar; an empty filter
// gives no types.
std::vector<std::pair<std::u16string, std::optional<std::u16string>>> SplitFileTypes(const std::u16string& filter) {
  std::vector<std::pair<std::u16string, std::optional<std::u16string>>> types;
  if (filter.empty()) return types;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find(u'|', start);
    if (bar == std::u16string::npos) {
      types.emplace_back(filter.substr(start), std::nullopt);
      return types;
    }
    std::u16string description = filter.substr(start, bar - start);
    const size_t next = filter.find(u'|', bar + 1);
    // No bar after the pattern: this is the final pair, and the pattern runs to the end.
    if (next == std::u16string::npos) {
      types.emplace_back(description, filter.substr(bar + 1));
      return types;
    }
    types.emplace_back(description, filter.substr(bar + 1, next - bar - 1));
    start = next + 1;
  }
}

// Reads zero-separated strings up to the first empty one. A single string is a full path and is
// returned as is. With several strings, the first is the folder and the rest are names joined to
// it: "C:\Pics", "a.png", "b.png" give C:\Pics\a.png and C:\Pics\b.png. An empty buffer gives an
// empty vector.
std::vector<std::u16string> SplitMultiSelection(const std::u16string& buffer) {
  std::vector<std::u16string> texts;
  size_t start = 0;
  while (start < buffer.size() && buffer[start] != 0) {
    size_t end = buffer.find(u'\0', start);
    if (end == std::u16string::npos) end = buffer.size();
    texts.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  if (texts.size() <= 1) return texts;
  std::u16string folder = texts.front();
  // The separator is added only when missing, so a root folder like "C:\" is not doubled.
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  std::vector<std::u16string> paths;
  for (size_t i = 1; i < texts.size(); ++i) paths.push_back(folder + texts[i]);
  return paths;
}

// A non-empty InitialDir wins over the folder part of fileName; the name always comes from
// fileName.
void FolderAndName(const std::u16string& initialDir, const std::u16string& fileName, std::u16string& folder,
                   std::u16string& name) {
  folder = initialDir.empty() ? ExtractFilePath(fileName, true) : initialDir;
  name = ExtractFileName(fileName);
}

// ---- TSaveDialog ----

bool TSaveDialog::Execute() { return WindowsVersion().Major < 6 ? ExecuteOldStyle() : ExecuteCom(); }

// Keeps the replaced procedure so DialogWndProc can pass messages on to it and WM_DESTROY can
// restore it.
void TSaveDialog::Subclass(win::HWND dialog) {
  previousProc_ = reinterpret_cast<win::WNDPROC>(
      win::SetWindowLongW(dialog, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&windowProc_)));
}

// Turns the three common-dialog notifications into virtual calls; every other message goes to the
// replaced procedure, or to DefWindowProcW when there is none.
win::LRESULT TSaveDialog::DialogWndProc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case win::WM_INITDIALOG: return 0;
    case win::WM_NOTIFY: {
      const auto* header = reinterpret_cast<const win::NMHDR*>(lParam);
      if (!header) break;
      // Handled notifications return 0 and do not reach the previous procedure.
      if (header->code == win::CDN_SELCHANGE) {
        SelectionChanged(dialog);
        return 0;
      }
      if (header->code == win::CDN_FOLDERCHANGE) {
        FolderChanged(dialog);
        return 0;
      }
      if (header->code == win::CDN_TYPECHANGE) {
        TypeChanged(dialog);
        return 0;
      }
      break;
    }
    case win::WM_DESTROY: {
      DialogDestroyed(dialog);
      // The window goes: give it back its own procedure.
      const win::WNDPROC previous = previousProc_;
      previousProc_ = nullptr;
      win::SetWindowLongW(dialog, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(previous));
      return previous ? win::CallWindowProcW(previous, dialog, message, wParam, lParam)
                      : win::DefWindowProcW(dialog, message, wParam, lParam);
    }
    default: break;
  }
  return previousProc_ ? win::CallWindowProcW(previousProc_, dialog, message, wParam, lParam)
                       : win::DefWindowProcW(dialog, message, wParam, lParam);
}

bool TSaveDialog::ExecuteOldStyle() {
  const std::u16string filter = OldStyleFilter(Filter);
  // Room for the proposed name and its zero whatever its length.
  const size_t room = std::max<size_t>((Options & kOptAllowMultiSelect) ? kMultiFileBuffer : kFileBuffer,
                                       FileName.size() + 1);
  // The buffer is zero-filled, so the copied name is always terminated: a 300-character FileName
  // gets a room of 301.
  std::u16string buffer(room, u'\0');
  FileName.copy(buffer.data(), FileName.size());
  win::OPENFILENAMEW record;
  record.hwndOwner = OwnerWindow();
  record.hInstance = win::ProgramInstance();
  // The converted filter is used only when Filter is non-empty; otherwise the field is null.
  record.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  record.nFilterIndex = static_cast<win::DWORD>(FilterIndex);
  record.lpstrFile = buffer.data();
  record.nMaxFile = static_cast<win::DWORD>(room);
  record.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  record.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  record.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  record.Flags = FileDialogFlags(Options, false) | kOldStyleExtraFlags;
  record.lpfnHook = &gSaveHook;
  // Lets the static hook find this object again (see TSaveDialogHook::Call).
  record.lCustData = reinterpret_cast<win::LPARAM>(this);
  if (!DialogTemplate.empty()) {
    record.lpTemplateName = DialogTemplate.c_str();
    // Without this flag the dialog ignores lpTemplateName; the template is looked up in the
    // hInstance set above.
    record.Flags |= win::OFN_ENABLETEMPLATE;
  }
  // Cleared before the dialog shows, so a cancel leaves Files empty while FileName keeps its old
  // value.
  Files.clear();
  if (!win::GetSaveFileNameW(&record)) return false;
  if (Options & kOptAllowMultiSelect) {
    Files = SplitMultiSelection(buffer);
  } else {
    // A single selection is the text up to the first zero.
    Files.push_back(buffer.substr(0, buffer.find(u'\0')));
  }
  // FileName becomes the first full path; a multi-selection result already has the folder joined
  // in.
  if (!Files.empty()) FileName = Files.front();
  return true;
}

bool TSaveDialog::ExecuteCom() {
  void* object = nullptr;
  // A failed creation returns false and leaves Files as it was, because the clear comes after it.
  if (win::CoCreateInstance(win::CLSID_FileSaveDialog, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IFileSaveDialog,
                            &object) != win::S_OK)
    return false;
  auto* dialog = static_cast<win::IFileSaveDialog*>(object);
  Files.clear();
  const auto types = SplitFileTypes(Filter);
  if (!types.empty()) {
    // The specs hold pointers into the strings in types, which lives until the function returns.
    std::vector<win::COMDLG_FILTERSPEC> specs;
    for (const auto& [description, pattern] : types)
      specs.push_back({description.c_str(), pattern ? pattern->c_str() : nullptr});
    dialog->SetFileTypes(static_cast<uint32_t>(specs.size()), specs.data());
    dialog->SetFileTypeIndex(static_cast<uint32_t>(FilterIndex));
  }
  dialog->SetOptions(FileDialogFlags(Options, true));
  std::u16string folder, name;
  FolderAndName(InitialDir, FileName, folder, name);
  if (!folder.empty()) {
    void* item = nullptr;
    // A folder that cannot be parsed into a shell item is simply not set.
    if (SHCreateItemFromParsingName(folder, nullptr, win::IID_IShellItem, &item) == win::S_OK && item) {
      auto* shellItem = static_cast<win::IShellItem*>(item);
      dialog->SetFolder(shellItem);
      shellItem->Release();
    }
  }
  if (!DefaultExt.empty()) dialog->SetDefaultExtension(DefaultExt.c_str());
  if (!name.empty()) dialog->SetFileName(name.c_str());
  std::vector<std::u16string> results;
  // Show fails on a cancel as well; ok then stays false, and Files stays cleared.
  bool ok = dialog->Show(OwnerWindow()) == win::S_OK;
  if (ok && (Options & kOptAllowMultiSelect)) {
    void* open = nullptr;
    win::IShellItemArray* items = nullptr;
    win::IEnumShellItems* enumerator = nullptr;
    win::DWORD count = 0;
    // Several results are read through the open-dialog interface of the same object. If that query
    // fails, the whole call reports false.
    ok = dialog->QueryInterface(win::IID_IFileOpenDialog, &open) == win::S_OK;
    if (ok) {
      auto* openDialog = static_cast<win::IFileOpenDialog*>(open);
      ok = openDialog->GetResults(&items) == win::S_OK && items->EnumItems(&enumerator) == win::S_OK &&
           items->GetCount(&count) == win::S_OK;
      for (win::DWORD i = 0; ok && i < count; ++i) {
        win::IShellItem* item = nullptr;
        uint32_t fetched = 0;
        // Breaking out keeps the paths read so far, and ok stays true.
        if (enumerator->Next(1, &item, &fetched) != win::S_OK || fetched != 1) break;
        results.push_back(ItemPath(item));
        item->Release();
      }
      if (enumerator) enumerator->Release();
      if (items) items->Release();
      openDialog->Release();
    }
  } else if (ok) {
    win::IShellItem* item = nullptr;
    ok = dialog->GetResult(&item) == win::S_OK;
    if (ok) {
      results.push_back(ItemPath(item));
      item->Release();
    }
  }
  dialog->Release();
  // On failure Files stays empty and FileName stays unchanged.
  if (!ok) return false;
  Files = results;
  if (!Files.empty()) FileName = Files.front();
  return true;
}

// ---- preview controls ----

TDialogControl::~TDialogControl() {
  // WM_NCDESTROY clears handle_, so only a window that is still alive is touched. Its procedure is
  // restored first, so DestroyWindow's messages no longer reach this object.
  if (handle_ && win::IsWindow(handle_)) {
    win::SetWindowLongW(handle_, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(previousProc_));
    win::DestroyWindow(handle_);
  }
}

// The new child is subclassed at once. If creation fails, handle_ stays null, and the Handle()
// checks elsewhere skip the work.
void TDialogControl::Create(const char16_t* className, win::HWND parent, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  handle_ = win::CreateWindowExW(0, className, u"", win::WS_CHILD | win::WS_VISIBLE, x, y, width, height, parent,
                                 nullptr, win::ProgramInstance(), nullptr);
  if (handle_)
    previousProc_ = reinterpret_cast<win::WNDPROC>(
        win::SetWindowLongW(handle_, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&proc_)));
}

// previous is read before WM_NCDESTROY restores the procedure, so that last message still reaches
// the class procedure. Clearing handle_ tells the destructor and the callers that the window is
// gone.
win::LRESULT TDialogControl::WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  const win::WNDPROC previous = previousProc_;
  if (message == win::WM_NCDESTROY) {
    // The window goes before its object: forget it.
    win::SetWindowLongW(window, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(previous));
    handle_ = nullptr;
  }
  return previous ? win::CallWindowProcW(previous, window, message, wParam, lParam)
                  : win::DefWindowProcW(window, message, wParam, lParam);
}

TWinLabel::TWinLabel(win::HWND parent, int32_t x, int32_t y, int32_t width, int32_t height) {
  win::RegisterDialogClasses();
  Create(u"STATIC", parent, x, y, width, height);
}

void TWinLabel::SetText(const std::u16string& text) {
  if (Handle()) win::SetWindowTextW(Handle(), text.c_str());
}

std::u16string TWinLabel::Text() const {
  if (!Handle()) return {};
  // The buffer is one longer than the text to hold the terminating zero; resizing to the count
  // GetWindowTextW copied drops it.
  std::u16string text(static_cast<size_t>(win::GetWindowTextLengthW(Handle())) + 1, u'\0');
  text.resize(static_cast<size_t>(win::GetWindowTextW(Handle(), text.data(), static_cast<int32_t>(text.size()))));
  return text;
}

win::LRESULT TWinLabel::WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    // Erasing is reported as done, and nothing is drawn.
    case kEraseBackground: return 1;
    // Capturing the mouse on press lets the release reach this label even outside it.
    case win::WM_LBUTTONDOWN: win::SetCapture(window); return 0;
    case win::WM_LBUTTONUP: {
      // A release without a press on this label goes to the default handling.
      if (win::GetCapture() != window) break;
      win::ReleaseCapture();
      win::RECT client{};
      win::GetClientRect(window, &client);
      // Signed 16-bit halves make positions left of or above the label negative, so OnClick fires
      // only for a release inside the client area.
      const int32_t x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
      if (x >= client.left && x < client.right && y >= client.top && y < client.bottom && OnClick) OnClick();
      return 0;
    }
    default: break;
  }
  return TDialogControl::WndProc(window, message, wParam, lParam);
}

namespace {
// The panel class uses DefWindowProcW as its own procedure; TDialogControl::Create subclasses each
// panel over it.
win::FunctionProcedure gPanelProc(&win::DefWindowProcW);
}  // namespace

TDialogPanel::TDialogPanel(win::HWND parent, const win::RECT& bounds) {
  win::WNDCLASSW known{};
  // The class is registered once per program instance; later panels reuse it.
  if (!win::GetClassInfoW(win::ProgramInstance(), u"TDialogPanel", &known)) {
    win::WNDCLASSW panel{};
    panel.lpfnWndProc = &gPanelProc;
    panel.hInstance = win::ProgramInstance();
    panel.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    panel.lpszClassName = u"TDialogPanel";
    win::RegisterClassW(&panel);
  }
  Create(u"TDialogPanel", parent, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
}

TImagePanel::TImagePanel(win::HWND parent, int32_t x, int32_t y, int32_t width, int32_t height) {
  win::RegisterDialogClasses();
  Create(u"STATIC", parent, x, y, width, height);
}

bool TImagePanel::LoadFromFile(const std::u16string& path) {
  // Clearing first means any failure leaves an empty panel; exceptions while loading also return
  // false.
  Clear();
  try {
    TRef<TImage> image = LoadImageFromFile(path);
    if (!image) return false;
    auto* level =
        static_cast<TSysBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class));
    if (!level || level->Width <= 0 || level->Height <= 0) return false;
    // Level 0 is converted to A8R8G8B8, and each row is copied separately (width x 4 bytes), so
    // picture_ is packed with no padding between rows.
    std::vector<uint32_t> picture(size_t(level->Width) * size_t(level->Height));
    for (int32_t y = 0; y < level->Height; ++y)
      std::memcpy(&picture[size_t(y) * size_t(level->Width)], level->Row8(y), size_t(level->Width) * 4);
    picture_ = std::move(picture);
    width_ = level->Width;
    height_ = level->Height;
  } catch (const std::exception&) {
    return false;  // an unreadable picture shows nothing
  }
  if (Handle()) win::InvalidateRect(Handle(), nullptr, 0);
  return true;
}

void TImagePanel::Clear() {
  picture_.clear();
  width_ = height_ = 0;
  // A view size of -1 makes the next View call rebuild the view.
  viewWidth_ = viewHeight_ = -1;
  if (Handle()) win::InvalidateRect(Handle(), nullptr, 0);
}

// Returns the picture scaled into the current client size on a button-face background. The result
// is cached and rebuilt only when the client size changes.
const std::vector<uint32_t>& TImagePanel::View() {
  win::RECT client{};
  if (Handle()) win::GetClientRect(Handle(), &client);
  const int32_t cw = std::max(0, int32_t(client.right - client.left));
  const int32_t ch = std::max(0, int32_t(client.bottom - client.top));
  if (cw == viewWidth_ && ch == viewHeight_) return view_;
  viewWidth_ = cw;
  viewHeight_ = ch;
  const win::DWORD face = win::GetSysColor(win::COLOR_BTNFACE);  // 0x00BBGGRR
  // The system colour is 0x00BBGGRR and is reordered to opaque 0xFFRRGGBB: 0x00332211 becomes
  // 0xFF112233.
  const uint32_t background = 0xFF000000u | ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
  view_.assign(size_t(cw) * size_t(ch), background);
  // With no picture or no client area, the view is just the background.
  if (width_ < 1 || height_ < 1 || cw < 1 || ch < 1) return view_;
  // Fit to the height, or to the width when that would be too wide; centred.
  int32_t w = MulDivRound(width_, ch, height_), h = ch;
  // Example: a 400x200 picture in a 160x300 client gives w = 600 > 160, so w = 160 and h =
  // MulDivRound(200, 160, 400) = 80, with left 0 and top 110.
  if (w > cw) {
    w = cw;
    h = MulDivRound(height_, cw, width_);
  }
  const int32_t left = (cw - w) / 2, top = (ch - h) / 2;
  for (int32_t y = 0; y < h; ++y) {
    // Nearest-neighbour scaling: y < h keeps sy below height_, and the same holds for sx below
    // width_.
    const int32_t sy = int32_t(int64_t(y) * height_ / h);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = int32_t(int64_t(x) * width_ / w);
      view_[size_t(top + y) * size_t(cw) + size_t(left + x)] = picture_[size_t(sy) * size_t(width_) + size_t(sx)];
    }
  }
  return view_;
}

win::LRESULT TImagePanel::WndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case kEraseBackground: return 1;
    // A resize drops the cache, then the message is passed on.
    case win::WM_SIZE: viewWidth_ = viewHeight_ = -1; break;
    case win::WM_PAINT: {
      win::PAINTSTRUCT paint{};
      win::HDC dc = win::BeginPaint(window, &paint);
      const std::vector<uint32_t>& view = View();
      // With a zero-size client the view is empty and nothing is drawn; BeginPaint and EndPaint
      // are still paired, so the area is validated.
      if (dc && !view.empty()) {
        win::BITMAPINFO info{};
        info.bmiHeader.biWidth = viewWidth_;
        info.bmiHeader.biHeight = -viewHeight_;  // top down
        info.bmiHeader.biBitCount = 32;
        win::StretchDIBits(dc, 0, 0, viewWidth_, viewHeight_, 0, 0, viewWidth_, viewHeight_, view.data(), &info,
                           win::DIB_RGB_COLORS, win::SRCCOPY);
      }
      win::EndPaint(window, &paint);
      return 0;
    }
    default: break;
  }
  return TDialogControl::WndProc(window, message, wParam, lParam);
}

// ---- TXPOpenPictureDialog ----

TXPOpenPictureDialog::TXPOpenPictureDialog() { DialogTemplate = u"OXDLGTEMPLATE"; }

// The template's placeholder control marks where the preview goes. Its screen rectangle is
// converted to dialog client coordinates and extended 4 pixels down, and the distance to the
// client bottom is kept for resizing.
void TXPOpenPictureDialog::DialogCreated(win::HWND dialog) {
  win::HWND placeholder = win::GetDlgItem(dialog, kPlaceholderId);
  if (!placeholder) return;
  win::RECT bounds{};
  win::GetWindowRect(placeholder, &bounds);
  win::POINT topLeft{bounds.left, bounds.top}, bottomRight{bounds.right, bounds.bottom};
  win::ScreenToClient(dialog, &topLeft);
  win::ScreenToClient(dialog, &bottomRight);
  bounds = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y + 4};
  win::RECT client{};
  win::GetClientRect(dialog, &client);
  bottomMargin_ = client.bottom - bounds.bottom;
  panel_ = MakeRef<TDialogPanel>(dialog, bounds);
  label_ = MakeRef<TWinLabel>(panel_->Handle(), 6, 6, 163, 29);
  // The image fills the panel below the 35-pixel label strip: a placeholder 320 high gives bounds
  // 324 high and an image 289 high.
  image_ = MakeRef<TImagePanel>(panel_->Handle(), 3, 35, 160, std::max<int32_t>(0, bounds.bottom - bounds.top - 35));
  // Cleared so the first selection always loads.
  shownPath_.clear();
}

void TXPOpenPictureDialog::SelectionChanged(win::HWND dialog) {
  if (!image_) return;
  char16_t buffer[261] = {};
  std::u16string path;
  // A result of 0 or less leaves path empty, and the preview is then cleared.
  if (win::SendMessageW(dialog, win::CDM_GETFILEPATH, 261, reinterpret_cast<win::LPARAM>(buffer)) > 0) path = buffer;
  // Repeated notifications for the same file do not reload it.
  if (path == shownPath_) return;  // the same file stays shown
  shownPath_ = path;
  if (!path.empty() && FileExists(path) && image_->LoadFromFile(path)) {
    // The label shows the picture's size, for example "(640x480)".
    label_->SetText(u"(" + Decimal(image_->PictureWidth()) + u"x" + Decimal(image_->PictureHeight()) + u")");
  } else {
    image_->Clear();
    label_->SetText(u"");
  }
}

// Drops the controls. A control whose window is still alive destroys it in TDialogControl's
// destructor when its last reference goes.
void TXPOpenPictureDialog::DialogDestroyed(win::HWND) {
  image_ = nullptr;
  label_ = nullptr;
  panel_ = nullptr;
  shownPath_.clear();
}

win::LRESULT TXPOpenPictureDialog::DialogWndProc(win::HWND dialog, win::UINT message, win::WPARAM wParam,
                                                  win::LPARAM lParam) {
  // The panel keeps its width and top, and its height becomes client.bottom - bottomMargin_ - top:
  // a bottom of 500, a margin of 20 and a top of 40 give 440, and the image gets 405.
  if (message == win::WM_SIZE && panel_ && panel_->Handle()) {
    // The preview keeps its distance to the dialog's bottom.
    win::RECT client{}, bounds{};
    win::GetClientRect(dialog, &client);
    win::GetWindowRect(panel_->Handle(), &bounds);
    win::POINT topLeft{bounds.left, bounds.top};
    win::ScreenToClient(dialog, &topLeft);
    const int32_t height = std::max<int32_t>(0, client.bottom - bottomMargin_ - topLeft.y);
    win::SetWindowPos(panel_->Handle(), nullptr, 0, 0, bounds.right - bounds.left, height,
                      win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    if (image_ && image_->Handle())
      win::SetWindowPos(image_->Handle(), nullptr, 0, 0, 160, std::max<int32_t>(0, height - 35),
                        win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  }
  // All messages, resize included, still go through the save dialog's routing afterwards.
  return TSaveDialog::DialogWndProc(dialog, message, wParam, lParam);
}

// ---- TPrintDialog ----

uint32_t TPrintDialog::DialogFlags() const {
  // A PrintRange of 1 selects the selection and 2 the page range; any other value gives neither
  // flag. Both hooks are always enabled, so gPrintHook runs. The options that allow a feature are
  // inverted into the dialog's flags that take it away.
  uint32_t flags = (PrintRange == 1 ? win::PD_SELECTION : PrintRange == 2 ? win::PD_PAGENUMS : 0) |
                   win::PD_ENABLEPRINTHOOK | win::PD_ENABLESETUPHOOK;
  if (Collate) flags |= win::PD_COLLATE;
  if (!(Options & kPrintToFileAllowed)) flags |= win::PD_HIDEPRINTTOFILE;
  if (!(Options & kPageNumbersAllowed)) flags |= win::PD_NOPAGENUMS;
  if (!(Options & kSelectionAllowed)) flags |= win::PD_NOSELECTION;
  if (Options & kPrintToFileDisabled) flags |= win::PD_DISABLEPRINTTOFILE;
  if (PrintToFile) flags |= win::PD_PRINTTOFILE;
  if (Options & kHelp) flags |= win::PD_SHOWHELP;
  if (!(Options & kWarnings)) flags |= win::PD_NOWARNING;
  if (!TemplateName.empty()) flags |= win::PD_ENABLEPRINTTEMPLATE;
  return flags;
}

// Loads the current printer into the record, shows the dialog and writes the confirmed printer,
// range, pages and copies back. A cancel returns false and changes nothing.
bool TPrintDialog::Execute() {
  std::u16string device, driver, port;
  std::unique_ptr<win::DEVMODEW> mode;
  Printer()->GetPrinter(device, driver, port, mode);
  win::PRINTDLGW record;
  record.hwndOwner = OwnerWindow();
  record.hDevNames = std::make_shared<win::DEVNAMES>(win::DEVNAMES{driver, device, port, false});
  // The dialog edits a copy of the device mode; when the printer has none, hDevMode stays unset.
  if (mode) record.hDevMode = std::make_shared<win::DEVMODEW>(*mode);
  record.Flags = DialogFlags();
  record.nFromPage = FromPage;
  record.nToPage = ToPage;
  record.nMinPage = MinPage;
  record.nMaxPage = MaxPage;
  // The copy count is cut to 16 bits.
  record.nCopies = static_cast<uint16_t>(Copies);
  record.hInstance = win::ProgramInstance();
  record.lpPrintTemplateName = TemplateName.empty() ? nullptr : TemplateName.c_str();
  record.lpfnPrintHook = &gPrintHook;
  record.lpfnSetupHook = &gPrintHook;
  if (!win::PrintDlgW(&record)) return false;
  // Missing names give an empty DEVNAMES to SetPrinter.
  const win::DEVNAMES names = record.hDevNames ? *record.hDevNames : win::DEVNAMES{};
  Printer()->SetPrinter(names.device, names.driver, names.port, record.hDevMode.get());
  Collate = (record.Flags & win::PD_COLLATE) != 0;
  PrintToFile = (record.Flags & win::PD_PRINTTOFILE) != 0;
  // The same mapping as in DialogFlags, read back.
  PrintRange = (record.Flags & win::PD_SELECTION) ? 1 : (record.Flags & win::PD_PAGENUMS) ? 2 : 0;
  FromPage = record.nFromPage;
  ToPage = record.nToPage;
  // One copy confirmed keeps the count the device mode carries.
  Copies = record.nCopies;
  // Example: nCopies 1 with dmCopies 3 gives Copies = 3.
  if (Copies == 1 && record.hDevMode) Copies = record.hDevMode->dmCopies;
  if (Printer()->DeviceMode()) Printer()->SetCopies(Copies);
  return true;
}

// ---- printing a picture ----

namespace {
// A 5-bit channel widened to 8 bits (its top bits repeated below).
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Fills a top-down 32-bit picture of the record's size from its rows: 16 (5-5-5), 24 and 32
// bits without compression. False for other kinds.
bool CopyTo32(const TDibRecord& dib, uint8_t* out) {
  const win::BITMAPINFOHEADER& h = dib.Info.bmiHeader;
  if (h.biCompression != win::BI_RGB || (h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32)) return false;
  const int32_t w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Source rows are padded to DibStride; the output rows are packed at w x 4 bytes.
  const int64_t stride = win::DibStride(w, h.biBitCount);
  const auto* base = static_cast<const uint8_t*>(dib.Bits);
  for (int32_t y = 0; y < rows; ++y) {
    // A positive height means bottom-up rows, so output row y reads source row rows - 1 - y and
    // the output is top-down.
    const uint8_t* in = base + (h.biHeight > 0 ? rows - 1 - y : y) * stride;
    uint8_t* row = out + int64_t(y) * w * 4;
    for (int32_t x = 0; x < w; ++x, row += 4) {
      if (h.biBitCount == 16) {
        // Little-endian 16-bit pixel: blue in bits 0-4, green in 5-9, red in 10-14. 0x7FFF gives
        // 255 for each, as 31 << 3 | 31 >> 2 = 248 | 7.
        const uint32_t v = uint32_t(in[x * 2]) | uint32_t(in[x * 2 + 1]) << 8;
        row[0] = Widen5(v & 31), row[1] = Widen5((v >> 5) & 31), row[2] = Widen5((v >> 10) & 31);
      } else {
        const uint8_t* p = in + int64_t(x) * (h.biBitCount / 8);
        // The blue, green and red bytes are copied in place; alpha is always set to 255.
        row[0] = p[0], row[1] = p[1], row[2] = p[2];
      }
      row[3] = 255;
    }
  }
  return true;
}

// The fallback when the page takes the picture's rows as they are not: the picture is put in a
// 32-bit bitmap of a memory context of its own and stretched from that context onto the page.
bool StretchFromOwnContext(const TDibRecord& dib, win::HDC page, int32_t x, int32_t y, int32_t w, int32_t h) {
  const win::BITMAPINFOHEADER& source = dib.Info.bmiHeader;
  const int32_t bw = source.biWidth, bh = source.biHeight < 0 ? -source.biHeight : source.biHeight;
  win::BITMAPINFO info{};
  info.bmiHeader.biWidth = bw;
  // A negative height makes the section top-down, matching CopyTo32's output.
  info.bmiHeader.biHeight = -bh;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;
  win::HDC memory = win::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  win::HBITMAP bitmap = win::CreateDIBSection(memory, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  bool drawn = false;
  if (bitmap && CopyTo32(dib, static_cast<uint8_t*>(bits))) {
    win::SelectObject(memory, bitmap);
    drawn = win::StretchBlt(page, x, y, w, h, memory, 0, 0, bw, bh, win::SRCCOPY) != 0;
  }
  // The context is deleted before the bitmap, so the bitmap is no longer selected when it is
  // deleted.
  win::DeleteDC(memory);
  if (bitmap) win::DeleteObject(bitmap);
  return drawn;
}
}  // namespace

// Fits the picture to the page height, or to the page width when it would reach it, centred.
// Example: a 1000x500 picture on a 4800x6800 page gives w = 13600 >= 4800, so h = 2400 and w =
// 4800, at x = 0, y = 2200.
bool DrawDibOnPage(const TDibRecord& dib) {
  const int32_t bw = dib.Info.bmiHeader.biWidth;
  const int32_t bh = dib.Info.bmiHeader.biHeight < 0 ? -dib.Info.bmiHeader.biHeight : dib.Info.bmiHeader.biHeight;
  if (bw < 1 || bh < 1 || !dib.Bits) return false;  // an empty picture draws nothing: the job aborts
  TPrinter* printer = Printer();
  const int32_t pw = printer->PageWidth(), ph = printer->PageHeight();
  int32_t w = MulDivRound(bw, ph, bh), h = ph;
  if (w >= pw) {
    h = MulDivRound(bh, pw, bw);
    w = pw;
  }
  const int32_t x = (pw - w) / 2, y = (ph - h) / 2;
  win::HDC page = printer->Canvas()->GetHandle();
  // StretchDIBits returns the number of scan lines drawn; 0 or a failure tries the own-context
  // fallback.
  if (win::StretchDIBits(page, x, y, w, h, 0, 0, bw, bh, dib.Bits, &dib.Info, win::DIB_RGB_COLORS, win::SRCCOPY) > 0)
    return true;
  return StretchFromOwnContext(dib, page, x, y, w, h);
}

// The title is set before BeginDoc. A failed draw aborts the job instead of ending it, and false
// is returned.
bool PrintDibPage(const TDibRecord& dib, const std::string& title) {
  TPrinter* printer = Printer();
  printer->Title = title;
  printer->BeginDoc();
  if (DrawDibOnPage(dib)) {
    printer->EndDoc();
    return true;
  }
  printer->Abort();
  return false;
}

void InitCommonDialogs() {
  win::RegisterCommonDialogEntries();
  // The picture dialog's template: the preview's place right of the file list.
  win::RegisterFileDialogTemplate(u"OXDLGTEMPLATE", {{TXPOpenPictureDialog::kPlaceholderId, {424, 40, 594, 360}}});
}
