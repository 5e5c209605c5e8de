/*
 * Keeps a bevel and its single client control in step. The first child added becomes the client;
 * its free, resize and move events drive ClientResized, which grows the bevel round it, and
 * ClientMoved, which moves the bevel instead, while Resized fits the client into a resized bevel.
 * The nesting counter and the updating and resizingSelf flags stop each path from answering the
 * changes the others make.
 */
#include "RoViz/Composite/oxFrameBevel.h"

TAllocFrameBevelHook AllocFrameBevel = nullptr;

namespace {

TFrameBevel* AllocDefFrameBevel(TFrameControl* parent) {
  auto* bevel = new TDefFrameBevel(parent->CreateChildFrame());
  bevel->AfterConstruction();
  return bevel;
}

}  // namespace

TFrameBevel::TFrameBevel(TDrawFrame* frame) : TFrameControl(frame) {}

int32_t TFrameBevel::PointInside(int32_t x, int32_t y) { return transparent_ ? 0 : TFrameControl::PointInside(x, y); }

void TFrameBevel::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // Only the first child becomes the client; later children are not tracked.
  if (client_) return;
  client_ = child;
  child->GetEvents()->AddIds({0, 8, 10}, this);
}

void TFrameBevel::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  if (client_ && sender == client_) {
    if (tag == 0) client_ = nullptr;
    else if (tag == 8) ClientResized();
    else if (tag == 10) ClientMoved();
  }
  TFrameControl::HandleEvent(sender, tag, parameter);
}

void TFrameBevel::ClientResized() {
  if (!AutoSize || resizingSelf_ || nesting_ > 0) return;
  TPoint origin{};
  TSize size{};
  BevelRectForClient(TSize{client_->GetWidth(), client_->GetHeight()}, origin, size);
  // Marks that this resize came from the client, so Resized does not fit the client back.
  updating_ = true;
  resizingSelf_ = true;
  AdjustSize(size.cx, size.cy);
  resizingSelf_ = false;
  // Cleared here too: a size that did not change runs no Resized.
  updating_ = false;
}

void TFrameBevel::ClientMoved() {
  if (!FollowClient || nesting_ > 0 || updating_ || resizingSelf_) return;
  TPoint origin{}, at{}, own{};
  TSize size{};
  BevelRectForClient(TSize{client_->GetWidth(), client_->GetHeight()}, origin, size);
  client_->GetPosition(at);
  GetPosition(own);
  ++nesting_;
  // The bevel moves by the client's offset from its origin: a client moved to (5, 3) with origin
  // (0, 0) shifts the bevel by 5, 3 and returns the client to (0, 0).
  SetPosition(own.x + at.x - origin.x, own.y + at.y - origin.y);
  client_->SetPosition(origin);
  --nesting_;
}

void TFrameBevel::FitClient() {
  if (!client_) return;
  TRect r{};
  ClientRectForSize(TSize{width_, height_}, r);
  // While nested, the client's own move and resize events are ignored.
  ++nesting_;
  client_->SetPosition(r.left, r.top);
  client_->AdjustSize(r.right - r.left, r.bottom - r.top);
  --nesting_;
}

void TFrameBevel::Resized() {
  if (AutoSize) {
    if (updating_) updating_ = false;
    else FitClient();
  }
  TFrameControl::Resized();
}

void TFrameBevel::SetAppearanceFlag(uint8_t value) {
  if (value == appearance_) return;
  appearance_ = value;
  LookChanged();
}

void TFrameBevel::SetBevelStyle(uint8_t style) {
  if (style == style_) return;
  style_ = style;
  LookChanged();
}

void TDefFrameBevel::BevelRectForClient(TSize client, TPoint& origin, TSize& size) {
  origin = TPoint{0, 0};
  size = client;
}

void InitFrameBevel() { AllocFrameBevel = &AllocDefFrameBevel; }
