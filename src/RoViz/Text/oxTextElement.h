// The abstract text layer: measured runs of text (TTextElement), font metrics (TFontUtils),
// installed fonts (TFontInfo, TFontThread) and glyph-outline producers (TVectorizer).
//
// Nothing here talks to a font system: the font back end derives the concrete classes and
// installs the global services. Until it does, the vectorizer factory answers none and
// FontUtils() is empty; callers check.
//
// Character positions in this interface are 1-based, as stored texts and callers count them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/VectorGraphics/oxRasterizerTypes.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"
#include "RoViz/oxMonitors.h"

class TStringList;

// Text direction given to an element; the back end puts the matching control character
// (U+202A, U+202B, U+202D, U+202E) before the text.
enum TTextDirection : uint8_t {
  kDirectionNone = 0,
  kDirectionLtrEmbedding = 1,
  kDirectionRtlEmbedding = 2,
  kDirectionLtrOverride = 3,
  kDirectionRtlOverride = 4,
};
char16_t DirectionControlChar(uint8_t direction);  // 0 for kDirectionNone and unknown values

struct TTextExtent {
  int32_t LeftBearing = 0;  // of the first glyph
  int32_t InkWidth = 0;
  int32_t RightBearing = 0;  // of the last glyph
  int32_t Advance = 0;
};

struct TTextFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

// One glyph of a laid-out run, as the back end reports it and the glyph cache stores it.
struct TGlyphInfo {
  std::u16string FontKey;
  uint16_t GlyphIndex = 0;  // the font's glyph index, not a character code
  float FontSize = 0;
  int32_t LeftBearing = 0, InkWidth = 0, RightBearing = 0, Advance = 0;
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
  int32_t X = 0;  // position in its line
};

class TTextElement;

// Steps back from a count of characters to the previous allowed line break.
using TPreviousBreak = std::function<int32_t(TTextElement* element, int32_t count)>;

class TTextElement : public TRefObject {
 public:
  TTextElement(uint8_t direction, int32_t charCount, const TFontParams& params)
      : direction_(direction), charCount_(charCount), params_(params) {}

  virtual void GetFontMetrics(TTextFontMetrics& metrics) = 0;                       // slot 1
  virtual void GetCharBounds(int32_t index, int32_t& left, int32_t& right) = 0;     // slot 2
  virtual bool IsClusterContinuation(int32_t index) = 0;                            // slot 3
  virtual int32_t GetUnderlineThickness() = 0;                                      // slot 4
  // Distance from the baseline up to the underline.
  virtual int32_t GetUnderlinePosition() = 0;                                       // slot 5
  // Advance width of characters start .. start+count-1.
  virtual int32_t MeasureRange(int32_t start, int32_t count) = 0;                   // slot 6
  virtual void GetExtent(TTextExtent& extent) = 0;                                  // slot 7
  // How many characters from start fit into maxWidth (0 or less: none). A break function that
  // does not step back ends the search with 0.
  virtual int32_t FitRange(int32_t start, int32_t maxWidth, const TPreviousBreak& previousBreak);  // slot 8
  virtual TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) = 0;    // slot 9
  virtual void GetInkBounds(const TPoint& origin, TRect& rect);                     // slot 10
  virtual void GetBounds(const TPoint& origin, TRect& rect);                        // slot 11

  int32_t GetWidth();
  int32_t CharCount() const { return charCount_; }
  uint8_t Direction() const { return direction_; }
  const TFontParams& Params() const { return params_; }

 protected:
  void Dispose() override;
  // Forgets the measured widths (after the text changed).
  void DropWidthCaches();
  void SetCharCount(int32_t count) { charCount_ = count; }

 private:
  int32_t RangeWidth(int32_t start, int32_t count);

  // Indexed by character count (1-based), -1 for "not measured".
  std::vector<int32_t> prefixWidths_, suffixWidths_;
  uint8_t direction_;
  int32_t charCount_;
  TFontParams params_;
};

class TTextElementEx : public TTextElement {
 public:
  using TTextElement::TTextElement;
  virtual int32_t GetGlyphCount() = 0;                             // slot 12
  virtual void GetGlyphInfo(int32_t index, TGlyphInfo& info) = 0;  // slot 13
};

// The font-metrics service; one global instance, installed by the font back end.
class TFontUtils : public TRefObject {
 public:
  virtual void GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent,
                              int32_t& height) = 0;                                        // slot 1
  virtual void GetUnderlineMetrics(const TFontParams& params, int32_t& position,
                                   int32_t& thickness) = 0;                                // slot 2
  virtual int32_t GetTextWidth(const TFontParams& params, const std::u16string& text, int32_t start,
                               int32_t count);                                             // slot 3
  // Width including negative overhangs of the first and last glyphs.
  virtual int32_t GetTextExtent(const TFontParams& params, const std::u16string& text, int32_t start,
                                int32_t count, int32_t& firstOverhang, int32_t& lastOverhang) = 0;  // slot 4
  // The text drawn into a new bitmap.
  virtual TRef<TBitmap> RenderText(const TFontParams& params, const std::u16string& text, int32_t count,
                                   int32_t start) = 0;  // slot 5
};
TFontUtils* FontUtils();
// Installs the global service (the previous one is released); nullptr removes it.
void SetFontUtils(TRef<TFontUtils> utils);

class TFontInfo : public TRefObject {
 public:
  TFontInfo(std::u16string family, bool scalable, bool fixedPitch)
      : Family(std::move(family)), Scalable(scalable), FixedPitch(fixedPitch) {}
  std::u16string Family;
  bool Scalable;  // TrueType, or a device font of variable pitch
  bool FixedPitch;
};

// Enumerates the installed fonts on a job thread (the job comes from the back end). The font
// list holds family names with their TFontInfo objects, which it owns (one reference each).
class TFontThread : public TActiveMonitor {
 public:
  // Signals the job and waits for it to finish.
  virtual void EnumerateAndWait();  // slot 3
  // Replaces the list's entries by the source's under the monitor lock, taking a reference to
  // each object.
  void SetFontList(TStringList* source);
  // The list; read it between Lock and Unlock. Empty (nullptr) until the job has run.
  TStringList* FontList() const { return fonts_; }

 protected:
  void Dispose() override;

 private:
  TStringList* fonts_ = nullptr;
};

// Sorted, duplicate-free family names without empty names and "@" (vertical) variants: what the
// enumeration job hands to SetFontList.
std::vector<std::u16string> CleanFontFamilyList(std::vector<std::u16string> names);

// Glyph-outline producer; the font back end implements it.
class TVectorizer : public TRefObject {
 public:
  virtual TRef<TTextElementEx> CreateTextElement(const TFontParams& params, const std::u16string& text) = 0;
  // The glyph's outline in pixels relative to its origin on the baseline, y growing downward.
  virtual void GetGlyphPath(const TGlyphInfo& glyph, TPath& path) = 0;
  // Ascent and descent, then underline position and thickness, strike-out position and thickness.
  virtual void GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent,
                              float& underlinePosition, float& underlineThickness,
                              float& strikeOutPosition, float& strikeOutThickness) = 0;
  virtual bool IsScalable(const TFontParams& params) = 0;
};

// The font thread made by the font back end (already started); none until one is installed.
using TFontThreadFactory = TRef<TFontThread> (*)();
void SetFontThreadFactory(TFontThreadFactory factory);
TRef<TFontThread> CreateFontThread();

using TVectorizerFactory = TRef<TVectorizer> (*)();
// The factory in force; none until the font back end installs one.
void SetVectorizerFactory(TVectorizerFactory factory);
TRef<TVectorizer> CreateVectorizer();
// The unit's start-up: the vectorizer factory := a routine that gives none (the font back end,
// started later, installs its own). Counted.
void InitTextElement();
void DoneTextElement();
