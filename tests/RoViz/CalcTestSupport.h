// Helpers for calculator tests: a resolver with variables x and y, and code listings.
#pragma once

#include <string>

#include "RoViz/oxCalc.h"

namespace calctest {

// A variable: pushes the value it points at.
class TVar : public TCalcFunc {
 public:
  TVar(std::string name, const double* value) : TCalcFunc(std::move(name), 0, false), value_(value) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(*value_); }

 private:
  const double* value_;
};

// Context of Resolve: the values of x and y.
struct TVars {
  double X = 0.0;
  double Y = 0.0;
};

inline TRef<TCalcFunc> Resolve(void* context, const std::string& text, int32_t start,
                               int32_t length) {
  TVars* vars = static_cast<TVars*>(context);
  const std::string name = text.substr(start, length);
  if (name == "x") return TRef<TCalcFunc>(MakeRef<TVar>("x", &vars->X));
  if (name == "y") return TRef<TCalcFunc>(MakeRef<TVar>("y", &vars->Y));
  return nullptr;
}

// "call(0) x; addc 6", or the error as "error <code> <expected or name>".
inline std::string Listing(const TCalcCode& code) {
  if (code.ErrorCode() != kCalcNoError) {
    std::string text = "error " + std::to_string(code.ErrorCode());
    if (!code.ExpectedText().empty()) text += " " + code.ExpectedText();
    if (!code.ErrorName().empty()) text += " " + code.ErrorName();
    return text;
  }
  std::string text;
  for (const TCalcInstruction& ins : code.Instructions()) {
    if (!text.empty()) text += "; ";
    text += CalcInstructionText(ins);
  }
  return text;
}

inline std::string CompileListing(const std::string& text, TVars* vars) {
  TCalcCode code;
  code.Compile(text, Resolve, vars);
  return Listing(code);
}

}  // namespace calctest
