/*
 * Implements the button, edit and static control procedures of in-memory dialogs and the painting
 * of those dialogs by composition. Per-window ControlState sits in a mutex-guarded map: WithState
 * creates a record on first access, and WM_DESTROY erases it. Each control draws itself only in
 * answer to WM_PRINTCLIENT, into the DC it is handed. A control's WM_PAINT renders it that way
 * into an off-screen Picture and copies the result onto its parent dialog at its offset. Dialog
 * painting fills the face and composes each visible child in the same manner, and input messages
 * update state and then invalidate the control.
 */
#include "platform/dialogs/controls.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dialogs/dialogbox.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/font.h"
#include "platform/user/paint.h"
#include "platform/user/sysparams.h"

namespace win {
namespace {

// One record per control window, default-initialised by the first WithState; buttons use pressed,
// inside, keyPressed and check, edits use caret.
struct ControlState {
  bool pressed = false;     // the left button went down on the control and is still down
  bool inside = false;      // ... and the pointer is over it
  bool keyPressed = false;  // Space is down on the focused button
  // 0 or 1: Click toggles it for BS_AUTOCHECKBOX, and BM_SETCHECK stores 1 for any nonzero wParam.
  int check = 0;
  // Index into the edit's text; it can exceed the text length once the text changes, so readers
  // clamp it through CaretIn.
  size_t caret = 0;
};

// Guards gStates; every access goes through WithState or ForgetState.
std::mutex gLock;
std::map<HWND, ControlState> gStates;

// Runs use on the window's state while holding the lock and returns what use returns; operator[]
// creates a zeroed state for an unknown window, so a query before any other message answers 0 or
// false. use must not reach WithState again, directly or through a sent message, because
// std::mutex is not recursive.
template <class Use>
auto WithState(HWND window, Use use) {
  std::lock_guard<std::mutex> guard(gLock);
  return use(gStates[window]);
}

// The edit's caret within its text of the given length.
size_t CaretIn(HWND window, size_t length) {
  // Clamped to the text, e.g. a stored caret of 7 over a 4-character text gives 4.
  return std::min(WithState(window, [](ControlState& s) { return s.caret; }), length);
}

// A control window going: its state goes with it.
void ForgetState(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  gStates.erase(window);
}

std::u16string TextOf(HWND window) {
  // The buffer holds the length plus a terminator, and a negative length counts as 0; the result
  // is then shrunk to the count actually copied.
  std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int32_t>(text.size()))));
  return text;
}

// Invalidates the whole client area without erasing; the WM_PAINT that follows draws through
// PaintControlWindow.
void Redraw(HWND control) { InvalidateRect(control, nullptr, 0); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

// ---- drawing ----

void Fill(HDC dc, const RECT& box, COLORREF color) {
  // Empty or inverted boxes are skipped; an opaque ExtTextOutW with no text paints the box in the
  // background colour.
  if (box.right <= box.left || box.bottom <= box.top) return;
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &box, nullptr, 0, nullptr);
}

// Top and bottom bands span the full width, while the side bands fill only between them; e.g.
// {0,0,10,10} at width 2 gives {0,0,10,2}, {0,8,10,10}, {0,2,2,8} and {8,2,10,8}.
void Frame(HDC dc, const RECT& r, int width, COLORREF color) {
  Fill(dc, RECT{r.left, r.top, r.right, r.top + width}, color);
  Fill(dc, RECT{r.left, r.bottom - width, r.right, r.bottom}, color);
  Fill(dc, RECT{r.left, r.top + width, r.left + width, r.bottom - width}, color);
  Fill(dc, RECT{r.right - width, r.top + width, r.right, r.bottom - width}, color);
}

RECT Inset(const RECT& r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

COLORREF Mix(COLORREF a, COLORREF b) {
  // Averages each 8-bit channel, e.g. red 0xC0 and 0x80 give 0xA0.
  auto half = [&](int shift) { return (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2; };
  return RGB(BYTE(half(0)), BYTE(half(8)), BYTE(half(16)));
}

// Selects the dialog's font into the DC while it lives.
class FontScope {
 public:
  // Without a parent or a parent font the DC keeps its current font; TRANSPARENT stops text from
  // painting over the face filled beforehand, and it is not restored.
  FontScope(HDC dc, HWND control) : dc_(dc) {
    HWND parent = GetParent(control);
    auto font = parent ? reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr;
    if (font) previous_ = SelectObject(dc_, font), selected_ = true;
    SetBkMode(dc_, TRANSPARENT);
  }
  ~FontScope() {
    if (selected_) SelectObject(dc_, previous_);
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
  bool selected_ = false;
};

int LineHeight(HDC dc) {
  TEXTMETRICW metrics{};
  // Falls back to 13 pixels when the metrics cannot be read.
  return GetTextMetricsW(dc, &metrics) ? metrics.tmHeight : 13;
}

// Width of the first count characters, with 0 for a count of 0 or a failed measure; count must not
// exceed text.size().
int TextWidth(HDC dc, const std::u16string& text, size_t count) {
  SIZE size{};
  if (count == 0 || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(count), &size)) return 0;
  return size.cx;
}

// One line at (x, y), clipped to the box.
void Line(HDC dc, const std::u16string& text, int x, int y, const RECT& clip, COLORREF color) {
  SetTextColor(dc, color);
  ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, text.c_str(), static_cast<UINT>(text.size()), nullptr);
}

// A stroke of two-pixel dots from a to b (fractions of the box).
void Stroke(HDC dc, const RECT& box, double ax, double ay, double bx, double by, COLORREF color) {
  const double w = box.right - box.left, h = box.bottom - box.top;
  const double x0 = box.left + ax * w, y0 = box.top + ay * h, x1 = box.left + bx * w, y1 = box.top + by * h;
  // The step count is the larger pixel span, so dots lie at most one pixel apart; e.g. (2,10) to
  // (5,4) gives 6 steps and 7 dots, each 2×2 around the rounded point.
  const int steps = std::max(1, static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))));
  for (int i = 0; i <= steps; ++i) {
    const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * i / steps));
    const int y = static_cast<int>(std::lround(y0 + (y1 - y0) * i / steps));
    Fill(dc, RECT{x - 1, y - 1, x + 1, y + 1}, color);
  }
}

void PaintPushButton(HWND window, HDC dc, const RECT& r) {
  ControlState state = WithState(window, [](ControlState& s) { return s; });
  // Shown pressed while the mouse button is held with the pointer over the control, or while Space
  // is held.
  const bool pressed = (state.pressed && state.inside) || state.keyPressed;
  const bool isDefault = (StyleOf(window) & 0xF) == BS_DEFPUSHBUTTON;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  Fill(dc, r, pressed ? Mix(face, GetSysColor(COLOR_BTNSHADOW)) : face);
  const int frame = isDefault ? 2 : 1;
  Frame(dc, r, frame, GetSysColor(isDefault ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW));
  if (GetFocus() == window) Frame(dc, Inset(r, frame + 2), 1, GetSysColor(COLOR_HIGHLIGHT));
  FontScope font(dc, window);
  const std::u16string caption = TextOf(window);
  const int shift = pressed ? 1 : 0;
  // Centred, e.g. a width of 80 and a caption of 40 give left + 20, plus 1 when pressed.
  const int x = r.left + (r.right - r.left - TextWidth(dc, caption, caption.size())) / 2 + shift;
  const int y = r.top + (r.bottom - r.top - LineHeight(dc)) / 2 + shift;
  Line(dc, caption, x, y, Inset(r, frame), GetSysColor(COLOR_BTNTEXT));
}

void PaintCheckBox(HWND window, HDC dc, const RECT& r) {
  const int check = WithState(window, [](ControlState& s) { return s.check; });
  Fill(dc, r, GetSysColor(COLOR_BTNFACE));
  // The box is 13 pixels, or the client height if smaller; a height of 20 puts its top 3 pixels
  // down.
  const int side = std::min<int>(13, r.bottom - r.top);
  const int boxTop = r.top + (r.bottom - r.top - side) / 2;
  const RECT box{r.left, boxTop, r.left + side, boxTop + side};
  Fill(dc, box, GetSysColor(COLOR_WINDOW));
  Frame(dc, box, 1, GetSysColor(COLOR_BTNSHADOW));
  if (check) {
    const COLORREF mark = GetSysColor(COLOR_WINDOWTEXT);
    // The check mark is two strokes through fractions of the box: down to the lower middle, then
    // up to the right.
    Stroke(dc, box, 0.25, 0.5, 0.42, 0.72, mark);
    Stroke(dc, box, 0.42, 0.72, 0.78, 0.28, mark);
  }
  FontScope font(dc, window);
  const std::u16string caption = TextOf(window);
  const int x = box.right + 4, height = LineHeight(dc);
  const int y = r.top + (r.bottom - r.top - height) / 2;
  Line(dc, caption, x, y, RECT{x, r.top, r.right, r.bottom}, GetSysColor(COLOR_BTNTEXT));
  if (GetFocus() == window) {
    // The focus rectangle surrounds the caption with two pixels of slack on each side, clamped to
    // the client area.
    const int right = std::min<int>(r.right, x + TextWidth(dc, caption, caption.size()) + 2);
    Frame(dc, RECT{x - 2, std::max<int>(r.top, y - 1), right, std::min<int>(r.bottom, y + height + 1)}, 1,
          GetSysColor(COLOR_HIGHLIGHT));
  }
}

void PaintStatic(HWND window, HDC dc, const RECT& r) {
  Fill(dc, r, GetSysColor(COLOR_BTNFACE));
  FontScope font(dc, window);
  const std::u16string text = TextOf(window);
  const bool centred = (StyleOf(window) & 0x3) == SS_CENTER;
  const int height = LineHeight(dc);
  int y = r.top;
  // Because start may equal text.size(), an empty text or a trailing "\n" still yields one empty
  // line; drawing stops once y passes the bottom, so "a\nb" puts b one line height below a.
  for (size_t start = 0; start <= text.size() && y < r.bottom; y += height) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    const int x = centred ? r.left + (r.right - r.left - TextWidth(dc, line, line.size())) / 2 : r.left;
    Line(dc, line, x, y, r, GetSysColor(COLOR_BTNTEXT));
    start = end + 1;
  }
}

constexpr int kEditPadding = 3;

// Where the text starts so that the caret stays inside the field.
int EditScroll(HDC dc, const std::u16string& text, size_t caret, const RECT& field) {
  // Room is the field minus padding on both sides and one column for the caret; a 100-pixel field
  // gives 93, so a caret 120 pixels in scrolls the text by 27.
  const int room = field.right - field.left - 2 * kEditPadding - 1;
  return std::max(0, TextWidth(dc, text, caret) - room);
}

void PaintEdit(HWND window, HDC dc, const RECT& r) {
  const bool focused = GetFocus() == window;
  Fill(dc, r, GetSysColor(COLOR_WINDOW));
  Frame(dc, r, 1, GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
  const RECT field = Inset(r, 1);
  FontScope font(dc, window);
  const std::u16string text = TextOf(window);
  const size_t caret = CaretIn(window, text.size());
  // Painting and CaretAt use the same scroll, so a click maps to the text as shown.
  const int x = field.left + kEditPadding - EditScroll(dc, text, caret, field);
  const int height = LineHeight(dc);
  const int y = field.top + (field.bottom - field.top - height) / 2;
  Line(dc, text, x, y, field, GetSysColor(COLOR_WINDOWTEXT));
  if (focused) {
    const int at = x + TextWidth(dc, text, caret);
    Fill(dc, RECT{at, std::max<int>(field.top, y), at + 1, std::min<int>(field.bottom, y + height)},
         GetSysColor(COLOR_WINDOWTEXT));
  }
}

RECT ClientOf(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r;
}

// A 32-bit picture and a memory DC over it.
class Picture {
 public:
  // The negative height makes a top-down DIB; sizes below 1 are raised to 1.
  Picture(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = std::max(width, 1);
    info.bmiHeader.biHeight = -std::max(height, 1);
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ && bitmap_) SelectObject(dc_, bitmap_);
  }
  ~Picture() {
    // The DC goes before the bitmap selected into it.
    if (dc_) DeleteDC(dc_);
    if (bitmap_) DeleteObject(bitmap_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  // Null unless the bitmap was made, so callers skip drawing.
  HDC Dc() const { return bitmap_ ? dc_ : nullptr; }

 private:
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
};

void Click(HWND button) {
  // The check toggles before BN_CLICKED is sent, so the parent's handler reads the new state
  // through BM_GETCHECK.
  if ((StyleOf(button) & 0xF) == BS_AUTOCHECKBOX)
    WithState(button, [](ControlState& s) { return s.check = s.check ? 0 : 1; });
  Redraw(button);
  // Truncated to 16 bits, since only WM_COMMAND's low word of wParam carries the id.
  const auto id = static_cast<uint16_t>(GetWindowLongW(button, GWL_ID));
  SendMessageW(GetParent(button), WM_COMMAND, MakeWParam(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool Inside(HWND window, LPARAM lParam) {
  const RECT client = ClientOf(window);
  // Signed 16-bit halves, so positions left of or above the client (possible under capture)
  // compare as negative.
  const int x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

// Changes the edit's text without moving the caret to the end.
void SetEditText(HWND window, const std::u16string& text, size_t caret) {
  // Calls DefWindowProcW directly rather than sending WM_SETTEXT, so EditProcedure's WM_SETTEXT
  // case, which moves the caret to the end, is bypassed.
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  WithState(window, [&](ControlState& s) { return s.caret = caret; });
  Redraw(window);
}

// The character boundary nearest to x (client coordinates).
size_t CaretAt(HWND window, int x) {
  const std::u16string text = TextOf(window);
  const size_t caret = CaretIn(window, text.size());
  Picture measure(1, 1);
  HDC dc = measure.Dc();
  // Without a measuring DC the current caret stays.
  if (!dc) return caret;
  FontScope font(dc, window);
  const RECT field = Inset(ClientOf(window), 1);
  const int offset = x - (field.left + kEditPadding - EditScroll(dc, text, caret, field));
  size_t best = 0;
  // Picks the prefix width nearest the offset, with ties going to the smaller index; prefix widths
  // 0, 6, 12 and an offset of 8 give distances 8, 2, 4, so the boundary is 1.
  int bestDistance = std::abs(offset);
  for (size_t i = 1; i <= text.size(); ++i) {
    const int distance = std::abs(offset - TextWidth(dc, text, i));
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

}  // namespace

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      WithState(window, [](ControlState& s) { return s.pressed = s.inside = true; });
      // The capture keeps WM_MOUSEMOVE and WM_LBUTTONUP arriving when the pointer leaves the
      // button.
      SetCapture(window);
      if (StyleOf(window) & WS_TABSTOP) SetFocus(window);
      Redraw(window);
      return 0;
    case WM_MOUSEMOVE: {
      const bool inside = Inside(window, lParam);
      // Redraws only during a press and only when inside actually flips.
      if (WithState(window, [&](ControlState& s) { return s.pressed && std::exchange(s.inside, inside) != inside; }))
        Redraw(window);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Clears pressed and reports whether a press was pending; a release outside the client area
      // does not click.
      const bool pressed = WithState(window, [](ControlState& s) { return std::exchange(s.pressed, false); });
      if (GetCapture() == window) ReleaseCapture();
      Redraw(window);
      if (pressed && Inside(window, lParam)) Click(window);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_SPACE)) {
        WithState(window, [](ControlState& s) { return s.keyPressed = true; });
        Redraw(window);
      }
      return 0;
    case WM_KEYUP:
      // Clicks only when Space went down on this button; WM_KILLFOCUS clears keyPressed, so a
      // Space released after the focus moved does nothing.
      if (wParam == static_cast<WPARAM>(VK_SPACE) &&
          WithState(window, [](ControlState& s) { return std::exchange(s.keyPressed, false); }))
        Click(window);
      return 0;
    case WM_KILLFOCUS:
      WithState(window, [](ControlState& s) { return s.keyPressed = false; });
      Redraw(window);
      return 0;
    case WM_SETFOCUS: Redraw(window); return 0;
    case BM_CLICK: Click(window); return 0;
    case BM_GETCHECK: return WithState(window, [](ControlState& s) { return s.check; });
    case BM_SETCHECK:
      WithState(window, [&](ControlState& s) { return s.check = wParam ? 1 : 0; });
      Redraw(window);
      return 0;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      Redraw(window);
      return result;
    }
    case WM_PAINT: PaintControlWindow(window); return 0;
    case WM_PRINTCLIENT: {
      // The low four style bits pick the check box look; every other style draws as a push button.
      if ((StyleOf(window) & 0xF) == BS_AUTOCHECKBOX)
        PaintCheckBox(window, reinterpret_cast<HDC>(wParam), ClientOf(window));
      else
        PaintPushButton(window, reinterpret_cast<HDC>(wParam), ClientOf(window));
      return 0;
    }
    // Drops the state, then falls through to DefWindowProcW.
    case WM_DESTROY: ForgetState(window); break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<char16_t>(wParam);
      // Control characters and DEL are ignored; with ES_NUMBER so is anything but 0 to 9.
      if (c < 0x20 || c == 0x7F) return 0;
      if ((StyleOf(window) & ES_NUMBER) && (c < u'0' || c > u'9')) return 0;
      std::u16string text = TextOf(window);
      const size_t caret = CaretIn(window, text.size());
      text.insert(caret, 1, c);
      // The caret advances past the inserted character.
      SetEditText(window, text, caret + 1);
      return 0;
    }
    case WM_KEYDOWN: {
      std::u16string text = TextOf(window);
      size_t caret = CaretIn(window, text.size());
      switch (static_cast<int32_t>(wParam)) {
        case VK_BACK:
          // Backspace on "abc" with the caret at 2 gives "ac" with the caret at 1.
          if (caret > 0) text.erase(--caret, 1);
          break;
        case VK_DELETE:
          if (caret < text.size()) text.erase(caret, 1);
          break;
        case VK_LEFT: caret = caret > 0 ? caret - 1 : 0; break;
        case VK_RIGHT: caret = std::min(caret + 1, text.size()); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = text.size(); break;
        // Any other key returns without touching the text or redrawing.
        default: return 0;
      }
      SetEditText(window, text, caret);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // The focus is set before measuring, and the click position is the signed low word of
      // lParam.
      SetFocus(window);
      const size_t caret = CaretAt(window, static_cast<int16_t>(lParam & 0xFFFF));
      WithState(window, [&](ControlState& s) { return s.caret = caret; });
      Redraw(window);
      return 0;
    }
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      const auto length = static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0));
      // Text set from outside puts the caret at the end.
      WithState(window, [&](ControlState& s) { return s.caret = length; });
      Redraw(window);
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: Redraw(window); return 0;
    case WM_PAINT: PaintControlWindow(window); return 0;
    case WM_PRINTCLIENT: PaintEdit(window, reinterpret_cast<HDC>(wParam), ClientOf(window)); return 0;
    case WM_DESTROY: ForgetState(window); break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: PaintControlWindow(window); return 0;
    case WM_PRINTCLIENT: PaintStatic(window, reinterpret_cast<HDC>(wParam), ClientOf(window)); return 0;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      Redraw(window);
      return result;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

void PaintDialog(HWND dialog, HDC dc) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  Fill(dc, ClientOf(dialog), face);
  // Children go in GW_CHILD/GW_HWNDNEXT order, each drawn off-screen on the face and then copied,
  // so later children cover earlier ones; invisible or empty children are skipped.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!(StyleOf(child) & WS_VISIBLE)) continue;
    RECT bounds{};
    GetWindowRect(child, &bounds);
    POINT origin{bounds.left, bounds.top};
    // Converts the child's screen rectangle to the dialog's client coordinates.
    ScreenToClient(dialog, &origin);
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) continue;
    Picture picture(width, height);
    if (!picture.Dc()) continue;
    Fill(picture.Dc(), RECT{0, 0, width, height}, face);
    SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(picture.Dc()), 0);
    BitBlt(dc, origin.x, origin.y, width, height, picture.Dc(), 0, 0, SRCCOPY);
  }
}

void PaintControlWindow(HWND control) {
  // Validates first, so the pending paint is cleared even when a hidden dialog means nothing is
  // drawn.
  ValidateRect(control, nullptr);
  HWND dialog = GetParent(control);
  if (!dialog || !IsWindowVisible(dialog)) return;  // a hidden dialog is drawn when shown
  RECT bounds{};
  GetWindowRect(control, &bounds);
  POINT origin{bounds.left, bounds.top};
  ScreenToClient(dialog, &origin);
  const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  Picture picture(width, height);
  if (!picture.Dc()) return;
  Fill(picture.Dc(), RECT{0, 0, width, height}, GetSysColor(COLOR_BTNFACE));
  SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(picture.Dc()), 0);
  // Draws straight into the parent's DC at the control's offset; the other children and the face
  // are not redrawn.
  HDC dc = GetDC(dialog);
  if (!dc) return;
  BitBlt(dc, origin.x, origin.y, width, height, picture.Dc(), 0, 0, SRCCOPY);
  ReleaseDC(dialog, dc);
}

void DrawDialog(HWND dialog) {
  const RECT client = ClientOf(dialog);
  // Composes the whole client area off-screen, then copies it in a single blit without a WM_PAINT.
  Picture picture(client.right - client.left, client.bottom - client.top);
  HDC dc = picture.Dc() ? GetDC(dialog) : nullptr;
  if (!dc) return;
  PaintDialog(dialog, picture.Dc());
  BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, picture.Dc(), 0, 0, SRCCOPY);
  ReleaseDC(dialog, dc);
}

void PaintDialogWindow(HWND dialog) {
  PAINTSTRUCT paint{};
  // EndPaint runs even when the picture cannot be made, so BeginPaint is always paired.
  HDC dc = BeginPaint(dialog, &paint);
  if (!dc) return;
  const RECT client = ClientOf(dialog);
  Picture picture(client.right - client.left, client.bottom - client.top);
  if (picture.Dc()) {
    PaintDialog(dialog, picture.Dc());
    BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, picture.Dc(), 0, 0, SRCCOPY);
  }
  EndPaint(dialog, &paint);
}

}  // namespace win
