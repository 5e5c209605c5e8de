/*
 * Builds the themed progress bar and keeps its drawer in step with the bar's state. The start-up
 * allocator finds the style set's progress-bar theme or has the hook make one. Each bar then asks
 * that theme for its own drawer, registers it, and points the drawer's Repaint at InvalidateAll.
 * Setters update the bar's fields first and then forward them to the drawer, while Paint only
 * copies the drawer's cached image.
 */
#include "RoViz/Composite/oxThemedProgressBar.h"

#include <algorithm>

#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

TFrameProgressBar* AllocThemedProgressBar(TFrameControl* parent, TControlStyles* styles) {
  if (!styles) styles = GlobalControlStyles();
  TProgressBarTheme* theme = FindStyleTheme<TProgressBarTheme>(styles);
  if (!theme) {
    KAV_ASSERT(AllocProgressBarTheme != nullptr, "AllocProgressBarTheme undefined");
    theme = AllocProgressBarTheme(styles);
  }
  // If even the hook gives no theme, no bar is made and the caller gets nil.
  if (!theme) return nullptr;
  auto* bar = new TThemedFrameProgressBar(parent->CreateChildFrame(), styles, theme);
  bar->AfterConstruction();
  return bar;
}

}  // namespace

TThemedFrameProgressBar::TThemedFrameProgressBar(TDrawFrame* frame, TRefObject* source, TProgressBarTheme* theme)
    : TFrameProgressBar(frame, source), theme_(theme), drawer_(theme->CreateDrawer()) {
  theme_->AddDrawer(drawer_.get());
  // The drawer calls Repaint from the theme's ticks and the lambda captures this, so Dispose
  // clears it before letting the drawer go.
  drawer_->Repaint = [this] { InvalidateAll(); };
  drawer_->SetStyle(style_);
}

void TThemedFrameProgressBar::Dispose() {
  if (drawer_) drawer_->Repaint = nullptr;
  drawer_.reset();  // the drawer leaves its theme
  TFrameProgressBar::Dispose();
}

void TThemedFrameProgressBar::Resized() {
  drawer_->SetSize(TSize{width_, height_});
  TFrameProgressBar::Resized();
  InvalidateAll();
}

void TThemedFrameProgressBar::Paint(TDrawSurface* surface) {
  TImage* image = drawer_->GetImage();
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return;
  // The drawer's image can differ from the control's size, so only their overlap is copied; e.g. a
  // 100x17 image on a 90x20 bar copies 90x17.
  const TRect clip{0, 0, std::min(bitmap->Width, width_), std::min(bitmap->Height, height_)};
  if (clip.right > 0 && clip.bottom > 0) surface->DrawImage(bitmap, clip, 0, 0);
}

void TThemedFrameProgressBar::ProgressChanged() {
  TFrameProgressBar::ProgressChanged();
  InvalidateAll();
}

void TThemedFrameProgressBar::ApplyPosition() {
  bool changed = false;
  // changed comes back true when the drawer jumped instead of animating (e.g. reverse off and the
  // fraction fell); animated moves are repainted by ticks.
  drawer_->SetPosition(reverse_, changed, position_);
  if (changed) ProgressChanged();
}

void TThemedFrameProgressBar::SetProgress(float position) {
  if (position == position_) return;
  position_ = position;
  // During the marquee the position is only stored; SetMarquee(false) applies it.
  if (!marquee_) ApplyPosition();
}

void TThemedFrameProgressBar::SetStyle(uint8_t style) {
  KAV_ASSERT(style <= 4, "Assertion failure");
  if (style == style_) return;
  style_ = style;
  drawer_->SetStyle(style);
  ProgressChanged();
}

void TThemedFrameProgressBar::SetMarquee(bool marquee) {
  if (marquee == marquee_) return;
  marquee_ = marquee;
  if (marquee) {
    drawer_->SetMarquee(reverse_);
    ProgressChanged();
  } else {
    ApplyPosition();
  }
}

void TThemedFrameProgressBar::SetReverse(bool reverse) {
  if (reverse == reverse_) return;
  reverse_ = reverse;
  // Outside the marquee the new direction takes effect at the next position change.
  if (marquee_) {
    drawer_->SetMarquee(reverse);
    ProgressChanged();
  }
}

void InitThemedProgressBar() { _AllocFrameProgressBar = &AllocThemedProgressBar; }
