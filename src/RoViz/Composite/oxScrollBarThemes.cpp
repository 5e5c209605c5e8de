/*
 * Works out the geometry of a scroll bar's parts and paints each part's picture in the classic and
 * visual-styles looks. LayoutScrollBarParts asks a theme for its two button rectangles, its track
 * and its thumb length, then splits the track into the thumb and the two track pieces by position.
 * Pictures travel by name: GetPartImageName builds a name from orientation, part and state, and
 * DrawPartImage parses it back with ParseScrollBarImageName before painting. The classic look
 * paints bevelled 24-bit bitmaps from the style colours. The visual-styles look maps the parsed
 * triple to a scrollbar element, and falls back to the classic code whenever visual styles are
 * off.
 */
#include "RoViz/Composite/oxScrollBarThemes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImageAnimator.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winFrameForms.h"
#include "RoViz/Win32/winThemeServices.h"
#include "platform/gdi/dib.h"

namespace {

// Indexed by part kind 0..5. Parsing returns the index of the first name found in the string, so
// this order must match the part numbers.
const char16_t* const kPartNames[6] = {u"sbFirstButton", u"sbSecondButton", u"sbThumb",
                                       u"sbUpperTrack",  u"sbLowerTrack",   u"sbSizeBox"};

struct TStateName {
  const char16_t* Name;
  uint8_t State;
};
// Parsing takes the first of these words found in a name, so the order decides which wins. Names
// built by GetPartImageName carry exactly one of them.
const TStateName kStateNames[5] = {{u"Disabled", 1}, {u"Normal", 0}, {u"Pressed", 4}, {u"Hot", 2}, {u"Focused", 8}};

// Orientation 0 measures the width, anything else the height.
int32_t Length(const TRect& r, uint8_t orientation) { return orientation == 0 ? r.right - r.left : r.bottom - r.top; }

// The span [start, end) along the bar as a rectangle across its whole thickness.
TRect Span(TSize bar, uint8_t orientation, int32_t start, int32_t end) {
  // Example: a horizontal bar 100 by 17 with the span [17, 33) gives {17, 0, 33, 17}.
  return orientation == 0 ? TRect{start, 0, end, bar.cy} : TRect{0, start, bar.cx, end};
}

// Button length along the bar.
int32_t ButtonLength(uint8_t orientation) { return orientation == 0 ? gScrollBarWidth : gScrollArrowHeight; }

// Averages each of the four bytes on its own and rounds down, so no carry spills between channels:
// 0x00FF0000 and 0x00010000 give 0x00800000.
uint32_t Average(uint32_t a, uint32_t b) {
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8)
    result |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
  return result;
}

// Clips to the bitmap first and skips an empty result. For a picture 3 pixels wide, the face {2,
// 2, cx-2, cy-2} has right 1, which is less than left 2.
void Fill(TDirectBitmap* bitmap, const TRect& r, uint32_t color) {
  const TRect clipped{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, bitmap->Width),
                      std::min(r.bottom, bitmap->Height)};
  if (clipped.left < clipped.right && clipped.top < clipped.bottom) bitmap->FillRect(clipped, color);
}

}  // namespace

// Works only from the theme's own geometry. The thumb starts at the track start plus the free
// length times position, rounded to nearest. A track starting at 17 and 100 long, with a 20-long
// thumb at position 0.5, puts the thumb at 17+40=57, the upper track at [17, 57) and the lower
// track at [77, 117). The two track pieces keep a non-negative length only while the thumb fits
// the track and position lies in 0..1.
void LayoutScrollBarParts(TFrameScrollBarTheme* theme, TSize bar, uint8_t orientation, float position, float pageSize,
                          TRect out[5]) {
  theme->GetButtonRect(bar, orientation, out[0], 0);
  theme->GetButtonRect(bar, orientation, out[1], 1);
  TRect track{};
  theme->GetTrackRect(bar, orientation, track);
  const int32_t start = orientation == 0 ? track.left : track.top, length = Length(track, orientation);
  const int32_t thumb = theme->GetThumbLength(track, orientation, pageSize);
  const int32_t at = start + static_cast<int32_t>(std::nearbyint(static_cast<double>(length - thumb) * position));
  out[2] = Span(bar, orientation, at, at + thumb);
  out[3] = Span(bar, orientation, start, at);
  out[4] = Span(bar, orientation, at + thumb, start + length);
}

// A name with no state word leaves state at 0, the normal state.
void ParseScrollBarImageName(const std::u16string& name, uint8_t& orientation, uint8_t& part, uint8_t& state) {
  KAV_ASSERT(!name.empty() && (name[0] == u'H' || name[0] == u'V'), "Assertion failure");
  orientation = name[0] == u'H' ? 0 : 1;
  part = 255;
  // The part != 255 test stops the loop at the first part name found.
  for (uint8_t i = 0; i < 6 && part == 255; ++i)
    if (name.find(kPartNames[i]) != std::u16string::npos) part = i;
  KAV_ASSERT(part != 255, "Assertion failure");
  state = 0;
  for (const TStateName& s : kStateNames)
    if (name.find(s.Name) != std::u16string::npos) {
      state = s.State;
      break;
    }
}

void TWin9xFrameScrollBarTheme::GetDefaultSize(TControlStyles*, uint8_t orientation, TSize& out) {
  out = orientation == 0 ? TSize{121, gScrollBarHeight} : TSize{gScrollArrowWidth, 121};
}

// Index 0 is the button at the start of the bar; any other index is the one at its end. The button
// is clamped into the bar, so on a 20-long bar with 17-long buttons the two overlap: [0, 17) and
// [3, 20).
void TWin9xFrameScrollBarTheme::GetButtonRect(TSize bar, uint8_t orientation, TRect& out, int32_t index) {
  const int32_t length = orientation == 0 ? bar.cx : bar.cy;
  const int32_t button = std::clamp(ButtonLength(orientation), 0, std::max(length, 0));
  out = index == 0 ? Span(bar, orientation, 0, button) : Span(bar, orientation, length - button, length);
}

// End is kept at or after start. With the 20-long bar and 17-long buttons, start is 17 and end is
// max(17, 3)=17, so the track is empty and the call returns false.
bool TWin9xFrameScrollBarTheme::GetTrackRect(TSize bar, uint8_t orientation, TRect& out) {
  const int32_t length = std::max(orientation == 0 ? bar.cx : bar.cy, 0);
  const int32_t start = std::min(std::max(ButtonLength(orientation), 0), length);
  const int32_t end = std::max(start, length - std::max(ButtonLength(orientation), 0));
  out = Span(bar, orientation, start, end);
  return end > start;
}

// The track length times the page size, raised to the system minimum thumb size, then capped at
// the track length. A 100-long track at page size 0.25 gives 25, or the minimum if that is larger;
// a 10-long track gives at most 10.
int32_t TWin9xFrameScrollBarTheme::GetThumbLength(const TRect& track, uint8_t orientation, float pageSize) {
  const int32_t length = Length(track, orientation);
  const int32_t least = orientation == 0 ? gThumbHeight : gThumbWidth;
  const auto wanted = static_cast<int32_t>(std::nearbyint(static_cast<double>(length) * pageSize));
  return std::clamp(std::max(wanted, least), 0, std::max(length, 0));
}

// The classic look never animates state changes.
bool TWin9xFrameScrollBarTheme::GetTransitionTime(uint8_t, uint8_t, int32_t& ms) {
  ms = 0;
  return false;
}

// State bits are tried in priority order: disabled, pressed, hot, bar-hot. Pressed without hot
// names the thumb "Pressed" but any other part "Hot", so state 4 on part 0 horizontally gives
// "HsbFirstButtonHot".
void TWin9xFrameScrollBarTheme::GetPartImageName(uint8_t part, uint8_t state, std::u16string& out,
                                                 uint8_t orientation) {
  KAV_ASSERT(orientation <= 1, "Assertion failure");
  KAV_ASSERT(part <= 5, "Assertion failure");
  out = orientation == 0 ? u"H" : u"V";
  out += kPartNames[part];
  if (state & 1) out += u"Disabled";
  else if (state & 4) out += (part == 2 || (state & 2)) ? u"Pressed" : u"Hot";
  else if (state & 2) out += u"Hot";
  else if (state & 8) out += u"Focused";
  else out += u"Normal";
}

// Paints into a 24-bit bitmap of the requested size that starts filled with 0. Every part then
// paints over it, except the size box, which stays at 0.
TRef<TImage> TWin9xFrameScrollBarTheme::DrawPartImage(const std::u16string& name, TSize size, TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  uint8_t orientation = 0, part = 0, state = 0;
  ParseScrollBarImageName(name, orientation, part, state);
  TControlStyles* s = GetStyles();
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatR8G8B8());
  const TRect all{0, 0, size.cx, size.cy};
  bitmap->FillRect(all, 0);
  const TRect face{2, 2, size.cx - 2, size.cy - 2};
  // Sunken draws two shadow and face rings; raised draws a light and dark-shadow ring outside a
  // highlight and shadow ring. Both then fill the face inset by two pixels.
  auto buttonFrame = [&](bool sunken) {
    if (sunken) {
      DrawFrame3D(bitmap.get(), all, s->ShadowColor, all, s->ShadowColor);
      DrawFrame3D(bitmap.get(), TRect{1, 1, size.cx - 1, size.cy - 1}, s->FaceColor, all, s->FaceColor);
    } else {
      DrawFrame3D(bitmap.get(), all, s->LightColor, all, s->DarkShadowColor);
      DrawFrame3D(bitmap.get(), TRect{1, 1, size.cx - 1, size.cy - 1}, s->HighlightColor, all, s->ShadowColor);
    }
    Fill(bitmap.get(), face, s->FaceColor);
  };
  // A pressed track takes the frame colour; otherwise it takes the per-channel average of the face
  // and highlight colours.
  auto track = [&] { Fill(bitmap.get(), all, (state & 4) ? s->FrameColor : Average(s->FaceColor, s->HighlightColor)); };
  switch (part) {
    case 0:
    case 1: {
      const bool pressed = (state & 4) != 0;
      buttonFrame(pressed);
      // The shadow colour when disabled, else the font colour with its top byte set to 0xFF.
      const uint32_t color = (state & 1) ? s->ShadowColor : (s->ControlFont.Color | 0xFF000000u);
      // Vertical bars use glyph 0 or 1 and horizontal bars glyph 2 or 3, both following the part
      // number.
      const int32_t index = orientation == 1 ? part : 2 + part;
      TImage* glyph = GetArrowGlyph(face.right - face.left, face.bottom - face.top, color, index);
      if (glyph) {
        auto* level = static_cast<TDirectBitmap*>(
            glyph->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
        // A pressed button's glyph moves one pixel right and down.
        const int32_t shift = pressed ? 1 : 0;
        AlphaBlendDirect32To24(bitmap.get(), level, TRect{face.left + shift, face.top + shift, face.right, face.bottom},
                               TPoint{0, 0});
      }
      break;
    }
    case 2:
      // A disabled thumb is painted as plain track.
      if (state & 1) track();
      else buttonFrame(false);
      break;
    case 3:
    case 4:
      track();
      break;
    case 5:
      break;
    default:
      KAV_ASSERT(false, "Assertion failure");
  }
  // Detaching takes the bitmap out of the local reference before ImageFromBitmap receives it.
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

// ---- visual-styles look ------------------------------------------------------------------------

int32_t ScrollBarTransitionTime(uint8_t oldState, uint8_t newState) {
  // The pressed test comes last, so it overrides the other cases. Going from 2 to 6 adds a bit
  // (100 ms), but the pressed bit changed, so the result is 50.
  int32_t ms = 30;
  if (newState & ~oldState) ms = 100;
  else if (oldState & ~newState) ms = 500;
  if ((oldState ^ newState) & 4) ms = 50;
  return ms;
}

int32_t ScrollBarElement(uint8_t orientation, uint8_t part, uint8_t state, bool hoverPictures) {
  static constexpr int32_t kBase[2][6] = {{10, 14, 18, 33, 28, 58}, {2, 6, 23, 43, 38, 59}};
  // The vertical thumb's hover element is 27: 23 is its normal picture.
  static constexpr int32_t kHover[2][5] = {{62, 63, 22, 37, 32}, {60, 61, 27, 47, 42}};
  KAV_ASSERT(orientation <= 1 && part <= 5, "Assertion failure");
  if (hoverPictures && state == 8 && part < 5) return kHover[orientation][part];
  // The highest-priority bit picks the offset within a part's run: disabled 3, pressed 2, hot 1,
  // else 0. A pressed vertical thumb gives 23+2=25. The size box has no hover entry, so the hover
  // path excludes part 5.
  const int32_t add = (state & 1) ? 3 : (state & 4) ? 2 : (state & 2) ? 1 : 0;
  return kBase[orientation][part] + add;
}

// Visual styles are checked on every call, so switching them on or off takes effect at once.
bool TWinXPFrameScrollBarTheme::GetTransitionTime(uint8_t oldState, uint8_t newState, int32_t& ms) {
  if (!ThemeServices().ThemesEnabled()) return TWin9xFrameScrollBarTheme::GetTransitionTime(oldState, newState, ms);
  ms = ScrollBarTransitionTime(oldState, newState);
  return true;
}

TRef<TImage> TWinXPFrameScrollBarTheme::DrawPartImage(const std::u16string& name, TSize size, TPoint& offset) {
  if (!ThemeServices().ThemesEnabled()) return TWin9xFrameScrollBarTheme::DrawPartImage(name, size, offset);
  offset = TPoint{0, 0};
  if (size.cx < 1 || size.cy < 1) return nullptr;
  uint8_t orientation = 0, part = 0, state = 0;
  ParseScrollBarImageName(name, orientation, part, state);
  const uint8_t version = GetWindowsVersionClass();
  const int32_t element = ScrollBarElement(orientation, part, state, version >= 10 && version <= 13);
  // Pixels the element leaves at alpha 0 would make the part invisible: they are made opaque.
  return DrawThemedElementImage(GetElementDetails(tcScrollBar, element), size, TRect{0, 0, size.cx, size.cy}, true,
                                GetStyles()->FaceColor);
}
