// Expanding the text macros: a 100 KB text full of macros against a 10 KB one, in the same
// run. Replacement goes on after each inserted value, so the time per byte should stay flat
// (the 100 KB case about 10 x the 10 KB one).
#include <benchmark/benchmark.h>

#include <string>

#include "KavLib2/KavClasses/oxTextMacros.h"

namespace {

class TBenchValues : public TMacroValueSource {
 public:
  std::u16string MacroValue(const std::u16string& name) override {
    if (name == u"<%MainImg.PathNameExt%>") return u"C:\\Photos\\2009\\a.jpg";
    if (name == u"<%MainImg.Exif.Date%>") return u"2009:07:14 18:30:05";
    return u"value";
  }
};

std::u16string MacroText(size_t bytes) {
  static const std::u16string pieces[] = {u"Slide <%SlideIndex%> of <%SlidesCount%> ",
                                          u"<%MainImg.FolderName%>/<%MainImg.FileName%> ",
                                          u"<%MainImg.Exif.Date%> <%MainImg.IPTC.City%> plain words "};
  std::u16string text;
  for (size_t i = 0; text.size() * 2 < bytes; ++i) text += pieces[i % 3];
  return text;
}

void BM_ExpandMacros(benchmark::State& state) {
  const std::u16string text = MacroText(static_cast<size_t>(state.range(0)));
  TBenchValues values;
  auto parser = MakeRef<TMTParser>(&values);
  std::u16string out;
  for (auto _ : state) {
    parser->Parse(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
// The 10 KB reference and the 100 KB text.
BENCHMARK(BM_ExpandMacros)->Arg(10 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
