/*
 * Turns vector texts into 32-bit images. TSimpleVectorText answers the TVectorText queries from
 * one text element per line plus its vectorizer, and LineMetricsOfGlyphs folds glyph metrics into
 * line metrics. LayoutVectorText stacks the lines into boxes and origins at a given scale, and
 * GetVectorTextSize and GetVectorTextBounds derive extents from that layout.
 * TTextProducer::RenderEx installs a point mapping on the raster helper that reads scale_ and
 * glyphOrigin_. Paint sets both before each glyph path or rule it draws, and the result is then
 * optionally composited over a background and wrapped in an image.
 */
#include "RoViz/VectorGraphics/oxTextProducer2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxColorTypes.h"

namespace {

constexpr const char* kUnit = "RoViz/VectorGraphics/oxTextProducer2";

// Uses the current rounding mode; under the default, halves go to even, so 2.5 gives 2.
float Round(float v) { return std::nearbyint(v); }

// Float to int with saturation (NaN gives 0): layouts at absurd scales stay defined.
int32_t ToInt32(double v) {
  // v == v is false only for NaN.
  if (!(v == v)) return 0;
  // For example, 3e9 clamps to 2147483647 before the cast.
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// A bitmap side from a float sum; raises EOutOfMemory for what no bitmap could hold.
int32_t BitmapSide(double value) {
  // RenderEx catches this exception and returns an empty image.
  if (!std::isfinite(value) || value < 1 || value > double(std::numeric_limits<int32_t>::max()))
    throw EOutOfMemory("Out of memory");
  return static_cast<int32_t>(value);
}

}  // namespace

// ---- TVectorText ----------------------------------------------------------------------------

TVectorLineMetrics LineMetricsOfGlyphs(const std::vector<TVectorGlyphMetrics>& glyphs, int32_t fontAscent,
                                       int32_t fontDescent) {
  TVectorLineMetrics m;
  // A line without glyphs takes the font's ascent and descent, with zero advance and bearings.
  if (glyphs.empty()) {
    m.Ascent = fontAscent;
    m.Descent = fontDescent;
    m.Height = fontAscent + fontDescent;
    return m;
  }
  int64_t inkLeft = INT64_MAX, inkRight = INT64_MIN, minX = INT64_MAX, maxEnd = INT64_MIN;
  for (const TVectorGlyphMetrics& g : glyphs) {
    const int64_t x = g.X;
    // The edges are int64 so that sums of int32 metrics cannot overflow. Because the pen position
    // and end are among the edges, the bearings come out zero or negative. Example: X 0, bearings
    // -2 and 1, ink 10 give edges 0, -2, 8 and 9, hence Advance 9, LeftBearing -2, RightBearing 0
    // and InkWidth 11.
    const int64_t edges[4] = {x, x + g.LeftBearing, x + g.LeftBearing + g.InkWidth,
                              x + g.LeftBearing + g.InkWidth + g.RightBearing};
    for (int64_t e : edges) {
      inkLeft = std::min(inkLeft, e);
      inkRight = std::max(inkRight, e);
    }
    minX = std::min(minX, x);
    maxEnd = std::max(maxEnd, edges[3]);
    // Ascent and descent start at 0, so negative glyph values leave them at 0.
    m.Ascent = std::max(m.Ascent, g.Ascent);
    m.Descent = std::max(m.Descent, g.Descent);
  }
  m.Advance = int32_t(maxEnd - minX);
  m.LeftBearing = int32_t(inkLeft - minX);
  m.RightBearing = int32_t(maxEnd - inkRight);
  m.InkWidth = m.Advance - m.LeftBearing - m.RightBearing;
  m.Height = m.Ascent + m.Descent;
  return m;
}

TSimpleVectorText::TSimpleVectorText(TRef<TVectorizer> vectorizer, const TFontParams& params,
                                     const std::vector<std::u16string>& lines)
    : vectorizer_(std::move(vectorizer)) {
  LineCount = static_cast<int32_t>(lines.size());
  // Font metrics are read once; the layout uses them for every line whatever its glyphs.
  vectorizer_->GetFontMetrics(params, Ascent, Descent, UnderlinePosition, UnderlineThickness, StrikeOutPosition,
                              StrikeOutThickness);
  // Element index equals line number, which Element relies on.
  for (const std::u16string& line : lines) elements_.push_back(vectorizer_->CreateTextElement(params, line));
}

void TSimpleVectorText::Dispose() {
  elements_.clear();
  vectorizer_.reset();
  TVectorText::Dispose();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) {
  // Out-of-range lines give null, which the callers turn into zero glyphs, default metrics or an
  // empty path.
  if (line < 0 || size_t(line) >= elements_.size()) return nullptr;
  return elements_[size_t(line)].get();
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  TTextElementEx* element = Element(line);
  return element ? element->GetGlyphCount() : 0;
}

void TSimpleVectorText::GetGlyphMetrics(int32_t line, int32_t glyph, TVectorGlyphMetrics& metrics) {
  TGlyphInfo info;
  if (TTextElementEx* element = Element(line)) element->GetGlyphInfo(glyph, info);
  metrics = {info.LeftBearing, info.InkWidth, info.RightBearing, info.Advance, info.Ascent, info.Descent,
             info.Height,      {info.Reserved[0], info.Reserved[1], info.Reserved[2]}, info.X};
}

void TSimpleVectorText::GetGlyphPath(int32_t line, int32_t glyph, TPath& path) {
  // Paint reuses one path for all glyphs, so clearing first keeps an invalid line from redrawing
  // the previous outline.
  path.Clear();
  TTextElementEx* element = Element(line);
  if (!element) return;
  TGlyphInfo info;
  element->GetGlyphInfo(glyph, info);
  vectorizer_->GetGlyphPath(info, path);
}

void TSimpleVectorText::GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) {
  std::vector<TVectorGlyphMetrics> glyphs(size_t(std::max(0, GetGlyphCount(line))));
  for (size_t i = 0; i < glyphs.size(); ++i) GetGlyphMetrics(line, int32_t(i), glyphs[i]);
  metrics = LineMetricsOfGlyphs(glyphs, Ascent, Descent);
}

TRef<TVectorText> CreateSimpleVectorText(const TFontParams& params, const std::vector<std::u16string>& lines) {
  TRef<TVectorizer> vectorizer = CreateVectorizer();
  if (!vectorizer) return {};
  return MakeRef<TSimpleVectorText>(std::move(vectorizer), params, lines);
}

// ---- layout ---------------------------------------------------------------------------------

float VectorTextLineHeight(TVectorText* text, float scale) { return float(text->Ascent + text->Descent) * scale; }

void LayoutVectorText(TVectorText* text, float spacing, float scale, TVectorTextLayout& layout) {
  const int32_t lines = std::max(0, text->LineCount);
  if (layout.Boxes.size() != size_t(lines) || layout.Origins.size() != size_t(lines))
    AssertionFailed("Assertion failure", kUnit, __LINE__);
  const float s = scale;
  // The line height is the font's ascent plus descent, so it is the same for every line.
  const float lh = float(text->Ascent + text->Descent);
  float y = 0, width = 0;
  layout.MaxAscent = layout.MaxDescent = layout.LeftOverhang = layout.RightOverhang = 0;
  for (int32_t i = 0; i < lines; ++i) {
    TVectorLineMetrics m;
    text->GetLineMetrics(i, m);
    TRect& box = layout.Boxes[size_t(i)];
    box.left = 0;
    // Top and bottom come from the font, the right edge from the line's advance, rounded outwards.
    // Example: at scale 0.5, ascent 50 gives top -25 and advance 101 gives right 51.
    box.top = ToInt32(std::floor(-float(text->Ascent) * s));
    box.right = ToInt32(std::ceil(float(m.Advance) * s));
    box.bottom = ToInt32(std::ceil(float(text->Descent) * s));
    width = std::max(width, float(int64_t(box.right) - box.left));
    // The gap comes before every line but the first. Example: lh 60, scale 1 and spacing 50 give a
    // gap of 15, the second origin at 75 and a height of 135 after two lines.
    if (i > 0) y += lh * s * spacing / 200;
    // Origins have x 0; alignment is applied later in Paint.
    layout.Origins[size_t(i)] = {0, y};
    y += lh * s;
    // Overhangs start at 0 and grow with negative bearings.
    layout.LeftOverhang = std::max(layout.LeftOverhang, -float(m.LeftBearing) * s);
    layout.RightOverhang = std::max(layout.RightOverhang, -float(m.RightBearing) * s);
    layout.MaxAscent = std::max(layout.MaxAscent, float(m.Ascent) * s);
    layout.MaxDescent = std::max(layout.MaxDescent, float(m.Descent) * s);
  }
  layout.Size = {width, y};
}

namespace {

TVectorTextLayout Layout(TVectorText* text, float spacing, float scale) {
  TVectorTextLayout layout;
  // Sized to the line count so that the assertion in LayoutVectorText holds.
  layout.Boxes.resize(size_t(std::max(0, text->LineCount)));
  layout.Origins.resize(layout.Boxes.size());
  LayoutVectorText(text, spacing, scale, layout);
  return layout;
}

}  // namespace

TFloatSize GetVectorTextSize(TVectorText* text, float spacing, float scale) {
  TVectorTextLayout layout = Layout(text, spacing, scale);
  const float lh = VectorTextLineHeight(text, scale);
  // One font line height is replaced by the glyphs' largest ascent and descent, and each side is
  // at least 1.
  return {std::max(1.0f, layout.Size.width),
          std::max(1.0f, layout.Size.height + layout.MaxAscent + layout.MaxDescent - lh)};
}

TFloatRect GetVectorTextBounds(TVectorText* text, float spacing, float scale) {
  TVectorTextLayout layout = Layout(text, spacing, scale);
  TFloatRect r;
  r.left = layout.LeftOverhang;
  // How far the tallest glyph rises above the font ascent, rounded up.
  r.top = std::ceil(layout.MaxAscent - float(text->Ascent) * scale);
  r.right = r.left + std::max(1.0f, layout.Size.width);
  r.bottom = r.top + std::max(1.0f, layout.Size.height);
  return r;
}

// ---- TTextProducer --------------------------------------------------------------------------

void TTextProducer::Dispose() {
  // Only an owned text is freed.
  if (owned_ && text_) text_->Free();
  text_ = nullptr;
  helper_.reset();
  TRefObject::Dispose();
}

void TTextProducer::SetVectorText(TVectorText* text, bool owned) {
  // Setting the same owned text again does not free it; a null text is never owned.
  if (owned_ && text_ && text_ != text) text_->Free();
  text_ = text;
  owned_ = owned && text;
}

TRef<TImage> TTextProducer::Render(TColor32 color, TColor32 background, float scale) {
  // Renders with an empty name, no offset, and no underline or strike-out.
  return RenderEx(color, background, u"", {0, 0}, false, false, scale);
}

bool TTextProducer::Progress() {
  bool abort = false;
  // Without a handler, abort stays false and rendering continues.
  if (OnProgress) OnProgress(this, abort);
  return !abort;
}

void TTextProducer::DrawRectangle(float left, float top, float right, float bottom) {
  // The coordinates go through the helper's point mapping, so they are unscaled and relative to
  // glyphOrigin_.
  TPath path;
  path.Add({left, top, kPathMove});
  path.Add({right, top, kPathLine});
  path.Add({right, bottom, kPathLine});
  path.Add({left, bottom, kPathLine});
  helper_->DrawPath(path, false);
}

TRef<TDirectBitmap> TTextProducer::Paint(const TVectorTextLayout& layout, TFloatPoint offset,
                                         bool underline, bool strikeOut, float scale) {
  const float s = scale;
  // The +2 leaves one pixel on each side, matching the +1 added to every origin below. Example:
  // overhangs 1.2 and 0 with width 100.4 give 2 + 100 + 0 + 2 = 104.
  const double widthSum = std::ceil(double(layout.LeftOverhang)) + std::nearbyint(double(layout.Size.width)) +
                          std::ceil(double(layout.RightOverhang)) + 2;
  const double heightSum = std::ceil(double(layout.MaxAscent) - double(text_->Ascent) * s) +
                           std::nearbyint(double(layout.Size.height)) +
                           std::ceil(double(layout.MaxDescent) - double(text_->Descent) * s) + 2;
  const int32_t width = BitmapSide(widthSum), height = BitmapSide(heightSum);
  // Checks the row bytes at 4 bytes per pixel against the height before painting begins.
  CheckBitmapBytes(int64_t(width) * 4, height);
  helper_->BeginPaintDefault(width, height);

  const float roundedWidth = Round(layout.Size.width);
  for (int32_t i = 0; i < text_->LineCount; ++i) {
    const TRect& box = layout.Boxes[size_t(i)];
    TFloatPoint origin = layout.Origins[size_t(i)];
    origin = {origin.x + offset.x + 1, origin.y + offset.y + 1};
    // Alignment works within the rounded widest line. Example: width 100 and box 0..60 shift a
    // centred line by 20.
    if (Alignment == kAlignCenter)
      origin.x += roundedWidth / 2 - float(box.left + box.right) / 2;
    else if (Alignment == kAlignRight)
      origin.x += roundedWidth - float(box.right);
    const int32_t dx = ToInt32(Round(origin.x));
    // dy places the baseline, so the recorded line rectangles are in bitmap pixels.
    const int32_t dy = ToInt32(Round(origin.y + float(text_->Ascent) * s));
    lineRects_.push_back({ToInt32(double(box.left) + dx), ToInt32(double(box.top) + dy),
                          ToInt32(double(box.right) + dx), ToInt32(double(box.bottom) + dy)});

    // The point mapping reads scale_ at draw time, so it must be set before any path is drawn.
    scale_ = s;
    TPath path;
    const int32_t glyphs = text_->GetGlyphCount(i);
    for (int32_t j = 0; j < glyphs; ++j) {
      TVectorGlyphMetrics metrics;
      text_->GetGlyphMetrics(i, j, metrics);
      text_->GetGlyphPath(i, j, path);
      // The baseline sits MaxAscent below the line's top, and LeftOverhang moves ink left of the
      // pen inside the bitmap.
      glyphOrigin_ = {origin.x + float(metrics.X) * s + layout.LeftOverhang, origin.y + layout.MaxAscent};
      helper_->DrawPath(path, false);
    }
    if (underline || strikeOut) {
      TVectorLineMetrics line;
      text_->GetLineMetrics(i, line);
      glyphOrigin_ = {origin.x + layout.LeftOverhang, origin.y + layout.MaxAscent};
      // Unscaled units; the mapping applies scale_.
      const float right = Round(float(line.InkWidth + line.RightBearing));
      if (underline)
        DrawRectangle(0, Round(-text_->UnderlinePosition), right,
                      Round(-text_->UnderlinePosition + text_->UnderlineThickness));
      if (strikeOut)
        DrawRectangle(0, Round(-text_->StrikeOutPosition), right,
                      Round(-text_->StrikeOutPosition + text_->StrikeOutThickness));
    }
    // An abort stops after the current line, and the partly painted bitmap is still returned.
    if (!Progress()) break;
  }
  return helper_->EndPaint();
}

TRef<TImage> TTextProducer::RenderEx(TColor32 color, TColor32 background, const std::u16string& name,
                                     TFloatPoint offset, bool underline, bool strikeOut, float scale) {
  if (!text_) return {};
  TVectorTextLayout layout = Layout(text_, Spacing, scale);
  // The helper is created once and reused by later renders.
  if (!helper_) helper_ = MakeRef<TRasterHelper>();
  // After an abort, this list holds only the lines painted.
  lineRects_.clear();
  helper_->FillColor = color;
  // The lambda captures this and reads scale_ and glyphOrigin_ at each point, which Paint updates
  // per glyph.
  helper_->SetPointMapping([this](const TFloatPoint& p) {
    return TFloatPoint{p.x * scale_ + glyphOrigin_.x, p.y * scale_ + glyphOrigin_.y};
  });

  TRef<TDirectBitmap> bitmap;
  try {
    bitmap = Paint(layout, offset, underline, strikeOut, scale);
  } catch (const EOutOfMemory&) {
    // A paint already begun is ended so the helper can be used again.
    if (helper_->Painting()) helper_->EndPaint();
    return {};
  }

  // Pixels that are not fully opaque are replaced by the background with the pixel blended over
  // it, so fully transparent pixels become the background.
  if (!SameColor32(background, 0, true)) {
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      auto* row = reinterpret_cast<TColor32*>(bitmap->Row(y));
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        const uint32_t alpha = row[x] >> 24;
        if (alpha == 255) continue;
        TColor32 blended = background;
        if (alpha != 0) BlendColor32Over(blended, row[x]);
        row[x] = blended;
      }
      // An abort leaves the rows below uncomposited.
      if (!Progress()) break;
    }
  }
  // The image takes over the bitmap's reference.
  return ImageFromBitmap(bitmap.detach(), true, name);
}

// The producer's texts and tables are constants: start-up only counts.
namespace {
// Only a counter; nothing else depends on it.
int32_t gTextProducerInit = 0;
}  // namespace

void InitTextProducer() { ++gTextProducerInit; }
void DoneTextProducer() {
  // The count never drops below zero.
  if (gTextProducerInit > 0) --gTextProducerInit;
}
