// The themed check box and radio button: a mark child (a TThemedControlAnimatedPart showing the
// theme's picture of the check state and mark flags, fading between them) and a caption child
// beside it, laid out by the theme.
//
// Hit codes: 2 on the mark, 3 on the caption, 1 on the band between them, 0 elsewhere. A press
// and a release while the pointer is over the control toggles the check box (the rule of
// TFrameCheckBox::Toggle) or checks the radio button. Radio buttons of one parent form a group:
// a new one is a tab stop only when no sibling is, and checked only when no sibling is; a
// checked or focused one becomes the group's only tab stop and a checked one unchecks the rest;
// the arrow keys move the focus round the enabled siblings. Application thread only.
#pragma once

#include <string>

#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedCheckBoxTheme.h"
#include "RoViz/Composite/oxThemedControlImages.h"

class TFrameCaption;

// What a mark asks the control it belongs to.
class TMarkOwner {
 public:
  virtual TRef<TImage> DrawMarkImage(const std::u16string& key, TSize size, TPoint& offset) = 0;
  virtual void LayoutMark() = 0;
  virtual void UpdateMarkState() = 0;

 protected:
  ~TMarkOwner() = default;
};

class TMarkImage : public TThemedControlAnimatedPart {
 public:
  TMarkImage(TDrawFrame* frame, TMarkOwner* owner) : TThemedControlAnimatedPart(frame), owner_(owner) {}
  void PrepareImages() override { owner_->LayoutMark(); }
  void UpdateState() override { owner_->UpdateMarkState(); }
  void GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image) override;
  // The owner handles the mouse.
  int32_t PointInside(int32_t, int32_t) override { return 0; }

 private:
  TMarkOwner* owner_;
};

class TCheckBoxImage : public TMarkImage {
 public:
  using TMarkImage::TMarkImage;
};

class TRadioButtonImage : public TMarkImage {
 public:
  using TMarkImage::TMarkImage;
};

// The check box's and the radio button's differences, for TThemedMarkControl.
struct TCheckBoxFamily {
  using Base = TFrameCheckBox;
  using Theme = TCheckBoxTheme;
  using Image = TCheckBoxImage;
};
struct TRadioButtonFamily {
  using Base = TFrameRadioButton;
  using Theme = TRadioButtonTheme;
  using Image = TRadioButtonImage;
};

template <class Family>
class TThemedMarkControl : public Family::Base, public TMarkOwner {
 public:
  using Theme = typename Family::Theme;
  TThemedMarkControl(TDrawFrame* frame, TRefObject* source, Theme* theme);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void Relayout() override { LayoutMark(); }
  void CheckChanged() override;
  void Resized() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void EnabledChanged() override;
  // Disabled: the text in the disabled-text colour.
  void GetFont(TFrameFontInfo& out) override;
  void ChildRemoved(TFrameControl* child) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  void Paint(TDrawSurface* surface) override;
  int32_t PointInside(int32_t x, int32_t y) override;

  TRef<TImage> DrawMarkImage(const std::u16string& key, TSize size, TPoint& offset) override;
  void LayoutMark() override;
  void UpdateMarkState() override;

  // The label, made through AllocFrameCaption on first use.
  TFrameCaption* GetCaption();
  TMarkImage* Mark() const { return mark_; }
  Theme* GetTheme() const { return theme_; }
  uint8_t MarkFlags();
  uint8_t LastFlags() const { return lastFlags_; }
  // The mark at the right of the caption.
  void SetMarkAtRight(bool value);
  // The size follows the caption's preferred size (else only the height follows).
  bool AutoSize = true;

 protected:
  void Dispose() override;
  uint8_t CheckValue();
  std::u16string KeyFor(uint8_t flags);
  bool AnimationFor(uint8_t flags, int32_t& duration);
  // A click: toggle, or check.
  void Activate();
  void SetHot(bool value);
  void SetPressed(bool value);

  Theme* theme_;
  TMarkImage* mark_ = nullptr;        // a child control
  TFrameCaption* caption_ = nullptr;  // a child control
  TRef<TFocusHelper> focusHelper_;
  bool hot_ = false, pressed_ = false, markAtRight_ = false;
  uint8_t lastCheck_ = 0, lastFlags_ = 0;
  TRect markRect_{0, 0, 0, 0}, captionRect_{0, 0, 0, 0};  // as last laid out
};

class TThemedFrameCheckBox : public TThemedMarkControl<TCheckBoxFamily> {
 public:
  using TThemedMarkControl::TThemedMarkControl;
};

class TThemedFrameRadioButton : public TThemedMarkControl<TRadioButtonFamily> {
 public:
  TThemedFrameRadioButton(TDrawFrame* frame, TRefObject* source, TRadioButtonTheme* theme);

  void CheckChanged() override;
  void FocusChanged() override;
  void FocusedKeyEvent(TKeyboardData* key) override;

  // Makes this the group's only tab stop.
  void TakeTabStop();
};

// Start-up: _AllocFrameCheckBox := a themed check box with the style set's first
// TCheckBoxTheme, or the one AllocCheckBoxTheme makes.
void InitThemedCheckBox();
// Start-up: _AllocFrameRadioButton := the same for radio buttons.
void InitThemedRadioButton();
