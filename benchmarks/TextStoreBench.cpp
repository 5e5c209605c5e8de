// A text picture from the show's records: creating the text-bitmap store of a 10-line text
// (reading and checking its vector-text record, measuring it) and rendering its level 0, against
// the text producer rendering the same vector text alone. Glyphs come from a stand-in vectorizer,
// so no fonts are needed; the show's glyph-cache record is read once, as in a show.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/support/SvgGlyphVectorizer.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxTextBitmapStore.h"
#include "BenchWorld.h"
#include "PackedPictureShow.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqFileUtils.h"

namespace {

constexpr double kScale = 0.5;

std::u16string Descriptor() {
  TTextParams params;
  params.FontName = u"Stand";
  params.Scale = kScale;
  params.LineSpacing = 20;
  std::vector<std::u16string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back(u"Line " + std::u16string(1, char16_t(u'0' + i)) + u" of a slide text: words");
  return TextParamsToString(params, lines);
}

// The show of one benchmark run with the units it needs; they stop again when it goes, so that
// every benchmark leaves the process as it found it.
struct TTextShow {
  TTextShow() {
    units.Start(&InitBitmaps, &DoneBitmaps);
    units.Start(&InitSysBitmap, &DoneSysBitmap);
    units.Start(&InitSysImage, &DoneSysImage);
    units.Start(&InitFileUtils, nullptr);
    units.Start(&InitFileAccessor, &DoneFileAccessor);
    units.Start(&InitGlyphCache, &DoneGlyphCache);
    SetVectorizerFactory(&svgglyphs::Create);
    TTextRecords records;
    MakeTextRecords(Descriptor(), records);
    SetVectorizerFactory(nullptr);  // the store must take the records
    std::vector<std::pair<std::u16string, std::string>> files = {{records.TextName, records.Text}};
    files.insert(files.end(), records.Caches.begin(), records.Caches.end());
    show = std::make_unique<TPackedPictureShow>(files);
    FontCache()->SetShowGUID(u"bench");
  }
  ~TTextShow() { show.reset(); }
  kavbench::TUnits units;
  std::unique_ptr<TPackedPictureShow> show;
};

void BM_TextStoreFromShowRecords(benchmark::State& state) {
  TTextShow text;
  TKavShowLocator* locator = text.show->Show();
  if (!locator) return state.SkipWithError("no show");
  const std::u16string descriptor = Descriptor();
  for (auto _ : state) {
    auto store = MakeRef<TTextBitmapStore>(descriptor, locator->Accessor, u"text");
    TBitmap* level = store->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
    benchmark::DoNotOptimize(level);
    if (!store->FromShowRecord()) return state.SkipWithError("not from the record");
  }
}
BENCHMARK(BM_TextStoreFromShowRecords)->Unit(benchmark::kMicrosecond);

// The reference: the same vector text rendered by the producer alone.
void BM_TextProducerAlone(benchmark::State& state) {
  TTextShow text;
  TKavShowLocator* locator = text.show->Show();
  if (!locator) return state.SkipWithError("no show");
  auto store = MakeRef<TTextBitmapStore>(Descriptor(), locator->Accessor, u"text");
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(store->VectorText(), false);
  producer->Alignment = kAlignCenter;
  producer->Spacing = 20;
  for (auto _ : state) {
    TRef<TImage> image =
        producer->RenderEx(kDefaultColor32, 0x00FFFFFFu, u"txtbitmapstore", {0, 0}, false, false, float(kScale));
    benchmark::DoNotOptimize(image->GetBitmap());
  }
  TRef<TImage> image = producer->Render(kDefaultColor32, 0, float(kScale));
  state.counters["width"] = image->GetBitmap()->Width;
  state.counters["height"] = image->GetBitmap()->Height;
}
BENCHMARK(BM_TextProducerAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
