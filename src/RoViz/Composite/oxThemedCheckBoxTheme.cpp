/*
 * Implements the check-box and radio-button themes: where the mark and the caption sit, measured
 * through the control's draw frame; the state key made from a check state and the mark flags; and
 * the mark picture drawn for a key. DrawImage reads its key back through CheckKeyState or
 * RadioKeyChecked and MarkKeyFlags, so the words FlagsToKey writes and the words those readers
 * look for must stay in step. The two allocation hooks start null and are set only by the Init
 * functions below.
 */
#include "RoViz/Composite/oxThemedCheckBoxTheme.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Composite/oxCtrlVectorDraw.h"
#include "RoViz/Composite/oxEditThemes.h"
#include "RoViz/Win32/SysAssert.h"

TAllocCheckBoxThemeHook AllocCheckBoxTheme = nullptr;
TAllocRadioButtonThemeHook AllocRadioButtonTheme = nullptr;

namespace {

bool Has(const std::u16string& key, const char16_t* word) { return key.find(word) != std::u16string::npos; }

// Disabled overrides everything else. Pressed needs both bits 4 and 2, and either bit alone gives
// Hot: flags 6 gives "Pressed", 4 gives "Hot", 2 gives "Hot", 5 gives "Disabled" and 0 gives
// "Normal".
const char16_t* StateWord(uint8_t flags) {
  if (flags & 1) return u"Disabled";
  if ((flags & 4) && (flags & 2)) return u"Pressed";
  if (flags & 6) return u"Hot";
  return u"Normal";
}

TCheckBoxTheme* AllocCheck(TControlStyles* styles) {
  auto* theme = new TCheckBoxTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

TRadioButtonTheme* AllocRadio(TControlStyles* styles) {
  auto* theme = new TRadioButtonTheme(styles);
  theme->AfterConstruction();
  return theme;
}

}  // namespace

// Disabled returns 1 at once and ignores Hot and Pressed. A key written with "Pressed" reads back
// as 4, because it does not also contain "Hot". DrawImage below uses only bit 1.
uint8_t MarkKeyFlags(const std::u16string& key) {
  if (Has(key, u"Disabled")) return 1;
  uint8_t flags = 0;
  if (Has(key, u"Hot")) flags |= 2;
  if (Has(key, u"Pressed")) flags |= 4;
  return flags;
}

// The match is case-sensitive, so "cbUnchecked|..." does not contain "cbChecked" and gives 0. Any
// other key, including a radio key, also gives 0.
uint8_t CheckKeyState(const std::u16string& key) {
  if (Has(key, u"cbChecked")) return 2;
  if (Has(key, u"cbNeutral")) return 1;
  return 0;
}

bool RadioKeyChecked(const std::u16string& key) { return Has(key, u"rbChecked"); }

int32_t TMarkControlTheme::LineHeight(TDrawFrame* measurer) {
  if (!measurer || !GetStyles()) return 0;
  TTextFontMetrics metrics{};
  measurer->GetFontMetrics(GetStyles()->ControlFont, metrics);
  return metrics.Height;
}

void TMarkControlTheme::GetMinSize(TDrawFrame* measurer, TSize caption, TSize& out) {
  const int32_t b = LineHeight(measurer);
  out = TSize{caption.cx + b + kGap + kMargin, std::max(b, caption.cy)};
}

// The caption starts past the mark's line-height square and the gap, and stops at the caption
// width plus the margin, but never past the outer margin. With a control 100 by 20, b = 16 and a
// caption width of 50, the mark at the left gives left 20 and right min(98, 72) = 72, and the mark
// at the right gives right 100 - 16 - 4 = 80 and left max(2, 28) = 28.
void TMarkControlTheme::GetTextRect(TDrawFrame* measurer, TSize control, TRect& out, int32_t captionWidth,
                                    bool markAtRight) {
  const int32_t b = LineHeight(measurer);
  out.top = 0, out.bottom = control.cy;
  if (markAtRight) {
    out.right = control.cx - b - kGap;
    out.left = std::max(kMargin, out.right - captionWidth - kMargin);
  } else {
    out.left = kGap + b;
    out.right = std::min(control.cx - kMargin, out.left + captionWidth + kMargin);
  }
}

// The mark side is the larger of 13 and h - 2, scaled and rounded, so it tracks the font at 96
// pixels per inch and not b. With a device Scale of 144 and h = 16, the scale is 1.5 and the side
// is round(14 * 1.5) = 21. In a control 24 high this gives top (24 - 21 + 1) / 2 = 2 and bottom
// 23.
void TMarkControlTheme::GetMarkRect(TDrawFrame* measurer, TSize control, TRect& out, bool markAtRight) {
  TFrameDevice* device = measurer ? measurer->GetDevice() : nullptr;
  const double resolution = device ? device->Scale : 0;
  const double scale = resolution / 96 > 0.00001 ? resolution / 96 : 1.0;
  int32_t h = 0;
  if (measurer && GetStyles()) {
    TTextFontMetrics metrics{};
    measurer->GetScaledFontMetrics(GetStyles()->ControlFont, 96, metrics);
    h = metrics.Height;
  }
  const auto s = static_cast<int32_t>(std::nearbyint(std::max(kMinMark, h - 2) * scale));
  out.top = (control.cy - s + 1) / 2;
  out.bottom = out.top + s;
  out.left = markAtRight ? control.cx - s : 0;
  out.right = out.left + s;
}

TRef<TImage> TMarkControlTheme::GetShapeImage(TSize, TPoint& offset) {
  offset = TPoint{0, 0};
  return nullptr;
}

// Without a style set the pattern passed is null. The method always reports that it drew.
bool TMarkControlTheme::DrawFocus(TDrawSurface* surface, const TRect& caption) {
  const TRect rect{caption.left - 1, caption.top, caption.right + 1, caption.bottom};
  DrawPatternFrame(surface, rect, rect, GetStyles() ? GetStyles()->Pattern.get() : nullptr);
  return true;
}

bool TCheckBoxTheme::GetAnimation(uint8_t, uint8_t, int32_t& duration, uint8_t, uint8_t) {
  duration = 0;
  return false;
}

// The assertion comes before the three-entry table is indexed. Example: checkState 2 with flags 6
// gives "cbChecked|Pressed".
void TCheckBoxTheme::FlagsToKey(uint8_t checkState, uint8_t flags, std::u16string& out) {
  KAV_ASSERT(checkState <= 2, "Assertion failure");
  static const char16_t* const kPrefixes[3] = {u"cbUnchecked|", u"cbNeutral|", u"cbChecked|"};
  out = kPrefixes[checkState];
  out += StateWord(flags);
}

// The picture is enabled exactly when the key's disabled bit is clear.
TRef<TImage> TCheckBoxTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  return DrawCheckBoxGlyph(GetStyles(), size, CheckKeyState(key), !(MarkKeyFlags(key) & 1));
}

bool TRadioButtonTheme::GetAnimation(bool, bool, int32_t& duration, uint8_t, uint8_t) {
  duration = 0;
  return false;
}

// Unlike the check box, there is no separator, as in "rbCheckedHot". "rbUnchecked" does not
// contain "rbChecked" (the match is case-sensitive), so RadioKeyChecked tells the two apart.
void TRadioButtonTheme::FlagsToKey(bool checked, uint8_t flags, std::u16string& out) {
  out = checked ? u"rbChecked" : u"rbUnchecked";
  out += StateWord(flags);
}

TRef<TImage> TRadioButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  return DrawRadioGlyph(GetStyles(), size, RadioKeyChecked(key), !(MarkKeyFlags(key) & 1));
}

void InitThemedCheckBoxTheme() { AllocCheckBoxTheme = &AllocCheck; }
void InitRadioButtonTheme() { AllocRadioButtonTheme = &AllocRadio; }
void DoneThemedCheckBoxTheme() { DoneCtrlVectorDraw(); }
