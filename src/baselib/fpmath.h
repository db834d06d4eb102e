// fpmath: the run-time library's mathematical functions, called through
// out-of-line wrappers. The library's functions are declared not to throw, so
// a floating-point trap raised inside one of them (log(0), exp(1000)) could not
// unwind into a caller that has cleanups and would end the process. A wrapper
// frame holds no cleanups, so the trap's rt_exception passes through it.
// Use these wherever an argument may lie outside a function's domain or range.
#pragma once

namespace fpmath {
double exp(double x);
double expm1(double x);
double log(double x);
double log10(double x);
double log1p(double x);
double pow(double x, double y);
double sqrt(double x);
double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan(double x);
double atan2(double y, double x);
double sinh(double x);
double cosh(double x);
double tanh(double x);
double hypot(double x, double y);
double fmod(double x, double y);
double tgamma(double x);
double lgamma(double x);
double ldexp(double x, int e);
}  // namespace fpmath
