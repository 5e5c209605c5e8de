// Fuzzes the expression compiler and runner: any text must compile or fail with an error code,
// and a compiled code must run to a finite value or fail, without crash, hang or huge
// allocation. Names x and y are variables; the curve function is registered.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RoViz/oxCalc.h"
#include "RoViz/oxCurves.h"

namespace {

class TFuzzVar : public TCalcFunc {
 public:
  TFuzzVar(std::string name, const double* value) : TCalcFunc(std::move(name), 0, false), value_(value) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(*value_); }

 private:
  const double* value_;
};

double values[2];

TRef<TCalcFunc> Resolve(void*, const std::string& text, int32_t start, int32_t length) {
  if (length != 1) return nullptr;
  if (text[start] == 'x') return TRef<TCalcFunc>(MakeRef<TFuzzVar>("x", &values[0]));
  if (text[start] == 'y') return TRef<TCalcFunc>(MakeRef<TFuzzVar>("y", &values[1]));
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterQSplineGraphFunction();
    return true;
  }();
  (void)registered;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCalcCode code;
  if (!code.Compile(text, Resolve, nullptr)) {
    if (code.ErrorCode() == kCalcNoError || !code.IsEmpty()) std::abort();
    return 0;
  }
  for (double x : {0.0, 0.5, 1.0, -3.0}) {
    values[0] = x;
    values[1] = 1.0 - x;
    TCalcStack stack;
    if (code.Run(stack) && (!std::isfinite(stack.Top) || stack.Count != 1)) std::abort();
  }
  return 0;
}
