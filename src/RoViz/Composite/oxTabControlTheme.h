// The interface between the themed tab control and its looks: geometry of the tab row, tabs,
// arrows and page area, the keys under which drawn pictures are cached, and the drawing of the
// body, tabs and arrows. A theme belongs to the style set it was made for.
//
// Drawing states are a byte set: 2 hot, 4 pressed (arrow) or selected (tab); 0 normal. Tab
// positions: 0 tabs above the body, 1 below. Arrow 0 scrolls towards the last tab (points
// right), arrow 1 towards the first (points left). Images returned are new and owned by the
// caller; nil when the size has no area.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxImage.h"

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  static constexpr uint8_t kHot = 2, kSelected = 4;

  using TFrameControlTheme::TFrameControlTheme;

  virtual uint8_t GetTabAlignment() = 0;                                                    // 1
  virtual bool GetFixedFlag() = 0;                                                          // 2
  virtual void GetTabFont(TFrameFontInfo& out) = 0;                                         // 3
  // Milliseconds between arrow steps while an arrow is held; 120 here.
  virtual int32_t GetRepeatInterval();                                                      // 4
  // True when the rectangles share their left or their right edge.
  virtual bool SameTabPlace(const TRect& a, const TRect& b, bool arrowsShown);              // 5
  virtual int32_t GetTabHeight(TControlStyles* styles) = 0;                                 // 6
  virtual TRect GetTabContentRect(TSize tab) = 0;                                           // 7
  virtual TPoint GetTabShift(uint8_t state) = 0;                                            // 8
  virtual TRect GetPageRect(TSize control, uint8_t tabPosition) = 0;                        // 9
  virtual TRect GetArrowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, int32_t index) = 0;  // 10
  virtual TRect GetTabRowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, bool arrowsShown) = 0;  // 11
  virtual int32_t GetTabWidth(int32_t captionWidth) = 0;                                    // 12
  // Left and right margins of the tab row; 0 and 0 here.
  virtual void GetRowMargins(int32_t& left, int32_t& right);                                // 13
  virtual std::u16string GetImageKey(uint8_t state, uint8_t tabPosition) = 0;               // 14
  virtual TRef<TImage> DrawBody(const std::u16string& key, int32_t rowHeight, TSize control, TPoint& placement) = 0;  // 15
  virtual TRef<TImage> DrawArrow(const std::u16string& key, int32_t index, TSize size) = 0;  // 16
  // Slot 17: the tab's picture and where its top-left lies relative to the tab. The edge code
  // tells where the tab sits in the row (looks that draw edge tabs differently use it).
  virtual TRef<TImage> DrawTab(const std::u16string& key, TSize size, uint8_t clipFlags, uint8_t edgeCode,
                               TPoint& placement) = 0;
  virtual int32_t GetFixedValue(int32_t a, int32_t b) = 0;                                  // 18
  // Slot 19: the edge code of a lone tab for an alignment; 3 here.
  virtual uint8_t MapPositionCode(uint8_t code);
};
