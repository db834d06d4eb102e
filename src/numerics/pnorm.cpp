/*
 * Derives the term limit of a p-norm accumulator and turns its sum into a mean or a p-th root. The
 * constructor fixes p and the limit; reset clears only count and sum. A p outside 1..16 is refused
 * when add first takes a power, not at construction.
 */
#include "numerics/pnorm.h"
#include "baselib/fpmath.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "numerics/mathfun.h"

#include <cmath>

pnorm::pnorm(int selector) : p(selector)
{
    TraceGuard tg("pnorm::constructor");
    // For p = 2 the limit is about 1e150, whose square is 1e300; p below 2 skips the division, so
    // p = 0 is harmless here.
    cap = p > 1 ? fpmath::exp(fpmath::log(mathfun::huge) / p) : mathfun::huge;
}

void pnorm::reset()
{
    TraceGuard tg("pnorm::reset");
    n = 0;
    total = 0;
}

void pnorm::bad_selector()
{
    TraceGuard tg("pnorm::bad_selector");
    rt_exception::raise_uncle("Bad Norm Selector");
}

double pnorm::mean() const
{
    TraceGuard tg("pnorm::mean");
    return n == 0 ? total : total / n;
}

double pnorm::mean_root() const
{
    TraceGuard tg("pnorm::mean_root");
    return n == 0 ? 0.0 : root(total / n);
}

// Both sides need the same p, since raw sums of powers are added.
double pnorm::merge(const pnorm& other)
{
    TraceGuard tg("pnorm::merge");
    n += other.n;
    total += other.total;
    return total;
}

double pnorm::root(double y) const
{
    TraceGuard tg("pnorm::root");
    switch (p) {
    case 1:
        return y;
    case 2:
        return fpmath::sqrt(y);
    case 3:
        return mathfun::cube_root(y, fpmath::sqrt(y));
    case 4:
        return fpmath::sqrt(fpmath::sqrt(y));
    // Cube root of the square root: 64 gives 8, then 2.
    case 6: {
        const double z = fpmath::sqrt(y);
        return mathfun::cube_root(z, fpmath::sqrt(z));
    }
    case 8:
        return fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(y)));
    case 16:
        return fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(y))));
    default:
        // ln 0 would trap as a division by zero: the root of 0 is 0.
        return y == 0 ? 0.0 : fpmath::exp(fpmath::log(y) / p);
    }
}
