// Painting a window: the invalid region, BeginPaint/EndPaint, UpdateWindow, window DCs over a
// backing image, the UI state of focus cues and layered windows.
//
// Backing image: a window's first window DC (GetDC with the window) gives it a 32-bit image of
// its client size (kept across sizes: a resize keeps the overlapping pixels). Drawing into a
// window DC draws into that image; EndPaint and ReleaseDC hand the written rectangles to the
// window's presenter, which shows the image 1:1 under the panels' kept frames. A window
// without a window DC has no backing image.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/handles.h"
#include "platform/gdi/region.h"
#include "platform/user/window.h"

namespace win {

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  uint8_t rgbReserved[32];
};

constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_UPDATEUISTATE = 0x0128;
constexpr UINT WM_QUERYUISTATE = 0x0129;
constexpr UINT WM_THEMECHANGED = 0x031A;
constexpr WPARAM UIS_SET = 1, UIS_CLEAR = 2, UIS_INITIALIZE = 3;
constexpr WPARAM UISF_HIDEFOCUS = 1, UISF_HIDEACCEL = 2;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM HTCAPTION_MOVE = 0xF012;  // SC_MOVE | HTCAPTION: move with the pointer
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD LWA_COLORKEY = 1, LWA_ALPHA = 2;
constexpr DWORD ULW_ALPHA = 2;

struct BLENDFUNCTION {
  uint8_t BlendOp, BlendFlags, SourceConstantAlpha, AlphaFormat;
};

// Adds the rectangle (the whole client area for null) or the region to the invalid region.
BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase);
// Copies the invalid region into region; answers its kind (NULLREGION when valid).
int GetUpdateRgn(HWND window, HRGN region, BOOL erase);
// The window DC over the backing image, rcPaint the invalid region's box; the region goes into
// the DC (GetClipRgn) and the window becomes valid.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Hands what was drawn to the presenter and frees the DC.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Sends WM_PAINT at once when the window is invalid.
BOOL UpdateWindow(HWND window);
// The DC's paint region copied into region: 1, or 0 when the DC has none.
int GetClipRgn(HDC dc, HRGN region);

// The layered attributes: with LWA_ALPHA the window's opacity (the backend shows it).
BOOL SetLayeredWindowAttributes(HWND window, DWORD colorKey, uint8_t alpha, DWORD flags);
// The source DC's 32-bit picture (premultiplied) becomes the window's backing image, at the
// window's size; position and size move the window when given. Per-pixel alpha and
// click-through stay state here: the display shows the picture opaque.
BOOL UpdateLayeredWindow(HWND window, HDC screen, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePosition, DWORD colorKey, const BLENDFUNCTION* blend, DWORD flags);
// The window's opacity (0 to 255) as set by SetLayeredWindowAttributes; 255 by default.
uint8_t WindowOpacity(HWND window);

// The backing image's pixels (B, G, R, A rows from the top); false without one. Tests.
bool ReadBackingImage(HWND window, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels);
bool HasBackingImage(HWND window);

// Window layer internals (window.cpp calls these).
void ForgetBackingImage(HWND window);
void ForgetAllBackingImages();

}  // namespace win
