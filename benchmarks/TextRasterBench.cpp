// Texts are drawn from glyph outlines: a full-HD frame of 200 glyphs through the text producer
// (layout, flattening, rasterizing and blending), and the rasterizer alone on the same outlines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/support/SvgGlyphVectorizer.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"

namespace {

// Eight lines of 25 glyphs at 120 pixels: about 1900 x 1000 pixels.
// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitBitmaps();
  InitSysBitmap();
  InitSysImage();
}
void StopUnits(const benchmark::State&) {
  DoneSysImage();
  DoneSysBitmap();
  DoneBitmaps();
}

TRef<TVectorText> FrameText() {
  SetVectorizerFactory(&svgglyphs::Create);
  std::vector<std::u16string> lines(8, u"Quick brown foxes jump ov");
  TRef<TVectorText> text = CreateSimpleVectorText(MakeFontParams(u"Sans", 108, 0, {}, {}, true), lines);
  SetVectorizerFactory(nullptr);
  return text;
}

void BM_RenderFrameOf200Glyphs(benchmark::State& state) {
  TRef<TVectorText> text = FrameText();
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  for (auto _ : state) {
    TRef<TImage> image = producer->Render(0xFFFFFFFFu, 0, 1);
    benchmark::DoNotOptimize(image.get());
  }
  TRef<TImage> image = producer->Render(0xFFFFFFFFu, 0, 1);
  state.counters["width"] = image->GetBitmap()->Width;
  state.counters["height"] = image->GetBitmap()->Height;
}
BENCHMARK(BM_RenderFrameOf200Glyphs)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void BM_RasterizeOnly200Glyphs(benchmark::State& state) {
  TRef<TVectorText> text = FrameText();
  auto outline = MakeRef<TOutline>();
  auto rasterizer = MakeRef<TRasterizer>();
  int64_t covered = 0;
  outline->OnSpan = [&covered](TOutline*, int32_t, const uint16_t* cells, int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) covered += cells[x];
  };
  // The frame's glyph outlines with their points joined by straight lines.
  std::vector<std::vector<TFloatPoint>> figures;
  TPath path;
  for (int32_t line = 0; line < text->LineCount; ++line)
    for (int32_t glyph = 0; glyph < text->GetGlyphCount(line); ++glyph) {
      TVectorGlyphMetrics metrics;
      text->GetGlyphMetrics(line, glyph, metrics);
      text->GetGlyphPath(line, glyph, path);
      float x0 = float(metrics.X), y0 = float(line * 120 + 100);
      for (int32_t i = 0; i < path.Count(); ++i) {
        if (path[i].command == kPathMove) figures.emplace_back();
        if (path[i].command != kPathClose) figures.back().push_back({path[i].x + x0, path[i].y + y0});
      }
    }
  for (auto _ : state) {
    outline->Reset();
    for (const auto& figure : figures) {
      outline->MoveTo(figure[0]);
      for (size_t i = 1; i < figure.size(); ++i) outline->LineTo(figure[i]);
    }
    rasterizer->Fill(outline.get(), 1920, 1080);
  }
  benchmark::DoNotOptimize(covered);
}
BENCHMARK(BM_RasterizeOnly200Glyphs)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
