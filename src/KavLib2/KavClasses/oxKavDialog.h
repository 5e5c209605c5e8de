// Dialog slides: panels the show opens over the current slide (the help dialog and the custom
// dialogs named by actions). A dialog is a slide without background, timing or transition; the
// overlay that shows it animates its scale and reads whether the show pauses while it is open.
#pragma once

#include <atomic>

#include <string>

#include "KavLib2/KavClasses/oxKavSlide.h"

class TKavDialog : public TKavSlide {
 public:
  TKavDialog(TKavSlideHost* host, TSlideProducer* producer, int32_t repetition);

  std::u16string Name;
  float Scale = 0.0f;  // percent; set by the overlay
  bool DialogPause = true;
  bool Drawn = false;  // set and read by the overlay only

  // Draws the children in order; no background.
  void Draw(TDeviceDrawer* drawer) override;
  double GetScale() override { return Scale; }
};
