// Dialog slides: panels the show opens over the current slide (the help dialog and the custom
// dialogs named by actions). A dialog is a slide without background, timing or transition; the
// overlay that shows it animates its scale and reads whether the show pauses while it is open.
// The dialog is centred on the output it was made for.
#pragma once

#include <atomic>

#include <string>

#include "KavLib2/KavClasses/oxKavSlide.h"

class TKavDialog : public TKavSlide {
 public:
  TKavDialog(TKavSlideHost* host, TSlideProducer* producer, int32_t repetition);

  std::u16string Name;
  float Scale = 0.0f;  // percent, around the output origin; set by the overlay
  bool DialogPause = true;
  bool Drawn = false;  // set and read by the overlay only

  // Draws the children in order; no background.
  void Draw(TDeviceDrawer* drawer) override;
  // The overlay lays the dialog out in the window's pixels: its objects lie around its output
  // origin, the output centre, as a slide's lie around the slide centre.
  void CopyState(TPlacement& placement) override;
  double GetScale() override { return Scale; }
  bool LaidOutInWindow() const override { return true; }
  // Sets the scale at which the dialog is shown and lays its tree out at it, so that it is drawn
  // and hit where it is seen.
  void SetScale(float scale);
};
