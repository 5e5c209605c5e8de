/*
 * Ties the window layer's windows to SDL display windows and GL presenters, and turns SDL events
 * into that layer's input, sizing, activation and expose calls. Each window has an Entry in
 * windows_, guarded by lock_, holding its latest view, the view last applied to SDL, whether it is
 * sizable, its display window and, on X11, a fixed surface; the display window is made once the
 * window is visible or a presenter is asked for. PumpEvents runs only on the thread that made the
 * backend: it translates every polled event, then retries exposes that found the graphics lock
 * busy. A size change from the system runs a fixed order: grow the surface, show the old picture
 * scaled, ask the window through WM_SIZING, then expose. Cursors, mouse capture, message boxes and
 * the clipboard go to SDL too.
 */
#include "platform/user/sdl_backend.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/kernel/textconv.h"
#include "platform/user/messagebox.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_presenter.h"
#include "platform/user/x11_surface.h"

namespace win {

namespace {

constexpr WPARAM kSizingBottomRight = 8;  // the edge WM_SIZING names

// Virtual keys by scancode for the keys whose code does not depend on the layout.
struct ScanKey {
  SDL_Scancode scancode;
  int32_t virtualKey;
};
// Searched only after VirtualKeyOfSdlKey's keypad, letter and digit rules; the left and right
// Ctrl, Shift and Alt keys each share one code.
constexpr ScanKey kScanKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D},     {SDL_SCANCODE_ESCAPE, 0x1B},     {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09},        {SDL_SCANCODE_SPACE, 0x20},      {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_F1, 0x70},         {SDL_SCANCODE_F2, 0x71},         {SDL_SCANCODE_F3, 0x72},
    {SDL_SCANCODE_F4, 0x73},         {SDL_SCANCODE_F5, 0x74},         {SDL_SCANCODE_F6, 0x75},
    {SDL_SCANCODE_F7, 0x76},         {SDL_SCANCODE_F8, 0x77},         {SDL_SCANCODE_F9, 0x78},
    {SDL_SCANCODE_F10, 0x79},        {SDL_SCANCODE_F11, 0x7A},        {SDL_SCANCODE_F12, 0x7B},
    {SDL_SCANCODE_F13, 0x7C},        {SDL_SCANCODE_F14, 0x7D},        {SDL_SCANCODE_F15, 0x7E},
    {SDL_SCANCODE_F16, 0x7F},        {SDL_SCANCODE_F17, 0x80},        {SDL_SCANCODE_F18, 0x81},
    {SDL_SCANCODE_F19, 0x82},        {SDL_SCANCODE_F20, 0x83},        {SDL_SCANCODE_F21, 0x84},
    {SDL_SCANCODE_F22, 0x85},        {SDL_SCANCODE_F23, 0x86},        {SDL_SCANCODE_F24, 0x87},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_SCROLLLOCK, 0x91}, {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_INSERT, 0x2D},     {SDL_SCANCODE_HOME, 0x24},       {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_DELETE, 0x2E},     {SDL_SCANCODE_END, 0x23},        {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_RIGHT, 0x27},      {SDL_SCANCODE_LEFT, 0x25},       {SDL_SCANCODE_DOWN, 0x28},
    {SDL_SCANCODE_UP, 0x26},         {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_KP_DIVIDE, 0x6F},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_MINUS, 0x6D},  {SDL_SCANCODE_KP_PLUS, 0x6B},
    {SDL_SCANCODE_KP_ENTER, 0x0D},   {SDL_SCANCODE_KP_1, 0x61},       {SDL_SCANCODE_KP_2, 0x62},
    {SDL_SCANCODE_KP_3, 0x63},       {SDL_SCANCODE_KP_4, 0x64},       {SDL_SCANCODE_KP_5, 0x65},
    {SDL_SCANCODE_KP_6, 0x66},       {SDL_SCANCODE_KP_7, 0x67},       {SDL_SCANCODE_KP_8, 0x68},
    {SDL_SCANCODE_KP_9, 0x69},       {SDL_SCANCODE_KP_0, 0x60},       {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_LCTRL, 0x11},     {SDL_SCANCODE_RCTRL, 0x11},
    {SDL_SCANCODE_LSHIFT, 0x10},     {SDL_SCANCODE_RSHIFT, 0x10},     {SDL_SCANCODE_LALT, 0x12},
    {SDL_SCANCODE_RALT, 0x12},       {SDL_SCANCODE_LGUI, 0x5B},       {SDL_SCANCODE_RGUI, 0x5C},
    // Punctuation by its place on a US keyboard, as the system's OEM keys are named.
    {SDL_SCANCODE_SEMICOLON, 0xBA},  {SDL_SCANCODE_EQUALS, 0xBB},     {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD},      {SDL_SCANCODE_PERIOD, 0xBE},     {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0},      {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_AC_BACK, 0xA6},    {SDL_SCANCODE_AC_FORWARD, 0xA7}, {SDL_SCANCODE_AUDIONEXT, 0xB0},
    {SDL_SCANCODE_AUDIOPREV, 0xB1},  {SDL_SCANCODE_AUDIOSTOP, 0xB2},  {SDL_SCANCODE_AUDIOPLAY, 0xB3},
};

// The keypad's digits and its period while NumLock is off: the editing and cursor keys they are
// labelled with (5 is "clear").
constexpr ScanKey kKeypadEditKeys[] = {
    {SDL_SCANCODE_KP_7, 0x24}, {SDL_SCANCODE_KP_8, 0x26}, {SDL_SCANCODE_KP_9, 0x21},
    {SDL_SCANCODE_KP_4, 0x25}, {SDL_SCANCODE_KP_5, 0x0C}, {SDL_SCANCODE_KP_6, 0x27},
    {SDL_SCANCODE_KP_1, 0x23}, {SDL_SCANCODE_KP_2, 0x28}, {SDL_SCANCODE_KP_3, 0x22},
    {SDL_SCANCODE_KP_0, 0x2D}, {SDL_SCANCODE_KP_PERIOD, 0x2E},
};

// The cursor shapes the layer hands over, and SDL's cursor for each (the up arrow and help
// cursors have none of their own: the arrow stands in).
struct CursorKind {
  uintptr_t shape;
  SDL_SystemCursor cursor;
};
// A shape's position in this table is its slot in cursors_; a shape not listed uses slot 0, the
// arrow.
constexpr CursorKind kCursorKinds[] = {
    {IDC_ARROW, SDL_SYSTEM_CURSOR_ARROW},     {IDC_IBEAM, SDL_SYSTEM_CURSOR_IBEAM},
    {IDC_WAIT, SDL_SYSTEM_CURSOR_WAIT},       {IDC_CROSS, SDL_SYSTEM_CURSOR_CROSSHAIR},
    {IDC_UPARROW, SDL_SYSTEM_CURSOR_ARROW},   {IDC_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
    {IDC_SIZENESW, SDL_SYSTEM_CURSOR_SIZENESW}, {IDC_SIZEWE, SDL_SYSTEM_CURSOR_SIZEWE},
    {IDC_SIZENS, SDL_SYSTEM_CURSOR_SIZENS},   {IDC_SIZEALL, SDL_SYSTEM_CURSOR_SIZEALL},
    {IDC_NO, SDL_SYSTEM_CURSOR_NO},           {IDC_HAND, SDL_SYSTEM_CURSOR_HAND},
    {IDC_APPSTARTING, SDL_SYSTEM_CURSOR_WAITARROW}, {IDC_HELP, SDL_SYSTEM_CURSOR_ARROW},
};
// CursorChanged uses a table position as the index into cursors_, so the table's length is bounded
// here.
static_assert(std::size(kCursorKinds) <= 16);

// The window can be sized when its procedure answers a border code at its bottom-right corner
// (a form that must keep its size answers the client there).
bool Sizable(HWND window, const WindowView& view) {
  // Without a thick frame the procedure is not asked at all.
  if (!(view.style & WS_THICKFRAME)) return false;
  // Packs the corner as an lParam, x in the low word and y in the high word: a rect ending at
  // right 800, bottom 600 asks about (799, 599), giving 0x0257031F.
  const LPARAM corner = static_cast<LPARAM>(
      (static_cast<uint32_t>(static_cast<uint16_t>(view.rect.bottom - 1)) << 16) |
      static_cast<uint16_t>(view.rect.right - 1));
  const LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, corner);
  // Any border code from HTLEFT to HTBOTTOMRIGHT counts; HTCLIENT or a caption code means the size
  // is fixed.
  return hit >= HTLEFT && hit <= HTBOTTOMRIGHT;
}

bool Bordered(const WindowView& view) {
  // A caption or a sizing frame both give the SDL window a border.
  return (view.style & WS_CAPTION) != 0 || (view.style & WS_THICKFRAME) != 0;
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

}  // namespace

// Rules in order: keypad digits and period as editing keys while NumLock is off, then the layout's
// letter or digit from the keycode, then the letter or digit at the scancode's place for layouts
// whose keycode is neither, then the fixed table; 0 means no virtual key, and Translate drops the
// event.
int32_t VirtualKeyOfSdlKey(int32_t keycode, int32_t scancode, uint32_t modifiers) {
  if (!(modifiers & KMOD_NUM))
    for (const ScanKey& key : kKeypadEditKeys)
      if (key.scancode == scancode) return key.virtualKey;
  // A letter keycode is uppercased: 'q' (113) gives 'Q' (81).
  if (keycode >= 'a' && keycode <= 'z') return keycode - ('a' - 'A');
  if (keycode >= '0' && keycode <= '9') return keycode;
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return 'A' + (scancode - SDL_SCANCODE_A);
  // SDL's scancodes run 1 to 9 and put 0 after them, so 0 is matched on its own.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return '0';
  for (const ScanKey& key : kScanKeys)
    if (key.scancode == scancode) return key.virtualKey;
  return 0;
}

// ---- life ---------------------------------------------------------------------------------

SdlWindowBackend::SdlWindowBackend() : thread_(GetCurrentThreadId()) {}

// Video must be initialised before the monitors are read; on failure SDL's error text is handed
// back and no backend is made.
std::shared_ptr<SdlWindowBackend> SdlWindowBackend::Create(std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  // The constructor records the calling thread as the only one that pumps events.
  std::shared_ptr<SdlWindowBackend> backend(new SdlWindowBackend());
  backend->LoadMonitors();
  return backend;
}

// Presenters go first so that their GL contexts are gone before the surfaces and display windows
// they draw into, and SDL video is shut down last.
SdlWindowBackend::~SdlWindowBackend() {
  presenters_.clear();
  for (auto& [window, entry] : windows_) {
    if (entry.surface) DestroyFixedSurface(entry.surface);
    if (entry.display) SDL_DestroyWindow(entry.display);
  }
  for (void*& cursor : cursors_)
    if (cursor) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindowBackend::LoadMonitors() { UseSdlDisplayMonitors(); }

// ---- windows ------------------------------------------------------------------------------

void SdlWindowBackend::WindowCreated(HWND window, const WindowView& view) {
  std::lock_guard<std::mutex> guard(lock_);
  // operator[] makes the entry; no display window exists until the window shows or a presenter
  // asks for one.
  windows_[window].view = view;
}

void SdlWindowBackend::WindowDestroyed(HWND window) {
  presenters_.erase(window);  // its context goes before its display window
  SDL_Window* display = nullptr;
  SDL_Window* surface = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(window);
    // Windows the backend never saw are ignored.
    if (it == windows_.end()) return;
    display = it->second.display;
    surface = it->second.surface;
    windows_.erase(it);
  }
  // SDL windows are destroyed after lock_ is released, the fixed surface before the display window
  // that holds it.
  if (surface) DestroyFixedSurface(surface);
  if (display) SDL_DestroyWindow(display);
}

void SdlWindowBackend::UpdateSizable(HWND window, const WindowView& view) {
  if (view.minimized || view.maximized) return;  // the hit test needs the normal rectangle
  // Sizable sends a message to the window's procedure, so it runs before lock_ is taken.
  const bool sizable = Sizable(window, view);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.sizable = sizable;
}

void SdlWindowBackend::WindowChanged(HWND window, const WindowView& view) {
  UpdateSizable(window, view);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  Entry& entry = it->second;
  entry.view = view;
  // Hidden windows get no display window here; the first visible view makes one.
  if (!entry.display && view.visible) MakeDisplay(window, entry);
  if (entry.display) ApplyView(entry);
}

bool SdlWindowBackend::InjectPointer(HWND window, int32_t kind, int32_t x, int32_t y) {
  SDL_Window* display = DisplayWindow(window);
  // kind 0 moves the pointer, 1 presses and 2 releases the left button; any other kind, or a
  // window without a display, gives false.
  if (!display || kind < 0 || kind > 2) return false;
  SDL_Event event{};
  if (kind == 0) {
    // The warp moves the system pointer where there is one; the motion is reported here so that
    // it arrives on every driver (a second report of the same place from the display moves
    // nothing).
    SDL_WarpMouseInWindow(display, x, y);
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(display);
    event.motion.x = x;
    event.motion.y = y;
    // SDL_PushEvent returns 1 when the event was queued.
    return SDL_PushEvent(&event) == 1;
  }
  event.type = kind == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = SDL_GetWindowID(display);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = kind == 1 ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  return SDL_PushEvent(&event) == 1;
}

// Existing display windows come back at once; otherwise the view is copied and lock_ dropped for
// UpdateSizable, then the entry is searched again, since it may have been erased meanwhile.
SDL_Window* SdlWindowBackend::DisplayWindow(HWND window) {
  WindowView view;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return nullptr;
    if (it->second.display) return it->second.display;
    view = it->second.view;
  }
  UpdateSizable(window, view);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return nullptr;
  // Another caller may have made the display between the two locks; it is made here even for a
  // hidden window.
  if (!it->second.display) {
    MakeDisplay(window, it->second);
    if (it->second.display) ApplyView(it->second);
  }
  return it->second.display;
}

// A cached presenter is returned without touching SDL; otherwise the display window is found or
// made first.
std::shared_ptr<WindowPresenter> SdlWindowBackend::Presenter(HWND window) {
  auto it = presenters_.find(window);
  if (it != presenters_.end()) return it->second;
  SDL_Window* display = DisplayWindow(window);
  if (!display) return nullptr;
  // On X11 the context draws into a fixed surface inside the display window (its events and
  // exposures are the window's); elsewhere, or when none can be made, into the display window.
  SDL_Window* surface = MakeFixedSurface(display);
  if (surface) {
    // "hwnd" lets WindowOfId map the surface's events to the window; "fixed" tells Translate to
    // keep only its exposures.
    SDL_SetWindowData(surface, "hwnd", window);
    SDL_SetWindowData(surface, "fixed", surface);
    std::lock_guard<std::mutex> guard(lock_);
    windows_[window].surface = surface;
  }
  std::string error;
  std::shared_ptr<WindowPresenter> presenter = SdlPresenter::Create(window, display, &error, surface);
  // Falls back to drawing into the display window: the surface is taken out of the entry before it
  // is destroyed.
  if (!presenter && surface) {
    std::fprintf(stderr, "window %p: no GL context on its fixed surface (%s): drawn directly\n",
                 static_cast<void*>(window), error.c_str());
    {
      std::lock_guard<std::mutex> guard(lock_);
      windows_[window].surface = nullptr;
    }
    DestroyFixedSurface(surface);
    presenter = SdlPresenter::Create(window, display, &error);
  }
  // Nothing is cached on failure, so the next call tries again.
  if (!presenter) {
    std::fprintf(stderr, "window %p: no GL context: %s\n", static_cast<void*>(window), error.c_str());
    return nullptr;
  }
  presenters_[window] = presenter;
  return presenter;
}

SDL_Window* SdlWindowBackend::MakeDisplay(HWND window, Entry& entry) {
  const WindowView& view = entry.view;
  // Made hidden; the ApplyView that follows shows it when the view is visible.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (!Bordered(view)) flags |= SDL_WINDOW_BORDERLESS;
  if (entry.sizable) flags |= SDL_WINDOW_RESIZABLE;
  if (view.exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (view.exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_UTILITY;
  const RECT& r = view.rect;
  entry.display = SDL_CreateWindow(Utf8(view.text).c_str(), r.left, r.top,
                                   std::max(r.right - r.left, 1), std::max(r.bottom - r.top, 1), flags);
  if (!entry.display) {
    std::fprintf(stderr, "window %p: no display window: %s\n", static_cast<void*>(window),
                 SDL_GetError());
    return nullptr;
  }
  SDL_SetWindowData(entry.display, "hwnd", window);
  // applied records what creation already set, but as hidden and normal, so the next ApplyView
  // shows, minimizes or maximizes the window as the view asks.
  entry.applied = view;
  entry.appliedSizable = entry.sizable;
  entry.applied.visible = false;
  entry.applied.minimized = entry.applied.maximized = false;
  return entry.display;
}

// Calls SDL only for properties that differ between view and applied, then takes the whole view as
// applied.
void SdlWindowBackend::ApplyView(Entry& entry) {
  SDL_Window* display = entry.display;
  const WindowView& view = entry.view;
  WindowView& applied = entry.applied;
  if (view.text != applied.text) SDL_SetWindowTitle(display, Utf8(view.text).c_str());
  if (Bordered(view) != Bordered(applied))
    SDL_SetWindowBordered(display, Bordered(view) ? SDL_TRUE : SDL_FALSE);
  if (entry.sizable != entry.appliedSizable) {
    SDL_SetWindowResizable(display, entry.sizable ? SDL_TRUE : SDL_FALSE);
    entry.appliedSizable = entry.sizable;
  }
  // Maps 0..255 onto 0..1: 128 gives about 0.502.
  if (view.opacity != applied.opacity) SDL_SetWindowOpacity(display, view.opacity / 255.0f);
  if ((view.exStyle & WS_EX_TOPMOST) != (applied.exStyle & WS_EX_TOPMOST))
    SDL_SetWindowAlwaysOnTop(display, (view.exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
  // The rectangle is the normal one, so it is applied only while the window is neither minimized
  // nor maximized.
  if (!view.minimized && !view.maximized) {
    const RECT& r = view.rect;
    const RECT& a = applied.rect;
    if (r.left != a.left || r.top != a.top) SDL_SetWindowPosition(display, r.left, r.top);
    if (r.right - r.left != a.right - a.left || r.bottom - r.top != a.bottom - a.top)
      SDL_SetWindowSize(display, std::max(r.right - r.left, 1), std::max(r.bottom - r.top, 1));
  }
  if (view.visible != applied.visible) {
    if (view.visible) SDL_ShowWindow(display);
    else SDL_HideWindow(display);
  }
  // Minimize, maximize and restore are sent only while the window is visible.
  if (view.visible && (view.minimized != applied.minimized || view.maximized != applied.maximized)) {
    if (view.minimized) SDL_MinimizeWindow(display);
    else if (view.maximized) SDL_MaximizeWindow(display);
    else SDL_RestoreWindow(display);
  }
  applied = view;
}

// ---- events -------------------------------------------------------------------------------

HWND SdlWindowBackend::WindowOfId(uint32_t id) {
  SDL_Window* display = SDL_GetWindowFromID(id);
  // Display windows and fixed surfaces both carry "hwnd"; any other SDL window maps to null.
  return display ? static_cast<HWND>(SDL_GetWindowData(display, "hwnd")) : nullptr;
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DWORD SdlWindowBackend::MaxWaitMs() {
  // Within kDragMs of the last system resize, the pumping thread waits only kDragPumpIntervalMs,
  // so the drag is followed closely.
  if (GetCurrentThreadId() == thread_ && SteadyMs() - lastResize_.load(std::memory_order_relaxed) < kDragMs)
    return kDragPumpIntervalMs;
  return kPumpIntervalMs;
}

void SdlWindowBackend::PumpEvents() {
  // Other threads return without polling.
  if (GetCurrentThreadId() != thread_) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) Translate(event);
  // Deferred exposes are retried only after every polled event has been translated.
  for (auto& [window, presenter] : presenters_) presenter->RetryPending();
}

void SdlWindowBackend::Translate(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      HWND window = WindowOfId(event.key.windowID);
      const int32_t key = VirtualKeyOfSdlKey(event.key.keysym.sym, event.key.keysym.scancode, event.key.keysym.mod);
      // Keys without a virtual key (0) and events of unknown windows are dropped.
      if (window && key) InjectKey(window, key, event.type == SDL_KEYDOWN, event.key.keysym.scancode);
      break;
    }
    case SDL_TEXTINPUT: {
      HWND window = WindowOfId(event.text.windowID);
      if (!window) break;
      // Each UTF-16 unit goes separately, so a character outside the basic plane arrives as two
      // units.
      for (char16_t unit : Utf8ToUtf16(event.text.text)) InjectChar(window, unit);
      break;
    }
    case SDL_MOUSEMOTION:
      if (HWND window = WindowOfId(event.motion.windowID))
        InjectMouse(window, WM_MOUSEMOVE, event.motion.x, event.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      HWND window = WindowOfId(event.button.windowID);
      if (!window) break;
      UINT base;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; break;
        case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; break;
        case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; break;
        default: return;
      }
      // Down, up, double click follow each other for each button.
      UINT message = base;
      // Down, up and double click are consecutive messages, hence base + 1 and base + 2: clicks 2
      // or 4 give a double click, 1 or 3 a plain down.
      if (event.type == SDL_MOUSEBUTTONUP) message = base + 1;
      else if (event.button.clicks >= 2 && event.button.clicks % 2 == 0) message = base + 2;
      InjectMouse(window, message, event.button.x, event.button.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      HWND window = WindowOfId(event.wheel.windowID);
      // Only the vertical wheel counts; a horizontal-only event (y 0) is dropped.
      if (!window || event.wheel.y == 0) break;
      int32_t notches = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      POINT cursor{};
      GetCursorPos(&cursor);
      // One notch is WHEEL_DELTA, reported at the screen cursor position rather than the event's
      // window coordinates.
      InjectWheel(window, notches * WHEEL_DELTA, cursor.x, cursor.y);
      break;
    }
    case SDL_WINDOWEVENT: {
      HWND window = WindowOfId(event.window.windowID);
      if (!window) break;
      // Of a fixed surface only its exposures count (its size is its own, see GrowFixedSurface).
      SDL_Window* from = SDL_GetWindowFromID(event.window.windowID);
      // A fixed surface keeps its own size, so its events other than exposures are dropped.
      if (SDL_GetWindowData(from, "fixed") && event.window.event != SDL_WINDOWEVENT_EXPOSED) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: InjectClose(window); break;
        case SDL_WINDOWEVENT_EXPOSED: {
          auto it = presenters_.find(window);
          if (it != presenters_.end()) it->second->Expose();
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED: InjectActivation(window, true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: InjectActivation(window, false); break;
        case SDL_WINDOWEVENT_MOVED:
          // A minimized or maximized window keeps its normal position.
          if (!IsIconic(window) && !IsZoomed(window))
            SetWindowPos(window, nullptr, event.window.data1, event.window.data2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          SDL_Window* surface = nullptr;
          {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = windows_.find(window);
            if (it != windows_.end()) surface = it->second.surface;
          }
          // A size the window does not have yet came from the system (a drag), not from the
          // window's own change coming back.
          RECT known{};
          GetWindowRect(window, &known);
          // An 800 x 600 window reported at 820 x 600 counts as a drag and stamps lastResize_,
          // which MaxWaitMs reads.
          if (known.right - known.left != event.window.data1 || known.bottom - known.top != event.window.data2)
            lastResize_.store(SteadyMs(), std::memory_order_relaxed);
          // A fixed surface shows the old picture at its old size in the corner until the next
          // present: the last picture scaled into the new size first (the window's procedure
          // hears of the size next, and takes its time), then the new layout presented.
          auto presenter = surface ? presenters_.find(window) : presenters_.end();
          if (surface) GrowFixedSurface(surface, event.window.data1, event.window.data2);
          if (presenter != presenters_.end()) presenter->second->ShowResized();
          // WM_SIZING is sent only for a normal window, between LayoutChanging(true) and
          // LayoutChanging(false).
          if (!IsIconic(window) && !IsZoomed(window)) {
            if (presenter != presenters_.end()) presenter->second->LayoutChanging(true);
            Resized(window, event.window.data1, event.window.data2);
            if (presenter != presenters_.end()) presenter->second->LayoutChanging(false);
          }
          if (presenter != presenters_.end()) presenter->second->Expose();
          break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
          // Only acted on when the window is not already minimized, so the layer's own change
          // coming back is not repeated.
          if (!IsIconic(window)) ShowWindow(window, SW_SHOWMINNOACTIVE);
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          if (!IsZoomed(window)) ShowWindow(window, SW_SHOWMAXIMIZED);
          break;
        case SDL_WINDOWEVENT_RESTORED:
          // Restores only a window that is still minimized or maximized.
          if (IsIconic(window) || IsZoomed(window)) ShowWindow(window, SW_SHOWNOACTIVATE);
          break;
        default: break;
      }
      break;
    }
    default:
      break;
  }
}

// The display has no notice before a resize: the window hears WM_SIZING with the new
// rectangle afterwards, and what its procedure leaves there is the size it keeps (the display
// window follows).
void SdlWindowBackend::Resized(HWND window, int32_t width, int32_t height) {
  // Keeps the top-left from the window rectangle and adds the new size: (100, 100, 900, 700) with
  // 820 x 610 proposes (100, 100, 920, 710).
  RECT proposed{};
  GetWindowRect(window, &proposed);
  proposed.right = proposed.left + width;
  proposed.bottom = proposed.top + height;
  // The bottom-right edge is named because the top-left stays put; the procedure may edit proposed
  // in place.
  SendMessageW(window, WM_SIZING, kSizingBottomRight, reinterpret_cast<LPARAM>(&proposed));
  SetWindowPos(window, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
               proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- cursor, capture, activation, message boxes -------------------------------------------------

void SdlWindowBackend::CursorChanged(uintptr_t shape) {
  // Shape 0 hides the pointer.
  if (shape == 0) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  CursorImage image;
  // A cursor with its own image becomes an SDL colour cursor; the previous one is freed only after
  // the new one is set.
  if (CursorImageOf(reinterpret_cast<HCURSOR>(shape), image)) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_ARGB8888);
    SDL_Cursor* cursor = surface ? SDL_CreateColorCursor(surface, image.hotX, image.hotY) : nullptr;
    if (surface) SDL_FreeSurface(surface);
    if (cursor) {
      SDL_SetCursor(cursor);
      if (bitmapCursor_) SDL_FreeCursor(static_cast<SDL_Cursor*>(bitmapCursor_));
      bitmapCursor_ = cursor;
      SDL_ShowCursor(SDL_ENABLE);
      return;
    }
  }
  // Otherwise a system cursor is made once per table slot and kept in cursors_.
  size_t index = 0;
  while (index < std::size(kCursorKinds) && kCursorKinds[index].shape != shape) ++index;
  if (index == std::size(kCursorKinds)) index = 0;
  if (!cursors_[index]) cursors_[index] = SDL_CreateSystemCursor(kCursorKinds[index].cursor);
  if (cursors_[index]) SDL_SetCursor(static_cast<SDL_Cursor*>(cursors_[index]));
  SDL_ShowCursor(SDL_ENABLE);
}

void SdlWindowBackend::CaptureChanged(HWND window) {
  // Any window turns capture on; null turns it off.
  SDL_CaptureMouse(window ? SDL_TRUE : SDL_FALSE);
}

void SdlWindowBackend::WindowActivated(HWND window) {
  SDL_Window* display;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(window);
    display = it == windows_.end() ? nullptr : it->second.display;
  }
  // Windows without a display window are not raised.
  if (display) SDL_RaiseWindow(display);
}

int32_t SdlWindowBackend::MessageBox(HWND owner, const std::u16string& text,
                                     const std::u16string& caption, UINT flags) {
  constexpr int kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7;
  struct Button {
    int id;
    const char* label;
  };
  std::vector<Button> buttons;
  // The low four bits choose the buttons: flags 0x34 give Yes and No, with icon bits 0x30; values
  // outside 1..5 give OK.
  switch (flags & 0xF) {
    case 1: buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case 2: buttons = {{kIdAbort, "Abort"}, {kIdRetry, "Retry"}, {kIdIgnore, "Ignore"}}; break;
    case 3: buttons = {{kIdYes, "Yes"}, {kIdNo, "No"}, {IDCANCEL, "Cancel"}}; break;
    case 4: buttons = {{kIdYes, "Yes"}, {kIdNo, "No"}}; break;
    case 5: buttons = {{kIdRetry, "Retry"}, {IDCANCEL, "Cancel"}}; break;
    default: buttons = {{IDOK, "OK"}}; break;
  }
  std::vector<SDL_MessageBoxButtonData> data;
  for (size_t i = 0; i < buttons.size(); ++i) {
    Uint32 buttonFlags = 0;
    // The first button answers Enter and the last answers Escape; a lone OK answers both.
    if (i == 0) buttonFlags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (i + 1 == buttons.size()) buttonFlags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back({buttonFlags, buttons[i].id, buttons[i].label});
  }
  const UINT icon = flags & 0xF0;
  // A hand icon shows as an error and an exclamation as a warning; every other icon shows as
  // information.
  const Uint32 kind = icon == MB_ICONHAND          ? SDL_MESSAGEBOX_ERROR
                      : icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING
                                                   : SDL_MESSAGEBOX_INFORMATION;
  SDL_Window* parent = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(owner);
    if (it != windows_.end()) parent = it->second.display;
  }
  const std::string title = Utf8(caption);
  const std::string lines = MessageBoxLines(Utf8(text));
  SDL_MessageBoxData box{kind, parent, title.c_str(), lines.c_str(),
                         static_cast<int>(data.size()), data.data(), nullptr};
  // shown stays -1 when the box never ran.
  int pressed = 0, shown = -1;
  // Closed boxes (the program is ending on a signal) answer as if escaped, unshown.
  if (!RunMessageBox([&] { shown = SDL_ShowMessageBox(&box, &pressed); })) return buttons.back().id;
  // Only a shown box with a pressed button returns that button's id.
  if (shown == 0 && pressed > 0) return pressed;
  // No box could be shown (no display that offers one): the text goes to the error output,
  // and the box answers as if escaped.
  std::fprintf(stderr, "%s: %s\n", title.c_str(), lines.c_str());
  std::fflush(stderr);
  // The last button is the Escape answer.
  return buttons.back().id;
}

}  // namespace win

namespace win {

bool SdlWindowBackend::GetClipboardText(std::string& out) {
  out.clear();
  char* text = SDL_GetClipboardText();  // an empty string when there is none
  // Null only on failure; no text at all comes back as an empty string and true.
  if (!text) return false;
  out = text;
  SDL_free(text);
  return true;
}

// SDL_SetClipboardText returns 0 on success.
bool SdlWindowBackend::SetClipboardText(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }

}  // namespace win
