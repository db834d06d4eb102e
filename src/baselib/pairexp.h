// pairexp: e^x of two doubles at once, for hot loops over many independent
// exponentials (the relaxer's barrier terms). Each lane is within one unit in
// the last place of e^x (faithful, nearly always the nearest double): for
// -707 < x < 707 inline, and out of line for the rest, where a result below
// the normal range is the correctly scaled subnormal or 0, e^-inf is 0, e^inf
// is inf, a NaN stays NaN, and a finite x above 709.78 overflows to inf (a
// trapped overflow, as the library's exp). No invalid operation and no
// division by zero for any x. Not the library's function: the results may
// differ from fpmath::exp in the last bit.
//
// x = (128 k + j) ln2 / 128 + r with |r| <= ln2 / 256, so that
// e^x = 2^k 2^(j/128) e^r: 2^(j/128) is read from a table as two doubles (the
// nearest and the rest), e^r - 1 is its Taylor polynomial of degree 5 (the
// first term left out is below 2^-60 of the result), and 2^k is added to the
// exponent's bits.
#pragma once

#include "baselib/dpair.h"

#include <emmintrin.h>

namespace pairexp {
// 2^(j/128), j = 0..127: the nearest double, and the nearest double to the rest.
extern const double table_hi[128];
extern const double table_lo[128];
// The figures of the inline path in both lanes, read from memory (as
// constants in the header, the compiler would build each from one lane in
// every pass of a loop): shift = 1.5 2^52, scale = 128 / ln2, l1 + l2 =
// ln2 / 128, and the polynomial's 1/2, 1/6, 1/24, 1/120.
struct figures
{
    dpair shift, scale, l1, l2, c2, c3, c4, c5;
};
extern const figures constants;
// Both lanes as pair_exp, for pairs that hold an x outside (-707, 707).
[[gnu::noinline]] dpair outside(dpair x);
} // namespace pairexp

inline dpair pair_exp(dpair x)
{
    typedef long long words __attribute__((vector_size(16)));
    typedef int halves __attribute__((vector_size(16)));
    // |x| < 707 by the high halves of its bits, compared as integers: no
    // floating-point comparison, so a NaN raises nothing here.
    const words mag = (words)x & 0x7fffffffffffffffLL;
    const halves high = (halves)mag > 0x40861800; // 707 = 0x4086180000000000
    if (_mm_movemask_pd((__m128d)high) != 0) return pairexp::outside(x);
    // z = 1.5 2^52 + m, m = round(128 x / ln2) in its low bits; m ln2/128 is
    // m l1 + m l2, l1 of 35 bits so that m l1 is exact for |m| < 2^18, and
    // x - m l1 is exact (the two are within a factor of two, or m is 0).
    const pairexp::figures& c = pairexp::constants;
    const dpair z = x * c.scale + c.shift;
    const dpair m = z - c.shift;
    const dpair r = (x - m * c.l1) - m * c.l2;
    const words zb = (words)z;
    const long long j0 = zb[0] & 127, j1 = zb[1] & 127;
    const dpair hi = {pairexp::table_hi[j0], pairexp::table_hi[j1]};
    const dpair lo = {pairexp::table_lo[j0], pairexp::table_lo[j1]};
    const dpair r2 = r * r;
    const dpair p = r + r2 * ((c.c2 + r * c.c3) + r2 * (c.c4 + r * c.c5));
    const dpair y = hi + (lo + hi * p);
    // k = floor(m / 128) into the exponent's bits: (m << 45) less j's bits.
    // y lies in [0.99, 2.01] and |k| <= 1021, so 2^k y stays normal.
    const words k = (zb << 45) & static_cast<long long>(0xfff0000000000000ULL);
    return (dpair)((words)y + k);
}
