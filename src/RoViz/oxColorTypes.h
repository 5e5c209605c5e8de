// Colour records and font parameters shared by the drawing and text code.
//
// Layouts: an RGB triple is 3 bytes B, G, R; a 32-bit colour has blue in the low byte, then
// green, red and alpha in the high byte; a COLORREF has red in the low byte.
#pragma once

#include <cstdint>
#include <string>

struct RGBTriple {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
};
static_assert(sizeof(RGBTriple) == 3);

using TColor32 = uint32_t;
using TColorRef = uint32_t;

RGBTriple MakeRGBTriple(uint8_t r, uint8_t g, uint8_t b);
TColor32 MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
TColor32 TripleToColor32(RGBTriple triple, uint8_t a);
TColor32 ClearAlpha32(TColor32 c);
TColorRef RGBTripleToColorRef(RGBTriple triple);
RGBTriple ColorRefToRGBTriple(TColorRef color);
TColor32 ColorRefToColor32(TColorRef color, uint8_t a);

// Per byte (a + b) shr 1, alpha included.
TColor32 AverageColor32(TColor32 a, TColor32 b);
// Per byte c0 + (c1 - c0) * t div 256, t in 0..256 (clamped).
TColor32 LerpColor32(TColor32 c0, TColor32 c1, int32_t t);
// Source over target with straight alpha.
void BlendColor32Over(TColor32& target, TColor32 source);

bool SameRGBTriple(RGBTriple a, RGBTriple b);
// With transparentEqual, two colours whose alphas are both 0 are equal.
bool SameColor32(TColor32 a, TColor32 b, bool transparentEqual);

// "#RRGGBB" or a decimal COLORREF, optionally ",alpha"; or "r,g,b[,a]"; anything else, or an
// unreadable first item, gives the default. Alpha defaults to 255; every part is capped at 255.
TColor32 StrToColor32(const std::u16string& text, TColor32 defaultColor);
constexpr TColor32 kDefaultColor32 = 0xFF000000u;
TColor32 ValueToColor32(const std::u16string& text);
TColor32 StrToColor32Def(const std::u16string& text);

// ---- font parameters ---------------------------------------------------------------------

constexpr uint8_t kFontStyleBold = 1;
constexpr uint8_t kFontStyleItalic = 2;
constexpr uint8_t kFontStyleUnderline = 4;
constexpr uint8_t kFontStyleStrikeOut = 8;

struct TFontParams {
  std::u16string Name;
  float Size = 0;
  uint8_t Style = 0;
  RGBTriple TextColor;
  RGBTriple BackColor;
  uint8_t BackMode = 0;  // 0 opaque, 1 or 2 transparent
};

// Parts of AssignFontParams.
constexpr uint32_t kFontName = 1;
constexpr uint32_t kFontSize = 2;
constexpr uint32_t kFontStyle = 4;
constexpr uint32_t kFontColors = 8;

TFontParams MakeFontParams(const std::u16string& name, float size, uint8_t style, RGBTriple textColor,
                           RGBTriple backColor, bool transparent);
// Copies the parts selected by mask that differ; true when anything changed.
bool AssignFontParams(TFontParams& target, const TFontParams& source, uint32_t mask);
bool SameFontFace(const TFontParams& a, const TFontParams& b);
// Same mode and text colour and, unless the mode is 2, the same background colour.
bool SameTextColors(uint8_t modeA, RGBTriple textA, RGBTriple backA, uint8_t modeB, RGBTriple textB,
                    RGBTriple backB);
bool SameFontColors(const TFontParams& a, const TFontParams& b);
bool FontParamsTransparent(const TFontParams& p);
// false sets mode 0; true sets 2 when the mode was 0 and keeps 1 or 2.
void SetFontParamsTransparent(TFontParams& p, bool transparent);
