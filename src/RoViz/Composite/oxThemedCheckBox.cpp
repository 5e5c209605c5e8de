/*
 * Shares one control template between check boxes and radio buttons. Each control owns a mark
 * child, whose picture comes from the theme through TMarkImage, and a caption child made on first
 * request. LayoutMark places both from the theme's rectangles and keeps those rectangles for hit
 * testing and the focus frame. UpdateMarkState turns the enabled, hot and pressed state plus the
 * check value into a theme key and a fade. The radio subclass keeps one checked button and one tab
 * stop among a parent's radio children, and moves focus between them by key.
 */
#include "RoViz/Composite/oxThemedCheckBox.h"

#include <algorithm>

#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Unlike the push-button allocator, a missing theme is an assertion failure rather than a nil
// result. The new control takes the style set as its source.
template <class Control, class Theme, class Base>
Base* AllocMarkControl(TFrameControl* parent, TControlStyles* styles, Theme* (*allocTheme)(TControlStyles*)) {
  if (!styles) styles = GlobalControlStyles();
  Theme* theme = FindStyleTheme<Theme>(styles);
  if (!theme && allocTheme) theme = allocTheme(styles);
  KAV_ASSERT(theme != nullptr, "Assertion failure");
  auto* control = new Control(parent->CreateChildFrame(), styles, theme);  // keeps the set, and its theme, alive
  control->AfterConstruction();
  return control;
}

TFrameCheckBox* AllocCheckBox(TFrameControl* parent, TControlStyles* styles) {
  return AllocMarkControl<TThemedFrameCheckBox, TCheckBoxTheme, TFrameCheckBox>(parent, styles, AllocCheckBoxTheme);
}

TFrameRadioButton* AllocRadioButton(TFrameControl* parent, TControlStyles* styles) {
  return AllocMarkControl<TThemedFrameRadioButton, TRadioButtonTheme, TFrameRadioButton>(parent, styles,
                                                                                          AllocRadioButtonTheme);
}

}  // namespace

void TMarkImage::GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
  image = owner_->DrawMarkImage(key, TSize{width_, height_}, offset);
}

// ---- the shared control ------------------------------------------------------------------------

template <class Family>
TThemedMarkControl<Family>::TThemedMarkControl(TDrawFrame* frame, TRefObject* source, Theme* theme)
    : Family::Base(frame, source), theme_(theme) {
  // The mark child exists before the layout and state update at the end, both of which skip a
  // missing mark.
  mark_ = new typename Family::Image(this->CreateChildFrame(), this);
  mark_->AfterConstruction();
  if (AllocFocusHelper) {
    focusHelper_ = TRef<TFocusHelper>(AllocFocusHelper(this));
    if (focusHelper_) {
      focusHelper_->_AddRef();
      focusHelper_->Add(1, this);
    }
  }
  // lastCheck_ starts at the current value, so the first UpdateMarkState compares the check value
  // with itself.
  lastCheck_ = CheckValue();
  LayoutMark();
  UpdateMarkState();
}

template <class Family>
void TThemedMarkControl<Family>::Dispose() {
  if (focusHelper_) focusHelper_->Remove(1, this);
  focusHelper_.reset();
  mark_ = nullptr;
  caption_ = nullptr;
  Family::Base::Dispose();
}

template <class Family>
uint8_t TThemedMarkControl<Family>::CheckValue() {
  if constexpr (std::is_same_v<Family, TCheckBoxFamily>) return this->State();
  else return this->Checked() ? 1 : 0;
}

template <class Family>
std::u16string TThemedMarkControl<Family>::KeyFor(uint8_t flags) {
  std::u16string key;
  if constexpr (std::is_same_v<Family, TCheckBoxFamily>) theme_->FlagsToKey(this->State(), flags, key);
  else theme_->FlagsToKey(this->Checked(), flags, key);
  return key;
}

template <class Family>
bool TThemedMarkControl<Family>::AnimationFor(uint8_t flags, int32_t& duration) {
  if constexpr (std::is_same_v<Family, TCheckBoxFamily>)
    return theme_->GetAnimation(lastCheck_, this->State(), duration, flags, lastFlags_);
  else
    return theme_->GetAnimation(lastCheck_ != 0, this->Checked(), duration, flags, lastFlags_);
}

template <class Family>
void TThemedMarkControl<Family>::Activate() {
  if constexpr (std::is_same_v<Family, TCheckBoxFamily>) {
    // A check box toggles. A radio button only checks itself, then takes focus and clicks, so
    // clicking a checked radio never clears it.
    this->Toggle();
  } else {
    this->SetChecked(true);
    this->Focus();
    this->Click();
  }
}

template <class Family>
TFrameCaption* TThemedMarkControl<Family>::GetCaption() {
  // The caption is made lazily, marked as a button caption and watched for its tag-1 events, which
  // resize and relayout the control.
  if (!caption_ && AllocFrameCaption) {
    caption_ = AllocFrameCaption(this);
    caption_->IsButtonCaption = 1;
    caption_->GetEvents()->Add(1, this);
    LayoutMark();
  }
  return caption_;
}

template <class Family>
void TThemedMarkControl<Family>::ChildRemoved(TFrameControl* child) {
  // Pointers to removed children are cleared so layout, hit testing and painting stop using them.
  if (child == caption_) caption_ = nullptr;
  if (child == mark_) mark_ = nullptr;
  Family::Base::ChildRemoved(child);
}

template <class Family>
void TThemedMarkControl<Family>::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  Family::Base::HandleEvent(sender, tag, parameter);
  if (tag != 1) return;
  if (caption_ && sender == caption_) {
    // The caption's size sets the theme minimum in ConstrainSize. The size is readjusted, then
    // both children are placed again.
    this->AdjustSize(this->width_, this->height_);
    LayoutMark();
  } else if (focusHelper_ && sender == focusHelper_.get()) {
    this->InvalidateAll();
  }
}

template <class Family>
void TThemedMarkControl<Family>::SetMarkAtRight(bool value) {
  if (value == markAtRight_) return;
  markAtRight_ = value;
  LayoutMark();
  this->InvalidateAll();
}

template <class Family>
void TThemedMarkControl<Family>::LayoutMark() {
  const TSize size{this->width_, this->height_};
  if (mark_) {
    // markRect_ and captionRect_ keep the placed rectangles for PointInside and for the focus
    // frame in Paint.
    TRect& m = markRect_;
    theme_->GetMarkRect(this->GetFrame(), size, m, markAtRight_);
    mark_->SetPosition(m.left, m.top);
    mark_->AdjustSize(m.right - m.left, m.bottom - m.top);
  }
  if (caption_) {
    TRect& t = captionRect_;
    theme_->GetTextRect(this->GetFrame(), size, t, caption_->GetWidth(), markAtRight_);
    // A small control can produce an inverted text rectangle; it is cut to zero width or height.
    t.right = std::max(t.right, t.left);
    t.bottom = std::max(t.bottom, t.top);
    caption_->SetPosition(t.left, t.top);
    caption_->AdjustSize(t.right - t.left, t.bottom - t.top);
  }
}

template <class Family>
void TThemedMarkControl<Family>::Resized() {
  LayoutMark();
  Family::Base::Resized();
}

template <class Family>
void TThemedMarkControl<Family>::ConstrainSize(int32_t& width, int32_t& height) {
  Family::Base::ConstrainSize(width, height);
  // With a caption, the height always becomes the theme's minimum for it, and the width does too
  // under AutoSize. Without a caption only the base rules apply.
  if (!caption_) return;
  TSize least{};
  theme_->GetMinSize(this->GetFrame(), TSize{caption_->GetWidth(), caption_->GetHeight()}, least);
  if (AutoSize) width = least.cx;
  height = least.cy;
}

template <class Family>
uint8_t TThemedMarkControl<Family>::MarkFlags() {
  // These bits differ from the push button's: 1 means disabled and stands alone; otherwise 4 is
  // pressed and 2 is hot, so pressed over the control gives 6.
  if (!this->IsEnabled()) return 1;
  return static_cast<uint8_t>((pressed_ ? 4 : 0) | (hot_ ? 2 : 0));
}

template <class Family>
void TThemedMarkControl<Family>::UpdateMarkState() {
  if (!mark_) return;
  const uint8_t flags = MarkFlags();
  int32_t duration = 0;
  // The fade is requested before lastCheck_ and lastFlags_ are overwritten, because the theme
  // compares the old and new check value and flags. No fade means a duration of 0.
  const bool fade = AnimationFor(flags, duration);
  const std::u16string key = KeyFor(flags);
  lastCheck_ = CheckValue();
  lastFlags_ = flags;
  mark_->SetImageState(key, fade ? duration : 0);
}

template <class Family>
TRef<TImage> TThemedMarkControl<Family>::DrawMarkImage(const std::u16string& key, TSize size, TPoint& offset) {
  return theme_->DrawImage(key, size, offset);
}

template <class Family>
void TThemedMarkControl<Family>::CheckChanged() {
  Family::Base::CheckChanged();
  UpdateMarkState();
  this->InvalidateAll();
}

template <class Family>
void TThemedMarkControl<Family>::EnabledChanged() {
  Family::Base::EnabledChanged();
  TFrameControl::NotifyFontChangedChildren(this);  // the label's colour follows the enabled state
  UpdateMarkState();
  this->InvalidateAll();
}

template <class Family>
void TThemedMarkControl<Family>::GetFont(TFrameFontInfo& out) {
  Family::Base::GetFont(out);
  if (this->IsEnabled()) return;
  // The style set the control was made with (its theme's) has no disabled-text colour of its
  // own: its button shadow stands for it, as for the push button.
  TControlStyles* styles = theme_ ? theme_->GetStyles() : this->GetStyles();
  if (styles) out.Color = styles->ShadowColor;
}

template <class Family>
void TThemedMarkControl<Family>::SetHot(bool value) {
  if (value == hot_) return;
  hot_ = value;
  UpdateMarkState();
}

template <class Family>
void TThemedMarkControl<Family>::SetPressed(bool value) {
  if (value == pressed_) return;
  pressed_ = value;
  UpdateMarkState();
}

template <class Family>
void TThemedMarkControl<Family>::MouseEvent(TFrameMouseData* mouse) {
  Family::Base::MouseEvent(mouse);
  if (!this->IsEnabled()) return;
  switch (mouse->Action) {
    case TFrameMouseData::kMove:
      SetHot(PointInside(mouse->LocalX, mouse->LocalY) != 0);
      break;
    case TFrameMouseData::kDown:
    case TFrameMouseData::kDoubleClick:
      // Any first-button press marks the control pressed, wherever it lands. The release activates
      // only if the pointer is still hot, that is, over the mark, the caption or the band between
      // them.
      if (mouse->Button != 1) break;
      SetPressed(true);
      if (this->GetTabStop()) this->Focus();
      break;
    case TFrameMouseData::kUp:
      if (mouse->Button != 1 || !pressed_) break;
      SetPressed(false);
      if (hot_) Activate();
      break;
    default:
      break;
  }
}

template <class Family>
void TThemedMarkControl<Family>::MouseLeave() {
  Family::Base::MouseLeave();
  SetHot(false);
}

template <class Family>
int32_t TThemedMarkControl<Family>::PointInside(int32_t x, int32_t y) {
  // Returns 2 on the mark, 3 on the caption, 1 in the band between them spanning both heights, and
  // 0 elsewhere. Example: with the mark at {0,2,13,15} and the text at {17,0,60,17}, the band is
  // {13,0,17,17}, so (15,5) gives 1. Without a mark its rectangle is empty.
  const TRect mark = mark_ ? markRect_ : TRect{0, 0, 0, 0};
  if (Inside(mark, x, y)) return 2;
  if (!caption_) return 0;
  const TRect text = captionRect_;
  if (Inside(text, x, y)) return 3;
  const TRect band{markAtRight_ ? text.right : mark.right, std::min(mark.top, text.top),
                   markAtRight_ ? mark.left : text.left, std::max(mark.bottom, text.bottom)};
  return Inside(band, x, y) ? 1 : 0;
}

template <class Family>
void TThemedMarkControl<Family>::Paint(TDrawSurface* surface) {
  Family::Base::Paint(surface);
  // The focus frame surrounds the caption, and only while the control is focused with focus cues
  // shown.
  if (this->Focused() && caption_ && focusHelper_ && focusHelper_->ShowFocusRects())
    theme_->DrawFocus(surface, captionRect_);
}

template class TThemedMarkControl<TCheckBoxFamily>;
template class TThemedMarkControl<TRadioButtonFamily>;

// ---- radio groups ------------------------------------------------------------------------------

TThemedFrameRadioButton::TThemedFrameRadioButton(TDrawFrame* frame, TRefObject* source, TRadioButtonTheme* theme)
    : TThemedMarkControl(frame, source, theme) {
  // A new radio takes the tab stop only if no sibling radio has one, and checks itself only if
  // none is checked, so the first radio of a group starts checked.
  bool siblingStop = false, siblingChecked = false;
  if (TFrameControl* parent = GetParentControl())
    for (TFrameControl* c = parent->FirstChild(); c; c = parent->NextChild(c))
      if (auto* radio = dynamic_cast<TFrameRadioButton*>(c); radio && radio != this) {
        siblingStop |= radio->GetTabStop();
        siblingChecked |= radio->Checked();
      }
  SetTabStop(!siblingStop);
  if (!siblingChecked) SetChecked(true);
}

void TThemedFrameRadioButton::TakeTabStop() {
  // Leaves this radio as the only tab stop among its parent's radio children.
  if (TFrameControl* parent = GetParentControl())
    for (TFrameControl* c = parent->FirstChild(); c; c = parent->NextChild(c))
      if (c != this && dynamic_cast<TFrameRadioButton*>(c)) c->SetTabStop(false);
  SetTabStop(true);
}

void TThemedFrameRadioButton::CheckChanged() {
  TThemedMarkControl::CheckChanged();
  // Only a newly checked radio takes the tab stop and unchecks its radio siblings; an unchecked
  // one does nothing more.
  if (!Checked()) return;
  TakeTabStop();
  if (TFrameControl* parent = GetParentControl())
    for (TFrameControl* c = parent->FirstChild(); c; c = parent->NextChild(c))
      if (auto* radio = dynamic_cast<TFrameRadioButton*>(c); radio && radio != this) radio->SetChecked(false);
}

void TThemedFrameRadioButton::FocusChanged() {
  TThemedMarkControl::FocusChanged();
  if (Focused()) TakeTabStop();
}

void TThemedFrameRadioButton::FocusedKeyEvent(TKeyboardData* key) {
  TThemedMarkControl::FocusedKeyEvent(key);
  if (!key || key->Handled || key->Kind != TKeyboardData::kKeyDown || !IsEnabled()) return;
  // Only keys 37 to 40 count. Keys 39 and 40 walk forward through the parent's children and 37 and
  // 38 walk back, wrapping at the ends. The walk skips non-radio and disabled children and gives
  // up on coming back to this button. Focus moves without the check changing here; a themed
  // radio's FocusChanged then takes the tab stop.
  if (key->Key < 37 || key->Key > 40) return;
  TFrameControl* parent = GetParentControl();
  if (!parent) return;
  const bool forward = key->Key >= 39;
  TFrameControl* c = this;
  for (;;) {
    c = forward ? parent->NextChild(c) : parent->PrevChild(c);
    if (!c) c = forward ? parent->FirstChild() : parent->LastChild();
    if (!c || c == this) return;
    if (dynamic_cast<TFrameRadioButton*>(c) && c->IsEnabled()) break;
  }
  c->Focus();
  key->Handled = 1;
}

void InitThemedCheckBox() { _AllocFrameCheckBox = &AllocCheckBox; }
void InitThemedRadioButton() { _AllocFrameRadioButton = &AllocRadioButton; }
