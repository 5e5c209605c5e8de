// GDI device-independent bitmaps and memory device contexts, as plain memory.
//
// What it offers: DIB sections (CreateDIBSection) whose pixels are a zeroed heap block laid
// out as Windows lays them out (rows padded to 32 bits, bottom-up for a positive height,
// top-down for a negative one); memory device contexts that one bitmap can be selected into;
// BitBlt and StretchDIBits with SRCCOPY between surfaces of the same bit count at 1:1 scale;
// GetDeviceCaps for the colour depth (always 32 bits here) and the screen's pixels per inch.
//
// Limits: no stretching (except onto a device's context), no raster operation other than SRCCOPY, no colour conversion between
// bit counts (such calls answer 0 / FALSE with ERROR_INVALID_PARAMETER); palettes are kept in
// the BITMAPINFO, not in the DC; a null DC argument means "a memory DC compatible with the
// screen"; the screen DC (font.h) measures and holds fonts but has no bitmap. A bitmap
// selected into a DC cannot be deleted (FALSE).
// Handles are used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/gdi/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

using BYTE = uint8_t;
using WORD = uint16_t;


constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;

#pragma pack(push, 1)
struct BITMAPFILEHEADER {
  WORD bfType = 0;
  DWORD bfSize = 0;
  WORD bfReserved1 = 0;
  WORD bfReserved2 = 0;
  DWORD bfOffBits = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// Bytes per row of a DIB: the row's bits rounded up to 32. 0 for a width or bit count below 1.
int64_t DibStride(int64_t width, int64_t bits);

// A DIB section of the header's size and bit count (1, 4, 8, 16, 24, 32), its zeroed pixels'
// address in *bits. Null (and *bits null) for other bit counts, an empty size, or memory that
// cannot be had (ERROR_NOT_ENOUGH_MEMORY). section and offset are accepted and ignored.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HDC CreateCompatibleDC(HDC dc);
// Selects a bitmap into a memory DC; answers the one selected before (null the first time).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// Deletes the DC; the bitmap selected into it becomes free.
BOOL DeleteDC(HDC dc);
// BITSPIXEL: 32; LOGPIXELSX, LOGPIXELSY: the primary monitor's. Any other index: 0.
int GetDeviceCaps(HDC dc, int index);
// Copies a cx x cy block from (x1, y1) of the source DC's bitmap to (x, y) of the destination
// DC's bitmap, clipped to both (coordinates from the top row down).
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// Copies the DIB (bits, info) block from (xSrc, ySrc) into the DC's bitmap at (xDest, yDest)
// when the destination and source sizes are equal; answers the rows copied (0 on failure).
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// Copies the block (xSrc, ySrc, srcWidth x srcHeight) of the source DC's bitmap into the
// destination rectangle. Onto a device's context (a printer page) the device stretches it as it
// stretches a DIB; between bitmaps only blocks of equal size are copied (as BitBlt).
BOOL StretchBlt(HDC dst, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                int srcWidth, int srcHeight, DWORD rop);

}  // namespace win
