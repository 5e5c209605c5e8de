/*
 * Implements the native controller behind a form: it owns one top-level window, translates the
 * form's properties into window styles and window calls, and feeds what the window did back to the
 * form as change records. Setters first record the new value on the form through ApplyChanges and
 * then touch the window, so CurrentStyles and later reports see the new state. Window creation
 * goes through a process-wide class whose first procedure, TFormCreation::First, finds the
 * creating controller in gCreating and swaps the window over to that controller's thunk. From then
 * on every message runs through WndProc: hooks, then OwnHandling, then the default procedure
 * followed by AfterDefault, then post hooks. InitWinForms must run before forms are created so
 * that the free message and the factory exist.
 */
#include "RoViz/Application2/winForms.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/winCursors.h"
#include "platform/kernel/sysinfo.h"
#include "platform/user/monitors.h"

namespace {

constexpr win::UINT kBoundsFlags = 0x34;      // no z-order, no activation, frame changed
constexpr win::UINT kTopmostFlags = 0x23;     // no size, no move, frame changed
constexpr win::UINT kStyleFlags = 0x37;       // frame changed, no move, size, z-order, activation
constexpr uint32_t kStyleMask = 0x86CF0000;
constexpr uint32_t kExStyleMask = 0x10180;
constexpr win::WPARAM kUiStateInit = 0x30003;  // initialize; hide focus and accelerator cues
constexpr int kSmCxFrame = 32, kSmCyFrame = 33, kSmCyCaption = 4;

// Zero means not yet registered; InitWinForms fills both, and OwnHandling ignores the taskbar
// message while it is still zero.
std::atomic<win::UINT> gFreeMessage{0};
std::atomic<win::UINT> gTaskbarButtonCreated{0};
// Serialises window creation, since the class's first window procedure finds its controller
// through gCreating. Re-entrant: a handler of one form's creation messages may create another.
std::recursive_mutex gCreationLock;
TWinFormController* gCreating = nullptr;
// Set once the window class is registered and cleared by DoneWinForms, so the class is registered
// at most once between the two.
bool gClassRegistered = false;

// a * b / c rounded half away from zero, as the system's MulDiv.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // A zero divisor yields -1 instead of dividing.
  if (c == 0) return -1;
  // Example: MulDiv(7, 3, 4) gives 5.25, which rounds to 5; MulDiv(-10, 3, 4) gives -7.5, which
  // becomes -floor(8.0) = -8.
  const double exact = static_cast<double>(a) * b / c;
  return static_cast<int32_t>(exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5));
}

// Any state other than minimized or maximized, including values outside the known set, maps to a
// normal show.
TShowCommand ShowCommandOf(uint8_t state) {
  return state == wsMinimized   ? TShowCommand::ShowMinimized
         : state == wsMaximized ? TShowCommand::ShowMaximized
                                : TShowCommand::ShowNormal;
}

}  // namespace

struct TFormCreation {
  // This is the class's window procedure until the first message reaches it.
  static win::LRESULT First(win::HWND window, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) {
    TWinFormController* controller = gCreating;
    // Messages for a window of this class that no controller is creating get only default
    // handling.
    if (!controller) return win::DefWindowProcW(window, message, wParam, lParam);
    // Clearing gCreating here lets only the first message of a creation claim the controller. A
    // nested CreateHandle started from this handler then sets and restores its own value.
    gCreating = nullptr;
    controller->handle_ = window;
    // From now on the window's messages go straight to the controller's thunk, so First never sees
    // this window again.
    WndAPI().SetWindowLong(window, win::GWL_WNDPROC,
                           reinterpret_cast<win::LONG_PTR>(controller->thunk_));
    TWndMessage record{window, message, wParam, lParam};
    return controller->WndProc(record);
  }
};

namespace {
win::FunctionProcedure gInitialProcedure{&TFormCreation::First};
}

// ---- styles -----------------------------------------------------------------------------------

uint8_t GetEffectiveBorderIcons(uint8_t borderStyle, uint8_t icons) {
  // Border styles 0 and 4 allow no icons, 5 drops maximize, and 6 drops minimize and maximize.
  // Example: style 6 with system menu and minimize leaves only the system menu.
  switch (borderStyle) {
    case 0: case 4: return 0;
    case 5: return icons & ~biMaximize;
    case 6: return icons & ~(biMinimize | biMaximize);
    default: return icons;
  }
}

TFormWindowStyles GetFormWindowStyles(uint8_t borderStyle, uint8_t borderIcons, bool stayOnTop,
                                      bool visible, uint8_t windowState) {
  static constexpr TFormWindowStyles kTable[] = {
      {0x80000000, 0},     {0x6C40000, 0x100}, {0x6C40000, 0x180}, {0x6C40000, 0x180},
      {0x80800000, 0x100}, {0xC00000, 0x100},  {0xC00000, 0x100}};
  KAV_ASSERT(borderStyle <= 6, "Invalid border style " + std::to_string(borderStyle));
  // The table is indexed by border style, so the assertion above guards the array bound.
  TFormWindowStyles styles = kTable[borderStyle];
  styles.ExStyle |= 0x10000;
  if (stayOnTop) styles.ExStyle |= win::WS_EX_TOPMOST;
  if (visible) styles.Style |= win::WS_VISIBLE;
  if (windowState == wsMinimized) styles.Style |= win::WS_MINIMIZE;
  if (windowState == wsMaximized) styles.Style |= win::WS_MAXIMIZE;
  const uint8_t icons = GetEffectiveBorderIcons(borderStyle, borderIcons);
  // The minimize and maximize bits are added only together with the system-menu bit, so without
  // biSystemMenu neither box appears.
  if (icons & biSystemMenu) {
    styles.Style |= 0x80000;
    if (icons & biMinimize) styles.Style |= 0x20000;
    if (icons & biMaximize) styles.Style |= 0x10000;
  }
  if (icons & biHelp) styles.ExStyle |= 0x400;
  return styles;
}

// ---- TWinFormController -------------------------------------------------------------------------

TWinFormController::TWinFormController(TOxForm* form) : Parent(form) {}

void TWinFormController::Dispose() {
  // The window goes before the thunk is freed, because the window's procedure is that thunk.
  if (handle_) WndAPI().DestroyWindow(handle_);
  handle_ = nullptr;
  FreeWndProcThunk(thunk_);
  Parent::Dispose();
}

void TWinFormController::GetWorkArea(TRect& out) {
  TRect work{};
  win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
  const int32_t workWidth = work.right - work.left;
  const int32_t workHeight = work.bottom - work.top;
  // Takes three quarters of the work area, less frame metrics, and centres it. Example: a
  // 1920x1040 work area, a frame of 8 and a caption of 23 give width MulDiv(1912,3,4)=1434 and
  // height MulDiv(1055,3,4)=791. That makes left 243 and top 124.
  const int32_t width = MulDiv(workWidth - win::GetSystemMetrics(kSmCxFrame), 3, 4);
  const int32_t height = MulDiv(
      workHeight - win::GetSystemMetrics(kSmCyFrame) + win::GetSystemMetrics(kSmCyCaption), 3, 4);
  const int32_t left = work.left + (workWidth - width) / 2;
  const int32_t top = work.top + (workHeight - height) / 2;
  out = TRect{left, top, left + width, top + height};
}

// Answers false without a window instead of creating one; GetForegroundWindow below does the same.
bool TWinFormController::GetCapture() { return handle_ && win::GetCapture() == handle_; }

void TWinFormController::ClientToScreen(TPoint& point) {
  // GetHandle creates the window if it does not exist yet, so this call and ScreenToClient and
  // GetClientRect can bring the window into being.
  win::ClientToScreen(reinterpret_cast<win::HWND>(GetHandle()), &point);
}

void TWinFormController::ScreenToClient(TPoint& point) {
  win::ScreenToClient(reinterpret_cast<win::HWND>(GetHandle()), &point);
}

bool TWinFormController::SetWindowPos(const TRect& rect) {
  if (!handle_) return false;
  win::SetWindowPos(handle_, nullptr, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, kBoundsFlags);
  return true;
}

bool TWinFormController::SetCaption(const std::u16string& caption) {
  if (!handle_) return false;
  WndAPI().SetWindowText(handle_, caption);
  return true;
}

bool TWinFormController::SetCursor(int32_t cursor) {
  TFormChange change;
  change.Code = fcCursor;
  change.Cursor = cursor;
  form_->ApplyChanges(&change, 1);
  if (handle_) {
    const win::POINT position = GetCursorPosition();
    // The cursor is changed at once only when it lies over this window's client area; otherwise
    // the form's stored cursor takes effect on the next WM_SETCURSOR.
    if (win::WindowFromPoint(position) == handle_) {
      // Packs y into the high word and x into the low word, each cut to 16 bits. A negative
      // coordinate keeps its two's-complement low word, for example x = -5 becomes 0xFFFB.
      const win::LPARAM point = static_cast<win::LPARAM>(
          (static_cast<uint32_t>(static_cast<uint16_t>(position.y)) << 16) |
          static_cast<uint16_t>(position.x));
      if (WndAPI().SendMessage(handle_, win::WM_NCHITTEST, 0, point) == win::HTCLIENT)
        SetFrameworkCursor(cursor);
    }
  }
  return true;
}

bool TWinFormController::SetVisible(bool visible) {
  // Compares against the form's recorded visibility, not the window's, and answers false when
  // nothing would change.
  if (visible == form_->Visible()) return false;
  if (visible) {
    // Showing creates the window when needed. Hiding never does: without a window it just answers
    // false.
    GetHandle();
    WndAPI().ShowWindow(handle_, ShowCommandOf(form_->WindowState()), true);
    return true;
  }
  if (!handle_) return false;
  WndAPI().ShowWindow(handle_, TShowCommand::Hide, true);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool show) {
  if (!handle_) return false;
  TFormChange change;
  change.Code = fcShowInTaskbar;
  change.ShowInTaskbar = show;
  form_->ApplyChanges(&change, 1);
  // The owner decides the taskbar button; it changes in place so that a device living on the
  // window survives.
  win::HWND owner = nullptr;
  if (!show) {
    // Without an application object the owner stays null, as when the form is shown in the
    // taskbar.
    if (TOxApplication* app = OxApplication()) owner = app->Handle();
  }
  WndAPI().SetWindowLong(handle_, win::GWL_HWNDPARENT, reinterpret_cast<win::LONG_PTR>(owner));
  return true;
}

bool TWinFormController::SetStayOnTop(bool stayOnTop) {
  if (!handle_) return false;
  TFormChange change;
  change.Code = fcStayOnTop;
  change.StayOnTop = stayOnTop;
  form_->ApplyChanges(&change, 1);
  win::SetWindowPos(handle_, stayOnTop ? win::HWND_TOPMOST : win::HWND_NOTOPMOST, 0, 0, 0, 0,
                    kTopmostFlags);
  return true;
}

bool TWinFormController::SetWindowState(uint8_t state) {
  // State changes apply only to a visible window; for a hidden one the call answers false and the
  // form's state is left unchanged.
  if (!handle_ || !win::IsWindowVisible(handle_)) return false;
  TFormChange change;
  change.Code = fcWindowState;
  change.WindowState = state;
  form_->ApplyChanges(&change, 1);
  WndAPI().ShowWindow(handle_, ShowCommandOf(state), true);
  return true;
}

bool TWinFormController::SetBorderStyle(uint8_t style) {
  if (!handle_) return false;
  TFormChange change;
  change.Code = fcBorderStyle;
  change.BorderStyle = style;
  // The form is updated first because ApplyStyles reads the new border style back through
  // CurrentStyles.
  form_->ApplyChanges(&change, 1);
  ApplyStyles();
  return true;
}

bool TWinFormController::SetBorderIcons(uint8_t icons) {
  if (!handle_) return false;
  TFormChange change;
  change.Code = fcBorderIcons;
  change.BorderIcons = icons;
  form_->ApplyChanges(&change, 1);
  ApplyStyles();
  return true;
}

void TWinFormController::RequireHandle(const char* operation) {
  // Unlike GetHandle, the operations that use this assert that a window exists instead of creating
  // one.
  KAV_ASSERT(handle_ != nullptr, std::string("TWinFormController.") + operation + ": no window");
}

void TWinFormController::SetActiveWindow() {
  RequireHandle("SetActiveWindow");
  win::SetActiveWindow(handle_);
}

void TWinFormController::Close() {
  // caHide is the default that CloseQuery may overwrite.
  int32_t action = caHide;
  form_->CloseQuery(action);
  switch (action) {
    case caNone: break;
    case caHide: SetVisible(false); break;
    case caFree:
      // From the window, the form goes after the message being handled now.
      if (handle_) WndAPI().PostMessage(handle_, FormFreeMessage(), 0, 0);
      else form_->Free();
      break;
    case caMinimize: SetWindowState(wsMinimized); break;
    default: AssertionFailed("Invalid close action " + std::to_string(action), __FILE__, __LINE__);
  }
}

void TWinFormController::SetCapture() {
  RequireHandle("SetCapture");
  win::SetCapture(handle_);
  // The capture event fires only if the system actually granted capture to this window.
  if (win::GetCapture() == handle_) form_->FireEvent(fcCapture);
}

void TWinFormController::ReleaseCapture() {
  RequireHandle("ReleaseCapture");
  if (win::GetCapture() == handle_) win::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  RequireHandle("Invalidate");
  win::InvalidateRect(handle_, nullptr, 0);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  RequireHandle("InvalidateRect");
  win::InvalidateRect(handle_, &rect, 0);
}

void TWinFormController::GetClientRect(TRect& out) {
  // GetFrameSize relies on this to create the window, so the client size it subtracts is real.
  // Example: bounds 800x600 and a client of 784x561 give a frame of 16x39.
  win::GetClientRect(reinterpret_cast<win::HWND>(GetHandle()), &out);
}

TSize TWinFormController::GetFrameSize() {
  TRect client{};
  GetClientRect(client);
  const TRect& bounds = form_->BoundsRect();
  return TSize{(bounds.right - bounds.left) - (client.right - client.left),
               (bounds.bottom - bounds.top) - (client.bottom - client.top)};
}

intptr_t TWinFormController::GetHandle() {
  if (!handle_) CreateHandle();
  return reinterpret_cast<intptr_t>(handle_);
}

bool TWinFormController::GetForegroundWindow() {
  return handle_ && win::GetForegroundWindow() == handle_;
}

bool TWinFormController::HandleAllocated() { return handle_ != nullptr; }

void TWinFormController::CreateHandle() {
  if (handle_) return;
  if (!gClassRegistered) {
    win::WNDCLASSW windowClass{};
    windowClass.style = kClassStyle;
    windowClass.lpfnWndProc = &gInitialProcedure;
    windowClass.hInstance = win::ProgramInstance();
    windowClass.hIcon = win::LoadIconW(win::ProgramInstance(), u"MAINICON");
    windowClass.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    windowClass.hbrBackground = win::GetSysColorBrush(win::COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    // A failed registration raises the OS error and leaves gClassRegistered false, so the next
    // CreateHandle tries again.
    if (!WndAPI().RegisterClass(windowClass)) RaiseLastOSError();
    gClassRegistered = true;
  }
  const TFormWindowStyles styles = CurrentStyles();
  const TRect& bounds = form_->BoundsRect();
  TWindowCreateRecord record;
  record.ClassName = kClassName;
  record.WindowName = form_->Caption();
  record.Style = styles.Style;
  record.ExStyle = styles.ExStyle;
  record.Left = bounds.left;
  record.Top = bounds.top;
  record.Width = bounds.right - bounds.left;
  record.Height = bounds.bottom - bounds.top;
  // A form hidden from the taskbar gets the application window as owner, matching
  // SetShowInTaskbar.
  if (!form_->ShowInTaskbar()) {
    if (TOxApplication* app = OxApplication()) record.Parent = app->Handle();
  }
  record.Instance = win::ProgramInstance();
  win::HWND window;
  {
    std::lock_guard<std::recursive_mutex> guard(gCreationLock);
    // The thunk is made once per controller and reused when RecreateHandle builds a new window.
    if (!thunk_) thunk_ = MakeWndProcThunk(TWndMethod::Of<&TWinFormController::WndProc>(this));
    // Saving and restoring the previous value lets a form be created from inside another form's
    // creation messages.
    TWinFormController* outer = std::exchange(gCreating, this);
    window = WndAPI().CreateWindow(record, nullptr);
    gCreating = outer;
  }
  // On failure handle_ stays null, since only First sets it.
  if (!window) RaiseLastOSError();
  TRect placed{};
  WndAPI().GetWindowBounds(window, placed);
  // Re-applies the bounds the window actually received, with the frame-changed flags, so the frame
  // is recalculated after creation.
  win::SetWindowPos(window, nullptr, placed.left, placed.top, placed.right - placed.left,
                    placed.bottom - placed.top, kBoundsFlags);
  win::OSVERSIONINFOW version;
  if (win::GetVersionExW(&version) && version.dwPlatformId == 2 && version.dwMajorVersion >= 5)
    WndAPI().SendMessage(window, win::WM_CHANGEUISTATE, kUiStateInit, 0);
}

void TWinFormController::RecreateHandle() {
  // The thunk survives, so CreateHandle reuses it for the new window.
  if (handle_) WndAPI().DestroyWindow(handle_);
  handle_ = nullptr;
  CreateHandle();
}

bool TWinFormController::SetTaskbarProgress(uint8_t state, float value) {
  progressState_ = state;
  progressValue_ = value;
  return false;  // there is no taskbar list on this platform
}

// ---- messages ---------------------------------------------------------------------------------

TFormWindowStyles TWinFormController::CurrentStyles() {
  return GetFormWindowStyles(form_->BorderStyle(), form_->BorderIcons(), form_->StayOnTop(),
                             form_->Visible(), form_->WindowState());
}

void TWinFormController::ApplyStyles() {
  // Bit 0 tells the WM_STYLECHANGING handler to let these writes through unchanged.
  flags_ |= 1;
  const TFormWindowStyles styles = CurrentStyles();
  WndAPI().SetWindowLong(handle_, win::GWL_STYLE, static_cast<win::LONG_PTR>(styles.Style));
  WndAPI().SetWindowLong(handle_, win::GWL_EXSTYLE, static_cast<win::LONG_PTR>(styles.ExStyle));
  // The frame-changed position call makes the new styles take visible effect without moving,
  // sizing or reordering the window.
  win::SetWindowPos(handle_, nullptr, 0, 0, 0, 0, kStyleFlags);
  flags_ &= ~1;
}

uint8_t TWinFormController::StateFromPlacement() {
  win::WINDOWPLACEMENT placement{};
  win::GetWindowPlacement(handle_, &placement);
  // Two show commands count as minimized and one as maximized; every other value is reported as
  // normal.
  if (placement.showCmd == 2 || placement.showCmd == 6) return wsMinimized;
  if (placement.showCmd == 3) return wsMaximized;
  return wsNormal;
}

void TWinFormController::Report(uint8_t code) {
  TFormChange change;
  change.Code = code;
  switch (code) {
    // Only these three codes carry a value; any other code, such as fcActivated, is sent to the
    // form as the bare code.
    case fcVisible: change.Visible = win::IsWindowVisible(handle_) != 0; break;
    case fcWindowState: change.WindowState = StateFromPlacement(); break;
    case fcCaption: WndAPI().GetWindowText(handle_, change.Caption); break;
    default: break;
  }
  form_->ApplyChanges(&change, 1);
}

void TWinFormController::ReportPlacement() {
  TRect bounds{};
  WndAPI().GetWindowBounds(handle_, bounds);
  // Position, size, topmost flag and state go to the form in a single ApplyChanges call.
  TFormChange changes[4];
  changes[0].Code = fcPosition;
  changes[0].X = bounds.left;
  changes[0].Y = bounds.top;
  changes[1].Code = fcSize;
  changes[1].Width = bounds.right - bounds.left;
  changes[1].Height = bounds.bottom - bounds.top;
  changes[2].Code = fcStayOnTop;
  changes[2].StayOnTop = (WndAPI().GetWindowLong(handle_, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0;
  changes[3].Code = fcWindowState;
  changes[3].WindowState = StateFromPlacement();
  form_->ApplyChanges(changes, 4);
}

win::LRESULT TWinFormController::WndProc(TWndMessage& message) {
  // Checked before anything else because freeing the form frees this controller; nothing may touch
  // members after that.
  if (message.Msg == FormFreeMessage()) {
    form_->Free();  // frees this controller too
    return 0;
  }
  TMsgRecord record{message.Msg, message.WParam, message.LParam, 0};
  bool handled = false;
  try {
    HookManager().RunHooks(this, message.Window, handled, record);
    if (!handled) handled = OwnHandling(message, record);
    if (!handled) {
      record.Result = WndAPI().DefWindowProc(message.Window, message.Msg, message.WParam,
                                             message.LParam);
      TWndMessage after = message;
      // AfterDefault receives a copy, so the original message fields stay intact for the checks
      // below.
      AfterDefault(after);
      // For border style 3, the sizing edges and corners reported by the default procedure become
      // client hits.
      if (message.Msg == win::WM_NCHITTEST && form_->BorderStyle() == 3 &&
          record.Result >= win::HTLEFT && record.Result <= win::HTBOTTOMRIGHT)
        record.Result = win::HTCLIENT;  // the border cannot be dragged
    }
    HookManager().RunPostHooks(this, message.Window, record);
  } catch (...) {
    TOxApplication* app = OxApplication();
    // Without an application object the exception propagates out of the window procedure;
    // otherwise the application handles it and the message returns whatever Result held.
    if (!app) throw;
    app->HandleException();
  }
  return record.Result;
}

void TWinFormController::MouseHandler(uint8_t keyState, int32_t x, uint8_t action, int32_t button,
                                      int32_t y) {
  // With auto-capture, a press takes capture so that drags outside the window keep reaching the
  // form.
  if (autoCapture_ && action == maDown && !GetCapture()) SetCapture();
  win::POINT position{};
  // The coordinates passed in are replaced by the current cursor position in client coordinates
  // whenever that position and a window are available.
  if (win::GetCursorPos(&position) && handle_) {
    win::ScreenToClient(handle_, &position);
    x = position.x;
    y = position.y;
  }
  form_->MouseEvent(keyState, x, action, button, y);
  constexpr uint8_t kButtons = ksLeftButton | ksRightButton | ksMiddleButton;
  // Capture is released only on a release that leaves no left, right or middle button held
  // according to keyState.
  if (autoCapture_ && action == maUp && !(keyState & kButtons) && handle_ && GetCapture())
    ReleaseCapture();
}

void TWinFormController::WheelHandler(uint8_t keyState, int32_t x, int32_t notches, int32_t y) {
  form_->WheelEvent(keyState, x, notches, y);
}

void TWinFormController::KeyHandler(uint16_t keyState, char16_t& key, uint8_t action) {
  form_->KeyEvent(keyState, key, action);
}

bool TWinFormController::OwnHandling(TWndMessage& message, TMsgRecord& record) {
  // Mouse, wheel and key decoders come first; when one of them handles the message, the switch
  // below is skipped.
  if (DispatchMouseMessage(record, TMouseHandler::Of<&TWinFormController::MouseHandler>(this)))
    return true;
  if (DispatchMouseWheelMessage(handle_, record,
                                TWheelHandler::Of<&TWinFormController::WheelHandler>(this)))
    return true;
  if (DecodeKeyMessage(record, keyState_, TKeyHandler::Of<&TWinFormController::KeyHandler>(this)))
    return true;
  const win::UINT msg = message.Msg;
  if (msg != 0 && msg == gTaskbarButtonCreated.load()) {
    SetTaskbarProgress(progressState_, progressValue_);
    // Returns false so that the message still goes through default processing and post hooks.
    return false;
  }
  switch (msg) {
    case win::WM_ACTIVATE:
      // OnActivate fires only when the low word of wParam is nonzero, that is on activation and
      // not on deactivation.
      if (form_->OnActivate && (message.WParam & 0xFFFF) != 0) form_->OnActivate(form_);
      Report(fcVisible);
      Report(fcWindowState);
      return false;
    case win::WM_SIZING:
      // The form may adjust the drag rectangle in place before the system uses it.
      if (auto* rect = reinterpret_cast<TRect*>(message.LParam)) form_->AdjustBounds(*rect);
      return false;
    case win::WM_WINDOWPOSCHANGED:
      ReportPlacement();
      return false;
    case win::WM_CLOSE:
      Close();
      return true;
    case win::WM_SETCURSOR:
      // Outside the client area the default procedure picks the cursor. Inside it, Result 1 stops
      // the default from setting the class arrow afterwards.
      if ((message.LParam & 0xFFFF) != win::HTCLIENT) return false;
      SetFrameworkCursor(form_->Cursor());
      record.Result = 1;
      return true;
    case win::WM_DESTROY:
      // Clearing the handle makes later setters answer false, and makes AfterDefault return early
      // for the rest of this window's messages.
      handle_ = nullptr;
      return false;
    case win::WM_CAPTURECHANGED:
      form_->FireEvent(fcCapture);
      return false;
    case win::WM_STYLECHANGING: {
      // During ApplyStyles the controller's own style writes pass unchanged.
      if (flags_ & 1) return false;
      auto* change = reinterpret_cast<win::STYLESTRUCT*>(message.LParam);
      const TFormWindowStyles styles = CurrentStyles();
      // Any other change keeps its bits outside the masks, while bits inside them are forced back
      // to what the form's state gives. The int8_t cast compares wParam as a signed byte against
      // the style indexes.
      if (static_cast<int8_t>(message.WParam) == win::GWL_STYLE)
        change->styleNew = (change->styleNew & ~kStyleMask) | (styles.Style & kStyleMask);
      else if (static_cast<int8_t>(message.WParam) == win::GWL_EXSTYLE)
        change->styleNew = (change->styleNew & ~kExStyleMask) | (styles.ExStyle & kExStyleMask);
      return false;
    }
    case win::WM_MENUCHAR:
      record.Result = 0x10000;  // close the menu without a beep
      return true;
    case win::WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing; for border style 3
      // the size command is swallowed, matching the hit-test change in WndProc.
      if ((message.WParam & 0xFFF0) == win::SC_SIZE && form_->BorderStyle() == 3) {
        record.Result = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

void TWinFormController::AfterDefault(TWndMessage& message) {
  if (!handle_) return;
  switch (message.Msg) {
    case win::WM_SHOWWINDOW: {
      TFormChange change;
      change.Code = fcVisible;
      // A nonzero wParam means the window is being shown.
      change.Visible = message.WParam != 0;
      form_->ApplyChanges(&change, 1);
      break;
    }
    case win::WM_ACTIVATE:
      Report((message.WParam & 0xFFFF) != 0 ? fcActivated : fcDeactivated);
      break;
    case win::WM_CANCELMODE:
      // Cancel-mode carries no activation flag, so the state is read from the currently active
      // window.
      Report(win::GetActiveWindow() == handle_ ? fcActivated : fcDeactivated);
      break;
    case win::WM_SETTEXT:
      Report(fcCaption);
      break;
    default:
      break;
  }
}

// ---- unit -------------------------------------------------------------------------------------

TRef<TFormController> CreateWinFormController(TOxForm* form) {
  return MakeRef<TWinFormController>(form);
}

win::UINT FormFreeMessage() { return gFreeMessage.load(); }

void InitWinForms() {
  // Both guards keep a repeated InitWinForms from handing out a second message.
  if (!gFreeMessage.load()) gFreeMessage = HookManager().NewMessage();
  if (!gTaskbarButtonCreated.load())
    gTaskbarButtonCreated = WndAPI().RegisterWindowMessage(u"TaskbarButtonCreated");
  RegisterFormControllerFactory(&CreateWinFormController);
}

void DoneWinForms() {
  UnregisterFormControllerFactory();
  gFreeMessage = 0;  // the hook manager that handed it out goes too
  // Unregistering clears the flag, so a later CreateHandle registers the class again.
  if (gClassRegistered) {
    WndAPI().UnregisterClass(TWinFormController::kClassName, win::ProgramInstance());
    gClassRegistered = false;
  }
}
