// numutil: small power functions used by the number formatter and the
// numerical code: powers of two and of ten from tables, integer powers of a
// real by repeated squaring, and the larger of two reals. Pure functions; no
// state.
#pragma once

#include <cstdint>

namespace numutil {
double pow2(std::uint16_t p);
double pow10(std::int16_t n);
double powi(double x, int n);

// The larger of a and b: b when a < b, otherwise a (so a NaN on either side
// gives a).
double dmax(double a, double b);
} // namespace numutil
