// Easing curves: cubic Bezier curves used as functions y = f(x), split into linear pieces,
// and the calculator functions "QSplineGraph" and its precomputed form.
//
// QSplineGraph(x, x1, y1, x2, y2) is the y of the curve P0 = (0, 0), P1 = (x1, y1),
// P2 = (x2, y2), P3 = (1, 1) where its x equals x, found by bisection of the curve parameter.
// When the four control values are constants the compiler calls a TQSplineGraph_opt instead,
// which holds the curve split once into linear pieces.
//
// Limits: bisection and splitting stop at kMaxCurveDepth levels (an interval at that depth
// counts as flat), so a curve has at most 2^kMaxCurveDepth pieces whatever its control points;
// a piece without extent in x has slope 0. Curves whose x does not grow with the parameter give
// a value of some matching piece, never a failure.
//
// Evaluation keeps no shared state: one function object serves every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/oxCalcUtils.h"

constexpr int32_t kMaxCurveDepth = 16;
// Squared distance within which an interval of the curve counts as straight.
constexpr double kCurveTolerance = 1e-6;

struct TCurvePoint {
  double X = 0.0;
  double Y = 0.0;
};

// A control point of an easing curve, in single precision as the curve records store it.
struct TCurveControlPoint {
  float X = 0.0f;
  float Y = 0.0f;
};

// One linear piece: covers X0 .. X1, value (x - X0) x Slope + Y0.
struct TKusochek {
  double X0 = 0.0;
  double X1 = 0.0;
  double Slope = 0.0;
  double Y0 = 0.0;
};

// The four control points of a cubic Bezier curve and its point at a parameter.
struct TBezierPoints {
  TCurveControlPoint P0, P1, P2, P3;
  TCurvePoint At(double t) const;
};

// A curve given by its point at a parameter, with its split into linear pieces.
class TCurveSeparator : public TRefObject {
 public:
  virtual TCurvePoint Point(double t) const = 0;

  // Empties Pieces and splits the curve between t0 and t1; pieces come out in parameter order.
  void Split(double tolerance, double t0, double t1);
  // The piece for x: moves from the last piece used down or up while x lies outside; x outside
  // the whole curve gets the first or last piece. Requires at least one piece.
  const TKusochek& FindPiece(double x) const;
  // The value of the piece for x at x (0 without pieces).
  double Value(double x) const;

  std::vector<TKusochek> Pieces;

 private:
  // Index of the last piece used. Only a search hint: concurrent readers may overwrite it.
  mutable std::atomic<int32_t> last_{0};
};

class TCubicBezier : public TCurveSeparator {
 public:
  explicit TCubicBezier(const TBezierPoints& points) : Points(points) {}
  TCurvePoint Point(double t) const override { return Points.At(t); }
  TBezierPoints Points;
};

// The y of the curve at x by bisection of [0, 1] (tolerance kCurveTolerance).
double SolveBezierY(const TBezierPoints& points, double x);

// "QSplineGraph": 5 arguments (x, x1, y1, x2, y2), foldable.
class TQSplineGraph : public TCalcFunc {
 public:
  TQSplineGraph() : TCalcFunc("QSplineGraph", 5, true) {}
  void Evaluate(TCalcStack& stack) override;
  // With at least four trailing constants: a TQSplineGraph_opt for those control points.
  bool Optimize(const std::vector<double>& constants, TRef<TCalcFunc>& replacement) override;
};

// The curve of fixed control points, split once; 1 argument (x).
class TQSplineGraph_opt : public TCalcFunc {
 public:
  TQSplineGraph_opt(double x1, double y1, double x2, double y2);
  void Evaluate(TCalcStack& stack) override;
  const TCubicBezier& Curve() const { return *curve_; }

 protected:
  void Dispose() override;

 private:
  TRef<TCubicBezier> curve_;
};

// The opt function's name: "QSplineGraph-opt(" x1:y1 ";" x2:y2 ")", numbers with at most 5
// decimals, trailing zeros dropped.
std::string QSplineGraphOptName(double x1, double y1, double x2, double y2);

// Registers "QSplineGraph" in the calculator's function table.
void RegisterQSplineGraphFunction();
