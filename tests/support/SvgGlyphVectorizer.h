// A stand-in glyph vectorizer for tests and benchmarks: every character is a glyph of fixed
// advance whose outline is a path text, so texts render without any font system.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxPathData.h"

namespace svgglyphs {

// Glyph outlines at size 100, origin on the baseline, y downward: an "o" ring made of curves
// (its hole wound the other way) for letters, a bar for everything else.
inline const char16_t* OutlineOf(char16_t c) {
  // Only ASCII letters get the ring; digits, punctuation and other scripts all get the bar.
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
    return u"M 30 -70 C 5 -70 5 0 30 0 L 40 0 C 65 0 65 -70 40 -70 Z "
           u"M 32 -55 L 38 -55 C 50 -55 50 -15 38 -15 L 32 -15 C 20 -15 20 -55 32 -55 Z";
  return u"M 10 -40 L 60 -40 L 60 -30 L 10 -30 Z";
}

class Element : public TTextElementEx {
 public:
  Element(const TFontParams& params, std::u16string text)
      : TTextElementEx(kDirectionNone, int32_t(text.size()), params), text_(std::move(text)) {}

  // Rounded to nearest: size 15 gives 10.5 + 0.5, so 11; size 20 gives 14.
  int32_t Advance() const { return int32_t(Params().Size * 0.7f + 0.5f); }
  void GetFontMetrics(TTextFontMetrics& m) override {
    // Ascent and descent are truncated: size 15 gives 12 and 3, so height 15.
    m = {int32_t(Params().Size * 0.8f), int32_t(Params().Size * 0.2f), 0};
    m.Height = m.Ascent + m.Descent;
  }
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    // Here the index counts from 1: index 1 spans 0 to one advance.
    left = (index - 1) * Advance();
    right = index * Advance();
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -1; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * Advance(); }
  void GetExtent(TTextExtent& e) override { e = {0, CharCount() * Advance(), 0, CharCount() * Advance()}; }
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override {
    // Start counts from 1 here too: start 1, count 3 copies the first three characters.
    return MakeRef<Element>(Params(), text_.substr(size_t(start - 1), size_t(count)));
  }
  int32_t GetGlyphCount() override { return CharCount(); }
  void GetGlyphInfo(int32_t index, TGlyphInfo& info) override {
    TTextFontMetrics m;
    GetFontMetrics(m);
    info = {};
    // The key is the font name with a trailing colon.
    info.FontKey = Params().Name + u":";
    // The glyph index is the character code itself; GetGlyphPath turns it back into the character
    // to pick its outline.
    info.GlyphIndex = text_[size_t(index)];
    info.FontSize = Params().Size;
    // With advance 14 the ink is 12 wide and the right bearing 2.
    info.InkWidth = Advance() * 6 / 7;
    info.RightBearing = Advance() - info.InkWidth;
    info.Advance = Advance();
    info.Ascent = m.Ascent;
    info.Descent = m.Descent;
    info.Height = m.Height;
    // This index counts from 0, so glyph 0 sits at x 0.
    info.X = index * Advance();
  }

 private:
  std::u16string text_;
};

class Vectorizer : public TVectorizer {
 public:
  TRef<TTextElementEx> CreateTextElement(const TFontParams& params, const std::u16string& text) override {
    return MakeRef<Element>(params, text);
  }
  void GetGlyphPath(const TGlyphInfo& glyph, TPath& path) override {
    ParseSvgPath(OutlineOf(char16_t(glyph.GlyphIndex)), path);
    // Outlines are written at size 100, so this factor rescales every point to the glyph's size.
    const float scale = glyph.FontSize / 100;
    for (int32_t i = 0; i < path.Count(); ++i) {
      path[i].x *= scale;
      path[i].y *= scale;
    }
  }
  void GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent, float& underlinePosition,
                      float& underlineThickness, float& strikeOutPosition, float& strikeOutThickness) override {
    ascent = int32_t(params.Size * 0.8f);
    descent = int32_t(params.Size * 0.2f);
    // Size 20 gives ascent 16, descent 4, underline at -2 and 1 thick, strike-out at 6.
    underlinePosition = -descent * 0.5f;
    underlineThickness = descent * 0.25f;
    strikeOutPosition = (ascent - descent) * 0.5f;
    strikeOutThickness = underlineThickness;
  }
  bool IsScalable(const TFontParams&) override { return true; }
};

// Each call makes a new vectorizer; none is shared between callers.
inline TRef<TVectorizer> Create() { return MakeRef<Vectorizer>(); }

}  // namespace svgglyphs
