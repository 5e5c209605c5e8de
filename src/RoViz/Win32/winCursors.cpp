/*
 * Turns framework cursor codes into cursor handles through a table indexed by the negated code. It
 * also makes the window under the mouse choose its cursor again by sending it its own hit-test
 * result.
 */
#include "RoViz/Win32/winCursors.h"

#include <iterator>

#include "RoViz/Win32/winWndAPI.h"

namespace {

// What each code loads: a system cursor number, a program cursor (negative: the resource
// number), or 0 for no cursor. Index = -code.
constexpr intptr_t kCursorTable[] = {
    32512, 0,     32512, 32515, 32513, 32646, 32643, 32645, 32642, 32644, 32516, 32514,
    32512, 32512, -107,  -135,  32512, 32512, 32648, 32650, 32651, 32649, 32646, -106};
constexpr int32_t kCursorCount = static_cast<int32_t>(std::size(kCursorTable));

}  // namespace

win::HCURSOR LoadFrameworkCursor(int32_t code) {
  // Codes above 0 or below -23 fall outside the 24 entries and get 32512, the same as code 0. For
  // example, code -14 gives index 14, entry -107, which is program resource 107.
  const intptr_t entry = code <= 0 && -code < kCursorCount ? kCursorTable[-code] : 32512;
  if (entry == 0) return nullptr;
  // A negative entry is a program resource number, loaded from the program's instance.
  if (entry < 0) return win::LoadCursorW(win::ProgramInstance(), static_cast<uintptr_t>(-entry));
  // A positive entry is a system cursor, loaded with no instance.
  return win::LoadCursorW(nullptr, static_cast<uintptr_t>(entry));
}

void SetFrameworkCursor(int32_t code) { win::SetCursor(LoadFrameworkCursor(code)); }

void RefreshCursor() {
  win::POINT position = GetCursorPosition();
  win::HWND window = win::WindowFromPoint(position);
  if (!window || win::GetWindowThreadProcessId(window, nullptr) != win::GetCurrentThreadId())
    return;
  // The screen position is packed with x in the low word and y in the high word. A coordinate of
  // -1 keeps its 16-bit pattern, 0xFFFF.
  const win::LRESULT hit = WndAPI().SendMessage(
      window, win::WM_NCHITTEST, 0,
      static_cast<win::LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(position.y)) << 16) |
                               static_cast<uint16_t>(position.x)));
  // Only the low word of the hit-test code is passed on, with a zero high word.
  WndAPI().SendMessage(window, win::WM_SETCURSOR, reinterpret_cast<win::WPARAM>(window),
                       static_cast<win::LPARAM>(hit & 0xFFFF));
}

win::POINT GetCursorPosition() {
  win::POINT point{};
  win::GetCursorPos(&point);
  return point;
}

void InitCursors() {
  // These registrations give the table's negative entries (106, 107, 135) a shape to load.
  win::RegisterResourceCursor(106, win::IDC_HAND);
  win::RegisterResourceCursor(107, win::IDC_SIZEWE);
  win::RegisterResourceCursor(135, win::IDC_SIZENS);
}
