/*
 * Gives each native child control its own window. CreateHandle registers the class with a shared
 * initial procedure, then sets gCreating around CreateWindow. The first message of that window
 * claims the control, subclasses the window to the control's WndProc and forwards the message.
 * From then on, WndProc passes every message to the class procedure, keeps the font it is given
 * and removes the subclass on WM_NCDESTROY.
 */
#include "RoViz/Win32/winControls.h"

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/textconv.h"

namespace {

constexpr win::UINT kBoundsFlags = 0x34;

// The control whose window is being created; read by the initial procedure.
TWinControl* gCreating = nullptr;

// The class procedure of a class that names none.
win::FunctionProcedure gDefaultProcedure{
    [](win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
      return win::DefWindowProcW(window, message, wParam, lParam);
    }};

}  // namespace

struct TWinControlCreation {
  static win::LRESULT First(win::HWND window, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) {
    KAV_ASSERT(win::GetCurrentThreadId() == TWndAPI::MainThreadId(),
               "Controls are created on the main thread");
    // The exchange clears gCreating, so only the first message of the window being created claims
    // the control. A window of the same class created any other way finds null and goes to
    // DefWindowProcW.
    TWinControl* control = std::exchange(gCreating, nullptr);
    if (!control) return win::DefWindowProcW(window, message, wParam, lParam);
    control->handle_ = window;
    // The subclass replaces the initial procedure for this window only. The previous procedure is
    // kept for the unsubclass at WM_NCDESTROY.
    control->previousProcedure_ =
        WndAPI().SubclassWindow(window, TWndMethod::Of<&TWinControl::WndProc>(control));
    TWndMessage record{window, message, wParam, lParam};
    // The first message itself is passed on too, so the class procedure sees the whole message
    // sequence of the window.
    return control->WndProc(record);
  }
};

namespace {
win::FunctionProcedure gInitialProcedure{&TWinControlCreation::First};
}

win::WNDPROC WinControlInitialProcedure() { return &gInitialProcedure; }

void TWinControl::CreateParams(TWindowCreateRecord& record) {
  record = TWindowCreateRecord{};
  record.Style = win::WS_CHILD;
}

win::LRESULT TWinControl::WndProc(TWndMessage& message) {
  // The font is recorded before forwarding. WM_GETFONT then answers with it, whatever the class
  // procedure returned.
  if (message.Msg == win::WM_SETFONT) font_ = reinterpret_cast<void*>(message.WParam);
  win::LRESULT result = WndAPI().CallWindowProc(classProcedure_, message.Window, message.Msg,
                                                message.WParam, message.LParam);
  if (message.Msg == win::WM_GETFONT && font_) result = reinterpret_cast<win::LRESULT>(font_);
  // WM_NCDESTROY is the last message of the window. Removing the subclass and clearing handle_
  // here keeps Dispose from destroying the window a second time.
  if (message.Msg == win::WM_NCDESTROY) {
    WndAPI().UnsubclassWindow(message.Window, previousProcedure_,
                              TWndMethod::Of<&TWinControl::WndProc>(this));
    handle_ = nullptr;
  }
  return result;
}

void TWinControl::CreateHandle(win::HWND parent) {
  className_ = win::Utf8ToUtf16(ClassName());
  win::WNDCLASSW windowClass{};
  FillWindowClass(windowClass);
  TWindowCreateRecord record;
  CreateParams(record);
  classProcedure_ = windowClass.lpfnWndProc ? windowClass.lpfnWndProc : &gDefaultProcedure;

  win::WNDCLASSW existing{};
  const bool found = win::GetClassInfoW(win::ProgramInstance(), className_.c_str(), &existing) != 0;
  // Registration is skipped when the class already has the initial procedure. In that case
  // classProcedure_ stays the record's procedure or gDefaultProcedure.
  if (!found || existing.lpfnWndProc != &gInitialProcedure) {
    if (found) {
      // A class of this name registered with another procedure lends that procedure when the
      // record names none. It is then replaced by a registration with the initial procedure.
      if (!windowClass.lpfnWndProc) classProcedure_ = existing.lpfnWndProc;
      WndAPI().UnregisterClass(className_, win::ProgramInstance());
    }
    windowClass.lpszClassName = className_.c_str();
    windowClass.hInstance = win::ProgramInstance();
    windowClass.lpfnWndProc = &gInitialProcedure;
    if (!WndAPI().RegisterClass(windowClass)) RaiseLastOSError();
  }

  record.ClassName = className_;
  record.Parent = parent;
  // gCreating is set only around CreateWindow and cleared afterwards. A failed creation therefore
  // leaves no stale control behind.
  gCreating = this;
  win::HWND window = WndAPI().CreateWindow(record, nullptr);
  gCreating = nullptr;
  if (!window) RaiseLastOSError();
  win::SetParent(window, parent);
  if (parent) {
    win::LRESULT font = WndAPI().SendMessage(parent, win::WM_GETFONT, 0, 0);
    // The parent's font reaches the control through WndProc, so font_ records it.
    WndAPI().SendMessage(window, win::WM_SETFONT, static_cast<win::WPARAM>(font), 0);
  }
}

void TWinControl::Dispose() {
  if (handle_) WndAPI().DestroyWindow(handle_);
  Parent::Dispose();
}

void TWinControl::SetBoundsRect(const TRect& rect) {
  win::SetWindowPos(handle_, nullptr, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, kBoundsFlags);
}

TRect TWinControl::GetBoundsRect() {
  win::WINDOWPLACEMENT placement{};
  // A failed placement query gives an empty rectangle.
  if (!win::GetWindowPlacement(handle_, &placement)) return TRect{};
  return placement.rcNormalPosition;
}

void TWinControl::SetCaption(const std::u16string& text) { WndAPI().SetWindowText(handle_, text); }

void TWinControl::SetVisible(bool visible) {
  WndAPI().ShowWindow(handle_, visible ? TShowCommand::Show : TShowCommand::Hide, true);
}

// The common controls need no start-up on this platform: start-up only counts.
namespace {
int32_t gChildControlsInit = 0;
}  // namespace

void InitChildControls() { ++gChildControlsInit; }
void DoneChildControls() {
  // The count never goes below zero.
  if (gChildControlsInit > 0) --gChildControlsInit;
}
