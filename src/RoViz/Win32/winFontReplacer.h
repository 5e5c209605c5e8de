// Font substitution: splits a text into runs that each have a font with their glyphs. The
// requested font serves where it covers the characters; an uncovered stretch goes to the next
// font of the substitution list with the same pitch class (then the other class), sized to
// match the requested font; a stretch no entry covers goes to the installed font the font
// system ranks best for its first character (same pitch class first; it joins only the hash
// list) as far as that font shows it; what is left has no font. Stretches advance by whole
// characters: a surrogate pair, or a character with its marks.
//
// The substitution list holds the fixed families below, in order, each only when the font
// system finds that family itself (no stand-in). Nothing else joins it.
//
// Fonts are reached through a TFontProvider (the platform's by default, a fake in tests).
// Every operation takes the replacer's lock: elements are laid out on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxBits.h"
#include "RoViz/oxColorTypes.h"

class TWinTextElement;

// The families tried for characters the requested font lacks, in order.
extern const char16_t* const kSubstituteFontNames[14];

// What the replacer needs to know about installed fonts.
class TFontProvider : public TRefObject {
 public:
  // Text metrics of the font at its size: false when there is no such font at all.
  virtual bool GetMetrics(const TFontParams& params, int32_t& ascent, bool& fixedPitch) = 0;
  // True when the font system finds exactly this family (not a stand-in).
  virtual bool FamilyExists(const std::u16string& name) = 0;
  // Fills the coverage set (65,536 bits) of the font with style bits 1 and 2; leaves it empty
  // when the service is missing.
  virtual void GetCoverage(const TFontParams& params, TBitSet& set) = 0;
  // Per character of text[pos .. pos+count-1] (0-based): true when shaping in the font gives a
  // glyph other than the missing glyph.
  virtual std::vector<bool> ShapedCoverage(const TFontParams& params, const std::u16string& text, int32_t pos,
                                           int32_t count) = 0;
  // The ascent of the font at a pixel height (negative: em height).
  virtual int32_t AscentAtHeight(const TFontParams& params, int32_t height) = 0;
  // The installed family ranked best for the characters, with that pitch class; empty for none.
  virtual std::u16string BestFamilyFor(const std::u16string& text, int32_t pos, int32_t count, bool fixedPitch) = 0;
  // Visual positions of the characters (0-based) for cutting into pieces of one direction.
  virtual std::vector<int32_t> VisualOrder(const TFontParams& params, const std::u16string& text) = 0;
  virtual int32_t PixelsPerInch() = 0;
};
// The platform's provider: fontconfig families, the font utilities' coverage and placement.
TRef<TFontProvider> CreatePlatformFontProvider();

class TFontItem : public TRefObject {
 public:
  TFontItem(TFontProvider* provider, const TFontParams& params, int32_t ascent, bool fixedPitch);

  const TFontParams& Params() const { return params_; }
  bool FixedPitch() const { return fixedPitch_; }
  int32_t Ascent() const { return ascent_; }
  // How many leading characters of text[pos .. pos+count-1] (1-based pos) the font shows: by
  // the style's coverage set, then by shaping for the rest of the stretch. Asserts for pos < 1.
  int32_t CoveredCount(uint8_t style, const std::u16string& text, int32_t pos, int32_t count);
  // The size in points at which this font's ascent fits the reference font's (cached per
  // reference font and size). The search stops at a height of one pixel.
  double MatchSize(const TFontParams& reference);

 private:
  TBitSet& Coverage(uint8_t style);

  TFontProvider* provider_;  // the replacer's, which outlives its items
  TFontParams params_;
  int32_t ascent_;
  bool fixedPitch_;
  TRef<TBitSet> glyphs_[4];
  std::u16string matchedName_;
  double matchedFor_ = -1, matchedSize_ = 0;
};

class TFontReplacer : public TRefObject {
 public:
  explicit TFontReplacer(TRef<TFontProvider> provider);
  // The item of the font name (created when new; added to the substitution list only when new
  // and asked for). Null when the font has no metrics.
  TFontItem* GetFontItem(const TFontParams& params, bool addToSubstitutes);
  // The run callback: characters first .. first+count-1 (0-based) with a font item or none.
  using TRunCallback = std::function<void(int32_t first, int32_t count, TFontItem* item)>;
  // Characters start .. start+count-1 (1-based) of text, reported run by run in logical order.
  void SplitRuns(const std::u16string& text, int32_t start, int32_t count, const TFontParams& params,
                 const TRunCallback& callback);
  // The element form: runs go to the element's run callback.
  void SplitRuns(const std::u16string& text, int32_t start, int32_t count, TWinTextElement* element,
                 const TFontParams& params);
  // The substitution list's names, in order.
  std::vector<std::u16string> SubstituteNames();
  // Fills the substitution list from kSubstituteFontNames (size 10, no style).
  void AddStandardSubstitutes();

 protected:
  void Dispose() override;

 private:
  TFontItem* AddFont(const TFontParams& params, bool addToSubstitutes);
  void SplitStretch(const std::u16string& text, int32_t first, int32_t end, TFontItem* item, uint8_t style,
                    int32_t listIndex, const TFontParams& requested, const TRunCallback& callback);
  void ReportUncovered(const std::u16string& text, int32_t first, int32_t end, TFontItem* item, uint8_t style,
                       int32_t listIndex, const TFontParams& requested, const TRunCallback& callback);

  std::recursive_mutex lock_;
  TRef<TFontProvider> provider_;
  std::vector<TRef<TFontItem>> items_;  // the hash list's items, by lower-case name below
  std::vector<std::u16string> itemNames_;
  std::vector<TFontItem*> substitutes_;
};

// The global replacer; null until InitFontReplacer.
TFontReplacer* FontReplacer();
// Creates the global replacer over the provider (the platform's when null) and fills its
// substitution list.
void InitFontReplacer(TRef<TFontProvider> provider = TRef<TFontProvider>());
void DoneFontReplacer();

// End of the character at pos (0-based): past a surrogate pair and the marks that follow.
int32_t NextCharacterBoundary(const std::u16string& text, int32_t pos, int32_t end);
