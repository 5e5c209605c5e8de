// The classic look of the themed tab control: rectangles and pixel rows in the style set's
// system colours, drawn into 32-bit pictures.
//
// Pictures: the body is a 3D frame round the page area on a transparent control-sized picture;
// a tab is a highlight left edge, a shadowed right edge (each left out where the tab is cut at
// that side) and a face fill; a selected tab is 2 pixels wider on each side and 2 higher,
// placed at (-2, -2). Arrows are raised (sunken while pressed) buttons with a black triangle.
// Lines and fills stop at the picture's edge. Tabs below the body look the same as above.
#pragma once

#include "RoViz/Composite/oxTabControlTheme.h"

// Measures the height of a text in a font (the window side installs it); without it the tab
// height is the one of a style set without a font.
using TTextHeightHook = int32_t (*)(const TFrameFontInfo& font, const std::u16string& text);
extern TTextHeightHook TabTextHeight;

class TWin9xTabsTheme : public TFrameTabControlTheme {
 public:
  static constexpr int32_t kPadX = 7, kPadY = 2, kSelectedGrowth = 2, kDefaultTabHeight = 22, kArrowInset = 2;

  using TFrameTabControlTheme::TFrameTabControlTheme;

  uint8_t GetTabAlignment() override { return 0; }
  bool GetFixedFlag() override { return true; }
  void GetTabFont(TFrameFontInfo& out) override;
  // Text height of "Wg" in the style set's font + 2 x 2; 22 without a style set.
  int32_t GetTabHeight(TControlStyles* styles) override;
  TRect GetTabContentRect(TSize tab) override;
  TPoint GetTabShift(uint8_t state) override;
  TRect GetPageRect(TSize control, uint8_t tabPosition) override;
  TRect GetArrowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, int32_t index) override;
  TRect GetTabRowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, bool arrowsShown) override;
  int32_t GetTabWidth(int32_t captionWidth) override { return captionWidth + 2 * kPadX; }
  // "b" below the body, then "s" selected or pressed, then "h" hot.
  std::u16string GetImageKey(uint8_t state, uint8_t tabPosition) override;
  TRef<TImage> DrawBody(const std::u16string& key, int32_t rowHeight, TSize control, TPoint& placement) override;
  TRef<TImage> DrawArrow(const std::u16string& key, int32_t index, TSize size) override;
  TRef<TImage> DrawTab(const std::u16string& key, TSize size, uint8_t clipFlags, uint8_t edgeCode,
                       TPoint& placement) override;
  int32_t GetFixedValue(int32_t, int32_t) override { return 0; }
};

// The visual-styles look: while visual styles are enabled (checked at every call) the "tab"
// family draws the body (part 9), the tabs (by edge code: parts 5 to 8) and the "spin" family
// the arrows; geometry comes from the element sizes. Otherwise each operation answers as the
// classic look.
class TWinXPTabsTheme : public TWin9xTabsTheme {
 public:
  static constexpr int32_t kHeightPad = 5, kRowRightMargin = 2, kRowLeftMargin = 2, kCaptionInsetX = 6,
                           kCaptionInsetTop = 4, kArrowTop = 1;

  using TWin9xTabsTheme::TWin9xTabsTheme;

  bool SameTabPlace(const TRect& a, const TRect& b, bool arrowsShown) override;
  // With a style set and a text measurer: text height of "Wg" + 5; else the height of "tab"
  // part 1.
  int32_t GetTabHeight(TControlStyles* styles) override;
  TRect GetTabContentRect(TSize tab) override;
  TRect GetPageRect(TSize control, uint8_t tabPosition) override;
  TRect GetArrowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, int32_t index) override;
  TRect GetTabRowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, bool arrowsShown) override;
  void GetRowMargins(int32_t& left, int32_t& right) override;
  TRef<TImage> DrawBody(const std::u16string& key, int32_t rowHeight, TSize control, TPoint& placement) override;
  TRef<TImage> DrawArrow(const std::u16string& key, int32_t index, TSize size) override;
  TRef<TImage> DrawTab(const std::u16string& key, TSize size, uint8_t clipFlags, uint8_t edgeCode,
                       TPoint& placement) override;
  // 0 gives 4, 1 gives 1, 2 gives 5, any other 0.
  uint8_t MapPositionCode(uint8_t code) override;

 private:
  int32_t PartOneHeight();
};

// The "tab" element value of a tab by edge code and key ("s" selected, else "h" hot, else
// normal).
int32_t TabElement(uint8_t edgeCode, const std::u16string& key);
