/*
 * Puts push buttons on top of a TButtonTheme. The allocator finds or makes the theme, and
 * ComputeFlags folds the hot, pressed, space-held, enabled, default and focus-cue state into one
 * flag byte. InvalidateAll hands the theme's key for that byte to TThemedControlImages, which
 * fades between pictures on refresh ticks it switches on and off through callbacks. Caption
 * layout, size rules and hit testing read the theme's metrics, and Resized and ThemeChanged drop
 * the pictures and shape so they are redrawn for the new size or theme.
 */
#include "RoViz/Composite/oxThemedButton.h"

#include <algorithm>

#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Graphics/oxImageAnimator.h"

namespace {

// A missing style set falls back to the global one. If no theme is found and the hook makes none,
// nil is returned instead of a button.
TFrameButton* AllocThemedButton(TFrameControl* parent, TControlStyles* styles) {
  if (!styles) styles = GlobalControlStyles();
  TButtonTheme* theme = FindStyleTheme<TButtonTheme>(styles);
  if (!theme && AllocButtonTheme) theme = AllocButtonTheme(styles);
  if (!theme) return nullptr;
  auto* button = new TThemedFrameButton(parent->CreateChildFrame(), theme, styles);
  button->AfterConstruction();
  return button;
}

}  // namespace

TThemedFrameButton::TThemedFrameButton(TDrawFrame* frame, TButtonTheme* theme, TControlStyles* styles)
    : TFrameButton(frame), theme_(theme), styles_(styles), images_(MakeRef<TThemedControlImages>()) {
  // The callbacks capture this, so Dispose clears them before the button goes.
  images_->GetStateImage = [this](const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
    image = theme_->DrawImage(key, TSize{width_, height_}, offset);
  };
  images_->StartTicks = [this] { StartTicks(); };
  images_->StopTicks = [this] { StopTicks(); };
  images_->AnimationDone = [this] { Pulse(); };
  // Joining the helper's tag-1 events lets HandleEvent repaint the button when focus cues appear
  // or vanish.
  if (AllocFocusHelper) {
    focusHelper_ = TRef<TFocusHelper>(AllocFocusHelper(this));
    if (focusHelper_) {
      focusHelper_->_AddRef();
      focusHelper_->Add(1, this);
    }
  }
  AdjustSize(width_, height_);
}

void TThemedFrameButton::Dispose() {
  StopTicks();
  if (images_) {
    images_->Reset();
    images_->GetStateImage = nullptr;
    images_->StartTicks = images_->StopTicks = images_->AnimationDone = nullptr;
  }
  if (focusHelper_) focusHelper_->Remove(1, this);
  focusHelper_.reset();
  shape_.reset();
  TFrameButton::Dispose();
}

void TThemedFrameButton::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  TFrameButton::HandleEvent(sender, tag, parameter);
  if (tag == 1 && focusHelper_ && sender == focusHelper_.get()) InvalidateAll();
}

void TThemedFrameButton::StartTicks() {
  if (ticking_) return;
  ticking_ = true;
  SubscribeRefresh(this);
}

void TThemedFrameButton::StopTicks() {
  if (!ticking_) return;
  ticking_ = false;
  UnsubscribeRefresh(this);
}

uint8_t TThemedFrameButton::ComputeFlags() {
  // Example: an enabled default button, focused with cues shown, pointer over it, not pressed,
  // gives 2|4|8 = 14. Pressed and hot together give 24, while either one alone gives 8, so
  // dragging off a pressed button shows it hot.
  uint8_t flags = IsEnabled() ? 0 : 1;
  if (IsDefault()) flags |= 2;
  if (Focused() && focusHelper_ && focusHelper_->ShowFocusRects()) flags |= 4;
  if (spaceHeld_) flags |= 16;
  if (pressed_ && hot_) flags |= 24;
  else if (pressed_ || hot_) flags |= 8;
  return flags;
}

void TThemedFrameButton::InvalidateAll() {
  if (images_ && GetFrame()) {
    const uint8_t flags = ComputeFlags();
    TImage* current = nullptr;
    TPoint offset{};
    // The pulse (32) stands for the settled default state it grew from.
    const bool pulsing = (lastFlags_ & 32) && (flags == 2 || flags == 6) && (lastFlags_ & ~32) == (flags & ~2);
    // A new state is set when the flags changed outside the pulse, or when the images hold no
    // picture, as after Reset. Example: lastFlags_ 36 with flags 6 keeps the pulse, since both
    // reduce to 4; flags 2 there end it.
    if ((flags != lastFlags_ && !pulsing) || !images_->GetCurrent(current, offset)) {
      const std::u16string key = theme_->FlagsToKey(flags);
      int32_t duration = 0;
      // The theme picks the fade from the old and new flags, so the old value is kept before
      // lastFlags_ changes.
      const uint8_t last = lastFlags_;
      lastFlags_ = flags;
      if (theme_->GetAnimation(last, flags, duration)) images_->SetState(key, duration, false);
      else images_->SetState(key, 0, false);
    }
  }
  TFrameButton::InvalidateAll();
}

void TThemedFrameButton::Pulse() {
  int32_t duration = 0;
  // Runs when an animation ends. Only a settled default button (flags 2 or 6) whose theme animates
  // 2 to 32 starts pulsing; it keeps its focus bit, so lastFlags_ becomes 32 or 36.
  if ((lastFlags_ != 2 && lastFlags_ != 6) || !theme_->GetAnimation(2, 32, duration)) return;
  lastFlags_ = static_cast<uint8_t>(32 | (lastFlags_ & 4));
  images_->SetState(theme_->FlagsToKey(lastFlags_), duration, true);
}

void TThemedFrameButton::Refresh() {
  TFrameButton::Refresh();
  images_->Tick();
  InvalidateAll();
}

void TThemedFrameButton::Paint(TDrawSurface* surface) {
  // A button without a picture (no area) paints nothing.
  images_->PaintCurrent(surface, width_, height_);
}

void TThemedFrameButton::FlagChanged() {
  // The caption is laid out first because the content rectangle depends on the flags.
  LayoutCaption();
  InvalidateAll();
}

void TThemedFrameButton::SetHot(bool value) {
  if (value == hot_) return;
  hot_ = value;
  FlagChanged();
}

void TThemedFrameButton::SetPressed(bool value) {
  if (value == pressed_) return;
  pressed_ = value;
  FlagChanged();
}

void TThemedFrameButton::MouseEvent(TFrameMouseData* mouse) {
  TFrameButton::MouseEvent(mouse);
  if (!IsEnabled()) return;
  switch (mouse->Action) {
    case TFrameMouseData::kMove:
      SetHot(PointInside(mouse->LocalX, mouse->LocalY) != 0);
      break;
    case TFrameMouseData::kDown:
    case TFrameMouseData::kDoubleClick:
      // A press starts only with the first button and only while the pointer is over the hit area;
      // the release clicks only if the pointer is still there.
      if (mouse->Button == 1 && hot_) {
        SetPressed(true);
        if (GetTabStop()) Focus();
      }
      break;
    case TFrameMouseData::kUp:
      if (mouse->Button == 1 && pressed_) {
        SetPressed(false);
        if (hot_) Click();
      }
      break;
    default:
      break;
  }
}

void TThemedFrameButton::MouseLeave() {
  TFrameButton::MouseLeave();
  SetHot(false);
}

void TThemedFrameButton::FocusedKeyEvent(TKeyboardData* key) {
  TFrameButton::FocusedKeyEvent(key);
  // Only key 32 counts, on an enabled button, when nothing has handled it yet. Repeated key-downs
  // are swallowed without change, and the click comes on key-up after a key-down seen here.
  if (!key || key->Handled || key->Key != 32 || !IsEnabled()) return;
  if (key->Kind == TKeyboardData::kKeyDown) {
    key->Handled = 1;
    if (!spaceHeld_) {
      spaceHeld_ = true;
      FlagChanged();
    }
  } else if (key->Kind == TKeyboardData::kKeyUp && spaceHeld_) {
    key->Handled = 1;
    spaceHeld_ = false;
    FlagChanged();
    Click();
  }
}

void TThemedFrameButton::FocusChanged() {
  TFrameButton::FocusChanged();
  // Losing focus cancels a press by mouse or key without clicking.
  if (!Focused() && (spaceHeld_ || pressed_)) {
    spaceHeld_ = pressed_ = false;
    LayoutCaption();
  }
  InvalidateAll();
}

void TThemedFrameButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  NotifyFontChangedChildren(this);  // the label's colour follows the enabled state
  InvalidateAll();
}

void TThemedFrameButton::CaptionChanged() {
  TFrameButton::CaptionChanged();
  LayoutCaption();
  InvalidateAll();
}

void TThemedFrameButton::ThemeChanged() {
  TFrameButton::ThemeChanged();
  images_->Reset();
  shape_.reset();
  shapeFetched_ = false;
  AdjustSize(width_, height_);
  LayoutCaption();
  InvalidateAll();
}

void TThemedFrameButton::GetFont(TFrameFontInfo& out) {
  TFrameButton::GetFont(out);
  if (!IsEnabled() && styles_) out.Color = styles_->ShadowColor;
}

void TThemedFrameButton::LayoutCaption() {
  TFrameCaption* caption = GetCaption();
  if (!caption) return;
  TRect r{};
  // Classic example: a 75 x 23 button gives {9,6,66,17}, or {10,7,67,18} when pressed. A button
  // too small for the padding gets negative extents, which are clamped to 0 below.
  theme_->GetContentRect(ComputeFlags(), TSize{width_, height_}, r);
  caption->SetPosition(r.left, r.top);
  caption->AdjustSize(std::max(r.right - r.left, 0), std::max(r.bottom - r.top, 0));
  Baseline = caption->Baseline >= 0 ? caption->Baseline + r.top : -1;
}

void TThemedFrameButton::ApplySizeRules(int32_t& width, int32_t& height) {
  // The bits apply in this order: fit the caption (4), raise to the minimum (1), lower to the
  // minimum (2). So 1 and 2 together pin the size at the minimum. Example: caption 40 wide with
  // width flags 5 gives 40 + 18 = 58, then raised to the minimum width if that is larger.
  const uint8_t wide = AppearanceFlag1(), high = AppearanceFlag2();
  if (!((wide | high) & 7)) return;
  TSize least{0, 0};
  if ((wide | high) & 3) theme_->GetMinSize(styles_, least);
  TFrameCaption* caption = ((wide | high) & 4) ? GetCaption() : nullptr;
  if ((wide & 4) && caption) width = theme_->WidthForContent(caption->GetWidth());
  if (wide & 1) width = std::max(width, least.cx);
  if (wide & 2) width = std::min(width, least.cx);
  if ((high & 4) && caption) height = theme_->HeightForContent(caption->GetHeight());
  if (high & 1) height = std::max(height, least.cy);
  if (high & 2) height = std::min(height, least.cy);
}

void TThemedFrameButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameButton::ConstrainSize(width, height);
  ApplySizeRules(width, height);
}

int32_t TThemedFrameButton::GetWidth() {
  // Returns the stored size as the rules would make it, whether or not ConstrainSize has run.
  int32_t w = width_, h = height_;
  ApplySizeRules(w, h);
  return w;
}

int32_t TThemedFrameButton::GetHeight() {
  int32_t w = width_, h = height_;
  ApplySizeRules(w, h);
  return h;
}

void TThemedFrameButton::Resized() {
  shape_.reset();
  shapeFetched_ = false;
  images_->Reset();
  LayoutCaption();
  TFrameButton::Resized();
  InvalidateAll();
}

int32_t TThemedFrameButton::PointInside(int32_t x, int32_t y) {
  // The shape is fetched once per size, since Resized and ThemeChanged clear shapeFetched_. A nil
  // shape, which the classic theme gives, makes the whole rectangle clickable.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  if (!shapeFetched_) {
    shape_ = theme_->GetShapeImage(TSize{width_, height_}, shapeOffset_);
    shapeFetched_ = true;
  }
  if (!shape_) return 1;
  return ImageHitTest(shape_.get(), x - shapeOffset_.x, y - shapeOffset_.y) ? 1 : 0;
}

void InitThemedButton() { AllocFrameButton = &AllocThemedButton; }
