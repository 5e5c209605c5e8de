/*
 * Flattens curves into straight pieces, evaluates them at a given x, and provides the QSplineGraph
 * calculator function, which maps x through a cubic Bézier easing curve from (0,0) to (1,1).
 * Flattening halves the parameter range until the middle and quarter points lie within the
 * tolerance of the chord, or until the depth limit is reached. TQSplineGraph solves each call by
 * bisection. When its four control values are constants, Optimize replaces it with
 * TQSplineGraph_opt, which splits the curve once and then looks up pieces by x.
 */
#include "RoViz/oxCurves.h"

#include <algorithm>
#include <cmath>

#include "RoViz/oxNumbers.h"

namespace {

double BezierValue(double t, double p0, double p1, double p2, double p3) {
  const double s = 1.0 - t;
  // This is the cubic Bernstein form: t = 0 gives p0 and t = 1 gives p3.
  return s * s * s * p0 + 3.0 * t * s * s * p1 + 3.0 * t * t * s * p2 + t * t * t * p3;
}

float SquaredDistance(const TCurvePoint& a, const TCurvePoint& b) {
  const double dx = a.X - b.X;
  const double dy = a.Y - b.Y;
  return static_cast<float>(dx * dx + dy * dy);
}

TCurvePoint Chord(const TCurvePoint& a, const TCurvePoint& b, double f) {
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
}

// Flat when the curve at the middle and the quarters lies within the tolerance of the chord
// (squared distances compared in single precision).
template <class PointAt>
bool IsFlat(const PointAt& point, float tolerance, double a, double b, const TCurvePoint& pa,
            const TCurvePoint& pb) {
  const double m = (a + b) * 0.5;
  // The tolerance is compared against squared distances, so it is in squared units.
  return SquaredDistance(point(m), Chord(pa, pb, 0.5)) <= tolerance &&
         SquaredDistance(point(a * 0.75 + b * 0.25), Chord(pa, pb, 0.25)) <= tolerance &&
         SquaredDistance(point(a * 0.25 + b * 0.75), Chord(pa, pb, 0.75)) <= tolerance;
}

// Slope of the chord; a chord without extent in x is level.
double ChordSlope(const TCurvePoint& pa, const TCurvePoint& pb) {
  const double dx = pb.X - pa.X;
  // A vertical chord gets slope 0, so its value is simply pa.Y.
  if (dx == 0.0) return 0.0;
  const double slope = (pb.Y - pa.Y) / dx;
  return std::isfinite(slope) ? slope : 0.0;
}

template <class PointAt>
void SplitRange(const PointAt& point, float tolerance, double a, double b, int32_t depth,
                std::vector<TKusochek>& pieces) {
  const TCurvePoint pa = point(a);
  const TCurvePoint pb = point(b);
  // The depth limit caps the pieces at 2 to the power kMaxCurveDepth, whatever the tolerance.
  if (depth >= kMaxCurveDepth || IsFlat(point, tolerance, a, b, pa, pb)) {
    // A piece holds its x range, its slope and the y at X0, and Value needs nothing more.
    pieces.push_back(TKusochek{pa.X, pb.X, ChordSlope(pa, pb), pa.Y});
    return;
  }
  const double m = (a + b) * 0.5;
  SplitRange(point, tolerance, a, m, depth + 1, pieces);
  SplitRange(point, tolerance, m, b, depth + 1, pieces);
}

std::string Trimmed5(double value) { return TrimmedFloatText(value, 5); }

TBezierPoints EasingPoints(double x1, double y1, double x2, double y2) {
  return TBezierPoints{{0.0f, 0.0f},
                       {static_cast<float>(x1), static_cast<float>(y1)},
                       {static_cast<float>(x2), static_cast<float>(y2)},
                       {1.0f, 1.0f}};
}

}  // namespace

TCurvePoint TBezierPoints::At(double t) const {
  return {BezierValue(t, P0.X, P1.X, P2.X, P3.X), BezierValue(t, P0.Y, P1.Y, P2.Y, P3.Y)};
}

void TCurveSeparator::Split(double tolerance, double t0, double t1) {
  Pieces.clear();
  // The cached index refers to the old pieces, so it restarts at 0.
  last_.store(0, std::memory_order_relaxed);
  auto point = [this](double t) { return Point(t); };
  SplitRange(point, static_cast<float>(tolerance), t0, t1, 0, Pieces);
}

const TKusochek& TCurveSeparator::FindPiece(double x) const {
  const int32_t last = static_cast<int32_t>(Pieces.size()) - 1;
  // The search starts from the last piece found, so x values that move steadily take few steps.
  // The clamp keeps a stale index inside a shorter list.
  int32_t i = std::clamp(last_.load(std::memory_order_relaxed), 0, last);
  // An x before the first piece or past the last stops at the end piece and is extrapolated along
  // its line.
  if (x < Pieces[i].X0) {
    while (i > 0 && x < Pieces[i].X0) --i;
  } else if (x > Pieces[i].X1) {
    while (i < last && x > Pieces[i].X1) ++i;
  }
  last_.store(i, std::memory_order_relaxed);
  return Pieces[i];
}

double TCurveSeparator::Value(double x) const {
  // A separator without pieces answers 0.
  if (Pieces.empty()) return 0.0;
  const TKusochek& piece = FindPiece(x);
  return (x - piece.X0) * piece.Slope + piece.Y0;
}

double SolveBezierY(const TBezierPoints& points, double x) {
  auto point = [&points](double t) { return points.At(t); };
  const float tolerance = static_cast<float>(kCurveTolerance);
  double a = 0.0;
  double b = 1.0;
  for (int32_t depth = 0;; ++depth) {
    const TCurvePoint pa = point(a);
    const TCurvePoint pb = point(b);
    if (depth >= kMaxCurveDepth || IsFlat(point, tolerance, a, b, pa, pb)) {
      // The point is interpolated on the flat chord that brackets x, or the last chord when the
      // depth runs out.
      return (x - pa.X) * ChordSlope(pa, pb) + pa.Y;
    }
    const double m = (a + b) * 0.5;
    // This keeps the half whose x range should hold the target, which relies on X growing with t.
    if (x <= point(m).X) {
      b = m;
    } else {
      a = m;
    }
  }
}

void TQSplineGraph::Evaluate(TCalcStack& stack) {
  // The operands are popped in reverse: y2 was pushed last and x1 first. The input x stays in Top
  // and is replaced by the result.
  const double y2 = stack.Pop();
  const double x2 = stack.Pop();
  const double y1 = stack.Pop();
  const double x1 = stack.Pop();
  stack.Top = SolveBezierY(EasingPoints(x1, y1, x2, y2), stack.Top);
}

bool TQSplineGraph::Optimize(const std::vector<double>& constants, TRef<TCalcFunc>& replacement) {
  if (constants.size() < 4) return false;
  // Only the last four constants are used, as x1, y1, x2, y2.
  const double* c = constants.data() + constants.size() - 4;
  // Control points are single floats: one that does not fit stays with the run-time solver,
  // whose result is then not finite and fails the run.
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(static_cast<float>(c[i]))) return false;
  }
  replacement = MakeRef<TQSplineGraph_opt>(c[0], c[1], c[2], c[3]);
  return true;
}

std::string QSplineGraphOptName(double x1, double y1, double x2, double y2) {
  return "QSplineGraph-opt(" + Trimmed5(x1) + ":" + Trimmed5(y1) + ";" + Trimmed5(x2) + ":" +
         Trimmed5(y2) + ")";
}

TQSplineGraph_opt::TQSplineGraph_opt(double x1, double y1, double x2, double y2)
    : TCalcFunc(QSplineGraphOptName(static_cast<float>(x1), static_cast<float>(y1),
                                    static_cast<float>(x2), static_cast<float>(y2)),
                1, true),
      curve_(MakeRef<TCubicBezier>(EasingPoints(x1, y1, x2, y2))) {
  // The curve is split once here, so each Evaluate is only a piece lookup and one multiply-add.
  curve_->Split(kCurveTolerance, 0.0, 1.0);
}

void TQSplineGraph_opt::Evaluate(TCalcStack& stack) { stack.Top = curve_->Value(stack.Top); }

void TQSplineGraph_opt::Dispose() {
  curve_.reset();
  TCalcFunc::Dispose();
}

void RegisterQSplineGraphFunction() { RegisterCalcFunction(MakeRef<TQSplineGraph>()); }
