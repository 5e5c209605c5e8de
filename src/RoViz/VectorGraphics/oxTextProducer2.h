// Texts drawn from vector outlines: TVectorText holds laid-out lines with, per glyph, its
// position, metrics and outline; TTextProducer rasterizes one into a 32-bit image through its
// raster helper, with alignment, line spacing, underline, strike-out and an optional background.
//
// Units: vector-text values are pixels at the font's own size; the producer scales them by the
// scale it is given. Glyph outlines are filled with the non-zero rule.
//
// Failure: a text whose bitmap would exceed the bitmap byte limit (or whose layout is not
// finite) renders to nothing (an empty reference) instead of raising.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"
#include "RoViz/oxGeometry.h"
#include "RoViz/oxLists.h"

struct TVectorLineMetrics {
  int32_t LeftBearing = 0, InkWidth = 0, RightBearing = 0, Advance = 0;
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
};

struct TVectorGlyphMetrics {
  int32_t LeftBearing = 0, InkWidth = 0, RightBearing = 0, Advance = 0;
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
  int32_t X = 0;  // position in its line
};

class TVectorText : public TRefObject {
 public:
  int32_t LineCount = 0;
  int32_t Ascent = 0, Descent = 0;
  float UnderlinePosition = 0;  // above the baseline; negative below
  float UnderlineThickness = 0;
  float StrikeOutPosition = 0;
  float StrikeOutThickness = 0;

  virtual void GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) = 0;  // slot 1
  virtual int32_t GetGlyphCount(int32_t line) = 0;                             // slot 2
  // The outline in pixels relative to the glyph's origin on the baseline, y downward.
  virtual void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) = 0;    // slot 3
  virtual void GetGlyphMetrics(int32_t line, int32_t glyph, TVectorGlyphMetrics& metrics) = 0;  // slot 4
};

// Line metrics over a line's glyphs as the vector texts compute them (a line without glyphs
// takes the font's ascent and descent and a zero extent).
TVectorLineMetrics LineMetricsOfGlyphs(const std::vector<TVectorGlyphMetrics>& glyphs, int32_t fontAscent,
                                       int32_t fontDescent);

// A vector text made from one text element per line and a vectorizer.
class TSimpleVectorText : public TVectorText {
 public:
  TSimpleVectorText(TRef<TVectorizer> vectorizer, const TFontParams& params, const std::vector<std::u16string>& lines);

  void GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) override;
  void GetGlyphMetrics(int32_t line, int32_t glyph, TVectorGlyphMetrics& metrics) override;

 protected:
  void Dispose() override;

 private:
  TTextElementEx* Element(int32_t line);

  TRef<TVectorizer> vectorizer_;
  std::vector<TRef<TTextElementEx>> elements_;
};

// Empty when no vectorizer is installed.
TRef<TVectorText> CreateSimpleVectorText(const TFontParams& params, const std::vector<std::u16string>& lines);

struct TVectorTextLayout {
  std::vector<TRect> Boxes;          // per line, relative to its origin on the baseline
  std::vector<TFloatPoint> Origins;  // per line, top of the line
  TFloatSize Size;                   // widest box; y after the last line
  float MaxAscent = 0, MaxDescent = 0;
  float LeftOverhang = 0, RightOverhang = 0;
};

float VectorTextLineHeight(TVectorText* text, float scale);
// Asserts unless the layout's arrays hold one entry per line.
void LayoutVectorText(TVectorText* text, float spacing, float scale, TVectorTextLayout& layout);
TFloatSize GetVectorTextSize(TVectorText* text, float spacing, float scale);
TFloatRect GetVectorTextBounds(TVectorText* text, float spacing, float scale);

enum TTextAlignment : uint8_t { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

class TTextProducer : public TRefObject {
 public:
  // Called after each line and each background row; setting abort stops the rendering.
  using TProgressEvent = std::function<void(TTextProducer* sender, bool& abort)>;

  void SetVectorText(TVectorText* text, bool owned);
  TVectorText* VectorText() const { return text_; }

  TRef<TImage> Render(TColor32 color, TColor32 background, float scale);
  TRef<TImage> RenderEx(TColor32 color, TColor32 background, const std::u16string& name, TFloatPoint offset,
                        bool underline, bool strikeOut, float scale);

  // The line rectangles of the last rendering, in bitmap pixels.
  const std::vector<TRect>& LineRects() const { return lineRects_; }

  float Spacing = 0;
  uint8_t Alignment = kAlignLeft;
  TProgressEvent OnProgress;

 protected:
  void Dispose() override;

 private:
  TRef<TDirectBitmap> Paint(const TVectorTextLayout& layout, TFloatPoint offset, bool underline,
                            bool strikeOut, float scale);
  void DrawRectangle(float left, float top, float right, float bottom);
  bool Progress();

  TVectorText* text_ = nullptr;
  bool owned_ = false;
  TRef<TRasterHelper> helper_;
  TFloatPoint glyphOrigin_;
  float scale_ = 1;
  std::vector<TRect> lineRects_;
};

// Unit start-up and shutdown, counted.
void InitTextProducer();
void DoneTextProducer();
