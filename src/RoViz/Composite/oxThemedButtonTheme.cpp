/*
 * Implements the classic push-button look. Flag bytes and key words convert both ways, and the
 * metrics come from fixed padding and the measured-text hook. DrawImage paints one-pixel rings, a
 * face fill and an optional focus pattern into a transparent 32-bit bitmap. The classic theme
 * never animates and has no shape, so buttons using it switch pictures at once and are clickable
 * everywhere.
 */
#include "RoViz/Composite/oxThemedButtonTheme.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImageAnimator.h"
#include "RoViz/Win32/SysAssert.h"

TAllocButtonThemeHook AllocButtonTheme = nullptr;
TTextSizeHook ButtonTextSize = nullptr;

namespace {

bool Has(const std::u16string& key, const char16_t* word) { return key.find(word) != std::u16string::npos; }

TButtonTheme* AllocClassicTheme(TControlStyles* styles) {
  auto* theme = new TButtonTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

TRect Inset(const TRect& r, int32_t d) { return TRect{r.left + d, r.top + d, r.right - d, r.bottom - d}; }

}  // namespace

void FillClipped(TDirectBitmap* bitmap, const TRect& rect, TColor32 color) {
  const TRect cut{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, bitmap->Width),
                  std::min(rect.bottom, bitmap->Height)};
  if (cut.left < cut.right && cut.top < cut.bottom) bitmap->FillRect(cut, color);
}

void DrawOutline(TDirectBitmap* bitmap, const TRect& rect, TColor32 topLeft, TColor32 bottomRight) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  DrawFrame3D(bitmap, rect, topLeft, TRect{0, 0, bitmap->Width, bitmap->Height}, bottomRight);
}

void DrawPatternFrameOnBitmap(TDirectBitmap* bitmap, const TRect& rect, TBitmap* pattern) {
  if (!pattern || pattern->Width < 1 || pattern->Height < 1) return;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  const int32_t pw = pattern->Width, ph = pattern->Height;
  std::vector<uint32_t> tile(static_cast<size_t>(pw) * static_cast<size_t>(ph));
  for (int32_t y = 0; y < ph; ++y) pattern->GetPixels32(&tile[static_cast<size_t>(y * pw)], pw - 1, pw, y, 0, 0);
  // Blended by the pattern's alpha: its clear cells leave the face as it is.
  auto plot = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return;
    // In the loops x is never below rect.left and y never below rect.top, so the tile indices stay
    // non-negative and the pattern grid starts at the rectangle's corner.
    const uint32_t c = tile[static_cast<size_t>(((y - rect.top) % ph) * pw + (x - rect.left) % pw)];
    const uint32_t a = c >> 24;
    uint8_t* d = bitmap->Row(y) + 4 * x;
    // Alpha 255 copies the pattern cell and alpha 0 leaves the pixel unchanged. In between, each
    // channel is mixed with rounding and the alpha is combined source-over.
    for (int k = 0; k < 3; ++k) {
      const uint32_t s = c >> (8 * k) & 0xFF;
      d[k] = static_cast<uint8_t>((s * a + d[k] * (255 - a) + 127) / 255);
    }
    d[3] = static_cast<uint8_t>(a + (d[3] * (255 - a) + 127) / 255);
  };
  for (int32_t x = rect.left; x < rect.right; ++x) plot(x, rect.top), plot(x, rect.bottom - 1);
  // The side columns skip the corners that the rows already painted.
  for (int32_t y = rect.top + 1; y < rect.bottom - 1; ++y) plot(rect.left, y), plot(rect.right - 1, y);
}

uint8_t TButtonTheme::KeyToFlags(const std::u16string& key) {
  // Disabled wins outright and drops the focus bit. Example: "PressedFocused" reads back as 20,
  // and a key with none of the words reads 0.
  if (Has(key, u"Disabled")) return 1;
  uint8_t flags = 0;
  if (Has(key, u"Normal")) flags = 0;
  else if (Has(key, u"Pressed")) flags = 16;
  else if (Has(key, u"Defaulted")) flags = 2;
  else if (Has(key, u"Hot")) flags = 8;
  if (Has(key, u"Focused")) flags |= 4;
  return flags;
}

void TButtonTheme::GetMinSize(TControlStyles* styles, TSize& out) {
  KAV_ASSERT(styles != nullptr, "Assertion failure");
  const TSize text = ButtonTextSize ? ButtonTextSize(styles->ControlFont, u"Wg") : TSize{0, 0};
  // Example: "Wg" measuring 12 x 13 gives 12 * 3.8125 = 45.75, rounded to 46, plus 18, for a
  // minimum of 64 x 25.
  out.cx = static_cast<int32_t>(std::nearbyint(text.cx * kWidthFactor)) + 2 * kPadX;
  out.cy = text.cy + 2 * kPadY;
}

bool TButtonTheme::GetContentRect(uint8_t flags, TSize size, TRect& out) {
  out = TRect{kPadX, kPadY, size.cx - kPadX, size.cy - kPadY};
  if (flags & 16) out = TRect{out.left + 1, out.top + 1, out.right + 1, out.bottom + 1};
  return true;
}

std::u16string TButtonTheme::FlagsToKey(uint8_t flags) {
  if (flags & 32) return u"Invalid";
  if (flags & 1) return u"Disabled";
  // Pressed outranks default, which outranks hot, so flags 24 give "Pressed" and flags 14 give
  // "DefaultedFocused".
  std::u16string key = (flags & 16) ? u"Pressed" : (flags & 2) ? u"Defaulted" : (flags & 8) ? u"Hot" : u"Normal";
  if (flags & 4) key += u"Focused";
  return key;
}

bool TButtonTheme::GetAnimation(uint8_t, uint8_t, int32_t& duration) {
  duration = 0;
  return false;
}

TRef<TImage> TButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  const uint8_t flags = KeyToFlags(key);
  TControlStyles* s = GetStyles();
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, size.cx, size.cy}, 0);
  TRect r{0, 0, size.cx, size.cy};
  const bool pressed = (flags & 16) != 0;
  // Pressed and default buttons get an outer frame ring. Example, 75 x 23 default and not pressed:
  // rings at insets 0, 1 and 2, face {3,3,72,20}. A plain button has two rings and face
  // {2,2,73,21}. At tiny sizes the insets become empty, and the outline and fill skip them.
  if (pressed || (flags & 2)) {
    DrawOutline(bitmap.get(), r, s->FrameColor, s->FrameColor);
    r = Inset(r, 1);
  }
  if (pressed) {
    DrawOutline(bitmap.get(), r, s->ShadowColor, s->ShadowColor);
    r = Inset(r, 1);
    DrawOutline(bitmap.get(), r, s->FaceColor, s->FaceColor);
  } else {
    DrawOutline(bitmap.get(), r, s->HighlightColor, s->DarkShadowColor);
    r = Inset(r, 1);
    DrawOutline(bitmap.get(), r, s->LightColor, s->ShadowColor);
  }
  r = Inset(r, 1);
  FillClipped(bitmap.get(), r, s->FaceColor);
  // The focus pattern runs one pixel inside the face.
  if (flags & 4) DrawPatternFrameOnBitmap(bitmap.get(), Inset(r, 1), s->Pattern.get());
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

TRef<TImage> TButtonTheme::GetShapeImage(TSize, TPoint& offset) {
  offset = TPoint{0, 0};
  return nullptr;
}

void InitThemedButtonTheme() { AllocButtonTheme = &AllocClassicTheme; }
