/*
 * Implements a themed scroll bar built from five child parts: two buttons, the thumb and two track
 * halves, laid out from the theme on each resize or state change. Each part folds its enabled,
 * hot, pressed and bar-hot flags into a state. It then asks the theme for that state's image name
 * and transition time, and draws the image through the theme. Buttons and track halves repeat a
 * step on a timer while pressed, and the thumb maps pointer drags to positions. Start-up installs
 * this allocator over the previous one and keeps that one as a fallback for style sets without a
 * scroll-bar theme.
 */
#include "RoViz/Composite/oxThemedScrollBar.h"

#include <algorithm>

namespace {

// The delays in ms before the first repeat and between later ones, and how far across and along
// the track the pointer may stray while dragging the thumb before the position returns to where
// the drag began.
constexpr int32_t kFirstDelay = 500, kRepeatDelay = 50, kSnapAcross = 128, kSnapAlong = 64;

TAllocFrameScrollBarHook gPreviousAllocator = nullptr;

TFrameScrollBarTheme* FindTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TList* themes = styles->GetThemeList();
  for (int32_t i = 0; i < themes->Count(); ++i)
    if (auto* theme = dynamic_cast<TFrameScrollBarTheme*>(themes->Get(i))) return theme;
  return nullptr;
}

TFrameScrollBar* AllocThemedScrollBar(TFrameControl* parent, TControlStyles* styles, uint8_t orientation) {
  if (!styles) styles = GlobalControlStyles();
  TFrameScrollBarTheme* theme = FindTheme(styles);
  // Without a scroll-bar theme the previous allocator builds the bar, or nil comes back if there
  // was none.
  if (!theme) return gPreviousAllocator ? gPreviousAllocator(parent, styles, orientation) : nullptr;
  auto* bar = new TThemedFrameScrollBar(parent->CreateChildFrame(), styles, orientation, theme);
  bar->AfterConstruction();
  return bar;
}

bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

// ---- the bar -----------------------------------------------------------------------------------

TThemedFrameScrollBar::TThemedFrameScrollBar(TDrawFrame* frame, TRefObject* source, uint8_t orientation,
                                             TFrameScrollBarTheme* theme)
    : TFrameScrollBar(frame, source, orientation), theme_(theme) {
  // Kinds 0 and 1 are buttons, 2 the thumb and 3 and 4 track halves; the kind also indexes parts_,
  // the layout rectangles and the repeat steps.
  for (uint8_t kind = 0; kind < 5; ++kind) {
    TDrawFrame* child = CreateChildFrame();
    TThemedScrollBarPart* part;
    if (kind < 2) part = new TThemedScrollBarButton(child, this, kind);
    else if (kind == 2) part = new TThemedScrollBarThumb(child, this, kind);
    else part = new TThemedScrollBarTrack(child, this, kind);
    part->AfterConstruction();
    parts_[kind] = part;
  }
}

void TThemedFrameScrollBar::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameScrollBar::ConstrainSize(width, height);
  TSize size{};
  theme_->GetDefaultSize(GetStyles(), ThemeOrientation(), size);
  // Orientation 0 fixes the height to the theme's size and any other orientation fixes the width;
  // the length stays as the base class allowed.
  if (ThemeOrientation() == 0) height = size.cy;
  else width = size.cx;
}

void TThemedFrameScrollBar::LayoutParts() {
  TRect rects[5];
  // The rectangles depend on position and page size, so layout runs again on each state change as
  // well as on resize.
  LayoutScrollBarParts(theme_, TSize{width_, height_}, ThemeOrientation(), position_, pageSize_, rects);
  for (int32_t i = 0; i < 5; ++i) {
    parts_[i]->SetPosition(rects[i].left, rects[i].top);
    parts_[i]->AdjustSize(rects[i].right - rects[i].left, rects[i].bottom - rects[i].top);
  }
}

void TThemedFrameScrollBar::Resized() {
  LayoutParts();
  TFrameScrollBar::Resized();
}

void TThemedFrameScrollBar::StateChanged(intptr_t parameter) {
  LayoutParts();
  TFrameScrollBar::StateChanged(parameter);
}

void TThemedFrameScrollBar::EnabledChanged() {
  TFrameScrollBar::EnabledChanged();
  for (TThemedScrollBarPart* part : parts_) part->UpdateState();
  InvalidateAll();
}

void TThemedFrameScrollBar::UpdateBarHot() {
  bool any = false;
  // The bar counts as hot while any part is hot or pressed, so every part can show its bar-hot
  // look.
  for (TThemedScrollBarPart* part : parts_) any |= part->Hot() || part->Pressed();
  for (TThemedScrollBarPart* part : parts_) part->SetBarHot(any);
}

// ---- parts -------------------------------------------------------------------------------------

TThemedScrollBarPart::TThemedScrollBarPart(TDrawFrame* frame, TThemedFrameScrollBar* bar, uint8_t kind)
    : TThemedControlAnimatedPart(frame), bar_(bar), kind_(kind) {}

void TThemedScrollBarPart::UpdateState() {
  // State bits are 1 disabled, 2 hot, 4 pressed and 8 bar hot; e.g. an enabled part that is hot
  // and pressed is state 6.
  const uint8_t state = static_cast<uint8_t>((IsEnabled() ? 0 : 1) | (hot_ ? 2 : 0) | (pressed_ ? 4 : 0) |
                                             (barHot_ ? 8 : 0));
  std::u16string name;
  bar_->Theme()->GetPartImageName(kind_, state, name, bar_->ThemeOrientation());
  int32_t ms = 0;
  // The transition time depends on the previous state, so lastState_ is updated only after the
  // theme has been asked.
  const bool animate = bar_->Theme()->GetTransitionTime(lastState_, state, ms);
  lastState_ = state;
  SetImageState(name, animate ? ms : 0);
}

void TThemedScrollBarPart::GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
  image = bar_->Theme()->DrawPartImage(key, TSize{width_, height_}, offset);
}

void TThemedScrollBarPart::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  UpdateState();
  bar_->UpdateBarHot();
}

void TThemedScrollBarPart::SetPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  UpdateState();
  bar_->UpdateBarHot();
  // The pressed hook runs after the new look is set.
  PressedChanged();
}

void TThemedScrollBarPart::SetBarHot(bool barHot) {
  if (barHot == barHot_) return;
  barHot_ = barHot;
  UpdateState();
}

void TThemedScrollBarPart::MouseEvent(TFrameMouseData* mouse) {
  TThemedControlAnimatedPart::MouseEvent(mouse);
  switch (mouse->Action) {
    case TFrameMouseData::kMove:
      // Hover follows the pointer on every move, also while pressed, so a held button stops
      // repeating once the pointer leaves it.
      SetHot(PointInside(mouse->LocalX, mouse->LocalY) != 0);
      break;
    case TFrameMouseData::kDown:
    case TFrameMouseData::kDoubleClick:
      // Only button 1 presses; a double click presses like a down.
      if (mouse->Button == 1) {
        SetHot(PointInside(mouse->LocalX, mouse->LocalY) != 0);
        SetPressed(true);
      }
      break;
    case TFrameMouseData::kUp:
      if (mouse->Button == 1) SetPressed(false);
      break;
    default:
      break;
  }
}

void TThemedScrollBarPart::MouseLeave() {
  TThemedControlAnimatedPart::MouseLeave();
  SetHot(false);
}

// ---- repeating parts ---------------------------------------------------------------------------

void TThemedScrollBarRepeater::Dispose() {
  StopTimer();
  TThemedScrollBarPart::Dispose();
}

void TThemedScrollBarRepeater::StopTimer() {
  if (timer_) RemoveTimerEvent(timer_);
}

void TThemedScrollBarRepeater::Step() {
  const float small = bar_->SmallStep(), large = bar_->LargeStep();
  // Indexed by kind: buttons move by the small step, track halves by the large step, and the thumb
  // by 0.
  const float steps[5] = {-small, small, 0, -large, large};
  bar_->SetRange(bar_->Position() + steps[kind_], bar_->PageSize());
}

void TThemedScrollBarRepeater::PressedChanged() {
  StopTimer();
  if (!pressed_) return;
  // The first step happens at once; repeats follow after 500 ms and then every 50 ms.
  Step();
  firstTick_ = true;
  timer_ = AddTimerEvent(kFirstDelay, TTimerEventMethod::Of<&TThemedScrollBarRepeater::OnRepeat>(this));
}

void TThemedScrollBarRepeater::OnRepeat(TMultiTimerEvent*) {
  if (hot_) Step();
  // After the first delayed tick, the timer is replaced by one using the shorter repeat delay.
  if (firstTick_ && timer_) {
    firstTick_ = false;
    StopTimer();
    timer_ = AddTimerEvent(kRepeatDelay, TTimerEventMethod::Of<&TThemedScrollBarRepeater::OnRepeat>(this));
  }
}

void TThemedScrollBarTrack::MouseEvent(TFrameMouseData* mouse) {
  TPoint at{};
  GetPosition(at);
  // The pointer is kept in the bar's space, so it still makes sense after layout moves this track
  // half.
  lastMouse_ = TPoint{mouse->LocalX + at.x, mouse->LocalY + at.y};
  TThemedScrollBarRepeater::MouseEvent(mouse);
}

void TThemedScrollBarTrack::OnRepeat(TMultiTimerEvent* event) {
  // The thumb may have moved over the pointer since the last step.
  TPoint at{};
  GetPosition(at);
  // hot_ decides whether OnRepeat steps, so paging stops once the half no longer lies under the
  // pointer.
  SetHot(Inside(TRect{at.x, at.y, at.x + width_, at.y + height_}, lastMouse_.x, lastMouse_.y));
  TThemedScrollBarRepeater::OnRepeat(event);
}

// ---- thumb -------------------------------------------------------------------------------------

void TThemedScrollBarThumb::MouseEvent(TFrameMouseData* mouse) {
  if (mouse->Action == TFrameMouseData::kDown && mouse->Button == 1) {
    // Window coordinates, thumb origin and position at the press are kept so that each move is
    // measured from the press, not from the last move.
    pressMouse_ = TPoint{mouse->WindowX, mouse->WindowY};
    GetPosition(pressThumb_);
    pressPosition_ = bar_->Position();
  }
  TThemedScrollBarPart::MouseEvent(mouse);
  if (mouse->Action != TFrameMouseData::kMove || !pressed_) return;
  const uint8_t orientation = bar_->ThemeOrientation();
  TRect track{};
  bar_->Theme()->GetTrackRect(TSize{bar_->GetWidth(), bar_->GetHeight()}, orientation, track);
  const int32_t across = kSnapAcross, along = kSnapAlong;
  const TRect wide = orientation == 0
                         ? TRect{track.left - along, track.top - across, track.right + along, track.bottom + across}
                         : TRect{track.left - across, track.top - along, track.right + across, track.bottom + along};
  // The pointer in the bar's space: its position on the thumb plus the thumb's.
  TPoint at{};
  GetPosition(at);
  const int32_t x = mouse->LocalX + at.x, y = mouse->LocalY + at.y;
  float delta = 0;
  if (Inside(wide, x, y)) {
    const int32_t length = orientation == 0 ? track.right - track.left : track.bottom - track.top;
    const int32_t free = length - (orientation == 0 ? width_ : height_);
    const int32_t moved = orientation == 0 ? mouse->WindowX - pressMouse_.x : mouse->WindowY - pressMouse_.y;
    // The drag is scaled by the free track length; e.g. track 200, thumb 40 and a move of 40 add
    // 40 / 160 = 0.25 to the press position. Outside the wide rectangle delta stays 0, which
    // returns the bar to its press position.
    if (free > 0) delta = static_cast<float>(moved) / static_cast<float>(free);
  }
  bar_->SetRange(pressPosition_ + delta, bar_->PageSize());
}

// ---- start-up ----------------------------------------------------------------------------------

namespace {
int32_t gThemedScrollBarInit = 0;
}  // namespace

// Counted: a second start would keep its own allocator as the fallback and loop.
void InitThemedScrollBar() {
  // Only the first start-up installs the allocator; later calls only count.
  if (gThemedScrollBarInit++ != 0) return;
  gPreviousAllocator = AllocFrameScrollBar;
  AllocFrameScrollBar = &AllocThemedScrollBar;
}

void DoneThemedScrollBar() {
  if (gThemedScrollBarInit <= 0 || --gThemedScrollBarInit != 0) return;
  // The old hook comes back only if no later allocator replaced this one.
  if (AllocFrameScrollBar == &AllocThemedScrollBar) AllocFrameScrollBar = gPreviousAllocator;
  gPreviousAllocator = nullptr;
}
