// The visual-styles bevel: while visual styles are enabled (checked at every call) style 3 takes
// its inset from the "listview" content rectangle (sides outside the mask back at the full
// extent) and style 1 is built from up to four pieces of the "listview" border; every other case
// draws as the classic look. The default style is 1 with visual styles, else 2.
#pragma once

#include "RoViz/Composite/oxThemedBevel.h"

class TWinBevelTheme : public TBevelTheme {
 public:
  using TBevelTheme::TBevelTheme;

  uint8_t GetDefaultStyle() override;
  void ClientRectForSize(uint8_t sides, uint8_t style, TRect& out, TSize size) override;
  void PrepareImage(uint8_t sides, uint8_t style, TBevelImage& image, TSize size, uint8_t appearance) override;
  void DrawImage(TDrawSurface* surface, int32_t x, int32_t y, TBevelImage& image, const TRect& clip) override;
};

// Start-up: AllocWinBevelTheme := a TWinBevelTheme registered in the style set.
void InitWinBevelTheme();
