// The expression calculator: compiles an arithmetic text once into a short stack code, folding
// constants and simplifying as it goes, and runs the code on a stack of doubles.
//
// Supported: numbers (digits, an optional fraction and exponent; never starting with "."),
// + - * / with the usual precedence, any count of leading signs, parentheses, and names that
// are variables (from the caller's resolver) or functions of the table (oxCalcUtils) with their
// argument lists. A function or variable without arguments may be written with an empty "()".
// There are no comparisons and no power operator.
//
// Limits: parentheses and argument lists nest at most kMaxCalcNesting deep (error 6 beyond),
// so no text can exhaust the machine stack; a long flat text compiles.
//
// Failures are values: Compile returns false with an error code and text; Run returns false
// when a function raises ECalcFunctionError or any instruction gives a non-finite value. No
// NaN or infinity is ever returned as a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/oxCalcUtils.h"

enum TCalcOpcode : int32_t {
  kCalcLoad = 0,
  kCalcNeg = 1,
  kCalcAdd = 2,
  kCalcSub = 3,
  kCalcMul = 4,
  kCalcDiv = 5,
  kCalcAddC = 6,
  kCalcMulC = 7,
  kCalcCSub = 8,  // constant - top
  kCalcCDiv = 9,  // constant / top
  kCalcCall = 10  // + argument count
};

struct TCalcInstruction {
  int32_t Opcode = kCalcLoad;
  TRef<TCalcFunc> Func;  // calls only
  double Constant = 0.0;  // load, addc, mulc, csub, cdiv
};

enum TCalcError : int32_t {
  kCalcNoError = 0,
  kCalcExpected = 1,
  kCalcInvalidNumber = 2,
  kCalcDivisionByZero = 3,
  kCalcUnknownName = 4,
  kCalcFunctionCallError = 5,
  kCalcNestingTooDeep = 6
};

// Deepest nesting of parentheses and argument lists a text may have.
constexpr int32_t kMaxCalcNesting = 64;

// The text of an error code ("No Error", "Expected", ...).
const char* CalcErrorText(int32_t code);

// Names a variable or returns none; asked first for every name of the text
// (text[start .. start + length)). A variable is a function of no argument that is not
// foldable. The result is a new reference.
using TCalcResolver = TRef<TCalcFunc> (*)(void* context, const std::string& text, int32_t start,
                                          int32_t length);

// Process-wide trace of every emitted or removed instruction (debugging aid).
using TCalcTraceHook = void (*)(void* context, const std::string& text);
void SetCalcTraceHook(TCalcTraceHook hook, void* context);

// The trace text of an instruction: its name, then the constant or the function's name.
std::string CalcInstructionText(const TCalcInstruction& instruction);

class TCalcCode {
 public:
  // Clears the code and compiles text[start .. start + length). On failure the code is empty
  // and ErrorCode/ErrorText say why.
  bool Compile(const std::string& text, int32_t start, int32_t length, TCalcResolver resolver,
               void* context);
  bool Compile(const std::string& text, TCalcResolver resolver = nullptr, void* context = nullptr);

  // Executes the code on the stack (which is not cleared; when it is empty its top is set to
  // 0). True when every instruction ran and gave finite values, also for an empty code.
  bool Run(TCalcStack& stack) const;

  void Clear();
  const std::vector<TCalcInstruction>& Instructions() const { return code_; }
  bool IsEmpty() const { return code_.empty(); }

  int32_t ErrorCode() const { return errorCode_; }
  // The error's text; for "Expected" also what was expected (ExpectedText), for "Function
  // Call Error" and "Unknown Function or Variable" the name (ErrorName).
  std::string ErrorText() const { return CalcErrorText(errorCode_); }
  const std::string& ExpectedText() const { return expected_; }
  const std::string& ErrorName() const { return errorName_; }

 private:
  friend class TCalcCompiler;
  std::vector<TCalcInstruction> code_;
  int32_t errorCode_ = kCalcNoError;
  std::string expected_;
  std::string errorName_;
};

// Unit start-up and shutdown, counted.
void InitCalc();
void DoneCalc();
