/*
 * Implements the classic progress-bar look with three pieces: a clock-based animator, a drawer
 * that renders and caches the bar picture, and the theme that makes drawers and relays refresh
 * ticks to them. The drawer keeps size, style, position and marquee mode, and hands positions and
 * marquee cycles to its animator, which answers the fraction or marquee offset for the current
 * time. Render serves two callers: with a bitmap it paints, and with nil it only computes the
 * number Draw would return. Tick compares that number with lastDrawn_ and repaints only when the
 * visible value moved.
 */
#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"

namespace {

// Milliseconds since a start on the program clock, modulo 2^32.
uint32_t Since(uint32_t start) { return GetRunTimeMs() - start; }

TProgressBarTheme* AllocStdTheme(TControlStyles* styles) {
  auto* theme = new TProgressBarStdTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

}  // namespace

// ---- animator ----------------------------------------------------------------------------------

void TStdProgressAnimator::SetPosition(int32_t duration, bool reverse, float fraction, bool& changed) {
  // Clearing the marquee flag first lets GetFraction's assertion hold when the marquee ends.
  marquee_ = false;
  // The new animation starts from the fraction visible now, so a change made mid-animation carries
  // on from where the bar is.
  start_ = GetFraction();
  target_ = fraction;
  startTime_ = GetRunTimeMs();
  duration_ = duration;
  // Only movement in the bar's direction animates: with reverse off, 0.3 to 0.6 grows over the
  // duration while 0.6 to 0.3 jumps and reports changed; equal fractions also count as a jump.
  animating_ = reverse ? start_ > target_ : start_ < target_;
  changed = !animating_;
}

float TStdProgressAnimator::GetFraction() {
  KAV_ASSERT(!marquee_, "Assertion failure");
  if (animating_) {
    const uint32_t elapsed = Since(startTime_);
    // Elapsed is an unsigned difference; e.g. start 0.2, target 0.8, duration 200 and 50 ms in
    // gives 0.2 + 0.6 * 0.25 = 0.35. Once the duration has passed, or if it is not positive, the
    // animation ends at the target.
    if (duration_ > 0 && elapsed < static_cast<uint32_t>(duration_))
      return start_ + (target_ - start_) * static_cast<float>(elapsed) / static_cast<float>(duration_);
    animating_ = false;
  }
  return target_;
}

void TStdProgressAnimator::StartMarquee(int32_t length, int32_t speed, bool reverse) {
  speed_ = speed;
  if (marquee_ && length == length_) {
    if (reverse == reverse_) return;
    // The picture stays where it is and travels back from there.
    int32_t p = GetMarqueeOffset();
    // Reverse offsets count down from length, so the visible offset is mirrored into distance
    // travelled; e.g. length 1000, offset 300, turning reverse: 700 px at 200 px/s moves the start
    // 3500 ms back, and 1000 - 700 shows 300 again.
    if (reverse) p = length - p;
    reverse_ = reverse;
    marqueeStart_ = GetRunTimeMs() - (speed > 0 ? static_cast<uint32_t>(static_cast<int64_t>(p) * 1000 / speed) : 0);
    return;
  }
  // A new marquee or a changed cycle length restarts at offset 0, or at length when reversed.
  marqueeStart_ = GetRunTimeMs();
  length_ = length;
  marquee_ = true;
  reverse_ = reverse;
}

int32_t TStdProgressAnimator::GetMarqueeOffset() {
  KAV_ASSERT(marquee_, "Assertion failure");
  if (length_ <= 0) return 0;
  // Pixels travelled since the start, wrapped into the cycle; e.g. 2500 ms at 200 px/s is 500,
  // which is offset 50 in a 450-pixel cycle.
  const int64_t travelled = static_cast<int64_t>(Since(marqueeStart_)) * speed_ / 1000;
  const auto offset = static_cast<int32_t>(travelled % length_);
  return reverse_ ? length_ - offset : offset;
}

// ---- drawer ------------------------------------------------------------------------------------

TStdDrawer::TStdDrawer(TProgressBarTheme* theme, TRef<TProgressAnimator> animator)
    : animator_(std::move(animator)), theme_(theme) {}

void TStdDrawer::Dispose() {
  Repaint = nullptr;
  // Leaving the theme's list stops ticks from reaching this drawer and lets the theme drop its
  // subscription at the next tick.
  if (theme_) theme_->RemoveDrawer(this);
  theme_ = nullptr;
  image_.reset();
  bitmap_.reset();
  animator_.reset();
  TProgressBarDrawer::Dispose();
}

void TStdDrawer::DropImage() { image_.reset(); }

void TStdDrawer::Tick() {
  // Nothing is repainted without an owner, without animation, or when the visible count, width or
  // offset matches the last draw.
  if (Repaint && animator_->IsAnimating() && NeedsRedraw()) {
    DropImage();
    // The owner may let go of this drawer from its repaint.
    const TRef<TProgressBarDrawer> keep = TRef<TProgressBarDrawer>::Share(this);
    const std::function<void()> repaint = Repaint;
    repaint();
  }
}

void TStdDrawer::SetSize(TSize size) {
  if (size.cx == width_ && size.cy == height_) return;
  DropImage();
  bitmap_.reset();
  width_ = size.cx, height_ = size.cy;
  // The cycle length depends on the size, so a running marquee restarts with the new length.
  if (marquee_) animator_->StartMarquee(ProgressBlockGeometry(width_, height_).CycleLength(), kMarqueeSpeed, reverse_);
}

void TStdDrawer::SetStyle(uint8_t style) {
  KAV_ASSERT(style <= 4, "Assertion failure");
  style_ = style;
  DropImage();
}

void TStdDrawer::SetMarquee(bool reverse) {
  marquee_ = true;
  reverse_ = reverse;
  animator_->StartMarquee(ProgressBlockGeometry(width_, height_).CycleLength(), kMarqueeSpeed, reverse);
  DropImage();
}

void TStdDrawer::SetPosition(bool reverse, bool& changed, float position) {
  position_ = position;
  marquee_ = false;
  reverse_ = reverse;
  animator_->SetPosition(kDuration, reverse, position, changed);
  // An animated change keeps the cached image; ticks drop it as the bar moves.
  if (changed) DropImage();
}

TImage* TStdDrawer::GetImage() {
  if (image_) return image_.get();
  if (width_ < 1 || height_ < 1) return nullptr;
  // The bitmap is reused for every redraw until SetSize drops it.
  if (!bitmap_) bitmap_ = MakeRef<TDirectBitmap>(width_, height_, PixelFormatA8R8G8B8());
  // The returned value is kept so NeedsRedraw can tell whether a tick changed the visible picture.
  lastDrawn_ = Draw(bitmap_.get());
  image_ = ImageFromBitmap(bitmap_.get(), false, u"");
  return image_.get();
}

int32_t TStdDrawer::Draw(TDirectBitmap* bitmap) { return Render(bitmap); }

bool TStdDrawer::NeedsRedraw() { return Render(nullptr) != lastDrawn_; }

int32_t TStdDrawer::Render(TDirectBitmap* bitmap) {
  TControlStyles* s = theme_ ? theme_->GetStyles() : nullptr;
  const TRect all{0, 0, width_, height_};
  // Frame and face are painted only with a bitmap; the bar area and return value are still
  // computed without one.
  if (bitmap && s) {
    bitmap->FillRect(all, 0);
    DrawOutline(bitmap, all, s->ShadowColor, s->HighlightColor);
    FillClipped(bitmap, TRect{1, 1, width_ - 1, height_ - 1}, s->FaceColor);
  }
  const TRect area{2, 2, width_ - 2, height_ - 2};
  // A bar 4 pixels or less across in either direction has no bar area and answers 0.
  if (area.right <= area.left || area.bottom <= area.top) return 0;
  const TColor32 color = ProgressStyleColor(s, style_);
  auto fill = [&](int32_t left, int32_t right) {
    const TRect r{std::max(left, area.left), area.top, std::min(right, area.right), area.bottom};
    if (bitmap && r.left < r.right) bitmap->FillRect(r, color);
  };
  const TProgressBlocks blocks = ProgressBlockGeometry(width_, height_);
  const int32_t step = blocks.Width + blocks.Gap;
  const bool blockStyle = ProgressStyleBlocks(style_);
  if (!marquee_) {
    const float f = std::clamp(animator_->GetFraction(), 0.0f, 1.0f);
    if (blockStyle) {
      // Blocks are rounded to the nearest whole count; e.g. 18 blocks at 0.42 gives 7.56, so 8
      // blocks.
      const auto k = static_cast<int32_t>(std::nearbyint(blocks.Count * f));
      for (int32_t i = 0; i < k; ++i) fill(area.left + i * step, area.left + i * step + blocks.Width);
      return k;
    }
    // The smooth width is rounded too; e.g. a 148-pixel area at 0.5 fills 74 pixels.
    const auto w = static_cast<int32_t>(std::nearbyint((area.right - area.left) * f));
    fill(area.left, area.left + w);
    return w;
  }
  // A bar too small for blocks has no marquee to show.
  if (step <= 0) return 0;
  const int32_t offset = animator_->GetMarqueeOffset();
  if (blockStyle) {
    // first is the index of the first block starting at or past the offset, minus five, and the
    // group is the five blocks from there. E.g. step 8 and offset 20 gives (20 + 7) / 8 - 5 = -2,
    // blocks -2..2; fill clips those left of the area.
    const int32_t first = (offset + step - 1) / step - kMarqueeBlocks;
    for (int32_t i = first; i < first + kMarqueeBlocks; ++i)
      fill(area.left + i * step, area.left + i * step + blocks.Width);
    return first;
  }
  // The smooth marquee is a bar five steps wide whose right edge sits at the offset.
  fill(area.left + offset - kMarqueeBlocks * step, area.left + offset);
  return offset;
}

// ---- theme -------------------------------------------------------------------------------------

void TAnimateHandler::HandleEvent(TRefObject*, int32_t tag, intptr_t) {
  // Tag 2 is the tick the theme subscribes under; after Detach the handler ignores every tick.
  if (tag == 2 && theme_) theme_->Tick();
}

TProgressBarStdTheme::TProgressBarStdTheme(TControlStyles* styles)
    : TProgressBarTheme(styles), handler_(MakeRef<TAnimateHandler>(this)) {}

void TProgressBarStdTheme::Dispose() {
  TProgressBarTheme::Dispose();
  // Detach leaves the handler without a theme, so a tick that still reaches it does nothing.
  if (handler_) handler_->Detach();
  handler_.reset();
}

TRef<TProgressBarDrawer> TProgressBarStdTheme::CreateDrawer() {
  return TRef<TProgressBarDrawer>(MakeRef<TStdDrawer>(this, TRef<TProgressAnimator>(MakeRef<TStdProgressAnimator>())));
}

void TProgressBarStdTheme::Tick() { TickDrawers(handler_.get()); }

void InitThemedProgressBarStdTheme() { AllocProgressBarTheme = &AllocStdTheme; }
