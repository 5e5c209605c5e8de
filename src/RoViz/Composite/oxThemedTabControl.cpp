/*
 * Implements a tab control drawn by a style set's tab theme, together with its tab buttons, scroll
 * arrows and pages, and installs an allocator that creates it. The control keeps a list of pages,
 * and each page holds one tab button. Relayout runs LayoutRow (a scrolling row driven by
 * scrollOffset_) or SqueezeRow (shared widths), then AssignEdgeCodes. The clip flags, scrolled-out
 * state and edge codes these set feed each button's cached picture, hit test and frame clip. State
 * changes drop cached pictures so the next Paint rebuilds them through the theme. Selection runs
 * through SelectPage, which clicks, ArrowStep scrolling and Ctrl+Tab in KeyEvent all reach.
 */
#include "RoViz/Composite/oxThemedTabControl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/oxRectUtils.h"

namespace {

// IsPageSwitchKey compares the key and the shift state against these values exactly, so a shift
// state with any other bits set is not a page switch.
constexpr uint16_t kTabKey = 9;
constexpr uint8_t kCtrl = 8, kCtrlShift = 10;

// The allocator that was installed before InitThemedTabControl. AllocThemedTabControl falls back
// to it when the style set has no tab theme, and DoneThemedTabControl restores it.
TAllocFrameTabControlHook gPreviousAllocator = nullptr;

// Rectangles that only touch count as not overlapping: {0,0,10,10} and {10,0,20,10} give left 10
// and right 10, so the result is the all-zero rectangle.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return TRect{0, 0, 0, 0};
  return r;
}

// Bounding box of both. Callers skip empty rectangles themselves, because an empty rectangle at
// the origin would otherwise stretch the box to 0,0.
TRect Union(const TRect& a, const TRect& b) {
  return TRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
}

// The control's rectangle in its parent's coordinates, built from its position and current size.
TRect ControlRect(TFrameControl* control) {
  TPoint at{};
  control->GetPosition(at);
  return TRect{at.x, at.y, at.x + control->GetWidth(), at.y + control->GetHeight()};
}

// The area the image's bitmap covers with its top-left at offset. It is empty when there is no
// image or no bitmap.
TRect ImageRect(TImage* image, TPoint offset) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return TRect{0, 0, 0, 0};
  return TRect{offset.x, offset.y, offset.x + bitmap->Width, offset.y + bitmap->Height};
}

// Draws only the part of the bitmap inside clip, passing the visible rectangle together with the
// bitmap's origin at. It does nothing for a missing or zero-sized bitmap, or when the bitmap and
// clip do not overlap.
void DrawClipped(TDrawSurface* surface, TImage* image, TPoint at, const TRect& clip) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return;
  const TRect visible = Intersect(TRect{at.x, at.y, at.x + bitmap->Width, at.y + bitmap->Height}, clip);
  if (IsRectEmpty(visible)) return;
  surface->DrawImage(bitmap, visible, at.x, at.y);
}

// Falls back to the global style set when none is given. When that set has no tab theme, it
// returns whatever the previous allocator makes, or nil. On the themed path the control gets a
// child frame of parent, so parent must not be nil.
TFrameTabControl* AllocThemedTabControl(TFrameControl* parent, TControlStyles* styles) {
  if (!styles) styles = GlobalControlStyles();
  TFrameTabControlTheme* theme = FindTabControlTheme(styles);
  if (!theme) return gPreviousAllocator ? gPreviousAllocator(parent, styles) : nullptr;
  auto* control = new TThemedTabControl(parent->CreateChildFrame(), theme);
  control->AfterConstruction();
  return control;
}

}  // namespace

// Linear search: the first entry whose dynamic type is a tab theme wins, so any later tab themes
// in the same list are never used.
TFrameTabControlTheme* FindTabControlTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TList* themes = styles->GetThemeList();
  for (int32_t i = 0; i < themes->Count(); ++i)
    if (auto* theme = dynamic_cast<TFrameTabControlTheme*>(themes->Get(i))) return theme;
  return nullptr;
}

// ---- push controls -----------------------------------------------------------------------------

TPushControl::TPushControl(TDrawFrame* frame) : TFrameControl(frame) {}

// Releases the cached picture before the base class disposes.
void TPushControl::Dispose() {
  image_.reset();
  TFrameControl::Dispose();
}

// Builds the picture if needed and draws it at imageOffset_, cut to the control's own rectangle.
void TPushControl::Paint(TDrawSurface* surface) {
  TImage* image = BuildImage();
  DrawClipped(surface, image, imageOffset_, TRect{0, 0, width_, height_});
}

// A hidden push control never reports a hit, so it never becomes hot or pressed through the mouse.
int32_t TPushControl::PointInside(int32_t x, int32_t y) { return shown_ ? TFrameControl::PointInside(x, y) : 0; }

bool TPushControl::GetVisibleImageRect(TRect& out) {
  out = Intersect(ImageRect(image_.get(), imageOffset_), TRect{0, 0, width_, height_});
  return !IsRectEmpty(out);
}

// Button 1 presses on down or double click. Release clicks only if the control was pressed and the
// pointer is still inside, so moving off before releasing cancels the click. Moves make hot follow
// the pointer.
void TPushControl::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  const bool inside = PointInside(mouse->LocalX, mouse->LocalY) != 0;
  switch (mouse->Action) {
    case TFrameMouseData::kMove:
      SetHot(inside);
      break;
    case TFrameMouseData::kDown:
    case TFrameMouseData::kDoubleClick:
      if (mouse->Button == 1) {
        SetHot(inside);
        SetPressed(true);
      }
      break;
    case TFrameMouseData::kUp:
      if (mouse->Button == 1 && pressed_) {
        SetPressed(false);
        if (inside) Click();
      }
      break;
    default:
      break;
  }
}

// Leaving always clears hot, whatever the last move reported.
void TPushControl::MouseLeave() {
  TFrameControl::MouseLeave();
  SetHot(false);
}

// The picture is drawn for the control's size, so it is dropped before the base class handles the
// resize.
void TPushControl::Resized() {
  DropImage();
  TFrameControl::Resized();
}

// Releases the cached picture and repaints. The next BuildImage redraws it through the theme.
void TPushControl::DropImage() {
  image_.reset();
  InvalidateAll();
}

// Compares against the stored byte so an unchanged state keeps the cached picture. SetPressed and
// SetShown use the same guard.
void TPushControl::SetHot(bool hot) {
  if (hot == (hot_ != 0)) return;
  hot_ = hot ? 1 : 0;
  DropImage();
}

void TPushControl::SetPressed(bool pressed) {
  if (pressed == (pressed_ != 0)) return;
  pressed_ = pressed ? 1 : 0;
  DropImage();
}

// Also sets the frame's visibility, when there is a frame, besides the flag that PointInside
// reads.
void TPushControl::SetShown(bool shown) {
  if (shown == (shown_ != 0)) return;
  shown_ = shown ? 1 : 0;
  if (GetFrame()) GetFrame()->SetVisible(shown);
  DropImage();
}

// ---- arrows ------------------------------------------------------------------------------------

TThemedTabArrow::TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* owner, TFrameTabControlTheme* theme,
                                 int32_t index)
    : TPushControl(frame), owner_(owner), theme_(theme), index_(index) {}

// Ends the refresh subscription first, so a disposed arrow is no longer ticked.
void TThemedTabArrow::Dispose() {
  StopRepeat();
  TPushControl::Dispose();
}

// Unsubscribes only while repeating, so repeated calls unsubscribe just once.
void TThemedTabArrow::StopRepeat() {
  if (!repeating_) return;
  repeating_ = false;
  UnsubscribeRefresh(this);
}

// Pressing records the time and subscribes to refresh ticks, which starts auto-repeat; releasing
// stops it. While held, Refresh steps; a release inside the arrow adds one more step through
// Click.
void TThemedTabArrow::SetPressed(bool pressed) {
  TPushControl::SetPressed(pressed);
  if (pressed && !repeating_) {
    repeating_ = true;
    lastStep_ = GetRunTimeMs();
    SubscribeRefresh(this);
  } else if (!pressed) {
    StopRepeat();
  }
}

// Steps at most once per tick, and only once GetRepeatInterval ms have passed since the last step.
// Example: with interval 100 and lastStep_ 1000, a tick at 1050 gives 50 < 100 and no step; a tick
// at 1120 steps and sets lastStep_ to 1120.
void TThemedTabArrow::Refresh() {
  TPushControl::Refresh();
  if (!pressed_ || !repeating_) return;
  const uint32_t now = GetRunTimeMs();
  // Modulo 2^32: a hold across the clock's wrap keeps stepping.
  if (static_cast<int64_t>(now - lastStep_) < theme_->GetRepeatInterval()) return;
  lastStep_ = now;
  owner_->ArrowStep(index_);
}

void TThemedTabArrow::Click() {
  if (owner_) owner_->ArrowStep(index_);
  TPushControl::Click();
}

// The key combines the pressed and hot state with the owner's tab position, and index_ tells the
// theme which arrow to draw. The picture always sits at the control's origin. Returns nil while
// the arrow has no size.
TImage* TThemedTabArrow::BuildImage() {
  if (image_ || width_ < 1 || height_ < 1) return image_.get();
  const uint8_t state = static_cast<uint8_t>((pressed_ ? TFrameTabControlTheme::kSelected : 0) |
                                             (hot_ ? TFrameTabControlTheme::kHot : 0));
  const std::u16string key = theme_->GetImageKey(state, owner_->GetTabPosition());
  image_ = theme_->DrawArrow(key, index_, TSize{width_, height_});
  imageOffset_ = TPoint{0, 0};
  return image_.get();
}

// ---- tab buttons -------------------------------------------------------------------------------

TThemedTabButton::TThemedTabButton(TDrawFrame* frame, TThemedPage* page, TThemedTabControl* owner)
    : TPushControl(frame), page_(page), owner_(owner) {
  // AllocFrameCaption may return nil, and each use of the caption in this file checks for that.
  caption_ = AllocFrameCaption(this);
  if (caption_) caption_->IsButtonCaption = 1;
}

// A scrolled-out tab takes no mouse, although its control still exists.
int32_t TThemedTabButton::PointInside(int32_t x, int32_t y) {
  if (page_ && page_->ScrolledOut()) return 0;
  return TPushControl::PointInside(x, y);
}

// After the base class has updated hot and pressed, button 1 down or double click also selects the
// tab's page.
void TThemedTabButton::MouseEvent(TFrameMouseData* mouse) {
  TPushControl::MouseEvent(mouse);
  if ((mouse->Action == TFrameMouseData::kDown || mouse->Action == TFrameMouseData::kDoubleClick) &&
      mouse->Button == 1 && owner_ && page_)
    owner_->SetActivePage(page_);
}

// Places the caption and recomputes the clip for the new size before the base class drops the
// picture.
void TThemedTabButton::Resized() {
  PlaceCaption();
  UpdateFrameClip();
  TPushControl::Resized();
}

// Example: a fixed width of 80 gives 80 whatever the caption. A fixed width of 0 asks the theme
// for a width based on the caption's width, or on 0 when there is no caption.
int32_t TThemedTabButton::TabWidth() {
  const int32_t fixed = owner_ ? owner_->GetFixedTabWidth() : 0;
  if (fixed >= 1) return fixed;
  return owner_->Theme()->GetTabWidth(caption_ ? caption_->GetWidth() : 0);
}

// Clip flags affect both the picture and the frame clip, so both are redone. Unchanged flags do
// nothing.
void TThemedTabButton::SetClipFlags(uint8_t flags) {
  if (flags == clipFlags_) return;
  clipFlags_ = flags;
  DropImage();
  UpdateFrameClip();
}

void TThemedTabButton::SetEdgeCode(uint8_t code) {
  if (code == edgeCode_) return;
  edgeCode_ = code;
  DropImage();
}

// The content rectangle comes from the button's size. The theme's shift for the selected state
// moves the caption, which is why SetSelected calls this.
void TThemedTabButton::PlaceCaption() {
  if (!caption_ || !owner_) return;
  TFrameTabControlTheme* theme = owner_->Theme();
  const TRect content = theme->GetTabContentRect(TSize{width_, height_});
  const TPoint shift =
      theme->GetTabShift(page_ && page_->Selected() ? TFrameTabControlTheme::kSelected : uint8_t{0});
  caption_->SetPosition(content.left + shift.x, content.top + shift.y);
  caption_->AdjustSize(content.right - content.left, content.bottom - content.top);
}

// So that its caption neither paints nor takes the mouse over the arrows or beyond the control.
void TThemedTabButton::UpdateFrameClip() {
  // Visibility is shown and not scrolled out. With clip flags set, the tab row is moved into the
  // button's coordinates and cut to the button. Example: a button at x 90, 30 wide, with the row
  // at 10..100, gets -80..10 cut to 0..30, which gives 0..10.
  TDrawFrame* frame = GetFrame();
  if (!frame || !owner_) return;
  const bool out = page_ && page_->ScrolledOut();
  frame->SetVisible(shown_ && !out);
  if (clipFlags_ == 0) {
    frame->SetClipped(false);
    return;
  }
  TPoint at{};
  GetPosition(at);
  const TRect row = owner_->TabRowRect();
  frame->SetClipRect(Intersect(TRect{row.left - at.x, row.top - at.y, row.right - at.x, row.bottom - at.y},
                               TRect{0, 0, width_, height_}));
  frame->SetClipped(true);
}

// The state key uses the page's selection rather than the pressed flag. The theme also gets the
// clip flags and edge code, and it writes imageOffset_, because a tab's picture can reach past its
// button.
TImage* TThemedTabButton::BuildImage() {
  if (image_ || width_ < 1 || height_ < 1 || !owner_) return image_.get();
  const uint8_t state = static_cast<uint8_t>((page_ && page_->Selected() ? TFrameTabControlTheme::kSelected : 0) |
                                             (hot_ ? TFrameTabControlTheme::kHot : 0));
  TFrameTabControlTheme* theme = owner_->Theme();
  const std::u16string key = theme->GetImageKey(state, owner_->GetTabPosition());
  image_ = theme->DrawTab(key, TSize{width_, height_}, clipFlags_, edgeCode_, imageOffset_);
  return image_.get();
}

// ---- pages -------------------------------------------------------------------------------------

TThemedPage::TThemedPage(TDrawFrame* frame, TThemedTabControl* owner) : TFramePage(frame), owner_(owner) {}

// Nil when the page has no button or the button has no caption.
TFrameCaption* TThemedPage::GetCaptionControl() { return button_ ? button_->Caption() : nullptr; }

// Hiding a tab hides its button and lays out the row again. The page itself is left as it is.
void TThemedPage::SetTabVisible(bool visible) {
  if (visible == (tabVisible_ != 0)) return;
  tabVisible_ = visible ? 1 : 0;
  if (button_) button_->SetShown(visible);
  if (owner_) owner_->Relayout();
}

// Events sent by the page itself, or arriving while the page is scrolled out or has no owner, go
// straight to the base class. Tag 1 from this page's caption lays out the row again. Tags 8 and 10
// from other senders, such as the children subscribed in ChildAdded, recompute the content bounds
// and the owner's auto size. The base class always sees the event.
void TThemedPage::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  if (owner_ && sender != this && !scrolledOut_) {
    TFrameCaption* caption = GetCaptionControl();
    if (tag == 1 && caption && sender == caption) {
      owner_->Relayout();
    } else if ((tag == 8 || tag == 10) && sender != caption) {
      UpdateContentBounds();
      owner_->UpdateAutoSize();
    }
  }
  TFramePage::HandleEvent(sender, tag, parameter);
}

// Subscribes the page to the child's events 8 and 10 so HandleEvent can follow the child's
// changes, and takes the new child into the bounds at once.
void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  child->GetEvents()->AddIds({8, 10}, this);
  UpdateContentBounds();
}

// Empty children are skipped so they cannot pull the union towards 0,0, and the first non-empty
// child seeds it. Example: children at 10,10,50,30 and 40,20,90,60 give 10,10,90,60.
void TThemedPage::UpdateContentBounds() {
  TRect bounds{0, 0, 0, 0};
  bool any = false;
  for (TFrameControl* child = FirstChild(); child; child = NextChild(child)) {
    const TRect r = ControlRect(child);
    if (IsRectEmpty(r)) continue;
    bounds = any ? Union(bounds, r) : r;
    any = true;
  }
  contentBounds_ = bounds;
}

// The caption shift and the picture depend on selection, so both are redone. The page's frame is
// visible only while the page is selected.
void TThemedPage::SetSelected(bool selected) {
  if (selected == (selected_ != 0)) return;
  selected_ = selected ? 1 : 0;
  if (button_) {
    button_->PlaceCaption();
    button_->DropImage();
  }
  if (GetFrame()) GetFrame()->SetVisible(selected);
}

bool TThemedPage::TabCut() { return button_ && (button_->ClipFlags() != 0 || scrolledOut_); }

void TThemedPage::RefreshTab() {
  if (!button_ || !owner_) return;
  const TRect r = ControlRect(button_);
  // The selected tab's picture reaches 2 pixels past its button.
  owner_->Invalidate(TRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2});
}

// ---- the control -------------------------------------------------------------------------------

TThemedTabControl::TThemedTabControl(TDrawFrame* frame, TFrameTabControlTheme* theme)
    : TFrameTabControl(frame), theme_(theme) {
  KAV_ASSERT(theme != nullptr, "Assertion failure");
  // The common page and the arrows are kept in their own fields, not in this list, so page indices
  // count only pages that have tabs.
  pages_ = MakeRef<TList>();
  alignment_ = theme->GetTabAlignment();
  commonPage_ = new TCommonThemedPage(CreateChildFrame(), this);
  commonPage_->AfterConstruction();
  // Arrows start hidden. ArrowsShown reads only arrow 0, and each layout pass here shows or hides
  // both together.
  for (int32_t i = 0; i < 2; ++i) {
    arrows_[i] = new TThemedTabArrow(CreateChildFrame(), this, theme, i);
    arrows_[i]->AfterConstruction();
    arrows_[i]->SetShown(false);
  }
  // The first Relayout, with no pages yet, hides the arrows and finds no edge codes to assign.
  layoutMode_ = 0;
  Relayout();
}

// Pages and the common page lose their owner first, so their event handlers stop calling into the
// control during the base disposal. The page list and body picture are released after the base
// class.
void TThemedTabControl::Dispose() {
  for (int32_t i = 0; i < GetPageCount(); ++i) Page(i)->owner_ = nullptr;
  if (commonPage_) commonPage_->owner_ = nullptr;
  selected_ = nullptr;
  TFrameTabControl::Dispose();
  pages_.reset();
  body_.reset();
}

TThemedPage* TThemedTabControl::Page(int32_t index) const { return pages_->ItemAs<TThemedPage>(index); }
TFramePage* TThemedTabControl::GetPage(int32_t index) { return Page(index); }
// Returns zero once Dispose has released the list.
int32_t TThemedTabControl::GetPageCount() { return pages_ ? pages_->Count() : 0; }
TFramePage* TThemedTabControl::GetCommonPage() { return commonPage_; }

int32_t TThemedTabControl::TabHeight() { return theme_->GetTabHeight(GetStyles()); }

TRect TThemedTabControl::TabRowRect() {
  return theme_->GetTabRowRect(GetStyles(), TSize{width_, height_}, tabPosition_, ArrowsShown());
}

// Links the new page and button, places the page in the theme's page rectangle hidden until it is
// selected, and appends it. The button starts at kNewTabWidth and the tab height until Relayout
// places it. Adding a page does not select it.
TFramePage* TThemedTabControl::AddPage() {
  auto* page = new TThemedPage(CreateChildFrame(), this);
  page->AfterConstruction();
  auto* button = new TThemedTabButton(CreateChildFrame(), page, this);
  button->AfterConstruction();
  page->button_ = button;
  const TRect r = theme_->GetPageRect(TSize{width_, height_}, tabPosition_);
  page->SetPosition(r.left, r.top);
  page->AdjustSize(r.right - r.left, r.bottom - r.top);
  page->GetFrame()->SetVisible(false);
  pages_->Add(page);
  button->SetPosition(0, 0);
  button->AdjustSize(kNewTabWidth, TabHeight());
  // The page hears its caption's event 1, which HandleEvent answers by laying out the row again.
  if (TFrameCaption* caption = button->Caption()) caption->GetEvents()->Add(1, page);
  Relayout();
  return page;
}

// Only the pictures are dropped here; this method does not lay out the row again.
void TThemedTabControl::SetTabPosition(uint8_t value) {
  if (value == tabPosition_) return;
  tabPosition_ = value;
  DropImages();
}

// Releases the body, each tab's picture and both arrows' pictures, then invalidates the whole
// control.
void TThemedTabControl::DropImages() {
  body_.reset();
  for (int32_t i = 0; i < GetPageCount(); ++i) Page(i)->Button()->DropImage();
  for (TThemedTabArrow* arrow : arrows_) arrow->DropImage();
  InvalidateAll();
}

void TThemedTabControl::SetLayoutMode(uint8_t value) {
  if (value == layoutMode_) return;
  layoutMode_ = value;
  Relayout();
}

// Values below 1 mean measured widths; see TabWidth.
void TThemedTabControl::SetFixedTabWidth(int32_t value) {
  if (value == fixedTabWidth_) return;
  fixedTabWidth_ = value;
  Relayout();
}

// Bit 1 sizes the width and bit 2 the height; see UpdateAutoSize.
void TThemedTabControl::SetAutoSize(uint8_t value) {
  if (value == autoSize_) return;
  autoSize_ = value;
  UpdateAutoSize();
}

// ---- layout ------------------------------------------------------------------------------------

void TThemedTabControl::Relayout() {
  // inLayout_ blocks re-entry while a pass is running, because resizing buttons can raise caption
  // events that ask for another Relayout. Mode values other than 0 and 1 leave the layout and the
  // edge codes untouched.
  if (!pages_ || inLayout_) return;
  if (layoutMode_ == 0) LayoutRow();
  else if (layoutMode_ == 1) SqueezeRow();
  else return;
  AssignEdgeCodes();
}

// Measures the row without arrows first. If the visible tabs are wider, the arrows are shown and
// the narrower row with arrows is used. Example: available 300 and tabs of 120 each make 360,
// which is too wide.
void TThemedTabControl::LayoutRow() {
  inLayout_ = 1;
  TControlStyles* styles = GetStyles();
  const TSize size{width_, height_};
  auto row = [&](bool arrows) {
    TRect r = theme_->GetTabRowRect(styles, size, tabPosition_, arrows);
    if (r.right < r.left) r.right = r.left;
    return r;
  };
  TRect rowRect = row(false);
  int32_t available = rowRect.right - rowRect.left;
  // Position 0 puts the buttons against the row's bottom edge; any other position puts them at its
  // top.
  const int32_t buttonTop = tabPosition_ == 0 ? rowRect.bottom - TabHeight() : rowRect.top;
  int32_t total = 0;
  for (int32_t i = 0; i < GetPageCount(); ++i)
    if (Page(i)->GetTabVisible()) total += Page(i)->Button()->TabWidth();

  uint8_t alignment = alignment_;
  const bool tooWide = total > available;
  if (tooWide) {
    // Centring gives way to the row's start for this pass.
    if (alignment == 1) alignment = 3;
    rowRect = row(true);
    available = rowRect.right - rowRect.left;
  } else if (alignment != 1) {
    // With the tabs fitting and no centring, the scroll returns to the first tab.
    scrollOffset_ = 0;
  }
  for (TThemedTabArrow* arrow : arrows_) arrow->SetShown(tooWide);

  int32_t startX = rowRect.left;
  if (alignment == 1) {
    // Example: available 300 and total 200 start the tabs 50 pixels in. Centring always clears the
    // scroll.
    startX = rowRect.left + (available - total) / 2;
    scrollOffset_ = 0;
  }
  int32_t visibleRight = scrollOffset_ + available;
  int32_t leftMargin = 0, rightMargin = 0;
  theme_->GetRowMargins(leftMargin, rightMargin);
  // Example: available 200, total 500 and scrollOffset_ 350 give visibleRight 550 > 500, so
  // scrollOffset_ becomes 300 and visibleRight 500.
  if (scrollOffset_ >= 1 && total < visibleRight) {
    // The last tab ends at the row's right edge.
    scrollOffset_ -= visibleRight - total;
    visibleRight = scrollOffset_ + available;
  }

  bool overflow = false;
  int32_t p = 0;
  // p is the tab's start in unscrolled row coordinates. Example: with scrollOffset_ 100 and
  // visibleRight 300, a tab at p 80 and 60 wide is in view and cut left. One at p 260 and 60 wide
  // is cut right.
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TThemedPage* page = Page(i);
    if (!page->GetTabVisible()) {
      // Hidden tabs still invalidate their area, so anything they drew before is repainted.
      page->RefreshTab();
      continue;
    }
    TThemedTabButton* button = page->Button();
    const int32_t w = button->TabWidth();
    const bool out = p >= visibleRight || p + leftMargin + w < scrollOffset_;
    page->SetScrolledOut(out);
    if (!out) {
      const uint8_t flags = static_cast<uint8_t>((scrollOffset_ > p ? TThemedTabButton::kCutLeft : 0) |
                                                 (p + w > visibleRight ? TThemedTabButton::kCutRight : 0));
      button->SetClipFlags(flags);
      overflow |= flags != 0;
    }
    // Overflow records that at least one tab is cut or scrolled out.
    overflow |= out;
    // Example: p 120, scroll 50, startX 10 and left margin 4 place the button at x 84.
    button->SetPosition(p - scrollOffset_ + startX + leftMargin, buttonTop);
    button->AdjustSize(w, button->GetHeight());
    button->UpdateFrameClip();
    page->RefreshTab();
    p += w;
  }
  // Only when some tab is cut or out do the arrows get their theme rectangles and get shown.
  if (overflow) {
    for (TThemedTabArrow* arrow : arrows_) {
      const TRect r = theme_->GetArrowRect(styles, size, tabPosition_, arrow->Index());
      arrow->SetPosition(r.left, r.top);
      arrow->AdjustSize(r.right - r.left, r.bottom - r.top);
      arrow->SetShown(true);
    }
  }
  inLayout_ = 0;
}

// Falls back to LayoutRow when the visible tabs fit between the margins. Otherwise it divides the
// row evenly among the visible tabs, with no scrolling, clip flags or arrows. It does nothing when
// no tab is visible.
void TThemedTabControl::SqueezeRow() {
  std::vector<TThemedPage*> shown;
  int32_t total = 0;
  for (int32_t i = 0; i < GetPageCount(); ++i)
    if (Page(i)->GetTabVisible()) {
      shown.push_back(Page(i));
      total += Page(i)->Button()->TabWidth();
    }
  if (shown.empty()) return;
  TRect row = theme_->GetTabRowRect(GetStyles(), TSize{width_, height_}, tabPosition_, false);
  int32_t leftMargin = 0, rightMargin = 0;
  theme_->GetRowMargins(leftMargin, rightMargin);
  row.left += leftMargin;
  row.right -= rightMargin;
  if (row.right - row.left >= total) {
    LayoutRow();
    return;
  }
  inLayout_ = 1;
  const int32_t buttonTop = tabPosition_ == 0 ? row.bottom - TabHeight() : row.top;
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    Page(i)->Button()->SetClipFlags(0);
    Page(i)->SetScrolledOut(false);
  }
  for (TThemedTabArrow* arrow : arrows_) arrow->SetShown(false);
  // Example: a row 100 wide starting at 0 with 3 tabs gives share 33.33. The first two tabs get x
  // 0 and 33, each 33 wide. The third rounds to x 67; it is pulled back to 66, the second tab's
  // right edge, and takes 100 - 66 = 34.
  const float share = static_cast<float>(row.right - row.left) / static_cast<float>(shown.size());
  TThemedTabButton* previous = nullptr;
  for (size_t n = 0; n < shown.size(); ++n) {
    const auto i = static_cast<float>(n);
    auto width = static_cast<int32_t>(std::nearbyint((i + 1) * share - i * share));
    auto x = static_cast<int32_t>(std::nearbyint(static_cast<float>(row.left) + i * share));
    if (previous) {
      // Start where the previous tab ends and keep this tab's right edge.
      const int32_t d = x - ControlRect(previous).right;
      x -= d;
      width += d;
    }
    if (n + 1 == shown.size()) width = row.right - x;
    TThemedTabButton* button = shown[n]->Button();
    button->SetPosition(x, buttonTop);
    // Resizing only on change keeps the picture and the caption's position when the width stays
    // the same.
    if (width != button->GetWidth()) button->AdjustSize(width, button->GetHeight());
    button->UpdateFrameClip();
    shown[n]->RefreshTab();
    previous = button;
  }
  inLayout_ = 0;
}

// A single visible tab gets the theme's code for the alignment. Otherwise the first visible tab
// gets 4 or 0 and the last 5 or 2, depending on whether SameTabPlace holds for its rectangle, the
// row and the arrows, and the visible tabs between get 1. Hidden tabs keep their old codes.
void TThemedTabControl::AssignEdgeCodes() {
  TThemedPage* first = nullptr;
  TThemedPage* last = nullptr;
  for (int32_t i = 0; i < GetPageCount(); ++i)
    if (Page(i)->GetTabVisible()) {
      if (!first) first = Page(i);
      last = Page(i);
    }
  if (!first) return;
  if (first == last) {
    first->Button()->SetEdgeCode(theme_->MapPositionCode(alignment_));
    return;
  }
  const bool arrows = ArrowsShown();
  const TRect row = TabRowRect();
  bool between = false;
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TThemedPage* page = Page(i);
    if (page == first) {
      between = true;
      page->Button()->SetEdgeCode(theme_->SameTabPlace(ControlRect(page->Button()), row, arrows) ? 4 : 0);
    } else if (page == last) {
      page->Button()->SetEdgeCode(theme_->SameTabPlace(ControlRect(page->Button()), row, arrows) ? 5 : 2);
      break;
    } else if (between && page->GetTabVisible()) {
      page->Button()->SetEdgeCode(1);
    }
  }
}

// Only sets scrollOffset_; callers lay out afterwards. visibleRight >= 1 skips scrolling right
// when the row has no width. Example: row width 200, scrollOffset_ 0 and a tab at p 180 that is 60
// wide give scrollOffset_ 240 - 200 + 12 = 52.
void TThemedTabControl::ScrollIntoView(TThemedPage* page) {
  if (!page || !page->TabCut()) return;
  TThemedPage* first = nullptr;
  TThemedPage* last = nullptr;
  int32_t p = 0;
  bool before = true;
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TThemedPage* each = Page(i);
    if (!each->GetTabVisible()) continue;
    if (!first) first = each;
    last = each;
    if (each == page) before = false;
    if (before) p += each->Button()->TabWidth();
  }
  const int32_t w = page->Button()->TabWidth();
  const TRect row = TabRowRect();
  const int32_t visibleRight = row.right - row.left + scrollOffset_;
  if (p >= scrollOffset_ && p + w > visibleRight && visibleRight >= 1) {
    scrollOffset_ += p + w - visibleRight + (page == last ? 0 : kNeighbourInSight);
  } else if (p < scrollOffset_) {
    // Never before the row's start, however narrow the tabs before it are.
    scrollOffset_ = page == first ? p : std::max(0, p - kNeighbourInSight);
  }
}

// Arrow 1 walks the tabs from the first and arrow 0 from the last, skipping hidden tabs and
// remembering the last scrolled-out tab passed. At the first tab still in the row, the target is
// that tab if it is cut on the walking side, otherwise the remembered one. At the row's end there
// is no target, so nothing scrolls.
void TThemedTabControl::ArrowStep(int32_t index) {
  const int32_t count = GetPageCount();
  const uint8_t cutFlag = index == 1 ? TThemedTabButton::kCutLeft : TThemedTabButton::kCutRight;
  TThemedPage* target = nullptr;
  TThemedPage* lastOut = nullptr;
  for (int32_t n = 0; n < count; ++n) {
    TThemedPage* page = Page(index == 1 ? n : count - 1 - n);
    if (!page->GetTabVisible()) continue;
    if (page->ScrolledOut()) {
      lastOut = page;
      continue;
    }
    target = (page->Button()->ClipFlags() & cutFlag) ? page : lastOut;
    break;
  }
  if (!target) return;
  ScrollIntoView(target);
  Relayout();
  Invalidate(TabRowRect());
}

// Changes each flagged dimension by the difference between the content's extent and the page
// rectangle, never going below kMinAutoSize. Example: width 300, a page rectangle 280 wide and
// content 400 wide give 420; content 20 wide gives 40, raised to 50.
void TThemedTabControl::UpdateAutoSize() {
  if (!(autoSize_ & 3)) return;
  TRect bounds{0, 0, 0, 0};
  bool any = false;
  auto take = [&](TThemedPage* page) {
    const TRect& r = page->ContentBounds();
    if (IsRectEmpty(r)) return;
    bounds = any ? Union(bounds, r) : r;
    any = true;
  };
  for (int32_t i = 0; i < GetPageCount(); ++i) take(Page(i));
  take(commonPage_);
  const TSize content{bounds.right - bounds.left, bounds.bottom - bounds.top};
  const TRect page = theme_->GetPageRect(TSize{width_, height_}, tabPosition_);
  int32_t width = width_, height = height_;
  if (autoSize_ & 1) width = std::max(kMinAutoSize, width_ + content.cx - (page.right - page.left));
  if (autoSize_ & 2) height = std::max(kMinAutoSize, height_ + content.cy - (page.bottom - page.top));
  AdjustSize(width, height);
}

void TThemedTabControl::PlacePage(TThemedPage* page) {
  if (!page) return;
  const TRect r = theme_->GetPageRect(TSize{width_, height_}, tabPosition_);
  page->SetPosition(r.left, r.top);
  page->AdjustSize(r.right - r.left, r.bottom - r.top);
}

void TThemedTabControl::ThemeChanged() {
  TFrameTabControl::ThemeChanged();
  DropImages();
  Relayout();
}

// Only the common page and the selected page are placed again here; SelectPage places other pages
// when they are selected.
void TThemedTabControl::Resized() {
  body_.reset();
  for (int32_t i = 0; i < GetPageCount(); ++i) Page(i)->Button()->DropImage();
  Relayout();
  PlacePage(commonPage_);
  PlacePage(selected_);
  InvalidateAll();
  TFrameTabControl::Resized();
}

// ---- selection ---------------------------------------------------------------------------------

void TThemedTabControl::SetActivePage(TFramePage* page) {
  // Ignores nil, the common page, and pages that are not in this control's list.
  if (auto* themed = dynamic_cast<TThemedPage*>(page); themed && themed != commonPage_ && pages_->IndexOf(themed) >= 0)
    SelectPage(themed);
}

// Focus moves to the new page only if the old page had it. A cut tab is scrolled first, then laid
// out after SetSelected, so its new caption shift and picture come out of one pass. page must not
// be nil.
void TThemedTabControl::SelectPage(TThemedPage* page) {
  if (page == selected_) return;
  TThemedPage* old = selected_;
  const bool oldHadFocus = old && old->Focused();
  if (old) old->SetSelected(false);
  selected_ = page;
  if (page->TabCut()) {
    ScrollIntoView(page);
    page->SetSelected(true);
    Relayout();
  } else {
    page->SetSelected(true);
  }
  StateChanged(0);
  if (old) old->RefreshTab();
  page->RefreshTab();
  InvalidateAll();
  PlacePage(page);
  if (oldHadFocus) page->Focus();
}

bool TThemedTabControl::IsPageSwitchKey(TKeyboardData* key, bool& backward) {
  backward = false;
  if (!key || key->Kind != TKeyboardData::kKeyDown || key->Key != kTabKey) return false;
  if (key->ShiftState != kCtrl && key->ShiftState != kCtrlShift) return false;
  backward = key->ShiftState == kCtrlShift;
  return true;
}

// Keys already handled are left alone. Without a selection, the first visible tab is chosen.
// Otherwise the search steps by 1, or by count - 1 to go backward, modulo count, for at most count
// steps. Example: with 4 pages, selection 0 and backward, it checks 3, 2, 1 and then 0. The key
// counts as handled even when no tab is visible.
void TThemedTabControl::KeyEvent(TKeyboardData* key) {
  TFrameTabControl::KeyEvent(key);
  bool backward = false;
  if (key->Handled || !IsPageSwitchKey(key, backward)) return;
  const int32_t count = GetPageCount();
  if (count == 0) return;
  key->Handled = 1;
  TThemedPage* next = nullptr;
  if (!selected_) {
    for (int32_t i = 0; i < count && !next; ++i)
      if (Page(i)->GetTabVisible()) next = Page(i);
  } else {
    const int32_t at = pages_->IndexOf(selected_);
    const int32_t step = backward ? count - 1 : 1;
    for (int32_t n = 1, i = (at + step) % count; n <= count && !next; ++n, i = (i + step) % count)
      if (Page(i)->GetTabVisible()) next = Page(i);
  }
  if (next) SelectPage(next);
}

// ---- painting ----------------------------------------------------------------------------------

void TThemedTabControl::Paint(TDrawSurface* surface) {
  const TSize size{width_, height_};
  const TRect all{0, 0, width_, height_};
  const TRect row = TabRowRect();
  if (!body_)
    body_ = theme_->DrawBody(theme_->GetImageKey(0, tabPosition_), row.bottom - row.top, size, bodyOffset_);
  DrawClipped(surface, body_.get(), bodyOffset_, all);
  auto drawTab = [&](TThemedPage* page, bool selected) {
    TThemedTabButton* button = page->Button();
    TImage* image = button->BuildImage();
    if (!image) return;
    TPoint at{};
    button->GetPosition(at);
    at = TPoint{at.x + button->ImageOffset().x, at.y + button->ImageOffset().y};
    TRect clip = row;
    if (selected) {
      const TRect own = ImageRect(image, at);
      clip.top = own.top;
      clip.bottom = own.bottom;
    }
    DrawClipped(surface, image, at, Intersect(clip, all));
  };
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TThemedPage* page = Page(i);
    if (page->GetTabVisible() && !page->ScrolledOut() && page != selected_) drawTab(page, false);
  }
  if (selected_ && selected_->GetTabVisible() && !selected_->ScrolledOut()) drawTab(selected_, true);
}

// ---- start-up ----------------------------------------------------------------------------------

void InitThemedTabControl() {
  // Keeps whatever allocator is installed now and chains onto it.
  gPreviousAllocator = AllocFrameTabControl;
  AllocFrameTabControl = &AllocThemedTabControl;
}

void DoneThemedTabControl() {
  // Restores only while the themed allocator is still installed, so an allocator installed
  // afterwards stays in place.
  if (AllocFrameTabControl == &AllocThemedTabControl) AllocFrameTabControl = gPreviousAllocator;
  gPreviousAllocator = nullptr;
}
