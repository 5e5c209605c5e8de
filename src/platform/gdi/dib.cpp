/*
 * Implements device-independent bitmaps and memory device contexts as plain byte blocks.
 * CreateDIBSection allocates a GdiObject whose rows follow the DIB layout. SelectObject ties one
 * bitmap to one DC through the paired selected and selectedInto links. BitBlt, StretchDIBits and
 * StretchBlt describe both sides as Surface views and hand them to CopyBlock, which clips and
 * copies rows. A DC that carries a device sends stretch calls to that device, and DeleteDC frees
 * the device along with the DC.
 */
#include "platform/gdi/dib.h"

#include "platform/gdi/gdi_private.h"
#include "platform/kernel/largeblocks.h"
#include "platform/user/monitors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace win {

namespace {

// A surface to copy between: rows from the top, bytes per pixel.
struct Surface {
  // rows is a count of rows; whether they are stored bottom-up is kept separately in bottomUp.
  LONG width, rows;
  int bits;
  const uint8_t* base;
  int64_t stride;
  bool bottomUp;
  // Maps a row counted from the top to its stored row: in a bottom-up surface of 10 rows, y = 0 is
  // stored row 9.
  const uint8_t* Row(LONG y) const { return base + (bottomUp ? rows - 1 - y : y) * stride; }
};

// Clips and copies; false when the bit counts differ or are below 8, except that 24-bit
// pixels go into a 32-bit surface with alpha 255 for a blit (one that asks for the block). The
// copied block (destination rows from the
// top) goes to *done when asked.
bool CopyBlock(const Surface& dst, uint8_t* dstBase, int x, int y, int cx, int cy, const Surface& src, int x1, int y1,
               RECT* done = nullptr) {
  // Widening is allowed only when a done rectangle is asked for, which here is BitBlt;
  // StretchDIBits passes none, so it refuses a 24-bit DIB going into a 32-bit bitmap.
  const bool widen = done && dst.bits == 32 && src.bits == 24;
  // Below 8 bits a pixel is not a whole byte, so the byte offsets used below could not address it.
  if ((dst.bits != src.bits && !widen) || dst.bits < 8) return false;
  const int bpp = dst.bits / 8;
  // Clip to the destination, then to the source (64-bit to keep extreme values safe).
  int64_t dx = x, dy = y, w = cx, h = cy, sx = x1, sy = y1;
  // Clips one axis: a negative start moves the other side's start forward by the same amount and
  // shortens the length, then the length is cut at the limit. It may end at zero or below, which
  // the copy loop treats as nothing to copy.
  auto clip = [](int64_t& a, int64_t& n, int64_t& b, int64_t limit) {
    if (a < 0) n += a, b -= a, a = 0;
    if (a + n > limit) n = limit - a;
  };
  // The destination is clipped first and the source second, each call adjusting the other side's
  // offset. Example: x = -3, cx = 10, x1 = 0, destination width 5, source width 6. The first call
  // gives dx 0, sx 3, w 7, then w 5. The source call cuts w to 6 - 3 = 3, so three pixels go from
  // source column 3 to destination column 0.
  clip(dx, w, sx, dst.width);
  clip(dy, h, sy, dst.rows);
  clip(sx, w, dx, src.width);
  clip(sy, h, dy, src.rows);
  // w > 0 skips every row when clipping removed the block; the function still answers true in that
  // case.
  for (int64_t r = 0; r < h && w > 0; ++r) {
    const auto dyRow = static_cast<LONG>(dy + r);
    // The row is located by hand because dstBase is the writable pointer, while Surface only holds
    // a const base.
    uint8_t* d = dstBase + (dst.bottomUp ? dst.rows - 1 - dyRow : dyRow) * dst.stride + dx * bpp;
    // Blue, green and red keep their byte order, and the fourth byte becomes an opaque alpha.
    if (widen) {
      const uint8_t* s = src.Row(static_cast<LONG>(sy + r)) + sx * 3;
      for (int64_t i = 0; i < w; ++i, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
      continue;
    }
    // memmove is used because source and destination may be the same bitmap with overlapping rows.
    std::memmove(d, src.Row(static_cast<LONG>(sy + r)) + sx * bpp, static_cast<size_t>(w * bpp));
  }
  // When nothing was copied, done keeps its zero rectangle, which BitBlt reads as no written area.
  if (done && w > 0 && h > 0)
    *done = RECT{static_cast<LONG>(dx), static_cast<LONG>(dy), static_cast<LONG>(dx + w), static_cast<LONG>(dy + h)};
  return true;
}

Surface SurfaceOf(const GdiObject* bitmap) {
  return Surface{bitmap->width, bitmap->Rows(), bitmap->bits, bitmap->data.get(), bitmap->stride, bitmap->height > 0};
}

bool ValidBits(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

int64_t DibStride(int64_t width, int64_t bits) {
  // Example: width 3 at 24 bits is 72 bits, rounded up to 96 bits, so each row is 12 bytes.
  if (width < 1 || bits < 1) return 0;
  return ((width * bits + 31) & ~int64_t(31)) / 8;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (bits) *bits = nullptr;
  // A height of INT32_MIN is refused because its magnitude does not fit in a LONG.
  if (!info || !ValidBits(info->bmiHeader.biBitCount) || info->bmiHeader.biWidth < 1 ||
      info->bmiHeader.biHeight == 0 || info->bmiHeader.biHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<GdiObject>();
  bitmap->width = info->bmiHeader.biWidth;
  bitmap->height = info->bmiHeader.biHeight;
  bitmap->bits = info->bmiHeader.biBitCount;
  bitmap->stride = DibStride(bitmap->width, bitmap->bits);
  // Width and height may come straight from a file: the product is checked, not trusted.
  int64_t size = 0;
  // On overflow, data stays null and the call reports ERROR_NOT_ENOUGH_MEMORY, exactly as for a
  // failed allocation.
  if (!__builtin_mul_overflow(bitmap->stride, int64_t(bitmap->Rows()), &size))
    bitmap->data = {static_cast<uint8_t*>(TakeBlock(static_cast<size_t>(size))), &GiveBlockDeleter};
  if (!bitmap->data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) *bits = bitmap->data.get();
  return bitmap.release();
}

HDC CreateCompatibleDC(HDC) { return new GdiDC; }

HDC CreateDeviceContext(GdiDevice* device) {
  // The DC owns the device from here on, and DeleteDC deletes it.
  HDC dc = new GdiDC;
  dc->device = device;
  return dc;
}

GdiDevice* DeviceOfContext(HDC dc) { return dc ? dc->device : nullptr; }

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  // Fonts take their own path, which keeps a count of selections, so one font can be in many DCs
  // while a bitmap can be in at most one.
  if (dc && object && object->kind == GdiKind::Font) return SelectFontObject(dc, object);
  // A screen DC cannot hold a bitmap. A bitmap already in another DC is refused, but reselecting
  // it into the same DC is allowed.
  if (!dc || !object || dc->screen || (object->selectedInto && object->selectedInto != dc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject* previous = dc->selected;
  // Unlinks the previous bitmap so that it can be selected elsewhere or deleted.
  if (previous) previous->selectedInto = nullptr;
  dc->selected = object;
  object->selectedInto = dc;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  // Stock objects report success and are never freed.
  if (object && object->stock) return 1;
  // Objects still in use are kept: a bitmap by its selectedInto link, a font by its count of
  // selections.
  if (!object || object->selectedInto || object->fontSelections > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (object->kind == GdiKind::Font) ReleaseFontData(object);
  delete object;
  return 1;
}

BOOL DeleteDC(HDC dc) {
  if (!dc || dc->screen) return 0;
  if (dc->selected) dc->selected->selectedInto = nullptr;
  if (dc->font) --dc->font->fontSelections;
  delete dc->device;
  delete dc;
  return 1;
}

int GetDeviceCaps(HDC dc, int index) {
  // A device answers for its own DC; the fixed values below apply only to DCs without one.
  if (dc && dc->device) return dc->device->DeviceCaps(index);
  switch (index) {
    case BITSPIXEL: return 32;
    case LOGPIXELSX:
    case LOGPIXELSY: return GetScreenDeviceCaps(index);
    default: return 0;
  }
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  // This runs before the checks, so a window DC is prepared before its selected bitmap is read.
  if (dst && dst->window) PrepareWindowDC(dst);
  RECT done{0, 0, 0, 0};
  if (rop != SRCCOPY || !dst || !src || !dst->selected || !src->selected ||
      !CopyBlock(SurfaceOf(dst->selected), dst->selected->data.get(), x, y, cx, cy, SurfaceOf(src->selected), x1, y1,
                 &done)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only window DCs record the written area, and only when the clipped block was not empty.
  if (dst->window && done.right > done.left) dst->written.push_back(done);
  return 1;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
  // A device's DC accepts the DIB at any scale; other DCs fall through to the 1:1 copy below.
  if (dc && dc->device && rop == SRCCOPY && bits && info)
    return dc->device->StretchDIBits(xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info);
  if (rop != SRCCOPY || !dc || !dc->selected || !bits || !info || destWidth != srcWidth ||
      destHeight != srcHeight || info->bmiHeader.biWidth < 1 ||
      info->bmiHeader.biHeight == 0 || info->bmiHeader.biHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  Surface src{h.biWidth, rows, h.biBitCount, static_cast<const uint8_t*>(bits), DibStride(h.biWidth, h.biBitCount),
              h.biHeight > 0};
  if (!CopyBlock(SurfaceOf(dc->selected), dc->selected->data.get(), xDest, yDest, destWidth, destHeight, src, xSrc,
                 ySrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Answers the requested source height, not the number of rows left after clipping.
  return srcHeight;
}

BOOL StretchBlt(HDC dst, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                int srcWidth, int srcHeight, DWORD rop) {
  if (rop != SRCCOPY || !dst || !src || !src->selected) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The source bitmap is described as a DIB so the device's stretch path can take it, with its
  // pixels passed in place.
  if (dst->device) {
    const GdiObject* bitmap = src->selected;
    BITMAPINFO info{};
    info.bmiHeader.biWidth = bitmap->width;
    info.bmiHeader.biHeight = bitmap->height;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitmap->bits);
    info.bmiHeader.biCompression = BI_RGB;
    return dst->device->StretchDIBits(xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight,
                                      bitmap->data.get(), &info) > 0;
  }
  // Between bitmaps only 1:1 copies exist, so BitBlt does the rest.
  if (destWidth != srcWidth || destHeight != srcHeight) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return BitBlt(dst, xDest, yDest, destWidth, destHeight, src, xSrc, ySrc, rop);
}

}  // namespace win
