/*
 * Tests the glyph cache and cached vector text: their byte-exact stream records, loading and
 * saving back, scaling of cached outlines and metrics to the drawn size, the shared font cache
 * that FontCache() returns, and refusal of damaged records. Bytes builds expected records field by
 * field, and CacheRecord writes the same glyph-cache layout that LoadFromStream reads. The shared
 * cache is keyed case-sensitively by font key and is emptied whenever the show identity changes,
 * while glyph data already held by a reference stays readable. The last tests install vectorizers
 * through SetVectorizerFactory and check that each distinct glyph is outlined once and that
 * drawing survives the cache being emptied on another thread.
 */
#include "RoViz/VectorGraphics/oxGlyphCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "RoViz/VectorGraphics/oxPathData.h"
#include "support/SvgGlyphVectorizer.h"

namespace {

// Little-endian byte builder for hand-made records.
struct Bytes {
  // Bytes appended so far, in the order the record fields are read.
  std::vector<uint8_t> data;
  // Each writer copies the value's in-memory bytes, so the records follow the host's byte order.
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& f32(float v) { return raw(&v, 4); }
  // A key is an int32 count of UTF-16 code units followed by each unit as 2 bytes: "F:" takes 4 +
  // 4 = 8 bytes.
  Bytes& key(const std::u16string& k) {
    i32(int32_t(k.size()));
    for (char16_t c : k) u16(uint16_t(c));
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
  // Rewinds to 0 so a loader reading from the current position starts at the first field.
  TRef<TMemoryStream> Stream() const {
    auto s = MakeRef<TMemoryStream>();
    s->WriteBuf(data.data(), int32_t(data.size()));
    s->SetPosition(0);
    return s;
  }
};

// Copies the whole stream from its memory, whatever the current position.
std::vector<uint8_t> Contents(TMemoryStream* s) { return {s->Memory(), s->Memory() + s->GetSize()}; }

// A closed square of five points whose top edge lies at y = -side, so it rises above a baseline at
// 0.
TPath Square(float side) {
  TPath p;
  p.Add({0, -side, kPathMove});
  p.Add({side, -side, kPathLine});
  p.Add({side, 0, kPathLine});
  p.Add({0, 0, kPathLine});
  p.Add({0, 0, kPathClose});
  return p;
}

// Advance is the ink width plus both bearings (2 + 4), so these values agree with each other.
TGlyphInfo Info(const std::u16string& key, uint16_t index, float size, int32_t ink) {
  TGlyphInfo info;
  info.FontKey = key;
  info.GlyphIndex = index;
  info.FontSize = size;
  info.LeftBearing = 2;
  info.InkWidth = ink;
  info.RightBearing = 4;
  info.Advance = ink + 6;
  info.Ascent = 16;
  info.Descent = 4;
  info.Height = 20;
  return info;
}

// A glyph-cache record of one key: glyphs given as (index, square side, captured size).
Bytes CacheRecord(const std::u16string& key, const std::vector<std::tuple<uint16_t, float, float>>& glyphs) {
  // Record layout: glyph count and key, then per glyph the u16 index, left bearing 1, ink width
  // side, right bearing 3, ascent side, descent 2, the captured size as a float, the point count
  // and each point as x, y and command. The fixed part of one glyph is 2 + 5 * 4 + 4 + 4 = 30
  // bytes.
  Bytes b;
  b.i32(int32_t(glyphs.size())).key(key);
  for (auto [index, side, size] : glyphs) {
    b.u16(index).i32(1).i32(int32_t(side)).i32(3).i32(int32_t(side)).i32(2).f32(size);
    TPath p = Square(side);
    b.i32(p.Count());
    for (int32_t i = 0; i < p.Count(); ++i) b.f32(p[i].x).f32(p[i].y).i32(p[i].command);
  }
  return b;
}

class GlyphCacheTest : public ::testing::Test {
 protected:
  // Every test starts from an empty shared cache under show identity "show-a".
  void SetUp() override {
    InitGlyphCache();
    FontCache()->SetShowGUID(u"show-a");
    FontCache()->Clear();
  }
  // Removes any vectorizer a test installed before the cache is torn down.
  void TearDown() override {
    SetVectorizerFactory(nullptr);
    DoneGlyphCache();
  }
  // A cache made with an empty key takes the record's key on load, and MergeFont then adds it to
  // the shared cache.
  static void LoadCache(const Bytes& record) {
    auto cache = MakeRef<TGlyphCache>(u"");
    cache->LoadFromStream(record.Stream().get());
    FontCache()->MergeFont(cache);
  }
};

// The header is 28 bytes: line count, ascent and descent as int32, then underline position and
// thickness and strike-out position and thickness as floats.
TEST_F(GlyphCacheTest, VectorTextRecordIsByteExact) {
  auto text = MakeRef<TCachedVectorText>(0);
  text->Ascent = 58;
  text->Descent = 14;
  text->UnderlinePosition = -7.5f;
  text->UnderlineThickness = 3.25f;
  text->StrikeOutPosition = 21;
  text->StrikeOutThickness = 3.5f;
  auto out = MakeRef<TMemoryStream>();
  SaveVectorText(text.get(), out.get());
  Bytes header;
  header.i32(0).i32(58).i32(14).f32(-7.5f).f32(3.25f).f32(21).f32(3.5f);
  EXPECT_EQ(28u, header.data.size());
  EXPECT_EQ(header.data, Contents(out.get()));

  // One line, one glyph with a 5-character key: 4 (count) + 24 bytes after the header.
  auto one = MakeRef<TCachedVectorText>(1);
  // AddGlyph takes key, glyph index, font size and x position; each glyph is saved as x, size,
  // index and key: 4 + 4 + 2 + (4 + 5 * 2) = 24 bytes, after the line's 4-byte glyph count.
  one->Lines[0].AddGlyph(u"Aa b:", 0x1234, 72, -3);
  auto out1 = MakeRef<TMemoryStream>();
  SaveVectorText(one.get(), out1.get());
  Bytes expected;
  expected.i32(1).i32(0).i32(0).f32(0).f32(0).f32(0).f32(0).i32(1).i32(-3).f32(72).u16(0x1234).key(u"Aa b:");
  EXPECT_EQ(28u + 4 + 24, expected.data.size());
  EXPECT_EQ(expected.data, Contents(out1.get()));
}

TEST_F(GlyphCacheTest, VectorTextRoundTripCallsBackPerGlyphInOrder) {
  auto text = MakeRef<TCachedVectorText>(3);
  text->Ascent = 50;
  text->Descent = 12;
  text->UnderlineThickness = 2;
  text->Lines[0].AddGlyph(u"Serif:", 7, 72, 0);
  text->Lines[0].AddGlyph(u"Sans:Bold", 8, 36.5f, 40);
  text->Lines[2].AddGlyph(u"Serif:", 65535, 72, 9);
  auto out = MakeRef<TMemoryStream>();
  SaveVectorText(text.get(), out.get());
  // Leaving the position at the end checks that LoadVectorText seeks to the start itself.
  out->SetPosition(out->GetSize());  // the loader reads from the beginning whatever the position

  std::vector<std::u16string> keys;
  TRef<TVectorText> loaded;
  // The callback receives each glyph's key in file order, repeats included, with the caller's data
  // pointer.
  LoadVectorText(loaded, out.get(), [](const std::u16string& key, void* data) {
    static_cast<std::vector<std::u16string>*>(data)->push_back(key);
  }, &keys);
  EXPECT_EQ((std::vector<std::u16string>{u"Serif:", u"Sans:Bold", u"Serif:"}), keys);
  auto* back = dynamic_cast<TCachedVectorText*>(loaded.get());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(3, back->LineCount);
  EXPECT_EQ(50, back->Ascent);
  EXPECT_EQ(12, back->Descent);
  EXPECT_EQ(2.0f, back->UnderlineThickness);
  ASSERT_EQ(2u, back->Lines[0].Glyphs.size());
  EXPECT_TRUE(back->Lines[1].Glyphs.empty());
  const TGlyphPointer& p = back->Lines[0].Glyphs[1];
  EXPECT_EQ(8, p.GlyphIndex);
  EXPECT_EQ(u"Sans:Bold", p.FontKey);
  EXPECT_EQ(40, p.X);
  EXPECT_EQ(36.5f, p.FontSize);
  EXPECT_EQ(65535, back->Lines[2].Glyphs[0].GlyphIndex);
  // Saving again gives the same bytes.
  auto again = MakeRef<TMemoryStream>();
  // Saving the loaded text must reproduce the original bytes exactly, line without glyphs
  // included.
  SaveVectorText(back, again.get());
  EXPECT_EQ(Contents(out.get()), Contents(again.get()));
}

// Loading replaces the cache's key and glyphs; fields the record does not store (advance, height,
// x, reserved) come back zero.
TEST_F(GlyphCacheTest, GlyphCacheRecordLoadsWithUnstoredFieldsZeroAndWritesBack) {
  const Bytes record = CacheRecord(u"Face:Italic", {{65, 10, 20}, {66, 6, 20}});
  auto cache = MakeRef<TGlyphCache>(u"old");
  cache->AddGlyph(Info(u"old", 1, 20, 5), Square(5));
  cache->LoadFromStream(record.Stream().get());
  EXPECT_EQ(u"Face:Italic", cache->Key());
  ASSERT_EQ(2, cache->Count());  // the previous glyph is gone
  int32_t position;
  // FindGlyph reports the glyph's position in the cache, here 1 for the second glyph; a missing
  // index sets the position to -1.
  ASSERT_TRUE(cache->FindGlyph(66, position));
  EXPECT_EQ(1, position);
  EXPECT_FALSE(cache->FindGlyph(1, position));
  EXPECT_EQ(-1, position);
  TRef<TGlyphData> b = cache->Glyph(66);
  EXPECT_EQ(u"Face:Italic", b->Info.FontKey);
  EXPECT_EQ(1, b->Info.LeftBearing);
  EXPECT_EQ(6, b->Info.InkWidth);
  EXPECT_EQ(3, b->Info.RightBearing);
  EXPECT_EQ(6, b->Info.Ascent);
  EXPECT_EQ(2, b->Info.Descent);
  EXPECT_EQ(20.0f, b->Info.FontSize);
  EXPECT_EQ(0, b->Info.Advance);
  EXPECT_EQ(0, b->Info.Height);
  EXPECT_EQ(0, b->Info.X);
  for (int32_t r : b->Info.Reserved) EXPECT_EQ(0, r);
  EXPECT_EQ(5, b->Path.Count());
  EXPECT_EQ((TPathPoint{6, -6, kPathLine}), b->Path[1]);

  auto out = MakeRef<TMemoryStream>();
  // Writing the loaded cache back gives the record's exact bytes, so no field is lost or
  // reordered.
  SaveGlyphCache(*cache, out.get());
  EXPECT_EQ(record.data, Contents(out.get()));
}

TEST_F(GlyphCacheTest, GlyphCapturedAt20DrawnAt10IsHalfScale) {
  LoadCache(CacheRecord(u"F:", {{1, 10, 20}}));
  auto text = MakeRef<TCachedVectorText>(1);
  text->Lines[0].AddGlyph(u"F:", 1, 10, 5);
  TPath path;
  // Drawn at size 10 a glyph captured at 20 is scaled by 10 / 20 = 0.5: the corner (10, -10)
  // becomes (5, -5), and the ascent of 10 becomes 5.
  text->GetGlyphPath(0, 0, path);
  ASSERT_EQ(5, path.Count());
  EXPECT_EQ((TPathPoint{0, -5, kPathMove}), path[0]);
  EXPECT_EQ((TPathPoint{5, -5, kPathLine}), path[1]);
  EXPECT_EQ(kPathClose, path[4].command);
  TVectorGlyphMetrics m;
  text->GetGlyphMetrics(0, 0, m);
  // X is the glyph's position in the line as given to AddGlyph.
  EXPECT_EQ(5, m.X);
  EXPECT_EQ(5, m.InkWidth);  // 10 at 20 -> 5 at 10
  EXPECT_EQ(5, m.Ascent);
  EXPECT_EQ(1, m.Descent);   // 2 at 20 -> 1 at 10
  EXPECT_EQ(2, m.RightBearing);  // 3 at 20 -> 1.5, rounded to even

  // At the captured size nothing changes.
  text->Lines[0].Glyphs[0].FontSize = 20;
  text->GetGlyphPath(0, 0, path);
  EXPECT_EQ((TPathPoint{10, -10, kPathLine}), path[1]);
}

TEST_F(GlyphCacheTest, KeysDifferingInCaseAreTwoCaches) {
  // Keys are compared case-sensitively, and AddFont returns the existing cache for a key already
  // present.
  TRef<TGlyphCache> upper = FontCache()->AddFont(u"Sans:Bold");
  TRef<TGlyphCache> lower = FontCache()->AddFont(u"sans:bold");
  EXPECT_NE(upper.get(), lower.get());
  EXPECT_EQ(2, FontCache()->Count());
  EXPECT_EQ(upper.get(), FontCache()->FindFont(u"Sans:Bold").get());
  EXPECT_EQ(nullptr, FontCache()->FindFont(u"SANS:BOLD").get());
  EXPECT_EQ(upper.get(), FontCache()->AddFont(u"Sans:Bold").get());  // no second cache of one key
}

TEST_F(GlyphCacheTest, NewShowIdentityEmptiesTheCacheButNotGlyphsInUse) {
  TRef<TGlyphCache> font = FontCache()->AddFont(u"F:");
  font->AddGlyph(Info(u"F:", 3, 20, 10), Square(10));
  // ClaimShowRecord succeeds only the first time for a key under one show identity.
  EXPECT_TRUE(FontCache()->ClaimShowRecord(u"F:"));
  EXPECT_FALSE(FontCache()->ClaimShowRecord(u"F:"));
  FontCache()->SetShowGUID(u"show-a");  // the same identity keeps everything
  EXPECT_EQ(1, FontCache()->Count());
  EXPECT_FALSE(FontCache()->ClaimShowRecord(u"F:"));

  // Holding a reference to glyph data keeps it alive after the cache is emptied.
  TRef<TGlyphData> held = font->Glyph(3);
  // A different identity empties the cache and resets the claims, so the key can be claimed again.
  FontCache()->SetShowGUID(u"show-b");
  EXPECT_EQ(0, FontCache()->Count());
  EXPECT_EQ(u"show-b", FontCache()->ShowGUID());
  EXPECT_TRUE(FontCache()->ClaimShowRecord(u"F:"));
  EXPECT_EQ(5, held->Path.Count());  // still readable

  // A text of the old show now misses its glyph: skipped, line metrics fall back to the font's.
  auto text = MakeRef<TCachedVectorText>(1);
  text->Ascent = 30;
  text->Descent = 8;
  text->Lines[0].AddGlyph(u"F:", 3, 20, 0);
  TPath path;
  // The glyph is no longer in the cache, so the path stays empty rather than failing.
  text->GetGlyphPath(0, 0, path);
  EXPECT_EQ(0, path.Count());
  TVectorLineMetrics line;
  text->GetLineMetrics(0, line);
  EXPECT_EQ(30, line.Ascent);
  EXPECT_EQ(8, line.Descent);
  EXPECT_EQ(0, line.Advance);
}

TEST_F(GlyphCacheTest, AddGlyphAssertsTheKey) {
  auto cache = MakeRef<TGlyphCache>(u"A:");
  // A glyph whose key differs from the cache's, even only in case, throws and leaves the cache
  // empty.
  EXPECT_ANY_THROW(cache->AddGlyph(Info(u"a:", 1, 20, 4), Square(4)));
  EXPECT_EQ(0, cache->Count());
}

TEST_F(GlyphCacheTest, MergeAddsOnlyMissingGlyphs) {
  TRef<TGlyphCache> font = FontCache()->AddFont(u"F:");
  font->AddGlyph(Info(u"F:", 1, 20, 99), Square(99));  // made locally first
  // Merging a loaded cache into an existing key keeps the local glyph 1 (ink 99) and adds only
  // glyph 2.
  LoadCache(CacheRecord(u"F:", {{1, 10, 20}, {2, 12, 20}}));
  EXPECT_EQ(1, FontCache()->Count());
  EXPECT_EQ(2, font->Count());
  EXPECT_EQ(99, font->Glyph(1)->Info.InkWidth);  // the present glyph stays
  EXPECT_EQ(12, font->Glyph(2)->Info.InkWidth);
}

// Every way a record can be short or damaged fails like a short read and changes nothing.
TEST_F(GlyphCacheTest, DamagedRecordsAreRefusedWithoutChange) {
  // NaN and infinity are written as floats to check that non-finite values are refused.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A valid vector text header: one line, ascent 10, descent 2, zero underline and strike-out
  // values.
  Bytes head;
  head.i32(1).i32(10).i32(2).f32(0).f32(0).f32(0).f32(0);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Counts, key lengths, sizes, positions and header values that are negative, zero, non-finite or
  // far too large.
  std::vector<Case> texts = {
      {"negative lines", Bytes().i32(-1).i32(0).i32(0).f32(0).f32(0).f32(0).f32(0)},
      {"huge lines", Bytes().i32(0x7fffffff).i32(0).i32(0).f32(0).f32(0).f32(0).f32(0)},
      {"huge glyphs", Bytes(head).i32(0x10000000)},
      {"negative key", Bytes(head).i32(1).i32(0).f32(72).u16(1).i32(-5)},
      {"huge key", Bytes(head).i32(1).i32(0).f32(72).u16(1).i32(0x40000000)},
      {"zero size", Bytes(head).i32(1).i32(0).f32(0).u16(1).key(u"F:")},
      {"negative size", Bytes(head).i32(1).i32(0).f32(-72).u16(1).key(u"F:")},
      {"nan size", Bytes(head).i32(1).i32(0).f32(nan).u16(1).key(u"F:")},
      {"huge x", Bytes(head).i32(1).i32(0x7fffffff).f32(72).u16(1).key(u"F:")},
      {"inf underline", Bytes().i32(0).i32(0).i32(0).f32(inf).f32(0).f32(0).f32(0)},
      {"huge ascent", Bytes().i32(0).i32(0x7fffffff).i32(0x7fffffff).f32(0).f32(0).f32(0).f32(0)},
  };
  // Every proper prefix of a good record is a short read.
  const Bytes good = Bytes(head).i32(2).i32(0).f32(72).u16(1).key(u"F:").i32(9).f32(72).u16(2).key(u"F:");
  // Every length from 0 up to one byte short of the full record.
  for (size_t n = 0; n < good.data.size(); ++n) {
    Bytes cut;
    cut.data.assign(good.data.begin(), good.data.begin() + long(n));
    texts.push_back({"prefix", cut});
  }
  for (const Case& c : texts) {
    SCOPED_TRACE(c.name);
    // The text reference must stay the same object after a failed load.
    TRef<TVectorText> text = MakeRef<TCachedVectorText>(0);
    TVectorText* before = text.get();
    int calls = 0;
    EXPECT_THROW(LoadVectorText(text, c.bytes.Stream().get(),
                                [](const std::u16string&, void* data) { ++*static_cast<int*>(data); }, &calls),
                 EStreamReadError);
    EXPECT_EQ(before, text.get());
    // No callback runs even for a prefix that holds one whole glyph, so keys are reported only
    // after the entire record has been read.
    EXPECT_EQ(0, calls);
  }
  TRef<TVectorText> ok;
  // A null callback and data pointer are accepted when no key reporting is needed.
  LoadVectorText(ok, good.Stream().get(), nullptr, nullptr);
  EXPECT_EQ(2u, dynamic_cast<TCachedVectorText*>(ok.get())->Lines[0].Glyphs.size());

  // Builds the 30 fixed bytes of one glyph: index, five int32 metrics, size and point count; each
  // case copies exactly those 30 bytes.
  auto glyph = [](uint16_t index, float size, int32_t points) {
    return Bytes().u16(index).i32(0).i32(1).i32(0).i32(1).i32(0).f32(size).i32(points);
  };
  // A glyph-cache header for one glyph under key "F:".
  const Bytes one = Bytes().i32(1).key(u"F:");
  std::vector<Case> caches = {
      {"negative count", Bytes().i32(-1).key(u"F:")},
      {"huge count", Bytes().i32(0x7fffffff).key(u"F:")},
      {"huge key", Bytes().i32(0).i32(0x7fffffff)},
      {"huge points", Bytes(one).raw(glyph(1, 20, 0x7fffffff).data.data(), 30)},
      {"command 4", Bytes(one).raw(glyph(1, 20, 1).data.data(), 30).f32(0).f32(0).i32(4)},
      {"command -1", Bytes(one).raw(glyph(1, 20, 1).data.data(), 30).f32(0).f32(0).i32(-1)},
      {"command 10", Bytes(one).raw(glyph(1, 20, 1).data.data(), 30).f32(0).f32(0).i32(10)},
      {"nan point", Bytes(one).raw(glyph(1, 20, 1).data.data(), 30).f32(nan).f32(0).i32(0)},
      {"huge point", Bytes(one).raw(glyph(1, 20, 1).data.data(), 30).f32(0).f32(1e30f).i32(0)},
      {"zero size", Bytes(one).raw(glyph(1, 0, 0).data.data(), 30)},
      {"inf size", Bytes(one).raw(glyph(1, inf, 0).data.data(), 30)},
      {"huge metric", Bytes(one).u16(1).i32(0x7fffffff).i32(1).i32(0).i32(1).i32(0).f32(20).i32(0)},
  };
  const Bytes goodCache = CacheRecord(u"F:", {{1, 10, 20}, {2, 4, 20}});
  for (size_t n = 0; n < goodCache.data.size(); ++n) {
    Bytes cut;
    cut.data.assign(goodCache.data.begin(), goodCache.data.begin() + long(n));
    caches.push_back({"prefix", cut});
  }
  for (const Case& c : caches) {
    SCOPED_TRACE(c.name);
    // The cache starts with one glyph under "keep:"; after each refused load its key and glyph
    // must be unchanged.
    auto cache = MakeRef<TGlyphCache>(u"keep:");
    cache->AddGlyph(Info(u"keep:", 5, 20, 4), Square(4));
    EXPECT_THROW(cache->LoadFromStream(c.bytes.Stream().get()), EStreamReadError);
    EXPECT_EQ(u"keep:", cache->Key());
    EXPECT_EQ(1, cache->Count());
  }
}

TEST_F(GlyphCacheTest, VectorisingAddsEachGlyphOnceAndPointsIntoTheCache) {
  static std::atomic<int> paths{0};
  // Counts every outline requested from the vectorizer; atomic, since the factory's vectorizer may
  // be called from another thread.
  struct Counting : svgglyphs::Vectorizer {
    void GetGlyphPath(const TGlyphInfo& glyph, TPath& path) override {
      ++paths;
      svgglyphs::Vectorizer::GetGlyphPath(glyph, path);
    }
  };
  paths = 0;
  SetVectorizerFactory([] { return TRef<TVectorizer>(MakeRef<Counting>()); });
  TFontParams font;
  font.Name = u"Stand";
  font.Size = 72;
  // "abca", an empty line and "b-" hold four distinct glyphs, so a repeated 'a' or 'b' must come
  // from the cache.
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, {u"abca", u"", u"b-"});
  ASSERT_TRUE(text);
  EXPECT_EQ(4, paths.load());  // a, b, c, "-"
  EXPECT_EQ(3, text->LineCount);
  EXPECT_EQ(57, text->Ascent);
  ASSERT_EQ(4u, text->Lines[0].Glyphs.size());
  // The font key here is the name followed by ":"; the glyph index is the character code and X is
  // its position, 50 per preceding glyph.
  EXPECT_EQ(u"Stand:", text->Lines[0].Glyphs[3].FontKey);
  EXPECT_EQ(u'a', text->Lines[0].Glyphs[3].GlyphIndex);
  EXPECT_EQ(72.0f, text->Lines[0].Glyphs[3].FontSize);
  EXPECT_EQ(3 * 50, text->Lines[0].Glyphs[3].X);
  EXPECT_EQ(4, FontCache()->FindFont(u"Stand:")->Count());

  // It draws as the same text made straight from the vectorizer.
  const int made = paths.load();
  TRef<TVectorText> simple = CreateSimpleVectorText(font, {u"abca", u"", u"b-"});
  for (int32_t line = 0; line < 3; ++line) {
    TVectorLineMetrics a, b;
    text->GetLineMetrics(line, a);
    simple->GetLineMetrics(line, b);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << line;
  }
  TPath a, b;
  text->GetGlyphPath(2, 0, a);
  simple->GetGlyphPath(2, 0, b);
  ASSERT_EQ(b.Count(), a.Count());
  for (int32_t i = 0; i < a.Count(); ++i) EXPECT_EQ(b[i], a[i]);

  // All of "cab" is already cached, so making this text requests no outline.
  CreateCachedVectorText(font, {u"cab"});
  EXPECT_EQ(made + 1, paths.load());  // the simple text's one outline, nothing new from the cache
}

// Texts drawn on one thread while another vectorises and empties the cache: no glyph data
// is freed under a reader (the sanitizer build checks).
TEST_F(GlyphCacheTest, DrawingWhileTheCacheIsEmptiedElsewhere) {
  // The reader draws on this thread while the writer alternates the show identity, emptying the
  // cache each time, and vectorises new text into it.
  SetVectorizerFactory(svgglyphs::Create);
  TFontParams font;
  font.Name = u"Stand";
  font.Size = 72;
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, {u"abc"});
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::thread writer([&] {
    // The reader is drawing before the cache starts changing under it.
    while (drawn.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      FontCache()->SetShowGUID(i % 2 ? u"x" : u"y");
      CreateCachedVectorText(font, {u"abcdef"});
    }
    stop = true;
  });
  // Draws until the writer finishes its 200 rounds.
  while (!stop) {
    TPath path;
    for (int32_t g = 0; g < 3; ++g) text->GetGlyphPath(0, g, path);
    TVectorLineMetrics m;
    text->GetLineMetrics(0, m);
    ++drawn;
  }
  writer.join();
  EXPECT_GT(drawn.load(), 0);
}

}  // namespace
