/*
 * Parses an in-memory dialog template, creates the dialog window and its button, edit and static
 * controls from it, and runs a nested message loop until the dialog is ended. Each running
 * dialog's state sits in a global map keyed by its window, under one mutex that also guards the
 * test script. DialogProc reads that state to forward messages to the caller's procedure, restore
 * focus and answer WM_GETFONT. DialogKey turns Escape, Enter and Tab into commands or focus moves
 * before dispatch. DialogTemplateWriter produces the same byte layout that ParseTemplate reads.
 */
#include "platform/dialogs/dialogbox.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs/controls.h"
#include "platform/gdi/font.h"
#include "platform/user/monitors.h"

namespace win {
namespace {

// One control as parsed from the template; classOrdinal is already checked to be one of the three
// served classes.
struct TemplateItem {
  uint16_t classOrdinal = kButtonClass;
  DWORD style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  std::u16string caption;
};

// The parsed header and its items; the extended styles, face name and creation data are read but
// not kept.
struct DialogTemplate {
  DWORD style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::u16string caption;
  uint16_t pointSize = 8;
  std::vector<TemplateItem> items;
};

// Reads the template; false for anything that runs past its end or is not served.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Little-endian; with fewer than two bytes left it fails without moving the position, and every
  // other reader builds on this check.
  bool Word(uint16_t& v) {
    if (pos_ + 2 > size_) return false;
    v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool Short(int16_t& v) {
    uint16_t w;
    if (!Word(w)) return false;
    v = static_cast<int16_t>(w);
    return true;
  }
  bool DWord(DWORD& v) {
    uint16_t lo, hi;
    if (!Word(lo) || !Word(hi)) return false;
    v = lo | (DWORD(hi) << 16);
    return true;
  }
  // Collects words up to a zero word, which is consumed but not stored; running out first answers
  // false.
  bool Text(std::u16string& out) {
    out.clear();
    for (uint16_t c; Word(c);) {
      if (c == 0) return true;
      out += static_cast<char16_t>(c);
    }
    return false;
  }
  // A class or caption: 0xFFFF and an ordinal (answered as ordinal), or a text.
  bool NameOrOrdinal(std::u16string& text, int32_t& ordinal) {
    uint16_t first;
    ordinal = -1;
    if (!Word(first)) return false;
    if (first == 0xFFFF) {
      uint16_t value;
      if (!Word(value)) return false;
      ordinal = value;
      text.clear();
      return true;
    }
    // Steps back over the peeked word so that it becomes the first character of the text.
    pos_ -= 2;
    return Text(text);
  }
  // Rounds up to a multiple of four, e.g. 22 becomes 24, and fails only when that passes the end.
  bool Align4() {
    pos_ = (pos_ + 3) & ~size_t{3};
    return pos_ <= size_;
  }
  bool Skip(size_t n) {
    if (pos_ + n > size_) return false;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Each field is read in template order, and any short read fails the whole parse.
bool ParseTemplate(const uint8_t* data, size_t size, DialogTemplate& out) {
  if (!data) return false;
  TemplateReader r(data, size);
  DWORD exStyle;
  uint16_t count, menu, cls;
  std::u16string face;
  if (!r.DWord(out.style) || !r.DWord(exStyle) || !r.Word(count) || !r.Short(out.x) || !r.Short(out.y) ||
      !r.Short(out.cx) || !r.Short(out.cy) || !r.Word(menu) || !r.Word(cls) || !r.Text(out.caption) ||
      !r.Word(out.pointSize) || !r.Text(face))
    return false;
  // A named class leaves the ordinal at -1, so the check below rejects it along with unknown
  // ordinals.
  if (menu != 0 || cls != 0 || count > kMaxDialogItems) return false;
  for (uint16_t i = 0; i < count; ++i) {
    TemplateItem item;
    DWORD itemEx;
    std::u16string className;
    int32_t classOrdinal, captionOrdinal;
    uint16_t extra;
    if (!r.Align4() || !r.DWord(item.style) || !r.DWord(itemEx) || !r.Short(item.x) || !r.Short(item.y) ||
        !r.Short(item.cx) || !r.Short(item.cy) || !r.Word(item.id) || !r.NameOrOrdinal(className, classOrdinal) ||
        !r.NameOrOrdinal(item.caption, captionOrdinal) || !r.Word(extra) || !r.Skip(extra))
      return false;
    // A caption given as an ordinal leaves item.caption empty.
    if (classOrdinal != kButtonClass && classOrdinal != kEditClass && classOrdinal != kStaticClass) return false;
    item.classOrdinal = static_cast<uint16_t>(classOrdinal);
    out.items.push_back(std::move(item));
  }
  return true;
}

// Per-dialog state shared by the runner, DialogProc, EndDialog and EndAllDialogs through a
// shared_ptr, so a holder keeps it alive after the map entry is erased.
struct RunningDialog {
  bool ended = false;
  INT_PTR result = 0;
  WNDPROC procedure = nullptr;
  // Pixels per dialog base unit; overwritten from the point size and DPI before any window is
  // made.
  int baseX = 6, baseY = 13;
  HFONT font = nullptr;
  std::map<HWND, uint16_t> classes;  // of the controls made from the template
  HWND focusControl = nullptr;        // the control that had the focus last
};

// Posted to a dialog that was activated: its last focused control takes the focus back.
UINT RestoreFocusMessage() {
  // Registered once, on first call, and cached in the function-local static.
  static const UINT message = RegisterWindowMessageW(u"DialogRestoreFocus");
  return message;
}

// Guards gDialogs and gScript; ended and result are not read or written under it by the runner.
std::mutex gLock;
std::map<HWND, std::shared_ptr<RunningDialog>> gDialogs;
DialogScript gScript;

// Copies the shared_ptr under the lock and answers null for a window that is not a running dialog.
std::shared_ptr<RunningDialog> DialogOf(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gDialogs.find(window);
  return it == gDialogs.end() ? nullptr : it->second;
}

// The caller's procedure sees each message first; any nonzero answer ends handling here.
LRESULT DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<RunningDialog> dialog = DialogOf(window);
  if (dialog && dialog->procedure) {
    const LRESULT handled = CallWindowProcW(dialog->procedure, window, message, wParam, lParam);
    if (handled) return handled;
  }
  if (dialog && message == WM_ACTIVATE && LowWord(wParam) != WA_INACTIVE && IsWindow(dialog->focusControl)) {
    // Activation puts the focus on the dialog window after this message.
    PostMessageW(window, RestoreFocusMessage(), 0, 0);
    return 0;
  }
  // Leaves the focus alone when it is already on one of this dialog's children.
  if (dialog && message == RestoreFocusMessage()) {
    const HWND focus = GetFocus();
    if (!(focus && GetParent(focus) == window) && IsWindow(dialog->focusControl)) SetFocus(dialog->focusControl);
    return 0;
  }
  switch (message) {
    case WM_CLOSE: SendMessageW(window, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0); return 0;
    case WM_PAINT: PaintDialogWindow(window); return 0;
    case WM_PRINTCLIENT: PaintDialog(window, reinterpret_cast<HDC>(wParam)); return 0;
    case WM_GETFONT: return dialog ? reinterpret_cast<LRESULT>(dialog->font) : 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Their addresses serve as the window procedures of the classes registered below.
FunctionProcedure gButtonProc(&ButtonProcedure);
FunctionProcedure gEditProc(&EditProcedure);
FunctionProcedure gDialogProc(&DialogProc);
FunctionProcedure gStaticProc(&StaticProcedure);

}  // namespace

// Registered on first use (and again after the window layer was reset).
void RegisterDialogClasses() {
  // Each class is registered only when GetClassInfoW does not know it, so repeated calls register
  // nothing twice.
  WNDCLASSW known{};
  if (!GetClassInfoW(nullptr, u"BUTTON", &known)) {
    WNDCLASSW button{};
    button.lpfnWndProc = &gButtonProc;
    button.lpszClassName = u"BUTTON";
    RegisterClassW(&button);
  }
  if (!GetClassInfoW(nullptr, u"EDIT", &known)) {
    WNDCLASSW edit{};
    edit.lpfnWndProc = &gEditProc;
    edit.lpszClassName = u"EDIT";
    RegisterClassW(&edit);
  }
  if (!GetClassInfoW(nullptr, u"STATIC", &known)) {
    WNDCLASSW label{};
    label.lpfnWndProc = &gStaticProc;
    label.lpszClassName = u"STATIC";
    RegisterClassW(&label);
  }
  if (!GetClassInfoW(nullptr, u"#32770", &known)) {
    WNDCLASSW dialog{};
    dialog.lpfnWndProc = &gDialogProc;
    dialog.lpszClassName = u"#32770";
    RegisterClassW(&dialog);
  }
}

namespace {

// Converts the corners rather than the size so that rounding matches for neighbours: with baseX 6,
// x 7 and cx 50 give left 10 and right 85, a width of 75. The 64-bit product keeps large values
// from overflowing.
RECT ToPixels(const RunningDialog& d, int x, int y, int cx, int cy) {
  auto scale = [](int v, int base, int div) { return static_cast<int>((static_cast<int64_t>(v) * base) / div); };
  return RECT{scale(x, d.baseX, 4), scale(y, d.baseY, 8), scale(x + cx, d.baseX, 4), scale(y + cy, d.baseY, 8)};
}

// The id Enter stands for: the default push button's, else IDOK.
uint16_t DefaultId(HWND dialog, const RunningDialog& running) {
  // Walks the children in window order; the first template button with the default push style
  // wins, and the low four style bits hold the button type.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    auto kind = running.classes.find(child);
    if (kind != running.classes.end() && kind->second == kButtonClass &&
        (static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & 0xF) == BS_DEFPUSHBUTTON)
      return static_cast<uint16_t>(GetWindowLongW(child, GWL_ID));
  }
  return IDOK;
}

bool IsDialogOrChild(HWND dialog, HWND window) { return window == dialog || (window && GetParent(window) == dialog); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

bool IsTabStop(HWND window) { return (StyleOf(window) & (WS_TABSTOP | WS_VISIBLE)) == (WS_TABSTOP | WS_VISIBLE); }

// The tab stop after (or before) from among the dialog's children, round the end; null when
// there is none.
HWND NextTabStop(HWND dialog, HWND from, bool backwards) {
  // Only children both visible and WS_TABSTOP count.
  std::vector<HWND> stops;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsTabStop(child)) stops.push_back(child);
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), from);
  if (it == stops.end()) return backwards ? stops.back() : stops.front();
  const size_t at = static_cast<size_t>(it - stops.begin());
  // Adding size minus one is a step back modulo size: with three stops, going back from index 0
  // gives (0 + 2) % 3 = 2.
  return stops[(at + (backwards ? stops.size() - 1 : 1)) % stops.size()];
}

// Dialog keys: Escape and Enter become commands, Tab moves the focus.
bool DialogKey(HWND dialog, const RunningDialog& running, const MSG& msg) {
  // Only key presses aimed at the dialog or one of its direct children are dialog keys.
  if (msg.message != WM_KEYDOWN || !IsDialogOrChild(dialog, msg.hwnd)) return false;
  const HWND focus = GetFocus();
  switch (static_cast<int32_t>(msg.wParam)) {
    case VK_ESCAPE: SendMessageW(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0); return true;
    case VK_RETURN: {
      auto kind = running.classes.find(focus);
      // A focused edit or static control, or an auto check box, falls through to the default
      // button's id.
      const DWORD type = StyleOf(focus) & 0xF;
      const bool focusedButton = kind != running.classes.end() && kind->second == kButtonClass &&
                                 (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
      const uint16_t id =
          focusedButton ? static_cast<uint16_t>(GetWindowLongW(focus, GWL_ID)) : DefaultId(dialog, running);
      SendMessageW(dialog, WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
      return true;
    }
    case VK_TAB:
      if (HWND next = NextTabStop(dialog, focus, (GetKeyState(VK_SHIFT) & 0x8000) != 0)) SetFocus(next);
      return true;
    default: return false;
  }
}

}  // namespace

// Answers -1 with ERROR_INVALID_PARAMETER for a bad template, -1 when the dialog window cannot be
// made, otherwise the result set by EndDialog, EndAllDialogs or the loop.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const uint8_t* dialogTemplate, size_t templateSize, HWND parent,
                                WNDPROC dialogProc, LPARAM initParam) {
  DialogTemplate parsed;
  if (!ParseTemplate(dialogTemplate, templateSize, parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  RegisterDialogClasses();
  auto running = std::make_shared<RunningDialog>();
  running->procedure = dialogProc;
  const int dpi = GetScreenDeviceCaps(90 /* LOGPIXELSY */);
  // At 8 points and 96 DPI this gives 6 by 13; at 144 DPI, 9 by 19 (19.5 truncated).
  running->baseX = static_cast<int>(6LL * parsed.pointSize * dpi / (8 * 96));
  running->baseY = static_cast<int>(13LL * parsed.pointSize * dpi / (8 * 96));
  LOGFONTW face{};
  // Adding half of 72 rounds to nearest: 8 points at 96 DPI gives (768 + 36) / 72 = 11, a height
  // of -11.
  face.lfHeight = -static_cast<LONG>((static_cast<int64_t>(parsed.pointSize) * dpi + 36) / 72);
  face.lfWeight = FW_NORMAL;
  running->font = CreateFontIndirectW(&face);
  const RECT frame = ToPixels(*running, parsed.x, parsed.y, parsed.cx, parsed.cy);
  // Created hidden and top-level whatever the template says, so it is shown only after
  // WM_INITDIALOG.
  HWND dialog = CreateWindowExW(0, u"#32770", parsed.caption.c_str(), parsed.style & ~(WS_VISIBLE | WS_CHILD),
                                frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, parent,
                                nullptr, instance, nullptr);
  if (!dialog) {
    if (running->font) DeleteObject(running->font);
    return -1;
  }
  {
    // Entered before the controls exist and before WM_INITDIALOG, so DialogProc can find the
    // procedure from then on; messages sent while the window is being created get the default
    // handling.
    std::lock_guard<std::mutex> guard(gLock);
    gDialogs[dialog] = running;
  }
  for (const TemplateItem& item : parsed.items) {
    const RECT r = ToPixels(*running, item.x, item.y, item.cx, item.cy);
    const char16_t* className = item.classOrdinal == kEditClass     ? u"EDIT"
                                : item.classOrdinal == kStaticClass ? u"STATIC"
                                                                    : u"BUTTON";
    HWND control = CreateWindowExW(0, className, item.caption.c_str(), item.style | WS_CHILD, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(item.id)), instance, nullptr);
    // Controls that fail to create are skipped without ending the dialog.
    if (control) running->classes[control] = item.classOrdinal;
  }
  // Remembered so the focus can be handed back after the dialog closes.
  const HWND previousFocus = GetFocus();
  SendMessageW(dialog, WM_INITDIALOG, 0, initParam);
  HWND focus = GetFocus();
  const bool procedureFocused = focus && GetParent(focus) == dialog;
  // Showing activates the dialog, which takes the focus: the control gets it afterwards.
  if (parsed.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  // A procedure that ended the dialog during WM_INITDIALOG gets no focus change and the loop below
  // never runs.
  if (!running->ended) {
    if (procedureFocused && GetFocus() != focus && IsWindow(focus)) SetFocus(focus);
    else if (!procedureFocused)
      if (HWND first = NextTabStop(dialog, nullptr, false)) SetFocus(first);
  }
  focus = GetFocus();
  if (focus && GetParent(focus) == dialog) running->focusControl = focus;
  // Only when the dialog moved the focus is it restored at the end.
  const bool tookFocus = focus != previousFocus;
  if (parsed.style & WS_VISIBLE) DrawDialog(dialog);
  // Copied under the lock and called without it, since a script that calls EndDialog or
  // SetDialogScript takes the same non-recursive mutex.
  DialogScript script;
  {
    std::lock_guard<std::mutex> guard(gLock);
    script = gScript;
  }
  if (script && !running->ended) script(dialog);
  MSG msg{};
  while (!running->ended) {
    if (script) {
      // With a script, an empty queue ends the dialog with IDCANCEL instead of waiting.
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        running->ended = true;
        running->result = IDCANCEL;
        break;
      }
    } else if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int32_t>(msg.wParam));
      running->ended = true;
      running->result = IDCANCEL;
      break;
    }
    // PostQuitMessage requeues the quit so the enclosing loop also stops.
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int32_t>(msg.wParam));
      running->ended = true;
      running->result = IDCANCEL;
      break;
    }
    // Keys reach the top-level window; the control with the focus takes them.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) && msg.hwnd == dialog) {
      focus = GetFocus();
      if (focus && GetParent(focus) == dialog) msg.hwnd = focus;
    }
    // Consumed dialog keys are neither translated nor dispatched.
    if (DialogKey(dialog, *running, msg)) {
      focus = GetFocus();
      if (focus && GetParent(focus) == dialog) running->focusControl = focus;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    focus = GetFocus();
    if (focus && GetParent(focus) == dialog) running->focusControl = focus;
  }
  // The window and its controls go before the font they were given through WM_GETFONT is deleted.
  DestroyWindow(dialog);
  {
    std::lock_guard<std::mutex> guard(gLock);
    gDialogs.erase(dialog);
  }
  if (running->font) DeleteObject(running->font);
  // Restores the earlier focus only if the dialog changed it and the focus now sits on no live
  // window.
  if (tookFocus && IsWindow(previousFocus) && (!GetFocus() || !IsWindow(GetFocus()))) SetFocus(previousFocus);
  return running->result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::shared_ptr<RunningDialog> running = DialogOf(dialog);
  if (!running) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Only marks the state; the loop sees it once the current message's handling returns to it.
  running->ended = true;
  running->result = result;
  return 1;
}

int EndAllDialogs(INT_PTR result) {
  // Holds the lock for the whole pass, so no dialog can be added or removed during it.
  std::lock_guard<std::mutex> guard(gLock);
  int ended = 0;
  for (auto& [window, running] : gDialogs) {
    if (running->ended) continue;
    running->ended = true;
    running->result = result;
    ++ended;
  }
  return ended;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  std::shared_ptr<RunningDialog> running = DialogOf(dialog);
  // Converts the rectangle in place, using the same rounding as the controls.
  if (!running || !rect) return 0;
  *rect = ToPixels(*running, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  return 1;
}

DialogTemplateWriter::DialogTemplateWriter(DWORD style, int16_t cx, int16_t cy, const std::u16string& caption,
                                         uint16_t pointSize) {
  // The header fields go in the order ParseTemplate reads them; x and y are zero and the item
  // count, at bytes 8 and 9, starts at zero.
  Word(static_cast<uint16_t>(style)), Word(static_cast<uint16_t>(style >> 16));
  Word(0), Word(0);  // extended style
  Word(0);           // items
  Word(0), Word(0), Word(static_cast<uint16_t>(cx)), Word(static_cast<uint16_t>(cy));
  Word(0), Word(0);  // menu, class
  Text(caption);
  Word(pointSize);
  Text(u"");
}

// Pads to four bytes before each item, matching Align4 in the reader, and writes the class as
// 0xFFFF and an ordinal.
void DialogTemplateWriter::Add(uint16_t classOrdinal, DWORD style, int16_t x, int16_t y, int16_t cx, int16_t cy,
                               uint16_t id, const std::u16string& text) {
  while (bytes_.size() % 4) bytes_.push_back(0);
  Word(static_cast<uint16_t>(style)), Word(static_cast<uint16_t>(style >> 16));
  Word(0), Word(0);
  Word(static_cast<uint16_t>(x)), Word(static_cast<uint16_t>(y)), Word(static_cast<uint16_t>(cx)),
      Word(static_cast<uint16_t>(cy));
  Word(id);
  Word(0xFFFF), Word(classOrdinal);
  Text(text);
  Word(0);  // creation data
  // Bumps the little-endian item count at bytes 8 and 9 in place.
  const uint16_t count = static_cast<uint16_t>(bytes_[8] | (bytes_[9] << 8)) + 1;
  bytes_[8] = static_cast<uint8_t>(count), bytes_[9] = static_cast<uint8_t>(count >> 8);
}

// Low byte first.
void DialogTemplateWriter::Word(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends the zero word that Text in the reader stops at.
void DialogTemplateWriter::Text(const std::u16string& text) {
  for (char16_t c : text) Word(static_cast<uint16_t>(c));
  Word(0);
}

void SetDialogScript(DialogScript script) {
  // Takes effect for dialogs started after it; a running dialog keeps the copy it took.
  std::lock_guard<std::mutex> guard(gLock);
  gScript = std::move(script);
}

}  // namespace win
