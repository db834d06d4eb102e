/*
 * Divides a double digit by a normalised digit in 64-bit arithmetic, which gives the long division
 * its trial quotients.
 */
#include "baselib/BigDigits/spBigdigits.h"

#include "baselib/BigDigits/bigdigits.h"
#include "baselib/TraceGuard.h"

spBigdigits::digit spBigdigits::divide(digit* q, digit* r, const digit u[2], digit v)
{
    TraceGuard tg("spBigdigits::divide");
    // The set high bit also rules out a zero divisor.
    bigdigits::require(v & HIBITMASK, "v & HIBITMASK", "spBigdigits::divide");
    std::uint64_t num = (static_cast<std::uint64_t>(u[1]) << 32) | u[0];
    std::uint64_t quot = num / v;
    *q = static_cast<digit>(quot);
    *r = static_cast<digit>(num % v);
    return static_cast<digit>(quot >> 32);
}
