// The case-insensitive name hash (ini keys) and THashList lookups at the 251 buckets its
// callers use.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RoViz/oxByteString.h"
#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxHashList.h"

namespace {

// Names such as "opt_Slide42_Width", widened one ASCII byte to one char16_t.
std::vector<std::u16string> Names(size_t count) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string ascii = "opt_Slide" + std::to_string(i) + "_Width";
    names.emplace_back(ascii.begin(), ascii.end());
  }
  return names;
}

void BM_HashNameW_Ascii(benchmark::State& state) {
  const auto names = Names(1000);
  size_t i = 0;
  // Cycles through the 1000 names, so successive calls never hash the same name twice in a row.
  for (auto _ : state) benchmark::DoNotOptimize(HashNameW(names[i++ % names.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HashNameW_Ascii);

void BM_HashNoCase_Utf8(benchmark::State& state) {
  std::vector<TByteString> names;
  // Conversion to byte strings happens before timing, so only HashNoCase is measured.
  for (const auto& name : Names(1000)) names.push_back(TByteString::FromWide(name));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(names[i++ % names.size()].HashNoCase());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HashNoCase_Utf8);

void BM_HashNameW_Cyrillic(benchmark::State& state) {
  // A fixed non-ASCII name, hashed repeatedly.
  const std::u16string name = u"\u041F\u0430\u0440\u0430\u043C\u0435\u0442\u0440_\u0428\u0438\u0440\u0438\u043D\u0430";
  for (auto _ : state) benchmark::DoNotOptimize(HashNameW(name));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HashNameW_Cyrillic);

// Lookups of distinct names (the one-entry cache never hits) in a list of range(0) names.
void BM_HashList_TryFind(benchmark::State& state) {
  const auto names = Names(static_cast<size_t>(state.range(0)));
  // With 251 buckets, 10000 names average about 40 entries per bucket; 100 names average under
  // one.
  TRef<THashList> list = MakeRef<THashList>(251);
  // The list is filled once, before timing.
  for (const auto& name : names) list->FindOrAdd(name);
  size_t i = 0;
  TKeyItem* item = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list->TryFind(names[i], item));
    // A step of 7 is coprime with 100, 1000 and 10000, so every name is visited before any repeats
    // and no two successive lookups match.
    i = (i + 7) % names.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HashList_TryFind)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
