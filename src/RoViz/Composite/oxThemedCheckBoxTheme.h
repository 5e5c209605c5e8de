// Check-box and radio-button themes: the layout of a mark beside a caption, the mark pictures
// per state and the focus frame round the caption.
//
// Mark flags (one byte): 1 disabled, 2 hot, 4 pressed. Keys: the check box's "cbUnchecked|",
// "cbNeutral|" or "cbChecked|" (the radio button's "rbUnchecked" or "rbChecked") followed by
// "Disabled", "Pressed" (pressed and hot), "Hot" (either) or "Normal".
//
// Text is measured by the control's draw frame: b is the line height of the style set's
// control font, h its height at 96 pixels per inch, and the scale the frame device's
// resolution / 96 (1 when unknown). Metrics: gap 4 between mark and caption, outer caption
// margin 2, marks at least 13 pixels at scale 1. Classic themes never animate.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxImage.h"

class TMarkControlTheme : public TFrameControlTheme {
 public:
  static constexpr int32_t kGap = 4, kMargin = 2, kMinMark = 13;

  using TFrameControlTheme::TFrameControlTheme;

  // Slot 1: width caption + b + 4 + 2, height the larger of b and the caption's.
  virtual void GetMinSize(TDrawFrame* measurer, TSize caption, TSize& out);
  virtual void GetTextRect(TDrawFrame* measurer, TSize control, TRect& out, int32_t captionWidth,
                           bool markAtRight);                                                           // 2
  virtual void GetMarkRect(TDrawFrame* measurer, TSize control, TRect& out, bool markAtRight);          // 3
  // Slot 4: none in both looks.
  virtual TRef<TImage> GetShapeImage(TSize size, TPoint& offset);
  // Slot 5: the focus pattern round the caption rectangle widened by 1 to each side.
  virtual bool DrawFocus(TDrawSurface* surface, const TRect& caption);

  // The line height b of the style set's font on the measurer (0 without one).
  int32_t LineHeight(TDrawFrame* measurer);
};

class TCheckBoxTheme : public TMarkControlTheme {
 public:
  using TMarkControlTheme::TMarkControlTheme;
  virtual bool GetAnimation(uint8_t oldState, uint8_t newState, int32_t& duration, uint8_t newFlags,
                            uint8_t oldFlags);                                                           // 6
  // Slot 7: a check state outside 0..2 is an assertion failure.
  virtual void FlagsToKey(uint8_t checkState, uint8_t flags, std::u16string& out);
  virtual TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset);                 // 8
};

class TRadioButtonTheme : public TMarkControlTheme {
 public:
  using TMarkControlTheme::TMarkControlTheme;
  virtual bool GetAnimation(bool oldChecked, bool newChecked, int32_t& duration, uint8_t newFlags,
                            uint8_t oldFlags);                                                           // 6
  virtual void FlagsToKey(bool checked, uint8_t flags, std::u16string& out);                           // 7
  virtual TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset);                 // 8
};

// Reading keys back: flags (Disabled 1, Hot +2, Pressed +4) and the check state.
uint8_t MarkKeyFlags(const std::u16string& key);
uint8_t CheckKeyState(const std::u16string& key);
bool RadioKeyChecked(const std::u16string& key);

using TAllocCheckBoxThemeHook = TCheckBoxTheme* (*)(TControlStyles* styles);
using TAllocRadioButtonThemeHook = TRadioButtonTheme* (*)(TControlStyles* styles);
extern TAllocCheckBoxThemeHook AllocCheckBoxTheme;
extern TAllocRadioButtonThemeHook AllocRadioButtonTheme;

// Start-up: AllocCheckBoxTheme := creates a TCheckBoxTheme.
void InitThemedCheckBoxTheme();
// Start-up: AllocRadioButtonTheme := creates a TRadioButtonTheme.
void InitRadioButtonTheme();
// Finalization: frees the glyph raster helper.
void DoneThemedCheckBoxTheme();
