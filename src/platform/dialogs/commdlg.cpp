/*
 * Runs the common file and print dialogs by handing a request to a provider function: the one
 * installed with SetFileDialogProvider or SetPrintDialogProvider, or else the own dialogs when
 * OwnDialogsInUse. GetOpenFileNameW, GetSaveFileNameW, PrintDlgW and the COM file dialog from
 * CoCreateInstance each fill a request from the caller's input, call the provider, and write the
 * answer back. When the caller asks for a hook, a hidden "#32770" window is made before the
 * provider runs, so the hook gets WM_INITDIALOG, and it is destroyed after the provider returns.
 * The providers, the registered templates and the selections of open hooked file dialogs are
 * globals guarded by gLock; SelectDialogFile writes a selection and CDM_GETFILEPATH reads it.
 */
#include "platform/dialogs/commdlg.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/dialogs/dialogbox.h"
#include "platform/dialogs/owndialogs.h"
#include "platform/kernel/files.h"
#include "platform/kernel/modules.h"

namespace win {
namespace {

// gLock guards the providers, the templates and the selections.
std::mutex gLock;
FileDialogProvider gFileProvider;
PrintDialogProvider gPrintProvider;
DWORD gExtendedError = 0;
std::map<std::u16string, std::vector<FileDialogControl>> gTemplates;
std::map<HWND, std::u16string> gSelections;  // of the hooked dialogs that are open

// The provider in force: the installed one, else our own dialogs when they are on.
FileDialogProvider FileProvider() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gFileProvider && OwnDialogsInUse()) return &RunOwnFileDialog;
  return gFileProvider;
}

PrintDialogProvider PrintProvider() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gPrintProvider && OwnDialogsInUse()) return &RunOwnPrintDialog;
  return gPrintProvider;
}

// CDM_GETFILEPATH answers the selection: the characters needed with the zero, the text copied
// when the buffer (wParam characters) holds it; a negative value without a selection.
LRESULT FileDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CDM_GETFILEPATH) {
    std::u16string path;
    {
      std::lock_guard<std::mutex> guard(gLock);
      auto it = gSelections.find(window);
      if (it == gSelections.end()) return -1;
      path = it->second;
    }
    auto* buffer = reinterpret_cast<char16_t*>(lParam);
    // The text is copied only when wParam leaves room for the zero: "C:\a.txt" has 8 characters,
    // so it needs wParam of 9 or more. The result is 9 whether or not the text was copied.
    if (buffer && wParam > path.size()) {
      std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    }
    return static_cast<LRESULT>(path.size() + 1);
  }
  // The selection is dropped on destroy, and the message is still passed on.
  if (message == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(gLock);
    gSelections.erase(window);
  }
  // Other messages go to the procedure registered for the "#32770" class, or to DefWindowProcW
  // when there is none.
  WNDCLASSW dialogClass{};
  if (GetClassInfoW(nullptr, u"#32770", &dialogClass) && dialogClass.lpfnWndProc)
    return CallWindowProcW(dialogClass.lpfnWndProc, window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

FunctionProcedure gFileDialogProc(&FileDialogProc);

// The count starts at 1 for the creator, and the object deletes itself when Release brings it to
// 0.
template <class Interface>
class RefCounted : public Interface {
 public:
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> count_{1};
};

class ShellItem : public RefCounted<IShellItem> {
 public:
  explicit ShellItem(std::u16string path) : path_(std::move(path)) {}
  // SIGDN_NORMALDISPLAY gives the text after the last backslash, or the whole path when there is
  // none, since npos + 1 is 0. Other values give the full path. The copy comes from malloc, which
  // CoTaskMemFree frees.
  HRESULT GetDisplayName(DWORD sigdn, char16_t** name) override {
    if (!name) return E_UNEXPECTED_HR;
    std::u16string text = path_;
    if (sigdn == SIGDN_NORMALDISPLAY) text = text.substr(text.find_last_of(u'\\') + 1);
    auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!copy) return E_UNEXPECTED_HR;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *name = copy;
    return S_OK;
  }
  const std::u16string& Path() const { return path_; }

 private:
  std::u16string path_;
};

class EnumItems : public RefCounted<IEnumShellItems> {
 public:
  explicit EnumItems(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
  // Hands out new items, each with a count of 1 that the caller owns, and resumes where the last
  // call stopped. It answers 1 (S_FALSE) when fewer than count were left.
  HRESULT Next(uint32_t count, IShellItem** items, uint32_t* fetched) override {
    uint32_t n = 0;
    while (n < count && next_ < paths_.size()) items[n++] = new ShellItem(paths_[next_++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : 1;  // S_FALSE when fewer were left
  }

 private:
  std::vector<std::u16string> paths_;
  size_t next_ = 0;
};

class ItemArray : public RefCounted<IShellItemArray> {
 public:
  explicit ItemArray(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_UNEXPECTED_HR;
    *count = static_cast<DWORD>(paths_.size());
    return S_OK;
  }
  HRESULT EnumItems(IEnumShellItems** items) override {
    if (!items) return E_UNEXPECTED_HR;
    *items = new class EnumItems(paths_);
    return S_OK;
  }

 private:
  std::vector<std::u16string> paths_;
};

class FileDialog : public RefCounted<IFileOpenDialog> {
 public:
  FileDialog() { request_.comDialog = true; }
  // Both file dialog interface IDs get the same object. Any other ID clears the output.
  HRESULT QueryInterface(const GUID& id, void** object) override {
    if (!object) return E_UNEXPECTED_HR;
    if (!SameGuid(id, IID_IFileSaveDialog) && !SameGuid(id, IID_IFileOpenDialog)) {
      *object = nullptr;
      return E_NOINTERFACE_HR;
    }
    AddRef();
    *object = static_cast<IFileOpenDialog*>(this);
    return S_OK;
  }
  // A null name becomes empty text, and a null spec becomes no pattern.
  HRESULT SetFileTypes(uint32_t count, const COMDLG_FILTERSPEC* types) override {
    request_.types.clear();
    for (uint32_t i = 0; i < count; ++i) {
      std::optional<std::u16string> pattern;
      if (types[i].pszSpec) pattern = types[i].pszSpec;
      request_.types.emplace_back(types[i].pszName ? types[i].pszName : u"", pattern);
    }
    return S_OK;
  }
  HRESULT SetFileTypeIndex(uint32_t index) override {
    request_.typeIndex = index;
    return S_OK;
  }
  HRESULT SetOptions(DWORD options) override {
    request_.flags = options;
    return S_OK;
  }
  // Only items made by this file's ShellItem are accepted as folders.
  HRESULT SetFolder(IShellItem* folder) override {
    auto* item = dynamic_cast<ShellItem*>(folder);
    if (!item) return E_UNEXPECTED_HR;
    request_.folder = item->Path();
    return S_OK;
  }
  HRESULT SetDefaultExtension(const char16_t* extension) override {
    request_.defaultExtension = extension ? extension : u"";
    return S_OK;
  }
  HRESULT SetFileName(const char16_t* name) override {
    request_.fileName = name ? name : u"";
    return S_OK;
  }
  // A missing provider, no answer and an empty list all count as cancelled. A successful answer is
  // kept for GetResult and GetResults.
  HRESULT Show(HWND owner) override {
    request_.owner = owner;
    FileDialogProvider provider = FileProvider();
    std::optional<std::vector<std::u16string>> chosen;
    if (provider) chosen = provider(request_);
    if (!chosen || chosen->empty()) return E_CANCELLED_HR;
    results_ = std::move(*chosen);
    return S_OK;
  }
  HRESULT GetResult(IShellItem** item) override {
    if (!item || results_.empty()) return E_UNEXPECTED_HR;
    *item = new ShellItem(results_.front());
    return S_OK;
  }
  HRESULT GetResults(IShellItemArray** items) override {
    if (!items || results_.empty()) return E_UNEXPECTED_HR;
    *items = new ItemArray(results_);
    return S_OK;
  }

 private:
  FileDialogRequest request_;
  std::vector<std::u16string> results_;
};

// The hidden dialog window a hook works on while the provider answers; destroyed on leaving.
class HookedDialog {
 public:
  // With a null hook no window is made, and Window() stays null. For file dialogs, an empty
  // selection is registered and the procedure is switched to FileDialogProc before the template's
  // static controls are made, so the hook's WM_INITDIALOG, which gets the record as lParam,
  // already sees both.
  HookedDialog(WNDPROC hook, SIZE size, LPARAM record, const std::vector<FileDialogControl>* controls = nullptr) {
    if (!hook) return;
    RegisterDialogClasses();
    window_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, size.cx, size.cy, nullptr, nullptr,
                              ProgramInstance(), nullptr);
    if (!window_) return;
    if (controls) {
      {
        std::lock_guard<std::mutex> guard(gLock);
        gSelections[window_];
      }
      SetWindowLongW(window_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&gFileDialogProc));
      for (const FileDialogControl& control : *controls)
        CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, control.rect.left, control.rect.top,
                        control.rect.right - control.rect.left, control.rect.bottom - control.rect.top, window_,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(control.id)), ProgramInstance(), nullptr);
    }
    CallWindowProcW(hook, window_, WM_INITDIALOG, 0, record);
  }
  // The window is destroyed only if it still exists.
  ~HookedDialog() {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
  }
  HookedDialog(const HookedDialog&) = delete;
  HookedDialog& operator=(const HookedDialog&) = delete;
  HWND Window() const { return window_; }

 private:
  HWND window_ = nullptr;
};

HRESULT CreateItemEntry(const char16_t* path, void* bindContext, const GUID* interfaceId, void** item) {
  return SHCreateItemFromParsingNameW(path, bindContext, interfaceId, item);
}

// Answers 0 with gExtendedError set when the input or template fails, or when the result does not
// fit. A cancel answers 0 and leaves the error at 0.
BOOL RunOldStyle(OPENFILENAMEW* record, bool save) {
  gExtendedError = 0;
  if (!record || !record->lpstrFile || record->nMaxFile == 0) {
    gExtendedError = 0x0001;  // CDERR_STRUCTSIZE-like: nothing usable given
    return 0;
  }
  FileDialogRequest request;
  request.save = save;
  request.owner = record->hwndOwner;
  // The filter is pairs of zero-ended strings, closed by an empty string; a description followed
  // directly by the end gets no pattern. Example: "Text\0*.txt\0\0" gives one type.
  for (const char16_t* p = record->lpstrFilter; p && *p;) {
    std::u16string description = p;
    p += description.size() + 1;
    std::optional<std::u16string> pattern;
    if (*p) {
      pattern = std::u16string(p);
      p += pattern->size() + 1;
    }
    request.types.emplace_back(description, pattern);
  }
  request.typeIndex = record->nFilterIndex;
  request.flags = record->Flags;
  request.folder = record->lpstrInitialDir ? record->lpstrInitialDir : u"";
  request.fileName = std::u16string(record->lpstrFile, std::char_traits<char16_t>::length(record->lpstrFile));
  request.defaultExtension = record->lpstrDefExt ? record->lpstrDefExt : u"";
  request.templateName = record->lpTemplateName ? record->lpTemplateName : u"";
  FileDialogProvider provider = FileProvider();
  std::vector<FileDialogControl> controls;
  // The template must have been registered with RegisterFileDialogTemplate. An unknown name fails
  // before the provider runs.
  if (record->Flags & OFN_ENABLETEMPLATE) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gTemplates.find(request.templateName);
    if (it == gTemplates.end()) {
      gExtendedError = CDERR_FINDRESFAILURE;
      return 0;
    }
    controls = it->second;
  }
  std::optional<std::vector<std::u16string>> chosen;
  {
    // The hook is used only under OFN_ENABLEHOOK, and its window lives until the provider returns.
    HookedDialog hooked((record->Flags & OFN_ENABLEHOOK) ? record->lpfnHook : nullptr, kFileDialogSize,
                        reinterpret_cast<LPARAM>(record), &controls);
    request.dialog = hooked.Window();
    if (provider) chosen = provider(request);
  }
  if (!chosen || chosen->empty()) return 0;
  // One path whole; several as the folder, then each name, each ended by a zero, and a zero.
  std::u16string result;
  // Example: C:\d\a.txt and C:\d\b.txt under OFN_ALLOWMULTISELECT give "C:\d", zero, "a.txt",
  // zero, "b.txt", zero, zero, which is 18 characters; a single path gives 11.
  if (chosen->size() == 1 || !(record->Flags & OFN_ALLOWMULTISELECT)) {
    result = chosen->front();
    result += u'\0';
  } else {
    const std::u16string& first = chosen->front();
    const size_t slash = first.find_last_of(u'\\');
    result = first.substr(0, slash == std::u16string::npos ? 0 : slash);
    result += u'\0';
    for (const std::u16string& path : *chosen) {
      const size_t s = path.find_last_of(u'\\');
      result += path.substr(s == std::u16string::npos ? 0 : s + 1);
      result += u'\0';
    }
    result += u'\0';
  }
  // The size counts every zero and must fit in nMaxFile characters. Nothing is written when it
  // does not fit.
  if (result.size() > record->nMaxFile) {
    gExtendedError = FNERR_BUFFERTOOSMALL;
    return 0;
  }
  std::memcpy(record->lpstrFile, result.data(), result.size() * sizeof(char16_t));
  return 1;
}

}  // namespace

// Compares the GUID field by field, with Data4 compared as bytes.
bool SameGuid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

BOOL GetSaveFileNameW(OPENFILENAMEW* record) { return RunOldStyle(record, true); }
BOOL GetOpenFileNameW(OPENFILENAMEW* record) { return RunOldStyle(record, false); }
DWORD CommDlgExtendedError() { return gExtendedError; }

// Copies the device names and mode in. On confirmation the record gets new shared copies and the
// provider's flags, pages and copies. A cancel or a missing provider answers 0 without setting an
// extended error.
BOOL PrintDlgW(PRINTDLGW* record) {
  if (!record) return 0;
  PrintDialogRequest request;
  request.owner = record->hwndOwner;
  request.flags = record->Flags;
  if (record->hDevNames) request.names = *record->hDevNames;
  if (record->hDevMode) request.mode = *record->hDevMode;
  request.fromPage = record->nFromPage;
  request.toPage = record->nToPage;
  request.minPage = record->nMinPage;
  request.maxPage = record->nMaxPage;
  request.copies = record->nCopies;
  PrintDialogProvider provider = PrintProvider();
  bool confirmed = false;
  {
    HookedDialog hooked((record->Flags & PD_ENABLEPRINTHOOK) ? record->lpfnPrintHook : nullptr, kPrintDialogSize,
                        reinterpret_cast<LPARAM>(record));
    request.dialog = hooked.Window();
    confirmed = provider && provider(request);
  }
  if (!confirmed) return 0;
  record->hDevNames = std::make_shared<DEVNAMES>(request.names);
  record->hDevMode = request.mode ? std::make_shared<DEVMODEW>(*request.mode) : nullptr;
  record->Flags = request.flags;
  record->nFromPage = request.fromPage;
  record->nToPage = request.toPage;
  record->nCopies = request.copies;
  return 1;
}

// Only CLSID_FileSaveDialog without aggregation is served; anything else gets 0x80040154. The
// creator's reference is released after QueryInterface, so on success the caller holds the only
// reference, and on failure the dialog is deleted.
HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD, const GUID& interfaceId, void** object) {
  if (!object) return E_UNEXPECTED_HR;
  *object = nullptr;
  if (outer || !SameGuid(classId, CLSID_FileSaveDialog)) return static_cast<HRESULT>(0x80040154u);  // not registered
  auto* dialog = new FileDialog;
  const HRESULT result = dialog->QueryInterface(interfaceId, object);
  dialog->Release();
  return result;
}

void CoTaskMemFree(void* memory) { std::free(memory); }

// Trailing slashes are trimmed, but never below 3 characters: "C:\dir\" becomes "C:\dir" and "C:\"
// stays. Existence is checked on the trimmed name, while the item keeps the path as given.
HRESULT SHCreateItemFromParsingNameW(const char16_t* path, void*, const GUID* interfaceId, void** item) {
  if (!item) return E_UNEXPECTED_HR;
  *item = nullptr;
  if (!interfaceId || !SameGuid(*interfaceId, IID_IShellItem)) return E_NOINTERFACE_HR;
  std::u16string name = path ? path : u"";
  while (name.size() > 3 && (name.back() == u'\\' || name.back() == u'/')) name.pop_back();
  if (name.empty() || GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return E_FILE_NOT_FOUND_HR;
  *item = static_cast<IShellItem*>(new ShellItem(path));
  return S_OK;
}

void RegisterFileDialogTemplate(const std::u16string& name, std::vector<FileDialogControl> controls) {
  std::lock_guard<std::mutex> guard(gLock);
  gTemplates[name] = std::move(controls);
}

// Works only for an open hooked file dialog. CDN_SELCHANGE is sent after gLock is released, since
// FileDialogProc takes gLock while the message is handled.
void SelectDialogFile(HWND dialog, const std::u16string& path) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gSelections.find(dialog);
    if (it == gSelections.end()) return;
    it->second = path;
  }
  NMHDR header{dialog, 0, CDN_SELCHANGE};
  SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

void SetFileDialogProvider(FileDialogProvider provider) {
  std::lock_guard<std::mutex> guard(gLock);
  gFileProvider = std::move(provider);
}

void SetPrintDialogProvider(PrintDialogProvider provider) {
  std::lock_guard<std::mutex> guard(gLock);
  gPrintProvider = std::move(provider);
}

// Makes shell32.dll's SHCreateItemFromParsingName resolve to CreateItemEntry.
void RegisterCommonDialogEntries() {
  RegisterSystemEntry(u"shell32.dll", "SHCreateItemFromParsingName", reinterpret_cast<FARPROC>(&CreateItemEntry));
}

}  // namespace win
