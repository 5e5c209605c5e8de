/*
 * Compiles infix expressions of numbers, names, + - * /, unary signs, parentheses and function
 * calls into a flat list of stack instructions, and runs that list on a TCalcStack. Compile clamps
 * the range and hands it to a TCalcCompiler, which tokenizes and parses by recursive descent. Each
 * grammar rule appends to the target's code_, and the emit helpers fold constants and merge
 * constant operands by rewriting the tail of code_. Failures are thrown as TCompileFailure and
 * stored in the error fields by Compile. While a trace hook is set, every emitted or dropped
 * instruction is reported as text.
 */
#include "RoViz/oxCalc.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace {

// SetCalcTraceHook stores the context before the hook, so a reader that sees a new hook also sees
// the context stored before it.
std::atomic<TCalcTraceHook> traceHook{nullptr};
std::atomic<void*> traceContext{nullptr};

void Trace(const std::string& text) {
  if (TCalcTraceHook hook = traceHook.load(std::memory_order_acquire)) {
    hook(traceContext.load(std::memory_order_acquire), text);
  }
}

bool Tracing() { return traceHook.load(std::memory_order_relaxed) != nullptr; }

const char* const kExpectedExpression = "Expression";
const char* const kExpectedOperator = "Operator";
const char* const kExpectedOperatorOrClose = "Operator or \")\"";
// Inside argument lists, which the error table does not word.
const char* const kExpectedOpen = "\"(\"";
const char* const kExpectedComma = "\",\"";
const char* const kExpectedClose = "\")\"";

// to_chars without a format writes the shortest text that reads back as the same double, which
// fits well within 64 bytes.
std::string FormatConstant(double value) {
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

bool CarriesConstant(int32_t opcode) {
  return opcode == kCalcLoad || (opcode >= kCalcAddC && opcode <= kCalcCDiv);
}

}  // namespace

const char* CalcErrorText(int32_t code) {
  switch (code) {
    case kCalcNoError: return "No Error";
    case kCalcExpected: return "Expected";
    case kCalcInvalidNumber: return "Invalid Number Format";
    case kCalcDivisionByZero: return "Division by Zerro";
    case kCalcUnknownName: return "Unknown Function or Variable";
    case kCalcFunctionCallError: return "Function Call Error";
    case kCalcNestingTooDeep: return "Nesting Too Deep";
    default: return "";
  }
}

void SetCalcTraceHook(TCalcTraceHook hook, void* context) {
  traceContext.store(context, std::memory_order_release);
  traceHook.store(hook, std::memory_order_release);
}

std::string CalcInstructionText(const TCalcInstruction& instruction) {
  // kNames is indexed by the opcode itself.
  static const char* const kNames[] = {"load", "neg",  "add",  "sub",  "mul",
                                       "div",  "addc", "mulc", "csub", "cdiv"};
  const int32_t op = instruction.Opcode;
  if (op >= kCalcCall) {
    std::string text = "call(";
    text += std::to_string(op - kCalcCall);
    text += ") ";
    text += instruction.Func ? instruction.Func->Name : std::string("???");
    return text;
  }
  if (op < 0) return "???";
  std::string text = kNames[op];
  if (CarriesConstant(op)) {
    text += ' ';
    text += FormatConstant(instruction.Constant);
  }
  return text;
}

// One compilation: tokens, the recursive descent and the emitting rules. Errors unwind to
// Compile as a TCompileFailure.
class TCalcCompiler {
 public:
  // code_ refers to the target's instruction vector and text_ to the caller's text, so both must
  // outlive the compiler. Positions index the whole text, and end_ is where scanning stops.
  TCalcCompiler(TCalcCode& target, const std::string& text, int32_t start, int32_t end,
                TCalcResolver resolver, void* context)
      : code_(target.code_), text_(text), pos_(start), end_(end), resolver_(resolver),
        context_(context) {}

  void CompileAll() {
    // Next reads the first token before any rule looks at kind_. A token left over after the
    // expression, as in "1 2", is reported as a missing operator.
    Next();
    Expression(0);
    if (kind_ != kEnd) Fail(kCalcExpected, kExpectedOperator);
  }

  struct TCompileFailure {
    int32_t Code;
    std::string Expected;
    std::string Name;
  };

 private:
  enum TokenKind { kEnd, kNumber, kName, kOperator, kOther };

  [[noreturn]] void Fail(int32_t code, std::string expected = {}, std::string name = {}) {
    throw TCompileFailure{code, std::move(expected), std::move(name)};
  }

  // ---- tokens

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

  bool IsOperator(char c) const { return kind_ == kOperator && op_ == c; }

  void Next() {
    while (pos_ < end_ && static_cast<uint8_t>(text_[pos_]) <= 32) ++pos_;
    tokenStart_ = pos_;
    if (pos_ >= end_) {
      kind_ = kEnd;
      return;
    }
    const char c = text_[pos_];
    if (IsDigit(c)) {
      ScanNumber();
    } else if (IsLetter(c)) {
      // After the first letter a name may contain digits and dots, so "a.b1" is one name.
      while (pos_ < end_ && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '.')) {
        ++pos_;
      }
      kind_ = kName;
    } else {
      ++pos_;
      op_ = c;
      // Any other byte becomes kOther, which no rule accepts. A number starting with a point, such
      // as ".5", therefore fails as an expected expression.
      kind_ = (c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '/')
                  ? kOperator
                  : kOther;
    }
  }

  // An exponent must have at least one digit, so "1e" and "1e+" fail as invalid numbers. A value
  // out of range, such as 1e999, fails the same way through from_chars.
  void ScanNumber() {
    auto digits = [this] {
      while (pos_ < end_ && IsDigit(text_[pos_])) ++pos_;
    };
    digits();
    if (pos_ < end_ && text_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < end_ && (text_[pos_] == 'E' || text_[pos_] == 'e')) {
      ++pos_;
      if (pos_ < end_ && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= end_ || !IsDigit(text_[pos_])) Fail(kCalcInvalidNumber);
      digits();
    }
    // "1." without fraction digits reads as 1; from_chars wants the digits, so cut the point.
    int32_t last = pos_;
    if (text_[last - 1] == '.') --last;
    const char* first = text_.data() + tokenStart_;
    const std::from_chars_result r = std::from_chars(first, text_.data() + last, number_);
    if (r.ec != std::errc() || !std::isfinite(number_)) Fail(kCalcInvalidNumber);
    kind_ = kNumber;
  }

  // ---- grammar

  void Expression(int32_t depth) {
    Term(depth);
    while (IsOperator('+') || IsOperator('-')) {
      const char op = op_;
      Next();
      // rightStart marks where the right operand's code begins, and EmitBinary reads the left
      // operand's last instruction just before it. Operators on one level group to the left, so
      // "8-2-1" compiles 8-2 first.
      const size_t rightStart = code_.size();
      Term(depth);
      EmitBinary(op, rightStart);
    }
  }

  void Term(int32_t depth) {
    Factor(depth);
    while (IsOperator('*') || IsOperator('/')) {
      const char op = op_;
      Next();
      const size_t rightStart = code_.size();
      Factor(depth);
      EmitBinary(op, rightStart);
    }
  }

  void Factor(int32_t depth) {
    bool negate = false;
    // A run of signs keeps only its parity, so "-+-x" is x. The sign applies to this factor alone:
    // "-2*x" negates 2 before the multiplication.
    while (IsOperator('+') || IsOperator('-')) {
      if (op_ == '-') negate = !negate;
      Next();
    }
    if (IsOperator('(')) {
      // Parentheses and argument lists each add one level, which is checked against
      // kMaxCalcNesting before the inner expression is parsed.
      Enter(depth);
      Next();
      Expression(depth + 1);
      if (!IsOperator(')')) Fail(kCalcExpected, kExpectedOperatorOrClose);
      Next();
    } else {
      Primary(depth);
    }
    if (negate) EmitNegation();
  }

  void Primary(int32_t depth) {
    if (kind_ == kNumber) {
      Emit(kCalcLoad, number_);
      Next();
    } else if (kind_ == kName) {
      Name(depth);
    } else {
      Fail(kCalcExpected, kExpectedExpression);
    }
  }

  void Enter(int32_t depth) {
    if (depth + 1 > kMaxCalcNesting) Fail(kCalcNestingTooDeep);
  }

  void Name(int32_t depth) {
    const int32_t start = tokenStart_;
    const int32_t length = pos_ - tokenStart_;
    TRef<TCalcFunc> function;
    // The resolver is asked first and gets the whole text with the name's range, so it can shadow
    // a global function of the same name.
    if (resolver_) function = resolver_(context_, text_, start, length);
    if (!function) function = FindCalcFunction(text_.substr(start, length));
    if (!function) Fail(kCalcUnknownName, {}, text_.substr(start, length));
    Next();
    const int32_t n = function->ArgCount;
    const size_t argStart = code_.size();
    if (n > 0) {
      if (!IsOperator('(')) Fail(kCalcExpected, kExpectedOpen);
      Enter(depth);
      Next();
      for (int32_t i = 0; i < n; ++i) {
        Expression(depth + 1);
        if (i + 1 < n) {
          if (!IsOperator(',')) Fail(kCalcExpected, kExpectedComma);
          Next();
        }
      }
      if (!IsOperator(')')) Fail(kCalcExpected, kExpectedOperatorOrClose);
      Next();
    } else if (IsOperator('(')) {
      Next();
      if (!IsOperator(')')) Fail(kCalcExpected, kExpectedClose);
      Next();
    }
    EmitCall(std::move(function), argStart);
  }

  // ---- emitting

  bool LastIs(int32_t opcode) const { return !code_.empty() && code_.back().Opcode == opcode; }

  void Emit(int32_t opcode, double constant = 0.0, TRef<TCalcFunc> function = nullptr) {
    code_.push_back(TCalcInstruction{opcode, std::move(function), constant});
    if (Tracing()) Trace(CalcInstructionText(code_.back()));
  }

  TCalcInstruction RemoveAt(size_t index) {
    TCalcInstruction removed = std::move(code_[index]);
    code_.erase(code_.begin() + static_cast<std::ptrdiff_t>(index));
    if (Tracing()) Trace(CalcInstructionText(removed) + " /drop");
    return removed;
  }

  TCalcInstruction RemoveLast() { return RemoveAt(code_.size() - 1); }

  void RemoveTrailing(size_t count) {
    code_.resize(code_.size() - count);
    if (Tracing()) Trace("/drop(" + std::to_string(count) + ")");
  }

  // A folded constant must be a finite number; the operator is named in the error.
  double Checked(double value, const char* op) {
    // A folded value that overflows, such as 1e308*10, fails with the operator as the name instead
    // of leaving an infinite constant.
    if (!std::isfinite(value)) Fail(kCalcFunctionCallError, {}, op);
    return value;
  }

  void EmitNegation() {
    if (LastIs(kCalcLoad)) {
      const double c = RemoveLast().Constant;
      Emit(kCalcLoad, -c);
    } else {
      Emit(kCalcNeg);
    }
  }

  void EmitBinary(char op, size_t rightStart) {
    // The right operand's code ends at code_.back() and the left operand's code ends at rightStart
    // - 1. A load in either place is taken to mean that operand is a constant.
    const bool rightConst = LastIs(kCalcLoad);
    const bool leftConst = rightStart > 0 && code_[rightStart - 1].Opcode == kCalcLoad;
    const char name[2] = {op, 0};
    // Division by a literal zero fails at compile time; a zero that appears only at run time is
    // left to Run.
    if (op == '/' && rightConst && code_.back().Constant == 0.0) Fail(kCalcDivisionByZero);
    // For example, in "2*3+x" the 2*3 becomes load 6; then +x removes that load and emits addc 6
    // after x's code.
    if (leftConst && rightConst) {
      const double r = RemoveLast().Constant;
      const double l = RemoveLast().Constant;
      double value = 0.0;
      switch (op) {
        case '+': value = l + r; break;
        case '-': value = l - r; break;
        case '*': value = l * r; break;
        default: value = l / r; break;
      }
      Emit(kCalcLoad, Checked(value, name));
    } else if (rightConst) {
      const double r = RemoveLast().Constant;
      switch (op) {
        case '+': EmitAddC(r); break;
        case '-': EmitAddC(-r); break;
        case '*': EmitMulC(r); break;
        // Division by a constant becomes multiplication by its reciprocal. If the reciprocal
        // overflows, as for 5e-324, compilation fails.
        default: EmitMulC(Checked(1.0 / r, name)); break;
      }
    } else if (leftConst) {
      // Removing the left load moves the right operand's code down one place. csub and cdiv keep
      // the order, giving c - x and c / x.
      const double l = RemoveAt(rightStart - 1).Constant;
      switch (op) {
        case '+': EmitAddC(l); break;
        case '-': Emit(kCalcCSub, l); break;
        case '*': EmitMulC(l); break;
        default: Emit(kCalcCDiv, l); break;
      }
    } else {
      static const int32_t kOpcodes[] = {kCalcAdd, kCalcSub, kCalcMul, kCalcDiv};
      Emit(kOpcodes[op == '+' ? 0 : op == '-' ? 1 : op == '*' ? 2 : 3]);
    }
  }

  void EmitAddC(double c) {
    int32_t opcode = kCalcAddC;
    // Constant steps merge. addc a then + c becomes addc a + c; csub a (a - x) then + c becomes
    // csub a + c; neg then + c becomes csub c.
    if (LastIs(kCalcAddC) || LastIs(kCalcCSub)) {
      opcode = code_.back().Opcode;
      c = Checked(c + RemoveLast().Constant, "+");
    } else if (LastIs(kCalcNeg)) {
      RemoveLast();
      opcode = kCalcCSub;
    }
    // Values within 1e-8 of zero count as zero. An addc is then dropped, so "x+1-1" leaves only
    // x's code, while a csub keeps 0 so that its negation survives.
    if (std::fabs(c) < 1e-8) {
      if (opcode == kCalcAddC) {
        if (Tracing()) Trace("(addc 0 \\drop)");
        return;
      }
      c = 0.0;
    }
    Emit(opcode, c);
  }

  void EmitMulC(double c) {
    int32_t opcode = kCalcMulC;
    // mulc a then * c becomes mulc a * c; cdiv a then * c becomes cdiv a * c; neg then * c becomes
    // mulc -c.
    if (LastIs(kCalcMulC) || LastIs(kCalcCDiv)) {
      opcode = code_.back().Opcode;
      c = Checked(c * RemoveLast().Constant, "*");
    } else if (LastIs(kCalcNeg)) {
      RemoveLast();
      c = -c;
    }
    // Only a mulc is simplified. A factor within 1e-8 of 1 is dropped, so "x*2*0.5" leaves x, and
    // a factor near -1 becomes neg.
    if (opcode == kCalcMulC) {
      if (std::fabs(c - 1.0) < 1e-8) {
        if (Tracing()) Trace("(mulc 1 \\drop)");
        return;
      }
      if (std::fabs(c + 1.0) < 1e-8) {
        Emit(kCalcNeg);
        return;
      }
    }
    Emit(opcode, c);
  }

  void EmitCall(TRef<TCalcFunc> function, size_t argStart) {
    const size_t n = static_cast<size_t>(function->ArgCount);
    size_t trailing = 0;  // arguments at the end that compiled to single loads
    // Counts the loads at the end of the argument code, at most n. trailing == n holds when each
    // of the n arguments compiled to one load.
    while (trailing < n && trailing < code_.size() - argStart &&
           code_[code_.size() - 1 - trailing].Opcode == kCalcLoad) {
      ++trailing;
    }
    if (function->Foldable && trailing == n) {
      Fold(*function, n);
      return;
    }
    if (trailing > 0) {
      std::vector<double> constants;
      for (size_t i = code_.size() - trailing; i < code_.size(); ++i) {
        constants.push_back(code_[i].Constant);
      }
      TRef<TCalcFunc> replacement;
      // The trailing constants are offered to Optimize in argument order. A replacement is taken
      // only if it has fewer arguments and every argument it drops is a trailing load. For
      // example, with n = 2, a constant last argument and a one-argument replacement, that load is
      // dropped.
      if (function->Optimize(constants, replacement) && replacement &&
          replacement->ArgCount >= 0 && static_cast<size_t>(replacement->ArgCount) < n &&
          n - static_cast<size_t>(replacement->ArgCount) <= trailing) {
        RemoveTrailing(n - static_cast<size_t>(replacement->ArgCount));
        function = std::move(replacement);
      }
    }
    const int32_t opcode = kCalcCall + function->ArgCount;
    Emit(opcode, 0.0, std::move(function));
  }

  void Fold(TCalcFunc& function, size_t n) {
    TCalcStack stack;
    for (size_t i = code_.size() - n; i < code_.size(); ++i) stack.Push(code_[i].Constant);
    try {
      function.Evaluate(stack);
    } catch (const ECalcFunctionError&) {
      Fail(kCalcFunctionCallError, {}, function.Name);
    }
    // The function must leave exactly one finite value, which replaces the n loads.
    if (stack.Count != 1 || !std::isfinite(stack.Top)) {
      Fail(kCalcFunctionCallError, {}, function.Name);
    }
    if (n > 0) RemoveTrailing(n);
    Emit(kCalcLoad, stack.Top);
  }

  std::vector<TCalcInstruction>& code_;
  const std::string& text_;
  int32_t pos_;
  const int32_t end_;
  TCalcResolver resolver_;
  void* context_;

  TokenKind kind_ = kEnd;
  int32_t tokenStart_ = 0;
  char op_ = 0;
  double number_ = 0.0;
};

void TCalcCode::Clear() {
  code_.clear();
  errorCode_ = kCalcNoError;
  expected_.clear();
  errorName_.clear();
}

bool TCalcCode::Compile(const std::string& text, int32_t start, int32_t length,
                        TCalcResolver resolver, void* context) {
  Clear();
  // For example, text "1+2" with start 5 and length 3 gives start 3 and end 3. This empty range
  // fails as an expected expression.
  const int32_t size = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  start = std::clamp(start, 0, size);
  const int32_t end = start + std::clamp(length, 0, size - start);
  try {
    TCalcCompiler compiler(*this, text, start, end, resolver, context);
    compiler.CompileAll();
    return true;
  } catch (const TCalcCompiler::TCompileFailure& failure) {
    code_.clear();
    errorCode_ = failure.Code;
    expected_ = failure.Expected;
    errorName_ = failure.Name;
    if (Tracing()) Trace("--nocmd--");
    return false;
  }
}

bool TCalcCode::Compile(const std::string& text, TCalcResolver resolver, void* context) {
  return Compile(text, 0, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)),
                 resolver, context);
}

bool TCalcCode::Run(TCalcStack& stack) const {
  if (stack.Count == 0) stack.Top = 0.0;
  for (const TCalcInstruction& ins : code_) {
    switch (ins.Opcode) {
      case kCalcLoad: stack.Push(ins.Constant); break;
      case kCalcNeg: stack.Top = -stack.Top; break;
      // The right operand was pushed last, so it is popped into b and Top, the left operand, takes
      // the result; sub gives left - right.
      case kCalcAdd: { const double b = stack.Pop(); stack.Top += b; break; }
      case kCalcSub: { const double b = stack.Pop(); stack.Top -= b; break; }
      case kCalcMul: { const double b = stack.Pop(); stack.Top *= b; break; }
      case kCalcDiv: { const double b = stack.Pop(); stack.Top /= b; break; }
      case kCalcAddC: stack.Top += ins.Constant; break;
      case kCalcMulC: stack.Top *= ins.Constant; break;
      // csub and cdiv put the constant on the left: c - Top and c / Top.
      case kCalcCSub: stack.Top = ins.Constant - stack.Top; break;
      case kCalcCDiv: stack.Top = ins.Constant / stack.Top; break;
      default:
        try {
          ins.Func->Evaluate(stack);
        } catch (const ECalcFunctionError&) {
          return false;
        }
        break;
    }
    // The original trapped on division by zero and invalid operations; here a non-finite
    // value ends the run instead of spreading.
    if (!std::isfinite(stack.Top)) return false;
  }
  return true;
}

// The calculator's texts are constants: start-up only counts.
namespace {
int32_t gCalcInit = 0;
}  // namespace

void InitCalc() { ++gCalcInit; }
void DoneCalc() {
  // DoneCalc stops at zero, so extra calls leave the count at 0.
  if (gCalcInit > 0) --gCalcInit;
}
