// Converters between ini values and the typed values that projects, skins and settings store:
// booleans, points, float rectangles, float triples, colours, font styles and the
// text-with-size descriptor. They fix the textual forms of the stored texts:
//
//   boolean      exactly "1" is true; anything else (" 1", "true", "") is false
//   float        6 decimals in fixed notation, trailing zeros and a bare point dropped
//   point        "x,y", two decimal integers
//   rectangle    "left,top,right,bottom", four singles
//   vector       "x,y,z", three singles
//   colour       what StrToColor32 reads ("#RRGGBB", "r,g,b[,a]", a decimal COLORREF, ...)
//   font style   comma fields "Bold", "Italic", "Underline", "StrikeOut", matched exactly
//   descriptor   "TextWithSize:" width ":" height ":" text
//
// Fields are the comma fields of TCommaList. A field that is not a number falls back to the
// default's value for that coordinate; a value with another field count gives the whole
// default. A null item reads as an empty value, so every reader answers its default.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

class TIniItem;

// The tag a text-with-size descriptor starts with.
constexpr std::u16string_view kTextWithSizeTag = u"TextWithSize:";

// True only when the text is exactly "1".
bool ConfigIsTrue(std::u16string_view text);
// The double with 6 decimals in fixed notation, trailing zeros and a trailing point dropped.
void ConfigFloatToStr(double value, std::u16string& text);

// Exactly two integer fields give the point; each field that is not a number takes the
// default's coordinate.
void ConfigReadPoint(const TIniItem* item, const TPoint& fallback, TPoint& point);
// Exactly four fields give the rectangle (left, top, right, bottom), each with the default's
// value as fallback.
void ConfigReadRect(const TIniItem* item, const TFloatRect& fallback, TFloatRect& rect);
// Exactly three fields give the vector, each with the default's value as fallback.
void ConfigReadVector3(const TIniItem* item, const TVector3& fallback, TVector3& vector);

// The value parsed by StrToColor32 with the default (blue in the low byte, alpha in the high).
TColor32 ConfigReadColor(const TIniItem* item, TColor32 fallback);
// As ConfigReadColor, then its red, green and blue bytes in this order.
void ConfigReadRGB(const TIniItem* item, std::array<uint8_t, 3>& rgb, TColor32 fallback);
// Unpacks 0xRRGGBB into red, green and blue in this order (higher bits are ignored).
void ColorToRGBBytes(TColor32 color, std::array<uint8_t, 3>& rgb);

// The font style bits (kFontStyleBold, ...) of the comma fields "Bold", "Italic",
// "Underline" and "StrikeOut", compared exactly; other fields are ignored.
uint8_t ConfigReadFontStyle(const TIniItem* item);

// Reads "TextWithSize:" width ":" height ":" text. From the character after the 13-character
// tag, fields are separated by ":" and each loses its leading blanks (code units up to 32);
// width and height are decimal integers (0 when not a number or missing) and the text runs to
// the end, ":" included. The tag itself is not checked. A descriptor of 13 characters or fewer
// leaves size and text unchanged.
void ParseTextWithSize(std::u16string_view descriptor, TSize& size, std::u16string& text);
