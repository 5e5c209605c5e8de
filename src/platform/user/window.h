// The window layer: window classes, windows and their procedures, per-thread message queues,
// timers, key state, mouse capture and the in-process low-level keyboard hook, written for
// what the library expects of the system's window manager. Nothing here is a port of any
// system's headers; the numbers are the ones the library's callers use.
//
// What it offers:
// - Classes by name (case-insensitive) and windows behind opaque handles. A handle of a
//   destroyed window is never reused, so IsWindow answers reliably for stale handles.
// - A window procedure is a WindowProcedure object (WNDPROC is a pointer to one). The layer
//   never owns procedures: whoever installs one keeps it alive while a window may call it.
// - Each thread that creates a window or asks for messages has a queue. Posted messages are
//   retrieved in order. Messages sent from another thread (SendMessageW waits, SendNotifyMessageW
//   does not) are handled inside GetMessageW/PeekMessageW of the receiving thread, before any
//   posted message, and also while that thread itself waits in SendMessageW. A send to a window
//   of the calling thread calls its procedure directly. WM_QUIT comes when nothing is posted.
// - Timers per (window, id) produce WM_TIMER when due and nothing is posted; a late timer
//   fires once (periods are not queued up). Time is win::GetTickCount64, so tests drive
//   timers by the kernel's clock hook; after stepping it they call WakeMessageQueues.
// - Input comes from the backend (or a test) through the Inject* calls, which keep the key
//   state, run the low-level keyboard hooks and post the messages to the window's thread.
//
// - One active window and one focus window for the process: activation sends WM_ACTIVATE to
//   the window losing and the window gaining it, focus WM_KILLFOCUS and WM_SETFOCUS. Showing a
//   top-level window activates it; hiding or destroying the active one leaves none active.
// - The cursor shape set with SetCursor and the mouse capture are handed to the backend.
// - Mouse input for a window goes to its deepest visible child under the point (children are
//   regions of their top-level window), or to the capture window.
// - InvalidateRect marks a window; WM_PAINT comes when nothing is posted, until the window's
//   procedure validates it (DefWindowProcW does).
//
// What it does not do: drawing (a window shows what its owner draws with GL), non-client areas
// (a window's client area is its whole rectangle, so frame metrics are 0), z-order beyond the
// topmost flag, menus, timer callbacks, hooks other than WH_KEYBOARD_LL, and the system-wide
// reach of that hook (it sees this process's input only).
//
// Failures answer as the system does (0, FALSE or a null handle) and set the last error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

struct HWND__;
using HWND = HWND__*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using ATOM = uint16_t;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HHOOK = void*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// A window procedure. Call runs on the thread that owns the window.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;
  virtual LRESULT Call(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
using WNDPROC = WindowProcedure*;

// A procedure made from any callable.
class FunctionProcedure : public WindowProcedure {
 public:
  using Function = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
  explicit FunctionProcedure(Function function) : function_(std::move(function)) {}
  LRESULT Call(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return function_(window, message, wParam, lParam);
  }

 private:
  Function function_;
};

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int32_t cbClsExtra;
  int32_t cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  void* hMenu;
  HWND hwndParent;
  int32_t cy, cx, y, x;
  DWORD style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  DWORD dwExStyle;
};

// lParam of WM_STYLECHANGING (the procedure may change styleNew) and WM_STYLECHANGED.
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

// lParam of WM_WINDOWPOSCHANGED: the window's new position and size (a child's in its parent's
// client coordinates) and the SWP_* flags of the change.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int32_t x, y, cx, cy;
  UINT flags;
};

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// lParam of a WH_KEYBOARD_LL hook call.
struct KBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;
  DWORD time;
  uintptr_t dwExtraInfo;
};

// A hook procedure (code, wParam, lParam); lives as long as the hook is installed.
class HookProcedure {
 public:
  virtual ~HookProcedure() = default;
  virtual LRESULT Call(int32_t code, WPARAM wParam, LPARAM lParam) = 0;
};
using HOOKPROC = HookProcedure*;

// ---- numbers ------------------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_CHANGEUISTATE = 0x0127;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr UINT WM_USER = 0x0400;

constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
// Width of the band along the edges of a sizable window that WM_NCHITTEST answers as border.
constexpr int32_t kSizingBorder = 4;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM SC_SIZE = 0xF000;

constexpr UINT CS_DBLCLKS = 0x0008;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int32_t WHEEL_DELTA = 120;

constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_MAXIMIZE = 3;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOWNA = 8;
constexpr int32_t SW_RESTORE = 9;
constexpr int32_t SW_SHOWDEFAULT = 10;

constexpr int32_t GWL_WNDPROC = -4;
constexpr int32_t GWL_HWNDPARENT = -8;
constexpr int32_t GWL_STYLE = -16;
constexpr int32_t GWL_EXSTYLE = -20;
constexpr int32_t GWL_USERDATA = -21;
constexpr int32_t GWL_ID = -12;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;

// insertAfter values of SetWindowPos.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t{-1});
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t{-2});

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

constexpr int32_t VK_LBUTTON = 1;
constexpr int32_t VK_RBUTTON = 2;
constexpr int32_t VK_MBUTTON = 4;
constexpr int32_t VK_BACK = 8;
constexpr int32_t VK_TAB = 9;
constexpr int32_t VK_RETURN = 13;
constexpr int32_t VK_SHIFT = 16;
constexpr int32_t VK_CONTROL = 17;
constexpr int32_t VK_MENU = 18;
constexpr int32_t VK_ESCAPE = 27;
constexpr int32_t VK_SPACE = 32;
constexpr int32_t VK_PAUSE = 19;
constexpr int32_t VK_PRIOR = 33;
constexpr int32_t VK_NEXT = 34;
constexpr int32_t VK_END = 35;
constexpr int32_t VK_HOME = 36;
constexpr int32_t VK_LEFT = 37;
constexpr int32_t VK_UP = 38;
constexpr int32_t VK_RIGHT = 39;
constexpr int32_t VK_DOWN = 40;
constexpr int32_t VK_F1 = 112;
constexpr int32_t VK_BROWSER_BACK = 166;
constexpr int32_t VK_BROWSER_FORWARD = 167;
constexpr int32_t VK_MEDIA_NEXT_TRACK = 176;
constexpr int32_t VK_MEDIA_PREV_TRACK = 177;
constexpr int32_t VK_MEDIA_STOP = 178;
constexpr int32_t VK_MEDIA_PLAY_PAUSE = 179;
constexpr int32_t VK_LWIN = 91;
constexpr int32_t VK_RWIN = 92;

constexpr int32_t WH_KEYBOARD_LL = 13;
constexpr int32_t HC_ACTION = 0;

// System cursors (LoadCursorW with no instance).
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_IBEAM = 32513;
constexpr uintptr_t IDC_WAIT = 32514;
constexpr uintptr_t IDC_CROSS = 32515;
constexpr uintptr_t IDC_UPARROW = 32516;
constexpr uintptr_t IDC_SIZENWSE = 32642;
constexpr uintptr_t IDC_SIZENESW = 32643;
constexpr uintptr_t IDC_SIZEWE = 32644;
constexpr uintptr_t IDC_SIZENS = 32645;
constexpr uintptr_t IDC_SIZEALL = 32646;
constexpr uintptr_t IDC_NO = 32648;
constexpr uintptr_t IDC_HAND = 32649;
constexpr uintptr_t IDC_APPSTARTING = 32650;
constexpr uintptr_t IDC_HELP = 32651;

constexpr int32_t COLOR_BTNFACE = 15;
constexpr int32_t COLOR_BTNTEXT = 18;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_INVALID_FILTER_PROC = 1427;
constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The one module of the program (class registration and creation records take it).
HINSTANCE ProgramInstance();

// ---- classes and windows -----------------------------------------------------------------

// The class atom, 0 when the name is empty, the procedure missing or the name taken.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// Fails while windows of the class exist.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, const char16_t* className, WNDCLASSW* out);
// With no instance a system cursor (IDC_*; null for an unknown id); with the program's
// instance the cursor of the program's resources of that number (null when none is
// registered, see CursorOfResource). Handles are stable per cursor.
HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id);
// What a cursor handle shows: the IDC_* number of a system cursor, or the system cursor a
// program cursor stands for; 0 for no cursor.
uintptr_t CursorShape(HCURSOR cursor);
// Registers a cursor of the program's resources by number, shown as the given system shape.
void RegisterResourceCursor(uintptr_t id, uintptr_t systemShape);
// The program's icon of that resource name, null when none was registered; RegisterIcon makes
// one known.
HICON LoadIconW(HINSTANCE instance, const char16_t* name);
void RegisterIcon(const char16_t* name);
// Cursors made from bitmaps (CreateIconIndirect): the colour bitmap must be a 32-bit DIB
// (B, G, R, A; alpha 0 is transparent) or 24-bit (opaque); the mask is ignored. CursorShape
// answers the handle's own value for such a cursor, so a backend asks CursorImageOf for its
// picture.
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  struct GdiObject* hbmMask;
  struct GdiObject* hbmColor;
};
struct CursorImage {
  int32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB rows from the top
};
HICON CreateIconIndirect(const ICONINFO* info);
BOOL DestroyCursor(HCURSOR cursor);
bool CursorImageOf(HCURSOR cursor, CursorImage& out);
constexpr UINT IMAGE_CURSOR = 2;
// A named cursor of the program's resources (IMAGE_CURSOR only): the one registered with
// RegisterNamedCursor; null (ERROR_RESOURCE_NAME_NOT_FOUND) otherwise.
void* LoadImageW(HINSTANCE instance, const char16_t* name, UINT type, int32_t cx, int32_t cy, UINT flags);
void RegisterNamedCursor(const char16_t* name, uintptr_t systemShape);
// A system colour of the classic scheme as a COLORREF (red in the low byte); 0 for an unknown
// index (table and settings in sysparams.h).
DWORD GetSysColor(int32_t index);
// A system colour's brush (a stable pseudo handle per index, 0 for an unknown index).
HBRUSH GetSysColorBrush(int32_t index);

// Sends WM_NCCREATE and WM_CREATE; a child's position is in its parent's client coordinates.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int32_t x, int32_t y, int32_t width, int32_t height,
                     HWND parent, void* menu, HINSTANCE instance, void* parameter);
// Sends WM_DESTROY, destroys the child windows, sends WM_NCDESTROY. Owner thread only.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Makes window a child of parent (a top-level window again for null); answers the old parent.
// The window keeps its screen position.
HWND SetParent(HWND window, HWND parent);
// GW_CHILD: the first child window; GW_HWNDNEXT: the next sibling. Siblings are in creation
// order. Null when there is none.
HWND GetWindow(HWND window, UINT command);
// The first child whose control id (GWL_ID) is id.
HWND GetDlgItem(HWND dialog, int32_t id);
HWND GetParent(HWND window);
// The deepest visible window under a screen point: the active window first among top-level
// windows, then the newest.
HWND WindowFromPoint(POINT point);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

BOOL ShowWindow(HWND window, int32_t command);  // answers the previous visibility
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* out);
// On a hidden window only the placement is stored; a later show uses its show command.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL GetWindowRect(HWND window, RECT* out);
BOOL GetClientRect(HWND window, RECT* out);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
// Position in the parent's client coordinates for a child; flags SWP_*.
BOOL SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width,
                  int32_t height, UINT flags);

// Marks the window for WM_PAINT (rect is not kept: the whole window is repainted).
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);

int32_t GetWindowTextLengthW(HWND window);
// Copies at most maxCount - 1 characters and a terminating zero; answers the count copied.
int32_t GetWindowTextW(HWND window, char16_t* buffer, int32_t maxCount);
BOOL SetWindowTextW(HWND window, const char16_t* text);

// Indexes GWL_*: the procedure, the parent or owner, the styles and the user data. A style
// change is sent to the window as WM_STYLECHANGING, whose procedure may alter the new value,
// and then as WM_STYLECHANGED.
LONG_PTR GetWindowLongW(HWND window, int32_t index);
LONG_PTR SetWindowLongW(HWND window, int32_t index, LONG_PTR value);

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling: WM_CLOSE destroys, text messages use the window text, WM_NCCREATE
// succeeds, WM_PAINT validates; WM_NCHITTEST answers HTNOWHERE outside the window, a border
// code (HTLEFT .. HTBOTTOMRIGHT) within kSizingBorder of the edge of a WS_THICKFRAME window
// (the window can be sized there) and HTCLIENT elsewhere; anything else answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- messages --------------------------------------------------------------------------

// 1 with a message, 0 with WM_QUIT, -1 for an invalid window filter.
BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int32_t exitCode);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_CHAR for a key-down (WM_SYSCHAR for a system key) that the backend translates.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// Names compare without case; numbers from 0xC000.
UINT RegisterWindowMessageW(const char16_t* name);

// Wakes every waiting GetMessageW so that it looks at the clock again (after a test stepped
// the kernel's clock hook).
void WakeMessageQueues();

// ---- timers ------------------------------------------------------------------------------

// A timer on a window of the calling thread; the same id replaces it. Intervals below 10 ms
// become 10 ms. Answers the id (never 0 on success).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- keyboard and mouse state ------------------------------------------------------------

// 0x8000 when the key is down; bit 0 toggles on every press.
int16_t GetKeyState(int32_t virtualKey);
int16_t GetAsyncKeyState(int32_t virtualKey);
BOOL GetKeyboardState(uint8_t state[256]);
// The characters a key gives under the key state (from the backend's layout); answers how
// many were written, 0 for none.
int32_t ToUnicode(UINT virtualKey, UINT scanCode, const uint8_t keyState[256], char16_t* buffer,
                  int32_t size, UINT flags);
// Activation of a top-level window of the calling thread; answers the previously active one.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
// One process: the foreground window is the active one.
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
// Answers the window that had the focus.
HWND SetFocus(HWND window);
HWND GetFocus();
// Answers the previous cursor; the backend shows the new one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

HWND SetCapture(HWND window);  // sends WM_CAPTURECHANGED to the window losing it
BOOL ReleaseCapture();
HWND GetCapture();
BOOL GetCursorPos(POINT* point);

// In-process only: the hook sees the input injected into this process.
HHOOK SetWindowsHookExA(int32_t hookType, HOOKPROC procedure, HINSTANCE instance, DWORD thread);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int32_t code, WPARAM wParam, LPARAM lParam);

// ---- input from the backend ----------------------------------------------------------------

// A key press or release. Updates the key state, runs the low-level keyboard hooks (a hook
// answering non-zero eats the key) and posts WM_KEYDOWN/UP, or WM_SYSKEYDOWN/UP while Alt is
// down, to the window (the capture window when there is one). lParam carries the repeat count
// 1, the scan code in bits 16-23, bit 29 while Alt is down, and bits 30-31 on release.
void InjectKey(HWND window, int32_t virtualKey, bool down, uint32_t scanCode = 0);
// A character from the backend's text input, posted as WM_CHAR.
void InjectChar(HWND window, char16_t character);
// A mouse message 512-521 at client coordinates; the key flags (MK_*) are filled from the key
// state after the button change. The cursor position follows.
void InjectMouse(HWND window, UINT message, int32_t x, int32_t y);
// WM_MOUSEWHEEL with the delta (120 per notch) at screen coordinates.
void InjectWheel(HWND window, int32_t delta, int32_t screenX, int32_t screenY);
// The display gave a top-level window the input focus (active) or took it away.
void InjectActivation(HWND window, bool active);
// The user asked to close the window: posts WM_CLOSE.
void InjectClose(HWND window);

// ---- test support ---------------------------------------------------------------------------

// Forgets every window (without messages), class, queue, timer, hook, capture and key state.
// Registered message numbers stay. Call only while no other thread uses the layer.
void ResetWindowLayer();

}  // namespace win
