// The themed tab control: a row of tab buttons above or below a body, one page per tab, two
// scroll arrows shown while the tabs do not fit, Ctrl+Tab switching, and painting from pictures
// that a TFrameTabControlTheme of the style set draws and the controls cache.
//
// Layout mode 0 is one row that scrolls: cut tabs carry clip flags (1 cut at the left, 2 at the
// right), tabs wholly outside the visible row are "scrolled out" and take no mouse. Mode 1
// squeezes every tab into the row, contiguous and ending at the row's right edge. Scrolling a
// tab into view keeps 12 pixels of its neighbour in sight and never scrolls before the row's
// start. After every layout pass each tab gets an edge code (where it sits in the row) that
// looks drawing edge tabs differently use.
//
// The control paints the body, then the tabs, the selected one last so that it covers its
// neighbours; tab buttons paint nothing themselves (their captions are their children). Arrows
// step once per click and, while held, every GetRepeatInterval ms of the program clock
// (GetRunTimeMs, differences modulo 2^32) on the root's refresh ticks. Application thread only.
#pragma once

#include <cstdint>

#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxTabControlTheme.h"

class TThemedTabControl;
class TThemedPage;

// A small pressable control drawn from a picture it builds on demand and caches.
class TPushControl : public TFrameControl {
 public:
  explicit TPushControl(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  int32_t PointInside(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  void Resized() override;

  // Slot 42: the cached picture, built when missing; nil when there is none.
  virtual TImage* BuildImage() = 0;
  // Slot 43: the part of the picture's rectangle inside the control; false and an empty
  // rectangle when nothing is visible.
  virtual bool GetVisibleImageRect(TRect& out);
  virtual void SetPressed(bool pressed);  // 44

  void DropImage();
  void SetHot(bool hot);
  void SetShown(bool shown);
  bool Shown() const { return shown_ != 0; }
  bool Hot() const { return hot_ != 0; }
  bool Pressed() const { return pressed_ != 0; }
  TPoint ImageOffset() const { return imageOffset_; }

 protected:
  void Dispose() override;

  TRef<TImage> image_;
  TPoint imageOffset_{0, 0};
  uint8_t shown_ = 1, hot_ = 0, pressed_ = 0;
};

// Arrow 0 scrolls towards the last tab, arrow 1 towards the first.
class TThemedTabArrow : public TPushControl {
 public:
  TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* owner, TFrameTabControlTheme* theme, int32_t index);

  void Click() override;
  void Refresh() override;
  TImage* BuildImage() override;
  void SetPressed(bool pressed) override;

  int32_t Index() const { return index_; }

 protected:
  void Dispose() override;

 private:
  void StopRepeat();

  TThemedTabControl* owner_;
  TFrameTabControlTheme* theme_;
  int32_t index_;
  bool repeating_ = false;
  uint32_t lastStep_ = 0;
};

class TThemedTabButton : public TPushControl {
 public:
  static constexpr uint8_t kCutLeft = 1, kCutRight = 2;

  TThemedTabButton(TDrawFrame* frame, TThemedPage* page, TThemedTabControl* owner);

  // The control draws the tabs.
  void Paint(TDrawSurface*) override {}
  int32_t PointInside(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void Resized() override;
  TImage* BuildImage() override;

  TFrameCaption* Caption() const { return caption_; }
  // The width the layout gives the tab: the fixed tab width when it is 1 or more, else the
  // theme's width for the caption.
  int32_t TabWidth();
  uint8_t ClipFlags() const { return clipFlags_; }
  void SetClipFlags(uint8_t flags);
  uint8_t EdgeCode() const { return edgeCode_; }
  void SetEdgeCode(uint8_t code);
  // Places the caption inside the theme's content rectangle, shifted for the page's state.
  void PlaceCaption();
  // A cut or scrolled-out tab is limited to the visible row.
  void UpdateFrameClip();

 private:
  TThemedPage* page_;
  TThemedTabControl* owner_;
  TFrameCaption* caption_ = nullptr;  // a child control
  uint8_t clipFlags_ = 0, edgeCode_ = 0;
};

class TThemedPage : public TFramePage {
 public:
  TThemedPage(TDrawFrame* frame, TThemedTabControl* owner);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void ChildAdded(TFrameControl* child) override;

  TFrameControl* GetTabButton() override { return button_; }
  TFrameCaption* GetCaptionControl() override;
  bool GetTabVisible() override { return tabVisible_ != 0; }
  void SetTabVisible(bool visible) override;

  TThemedTabButton* Button() const { return button_; }
  bool ScrolledOut() const { return scrolledOut_ != 0; }
  void SetScrolledOut(bool value) { scrolledOut_ = value ? 1 : 0; }
  bool Selected() const { return selected_ != 0; }
  // Selects or unselects: moves the tab's caption and shows or hides the page.
  void SetSelected(bool selected);
  // The tab has a clip flag or lies outside the visible row.
  bool TabCut();
  // Invalidates the tab's rectangle in the control (with the selected tab's growth).
  void RefreshTab();
  // The union of the children's rectangles; empty without children.
  const TRect& ContentBounds() const { return contentBounds_; }
  void UpdateContentBounds();

 private:
  friend class TThemedTabControl;

  TThemedTabControl* owner_;
  TThemedTabButton* button_ = nullptr;
  uint8_t tabVisible_ = 1, scrolledOut_ = 0, selected_ = 0;
  TRect contentBounds_{0, 0, 0, 0};
};

// The page shown with every tab: no tab of its own.
class TCommonThemedPage : public TThemedPage {
 public:
  using TThemedPage::TThemedPage;
  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaptionControl() override { return nullptr; }
  bool GetTabVisible() override { return false; }
  void SetTabVisible(bool) override {}
};

class TThemedTabControl : public TFrameTabControl {
 public:
  static constexpr int32_t kNewTabWidth = 30, kNeighbourInSight = 12, kMinAutoSize = 50;

  // Asserts a theme.
  TThemedTabControl(TDrawFrame* frame, TFrameTabControlTheme* theme);

  void Paint(TDrawSurface* surface) override;
  // The look changed: pictures are dropped and the row laid out again with the new metrics.
  void ThemeChanged() override;
  void Resized() override;
  void KeyEvent(TKeyboardData* key) override;

  TFramePage* GetPage(int32_t index) override;
  int32_t GetPageCount() override;
  void SetTabPosition(uint8_t value) override;
  uint8_t GetTabPosition() override { return tabPosition_; }
  void SetAlignment(uint8_t value) override { alignment_ = value; }
  uint8_t GetAlignment() override { return alignment_; }
  TFramePage* GetActivePage() override { return selected_; }
  void SetActivePage(TFramePage* page) override;
  uint8_t GetLayoutMode() override { return layoutMode_; }
  void SetLayoutMode(uint8_t value) override;
  int32_t GetFixedTabWidth() override { return fixedTabWidth_; }
  void SetFixedTabWidth(int32_t value) override;
  uint8_t GetAutoSize() override { return autoSize_; }
  void SetAutoSize(uint8_t value) override;
  TFramePage* GetCommonPage() override;
  TFramePage* AddPage() override;
  // Slot 58: Ctrl+Tab (forward) or Ctrl+Shift+Tab (backward) as a key-down record.
  virtual bool IsPageSwitchKey(TKeyboardData* key, bool& backward);

  TFrameTabControlTheme* Theme() const { return theme_; }
  TThemedPage* Page(int32_t index) const;
  TThemedPage* Selected() const { return selected_; }
  TThemedTabArrow* Arrow(int32_t index) const { return arrows_[index]; }
  bool ArrowsShown() const { return arrows_[0]->Shown(); }
  int32_t ScrollOffset() const { return scrollOffset_; }
  // The tab row with the arrows' current shown state.
  TRect TabRowRect();

  // Runs the layout of the current mode, then assigns the edge codes.
  void Relayout();
  // Scrolls so that the page's tab is in view (only for a cut or scrolled-out tab).
  void ScrollIntoView(TThemedPage* page);
  // One step of an arrow.
  void ArrowStep(int32_t index);
  // Grows the control to its pages' content when an auto-size bit is set.
  void UpdateAutoSize();
  void DropImages();

 protected:
  void Dispose() override;

 private:
  void SelectPage(TThemedPage* page);
  void LayoutRow();
  void SqueezeRow();
  void AssignEdgeCodes();
  void PlacePage(TThemedPage* page);
  int32_t TabHeight();

  TFrameTabControlTheme* theme_;
  TRef<TList> pages_;
  uint8_t layoutMode_ = 0, tabPosition_ = 0, alignment_ = 0, autoSize_ = 0, inLayout_ = 0;
  int32_t scrollOffset_ = 0, fixedTabWidth_ = 0;
  TThemedPage* selected_ = nullptr;
  TCommonThemedPage* commonPage_ = nullptr;
  TThemedTabArrow* arrows_[2] = {};
  TRef<TImage> body_;
  TPoint bodyOffset_{0, 0};
};

// The tab-control theme of a style set: the first TFrameTabControlTheme in its theme list.
TFrameTabControlTheme* FindTabControlTheme(TControlStyles* styles);

// Start-up: keeps AllocFrameTabControl and installs the themed allocator, which makes a themed
// control when the style set holds a tab theme and calls the kept allocator otherwise.
void InitThemedTabControl();
// Finalization: puts the kept allocator back.
void DoneThemedTabControl();
