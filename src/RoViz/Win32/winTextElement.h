// The text element over the platform's text services: the text is split into runs that each
// have a font that shows them (the font replacer, when one is installed), every run is placed
// with the platform's character placement (shaping, ligatures, marks, bidi order), and the runs
// are put in visual order. Per character it keeps its boundaries and glyph cluster, per glyph
// its index and advance; it can draw itself into a DC and report glyphs for vectorising.
//
// Character positions are 1-based, glyph indexes 0-based (as TTextElementEx counts them).
// An element is used by one thread at a time; the services it calls are locked.
//
// TWinFontThread runs the font enumeration job: the installed families, cleaned, into the
// font list, then every family laid out once ("Sample" at 22 pixels) until told to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Text/oxTextElement.h"
#include "RoViz/oxGeometry.h"
#include "platform/gdi/font.h"

class TFontItem;

// Character placement as the element asks for it: count characters from start (1-based) of
// text, with the wanted arrays (order and advances count + 1 entries of -1, classes count zero
// bytes, glyphs 2 x count zero units). On failure with order, advances or glyphs wanted: logical
// order, glyph indices by lookup (missing marked 0xFFFF), advances A + B + C of those glyphs (0
// when the lookup fails too). Glyphs reports the glyphs placed (count on the failure path).
struct TPlacement {
  std::vector<int32_t> Order, Dx;
  std::vector<char> Classes;
  std::vector<uint16_t> Glyphs;
  int32_t GlyphCount = 0;
  bool Ok = false;
};
constexpr uint32_t kPlaceWant_Order = 1, kPlaceWant_Dx = 2, kPlaceWant_Classes = 4, kPlaceWant_Glyphs = 8;
constexpr win::DWORD kPlacementLayoutFlags = 0x80132;  // reorder, glyph shape, ligate, diacritic, class-in
constexpr win::DWORD kPlacementGlyphFlags = 0x132;
TPlacement PlaceCharacters(win::HDC dc, const std::u16string& text, int32_t start, int32_t count, uint32_t want,
                           win::DWORD flags);

bool IsDirectionControl(char16_t c);  // U+202A .. U+202E

// Style words of a font key: "Bold", "Italic", "Underline", "StrikeOut" joined by ",".
std::u16string FontStyleWords(uint8_t style);

class TWinTextElement : public TTextElementEx {
 public:
  struct TRun {
    TFontParams Params;
    int32_t First = 0;  // 0-based character
    int32_t Count = 0;
    int32_t GlyphBase = 0;  // its first glyph in the element
    int32_t GlyphCount = 0;
    int32_t Width = 0;
    int32_t X = 0;  // left edge in the element, after visual ordering
    bool HasFont = false;
    bool RightToLeft = false;
    int32_t VisualKey = 0;  // sorts the runs into visual order
  };
  // Asked whether a run may use a substitute font (a TFontParams other than the element's).
  using TAcceptRun = std::function<bool(const TFontParams& params)>;
  using TDCProvider = std::function<win::HDC()>;
  using TDCRelease = std::function<void(win::HDC)>;

  // A size not above 0 becomes 8.
  TWinTextElement(const TFontParams& params, uint8_t direction);

  void GetFontMetrics(TTextFontMetrics& metrics) override;
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override;
  bool IsClusterContinuation(int32_t index) override;
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetExtent(TTextExtent& extent) override;
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override;
  int32_t GetGlyphCount() override;
  // The glyph's font key names the family the platform opened for its run.
  void GetGlyphInfo(int32_t index, TGlyphInfo& info) override;
  // Inserts text[start .. start+count-1] (clamped) before position (clamped to 1 .. length + 1)
  // and lays the element out again.
  virtual void InsertText(int32_t position, const std::u16string& text, int32_t start, int32_t count);  // slot 14

  // Fills the clip with the background unless transparent, then draws the runs in visual order
  // on one baseline, clipped.
  void DrawToDC(win::HDC dc, const TPoint& position, const TRect& clip);

  const std::u16string& Text() const { return text_; }
  const std::vector<TRun>& Runs() const { return runs_; }

  TAcceptRun AcceptRun;
  TDCProvider ProvideDC;
  TDCRelease ReleaseDC;

 protected:
  void Dispose() override;

 private:
  friend class TFontReplacer;
  // The replacer's run callback: characters first .. first+count-1 (0-based) with a font item,
  // or none.
  void AddRun(int32_t first, int32_t count, TFontItem* item);
  void Layout();
  // Places the run whole and appends it, cut where the direction changes, to pieces; localX
  // gets each placed glyph's x inside the run.
  void LayoutRun(win::HDC dc, const TRun& run, const std::u16string& prefixed, int32_t prefix,
                 std::vector<TRun>& pieces, std::vector<int32_t>& localX);
  void WholeTextOrder(win::HDC dc);
  win::HDC AcquireDC();
  void ReturnDC(win::HDC dc);

  std::u16string text_;
  std::vector<TRun> runs_;
  bool metricsMade_ = false;
  TTextFontMetrics metrics_;
  TTextExtent extent_;
  std::vector<int32_t> charLeft_, charRight_, charAdvance_;  // per character
  std::vector<int32_t> cluster_;                             // per character: its glyph
  std::vector<uint16_t> glyphs_;
  std::vector<int32_t> glyphAdvance_;
  std::vector<int32_t> visual_;      // per character, its visual position in the whole text
  std::vector<int32_t> visualRank_;  // per character, its place among the characters' positions
};

// The point size at which the font's text height is about pixels.
float FontSizeForPixelHeight(const TFontParams& params, int32_t pixels);

class TWinFontThread : public TFontThread {
 public:
  // Starts the enumeration job on its thread.
  bool Start();
  // The job: list, clean, hand over, then lay out each family until stopped.
  void RunJob();
};

// Installs the factory of started TWinFontThreads (SetFontThreadFactory).
void InitWinFontThread();
// Removes the factory, stops the font threads' jobs still running and waits for them.
void DoneWinFontThread();
