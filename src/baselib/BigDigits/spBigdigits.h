// Single-digit arithmetic under the multiple-precision package: the product of
// two 32-bit digits as a double digit, and the division of a double digit by a
// normalised digit. Pure functions on values; nothing is owned or kept.
#pragma once

#include <cstdint>

namespace spBigdigits {

using digit = std::uint32_t;
constexpr digit HIBITMASK = 0x80000000u;

// p[1]:p[0] = x * y (p[1] the high digit).
inline void multiply(digit p[2], digit x, digit y)
{
    std::uint64_t t = static_cast<std::uint64_t>(x) * y;
    p[0] = static_cast<digit>(t);
    p[1] = static_cast<digit>(t >> 32);
}

// Divides the double digit u[1]:u[0] by v, whose high bit must be set; stores
// the low digit of the quotient in q and the remainder in r, and returns the
// quotient's high digit (0, or 1 when u[1] >= v).
digit divide(digit* q, digit* r, const digit u[2], digit v);

} // namespace spBigdigits
