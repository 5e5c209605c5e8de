// Maths routines: angles, powers, inverse trigonometry, rounding to integers, Min/Max by type.
//
// Computed in double (the extra bits of extended precision are not relied on). Ceil and Floor
// answer 32-bit integers: results beyond that range are clamped to it and NaN gives 0, where the
// plain conversion would be undefined.
#pragma once

#include <cstdint>

double DegToRad(double degrees);
// By repeated squaring: 1 for n = 0, the reciprocal for a negative n.
double IntPower(double base, int32_t n);
double ArcSin(double x);
double ArcCos(double x);
double ArcTan2(double y, double x);
double Tan(double x);
double Cotan(double x);
double Cot(double x);
// Overflow-safe sqrt(x*x + y*y).
double Hypot(double x, double y);
int32_t Ceil(double x);
int32_t Floor(double x);
double Log2(double x);
// 1 for exponent 0; 0 for base 0 and a positive exponent; IntPower for a whole exponent up to
// MaxInt in magnitude; otherwise exp(exponent * ln(base)), NaN for a negative base.
double Power(double base, double exponent);
// pi/2 for x that IsZero, else arctan(1/x).
double ArcCot(double x);

int32_t MinInt32(int32_t a, int32_t b);
int64_t MinInt64(int64_t a, int64_t b);
float MinSingle(float a, float b);
double MinDouble(double a, double b);
long double MinExtended(long double a, long double b);
int32_t MaxInt32(int32_t a, int32_t b);
int64_t MaxInt64(int64_t a, int64_t b);
float MaxSingle(float a, float b);
double MaxDouble(double a, double b);
long double MaxExtended(long double a, long double b);

// 0 for +0 and -0, -1 when the sign bit is set, else 1.
int32_t Sign(double x);
// |x| <= epsilon; an epsilon of 0 stands for 1e-16.
bool IsZero(double x, double epsilon = 0);
