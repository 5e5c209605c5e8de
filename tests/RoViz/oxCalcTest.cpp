/*
 * Tests `TCalcCode`, which compiles expression text into instructions and runs them on a
 * `TCalcStack`. `calctest::Resolve` looks names up in `TVars`, and `CompileListing` and `Listing`
 * print the code so it can be compared as text. The tests cover constant folding and algebraic
 * simplification, compile errors with their codes and detail text, the nesting limit, results at
 * run time, and that Rnd is never folded. They also check the lines the trace hook receives while
 * code is emitted and dropped.
 */
#include "RoViz/oxCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "RoViz/CalcTestSupport.h"

using calctest::CompileListing;
using calctest::Listing;
using calctest::TVars;

TEST(Calc, CompilesWithFoldingAndSimplifications) {
  struct Case {
    const char* text;
    const char* code;
  };
  // "call(0) name" reads a variable; addc and mulc take a constant operand, and csub and cdiv
  // subtract from or divide a constant by the value, so "2/x*3" folds to cdiv 6.
  const Case cases[] = {
      {"2*3+x", "call(0) x; addc 6"},
      {"x-1", "call(0) x; addc -1"},
      {"1-x", "call(0) x; csub 1"},
      {"-x+1", "call(0) x; csub 1"},
      {"x*1", "call(0) x"},
      {"x+0", "call(0) x"},
      {"x*-1", "call(0) x; neg"},
      {"(x*2)*3", "call(0) x; mulc 6"},
      {"x/4", "call(0) x; mulc 0.25"},
      {"--x", "call(0) x"},
      {"---x", "call(0) x; neg"},
      {"+-+x", "call(0) x; neg"},
      {"x+1-1", "call(0) x"},
      {"1-x+2", "call(0) x; csub 3"},
      {"-x*-1", "call(0) x"},
      {"2/x*3", "call(0) x; cdiv 6"},
      {"x+y", "call(0) x; call(0) y; add"},
      {"x-y*2", "call(0) x; call(0) y; mulc 2; sub"},
      {"(x+y)/(x-y)", "call(0) x; call(0) y; add; call(0) x; call(0) y; sub; div"},
      {"1 + 2 * (3 - 4) / 8", "load 0.75"},
      {"-(2)", "load -2"},
      {"  1.5e+2 ", "load 150"},
      {"2E-1", "load 0.2"},
      {"1.", "load 1"},
      {"Sin(0)", "load 0"},
      {"SIN(0)", "load 0"},
      {"Pi", "load 3.141592653589793"},
      {"Pi()", "load 3.141592653589793"},
      {"Rnd", "call(0) Rnd"},
      {"Rnd()", "call(0) Rnd"},
      {"Rnd()*2", "call(0) Rnd; mulc 2"},
      {"Power(x, 2)", "call(0) x; call(1) Sqr"},
      {"Power(x, y)", "call(0) x; call(0) y; call(2) Power"},
      {"Power(2, 3)", "load 8"},
      {"Sin(x*Pi)", "call(0) x; mulc 3.141592653589793; call(1) Sin"},
      {"Lerp(x, 10, 0.5)", "call(0) x; load 10; load 0.5; call(3) Lerp"},
      {"1e300/1e300", "load 1"},
  };
  // Only the compiled listing is checked here, so the variables' values are never used.
  TVars vars;
  for (const Case& c : cases) EXPECT_EQ(CompileListing(c.text, &vars), c.code) << c.text;
}

TEST(Calc, MalformedTextsGiveClearErrors) {
  struct Case {
    const char* text;
    int32_t error;
    const char* detail;  // expected text or name
  };
  // A zero divisor fails at compile time even when it only appears after folding, as in (1-1).
  const Case cases[] = {
      {"x/0", kCalcDivisionByZero, ""},
      {"0/0", kCalcDivisionByZero, ""},
      {"x/(1-1)", kCalcDivisionByZero, ""},
      {"1.5e", kCalcInvalidNumber, ""},
      {"1e+", kCalcInvalidNumber, ""},
      {"1e999", kCalcInvalidNumber, ""},
      {".5", kCalcExpected, "Expression"},
      {"", kCalcExpected, "Expression"},
      {"   ", kCalcExpected, "Expression"},
      {"x+", kCalcExpected, "Expression"},
      {"1 2", kCalcExpected, "Operator"},
      {"x)", kCalcExpected, "Operator"},
      {"x;", kCalcExpected, "Operator"},
      {"x$y", kCalcExpected, "Operator"},
      {"(x", kCalcExpected, "Operator or \")\""},
      {"((x+1)", kCalcExpected, "Operator or \")\""},
      {"Sin(x", kCalcExpected, "Operator or \")\""},
      {"Sin(x, 1)", kCalcExpected, "Operator or \")\""},
      {"Sin x", kCalcExpected, "\"(\""},
      {"Power(x)", kCalcExpected, "\",\""},
      {"Rnd(5)", kCalcExpected, "\")\""},
      {"Sin()", kCalcExpected, "Expression"},
      {"foo", kCalcUnknownName, "foo"},
      {"x+Pos.X", kCalcUnknownName, "Pos.X"},
      {"Sqrt(-1)", kCalcFunctionCallError, "Sqrt"},
      {"ArcSin(2)", kCalcFunctionCallError, "ArcSin"},
      {"Cotan(0)", kCalcFunctionCallError, "Cotan"},
      {"Ceil(3e9)", kCalcFunctionCallError, "Ceil"},
      {"Ceil(-3e9)", kCalcFunctionCallError, "Ceil"},
      {"Power(0, -1)", kCalcFunctionCallError, "Power"},
      {"1e300*1e300", kCalcFunctionCallError, "*"},
      {"x*1e200*1e200", kCalcFunctionCallError, "*"},
      {"x/1e-320", kCalcFunctionCallError, "/"},
      {"x+1e308+1e308", kCalcFunctionCallError, "+"},
  };
  TVars vars;
  for (const Case& c : cases) {
    TCalcCode code;
    EXPECT_FALSE(code.Compile(c.text, calctest::Resolve, &vars)) << c.text;
    // A failed compile leaves no code behind.
    EXPECT_TRUE(code.IsEmpty()) << c.text;
    EXPECT_EQ(code.ErrorCode(), c.error) << c.text;
    // Each case sets only one of ExpectedText and ErrorName, so joining them yields whichever was
    // set.
    const std::string detail = code.ExpectedText() + code.ErrorName();
    EXPECT_EQ(detail, c.detail) << c.text;
  }
  TCalcCode code;
  code.Compile("1.5e");
  EXPECT_EQ(code.ErrorText(), "Invalid Number Format");
  code.Compile("x/0", calctest::Resolve, &vars);
  EXPECT_EQ(code.ErrorText(), "Division by Zerro");
  code.Compile("1 2");
  EXPECT_EQ(code.ErrorText(), "Expected");
  code.Compile("bar");
  EXPECT_EQ(code.ErrorText(), "Unknown Function or Variable");
  code.Compile("Sqrt(-4)");
  EXPECT_EQ(code.ErrorText(), "Function Call Error");
  code.Compile("1+1");
  // A successful compile replaces the previous error text.
  EXPECT_EQ(code.ErrorText(), "No Error");
}

TEST(Calc, NestingHasALimitAndFlatTextsCompile) {
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "x";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  TVars vars{2.0, 0.0};
  TCalcCode code;
  // Exactly kMaxCalcNesting levels compile and one more fails; function-call parentheses count
  // toward the same limit.
  EXPECT_TRUE(code.Compile(nested(kMaxCalcNesting, "(", ")"), calctest::Resolve, &vars));
  EXPECT_FALSE(code.Compile(nested(kMaxCalcNesting + 1, "(", ")"), calctest::Resolve, &vars));
  EXPECT_EQ(code.ErrorCode(), kCalcNestingTooDeep);
  EXPECT_FALSE(code.Compile(nested(kMaxCalcNesting + 1, "Abs(", ")"), calctest::Resolve, &vars));
  EXPECT_EQ(code.ErrorCode(), kCalcNestingTooDeep);
  EXPECT_FALSE(code.Compile(nested(100000, "(", ")"), calctest::Resolve, &vars));
  EXPECT_EQ(code.ErrorCode(), kCalcNestingTooDeep);
  // Signs repeat without nesting.
  EXPECT_TRUE(code.Compile(std::string(100000, '-') + "x", calctest::Resolve, &vars));

  std::string flat = "x";
  // Odd i appends "+x" and even i appends "-x*2", which gives 9999 terms after the leading x.
  for (int i = 1; i < 10000; ++i) flat += (i % 2) ? "+x" : "-x*2";
  ASSERT_TRUE(code.Compile(flat, calctest::Resolve, &vars));
  TCalcStack stack;
  ASSERT_TRUE(code.Run(stack));
  // The leading x, 5000 terms "+x" and 4999 terms "-x*2": x (5001 - 9998).
  EXPECT_DOUBLE_EQ(stack.Top, 2.0 * (5001 - 9998));

  std::string ones = "1";
  for (int i = 1; i < 10000; ++i) ones += "+1";
  ASSERT_TRUE(code.Compile(ones));
  // All 10000 constants fold into a single load.
  EXPECT_EQ(Listing(code), "load 10000");
}

TEST(Calc, RunsCodeOnTheValueStack) {
  struct Case {
    const char* text;
    double x, y;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"2*3+x", 1.5, 0, true, 7.5},
      {"1-x", 4, 0, true, -3},
      {"(x+y)*(x-y)", 5, 3, true, 16},
      {"x/y", 1, 4, true, 0.25},
      {"2/x", 8, 0, true, 0.25},
      {"x-y-1", 10, 3, true, 6},
      {"Lerp(x, y, 0.25)", 10, 20, true, 12.5},
      {"Hypot(x, y)", 3, 4, true, 5},
      {"Ceil(x)", -1.5, 0, true, -1},
      {"Power(x, 2)", -3, 0, true, 9},
      {"Sqrt(x)", 2.25, 0, true, 1.5},
      // Non-finite results end the run: division by a zero variable, cdiv, mulc, calls.
      {"x/y", 1, 0, false, 0},
      {"0/y", 1, 0, false, 0},
      {"1/x", 0, 0, false, 0},
      {"x*1e300*y", 1e300, 1e300, false, 0},
      {"x*1e300", 1e300, 0, false, 0},
      {"Sqrt(x)", -1, 0, false, 0},
      {"Ceil(x)", 3e9, 0, false, 0},
      {"Ceil(x/y)", 0, 0, false, 0},
      {"ArcCos(x)", 1.5, 0, false, 0},
  };
  for (const Case& c : cases) {
    TVars vars{c.x, c.y};
    TCalcCode code;
    ASSERT_TRUE(code.Compile(c.text, calctest::Resolve, &vars)) << c.text;
    TCalcStack stack;
    EXPECT_EQ(code.Run(stack), c.ok) << c.text;
    if (c.ok) {
      // A finished run leaves exactly one value: the result.
      EXPECT_EQ(stack.Count, 1) << c.text;
      EXPECT_DOUBLE_EQ(stack.Top, c.value) << c.text;
    }
  }
}

TEST(Calc, RunKeepsValuesAlreadyOnTheStack) {
  TVars vars{3.0, 0.0};
  TCalcCode code;
  ASSERT_TRUE(code.Compile("x*x+y", calctest::Resolve, &vars));
  TCalcStack stack;
  stack.Push(7.0);
  stack.Push(8.0);
  ASSERT_TRUE(code.Run(stack));
  EXPECT_EQ(stack.Count, 3);
  // The earlier 7 and 8 stay below the result; Top is 3*3 + 0 = 9.
  EXPECT_DOUBLE_EQ(stack.Top, 9.0);
  EXPECT_DOUBLE_EQ(stack.Pop(), 9.0);
  EXPECT_DOUBLE_EQ(stack.Pop(), 8.0);
  EXPECT_DOUBLE_EQ(stack.Pop(), 7.0);
  EXPECT_EQ(stack.Count, 0);

  // Empty code runs and leaves an empty stack's top at 0.
  TCalcCode empty;
  TCalcStack fresh;
  fresh.Top = 5.0;
  EXPECT_TRUE(empty.Run(fresh));
  EXPECT_EQ(fresh.Count, 0);
  EXPECT_EQ(fresh.Top, 0.0);
}

TEST(Calc, RandomIsNeverFoldedAndStaysInRange) {
  TCalcCode code;
  // Compiled with no resolver; the listing checks show Rnd compiles to a call rather than a
  // constant.
  ASSERT_TRUE(code.Compile("Rnd()"));
  for (int i = 0; i < 200; ++i) {
    TCalcStack stack;
    ASSERT_TRUE(code.Run(stack));
    EXPECT_GE(stack.Top, 0.0);
    EXPECT_LT(stack.Top, 1.0);
  }
}

namespace {
void Collect(void* context, const std::string& text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}
}  // namespace

TEST(Calc, TraceHookReportsEmitsRemovalsAndSimplifications) {
  std::vector<std::string> lines;
  // The hook is called with the context pointer &lines and the text of each trace line.
  SetCalcTraceHook(Collect, &lines);
  TVars vars;
  TCalcCode code;
  code.Compile("x+0", calctest::Resolve, &vars);
  code.Compile("x*1", calctest::Resolve, &vars);
  code.Compile("2*3+x", calctest::Resolve, &vars);
  code.Compile("Power(x,2)", calctest::Resolve, &vars);
  code.Compile("x/0", calctest::Resolve, &vars);
  SetCalcTraceHook(nullptr, nullptr);
  code.Compile("x+0", calctest::Resolve, &vars);  // no longer traced
  // For "x+0", x and load 0 are emitted, then the load is dropped and the addc 0 is removed; for
  // "Power(x,2)", the constant 2 is dropped and Sqr is called instead.
  const std::vector<std::string> expected = {
      "call(0) x", "load 0", "load 0 /drop", "(addc 0 \\drop)",
      "call(0) x", "load 1", "load 1 /drop", "(mulc 1 \\drop)",
      "load 2", "load 3", "load 3 /drop", "load 2 /drop", "load 6", "call(0) x",
      "load 6 /drop", "addc 6",
      "call(0) x", "load 2", "/drop(1)", "call(1) Sqr",
      "call(0) x", "load 0", "--nocmd--"};
  EXPECT_EQ(lines, expected);
  TCalcInstruction orphan;
  orphan.Opcode = kCalcCall + 2;
  EXPECT_EQ(CalcInstructionText(orphan), "call(2) ???");
}
