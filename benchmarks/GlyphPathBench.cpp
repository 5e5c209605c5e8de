// Glyph outlines for locally vectorised texts: the vectorizer's GetGlyphPath over a 1,000-glyph
// text (a font made and selected per glyph, outline buffer converted to a path), against
// FreeType loading and decomposing the same glyphs on one open face.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <string>
#include <vector>

#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winVectorizer.h"
#include "platform/gdi/font.h"

#include <fontconfig/fontconfig.h>

namespace {

constexpr int kGlyphs = 1000;
constexpr float kSize = 72;  // points: 96 pixels

// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  // The font utilities start before the vectorizer, and StopUnits takes them down in the reverse
  // order.
  InitWinFontUtils();
  InitWinVectorizer();
}
void StopUnits(const benchmark::State&) {
  DoneWinVectorizer();
  DoneWinFontUtils();
}

std::vector<TGlyphInfo> TextGlyphs() {
  // The glyphs are built once, on the first call, and each benchmark gets its own copy, so both
  // benchmarks measure the same glyphs.
  static std::vector<TGlyphInfo> glyphs = [] {
    std::u16string text;
    while (text.size() < kGlyphs) text += u"Hamburgefonstiv,Quick.Brown;Jumps";
    text.resize(kGlyphs);
    TRef<TVectorizer> v = CreateVectorizer();
    TRef<TTextElementEx> e =
        v->CreateTextElement(MakeFontParams(u"DejaVu Sans", kSize, 0, {}, {}, true), text);
    // One TGlyphInfo per glyph the element reports, filled in by index.
    std::vector<TGlyphInfo> out(size_t(e->GetGlyphCount()));
    for (int32_t g = 0; g < e->GetGlyphCount(); ++g) e->GetGlyphInfo(g, out[size_t(g)]);
    return out;
  }();
  return glyphs;
}

// The file the font layer opened for the text's family.
std::string FaceFile() {
  // Asks fontconfig to resolve the same family name the text element was given; with no match the
  // path stays empty and FT_New_Face below fails, skipping the reference.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  std::string path;
  // The file string belongs to the match, so it is copied before the match is destroyed.
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return path;
}

void BM_GetGlyphPath(benchmark::State& state) {
  const std::vector<TGlyphInfo> glyphs = TextGlyphs();
  TRef<TVectorizer> v = CreateVectorizer();
  TPath path;
  int64_t points = 0;
  // One path object is reused for every glyph, and its point counts are summed for the
  // points/glyph counter.
  for (auto _ : state) {
    for (const TGlyphInfo& glyph : glyphs) {
      v->GetGlyphPath(glyph, path);
      points += path.Count();
    }
  }
  state.counters["glyphs"] = double(glyphs.size());
  // Total points divided by iterations times glyphs, for example 1000 glyphs over 3 iterations
  // divides by 3000.
  state.counters["points/glyph"] = double(points) / double(state.iterations() * glyphs.size());
}
BENCHMARK(BM_GetGlyphPath)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void BM_FreeTypeDecomposeReference(benchmark::State& state) {
  const std::vector<TGlyphInfo> glyphs = TextGlyphs();
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, FaceFile().c_str(), 0, &face)) {
    state.SkipWithError("no face");
    return;
  }
  // A 96-pixel em matches kSize at 96 DPI, so FreeType's outlines come out at the vectorizer's
  // scale.
  FT_Set_Pixel_Sizes(face, 0, 96);
  std::vector<float> points;
  // The four callbacks are move, line, conic and cubic; each appends its points in pixels (26.6
  // fixed point divided by 64), with y negated so that y grows downwards.
  FT_Outline_Funcs funcs{
      [](const FT_Vector* to, void* user) {
        static_cast<std::vector<float>*>(user)->insert(static_cast<std::vector<float>*>(user)->end(),
                                                        {to->x / 64.f, -to->y / 64.f});
        return 0;
      },
      [](const FT_Vector* to, void* user) {
        static_cast<std::vector<float>*>(user)->insert(static_cast<std::vector<float>*>(user)->end(),
                                                        {to->x / 64.f, -to->y / 64.f});
        return 0;
      },
      [](const FT_Vector* c, const FT_Vector* to, void* user) {
        static_cast<std::vector<float>*>(user)->insert(static_cast<std::vector<float>*>(user)->end(),
                                                        {c->x / 64.f, -c->y / 64.f, to->x / 64.f, -to->y / 64.f});
        return 0;
      },
      [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        static_cast<std::vector<float>*>(user)->insert(
            static_cast<std::vector<float>*>(user)->end(),
            {c1->x / 64.f, -c1->y / 64.f, c2->x / 64.f, -c2->y / 64.f, to->x / 64.f, -to->y / 64.f});
        return 0;
      },
      0, 0};
  for (auto _ : state) {
    for (const TGlyphInfo& glyph : glyphs) {
      // clear keeps the buffer's capacity, so after the first glyphs the loop rarely allocates.
      points.clear();
      // No bitmap keeps the glyph an outline, and no hinting leaves its points unfitted.
      FT_Load_Glyph(face, glyph.GlyphIndex, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
      benchmark::DoNotOptimize(points.data());
    }
  }
  // The face is closed before the library that owns it.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeDecomposeReference)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
