// The themed progress bar: a TFrameProgressBar whose picture comes from a drawer its
// TProgressBarTheme makes. Changes of the fraction grow (or, reversed, shrink) over 200 ms and
// jump the other way; the marquee shows a travelling group of blocks when the fraction is
// unknown. The theme's single tick subscription drives every bar. Application thread only.
#pragma once

#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedProgressBarTheme.h"

class TThemedFrameProgressBar : public TFrameProgressBar {
 public:
  TThemedFrameProgressBar(TDrawFrame* frame, TRefObject* source, TProgressBarTheme* theme);

  void Resized() override;
  void Paint(TDrawSurface* surface) override;
  // Repaints besides the inherited notification.
  void ProgressChanged() override;

  // The fraction shown (0..1 when drawn); a change outside the marquee animates.
  void SetProgress(float position);
  // 0..4 (see oxThemedProgressBarTheme.h); others are assertion failures.
  void SetStyle(uint8_t style);
  void SetMarquee(bool marquee);
  // Reverse: shrinking animates and growth jumps; the marquee travels right to left.
  void SetReverse(bool reverse);
  float Progress() const { return position_; }
  uint8_t Style() const { return style_; }
  bool Marquee() const { return marquee_; }
  bool Reverse() const { return reverse_; }
  TProgressBarDrawer* Drawer() const { return drawer_.get(); }
  TProgressBarTheme* Theme() const { return theme_; }

 protected:
  void Dispose() override;

 private:
  void ApplyPosition();

  TProgressBarTheme* theme_;
  TRef<TProgressBarDrawer> drawer_;
  float position_ = 0;
  uint8_t style_ = 0;
  bool marquee_ = false, reverse_ = false;
};

// Start-up: _AllocFrameProgressBar := a themed bar with the style set's first
// TProgressBarTheme, or the one AllocProgressBarTheme makes.
void InitThemedProgressBar();
