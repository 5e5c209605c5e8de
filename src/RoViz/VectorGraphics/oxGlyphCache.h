// The process-wide font cache of vectorised glyphs, vector texts whose glyphs point into it,
// and the two records a show carries for them.
//
// A font key is the font name, ":" and the style words joined by "," ("DejaVu Sans:Bold,Italic";
// a plain style gives "DejaVu Sans:"). Keys compare exactly, case included.
//
// Records, little-endian, no header, no padding:
//
//   vector text   int32 line count L, int32 ascent, int32 descent, float32 underline position,
//                 float32 underline thickness, float32 strike-out position, float32 strike-out
//                 thickness (28 bytes); then L times: int32 glyph count G; then G times:
//                 int32 x, float32 font size, uint16 glyph index, int32 key length K,
//                 K UTF-16LE units (no terminator) -- 14 + 2K bytes per glyph.
//   glyph cache   int32 glyph count N, int32 key length K, K UTF-16LE units (the cache's key);
//                 then N times: uint16 glyph index, int32 left bearing, ink width, right bearing,
//                 ascent, descent, float32 captured size, int32 point count P; then P times:
//                 float32 x, float32 y, int32 command (0 move, 1 line, 2 quadratic, 3 cubic,
//                 9 close). The advance, height and further fields are not stored: they read 0.
//
// The records are show data. The readers check every count against the bytes left before they
// allocate, and refuse a record ("damaged", raised as EStreamReadError like a short read) whose
// command is not 0, 1, 2, 3 or 9, whose float is not finite, whose font size lies outside
// [kMinGlyphFontSize, kMaxGlyphFontSize], or whose coordinate or metric lies beyond the limits
// below, so that no later arithmetic on record values can overflow. A refused record changes
// nothing: the reader builds into new objects and hands them over only when complete.
//
// Threads: texts may be vectorised and drawn on different threads. The font cache and each glyph
// cache lock their lists; glyph data never changes once added, and readers hold a reference to
// the glyph data they draw, so emptying the cache (a new show identity) never frees data in use.
// A cached text looks its glyphs up at drawing time: after the cache was emptied its glyphs are
// missing (skipped), never dangling.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/oxStream.h"

// Limits on record values.
constexpr float kMinGlyphFontSize = 1.0f / 64;
constexpr float kMaxGlyphFontSize = 65536;
constexpr float kMaxOutlineCoordinate = 1e6f;     // pixels at the captured size
constexpr int32_t kMaxRecordMetric = 1 << 22;     // |metric| and |x| in pixels

std::u16string MakeFontKey(const std::u16string& name, uint8_t style);

// A glyph as captured: its information record and outline (pixels at the captured size, y down).
// Never changes once made.
class TGlyphData : public TRefObject {
 public:
  TGlyphData(const TGlyphInfo& info, const TPath& path) : Info(info), Path(path) {}
  const TGlyphInfo Info;
  const TPath Path;
};

class TGlyphCache : public TRefObject {
 public:
  explicit TGlyphCache(std::u16string key) : key_(std::move(key)) {}

  std::u16string Key() const;
  int32_t Count() const;
  // Linear search by glyph index, first match; position -1 when absent.
  bool FindGlyph(uint16_t index, int32_t& position) const;
  // The glyph of that index (null when absent), referenced for the caller.
  TRef<TGlyphData> Glyph(uint16_t index) const;
  TRef<TGlyphData> GlyphAt(int32_t position) const;
  // Asserts "Assertion failure" when the record's font key is not the cache's; appends a new
  // glyph and answers its position.
  int32_t AddGlyph(const TGlyphInfo& info, const TPath& path);
  // Adds each glyph of other whose index this cache lacks; answers how many it added.
  int32_t AddMissingGlyphs(const TGlyphCache& other);
  void Clear();
  // Replaces glyphs and key with the glyph-cache record at the stream's position; a short or
  // damaged record raises EStreamReadError and leaves the cache as it was.
  void LoadFromStream(TStream* stream);

 private:
  mutable std::mutex lock_;
  std::u16string key_;
  std::vector<TRef<TGlyphData>> glyphs_;
};

class TFontCache : public TRefObject {
 public:
  // The cache of the key (exact comparison), null when absent.
  TRef<TGlyphCache> FindFont(const std::u16string& key) const;
  // The cache of the key, appended empty when absent.
  TRef<TGlyphCache> AddFont(const std::u16string& key);
  // A loaded cache under its key: added when the key is absent, else the glyphs the present
  // cache lacks are added to it. Answers the glyphs that became available.
  int32_t MergeFont(const TRef<TGlyphCache>& loaded);
  int32_t Count() const;
  // A different identity empties the cache and forgets which show records were tried.
  void SetShowGUID(const std::u16string& identity);
  std::u16string ShowGUID() const;
  // True the first time it is asked for key under the current show identity: the caller then
  // tries the show's glyph-cache record of that key.
  bool ClaimShowRecord(const std::u16string& key);
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<TRef<TGlyphCache>> fonts_;
  std::u16string identity_;
  std::set<std::u16string> claimed_;
};

// The global cache; null outside InitGlyphCache .. DoneGlyphCache.
TFontCache* FontCache();
void InitGlyphCache();
void DoneGlyphCache();

struct TGlyphPointer {
  uint16_t GlyphIndex = 0;
  std::u16string FontKey;
  int32_t X = 0;
  float FontSize = 0;
};

struct TGlyphLine {
  std::vector<TGlyphPointer> Glyphs;
  void AddGlyph(const std::u16string& key, uint16_t index, float size, int32_t x);
};

// A vector text whose glyphs live in the global font cache. Outlines and metrics are scaled by
// pointer size / captured size (the metrics rounded); a glyph missing from the cache is skipped
// (empty outline, zero metrics, left out of line metrics).
class TCachedVectorText : public TVectorText {
 public:
  explicit TCachedVectorText(int32_t lineCount);

  void GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) override;
  void GetGlyphMetrics(int32_t line, int32_t glyph, TVectorGlyphMetrics& metrics) override;

  std::vector<TGlyphLine> Lines;

 private:
  const TGlyphPointer& Pointer(int32_t line, int32_t glyph) const;
  // False (metrics zero apart from X) when the glyph is not in the cache.
  bool Metrics(const TGlyphPointer& pointer, TVectorGlyphMetrics& metrics) const;
};

// Vectorises the lines in the font through the installed vectorizer, adding the glyphs the
// font cache lacks. Null when no vectorizer is installed or the cache is not initialised.
TRef<TCachedVectorText> CreateCachedVectorText(const TFontParams& params, const std::vector<std::u16string>& lines);

// Writes the vector-text record; asserts "Assertion failure" unless text is a TCachedVectorText.
void SaveVectorText(TVectorText* text, TStream* stream);

// Called once per glyph pointer, in record order, with the pointer's font key.
using TMissingFontCallback = void (*)(const std::u16string& key, void* data);

// Reads the vector-text record from the stream's beginning. A short or damaged record raises
// EStreamReadError and text is left as it was; the callback runs only for a complete record.
void LoadVectorText(TRef<TVectorText>& text, TStream* stream, TMissingFontCallback callback, void* data);

// The glyph-cache record of the cache (the authoring side's writer; our kvpack uses it).
void SaveGlyphCache(const TGlyphCache& cache, TStream* stream);
