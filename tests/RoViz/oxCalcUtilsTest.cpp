/*
 * Tests the calculator's shared function table and its constant folding. Lookups ignore case and
 * return the entry with its stored spelling, argument count and foldable flag. A call to a
 * foldable function with only constant arguments compiles to one load of its result. Power with an
 * exponent close enough to 2 compiles to a call of Sqr. Functions registered from several threads
 * are all found afterwards, and DoneCalcFunctions empties the table, after which the next lookup
 * fills the built-ins again.
 */
#include "RoViz/oxCalcUtils.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>
#include <vector>

#include "RoViz/CalcTestSupport.h"

TEST(CalcFunctions, LookupIgnoresCase) {
  struct Case {
    const char* name;
    const char* found;
  };
  // found is the spelling held in Name: "pOW" and "power" reach two separate entries, Pow and
  // Power.
  for (const Case& c : {Case{"sqrt", "Sqrt"}, Case{"SQRT", "Sqrt"}, Case{"arctan2", "ArcTan2"},
                        Case{"pOW", "Pow"}, Case{"power", "Power"}}) {
    TRef<TCalcFunc> f = FindCalcFunction(c.name);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->Name, c.found);
  }
  // Matching is exact apart from case: neither the empty name nor a longer name such as "Sqrt2"
  // finds Sqrt.
  EXPECT_FALSE(FindCalcFunction(""));
  EXPECT_FALSE(FindCalcFunction("Sqrt2"));
  TRef<TCalcFunc> rnd = FindCalcFunction("rnd");
  ASSERT_TRUE(rnd);
  // Foldable is false for rnd and true for Lerp; only foldable calls are turned into constants by
  // Compile.
  EXPECT_FALSE(rnd->Foldable);
  EXPECT_EQ(rnd->ArgCount, 0);
  EXPECT_TRUE(FindCalcFunction("Lerp")->Foldable);
  EXPECT_EQ(FindCalcFunction("Lerp")->ArgCount, 3);
}

TEST(CalcFunctions, BuiltInValues) {
  struct Case {
    const char* text;
    double value;
  };
  const double pi = std::numbers::pi;
  // Round takes halves to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2), Frac keeps the sign
  // of its argument, and Ceil(2147483647) checks the top of the 32-bit integer range.
  const Case cases[] = {
      {"Pi", pi},
      {"Sin(Pi/2)", 1.0},
      {"Cos(0)", 1.0},
      {"Tan(Pi/4)", 1.0},
      {"Cotan(Pi/4)", 1.0},
      {"ArcSin(1)", pi / 2},
      {"ArcCos(1)", 0.0},
      {"ArcTan(1)", pi / 4},
      {"ArcTan2(1, 0)", pi / 2},
      {"ArcTan2(0, -1)", pi},
      {"Hypot(3, 4)", 5.0},
      {"Sqrt(16)", 4.0},
      {"Power(2, 10)", 1024.0},
      {"Pow(9, 0.5)", 3.0},
      {"Sqr(-3)", 9.0},
      {"Abs(-2.5)", 2.5},
      {"Frac(2.75)", 0.75},
      {"Frac(-2.75)", -0.75},
      {"Round(2.5)", 2.0},
      {"Round(3.5)", 4.0},
      {"Round(-2.5)", -2.0},
      {"Trunc(-1.7)", -1.0},
      {"Trunc(1.7)", 1.0},
      {"Ceil(-1.5)", -1.0},
      {"Ceil(1.2)", 2.0},
      {"Ceil(2147483647)", 2147483647.0},
      {"Lerp(10, 20, 0.25)", 12.5},
  };
  for (const Case& c : cases) {
    TCalcCode code;
    ASSERT_TRUE(code.Compile(c.text)) << c.text << ": " << code.ErrorText();
    // Every operand is constant, so the whole tree folds to a single kCalcLoad whose Constant is
    // compared within 1e-12.
    ASSERT_EQ(code.Instructions().size(), 1u) << c.text;  // folded to one load
    EXPECT_EQ(code.Instructions()[0].Opcode, kCalcLoad) << c.text;
    EXPECT_NEAR(code.Instructions()[0].Constant, c.value, 1e-12) << c.text;
  }
}

TEST(CalcFunctions, PowerWithExponentTwoBecomesSqr) {
  struct Case {
    const char* text;
    const char* code;
  };
  // The replacement happens within a tolerance lying between 5e-7 and 1e-6: 1.9999995 and
  // 2.0000001 give Sqr, 2.000001 and 2.01 keep Power, and a variable exponent always keeps the
  // call.
  const Case cases[] = {
      {"Power(x, 2.0000001)", "call(0) x; call(1) Sqr"},
      {"Pow(x, 2)", "call(0) x; call(1) Sqr"},
      {"Power(x, 1.9999995)", "call(0) x; call(1) Sqr"},
      {"Power(x, 2.01)", "call(0) x; load 2.01; call(2) Power"},
      {"Power(x, 2.000001)", "call(0) x; load 2.000001; call(2) Power"},
      {"Power(2, x)", "load 2; call(0) x; call(2) Power"},
  };
  calctest::TVars vars;
  for (const Case& c : cases) EXPECT_EQ(calctest::CompileListing(c.text, &vars), c.code) << c.text;
}

namespace {
// A foldable one-argument function passed to TCalcFunc as 1 and true; Evaluate doubles its
// argument where it lies on the stack, so the result replaces it.
class TTwice : public TCalcFunc {
 public:
  explicit TTwice(std::string name) : TCalcFunc(std::move(name), 1, true) {}
  void Evaluate(TCalcStack& stack) override { stack.Top *= 2; }
};
}  // namespace

TEST(CalcFunctions, RegisteredFunctionsAreFoundFromAnyThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread registers 40 uniquely named functions and looks up a built-in between
    // registrations, so writes and reads of the shared table interleave.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        RegisterCalcFunction(MakeRef<TTwice>("Twice" + std::to_string(t) + "_" + std::to_string(i)));
        EXPECT_TRUE(FindCalcFunction("sqrt"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // The names are spelled in lower case, so this also checks that registered names are found
      // ignoring case.
      const std::string name = "twice" + std::to_string(t) + "_" + std::to_string(i);
      ASSERT_TRUE(FindCalcFunction(name)) << name;
    }
  }
  TCalcCode code;
  // TWICE3_7 is foldable and its argument constant, so the call folds to load 42.
  ASSERT_TRUE(code.Compile("TWICE3_7(21)"));
  EXPECT_EQ(calctest::Listing(code), "load 42");
}

TEST(CalcFunctions, DoneEmptiesTheTableAndItRefillsWithBuiltIns) {
  RegisterCalcFunction(MakeRef<TTwice>("TwiceForDone"));
  TRef<TCalcFunc> kept = FindCalcFunction("TwiceForDone");
  ASSERT_TRUE(kept);
  DoneCalcFunctions();
  EXPECT_FALSE(FindCalcFunction("TwiceForDone"));
  EXPECT_TRUE(FindCalcFunction("Sqrt"));  // the next use fills the built-ins again
  // kept is now the only holder, so a count of 1 shows the table dropped its reference when it was
  // emptied.
  EXPECT_EQ(kept->RefCount(), 1);         // the table released its reference
}
