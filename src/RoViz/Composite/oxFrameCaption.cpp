/*
 * Lays out and draws a caption: its text, cut with an ellipsis when that is allowed and it does
 * not fit, beside a row of visible child controls that can share a baseline. Relayout alone
 * measures, chooses the draw mode and places children and text; every setter, resize and child
 * change calls it, and Paint and HitTest only read its results. full_ caches the measured text
 * element and is cleared whenever the text, font or direction changes, so Relayout rebuilds it.
 * GetWidth and GetHeight report the measured content size, not the frame's size.
 */
#include "RoViz/Composite/oxFrameCaption.h"

#include <algorithm>

#include "RoViz/Composite/oxStdFrameControls.h"

// The ellipsis element's text; InitFrameCaption resets it.
std::u16string CaptionEllipsisText = u"...";

TFrameCaption::TFrameCaption(TDrawFrame* frame) : TFrameControl(frame) {}

void TFrameCaption::Dispose() {
  full_ = nullptr;
  truncated_ = nullptr;
  ellipsis_ = nullptr;
  TFrameControl::Dispose();
}

void TFrameCaption::GetFont(TFrameFontInfo& out) {
  TFrameControl::GetFont(out);
  // Each mask bit takes one font part from the caption's own font over the inherited one; the
  // colours bit takes both colours.
  if (fontMask_ & kFontFace) out.Name = ownFont_.Name;
  if (fontMask_ & kFontSize) out.Size = ownFont_.Size;
  if (fontMask_ & kFontStyle) out.Style = ownFont_.Style;
  if (fontMask_ & kFontColors) out.Color = ownFont_.Color, out.BackColor = ownFont_.BackColor;
}

void TFrameCaption::ParentFontChanged(bool& descend) {
  TFrameControl::ParentFontChanged(descend);
  const int32_t width = contentWidth_, height = contentHeight_, baseline = Baseline;
  // The inherited font may have changed, so the text element is measured again.
  full_ = nullptr;
  Relayout();
  // The owner sizes itself and places its label by the measured text: tell it when that moved.
  // A change of colour alone (the enabled state) needs no new layout.
  if (contentWidth_ != width || contentHeight_ != height || Baseline != baseline) StateChanged(0);
}

void TFrameCaption::SetText(const std::u16string& text) {
  if (text == text_) return;
  text_ = text;
  full_ = nullptr;
  Relayout();
  StateChanged(0);
}

void TFrameCaption::SetFont(const TFrameFontInfo& font, uint8_t mask) {
  ownFont_ = font;
  // Only the low four mask bits are kept.
  fontMask_ = mask & 15;
  full_ = nullptr;
  Relayout();
  NotifyFontChangedChildren(this);
  StateChanged(0);
}

void TFrameCaption::EnabledChanged() {
  TFrameControl::EnabledChanged();
  NotifyFontChangedChildren(this);
}

void TFrameCaption::SetAlignment(uint8_t alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  Relayout();
}

void TFrameCaption::SetRightToLeft(bool value) {
  // Compared as a boolean, so any non-zero stored value counts as set.
  if ((rightToLeft_ != 0) == value) return;
  rightToLeft_ = value ? 1 : 0;
  full_ = nullptr;
  Relayout();
}

void TFrameCaption::SetArrangement(uint8_t value) {
  if (value == arrangement_) return;
  arrangement_ = value;
  Relayout();
}

void TFrameCaption::SetGap(int32_t gap) {
  if (gap == gap_) return;
  gap_ = gap;
  Relayout();
}

void TFrameCaption::SetEllipsisAllowed(bool value) {
  if ((ellipsisAllowed_ != 0) == value) return;
  ellipsisAllowed_ = value ? 1 : 0;
  Relayout();
}

TRef<TTextElement> TFrameCaption::MakeElement(const std::u16string& text) {
  if (!GetFrame()) return nullptr;
  TFrameFontInfo font;
  GetFont(font);
  return GetFrame()->CreateTextElement(font, text);
}

void TFrameCaption::Relayout() {
  truncated_ = nullptr;
  ellipsis_ = nullptr;
  drawMode_ = kDrawNothing;
  drawnWidth_ = 0;
  // A control's label shows its text without the accelerator marks.
  if (!text_.empty() && !full_) full_ = MakeElement(IsButtonCaption && CaptionTextHook ? CaptionTextHook(text_) : text_);
  // No text means no element.
  if (text_.empty()) full_ = nullptr;

  // 1. The children: widths summed; those with a baseline share one.
  int32_t childrenWidth = 0, above = 0, below = 0, minHeight = 0;
  bool haveChildren = false;
  for (TFrameControl* child = FirstChild(); child; child = NextChild(child)) {
    if (!child->IsVisible()) continue;
    haveChildren = true;
    childrenWidth += child->GetWidth();
    const int32_t h = child->GetHeight();
    // A child with a baseline adds to the height above and below the shared line; one without only
    // needs its full height.
    if (child->Baseline >= 0) {
      above = std::max(above, child->Baseline);
      below = std::max(below, h - child->Baseline);
    } else {
      minHeight = std::max(minHeight, h);
    }
  }

  // 2. The caption's own baseline.
  TTextFontMetrics metrics;
  if (full_) full_->GetFontMetrics(metrics);
  textHeight_ = full_ ? metrics.Height : 0;
  // The text is centred vertically, and Baseline is its top plus the ascent.
  const int32_t textTop = (height_ - textHeight_) / 2;
  Baseline = textTop + metrics.Ascent;

  // 3. The room for the text and what is drawn in it.
  const int32_t fullWidth = full_ ? full_->GetWidth() : 0;
  // Room for the text after the children and one gap: width 100, children 30, gap 4 leaves 66.
  const int32_t room = width_ - childrenWidth - (haveChildren ? gap_ : 0);
  if (full_ && room > 0) {
    // Without the ellipsis the full text is drawn even when wider than the room; Paint clips it to
    // the caption.
    if (!ellipsisAllowed_ || fullWidth <= room) {
      drawMode_ = kDrawFull;
      drawnWidth_ = fullWidth;
    } else {
      drawMode_ = kDrawTruncated;
      ellipsis_ = MakeElement(CaptionEllipsisText);
      const int32_t ellipsisWidth = ellipsis_ ? ellipsis_->GetWidth() : 0;
      // Cuts only where a new cluster starts.
      const TPreviousBreak clusterBreak = [](TTextElement* element, int32_t count) {
        // Steps back one position and over cluster continuations, so a cut never splits a cluster.
        --count;
        while (count > 0 && element->IsClusterContinuation(count + 1)) --count;
        return count;
      };
      // Fits as much text from position 1 as leaves room for the ellipsis; a count of 0 leaves the
      // ellipsis alone.
      const int32_t count = full_->FitRange(1, room - ellipsisWidth, clusterBreak);
      if (count > 0) truncated_ = full_->CreateSubElement(1, count);
      drawnWidth_ = ellipsisWidth + (truncated_ ? truncated_->GetWidth() : 0);
    }
  }

  // 4. Placement of the block of children and text.
  const int32_t textPart = drawMode_ == kDrawNothing ? 0 : drawnWidth_;
  // The block uses the drawn width, so a cut text is aligned by its shortened width.
  const int32_t block = childrenWidth + (haveChildren && textPart > 0 ? gap_ : 0) + textPart;
  uint8_t alignment = alignment_;
  if (alignment == kAlignByDirection) alignment = rightToLeft_ ? kAlignEnd : kAlignStart;
  int32_t x = 0;
  if (alignment == kAlignEnd)
    x = width_ - block;
  else if (alignment == kAlignCenter)
    x = (width_ - block) / 2 - ((width_ - block) % 2 < 0 ? 1 : 0);  // rounds towards the start
  // Arrangement 0 puts the children before the text; any other value puts the text first.
  const bool childrenFirst = arrangement_ == 0;
  int32_t childX = childrenFirst ? x : x + textPart + (haveChildren && textPart > 0 ? gap_ : 0);
  textPosition_ = TPoint{childrenFirst ? x + childrenWidth + (haveChildren && textPart > 0 ? gap_ : 0) : x, textTop};
  for (TFrameControl* child = FirstChild(); child; child = NextChild(child)) {
    if (!child->IsVisible()) continue;
    const int32_t h = child->GetHeight();
    // With text, baseline children line up on the text's baseline; other children, and all
    // children when there is no text, are centred.
    const int32_t y = child->Baseline >= 0 && full_ ? Baseline - child->Baseline : (height_ - h) / 2;
    child->SetPosition(childX, y);
    childX += child->GetWidth();
  }

  // The content width uses the full text width, not the drawn one, so it asks for room to show the
  // whole text.
  contentWidth_ = childrenWidth + (haveChildren && fullWidth > 0 ? gap_ : 0) + fullWidth;
  contentHeight_ = std::max({textHeight_, minHeight, above + below});
  InvalidateAll();
}

void TFrameCaption::Paint(TDrawSurface* surface) {
  const TRect clip{0, 0, width_, height_};
  if (drawMode_ == kDrawFull) {
    surface->DrawText(full_.get(), clip, textPosition_.x, textPosition_.y);
  } else if (drawMode_ == kDrawTruncated) {
    const int32_t cutWidth = truncated_ ? truncated_->GetWidth() : 0;
    const int32_t ellipsisWidth = ellipsis_ ? ellipsis_->GetWidth() : 0;
    // Left to right, the ellipsis follows the cut text: a 40-wide cut at x 10 puts it at 50; right
    // to left, it comes first at the text position.
    const int32_t ellipsisX = rightToLeft_ ? textPosition_.x : textPosition_.x + cutWidth;
    const int32_t cutX = rightToLeft_ ? textPosition_.x + ellipsisWidth : textPosition_.x;
    if (rightToLeft_ && ellipsis_) surface->DrawText(ellipsis_.get(), clip, ellipsisX, textPosition_.y);
    if (truncated_) surface->DrawText(truncated_.get(), clip, cutX, textPosition_.y);
    if (!rightToLeft_ && ellipsis_) surface->DrawText(ellipsis_.get(), clip, ellipsisX, textPosition_.y);
  }
}

int32_t TFrameCaption::HitTest(TFrameMouseData* mouse) {
  // A control's label lets the pointer through to its owner.
  if (IsButtonCaption) return 0;
  if (WholeAreaHit) return TFrameControl::HitTest(mouse);
  // Wheel events hit only when Wheel is set.
  if (mouse->Action == TFrameMouseData::kWheel && !Wheel) return 0;
  if (drawMode_ == kDrawNothing) return 0;
  const int32_t x = mouse->LocalX, y = mouse->LocalY;
  // Otherwise only the drawn text's box hits: drawnWidth_ wide and textHeight_ tall from
  // textPosition_.
  return x >= textPosition_.x && x < textPosition_.x + drawnWidth_ && y >= textPosition_.y &&
                 y < textPosition_.y + textHeight_
             ? 1
             : 0;
}

void TFrameCaption::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  // A button-1 press that is not captured fires Click after the base handling.
  if (mouse->Action == TFrameMouseData::kDown && mouse->Button == 1 && !mouse->Captured) Click();
}

void TFrameCaption::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  TFrameControl::HandleEvent(sender, tag, parameter);
  if (tag == 8 && sender != this) Relayout();  // a child was resized
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  // Each child's tag-8 events reach HandleEvent above, which answers them with Relayout.
  child->GetEvents()->Add(8, this);
  Relayout();
  TFrameControl::ChildAdded(child);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  // The listener is removed only while the child is still alive and has an event list.
  if (!child->Freed() && child->HasEvents()) child->GetEvents()->Remove(8, this);
  TFrameControl::ChildRemoved(child);
  Relayout();
}

void TFrameCaption::Resized() {
  // Drawing is clipped to the new size before the text is placed again.
  if (GetFrame()) GetFrame()->SetClipRect(TRect{0, 0, width_, height_});
  Relayout();
  TFrameControl::Resized();
}

// The measured content size, not the frame's, so the owner can size itself to the caption.
int32_t TFrameCaption::GetWidth() { return contentWidth_; }
int32_t TFrameCaption::GetHeight() { return contentHeight_; }

namespace {
TFrameCaption* NewFrameCaption(TFrameControl* parent) {
  auto* caption = new TFrameCaption(parent->CreateChildFrame());
  caption->AfterConstruction();
  return caption;
}
}  // namespace

TAllocFrameCaptionHook AllocFrameCaption = nullptr;

void InitFrameCaption() {
  CaptionEllipsisText = u"...";
  AllocFrameCaption = &NewFrameCaption;
}
