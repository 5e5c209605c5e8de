#include "RoViz/oxCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "RoViz/CalcTestSupport.h"

namespace {

class Curves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FindCalcFunction("QSplineGraph")) RegisterQSplineGraphFunction();
  }

  // Compiles text with x and y as variables and runs it at x, y.
  static bool Eval(const std::string& text, double x, double y, double& value) {
    calctest::TVars vars{x, y};
    TCalcCode code;
    if (!code.Compile(text, calctest::Resolve, &vars)) return false;
    TCalcStack stack;
    if (!code.Run(stack)) return false;
    value = stack.Top;
    return true;
  }
};

}  // namespace

TEST_F(Curves, WorkedExamples) {
  calctest::TVars vars;
  EXPECT_EQ(calctest::CompileListing("QSplineGraph(x, 0.42, 0, 0.58, 1)", &vars),
            "call(0) x; call(1) QSplineGraph-opt(0.42:0;0.58:1)");
  EXPECT_EQ(calctest::CompileListing("QSplineGraph(x, y, 0, 0.58, 1)", &vars),
            "call(0) x; call(0) y; load 0; load 0.58; load 1; call(5) QSplineGraph");
  EXPECT_EQ(QSplineGraphOptName(0.123456, -0.5, 1e20, 0.000001),
            "QSplineGraph-opt(0.12346:-0.5;100000000000000000000:0)");

  // The straight curve, through the solver (variable control point) and the opt pieces.
  for (double x : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) {
    double direct = 0, opt = 0;
    ASSERT_TRUE(Eval("QSplineGraph(x, y, 0, 1, 1)", x, 0.0, direct));
    ASSERT_TRUE(Eval("QSplineGraph(x, 0, 0, 1, 1)", x, 0.0, opt));
    EXPECT_NEAR(direct, x, 1e-9) << x;
    EXPECT_NEAR(opt, x, 1e-9) << x;
  }
  // A symmetric curve is 0.5 at 0.5 by all three ways (control points are single floats, so
  // 0.42 and 0.58 are not exactly symmetric).
  TCalcCode folded;
  ASSERT_TRUE(folded.Compile("QSplineGraph(0.5, 0.42, 0, 0.58, 1)"));
  ASSERT_EQ(folded.Instructions().size(), 1u);
  EXPECT_NEAR(folded.Instructions()[0].Constant, 0.5, 1e-6);
  double value = 0;
  ASSERT_TRUE(Eval("QSplineGraph(x, 0.42, 0, 0.58, 1)", 0.5, 0.0, value));
  EXPECT_NEAR(value, 0.5, 1e-6);
  ASSERT_TRUE(Eval("QSplineGraph(x, y, 0, 0.58, 1)", 0.5, 0.42, value));
  EXPECT_NEAR(value, 0.5, 1e-6);
  // Beyond the curve the opt function extends the end pieces' lines.
  ASSERT_TRUE(Eval("QSplineGraph(x, 0, 0, 1, 1)", 1.5, 0.0, value));
  EXPECT_NEAR(value, 1.5, 1e-9);
  ASSERT_TRUE(Eval("QSplineGraph(x, 0, 0, 1, 1)", -0.5, 0.0, value));
  EXPECT_NEAR(value, -0.5, 1e-9);
}

TEST_F(Curves, PiecesAgreeWithTheSolverInBothDirections) {
  struct Case {
    double x1, y1, x2, y2;
  };
  for (const Case& c : {Case{0.42, 0, 0.58, 1}, Case{0.25, 0.1, 0.25, 1}, Case{0.42, 0, 1, 1},
                        Case{0, 0, 0.58, 1}, Case{0.9, -0.5, 0.1, 1.5}}) {
    const TRef<TQSplineGraph_opt> opt = MakeRef<TQSplineGraph_opt>(c.x1, c.y1, c.x2, c.y2);
    const TBezierPoints points = opt->Curve().Points;
    // Pieces are ordered by x and join up.
    const std::vector<TKusochek>& pieces = opt->Curve().Pieces;
    ASSERT_FALSE(pieces.empty());
    for (size_t i = 1; i < pieces.size(); ++i) EXPECT_DOUBLE_EQ(pieces[i].X0, pieces[i - 1].X1);
    // Walk up, then down, so the lookup steps both ways from its remembered piece.
    std::vector<double> xs;
    for (int i = 0; i <= 100; ++i) xs.push_back(i / 100.0);
    for (int i = 100; i >= 0; i -= 7) xs.push_back(i / 100.0);
    for (double x : xs) {
      TCalcStack stack;
      stack.Push(x);
      opt->Evaluate(stack);
      EXPECT_NEAR(stack.Top, SolveBezierY(points, x), 2e-3) << c.x1 << " at " << x;
    }
  }
}

TEST_F(Curves, HugeControlPointsStayBounded) {
  // These asked for billions of pieces or bisection steps before the depth limit.
  const TRef<TQSplineGraph_opt> opt = MakeRef<TQSplineGraph_opt>(1e20, 0, 0, 1);
  EXPECT_LE(opt->Curve().Pieces.size(), size_t{1} << kMaxCurveDepth);
  calctest::TVars vars;
  for (const char* text : {"QSplineGraph(x, 1e20, 0, 0, 1)", "QSplineGraph(x, 0, 1e30, 1e30, 0)",
                           "QSplineGraph(x, 1e300, 0, 0, 1)", "QSplineGraph(x, y, 1e20, 0, 1)"}) {
    TCalcCode code;
    ASSERT_TRUE(code.Compile(text, calctest::Resolve, &vars)) << text;
    for (double x : {-1.0, 0.0, 0.5, 1.0, 2.0}) {
      vars.X = x;
      vars.Y = 1e20;
      TCalcStack stack;
      if (code.Run(stack)) {
        EXPECT_TRUE(std::isfinite(stack.Top)) << text;
      }
    }
  }
  // With x constant the call folds promptly to a finite value; a control point beyond the
  // single-float range is a function error.
  TCalcCode code;
  ASSERT_TRUE(code.Compile("QSplineGraph(0.5, 1e20, 0, 0, 1)"));
  ASSERT_EQ(code.Instructions().size(), 1u);
  EXPECT_TRUE(std::isfinite(code.Instructions()[0].Constant));
  EXPECT_FALSE(code.Compile("QSplineGraph(0.5, 1e300, 0, 0, 1)"));
  EXPECT_EQ(code.ErrorName(), "QSplineGraph");
}

TEST_F(Curves, PieceWithoutExtentInXIsLevel) {
  // Every x of this curve is 0.5: its pieces have no extent in x.
  const TRef<TCubicBezier> curve =
      MakeRef<TCubicBezier>(TBezierPoints{{0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, 0.2f}, {0.5f, 1.0f}});
  curve->Split(kCurveTolerance, 0.0, 1.0);
  ASSERT_FALSE(curve->Pieces.empty());
  for (const TKusochek& piece : curve->Pieces) EXPECT_EQ(piece.Slope, 0.0);
  EXPECT_TRUE(std::isfinite(curve->Value(0.5)));
  EXPECT_EQ(curve->Value(3.0), curve->Pieces.back().Y0);
  const TBezierPoints flat{{0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, 1.0f}};
  EXPECT_TRUE(std::isfinite(SolveBezierY(flat, 0.5)));
}

TEST_F(Curves, OneFunctionServesManyThreads) {
  TRef<TCalcFunc> spline = FindCalcFunction("qsplinegraph");
  ASSERT_TRUE(spline);
  auto solve = [&spline](double x, double x1) {
    TCalcStack stack;
    for (double v : {x, x1, 0.0, 1.0 - x1, 1.0}) stack.Push(v);
    spline->Evaluate(stack);
    return stack.Top;
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const double x1 = 0.1 + 0.2 * t;
      const TBezierPoints points{{0, 0},
                                 {static_cast<float>(x1), 0},
                                 {static_cast<float>(1.0 - x1), 1},
                                 {1, 1}};
      for (int i = 0; i < 2000; ++i) {
        const double x = (i % 101) / 100.0;
        if (solve(x, x1) != SolveBezierY(points, x)) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
