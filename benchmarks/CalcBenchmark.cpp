// Modifier expressions run once per object, key frame and frame: compile cost and run cost.
#include <benchmark/benchmark.h>

#include <string>

#include "RoViz/oxCalc.h"
#include "RoViz/oxCurves.h"

namespace {

// Measures the compile cost and the run cost of one easing expression over a variable T. Resolve
// turns each T in the text into a TBenchVar that reads the global benchTime when evaluated.
// EnsureCurves must run before compiling, so that QSplineGraph resolves. The run benchmarks
// compile once, then set benchTime and clear the stack before each Run.
class TBenchVar : public TCalcFunc {
 public:
  explicit TBenchVar(const double* value) : TCalcFunc("T", 0, false), value_(value) {}
  // Reads through the pointer at each evaluation, so a changed benchTime is seen without compiling
  // again.
  void Evaluate(TCalcStack& stack) override { stack.Push(*value_); }

 private:
  const double* value_;
};

double benchTime = 0.0;

TRef<TCalcFunc> Resolve(void*, const std::string& text, int32_t start, int32_t length) {
  // Matches only the whole name: "Time" in the text gives no function here.
  if (text.compare(start, length, "T") == 0) return TRef<TCalcFunc>(MakeRef<TBenchVar>(&benchTime));
  return nullptr;
}

const char kEasing[] = "Sin(T*Pi)*0.5 + QSplineGraph(T, 0.42, 0, 0.58, 1)*(1-0.5)";

void EnsureCurves() {
  // Registered only when absent, so repeated runs in one process add it once.
  if (!FindCalcFunction("QSplineGraph")) RegisterQSplineGraphFunction();
}

void BM_CompileEasing(benchmark::State& state) {
  EnsureCurves();
  for (auto _ : state) {
    TCalcCode code;
    benchmark::DoNotOptimize(code.Compile(kEasing, Resolve, nullptr));
  }
}
BENCHMARK(BM_CompileEasing);

void BM_RunEasing(benchmark::State& state) {
  EnsureCurves();
  TCalcCode code;
  code.Compile(kEasing, Resolve, nullptr);
  TCalcStack stack;
  int i = 0;
  for (auto _ : state) {
    // Cycles T through 0.000 to 0.999; for example, i = 1500 gives 0.5.
    benchTime = (i++ % 1000) / 1000.0;
    stack.Clear();
    benchmark::DoNotOptimize(code.Run(stack));
  }
}
BENCHMARK(BM_RunEasing);

void BM_RunDirectSpline(benchmark::State& state) {
  EnsureCurves();
  TCalcCode code;
  code.Compile("QSplineGraph(T, T*0+0.42, 0, 0.58, 1)", Resolve, nullptr);
  TCalcStack stack;
  int i = 0;
  for (auto _ : state) {
    benchTime = (i++ % 1000) / 1000.0;
    stack.Clear();
    benchmark::DoNotOptimize(code.Run(stack));
  }
}
BENCHMARK(BM_RunDirectSpline);

}  // namespace
