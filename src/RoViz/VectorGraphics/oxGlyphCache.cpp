/*
 * Implements the global font cache, glyph caches and cached vector texts, and reads and writes the
 * two show records. Both readers first pull the whole record into memory with ReadRest, then parse
 * it with TRecordReader, whose counted reads check each count against the bytes left before
 * anything is allocated. The result is built in new objects and handed over only at the end, so a
 * throw leaves the target untouched. TCachedVectorText keeps only pointers (key, index, size, x)
 * and resolves them through FontCache() each time it is measured or drawn. Locks are taken font
 * cache first, then glyph cache.
 */
#include "RoViz/VectorGraphics/oxGlyphCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winTextElement.h"

namespace {

constexpr const char* kUnit = "RoViz/VectorGraphics/oxGlyphCache";
// A record is read whole before it is parsed; a larger one is damaged.
constexpr int64_t kMaxRecordBytes = 64 << 20;
// Reads ask for this many bytes at a time; the buffer grows by one piece per read and is cut back
// to what actually arrived.
constexpr int32_t kReadPiece = 65536;

// Fixed sizes of record items, used to bound counts before allocating: the text header is seven
// 4-byte fields; a pointer is 4 x + 4 size + 2 index + 4 key length; a cache glyph is 2 index +
// five 4-byte metrics + 4 size + 4 point count; a point is two floats and a command.
constexpr int32_t kTextHeaderBytes = 28;
constexpr int32_t kPointerBytes = 14;    // without the key
constexpr int32_t kCacheGlyphBytes = 30;  // without the points
constexpr int32_t kPointBytes = 12;

// Damaged records and short reads both surface as EStreamReadError; only the message differs.
[[noreturn]] void Damaged(const char* what) { throw EStreamReadError(std::string("Damaged ") + what); }

// The bytes from the stream's position to its end (at most kMaxRecordBytes).
std::vector<uint8_t> ReadRest(TStream* stream, const char* what) {
  // Reading stops at the first read answering zero or less; the limit is tested after each piece,
  // so a record of exactly kMaxRecordBytes passes and one byte more is refused.
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t have = bytes.size();
    bytes.resize(have + kReadPiece);
    const int32_t got = stream->Read(std::span<uint8_t>(bytes.data() + have, kReadPiece), kReadPiece, 0);
    bytes.resize(have + size_t(std::max(got, 0)));
    if (got <= 0) break;
    if (int64_t(bytes.size()) > kMaxRecordBytes) Damaged(what);
  }
  return bytes;
}

// Checked little-endian reads over a record's bytes: a read past the end is a short read, a
// value outside its limits makes the record damaged.
class TRecordReader {
 public:
  // bytes_ is a reference, so the vector must outlive the reader; both readers keep it as a local
  // declared before the reader.
  TRecordReader(const std::vector<uint8_t>& bytes, const char* what) : bytes_(bytes), what_(what) {}

  int64_t Left() const { return int64_t(bytes_.size() - pos_); }

  int32_t Int() {
    int32_t v;
    Take(&v, 4);
    return v;
  }
  uint16_t Word() {
    uint16_t v;
    Take(&v, 2);
    return v;
  }
  float Single() {
    float v;
    Take(&v, 4);
    if (!std::isfinite(v)) Damaged(what_);
    return v;
  }
  // A count whose items take at least itemBytes each must fit into the bytes left.
  int32_t Count(int32_t itemBytes) {
    const int32_t n = Int();
    // Tested after the count itself is consumed: with 10 bytes left and 14-byte items, n = 1
    // already fails, while n = 0 always passes; the 64-bit product cannot wrap.
    if (n < 0 || int64_t(n) * itemBytes > Left()) Damaged(what_);
    return n;
  }
  int32_t Metric() {
    const int32_t v = Int();
    if (v < -kMaxRecordMetric || v > kMaxRecordMetric) Damaged(what_);
    return v;
  }
  float Size() {
    const float v = Single();
    if (!(v >= kMinGlyphFontSize && v <= kMaxGlyphFontSize)) Damaged(what_);
    return v;
  }
  float Coordinate() {
    const float v = Single();
    if (std::fabs(v) > kMaxOutlineCoordinate) Damaged(what_);
    return v;
  }
  std::u16string Key() {
    const int32_t n = Count(2);
    std::u16string key(size_t(n), u'\0');
    for (int32_t i = 0; i < n; ++i) key[size_t(i)] = char16_t(Word());
    return key;
  }
  [[noreturn]] void Fail() const { Damaged(what_); }

 private:
  void Take(void* out, size_t n) {
    // pos_ never passes the size, so the difference cannot wrap.
    if (bytes_.size() - pos_ < n) throw EStreamReadError("Stream read error");
    std::memcpy(out, bytes_.data() + pos_, n);  // the platform is little-endian
    pos_ += n;
  }

  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
  const char* what_;
};

// The only command codes a record may carry; any other makes it damaged.
bool KnownCommand(int32_t command) {
  return command == kPathMove || command == kPathLine || command == kPathQuadratic || command == kPathCubic ||
         command == kPathClose;
}

// Rounds value * ratio and clamps it into the metric limits before the cast, so the int32
// conversion is always in range: with ratio 72/20 = 3.6, an ink width of 10 gives 36. Ratios can
// reach 65536 / (1/64), so the clamp matters.
int32_t ScaledMetric(int32_t value, double ratio) {
  const double v = std::nearbyint(double(value) * ratio);
  return int32_t(std::clamp(v, double(-kMaxRecordMetric), double(kMaxRecordMetric)));
}

// gGlyphCacheInit counts InitGlyphCache calls not yet matched by DoneGlyphCache; the cache exists
// while it is above zero.
TFontCache* gFontCache = nullptr;
int gGlyphCacheInit = 0;

}  // namespace

std::u16string MakeFontKey(const std::u16string& name, uint8_t style) { return name + u":" + FontStyleWords(style); }

// ---- TGlyphCache ------------------------------------------------------------------------------

std::u16string TGlyphCache::Key() const {
  std::lock_guard guard(lock_);
  return key_;
}

int32_t TGlyphCache::Count() const {
  std::lock_guard guard(lock_);
  return int32_t(glyphs_.size());
}

bool TGlyphCache::FindGlyph(uint16_t index, int32_t& position) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    if (glyphs_[i]->Info.GlyphIndex == index) {
      position = int32_t(i);
      return true;
    }
  }
  position = -1;
  return false;
}

TRef<TGlyphData> TGlyphCache::Glyph(uint16_t index) const {
  std::lock_guard guard(lock_);
  for (const TRef<TGlyphData>& glyph : glyphs_)
    if (glyph->Info.GlyphIndex == index) return glyph;
  return {};
}

TRef<TGlyphData> TGlyphCache::GlyphAt(int32_t position) const {
  std::lock_guard guard(lock_);
  // An out-of-range position answers null instead of asserting, so a caller walking 0..Count()-1
  // gets null if the cache shrank meanwhile.
  if (position < 0 || size_t(position) >= glyphs_.size()) return {};
  return glyphs_[size_t(position)];
}

int32_t TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path) {
  std::lock_guard guard(lock_);
  if (info.FontKey != key_) AssertionFailed("Assertion failure", kUnit, __LINE__);
  glyphs_.push_back(MakeRef<TGlyphData>(info, path));
  return int32_t(glyphs_.size()) - 1;
}

int32_t TGlyphCache::AddMissingGlyphs(const TGlyphCache& other) {
  // Merging a cache into itself would lock lock_ twice.
  if (&other == this) return 0;
  std::vector<TRef<TGlyphData>> theirs;
  {
    std::lock_guard guard(other.lock_);
    theirs = other.glyphs_;
  }
  std::lock_guard guard(lock_);
  int32_t added = 0;
  for (TRef<TGlyphData>& glyph : theirs) {
    const uint16_t index = glyph->Info.GlyphIndex;
    // Tested against glyphs_ as it grows, so duplicate indices within other are added once, the
    // first copy winning.
    if (std::any_of(glyphs_.begin(), glyphs_.end(), [&](auto& g) { return g->Info.GlyphIndex == index; })) continue;
    if (glyph->Info.FontKey == key_) {
      glyphs_.push_back(glyph);
    } else {
      // Glyph data is immutable, so a glyph under another key is copied with the key rewritten;
      // every stored glyph's FontKey thus equals key_.
      TGlyphInfo info = glyph->Info;
      info.FontKey = key_;
      glyphs_.push_back(MakeRef<TGlyphData>(info, glyph->Path));
    }
    ++added;
  }
  return added;
}

void TGlyphCache::Clear() {
  std::lock_guard guard(lock_);
  glyphs_.clear();
}

void TGlyphCache::LoadFromStream(TStream* stream) {
  static constexpr const char* kWhat = "glyph-cache record";
  const std::vector<uint8_t> bytes = ReadRest(stream, kWhat);
  TRecordReader r(bytes, kWhat);
  // Example: a 100-byte record with count 10 and a 2-unit key leaves 88 bytes after the key; 10 *
  // 30 = 300 > 88, so the second check refuses it.
  const int32_t count = r.Count(2);  // checked exactly below, after the key
  std::u16string key = r.Key();
  if (int64_t(count) * kCacheGlyphBytes > r.Left()) r.Fail();
  std::vector<TRef<TGlyphData>> glyphs;
  glyphs.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TGlyphInfo info;
    info.FontKey = key;
    info.GlyphIndex = r.Word();
    info.LeftBearing = r.Metric();
    info.InkWidth = r.Metric();
    info.RightBearing = r.Metric();
    info.Ascent = r.Metric();
    info.Descent = r.Metric();
    // Loaded sizes are at least kMinGlyphFontSize, so Ratio never falls back for loaded glyphs.
    info.FontSize = r.Size();
    const int32_t points = r.Count(kPointBytes);
    TPath path;
    for (int32_t p = 0; p < points; ++p) {
      const float x = r.Coordinate(), y = r.Coordinate();
      const int32_t command = r.Int();
      if (!KnownCommand(command)) r.Fail();
      path.Add({x, y, command});
    }
    glyphs.push_back(MakeRef<TGlyphData>(info, path));
  }
  // Handed over only after every glyph parsed. The key is replaced too, so a cache made under one
  // key can end up under another.
  std::lock_guard guard(lock_);
  key_ = std::move(key);
  glyphs_ = std::move(glyphs);
}

// Snapshots key and glyphs through the public accessors; a glyph answering null is left out and
// the count written is the number actually written. Fields go out in exactly the order
// LoadFromStream reads them.
void SaveGlyphCache(const TGlyphCache& cache, TStream* stream) {
  const std::u16string key = cache.Key();
  std::vector<TRef<TGlyphData>> glyphs;
  for (int32_t i = 0, n = cache.Count(); i < n; ++i)
    if (TRef<TGlyphData> glyph = cache.GlyphAt(i)) glyphs.push_back(glyph);
  stream->WriteInteger(int32_t(glyphs.size()));
  stream->WriteInteger(int32_t(key.size()));
  stream->WriteWideString(key);
  for (const TRef<TGlyphData>& glyph : glyphs) {
    const TGlyphInfo& info = glyph->Info;
    stream->WriteWord(info.GlyphIndex);
    stream->WriteInteger(info.LeftBearing);
    stream->WriteInteger(info.InkWidth);
    stream->WriteInteger(info.RightBearing);
    stream->WriteInteger(info.Ascent);
    stream->WriteInteger(info.Descent);
    stream->WriteSingle(info.FontSize);
    stream->WriteInteger(glyph->Path.Count());
    for (int32_t p = 0; p < glyph->Path.Count(); ++p) {
      stream->WriteSingle(glyph->Path[p].x);
      stream->WriteSingle(glyph->Path[p].y);
      stream->WriteInteger(glyph->Path[p].command);
    }
  }
}

// ---- TFontCache -------------------------------------------------------------------------------

TRef<TGlyphCache> TFontCache::FindFont(const std::u16string& key) const {
  std::lock_guard guard(lock_);
  for (const TRef<TGlyphCache>& font : fonts_)
    if (font->Key() == key) return font;
  return {};
}

TRef<TGlyphCache> TFontCache::AddFont(const std::u16string& key) {
  std::lock_guard guard(lock_);
  for (const TRef<TGlyphCache>& font : fonts_)
    if (font->Key() == key) return font;
  fonts_.push_back(MakeRef<TGlyphCache>(key));
  return fonts_.back();
}

int32_t TFontCache::MergeFont(const TRef<TGlyphCache>& loaded) {
  const std::u16string key = loaded->Key();
  std::lock_guard guard(lock_);
  for (const TRef<TGlyphCache>& font : fonts_)
    if (font->Key() == key) return font->AddMissingGlyphs(*loaded);
  // A new key stores the loaded object itself, not a copy of it.
  fonts_.push_back(loaded);
  return loaded->Count();
}

int32_t TFontCache::Count() const {
  std::lock_guard guard(lock_);
  return int32_t(fonts_.size());
}

void TFontCache::SetShowGUID(const std::u16string& identity) {
  // Declared before the guard, so it is destroyed after the lock is released: the old caches are
  // let go outside it.
  std::vector<TRef<TGlyphCache>> dropped;  // released outside the lock
  std::lock_guard guard(lock_);
  // The same identity keeps everything, claimed keys included.
  if (identity == identity_) return;
  identity_ = identity;
  dropped.swap(fonts_);
  claimed_.clear();
}

std::u16string TFontCache::ShowGUID() const {
  std::lock_guard guard(lock_);
  return identity_;
}

bool TFontCache::ClaimShowRecord(const std::u16string& key) {
  std::lock_guard guard(lock_);
  return claimed_.insert(key).second;
}

void TFontCache::Clear() {
  std::lock_guard guard(lock_);
  fonts_.clear();
  claimed_.clear();
}

TFontCache* FontCache() { return gFontCache; }

void InitGlyphCache() {
  // Only the first call creates the cache; later calls just count.
  if (gGlyphCacheInit++ != 0) return;
  gFontCache = MakeRef<TFontCache>().detach();
}

void DoneGlyphCache() {
  // Calls at zero do nothing; only the call bringing the count back to zero frees the cache.
  if (gGlyphCacheInit == 0 || --gGlyphCacheInit != 0) return;
  gFontCache->Free();
  gFontCache = nullptr;
}

// ---- TCachedVectorText ----------------------------------------------------------------------

void TGlyphLine::AddGlyph(const std::u16string& key, uint16_t index, float size, int32_t x) {
  Glyphs.push_back({index, key, x, size});
}

TCachedVectorText::TCachedVectorText(int32_t lineCount) {
  // A negative line count gives zero lines.
  LineCount = std::max(0, lineCount);
  Lines.resize(size_t(LineCount));
}

const TGlyphPointer& TCachedVectorText::Pointer(int32_t line, int32_t glyph) const {
  if (line < 0 || line >= LineCount || glyph < 0 || size_t(glyph) >= Lines[size_t(line)].Glyphs.size())
    AssertionFailed("Assertion failure", kUnit, __LINE__);
  return Lines[size_t(line)].Glyphs[size_t(glyph)];
}

namespace {

TRef<TGlyphData> LookUp(const TGlyphPointer& pointer) {
  TFontCache* cache = FontCache();
  // Outside InitGlyphCache..DoneGlyphCache every glyph is missing.
  if (!cache) return {};
  TRef<TGlyphCache> font = cache->FindFont(pointer.FontKey);
  return font ? font->Glyph(pointer.GlyphIndex) : TRef<TGlyphData>();
}

double Ratio(const TGlyphPointer& pointer, const TGlyphData& data) {
  // A non-positive captured size, which AddGlyph does not refuse, means no scaling.
  return data.Info.FontSize > 0 ? double(pointer.FontSize) / double(data.Info.FontSize) : 1.0;
}

}  // namespace

bool TCachedVectorText::Metrics(const TGlyphPointer& pointer, TVectorGlyphMetrics& metrics) const {
  metrics = TVectorGlyphMetrics();
  // X is copied unscaled; the other metrics are scaled.
  metrics.X = pointer.X;
  TRef<TGlyphData> data = LookUp(pointer);
  if (!data) return false;
  const TGlyphInfo& info = data->Info;
  const double ratio = Ratio(pointer, *data);
  metrics.LeftBearing = ScaledMetric(info.LeftBearing, ratio);
  metrics.InkWidth = ScaledMetric(info.InkWidth, ratio);
  metrics.RightBearing = ScaledMetric(info.RightBearing, ratio);
  // LoadFromStream never sets Advance or Height, so loaded glyphs scale whatever TGlyphInfo starts
  // with.
  metrics.Advance = ScaledMetric(info.Advance, ratio);
  metrics.Ascent = ScaledMetric(info.Ascent, ratio);
  metrics.Descent = ScaledMetric(info.Descent, ratio);
  metrics.Height = ScaledMetric(info.Height, ratio);
  std::copy(std::begin(info.Reserved), std::end(info.Reserved), metrics.Reserved);
  return true;
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  if (line < 0 || line >= LineCount) AssertionFailed("Assertion failure", kUnit, __LINE__);
  return int32_t(Lines[size_t(line)].Glyphs.size());
}

void TCachedVectorText::GetGlyphMetrics(int32_t line, int32_t glyph, TVectorGlyphMetrics& metrics) {
  // The found flag is dropped: a missing glyph gives metrics that are zero apart from X.
  Metrics(Pointer(line, glyph), metrics);
}

void TCachedVectorText::GetGlyphPath(int32_t line, int32_t glyph, TPath& path) {
  path.Clear();
  const TGlyphPointer& pointer = Pointer(line, glyph);
  TRef<TGlyphData> data = LookUp(pointer);
  if (!data) return;
  // Scaled in float: pointer size 72 over captured size 20 turns (10, -10) into (36, -36);
  // commands are kept.
  const float ratio = float(Ratio(pointer, *data));
  for (int32_t i = 0; i < data->Path.Count(); ++i) {
    const TPathPoint& p = data->Path[i];
    path.Add({p.x * ratio, p.y * ratio, p.command});
  }
}

void TCachedVectorText::GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) {
  const int32_t count = GetGlyphCount(line);
  std::vector<TVectorGlyphMetrics> found;
  found.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TVectorGlyphMetrics m;
    // Missing glyphs are left out of the list passed on, not added as zeros.
    if (Metrics(Lines[size_t(line)].Glyphs[size_t(i)], m)) found.push_back(m);
  }
  metrics = LineMetricsOfGlyphs(found, Ascent, Descent);
}

// ---- vectorising and the vector-text record ---------------------------------------------------

TRef<TCachedVectorText> CreateCachedVectorText(const TFontParams& params, const std::vector<std::u16string>& lines) {
  TFontCache* cache = FontCache();
  TRef<TVectorizer> vectorizer = CreateVectorizer();
  if (!cache || !vectorizer) return {};
  TFontParams font = params;
  if (!vectorizer->IsScalable(font)) font.Name.clear();  // the platform's default face
  auto text = MakeRef<TCachedVectorText>(int32_t(lines.size()));
  vectorizer->GetFontMetrics(font, text->Ascent, text->Descent, text->UnderlinePosition, text->UnderlineThickness,
                             text->StrikeOutPosition, text->StrikeOutThickness);
  for (size_t i = 0; i < lines.size(); ++i) {
    TRef<TTextElementEx> element = vectorizer->CreateTextElement(font, lines[i]);
    // A line the vectorizer cannot lay out stays empty.
    if (!element) continue;
    for (int32_t g = 0, n = element->GetGlyphCount(); g < n; ++g) {
      TGlyphInfo info;
      element->GetGlyphInfo(g, info);
      // Each glyph's own font key chooses its cache, so one line can fill several caches;
      // AddGlyph's key check holds because the cache is found by that same key.
      TRef<TGlyphCache> glyphs = cache->AddFont(info.FontKey);
      int32_t position;
      if (!glyphs->FindGlyph(info.GlyphIndex, position)) {
        TPath path;
        vectorizer->GetGlyphPath(info, path);
        glyphs->AddGlyph(info, path);
      }
      // The pointer is recorded whether or not the glyph was already cached.
      text->Lines[i].AddGlyph(info.FontKey, info.GlyphIndex, info.FontSize, info.X);
    }
  }
  return text;
}

void SaveVectorText(TVectorText* text, TStream* stream) {
  auto* cached = dynamic_cast<TCachedVectorText*>(text);
  if (!cached) AssertionFailed("Assertion failure", kUnit, __LINE__);
  // Written in the order LoadVectorText reads: header, then per line its count and pointers (x,
  // size, index, key length, key units).
  stream->WriteInteger(cached->LineCount);
  stream->WriteInteger(cached->Ascent);
  stream->WriteInteger(cached->Descent);
  stream->WriteSingle(cached->UnderlinePosition);
  stream->WriteSingle(cached->UnderlineThickness);
  stream->WriteSingle(cached->StrikeOutPosition);
  stream->WriteSingle(cached->StrikeOutThickness);
  for (const TGlyphLine& line : cached->Lines) {
    stream->WriteInteger(int32_t(line.Glyphs.size()));
    for (const TGlyphPointer& glyph : line.Glyphs) {
      stream->WriteInteger(glyph.X);
      stream->WriteSingle(glyph.FontSize);
      stream->WriteWord(glyph.GlyphIndex);
      stream->WriteInteger(int32_t(glyph.FontKey.size()));
      stream->WriteWideString(glyph.FontKey);
    }
  }
}

void LoadVectorText(TRef<TVectorText>& text, TStream* stream, TMissingFontCallback callback, void* data) {
  static constexpr const char* kWhat = "vector-text record";
  // Unlike LoadFromStream, this rewinds and reads from the beginning.
  stream->SetPosition(0);
  const std::vector<uint8_t> bytes = ReadRest(stream, kWhat);
  TRecordReader r(bytes, kWhat);
  if (r.Left() < kTextHeaderBytes) throw EStreamReadError("Stream read error");
  const int32_t lines = r.Int();
  // After the line count, 24 header bytes remain and each line needs at least a 4-byte glyph
  // count: a 40-byte record leaves 12 bytes beyond the header, so at most 3 lines.
  if (lines < 0 || int64_t(lines) * 4 > r.Left() - (kTextHeaderBytes - 4)) r.Fail();
  auto loaded = MakeRef<TCachedVectorText>(lines);
  loaded->Ascent = r.Metric();
  loaded->Descent = r.Metric();
  loaded->UnderlinePosition = r.Coordinate();
  loaded->UnderlineThickness = r.Coordinate();
  loaded->StrikeOutPosition = r.Coordinate();
  loaded->StrikeOutThickness = r.Coordinate();
  for (TGlyphLine& line : loaded->Lines) {
    const int32_t glyphs = r.Count(kPointerBytes);
    line.Glyphs.reserve(size_t(glyphs));
    for (int32_t g = 0; g < glyphs; ++g) {
      TGlyphPointer pointer;
      pointer.X = r.Metric();
      pointer.FontSize = r.Size();
      pointer.GlyphIndex = r.Word();
      pointer.FontKey = r.Key();
      line.Glyphs.push_back(std::move(pointer));
    }
  }
  // Runs once per pointer, so a repeated key is reported repeatedly; being after the parse, a
  // damaged record triggers no calls.
  if (callback)
    for (const TGlyphLine& line : loaded->Lines)
      for (const TGlyphPointer& pointer : line.Glyphs) callback(pointer.FontKey, data);
  text = std::move(loaded);
}
