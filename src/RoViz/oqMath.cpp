/*
 * Thin maths layer over <cmath> that computes in double. Anonymous helpers clamp conversions to
 * int32 and pick the smaller or larger of two values for every Min/Max overload.
 */
#include "RoViz/oqMath.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double kDefaultZeroEpsilon = 1e-16;

// Saturates instead of converting out of range. NaN gives 0, 3e9 gives 2147483647 and -3e9 gives
// -2147483648; values inside the range are truncated toward zero.
int32_t ClampToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

template <class T>
T Smaller(T a, T b) {
  // Returns a when the two are equal or unordered, so MinDouble(NaN, 1) gives NaN but MinDouble(1,
  // NaN) gives 1.
  return b < a ? b : a;
}
template <class T>
T Larger(T a, T b) {
  return b > a ? b : a;
}

}  // namespace

double DegToRad(double degrees) { return degrees * (std::numbers::pi / 180.0); }

double IntPower(double base, int32_t n) {
  // Widened to 64 bits so that negating n = -2147483648 cannot overflow. Example: n = 5 (binary
  // 101) multiplies in base^1 and base^4, squaring factor each step.
  int64_t count = n < 0 ? -int64_t(n) : int64_t(n);
  double result = 1.0;
  double factor = base;
  while (count > 0) {
    if (count & 1) result *= factor;
    factor *= factor;
    count >>= 1;
  }
  return n < 0 ? 1.0 / result : result;
}

// Through atan2, so x = 1 and x = -1 give plus or minus pi/2 without a division; for |x| > 1 the
// square root gives NaN.
double ArcSin(double x) { return std::atan2(x, std::sqrt(1 - x * x)); }
double ArcCos(double x) { return std::atan2(std::sqrt(1 - x * x), x); }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
double Tan(double x) { return std::tan(x); }
double Cotan(double x) { return std::cos(x) / std::sin(x); }
double Cot(double x) { return Cotan(x); }

double Hypot(double x, double y) {
  double a = std::fabs(x);
  double b = std::fabs(y);
  double larger = Larger(a, b);
  double smaller = Smaller(a, b);
  // Both are zero here, so this returns 0. Otherwise the ratio stays at most 1, so 3e200 and 4e200
  // give 5e200 without overflowing the squares.
  if (larger == 0) return smaller;
  double ratio = smaller / larger;
  return larger * std::sqrt(1 + ratio * ratio);
}

int32_t Ceil(double x) { return ClampToInt32(std::ceil(x)); }
int32_t Floor(double x) { return ClampToInt32(std::floor(x)); }
double Log2(double x) { return std::log2(x); }

double Power(double base, double exponent) {
  if (exponent == 0) return 1.0;
  if (base == 0 && exponent > 0) return 0.0;
  // Whole exponents go through repeated squaring, so Power(-2, 3) gives -8 where the logarithm of
  // a negative base would give NaN.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
    return IntPower(base, static_cast<int32_t>(exponent));
  return std::exp(exponent * std::log(base));
}

double ArcCot(double x) { return IsZero(x) ? std::numbers::pi / 2 : std::atan(1 / x); }

int32_t MinInt32(int32_t a, int32_t b) { return Smaller(a, b); }
int64_t MinInt64(int64_t a, int64_t b) { return Smaller(a, b); }
float MinSingle(float a, float b) { return Smaller(a, b); }
double MinDouble(double a, double b) { return Smaller(a, b); }
long double MinExtended(long double a, long double b) { return Smaller(a, b); }
int32_t MaxInt32(int32_t a, int32_t b) { return Larger(a, b); }
int64_t MaxInt64(int64_t a, int64_t b) { return Larger(a, b); }
float MaxSingle(float a, float b) { return Larger(a, b); }
double MaxDouble(double a, double b) { return Larger(a, b); }
long double MaxExtended(long double a, long double b) { return Larger(a, b); }

int32_t Sign(double x) {
  if (x == 0) return 0;
  return std::signbit(x) ? -1 : 1;
}

bool IsZero(double x, double epsilon) {
  if (epsilon == 0) epsilon = kDefaultZeroEpsilon;
  return std::fabs(x) <= epsilon;
}
