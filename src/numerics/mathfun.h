// mathfun: the special functions of the numerical library and the evaluator
// (error function, gamma and incomplete gamma, exponential integrals, Bessel
// functions of integer order), the cube root and direction angle, the
// program-wide numeric constants and the uniform random generator. Everything
// is stateless except a generator state, which its owner holds (ranfstate).
#pragma once

#include "numerics/ranfstate.h"

#include <cstdint>

namespace mathfun {

inline constexpr double huge = 1e300;                   // stands in for infinity
inline constexpr double tiny = 1e-300;                  // floor of logarithm arguments
inline constexpr double largest_exponent = 690.7755279; // ln 1e300, largest EXP argument
inline constexpr double fpmin = double(1e-37f);    // continued-fraction guard (single precision)
inline constexpr double fpmin_inv = double(1e37f); // 1 / fpmin, also single precision
inline constexpr double euler = 0.5772156649;      // Euler's constant as the series use it
// reciprocal[k] = 1/k for k = 2..12 (entries 0 and 1 unused).
inline constexpr double reciprocal[13] = {0.0,      0.0,      1.0 / 2, 1.0 / 3, 1.0 / 4,
                                          1.0 / 5,  1.0 / 6,  1.0 / 7, 1.0 / 8, 1.0 / 9,
                                          1.0 / 10, 1.0 / 11, 1.0 / 12};

double erf(double x);       // the error function, to full precision
double erfc(double x);      // 1 - erf(x), to full relative precision also far out
double half_erfc(double x); // erfc(x)/2, the smooth step from 1 down to 0
double direction_angle(double x1, double y1, double x2, double y2); // in [0, 2 pi)
double cube_root(double a, double b); // a^(1/3) by Newton's method from b (b = 0 gives 0)

double lngamma(double x);                               // ln Gamma(x), x > 0
double gamma(double x);                                 // Gamma(x), x > 0
double gammap(double a, double x, double lngamma_a);    // P(a, x) by its series
double gammaq_cf(double a, double x, double lngamma_a); // Q(a, x) by its continued fraction
double gammaq1(double a, double x);      // Gamma(a, x) = Gamma(a) Q(a, x), a > 0, x >= 0
double expint(std::int16_t n, double x); // E_n(x), n >= 0, x >= 0
double ei(double x);                     // Ei(x), x > 0

// Bessel functions. Y and K need x > 0: a logarithm or reciprocal of x <= 0
// raises the calling thread's floating-point trap (NaN or infinity where traps
// are masked). The integer-order forms give 0 for n < 0, and for x = 0 when n > 1.
double bessj0(double x);
double bessj1(double x);
double bessy0(double x);
double bessy1(double x);
double bessi0(double x);
double bessi1(double x);
double bessk0(double x);
double bessk1(double x);
double bessj(std::int32_t n, double x);
double bessy(std::int32_t n, double x);
double bessi(std::int32_t n, double x);
double bessk(std::int32_t n, double x);

// Uniform random numbers in [0, 1).
void seed_ranf(ranfstate& state, std::uint32_t seed); // the same seed repeats the sequence
double ranf(ranfstate& state);                        // next number of a state its caller owns
double random(); // next number of the program-wide state (any thread, serialised)

} // namespace mathfun
