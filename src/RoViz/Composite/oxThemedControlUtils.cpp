/*
 * Raster helpers for themed controls. They draw bevelled button frames and small triangles
 * straight into a direct bitmap, rasterise arrow glyphs as filled triangles cached per slot, and
 * capture platform theme elements through a GDI DIB section. The glyph slots and the raster helper
 * are process-wide globals. InitThemedControlUtils counts users, and DoneThemedControlUtils frees
 * the globals on the call that brings the count to zero, or on any call when the count is already
 * zero.
 */
#include "RoViz/Composite/oxThemedControlUtils.h"

#include <cstring>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"
#include "RoViz/Win32/winThemeServices.h"
#include "platform/gdi/dib.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr int32_t kGlyphCount = 8;

struct TGlyphEntry {
  TRef<TImage> Image;
  uint32_t Color = 0;
};

TGlyphEntry gGlyphs[kGlyphCount];
TRef<TRasterHelper> gRaster;

void Fill(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
  // Empty or inverted rectangles are skipped, so on bitmaps too small for the inner bands (for
  // example w - 2 <= 2) those bands draw nothing.
  if (left >= right || top >= bottom) return;
  bitmap->FillRect(TRect{left, top, right, bottom}, color);
}

// One row from x0 to x1, ends included.
void Row(TDirectBitmap* bitmap, int32_t x0, int32_t x1, int32_t y, uint32_t color) {
  Fill(bitmap, x0, y, x1 + 1, y + 1, color);
}

}  // namespace

// The bottom and right edges are filled after the top and left ones, so the top-right and
// bottom-left corner pixels end up in outerBottomRight. The face fills what is left inside the
// two-pixel border.
void DrawButtonFrame(TDirectBitmap* bitmap, uint32_t outerTopLeft, uint32_t innerTopLeft, uint32_t face,
                     uint32_t innerBottomRight, uint32_t outerBottomRight) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  Fill(bitmap, 0, 0, w, 1, outerTopLeft);
  Fill(bitmap, 0, 1, 1, h, outerTopLeft);
  Fill(bitmap, 1, 1, w - 1, 2, innerTopLeft);
  Fill(bitmap, 1, 2, 2, h - 1, innerTopLeft);
  Fill(bitmap, 0, h - 1, w, h, outerBottomRight);
  Fill(bitmap, w - 1, 0, w, h, outerBottomRight);
  Fill(bitmap, w - 2, 1, w - 1, h - 2, innerBottomRight);
  Fill(bitmap, 1, h - 2, w - 1, h - 1, innerBottomRight);
  Fill(bitmap, 2, 2, w - 2, h - 2, face);
}

// This points right, or left with pointsLeft. Example: size 7, x = y = 0, pointing right: h = 3,
// so rows 0 and 6 cover x 0..1, rows 1 and 5 cover 0..2, and rows 2, 3 and 4 cover 0..3.
void DrawSmallTriangle(TDirectBitmap* bitmap, int32_t x, int32_t y, bool pointsLeft, uint32_t color, int32_t size) {
  const int32_t h = size / 2;
  for (int32_t k = 1; k <= h; ++k) {
    const int32_t x0 = pointsLeft ? x + h - k : x, x1 = pointsLeft ? x + h : x + k;
    Row(bitmap, x0, x1, y + k - 1, color);
    Row(bitmap, x0, x1, y + size - k, color);
  }
  Row(bitmap, x, x + h, y + h, color);
}

// Slots 4..7 repeat the directions of slots 0..3 (index % 4), but are cached apart. A slot is
// reused only for the same width, height and colour, and otherwise it is redrawn and replaced.
TImage* GetArrowGlyph(int32_t width, int32_t height, uint32_t color, int32_t index) {
  KAV_ASSERT(index >= 0 && index < kGlyphCount, "GetArrowGlyph: Index out of range");
  if (width < 1 || height < 1) return nullptr;
  TGlyphEntry& entry = gGlyphs[index];
  if (entry.Image && entry.Image->Params.Width == width && entry.Image->Params.Height == height &&
      entry.Color == color)
    return entry.Image.get();

  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // The half-width of the base is the size minus 9. Example: slot 0 at 16 by 13 puts the tip at
  // (8, 4) and the base along y 8 from x 4 to x 12.
  const float cx = w / 2, cy = h / 2, dy = h - 9, dx = w - 9;
  TFloatPoint points[3];
  switch (index % 4) {
    case 0: points[0] = {cx, 4}; points[1] = {cx + dy, h - 5}; points[2] = {cx - dy, h - 5}; break;
    case 1: points[0] = {cx, h - 4}; points[1] = {cx - dy, 5}; points[2] = {cx + dy, 5}; break;
    case 2: points[0] = {4, cy}; points[1] = {w - 5, cy - dx}; points[2] = {w - 5, cy + dx}; break;
    default: points[0] = {w - 4, cy}; points[1] = {5, cy - dx}; points[2] = {5, cy + dx}; break;
  }
  if (!gRaster) gRaster = MakeRef<TRasterHelper>();
  gRaster->ResetTransform();
  gRaster->FillColor = color;
  gRaster->BeginPaintDefault(width, height);
  gRaster->FillPolygon(points, false, 3);
  TRef<TDirectBitmap> painted = gRaster->EndPaint();
  // detach hands the painted bitmap's reference over to the image.
  entry.Image = ImageFromBitmap(painted.detach(), true, u"");
  entry.Color = color;
  return entry.Image.get();
}

namespace {
int32_t gControlUtilsInit = 0;
}  // namespace

void InitThemedControlUtils() { ++gControlUtilsInit; }

void DoneThemedControlUtils() {
  if (gControlUtilsInit > 0 && --gControlUtilsInit != 0) return;
  gRaster.reset();
  for (TGlyphEntry& entry : gGlyphs) entry = TGlyphEntry{};
}

// Returns null for an empty size or when the DIB section cannot be made. A negative biHeight makes
// the DIB top-down, so row y starts y * stride bytes in. Rows are padded to 4 bytes: a width of 5
// at 24 bits gives 15 bytes, padded to 16.
TRef<TImage> DrawThemedElementImage(const TThemedElementDetails& details, TSize size, const TRect& rect, bool bits32,
                                    uint32_t face) {
  if (size.cx < 1 || size.cy < 1) return nullptr;
  const int32_t depth = bits32 ? 4 : 3;
  const size_t stride = (static_cast<size_t>(size.cx) * depth + 3) & ~size_t{3};
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size.cx;
  info.bmiHeader.biHeight = -size.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(depth * 8);
  void* bits = nullptr;
  win::HBITMAP section = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) return nullptr;
  auto* base = static_cast<uint8_t*>(bits);
  // Filled as a device fill leaves it: the colour with alpha 0.
  for (int32_t y = 0; y < size.cy; ++y)
    for (int32_t x = 0; x < size.cx; ++x) {
      uint8_t* p = base + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * depth;
      // The low byte of face goes into each pixel's first byte, which a DIB reads as blue.
      p[0] = face & 0xFF, p[1] = (face >> 8) & 0xFF, p[2] = (face >> 16) & 0xFF;
      if (bits32) p[3] = 0;
    }
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HGDIOBJ old = win::SelectObject(dc, section);
  ThemeServices().DrawElement(dc, details, win::RECT{rect.left, rect.top, rect.right, rect.bottom});
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < size.cy; ++y) {
    const uint8_t* from = base + static_cast<size_t>(y) * stride;
    uint8_t* to = bitmap->Row(y);
    for (int32_t x = 0; x < size.cx; ++x, from += depth, to += 4) {
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
      // A pixel keeps its alpha only on a 32-bit DIB where the theme wrote a non-zero value. All
      // other pixels become opaque, so the unpainted background shows as solid face colour.
      to[3] = bits32 && from[3] != 0 ? from[3] : 0xFF;
    }
  }
  win::SelectObject(dc, old);
  win::DeleteDC(dc);
  win::DeleteObject(section);
  return ImageFromBitmap(bitmap.detach(), true, u"");
}
