// The visual-styles progress-bar look: while visual styles are enabled and the bar is not in
// marquee mode, the "progress" class draws the bar (background part 11 or 1, fill part 5 in
// one piece or part 3 in chunks); otherwise, and when that drawing fails, the classic picture.
#pragma once

#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"
#include "RoViz/Win32/winThemeServices.h"

// Draws a progress bar of the "progress" class over rect of a 32-bit bitmap with straight
// alpha. Tint 0 plain, 1 red, 2 yellow, 3 blue (chunks drawn through TintThemedPart).
// preferTransparent asks for the transparent background part 11 where the theme has it. False
// when nothing could be drawn (also for a background without content area).
bool DrawThemedProgress(TDirectBitmap* bitmap, const TRect& rect, int32_t tint, TColor32 face, bool preferTransparent,
                        float fraction);
// Draws the part over rect of the bitmap and replaces each drawn pixel's colour by its
// luminance L = 0.3 R + 0.59 G + 0.11 B (rounded, at most 255) as (L, 0, 0) for tint 1,
// (L, L, 0) for 2 and (0, 0, L) for 3.
bool TintThemedPart(TDirectBitmap* bitmap, const TThemedElementDetails& details, const TRect& rect, int32_t tint);

class TWinProgressBarTheme : public TProgressBarStdTheme {
 public:
  using TProgressBarStdTheme::TProgressBarStdTheme;
  TRef<TProgressBarDrawer> CreateDrawer() override;
  // A 32-bit bitmap at least the size, shared by the theme's drawers (it only grows).
  TDirectBitmap* Scratch(TSize size);
  TSize ScratchSize() const { return scratch_ ? TSize{scratch_->Width, scratch_->Height} : TSize{0, 0}; }

 protected:
  void Dispose() override;

 private:
  TRef<TDirectBitmap> scratch_;
};

class TWinProgressBarDrawer : public TStdDrawer {
 public:
  using TStdDrawer::TStdDrawer;
  TImage* GetImage() override;
  int32_t Draw(TDirectBitmap* bitmap) override;

 private:
  bool drawnThemed_ = false;
};

// Start-up: only when the visual-styles library loads with its entries, AllocProgressBarTheme
// := creates a TWinProgressBarTheme.
void InitWinProgressBarTheme();
