// The themed push button: a TFrameButton that shows one picture of its TButtonTheme per state
// and fades between them (TThemedControlImages on its root's refresh ticks).
//
// Its state flags are recomputed on every repaint (see oxThemedButtonTheme.h for the bits). A
// default button whose picture has settled pulses continuously when the theme animates the
// change to the pulsing state (32); repaints while pulsing keep the pulse. Sizes follow the
// button's appearance flags (width flags in the first, height flags in the second: 4 fit the
// caption, 1 at least the theme's minimum, 2 at most). Hit testing asks the theme's shape
// picture, fetched once per size. Application thread only.
#pragma once

#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Composite/oxThemedControlImages.h"

class TThemedFrameButton : public TFrameButton {
 public:
  TThemedFrameButton(TDrawFrame* frame, TButtonTheme* theme, TControlStyles* styles);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void ThemeChanged() override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void InvalidateAll() override;
  void EnabledChanged() override;
  void FocusChanged() override;
  void FocusedKeyEvent(TKeyboardData* key) override;
  void Refresh() override;
  void GetFont(TFrameFontInfo& out) override;
  int32_t PointInside(int32_t x, int32_t y) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  void CaptionChanged() override;

  // The flags the state shows now.
  uint8_t ComputeFlags();
  uint8_t LastFlags() const { return lastFlags_; }
  bool Hot() const { return hot_; }
  bool Pressed() const { return pressed_; }
  TButtonTheme* Theme() const { return theme_; }
  TThemedControlImages* Images() const { return images_.get(); }
  // Places the caption in the theme's content rectangle and takes its baseline.
  void LayoutCaption();

 protected:
  void Dispose() override;

 private:
  void SetHot(bool value);
  void SetPressed(bool value);
  void FlagChanged();
  void Pulse();
  void ApplySizeRules(int32_t& width, int32_t& height);
  void StartTicks();
  void StopTicks();

  TButtonTheme* theme_;
  TControlStyles* styles_;
  bool hot_ = false, pressed_ = false, spaceHeld_ = false;
  uint8_t lastFlags_ = 0;
  TRef<TThemedControlImages> images_;
  TRef<TImage> shape_;
  bool shapeFetched_ = false;
  TPoint shapeOffset_{0, 0};
  TRef<TFocusHelper> focusHelper_;
  bool ticking_ = false;
};

// Start-up: AllocFrameButton := a themed button with the style set's first TButtonTheme, or
// the one AllocButtonTheme makes for it.
void InitThemedButton();
