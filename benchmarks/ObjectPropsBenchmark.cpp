// A slide's record tree is evaluated once per frame: 10,000 animated objects at one show time,
// with plain key frames and with a time modifier and a value modifier on every object.
#include <benchmark/benchmark.h>

#include <string>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "RoViz/oxIni.h"

namespace {

constexpr int32_t kObjects = 10000;
constexpr int32_t kSlideLength = 10000;

// What a program's start-up does before records load (the benchmark main is the library's),
// undone after each run so that every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitKavObjectFilters();
  InitKavObjectMods();
  InitKavObjectProps();
}
void StopUnits(const benchmark::State&) { DoneKavObjectFilters(); }

std::string SlideText(bool modifiers) {
  std::string text = "[S]\r\nobject Root:Frame\r\n";
  for (int32_t i = 0; i < kObjects; ++i) {
    const std::string n = std::to_string(i);
    text += "object O" + n + ":Image\r\nGUID={" + n + "}\r\n";
    text += "object K1:KeyPoint\r\nTime=0\r\nOpacity=0\r\nPosition=0,0\r\nZoom=100\r\n";
    if (modifiers) {
      text += "object M1:Mod\r\ndst=Pos.T\r\nfn=T*T\r\nend\r\n";
      text += "object M2:Mod\r\ndst=Opacity\r\nfn=value+Sin(T*Pi)*10\r\nend\r\n";
    }
    text += "end\r\n";
    text += "object K2:KeyPoint\r\nTime=" + std::to_string(2000 + i % 1000) +
            "\r\nOpacity=100\r\nPosition=50,20\r\nAngle=90\r\nZoom=200\r\nOffsX=10\r\nend\r\n";
    text += "object K3:KeyPoint\r\nTime=8000\r\ngrps=1\r\nOpacity=0\r\nend\r\n";
    text += "end\r\n";
  }
  return text + "end\r\n";
}

void EvaluateTree(benchmark::State& state, bool modifiers) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(SlideText(modifiers));
  TRef<TKavObjectProps> root = MakeRef<TKavObjectProps>();
  root->Load(doc->FindSection(u"S")->FindObject(u"Root"), kSlideLength, 1000, 1000);
  double t = 0.0;
  for (auto _ : state) {
    root->Evaluate(t, true);
    benchmark::DoNotOptimize(root->Children[kObjects / 2]->Values[0]);
    t += 16.7;  // one frame at 60 Hz
    if (t > kSlideLength) t = 0.0;
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_EvaluateTenThousandObjects(benchmark::State& state) { EvaluateTree(state, false); }
BENCHMARK(BM_EvaluateTenThousandObjects)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void BM_EvaluateTenThousandObjectsWithModifiers(benchmark::State& state) {
  EvaluateTree(state, true);
}
BENCHMARK(BM_EvaluateTenThousandObjectsWithModifiers)->Unit(benchmark::kMicrosecond)
    ->Setup(&StartUnits)->Teardown(&StopUnits);

void BM_LoadTenThousandObjects(benchmark::State& state) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(SlideText(true));
  TIniObject* node = doc->FindSection(u"S")->FindObject(u"Root");
  for (auto _ : state) {
    TRef<TKavObjectProps> root = MakeRef<TKavObjectProps>();
    root->Load(node, kSlideLength, 1000, 1000);
    benchmark::DoNotOptimize(root->ChildCount());
  }
}
BENCHMARK(BM_LoadTenThousandObjects)->Unit(benchmark::kMillisecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
