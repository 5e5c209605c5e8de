// The bitmap store of a text descriptor: the picture of a text on a slide.
//
// The store takes the text's vectorised form from the show when the show carries its
// "VectTxt2: " record (no fonts needed), else vectorises it with the installed fonts. Either way
// the glyphs the text points to are looked for in the global font cache; a font key met for the
// first time under the current show identity has its "VectTextCache: " record read from the
// show once, and the glyphs that record has and the cache lacks are added (so a text vectorised
// locally earlier in the same font costs a later text with records no glyph).
//
// Failure: a damaged vector-text record is logged and the text vectorised locally; a damaged or
// foreign glyph-cache record is logged and skipped (its glyphs stay missing, drawn as nothing).
// Without records and without a vectorizer the text has no glyphs. A text whose bitmap would pass
// the bitmap byte limit raises EOutOfMemory from the constructor.
//
// Level 0 is rendered on demand through the text producer (other levels come from the store's
// reducer); the line rectangles of the rendering are the store's TRectListWrapper tag. Rendering
// runs under the store's lock; the global font cache has its own.
#pragma once

#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/VectorGraphics/oxTextParams.h"
#include "RoViz/oxGeometry.h"

// Reads the show's glyph-cache records for the missing-font callback.
class TFileAccessorCacheReader : public TRefObject {
 public:
  // Holds a reference to the accessor.
  explicit TFileAccessorCacheReader(TFileAccessor* accessor);

  // The missing-font callback (data: a TFileAccessorCacheReader).
  static void MissingFont(const std::u16string& key, void* data);

  TRef<TFileAccessor> Accessor;
  int32_t RecordsOpened = 0;  // records found and read by this reader
};

class TTextBitmapStore : public TSysBitmapStore {
 public:
  TTextBitmapStore(const std::u16string& descriptor, TFileAccessor* accessor, const std::u16string& name,
                   TPostLoadHookFactory hookFactory = nullptr, void* hookData = nullptr);

  // The text's size, bounds and line height at the store's spacing and scale.
  TFloatSize GetTextSize();
  TFloatRect GetTextBounds();
  float GetLineHeight();

  TVectorText* VectorText() const { return text_.get(); }
  const TTextParams& TextParams() const { return params_; }
  // Whether the show's vector-text record served the text.
  bool FromShowRecord() const { return fromShow_; }

 protected:
  void Dispose() override;
  // RenderLevel: level 0 through the text producer; nothing for other levels.
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override;

 private:
  struct TPrepared {
    TRef<TVectorText> Text;
    TTextParams Params;
    TSize Size;
    bool FromShow = false;
  };
  static TPrepared Prepare(const std::u16string& descriptor, TFileAccessor* accessor);
  TTextBitmapStore(TPrepared prepared, const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData);

  TRef<TVectorText> text_;
  TTextParams params_;
  bool fromShow_;
};

// The record bytes kvpack packs for a descriptor: the vector-text record and, per font key it
// uses, the glyph-cache record, all vectorised here (empty when no vectorizer is installed).
struct TTextRecords {
  std::u16string TextName;
  std::string Text;
  std::vector<std::pair<std::u16string, std::string>> Caches;  // record name, bytes
};
bool MakeTextRecords(const std::u16string& descriptor, TTextRecords& records);
