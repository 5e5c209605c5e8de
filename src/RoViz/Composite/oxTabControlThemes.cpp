/*
 * Two tab-control looks share one interface. The classic look paints 32-bit ARGB pictures from the
 * style set's colours. The visual-styles look asks the platform theme services for tab and spin
 * elements whenever styles are enabled, and falls back to the classic method on every call where
 * they are not. The tab control takes each picture's cache key from GetImageKey and passes that
 * key back to the Draw methods, which read its letters to choose selected or hot painting. Row,
 * arrow and page rectangles all derive from the same tab height, so arrows fill exactly the width
 * the row gives up.
 */
#include "RoViz/Composite/oxTabControlThemes.h"

#include <algorithm>

#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImageAnimator.h"
#include "RoViz/Win32/winThemeServices.h"

// Stays nullptr until the window side installs a measurer; both looks then use fixed or
// element-derived tab heights instead.
TTextHeightHook TabTextHeight = nullptr;

namespace {

// Opaque black in A8R8G8B8, used for the arrow triangle.
constexpr uint32_t kGlyphColor = 0xFF000000;

bool Has(const std::u16string& key, char16_t c) { return key.find(c) != std::u16string::npos; }

// Cleared to 0, so every pixel starts fully transparent and only the drawn edges and fills show.
TRef<TDirectBitmap> NewPicture(int32_t width, int32_t height) {
  auto bitmap = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, width, height}, 0);
  return bitmap;
}

// detach hands the bitmap over to the image and leaves the TRef empty, so the bitmap must not be
// used after this call.
TRef<TImage> AsImage(TRef<TDirectBitmap> bitmap) { return ImageFromBitmap(bitmap.detach(), true, u""); }

// Column x from row y0 to row y1 (both included), stopping at the picture's edge.
void Column(TDirectBitmap* bitmap, int32_t x, int32_t y0, int32_t y1, uint32_t color) {
  // A column left or right of the picture draws nothing. Rows are clamped to 0..Height, and y1 is
  // inclusive, hence y1 + 1.
  if (x < 0 || x >= bitmap->Width) return;
  const int32_t top = std::max(y0, 0), bottom = std::min(y1 + 1, bitmap->Height);
  if (top < bottom) bitmap->FillRect(TRect{x, top, x + 1, bottom}, color);
}

void Fill(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
  // Clamps all four edges to the picture, so callers may pass fills that run past it, as DrawTab
  // does with h + 2.
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, bitmap->Width), bottom = std::min(bottom, bitmap->Height);
  if (left < right && top < bottom) bitmap->FillRect(TRect{left, top, right, bottom}, color);
}

}  // namespace

void TWin9xTabsTheme::GetTabFont(TFrameFontInfo& out) {
  out = GetStyles() ? GetStyles()->ControlFont : TFrameFontInfo{};
}

int32_t TWin9xTabsTheme::GetTabHeight(TControlStyles* styles) {
  // Without a style set or a measurer there is no font to measure, so 22 is used.
  if (!styles || !TabTextHeight) return kDefaultTabHeight;
  // The tall "W" and descending "g" give a full line height; e.g. a height of 13 yields 13 + 2 x 2
  // = 17.
  return TabTextHeight(styles->ControlFont, u"Wg") + 2 * kPadY;
}

TRect TWin9xTabsTheme::GetTabContentRect(TSize tab) { return TRect{kPadX, kPadY, tab.cx - kPadX, tab.cy}; }

TPoint TWin9xTabsTheme::GetTabShift(uint8_t state) {
  // A selected tab moves up by the same 2 pixels its picture grows above the tab.
  return (state & kSelected) ? TPoint{0, -kSelectedGrowth} : TPoint{0, 0};
}

TRect TWin9xTabsTheme::GetPageRect(TSize control, uint8_t tabPosition) {
  TRect r{0, 0, control.cx, control.cy};
  // Uses the fixed default height, not GetTabHeight, so the page area does not follow the font.
  // E.g. 200x100 with tabs above: top 22, result {6, 26, 194, 94}.
  if (tabPosition == 1) r.bottom -= kDefaultTabHeight;
  else r.top += kDefaultTabHeight;
  return TRect{r.left + 6, r.top + 4, r.right - 6, r.bottom - 6};
}

TRect TWin9xTabsTheme::GetTabRowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, bool arrowsShown) {
  // Two pixels taller than a tab. E.g. tab height 17 gives a 19-pixel row: {0, 0, 200, 19} in a
  // 200-wide control, or starting at cy - 19 when below.
  const int32_t h = GetTabHeight(styles) + 2;
  TRect r = tabPosition == 1 ? TRect{0, control.cy - h, control.cx, control.cy} : TRect{0, 0, control.cx, h};
  // Makes room for two square arrows of side h - 2 (the tab height): 200 - 2 x 17 = 166.
  if (arrowsShown) r.right -= 2 * (h - 2);
  return r;
}

TRect TWin9xTabsTheme::GetArrowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, int32_t index) {
  const TRect row = GetTabRowRect(styles, control, tabPosition, true);
  // The arrow side equals the row height less 2, the same amount GetTabRowRect removed per arrow.
  const int32_t a = row.bottom - row.top - kArrowInset;
  // Arrow 0 sits at the control's right edge and arrow 1 just left of it. With side 17 in a
  // 200-wide control: {183, 0, 200, 17} and {166, 0, 183, 17}, abutting the row's right end at
  // 166.
  const int32_t right = index == 0 ? control.cx : control.cx - a;
  return TRect{right - a, row.top, right, row.top + a};
}

std::u16string TWin9xTabsTheme::GetImageKey(uint8_t state, uint8_t tabPosition) {
  std::u16string key;
  // Letters are appended in a fixed order, so each state and position combination gets exactly one
  // key; e.g. a selected, hot tab above is "sh".
  if (tabPosition == 1) key += u'b';
  if (state & kSelected) key += u's';
  if (state & kHot) key += u'h';
  return key;
}

TRef<TImage> TWin9xTabsTheme::DrawBody(const std::u16string&, int32_t rowHeight, TSize control, TPoint& placement) {
  placement = TPoint{0, 0};
  // A control with no area gets no picture, but placement is still set first.
  if (control.cx < 1 || control.cy < 1) return nullptr;
  TControlStyles* s = GetStyles();
  auto bitmap = NewPicture(control.cx, control.cy);
  const TRect clip{0, 0, control.cx, control.cy};
  // The frame starts below the tab row, leaving the row transparent. The outer ring uses highlight
  // and frame colours, and the ring one pixel inside uses light and shadow.
  TRect r{0, rowHeight, control.cx, control.cy};
  DrawFrame3D(bitmap.get(), r, s->HighlightColor, clip, s->FrameColor);
  r = TRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  DrawFrame3D(bitmap.get(), r, s->LightColor, clip, s->ShadowColor);
  // Face fill inside both rings.
  Fill(bitmap.get(), r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, s->FaceColor);
  return AsImage(std::move(bitmap));
}

TRef<TImage> TWin9xTabsTheme::DrawTab(const std::u16string& key, TSize size, uint8_t clipFlags, uint8_t,
                                      TPoint& placement) {
  const bool selected = Has(key, u's');
  // Placement is set before the size check, so callers get it even when no picture is returned.
  placement = selected ? TPoint{-kSelectedGrowth, -kSelectedGrowth} : TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  TControlStyles* s = GetStyles();
  // A selected picture grows 2 on each side and 2 at the top. E.g. a 60x17 selected tab becomes
  // 64x19, drawn at (-2, -2) so it overhangs both neighbours and the row above.
  const int32_t w = selected ? size.cx + 2 * kSelectedGrowth : size.cx;
  const int32_t h = selected ? size.cy + kSelectedGrowth : size.cy;
  const int32_t b = h;  // the tab's height in the picture
  auto bitmap = NewPicture(w, h);
  int32_t left = 0, right = w;
  // Bit 1 set means the tab is cut at its left, so no left edge is drawn and the face runs to
  // column 0.
  if (!(clipFlags & 1)) {
    // Columns start at row 2, and the single pixel at (1, 1) rounds the top-left corner. Their
    // bottoms past the picture are clamped.
    Column(bitmap.get(), 0, 2, b + 1, s->HighlightColor);
    Fill(bitmap.get(), 1, 1, 2, 2, s->HighlightColor);
    Column(bitmap.get(), 1, 2, b + 1, s->FaceColor);
    left = 2;
  }
  // Bit 2 cuts the right edge the same way. The drawn edge is the frame colour outside, dark
  // shadow inside, with a corner pixel at (w - 2, 1).
  if (!(clipFlags & 2)) {
    Column(bitmap.get(), w - 1, 2, b + 1, s->FrameColor);
    Fill(bitmap.get(), w - 2, 1, w - 1, 2, s->FrameColor);
    Column(bitmap.get(), w - 2, 2, b + 1, s->DarkShadowColor);
    right = w - 2;
  }
  // Top highlight row and face fill span only between the drawn edges, so edge columns are not
  // overpainted.
  Fill(bitmap.get(), left, 0, right, 1, s->HighlightColor);
  Fill(bitmap.get(), left, 1, right, h + 2, s->FaceColor);
  return AsImage(std::move(bitmap));
}

TRef<TImage> TWin9xTabsTheme::DrawArrow(const std::u16string& key, int32_t index, TSize size) {
  if (size.cx < 1 || size.cy < 1) return nullptr;
  TControlStyles* s = GetStyles();
  const bool sunken = Has(key, u's');
  auto bitmap = NewPicture(size.cx, size.cy);
  // Pressed arrows use a sunken frame, otherwise raised; both are filled with the face colour.
  if (sunken)
    DrawButtonFrame(bitmap.get(), s->ShadowColor, s->DarkShadowColor, s->FaceColor, s->FaceColor, s->HighlightColor);
  else
    DrawButtonFrame(bitmap.get(), s->FaceColor, s->HighlightColor, s->FaceColor, s->ShadowColor, s->DarkShadowColor);
  // Triangle position and size come from the arrow size; e.g. a 17x17 arrow puts it at (6, 4) with
  // size 8.
  int32_t x = size.cx / 2 - size.cx / 8, y = size.cx / 4;
  // The glyph moves one pixel right and down while pressed, following the sunken frame.
  if (sunken) ++x, ++y;
  // Arrow 1 points left, and its glyph moves one pixel further left.
  if (index == 1) --x;
  DrawSmallTriangle(bitmap.get(), x, y, index == 1, kGlyphColor, size.cy / 2);
  return AsImage(std::move(bitmap));
}

// ---- visual-styles look ------------------------------------------------------------------------

namespace {

// Queried on every call, so turning visual styles on or off takes effect without making a new
// theme.
bool Themed() { return ThemeServices().ThemesEnabled(); }

constexpr TThemedElementDetails kTabItem{tcTab, 1, 1}, kTabPane{tcTab, 9, 1};

}  // namespace

int32_t TabElement(uint8_t edgeCode, const std::u16string& key) {
  // Key letters map to a state offset: 2 selected, else 1 hot, else 0. E.g. edge code 4 selected
  // gives 27 + 2 = 29; unknown codes use the 22 base.
  const int32_t state = Has(key, u's') ? 2 : Has(key, u'h') ? 1 : 0;
  switch (edgeCode) {
    case 3:
      return 37 + state;
    case 4:
      return 27 + state;
    case 5:
      return 32 + state;
    default:
      return 22 + state;
  }
}

int32_t TWinXPTabsTheme::PartOneHeight() {
  win::SIZE size{};
  // The element's true size.
  if (!ThemeServices().PartSize(nullptr, kTabItem, nullptr, 1, size)) return 0;
  return size.cy;
}

bool TWinXPTabsTheme::SameTabPlace(const TRect& a, const TRect& b, bool arrowsShown) {
  if (!Themed()) return TWin9xTabsTheme::SameTabPlace(a, b, arrowsShown);
  // Left edges exactly 2 apart count as the same place. This matches the 2-pixel growth of a
  // selected tab.
  if (a.left - b.left == 2) return true;
  const int32_t d = b.right - a.right;
  // With arrows shown, right edges within 2 pixels of each other are reported as different, even
  // when equal, before the base test can match them.
  if (arrowsShown && d >= -2 && d <= 2) return false;
  // Without arrows, a second rectangle ending at or left of the first counts as the same place.
  if (!arrowsShown && d <= 0) return true;
  return TFrameTabControlTheme::SameTabPlace(a, b, arrowsShown);
}

int32_t TWinXPTabsTheme::GetTabHeight(TControlStyles* styles) {
  if (!Themed()) return TWin9xTabsTheme::GetTabHeight(styles);
  // The visual-styles padding is 5 instead of 2 x 2; e.g. text height 13 gives 18.
  if (styles && TabTextHeight) return TabTextHeight(styles->ControlFont, u"Wg") + kHeightPad;
  // Without a font to measure, the tab element's own height is used.
  return PartOneHeight();
}

TRect TWinXPTabsTheme::GetTabContentRect(TSize tab) {
  if (!Themed()) return TWin9xTabsTheme::GetTabContentRect(tab);
  return TRect{kCaptionInsetX, kCaptionInsetTop, tab.cx - kCaptionInsetX, tab.cy};
}

TRect TWinXPTabsTheme::GetPageRect(TSize control, uint8_t tabPosition) {
  if (!Themed()) return TWin9xTabsTheme::GetPageRect(control, tabPosition);
  TRect r{0, 0, control.cx, control.cy};
  // The row height here comes from the element, not GetTabHeight.
  const int32_t row = PartOneHeight() + 2;
  if (tabPosition == 1) r.bottom -= row;
  else r.top += row;
  win::RECT content{};
  // If the pane's content rectangle cannot be obtained, the page falls back to the whole area
  // beside the row, with no border inset.
  if (!ThemeServices().ContentRect(nullptr, kTabPane, win::RECT{r.left, r.top, r.right, r.bottom}, content)) return r;
  return TRect{content.left, content.top, content.right, content.bottom};
}

TRect TWinXPTabsTheme::GetArrowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, int32_t index) {
  if (!Themed()) return TWin9xTabsTheme::GetArrowRect(styles, control, tabPosition, index);
  // Square arrows one pixel shorter than a tab, always at top kArrowTop whatever the tab position.
  const int32_t a = GetTabHeight(styles) - 1;
  const int32_t right = index == 0 ? control.cx : control.cx - a;
  return TRect{right - a, kArrowTop, right, kArrowTop + a};
}

TRect TWinXPTabsTheme::GetTabRowRect(TControlStyles* styles, TSize control, uint8_t tabPosition, bool arrowsShown) {
  if (!Themed()) return TWin9xTabsTheme::GetTabRowRect(styles, control, tabPosition, arrowsShown);
  const int32_t tab = GetTabHeight(styles), h = tab + 2;
  TRect r = tabPosition == 1 ? TRect{0, control.cy - h, control.cx, control.cy} : TRect{0, 0, control.cx, h};
  // With arrows, the row gives up exactly two arrow widths, 2 x (tab - 1); e.g. tab 18 gives 34.
  // Without arrows, it keeps a 2-pixel right margin.
  r.right -= arrowsShown ? 2 * (tab - 1) : kRowRightMargin;
  return r;
}

void TWinXPTabsTheme::GetRowMargins(int32_t& left, int32_t& right) {
  if (!Themed()) return TWin9xTabsTheme::GetRowMargins(left, right);
  left = kRowLeftMargin;
  right = 0;
}

uint8_t TWinXPTabsTheme::MapPositionCode(uint8_t code) {
  if (!Themed()) return TWin9xTabsTheme::MapPositionCode(code);
  switch (code) {
    // Codes 0 and 2 map to 4 and 5, which TabElement draws with their own bases; 1 and others map
    // to codes TabElement treats with its default base.
    case 0:
      return 4;
    case 1:
      return 1;
    case 2:
      return 5;
    default:
      return 0;
  }
}

TRef<TImage> TWinXPTabsTheme::DrawBody(const std::u16string& key, int32_t rowHeight, TSize control, TPoint& placement) {
  if (!Themed()) return TWin9xTabsTheme::DrawBody(key, rowHeight, control, placement);
  placement = TPoint{0, 0};
  // The pane element is painted below the tab row, so the row stays unpainted.
  return DrawThemedElementImage(kTabPane, control, TRect{0, rowHeight, control.cx, control.cy}, true,
                                GetStyles()->FaceColor);
}

TRef<TImage> TWinXPTabsTheme::DrawArrow(const std::u16string& key, int32_t index, TSize size) {
  if (!Themed()) return TWin9xTabsTheme::DrawArrow(key, index, size);
  // The spin element's states: 3 pressed, 2 hot, 1 normal. Index 0 (towards the last tab) uses
  // part 3 and index 1 uses part 4.
  const int32_t state = Has(key, u's') ? 3 : Has(key, u'h') ? 2 : 1;
  const TThemedElementDetails details{tcSpin, index == 0 ? 3 : 4, state};
  return DrawThemedElementImage(details, size, TRect{0, 0, size.cx, size.cy}, false, GetStyles()->FaceColor);
}

TRef<TImage> TWinXPTabsTheme::DrawTab(const std::u16string& key, TSize size, uint8_t clipFlags, uint8_t edgeCode,
                                      TPoint& placement) {
  if (!Themed()) return TWin9xTabsTheme::DrawTab(key, size, clipFlags, edgeCode, placement);
  const bool selected = Has(key, u's');
  // Same 2-pixel growth and (-2, -2) placement as the classic look, so tab positions agree
  // whichever look draws.
  placement = selected ? TPoint{-kSelectedGrowth, -kSelectedGrowth} : TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  const TSize picture = selected ? TSize{size.cx + 2 * kSelectedGrowth, size.cy + kSelectedGrowth} : size;
  return DrawThemedElementImage(GetElementDetails(tcTab, TabElement(edgeCode, key)), picture,
                                TRect{0, 0, picture.cx, picture.cy}, true, GetStyles()->FaceColor);
}
