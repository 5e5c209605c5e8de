// Fonts of the platform's graphics layer for the text layer: fonts made from TFontParams at the
// screen's resolution, metrics, extents and ABC widths, the message font, and TWinFontUtils, the
// global font-metrics service (installed by InitWinFontUtils).
//
// Also here, bound at start-up from "gdi32.dll" (InitWinFontUtils): the optional services
// FontUnicodeRangesToBitSet and GetGlyphABCWidths; without them they report nothing (false).
//
// Face names of any length are accepted: names the platform's logical font cannot hold (32
// characters or more) are matched by their full name.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/oxBits.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"
#include "platform/gdi/font.h"

// (LOGPIXELSX, LOGPIXELSY) of the screen.
TPoint GetScreenPixelsPerInch();
// Height -Round(ppi x size / 72); weight 700 with style bit 1; italic, underline, strike-out
// from bits 2, 4, 8.
win::HFONT CreateFontHandle(const std::u16string& faceName, int32_t ppi, uint8_t style, float size);
win::HFONT CreateFontFromParams(const TFontParams& params);
void LogFontToParams(const win::LOGFONTW& font, int32_t ppi, TFontParams& params);
// The message font (or "MS Sans Serif" 8.25 when it cannot be read), button-text colour on the
// button face, opaque.
void GetMessageFontParams(TFontParams& params);
// Zeros when the widths cannot be read.
win::ABC GetCharABC(win::HDC dc, char16_t c);

struct TTextExtentInfo {
  int32_t Width = 0;  // the advance, grown by each negative overhang
  int32_t Height = 0;
  int32_t LeftOverhang = 0;   // A width of the first character
  int32_t InkWidth = 0;       // Width - LeftOverhang - RightOverhang
  int32_t RightOverhang = 0;  // C width of the last character
  int32_t Ascent = 0, Descent = 0;
};
// Characters start .. start+count-1 (1-based, already within the text) in the DC's font.
TTextExtentInfo GetTextExtentInfo(win::HDC dc, const std::u16string& text, int32_t start, int32_t count);
void ApplyTextColors(win::HDC dc, const TFontParams& params);

// A screen DC with the params' font selected, for measuring; puts everything back when it goes.
class TScreenFontDC {
 public:
  explicit TScreenFontDC(const TFontParams& params);
  TScreenFontDC(const TScreenFontDC&) = delete;
  TScreenFontDC& operator=(const TScreenFontDC&) = delete;
  ~TScreenFontDC();
  win::HDC DC() const { return dc_; }

 private:
  win::HDC dc_;
  win::HFONT font_;
  win::HGDIOBJ previous_;
};

// One pixel of a text drawn in one colour over a known fill, turned back into colour and
// alpha: the smallest alpha that explains the pixel, and the colour that composited over the
// fill with that alpha gives it back (halves round to even).
TColor32 InverseBlendPixel(RGBTriple pixel, RGBTriple fill, RGBTriple text);
// The colour RenderText fills a transparent background with before drawing.
RGBTriple RenderFillColor(const TFontParams& params);

// Characters start .. start+count-1 (start below 1 counts as 1, count is cut at the end) drawn
// into a bitmap of the measured text: 32-bit with alpha for a transparent background, else
// 24-bit on the background colour. Null with origin (0, 0) when no character remains.
TRef<TDirectBitmap> RenderTextBitmap(const TFontParams& params, const std::u16string& text, int32_t count,
                                     int32_t start, TPoint& origin);
// RenderTextBitmap handed to ImageFromBitmap (owning, no name).
TRef<TImage> RenderText(const TFontParams& params, const std::u16string& text, int32_t count, int32_t start,
                        TPoint& origin);

class TWinFontUtils : public TFontUtils {
 public:
  void GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent, int32_t& height) override;
  void GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& thickness) override;
  int32_t GetTextExtent(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& firstOverhang, int32_t& lastOverhang) override;
  TRef<TBitmap> RenderText(const TFontParams& params, const std::u16string& text, int32_t count,
                           int32_t start) override;
};

// Sizes the set to 65,536 and sets every code unit the font reports; the set stays empty when
// the service is missing.
void FontUnicodeRangesToBitSet(const TFontParams& params, TBitSet& set);
// ABC widths of count glyphs by index; false when the service is missing or the arguments are
// out of range.
bool GetGlyphABCWidths(win::HDC dc, const uint16_t* glyphs, int32_t count, win::ABC* widths);

// Binds the optional services and installs the global TWinFontUtils.
void InitWinFontUtils();
// Releases the services' library and removes the global service.
void DoneWinFontUtils();
