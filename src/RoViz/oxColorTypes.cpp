/*
 * Converts between the three colour layouts by moving bytes, mixes 32-bit colours channel by
 * channel, parses colour text, and compares and copies font parameters. Each mixing loop reads a
 * channel through Channel's shift, so blue, green, red and alpha get the same arithmetic; the
 * loops that stop below shift 24 handle alpha separately. StrToColor32 splits the text at commas
 * and picks the form by the number of items, and it caps out-of-range parts to a byte instead of
 * rejecting them.
 */
#include "RoViz/oxColorTypes.h"

#include <algorithm>
#include <vector>

#include "RoViz/oxNumbers.h"
#include "RoViz/oxTextUtils.h"

namespace {

// The cast to a byte keeps only the 8 bits at the shift.
uint8_t Channel(TColor32 c, int shift) { return static_cast<uint8_t>(c >> shift); }

std::u16string TrimBlanks(const std::u16string& text) {
  size_t first = text.find_first_not_of(u' ');
  // Only spaces are trimmed. A text of nothing but spaces becomes empty and then fails to parse.
  if (first == std::u16string::npos) return std::u16string();
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// A decimal item of a colour text, blanks around it allowed; false when it is not one.
bool ParseItem(const std::u16string& item, int64_t& value) {
  int32_t parsed = 0;
  std::u16string text = TrimBlanks(item);
  // Anything TryParseInt32 rejects makes the item unreadable. Accepted values are widened so that
  // Cap can clamp them, for example 300 to 255 and -5 to 0.
  if (!TryParseInt32(text.data(), text.size(), parsed)) return false;
  value = parsed;
  return true;
}

uint8_t Cap(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }

}  // namespace

// RGBTriple stores b, g, r, so the initialiser lists the arguments in reverse.
RGBTriple MakeRGBTriple(uint8_t r, uint8_t g, uint8_t b) { return RGBTriple{b, g, r}; }

TColor32 MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return TColor32(b) | (TColor32(g) << 8) | (TColor32(r) << 16) | (TColor32(a) << 24);
}

TColor32 TripleToColor32(RGBTriple triple, uint8_t a) { return MakeColor32(triple.r, triple.g, triple.b, a); }

TColor32 ClearAlpha32(TColor32 c) { return c & 0x00FFFFFFu; }

TColorRef RGBTripleToColorRef(RGBTriple triple) {
  return TColorRef(triple.r) | (TColorRef(triple.g) << 8) | (TColorRef(triple.b) << 16);
}

RGBTriple ColorRefToRGBTriple(TColorRef color) {
  // A COLORREF has red in its low byte, so shift 0 is red here.
  return MakeRGBTriple(Channel(color, 0), Channel(color, 8), Channel(color, 16));
}

TColor32 ColorRefToColor32(TColorRef color, uint8_t a) {
  return MakeColor32(Channel(color, 0), Channel(color, 8), Channel(color, 16), a);
}

TColor32 AverageColor32(TColor32 a, TColor32 b) {
  TColor32 out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= TColor32((Channel(a, shift) + Channel(b, shift)) >> 1) << shift;
  return out;
}

TColor32 LerpColor32(TColor32 c0, TColor32 c1, int32_t t) {
  t = std::clamp(t, 0, 256);
  TColor32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t a = Channel(c0, shift), b = Channel(c1, shift);
    // For example, a = 0, b = 255, t = 128 gives 127, and t = 256 gives b exactly.
    out |= TColor32(static_cast<uint8_t>(a + (b - a) * t / 256)) << shift;
  }
  return out;
}

void BlendColor32Over(TColor32& target, TColor32 source) {
  uint32_t sa = Channel(source, 24), da = Channel(target, 24);
  // A fully transparent source leaves the target untouched.
  if (sa == 0) return;
  // An opaque source or an empty target is replaced by the source, alpha included.
  if (sa == 255 || da == 0) {
    target = source;
    return;
  }
  TColor32 out = 0;
  // An opaque target stays opaque. For example, sa = 128 with source 255 over target 0 gives 255 *
  // 128 / 255 = 128.
  if (da == 255) {
    for (int shift = 0; shift < 24; shift += 8)
      out |= ((Channel(source, shift) * sa + Channel(target, shift) * (255 - sa)) / 255) << shift;
    target = out | 0xFF000000u;
    return;
  }
  // Both partly transparent: the colours weighted by their share of the result's alpha. The
  // alpha formula can reach 256 by rounding; it is kept to a byte.
  uint32_t outAlpha = std::min<uint32_t>(sa + da - sa * da / 256, 255);
  // Fixed-point reciprocal of the result's alpha. outAlpha is at least sa, which is at least 1 on
  // this path, so the division never sees zero. For example, sa = da = 128 gives outAlpha 192 and
  // scale 341.
  uint32_t scale = 65536 / outAlpha;
  uint32_t targetWeight = da * (256 - sa) / 256;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t mixed = Channel(source, shift) * sa + Channel(target, shift) * targetWeight;
    // Adding 32768 rounds the 16.16 product. Continuing the example, source 255 over target 0
    // gives mixed 32640 and a channel of 170.
    out |= std::min<uint32_t>((mixed * scale + 32768) >> 16, 255) << shift;
  }
  target = out | (outAlpha << 24);
}

bool SameRGBTriple(RGBTriple a, RGBTriple b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool SameColor32(TColor32 a, TColor32 b, bool transparentEqual) {
  // Two colours with zero alpha count as equal whatever their colour bytes hold.
  if (transparentEqual && Channel(a, 24) == 0 && Channel(b, 24) == 0) return true;
  return a == b;
}

TColor32 StrToColor32(const std::u16string& text, TColor32 defaultColor) {
  std::vector<std::u16string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(u',', start);
    // Empty items are kept, so "1,,3" gives three items and the empty one fails to parse.
    items.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  int64_t alpha = 255;
  if (items.size() == 1 || items.size() == 2) {
    // An unreadable alpha falls back to 255 rather than to the default colour.
    if (items.size() == 2 && !ParseItem(items[1], alpha)) alpha = 255;
    std::u16string first = TrimBlanks(items[0]);
    if (!first.empty() && first[0] == u'#') {
      uint32_t rgb = 0;
      // Only "#" plus six hex digits is accepted. For example, "#FF8000" gives red 255, green 128,
      // blue 0.
      if (first.size() != 7 || !HexToIntRange(first, 2, 6, rgb)) return defaultColor;
      return MakeColor32(Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), Cap(alpha));
    }
    int64_t colorRef;
    if (!ParseItem(first, colorRef)) return defaultColor;
    // The decimal value is read as a COLORREF. For example, 255 is pure red, and -1 wraps to all
    // bits set, whose top byte is dropped, giving white.
    return ColorRefToColor32(static_cast<TColorRef>(colorRef), Cap(alpha));
  }
  if (items.size() == 3 || items.size() == 4) {
    int64_t parts[3];
    for (int i = 0; i < 3; ++i)
      if (!ParseItem(items[static_cast<size_t>(i)], parts[i])) return defaultColor;
    if (items.size() == 4 && !ParseItem(items[3], alpha)) alpha = 255;
    // For example, "300,-5,128" gives red 255, green 0, blue 128, alpha 255.
    return MakeColor32(Cap(parts[0]), Cap(parts[1]), Cap(parts[2]), Cap(alpha));
  }
  // Five or more items fall through to here. The split always yields at least one item.
  return defaultColor;
}

TColor32 ValueToColor32(const std::u16string& text) { return StrToColor32(text, kDefaultColor32); }
TColor32 StrToColor32Def(const std::u16string& text) { return StrToColor32(text, kDefaultColor32); }

TFontParams MakeFontParams(const std::u16string& name, float size, uint8_t style, RGBTriple textColor,
                           RGBTriple backColor, bool transparent) {
  // True stores mode 1.
  return TFontParams{name, size, style, textColor, backColor, static_cast<uint8_t>(transparent ? 1 : 0)};
}

bool AssignFontParams(TFontParams& target, const TFontParams& source, uint32_t mask) {
  bool changed = false;
  if ((mask & kFontName) && target.Name != source.Name) {
    target.Name = source.Name;
    changed = true;
  }
  if ((mask & kFontSize) && target.Size != source.Size) {
    target.Size = source.Size;
    changed = true;
  }
  if ((mask & kFontStyle) && target.Style != source.Style) {
    target.Style = source.Style;
    changed = true;
  }
  // Text colour, background colour and mode are copied as one group, even when only one of them
  // differs.
  if ((mask & kFontColors) &&
      (!SameRGBTriple(target.TextColor, source.TextColor) || !SameRGBTriple(target.BackColor, source.BackColor) ||
       target.BackMode != source.BackMode)) {
    target.TextColor = source.TextColor;
    target.BackColor = source.BackColor;
    target.BackMode = source.BackMode;
    changed = true;
  }
  return changed;
}

bool SameFontFace(const TFontParams& a, const TFontParams& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

bool SameTextColors(uint8_t modeA, RGBTriple textA, RGBTriple backA, uint8_t modeB, RGBTriple textB,
                    RGBTriple backB) {
  if (modeA != modeB || !SameRGBTriple(textA, textB)) return false;
  // Mode 2 ignores the background colour, but mode 1 still compares it.
  return modeA == 2 || SameRGBTriple(backA, backB);
}

bool SameFontColors(const TFontParams& a, const TFontParams& b) {
  return SameTextColors(a.BackMode, a.TextColor, a.BackColor, b.BackMode, b.TextColor, b.BackColor);
}

bool FontParamsTransparent(const TFontParams& p) { return p.BackMode != 0; }

void SetFontParamsTransparent(TFontParams& p, bool transparent) {
  if (!transparent)
    p.BackMode = 0;
  else if (p.BackMode == 0)
    p.BackMode = 2;
}
