/*
 * Emulates the USER window layer in process: classes, windows with screen rectangles, per-thread
 * queues, timers, key and mouse state, capture, activation, focus, cursors and invalid regions,
 * all in globals guarded by gLock. Procedures, hooks and the backend are called with the lock
 * released: each operation reads or changes state under the lock, copies what it needs, unlocks,
 * then sends messages. SendMessageW calls the owner's procedure directly or queues a SentMessage
 * for its thread. Retrieve serves sent, posted, quit, paint and timer messages in that order.
 * ReportChange passes top-level changes to the backend.
 */
#include "platform/user/window.h"
#include "platform/user/sysparams.h"
#include "platform/gdi/gdi_private.h"
#include "platform/user/paint.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/user/backend.h"

namespace win {

namespace {

constexpr DWORD ERROR_INVALID_INDEX = 1413;
// SetTimer raises any shorter period to this, so a timer asked for 0 ms comes due at most every 10
// ms.
constexpr UINT kMinTimerMs = 10;
// SetState moves a minimized window's rectangle to this fixed place and size; the restored
// rectangle stays in normal.
constexpr int32_t kIconicPosition = -32000;
constexpr int32_t kIconicWidth = 160;
constexpr int32_t kIconicHeight = 28;

// windows counts the live windows of the class; UnregisterClassW refuses while it is above zero,
// and DestroyWindow lowers it.
struct ClassInfo {
  std::u16string name;
  // A copy whose lpszClassName is repointed at name, so it stays valid after the caller's string
  // is gone.
  WNDCLASSW data;
  ATOM atom;
  int32_t windows = 0;
};

// One record per handle in gWindows. rect is in screen coordinates even for children, so moving
// any window must shift its descendants too (ShiftChildren). thread is the creating thread: its
// queue receives the window's messages, and only that thread may destroy the window or set its
// timers.
struct Window {
  HWND handle;
  std::shared_ptr<ClassInfo> windowClass;
  WNDPROC procedure;
  std::u16string text;
  DWORD style;
  DWORD exStyle;
  HWND parent;
  RECT rect;    // screen coordinates
  RECT normal;  // the restored rectangle while minimized or maximized
  UINT showCmd;
  bool minimized = false;
  bool maximized = false;
  DWORD thread;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;  // a child's control id (the menu argument of its creation)
  // Set once DestroyWindow starts, so a nested DestroyWindow of the same window returns at once
  // and the child walks skip it.
  bool destroying = false;
  // True while invalid holds at least one rectangle; Retrieve makes WM_PAINT from it.
  bool needsPaint = false;
  HRGN invalid = nullptr;  // the invalid region in client coordinates, made on first use
  WPARAM uiState = UISF_HIDEFOCUS | UISF_HIDEACCEL;  // focus and accelerator cues hidden
  uint8_t opacity = 255;
};

// A window being moved with the pointer (WM_SYSCOMMAND SC_MOVE | HTCAPTION).
struct Drag {
  HWND window = nullptr;
  POINT start{0, 0};  // cursor, screen
  RECT rect{0, 0, 0, 0};
};
// window is null while no drag runs; while it is set, InjectMouse routes the pointer to the drag.
Drag gDrag;

// Shared by the sending and receiving threads; HandleSent writes done and result under gLock.
// wantsReply is false for SendNotifyMessageW, whose sender neither waits nor is woken.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD sender;
  bool wantsReply;
  bool done = false;
  LRESULT result = 0;
};

// One per thread, made on demand by QueueOf. wake is notified on posts, sends, quit, invalidation
// and WakeMessageQueues, and is always waited on with gLock.
struct Queue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int32_t exitCode = 0;
  std::condition_variable wake;
};

// due is a GetTickCount64 time. Retrieve makes the WM_TIMER when the timer is due and rearms it
// only when the message is removed.
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  uint64_t due;
  DWORD thread;
};

struct Hook {
  uintptr_t handle;
  HOOKPROC procedure;
};

// One lock for all window state; procedures, hooks and the backend are called outside it.
std::mutex gLock;
std::map<std::u16string, std::shared_ptr<ClassInfo>> gClasses;  // by folded name
// Atoms are handed out in order from here and never reused, even after UnregisterClassW.
ATOM gNextAtom = 0xC100;
std::map<uintptr_t, Window> gWindows;
// Handles grow by 4 from here, so the map's key order is creation order; ChildAt, GetWindow and
// WindowFromPoint depend on it.
uintptr_t gNextHandle = 0x10010;
std::map<DWORD, std::unique_ptr<Queue>> gQueues;
std::vector<Timer> gTimers;
// In both arrays, bit 0x80 means the key is down and bit 1 is the toggle that SetKey flips on each
// press.
uint8_t gKeys[256];      // as injected (GetAsyncKeyState)
uint8_t gSyncKeys[256];  // as of the last input message retrieved (GetKeyState)
HWND gCapture = nullptr;
HWND gActive = nullptr;
HWND gFocus = nullptr;
POINT gCursor{0, 0};
HCURSOR gCursorHandle = reinterpret_cast<HCURSOR>(IDC_ARROW);
std::map<uintptr_t, uintptr_t> gResourceCursors;  // resource number -> system shape
std::map<std::u16string, uintptr_t> gIcons;       // folded resource name -> handle
// CallHook(0, ...) reaches the newest hook, and CallNextHookEx moves towards older ones.
std::vector<Hook> gHooks;  // newest first
uintptr_t gNextHook = 0x7000;

// A separate lock, so registering message names never waits on window state.
std::mutex gRegisteredLock;
std::map<std::u16string, UINT> gRegistered;
UINT gNextRegistered = 0xC000;

// Upper-cases only ASCII a to z, so names that differ in ASCII case alone fold to the same key; a
// null name folds to the empty string.
std::u16string Fold(const char16_t* text) {
  std::u16string folded = text ? text : u"";
  for (auto& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return folded;
}

Window* Find(HWND window) {
  auto it = gWindows.find(reinterpret_cast<uintptr_t>(window));
  return it == gWindows.end() ? nullptr : &it->second;
}

// Sets ERROR_INVALID_WINDOW_HANDLE for an unknown handle, so public calls can return failure at
// once.
Window* FindOrFail(HWND window) {
  Window* found = Find(window);
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

// Call with gLock held. The map holds unique pointers and only ResetWindowLayer clears it, so the
// returned reference stays valid until that reset.
Queue& QueueOf(DWORD thread) {
  auto& slot = gQueues[thread];
  if (!slot) slot = std::make_unique<Queue>();
  return *slot;
}

bool Visible(const Window& w) { return (w.style & WS_VISIBLE) != 0; }
// Top-level means having no WS_CHILD, even when parent is set.
bool IsTopLevel(const Window& w) { return (w.style & WS_CHILD) == 0; }

// A UI state after a change request: low word the action (set, clear, initialize), high word
// the cue flags. Other actions change nothing.
WPARAM AppliedUiState(WPARAM state, WPARAM change) {
  // Only the two cue bits of the high word count. For example, a change of (UISF_HIDEFOCUS << 16)
  // | UIS_CLEAR leaves the accelerator flag and clears only the focus flag.
  const WPARAM action = change & 0xFFFF, flags = (change >> 16) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
  if (action == UIS_SET) return state | flags;
  if (action == UIS_CLEAR) return state & ~flags;
  if (action == UIS_INITIALIZE) return flags;
  return state;
}

// A snapshot for the backend, taken under gLock so the fields agree with each other.
WindowView ViewOf(const Window& w) {
  return WindowView{w.text, w.style, w.exStyle, w.rect, Visible(w), w.minimized, w.maximized, w.opacity};
}

// Each coordinate is cut to 16 bits. x = -1, y = 2 packs to 0x0002FFFF, and a reader that casts
// each word to int16_t gets -1 back.
LPARAM PackPoint(int32_t x, int32_t y) {
  return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

// Tells the backend about a top-level window's new state (outside the lock).
void ReportChange(HWND window) {
  // Child windows and windows that are gone report nothing. The view is copied under the lock and
  // the backend is called without it.
  WindowView view;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(window);
    if (!w || !IsTopLevel(*w)) return;
    view = ViewOf(*w);
  }
  CurrentWindowBackend()->WindowChanged(window, view);
}

// Reads the procedure under the lock and calls it without the lock, so the procedure may call back
// into this layer. A window that is gone gives 0.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(window);
    if (!w) return 0;
    procedure = w->procedure;
  }
  return procedure ? procedure->Call(window, message, wParam, lParam) : 0;
}

// Runs on the receiving thread. The sender waits on its own queue's wake, so that queue is the one
// notified after done is set.
void HandleSent(const std::shared_ptr<SentMessage>& sent) {
  LRESULT result = CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
  std::lock_guard<std::mutex> guard(gLock);
  sent->result = result;
  sent->done = true;
  if (sent->wantsReply) {
    auto it = gQueues.find(sent->sender);
    if (it != gQueues.end()) it->second->wake.notify_all();
  }
}

// Takes one message sent from another thread to this one, if any (lock held on entry and on
// return; released while the procedure runs).
bool ServeOneSent(std::unique_lock<std::mutex>& lock, Queue& queue) {
  if (queue.sent.empty()) return false;
  auto sent = queue.sent.front();
  queue.sent.pop_front();
  // Unlocked because the procedure may call functions here that take gLock.
  lock.unlock();
  HandleSent(sent);
  lock.lock();
  return true;
}

bool Matches(const MSG& message, HWND filter, UINT first, UINT last) {
  if (filter && message.hwnd != filter) return false;
  // A range of 0 to 0 accepts every message, as in GetMessageW's convention.
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

void SetKey(uint8_t* keys, int32_t key, bool down);

// GetKeyState answers as of the input message the thread took last, like the system's
// synchronous key state.
void SyncKeyState(const MSG& message) {
  switch (message.message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
      SetKey(gSyncKeys, static_cast<int32_t>(message.wParam), true);
      break;
    case WM_KEYUP: case WM_SYSKEYUP:
      SetKey(gSyncKeys, static_cast<int32_t>(message.wParam), false);
      break;
    default:
      // Mouse messages carry the button flags in wParam, so each one also sets the three button
      // states.
      if (message.message >= WM_MOUSEMOVE && message.message <= WM_MBUTTONDBLCLK) {
        SetKey(gSyncKeys, VK_LBUTTON, (message.wParam & MK_LBUTTON) != 0);
        SetKey(gSyncKeys, VK_RBUTTON, (message.wParam & MK_RBUTTON) != 0);
        SetKey(gSyncKeys, VK_MBUTTON, (message.wParam & MK_MBUTTON) != 0);
      }
      break;
  }
}

// Called with gLock held. Each message is stamped with the tick count and the current cursor
// position.
bool PostTo(Queue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  queue.posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), gCursor});
  queue.wake.notify_all();
  return true;
}

// A window of the thread that waits for WM_PAINT (lock held).
Window* DirtyWindow(DWORD thread, HWND filter) {
  // Returns the first dirty window in handle order, so the oldest such window is painted first.
  for (auto& [id, w] : gWindows)
    if (w.needsPaint && w.thread == thread && (!filter || w.handle == filter)) return &w;
  return nullptr;
}

// The shared part of GetMessageW and PeekMessageW.
bool Retrieve(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
  auto backend = CurrentWindowBackend();
  const DWORD self = GetCurrentThreadId();
  for (;;) {
    // Pumped on every round before the lock is taken, so backend events that post messages are
    // seen in the same pass.
    backend->PumpEvents();
    std::unique_lock<std::mutex> lock(gLock);
    Queue& queue = QueueOf(self);
    // After a sent message is served, the search starts again, because its procedure may have
    // posted messages or invalidated a window.
    if (ServeOneSent(lock, queue)) continue;
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
      if (!Matches(*it, filter, first, last)) continue;
      *out = *it;
      if (remove) {
        queue.posted.erase(it);
        // Only messages that are removed update GetKeyState's state; a peek without PM_REMOVE
        // leaves it as it was.
        SyncKeyState(*out);
      }
      return true;
    }
    // Quit is reported only when no matching posted message remains. The filter and the range do
    // not apply to it.
    if (queue.quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, GetTickCount(), gCursor};
      if (remove) queue.quit = false;
      return true;
    }
    // WM_PAINT is made on the spot, never queued. It keeps coming until the window is validated,
    // as DefWindowProcW's WM_PAINT does.
    if (Window* dirty = DirtyWindow(self, filter)) {
      MSG paint{dirty->handle, WM_PAINT, 0, 0, GetTickCount(), gCursor};
      if (Matches(paint, filter, first, last)) {
        *out = paint;
        return true;
      }
    }
    const uint64_t now = GetTickCount64();
    uint64_t next = UINT64_MAX;
    // Every matching timer of this thread that is not yet due lowers next, which bounds the wait
    // below.
    for (auto& timer : gTimers) {
      if (timer.thread != self) continue;
      MSG tick{timer.window, WM_TIMER, timer.id, 0, static_cast<DWORD>(now), gCursor};
      if (!Matches(tick, filter, first, last)) continue;
      if (now >= timer.due) {
        *out = tick;
        // Rearmed from now rather than from due, so a late pickup gives one tick, not a burst.
        if (remove) timer.due = now + timer.elapse;
        return true;
      }
      next = std::min(next, timer.due);
    }
    if (!wait) return false;
    // Example: a timer due at 1050 when now is 1000, with a backend limit of 16, waits 16 ms. With
    // no timer and INFINITE from the backend, it waits until woken.
    uint64_t waitMs = next == UINT64_MAX ? UINT64_MAX : next - now;
    DWORD backendWait = backend->MaxWaitMs();
    if (backendWait != INFINITE) waitMs = std::min<uint64_t>(waitMs, backendWait);
    if (waitMs == UINT64_MAX)
      queue.wake.wait(lock);
    else
      queue.wake.wait_for(lock, std::chrono::milliseconds(waitMs));
  }
}

// Child windows keep their place in their parent's client area: when a window's origin moves,
// the screen rectangles of its children (and theirs) move with it. Called with gLock held.
void ShiftChildren(HWND parent, LONG dx, LONG dy) {
  // Moves both rect and normal of each direct child, then recurses, so grandchildren keep their
  // place too.
  if (dx == 0 && dy == 0) return;
  for (auto& [key, child] : gWindows) {
    if (child.parent != parent || !(child.style & WS_CHILD)) continue;
    child.rect = RECT{child.rect.left + dx, child.rect.top + dy, child.rect.right + dx, child.rect.bottom + dy};
    child.normal =
        RECT{child.normal.left + dx, child.normal.top + dy, child.normal.right + dx, child.normal.bottom + dy};
    ShiftChildren(child.handle, dx, dy);
  }
}

// normal takes rect only when leaving the normal state, so minimize after maximize keeps the first
// restored rectangle. Maximizing from normal keeps rect, minimizing moves it to the iconic box,
// and leaving either state restores normal. Children move by how far the origin moved.
void SetState(Window& w, bool minimized, bool maximized) {
  const POINT origin{w.rect.left, w.rect.top};
  const bool wasNormal = !w.minimized && !w.maximized;
  if (wasNormal && (minimized || maximized)) w.normal = w.rect;
  if (minimized) {
    w.rect = RECT{kIconicPosition, kIconicPosition, kIconicPosition + kIconicWidth,
                  kIconicPosition + kIconicHeight};
  } else if (!wasNormal) {
    w.rect = w.normal;
  }
  w.minimized = minimized;
  // Minimized wins when both are asked for, so WS_MINIMIZE and WS_MAXIMIZE are never both set.
  w.maximized = maximized && !minimized;
  w.style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
  if (w.minimized) w.style |= WS_MINIMIZE;
  if (w.maximized) w.style |= WS_MAXIMIZE;
  w.showCmd = w.minimized ? SW_SHOWMINIMIZED : w.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  ShiftChildren(w.handle, w.rect.left - origin.x, w.rect.top - origin.y);
}

void ApplyShowCommand(Window& w, UINT command) {
  SetState(w, command == SW_SHOWMINIMIZED, command == SW_SHOWMAXIMIZED);
}

// An index past the newest-first list gives 0, which ends the chain.
LRESULT CallHook(size_t index, int32_t code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (index < gHooks.size()) procedure = gHooks[index].procedure;
  }
  return procedure ? procedure->Call(code, wParam, lParam) : 0;
}

// Built from the injected state gKeys, not from the synchronous state.
WPARAM MouseKeyFlags() {
  WPARAM flags = 0;
  if (gKeys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (gKeys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (gKeys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (gKeys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  if (gKeys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  return flags;
}

// A press while the key is up flips the toggle bit; repeats while it is down do not. Starting from
// 0: down gives 0x81, up gives 0x01, down again gives 0x80.
void SetKey(uint8_t* keys, int32_t key, bool down) {
  uint8_t& state = keys[key & 0xFF];
  if (down && !(state & 0x80)) state ^= 1;
  state = static_cast<uint8_t>(down ? (state | 0x80) : (state & ~0x80));
}

// The deepest visible child of w that contains the screen point, or w itself (lock held).
Window* ChildAt(Window* w, POINT point) {
  // Children are searched in reverse handle order, so the child created last wins where siblings
  // overlap. The search goes down level by level until no visible child contains the point.
  for (;;) {
    Window* found = nullptr;
    for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it) {
      Window& child = it->second;
      if (child.parent != w->handle || !(child.style & WS_CHILD) || !Visible(child)) continue;
      const RECT& r = child.rect;
      if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
        found = &child;
        break;
      }
    }
    if (!found) return w;
    w = found;
  }
}

// What WM_NCHITTEST finds at a screen point (lock held).
LRESULT HitTest(const Window& w, int32_t x, int32_t y) {
  const RECT& r = w.rect;
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return HTNOWHERE;
  // Without WS_THICKFRAME, or while minimized or maximized, the whole rectangle counts as client
  // area.
  if (!(w.style & WS_THICKFRAME) || w.minimized || w.maximized) return HTCLIENT;
  // Corners come first: a point within kSizingBorder of both the top and the left edge gives
  // HTTOPLEFT.
  const bool left = x < r.left + kSizingBorder, right = x >= r.right - kSizingBorder;
  const bool top = y < r.top + kSizingBorder, bottom = y >= r.bottom - kSizingBorder;
  if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
  if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  return HTCLIENT;
}

// Moves the focus; sends WM_KILLFOCUS and WM_SETFOCUS (outside the lock).
HWND ChangeFocus(HWND window) {
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // gFocus changes before any message is sent, so a handler that calls GetFocus already sees the
    // new window.
    previous = std::exchange(gFocus, window);
  }
  if (previous == window) return previous;
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

// Makes window (null: none) the active window with the focus. The backend is told when the
// program asked for it, not when the display reported it.
HWND Activate(HWND window, bool tellBackend) {
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(gLock);
    previous = gActive;
    if (previous == window) return previous;
    gActive = window;
  }
  // The previous window may have been destroyed since it was active, so it is checked first.
  if (previous && IsWindow(previous))
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  if (window) {
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    ChangeFocus(window);
    if (tellBackend) CurrentWindowBackend()->WindowActivated(window);
  } else {
    ChangeFocus(nullptr);
  }
  return previous;
}

// The rectangle a WM_WINDOWPOSCHANGED reports (lock held).
WINDOWPOS PositionOf(const Window& w, UINT flags) {
  // A child's position is given relative to its parent's top-left, while the size comes from its
  // own rect.
  RECT r = w.rect;
  if (w.style & WS_CHILD) {
    if (Window* parent = Find(w.parent)) {
      r.left -= parent->rect.left;
      r.top -= parent->rect.top;
    }
  }
  return WINDOWPOS{w.handle, nullptr, r.left, r.top, w.rect.right - w.rect.left,
                   w.rect.bottom - w.rect.top, flags};
}

void SendPositionChanged(HWND window, UINT flags) {
  WINDOWPOS position;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(window);
    if (!w) return;
    position = PositionOf(*w, flags);
  }
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
}

}  // namespace

HINSTANCE ProgramInstance() {
  // The address of a function-local static is a non-null value that stays the same for the whole
  // process.
  static int anchor;
  return &anchor;
}

// ---- classes --------------------------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  // Fails on a null or empty class name or a missing procedure; registering a name twice, in any
  // ASCII case, fails too.
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName ||
      !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(gLock);
  std::u16string key = Fold(windowClass->lpszClassName);
  if (gClasses.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto info = std::make_shared<ClassInfo>();
  info->name = windowClass->lpszClassName;
  info->data = *windowClass;
  info->data.lpszClassName = info->name.c_str();
  // The menu name is not kept, so GetClassInfoW always reports null for it.
  info->data.lpszMenuName = nullptr;
  info->atom = gNextAtom++;
  gClasses[key] = info;
  return info->atom;
}

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gClasses.find(Fold(className));
  if (it == gClasses.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  // A class cannot be removed while any of its windows exists.
  if (it->second->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return 0;
  }
  gClasses.erase(it);
  return 1;
}

BOOL GetClassInfoW(HINSTANCE, const char16_t* className, WNDCLASSW* out) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gClasses.find(Fold(className));
  if (it == gClasses.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  *out = it->second->data;
  return 1;
}

namespace {

constexpr uintptr_t kSystemCursors[] = {IDC_ARROW,   IDC_IBEAM,   IDC_WAIT,   IDC_CROSS,
                                        IDC_UPARROW, IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE,
                                        IDC_SIZENS,  IDC_SIZEALL, IDC_NO,     IDC_HAND,
                                        IDC_APPSTARTING, IDC_HELP};
// Program cursors get handles above every system cursor number.
constexpr uintptr_t kResourceCursorBase = 0x10000;
constexpr uintptr_t kSysColorBrushBase = 0x20000;
constexpr uintptr_t kIconBase = 0x30000;
constexpr uintptr_t kBitmapCursorBase = 0x40000;
std::map<uintptr_t, CursorImage> gBitmapCursors;  // guarded by gLock
uintptr_t gNextBitmapCursor = kBitmapCursorBase;
std::map<std::u16string, uintptr_t> gNamedCursors;  // folded name -> system shape

bool IsSystemCursor(uintptr_t id) {
  return std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) !=
         std::end(kSystemCursors);
}

}  // namespace

// A null instance accepts only system shapes and returns the id itself. A program instance accepts
// registered resource cursors and returns kResourceCursorBase + id; for example, id 5 gives
// 0x10005.
HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id) {
  if (!instance) {
    if (IsSystemCursor(id)) return reinterpret_cast<HCURSOR>(id);
  } else {
    std::lock_guard<std::mutex> guard(gLock);
    if (gResourceCursors.count(id)) return reinterpret_cast<HCURSOR>(kResourceCursorBase + id);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Turns a handle back into a shape: system ids map to themselves, bitmap cursors to their own
// handle, and resource cursors to their registered shape; anything else gives 0.
uintptr_t CursorShape(HCURSOR cursor) {
  const auto value = reinterpret_cast<uintptr_t>(cursor);
  if (IsSystemCursor(value)) return value;
  // A value below the resource base that is not a system shape is unknown.
  if (value < kResourceCursorBase) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  if (gBitmapCursors.count(value)) return value;
  auto it = gResourceCursors.find(value - kResourceCursorBase);
  return it == gResourceCursors.end() ? 0 : it->second;
}

// Only 24- and 32-bit colour bitmaps are accepted, and the mask is not read. Each pixel is stored
// as 0xAARRGGBB from bytes in B, G, R(, A) order; 24-bit pixels get full alpha. Handles count up
// from kBitmapCursorBase.
HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmColor || (info->hbmColor->bits != 32 && info->hbmColor->bits != 24) ||
      info->hbmColor->width < 1 || info->hbmColor->Rows() < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const GdiObject& bitmap = *info->hbmColor;
  CursorImage image;
  image.width = bitmap.width;
  image.height = bitmap.Rows();
  image.hotX = static_cast<int32_t>(info->xHotspot);
  image.hotY = static_cast<int32_t>(info->yHotspot);
  image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  const int bytes = bitmap.bits / 8;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = bitmap.Row(y);
    for (int32_t x = 0; x < image.width; ++x, p += bytes)
      image.pixels[static_cast<size_t>(y) * image.width + x] =
          (bytes == 4 ? uint32_t{p[3]} << 24 : 0xFF000000u) | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  std::lock_guard<std::mutex> guard(gLock);
  const uintptr_t handle = gNextBitmapCursor++;
  gBitmapCursors[handle] = std::move(image);
  return reinterpret_cast<HICON>(handle);
}

BOOL DestroyCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> guard(gLock);
  // Only bitmap cursors are removed; system and resource handles give 0.
  return gBitmapCursors.erase(reinterpret_cast<uintptr_t>(cursor)) ? 1 : 0;
}

bool CursorImageOf(HCURSOR cursor, CursorImage& out) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gBitmapCursors.find(reinterpret_cast<uintptr_t>(cursor));
  if (it == gBitmapCursors.end()) return false;
  out = it->second;
  return true;
}

void* LoadImageW(HINSTANCE, const char16_t* name, UINT type, int32_t, int32_t, UINT) {
  std::lock_guard<std::mutex> guard(gLock);
  // Only cursors registered by name are found; every other image type fails.
  auto it = type == IMAGE_CURSOR ? gNamedCursors.find(Fold(name)) : gNamedCursors.end();
  if (it == gNamedCursors.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(it->second);
}

void RegisterNamedCursor(const char16_t* name, uintptr_t systemShape) {
  std::lock_guard<std::mutex> guard(gLock);
  gNamedCursors[Fold(name)] = systemShape;
}

void RegisterResourceCursor(uintptr_t id, uintptr_t systemShape) {
  std::lock_guard<std::mutex> guard(gLock);
  gResourceCursors[id] = systemShape;
}

HICON LoadIconW(HINSTANCE, const char16_t* name) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gIcons.find(Fold(name));
  if (it == gIcons.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HICON>(it->second);
}

void RegisterIcon(const char16_t* name) {
  std::lock_guard<std::mutex> guard(gLock);
  // The handle is kIconBase plus the count before insertion, so the first icon gets kIconBase. A
  // name that is already there keeps its handle, because emplace leaves it alone.
  gIcons.emplace(Fold(name), kIconBase + gIcons.size());
}

HBRUSH GetSysColorBrush(int32_t index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  // Brushes here are coded values, not objects: index 5 gives kSysColorBrushBase + 5.
  return reinterpret_cast<HBRUSH>(kSysColorBrushBase + static_cast<uintptr_t>(index));
}

// ---- windows --------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int32_t x, int32_t y, int32_t width, int32_t height,
                     HWND parent, void* menu, HINSTANCE instance, void* parameter) {
  // The record is made under the lock, then WM_NCCREATE and WM_CREATE go out unlocked. After that
  // the minimized or maximized state is applied, the backend hears of top-level windows, and
  // WS_VISIBLE leads to ShowWindow.
  HWND handle;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gClasses.find(Fold(className));
    if (it == gClasses.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    Window* parentWindow = nullptr;
    if (parent && !(parentWindow = FindOrFail(parent))) return nullptr;
    // A child's x and y are in its parent's client coordinates and are turned into screen
    // coordinates here.
    if ((style & WS_CHILD) && parentWindow) {
      x += parentWindow->rect.left;
      y += parentWindow->rect.top;
    }
    handle = reinterpret_cast<HWND>(gNextHandle);
    gNextHandle += 4;
    Window w;
    w.handle = handle;
    w.windowClass = it->second;
    w.procedure = it->second->data.lpfnWndProc;
    w.text = windowName ? windowName : u"";
    // These bits are removed so that SetState and ShowWindow set them later, together with the
    // messages they send.
    w.style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w.exStyle = exStyle;
    w.parent = parent;
    if (style & WS_CHILD) w.id = reinterpret_cast<LONG_PTR>(menu);
    // A negative width or height is clamped to 0, so right is never less than left.
    w.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w.normal = w.rect;
    w.showCmd = SW_SHOWNORMAL;
    w.thread = GetCurrentThreadId();
    // Makes sure the creating thread has a queue, so posts to the window work before the thread
    // ever reads a message.
    QueueOf(w.thread);
    ++it->second->windows;
    gWindows.emplace(reinterpret_cast<uintptr_t>(handle), std::move(w));
  }
  // The procedure sees the caller's coordinates, not the screen coordinates stored in rect.
  CREATESTRUCTW create{parameter, instance, menu, parent, height, width, y, x,
                       style, windowName, className, exStyle};
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE returning 0 or WM_CREATE returning -1 stops creation, and the half-made window is
  // destroyed.
  if (CallProcedure(handle, WM_NCCREATE, 0, createParam) == 0 ||
      CallProcedure(handle, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WindowView view;
  bool topLevel;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(handle);
    if (!w) return nullptr;  // destroyed by its own creation handlers
    SetState(*w, (style & WS_MINIMIZE) != 0, (style & WS_MAXIMIZE) != 0);
    view = ViewOf(*w);
    topLevel = IsTopLevel(*w);
  }
  if (topLevel) CurrentWindowBackend()->WindowCreated(handle, view);
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

// Only the owning thread may destroy a window. The window is marked, deactivated if it is active,
// and sent WM_DESTROY; its children are destroyed, WM_NCDESTROY is sent, and then its queued
// messages, timers, capture, focus, region, backing image, drag and record are removed.
BOOL DestroyWindow(HWND window) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return 0;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    if (w->destroying) return 1;
    w->destroying = true;
    // The check is on parent alone, so top-level windows that name this window as parent are
    // destroyed with it.
    for (auto& [id, other] : gWindows)
      if (other.parent == window) children.push_back(other.handle);
  }
  if (GetActiveWindow() == window) Activate(nullptr, false);
  CallProcedure(window, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  CallProcedure(window, WM_NCDESTROY, 0, 0);
  bool topLevel;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(window);
    // A nested call may already have removed the record, and in that case nothing is left to
    // clean.
    if (!w) return 1;
    topLevel = IsTopLevel(*w);
    --w->windowClass->windows;
    auto queue = gQueues.find(w->thread);
    if (queue != gQueues.end()) {
      auto& posted = queue->second->posted;
      posted.erase(std::remove_if(posted.begin(), posted.end(),
                                  [window](const MSG& m) { return m.hwnd == window; }),
                   posted.end());
    }
    gTimers.erase(std::remove_if(gTimers.begin(), gTimers.end(),
                                 [window](const Timer& t) { return t.window == window; }),
                  gTimers.end());
    if (gCapture == window) gCapture = nullptr;
    if (gFocus == window) gFocus = nullptr;
    if (Window* gone = Find(window); gone && gone->invalid) DeleteObject(gone->invalid);
    ForgetBackingImage(window);
    if (gDrag.window == window) gDrag = Drag{};
    gWindows.erase(reinterpret_cast<uintptr_t>(window));
  }
  if (topLevel) CurrentWindowBackend()->WindowDestroyed(window);
  return 1;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  return Find(window) ? 1 : 0;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  // The process id is 1 for any known window and 0 otherwise.
  if (processId) *processId = w ? 1 : 0;
  return w ? w->thread : 0;
}

// Returns whether the window was visible before the call, not whether the call worked.
BOOL ShowWindow(HWND window, int32_t command) {
  bool wasVisible;
  bool nowVisible;
  bool moved;
  bool topLevel;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return 0;
    wasVisible = Visible(*w);
    const RECT before = w->rect;
    switch (command) {
      case SW_HIDE: break;
      case SW_SHOWNORMAL: case SW_RESTORE: case SW_SHOWDEFAULT: case SW_SHOWNOACTIVATE:
        ApplyShowCommand(*w, SW_SHOWNORMAL);
        break;
      case SW_SHOW: case SW_SHOWNA:
        // A hidden window comes back in the state its placement keeps.
        if (!wasVisible) ApplyShowCommand(*w, w->showCmd);
        break;
      case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE:
        ApplyShowCommand(*w, SW_SHOWMINIMIZED);
        break;
      case SW_SHOWMAXIMIZED:
        ApplyShowCommand(*w, SW_SHOWMAXIMIZED);
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every accepted command except SW_HIDE shows the window. SW_HIDE leaves the minimized or
    // maximized state as it is.
    nowVisible = command != SW_HIDE;
    if (nowVisible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    moved = w->rect != before;
    topLevel = IsTopLevel(*w);
  }
  if (wasVisible != nowVisible) SendMessageW(window, WM_SHOWWINDOW, nowVisible ? 1 : 0, 0);
  if (wasVisible != nowVisible || moved)
    SendPositionChanged(window, SWP_NOZORDER | SWP_NOACTIVATE |
                                    (wasVisible == nowVisible ? 0
                                     : nowVisible            ? SWP_SHOWWINDOW
                                                             : SWP_HIDEWINDOW));
  if (topLevel) {
    // These commands do not activate. A window left minimized is never activated either, since
    // IsIconic is checked.
    const bool activates = command != SW_HIDE && command != SW_SHOWNA &&
                           command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE &&
                           command != SW_MINIMIZE;
    if (activates && !IsIconic(window)) Activate(window, false);
    else if (!nowVisible && GetActiveWindow() == window) Activate(nullptr, false);
  }
  // Sent after every call, even when nothing changed.
  ReportChange(window);
  return wasVisible ? 1 : 0;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = Find(window);
  return w && Visible(*w) ? 1 : 0;
}

BOOL IsIconic(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = Find(window);
  return w && w->minimized ? 1 : 0;
}

BOOL IsZoomed(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = Find(window);
  return w && w->maximized ? 1 : 0;
}

// rcNormalPosition is the restored rectangle while minimized or maximized and the current one
// otherwise; both other positions are reported as -1, -1.
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* out) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  *out = WINDOWPLACEMENT{sizeof(WINDOWPLACEMENT), 0, w->showCmd, {-1, -1}, {-1, -1},
                         (w->minimized || w->maximized) ? w->normal : w->rect};
  // A child's placement is in its parent's client coordinates.
  if (w->style & WS_CHILD) {
    if (Window* parent = Find(w->parent)) {
      RECT& r = out->rcNormalPosition;
      r = RECT{r.left - parent->rect.left, r.top - parent->rect.top, r.right - parent->rect.left,
               r.bottom - parent->rect.top};
    }
  }
  return 1;
}

// rcNormalPosition is stored as given. In the normal state the window and its children move there
// at once. A hidden window only records the state its next SW_SHOW restores; a visible one runs
// ShowWindow with the command.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
  bool visible;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return 0;
    visible = Visible(*w);
    w->normal = placement->rcNormalPosition;
    if (!w->minimized && !w->maximized) {
      ShiftChildren(window, w->normal.left - w->rect.left, w->normal.top - w->rect.top);
      w->rect = w->normal;
    }
    if (!visible) {
      UINT command = placement->showCmd;
      w->showCmd = (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE ||
                    command == SW_SHOWMINNOACTIVE) ? SW_SHOWMINIMIZED
                   : command == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    }
  }
  if (visible) ShowWindow(window, static_cast<int32_t>(placement->showCmd));
  else ReportChange(window);
  return 1;
}

BOOL GetWindowRect(HWND window, RECT* out) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  *out = w->rect;
  return 1;
}

BOOL GetClientRect(HWND window, RECT* out) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  *out = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return 1;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  // The client origin is the window's top-left corner, as in GetClientRect.
  point->x -= w->rect.left;
  point->y -= w->rect.top;
  return 1;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  point->x += w->rect.left;
  point->y += w->rect.top;
  return 1;
}

// A child's x and y are in its parent's client coordinates. Only HWND_TOPMOST and HWND_NOTOPMOST
// have an effect on stacking, and only on the WS_EX_TOPMOST bit. Messages follow once the lock is
// released: show or hide, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE, then the backend.
BOOL SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width,
                  int32_t height, UINT flags) {
  bool moved = false;
  bool sized = false;
  bool restacked = false;
  RECT rect;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return 0;
    rect = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      if (w->style & WS_CHILD) {
        if (Window* parent = Find(w->parent)) {
          x += parent->rect.left;
          y += parent->rect.top;
        }
      }
      moved = x != rect.left || y != rect.top;
      rect = RECT{x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = width != rect.right - rect.left || height != rect.bottom - rect.top;
      rect.right = rect.left + std::max(width, 0);
      rect.bottom = rect.top + std::max(height, 0);
    }
    // Children are shifted by the difference before w->rect is replaced, because the offset needs
    // the old origin.
    ShiftChildren(window, rect.left - w->rect.left, rect.top - w->rect.top);
    w->rect = rect;
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
      const DWORD exStyle = insertAfter == HWND_TOPMOST ? (w->exStyle | WS_EX_TOPMOST)
                                                        : (w->exStyle & ~WS_EX_TOPMOST);
      restacked = exStyle != w->exStyle;
      w->exStyle = exStyle;
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (moved || sized || restacked || (flags & SWP_FRAMECHANGED))
    SendPositionChanged(window, flags);
  // Width goes in the low word and height in the high word.
  if (sized)
    SendMessageW(window, WM_SIZE, 0, PackPoint(rect.right - rect.left, rect.bottom - rect.top));
  if (moved) SendMessageW(window, WM_MOVE, 0, PackPoint(rect.left, rect.top));
  if (moved || sized || restacked) ReportChange(window);
  return 1;
}

// Goes through the procedure, so a window that handles WM_GETTEXTLENGTH itself decides the answer.
int32_t GetWindowTextLengthW(HWND window) {
  return static_cast<int32_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

int32_t GetWindowTextW(HWND window, char16_t* buffer, int32_t maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // wParam carries the buffer size, terminator included.
  return static_cast<int32_t>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                           reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetWindowTextW(HWND window, const char16_t* text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? 1 : 0;
}

LONG_PTR GetWindowLongW(HWND window, int32_t index) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  // Any other index fails with ERROR_INVALID_INDEX and returns 0.
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    case GWL_ID: return w->id;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

// Every index except the style ones changes at once, without messages. For GWL_STYLE and
// GWL_EXSTYLE, WM_STYLECHANGING carries a STYLESTRUCT whose styleNew the procedure may edit.
// Whatever it holds afterwards is stored, and WM_STYLECHANGED and ReportChange follow only when it
// differs from the old style.
LONG_PTR SetWindowLongW(HWND window, int32_t index, LONG_PTR value) {
  LONG_PTR previous;
  STYLESTRUCT change{};
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return 0;
    switch (index) {
      case GWL_WNDPROC:
        // A null procedure is refused, so CallProcedure always finds something to call for a
        // window whose class was registered.
        if (!value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        previous = reinterpret_cast<LONG_PTR>(w->procedure);
        w->procedure = reinterpret_cast<WNDPROC>(value);
        return previous;
      case GWL_HWNDPARENT:
        previous = reinterpret_cast<LONG_PTR>(w->parent);
        w->parent = reinterpret_cast<HWND>(value);
        return previous;
      case GWL_USERDATA:
        previous = w->userData;
        w->userData = value;
        return previous;
      case GWL_ID:
        previous = w->id;
        w->id = value;
        return previous;
      case GWL_STYLE:
      case GWL_EXSTYLE: {
        DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
        change = STYLESTRUCT{field, static_cast<DWORD>(value)};
        previous = static_cast<LONG_PTR>(change.styleOld);
        break;
      }
      default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
  }
  SendMessageW(window, WM_STYLECHANGING, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&change));
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = Find(window);
    // If the window was destroyed during WM_STYLECHANGING, nothing is stored and the old value is
    // still returned.
    if (!w) return previous;
    (index == GWL_STYLE ? w->style : w->exStyle) = change.styleNew;
  }
  if (change.styleOld != change.styleNew) {
    SendMessageW(window, WM_STYLECHANGED, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&change));
    ReportChange(window);
  }
  return previous;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure->Call(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Returning 1 lets creation go on.
    case WM_NCCREATE: return 1;
    case WM_NCHITTEST: {
      std::lock_guard<std::mutex> guard(gLock);
      Window* w = Find(window);
      if (!w) return HTNOWHERE;
      // The low word is screen x and the high word is screen y, each sign-extended through int16_t
      // so that negative positions survive.
      return HitTest(*w, static_cast<int16_t>(lParam & 0xFFFF),
                     static_cast<int16_t>((lParam >> 16) & 0xFFFF));
    }
    // Validating the whole client area clears needsPaint, which stops Retrieve from making
    // WM_PAINT for this window.
    case WM_PAINT: ValidateRect(window, nullptr); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_CHANGEUISTATE: {
      // A child passes the request to its parent; the top-level window takes it and, when its
      // state would change, sends itself WM_UPDATEUISTATE, which reaches every child.
      HWND parent = nullptr;
      bool changes = false;
      {
        std::lock_guard<std::mutex> guard(gLock);
        Window* w = Find(window);
        if (!w) return 0;
        if (!IsTopLevel(*w) && w->parent) parent = w->parent;
        else changes = AppliedUiState(w->uiState, wParam) != w->uiState;
      }
      // A child returns whatever its parent's handling returns, so the request climbs to the
      // top-level window.
      if (parent) return SendMessageW(parent, WM_CHANGEUISTATE, wParam, lParam);
      if (changes) SendMessageW(window, WM_UPDATEUISTATE, wParam, lParam);
      return 0;
    }
    case WM_UPDATEUISTATE: {
      std::vector<HWND> children;
      {
        std::lock_guard<std::mutex> guard(gLock);
        Window* w = Find(window);
        if (!w) return 0;
        w->uiState = AppliedUiState(w->uiState, wParam);
        for (auto& [key, other] : gWindows)
          if (other.parent == window && !IsTopLevel(other) && !other.destroying) children.push_back(other.handle);
      }
      for (HWND child : children) SendMessageW(child, WM_UPDATEUISTATE, wParam, lParam);
      return 0;
    }
    case WM_QUERYUISTATE: {
      std::lock_guard<std::mutex> guard(gLock);
      Window* w = Find(window);
      return w ? static_cast<LRESULT>(w->uiState) : 0;
    }
    case WM_SYSCOMMAND: {
      // The low four bits of the command are ignored, so SC_MOVE | HTCAPTION counts as SC_MOVE;
      // every other system command does nothing.
      if ((wParam & 0xFFF0) != SC_MOVE) return 0;
      // Moves with the pointer until the left button is up (InjectMouse follows the drag).
      std::lock_guard<std::mutex> guard(gLock);
      Window* w = Find(window);
      if (!w || !IsTopLevel(*w)) return 0;
      // Records the cursor and the window rectangle at the start, which InjectMouse offsets on
      // each move.
      gDrag = Drag{window, gCursor, w->rect};
      return 0;
    }
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<const char16_t*>(lParam);
      {
        std::lock_guard<std::mutex> guard(gLock);
        Window* w = Find(window);
        if (!w) return 0;
        w->text = text ? text : u"";
      }
      ReportChange(window);
      return 1;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(gLock);
      Window* w = Find(window);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard<std::mutex> guard(gLock);
      Window* w = Find(window);
      // Copies at most wParam - 1 characters and always adds the terminator. With wParam 4 and the
      // text "hello", "hel" is copied and 3 is returned.
      size_t count = w ? std::min<size_t>(w->text.size(), wParam - 1) : 0;
      if (w) std::copy_n(w->text.data(), count, buffer);
      buffer[count] = 0;
      return static_cast<LRESULT>(count);
    }
    default: return 0;
  }
}

// ---- messages -------------------------------------------------------------------------------

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
  // An unknown filter window gives -1. Otherwise the call blocks until a message arrives, and
  // returns 0 only for WM_QUIT.
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Retrieve(message, window, first, last, true, true);
  return message->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  // Never waits; a message is removed only when PM_REMOVE is set.
  return Retrieve(message, window, first, last, (remove & PM_REMOVE) != 0, false) ? 1 : 0;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts to the calling thread's own queue.
  if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  return PostTo(QueueOf(w->thread), window, message, wParam, lParam) ? 1 : 0;
}

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(gLock);
  // Fails for a thread that has no queue yet; unlike PostMessageW, it never makes one.
  auto it = gQueues.find(thread);
  if (it == gQueues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return 0;
  }
  return PostTo(*it->second, nullptr, message, wParam, lParam) ? 1 : 0;
}

// Sets a flag instead of queuing a message, so Retrieve reports quit only after the posted
// messages, and only once after it is removed.
void PostQuitMessage(int32_t exitCode) {
  std::lock_guard<std::mutex> guard(gLock);
  Queue& queue = QueueOf(GetCurrentThreadId());
  queue.quit = true;
  queue.exitCode = exitCode;
  queue.wake.notify_all();
}

// On the owning thread the procedure is called directly. Otherwise the message is queued for the
// owner and the caller blocks until HandleSent sets done, serving messages sent to it in the
// meantime.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  if (w->thread == self) {
    lock.unlock();
    return CallProcedure(window, message, wParam, lParam);
  }
  auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, self, true});
  Queue& target = QueueOf(w->thread);
  target.sent.push_back(sent);
  target.wake.notify_all();
  // While waiting, serve what other threads send to this one, so that two threads sending to
  // each other do not wait forever.
  Queue& own = QueueOf(self);
  while (!sent->done) {
    // Waits on its own queue, which HandleSent notifies when the reply is ready.
    if (!ServeOneSent(lock, own)) own.wake.wait(lock);
  }
  return sent->result;
}

// Never waits: the result is dropped, and on another thread the procedure runs when its owner next
// reads messages.
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  if (w->thread == self) {
    lock.unlock();
    CallProcedure(window, message, wParam, lParam);
    return 1;
  }
  Queue& target = QueueOf(w->thread);
  target.sent.push_back(
      std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, self, false}));
  target.wake.notify_all();
  return 1;
}

// Only key-down messages are translated, with the shift state as of the last message removed. The
// character goes to the front of the owner's queue, so GetMessageW returns it next.
BOOL TranslateMessage(const MSG* message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return 0;
  bool shift;
  {
    std::lock_guard<std::mutex> guard(gLock);
    shift = (gSyncKeys[VK_SHIFT] & 0x80) != 0;
  }
  char16_t character =
      CurrentWindowBackend()->TranslateKey(static_cast<int32_t>(message->wParam), shift);
  if (!character) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = Find(message->hwnd);
  if (!w) return 0;
  // The character comes next, ahead of anything posted after the key.
  Queue& queue = QueueOf(w->thread);
  queue.posted.push_front(MSG{message->hwnd,
                              message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR,
                              character, message->lParam, message->time, message->pt});
  return 1;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// The same name in any ASCII case gives the same number. Numbers are handed out from 0xC000 up, in
// order of first use.
UINT RegisterWindowMessageW(const char16_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(gRegisteredLock);
  auto [it, added] = gRegistered.emplace(Fold(name), gNextRegistered);
  if (added) ++gNextRegistered;
  return it->second;
}

void WakeMessageQueues() {
  std::lock_guard<std::mutex> guard(gLock);
  // Wakes every thread that is waiting in Retrieve or SendMessageW so it checks its state again.
  for (auto& [thread, queue] : gQueues) queue->wake.notify_all();
}

// ---- timers ---------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs) {
  // Only the owning thread may set a timer on a window. The same window and id rearm the existing
  // timer. The return value is the id, or 1 for id 0.
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const UINT elapse = std::max(elapseMs, kMinTimerMs);
  const uint64_t due = GetTickCount64() + elapse;
  for (auto& timer : gTimers) {
    if (timer.window == window && timer.id == id) {
      timer.elapse = elapse;
      timer.due = due;
      return id ? id : 1;
    }
  }
  gTimers.push_back(Timer{window, id, elapse, due, w->thread});
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> guard(gLock);
  // Timers are matched on window and id alone, so any thread may remove one.
  auto it = std::find_if(gTimers.begin(), gTimers.end(),
                         [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == gTimers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  gTimers.erase(it);
  // A WM_TIMER of this timer is never queued, so nothing else is left to remove.
  return 1;
}

// ---- keyboard and mouse state ---------------------------------------------------------------

int16_t GetKeyState(int32_t virtualKey) {
  // The high bit means down and the low bit is the toggle: a stored 0x81 gives 0x8001, a negative
  // int16_t.
  std::lock_guard<std::mutex> guard(gLock);
  uint8_t state = gSyncKeys[virtualKey & 0xFF];
  return static_cast<int16_t>(((state & 0x80) ? 0x8000 : 0) | (state & 1));
}

int16_t GetAsyncKeyState(int32_t virtualKey) {
  std::lock_guard<std::mutex> guard(gLock);
  // Reports only the down bit, as injected, with no toggle.
  return static_cast<int16_t>((gKeys[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(uint8_t state[256]) {
  std::lock_guard<std::mutex> guard(gLock);
  std::copy_n(gSyncKeys, 256, state);
  return 1;
}

// Only shift in the given key state matters. At most one character is written, and 0 means the
// backend has no character for the key.
int32_t ToUnicode(UINT virtualKey, UINT, const uint8_t keyState[256], char16_t* buffer,
                  int32_t size, UINT) {
  if (!buffer || size < 1) return 0;
  const bool shift = keyState && (keyState[VK_SHIFT] & 0x80) != 0;
  char16_t character = CurrentWindowBackend()->TranslateKey(static_cast<int32_t>(virtualKey), shift);
  if (!character) return 0;
  buffer[0] = character;
  return 1;
}

// The backend is told only when the capture changes. The window that lost it gets
// WM_CAPTURECHANGED naming the new owner.
HWND SetCapture(HWND window) {
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!FindOrFail(window)) return nullptr;
    previous = std::exchange(gCapture, window);
  }
  if (previous != window) CurrentWindowBackend()->CaptureChanged(window);
  if (previous && previous != window)
    SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

// Returns 1 even when nothing held the capture; in that case no message or backend call is made.
BOOL ReleaseCapture() {
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(gLock);
    previous = std::exchange(gCapture, nullptr);
  }
  if (previous) {
    CurrentWindowBackend()->CaptureChanged(nullptr);
    SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  }
  return 1;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> guard(gLock);
  return gCapture;
}

BOOL GetCursorPos(POINT* point) {
  std::lock_guard<std::mutex> guard(gLock);
  *point = gCursor;
  return 1;
}

// Only global WH_KEYBOARD_LL hooks are accepted; a non-zero thread or a missing procedure fails
// with ERROR_INVALID_FILTER_PROC.
HHOOK SetWindowsHookExA(int32_t hookType, HOOKPROC procedure, HINSTANCE, DWORD thread) {
  if (hookType != WH_KEYBOARD_LL || !procedure || thread != 0) {
    SetLastError(hookType != WH_KEYBOARD_LL ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gLock);
  uintptr_t handle = gNextHook++;
  gHooks.insert(gHooks.begin(), Hook{handle, procedure});
  return reinterpret_cast<HHOOK>(handle);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = std::find_if(gHooks.begin(), gHooks.end(), [hook](const Hook& h) {
    return h.handle == reinterpret_cast<uintptr_t>(hook);
  });
  if (it == gHooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return 0;
  }
  gHooks.erase(it);
  return 1;
}

LRESULT CallNextHookEx(HHOOK hook, int32_t code, WPARAM wParam, LPARAM lParam) {
  size_t next;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = std::find_if(gHooks.begin(), gHooks.end(), [hook](const Hook& h) {
      return h.handle == reinterpret_cast<uintptr_t>(hook);
    });
    if (it == gHooks.end()) return 0;
    // The next hook is the one after this one in the newest-first list; an unknown hook gives 0.
    next = static_cast<size_t>(it - gHooks.begin()) + 1;
  }
  return CallHook(next, code, wParam, lParam);
}

// ---- input ----------------------------------------------------------------------------------

void InjectKey(HWND window, int32_t virtualKey, bool down, uint32_t scanCode) {
  bool altDown;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // A press of Alt itself already counts as Alt being down, so it comes as WM_SYSKEYDOWN.
    altDown = (gKeys[VK_MENU] & 0x80) != 0 || (virtualKey == VK_MENU && down);
  }
  const UINT message = altDown ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  KBDLLHOOKSTRUCT info{static_cast<DWORD>(virtualKey), scanCode,
                       static_cast<DWORD>((altDown ? 0x20 : 0) | (down ? 0 : 0x80)), GetTickCount(), 0};
  // The hook sees the key before any state changes, so a key it eats leaves both key states and
  // the queue untouched.
  if (CallHook(0, HC_ACTION, message, reinterpret_cast<LPARAM>(&info)) != 0) return;  // eaten
  std::lock_guard<std::mutex> guard(gLock);
  const bool wasDown = (gKeys[virtualKey & 0xFF] & 0x80) != 0;
  SetKey(gKeys, virtualKey, down);
  // lParam has a repeat count of 1, the scan code in bits 16 to 23 and bit 29 with Alt. Bit 30 is
  // set when the key was already down and on release, and bit 31 on release. A press of scan code
  // 0x1E from up without Alt gives 0x001E0001.
  uint32_t bits = 1 | ((scanCode & 0xFF) << 16) | (altDown ? (1u << 29) : 0);
  if (wasDown) bits |= 1u << 30;
  if (!down) bits |= (1u << 30) | (1u << 31);
  if (Window* w = FindOrFail(window))
    PostTo(QueueOf(w->thread), window, message, virtualKey, static_cast<LPARAM>(static_cast<int32_t>(bits)));
}

void InjectChar(HWND window, char16_t character) {
  std::lock_guard<std::mutex> guard(gLock);
  // The repeat count is 1, and the message goes straight to the given window.
  if (Window* w = FindOrFail(window)) PostTo(QueueOf(w->thread), window, WM_CHAR, character, 1);
}

// x and y are relative to the window's top-left corner, which is also its client origin here.
// While a drag runs, moves go into the drag and no message is posted. Otherwise the button state
// is updated and the message goes to the capture window, or to the deepest child under the point.
void InjectMouse(HWND window, UINT message, int32_t x, int32_t y) {
  std::unique_lock<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return;
  if (gDrag.window) {
    // A window being dragged takes the pointer until the left button is up.
    gCursor = POINT{w->rect.left + x, w->rect.top + y};
    if (message == WM_LBUTTONUP) {
      SetKey(gKeys, VK_LBUTTON, false);
      gDrag = Drag{};
      return;
    }
    if (message != WM_MOUSEMOVE) return;
    const Drag drag = gDrag;
    guard.unlock();
    // The new top-left is the start rectangle plus the cursor's offset. With the drag started at
    // cursor (100, 100), left 50 and top 20, a cursor at (130, 110) moves the window to (80, 30).
    SetWindowPos(drag.window, nullptr, drag.rect.left + gCursor.x - drag.start.x, drag.rect.top + gCursor.y - drag.start.y,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: SetKey(gKeys, VK_LBUTTON, true); break;
    case WM_LBUTTONUP: SetKey(gKeys, VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: SetKey(gKeys, VK_RBUTTON, true); break;
    case WM_RBUTTONUP: SetKey(gKeys, VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: SetKey(gKeys, VK_MBUTTON, true); break;
    case WM_MBUTTONUP: SetKey(gKeys, VK_MBUTTON, false); break;
    default: break;
  }
  gCursor = POINT{w->rect.left + x, w->rect.top + y};
  // The capture window gets the mouse wherever it is; otherwise the child under the point.
  Window* target = gCapture ? Find(gCapture) : nullptr;
  if (!target) target = ChildAt(w, gCursor);
  w = target;
  // The coordinates are recomputed for the target window, whose top-left may differ from that of
  // the window the point was given for.
  x = gCursor.x - w->rect.left;
  y = gCursor.y - w->rect.top;
  // Without CS_DBLCLKS a second click is a plain button-down.
  if (!(w->windowClass->data.style & CS_DBLCLKS)) {
    if (message == WM_LBUTTONDBLCLK) message = WM_LBUTTONDOWN;
    if (message == WM_RBUTTONDBLCLK) message = WM_RBUTTONDOWN;
    if (message == WM_MBUTTONDBLCLK) message = WM_MBUTTONDOWN;
  }
  PostTo(QueueOf(w->thread), w->handle, message, MouseKeyFlags(), PackPoint(x, y));
}

void InjectWheel(HWND window, int32_t delta, int32_t screenX, int32_t screenY) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return;
  gCursor = POINT{screenX, screenY};
  // The delta goes in the high word as 16 bits, above the button flags. lParam holds screen
  // coordinates, and the message goes to the given window rather than to a child.
  WPARAM wParam = (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16) | MouseKeyFlags();
  PostTo(QueueOf(w->thread), window, WM_MOUSEWHEEL, wParam, PackPoint(screenX, screenY));
}

// Reports activation from the display, so the backend is not told again; deactivating a window
// that is not active does nothing.
void InjectActivation(HWND window, bool active) {
  if (!IsWindow(window)) return;
  if (active) Activate(window, false);
  else if (GetActiveWindow() == window) Activate(nullptr, false);
}

void InjectClose(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

// ---- activation, focus, cursor, parents, painting -----------------------------------------

HWND SetActiveWindow(HWND window) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w) return nullptr;
    // Only the owning thread may activate, and only top-level windows; this call also tells the
    // backend.
    if (w->thread != GetCurrentThreadId() || !IsTopLevel(*w)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return Activate(window, true);
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> guard(gLock);
  return gActive;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return 0;
  // Any thread may ask; the window is activated and the backend is told, even for a child.
  Activate(window, true);
  return 1;
}

HWND SetFocus(HWND window) {
  // A null window clears the focus.
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return ChangeFocus(window);
}

HWND GetFocus() {
  std::lock_guard<std::mutex> guard(gLock);
  return gFocus;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  {
    std::lock_guard<std::mutex> guard(gLock);
    previous = std::exchange(gCursorHandle, cursor);
  }
  // The backend is told only when the handle changes; an unknown handle reaches it as shape 0.
  if (previous != cursor) CurrentWindowBackend()->CursorChanged(CursorShape(cursor));
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> guard(gLock);
  return gCursorHandle;
}

HWND GetWindow(HWND window, UINT command) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return nullptr;
  // Windows are kept in creation order (handles only grow), which is the sibling order here.
  if (command == GW_CHILD) {
    for (auto& [id, other] : gWindows)
      if (other.parent == window && (other.style & WS_CHILD) && !other.destroying) return other.handle;
    return nullptr;
  }
  if (command == GW_HWNDNEXT) {
    // Siblings come in handle order after this one and share its parent and its child-or-top-level
    // kind.
    for (auto it = gWindows.upper_bound(reinterpret_cast<uintptr_t>(window)); it != gWindows.end(); ++it)
      if (it->second.parent == w->parent && (it->second.style & WS_CHILD) == (w->style & WS_CHILD) &&
          !it->second.destroying)
        return it->second.handle;
    return nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetDlgItem(HWND dialog, int32_t id) {
  // Searches only direct children and stops at the first one whose id matches.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongW(child, GWL_ID) == id) return child;
  return nullptr;
}

HWND SetParent(HWND window, HWND parent) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w || (parent && !FindOrFail(parent))) return nullptr;
  // Only the parent link changes; the screen rectangles stay as they were.
  return std::exchange(w->parent, parent);
}

HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  // Gives null for top-level windows, even when parent is set.
  return w && (w->style & WS_CHILD) ? w->parent : nullptr;
}

// The active window wins when it contains the point. Otherwise the latest-created visible
// top-level window that is not minimized and contains the point is used, then its deepest child.
HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> guard(gLock);
  auto contains = [&](const Window& w) {
    return IsTopLevel(w) && Visible(w) && !w.minimized && point.x >= w.rect.left &&
           point.x < w.rect.right && point.y >= w.rect.top && point.y < w.rect.bottom;
  };
  Window* top = nullptr;
  if (Window* active = Find(gActive); active && contains(*active)) top = active;
  for (auto it = gWindows.rbegin(); !top && it != gWindows.rend(); ++it)
    if (contains(it->second)) top = &it->second;
  return top ? ChildAt(top, point)->handle : nullptr;
}

namespace {

RECT ClientBox(const Window& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// Unites (or, with cut, removes) the region into the window's invalid region (lock held).
void ChangeInvalid(Window& w, HRGN region, bool cut) {
  if (!w.invalid) w.invalid = CreateRectRgn(0, 0, 0, 0);
  HRGN client = CreateRectRgn(0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top);
  CombineRgn(region, region, client, RGN_AND);
  CombineRgn(w.invalid, w.invalid, region, cut ? RGN_DIFF : RGN_OR);
  DeleteObject(client);
  w.needsPaint = RegionRectCount(w.invalid) > 0;
  // Wakes the owner's queue so a waiting Retrieve returns WM_PAINT.
  if (w.needsPaint) QueueOf(w.thread).wake.notify_all();
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  // A null rectangle means the whole client area.
  const RECT box = rect ? *rect : ClientBox(*w);
  HRGN region = CreateRectRgn(box.left, box.top, box.right, box.bottom);
  ChangeInvalid(*w, region, false);
  DeleteObject(region);
  return 1;
}

BOOL InvalidateRgn(HWND window, HRGN region, BOOL) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  const RECT box = ClientBox(*w);
  HRGN copy = CreateRectRgn(box.left, box.top, box.right, box.bottom);
  // The work is done on a copy because ChangeInvalid clips its argument in place; a null region
  // leaves the whole client box.
  if (region) CombineRgn(copy, region, nullptr, RGN_COPY);
  ChangeInvalid(*w, copy, false);
  DeleteObject(copy);
  return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w) return 0;
  const RECT box = rect ? *rect : ClientBox(*w);
  HRGN region = CreateRectRgn(box.left, box.top, box.right, box.bottom);
  ChangeInvalid(*w, region, true);
  DeleteObject(region);
  return 1;
}

int GetUpdateRgn(HWND window, HRGN region, BOOL) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = FindOrFail(window);
  if (!w || !region) return RGN_ERROR;
  // A window that was never invalidated empties the caller's region by subtracting it from itself,
  // and that result is returned.
  if (!w->invalid) return CombineRgn(region, region, region, RGN_DIFF);
  return CombineRgn(region, w->invalid, nullptr, RGN_COPY);
}

// Only windows with WS_EX_LAYERED are accepted. The colour key is ignored, and only LWA_ALPHA
// changes the opacity.
BOOL SetLayeredWindowAttributes(HWND window, DWORD, uint8_t alpha, DWORD flags) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    Window* w = FindOrFail(window);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) return 0;
    if (flags & LWA_ALPHA) w->opacity = alpha;
  }
  ReportChange(window);
  return 1;
}

uint8_t WindowOpacity(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  Window* w = Find(window);
  // An unknown window gives full opacity.
  return w ? w->opacity : 255;
}

// ---- test support -----------------------------------------------------------------------------

void ResetWindowLayer() {
  // Backing images are dropped first, before gLock is taken. Pending sent messages are marked done
  // and every queue is woken before the maps are cleared. The handle, atom and hook counters keep
  // counting across resets.
  ForgetAllBackingImages();
  std::lock_guard<std::mutex> guard(gLock);
  for (auto& [handle, w] : gWindows)
    if (w.invalid) DeleteObject(w.invalid);
  for (auto& [thread, queue] : gQueues) {
    for (auto& sent : queue->sent) sent->done = true;
    queue->wake.notify_all();
  }
  gQueues.clear();
  gWindows.clear();
  gClasses.clear();
  gTimers.clear();
  gHooks.clear();
  std::fill(std::begin(gKeys), std::end(gKeys), 0);
  std::fill(std::begin(gSyncKeys), std::end(gSyncKeys), 0);
  gCapture = nullptr;
  gActive = nullptr;
  gFocus = nullptr;
  gCursor = POINT{0, 0};
  gCursorHandle = reinterpret_cast<HCURSOR>(IDC_ARROW);
  gResourceCursors.clear();
  gIcons.clear();
  gBitmapCursors.clear();
  gNamedCursors.clear();
  gDrag = Drag{};
}

}  // namespace win
