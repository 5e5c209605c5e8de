// Speed-button themes: flat toolbar buttons, plain (kind 0) or with a 15-pixel drop-down strip
// at the right (kind 1), in the classic look (TSpeedButtonTheme) and the visual-styles look
// (TWinXPSpeedButtonTheme, the classic answers while visual styles are off).
//
// State flags (one byte): 1 disabled, 2 hot, 4 pressed, 8 checked. Keys: "SpeedButton|" or
// "DropDownButton|", then "Checked|" when checked, then the state word. Shape pictures are
// alpha-only: 1 on the body, 2 on the drop-down strip, so the hit test answers 2 there.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxImage.h"

class TSpeedButtonTheme : public TFrameControlTheme {
 public:
  static constexpr int32_t kMinWidth = 23, kMinHeight = 22, kDropDownWidth = 15, kPadX = 6, kPadY = 4;

  using TFrameControlTheme::TFrameControlTheme;

  // Slot 1: pressed, or checked and not hot.
  virtual bool IsSunken(uint8_t flags);
  // Slot 2: a missing style set is an assertion failure.
  virtual void GetMinSize(uint8_t kind, TControlStyles* styles, TSize& out);
  // Slot 3: true when the rectangle moved by (1, 1) for the sunken look.
  virtual bool GetContentRect(uint8_t kind, uint8_t flags, TRect& out, TSize size);
  virtual void SizeForContent(uint8_t kind, TSize content, TSize& out);                                // 4
  virtual std::u16string FlagsToKey(uint8_t kind, uint8_t flags, bool checked);                         // 5
  // Slot 6: whether the change fades, and over how many milliseconds.
  virtual bool GetAnimation(uint8_t kind, uint8_t oldFlags, uint8_t newFlags, bool newChecked, bool oldChecked,
                            int32_t& duration);
  virtual TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset);               // 7
  virtual TRef<TImage> GetShapeImage(uint8_t kind, TSize size, TPoint& offset);                        // 8

  // The paddings scaled by the style set's factors (truncated).
  TSize ScaledPadding();
};

// Key -> flags and kind.
uint8_t SpeedKeyToFlags(const std::u16string& key, uint8_t& kind);

class TWinXPSpeedButtonTheme : public TSpeedButtonTheme {
 public:
  using TSpeedButtonTheme::TSpeedButtonTheme;

  bool IsSunken(uint8_t flags) override;
  bool GetAnimation(uint8_t kind, uint8_t oldFlags, uint8_t newFlags, bool newChecked, bool oldChecked,
                    int32_t& duration) override;
  // "toolbar" parts drawn on black and on white, the alpha derived from the two.
  TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset) override;
};

// The fade of a speed button in the visual-styles look.
int32_t SpeedButtonAnimationTime(uint8_t oldFlags, uint8_t newFlags, bool checkedChanged);
// The "toolbar" state of a key: 4 disabled, 3 pressed, 6 hot and checked, 2 hot, 5 checked, 1.
int32_t ToolbarState(const std::u16string& key);

using TAllocSpeedButtonThemeHook = TSpeedButtonTheme* (*)(TControlStyles* styles);
extern TAllocSpeedButtonThemeHook AllocSpeedButtonTheme;

// Start-up: AllocSpeedButtonTheme := creates a TSpeedButtonTheme.
void InitThemedSpeedButtonTheme();
// Start-up: AllocSpeedButtonTheme := creates a TWinXPSpeedButtonTheme.
void InitWinXPSpeedButtonTheme();
