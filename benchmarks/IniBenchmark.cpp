// The project text is loaded before every show and looked up all through it: loading speed
// (text MB/s), heap used per MB of text, and the cost of looking up every key once.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

#include "RoViz/oxIni.h"

namespace {

constexpr size_t kProjectBytes = 20u << 20;

// A project-like text of at least `bytes` bytes: settings at the top, then slides holding
// nested objects with the keys a show stores (geometry, colours, texts with UTF-8, times).
std::string ProjectText(size_t bytes) {
  std::string text = "; generated project\r\nVersion=7\r\n\r\n[Main]\r\nTitle=Bench show\r\nopt_scr_width=1920\r\n";
  for (int slide = 0; text.size() < bytes; ++slide) {
    std::string n = std::to_string(slide);
    text += "[Slide" + n + "]\r\nName=Slide " + n + "\r\nDuration=" + std::to_string(3000 + slide % 7 * 250) +
            "\r\nTransition=Fade\r\n; objects\r\n";
    for (int object = 0; object < 12; ++object) {
      std::string o = std::to_string(object);
      text += "object Layer" + o + ":TKavImage\r\n"
              "  Left=" + std::to_string(object * 37 % 1920) + ".5\r\n"
              "  Top=" + std::to_string(object * 53 % 1080) + ".25\r\n"
              "  Width=640\r\n  Height=480\r\n  Color=$FF" + std::to_string(100000 + object) + "\r\n"
              "  Text=Caf\xC3\xA9 \xE2\x80\x94 layer " + o + "\r\n"
              "  Font=Arial:Bold,Italic\r\n  Visible=1\r\n"
              "  object Motion:TKavMotion\r\n"
              "    Point1=0,0\r\n    Point2=" + o + "," + n + "\r\n    Easing=Sin(T*Pi)\r\n"
              "  end\r\n"
              "end\r\n";
    }
    text += "\r\n";
  }
  return text;
}

const std::string& Project() {
  static const std::string text = ProjectText(kProjectBytes);
  return text;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Loads the text into a fresh document per iteration; reports text MB/s and heap bytes per
// byte of text held by the loaded document.
void LoadText(benchmark::State& state, const std::string& text) {
  double heapPerByte = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t before = HeapInUse();
    auto doc = MakeRef<TIniFile>();
    state.ResumeTiming();
    bool loaded = doc->LoadFromText(text);
    benchmark::DoNotOptimize(loaded);
    state.PauseTiming();
    heapPerByte = static_cast<double>(HeapInUse() - before) / static_cast<double>(text.size());
    doc = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["heap_MB_per_text_MB"] = heapPerByte;
  state.counters["text_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_IniLoadProject(benchmark::State& state) { LoadText(state, Project()); }
BENCHMARK(BM_IniLoadProject)->Unit(benchmark::kMillisecond);

// The worst text per byte: nothing but line breaks, one line short of the line limit.
void BM_IniLoadBareLineBreaks(benchmark::State& state) {
  static const std::string text(IniLineLimit(), '\n');
  LoadText(state, text);
}
BENCHMARK(BM_IniLoadBareLineBreaks)->Unit(benchmark::kMillisecond);

void CollectKeys(TIniList* list, std::vector<std::pair<TIniList*, std::u16string>>& keys) {
  for (TIniItem* item : list->Items) {
    if (item->HasName()) keys.emplace_back(list, TIniItem::GetName(item));
    else if (item->IsList()) CollectKeys(static_cast<TIniList*>(item), keys);
  }
}

// Every key of the loaded project looked up once by its wide name in its own list.
void BM_IniLookUpEveryKey(benchmark::State& state) {
  auto doc = MakeRef<TIniFile>();
  doc->LoadFromText(Project());
  std::vector<std::pair<TIniList*, std::u16string>> keys;
  CollectKeys(doc.get(), keys);
  for (auto _ : state) {
    for (const auto& [list, name] : keys) benchmark::DoNotOptimize(list->Find(name));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Project().size()));
  state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_IniLookUpEveryKey)->Unit(benchmark::kMillisecond);

}  // namespace
