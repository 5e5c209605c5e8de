// The visual-styles push-button theme, and the routine every visual-styles button-like theme
// draws its parts with.
//
// TWinXPButtonTheme draws "button" part 1 while visual styles are enabled (checked at each
// call) and answers as the classic TButtonTheme otherwise. State changes always fade while
// styled; a default button pulses over 2000 ms steps.
#pragma once

#include <functional>

#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Win32/winThemeServices.h"

// Draws the part of the visual-styles class over rect of a 32-bit "A8R8G8B8" bitmap with
// straight alpha: rect is cleared to transparent black and drawn; a drawing that left every
// byte 0 becomes the face colour, one with alpha is un-premultiplied, and one with colour but
// no alpha is drawn once more on opaque white in a shared 24-bit scratch bitmap and the alpha
// derived from the two. Any other format is drawn on directly. False when the drawing failed
// (the bitmap is then left as cleared). The scratch bitmap only ever grows.
bool DrawThemedPart(TDirectBitmap* bitmap, TThemedClass cls, int32_t part, int32_t state, TColor32 face,
                    const TRect& rect);
// Draws the element over rect (bitmap coordinates, cut to the bitmap) of a 32- or 24-bit bitmap
// as it stands; false when nothing was drawn.
bool DrawThemedElementOn(TDirectBitmap* bitmap, const TThemedElementDetails& details, const TRect& rect);
// The alpha repair of a drawing on transparent black over cut (inside the 32-bit bitmap):
// all-zero becomes the face colour, alpha is un-premultiplied, colour without alpha is drawn
// again by drawOnWhite on the opaque-white scratch bitmap (shift moves bitmap coordinates to
// the scratch's) and the alpha derived. False for a cut outside the bitmap.
bool RepairThemedAlpha(TDirectBitmap* bitmap, const TRect& cut, TColor32 face,
                       const std::function<void(TDirectBitmap* white, TPoint shift)>& drawOnWhite);
// The scratch bitmap's size (0 x 0 before the first use).
TSize ThemedPartScratchSize();
// The face colour's pixel value with alpha 0, as pixels left uncovered take it.
inline TColor32 ClearFace(TColor32 face) { return face & 0x00FFFFFFu; }

class TWinXPButtonTheme : public TButtonTheme {
 public:
  using TButtonTheme::TButtonTheme;

  bool GetContentRect(uint8_t flags, TSize size, TRect& out) override;
  std::u16string FlagsToKey(uint8_t flags) override;
  bool GetAnimation(uint8_t oldFlags, uint8_t newFlags, int32_t& duration) override;
  TRef<TImage> DrawImage(const std::u16string& key, TSize size, TPoint& offset) override;
  // The "Normal" picture.
  TRef<TImage> GetShapeImage(TSize size, TPoint& offset) override;
};

// The fade of a push button between two flag sets in the visual-styles look.
int32_t ButtonAnimationTime(uint8_t oldFlags, uint8_t newFlags);
// The "button" part-1 state of a key: 4 disabled, 3 pressed, 5 defaulted, 2 hot, 6 animated,
// else 1.
int32_t PushButtonState(const std::u16string& key);

// Start-up: AllocButtonTheme := creates a TWinXPButtonTheme.
void InitWinXPButtonTheme();
// Finalization: frees the scratch bitmap.
void DoneWinXPButtonTheme();
