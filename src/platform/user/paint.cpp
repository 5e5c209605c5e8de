/*
 * Gives each window a 32-bit backing image, kept in a map under its own lock, that window DCs draw
 * into. GetWindowDC and BeginPaint make or resize the image through EnsureImage; ReleaseWindowDC
 * and EndPaint pass the DC's written rectangles to HandOver, which feeds the window's presenter,
 * then free the DC. UpdateLayeredWindow replaces the whole image from a source DC. The window
 * layer calls the Forget functions to delete the images.
 */
#include "platform/user/paint.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gdi/dib.h"
#include "platform/gdi/gdi_private.h"
#include "platform/user/presenter.h"

namespace win {

namespace {

// Backing images by window. Lock order: the window layer's lock before this one; nothing here
// calls the window layer while holding it.
std::mutex gBackingLock;
std::map<HWND, HBITMAP> gBacking;

HBITMAP NewImage(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = std::max<LONG>(width, 1);
  // A negative height makes the rows run top-down; both sides are at least 1 pixel.
  info.bmiHeader.biHeight = -std::max<LONG>(height, 1);
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{std::max<LONG>(r.right - r.left, 1), std::max<LONG>(r.bottom - r.top, 1)};
}

// The backing image at the client size (made or resized, keeping the overlapping pixels).
HBITMAP EnsureImage(HWND window, SIZE size) {
  std::lock_guard<std::mutex> guard(gBackingLock);
  // Indexing creates the entry, so a window gets one on its first window DC.
  HBITMAP& image = gBacking[window];
  if (image && image->width == size.cx && image->Rows() == size.cy) return image;
  HBITMAP fresh = NewImage(size.cx, size.cy);
  if (image && fresh) {
    const LONG w = std::min(image->width, fresh->width), h = std::min(image->Rows(), fresh->Rows());
    // Growing from 100 x 50 to 120 x 60 copies 50 rows of 100 pixels (400 bytes each); the new
    // strip stays as the new image was made.
    for (LONG y = 0; y < h; ++y) std::memcpy(fresh->Row(y), image->Row(y), static_cast<size_t>(w) * 4);
    // Its link to a selecting DC is cleared before it is deleted; PrepareWindowDC then selects the
    // new image.
    image->selectedInto = nullptr;
    DeleteObject(image);
  }
  image = fresh;
  return image;
}

// Hands the rectangles of the image to the window's presenter and asks for a present.
void HandOver(HWND window, HBITMAP image, const std::vector<RECT>& rects, bool whole) {
  // Nothing is presented when nothing was written, unless the whole image is asked for.
  if (!image || (rects.empty() && !whole)) return;
  std::shared_ptr<WindowPresenter> presenter = PresenterOf(window);
  if (!presenter) return;
  std::vector<RECT> list = rects;
  if (whole) list = {RECT{0, 0, image->width, image->Rows()}};
  presenter->UpdateBacking(image->width, image->Rows(), image->Row(0), image->stride, list);
  presenter->Expose();
}

}  // namespace

HDC GetWindowDC(void* window) {
  auto* handle = static_cast<HWND>(window);
  if (!IsWindow(handle)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The caller owns the DC until ReleaseWindowDC deletes it.
  auto* dc = new GdiDC;
  dc->window = handle;
  PrepareWindowDC(dc);
  return dc;
}

void PrepareWindowDC(HDC dc) {
  auto* window = static_cast<HWND>(dc->window);
  if (!IsWindow(window)) {
    dc->selected = nullptr;
    return;
  }
  dc->selected = EnsureImage(window, ClientSize(window));
}

int ReleaseWindowDC(HDC dc) {
  auto* window = static_cast<HWND>(dc->window);
  if (IsWindow(window)) {
    HBITMAP image;
    {
      std::lock_guard<std::mutex> guard(gBackingLock);
      auto it = gBacking.find(window);
      image = it == gBacking.end() ? nullptr : it->second;
    }
    HandOver(window, image, dc->written, false);
  }
  if (dc->font) --dc->font->fontSelections;
  if (dc->paintRegion) DeleteObject(dc->paintRegion);
  delete dc;
  return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HDC dc = GetWindowDC(window);
  dc->paintRegion = CreateRectRgn(0, 0, 0, 0);
  // The update region is copied before ValidateRect empties it; rcPaint is its bounding box.
  GetUpdateRgn(window, dc->paintRegion, 0);
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  GetRgnBox(dc->paintRegion, &paint->rcPaint);
  ValidateRect(window, nullptr);
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc) return 0;
  return ReleaseWindowDC(paint->hdc);
}

int GetClipRgn(HDC dc, HRGN region) {
  // Only DCs made by BeginPaint carry a paint region.
  if (!dc || !dc->paintRegion || !region) return 0;
  CombineRgn(region, dc->paintRegion, nullptr, RGN_COPY);
  return 1;
}

BOOL UpdateWindow(HWND window) {
  if (!IsWindow(window)) return 0;
  // A scratch region only serves to learn the update region's kind; WM_PAINT goes out through
  // SendMessageW before UpdateWindow returns.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetUpdateRgn(window, region, 0);
  DeleteObject(region);
  if (kind != NULLREGION && kind != RGN_ERROR) SendMessageW(window, WM_PAINT, 0, 0);
  return 1;
}

BOOL UpdateLayeredWindow(HWND window, HDC, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePosition, DWORD, const BLENDFUNCTION*, DWORD) {
  if (!IsWindow(window) || !(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A missing position or size is taken from the current window rectangle; the move comes first so
  // that the image below is made at the new client size.
  if (position || size) {
    RECT r{};
    GetWindowRect(window, &r);
    const LONG x = position ? position->x : r.left, y = position ? position->y : r.top;
    const LONG w = size ? size->cx : r.right - r.left, h = size ? size->cy : r.bottom - r.top;
    SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A source without a 32-bit image leaves only the move done and still succeeds.
  if (!source || !source->selected || source->selected->bits != 32) return 1;
  HBITMAP image = EnsureImage(window, ClientSize(window));
  if (!image) return 0;
  const POINT from = sourcePosition ? *sourcePosition : POINT{0, 0};
  // The picture becomes the window's, opaque on a display that cannot show its alpha.
  for (LONG y = 0; y < image->Rows(); ++y) {
    uint8_t* d = image->Row(y);
    std::memset(d, 0, static_cast<size_t>(image->width) * 4);
    const LONG sy = y + from.y;
    if (sy < 0 || sy >= source->selected->Rows()) continue;
    for (LONG x = 0; x < image->width; ++x) {
      // With sourcePosition (10, 0), image column 0 takes source column 10; pixels that fall
      // outside the source stay zero.
      const LONG sx = x + from.x;
      if (sx < 0 || sx >= source->selected->width) continue;
      std::memcpy(d + x * 4, source->selected->Row(sy) + sx * 4, 4);
    }
  }
  HandOver(window, image, {}, true);
  return 1;
}

bool ReadBackingImage(HWND window, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels) {
  std::lock_guard<std::mutex> guard(gBackingLock);
  auto it = gBacking.find(window);
  if (it == gBacking.end() || !it->second) return false;
  HBITMAP image = it->second;
  width = image->width;
  height = image->Rows();
  // Each row's width * 4 bytes land as one uint32_t per pixel.
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(pixels.data() + static_cast<size_t>(y) * width, image->Row(y), static_cast<size_t>(width) * 4);
  return true;
}

bool HasBackingImage(HWND window) {
  std::lock_guard<std::mutex> guard(gBackingLock);
  // True also for an entry whose image could not be made.
  return gBacking.count(window) != 0;
}

void ForgetBackingImage(HWND window) {
  std::lock_guard<std::mutex> guard(gBackingLock);
  auto it = gBacking.find(window);
  if (it == gBacking.end()) return;
  if (it->second) DeleteObject(it->second);
  gBacking.erase(it);
}

void ForgetAllBackingImages() {
  std::lock_guard<std::mutex> guard(gBackingLock);
  for (auto& [window, image] : gBacking)
    if (image) DeleteObject(image);
  gBacking.clear();
}

}  // namespace win
