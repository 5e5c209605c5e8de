/*
 * Draws visual-styles elements into the library's own bitmaps and builds the styled push button on
 * them. DrawThemedElementOn copies the target area into a GDI DIB section, has the theme service
 * draw there and copies the pixels back. For 32-bit targets, DrawThemedPart adds a
 * transparent-black clear and RepairThemedAlpha's repair, which may redraw on the module's scratch
 * bitmap. TWinXPButtonTheme turns flags into keys and keys into part-1 states, and defers to
 * TButtonTheme while styles are off.
 */
#include "RoViz/Composite/oxWinButtonTheme.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "RoViz/Graphics/SysBitmapAlphaUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "platform/gdi/dib.h"

namespace {

// Shared by every RepairThemedAlpha call; it only grows, and it lives until DoneWinXPButtonTheme
// resets it.
TRef<TDirectBitmap> gScratch;  // 24 bits, drawn on white

bool Themed() { return ThemeServices().ThemesEnabled(); }
// This is a substring test, so "HotFocused" matches both "Hot" and "Focused".
bool Has(const std::u16string& key, const char16_t* word) { return key.find(word) != std::u16string::npos; }

}  // namespace

bool DrawThemedElementOn(TDirectBitmap* bitmap, const TThemedElementDetails& details, const TRect& rect) {
  const TRect cut{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, bitmap->Width),
                  std::min(rect.bottom, bitmap->Height)};
  if (cut.left >= cut.right || cut.top >= cut.bottom) return false;
  const int32_t w = cut.right - cut.left, h = cut.bottom - cut.top;
  const int32_t depth = bitmap->BytesPerPixel();
  // DIB rows may be padded beyond rowBytes, so pixels move one row at a time at this stride.
  const size_t stride = static_cast<size_t>(win::DibStride(w, depth * 8));
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // A negative height makes the section top-down, so its row 0 matches bitmap row cut.top.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(depth * 8);
  void* bits = nullptr;
  win::HBITMAP section = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) return false;
  auto* base = static_cast<uint8_t*>(bits);
  const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(depth);
  // The existing pixels go in first, so the element is drawn over the bitmap as it stands.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(base + static_cast<size_t>(y) * stride, bitmap->Row(cut.top + y) + cut.left * depth, rowBytes);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HGDIOBJ old = win::SelectObject(dc, section);
  // The target keeps the element's full extent relative to the cut: rect {-4,0,20,10} with cut
  // left 0 stays {-4,0,20,10}, so only the overlapping part lands in the section.
  const win::RECT target{rect.left - cut.left, rect.top - cut.top, rect.right - cut.left, rect.bottom - cut.top};
  const bool ok = ThemeServices().DrawElement(dc, details, target);
  // The pixels are copied back whether or not the drawing succeeded.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(bitmap->Row(cut.top + y) + cut.left * depth, base + static_cast<size_t>(y) * stride, rowBytes);
  // The section is deselected before it is deleted.
  win::SelectObject(dc, old);
  win::DeleteDC(dc);
  win::DeleteObject(section);
  return ok;
}

namespace {

TButtonTheme* AllocWinTheme(TControlStyles* styles) {
  auto* theme = new TWinXPButtonTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

}  // namespace

TSize ThemedPartScratchSize() { return gScratch ? TSize{gScratch->Width, gScratch->Height} : TSize{0, 0}; }

bool RepairThemedAlpha(TDirectBitmap* bitmap, const TRect& cut, TColor32 face,
                       const std::function<void(TDirectBitmap* white, TPoint shift)>& drawOnWhite) {
  // Unlike the callers' cut, this one is not clamped: a cut reaching outside the bitmap, or an
  // empty one, fails.
  if (cut.left < 0 || cut.top < 0 || cut.right > bitmap->Width || cut.bottom > bitmap->Height ||
      cut.left >= cut.right || cut.top >= cut.bottom)
    return false;
  const int32_t w = cut.right - cut.left, h = cut.bottom - cut.top;
  auto whole = MakeRef<TSysDirectWrapper>(bitmap, false);
  auto black = MakeRef<TCropBitmap>(cut, false, whole.get());
  bool allZero = false;
  const bool hasAlpha = AnalyzeAlpha32(black.get(), allZero);
  // When nothing was drawn at all, the area becomes the face colour.
  if (!hasAlpha && allZero) {
    black->FillRect(TRect{0, 0, w, h}, face);
    return true;
  }
  if (hasAlpha) {
    UnpremultiplyBitmap32(black.get(), ClearFace(face));
    return true;
  }
  // Colour without alpha: the same drawing on white tells how much each pixel covers.
  if (!gScratch || gScratch->Width < w || gScratch->Height < h) {
    const TSize old = ThemedPartScratchSize();
    gScratch = MakeRef<TDirectBitmap>(std::max(w, old.cx), std::max(h, old.cy), PixelFormatR8G8B8());
  }
  // Only the w x h corner used for this cut is reset to white.
  gScratch->FillRect(TRect{0, 0, w, h}, 0xFFFFFFFFu);
  // shift maps the cut's origin to scratch (0,0): a cut starting at {5,7} gives shift {-5,-7}.
  drawOnWhite(gScratch.get(), TPoint{-cut.left, -cut.top});
  auto scratch = MakeRef<TSysDirectWrapper>(gScratch.get(), false);
  auto white = MakeRef<TCropBitmap>(TRect{0, 0, w, h}, false, scratch.get());
  RecoverAlphaRect(black.get(), white.get(), w, ClearFace(face), h);
  return true;
}

bool DrawThemedPart(TDirectBitmap* bitmap, TThemedClass cls, int32_t part, int32_t state, TColor32 face,
                    const TRect& rect) {
  const TThemedElementDetails details{static_cast<uint8_t>(cls), part, state};
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8()) return DrawThemedElementOn(bitmap, details, rect);
  const TRect cut{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, bitmap->Width),
                  std::min(rect.bottom, bitmap->Height)};
  if (cut.left >= cut.right || cut.top >= cut.bottom) return false;
  // RepairThemedAlpha's three cases read this transparent-black start.
  bitmap->FillRect(cut, 0);
  if (!DrawThemedElementOn(bitmap, details, rect)) return false;
  return RepairThemedAlpha(bitmap, cut, face, [&](TDirectBitmap* white, TPoint shift) {
    DrawThemedElementOn(white, details,
                        TRect{rect.left + shift.x, rect.top + shift.y, rect.right + shift.x, rect.bottom + shift.y});
  });
}

// The flags are read as FlagsToKey reads them: 1 disabled, 2 defaulted, 4 focused, 8 hot, 16
// pressed, 32 animated. Later tests override earlier ones. Going from 24 to 8 first gets 500 ms
// for adding nothing, then 30 ms because 16 was removed. Going from 2 to 34 gets 2000 ms.
int32_t ButtonAnimationTime(uint8_t a, uint8_t b) {
  const uint8_t added = b & ~a, removed = a & ~b;
  int32_t ms = 30;
  if (!added) ms = 500;
  if (removed & 4) ms = 30;
  if (removed & 2) ms = 30;
  if (removed == 8) ms = 500;
  if (added == 8) ms = 500;
  if (removed == 16) ms = 30;
  if (added == 32) ms = 2000;
  return ms;
}

// The tests run in this order, so a key naming several words takes the first one found here.
int32_t PushButtonState(const std::u16string& key) {
  if (Has(key, u"Disabled")) return 4;
  if (Has(key, u"Pressed")) return 3;
  if (Has(key, u"Defaulted")) return 5;
  if (Has(key, u"Hot")) return 2;
  if (Has(key, u"Animated")) return 6;
  return 1;
}

bool TWinXPButtonTheme::GetContentRect(uint8_t flags, TSize size, TRect& out) {
  if (!Themed()) return TButtonTheme::GetContentRect(flags, size, out);
  out = TRect{kPadX, kPadY, size.cx - kPadX, size.cy - kPadY};
  return true;
}

std::u16string TWinXPButtonTheme::FlagsToKey(uint8_t flags) {
  if (!Themed()) return TButtonTheme::FlagsToKey(flags);
  // A disabled key never carries "Focused".
  if (flags & 1) return u"Disabled";
  // Precedence is animated, pressed, hot, then defaulted: flags 14 give "HotFocused".
  std::u16string key = (flags & 32)   ? u"Animated"
                       : (flags & 16) ? u"Pressed"
                       : (flags & 8)  ? u"Hot"
                       : (flags & 2)  ? u"Defaulted"
                                      : u"Normal";
  if (flags & 4) key += u"Focused";
  return key;
}

bool TWinXPButtonTheme::GetAnimation(uint8_t oldFlags, uint8_t newFlags, int32_t& duration) {
  if (!Themed()) return TButtonTheme::GetAnimation(oldFlags, newFlags, duration);
  duration = ButtonAnimationTime(oldFlags, newFlags);
  return true;
}

TRef<TImage> TWinXPButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  if (!Themed()) return TButtonTheme::DrawImage(key, size, offset);
  offset = TPoint{0, 0};
  // An empty size gives no image.
  if (size.cx < 1 || size.cy < 1) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
  // A failed drawing leaves the picture cleared; it is used all the same.
  DrawThemedPart(bitmap.get(), tcButton, 1, PushButtonState(key), GetStyles()->FaceColor,
                 TRect{0, 0, size.cx, size.cy});
  // The focus frame sits 3 pixels inside the image edge.
  if (Has(key, u"Focused"))
    DrawPatternFrameOnBitmap(bitmap.get(), TRect{3, 3, size.cx - 3, size.cy - 3}, GetStyles()->Pattern.get());
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

TRef<TImage> TWinXPButtonTheme::GetShapeImage(TSize size, TPoint& offset) {
  if (!Themed()) return TButtonTheme::GetShapeImage(size, offset);
  // Goes through DrawImage, which zeroes offset.
  return DrawImage(u"Normal", size, offset);
}

void InitWinXPButtonTheme() { AllocButtonTheme = &AllocWinTheme; }

void DoneWinXPButtonTheme() { gScratch.reset(); }
