/*
 * Makes the bitmap store of a text descriptor and the records the packer writes for it. Prepare
 * runs before the base store is built: it loads the show's vector-text record, or vectorises
 * locally, and fixes the pixel size. The bitmap stays unrendered until level 0 is asked.
 * MissingFont is the callback every load of vector text gets. Through the accessor it reads the
 * show's glyph-cache record of a font key the global cache claims as new, and merges it.
 * MakeTextRecords vectorises on its own and gathers, per font key, the glyphs the text uses from
 * the global cache.
 */
#include "KavLib2/KavViewer/oxTextBitmapStore.h"

#include <cmath>
#include <map>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxRectUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

// The background is white at alpha 0, so tinting the text picture leaves the space around glyphs
// unseen.
constexpr TColor32 kWhiteTransparent = 0x00FFFFFFu;
// Texts are rendered in the text default colour, white: the drawer tints the picture with the
// text's colour, which multiplies, so black ink would stay black whatever the colour.
constexpr TColor32 kTextInk = 0xFFFFFFFFu;

std::u16string Wide(const char* text) { return Utf8ToWide(text); }

// The text vectorised locally from its record name, as a vector-text record in memory.
TRef<TStream> VectoriseLocally(const std::u16string& recordName) {
  // Parsed from the record name rather than the descriptor, so local and show-made texts share one
  // reading.
  std::vector<std::u16string> lines;
  TFontParams font = DefaultVectorFontParams();
  ParseVectTextName(UnmarkUpperCaseRuns(recordName), lines, font);
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, lines);
  // With no vectorizer, an empty text with the right number of lines stands in, so the caller
  // always gets a stream.
  if (!text) {
    WriteToGlobalLog(u"Text: no vectorizer for " + recordName);
    text = MakeRef<TCachedVectorText>(int32_t(lines.size()));
  }
  auto stream = MakeRef<TMemoryStream>();
  SaveVectorText(text.get(), stream.get());
  return stream;
}

// A store side from a float size; raises EOutOfMemory for what no bitmap could hold.
int32_t StoreSide(float value) {
  // Sides round up: 12.2 gives 13. A size of 0, a negative size, infinity or NaN all raise, so an
  // empty text also raises here.
  const double side = std::ceil(double(value));
  if (!std::isfinite(side) || side < 1 || side > double(INT32_MAX)) throw EOutOfMemory("Out of memory");
  return int32_t(side);
}

}  // namespace

// ---- TFileAccessorCacheReader -------------------------------------------------------------------

TFileAccessorCacheReader::TFileAccessorCacheReader(TFileAccessor* accessor)
    : Accessor(TRef<TFileAccessor>::Share(accessor)) {}

void TFileAccessorCacheReader::MissingFont(const std::u16string& key, void* data) {
  auto* reader = static_cast<TFileAccessorCacheReader*>(data);
  TFontCache* cache = FontCache();
  // ClaimShowRecord lets only the first request for a key read its record; later misses and a
  // missing reader or accessor return quietly.
  if (!reader || !reader->Accessor || !cache || !cache->ClaimShowRecord(key)) return;
  const std::u16string name = std::u16string(kVectTextCachePrefix) + key;
  TRef<TStream> stream = reader->Accessor->OpenStream(name);
  if (!stream) return;  // left to drawing: the glyphs the cache lacks are skipped
  auto loaded = MakeRef<TGlyphCache>(key);
  try {
    stream->SetPosition(0);
    loaded->LoadFromStream(stream.get());
  } catch (const EStreamError& e) {
    WriteToGlobalLog(u"Text: " + name + u": " + Wide(e.what()));
    return;
  }
  // A record filed under one key but holding another font's glyphs is not merged, so glyphs cannot
  // land under the wrong key.
  if (loaded->Key() != key) {
    WriteToGlobalLog(u"Text: " + name + u": holds the glyphs of " + loaded->Key());
    return;
  }
  // Counted only once the record has loaded and matched its key.
  ++reader->RecordsOpened;
  cache->MergeFont(loaded);
}

// ---- TTextBitmapStore ---------------------------------------------------------------------------

TTextBitmapStore::TPrepared TTextBitmapStore::Prepare(const std::u16string& descriptor, TFileAccessor* accessor) {
  TPrepared prepared;
  const std::u16string recordName = MakeVectTextName(descriptor);
  std::vector<std::u16string> lines;
  // The descriptor gives the drawing parameters; the record name from it picks the show's record.
  StringToTextParams(UnmarkUpperCaseRuns(descriptor), lines, prepared.Params);

  // The reader holds its own reference to the accessor for the callbacks, which may fire while the
  // record loads.
  auto reader = MakeRef<TFileAccessorCacheReader>(accessor);
  TRef<TStream> record = accessor ? accessor->OpenStream(recordName) : TRef<TStream>();
  if (record) {
    try {
      LoadVectorText(prepared.Text, record.get(), &TFileAccessorCacheReader::MissingFont, reader.get());
      // Reached only when the load did not throw, so FromShow marks a record that served the text.
      prepared.FromShow = true;
    } catch (const EStreamError& e) {
      WriteToGlobalLog(u"Text: " + recordName + u": " + Wide(e.what()) + u"; vectorised locally");
    }
  }
  // When no show record served the text (no accessor, no record or a failed load), the local form
  // takes its place.
  if (!prepared.Text) {
    TRef<TStream> local = VectoriseLocally(recordName);
    LoadVectorText(prepared.Text, local.get(), &TFileAccessorCacheReader::MissingFont, reader.get());
  }
  const TFloatSize size =
      GetVectorTextSize(prepared.Text.get(), float(prepared.Params.LineSpacing), float(prepared.Params.Scale));
  prepared.Size = {StoreSide(size.width), StoreSide(size.height)};
  // Checked at 4 bytes a pixel, so a too-large text raises before the base store is made. For
  // example, 100.3 x 20 gives 101 x 20, with 404-byte rows.
  CheckBitmapBytes(int64_t(prepared.Size.cx) * 4, prepared.Size.cy);
  return prepared;
}

// Delegation lets Prepare compute the size the base constructor needs before the base exists.
TTextBitmapStore::TTextBitmapStore(const std::u16string& descriptor, TFileAccessor* accessor,
                                   const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData)
    : TTextBitmapStore(Prepare(descriptor, accessor), name, hookFactory, hookData) {}

TTextBitmapStore::TTextBitmapStore(TPrepared prepared, const std::u16string& name, TPostLoadHookFactory hookFactory,
                                   void* hookData)
    : TSysBitmapStore(name, hookFactory, hookData, PixelFormatA8R8G8B8(), prepared.Size),
      text_(std::move(prepared.Text)),
      params_(prepared.Params),
      fromShow_(prepared.FromShow) {}

void TTextBitmapStore::Dispose() {
  // The text goes before the base store's own release.
  text_.reset();
  TSysBitmapStore::Dispose();
}

TFloatSize TTextBitmapStore::GetTextSize() {
  return GetVectorTextSize(text_.get(), float(params_.LineSpacing), float(params_.Scale));
}

TFloatRect TTextBitmapStore::GetTextBounds() {
  return GetVectorTextBounds(text_.get(), float(params_.LineSpacing), float(params_.Scale));
}

float TTextBitmapStore::GetLineHeight() { return VectorTextLineHeight(text_.get(), float(params_.Scale)); }

void TTextBitmapStore::GetLevelFromSource(int32_t index, TLevelRecord& level) {
  // Only level 0 is rendered here; other indexes and a disposed text leave level untouched.
  if (index != 0 || !text_) return;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text_.get(), false);
  producer->Alignment = params_.Alignment;
  producer->Spacing = float(params_.LineSpacing);
  TRef<TImage> image = producer->RenderEx(kTextInk, kWhiteTransparent, u"txtbitmapstore",
                                          {params_.OffsetX, params_.OffsetY}, params_.Style & kFontStyleUnderline,
                                          params_.Style & kFontStyleStrikeOut, float(params_.Scale));
  if (!image) return;  // past the bitmap byte limit: the store asserts the missing level

  TRectList rects;
  // The rendering's line rectangles are copied into a list that is stored as a tag.
  for (const TRect& rect : producer->LineRects()) rects.Add(rect);
  TList* tags = GetTags();
  int32_t position;
  TRectListWrapper* wrapper;
  // An existing wrapper is overwritten, so a re-render keeps one rectangle tag; a new one is
  // handed to the tag list by detach.
  if (tags->FindByClass(position, wrapper))
    wrapper->List = rects;
  else
    tags->Add(MakeRef<TRectListWrapper>(rects).detach());

  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap) return;
  // Share adds a reference and detach passes it to the level, which owns it, so the bitmap
  // survives the image.
  level.Bitmap = TRef<TBitmap>::Share(bitmap).detach();  // outlives the image
  level.Owned = true;
  level.Level = 0;
}

// ---- records for the packer ---------------------------------------------------------------------

bool MakeTextRecords(const std::u16string& descriptor, TTextRecords& records) {
  // Cleared first, so a false return leaves no records from an earlier call.
  records = {};
  records.TextName = MakeVectTextName(descriptor);
  std::vector<std::u16string> lines;
  TFontParams font = DefaultVectorFontParams();
  ParseVectTextName(UnmarkUpperCaseRuns(records.TextName), lines, font);
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, lines);
  // With no vectorizer there is nothing to pack.
  if (!text) return false;
  auto bytes = MakeRef<TStringStream>();
  SaveVectorText(text.get(), bytes.get());
  records.Text = bytes->DataString();

  // Per key, the glyphs this text uses, in first use.
  std::map<std::u16string, TRef<TGlyphCache>> used;
  std::vector<std::u16string> order;
  for (const TGlyphLine& line : text->Lines) {
    for (const TGlyphPointer& pointer : line.Glyphs) {
      // The map makes one glyph cache per font key; a new key is also noted in order, since the
      // map itself sorts by key.
      TRef<TGlyphCache>& cache = used[pointer.FontKey];
      if (!cache) {
        cache = MakeRef<TGlyphCache>(pointer.FontKey);
        order.push_back(pointer.FontKey);
      }
      int32_t position;
      // A glyph met twice is copied once.
      if (cache->FindGlyph(pointer.GlyphIndex, position)) continue;
      TRef<TGlyphCache> global = FontCache()->FindFont(pointer.FontKey);
      TRef<TGlyphData> glyph = global ? global->Glyph(pointer.GlyphIndex) : TRef<TGlyphData>();
      // Glyphs the global cache lacks are left out of the record.
      if (glyph) cache->AddGlyph(glyph->Info, glyph->Path);
    }
  }
  for (const std::u16string& key : order) {
    auto cacheBytes = MakeRef<TStringStream>();
    SaveGlyphCache(*used[key], cacheBytes.get());
    // Record names get the cache prefix that MissingFont puts before a key when it opens a record.
    records.Caches.emplace_back(std::u16string(kVectTextCachePrefix) + key, cacheBytes->DataString());
  }
  return true;
}
