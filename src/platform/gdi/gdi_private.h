// The GDI layer's objects, shared by its units (bitmaps, fonts, device contexts). Not for
// callers outside src/platform/gdi.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gdi/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

struct FontData;  // font.cpp

enum class GdiKind : uint8_t { Bitmap, Font };

struct GdiObject {
  GdiKind kind = GdiKind::Bitmap;
  // Bitmap
  LONG width = 0;
  LONG height = 0;  // signed: positive is bottom-up
  int bits = 0;
  int64_t stride = 0;
  std::unique_ptr<uint8_t[], void (*)(void*)> data{nullptr, std::free};
  GdiDC* selectedInto = nullptr;
  // Font
  std::shared_ptr<FontData> font;
  int fontSelections = 0;  // DCs that hold the font
  bool stock = false;      // never deleted

  LONG Rows() const { return height < 0 ? -height : height; }
  // Row y counted from the top.
  uint8_t* Row(LONG y) const { return data.get() + (height > 0 ? Rows() - 1 - y : y) * stride; }
};

struct GdiDC {
  GdiObject* selected = nullptr;  // bitmap
  GdiObject* font = nullptr;      // null: the default font
  DWORD textColor = 0;            // COLORREF: red in the low byte
  DWORD backColor = 0xFFFFFF;
  int backMode = 2;  // OPAQUE
  bool screen = false;
  GdiDevice* device = nullptr;  // owned; a context of another device (a printer page)
  // A window DC: its bitmap is the window's backing image (owned by the window layer);
  // written collects the rectangles drawn since the DC was made, paintRegion the update
  // region of BeginPaint (null otherwise).
  void* window = nullptr;
  std::vector<RECT> written;
  struct GdiRegion* paintRegion = nullptr;
};

// The window layer's part of window DCs (paint.cpp): makes sure the backing image matches the
// window's client size before drawing; hands the written rectangles over on release.
void PrepareWindowDC(HDC dc);
HDC GetWindowDC(void* window);
int ReleaseWindowDC(HDC dc);

// Selects or releases a font in a DC (font.cpp); SelectObject dispatches here.
HGDIOBJ SelectFontObject(HDC dc, GdiObject* font);
void ReleaseFontData(GdiObject* font);

}  // namespace win
