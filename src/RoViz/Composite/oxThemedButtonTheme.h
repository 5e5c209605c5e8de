// Push-button themes: the state flags and picture keys of a push button, its metrics, and the
// classic look drawn into 32-bit pictures.
//
// State flags (one byte): 1 disabled, 2 default button, 4 focused (only while focus cues are
// shown), 8 hot, 16 pressed, 32 invalid (classic) or the pulsing default state (visual styles).
// Keys are the state words of FlagsToKey; KeyToFlags reads them back by substring.
//
// Metrics: content padding 9 x 6 pixels; the minimum width is the width of "Wg" in the style
// set's font times 3.8125 (rounded half to even) plus the padding, the minimum height that
// text's height plus the padding. Text is measured through ButtonTextSize, which the window
// side installs; without it texts measure 0 x 0. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"

class TButtonTheme : public TFrameControlTheme {
 public:
  static constexpr int32_t kPadX = 9, kPadY = 6;
  static constexpr double kWidthFactor = 3.8125;

  using TFrameControlTheme::TFrameControlTheme;

  virtual uint8_t KeyToFlags(const std::u16string& key);                                     // 1
  // Slot 2: a missing style set is an assertion failure.
  virtual void GetMinSize(TControlStyles* styles, TSize& out);
  // Slot 3: the caption's rectangle for the flags in a control of the size.
  virtual bool GetContentRect(uint8_t flags, TSize size, TRect& out);
  virtual int32_t WidthForContent(int32_t width) { return width + 2 * kPadX; }              // 4
  virtual int32_t HeightForContent(int32_t height) { return height + 2 * kPadY; }           // 5
  virtual std::u16string FlagsToKey(uint8_t flags);                                          // 6
  // Slot 7: whether the change from old to new flags fades, and over how many milliseconds.
  virtual bool GetAnimation(uint8_t oldFlags, uint8_t newFlags, int32_t& duration);
  // Slot 8: the picture of the key at the size (nil without area) and where it goes.
  virtual TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset);
  // Slot 9: the picture whose pixels with alpha above 0 are the clickable area; nil: all of it.
  virtual TRef<TImage> GetShapeImage(TSize size, TPoint& offset);
};

// The allocator of the default button theme for a style set (the theme joins the set).
using TAllocButtonThemeHook = TButtonTheme* (*)(TControlStyles* styles);
extern TAllocButtonThemeHook AllocButtonTheme;

// The size of a text in a font on the screen.
using TTextSizeHook = TSize (*)(const TFrameFontInfo& font, const std::u16string& text);
extern TTextSizeHook ButtonTextSize;

// The first theme of type T in the style set's theme list; nil when none (or no style set).
template <class T>
T* FindStyleTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TList* themes = styles->GetThemeList();
  for (int32_t i = 0; i < themes->Count(); ++i)
    if (auto* theme = dynamic_cast<T*>(themes->Get(i))) return theme;
  return nullptr;
}

// The pattern tiled along the four one-pixel edges of rect, its grid aligned to rect's
// top-left, cut to the bitmap. Nothing without a pattern.
void DrawPatternFrameOnBitmap(TDirectBitmap* bitmap, const TRect& rect, TBitmap* pattern);
// Fills the part of rect inside the bitmap.
void FillClipped(TDirectBitmap* bitmap, const TRect& rect, TColor32 color);
// A one-pixel frame: top and left in the first colour, right and bottom in the second.
void DrawOutline(TDirectBitmap* bitmap, const TRect& rect, TColor32 topLeft, TColor32 bottomRight);

// Start-up: AllocButtonTheme := creates a TButtonTheme.
void InitThemedButtonTheme();
