/*
 * Creates a hidden popup tool window the first time GetHandle runs and sends its messages to the
 * object's virtual WndProc. The window class is registered once, with gInitialProcedure as its
 * procedure. GetHandle sets gCreating to the object around CreateWindow, so the first message of
 * the new window reaches TDumbWindowCreation::First, which stores the handle and switches the
 * window procedure to the object's thunk. From then on, messages go through Dispatch. Dispatch
 * forgets the handle on WM_DESTROY, so a later GetHandle makes a new window. Dispose destroys the
 * window and frees the thunk.
 */
#include "RoViz/Win32/winDumbWindow.h"

#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr char16_t kClassName[] = u"TDumbWindow";
constexpr win::UINT kBoundsFlags = 0x9C;

// Non-null only while GetHandle is inside CreateWindow; this is how First finds the object that
// owns the window being created.
TDumbWindow* gCreating = nullptr;

}  // namespace

struct TDumbWindowCreation {
  static win::LRESULT First(win::HWND window, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) {
    // The exchange clears gCreating, so only the first message binds an owner. Any later message
    // that reaches this procedure while gCreating is null gets default processing.
    TDumbWindow* owner = std::exchange(gCreating, nullptr);
    if (!owner) return win::DefWindowProcW(window, message, wParam, lParam);
    owner->handle_ = window;
    // After the swap, later messages skip First and go through the thunk straight to Dispatch.
    WndAPI().SetWindowLong(window, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(owner->thunk_));
    TWndMessage record{window, message, wParam, lParam};
    return owner->Dispatch(record);
  }
};

namespace {
win::FunctionProcedure gInitialProcedure{&TDumbWindowCreation::First};
}

void TDumbWindow::WndProc(TWndMessage& message, win::LRESULT& result) {
  result = WndAPI().DefWindowProc(message.Window, message.Msg, message.WParam, message.LParam);
}

win::LRESULT TDumbWindow::Dispatch(TWndMessage& message) {
  win::LRESULT result = 0;
  WndProc(message, result);
  // Clearing the handle here makes the next GetHandle create a fresh window instead of returning a
  // dead handle.
  if (message.Msg == win::WM_DESTROY) handle_ = nullptr;
  return result;
}

win::HWND TDumbWindow::GetHandle() {
  if (handle_) return handle_;
  win::WNDCLASSW existing{};
  if (!win::GetClassInfoW(win::ProgramInstance(), kClassName, &existing)) {
    win::WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &gInitialProcedure;
    windowClass.hInstance = win::ProgramInstance();
    windowClass.lpszClassName = kClassName;
    KAV_ASSERT(WndAPI().RegisterClass(windowClass) != 0, "TDumbWindow: class registration failed");
  }
  // The thunk is made once per object and reused when the window is created again.
  if (!thunk_) thunk_ = MakeWndProcThunk(TWndMethod::Of<&TDumbWindow::Dispatch>(this));
  TWindowCreateRecord record;
  record.ClassName = kClassName;
  record.Style = kStyle;
  record.ExStyle = kExStyle;
  gCreating = this;
  win::HWND window = WndAPI().CreateWindow(record, nullptr);
  gCreating = nullptr;
  KAV_ASSERT(window != nullptr, "TDumbWindow: window creation failed");
  // handle_ was set by First during CreateWindow, so the result comes from that and not from the
  // value CreateWindow returned.
  return handle_;
}

void TDumbWindow::SetBounds(const TRect& rect) {
  win::SetWindowPos(GetHandle(), nullptr, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, kBoundsFlags);
}

void TDumbWindow::Dispose() {
  if (handle_) WndAPI().DestroyWindow(handle_);
  FreeWndProcThunk(thunk_);
  Parent::Dispose();
}
