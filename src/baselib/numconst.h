// Program-wide numeric constants, computed during static initialisation
// (before main) and only read afterwards: pi and the multiples and
// conversions that many modules need.
#pragma once

namespace numconst {
extern const double pi;      // 4 atan(1)
extern const double half_pi; // pi / 2
extern const double two_pi;  // 2 pi
extern const double ln10;    // ln 10
extern const double degree;  // pi / 180, radians per degree
} // namespace numconst
