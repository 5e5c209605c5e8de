// The glyph vectorizer over the platform's glyph outlines: text elements for lines, the font
// values a vector text needs, and glyph outlines as paths (unhinted, pixels, y downward),
// fitted horizontally into the glyph's ABC ink box. Usable from several threads: the shared
// screen context is used under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxRasterizerTypes.h"
#include "RoViz/oxColorTypes.h"

// Font name and style words of a font key ("DejaVu Sans:Bold,Italic"); the size is left alone.
void FontKeyToParams(const std::u16string& key, TFontParams& params);

// Appends an outline buffer (polygon headers and curve records, 16.16 pixels) to the path:
// a move per polygon, lines (1), quadratic splines as segments with implicit midpoints (2, 2),
// cubic records as segments of three points (3, 3, 3); no close command. False (path as far as
// it got) for a polygon type other than 24 or records that run past the buffer.
bool OutlineToPath(const uint8_t* buffer, size_t size, TPath& path);
// Shifts the path right onto the ink box's left edge when it starts left of it, then scales x
// about the smallest x when it reaches past the box's right edge.
void FitGlyphToInkBox(TPath& path, int32_t left, int32_t width);
// Underline and strike-out values for a font without outline metrics.
void FallbackFontMetrics(int32_t ascent, int32_t descent, float& underlinePosition, float& underlineThickness,
                         float& strikeOutPosition, float& strikeOutThickness);

class TWinVectorizer : public TVectorizer {
 public:
  TRef<TTextElementEx> CreateTextElement(const TFontParams& params, const std::u16string& text) override;  // slot 1
  void GetGlyphPath(const TGlyphInfo& glyph, TPath& path) override;                                       // slot 2
  void GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent, float& underlinePosition,
                      float& underlineThickness, float& strikeOutPosition,
                      float& strikeOutThickness) override;  // slot 3
  // TrueType, or a device font that is also a vector font.
  bool IsScalable(const TFontParams& params) override;  // slot 4
};

// Installs the factory of TWinVectorizer (with the shared screen context).
void InitWinVectorizer();
void DoneWinVectorizer();
