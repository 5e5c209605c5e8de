/*
 * Connects the frame-control layer to native windows: TWinForm wraps a native window, owns a root
 * frame and TWinRootControl, and turns window messages into paint, key and mouse events for them,
 * while TWinFrameForm is the platform-neutral form handed to callers. Painting is driven by depth
 * counters: changes to the root surface during message handling are drawn by AfterMessage once the
 * outermost message ends, and changes outside any message post a private repaint message.
 * TWinControlStyles reads system colours, the message font and scroll-bar sizes. The Init
 * functions install factories and hooks into global slots, keeping the earlier values so that
 * other forms are passed on and DoneWinFrameForms can put them back.
 */
#include "RoViz/Win32/winFrameForms.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/oxEditThemes.h"
#include "RoViz/Composite/oxScrollBarThemes.h"
#include "RoViz/Composite/oxTabControlThemes.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLog.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/font.h"
#include "platform/user/monitors.h"
#include "platform/user/paint.h"
#include "platform/user/sysparams.h"

// Defaults until TWinControlStyles::ReadSystemStyles overwrites them with the system metrics.
int32_t gScrollBarWidth = 17, gScrollBarHeight = 17, gScrollArrowWidth = 17, gScrollArrowHeight = 17,
        gThumbHeight = 17, gThumbWidth = 17;
// Global factory slot for draw devices, set by InitWinFrameDrawDevice and restored by
// DoneWinFrameForms.
TCreateFrameDrawDeviceHook CreateFrameDrawDevice = nullptr;

namespace {

// WM_USER, posted to the form itself so that an update is drawn in AfterMessage once the posted
// message has been handled.
constexpr win::UINT kRepaintMessage = 1024;
constexpr win::UINT_PTR kPollTimer = 0x4F50;
constexpr win::UINT kPollMs = 50;
constexpr win::UINT kWmMouseActivate = 33;
constexpr win::UINT kWmEraseBackground = 20;
constexpr win::UINT kWmThemeChanged = 794;

// Created by InitWinControlStyles and released by DoneWinFrameForms; while it is null,
// ThemeChanged skips the re-read.
TRef<TWinControlStyles> gWinStyles;
// Messages being handled by any frame form: controls freed inside one stay until all are done.
int32_t gMessageDepth = 0;
// The hook values found at start-up: objects that are not Win32 forms or controls are passed to
// them, and DoneWinFrameForms puts them back.
TAllocFocusHelperHook gKeptFocusAllocator = nullptr;
TFormStateHook gKeptState = nullptr;
TFormLayeredHook gKeptLayered = nullptr;
TFormAlphaHook gKeptAlpha = nullptr;
TCreateFrameDrawDeviceHook gKeptDrawDevice = nullptr;

// Turns a 0x00BBGGRR system colour into opaque 0xAARRGGBB by swapping red and blue; for example
// 0x00112233 becomes 0xFF332211.
TFrameColor FromColorRef(win::DWORD c) {
  return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Null for forms of other platforms, which tells every hook below to fall back to the kept hook.
TWinFrameForm* AsWinFrameForm(TFrameForm* form) { return dynamic_cast<TWinFrameForm*>(form); }

}  // namespace

TFrameColor SysColor(int32_t index) { return FromColorRef(win::GetSysColor(index)); }

// ---- key record, brush -------------------------------------------------------------------------

void TWinKeyboardData::GetKeysDown(int32_t firstKey, int32_t count, bool* out) {
  // The keyboard state is read at most once per key message or focus change; HandleKey and the
  // focus messages clear StateRead so the next query reads it again.
  if (!StateRead) {
    win::GetKeyboardState(state_);
    StateRead = true;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t key = firstKey + i;
    // A set high bit (value above 127) means the key is down; keys outside 0..255 always report
    // up.
    out[i] = key >= 0 && key < 256 && state_[key] > 127;
  }
}

TFrameColor TSysColorBrush::GetColor() { return SysColor(Index); }

void TSysColorBrush::FillClipped(TDrawSurface* surface, const TRect& rect, const TRect& clip) {
  TFrameBrush::FillClipped(surface, rect, clip);
}

// ---- style set ---------------------------------------------------------------------------------

TWinControlStyles::TWinControlStyles() {
  // Reads the live system colour on each GetColor, so the brush follows colour-scheme changes
  // without being rebuilt.
  FaceBrush = TRef<TFrameBrush>(MakeRef<TSysColorBrush>(win::COLOR_BTNFACE));
  ReadSystemStyles();
}

// Called from the constructor and again on theme changes; it rewrites every colour, font, pattern
// and scroll-bar size, so values set between calls are lost.
void TWinControlStyles::ReadSystemStyles() {
  win::HDC dc = win::GetDC(nullptr);
  const int32_t ppiX = dc ? win::GetDeviceCaps(dc, win::LOGPIXELSX) : 0;
  const int32_t ppiY = dc ? win::GetDeviceCaps(dc, win::LOGPIXELSY) : 0;
  if (dc) win::ReleaseDC(nullptr, dc);
  // Scale against 96 ppi, for example 144 ppi gives 1.5; a failed screen DC leaves scale 1.
  ScaleX = ppiX >= 1 ? ppiX / 96.0 : 1.0;
  ScaleY = ppiY >= 1 ? ppiY / 96.0 : 1.0;
  win::NONCLIENTMETRICSW metrics;
  TFrameFontInfo font;
  // When the metrics cannot be read, the font keeps the defaults of TFrameFontInfo and only its
  // colours are set below.
  if (win::SystemParametersInfoW(win::SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font.Name = metrics.lfMessageFont.lfFaceName;
    const int32_t ppi = ppiY > 0 ? ppiY : 96;
    // Point size from the pixel height: lfHeight -11 at 96 ppi gives 11 x 72 / 96 = 8.25.
    font.Size = std::abs(metrics.lfMessageFont.lfHeight) * 72.0f / static_cast<float>(ppi);
    // Style bit 1 is bold, from weight 600 or more; bit 2 is italic.
    font.Style = static_cast<uint8_t>((metrics.lfMessageFont.lfWeight >= 600 ? 1 : 0) |
                                      (metrics.lfMessageFont.lfItalic ? 2 : 0));
  }
  font.Color = SysColor(win::COLOR_WINDOWTEXT);
  font.BackColor = SysColor(win::COLOR_BTNFACE);
  DefaultFont = font;
  ControlFont = font;
  ControlFont.Color = SysColor(win::COLOR_WINDOWTEXT);
  ControlFont.BackColor = SysColor(win::COLOR_WINDOW);
  WindowColor = SysColor(win::COLOR_WINDOW);
  InfoBackColor = SysColor(win::COLOR_INFOBK);
  WindowFont = font;
  WindowFont.Color = SysColor(win::COLOR_HIGHLIGHTTEXT);
  WindowFont.BackColor = SysColor(win::COLOR_HIGHLIGHT);
  FaceColor = SysColor(win::COLOR_BTNFACE);
  FrameColor = SysColor(win::COLOR_WINDOWFRAME);
  LightColor = SysColor(win::COLOR_3DLIGHT);
  HighlightColor = SysColor(win::COLOR_BTNHIGHLIGHT);
  ShadowColor = SysColor(win::COLOR_BTNSHADOW);
  DarkShadowColor = SysColor(win::COLOR_3DDKSHADOW);
  // Moves one channel of b toward a by 176/255; for example face 240 over window 255 gives 255 +
  // (-15 x 176 / 255) = 255 - 10 = 245.
  auto mix = [](TFrameColor a, TFrameColor b, int shift) {
    const int32_t ca = static_cast<int32_t>(a >> shift & 0xFF), cb = static_cast<int32_t>(b >> shift & 0xFF);
    return static_cast<TFrameColor>(cb + (ca - cb) * 176 / 255) << shift;
  };
  FaceWindowBlend = 0xFF000000u | mix(FaceColor, WindowColor, 16) | mix(FaceColor, WindowColor, 8) |
                    mix(FaceColor, WindowColor, 0);
  // A checker of the window-frame colour and full transparency.
  auto pattern = MakeRef<TDirectBitmap>(32, 32, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 32; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pattern->Row(y));
    // Pixels with an odd x + y are fully transparent (0); the others take the opaque frame colour.
    for (int32_t x = 0; x < 32; ++x) row[x] = ((x + y) & 1) ? 0 : FrameColor;
  }
  Pattern = TRef<TBitmap>(pattern);
  gScrollBarWidth = win::GetSystemMetrics(win::SM_CXHSCROLL);
  gScrollBarHeight = win::GetSystemMetrics(win::SM_CYHSCROLL);
  gScrollArrowWidth = win::GetSystemMetrics(win::SM_CXVSCROLL);
  gScrollArrowHeight = win::GetSystemMetrics(win::SM_CYVSCROLL);
  gThumbHeight = win::GetSystemMetrics(win::SM_CYVTHUMB);
  gThumbWidth = win::GetSystemMetrics(win::SM_CXHTHUMB);
}

TControlStyles* WinControlStyles() { return gWinStyles.get(); }

// ---- root control ------------------------------------------------------------------------------

TWinRootControl::TWinRootControl(TDrawFrame* frame, TWinForm* form)
    : TWinHandleRootControl(frame), form_(form), keyData_(MakeRef<TWinKeyboardData>()) {}

void TWinRootControl::Dispose() {
  keyData_.reset();
  TWinHandleRootControl::Dispose();
}

void TWinRootControl::ThemeChanged() {
  if (gWinStyles) gWinStyles->ReadSystemStyles();
  InvalidateAll();
}

// On a colour-keyed form the whole root is filled with the key colour, so every area the controls
// leave unpainted becomes see-through.
void TWinRootControl::Paint(TDrawSurface* surface) {
  if (form_ && form_->ColorKeyed)
    surface->FillRect(TRect{0, 0, width_, height_}, 0xFF000000u | form_->KeyColor);
  else
    surface->FillRect(TRect{0, 0, width_, height_}, SysColor(win::COLOR_BTNFACE));
}

void TWinRootControl::Resized() {
  if (form_) {
    const TSize size = form_->GetBoundsSize();
    // Keeps the form's bounds size equal to the root control's size, calling SetBoundsSize only
    // when they differ so that no needless resize round trip starts.
    if (size.cx != width_ || size.cy != height_) form_->SetBoundsSize(width_, height_);
  }
  TWinHandleRootControl::Resized();
}

void TWinRootControl::FocusChanged() { TWinHandleRootControl::FocusChanged(); }

void TWinRootControl::KeyEvent(TKeyboardData* key) {
  // Judged before the base handler runs, so a key it then marks handled still counts; the keys are
  // Alt going down, a Tab character or an arrow key going down, and only while the cues are still
  // hidden.
  const bool navigation = !cuesShown_ && !key->Handled &&
                          ((key->Kind == TKeyboardData::kKeyDown && key->Key == 18) ||
                           (key->Kind == TKeyboardData::kChar && key->Key == 9) ||
                           (key->Kind == TKeyboardData::kKeyDown && key->Key >= 37 && key->Key <= 40));
  TWinHandleRootControl::KeyEvent(key);
  if (!navigation) return;
  if (win::HWND window = GetWindowHandle()) {
    // Message 295: the window's state changes through WM_UPDATEUISTATE, which tells the helpers.
    win::SendMessageW(window, win::WM_CHANGEUISTATE, 0x10002, 0);
  }
  // Set even when there is no window, so the request is made at most once per root control.
  cuesShown_ = true;
}

void TWinRootControl::RecheckMouse() {
  if (form_) form_->ResendLastMouse();
}

// Root coordinates here are screen coordinates: the client point is mapped through the window, and
// with no window the result is (0, 0).
void TWinRootControl::ClientToRoot(int32_t x, int32_t y, TPoint& out) {
  win::HWND window = GetWindowHandle();
  if (!window) {
    out = TPoint{0, 0};
    return;
  }
  win::POINT p{x, y};
  win::ClientToScreen(window, &p);
  out = TPoint{p.x, p.y};
}

TRef<TRefreshNotifier> TWinRootControl::CreateRefreshNotifier() {
  return TRef<TRefreshNotifier>(MakeRef<TWinRefreshNotifier>(this));
}

win::HWND TWinRootControl::GetWindowHandle() { return form_ ? form_->Handle() : nullptr; }

void TWinRefreshNotifier::OnTimer(TMultiTimerEvent*) {
  TWinForm* form = winRoot_ ? winRoot_->Form() : nullptr;
  // Raising the form's depth during Tick makes SurfaceChanged post nothing; Leave lowers it again
  // even when Tick throws.
  if (form) ++form->depth_;
  struct Leave {
    TWinForm* form;
    ~Leave() {
      if (form) --form->depth_;
    }
  } leave{form};
  Tick();
}

bool TWinFocusHelper::ShowFocusRects() {
  win::HWND window = root_ ? root_->GetWindowHandle() : nullptr;
  // Without a window, focus rectangles are always shown.
  if (!window) return true;
  return (win::SendMessageW(window, win::WM_QUERYUISTATE, 0, 0) & win::UISF_HIDEFOCUS) == 0;
}

// ---- TWinForm ----------------------------------------------------------------------------------

TWinForm::TWinForm() : TOxForm(&CreateWinFormController) {
  // The controller's handle is created before the UI state is read and the hooks are added,
  // because both need the window.
  auto* controller = static_cast<TWinFormController*>(Controller());
  controller->SetAutoCapture(false);
  controller->CreateHandle();
  if (win::HWND window = Handle())
    uiState_ = static_cast<win::WPARAM>(win::SendMessageW(window, win::WM_QUERYUISTATE, 0, 0));
  HookManager().AddWindowHook(controller, TMsgHookHandler::Of<&TWinForm::WindowHook>(this));
  HookManager().AddPostHook(controller, TPostHookHandler::Of<&TWinForm::AfterMessage>(this));
  hooked_ = true;
  rootFrame_ = new TRootFrame();
  rootFrame_->AfterConstruction();
  // The root frame's absolute position is the client origin on the screen, read again on each call
  // so it follows window moves.
  rootFrame_->OnGetAbsolutePos = [this](TPoint& p) {
    win::POINT origin{0, 0};
    if (win::HWND window = Handle()) win::ClientToScreen(window, &origin);
    p = TPoint{origin.x, origin.y};
  };
  rootFrame_->OnCaptureChanged = [this](TRootFrame*, bool captured) {
    if (captured) {
      if (win::HWND window = Handle()) win::SetCapture(window);
    } else {
      ReleaseCapture();
    }
  };
  rootFrame_->OwnSurface()->OnChange = [this] { SurfaceChanged(); };
  rootControl_ = new TWinRootControl(rootFrame_, this);
  rootControl_->AfterConstruction();
  TRect client = GetClientRect();
  // The root frame and root control start at the client size; WM_WINDOWPOSCHANGED keeps them at
  // that size afterwards.
  rootFrame_->Resize(client.right - client.left, client.bottom - client.top);
  rootControl_->AdjustSize(rootFrame_->Width(), rootFrame_->Height());
}

void TWinForm::Dispose() {
  // The poll timer is killed before unhooking, so no late WM_TIMER reaches a form whose root frame
  // is gone.
  if (win::HWND window = Handle()) win::KillTimer(window, kPollTimer);
  if (hooked_) {
    HookManager().RemoveWindowHook(Controller(), TMsgHookHandler::Of<&TWinForm::WindowHook>(this));
    HookManager().RemovePostHook(Controller(), TPostHookHandler::Of<&TWinForm::AfterMessage>(this));
    hooked_ = false;
  }
  if (rootControl_) {
    // The back link is cut before Free, so the root control's callbacks (Paint, Resized,
    // GetWindowHandle) cannot reach the form being disposed.
    rootControl_->form_ = nullptr;
    rootControl_->Free();  // frees the root frame with it
    rootControl_ = nullptr;
    rootFrame_ = nullptr;
  }
  TOxForm::Dispose();
}

win::HWND TWinForm::Handle() {
  return Controller() ? reinterpret_cast<win::HWND>(Controller()->GetHandle()) : nullptr;
}

void TWinForm::SurfaceChanged() {
  // Outside message handling the update needs a message of its own.
  if (depth_ > 0 || repaintPosted_) return;
  if (win::HWND window = Handle()) {
    repaintPosted_ = true;
    win::PostMessageW(window, kRepaintMessage, 0, 0);
  }
}

void TWinForm::ShowException() {
  win::MessageBoxW(Handle(), u"Frame Engine Exception", u"Error", 0x10);
}

void TWinForm::WindowHook(win::HWND window, TMsgRecord& message, bool& handled) {
  if (handled) return;
  // Keeps the form alive if the message frees it, so the counters below can still be lowered.
  TRef<TWinForm> hold = TRef<TWinForm>::Share(this);
  ++depth_;
  ++gMessageDepth;
  // An exception from a handler is shown and the message counts as handled with result 0, so it
  // never unwinds into the window procedure.
  try {
    handled = Handle(window, message);
  } catch (...) {
    ShowException();
    message.Result = 0;
    handled = true;
  }
  --gMessageDepth;
  --depth_;
}

void TWinForm::AfterMessage(win::HWND window, TMsgRecord& message) {
  // Every change of the window's UI state arrives as WM_UPDATEUISTATE, whoever asked for it (this
  // window, a child, the parent); the helpers hear of each change once.
  if (message.Msg == win::WM_UPDATEUISTATE && rootControl_ && !rootControl_->Freed()) {
    const auto state = static_cast<win::WPARAM>(win::SendMessageW(window, win::WM_QUERYUISTATE, 0, 0));
    if (state != uiState_) {
      uiState_ = state;
      if (TList* helpers = rootControl_->GetHelperList())
        for (int32_t i = 0; i < helpers->Count(); ++i)
          if (auto* helper = dynamic_cast<TWinFocusHelper*>(helpers->ItemAs<TRefObject>(i))) helper->UIStateChanged();
    }
  }
  // With click-through, hit-testing ends here and skips drawing and the release of deferred
  // controls.
  if (ClickThrough && message.Msg == win::WM_NCHITTEST) return;
  // Nested messages leave drawing to the outermost one.
  if (depth_ > 0) return;
  try {
    if (PaintFlag && rootFrame_ && rootFrame_->OwnSurface()->Changed()) UpdateWindowSurface(window);
  } catch (...) {
    ShowException();
  }
  // Controls freed during handling are released only when no frame form is inside a message any
  // more.
  if (gMessageDepth == 0) FreeDeferredControls();
}

void TWinForm::UpdateWindowSurface(win::HWND window) {
  // Raised during the update so that surface changes made by UpdateSurface itself post no repaint;
  // Leave restores it on every exit.
  ++depth_;
  struct Leave {
    int32_t& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  // The window is invalidated and painted at once only when the surface reports an update and has
  // a region to invalidate.
  if (rootFrame_->UpdateSurface() && rootFrame_->UpdateRegion()) {
    win::InvalidateRgn(window, rootFrame_->UpdateRegion(), 0);
    win::UpdateWindow(window);
  }
}

void TWinForm::ResendLastMouse() {
  win::HWND window = Handle();
  if (!window || !lastMouse_ || !rootFrame_) return;
  // Replays the last mouse position as a move, with the Ctrl and Shift bits taken from the keys'
  // state now rather than from the stored message.
  win::WPARAM wParam = lastWParam_ & ~(win::MK_CONTROL | win::MK_SHIFT);
  if (win::GetKeyState(win::VK_CONTROL) < 0) wParam |= win::MK_CONTROL;
  if (win::GetKeyState(win::VK_SHIFT) < 0) wParam |= win::MK_SHIFT;
  rootFrame_->HandleMouseMessage(win::WM_MOUSEMOVE, wParam, window, TPoint{0, 0}, lastLParam_);
}

bool TWinForm::Handle(win::HWND window, TMsgRecord& m) {
  switch (m.Msg) {
    // Background erasing is claimed (result 1) and never done, so nothing flickers between the
    // erase and WM_PAINT.
    case kWmEraseBackground: m.Result = 1; return true;
    case kWmMouseActivate:
      if (!ShowWithoutActivation) return false;
      // Result 3 is MA_NOACTIVATE: a click does not activate a window shown without activation.
      m.Result = 3;
      return true;
    case win::WM_NCHITTEST:
      if (!ClickThrough) return false;
      // Result -1 is HTTRANSPARENT, which passes the mouse to the windows underneath.
      m.Result = -1;
      return true;
    case win::WM_PAINT: {
      if (!rootFrame_ || !PaintFlag) return false;
      win::PAINTSTRUCT paint;
      win::HDC dc = win::BeginPaint(window, &paint);
      win::HRGN clip = win::CreateRectRgn(0, 0, 0, 0);
      // GetClipRgn returns 1 only when the DC has a clip region; otherwise nothing is painted and
      // the paint is still ended.
      if (win::GetClipRgn(dc, clip) == 1) {
        if (ColorKeyed) {
          rootFrame_->KeyOutput = KeyColor;
          rootFrame_->PaintRegionColorKeyed(dc, 0, 0, clip, TPoint{0, 0});
        } else {
          rootFrame_->PaintRegion(dc, 0, 0, clip, TPoint{0, 0});
        }
      }
      win::DeleteObject(clip);
      win::EndPaint(window, &paint);
      m.Result = 0;
      return true;
    }
    case win::WM_WINDOWPOSCHANGED: {
      if (!rootFrame_) return false;
      win::RECT client{};
      win::GetClientRect(window, &client);
      rootFrame_->Resize(client.right - client.left, client.bottom - client.top);
      rootControl_->AdjustSize(rootFrame_->Width(), rootFrame_->Height());
      // Returns false so default processing of the position change also runs.
      return false;
    }
    case win::WM_SETFOCUS:
    case win::WM_KILLFOCUS:
      if (rootControl_) {
        // Focus changes make the next key query read the keyboard state again.
        rootControl_->KeyData()->StateRead = false;
        rootControl_->SetWindowFocused(m.Msg == win::WM_SETFOCUS);
      }
      return false;
    case win::WM_TIMER:
      if (m.WParam != kPollTimer) return false;
      {
        win::POINT cursor{};
        win::RECT client{};
        win::GetCursorPos(&cursor);
        win::ScreenToClient(window, &cursor);
        win::GetClientRect(window, &client);
        const bool inside = cursor.x >= 0 && cursor.y >= 0 && cursor.x < client.right && cursor.y < client.bottom;
        // The cursor has left the client area with no capture, so a final move outside is sent to
        // end hover states and polling stops until the next mouse message.
        if (win::GetCapture() != window && !inside) {
          // Packs the client point into two 16-bit words as in mouse messages; for example (-5,
          // 10) becomes 0x000AFFFB.
          const win::LPARAM at = static_cast<win::LPARAM>((static_cast<uint32_t>(cursor.y & 0xFFFF) << 16) |
                                                          static_cast<uint32_t>(cursor.x & 0xFFFF));
          if (rootFrame_) rootFrame_->HandleMouseMessage(win::WM_MOUSEMOVE, 0, window, TPoint{0, 0}, at);
          win::KillTimer(window, kPollTimer);
          pollRunning_ = false;
        }
      }
      m.Result = 0;
      return true;
    case kRepaintMessage:
      // Only clears the flag; AfterMessage then draws the pending change, because depth_ is back
      // to 0 by then.
      repaintPosted_ = false;
      m.Result = 0;
      return true;
    case win::WM_SYSCOLORCHANGE:
    case kWmThemeChanged:
      GetFrameDevice()->SystemChanged();
      return false;
    default: break;
  }
  // Keyboard messages 256..265, and mouse messages 512..526 or the registered wheel message;
  // registering a name returns the same id on every call.
  if (m.Msg >= 256 && m.Msg <= 265) return HandleKey(window, m);
  if ((m.Msg >= 512 && m.Msg <= 526) || m.Msg == win::RegisterWindowMessageW(u"MSWHEEL_ROLLMSG"))
    return HandleMouse(window, m);
  return false;
}

bool TWinForm::HandleKey(win::HWND, TMsgRecord& m) {
  const bool down = m.Msg == win::WM_KEYDOWN || m.Msg == win::WM_SYSKEYDOWN;
  const bool up = m.Msg == win::WM_KEYUP || m.Msg == win::WM_SYSKEYUP;
  const bool character = m.Msg == win::WM_CHAR || m.Msg == win::WM_SYSCHAR;
  const auto key = static_cast<int32_t>(m.WParam);
  // Bit 30 of lParam is the previous key state, so it marks auto-repeat.
  const bool repeat = down && (m.LParam & (1 << 30)) != 0;
  auto swallow = [&] {
    m.Result = 0;
    return true;
  };
  // Auto-repeated modifier presses are swallowed.
  if (repeat && (key == win::VK_SHIFT || key == win::VK_CONTROL || key == win::VK_MENU || key == win::VK_LWIN ||
                 key == win::VK_RWIN))
    return swallow();
  // Alt: a shortcut with Alt must not open the window menu; a lone Alt goes on.
  if (key == win::VK_MENU && (down || up)) {
    // altCounter_ counts other keys pressed while Alt is down; releasing Alt after any of them is
    // swallowed, so the shortcut does not also open the window menu.
    if (m.Msg == win::WM_SYSKEYDOWN) {
      altDown_ = true;
      altCounter_ = 0;
    } else if (m.Msg == win::WM_KEYUP) {
      altDown_ = false;
      return swallow();
    } else if (m.Msg == win::WM_SYSKEYUP) {
      altDown_ = false;
      if (altCounter_ > 0) return swallow();
    }
  } else if (altDown_) {
    ++altCounter_;
  }
  if (!rootControl_ || (!down && !up && !character)) return false;
  TWinKeyboardData& record = *rootControl_->KeyData();
  record.Handled = 0;
  record.StateRead = false;
  record.Kind = character ? TKeyboardData::kChar : down ? TKeyboardData::kKeyDown : TKeyboardData::kKeyUp;
  uint8_t shift = 0;
  if (win::GetKeyState(win::VK_SHIFT) < 0) shift |= 2;
  // Flags are 2 for Shift, 4 for Alt (also lParam bit 29, the context code), 8 for Ctrl and 1 for
  // either Windows key; Ctrl+Shift gives 10.
  if (win::GetKeyState(win::VK_MENU) < 0 || (m.LParam & (1 << 29))) shift |= 4;
  if (win::GetKeyState(win::VK_CONTROL) < 0) shift |= 8;
  if (win::GetKeyState(win::VK_LWIN) < 0 || win::GetKeyState(win::VK_RWIN) < 0) shift |= 1;
  record.ShiftState = shift;
  record.Key = static_cast<uint16_t>(m.WParam);
  // Keeps the record alive while controls handle it.
  TRef<TWinKeyboardData> hold = TRef<TWinKeyboardData>::Share(&record);
  TFrameControl::RouteKeyEvent(rootControl_, &record);
  if (record.Handled) return swallow();
  return false;
}

bool TWinForm::HandleMouse(win::HWND window, TMsgRecord& m) {
  if (!rootFrame_) return false;
  // The coordinates are signed 16-bit words: a low word of 0xFFFB gives x = -5 under capture.
  const int32_t x = static_cast<int16_t>(m.LParam & 0xFFFF), y = static_cast<int16_t>((m.LParam >> 16) & 0xFFFF);
  if (ColorKeyed && (m.Msg == win::WM_LBUTTONDOWN || m.Msg == win::WM_LBUTTONDBLCLK)) {
    // A press outside the surface (possible under capture) reads no pixel.
    TWinSurface* s = rootFrame_->OwnSurface();
    if (x >= 0 && y >= 0 && x < s->Width() && y < s->Height()) {
      // Reads three bytes per pixel of the root surface.
      const uint8_t* p = s->Row(y) + x * 3;
      // A press on a pixel whose bytes are 255, 0, 255 drags the window as if by its caption; a
      // double click there toggles maximized.
      if (p[0] == 255 && p[1] == 0 && p[2] == 255) {
        if (m.Msg == win::WM_LBUTTONDOWN) {
          ReleaseCapture();
          win::SendMessageW(window, win::WM_SYSCOMMAND, win::HTCAPTION_MOVE, 0);
        } else {
          SetWindowState(WindowState() == wsMaximized ? wsNormal : wsMaximized);
        }
        m.Result = 0;
        return true;
      }
    }
  }
  // Any mouse message starts polling, so the timer can tell when the cursor leaves without a
  // matching message.
  if (!pollRunning_) {
    win::SetTimer(window, kPollTimer, kPollMs);
    pollRunning_ = true;
  }
  // Stored for ResendLastMouse.
  lastMouse_ = m.Msg;
  lastWParam_ = m.WParam;
  lastLParam_ = m.LParam;
  const bool taken = rootFrame_->HandleMouseMessage(m.Msg, m.WParam, window, TPoint{0, 0}, m.LParam);
  if (taken) m.Result = 0;
  return taken;
}

// ---- TWinFrameForm -----------------------------------------------------------------------------

TWinFrameForm::TWinFrameForm(TWinForm* form) : TFrameForm(form), winForm_(form) { form->frameForm_ = this; }

void TWinFrameForm::Dispose() {
  // exchange clears the link first, so a second Dispose or a call made during Free finds no form;
  // the form's back link is cut before it is freed.
  if (TWinForm* form = std::exchange(winForm_, nullptr)) {
    form->frameForm_ = nullptr;
    form->Free();
  }
  TFrameForm::Dispose();
}

void TWinFrameForm::SetHandler(TRef<TFrameFormHandler> handler) {
  if (handler && winForm_) winForm_->Handle();
  TFrameForm::SetHandler(std::move(handler));
}

bool TWinFrameForm::IsVisible() {
  win::HWND window = winForm_ ? winForm_->Handle() : nullptr;
  return window && win::IsWindowVisible(window);
}

void TWinFrameForm::SetVisible(bool visible) {
  if (!winForm_) return;
  win::HWND window = winForm_->Handle();
  // A form shown without activation becomes visible topmost at its normal-placement size without
  // taking focus; SWP_NOMOVE keeps its position.
  if (winForm_->ShowWithoutActivation && visible && window) {
    win::WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    win::GetWindowPlacement(window, &placement);
    const win::RECT& r = placement.rcNormalPosition;
    win::SetWindowPos(window, win::HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      win::SWP_NOMOVE | win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
    return;
  }
  winForm_->SetVisible(visible);
}

std::u16string TWinFrameForm::GetCaption() { return winForm_ ? winForm_->Caption() : u""; }
void TWinFrameForm::SetCaption(const std::u16string& caption) {
  if (winForm_) winForm_->SetCaption(caption);
}

int32_t TWinFrameForm::GetWindowState() {
  // A missing form reads as state 1; SetWindowState ignores values other than 1, 2 and 5.
  if (!winForm_) return 1;
  switch (winForm_->WindowState()) {
    case wsMinimized: return 5;
    case wsMaximized: return 2;
    default: return 1;
  }
}

void TWinFrameForm::SetWindowState(int32_t state) {
  if (!winForm_) return;
  switch (state) {
    case 1: winForm_->SetWindowState(wsNormal); break;
    case 2: winForm_->SetWindowState(wsMaximized); break;
    case 5: winForm_->SetWindowState(wsMinimized); break;
    default: break;
  }
}

void TWinFrameForm::GetBounds(TRect& out) { out = winForm_ ? winForm_->BoundsRect() : TRect{0, 0, 0, 0}; }

void TWinFrameForm::SetBounds(const TRect& rect) {
  if (!winForm_) return;
  const TRect& now = winForm_->BoundsRect();
  const bool equal = rect.left == now.left && rect.top == now.top && rect.right == now.right && rect.bottom == now.bottom;
  const bool bothEmpty = IsRectEmpty(rect) && IsRectEmpty(now);
  // Equal bounds, or two empty ones, cause no move or resize.
  if (equal || bothEmpty) return;
  winForm_->SetBoundsRect(rect);
}

void TWinFrameForm::Close() {
  switch (GetCloseAction()) {
    case kCloseHide: SetVisible(false); break;
    case kCloseFree:
      // Freed after the message that closed it (with its window form).
      SetVisible(false);
      // Hidden now and released later, together with its window form through Dispose.
      DeferRelease(this);
      break;
    case kCloseRestore:
      if (winForm_) winForm_->ShowNormal();
      break;
    default: break;
  }
}

bool TWinFrameForm::CopySurfaceTo(TRefObject* target, int32_t x, int32_t y) {
  auto* bitmap = dynamic_cast<TDirectBitmap*>(target);
  if (!winForm_ || !winForm_->RootFrame()) return false;
  // Any other target is not copied but still reports true; the whole root surface is copied with
  // its top-left at (x, y).
  if (bitmap) {
    TBitmap* source = winForm_->RootFrame()->OwnSurface()->Bitmap();
    bitmap->CopyPixels(TRect{x, y, x + source->Width, y + source->Height}, source, TPoint{0, 0});
  }
  return true;
}

// ---- draw devices ------------------------------------------------------------------------------

void TFrameDrawDevice::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  // A left-button press that no control has captured counts as a click.
  if (mouse->Action == TFrameMouseData::kDown && mouse->Button == 1 && !mouse->Captured) Click();
}

bool TWinDevice::IsActive() { return window_ && win::GetForegroundWindow() == window_; }

TWinFrameDrawDevice::TWinFrameDrawDevice(TDrawFrame* frame, intptr_t parameter)
    : TFrameDrawDevice(frame), Parameter(parameter) {
  // Registers for event 10 from every ancestor, which HandleEvent turns into a bounds update when
  // an ancestor moves.
  for (TFrameControl* c = GetParentControl(); c; c = c->GetParentControl()) c->GetEvents()->Add(10, this);
}

void TWinFrameDrawDevice::Dispose() {
  device_.reset();
  TFrameDrawDevice::Dispose();
}

void TWinFrameDrawDevice::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  if (tag == 10) UpdateBounds();
  TFrameDrawDevice::HandleEvent(sender, tag, parameter);
}

void TWinFrameDrawDevice::AfterMove() {
  TFrameDrawDevice::AfterMove();
  UpdateBounds();
}

void TWinFrameDrawDevice::Resized() {
  TFrameDrawDevice::Resized();
  UpdateBounds();
}

TDrawDevice* TWinFrameDrawDevice::GetDrawDevice() {
  // The device is made lazily for the window of the top root control (null under another root) and
  // gets its bounds at once.
  if (!device_) {
    auto* root = dynamic_cast<TWinHandleRootControl*>(GetTopControl());
    device_ = MakeRef<TWinDevice>(root ? root->GetWindowHandle() : nullptr);
    UpdateBounds();
  }
  return device_.get();
}

void TWinFrameDrawDevice::SetFlag(uint8_t flag) {
  TFrameDrawDevice::SetFlag(flag);
  UpdateBounds();
}

void TWinFrameDrawDevice::UpdateBounds() {
  if (!device_) return;
  TPoint own, top{0, 0};
  ClientToRoot(0, 0, own);
  if (TFrameControl* topControl = GetTopControl()) topControl->ClientToRoot(0, 0, top);
  // Bounds relative to the top control's root origin: own root point (150, 80) under a top at
  // (100, 50) with size 40 x 20 gives (50, 30, 90, 50).
  const TRect rect{own.x - top.x, own.y - top.y, own.x - top.x + width_, own.y - top.y + height_};
  device_->SetBounds(rect, top, Flag != 0);
  // Each bounds update is written to the global log.
  const std::string line = "TWinFrameDrawDevice.UpdateBounds:= " + std::to_string(top.x) + " " +
                           std::to_string(top.y) + " " + std::to_string(width_) + " " + std::to_string(height_);
  WriteToGlobalLog(std::u16string(line.begin(), line.end()));
}

namespace {

TFrameDrawDevice* WinDrawDeviceFactory(TDrawFrame* frame, intptr_t parameter) {
  TDrawFrame* top = frame;
  TFrameControl* topControl = nullptr;
  // Walks to the outermost frame and keeps the outermost one whose handler is a frame control,
  // which decides whether the frame lives in a Win32 root.
  for (TDrawFrame* f = frame; f; f = f->Parent()) {
    top = f;
    if (auto* control = dynamic_cast<TFrameControl*>(f->Handler())) topControl = control;
  }
  (void)top;
  if (dynamic_cast<TWinRootControl*>(topControl)) {
    auto* device = new TWinFrameDrawDevice(frame, parameter);
    device->AfterConstruction();
    return device;
  }
  return gKeptDrawDevice ? gKeptDrawDevice(frame, parameter) : nullptr;
}

TFocusHelper* WinFocusAllocator(TFrameControl* control) {
  auto* root = control ? dynamic_cast<TWinRootControl*>(control->GetRootControl()) : nullptr;
  // Controls outside a Win32 root go to the allocator that was installed before.
  if (!root) return gKeptFocusAllocator ? gKeptFocusAllocator(control) : nullptr;
  TList* helpers = root->GetHelperList();
  // One helper per root: the first focus helper in the root's list is reused, and a new one is
  // made only when there is none.
  for (int32_t i = 0; i < helpers->Count(); ++i)
    if (auto* helper = dynamic_cast<TFocusHelper*>(helpers->ItemAs<TRefObject>(i))) return helper;
  auto* helper = new TWinFocusHelper(root);
  helper->AfterConstruction();
  helpers->Add(helper);
  return helper;
}

TRef<TFrameForm> WinFrameFormFactory(TFormStyle* style) {
  auto* form = new TWinForm();
  form->AfterConstruction();
  auto frameForm = MakeRef<TWinFrameForm>(form);
  // Without a Win32 style the form only gets a taskbar button; other settings keep their defaults.
  if (auto* s = dynamic_cast<TWinFormStyle*>(style)) {
    form->SetBorderStyle(s->BorderStyle);
    form->SetShowInTaskbar(s->OwnTaskbarButton);
    form->SetStayOnTop(s->StayOnTop);
    form->ShowWithoutActivation = s->ShowWithoutActivation;
    form->ClickThrough = s->ClickThrough;
  } else {
    form->SetShowInTaskbar(true);
  }
  return TRef<TFrameForm>(frameForm);
}

bool WinStateHook(TFrameForm* form, uint8_t& command, int32_t value) {
  TWinFrameForm* win = AsWinFrameForm(form);
  if (!win) return gKeptState ? gKeptState(form, command, value) : false;
  KAV_ASSERT(command <= 5, "Assertion failure");
  // Command 0 is a query whose answer is written back into command; any other value is applied as
  // a new state.
  if (command == 0) {
    command = static_cast<uint8_t>(win->GetWindowState());
    return true;
  }
  win->SetWindowState(command);
  return true;
}

bool WinLayeredHook(TFrameForm* form, TRefObject* bitmap, int32_t opacity) {
  TWinFrameForm* win = AsWinFrameForm(form);
  // Other forms go to the hook installed before, with what was asked.
  if (!win) return gKeptLayered ? gKeptLayered(form, bitmap, opacity) : false;
  // The layered image is always drawn at full opacity (256).
  return UpdateLayeredFromBitmap(win->WinForm()->Handle(), dynamic_cast<TBitmap*>(bitmap), 256, false);
}

}  // namespace

bool SetFormAlpha(TFrameForm* form, uint8_t alpha) {
  TWinFrameForm* frameForm = AsWinFrameForm(form);
  if (!frameForm) return gKeptAlpha ? gKeptAlpha(form, alpha) : false;
  win::HWND window = frameForm->WinForm() ? frameForm->WinForm()->Handle() : nullptr;
  if (!window) return false;
  const auto ex = static_cast<win::DWORD>(win::GetWindowLongW(window, win::GWL_EXSTYLE));
  // Any alpha below 255 makes the window layered with that constant alpha; 255 removes layering,
  // but only when it is set.
  if (alpha < 255) {
    win::SetWindowLongW(window, win::GWL_EXSTYLE, ex | win::WS_EX_LAYERED);
    win::SetLayeredWindowAttributes(window, 0, alpha, win::LWA_ALPHA);
  } else if (ex & win::WS_EX_LAYERED) {
    win::SetWindowLongW(window, win::GWL_EXSTYLE, ex & ~win::WS_EX_LAYERED);
  }
  return true;
}

bool UpdateLayeredFromBitmap(win::HWND window, TBitmap* bitmap, int32_t opacity, bool clickThrough) {
  if (!window || !bitmap || bitmap->Width < 1 || bitmap->Height < 1) return false;
  // Pixels of other sizes are read as 32 bits through the bitmap's converters.
  TRef<TBitmap> converted;
  // Bitmaps of 3 or 4 bytes per pixel are read directly; other sizes are first converted to a
  // 32-bit DIB copy, and the call fails when that copy cannot be made.
  if (bitmap->BytesPerPixel() != 3 && bitmap->BytesPerPixel() != 4) {
    converted = CreateSimilarBitmap(bitmap, StandardDibFormat(32), &TDibBitmap::Class);
    if (!converted || converted->BytesPerPixel() != 4) return false;
    bitmap = converted.get();
  }
  // Replaces the extended style with the layered flag, adding the transparent flag only for
  // click-through.
  win::SetWindowLongW(window, win::GWL_EXSTYLE,
                      static_cast<win::LONG_PTR>(win::WS_EX_LAYERED | (clickThrough ? win::WS_EX_TRANSPARENT : 0)));
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(bitmap->Width, -bitmap->Height, 32);
  std::vector<uint8_t> line(static_cast<size_t>(bitmap->Width) * 4);
  const bool hasAlpha = bitmap->BytesPerPixel() == 4;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* d = dib->Scanlines[static_cast<size_t>(y)];
    if (hasAlpha) {
      bitmap->GetPixels(d, bitmap->Width * 4 - 1, bitmap->Width, y, 0, 0);
    } else {
      bitmap->GetPixels(line.data(), static_cast<int32_t>(line.size()) - 1, bitmap->Width, y, 0, 0);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        // 24-bit rows are widened to 32 bits with alpha 255.
        std::copy_n(line.data() + x * 3, 3, d + x * 4);
        d[x * 4 + 3] = 255;
      }
    }
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      uint8_t* p = d + x * 4;
      // Opacity is clamped to 0..256 and scales alpha, and the colour is then premultiplied as
      // ULW_ALPHA needs; alpha 128 at opacity 128 gives 64, and a channel of 200 becomes 200 x 64
      // / 255 = 50.
      const int32_t a = p[3] * std::clamp(opacity, 0, 256) / 256;
      if (a == 255) continue;
      p[3] = static_cast<uint8_t>(a);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] * a / 255);
    }
  }
  win::RECT r{};
  win::GetWindowRect(window, &r);
  const win::POINT position{r.left, r.top};
  const win::SIZE size{bitmap->Width, bitmap->Height};
  const win::POINT origin{0, 0};
  // Source-over with constant alpha 255 and per-pixel alpha (the last field 1 is AC_SRC_ALPHA).
  const win::BLENDFUNCTION blend{0, 0, 255, 1};
  return win::UpdateLayeredWindow(window, nullptr, &position, &size, dib->DC, &origin, 0, &blend, win::ULW_ALPHA) != 0;
}

// ---- start-up ----------------------------------------------------------------------------------

namespace {

// The size of a text in a font on the screen, for the tab and button themes.
TSize ScreenTextSize(const TFrameFontInfo& font, const std::u16string& text) {
  win::HDC dc = win::GetDC(nullptr);
  if (!dc) return TSize{0, 0};
  win::LOGFONTW description{};
  const int32_t ppi = win::GetDeviceCaps(dc, win::LOGPIXELSY);
  // Point size to pixels at the screen's vertical ppi (96 if unread): 8.25 at 96 gives -11, a
  // character height.
  description.lfHeight = -static_cast<int32_t>(std::lround(font.Size * (ppi > 0 ? ppi : 96) / 72.0));
  description.lfWeight = (font.Style & 1) ? 700 : 400;
  description.lfItalic = (font.Style & 2) ? 1 : 0;
  // The face name is cut to 31 characters, leaving room for the terminator in the 32-character
  // field.
  const size_t n = std::min(font.Name.size(), size_t{31});
  std::copy_n(font.Name.begin(), n, description.lfFaceName);
  description.lfFaceName[n] = 0;
  win::HFONT handle = win::CreateFontIndirectW(&description);
  win::HGDIOBJ old = win::SelectObject(dc, handle);
  win::SIZE size{};
  // A failed measurement reports size 0 x 0.
  if (!win::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) size = win::SIZE{0, 0};
  // The previous font is put back before the new one is deleted, and the DC is released on every
  // path after the first check.
  win::SelectObject(dc, old);
  win::DeleteObject(handle);
  win::ReleaseDC(nullptr, dc);
  return TSize{size.cx, size.cy};
}

int32_t ScreenTextHeight(const TFrameFontInfo& font, const std::u16string& text) {
  return ScreenTextSize(font, text).cy;
}

}  // namespace

void InitWinControlStyles() {
  // Saved first so that DoneWinFrameForms can put the previous allocator back.
  gKeptFocusAllocator = AllocFocusHelper;
  AllocFocusHelper = &WinFocusAllocator;
  gWinStyles = MakeRef<TWinControlStyles>();
  // The style set must exist before the themes below, which are built on it.
  SetGlobalControlStyles(TRef<TControlStyles>(gWinStyles));
  TabTextHeight = &ScreenTextHeight;
  ButtonTextSize = &ScreenTextSize;
  // The style set owns its themes: tab controls and scroll bars made from now on take these
  // looks.
  (new TWinXPTabsTheme(gWinStyles.get()))->AfterConstruction();
  (new TWinXPFrameScrollBarTheme(gWinStyles.get()))->AfterConstruction();
  (new TWinFrameEditTheme(gWinStyles.get(), true))->AfterConstruction();
}

void InitWinFrameForms() {
  // Installed without saving; DoneWinFrameForms clears it to null.
  CreateFrameForm = &WinFrameFormFactory;
  SetFormStyle(0, TRef<TFormStyle>(MakeRef<TWinFormStyle>(0, true, false, false, false)));
  SetFormStyle(1, TRef<TFormStyle>(MakeRef<TWinFormStyle>(4, false, true, true, false)));
  SetFormStyle(2, TRef<TFormStyle>(MakeRef<TWinFormStyle>(0, false, true, true, true)));
  // Each hook's previous value is kept before replacing it, for fallback in the hooks and for
  // restoring in DoneWinFrameForms.
  gKeptAlpha = FormAlphaHook;
  FormAlphaHook = &SetFormAlpha;
  gKeptLayered = FormLayeredHook;
  FormLayeredHook = &WinLayeredHook;
  gKeptState = FormStateHook;
  FormStateHook = &WinStateHook;
}

void InitWinFrameDrawDevice() {
  // The previous factory stays reachable for frames that are not under a Win32 root.
  gKeptDrawDevice = CreateFrameDrawDevice;
  CreateFrameDrawDevice = &WinDrawDeviceFactory;
}

void DoneWinFrameForms() {
  // Hooks are restored before the style set is released, and DoneFrameForms runs last.
  CreateFrameForm = nullptr;
  FormAlphaHook = gKeptAlpha;
  FormLayeredHook = gKeptLayered;
  FormStateHook = gKeptState;
  CreateFrameDrawDevice = gKeptDrawDevice;
  AllocFocusHelper = gKeptFocusAllocator;
  SetGlobalControlStyles(nullptr);
  gWinStyles.reset();
  DoneFrameForms();
}
