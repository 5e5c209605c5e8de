/*
 * Implements the themed speed button. Every state change (hot, pressed, down, enabled, kind, size,
 * theme) lays out the caption again and goes through InvalidateAll. InvalidateAll turns the
 * current flags into a theme key and hands it to the image set, along with the theme's fade
 * duration. The image set calls back into the theme to draw each state picture at the button's
 * size. It also calls StartTicks and StopTicks, which subscribe the button to refreshes so Refresh
 * can advance a fade. The hit test reads a shape picture fetched from the theme on first use and
 * kept until size, kind or theme change.
 */
#include "RoViz/Composite/oxThemedSpeedButton.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

// With no style set the global one is used. The theme is first looked up in the set, then made by
// the AllocSpeedButtonTheme hook if one is installed. With neither, null is returned and no button
// is made.
TFrameSpeedButton* AllocThemedSpeedButton(TFrameControl* parent, TControlStyles* styles) {
  if (!styles) styles = GlobalControlStyles();
  TSpeedButtonTheme* theme = FindStyleTheme<TSpeedButtonTheme>(styles);
  if (!theme && AllocSpeedButtonTheme) theme = AllocSpeedButtonTheme(styles);
  if (!theme) return nullptr;
  auto* button = new TThemedSpeedButton(parent->CreateChildFrame(), styles, theme, styles);
  button->AfterConstruction();
  return button;
}

}  // namespace

TThemedSpeedButton::TThemedSpeedButton(TDrawFrame* frame, TRefObject* source, TSpeedButtonTheme* theme,
                                       TControlStyles* styles)
    : TFrameSpeedButton(frame, source), theme_(theme), styles_(styles), images_(MakeRef<TThemedControlImages>()) {
  // The callbacks capture this, which is why Dispose clears every one of them before the button
  // goes away.
  images_->GetStateImage = [this](const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
    image = theme_->DrawImage(key, TSize{width_, height_}, offset);
  };
  images_->StartTicks = [this] { StartTicks(); };
  images_->StopTicks = [this] { StopTicks(); };
  images_->AnimationDone = [] {};
  AdjustSize(width_, height_);
}

// Ticks stop first so no refresh reaches a half-disposed button. The caption pointer is only
// dropped, not deleted, since it is a child control.
void TThemedSpeedButton::Dispose() {
  StopTicks();
  if (images_) {
    images_->Reset();
    images_->GetStateImage = nullptr;
    images_->StartTicks = images_->StopTicks = images_->AnimationDone = nullptr;
  }
  shape_.reset();
  caption_ = nullptr;
  TFrameSpeedButton::Dispose();
}

// ticking_ keeps the button from subscribing twice; StopTicks uses the same flag so it
// unsubscribes only once.
void TThemedSpeedButton::StartTicks() {
  if (ticking_) return;
  ticking_ = true;
  SubscribeRefresh(this);
}

void TThemedSpeedButton::StopTicks() {
  if (!ticking_) return;
  ticking_ = false;
  UnsubscribeRefresh(this);
}

// The kind changes the minimum size, the content rectangle and the shape (hit code 2 on the
// drop-down strip). So the cached shape and all state pictures are thrown away, and the size and
// caption are redone.
void TThemedSpeedButton::SetKind(uint8_t kind) {
  KAV_ASSERT(kind <= 1, "Assertion failure");
  if (kind == kind_) return;
  kind_ = kind;
  shape_.reset();
  shapeFetched_ = false;
  images_->Reset();
  AdjustSize(width_, height_);
  LayoutCaption();
  InvalidateAll();
}

// The caption's events arrive on tag 1, which HandleEvent below answers.
TFrameCaption* TThemedSpeedButton::GetCaption() {
  if (!caption_ && AllocFrameCaption) {
    caption_ = AllocFrameCaption(this);
    caption_->IsButtonCaption = 1;
    caption_->GetEvents()->Add(1, this);
    LayoutCaption();
  }
  return caption_;
}

void TThemedSpeedButton::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  TFrameSpeedButton::HandleEvent(sender, tag, parameter);
  if (tag == 1 && caption_ && sender == caption_) {
    // A new text or font: the caption and the baseline again.
    LayoutCaption();
    InvalidateAll();
  }
}

void TThemedSpeedButton::ChildRemoved(TFrameControl* child) {
  if (child == caption_) caption_ = nullptr;
  TFrameSpeedButton::ChildRemoved(child);
}

// Example: pressed, then the pointer moved off gives 2 only, so the key says Hot rather than
// Pressed. Pressed and hot together gives 6.
uint8_t TThemedSpeedButton::ComputeFlags() {
  uint8_t flags = IsEnabled() ? 0 : 1;
  if (hot_ || pressed_) flags |= 2;
  if (hot_ && pressed_) flags |= 4;
  if (Down()) flags |= 8;
  return flags;
}

void TThemedSpeedButton::InvalidateAll() {
  if (images_ && GetFrame()) {
    const uint8_t flags = ComputeFlags();
    const bool checked = Down();
    TImage* current = nullptr;
    TPoint offset{};
    // The old flags go to GetAnimation before they are overwritten, so the theme can time the fade
    // from the old state. An image set with no current picture (after Reset) also forces a new
    // key.
    if (flags != lastFlags_ || checked != lastChecked_ || !images_->GetCurrent(current, offset)) {
      int32_t duration = 0;
      const bool fade = theme_->GetAnimation(kind_, lastFlags_, flags, checked, lastChecked_, duration);
      lastFlags_ = flags;
      lastChecked_ = checked;
      images_->SetState(theme_->FlagsToKey(kind_, flags, checked), fade ? duration : 0, false);
    }
  }
  TFrameSpeedButton::InvalidateAll();
}

// Each refresh tick advances the fade, then repaints.
void TThemedSpeedButton::Refresh() {
  TFrameSpeedButton::Refresh();
  images_->Tick();
  InvalidateAll();
}

void TThemedSpeedButton::Paint(TDrawSurface* surface) {
  images_->PaintCurrent(surface, width_, height_);
}

// The content rectangle depends on the flags (the classic sunken look shifts it by one pixel), so
// hot, pressed and down changes all come through here. The size is clamped at zero when the
// padding exceeds the button. The baseline stays -1 when the caption has none.
void TThemedSpeedButton::LayoutCaption() {
  if (!caption_) return;
  TRect r{};
  theme_->GetContentRect(kind_, ComputeFlags(), r, TSize{width_, height_});
  caption_->SetPosition(r.left, r.top);
  caption_->AdjustSize(std::max(r.right - r.left, 0), std::max(r.bottom - r.top, 0));
  Baseline = caption_->Baseline >= 0 ? caption_->Baseline + r.top : -1;
}

void TThemedSpeedButton::SetHot(bool value) {
  if (value == hot_) return;
  hot_ = value;
  LayoutCaption();
  InvalidateAll();
}

void TThemedSpeedButton::SetPressed(bool value) {
  if (value == pressed_) return;
  pressed_ = value;
  LayoutCaption();
  InvalidateAll();
}

// Only button 1 counts. On the drop-down kind, a press on the strip (code 2) fires SecondaryClick
// without pressing. Other presses take effect only when hot, that is after a move over the button.
// A release over the button toggles only if it was pressed and is hot; a release elsewhere just
// unpresses.
void TThemedSpeedButton::MouseEvent(TFrameMouseData* mouse) {
  TFrameSpeedButton::MouseEvent(mouse);
  if (!IsEnabled()) return;
  const int32_t hit = PointInside(mouse->LocalX, mouse->LocalY);
  switch (mouse->Action) {
    case TFrameMouseData::kMove:
      SetHot(hit != 0);
      break;
    case TFrameMouseData::kDown:
    case TFrameMouseData::kDoubleClick:
      if (mouse->Button != 1) break;
      if (kind_ == 1 && hit == 2) SecondaryClick();
      else if (hot_) SetPressed(true);
      break;
    case TFrameMouseData::kUp:
      if (mouse->Button != 1) break;
      if (hit != 0) {
        const bool was = pressed_;
        SetPressed(false);
        if (was && hot_) Toggle();
      } else {
        SetPressed(false);
      }
      break;
    default:
      break;
  }
}

void TThemedSpeedButton::MouseLeave() {
  TFrameSpeedButton::MouseLeave();
  SetHot(false);
}

// The theme's minimum only grows the size; with the classic theme a drop-down button is at least
// 38 by 22.
void TThemedSpeedButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameSpeedButton::ConstrainSize(width, height);
  TSize least{};
  theme_->GetMinSize(kind_, styles_ ? styles_ : theme_->GetStyles(), least);
  width = std::max(width, least.cx);
  height = std::max(height, least.cy);
}

void TThemedSpeedButton::Resized() {
  shape_.reset();
  shapeFetched_ = false;
  images_->Reset();
  LayoutCaption();
  TFrameSpeedButton::Resized();
  InvalidateAll();
}

void TThemedSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  NotifyFontChangedChildren(this);  // the label's colour follows the enabled state
  InvalidateAll();
}

void TThemedSpeedButton::GetFont(TFrameFontInfo& out) {
  TFrameSpeedButton::GetFont(out);
  if (TControlStyles* styles = styles_ ? styles_ : theme_->GetStyles(); styles && !IsEnabled())
    out.Color = styles->ShadowColor;
}

void TThemedSpeedButton::DownChanged() {
  TFrameSpeedButton::DownChanged();
  LayoutCaption();
  InvalidateAll();
}

void TThemedSpeedButton::ThemeChanged() {
  TFrameSpeedButton::ThemeChanged();
  images_->Reset();
  shape_.reset();
  shapeFetched_ = false;
  LayoutCaption();
  InvalidateAll();
}

// With no shape, the plain rectangle answers 1. Coordinates are shifted by the shape's offset;
// points outside the picture answer 0. An alpha-only picture returns its byte as the code, an ARGB
// picture its alpha byte, and any other format 1.
int32_t TThemedSpeedButton::PointInside(int32_t x, int32_t y) {
  if (!shapeFetched_) {
    shape_ = theme_->GetShapeImage(kind_, TSize{width_, height_}, shapeOffset_);
    shapeFetched_ = true;
  }
  if (!shape_) return (x >= 0 && y >= 0 && x < width_ && y < height_) ? 1 : 0;
  TBitmap* bitmap = shape_->GetBitmap();
  const int32_t px = x - shapeOffset_.x, py = y - shapeOffset_.y;
  if (!bitmap || px < 0 || py < 0 || px >= bitmap->Width || py >= bitmap->Height) return 0;
  // A picture without alpha counts everywhere inside; otherwise its alpha is the hit code.
  if (bitmap->PixelFormat == PixelFormatA8()) {
    uint8_t code = 0;
    bitmap->GetPixels8(&code, 0, 1, py, px, 0);
    return code;
  }
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8()) return 1;
  uint32_t pixel = 0;
  bitmap->GetPixels32(&pixel, 0, 1, py, px, 0);
  return static_cast<int32_t>(pixel >> 24);
}

// Only the allocator hook changes; buttons already made keep their class.
void InitThemedSpeedButton() { _AllocFrameSpeedButton = &AllocThemedSpeedButton; }
