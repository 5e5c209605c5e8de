// The visual-styles check-box and radio-button themes: "button" part 3 (check box, states
// 1-12) or part 2 (radio button, states 1-8) drawn through the shared visual-styles routine on
// button face while visual styles are enabled, with fades on state changes; the classic answers
// otherwise.
#pragma once

#include "RoViz/Composite/oxThemedCheckBoxTheme.h"

// The fade between mark states: 50 ms when the check state changed; none when the flags are
// the same; else 500 ms, or 50 ms when the flags gained or lost more than exactly hot.
bool MarkAnimation(bool checkChanged, uint8_t oldFlags, uint8_t newFlags, int32_t& duration);
// The "button" state of a key: 1 + (0 unchecked, 4 checked, 8 neutral) + (3 disabled, 2
// pressed, 1 hot, 0).
int32_t CheckBoxPartState(const std::u16string& key);
int32_t RadioPartState(const std::u16string& key);

class TWinCheckBoxTheme : public TCheckBoxTheme {
 public:
  using TCheckBoxTheme::TCheckBoxTheme;
  bool GetAnimation(uint8_t oldState, uint8_t newState, int32_t& duration, uint8_t newFlags,
                    uint8_t oldFlags) override;
  TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset) override;
};

class TWinRadioButtonTheme : public TRadioButtonTheme {
 public:
  using TRadioButtonTheme::TRadioButtonTheme;
  bool GetAnimation(bool oldChecked, bool newChecked, int32_t& duration, uint8_t newFlags,
                    uint8_t oldFlags) override;
  TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset) override;
};

// Start-up: AllocCheckBoxTheme := creates a TWinCheckBoxTheme.
void InitWinCheckBoxTheme();
// Start-up: AllocRadioButtonTheme := creates a TWinRadioButtonTheme.
void InitWinRadioButtonTheme();
