/*
 * Implements the frame control tree: style sets, the refresh clock, the base control and the root
 * control. Every virtual notification forwards to FireEvent with a numbered id, which does nothing
 * until GetEvents has created the events object. Parent and child links are read from the draw
 * frames: a frame counts only when its handler is a TFrameControl. Freeing a control disposes it
 * at once, but FreeInstance queues its memory on a deferred list that FreeDeferredControls empties
 * in batches. Refresh subscribers join their root's notifier, or the global one when the top
 * control is not a TRootControl.
 */
#include "RoViz/Composite/oxFrameControls.h"

#include <algorithm>
#include <utility>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxRectUtils.h"

// Copied into Wheel by every new control; HitTest refuses wheel actions while Wheel is 0.
uint8_t DefaultControlWheel = 1;

namespace {

TRef<TControlStyles> gStyles;
TRef<TTimeRefreshNotifier> gRefreshNotifier;  // for controls outside any root
// Left empty, Period asks GetDisplayRefreshRate instead.
TRefreshRateHook gRefreshRate;

// One queued release: FreeInstance fills both fields with the control, DeferRelease leaves control
// null.
struct Deferred {
  TRefObject* object;
  TFrameControl* control;  // set: release the control's memory; else release a reference
};
// A function-local static is built on its first call, so the list exists whenever the first
// control is freed, whatever the order of static initialization.
std::vector<Deferred>& DeferredList() {
  static std::vector<Deferred> list;
  return list;
}

// Null for any handler that is not a control; the tree walks below use this to skip frames owned
// by other handlers.
TFrameControl* AsControl(TFrameHandler* handler) { return dynamic_cast<TFrameControl*>(handler); }
TFrameControl* ControlOf(TDrawFrame* frame) { return frame ? AsControl(frame->Handler()) : nullptr; }


}  // namespace

// ---- brushes and styles ----------------------------------------------------------------------

void TFrameBrush::Fill(TDrawSurface* surface, const TRect& rect) { surface->FillRect(rect, GetColor()); }

// Fills only the overlap: rect {0,0,10,10} with clip {5,5,20,20} gives part {5,5,10,10}. Fill is
// virtual, so a subclass's fill is the one applied to the part.
void TFrameBrush::FillClipped(TDrawSurface* surface, const TRect& rect, const TRect& clip) {
  TRect part{std::max(rect.left, clip.left), std::max(rect.top, clip.top), std::min(rect.right, clip.right),
             std::min(rect.bottom, clip.bottom)};
  if (IsRectEmpty(part)) return;
  Fill(surface, part);
}

TControlStyles::TControlStyles() {}

TList* TControlStyles::GetThemeList() {
  if (!themes_) themes_ = MakeRef<TList>();
  return themes_.get();
}

// Copies the public fields only; the theme list stays with this set. Null or self does nothing.
void TControlStyles::Assign(TControlStyles* other) {
  if (!other || other == this) return;
  ControlFont = other->ControlFont;
  WindowFont = other->WindowFont;
  DefaultFont = other->DefaultFont;
  BorderColor = other->BorderColor;
  InfoBackColor = other->InfoBackColor;
  WindowColor = other->WindowColor;
  FaceColor = other->FaceColor;
  FrameColor = other->FrameColor;
  LightColor = other->LightColor;
  HighlightColor = other->HighlightColor;
  ShadowColor = other->ShadowColor;
  DarkShadowColor = other->DarkShadowColor;
  FaceWindowBlend = other->FaceWindowBlend;
  ScaleX = other->ScaleX;
  ScaleY = other->ScaleY;
  FaceBrush = other->FaceBrush;
  Pattern = other->Pattern;
}

// FreeItems releases the registered themes before the list itself is dropped; the base Dispose
// runs last.
void TControlStyles::Dispose() {
  FaceBrush.reset();
  if (themes_) themes_->FreeItems();
  themes_.reset();
  Pattern.reset();
  TRefObject::Dispose();
}

TControlStyles* GlobalControlStyles() { return gStyles.get(); }
void SetGlobalControlStyles(TRef<TControlStyles> styles) { gStyles = std::move(styles); }

// ---- key record, events with helpers -----------------------------------------------------------

bool TKeyboardData::IsKeyDown(int32_t key) {
  // A one-key range through the abstract GetKeysDown.
  bool down = false;
  GetKeysDown(key, 1, &down);
  return down;
}

TList* TEventsWithTags::GetHelperList() {
  if (!helpers_) helpers_ = MakeRef<TList>();
  return helpers_.get();
}

// The helpers are freed before the list is dropped, then the base events are disposed.
void TEventsWithTags::Dispose() {
  if (helpers_) helpers_->FreeItems();
  helpers_.reset();
  TEvents::Dispose();
}

// ---- refresh clock -----------------------------------------------------------------------------

void SetRefreshRateHook(TRefreshRateHook hook) { gRefreshRate = std::move(hook); }

TTimeRefreshNotifier::TTimeRefreshNotifier(TRootControl* root) : TRefreshNotifier(root), root_(root) {}

// Integer division: 60 Hz gives 16 ms, 144 Hz gives 6 ms; an unknown rate (zero or negative) falls
// back to 16 ms.
int32_t TTimeRefreshNotifier::Period() {
  const int32_t rate = gRefreshRate ? gRefreshRate() : GetDisplayRefreshRate();
  if (rate <= 0) return 16;
  // Above 1000 Hz the integer period would be 0, which stops no clock but starts none either.
  return std::max(1, 1000 / rate);
}

// Acts only when the subscriber state and the timer state disagree: subscribers but no timer
// starts one, a timer without subscribers removes it.
void TTimeRefreshNotifier::Update() {
  const bool subscribers = Find(2);
  if (subscribers == (timer_ != nullptr)) return;
  if (timer_) RemoveTimerEvent(timer_);
  else timer_ = AddTimerEvent(Period(), TTimerEventMethod::Of<&TTimeRefreshNotifier::OnTimer>(this));
}

bool TTimeRefreshNotifier::Tick() {
  // Holds a reference during Fire, so a subscriber that drops the last outside reference cannot
  // free the notifier in the middle of the tick.
  TRef<TTimeRefreshNotifier> hold = TRef<TTimeRefreshNotifier>::Share(this);
  const bool received = Fire(2, 0);
  if (received && root_) root_->AfterRefresh();
  // Nobody listened to this tick, so the clock stops until Update is called again.
  if (!received) Stop();
  return received;
}

void TTimeRefreshNotifier::OnTimer(TMultiTimerEvent*) { Tick(); }

void TTimeRefreshNotifier::Stop() {
  if (timer_) RemoveTimerEvent(timer_);
}

// The timer is removed first so its callback cannot reach a disposed notifier.
void TTimeRefreshNotifier::Dispose() {
  Stop();
  TRefreshNotifier::Dispose();
}

// ---- TFrameControl -----------------------------------------------------------------------------

TFrameControl::TFrameControl(TDrawFrame* frame) {
  // The frame must exist and must not already carry a handler.
  KAV_ASSERT(frame != nullptr && frame->Handler() == nullptr, "Assertion failure");
  Wheel = DefaultControlWheel;
  // Goes through the override, so a parent control on the frame's parent gets ChildAdded.
  SetFrame(frame);
}

// Tag 2 comes from the refresh notifier and becomes this control's own event 2 through Refresh.
void TFrameControl::HandleEvent(TRefObject*, int32_t tag, intptr_t) {
  if (tag == 2) Refresh();
}

// The old parent is read before the base call, because afterwards GetParentControl reports the new
// one. Its active pointer is cleared first so it never points at a departed child, and
// ChildRemoved runs after the move so its child walks no longer find this control.
void TFrameControl::SetFrame(TDrawFrame* frame) {
  if (frame == GetFrame()) return;
  TFrameControl* oldParent = GetParentControl();
  if (oldParent && oldParent->activeChild_ == this) oldParent->activeChild_ = nullptr;
  TFrameHandler::SetFrame(frame);
  if (oldParent) oldParent->ChildRemoved(this);
  if (TFrameControl* parent = GetParentControl()) parent->ChildAdded(this);
}

void TFrameControl::ThemeChanged() {}
void TFrameControl::BeforeMove() { FireEvent(9, 0); }
void TFrameControl::AfterMove() { FireEvent(10, 0); }

// Zeroing the count makes the next Invalidate replace the rectangle instead of merging into it.
void TFrameControl::TakeUpdateRect(TRect& out) {
  out = updateRect_;
  updateCount_ = 0;
}

void TFrameControl::Paint(TDrawSurface*) {}

int32_t TFrameControl::HitTest(TFrameMouseData* mouse) {
  if (mouse->Action == TFrameMouseData::kWheel && !Wheel) return 0;
  return PointInside(mouse->LocalX, mouse->LocalY);
}

void TFrameControl::MouseEvent(TFrameMouseData* mouse) { FireEvent(11, reinterpret_cast<intptr_t>(mouse)); }
void TFrameControl::MouseLeave() { FireEvent(12, 0); }
bool TFrameControl::GetTabStop() { return tabStop_; }
void TFrameControl::SetTabStop(bool value) { tabStop_ = value; }
uint8_t TFrameControl::GetNavigationKinds() { return 3; }

// Frames without a control are skipped, so the next control may sit several frames further on.
TFrameControl* TFrameControl::GetNextSibling() {
  TDrawFrame* frame = GetFrame();
  for (TDrawFrame* f = frame ? frame->NextSibling() : nullptr; f; f = f->NextSibling())
    if (TFrameControl* control = ControlOf(f)) return control;
  return nullptr;
}

void TFrameControl::BeforeActiveChange() { FireEvent(19, 0); }
void TFrameControl::AfterActiveChange() { FireEvent(18, 0); }
void TFrameControl::ChildAdded(TFrameControl* child) { FireEvent(16, reinterpret_cast<intptr_t>(child)); }
void TFrameControl::ChildRemoved(TFrameControl* child) { FireEvent(17, reinterpret_cast<intptr_t>(child)); }

// Negative sizes become 0; AdjustSize applies this before comparing with the current size.
void TFrameControl::ConstrainSize(int32_t& width, int32_t& height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
}

void TFrameControl::BeforeResize() {
  InvalidateAll();
  FireEvent(7, 0);
}

void TFrameControl::Resized() {
  InvalidateAll();
  FireEvent(8, 0);
}

void TFrameControl::InvalidateAll() { Invalidate(TRect{0, 0, width_, height_}); }

// Only children that inherit (state 0) can change with this one; each passes the call on to its
// own inheriting children.
void TFrameControl::EnabledChanged() {
  FireEvent(6, 0);
  for (TFrameControl* child = FirstChild(); child; child = NextChild(child))
    if (child->enabledState_ == 0) child->EnabledChanged();
}

void TFrameControl::Notify20() { FireEvent(20, 0); }
void TFrameControl::FocusChanged() { FireEvent(5, 0); }
void TFrameControl::ActiveChanged(bool active) { FireEvent(active ? 3 : 4, 0); }
void TFrameControl::FocusedKeyEvent(TKeyboardData* key) { FireEvent(14, reinterpret_cast<intptr_t>(key)); }
void TFrameControl::KeyEvent(TKeyboardData* key) { FireEvent(15, reinterpret_cast<intptr_t>(key)); }
void TFrameControl::StateChanged(intptr_t parameter) { FireEvent(1, parameter); }
void TFrameControl::Click() { FireEvent(13, 0); }
void TFrameControl::Refresh() { FireEvent(2, 0); }

// Climbs to the top control; a top without a global style set gets a default-constructed font.
void TFrameControl::GetFont(TFrameFontInfo& out) {
  if (TFrameControl* parent = GetParentControl()) parent->GetFont(out);
  else if (gStyles) out = gStyles->DefaultFont;
  else out = TFrameFontInfo{};
}

void TFrameControl::ParentFontChanged(bool&) {}

TControlStyles* TFrameControl::GetStyles() {
  if (TFrameControl* parent = GetParentControl()) return parent->GetStyles();
  return gStyles.get();
}

TDrawFrame* TFrameControl::CreateChildFrame() {
  KAV_ASSERT(GetFrame() != nullptr, "Assertion failure");
  return GetFrame()->InsertAfter(nullptr);
}

// Returns 1 inside and 0 outside; width 10 covers x 0 to 9. Overrides may return other nonzero hit
// values, which FindControlAt hands back.
int32_t TFrameControl::PointInside(int32_t x, int32_t y) {
  return x >= 0 && x < width_ && y >= 0 && y < height_ ? 1 : 0;
}

// The root's override does nothing, so the call ends at the top control.
void TFrameControl::RecheckMouse() {
  TFrameControl* top = GetTopControl();
  if (top && top != this) top->RecheckMouse();
}

// Adds each control's frame position on the way up, the top's included: point (2,3) in a child at
// (10,20) under a top at (5,5) gives (17,28).
void TFrameControl::ClientToRoot(int32_t x, int32_t y, TPoint& out) {
  TPoint position;
  GetPosition(position);
  if (TFrameControl* parent = GetParentControl()) parent->ClientToRoot(x + position.x, y + position.y, out);
  else out = TPoint{position.x + x, position.y + y};
}

int32_t TFrameControl::GetWidth() { return width_; }
int32_t TFrameControl::GetHeight() { return height_; }

TEventsWithTags* TFrameControl::GetEvents() {
  if (!events_) events_ = MakeRef<TEventsWithTags>(this);
  return events_.get();
}

TList* TFrameControl::GetHelperList() { return GetEvents()->GetHelperList(); }

void TFrameControl::FireEvent(int32_t id, intptr_t parameter) {
  if (events_) events_->Fire(id, parameter);
}

// Looks at the direct parent frame only; a plain frame in between ends the parent chain.
TFrameControl* TFrameControl::GetParentControl() {
  TDrawFrame* frame = GetFrame();
  return frame ? ControlOf(frame->Parent()) : nullptr;
}

// Unlike GetParentControl, this scans every ancestor frame and keeps the outermost that carries a
// control.
TFrameControl* TFrameControl::GetTopControl() {
  TFrameControl* top = GetFrame() ? this : nullptr;
  for (TDrawFrame* f = GetFrame(); f; f = f->Parent())
    if (TFrameControl* control = ControlOf(f)) top = control;
  return top;
}

TRootControl* TFrameControl::GetRootControl() { return dynamic_cast<TRootControl*>(GetTopControl()); }

TFrameControl* TFrameControl::FirstChild() {
  for (TDrawFrame* f = GetFrame() ? GetFrame()->FirstChild() : nullptr; f; f = f->NextSibling())
    if (TFrameControl* control = ControlOf(f)) return control;
  return nullptr;
}

TFrameControl* TFrameControl::LastChild() {
  for (TDrawFrame* f = GetFrame() ? GetFrame()->LastChild() : nullptr; f; f = f->PrevSibling())
    if (TFrameControl* control = ControlOf(f)) return control;
  return nullptr;
}

TFrameControl* TFrameControl::NextChild(TFrameControl* child) { return child ? child->GetNextSibling() : nullptr; }

TFrameControl* TFrameControl::PrevChild(TFrameControl* child) {
  for (TDrawFrame* f = child && child->GetFrame() ? child->GetFrame()->PrevSibling() : nullptr; f; f = f->PrevSibling())
    if (TFrameControl* control = ControlOf(f)) return control;
  return nullptr;
}

// Nothing happens when the constrained size is unchanged: AdjustSize(-5, 10) on a 0 x 10 control
// fires no events.
void TFrameControl::AdjustSize(int32_t width, int32_t height) {
  ConstrainSize(width, height);
  if (width == width_ && height == height_) return;
  BeforeResize();
  width_ = width;
  height_ = height;
  Resized();
}

void TFrameControl::SetPosition(int32_t x, int32_t y) {
  if (GetFrame()) GetFrame()->SetPosition(TPoint{x, y});
}

void TFrameControl::GetPosition(TPoint& out) { out = GetFrame() ? GetFrame()->Position() : TPoint{0, 0}; }

// The first call after TakeUpdateRect takes the rectangle as given; later calls widen it to the
// bounding box and ignore empty ones. {0,0,10,10} then {5,5,20,8} gives {0,0,20,10}.
void TFrameControl::Invalidate(const TRect& rect) {
  if (updateCount_ == 0) {
    updateRect_ = rect;
  } else if (IsRectEmpty(updateRect_)) {
    updateRect_ = IsRectEmpty(rect) ? TRect{0, 0, 0, 0} : rect;
  } else if (!IsRectEmpty(rect)) {
    updateRect_ = TRect{std::min(updateRect_.left, rect.left), std::min(updateRect_.top, rect.top),
                        std::max(updateRect_.right, rect.right), std::max(updateRect_.bottom, rect.bottom)};
  }
  ++updateCount_;
  if (GetFrame()) GetFrame()->Invalidate();
}

// Enabling stores 0 (inherit), not 1, so SetEnabled(true) under a disabled parent leaves the
// control disabled; EnabledChanged fires only when the effective state flips.
void TFrameControl::SetEnabled(bool enabled) {
  const bool before = IsEnabled();
  enabledState_ = enabled ? 0 : 2;
  if (IsEnabled() != before) EnabledChanged();
}

bool TFrameControl::IsEnabled() {
  if (enabledState_ == 1) return true;
  if (enabledState_ == 2) return false;
  TFrameControl* parent = GetParentControl();
  return parent ? parent->IsEnabled() : true;
}

bool TFrameControl::IsVisible() { return GetFrame() && GetFrame()->Visible(); }

// Only a child of this control or null is accepted. The old pointer is cleared before the old
// child's notifications, and the new child is focused only when this control holds the focus.
void TFrameControl::SetActiveChild(TFrameControl* child) {
  if (child && child->GetParentControl() != this) return;
  if (child == activeChild_) return;
  BeforeActiveChange();
  if (TFrameControl* old = std::exchange(activeChild_, nullptr)) {
    old->ActiveChanged(false);
    if (old->focused_) old->SetFocused(false);
  }
  activeChild_ = child;
  if (child) {
    child->ActiveChanged(true);
    if (focused_) child->SetFocused(true);
  }
  AfterActiveChange();
}

// Passes the change down the active-child chain.
void TFrameControl::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  FocusChanged();
  if (activeChild_ && activeChild_->focused_ != focused) activeChild_->SetFocused(focused);
}

// Makes each ancestor point its active child down the path to this control, then focuses the top,
// whose SetFocused runs back down that chain.
void TFrameControl::Focus() {
  if (focused_) return;
  if (TFrameControl* parent = GetParentControl()) {
    parent->SetActiveChild(this);
    parent->Focus();
  } else {
    SetFocused(true);
  }
}

// A child that clears descend keeps its subtree from being told.
void TFrameControl::NotifyFontChangedChildren(TFrameControl* control) {
  if (!control) return;
  for (TFrameControl* child = control->FirstChild(); child; child = control->NextChild(child)) {
    bool descend = true;
    child->ParentFontChanged(descend);
    if (descend) NotifyFontChangedChildren(child);
  }
}

TRefreshNotifier* GlobalRefreshNotifier(bool create) {
  if (!gRefreshNotifier && create) gRefreshNotifier = MakeRef<TTimeRefreshNotifier>(nullptr);
  return gRefreshNotifier.get();
}

namespace {

TRefreshNotifier* NotifierFor(TFrameControl* control, bool create) {
  if (TRootControl* root = control->GetRootControl()) return root->RefreshNotifier();
  return GlobalRefreshNotifier(create);
}

}  // namespace

// Update starts the clock once the first subscriber has joined.
void TFrameControl::SubscribeRefresh(TFrameControl* control) {
  if (!control) return;
  TRefreshNotifier* notifier = NotifierFor(control, true);
  notifier->Add(2, control);
  notifier->Update();
}

// Passes false so unsubscribing never creates a global notifier.
void TFrameControl::UnsubscribeRefresh(TFrameControl* control) {
  if (!control) return;
  if (TRefreshNotifier* notifier = NotifierFor(control, false)) {
    notifier->Remove(2, control);
    notifier->Update();
  }
}

// For the chain root, A, B with B focused, the order is B FocusedKeyEvent, B KeyEvent, A KeyEvent,
// root KeyEvent, stopping once Handled is set.
void TFrameControl::RouteKeyEvent(TFrameControl* control, TKeyboardData* key) {
  if (!control || !key) return;
  // Controls freed by a handler keep their memory until the deferred release.
  std::vector<TFrameControl*> path;
  for (TFrameControl* c = control; c; c = c->activeChild_) path.push_back(c);
  TFrameControl* focused = path.back();
  focused->FocusedKeyEvent(key);
  if (!key->Handled) focused->KeyEvent(key);
  // Starts at the focused control's parent (index size - 2) and runs to index 0.
  for (size_t i = path.size() - 1; i-- > 0 && !key->Handled;) path[i]->KeyEvent(key);
}

// Event 0 fires while the children and frame are still attached. Each pass frees the first child
// and detaches it when it survives, so FirstChild always moves on.
void TFrameControl::Dispose() {
  FireEvent(0, 0);
  activeChild_ = nullptr;
  while (TFrameControl* child = FirstChild()) {
    // A child somebody else still holds stays alive, but leaves this tree with its frame.
    child->Free();
    if (child->GetFrame()) child->SetFrame(nullptr);
  }
  if (TDrawFrame* frame = GetFrame()) {
    SetFrame(nullptr);
    frame->Free();
  }
  events_.reset();
  TFrameHandler::Dispose();
}

// Freed stops RefreshNotifier from making a new notifier for a dying root.
void TFrameControl::FreeInstance() {
  freed_ = true;
  DeferredList().push_back(Deferred{this, this});
}

// ---- TRootControl ------------------------------------------------------------------------------

namespace {

// Checked before the control attaches, so that a refused root leaves the frame as it was.
TDrawFrame* RootFrame(TDrawFrame* frame) {
  // Runs in the initializer list, before the base constructor attaches the control.
  KAV_ASSERT(!frame || !ControlOf(frame->Parent()), "Assertion failure");
  return frame;
}

}  // namespace

TRootControl::TRootControl(TDrawFrame* frame) : TFrameControl(RootFrame(frame)) {}

TRef<TRefreshNotifier> TRootControl::CreateRefreshNotifier() {
  return MakeRef<TTimeRefreshNotifier>(this);
}

TRefreshNotifier* TRootControl::RefreshNotifier() {
  if (!notifier_ && !Freed()) notifier_ = CreateRefreshNotifier();
  return notifier_.get();
}

void TRootControl::AfterRefresh() {}
bool TRootControl::IsWindowFocused() { return focused_; }
void TRootControl::RecheckMouse() {}

// Tab must be character 9 with no modifier but Shift; the arrows are virtual keys 37 to 40 (left,
// up, right, down). Shift+Tab, left and up move backwards; Ctrl+Tab (ShiftState 8) passes through.
void TRootControl::KeyEvent(TKeyboardData* key) {
  TFrameControl::KeyEvent(key);
  if (key->Handled) return;
  const bool tab = key->Kind == TKeyboardData::kChar && key->Key == 9 && (key->ShiftState & ~2) == 0;
  const bool arrow = key->Kind == TKeyboardData::kKeyDown && key->Key >= 37 && key->Key <= 40;
  if (!tab && !arrow) return;
  NavigationKind = tab ? 0 : 1;
  const bool backwards = tab ? (key->ShiftState & 2) != 0 : (key->Key == 37 || key->Key == 38);
  MoveFocus(!backwards);
  key->Handled = 1;
}

namespace {

struct NavNode {
  TFrameControl* control;
  bool candidate;
};

// The visible flag passes down, so a hidden control hides its subtree. Every control is recorded,
// even non-candidates, so MoveFocus can find the current one.
void CollectPreOrder(TFrameControl* control, bool shown, uint8_t kindBit, std::vector<NavNode>& out) {
  const bool visible = shown && control->IsVisible();
  const bool candidate = visible && control->GetTabStop() && (control->GetNavigationKinds() & kindBit) &&
                         control->IsEnabled();
  out.push_back(NavNode{control, candidate});
  for (TFrameControl* child = control->FirstChild(); child; child = control->NextChild(child))
    CollectPreOrder(child, visible, kindBit, out);
}

}  // namespace

// For order [root, A, B, C] with candidates A and C and focus on B, forward picks C and backward
// picks A; both searches wrap round. A current control missing from the list gives index = count,
// so the search starts from one end.
void TRootControl::MoveFocus(bool forward) {
  std::vector<NavNode> order;
  CollectPreOrder(this, true, static_cast<uint8_t>(1u << NavigationKind), order);
  TFrameControl* current = this;
  while (current->ActiveChild()) current = current->ActiveChild();
  const auto at = std::find_if(order.begin(), order.end(), [&](const NavNode& n) { return n.control == current; });
  const ptrdiff_t index = at - order.begin();
  const ptrdiff_t count = static_cast<ptrdiff_t>(order.size());
  TFrameControl* found = nullptr;
  if (forward) {
    for (ptrdiff_t i = index + 1; i < count && !found; ++i)
      if (order[static_cast<size_t>(i)].candidate) found = order[static_cast<size_t>(i)].control;
    for (ptrdiff_t i = 0; i < count && !found; ++i)
      if (order[static_cast<size_t>(i)].candidate) found = order[static_cast<size_t>(i)].control;
  } else {
    for (ptrdiff_t i = std::min(index, count) - 1; i >= 0 && !found; --i)
      if (order[static_cast<size_t>(i)].candidate) found = order[static_cast<size_t>(i)].control;
    for (ptrdiff_t i = count - 1; i >= 0 && !found; --i)
      if (order[static_cast<size_t>(i)].candidate) found = order[static_cast<size_t>(i)].control;
  }
  if (!found) return;
  // Clearing the found control's active child makes the focus stop on it, not on a descendant.
  found->SetActiveChild(nullptr);
  found->Focus();
}

namespace {

// Coordinates are local to the control. Children are tried last to first, and before the control
// itself, so the topmost sibling and any child over its parent win.
TFrameControl* FindIn(TFrameControl* control, int32_t x, int32_t y, int32_t& hit, TPoint& local) {
  TDrawFrame* frame = control->GetFrame();
  if (!frame || !frame->Visible()) return nullptr;
  if (frame->Clipped()) {
    const TRect& clip = frame->ClipRect();
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return nullptr;
  }
  for (TFrameControl* child = control->LastChild(); child; child = control->PrevChild(child)) {
    TPoint position;
    child->GetPosition(position);
    if (TFrameControl* found = FindIn(child, x - position.x, y - position.y, hit, local)) return found;
  }
  const int32_t value = control->PointInside(x, y);
  if (value == 0) return nullptr;
  hit = value;
  local = TPoint{x, y};
  return control;
}

}  // namespace

// Moves the window point into the root's own coordinates and rejects an empty root or a point
// outside it.
TFrameControl* TRootControl::FindControlAt(int32_t x, int32_t y, int32_t& hit, TPoint& local) {
  hit = 0;
  if (GetWidth() < 1 || GetHeight() < 1) return nullptr;
  TPoint origin;
  ClientToRoot(0, 0, origin);
  x -= origin.x;
  y -= origin.y;
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return nullptr;
  return FindIn(this, x, y, hit, local);
}

// The timer is stopped before the reference goes, in case someone else still holds the notifier.
void TRootControl::Dispose() {
  if (notifier_) notifier_->Stop();
  notifier_.reset();
  TFrameControl::Dispose();
}

// ---- deferred release --------------------------------------------------------------------------

void DeferRelease(TRefObject* object) {
  if (object) DeferredList().push_back(Deferred{object, nullptr});
}

// Releases can queue further entries; swapping them out keeps the iteration stable, and the loop
// repeats until nothing new arrives.
void FreeDeferredControls() {
  auto& list = DeferredList();
  while (!list.empty()) {
    std::vector<Deferred> batch;
    batch.swap(list);
    for (const Deferred& item : batch) {
      if (item.control) item.control->ReleaseMemory();
      else item.object->Free();
    }
  }
}

int32_t DeferredCount() { return static_cast<int32_t>(DeferredList().size()); }

void InitFrameControls() { DeferredList().clear(); }

// The second pass releases whatever dropping the global notifier queued.
void DoneFrameControls() {
  FreeDeferredControls();
  gRefreshNotifier.reset();
  FreeDeferredControls();
}
