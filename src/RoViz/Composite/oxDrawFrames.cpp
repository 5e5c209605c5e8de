/*
 * Implements the frame tree's linking, the handler handshake, coordinate conversion, change
 * notification, mouse dispatch and the surface's tiling. Children of a parent form a doubly linked
 * sibling list with first and last pointers in the parent. LinkBetween and Unlink keep all four
 * pointers consistent. A handler and its frame point at each other: TFrameHandler::SetFrame drives
 * both sides, while TDrawFrame::SetHandler only checks and stores. Moves are reported to the
 * handler; clip and visibility changes go to the abstract Changed.
 */
#include "RoViz/Composite/oxDrawFrames.h"

#include <cmath>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxRectUtils.h"

namespace {

// Floor division for the tile grid (positions left of or above the origin too).
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so a nonzero remainder with mixed signs is stepped down.
  // For example, -10 / 4 gives -2 with remainder -2, corrected to -3.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---- TFrameMouseData -------------------------------------------------------------------------

void TFrameMouseData::Assign(const TFrameMouseData& other) {
  Action = other.Action;
  KeyState = other.KeyState;
  Button = other.Button;
  WheelSteps = other.WheelSteps;
  WindowX = other.WindowX;
  WindowY = other.WindowY;
  HitResult = other.HitResult;
  Captured = other.Captured;
  CapturedButton = other.CapturedButton;
  CaptureWindow = other.CaptureWindow;
  Target = other.Target;
}

// ---- TFrameHandler ---------------------------------------------------------------------------

void TFrameHandler::SetFrame(TDrawFrame* frame) {
  if (frame == frame_) return;
  // The old frame is told first, while frame_ still names it, so SetHandler's check that the
  // current handler names the frame holds.
  if (TDrawFrame* old = frame_) {
    old->SetHandler(nullptr);
    frame_ = nullptr;
  }
  // frame_ is set before frame->SetHandler(this) because that call asserts the handler already
  // names the frame.
  frame_ = frame;
  if (frame) frame->SetHandler(this);
}

void TFrameHandler::ThemeChanged() {}
void TFrameHandler::BeforeMove() {}
void TFrameHandler::AfterMove() {}
void TFrameHandler::Paint(TDrawSurface*) {}
int32_t TFrameHandler::HitTest(TFrameMouseData*) { return 0; }
void TFrameHandler::MouseEvent(TFrameMouseData*) {}
void TFrameHandler::MouseLeave() {}

void TFrameHandler::Dispose() {
  // Detaches before the base dispose, so the frame never keeps a pointer to a disposed handler.
  SetFrame(nullptr);
  TFrameEventHandler::Dispose();
}

// ---- TDrawFrame ------------------------------------------------------------------------------

void TDrawFrame::SetHandler(TFrameHandler* handler) {
  // Attaching needs the frame to be free, which rules out two handlers on one frame. Replacing a
  // handler means detaching the old one first.
  if (handler) {
    KAV_ASSERT(handler_ == nullptr && handler->GetFrame() == this, "Assertion failure");
  } else {
    KAV_ASSERT(handler_ == nullptr || handler_->GetFrame() == this, "Assertion failure");
  }
  handler_ = handler;
}

void TDrawFrame::SetPosition(TPoint position) {
  // BeforeMove still sees the old position and AfterMove sees the new one. Nothing else in the
  // move is notified.
  if (handler_) handler_->BeforeMove();
  position_ = position;
  if (handler_) handler_->AfterMove();
}

TFrameDevice* TDrawFrame::GetDevice() { return parent_ ? parent_->GetDevice() : nullptr; }

// Adds the positions of every frame up to the root. For example, a child at 5,5 under a parent at
// 10,20 under a root at 0,0 gives 15,25.
void TDrawFrame::GetAbsolutePos(TPoint& out) {
  TPoint base{0, 0};
  if (parent_) parent_->GetAbsolutePos(base);
  out = TPoint{base.x + position_.x, base.y + position_.y};
}

void TDrawFrame::LinkBetween(TDrawFrame* parent, TDrawFrame* prev, TDrawFrame* next) {
  parent_ = parent;
  prev_ = prev;
  next_ = next;
  // With no previous sibling the frame becomes the parent's first child; with no next sibling it
  // becomes the last.
  if (prev) prev->next_ = this; else parent->first_ = this;
  if (next) next->prev_ = this; else parent->last_ = this;
}

void TDrawFrame::Unlink() {
  // A frame without a parent is already unlinked, so a repeated call does nothing.
  if (!parent_) return;
  if (prev_) prev_->next_ = next_; else parent_->first_ = next_;
  if (next_) next_->prev_ = prev_; else parent_->last_ = prev_;
  parent_ = nullptr;
  prev_ = next_ = nullptr;
}

TDrawFrame* TDrawFrame::InsertAfter(TDrawFrame* sibling) {
  // With nil the new frame goes under this frame itself. With a sibling it goes under the
  // sibling's parent, which a root sibling lacks.
  TDrawFrame* parent = sibling ? sibling->parent_ : this;
  KAV_ASSERT(parent != nullptr, "Assertion failure");
  TDrawFrame* frame = CreateFrame();
  if (sibling) frame->LinkBetween(parent, sibling, sibling->next_);
  else frame->LinkBetween(parent, last_, nullptr);
  return frame;
}

TDrawFrame* TDrawFrame::InsertBefore(TDrawFrame* sibling) {
  TDrawFrame* parent = sibling ? sibling->parent_ : this;
  KAV_ASSERT(parent != nullptr, "Assertion failure");
  TDrawFrame* frame = CreateFrame();
  if (sibling) frame->LinkBetween(parent, sibling->prev_, sibling);
  else frame->LinkBetween(parent, nullptr, first_);
  return frame;
}

void TDrawFrame::GetScaledFontMetrics(const TFrameFontInfo& font, float pixelsPerInch, TTextFontMetrics& out) {
  TFrameFontInfo scaled = font;
  TFrameDevice* device = GetDevice();
  // A NaN, infinite or zero device scale leaves the size untouched. For example, size 10 at 96
  // pixels per inch on a scale of 120 becomes 8.
  if (device && std::isfinite(device->Scale) && device->Scale != 0)
    scaled.Size = font.Size * pixelsPerInch / device->Scale;
  GetFontMetrics(scaled, out);
}

void TDrawFrame::ClientToAbsolute(TPoint point, TPoint& out) {
  TPoint origin;
  GetAbsolutePos(origin);
  out = TPoint{origin.x + point.x, origin.y + point.y};
}

void TDrawFrame::AbsoluteToClient(TPoint point, TPoint& out) {
  TPoint origin;
  GetAbsolutePos(origin);
  out = TPoint{point.x - origin.x, point.y - origin.y};
}

void TDrawFrame::SetClipRect(const TRect& rect) {
  if (rect.left == clipRect_.left && rect.top == clipRect_.top && rect.right == clipRect_.right &&
      rect.bottom == clipRect_.bottom)
    return;
  // Two empty rectangles count as equal even when their coordinates differ, so switching between
  // them raises no Changed.
  if (IsRectEmpty(rect) && IsRectEmpty(clipRect_)) return;
  clipRect_ = rect;
  Changed();
}

void TDrawFrame::SetClipped(bool clipped) {
  if (clipped == clipped_) return;
  clipped_ = clipped;
  Changed();
}

void TDrawFrame::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Changed();
}

void TDrawFrame::GetUpdateRect(TRect& out) {
  if (handler_) handler_->TakeUpdateRect(out);
  else out = TRect{0, 0, 0, 0};
}

int32_t TDrawFrame::DispatchMouse(TFrameMouseData* mouse, bool force) {
  if (!handler_) return 0;
  // Holds a reference to the frame while the handler runs, so the frame outlives HitTest and
  // MouseEvent.
  TRef<TDrawFrame> hold = TRef<TDrawFrame>::Share(this);
  const int32_t hit = handler_->HitTest(mouse);
  if (hit == 0 && !force) return 0;
  mouse->HitResult = hit;
  // The handler is checked again because HitTest may have detached it. In that case the hit value
  // is still stored and answered.
  if (handler_) handler_->MouseEvent(mouse);
  return hit;
}

void TDrawFrame::MouseLeave() {
  if (handler_) handler_->MouseLeave();
}

void TDrawFrame::Paint(TDrawSurface* surface) {
  if (handler_) handler_->Paint(surface);
}

// Walks depth first: a frame's handler before its children, and each child's subtree before the
// next sibling.
void TDrawFrame::NotifyThemeChangedTree(TDrawFrame* frame) {
  if (!frame) return;
  if (frame->handler_) frame->handler_->ThemeChanged();
  for (TDrawFrame* child = frame->first_; child; child = child->next_) NotifyThemeChangedTree(child);
}

void TDrawFrame::Dispose() {
  // The handler is detached first, so nothing reaches a handler through a frame being disposed.
  if (handler_) handler_->SetFrame(nullptr);
  Unlink();
  // Each child is unlinked before it is freed, which advances first_ and ends the loop. It also
  // makes the child's own Unlink a no-op when it disposes its subtree.
  while (TDrawFrame* child = first_) {
    child->Unlink();
    child->Free();
  }
  TRefObject::Dispose();
}

// ---- TDrawSurface ----------------------------------------------------------------------------

void TDrawSurface::TileImage(TBitmap* bitmap, const TRect& rect, TPoint origin) {
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1 || IsRectEmpty(rect)) return;
  const int64_t w = bitmap->Width, h = bitmap->Height;
  // Finds the grid line at or left of the rectangle. For example, left 5 with origin 0 and width 4
  // starts at 4, while left 0 with origin 10 starts at 10 + (-3 x 4) = -2.
  const int64_t firstX = origin.x + FloorDiv(int64_t{rect.left} - origin.x, w) * w;
  const int64_t firstY = origin.y + FloorDiv(int64_t{rect.top} - origin.y, h) * h;
  // The 64-bit positions keep origin plus tile multiples from overflowing before the comparison
  // with the rectangle's edges.
  for (int64_t y = firstY; y < rect.bottom; y += h)
    for (int64_t x = firstX; x < rect.right; x += w)
      DrawImage(bitmap, rect, static_cast<int32_t>(x), static_cast<int32_t>(y));
}
