// fpmath: the run-time library's mathematical functions, called through
// out-of-line wrappers. The library's functions are declared not to throw, so
// a floating-point trap raised inside one of them (log(0), exp(1000), sin(inf))
// could not unwind into a caller that has cleanups and would end the process.
// The wrappers are opaque to the optimiser (never inlined, never analysed
// across the call), so every call of one may throw and gets its unwind entry;
// their frames hold no cleanups, so the trap's rt_exception passes through.
// The square root too, though it is one instruction: the compiler takes its
// builtin for a call that cannot throw, and gives its trap no unwind entry.
// The pair square root takes both lanes' roots in one instruction, wrapped
// for the same reason.
// Our own code calls the library's mathematics only through these: the test
// direct_math_calls (tools/mathcalls) fails on a direct call anywhere in src/.
#pragma once

#include "baselib/dpair.h"

#define FPMATH_WRAPPER [[gnu::noipa]]

namespace fpmath {
FPMATH_WRAPPER double exp(double x);
FPMATH_WRAPPER double expm1(double x);
FPMATH_WRAPPER double log(double x);
FPMATH_WRAPPER double log10(double x);
FPMATH_WRAPPER double log1p(double x);
FPMATH_WRAPPER double pow(double x, double y);
FPMATH_WRAPPER double sqrt(double x);
FPMATH_WRAPPER dpair sqrt(dpair x);
FPMATH_WRAPPER double sin(double x);
FPMATH_WRAPPER double cos(double x);
FPMATH_WRAPPER double tan(double x);
FPMATH_WRAPPER double asin(double x);
FPMATH_WRAPPER double acos(double x);
FPMATH_WRAPPER double atan(double x);
FPMATH_WRAPPER double atan2(double y, double x);
FPMATH_WRAPPER double sinh(double x);
FPMATH_WRAPPER double cosh(double x);
FPMATH_WRAPPER double tanh(double x);
FPMATH_WRAPPER double hypot(double x, double y);
FPMATH_WRAPPER double fmod(double x, double y);
FPMATH_WRAPPER double tgamma(double x);
FPMATH_WRAPPER double lgamma(double x);
FPMATH_WRAPPER double erf(double x);
FPMATH_WRAPPER double erfc(double x);
FPMATH_WRAPPER double ldexp(double x, int e);
FPMATH_WRAPPER double nextafter(double x, double toward);
} // namespace fpmath

#undef FPMATH_WRAPPER
