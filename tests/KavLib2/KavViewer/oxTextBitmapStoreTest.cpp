// Text pictures over shows made by kvpack: from the show's vector-text and glyph-cache records
// (no vectorizer asked), or vectorised from DejaVu Sans when the show lacks them.
#include "KavLib2/KavViewer/oxTextBitmapStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "RoViz/oxRectUtils.h"
#include "RoViz/support/FontBackEnd.h"
#include "support/LogCapture.h"

using accessortest::BmpPixels;

namespace {

// Every name the accessors opened, with how often.
std::map<std::u16string, int> gOpened;
// Installed as the accessor's OnStream hook in Open and in the identity test's play lambda, so
// each stream name a show's accessor opens is tallied; the tests read the tally under the
// vector-text record's name to prove a record was read once and not again.
void CountOpen(const std::u16string& name, TRef<TStream>&) { ++gOpened[name]; }

// Set as the vectorizer factory wherever a text must come from the show's records: a call records
// a test failure and answers an empty vectorizer, so a store that falls back to vectorising is
// caught.
TRef<TVectorizer> FailingVectorizer() {
  ADD_FAILURE() << "the vectorizer was asked";
  return {};
}

// A descriptor of DejaVu Sans with its lines marked.
std::string Descriptor(const std::vector<std::u16string>& lines, double scale = 0.5, uint8_t style = 0) {
  // The same string is both packed through kvpack's --text and handed to the store, so record
  // lookup and local vectorising see identical parameters; line spacing is fixed at 20.
  TTextParams params;
  params.FontName = u"DejaVu Sans";
  params.Scale = scale;
  params.Style = style;
  params.LineSpacing = 20;
  return WideToUtf8(TextParamsToString(params, lines));
}

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Reads mip level 0 as A8R8G8B8, one row per call, into a flat vector of width times height
// pixels; row y lands at offset y * width, so a 4 x 2 picture puts its second row at 4.
Picture Level0(TBitmapStore* store) {
  TBitmap* bitmap = store->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  // Width and height are multiplied as size_t, so a large picture's pixel count is not cut to
  // int32 before the vector is sized.
  Picture p{bitmap->Width, bitmap->Height, std::vector<uint32_t>(size_t(bitmap->Width) * size_t(bitmap->Height))};
  for (int32_t y = 0; y < bitmap->Height; ++y)
    bitmap->GetPixels32(p.pixels.data(), int32_t(p.pixels.size()) - 1, bitmap->Width, y, 0, y * bitmap->Width);
  return p;
}

// The largest difference of one channel between two pictures of one size.
int MaxChannelDifference(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Unequal pixel counts answer 256, one more than any channel difference can reach, so a
  // tolerance check such as at most 8 fails as well as the size checks above.
  if (a.pixels.size() != b.pixels.size()) return 256;
  int worst = 0;
  // All four 8-bit channels of each pixel are compared by shifting 0, 8, 16 and 24: 0xFF102030
  // against 0xFF122030 gives 2, from the byte at shift 16.
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int(a.pixels[i] >> shift & 0xFF) - int(b.pixels[i] >> shift & 0xFF)));
  return worst;
}

// Counts pixels whose alpha byte is above 128; a text whose glyphs are missing draws nothing and
// gives 0, which the damaged glyph-record cases expect.
int InkPixels(const Picture& p) {
  int ink = 0;
  for (uint32_t pixel : p.pixels) ink += (pixel >> 24) > 128;
  return ink;
}

class TextBitmapStoreTest : public FontBackEnd {
 protected:
  // Each test starts with the show identity "start", an empty open tally and a minimal Project.kav
  // that Pack bundles into each show.
  void SetUp() override {
    FontBackEnd::SetUp();
    if (IsSkipped()) return;
    InitBitmapUnits();
    InitFileUtils();
    InitFileAccessor();
    InitGlyphCache();
    FontCache()->SetShowGUID(u"start");
    gOpened.clear();
    tree_.MakeFile("Project.kav", "[Main]\r\nKavVersion=3\r\n");
  }
  void TearDown() override {
    DoneGlyphCache();
    DoneFileAccessor();
    FontBackEnd::TearDown();
  }

  // A packed show of the project and the descriptors' records; answers its Posix path.
  std::string Pack(const std::string& file, const std::vector<std::string>& descriptors,
                   const std::vector<std::string>& extra = {}) {
    // Argument order: the output show, the project entry, one --text pair per descriptor, then any
    // extra name=path entries; a nonzero exit fails the test with kvpack's error output.
    std::vector<std::string> args = {"pack", tree_.Posix(file), "Project.kav=" + tree_.Posix("Project.kav")};
    for (const std::string& d : descriptors) args.insert(args.end(), {"--text", d});
    args.insert(args.end(), extra.begin(), extra.end());
    KvRun run = Kv(args);
    EXPECT_EQ(0, run.code) << run.err;
    return tree_.Posix(file);
  }
  // The show's locator, its accessor counting what it opens; a new show identity.
  TRef<TKavShowLocator> Open(const std::string& file) {
    std::u16string error;
    // Opens through the T: drive path, hooks the tally onto the accessor, then sets the font
    // cache's show identity to the file name, so each opened file counts as a new show and its
    // glyphs are not served from an earlier one.
    TRef<TKavShowLocator> locator = OpenExeShow(W("T:\\" + file), error);
    EXPECT_TRUE(locator) << WideToUtf8(error);
    if (locator) locator->Accessor->OnStream = &CountOpen;
    FontCache()->SetShowGUID(W(file));
    return locator;
  }
  TRef<TTextBitmapStore> Store(TKavShowLocator* show, const std::string& descriptor) {
    // The store reads its records through the given show's accessor and is named "text".
    return MakeRef<TTextBitmapStore>(W(descriptor), show->Accessor, u"text");
  }

  TempTree tree_;
};

TEST_F(TextBitmapStoreTest, RecordsServeWithoutVectorizerAndMatchLocalVectorising) {
  const std::string text = Descriptor({u"Hello: \"World\"", u"<Two> Lines"});
  Pack("with.kvshow", {text});
  Pack("without.kvshow", {});

  TRef<TKavShowLocator> with = Open("with.kvshow");
  // The failing factory is installed only after the show is open, so the first store must be
  // served by records alone.
  SetVectorizerFactory(&FailingVectorizer);
  TRef<TTextBitmapStore> fromShow = Store(with.get(), text);
  EXPECT_TRUE(fromShow->FromShowRecord());
  EXPECT_EQ(1, gOpened[u"VectTextCache: DejaVu Sans:"]);
  const Picture shown = Level0(fromShow.get());
  EXPECT_GT(InkPixels(shown), 200);
  // A second text of the same font does not open the font's record again.
  TRef<TTextBitmapStore> again = Store(with.get(), text);
  EXPECT_EQ(1, gOpened[u"VectTextCache: DejaVu Sans:"]);
  EXPECT_EQ(0, MaxChannelDifference(shown, Level0(again.get())));

  // The store's size is the text's size at its scale; the line rectangles are its tag.
  const TFloatSize size = fromShow->GetTextSize();
  EXPECT_EQ(int32_t(std::ceil(size.width)), fromShow->ImageParams().Width);
  EXPECT_EQ(int32_t(std::ceil(size.height)), fromShow->ImageParams().Height);
  EXPECT_FLOAT_EQ(float(fromShow->VectorText()->Ascent + fromShow->VectorText()->Descent) * 0.5f,
                  fromShow->GetLineHeight());
  int32_t position;
  TRectListWrapper* rects = nullptr;
  // The tag found by class is the list of line rectangles: two lines give two rectangles, ordered
  // top to bottom, the lower one ending within the picture.
  ASSERT_TRUE(fromShow->GetTags()->FindByClass(position, rects));
  ASSERT_EQ(2, rects->List.Count());
  EXPECT_LT(rects->List[0].bottom, rects->List[1].bottom);
  EXPECT_LE(rects->List[1].bottom, shown.height);

  // Without the record the text is vectorised from the installed DejaVu Sans.
  InitWinVectorizer();
  TRef<TKavShowLocator> without = Open("without.kvshow");
  TRef<TTextBitmapStore> local = Store(without.get(), text);
  EXPECT_FALSE(local->FromShowRecord());
  EXPECT_EQ(1, gOpened[u"VectTextCache: DejaVu Sans:"]);  // asked for, absent
  // Records and local vectorising may round differently, so up to 8 per channel is accepted here,
  // while two record-served pictures must match exactly.
  EXPECT_LE(MaxChannelDifference(shown, Level0(local.get())), 8);
}

TEST_F(TextBitmapStoreTest, LocalTextInTheShowFontFirstCostsALaterRecordNoGlyph) {
  const std::string text = Descriptor({u"Quartz vexing"});
  Pack("show.kvshow", {text});
  TRef<TKavShowLocator> show = Open("show.kvshow");
  // A text vectorised here first puts the show's font key into the cache with other glyphs.
  TFontParams font = DefaultVectorFontParams();
  font.Name = u"DejaVu Sans";
  // Puts the key "DejaVu Sans:" into the cache holding only glyphs for "abc"; the store must still
  // add the record's glyphs, so none of the 13 glyphs of "Quartz vexing" is missing.
  ASSERT_TRUE(CreateCachedVectorText(font, {u"abc"}));
  ASSERT_TRUE(FontCache()->FindFont(u"DejaVu Sans:"));

  SetVectorizerFactory(&FailingVectorizer);
  TRef<TTextBitmapStore> store = Store(show.get(), text);
  ASSERT_TRUE(store->FromShowRecord());
  EXPECT_EQ(1, gOpened[u"VectTextCache: DejaVu Sans:"]);
  auto* cached = dynamic_cast<TCachedVectorText*>(store->VectorText());
  ASSERT_TRUE(cached);
  TRef<TGlyphCache> glyphs = FontCache()->FindFont(u"DejaVu Sans:");
  int32_t missing = 0;
  for (const TGlyphPointer& p : cached->Lines[0].Glyphs) missing += !glyphs->Glyph(p.GlyphIndex);
  EXPECT_EQ(0, missing);
  EXPECT_EQ(13u, cached->Lines[0].Glyphs.size());

  // The same picture as from a fresh cache.
  const Picture first = Level0(store.get());
  // A new identity gives a fresh cache, and the picture drawn from it must match the first to the
  // last channel value.
  FontCache()->SetShowGUID(u"fresh");
  EXPECT_EQ(0, MaxChannelDifference(first, Level0(Store(show.get(), text).get())));
}

TEST_F(TextBitmapStoreTest, TwoTextsOfOneFontShareOneCacheRecordWithBothTextsGlyphs) {
  const std::string a = Descriptor({u"abc"}), b = Descriptor({u"xyz"});
  Pack("two.kvshow", {a, b});
  TRef<TKavShowLocator> show = Open("two.kvshow");
  SetVectorizerFactory(&FailingVectorizer);
  // Built in the order b then a: after each, every glyph of its first line must be in the one
  // cache for the font, and the tally shows the record was opened once for both.
  for (const std::string& text : {b, a}) {
    TRef<TTextBitmapStore> store = Store(show.get(), text);
    ASSERT_TRUE(store->FromShowRecord());
    TRef<TGlyphCache> glyphs = FontCache()->FindFont(u"DejaVu Sans:");
    ASSERT_TRUE(glyphs);
    for (const TGlyphPointer& p : dynamic_cast<TCachedVectorText*>(store->VectorText())->Lines[0].Glyphs)
      EXPECT_TRUE(glyphs->Glyph(p.GlyphIndex)) << text;
  }
  EXPECT_EQ(1, gOpened[u"VectTextCache: DejaVu Sans:"]);
}

// Stubs for the slide host's callbacks: NoBuffer answers 0 for any buffer, NoEye leaves its values
// untouched.
int32_t NoBuffer(void*, int32_t) { return 0; }
void NoEye(void*, float*) {}

// Two shows played one after the other in one process, their font not installed: the slide
// host hands each show's "ExeGUID" to the font cache, so the second show's texts read its own
// glyph record; a show of the same identity keeps the cache.
TEST_F(TextBitmapStoreTest, EachShowsIdentityServesItsOwnGlyphRecords) {
  const std::string a = Descriptor({u"abc"}), b = Descriptor({u"xyz"});
  tree_.MakeFile("guid1", "{11111111-AAAA}");
  tree_.MakeFile("guid2", "{22222222-BBBB}");
  Pack("one.kvshow", {a}, {"ExeGUID=" + tree_.Posix("guid1")});
  Pack("two.kvshow", {b}, {"ExeGUID=" + tree_.Posix("guid2")});
  Pack("twin.kvshow", {b}, {"ExeGUID=" + tree_.Posix("guid2")});
  SetVectorizerFactory(&FailingVectorizer);  // nothing can be vectorised here
  // Each play opens a show and builds a slide host over its accessor, then checks the text is
  // served by the record with no glyph missing and some ink; it answers the font's glyph cache so
  // identities can be compared.
  auto play = [&](const std::string& file, const std::string& text) -> TRef<TGlyphCache> {
    std::u16string error;
    TRef<TKavShowLocator> show = OpenExeShow(W("T:\\" + file), error);
    EXPECT_TRUE(show) << WideToUtf8(error);
    if (!show) return nullptr;
    show->Accessor->OnStream = &CountOpen;
    TRef<TKavSlideHost> host = MakeRef<TKavSlideHost>(show->Accessor, &NoBuffer, nullptr, &NoEye, nullptr, u"", false);
    TRef<TTextBitmapStore> store = MakeRef<TTextBitmapStore>(W(text), show->Accessor, u"text");
    EXPECT_TRUE(store->FromShowRecord()) << file;
    TRef<TGlyphCache> glyphs = FontCache()->FindFont(u"DejaVu Sans:");
    auto* cached = dynamic_cast<TCachedVectorText*>(store->VectorText());
    EXPECT_TRUE(glyphs && cached) << file;
    if (glyphs && cached) {
      int32_t missing = 0;
      for (const TGlyphPointer& p : cached->Lines[0].Glyphs) missing += !glyphs->Glyph(p.GlyphIndex);
      EXPECT_EQ(0, missing) << file << ": glyphs its text lacks";
      EXPECT_GT(InkPixels(Level0(store.get())), 20) << file;
    }
    return glyphs;
  };
  play("one.kvshow", a);
  EXPECT_EQ(FontCache()->ShowGUID(), u"{11111111-AAAA}");
  // Two distinct identities read the record once each, for a tally of 2; the twin shares guid2, so
  // it gets the same glyph cache object and the tally stays 2.
  TRef<TGlyphCache> second = play("two.kvshow", b);
  EXPECT_EQ(FontCache()->ShowGUID(), u"{22222222-BBBB}");
  EXPECT_EQ(2, gOpened[u"VectTextCache: DejaVu Sans:"]) << "each show's record read once";
  TRef<TGlyphCache> twin = play("twin.kvshow", b);
  EXPECT_EQ(twin.get(), second.get()) << "the same identity keeps the cache";
  EXPECT_EQ(2, gOpened[u"VectTextCache: DejaVu Sans:"]);
}

TEST_F(TextBitmapStoreTest, DamagedRecordsAreLoggedAndTheTextVectorisedLocally) {
  const std::string text = Descriptor({u"Damaged"});
  const std::u16string name = MakeVectTextName(W(text));
  tree_.MakeFile("bad.bin", std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8) + std::string(20, '\0'));
  // Hand-made bytes are packed under the text's record name, so the store must reject them, log
  // them and vectorise locally; its picture is then held against the good show's record within 8.
  Pack("bad.kvshow", {}, {WideToUtf8(name) + "=" + tree_.Posix("bad.bin")});
  Pack("good.kvshow", {text});

  LogCapture log;
  TRef<TKavShowLocator> bad = Open("bad.kvshow");
  TRef<TTextBitmapStore> store = Store(bad.get(), text);
  EXPECT_FALSE(store->FromShowRecord());
  EXPECT_TRUE(log.Contains(u"Damaged vector-text record")) << "not logged";
  const Picture local = Level0(store.get());

  TRef<TKavShowLocator> good = Open("good.kvshow");
  EXPECT_LE(MaxChannelDifference(local, Level0(Store(good.get(), text).get())), 8);

  // A damaged glyph-cache record, or one holding another font's glyphs, is logged and skipped:
  // the text's glyphs stay missing and draw as nothing.
  TTextRecords records;
  // The first glyph-cache record is used three ways: whole, cut to 40 bytes, and rewritten to
  // claim a font key that the text does not use.
  ASSERT_TRUE(MakeTextRecords(W(text), records));
  std::string foreign = records.Caches[0].second;
  foreign[4] = 5;  // key length 5: the key becomes "DejaV"
  foreign.erase(8 + 10, 2 * (records.Caches[0].first.size() - 15) - 10);
  tree_.MakeFile("text.bin", records.Text);
  tree_.MakeFile("short.bin", records.Caches[0].second.substr(0, 40));
  tree_.MakeFile("foreign.bin", foreign);
  const std::string cacheName = WideToUtf8(records.Caches[0].first);
  // The text record stays intact in both shows, so the store must still be served by records with
  // the failing factory in place; InitWinVectorizer restores local vectorising after each case.
  for (const char* file : {"short.bin", "foreign.bin"}) {
    SCOPED_TRACE(file);
    const std::string show = std::string(file) + ".kvshow";
    Pack(show, {}, {WideToUtf8(records.TextName) + "=" + tree_.Posix("text.bin"), cacheName + "=" + tree_.Posix(file)});
    TRef<TKavShowLocator> locator = Open(show);
    SetVectorizerFactory(&FailingVectorizer);
    TRef<TTextBitmapStore> store = Store(locator.get(), text);
    EXPECT_TRUE(store->FromShowRecord());
    EXPECT_EQ(0, InkPixels(Level0(store.get())));
    InitWinVectorizer();
  }
  // A cut record may fail while being parsed or while being read from its stream, so either log
  // line is accepted.
  EXPECT_TRUE(log.Contains(u"Damaged glyph-cache record") || log.Contains(u"Stream read error"));
  EXPECT_TRUE(log.Contains(u"holds the glyphs of DejaV"));
}

TEST_F(TextBitmapStoreTest, TextsPastTheBitmapLimitRaise) {
  // A scale of 1e6 makes the bitmap too large: the store throws EOutOfMemory, and kvpack's text
  // command exits 1 without writing the output file.
  const std::string huge = Descriptor({u"Huge"}, 1e6);
  Pack("huge.kvshow", {huge});
  TRef<TKavShowLocator> show = Open("huge.kvshow");
  EXPECT_THROW(Store(show.get(), huge), EOutOfMemory);
  KvRun run = Kv({"text", tree_.Posix("huge.kvshow"), huge, tree_.Posix("huge.bmp")});
  EXPECT_EQ(1, run.code);
  EXPECT_FALSE(tree_.Exists("huge.bmp"));
}

TEST_F(TextBitmapStoreTest, KvPackTextSaysWhichRouteServed) {
  const std::string text = Descriptor({u"Kv Pack"}, 0.25, kFontStyleUnderline);
  const std::string with = Pack("with.kvshow", {text});
  const std::string without = Pack("without.kvshow", {});
  // kvpack's error output names the route it took: the record for the packed text, local
  // vectorising for the show without it.
  KvRun a = Kv({"text", with, text, tree_.Posix("a.bmp")});
  ASSERT_EQ(0, a.code) << a.err;
  EXPECT_NE(std::string::npos, a.err.find("text: from the show's record"));
  KvRun b = Kv({"text", without, text, tree_.Posix("b.bmp")});
  ASSERT_EQ(0, b.code) << b.err;
  EXPECT_NE(std::string::npos, b.err.find("text: vectorised locally"));

  Picture pa, pb;
  // BmpPixels decodes the written file and fills in the width and height it found.
  pa.pixels = BmpPixels(tree_.Read("a.bmp"), pa.width, pa.height);
  pb.pixels = BmpPixels(tree_.Read("b.bmp"), pb.width, pb.height);
  ASSERT_FALSE(pa.pixels.empty());
  EXPECT_LE(MaxChannelDifference(pa, pb), 8);
  EXPECT_GT(InkPixels(pa), 20);

  // The picture is the store's level 0.
  TRef<TKavShowLocator> show = Open("with.kvshow");
  EXPECT_EQ(0, MaxChannelDifference(pa, Level0(Store(show.get(), text).get())));

  // Without an output path the text command exits 2.
  EXPECT_EQ(2, Kv({"text", with, text}).code);
}

}  // namespace
