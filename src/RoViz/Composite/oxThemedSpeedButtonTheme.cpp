/*
 * Implements both speed-button themes. The classic look draws, on an opaque 24-bit bitmap, one
 * panel per part whose outline colours follow the frame mode taken from the flags, plus an arrow
 * glyph centred in the drop-down strip. The visual-styles look draws toolbar theme parts on black
 * and on white and recovers the alpha from the two, falling back to the classic answers while
 * themes are off. DrawImage parses the keys made by FlagsToKey back with SpeedKeyToFlags, so both
 * must agree on the words. The two Init functions pick which class the AllocSpeedButtonTheme hook
 * creates; the last one called wins.
 */
#include "RoViz/Composite/oxThemedSpeedButtonTheme.h"

#include <algorithm>

#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Graphics/SysBitmapAlphaUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImageAnimator.h"
#include "RoViz/Win32/SysAssert.h"

TAllocSpeedButtonThemeHook AllocSpeedButtonTheme = nullptr;

namespace {

// A plain substring search: the word may appear anywhere in the key.
bool Has(const std::u16string& key, const char16_t* word) { return key.find(word) != std::u16string::npos; }
bool Themed() { return ThemeServices().ThemesEnabled(); }

TSpeedButtonTheme* AllocClassic(TControlStyles* styles) {
  auto* theme = new TSpeedButtonTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

TSpeedButtonTheme* AllocWin(TControlStyles* styles) {
  auto* theme = new TWinXPSpeedButtonTheme(styles);
  theme->AfterConstruction();
  return theme;
}

// Frame modes of the classic look.
enum TFrameMode { kFlat, kRaised, kSunken };

// Same sunken rule as IsSunken. Checked and hot (flags 10) falls through to flat, and so does hot
// with nothing else when checked is set.
TFrameMode ModeOf(uint8_t flags) {
  const bool hot = flags & 2, pressed = flags & 4, checked = flags & 8;
  if (pressed || (checked && !hot)) return kSunken;
  if (hot && !checked) return kRaised;
  return kFlat;
}

// In flat mode both outline colours are the face colour, so the panel reads as one filled
// rectangle.
void DrawPanel(TDirectBitmap* bitmap, const TRect& r, TFrameMode mode, TControlStyles* s) {
  const TColor32 topLeft = mode == kRaised ? s->HighlightColor : mode == kSunken ? s->ShadowColor : s->FaceColor;
  const TColor32 bottomRight = mode == kRaised ? s->ShadowColor : mode == kSunken ? s->HighlightColor : s->FaceColor;
  DrawOutline(bitmap, r, topLeft, bottomRight);
  FillClipped(bitmap, TRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, s->FaceColor);
}

}  // namespace

// Disabled wins over every other word, and hot is never added to it. "SpeedButton|Pressed" gives 4
// without 2, which still maps to the sunken mode. "SpeedButton|Checked|Hot" gives 10.
uint8_t SpeedKeyToFlags(const std::u16string& key, uint8_t& kind) {
  kind = Has(key, u"DropDownButton") ? 1 : 0;
  uint8_t flags;
  if (Has(key, u"Disabled")) flags = 1;
  else if (Has(key, u"Normal")) flags = 0;
  else if (Has(key, u"Pressed")) flags = 4;
  else flags = 0;
  if (flags != 1 && Has(key, u"Hot")) flags |= 2;
  if (Has(key, u"Checked")) flags |= 8;
  return flags;
}

// Truncation example: a scale of 1.5 gives padding 9 by 6.
TSize TSpeedButtonTheme::ScaledPadding() {
  TControlStyles* s = GetStyles();
  const double sx = s ? s->ScaleX : 1.0, sy = s ? s->ScaleY : 1.0;
  return TSize{static_cast<int32_t>(kPadX * sx), static_cast<int32_t>(kPadY * sy)};
}

bool TSpeedButtonTheme::IsSunken(uint8_t flags) { return (flags & 4) || ((flags & 8) && !(flags & 2)); }

void TSpeedButtonTheme::GetMinSize(uint8_t kind, TControlStyles* styles, TSize& out) {
  KAV_ASSERT(styles != nullptr, "Assertion failure");
  KAV_ASSERT(kind <= 1, "Assertion failure");
  out = TSize{kMinWidth + (kind == 1 ? kDropDownWidth : 0), kMinHeight};
}

// Example: kind 1, size 60x22, scale 1 gives {6,4,54,18}, and the strip cuts the right edge to 39.
// Sunken gives {7,5,40,19}. Nothing is clamped here; a small size can give a negative width, which
// the caller clamps.
bool TSpeedButtonTheme::GetContentRect(uint8_t kind, uint8_t flags, TRect& out, TSize size) {
  const TSize pad = ScaledPadding();
  out = TRect{pad.cx, pad.cy, size.cx - pad.cx, size.cy - pad.cy};
  if (kind == 1) out.right -= kDropDownWidth;
  if (!IsSunken(flags)) return false;
  out = TRect{out.left + 1, out.top + 1, out.right + 1, out.bottom + 1};
  return true;
}

void TSpeedButtonTheme::SizeForContent(uint8_t kind, TSize content, TSize& out) {
  const TSize pad = ScaledPadding();
  out = TSize{content.cx + 2 * pad.cx + (kind == 1 ? kDropDownWidth : 0), content.cy + 2 * pad.cy};
}

// Pressed only shows as Pressed while also hot; pressed or hot alone shows as Hot. Example: flags
// 10, checked gives "SpeedButton|Checked|Hot".
std::u16string TSpeedButtonTheme::FlagsToKey(uint8_t kind, uint8_t flags, bool checked) {
  KAV_ASSERT(kind <= 1, "Assertion failure");
  std::u16string key = (flags & 1)                    ? u"Disabled"
                       : ((flags & 4) && (flags & 2)) ? u"Pressed"
                       : (flags & 6)                  ? u"Hot"
                                                      : u"Normal";
  if (checked) key = u"Checked|" + key;
  return (kind == 1 ? u"DropDownButton|" : u"SpeedButton|") + key;
}

// The classic look never fades.
bool TSpeedButtonTheme::GetAnimation(uint8_t, uint8_t, uint8_t, bool, bool, int32_t& duration) {
  duration = 0;
  return false;
}

// The strip and its glyph are drawn first, then the body panel, which stops at the strip's left
// edge so the two never overlap. The 7x4 arrow is centred in the strip's face and moves by (1,1)
// when sunken. The target is clipped to the bitmap, and the source offset skips the clipped-off
// glyph pixels. The colour's alpha is forced opaque.
TRef<TImage> TSpeedButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  uint8_t kind = 0;
  const uint8_t flags = SpeedKeyToFlags(key, kind);
  TControlStyles* s = GetStyles();
  const TFrameMode mode = ModeOf(flags);
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatR8G8B8());
  bitmap->FillRect(TRect{0, 0, size.cx, size.cy}, 0);
  int32_t bodyRight = size.cx;
  if (kind == 1) {
    bodyRight = size.cx - kDropDownWidth;
    const TRect strip{bodyRight, 0, size.cx, size.cy};
    DrawPanel(bitmap.get(), strip, mode, s);
    const TRect face{strip.left + 1, strip.top + 1, strip.right - 1, strip.bottom - 1};
    const TColor32 color = (flags & 1) ? s->ShadowColor : (s->DefaultFont.Color | 0xFF000000u);
    if (TImage* glyph = GetArrowGlyph(7, 4, color, 0)) {
      auto* level =
          static_cast<TDirectBitmap*>(glyph->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
      const int32_t shift = mode == kSunken ? 1 : 0;
      const int32_t x = face.left + (face.right - face.left - 7) / 2 + shift;
      const int32_t y = face.top + (face.bottom - face.top - 4) / 2 + shift;
      const TRect target{std::max(x, 0), std::max(y, 0), std::min(x + 7, size.cx), std::min(y + 4, size.cy)};
      if (level && target.left < target.right && target.top < target.bottom)
        AlphaBlendDirect32To24(bitmap.get(), level, target, TPoint{target.left - x, target.top - y});
    }
  }
  DrawPanel(bitmap.get(), TRect{0, 0, bodyRight, size.cy}, mode, s);
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

// Each pixel is 1, with the last 15 columns set to 2 on the drop-down kind. A button narrower than
// 15 pixels is all strip.
TRef<TImage> TSpeedButtonTheme::GetShapeImage(uint8_t kind, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8());
  for (int32_t y = 0; y < size.cy; ++y) {
    uint8_t* row = bitmap->Row(y);
    std::fill(row, row + size.cx, uint8_t{1});
    if (kind == 1) std::fill(row + std::max(size.cx - kDropDownWidth, 0), row + size.cx, uint8_t{2});
  }
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

// ---- visual-styles look ------------------------------------------------------------------------

int32_t SpeedButtonAnimationTime(uint8_t a, uint8_t b, bool checkedChanged) {
  // Later rules override earlier ones. Examples: hover 0 to 2 adds 2, giving 150 ms. Leaving, 2 to
  // 0, adds nothing, giving 500 ms. Releasing 6 to 2 removes 4, giving 30 ms. A change of checked
  // state is always 30 ms.
  const uint8_t added = b & ~a, removed = a & ~b;
  int32_t ms = 30;
  if (!added) ms = 500;
  if (removed == 2) ms = 500;
  if (added == 2) ms = 150;
  if (removed == 4 || added == 4) ms = 30;
  if (checkedChanged) ms = 30;
  return ms;
}

// The order sets priority: disabled over pressed, pressed over hot and checked.
int32_t ToolbarState(const std::u16string& key) {
  if (Has(key, u"Disabled")) return 4;
  if (Has(key, u"Pressed")) return 3;
  if (Has(key, u"Hot") && Has(key, u"Checked")) return 6;
  if (Has(key, u"Hot")) return 2;
  if (Has(key, u"Checked")) return 5;
  return 1;
}

// With visual styles on, the content never shifts.
bool TWinXPSpeedButtonTheme::IsSunken(uint8_t flags) {
  if (!Themed()) return TSpeedButtonTheme::IsSunken(flags);
  return false;
}

// With visual styles on, every change fades.
bool TWinXPSpeedButtonTheme::GetAnimation(uint8_t kind, uint8_t oldFlags, uint8_t newFlags, bool newChecked,
                                          bool oldChecked, int32_t& duration) {
  if (!Themed()) return TSpeedButtonTheme::GetAnimation(kind, oldFlags, newFlags, newChecked, oldChecked, duration);
  duration = SpeedButtonAnimationTime(oldFlags, newFlags, newChecked != oldChecked);
  return true;
}

// Only the kind is taken from SpeedKeyToFlags; the state comes from ToolbarState. The drop-down
// kind draws the split body and the strip as separate toolbar parts, 3 and 4; the plain kind draws
// part 1. The black bitmap carries the recovered alpha and is the one returned.
TRef<TImage> TWinXPSpeedButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  if (!Themed()) return TSpeedButtonTheme::DrawImage(key, size, offset);
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  uint8_t kind = 0;
  SpeedKeyToFlags(key, kind);
  const int32_t state = ToolbarState(key);
  auto black = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
  auto white = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatR8G8B8());
  black->FillRect(TRect{0, 0, size.cx, size.cy}, 0);
  white->FillRect(TRect{0, 0, size.cx, size.cy}, 0xFFFFFFFFu);
  for (TDirectBitmap* target : {black.get(), white.get()}) {
    const TRect all{0, 0, size.cx, size.cy};
    if (kind == 1) {
      const int32_t split = size.cx - kDropDownWidth;
      DrawThemedElementOn(target, TThemedElementDetails{tcToolBar, 3, state}, TRect{0, 0, split, size.cy});
      DrawThemedElementOn(target, TThemedElementDetails{tcToolBar, 4, state}, TRect{split, 0, size.cx, size.cy});
    } else {
      DrawThemedElementOn(target, TThemedElementDetails{tcToolBar, 1, state}, all);
    }
  }
  auto blackSys = MakeRef<TSysDirectWrapper>(black.get(), false);
  auto whiteSys = MakeRef<TSysDirectWrapper>(white.get(), false);
  RecoverAlpha(blackSys.get(), whiteSys.get(), ClearFace(GetStyles()->FaceColor));
  return ImageFromBitmap(black.detach(), true, u"");
}

void InitThemedSpeedButtonTheme() { AllocSpeedButtonTheme = &AllocClassic; }
void InitWinXPSpeedButtonTheme() { AllocSpeedButtonTheme = &AllocWin; }
