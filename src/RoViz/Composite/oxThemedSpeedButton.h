// The themed speed button: a TFrameSpeedButton with a picture per state from its
// TSpeedButtonTheme, fades between them, a caption placed in the theme's content rectangle and,
// for the drop-down kind, a strip at the right whose press is a secondary click. A release
// over the button after a press toggles (TFrameSpeedButton::Toggle). Its size is at least the
// theme's minimum. Application thread only.
#pragma once

#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedControlImages.h"
#include "RoViz/Composite/oxThemedSpeedButtonTheme.h"

class TThemedSpeedButton : public TFrameSpeedButton {
 public:
  // The source is kept as TFrameSpeedButton keeps it; the theme belongs to the style set.
  TThemedSpeedButton(TDrawFrame* frame, TRefObject* source, TSpeedButtonTheme* theme, TControlStyles* styles);

  void Paint(TDrawSurface* surface) override;
  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void InvalidateAll() override;
  void EnabledChanged() override;
  // Disabled: the text in the style set's button-shadow colour.
  void GetFont(TFrameFontInfo& out) override;
  void ThemeChanged() override;
  void Refresh() override;
  void DownChanged() override;
  void ChildRemoved(TFrameControl* child) override;
  // 1 on the body, 2 on the drop-down strip, 0 outside.
  int32_t PointInside(int32_t x, int32_t y) override;

  // 0 plain, 1 drop-down; anything else is an assertion failure.
  void SetKind(uint8_t kind);
  uint8_t Kind() const { return kind_; }
  // The label, made through AllocFrameCaption on first use.
  TFrameCaption* GetCaption();
  uint8_t ComputeFlags();
  TSpeedButtonTheme* Theme() const { return theme_; }
  uint8_t LastFlags() const { return lastFlags_; }
  TThemedControlImages* Images() const { return images_.get(); }
  void LayoutCaption();

 protected:
  void Dispose() override;

 private:
  void SetHot(bool value);
  void SetPressed(bool value);
  void StartTicks();
  void StopTicks();

  TSpeedButtonTheme* theme_;
  TControlStyles* styles_;
  uint8_t kind_ = 0;
  bool hot_ = false, pressed_ = false;
  uint8_t lastFlags_ = 0;
  bool lastChecked_ = false;
  TRef<TThemedControlImages> images_;
  TRef<TImage> shape_;
  bool shapeFetched_ = false;
  TPoint shapeOffset_{0, 0};
  TFrameCaption* caption_ = nullptr;  // a child control
  bool ticking_ = false;
};

// Start-up: _AllocFrameSpeedButton := a themed speed button with the style set's first
// TSpeedButtonTheme, or the one AllocSpeedButtonTheme makes.
void InitThemedSpeedButton();
