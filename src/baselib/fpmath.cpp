/*
 * Forwards scalar calls to the run-time library and the pair square root to an SSE2 intrinsic.
 * Arguments and results pass through unchanged, with no range checks, so domain and overflow cases
 * behave as the library and the thread's trap settings decide.
 */
#include "baselib/fpmath.h"

#include <cmath>
#include <emmintrin.h>

// No trace guards and no locals with destructors here: these frames must stay
// free of cleanups so that a trap raised inside the library unwinds through.

double fpmath::exp(double x)
{
    return std::exp(x);
}
double fpmath::expm1(double x)
{
    // Keeps small results that exp(x) - 1 loses: for x = 1e-17 the difference is 0, this gives
    // 1e-17.
    return std::expm1(x);
}
double fpmath::log(double x)
{
    return std::log(x);
}
double fpmath::log10(double x)
{
    return std::log10(x);
}
double fpmath::log1p(double x)
{
    return std::log1p(x);
}
double fpmath::pow(double x, double y)
{
    return std::pow(x, y);
}
double fpmath::sqrt(double x)
{
    return std::sqrt(x);
}
dpair fpmath::sqrt(dpair x)
{
    // Both lanes are computed, so a negative value in a lane the caller ignores still signals an
    // invalid operation.
    return _mm_sqrt_pd(x);
}
double fpmath::sin(double x)
{
    return std::sin(x);
}
double fpmath::cos(double x)
{
    return std::cos(x);
}
double fpmath::tan(double x)
{
    return std::tan(x);
}
double fpmath::asin(double x)
{
    return std::asin(x);
}
double fpmath::acos(double x)
{
    return std::acos(x);
}
double fpmath::atan(double x)
{
    return std::atan(x);
}
double fpmath::atan2(double y, double x)
{
    return std::atan2(y, x);
}
double fpmath::sinh(double x)
{
    return std::sinh(x);
}
double fpmath::cosh(double x)
{
    return std::cosh(x);
}
double fpmath::tanh(double x)
{
    return std::tanh(x);
}
double fpmath::hypot(double x, double y)
{
    // Avoids overflow of the squares: 3e200 and 4e200 give 5e200.
    return std::hypot(x, y);
}
double fpmath::fmod(double x, double y)
{
    // The result takes the sign of x: fmod(-7, 3) is -1.
    return std::fmod(x, y);
}
double fpmath::tgamma(double x)
{
    return std::tgamma(x);
}
double fpmath::lgamma(double x)
{
    return std::lgamma(x);
}
double fpmath::ldexp(double x, int e)
{
    return std::ldexp(x, e);
}
double fpmath::nextafter(double x, double toward)
{
    return std::nextafter(x, toward);
}
double fpmath::erf(double x)
{
    return std::erf(x);
}
double fpmath::erfc(double x)
{
    return std::erfc(x);
}
